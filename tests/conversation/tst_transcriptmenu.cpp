/*
 * Drives the transcript widget with synthetic right clicks, key presses and mouse moves, and
 * checks which message actions its menu offers, which record an action acts on and how an
 * attachment is dragged out as a temporary file. The menu tests fill a Panel with JSON records,
 * find a bubble through the text document, and read the outcome from the active popup, the
 * clipboard or the quote fields. The drag tests go through DragScene, whose ready() must succeed
 * first because it uploads the file, installs the drag runner and shows the records. The active
 * popup is application-wide state, so Panel closes popups when it dies, and an OtherMenus has to
 * be alive before a click that could open the view's own blocking menu.
 */
#include "conversation/transcript.h"
#include "core/chatclient.h"
#include "tests/support/blobpeers.h"
#include "tests/support/profile.h"
#include "tests/support/records.h"
#include "tests/support/settle.h"
#include "tests/support/transcriptpanel.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

namespace {

// These two ids decide ownership in the tests: a record whose sender equals the id passed as "me"
// counts as the account's own message.
const QString kMe = QStringLiteral("me");
const QString kBob = QStringLiteral("bob");

// Holds just the four fields that the menu cases vary; "attachment" and "favorite" are merged in
// afterwards by the cases that need them.
QJsonObject message(const QString& from, const QString& id, const QString& text, const QString& status)
{
    return {{"from", from}, {"id", id}, {"text", text}, {"status", status}};
}

// Record i has id "i" and text "text i", all from Bob, so a test can name a message by its number.
// For n = 41 the newest one is id "40" with "text 40".
QJsonArray numbered(int n)
{
    QJsonArray records;
    for (int i = 0; i < n; ++i)
        records.append(message(kBob, QString::number(i), QStringLiteral("text %1").arg(i), "received"));
    return records;
}

// The menu this transcript has open, or null.
QMenu* openMenu()
{
    // The cast yields null both when no popup is active and when the popup is not a menu, so the
    // one check below covers both.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu && menu->objectName() == QLatin1String("messageActions") ? menu : nullptr;
}

// Object names identify an action whatever its label says, and they come out in menu order, so
// comparing the list also checks the order.
QStringList verbs(const QMenu* menu)
{
    QStringList out;
    for (const QAction* action : menu->actions())
        out.append(action->objectName());
    return out;
}

void closeMenus()
{
    // Popups can be stacked, and closing the top one makes the next one active, hence a loop and
    // not a single close.
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    // A menu that deletes itself later is only queued for deletion by then; sending the deferred
    // deletes here destroys it now and not in the middle of a later test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Closes every other menu that opens while it lives (the view's own menu runs a nested loop),
// noting the object names of its actions first, so a wrong menu cannot hang a test.
struct OtherMenus {
    QStringList seen;
    QTimer timer;
    OtherMenus()
    {
        // The view's own menu blocks its caller in a nested event loop, but timers still fire
        // inside that loop, so this short tick is what gets the blocked call to return.
        timer.setInterval(5);
        // The lambda captures this without a context object, which holds because the timer is a
        // member: the connection ends together with the struct.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // The message menu is left open on purpose, since the tests inspect it after the
            // click.
            if (menu && menu->objectName() != QLatin1String("messageActions")) {
                // The names are read before close(), and each further menu replaces the list, so
                // seen describes the last foreign menu.
                seen = verbs(menu);
                menu->close();
            }
        });
        timer.start();
    }
};

// The destructor body runs before the base class is torn down, so menus parented to the view are
// closed while the view still exists.
struct Panel : TranscriptPanel {
    ~Panel() { closeMenus(); }

    void show(const QJsonArray& records, const QString& conversation = kBob, const QString& me = kMe)
    {
        transcript->show(conversation, me, records, {{kBob, "Bob"}});
    }

    QWidget* viewport() const { return view->viewport(); }
    QTextFrame* root() const { return view->document()->rootFrame(); }
    // Counts top-level frames in page order, so i is the position among the shown bubbles and not
    // the index in the full record list. With 41 records and a window of 40, bubble 39 is record
    // 40. An index out of range, or a frame that is not a table, gives null.
    QTextTable* bubble(int i) const { return qobject_cast<QTextTable*>(root()->childFrames().value(i)); }

