/*
 * Checks the look of chat messages at three levels: the HTML that Bubble::html returns, the
 * QTextTable that Qt builds from it, and the pixels of a grabbed viewport. Each message becomes
 * one table, and Bubble::paint pairs the table at position n among the root frame's children with
 * record n of the array it is given. The coloured shapes are not in the HTML: Painter has them
 * drawn from an event filter, under the browser's text. Measured body widths are kept in a cache
 * that the caller owns and passes to html().
 */
#include "conversation/avatar.h"
#include "conversation/bubble.h"

#include <QtTest>
#include <QtWidgets>

namespace {

QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    return p;
}

// Sets the application palette for one scope.
struct PaletteScope {
    QPalette saved = QApplication::palette();
    explicit PaletteScope(bool dark)
    {
        if (dark)
            QApplication::setPalette(darkPalette());
    }
    // Runs also when a failed QCOMPARE leaves the test early, so a dark palette does not leak into
    // the next test. The light rows leave the palette as it is and count on it being light.
    ~PaletteScope() { QApplication::setPalette(saved); }
};

QTextTable* tableAt(QTextDocument& document, int frame)
{
    // Child frames come in document order. An index past the end or a frame that is not a table
    // gives nullptr; a negative index is not allowed.
    const QList<QTextFrame*> frames = document.rootFrame()->childFrames();
    return frame < frames.size() ? qobject_cast<QTextTable*>(frames.at(frame)) : nullptr;
}

// Qt's HTML reader folds the ideographic space between name and time into a plain one.
QString cellText(QTextTable& table, int row, int column)
{
    const QTextTableCell cell = table.cellAt(row, column);
    QTextCursor cursor = cell.firstCursorPosition();
    cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

int textWidth(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    QTextTable* table = tableAt(document, 0);
    // Reads the width written into the HTML for column 1, where the body is, so no layout is
    // needed. The result is 0 when the table has no such entry and -1 when there is no table.
    return table ? int(table->format().columnWidthConstraints().value(1).rawValue()) : -1;
}

// Paints the bubbles under the document, as the transcript does.
struct Painter : QObject {
    QTextBrowser& view;
    QJsonArray shown;
    QString own;
    Painter(QTextBrowser& v, QJsonArray s, QString o)
        : view(v)
        , shown(std::move(s))
        , own(std::move(o))
    {
        view.viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            Bubble::paint(view, shown, own);
        // Filters run before the widget's own handler. Returning false lets the browser go on and
        // draw its text over the bubbles; true would leave the text out.
        return false;
    }
};

QJsonObject from(const QString& uid)
{
    return QJsonObject{{QStringLiteral("from"), uid}};
}

// 32 characters times 20 make 640, wider than the limits tested below, so those limits take
// effect.
const QString kLong = QStringLiteral("a long message that keeps going ").repeated(20);

} // namespace

class BubbleTest : public QObject {
    Q_OBJECT

private slots:
    void layoutOfOwnAndOther_data()
    {
        QTest::addColumn<bool>("own");
        QTest::newRow("own") << true;
        QTest::newRow("other") << false;
    }

