/*
 * Supplies one fixed light set of chat colours, whatever the system palette, and makes the
 * observer a child of the transcript, which deletes it.
 */
#include "app/chatcolors.h"

#include <QTextEdit>

ChatColors ChatColors::current()
{
    return {QColor(0xf5, 0xf7, 0xfa), QColor(0xff, 0xff, 0xff), QColor(0x20, 0x33, 0x45), QColor(0x52, 0x63, 0x75),
            false};
}

ChatColors::Observer::Observer(QTextEdit& transcript, QTextEdit& editor, bool rounded)
    : QObject(&transcript)
    , m_transcript(transcript)
    , m_editor(editor)
    , m_rounded(rounded)
{
}

void ChatColors::Observer::apply() {}
