#include "app/unreadbadge.h"

#include <QEvent>
#include <QListWidget>
#include <QPainter>

namespace {
// The unread count of a conversation row, shared with the group window's list.
constexpr int kUnreadRole = Qt::UserRole + 12;
}

UnreadBadge::UnreadBadge(QWidget* host, const char* name)
    : QLabel(host)
{
    setObjectName(QString::fromLatin1(name));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral(
        "QLabel { background:#ba2438; color:white; font-weight:bold; border-radius:8px; padding:0 4px; }"));
    host->installEventFilter(this);
    hide();
}

void UnreadBadge::place()
{
    const QWidget* host = parentWidget();
    move(qMax(0, host->width() - width() - 1), 1);
}

void UnreadBadge::setCount(int count)
{
    if (count == m_count)
        return;
    m_count = count;
    setText(count >= 100 ? QStringLiteral("99+") : QString::number(count));
    setAccessibleName(QString::number(count));
    adjustSize();
    place();
    setVisible(count > 0);
    raise();
}

bool UnreadBadge::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return false;
}

UnreadRowDelegate::UnreadRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

void UnreadRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.data(kUnreadRole).toInt() < 1) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem shifted(option);
    shifted.rect.setLeft(shifted.rect.left() + 13);
    QStyledItemDelegate::paint(painter, shifted, index);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(QStringLiteral("#ba2438")));
    painter->drawEllipse(QRect(option.rect.left() + 3, (option.rect.top() + option.rect.bottom()) / 2 - 4, 8, 8));
    painter->restore();
}

void UnreadRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const auto* list = qobject_cast<const QListWidget*>(parent());
    if (!list)
        return;
    const int w = qMin(option->rect.width(), list->viewport()->width());
    if (w < 32)
        return;
    // The base class has turned the row's line feeds into Qt's line separator, which is also
    // what the painter and the size hint break lines at; keep it.
    QString text = option->text;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QStringList lines = text.split(QChar::LineSeparator);
    for (QString& line : lines)
        line = option->fontMetrics.elidedText(line, Qt::ElideRight, w - 24);
    option->text = lines.join(QChar::LineSeparator);
}