    void layoutOfOwnAndOther()
    {
        QFETCH(bool, own);
        QTextBrowser view;
        view.resize(400, 300);
        QHash<QString, int> cache;
        const QString url = Bubble::portrait(*view.document(), QStringLiteral("u1"), QStringLiteral("bob"), {});
        view.setHtml(Bubble::html(view, own, QStringLiteral("7"), url, QStringLiteral("bob"), QStringLiteral("12:30"),
                                  QStringLiteral("hello"), QStringLiteral("已读"), cache));
        QTextTable* table = tableAt(*view.document(), 0);
        QVERIFY(table);
        QCOMPARE(table->columns(), 3);
        QCOMPARE(table->rows(), 3);
        // An own message is mirrored: portrait in column 2, header and status from column 0,
        // against 0 and 1 for others. The body is in row 1, column 1 either way, and the other
        // tests rely on that.
        const int portraitColumn = own ? 2 : 0;
        const int headerColumn = own ? 0 : 1;
        QCOMPARE(cellText(*table, 0, portraitColumn), QString(QChar::ObjectReplacementCharacter));
        QCOMPARE(table->cellAt(0, portraitColumn).rowSpan(), 3);
        QCOMPARE(cellText(*table, 0, headerColumn), QStringLiteral("bob 12:30"));
        const Qt::Alignment align = own ? Qt::AlignRight : Qt::AlignLeft;
        QCOMPARE(table->cellAt(0, headerColumn).firstCursorPosition().blockFormat().alignment() & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter),
                 align);
        QCOMPARE(cellText(*table, 1, 1), QStringLiteral("hello"));
        QCOMPARE(cellText(*table, 2, headerColumn), QStringLiteral("已读"));
        // The anchor the transcript scrolls to.
        QTextCursor first = table->cellAt(1, 1).firstCursorPosition();
        // charFormat() describes the character before the cursor, so the cursor steps over the
        // first one to read its anchor, `m` plus the id 7.
        first.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(first.charFormat().anchorNames(), QStringList{QStringLiteral("m7")});
    }

    void widths()
    {
        QTextBrowser view;
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QHash<QString, int> cache;
        const auto width = [&](const QString& body) {
            return textWidth(Bubble::html(view, false, QStringLiteral("0"), {}, QStringLiteral("bob"), {}, body, {}, cache));
        };
        const int inner = view.viewport()->width() - int(2 * view.document()->documentMargin());
        // With 390 pixels inside, for example, 334 are left and a long body gets int(334 * 0.86) =
        // 287.
        const int space = std::max(inner, 106) - 56;

        const int word = width(QStringLiteral("hello"));
        const int advance = QFontMetrics(view.font()).horizontalAdvance(QStringLiteral("hello"));
        // Short text is as wide as its glyphs plus 22; two pixels of play allow for rounding
        // between font metrics and layout.
        QVERIFY2(qAbs(word - (advance + 22)) <= 2, qPrintable(QStringLiteral("%1 vs %2").arg(word).arg(advance)));
        QCOMPARE(width(kLong), int(space * 0.86));
        QCOMPARE(width(QString()), 32);

        view.resize(1400, 300);
        // The 86 percent would be far above 500 here, so the fixed limit wins. kLong is already in
        // the cache from the narrow view, which shows that the cache holds the width before the
        // limits are applied.
        QCOMPARE(width(kLong), 500);

        // Narrower than 106 plus the margins: as if it were that wide.
        view.resize(40, 300);
        // 106 - 56 = 50, and 86 percent of 50 is 43.
        QCOMPARE(width(kLong), 43);
    }

    void widthCache()
    {
        QTextBrowser view;
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QHash<QString, int> cache;
        const auto render = [&](const QString& body) {
            return textWidth(Bubble::html(view, true, QStringLiteral("0"), {}, {}, {}, body, {}, cache));
        };
        const int first = render(QStringLiteral("measure me"));
        QCOMPARE(cache.size(), 1);
        render(QStringLiteral("measure me"));
        QCOMPARE(cache.size(), 1);

        // Another view font is another key, measured anew.
        QFont big = view.font();
        big.setPointSize(big.pointSize() * 2);
        view.setFont(big);
        QVERIFY(render(QStringLiteral("measure me")) > first);
        QCOMPARE(cache.size(), 2);

        // A stored value is used as it is.
        cache.insert(view.font().toString() + QChar(0) + QStringLiteral("cached"), 77);
        // Getting 77 back shows that the entry was found under a key made of the font's string, a
        // null character and the body.
        QCOMPARE(render(QStringLiteral("cached")), 77);

        // Full at 1000: a hit keeps it, the 1001st distinct body empties it first.
        cache.clear();
        // These 999 keys name another font, so none of them can be a hit for the bodies rendered
        // next.
        for (int i = 0; i < 999; ++i)
            cache.insert(QStringLiteral("other font") + QChar(0) + QString::number(i), 40);
        render(QStringLiteral("the thousandth"));
        QCOMPARE(cache.size(), 1000);
        render(QStringLiteral("the thousandth"));
        QCOMPARE(cache.size(), 1000);
        render(QStringLiteral("one more"));
        QCOMPARE(cache.size(), 1);
        QVERIFY(cache.contains(view.font().toString() + QChar(0) + QStringLiteral("one more")));
    }

    void outsideTextIsFilledLiterally()
    {
        QTextBrowser view;
        view.resize(400, 300);
        QHash<QString, int> cache;
        // The four texts hold markers such as %2. Chained arg() calls would replace them with
        // later values, so the name `<b>x</b> %2` would come out with another field in it.
        const QString html = Bubble::html(view, false, QStringLiteral("3"), {}, QStringLiteral("<b>x</b> %2"),
                                          QStringLiteral("&amp; %1"), QStringLiteral("body %2 %3 %1"),
                                          QStringLiteral("%4"), cache);
        // Looks at the raw HTML, where the ideographic space is still there. `&amp;` is text here,
        // so its ampersand is escaped once more to `&amp;amp;`.
        QVERIFY(html.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt; %2\u3000&amp;amp; %1</small>")));
        view.setHtml(html);
        QTextTable* table = tableAt(*view.document(), 0);
        QVERIFY(table);
        QCOMPARE(cellText(*table, 0, 1), QStringLiteral("<b>x</b> %2 &amp; %1"));
        QCOMPARE(cellText(*table, 1, 1), QStringLiteral("body %2 %3 %1"));
        QCOMPARE(cellText(*table, 2, 1), QStringLiteral("%4"));
    }

    void coloursFollowThePalette_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("meta");
        QTest::addColumn<QString>("text");
        QTest::newRow("light") << false << "#566779" << "#203345";
        QTest::newRow("dark") << true << "#b3c1cf" << "#f2f6fb";
    }

    void coloursFollowThePalette()
    {
        QFETCH(bool, dark);
        QFETCH(QString, meta);
        QFETCH(QString, text);
        PaletteScope palette(dark);
        QTextBrowser view;
        QHash<QString, int> cache;
        const QString html = Bubble::html(view, true, QStringLiteral("0"), {}, QStringLiteral("n"), QStringLiteral("t"),
                                          QStringLiteral("b"), QStringLiteral("s"), cache);
        // Counted and not just searched for: two pieces of text take the meta colour and one the
        // text colour, and a piece left at a fixed colour would change a count.
        QCOMPARE(html.count(QStringLiteral("color:") + meta), 2);
        QCOMPARE(html.count(QStringLiteral("color:") + text), 1);
    }

    void paint_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("ownColour");
        QTest::addColumn<QColor>("otherColour");
        QTest::addColumn<QColor>("background");
        QTest::newRow("light") << false << QColor("#dbedfc") << QColor("#edf1f6") << QColor("#f5f7fa");
        // The background is not the palette's #202020, so a match shows that Bubble::paint has
        // filled it.
        QTest::newRow("dark") << true << QColor("#234a64") << QColor("#303b49") << QColor("#1b2028");
    }

    void paint()
    {
        QFETCH(bool, dark);
        QFETCH(QColor, ownColour);
        QFETCH(QColor, otherColour);
        QFETCH(QColor, background);
        PaletteScope palette(dark);
        QTextBrowser view;
        view.resize(360, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QHash<QString, int> cache;
        // Frame 0 is no bubble but still belongs to record 0.
        const QString html = QStringLiteral("<table><tr><td>a</td><td>b</td></tr></table>")
                             + Bubble::html(view, true, QStringLiteral("1"), {}, QStringLiteral("me"), {},
                                            QStringLiteral("mine"), {}, cache)
                             + Bubble::html(view, false, QStringLiteral("2"), {}, QStringLiteral("bob"), {},
                                            QStringLiteral("yours"), {}, cache);
        view.setHtml(html);
        // Record 0 must be used up by the plain table. If that table were left out of the count,
        // the last bubble would take record 1, from `me`, and get the own colour instead of bob's.
        Painter painter(view, QJsonArray{from(QStringLiteral("me")), from(QStringLiteral("me")), from(QStringLiteral("bob"))},
                        QStringLiteral("me"));
        // grab() sends the viewport a paint event, so the filter takes part in the picture.
        const QImage shot = view.viewport()->grab().toImage();

        for (const int frame : {1, 2}) {
            QTextTable* table = tableAt(*view.document(), frame);
            QVERIFY(table);
            const QRect text = view.cursorRect(table->cellAt(1, 1).firstCursorPosition());
            // In the padding, just above and left of the text.
            const QColor inside = shot.pixelColor(text.left() - 3, text.top() - 3);
            QCOMPARE(inside.name(), (frame == 1 ? ownColour : otherColour).name());
        }
        // Beside the own bubble, on the left, and below the last one.
        QTextTable* mine = tableAt(*view.document(), 1);
        const QRect text = view.cursorRect(mine->cellAt(1, 1).firstCursorPosition());
        QCOMPARE(shot.pixelColor(4, text.center().y()).name(), background.name());
        QCOMPARE(shot.pixelColor(shot.width() / 2, shot.height() - 4).name(), background.name());
        // Frame 0 is not painted.
        QTextTable* plain = tableAt(*view.document(), 0);
        const QRect a = view.cursorRect(plain->cellAt(0, 0).firstCursorPosition());
        QCOMPARE(shot.pixelColor(a.left() + 1, a.top() - 2).name(), background.name());
    }

    void aBubblePartlyScrolledAwayIsPaintedWhole()
    {
        QTextBrowser view;
        view.resize(360, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QHash<QString, int> cache;
        QString html;
        QJsonArray shown;
        for (int i = 0; i < 6; ++i) {
            html += Bubble::html(view, false, QString::number(i), {}, QStringLiteral("bob"), {}, kLong, {}, cache);
            shown.append(from(QStringLiteral("bob")));
        }
        view.setHtml(html);
        Painter painter(view, shown, QStringLiteral("me"));
        QTextTable* second = tableAt(*view.document(), 1);
        // Measured before scrolling, relative to the viewport: adding its top plus 20 to the
        // scroll value moves the text to -20.
        const QRect text = view.cursorRect(second->cellAt(1, 1).firstCursorPosition());
        // Its text starts 20 pixels above the viewport.
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + text.top() + 20);
        const QRect moved = view.cursorRect(second->cellAt(1, 1).firstCursorPosition());
        QVERIFY(moved.top() < 0);
        const QImage shot = view.viewport()->grab().toImage();
        // The top row of the viewport, in the padding left of the text. The bubble begins above
        // the view, so skipping bubbles by their top edge would leave this pixel in the background
        // colour.
        QCOMPARE(shot.pixelColor(moved.left() - 4, 0).name(), QStringLiteral("#edf1f6"));
    }

    // Only the bubbles near the viewport are looked at: every one in view of a long page scrolled
    // to its middle is painted, in its sender's colour.
    void everyBubbleInViewOfAScrolledPage()
    {
        QTextBrowser view;
        view.resize(360, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QHash<QString, int> cache;
        QString html;
        QJsonArray shown;
        // Even numbers are own messages and multiples of 5 are long, so heights vary and a
        // bubble's place cannot be worked out from its number alone.
        for (int i = 0; i < 30; ++i) {
            const bool own = i % 2 == 0;
            html += Bubble::html(view, own, QString::number(i), {}, QStringLiteral("bob"), {},
                                 i % 5 == 0 ? kLong : QStringLiteral("message %1").arg(i), {}, cache);
            shown.append(from(own ? QStringLiteral("me") : QStringLiteral("bob")));
        }
        view.setHtml(html);
        Painter painter(view, shown, QStringLiteral("me"));
        QScrollBar* bar = view.verticalScrollBar();
        // The page is more than four viewports tall, so in the middle there are bubbles out of
        // sight both above and below.
        QVERIFY(bar->maximum() > 3 * view.viewport()->height());
        bar->setValue(bar->maximum() / 2);
        const QImage shot = view.viewport()->grab().toImage();
        int checked = 0;
        for (int i = 0; i < 30; ++i) {
            QTextTable* table = tableAt(*view.document(), i);
            QVERIFY(table);
            const QRect text = view.cursorRect(table->cellAt(1, 1).firstCursorPosition());
            const QPoint padding(text.left() - 4, text.center().y());
            if (!shot.rect().contains(padding))
                continue;
            QCOMPARE(shot.pixelColor(padding).name(), QString(i % 2 == 0 ? "#dbedfc" : "#edf1f6"));
            ++checked;
        }
        // Without a minimum the test would pass even if the loop had skipped all 30.
        QVERIFY2(checked >= 3, qPrintable(QString::number(checked)));
    }

    void portrait()
    {
        QTextDocument document;
        const QByteArray png = [] {
            QImage image(40, 40, QImage::Format_RGB32);
            image.fill(Qt::red);
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return buffer.data();
        }();
        const QString url = Bubble::portrait(document, QStringLiteral("u1"), QStringLiteral("bob"), png);
        QVERIFY(url.startsWith(QStringLiteral("zd-avatar:/")));
        // `zd-avatar:/` has 11 characters, and a SHA-256 digest in hexadecimal has 64.
        QCOMPARE(url.size(), 11 + 64);
        QCOMPARE(url, url.toLower());
        // The digest covers the id, the name and the picture's bytes, with a slash after the first
        // two; a change in one of them gives another URL.
        const QByteArray digest = QCryptographicHash::hash(QByteArray(QByteArray("u1/bob/") + png), QCryptographicHash::Sha256);
        QCOMPARE(url.mid(11), QString::fromLatin1(digest.toHex()));
        const QImage image = document.resource(QTextDocument::ImageResource, QUrl(url)).value<QImage>();
        // The first digest byte goes in as 0 to 255. char may be signed, and without the cast 0xC8
        // would become -56 and not 200.
        QCOMPARE(image, Avatar::roundPortrait(QStringLiteral("bob"), png, static_cast<unsigned char>(digest.at(0))));

        // Same inputs: the same URL, and the image already there is kept.
        QImage marker(2, 2, QImage::Format_RGB32);
        // A blue picture under the same URL: if portrait() drew again, it would overwrite the
        // marker.
        marker.fill(Qt::blue);
        document.addResource(QTextDocument::ImageResource, QUrl(url), marker);
        QCOMPARE(Bubble::portrait(document, QStringLiteral("u1"), QStringLiteral("bob"), png), url);
        QCOMPARE(document.resource(QTextDocument::ImageResource, QUrl(url)).value<QImage>(), marker);

        // A new name or picture is a new image; the old one stays.
        const QString renamed = Bubble::portrait(document, QStringLiteral("u1"), QStringLiteral("bobby"), png);
        const QString repictured = Bubble::portrait(document, QStringLiteral("u1"), QStringLiteral("bob"), {});
        QVERIFY(renamed != url && repictured != url && renamed != repictured);
        QVERIFY(document.resource(QTextDocument::ImageResource, QUrl(repictured)).value<QImage>().size() == QSize(64, 64));
        // Text already in a document may still refer to the old URL, so its image has to stay.
        QCOMPARE(document.resource(QTextDocument::ImageResource, QUrl(url)).value<QImage>(), marker);
    }
};

QTEST_MAIN(BubbleTest)
#include "tst_bubble.moc"
