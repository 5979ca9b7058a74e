/*
 * Hands the parent to QTextEdit, so a parent given here deletes the editor.
 */
#include "app/chateditor.h"

ChatEditor::ChatEditor(QWidget* parent)
    : QTextEdit(parent)
{
}
