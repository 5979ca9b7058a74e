/*
 * Lays out chat messages as HTML tables and paints the rounded bubbles behind their text. A caller
 * gets a picture URL from portrait, passes it to html for the table, and later calls paint, which
 * finds those tables again in the document. html and paint are tied by layout: three columns, the
 * text in the middle cell of the second row, and that cell's padding. paint fills the whole
 * viewport first, so it has to run before the text is drawn.
 */
#include "conversation/bubble.h"

#include "conversation/avatar.h"
#include "kit/chatcolors.h"

#include <QAbstractTextDocumentLayout>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QPainter>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <cmath>

namespace {

// When the cache is full it is emptied as a whole, and widths are measured again as they are
// needed.
constexpr int kCacheLimit = 1000;

struct BubbleColours {
    QColor meta, text, own, other, background;
};

BubbleColours colours()
{
    const ChatColors chat = ChatColors::current();
    if (chat.dark)
        return {QColor(0xb3, 0xc1, 0xcf), QColor(0xf2, 0xf6, 0xfb), QColor(0x23, 0x4a, 0x64), QColor(0x30, 0x3b, 0x49),
                chat.background};
    return {QColor(0x56, 0x67, 0x79), QColor(0x20, 0x33, 0x45), QColor(0xdb, 0xed, 0xfc), QColor(0xed, 0xf1, 0xf6),
            chat.background};
}

int naturalWidth(QTextBrowser& view, const QString& body, QHash<QString, int>& cache)
{
    // The font is part of the key, so a changed font does not reuse old widths. The null character
    // keeps the two parts apart.
    const QString key = view.font().toString() + QChar(0) + body;
    const auto hit = cache.constFind(key);
    if (hit != cache.constEnd())
        return *hit;
    QTextDocument measure;
    measure.setDefaultFont(view.font());
    measure.setDocumentMargin(0);
    measure.setHtml(body);
    // -1 turns wrapping off, so idealWidth is the width of the longest line.
    measure.setTextWidth(-1);
    // Adds the 10 pixels of padding on both sides and 2 to spare: 100.3 becomes 101 + 22 = 123.
    const int width = int(std::ceil(measure.idealWidth())) + 22;
    if (cache.size() >= kCacheLimit)
        cache.clear();
    cache.insert(key, width);
    return width;
}

} // namespace

QString Bubble::portrait(QTextDocument& document, const QString& uid, const QString& name, const QByteArray& png)
{
    // The URL is a hash of all that shapes the picture, so a new name or avatar gets a new entry
    // and an unchanged one is drawn once per document. The slashes keep "ab" and "c" apart from
    // "a" and "bc".
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(uid.toUtf8());
    hash.addData(QByteArrayView("/"));
    hash.addData(name.toUtf8());
    hash.addData(QByteArrayView("/"));
    hash.addData(png);
    const QByteArray digest = hash.result();
    const QString url = QStringLiteral("zd-avatar:/") + QString::fromLatin1(digest.toHex());
    const QUrl key(url, QUrl::TolerantMode);
    if (!document.resource(QTextDocument::ImageResource, key).isValid())
        document.addResource(QTextDocument::ImageResource, key,
                             QVariant(Avatar::roundPortrait(name, png, static_cast<unsigned char>(digest.at(0)))));
    return url;
}

