#include "conversation/media.h"
#include "conversation/transcript.h"
#include "kit/files.h"
#include "tests/support/settle.h"
#include "tests/support/testclock.h"
#include "tests/support/transcriptpanel.h"

#include <QtTest>
#include <QtWidgets>

namespace {

const QString kMe = QStringLiteral("me");
const QString kBob = QStringLiteral("bob");

QJsonObject message(const QString& from, const QString& id, const QString& text, qint64 created = 0)
{
    return QJsonObject{{"from", from}, {"id", id}, {"text", text}, {"created", created}, {"status", "received"}};
}

QJsonArray numbered(int n)
{
    QJsonArray records;
    for (int i = 0; i < n; ++i)
        records.append(message(kBob, QString::number(i), QStringLiteral("text %1").arg(i)));
    return records;
}

qint64 localSeconds(int year, int month, int day, int h, int m, int s = 0)
{
    return QDateTime(QDate(year, month, day), QTime(h, m, s)).toSecsSinceEpoch();
}

struct Panel : TranscriptPanel {
    using TranscriptPanel::TranscriptPanel;

    void show(const QJsonArray& records, const QHash<QString, QString>& names = {{kBob, "Bob"}},
              const QString& conversation = kBob)
    {
        transcript->show(conversation, kMe, records, names);
    }

    QString header(int i, bool own) const { return cellText(bubbles().at(i), 0, own ? 0 : 1).trimmed(); }
    QString status(int i, bool own) const { return cellText(bubbles().at(i), 2, own ? 0 : 1); }

    struct Fragment {
        QString text;
        QTextCharFormat format;
    };
    QList<Fragment> fragments() const
    {
        QList<Fragment> all;
        for (QTextBlock block = document().begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                all.append({it.fragment().text(), it.fragment().charFormat()});
        return all;
    }
    QStringList hrefs() const
    {
        QStringList out;
        for (const Fragment& f : fragments())
            if (f.format.isAnchor() && !f.format.anchorHref().isEmpty() && !out.contains(f.format.anchorHref()))
                out.append(f.format.anchorHref());
        return out;
    }
    QStringList anchorNames() const
    {
        QStringList out;
        for (const Fragment& f : fragments())
            for (const QString& name : f.format.anchorNames())
                out.append(name);
        return out;
    }
    QStringList images() const
    {
        QStringList out;
        for (const Fragment& f : fragments())
            if (f.format.isImageFormat())
                out.append(f.format.toImageFormat().name());
        return out;
    }
};

QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    return p;
}

} // namespace

