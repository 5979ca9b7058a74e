/*
 * Checks the chat history search dialog by working its real widgets over a prepared store. Each
 * test that opens the dialog builds an OpenStore from JSON records, loads the lists and passes a
 * lambda to withSearch. searchDialog blocks while the dialog is open, so a timer started
 * beforehand finds the dialog and runs the lambda from inside that call. Values the lambda copies
 * into locals are compared after the dialog has closed. Expected rows are listed group messages
 * first, then private ones, each part newest first.
 */
#include "app/searchdialog.h"
#include "core/chatclient.h"
#include "tests/support/openstore.h"
#include "tests/support/records.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QJsonArray>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTextDocument>
#include <QtTest>

namespace {

const QString me = QStringLiteral("u-me");
const QString ann = QStringLiteral("u-ann");

// QDateTime without a time zone means local time, so the expected clock texts and day boundaries
// hold in whatever zone the tests run.
qint64 localSeconds(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second)).toSecsSinceEpoch();
}

// `privates` messages from ann and `groups` in g1, each text its id, a minute apart.
QJsonObject manyRows(int privates, int groups)
{
    QJsonArray messages, groupMessages;
    // Both series start at 09:00, so g19 is stamped 09:19 and p149 11:29. Expected lists that
    // still put g19 first show that rows are not merged by time across the two kinds.
    const qint64 start = localSeconds(2026, 3, 1, 9, 0, 0);
    for (int i = 0; i < privates; ++i)
        messages.append(TestRecords::privateText(ann, me, QStringLiteral("p%1").arg(i), QStringLiteral("消息 p%1").arg(i),
                                             {{"created", start + 60 * i}}));
    for (int i = 0; i < groups; ++i)
        groupMessages.append(TestRecords::groupText(QStringLiteral("g1"), ann, QStringLiteral("g%1").arg(i), 1,
                                                QStringLiteral("消息 g%1").arg(i), {{"created", start + 60 * i}}));
    return {{"messages", messages}, {"groupMessages", groupMessages}};
}

// Kinds, local days and a favourite: day 2 runs from its first to its last second.
QJsonObject mixedRows()
{
    // p-b and p-c sit on the first and last second of 10 March, while p-a falls on the day before
    // and p-d on the first second of the day after. An off-by-one at either end of a day filter
    // therefore changes the result. p-a is given no type here.
    const QJsonArray messages{
        TestRecords::privateText(ann, me, "p-a", "p-a", {{"created", localSeconds(2026, 3, 9, 10, 0, 0)}}),
        TestRecords::privateText(ann, me, "p-b", "p-b", {{"created", localSeconds(2026, 3, 10, 0, 0, 0)}, {"type", "text"}}),
        TestRecords::privateText(ann, me, "p-c", "p-c", {{"created", localSeconds(2026, 3, 10, 23, 59, 59)}, {"type", "image"}}),
        TestRecords::privateText(ann, me, "p-d", "p-d", {{"created", localSeconds(2026, 3, 11, 0, 0, 0)}, {"type", "gif"}}),
    };
    const QJsonArray groupMessages{
        TestRecords::groupText("g1", ann, "g-e", 1, "g-e", {{"created", localSeconds(2026, 3, 10, 12, 0, 0)}, {"type", "file"}}),
    };
    // The favourite is keyed by a prefix, the sender and the record id, here "p:u-ann:p-a". The
    // key has to name an existing record for the favourites filter to find it.
    return {{"messages", messages},
            {"groupMessages", groupMessages},
            {"favorites", QJsonObject{{"p:" + ann + ":p-a", true}}}};
}