    // A point inside the text of bubble i, scrolled into view.
    QPoint inBubble(int i) const
    {
        // Scrolling has to come first: cursorRect answers in viewport coordinates, which are wrong
        // as soon as the view scrolls afterwards.
        view->scrollToAnchor(QStringLiteral("m%1").arg(i));
        // The message text sits in cell (1, 1). A cursor rectangle is a thin bar at the left edge
        // of the first character, so two pixels to the right puts the point inside the text.
        return view->cursorRect(bubble(i)->cellAt(1, 1).firstCursorPosition()).center() + QPoint(2, 0);
    }

    // A right click at a viewport point; true when the message menu opened.
    bool rightClick(const QPoint& at)
    {
        // The event is delivered synchronously, so the message menu is already open when the
        // result is read. Should the view open its own menu instead, this call stays blocked until
        // an OtherMenus closes it.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(viewport(), &event);
        return openMenu();
    }
};

// A client for the actions that need one; nobody signs in.
struct WithClient {
    // Declared before the client so that the profile exists when the client is built and is still
    // there when the client is destroyed.
    TempProfile profile;
    ChatClient client;
};

// Bob's transcript of a file Alice sent him, privately or in the group, below a plain text, with
// the platform's drag stood in for: it notes what it was handed and answers as a drop target would.
struct DragScene {
    // Members die in reverse order, so the fixture and Bob's client outlive the panel below, whose
    // transcript keeps a pointer to that client.
    BlobTest::Fixture f;
    bool group = false;
    BlobTest::Fixture::Sent sent;
    const QByteArray bytes = BlobTest::pattern(3000);
    Panel p;
    QList<QList<QUrl>> dragged;
    QList<Qt::DropActions> offered;
    // Read inside the runner, at the moment a drop target would read it, because the file may be
    // removed soon after the drag returns.
    QByteArray readDuringDrag;
    Qt::DropAction answer = Qt::IgnoreAction;

    // Must run once before the other members are used. It returns false when the fixture, the
    // upload or the resulting page is not as the tests expect.
    bool ready(bool inGroup)
    {
        group = inGroup;
        if (!f.ok)
            return false;
        sent = f.upload(f.g.alice, f.g.bob, group, bytes, QStringLiteral("季度报告.txt"));
        if (sent.blob.isEmpty())
            return false;
        p.transcript->client = &f.g.bob.client;
        p.transcript->group = group;
        // The runner replaces the blocking platform drag and captures this, so the scene has to
        // stay where it was built while the transcript lives.
        p.transcript->setDragRunner([this](QDrag& drag, Qt::DropActions actions) {
            const QList<QUrl> urls = drag.mimeData()->urls();
            dragged.append(urls);
            offered.append(actions);
            // The file is read only for exactly one URL; with none or several, readDuringDrag
            // keeps its old value and the byte comparison in the tests fails.
            if (urls.size() == 1)
                readDuringDrag = BlobTest::readAll(urls.first().toLocalFile());
            return answer;
        });
        // A group conversation is keyed by the group id, a private one by the other person's uid.
        const QString conversation = group ? f.g.gid : f.g.alice.uid;
        QJsonArray records;
        // Bob's client may hold messages of other conversations, so records are filtered by the
        // field that names the conversation: "gid" in a group, "from" in private.
        for (const QJsonValue& v : group ? f.g.bob.client.groupMessages() : f.g.bob.client.messages())
            if (v.toObject().value(group ? "gid" : "from").toString() == conversation)
                records.append(v);
        // Appended last, so the file stays at index 0, where file() looks for it, and the plain
        // text gives the gesture tests something that is not a link.
        records.append(message(f.g.alice.uid, "plain", "一段可以选中的文字", "received"));
        p.transcript->show(conversation, f.g.bob.uid, records, {{f.g.alice.uid, "Alice"}});
        // The size is checked first because file() reads index 0 without a check of its own.
        return p.transcript->shownRecords().size() == 2 && !file().isEmpty();
    }
    // Gives an empty object unless the first shown record is the uploaded message and still
    // carries its attachment, so callers can test for both with isEmpty().
    QJsonObject file() const
    {
        const QJsonObject m = p.transcript->shownRecords().at(0).toObject();
        return m.value("id").toString() == sent.id && m.contains("attachment") ? m : QJsonObject();
    }

