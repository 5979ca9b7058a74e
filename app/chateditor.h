#pragma once

#include <QTextEdit>

// The message editor of the chat windows.
class ChatEditor : public QTextEdit {
    Q_OBJECT
public:
    explicit ChatEditor(QWidget* parent = nullptr);
};