struct Search {
    QDialog* dialog;
    QLineEdit* query() const { return dialog->findChild<QLineEdit*>(QStringLiteral("historyQuery")); }
    QListWidget* results() const { return dialog->findChild<QListWidget*>(QStringLiteral("historyResults")); }
    // Found by type alone, so the tests rely on this being the push button that findChild returns
    // for the dialog.
    QPushButton* more() const { return dialog->findChild<QPushButton*>(); }
    QComboBox* kind() const { return dialog->findChild<QComboBox*>(); }
    // The order matters to callers: the filters test treats element 0 as the start day and element
    // 1 as the end day.
    QList<QDateEdit*> dates() const { return dialog->findChildren<QDateEdit*>(); }
    // The caption must match exactly; with no such box the result is null.
    QCheckBox* box(const QString& text) const
    {
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
            if (box->text() == text)
                return box;
        return nullptr;
    }
    // The last line of every item: the message text, here the record's id.
    QStringList texts() const
    {
        // An item holds a heading line and then the text, so the part after the last newline is
        // taken. Removing the "消息 " prefix turns "消息 p149" into "p149", which lets one helper
        // serve both manyRows and mixedRows.
        QStringList out;
        for (int i = 0; i < results()->count(); ++i)
            out << results()->item(i)->text().section(u'\n', -1).remove(QStringLiteral("消息 "));
        return out;
    }
};

// Opens the dialog, runs `act` on it once shown and closes it; false when it never opened.
bool withSearch(QMainWindow& window, ChatClient& client, bool favorites, std::function<void(Search)> act)
{
    bool shown = false;
    QTimer watch;
    watch.setInterval(5);
    // The timer fires inside the dialog's own event loop. Until a modal dialog is up the callback
    // returns and tries again 5 ms later.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before act runs, because act may let events through and another tick would run
        // it a second time on the same dialog.
        watch.stop();
        shown = true;
        // A failing QCOMPARE or QVERIFY inside act returns only from the lambda. Control still
        // comes back here, so the dialog is closed below and the run does not hang; the failure is
        // already recorded.
        act(Search{dialog});
        // act may have closed the dialog itself, as signing out does. Otherwise reject() ends the
        // modal loop and lets searchDialog return.
        if (dialog->isVisible())
            dialog->reject();
    });
    // Must be started before searchDialog, which does not return while the dialog is open. If no
    // dialog opens, the call returns at once and shown stays false.
    watch.start();
    searchDialog(window, client, favorites);
    return shown;
}

// Counts down with both ends included, matching the newest-first order of the list: range(u'p',
// 149, 90) gives the 60 names p149 to p90.
QStringList range(QChar prefix, int last, int first)
{
    QStringList out;
    for (int i = last; i >= first; --i)
        out << prefix + QString::number(i);
    return out;
}

}

class TestSearchDialog : public QObject {
    Q_OBJECT

    QMainWindow window;

private Q_SLOTS:
    // All 170 records match an empty query. The first page holds 80 rows, the 20 group messages
    // and p149 to p90. One click raises the limit to 160, which reaches down to p10, and the ten
    // rows still left over keep the button visible.
    void pagesFromTheLastMatch()
    {
        OpenStore s(me, manyRows(150, 20));
        s.loadLists();
        QStringList first, second, afterQuery;
        bool moreAtFirst = false, moreAtSecond = true;
        QSize size;
        QVERIFY(withSearch(window, s.client, false, [&](Search d) {
            QCOMPARE(d.dialog->windowTitle(), QStringLiteral("搜索聊天记录"));
            size = d.dialog->size();
            first = d.texts();
            moreAtFirst = d.more()->isVisible();
            QTest::mouseClick(d.more(), Qt::LeftButton);
            second = d.texts();
            moreAtSecond = d.more()->isVisible();
            // Every text contains this word, so the query excludes nothing and only the limit
            // decides how many rows appear.
            d.query()->setText(QStringLiteral("消息"));
            afterQuery = d.texts();
        }));
        QCOMPARE(size, QSize(630, 400));
        QCOMPARE(first, range(u'g', 19, 0) + range(u'p', 149, 90));
        QVERIFY(moreAtFirst);
        QCOMPARE(second, range(u'g', 19, 0) + range(u'p', 149, 10));
        QVERIFY(moreAtSecond);
        // A new query keeps the raised limit.
        QCOMPARE(afterQuery, second);
    }