    // Viewport points inside the link of an attachment row and inside the plain text.
    QPoint onName() const { return centreOf(QStringLiteral("#media0"), {}); }
    QPoint onText() const { return centreOf({}, QStringLiteral("可以选中")); }
    // Callers give either a link target or a piece of text and leave the other empty. An empty
    // argument is skipped explicitly: every string contains the empty text, and unlinked fragments
    // have an empty target, so it would match the wrong fragment.
    QPoint centreOf(const QString& href, const QString& text) const
    {
        for (QTextBlock block = p.view->document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if ((!href.isEmpty() && fragment.charFormat().anchorHref() == href)
                    || (!text.isEmpty() && fragment.text().contains(text))) {
                    QTextCursor cursor(p.view->document());
                    // Aims at the middle of the fragment, away from its edges: a fragment at
                    // position 20 with 6 characters gives position 23.
                    cursor.setPosition(fragment.position() + fragment.length() / 2);
                    return p.view->cursorRect(cursor).center();
                }
            }
        // This point lies outside the viewport, so a gesture that starts here hits no text when
        // nothing matched.
        return {-1, -1};
    }
    void mouse(QEvent::Type type, const QPoint& at, Qt::MouseButtons held)
    {
        // Qt reports no triggering button for a move and lists the held ones separately, while a
        // press or release names the left button. For a release, held is therefore what remains
        // down, which is none.
        QMouseEvent event(type, at, p.viewport()->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(p.viewport(), &event);
    }

    // Empty when nothing was dragged or the last drag had no URL; otherwise the local path of the
    // last drag's first file.
    QString copy() const { return dragged.isEmpty() || dragged.last().isEmpty() ? QString() : dragged.last().first().toLocalFile(); }
    // Means something only after a drag was recorded. The tests wait for this directory to vanish,
    // so a removed file with its folder left behind does not pass.
    QString folder() const { return QFileInfo(copy()).absolutePath(); }
    // As if the five minutes after a drop had passed.
    void keepTimeOver()
    {
        // Restarting the keeper's timer at zero makes it fire on the next pass of the event loop,
        // so the caller still has to let events run. Without a keeper nothing happens.
        if (auto* keeper = p.transcript->findChild<QObject*>(QStringLiteral("dragKeeper")))
            if (auto* timer = keeper->findChild<QTimer*>())
                timer->start(0);
    }
    // Alice's recall has to leave her client before Bob syncs, otherwise his sync could finish
    // without it. The result is false when the recall is still in flight after ten seconds or when
    // the sync fails.
    bool withdraw()
    {
        if (group)
            f.g.alice.client.retractGroupText(f.g.gid, sent.id);
        else
            f.g.alice.client.retractText(sent.id);
        return QTest::qWaitFor([&] { return !f.g.alice.access.recallsInFlight(); }, 10000)
            && (group ? GroupPeers::sync(f.g.bob) : FriendPair::sync(f.g.bob));
    }
};

} // namespace

