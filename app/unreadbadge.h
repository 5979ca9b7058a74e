#pragma once

#include <QLabel>
#include <QStyledItemDelegate>

// The red unread counter in the top-right corner of its host widget.
class UnreadBadge : public QLabel {
    Q_OBJECT
public:
    UnreadBadge(QWidget* host, const char* name);
    void setCount(int count);

private:
    int m_count = -1;
};

// Paints conversation-list rows, marking those with unread messages.
class UnreadRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit UnreadRowDelegate(QObject* parent);
};
