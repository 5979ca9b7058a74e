/*
 * Paints a request row by hand and reports the height that painting needs. The index supplies the
 * icon, the request as a JSON object and two ready-made texts for source and status. Up to three
 * text lines stand to the right of a 40-pixel icon, and both methods work from the height of the
 * view's font, so a change to the line spacing in one has to be matched in the other.
 */
#include "screens/requestdelegate.h"

#include "screens/friendcenter.h"

#include <QJsonObject>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int kRowRole = Qt::UserRole + 1;
constexpr int kSourceRole = Qt::UserRole + 2;
constexpr int kStatusRole = Qt::UserRole + 3;

QColor blend(const QColor& base, const QColor& highlight)
{
    // Each channel moves 14 percent of the way to the highlight: base 255 with highlight 0 gives
    // 219.
    const auto mix = [](int b, int h) { return qRound(0.86 * b + 0.14 * h); };
    return QColor(mix(base.red(), highlight.red()), mix(base.green(), highlight.green()),
                  mix(base.blue(), highlight.blue()));
}

}

RequestDelegate::~RequestDelegate() = default;

void RequestDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QRect r = option.rect;
    const QFontMetrics metrics(option.font);
    const int h = metrics.height();
    const QColor text = option.palette.color(QPalette::Text);
    const QColor base = option.palette.color(QPalette::Base);
    const QColor highlight = option.palette.color(QPalette::Highlight);
    QColor secondary = text;
    secondary.setAlphaF(0.85f);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen((option.state & QStyle::State_HasFocus) ? QPen(highlight, 1) : QPen(Qt::NoPen));
    painter->setBrush((option.state & QStyle::State_Selected) ? blend(base, highlight) : base);
    painter->drawRoundedRect(QRectF(r.adjusted(1, 1, -1, -1)), 7, 7);

    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    icon.paint(painter, QRect(r.left() + 10, r.top() + (r.height() - 40) / 2, 40, 40));

    const int left = r.left() + 60;
    const int width = r.width() - 70;
    // With a font height of 16 the lines start 6, 24 and 42 pixels below the top of the row, and
    // the last ends at 60.
    const auto line = [&](int n) { return QRect(left, r.top() + 6 + n * (h + 2), width, h + 2); };

    const QString status = index.data(kStatusRole).toString();
    // The status gets at most half the width, so a long one cannot push the name out.
    const int statusWidth = std::min(width / 2, metrics.horizontalAdvance(status) + 2);
    const QRect first = line(0);
    painter->setFont(option.font);
    painter->setPen(secondary);
    painter->drawText(QRect(first.right() + 1 - statusWidth, first.top(), statusWidth, first.height()),
                      Qt::AlignRight | Qt::AlignVCenter, metrics.elidedText(status, Qt::ElideRight, statusWidth));

    const QJsonObject row = index.data(kRowRole).toJsonObject();
    QFont nameFont = option.font;
    nameFont.setWeight(QFont::DemiBold);
    const int nameWidth = std::max(0, width - statusWidth - 8);
    painter->setFont(nameFont);
    painter->setPen(text);
    // The name is elided with its own bolder font's metrics; those of the plain font would measure
    // it too narrow.
    painter->drawText(QRect(left, first.top(), nameWidth, first.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(nameFont).elidedText(
                          FriendCenter::displayName(row.value(QStringLiteral("peer")).toObject()), Qt::ElideRight,
                          nameWidth));

    painter->setFont(option.font);
    int next = 1;
    // simplified() turns line breaks into spaces, which keeps the note on its single line.
    const QString note = row.value(QStringLiteral("note")).toString().simplified();
    if (!note.isEmpty()) {
        painter->drawText(line(next), Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(note, Qt::ElideRight, width));
        ++next;
    }
    painter->setPen(secondary);
    // Without a note the source moves up to the second line.
    painter->drawText(line(next), Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(index.data(kSourceRole).toString(), Qt::ElideRight, width));
    painter->restore();
}

QSize RequestDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const int h = QFontMetrics(option.font).height();
    // Three lines and their gaps take 3h + 12 pixels from the top, leaving 8 below; for small
    // fonts the icon decides, 40 plus 10 on either side.
    return QSize(144, 3 * h > 40 ? 3 * h + 20 : 60);
}