class TestTranscript : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void window_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("more");
        QTest::newRow("40 fit") << 40 << false;
        QTest::newRow("41 hide the oldest") << 41 << true;
        QTest::newRow("100") << 100 << true;
    }
    void window()
    {
        QFETCH(int, count);
        QFETCH(bool, more);
        Panel p;
        p.show(numbered(count));
        QCOMPARE(p.hrefs().contains(QStringLiteral("#more")), more);
        QCOMPARE(p.bubbles().size(), 40);
        QStringList expected;
        for (int i = 0; i < 40; ++i)
            expected.append(QStringLiteral("m%1").arg(i));
        QCOMPARE(p.anchorNames(), expected);
        QCOMPARE(p.body(0), QStringLiteral("text %1").arg(count - 40));
        QCOMPARE(p.body(39), QStringLiteral("text %1").arg(count - 1));
        QCOMPARE(p.transcript->shownRecords().size(), 40);

        // Older messages on request, the reader kept on the message that was first.
        p.transcript->follow(QUrl(QStringLiteral("#more")));
        const int grown = std::min(count, 80);
        QCOMPARE(p.bubbles().size(), grown);
        QCOMPARE(p.hrefs().contains(QStringLiteral("#more")), count > 80);
        QCOMPARE(p.body(0), QStringLiteral("text %1").arg(count - grown));
        const QTextTableCell top = p.bubbles().at(grown - 40)->cellAt(1, 1);
        const int y = p.view->cursorRect(top.firstCursorPosition()).top();
        if (count > 40)
            QVERIFY2(y >= 0 && y < 40, qPrintable(QString::number(y)));

        // Another conversation starts a new document; coming back renders 40 again.
        QTextDocument* before = &p.document();
        p.show(numbered(3), {}, QStringLiteral("carol"));
        QVERIFY(&p.document() != before);
        QCOMPARE(p.bubbles().size(), 3);
        p.show(numbered(count));
        QCOMPARE(p.bubbles().size(), 40);
        QCOMPARE(p.body(0), QStringLiteral("text %1").arg(count - 40));
    }

    void forgetting()
    {
        Panel p;
        p.show(numbered(5));
        p.transcript->show({}, {}, {}, {});
        QVERIFY(p.document().isEmpty());
        QCOMPARE(p.transcript->conversation(), QString());
    }

    void timeTexts_data()
    {
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("second");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<QString>("firstTime");
        QTest::addColumn<QString>("secondTime");
        const qint64 noon = localSeconds(2026, 3, 10, 12, 0);
        const qint64 sameDay = localSeconds(2026, 3, 10, 18, 0);
        QTest::newRow("299 s apart") << noon << noon + 299 << sameDay << "12:00" << "";
        QTest::newRow("300 s apart") << noon << noon + 300 << sameDay << "12:00" << "12:05";
        QTest::newRow("299 s earlier") << noon << noon - 299 << sameDay << "12:00" << "";
        QTest::newRow("300 s earlier") << noon << noon - 300 << sameDay << "12:00" << "11:55";
        const qint64 late = localSeconds(2026, 3, 10, 23, 59, 55);
        QTest::newRow("10 s across midnight, seen next day")
            << late << late + 10 << localSeconds(2026, 3, 11, 9, 0) << "03-10 23:59" << "00:00";
        QTest::newRow("10 s across midnight, seen later")
            << late << late + 10 << localSeconds(2026, 3, 20, 9, 0) << "03-10 23:59" << "03-11 00:00";
        QTest::newRow("created 0, then any") << qint64(0) << noon << sameDay << "" << "12:00";
        QTest::newRow("negative created") << qint64(-5) << noon << sameDay << "" << "12:00";
        QTest::newRow("an earlier day") << noon << noon + 60 << localSeconds(2026, 3, 15, 9, 0) << "03-10 12:00" << "";
    }
    void timeTexts()
    {
        QFETCH(qint64, first);
        QFETCH(qint64, second);
        QFETCH(qint64, now);
        TestClock clock(now * 1000);
        Panel p;
        p.show({message(kBob, "1", "a", first), message(kMe, "2", "b", second)});
        QTEST(p.header(0, false), "firstTime");
        QTEST(p.header(1, true), "secondTime");
    }

    void statusLines_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("read");
        QTest::addColumn<int>("delivered");
        QTest::addColumn<QString>("line");
        QTest::newRow("pending") << kMe << "pending" << 2 << 3 << "等待发送";
        QTest::newRow("failed") << kMe << "failed" << 0 << 0 << "发送失败";
        QTest::newRow("read 2") << kMe << "accepted" << 2 << 3 << "2 台已读";
        QTest::newRow("delivered 3") << kMe << "accepted" << 0 << 3 << "3 台已送达";
        QTest::newRow("both 0") << kMe << "accepted" << 0 << 0 << "服务器已接收";
        QTest::newRow("another person's") << kBob << "received" << 2 << 3 << "";
        QTest::newRow("own withdrawn") << kMe << "retracted" << 2 << 3 << "";
    }
    void statusLines()
    {
        QFETCH(QString, from);
        QFETCH(QString, status);
        QFETCH(int, read);
        QFETCH(int, delivered);
        Panel p;
        QJsonObject m = message(from, "1", "hi");
        m["status"] = status;
        m["read"] = read;
        m["delivered"] = delivered;
        p.show({m});
        QTEST(p.status(0, from == kMe), "line");
    }

    void withdrawnMessage()
    {
        TestClock clock(localSeconds(2026, 3, 10, 18, 0) * 1000);
        Panel p;
        QJsonObject m = message(kMe, "1", "see https://example.org", localSeconds(2026, 3, 10, 12, 0));
        m["status"] = "retracted";
        m["quoteId"] = "0";
        m["quoteText"] = "earlier";
        m["mentions"] = QJsonArray{"*"};
        m["reactions"] = QJsonObject{{"👍", QJsonArray{kBob}}};
        p.show({m});
        QCOMPARE(p.body(0), QStringLiteral("消息已撤回"));
        QVERIFY2(p.hrefs().isEmpty(), qPrintable(p.hrefs().join(' ')));
        QCOMPARE(p.header(0, true), QStringLiteral("12:00"));
        QCOMPARE(p.anchorNames(), QStringList{"m0"});
        QCOMPARE(p.images().size(), 1);
        QVERIFY(p.images().at(0).startsWith(QStringLiteral("zd-avatar:/")));
        QVERIFY(p.document().resource(QTextDocument::ImageResource, QUrl(p.images().at(0))).isValid());
    }

    void quoteLines()
    {
        Panel p;
        QJsonObject known = message(kBob, "2", "reply");
        known["quoteId"] = "1";
        known["quoteFrom"] = kMe;
        known["quoteText"] = "<b>bold</b> & <img src=x>";
        QJsonObject unknown = message(kBob, "3", "another");
        unknown["quoteId"] = "9";
        unknown["quoteFrom"] = kMe;
        p.show({message(kMe, "1", "first"), known, unknown});
        QCOMPARE(p.body(1), QStringLiteral("引用：<b>bold</b> & <img src=x>\nreply"));
        QCOMPARE(p.body(2), QStringLiteral("原消息不可见\nanother"));
        QCOMPARE(p.hrefs(), QStringList{"#jump1"});
        QCOMPARE(p.images().size(), 3);
    }

    void selectedQuoteCleared_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("kept");
        QTest::newRow("still shown") << "none" << true;
        QTest::newRow("withdrawn") << "withdrawn" << false;
        QTest::newRow("left the window") << "window" << false;
        QTest::newRow("another conversation") << "conversation" << false;
        QTest::newRow("another account") << "account" << false;
    }
    void selectedQuoteCleared()
    {
        QFETCH(QString, change);
        QFETCH(bool, kept);
        Panel p;
        QJsonArray records = numbered(5);
        p.show(records);
        p.transcript->quoteId = "0";
        p.transcript->quoteFrom = kBob;
        p.quote->setText(QStringLiteral("引用：text 0"));
        p.quote->show();
        QString conversation = kBob;
        QString own = kMe;
        if (change == "withdrawn") {
            QJsonObject m = records.at(0).toObject();
            m["status"] = "retracted";
            records[0] = m;
        } else if (change == "window") {
            for (int i = 0; i < 40; ++i)
                records.append(message(kBob, QStringLiteral("later %1").arg(i), QStringLiteral("later")));
        } else if (change == "conversation") {
            conversation = "carol";
        } else if (change == "account") {
            own = "other";
        }
        p.transcript->show(conversation, own, records, {});
        QCOMPARE(p.transcript->quoteId.isEmpty(), !kept);
        QCOMPARE(p.transcript->quoteFrom.isEmpty(), !kept);
        QCOMPARE(p.quote->isVisible(), kept);
        QCOMPARE(p.quote->text().isEmpty(), !kept);
    }

    void quoteLabelCancelLink()
    {
        Panel p;
        QCOMPARE(p.quote->textFormat(), Qt::RichText);
        QVERIFY(p.quote->isHidden());
        p.transcript->quoteId = "1";
        p.transcript->quoteFrom = kBob;
        p.quote->setText(QStringLiteral("引用：x　<a href='#cancel'>取消</a>"));
        p.quote->show();
        Q_EMIT p.quote->linkActivated(QStringLiteral("#cancel"));
        QVERIFY(p.transcript->quoteId.isEmpty());
        QVERIFY(p.quote->isHidden());
    }

    void mentions_data()
    {
        QTest::addColumn<QJsonArray>("mentions");
        QTest::addColumn<QString>("line");
        QTest::newRow("all four kinds") << QJsonArray{"*", kMe, "stranger", "kim"} << "@全体成员 @我 @Kim <b>";
        QTest::newRow("unknown only") << QJsonArray{"stranger", 7} << "";
    }
    void mentions()
    {
        QFETCH(QJsonArray, mentions);
        QFETCH(QString, line);
        Panel p;
        p.transcript->group = true;
        QJsonObject m = message(kBob, "1", "hello");
        m["mentions"] = mentions;
        p.show({m}, {{kBob, "Bob"}, {"kim", "Kim <b>"}}, "g1");
        const QString expected = line.isEmpty() ? QStringLiteral("hello") : line + QStringLiteral("\nhello");
        QCOMPARE(p.body(0), expected);
        // The line is bold; the text is not.
        QStringList bold;
        for (const Panel::Fragment& f : p.fragments())
            if (f.format.fontWeight() == QFont::Bold)
                bold.append(f.text);
        QCOMPARE(bold.join(QString()), line);
        QCOMPARE(p.header(0, false).startsWith(QStringLiteral("Bob")), true);
    }

    void reactionsInKeyOrder()
    {
        Panel p;
        QJsonObject m = message(kBob, "1", "hi");
        m["reactions"] = QJsonObject{{"😂", QJsonArray{kMe}}, {"👍", QJsonArray{kMe, kBob}}, {"%1", "not a list"}};
        p.show({m});
        // The HTML reader folds the ideographic space before each reaction into a plain one.
        QCOMPARE(p.body(0), QStringLiteral("hi %1 × 0 👍 × 2 😂 × 1"));
    }

    void outsideTextStaysText_data()
    {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QString>("shownName"); // of the attachment "<markup>.txt"
        QTest::newRow("bold") << "<b>x</b>" << "b_.txt";
        QTest::newRow("image") << "<img src=x>" << "_img src=x_.txt";
        QTest::newRow("placeholder") << "%2 %1" << "%2 %1.txt";
    }
    void outsideTextStaysText()
    {
        QFETCH(QString, markup);
        QFETCH(QString, shownName);
        Panel p;
        p.transcript->group = true;
        QJsonObject m = message(kBob, "1", markup);
        m["reactions"] = QJsonObject{{markup, QJsonArray{kMe}}};
        QJsonObject mine = message(kMe, "2", QString(QStringLiteral("hi ") + markup));
        mine["attachment"] = QJsonObject{{"name", QString(markup + QStringLiteral(".txt"))}, {"blob", "b1"}};
        p.show({m, mine}, {{kBob, markup}}, "g1");
        QCOMPARE(p.header(0, false), markup);
        QCOMPARE(p.body(0), QString(markup + QStringLiteral(" ") + markup + QStringLiteral(" × 1")));
        // The name is the safe one, and none of it is markup either.
        const QString size = QStringLiteral(" · ") + Kit::dataSize(0);
        QCOMPARE(p.body(1), shownName + size + QStringLiteral("\nhi ") + markup);
        for (const QString& image : p.images())
            QVERIFY2(image.startsWith(QStringLiteral("zd-avatar:/")), qPrintable(image));
        QCOMPARE(p.images().size(), 2);
        for (const Panel::Fragment& f : p.fragments())
            QVERIFY2(f.format.fontWeight() != QFont::Bold, qPrintable(f.text));
    }

    void fileMessages()
    {
        Panel p;
        QJsonObject named = message(kBob, "1", "report.pdf");
        named["attachment"] = QJsonObject{{"name", "report.pdf"}, {"blob", "b1"}};
        QJsonObject captioned = message(kBob, "2", "for you");
        captioned["attachment"] = QJsonObject{{"name", "report.pdf"}, {"blob", "b2"}};
        QJsonObject unnamed = message(kBob, "3", "");
        unnamed.remove("text");
        unnamed["attachment"] = QJsonObject{{"blob", "b3"}};
        p.show({named, captioned, unnamed});
        const QString size = QStringLiteral(" · ") + Kit::dataSize(0);
        QCOMPARE(p.body(0), "report.pdf" + size);
        QCOMPARE(p.body(1), "report.pdf" + size + "\nfor you");
        QCOMPARE(p.body(2), "attachment" + size);
        QCOMPARE(p.hrefs(), (QStringList{"#media0", "#media1", "#media2"}));
    }

    void unchangedPageLeavesTheView()
    {
        Panel p;
        const QJsonArray records = numbered(5);
        p.show(records);
        QTextDocument* document = &p.document();
        int edits = 0;
        connect(document, &QTextDocument::contentsChange, this, [&] { ++edits; });
        QTextCursor selection = p.bubbles().at(1)->cellAt(1, 1).firstCursorPosition();
        const int start = selection.position();
        selection.setPosition(start + 4, QTextCursor::KeepAnchor);
        p.view->setTextCursor(selection);
        p.show(records);
        QCOMPARE(&p.document(), document);
        QCOMPARE(edits, 0);
        QCOMPARE(p.view->textCursor().selectionStart(), start);
        QCOMPARE(p.view->textCursor().selectionEnd(), start + 4);
        // A change does reach it.
        QJsonArray more = records;
        more.append(message(kBob, "new", "new"));
        p.show(more);
        QVERIFY(edits > 0);
    }

    void scrollPosition()
    {
        Panel p(480, 300);
        QJsonArray records = numbered(30);
        p.show(records);
        QScrollBar* bar = p.view->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        records.append(message(kBob, "30", "text 30"));
        const int before = bar->maximum();
        p.show(records);
        QVERIFY(bar->maximum() > before);
        QCOMPARE(bar->value(), bar->maximum());

        bar->setValue(40);
        records.append(message(kBob, "31", "text 31"));
        p.show(records);
        QCOMPARE(bar->value(), 40);
    }

    void rerenderedOnViewChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("resize") << "resize";
        QTest::newRow("font") << "font";
        QTest::newRow("palette") << "palette";
    }
    void rerenderedOnViewChanges()
    {
        QFETCH(QString, change);
        const QPalette saved = QApplication::palette();
        Panel p;
        p.show({message(kBob, "1", "a short message")});
        // What only a new rendering changes: the measured columns and the bubble's text colour.
        const auto rendered = [&p] {
            QStringList parts;
            const QTextTable* table = p.bubbles().value(0);
            if (!table)
                return parts;
            for (const QTextLength& length : table->format().columnWidthConstraints())
                parts.append(QString::number(length.rawValue()));
            QTextCursor first = table->cellAt(1, 1).firstCursorPosition();
            first.movePosition(QTextCursor::NextCharacter);
            parts.append(first.charFormat().foreground().color().name());
            return parts;
        };
        const QStringList before = rendered();
        if (change == "resize")
            p.window.resize(300, 400);
        else if (change == "font")
            p.view->setFont(QFont(p.view->font().family(), p.view->font().pointSize() * 2));
        else
            QApplication::setPalette(darkPalette());
        QTRY_VERIFY2(rendered() != before, qPrintable(rendered().join(' ')));
        QApplication::setPalette(saved);
    }

    void paintsBubblesUnderTheText()
    {
        Panel p;
        p.show({message(kBob, "1", "hello there"), message(kMe, "2", "hi")});
        p.view->viewport()->repaint();
        const QImage image = p.view->viewport()->grab().toImage();
        const QTextTable* other = p.bubbles().at(0);
        const QRect cell = p.view->cursorRect(other->cellAt(1, 1).firstCursorPosition());
        // Just left of the first letter lies the bubble's padding.
        QCOMPARE(image.pixelColor(cell.left() - 4, cell.center().y()), QColor(0xed, 0xf1, 0xf6));
        const QTextTable* own = p.bubbles().at(1);
        const QRect ownCell = p.view->cursorRect(own->cellAt(1, 1).firstCursorPosition());
        QCOMPARE(image.pixelColor(ownCell.left() - 4, ownCell.center().y()), QColor(0xdb, 0xed, 0xfc));
    }

    // A long page is laid out once, at the width it keeps with its scroll bar, and opens at the
    // newest message; a page found to overflow only once laid out gets there too.
    void openingAtTheNewest_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("lengthy");
        QTest::addColumn<bool>("overflows");
        QTest::addColumn<int>("height");
        QTest::newRow("100, from an empty view") << "" << 100 << false << true << 400;
        QTest::newRow("100, from another long one") << "long" << 100 << false << true << 400;
        QTest::newRow("100, from a short one") << "short" << 100 << false << true << 400;
        QTest::newRow("6 long, higher than the view") << "" << 6 << true << true << 400;
        QTest::newRow("40 long, a tall view") << "" << 40 << true << true << 1100;
        QTest::newRow("3 short, fitting") << "long" << 3 << false << false << 400;
    }
    void openingAtTheNewest()
    {
        QFETCH(QString, before);
        QFETCH(int, count);
        QFETCH(bool, lengthy);
        QFETCH(bool, overflows);
        QFETCH(int, height);
        const QString longText = QStringLiteral("a long message that keeps going ").repeated(40);
        const auto conversation = [&](int n, bool longTexts) {
            QJsonArray records;
            for (int i = 0; i < n; ++i) {
                const QString text = longTexts || i % 7 == 3 ? longText : QStringLiteral("text %1").arg(i);
                records.append(message(i % 3 ? kBob : kMe, QString::number(i), text));
            }
            return records;
        };
        // What is shown: the bubbles' columns and texts.
        const auto page = [](const Panel& p) {
            QStringList out;
            for (QTextTable* table : p.bubbles()) {
                QStringList columns;
                for (const QTextLength& length : table->format().columnWidthConstraints())
                    columns.append(QString::number(length.rawValue()));
                out.append(columns.join(QLatin1Char(',')) + QLatin1Char(' ') + Panel::cellText(table, 1, 1));
            }
            return out;
        };
        const QJsonArray records = conversation(count, lengthy);

        Panel p(480, height);
        if (!before.isEmpty())
            p.show(conversation(before == "long" ? 60 : 2, false), {}, QStringLiteral("carol"));
        QCoreApplication::processEvents();
        QScrollBar* bar = p.view->verticalScrollBar();
        p.show(records);
        QTextDocument* document = &p.document();
        int edits = 0;
        connect(document, &QTextDocument::contentsChange, this, [&] { ++edits; });
        const bool known = count * 32 > p.view->viewport()->height();
        if (known) {
            QVERIFY(bar->isVisible());
            QVERIFY(bar->maximum() > 0);
            QCOMPARE(bar->value(), bar->maximum());
        }
        runPosted(); // a rebuild the view put off would run now
        QCOMPARE(&p.document(), document);
        if (known)
            QCOMPARE(edits, 0);
        QTRY_COMPARE(bar->isVisible(), overflows);
        QTRY_COMPARE(bar->value(), bar->maximum());

        // The same as a view that had its scroll bar (or none) from the start.
        Panel reference(480, height);
        reference.view->setVerticalScrollBarPolicy(overflows ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        reference.show(records);
        QCOMPARE(reference.view->viewport()->width(), p.view->viewport()->width());
        QTRY_COMPARE(page(p), page(reference));
        QCOMPARE(p.bubbles().size(), std::min(count, 40));
    }

    void portraitsPerSender()
    {
        Panel p;
        p.show({message(kBob, "1", "a"), message(kMe, "2", "b"), message(kBob, "3", "c")});
        const QStringList images = p.images();
        QCOMPARE(images.size(), 3);
        QCOMPARE(images.at(0), images.at(2));
        QVERIFY(images.at(0) != images.at(1));
        // A new display name is a new portrait.
        p.show({message(kBob, "1", "a"), message(kMe, "2", "b"), message(kBob, "3", "c")}, {{kBob, "Robert"}});
        QVERIFY(p.images().at(0) != images.at(0));
    }
};

QTEST_MAIN(TestTranscript)
#include "tst_transcript.moc"