    // 70 private and 10 group messages make exactly the 80 rows of the first page. This is the
    // boundary case: a full page with nothing behind it must not offer more.
    void moreHidesWhenEverythingIsShown()
    {
        OpenStore s(me, manyRows(70, 10));
        s.loadLists();
        QVERIFY(withSearch(window, s.client, false, [&](Search d) {
            QCOMPARE(d.results()->count(), 80);
            QVERIFY(!d.more()->isVisible());
            QTest::keyClicks(d.query(), QStringLiteral("nothing like this"));
            QCOMPARE(d.results()->count(), 0);
            QVERIFY(!d.more()->isVisible());
        }));
    }

    void itemsShowTimeScopeAndText()
    {
        // The sender id and the text both contain markup and an entity, so any place that renders
        // them as HTML or escapes them once too often gives a different string.
        OpenStore s(me, {{"messages", QJsonArray{TestRecords::privateText(
                                           QStringLiteral("<b>u-x</b>&amp;"), me, "p-1", "<i>not markup</i>",
                                           {{"created", localSeconds(2026, 3, 10, 8, 5, 0)}})}},
                         {"groupMessages", QJsonArray{TestRecords::groupText(
                                                "g-7", ann, "g-1", 1, "群里", {{"created", localSeconds(2026, 3, 11, 20, 30, 0)}})}}});
        s.loadLists();
        QStringList texts, tips;
        QVERIFY(withSearch(window, s.client, false, [&](Search d) {
            for (int i = 0; i < d.results()->count(); ++i) {
                texts << d.results()->item(i)->text();
                tips << d.results()->item(i)->data(Qt::ToolTipRole).toString();
            }
        }));
        // Item text is expected raw, with the markup visible as characters. The heading is the
        // local time, a full-width space, and the kind with the group or sender id.
        QCOMPARE(texts, (QStringList{QStringLiteral("2026-03-11 20:30　群 g-7\n群里"),
                                     QStringLiteral("2026-03-10 08:05　私聊 <b>u-x</b>&amp;\n<i>not markup</i>")}));
        // The crafted sender shows character for character, never as markup.
        QTextDocument shown;
        // Index 1 is the private row, as the group row comes first. Rendering the tip the way a
        // rich-text tooltip would and reading it back must give the original id, which holds only
        // if the id was escaped exactly once.
        shown.setHtml(tips[1]);
        // Qt guesses whether a tooltip is rich text. If it guessed plain here, the user would see
        // the escaped entities instead of the id.
        QVERIFY(Qt::mightBeRichText(tips[1]));
        QCOMPARE(shown.toPlainText(), QStringLiteral("<b>u-x</b>&amp;"));
        shown.setHtml(tips[0]);
        QCOMPARE(shown.toPlainText(), ann);
    }

    void filters_data()
    {
        // kind is an index into the combo box, whose entries carry "", text, image, file and voice
        // in that order. The test checks that order too, since every row here depends on it.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("byDay");
        QTest::addColumn<bool>("favoritesOnly");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("everything") << 0 << false << false << QStringList{"g-e", "p-d", "p-c", "p-b", "p-a"};
        QTest::newRow("images take gifs") << 2 << false << false << QStringList{"p-d", "p-c"};
        QTest::newRow("text takes rows without a type") << 1 << false << false << QStringList{"p-b", "p-a"};
        QTest::newRow("files") << 3 << false << false << QStringList{"g-e"};
        QTest::newRow("voice") << 4 << false << false << QStringList{};
        // p-b at 00:00:00 and p-c at 23:59:59 are in, along with g-e at noon. p-a on the 9th and
        // p-d at 00:00:00 on the 11th are out.
        QTest::newRow("one local day, first to last second") << 0 << true << false << QStringList{"g-e", "p-c", "p-b"};
        // Both filters apply together: p-d is an image kind but lies outside the day, and g-e and
        // p-b are in the day but of other kinds.
        QTest::newRow("images of that day") << 2 << true << false << QStringList{"p-c"};
        QTest::newRow("favourites") << 0 << false << true << QStringList{"p-a"};
    }
    void filters()
    {
        QFETCH(int, kind);
        QFETCH(bool, byDay);
        QFETCH(bool, favoritesOnly);
        QFETCH(QStringList, found);
        OpenStore s(me, mixedRows());
        s.loadLists();
        QStringList texts;
        QStringList kinds;
        QVERIFY(withSearch(window, s.client, false, [&](Search d) {
            for (int i = 0; i < d.kind()->count(); ++i)
                kinds << d.kind()->itemData(i).toString();
            const QList<QDateEdit*> dates = d.dates();
            QCOMPARE(dates.size(), 2);
            // The range starts as the last 30 days up to today. It is read before the test changes
            // anything, so these are the dialog's own defaults.
            QCOMPARE(dates[0]->date(), QDate::currentDate().addDays(-30));
            QCOMPARE(dates[1]->date(), QDate::currentDate());
            d.kind()->setCurrentIndex(kind);
            if (byDay) {
                dates[0]->setDate(QDate(2026, 3, 10));
                dates[1]->setDate(QDate(2026, 3, 10));
                d.box(QStringLiteral("限定日期"))->setChecked(true);
            }
            d.box(QStringLiteral("仅收藏"))->setChecked(favoritesOnly);
            texts = d.texts();
        }));
        QCOMPARE(kinds, (QStringList{"", "text", "image", "file", "voice"}));
        QCOMPARE(texts, found);
    }

