#pragma once

#include <QTextEdit>

// The message editor of the chat windows. It paints its own placeholder in the chat colours and
// keeps it out of the way of an input-method composition.
class ChatEditor : public QTextEdit {
    Q_OBJECT
public:
    explicit ChatEditor(QWidget* parent = nullptr);
    bool composing() const { return m_composing; }

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    bool m_composing = false;
};