// Name and time are escaped here, but body and status go in as markup, so the caller has to pass
// finished HTML for those two.
QString Bubble::html(QTextBrowser& view, bool own, const QString& index, const QString& portraitUrl,
                     const QString& name, const QString& time, const QString& body, const QString& status,
                     QHash<QString, int>& widthCache)
{
    const int natural = naturalWidth(view, body, widthCache);
    const int inner = view.viewport()->width() - int(2 * view.document()->documentMargin());
    const int space = std::max(inner, 106) - 56;
    // With an inner width of 792, space is 736 and 86 % of it 632. A natural width of 123 stays
    // 123; one of 900 is cut to 632, then 500, leaving a spacer of 236.
    int w = int(space * 0.86);
    w = std::max(w, 32);
    w = std::min(w, natural);
    // Needed again after the minimum: an empty body has a natural width of just 22.
    w = std::max(w, 32);
    w = std::min(w, 500);
    const int spacer = std::max(space - w, 1);

    const BubbleColours c = colours();
    const QString align = own ? QStringLiteral("right") : QStringLiteral("left");
    const QString meta = c.meta.name();
    // Every fill is one pass, so text that lands in a placeholder is never searched again.
    const QString portraitCell =
        QStringLiteral("<td width='42' valign='top' rowspan='3' align='%1'><img src='%2' width='32' height='32'></td>")
            .arg(align, portraitUrl);
    const QString headerCell =
        QStringLiteral("<td colspan='2' align='%1'><small style='color:%2'>%3\u3000%4</small></td>")
            .arg(align, meta, name.toHtmlEscaped(), time.toHtmlEscaped());
    // The width is filled before the body is in the string; the other three follow in a single
    // call. The padding of 8 and 10 pixels is what paint subtracts again.
    const QString textCell =
        QStringLiteral("<td width='%1' valign='top' style='padding:8px 10px;color:%4'><a name='m%2'></a>%3</td>")
            .arg(w)
            .arg(index, body, c.text.name());
    const QString spacerCell = QStringLiteral("<td width='%1'></td>").arg(spacer);
    const QString statusCell =
        QStringLiteral("<td colspan='2' align='%1'><small style='color:%2'>%3</small></td>").arg(align, meta, status);

    // The portrait spans all rows, on the right for own messages and on the left for others.
    // Either way the text ends up in column 1 of row 1, where paint looks for it.
    const QString first = own ? headerCell + portraitCell : portraitCell + headerCell;
    const QString second = own ? spacerCell + textCell : textCell + spacerCell;
    return QStringLiteral("<table width='100%' cellpadding='0' cellspacing='2'><tr>%1</tr><tr>%2</tr><tr>%3</tr></table>")
        .arg(first, second, statusCell);
}

void Bubble::paint(QTextBrowser& view, const QJsonArray& shown, const QString& ownUid)
{
    const BubbleColours c = colours();
    QWidget* viewport = view.viewport();
    QPainter painter(viewport);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(viewport->rect(), c.background);
    painter.setPen(Qt::NoPen);

    // A cell's cursor positions are dear to find; a table's place in the layout is not, so only
    // the bubbles near the viewport are looked at. The margin is wider than a bubble's overhang.
    QAbstractTextDocumentLayout* layout = view.document()->documentLayout();
    const QPointF scrolled(view.horizontalScrollBar()->value(), view.verticalScrollBar()->value());
    const QRectF near = QRectF(viewport->rect()).adjusted(-24, -24, 24, 24);
    const QList<QTextFrame*> frames = view.document()->rootFrame()->childFrames();
    // Frame i belongs to message i, so the document's top-level frames and the list have to run in
    // the same order. Skipped frames still advance both.
    for (qsizetype i = 0; i < frames.size() && i < shown.size(); ++i) {
        auto* table = qobject_cast<QTextTable*>(frames.at(i));
        if (!table || table->columns() != 3 || table->rows() < 2)
            continue;
        if (!layout->frameBoundingRect(table).translated(-scrolled).intersects(near))
            continue;
        const QList<QTextLength> widths = table->format().columnWidthConstraints();
        if (widths.size() != 3)
            continue;
        const QTextTableCell cell = table->cellAt(1, 1);
        const QRect first = view.cursorRect(cell.firstCursorPosition());
        const QRect last = view.cursorRect(cell.lastCursorPosition());
        // Undoes the cell's padding. A single line from y = 100 to 119 gives a top of 92 and a
        // height of 36, ending at 128: 16 for the padding and 1 because a QRect's bottom is its
        // last pixel row.
        const QRectF bubble(first.left() - 10, first.top() - 8, widths.at(1).rawValue(),
                            last.bottom() - first.top() + 17);
        if (!bubble.intersects(viewport->rect()))
            continue;
        const bool own = shown.at(i).toObject().value(QStringLiteral("from")).toString() == ownUid;
        painter.setBrush(own ? c.own : c.other);
        painter.drawRoundedRect(bubble, 11, 11, Qt::AbsoluteSize);
    }
}