    // Favourites mode only sets the title and the initial tick. Clearing the box brings back all
    // five rows, so the mode must not restrict the list by any other means.
    void favoritesModeStartsChecked()
    {
        OpenStore s(me, mixedRows());
        s.loadLists();
        QStringList before, after;
        QVERIFY(withSearch(window, s.client, true, [&](Search d) {
            QCOMPARE(d.dialog->windowTitle(), QStringLiteral("我的收藏"));
            QVERIFY(d.box(QStringLiteral("仅收藏"))->isChecked());
            before = d.texts();
            d.box(QStringLiteral("仅收藏"))->setChecked(false);
            after = d.texts();
        }));
        QCOMPARE(before, QStringList{"p-a"});
        QCOMPARE(after, (QStringList{"g-e", "p-d", "p-c", "p-b", "p-a"}));
    }

    void followsTheClientAndIsOnlyForReading()
    {
        OpenStore s(me, mixedRows());
        s.loadLists();
        QStringList afterNew;
        int countAfterActivation = 0;
        QJsonObject storeBefore, storeAfter;
        bool closedBySignOut = false;
        QVERIFY(withSearch(window, s.client, false, [&](Search d) {
            QListWidgetItem* item = d.results()->item(1);
            storeBefore = s.access.store();
            QTest::mouseDClick(d.results()->viewport(), Qt::LeftButton, {}, d.results()->visualItemRect(item).center());
            // Whether a double click activates an item depends on the platform style, so the
            // signal is also emitted directly. Neither may close the dialog, change the list or
            // alter the store.
            Q_EMIT d.results()->itemActivated(item);
            countAfterActivation = d.results()->count();
            storeAfter = s.access.store();

            // A message arriving while the dialog is open appears at once, on top.
            QJsonObject store = s.access.store();
            QJsonArray messages = store.value("messages").toArray();
            messages.append(TestRecords::privateText(ann, me, "p-new", "p-new", {{"created", localSeconds(2026, 3, 12, 9, 0, 0)}}));
            store.insert("messages", messages);
            s.access.replaceStore(store);
            Q_EMIT s.client.changed();
            afterNew = d.texts();

            // Signing out has to close the dialog while act is still running; withSearch then
            // finds it hidden and skips its own reject().
            s.signOut();
            closedBySignOut = !d.dialog->isVisible();
        }));
        QCOMPARE(countAfterActivation, 5);
        QCOMPARE(storeAfter, storeBefore);
        // p-new leads the private rows, yet g-e stays above it although it is two days older,
        // because group rows come first whatever their time.
        QCOMPARE(afterNew, (QStringList{"g-e", "p-new", "p-d", "p-c", "p-b", "p-a"}));
        QVERIFY(closedBySignOut);
        // Signed out, the dialog does not open at all.
        QVERIFY(!withSearch(window, s.client, false, [](Search) {}));
    }
};

QTEST_MAIN(TestSearchDialog)
#include "tst_searchdialog.moc"