class TestTranscriptMenu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // With the animation off a menu is shown at once, so the tests can inspect it right after the
    // event that opened it.
    void initTestCase() { QApplication::setEffectEnabled(Qt::UI_AnimateMenu, false); }

    // What the menu offers follows the record, the conversation kind and whether a client is set.
    void menuByRecord_data()
    {
        // The column "expected" lists object names in menu order; an empty list means that no menu
        // may open at all.
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<bool>("group");
        QTest::addColumn<bool>("withClient");
        QTest::addColumn<QStringList>("expected");
        const QJsonObject own = message(kMe, "m1", "hello", "accepted");
        const QJsonObject theirs = message(kBob, "b1", "hello", "received");
        // Merged into a record, this turns it into an attachment message, which adds "save" at the
        // end of the menu.
        const QJsonObject file{{"blob", QString(32, QLatin1Char('a'))}, {"name", "report.txt"}, {"kind", "file"}};
        // These five apply to an own accepted message in a private chat. "report" joins them only
        // in a group, whereas another person's message has it in both kinds of conversation and
        // lacks "recall".
        const QStringList ownBase{"copy", "quote", "recall", "star", "react"};
        QTest::newRow("own accepted, private") << own << false << true << ownBase;
        QTest::newRow("own accepted, private, attachment")
            << TestRecords::merged(own, {{"attachment", file}}) << false << true << (ownBase + QStringList{"save"});
        QTest::newRow("own accepted, group") << own << true << true << (ownBase + QStringList{"report"});
        QTest::newRow("own accepted, group, attachment")
            << TestRecords::merged(own, {{"attachment", file}}) << true << true << (ownBase + QStringList{"report", "save"});
        // Without a client "star" and "react" disappear, while copying, quoting and recalling are
        // still offered.
        QTest::newRow("own accepted, no client") << own << false << false << QStringList{"copy", "quote", "recall"};
        // An empty text removes only "copy"; the message can still be quoted, recalled, starred
        // and reacted to.
        QTest::newRow("own accepted, empty text")
            << TestRecords::merged(own, {{"text", ""}}) << false << true << QStringList{"quote", "recall", "star", "react"};
        QTest::newRow("theirs, private") << theirs << false << true
                                         << QStringList{"copy", "quote", "star", "react", "report"};
        QTest::newRow("theirs, group, attachment")
            << TestRecords::merged(theirs, {{"attachment", file}}) << true << true
            << QStringList{"copy", "quote", "star", "react", "report", "save"};
        // A message that never reached the server can only be copied or sent again, and "retry" is
        // limited to own messages, as the "theirs failed" row shows.
        QTest::newRow("own failed") << TestRecords::merged(own, {{"status", "failed"}}) << false << true
                                    << QStringList{"copy", "retry"};
        QTest::newRow("own failed, no text") << TestRecords::merged(own, {{"status", "failed"}, {"text", ""}}) << true << true
                                             << QStringList{"retry"};
        QTest::newRow("theirs failed") << TestRecords::merged(theirs, {{"status", "failed"}}) << false << true
                                       << QStringList{"copy"};
        QTest::newRow("own pending") << TestRecords::merged(own, {{"status", "pending"}}) << false << true << QStringList{"copy"};
        QTest::newRow("own pending, no text")
            << TestRecords::merged(own, {{"status", "pending"}, {"text", ""}}) << false << true << QStringList();
        QTest::newRow("withdrawn") << TestRecords::merged(theirs, {{"status", "retracted"}, {"text", ""}}) << false << true
                                   << QStringList();
    }
    void menuByRecord()
    {
        QFETCH(QJsonObject, record);
        QFETCH(bool, group);
        QFETCH(bool, withClient);
        QFETCH(QStringList, expected);
        // Declared before the panel so that the client is destroyed after the transcript that
        // points to it.
        WithClient c;
        Panel p;
        p.transcript->group = group;
        p.transcript->client = withClient ? &c.client : nullptr;
        // The record under test comes second, so a hit test that answered with the first bubble
        // would be noticed.
        p.show({message(kBob, "b0", "before", "received"), record});
        // Checks the aim before the click; otherwise a wrong menu could come from a wrong point
        // and not from the record.
        QCOMPARE(p.transcript->messageAt(p.inBubble(1)), record);

        // A bubble always takes the click, so the view's own menu never opens over a message.
        OtherMenus standard;
        const bool opened = p.rightClick(p.inBubble(1));
        QMenu* menu = openMenu();
        // An empty expectation asks for two things: no message menu, and no menu of the view
        // either, since the bubble has to swallow the click.
        if (expected.isEmpty()) {
            QVERIFY(!opened);
            runPosted();
            QCOMPARE(standard.seen, QStringList());
            return;
        }
        QVERIFY(menu);
        QCOMPARE(verbs(menu), expected);
        QCOMPARE(menu->parent(), p.view);
        // This list and the next run in parallel: "star" is at index 3 in the second, and index 3
        // here is its label. A new verb has to be added to both at the same position.
        const QStringList texts{"复制", "引用", "撤回", "收藏", "回应", "举报", "另存附件", "重试"};
        const QStringList all{"copy", "quote", "recall", "star", "react", "report", "save", "retry"};
        for (const QAction* action : menu->actions())
            QCOMPARE(action->text(), texts.at(all.indexOf(action->objectName())));
        // The guarded pointer turns null when the menu is destroyed, which shows that a closed
        // menu deletes itself and does not pile up under the view.
        const QPointer<QMenu> gone = menu;
        menu->close();
        QTRY_VERIFY(!gone);
        closeMenus();
    }

    void favoriteOffersUnmarking()
    {
        WithClient c;
        Panel p;
        p.transcript->client = &c.client;
        p.show({TestRecords::merged(message(kBob, "b1", "hello", "received"), {{"favorite", true}})});
        QVERIFY(p.rightClick(p.inBubble(0)));
        // Only the label changes for a favourite; the object name stays "star", so the action is
        // still found by it.
        QCOMPARE(openMenu()->findChild<QAction*>("star")->text(), QStringLiteral("取消收藏"));
    }

    // Away from every bubble the view keeps its own menu.
    void belowTheLastBubble()
    {
        Panel p;
        p.show(numbered(2));
        // Four pixels above the lower edge, halfway across, which is free space as long as two
        // short messages do not fill the view.
        const QPoint below(p.viewport()->width() / 2, p.viewport()->height() - 4);
        // Guards the premise of the test: the last bubble has to end more than 20 pixels above the
        // point, or the click would land in or near it.
        QVERIFY(p.view->cursorRect(p.bubble(1)->lastCursorPosition()).bottom() < below.y() - 20);
        QVERIFY(p.transcript->messageAt(below).isEmpty());
        OtherMenus standard;
        // Returns only after the view's menu was opened and closed again by the object above, so
        // that one must exist before the click.
        QVERIFY(!p.rightClick(below));
        QTRY_VERIFY(standard.seen.contains(QStringLiteral("select-all")));
    }

    // The hit test on a page of nested tables: whatever lies in a bubble is that bubble.
    void hitTest_data()
    {
        // Except for "below", the value is a word that is searched in the page, so each word must
        // be unique there. The number is the index of the expected record, with -1 for none.
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("expected");
        QTest::newRow("first bubble") << "first" << 0;
        QTest::newRow("table nested in a bubble") << "nested" << 1;
        QTest::newRow("frame inside the nested table") << "deep" << 1;
        QTest::newRow("paragraph between bubbles") << "between" << -1;
        QTest::newRow("table beyond the shown records") << "extra" << -1;
        QTest::newRow("below everything") << "below" << -1;
    }
    void hitTest()
    {
        QFETCH(QString, where);
        QFETCH(int, expected);
        Panel p;
        const QJsonArray records = numbered(2);
        // The transcript keeps these two records while the page under it is replaced, so the third
        // table in the page has no record that it could stand for.
        p.show(records);
        // One table per record as the page promises, the second holding a table of its own.
        p.view->setHtml(QStringLiteral("<table><tr><td>first</td></tr></table>"
                                       "<p>between</p>"
                                       "<table><tr><td>outer<table border='1'><tr><td>nested</td></tr></table>"
                                       "</td></tr></table>"
                                       "<table><tr><td>extra</td></tr></table>"));
        // A nested table is a child of its outer table and not of the root, so four tables give
        // three top-level frames.
        QCOMPARE(p.root()->childFrames().size(), 3);
        QTextCursor deep(p.view->document());
        // The found cursor ends behind "nested", so the frame goes into the inner cell. A hit on
        // "deep" then has to climb from the frame through the inner table to the second top-level
        // table, giving index 1.
        deep.setPosition(p.view->document()->find("nested").position());
        QTextFrameFormat boxed;
        boxed.setBorder(1);
        deep.insertFrame(boxed)->firstCursorPosition().insertText(QStringLiteral("deep"));
        QPoint at(p.viewport()->width() / 2, p.viewport()->height() - 4);
        if (where != QLatin1String("below")) {
            const QTextCursor found = p.view->document()->find(where);
            // Without this a word that is not in the page would give a null cursor and a point
            // that says nothing about the hit test.
            QVERIFY(!found.isNull());
            at = p.view->cursorRect(found).center();
        }
        QCOMPARE(p.transcript->messageAt(at), expected < 0 ? QJsonObject() : records.at(expected).toObject());
    }

    // The Menu key and Shift+F10 open the menu at the text cursor, or from outside every bubble
    // in the newest one; other keys and an empty transcript open nothing.
    void keyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("cursorIn");
        QTest::addColumn<int>("records");
        // The text that "copy" must put on the clipboard; an empty value also means that no menu
        // may open.
        QTest::addColumn<QString>("copied");
        const int none = Qt::NoModifier;
        const int shift = Qt::ShiftModifier;
        // With one record hidden the page starts with the link to older messages, outside any bubble.
        QTest::newRow("menu key, outside") << int(Qt::Key_Menu) << none << -1 << 41 << "text 40";
        QTest::newRow("shift f10, outside") << int(Qt::Key_F10) << shift << -1 << 41 << "text 40";
        QTest::newRow("menu key, in the first bubble") << int(Qt::Key_Menu) << none << 0 << 3 << "text 0";
        QTest::newRow("shift f10, in the first bubble") << int(Qt::Key_F10) << shift << 0 << 3 << "text 0";
        // The modifiers have to match exactly: this row adds Ctrl and the next one drops Shift,
        // and both leave the menu closed.
        QTest::newRow("ctrl shift f10") << int(Qt::Key_F10) << int(Qt::ControlModifier | Qt::ShiftModifier) << -1
                                        << 41 << "";
        QTest::newRow("f10 alone") << int(Qt::Key_F10) << none << -1 << 41 << "";
        QTest::newRow("menu key, empty transcript") << int(Qt::Key_Menu) << none << -1 << 0 << "";
    }
    void keyboard()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, cursorIn);
        QFETCH(int, records);
        QFETCH(QString, copied);
        Panel p;
        p.show(numbered(records));
        // A negative index puts the cursor at the start of the page, before the first bubble, so
        // the menu has to choose the newest message by itself.
        if (cursorIn < 0)
            p.view->moveCursor(QTextCursor::Start);
        else
            p.view->setTextCursor(p.bubble(cursorIn)->cellAt(1, 1).firstCursorPosition());
        // Confirms that the cursor really starts inside or outside a bubble as the row says,
        // before any key is sent.
        QVERIFY(p.transcript->messageAt(p.view->cursorRect().center()).isEmpty() == (cursorIn < 0));

        OtherMenus standard;
        // Keys go to the view itself, whereas the mouse events of the other tests go to its
        // viewport.
        QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        QCoreApplication::sendEvent(p.view, &press);
        QMenu* menu = openMenu();
        QCOMPARE(bool(menu), !copied.isEmpty());
        QCOMPARE(standard.seen, QStringList());
        if (!menu)
            return;
        // The text cursor went into the newest bubble when it was outside them.
        QCOMPARE(p.view->textCursor().currentTable(), p.bubble(cursorIn < 0 ? 39 : cursorIn));
        // Clears what an earlier row copied, so old clipboard text cannot satisfy the comparison.
        QApplication::clipboard()->clear();
        menu->findChild<QAction*>("copy")->trigger();
        QCOMPARE(QApplication::clipboard()->text(), copied);
    }

    // An action finds its message again when it fires: by sender and id in the page as it is
    // then, and only for the conversation and account the menu was opened in.
    void actionResolvesAgain_data()
    {
        // Names what happens between opening the menu and triggering the action; empty means
        // nothing.
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("verb");
        // The text copied, or the id of the message quoted; "sentinel" and "" when nothing happened.
        QTest::addColumn<QString>("expected");
        QTest::newRow("copy") << "" << "copy" << "text 39";
        QTest::newRow("copy, a new message arrived") << "arrival" << "copy" << "text 39";
        QTest::newRow("quote, a new message arrived") << "arrival" << "quote" << "39";
        QTest::newRow("copy, conversation switched") << "conversation" << "copy" << "sentinel";
        QTest::newRow("quote, conversation switched") << "conversation" << "quote" << "";
        QTest::newRow("copy, account switched") << "account" << "copy" << "sentinel";
        QTest::newRow("copy, message withdrawn") << "withdrawn" << "copy" << "sentinel";
        QTest::newRow("quote, message withdrawn") << "withdrawn" << "quote" << "";
        QTest::newRow("copy, message left the window") << "gone" << "copy" << "sentinel";
    }
    void actionResolvesAgain()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QString, verb);
        QFETCH(QString, expected);
        Panel p;
        // Exactly fills the window, so a single further message pushes the oldest one out and
        // shifts each index by one.
        QJsonArray records = numbered(40);
        p.show(records);
        QVERIFY(p.rightClick(p.inBubble(39)));
        // The action is fetched before the page changes and triggered afterwards, so the open menu
        // has to survive the calls to show() in between.
        QAction* action = openMenu()->findChild<QAction*>(verb);
        QVERIFY(action);

        if (meanwhile == QLatin1String("arrival")) {
            // The window holds 40: the message moves to index 38, and 39 is another one.
            records.append(message(kBob, "40", "text 40", "received"));
            p.show(records);
            QCOMPARE(p.transcript->shownRecords().at(38).toObject().value("id"), QJsonValue("39"));
        } else if (meanwhile == QLatin1String("conversation")) {
            // The records stay the same, so sender and id would still match; only the conversation
            // remembered by the menu can stop the action.
            p.show(records, QStringLiteral("carol"));
        } else if (meanwhile == QLatin1String("account")) {
            p.show(records, kBob, QStringLiteral("other"));
        } else if (meanwhile == QLatin1String("withdrawn")) {
            // Two records now share sender and id. The first has lost its text, while the second
            // still has it but is marked as retracted, so the action has to respect the status and
            // not merely the absence of text.
            records[39] = message(kBob, "39", "", "retracted");
            records.append(message(kBob, "39", "text 39", "retracted"));
            p.show(records);
        } else if (meanwhile == QLatin1String("gone")) {
            records.removeAt(39);
            p.show(records);
        }
        // Set after the menu opened and right before the trigger, so finding it again proves that
        // nothing was copied.
        QApplication::clipboard()->setText(QStringLiteral("sentinel"));
        action->trigger();
        if (verb == QLatin1String("copy")) {
            QCOMPARE(QApplication::clipboard()->text(), expected);
        } else {
            QCOMPARE(p.transcript->quoteId, expected);
            QCOMPARE(p.transcript->quoteFrom, expected.isEmpty() ? QString() : kBob);
            // Visibility is asked relative to the window, so the answer does not depend on the
            // window itself being on screen.
            QCOMPARE(p.quote->isVisibleTo(&p.window), !expected.isEmpty());
        }
    }

    // A press on an attachment link arms a drag that a move of the drag distance (horizontal plus
    // vertical) starts; a shorter move stays a click, and a move from plain text selects it.
    void dragGesture_data()
    {
        // Taken from the platform, so the moves below scale with it. For a distance of 10 the
        // short move is (5, 4), in sum 9, and the full one is (5, 5), in sum 10.
        const int d = QApplication::startDragDistance();
        QTest::addColumn<bool>("onName");
        QTest::addColumn<QPoint>("move");
        QTest::addColumn<bool>("drags");
        QTest::newRow("one short, on the name") << true << QPoint(d / 2, d - 1 - d / 2) << false;
        QTest::newRow("the distance, on the name") << true << QPoint(d / 2, d - d / 2) << true;
        // A negative offset shows that the distance is measured without its sign.
        QTest::newRow("the distance leftwards") << true << QPoint(-d, 0) << true;
        QTest::newRow("from the text") << false << QPoint(3 * d, 0) << false;
    }
    void dragGesture()
    {
        QFETCH(bool, onName);
        QFETCH(QPoint, move);
        QFETCH(bool, drags);
        DragScene s;
        // Large letters, so the short move stays on one character and selects nothing.
        QFont big = s.p.view->font();
        big.setPixelSize(40);
        s.p.view->setFont(big);
        QVERIFY(s.ready(false));
        // What the view reports, without opening the attachment.
        QObject::disconnect(s.p.view, &QTextBrowser::anchorClicked, s.p.transcript, nullptr);
        QSignalSpy clicked(s.p.view, &QTextBrowser::anchorClicked);
        const QPoint from = onName ? s.onName() : s.onText();
        // Checks that the starting point lies on the link or off it before the gesture depends on
        // it.
        QCOMPARE(s.p.view->anchorAt(from), onName ? QStringLiteral("#media0") : QString());

        s.mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        s.mouse(QEvent::MouseMove, from + move, Qt::LeftButton);
        QCOMPARE(s.dragged.size(), drags ? 1 : 0);
        if (drags) {
            QCOMPARE(s.dragged.first().size(), 1);
            QVERIFY(s.dragged.first().first().isLocalFile());
            // Offering only a copy keeps a target from moving the temporary file away.
            QCOMPARE(s.offered.first(), Qt::DropActions(Qt::CopyAction));
            QCOMPARE(s.readDuringDrag, s.bytes);
            return;
        }
        // The button is no longer held at the release, so the gesture ends as a click on the name
        // or as a finished selection in the text.
        s.mouse(QEvent::MouseButtonRelease, from + move, Qt::NoButton);
        QCOMPARE(clicked.size(), onName ? 1 : 0);
        if (onName)
            QCOMPARE(clicked.first().first().toUrl(), QUrl(QStringLiteral("#media0")));
        else
            QVERIFY(s.p.view->textCursor().hasSelection());
        // The released gesture is over: a later move with the button held starts nothing.
        s.mouse(QEvent::MouseMove, from + 4 * move, Qt::LeftButton);
        // The repeated move is four times as long and well beyond the drag distance, so only a
        // gesture that was reset at the release leaves this at zero.
        QCOMPARE(s.dragged.size(), 0);
    }

    // The copy lives on for the receiving application after a drop, and only then.
    void dragCopyLifetime_data()
    {
        QTest::addColumn<bool>("group");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("private, dropped") << false << true;
        QTest::newRow("private, cancelled") << false << false;
        QTest::newRow("group, dropped") << true << true;
    }
    void dragCopyLifetime()
    {
        QFETCH(bool, group);
        QFETCH(bool, dropped);
        DragScene s;
        QVERIFY(s.ready(group));
        s.answer = dropped ? Qt::CopyAction : Qt::IgnoreAction;
        // Called directly, without a mouse gesture. The runner answers synchronously, so the
        // recorded drag can be checked right afterwards.
        s.p.transcript->dragAttachment(s.file());
        QCOMPARE(s.dragged.size(), 1);
        QCOMPARE(s.dragged.first().size(), 1);
        QCOMPARE(s.offered.first(), Qt::DropActions(Qt::CopyAction));
        QCOMPARE(s.readDuringDrag, s.bytes);
        // A cancelled drag leaves nobody to read the copy, so its folder has to go promptly and no
        // timer may remain.
        if (!dropped) {
            QTRY_VERIFY(!QFileInfo::exists(s.folder()));
            QCOMPARE(s.p.transcript->dragKeeperInterval(), 0);
            return;
        }
        // Five minutes in milliseconds: 5 × 60 × 1000 = 300000. An interval of 0 stands for no
        // copy being kept.
        QCOMPARE(s.p.transcript->dragKeeperInterval(), 300000);
        // Unrelated changes leave it alone while its message stays.
        Q_EMIT s.f.g.bob.client.changed();
        // If the change had scheduled the keeper for deletion, that takes effect here, so the next
        // check sees the result and not a copy that is about to vanish.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(BlobTest::readAll(s.copy()), s.bytes);
        s.keepTimeOver();
        QTRY_VERIFY(!QFileInfo::exists(s.folder()));
        QCOMPARE(s.p.transcript->dragKeeperInterval(), 0);
    }

    // A dropped copy goes at the next change once its message is withdrawn or the account is gone.
    void dragCopyFollowsItsMessage_data()
    {
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("private, withdrawn") << false << "withdrawn";
        QTest::newRow("group, withdrawn") << true << "withdrawn";
        QTest::newRow("private, signed out") << false << "signed out";
    }
    void dragCopyFollowsItsMessage()
    {
        QFETCH(bool, group);
        QFETCH(QString, meanwhile);
        DragScene s;
        QVERIFY(s.ready(group));
        s.answer = Qt::CopyAction;
        s.p.transcript->dragAttachment(s.file());
        // The copy has to exist at this point, or its later absence would prove nothing.
        QVERIFY(QFileInfo::exists(s.copy()));
        if (meanwhile == QLatin1String("withdrawn"))
            QVERIFY(s.withdraw());
        else
            s.f.g.bob.client.logout();
        // Much shorter than the five-minute keep time, so a pass means that the event removed the
        // copy and not the timer.
        QTRY_VERIFY(!QFileInfo::exists(s.folder()));
        QTRY_COMPARE(s.p.transcript->dragKeeperInterval(), 0);
    }

    // A withdrawn message and a signed-out client have nothing to drag.
    void nothingToDrag_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("withdrawn") << "withdrawn";
        QTest::newRow("signed out") << "signed out";
    }
    void nothingToDrag()
    {
        QFETCH(QString, what);
        DragScene s;
        QVERIFY(s.ready(false));
        // Taken while Bob is still signed in, because the page may no longer show the file after
        // he signs out.
        QJsonObject record = s.file();
        // Only this local record is changed and its attachment stays in it, so the status alone
        // has to prevent the drag.
        if (what == QLatin1String("withdrawn"))
            record.insert("status", "retracted");
        else
            s.f.g.bob.client.logout();
        s.p.transcript->dragAttachment(record);
        QCOMPARE(s.dragged.size(), 0);
        // No copy may be left waiting on a timer when the drag never started.
        QCOMPARE(s.p.transcript->dragKeeperInterval(), 0);
    }
};

// Supplies main() with the application object that widgets need. The include after it is required
// because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestTranscriptMenu)
#include "tst_transcriptmenu.moc"
