#pragma once

#include <QStyledItemDelegate>

// One friend request as a card: portrait, name and status, the note, and where it came from.
// Every text is drawn as the characters it holds, never as markup.
class RequestDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    ~RequestDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
