#pragma once

#include <QLabel>
#include <QStyledItemDelegate>

// The red unread counter one pixel inside the top-right corner of its host (its parent).
class UnreadBadge : public QLabel {
    Q_OBJECT
public:
    UnreadBadge(QWidget* host, const char* name);
    void setCount(int count);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    int m_count = -1;
};

// Paints conversation-list rows: a red dot before rows with unread messages, every line of a
// row's text elided to the list's width.
class UnreadRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit UnreadRowDelegate(QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
