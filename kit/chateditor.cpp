#include "kit/chateditor.h"

#include "kit/chatcolors.h"

#include <QInputMethodEvent>
#include <QPainter>
#include <QTextDocument>
#include <QTextOption>

ChatEditor::ChatEditor(QWidget* parent)
    : QTextEdit(parent)
{
    // The form decides the editor's height from its minimum; the scroll area's default hint of
    // 192 pixels would make the composer outgrow the transcript above it.
    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Ignored);
    setSizePolicy(policy);
}

void ChatEditor::inputMethodEvent(QInputMethodEvent* event)
{
    m_composing = !event->preeditString().isEmpty();
    QTextEdit::inputMethodEvent(event);
}

void ChatEditor::focusOutEvent(QFocusEvent* event)
{
    m_composing = false;
    QTextEdit::focusOutEvent(event);
}

void ChatEditor::paintEvent(QPaintEvent* event)
{
    QTextEdit::paintEvent(event);
    if (m_composing || !document()->isEmpty() || placeholderText().isEmpty())
        return;
    const ChatColors c = ChatColors::current();
    QPainter painter(viewport());
    QRegion clip(event->rect());
    const QRect caret = cursorRect();
    if (hasFocus())
        clip -= caret;
    painter.setClipRegion(clip);
    // Covers the base class's own placeholder, so only ours shows.
    painter.fillRect(event->rect(), c.surface);
    painter.setPen(c.placeholder);
    const int margin = int(document()->documentMargin());
    const QRect area(margin, caret.top(), viewport()->width() - 2 * margin, viewport()->height() - caret.top());
    QTextOption option;
    option.setTextDirection(layoutDirection());
    // Absolute: a right-to-left direction would otherwise mirror the alignment back to the left.
    option.setAlignment(Qt::AlignAbsolute | (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    painter.drawText(QRectF(area), placeholderText(), option);
}
