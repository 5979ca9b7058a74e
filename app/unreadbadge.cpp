#include "app/unreadbadge.h"

#include <QEvent>
#include <QListWidget>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

#include <limits>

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

QSize UnreadRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // Qt's item painter asks whether the next line fits using the height of the line just drawn,
    // so a line taller than the one below it (Chinese set in the fallback font above a line of
    // digits) elides the rest of the row. Reserve what that test needs.
    const QStringList lines = opt.text.split(QChar::LineSeparator);
    qreal used = 0;
    qreal needed = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QTextLayout layout(lines.at(i), opt.font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        qreal height = opt.fontMetrics.height();
        if (line.isValid()) {
            line.setLineWidth(std::numeric_limits<int>::max() / 4);
            height = line.height();
        }
        layout.endLayout();
        used += height;
        needed = qMax(needed, i + 1 < lines.size() ? used + height : used);
    }
    size.rheight() += qCeil(needed - used);
    return size;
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
