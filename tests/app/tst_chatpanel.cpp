/*
 * Drives the real main window against a test server, with a second account, bob, as the peer.
 * Apart from the label test, a test builds its own WindowSession, waits for ready(), selects a
 * conversation in the friend list and acts through widgets found by object name. Results are read
 * from three places: the widgets, the client's stored conversation options and the requests the
 * server's hooks recorded. Messages travel asynchronously, so tests wait for the sender's outbox
 * to empty before the receiving side refreshes or syncs.
 */
#include "app/mainwindow.h"
#include "conversation/transcript.h"
#include "tests/support/clientrequests.h"
#include "tests/support/modal.h"
#include "tests/support/settle.h"
#include "tests/support/testclock.h"
#include "tests/support/windowsession.h"

#include <QtTest>
#include <QtWidgets>

namespace {
// Builds the expected fingerprint text independently of the window. A SHA-256 digest is 32 bytes,
// so 64 hex digits and 16 groups: the bytes 0a 1b 2c 3d begin "0A1B 2C3D". The loop bound relies
// on that length.
QString groupsOfFour(const QByteArray& digest)
{
    const QString hex = QString::fromLatin1(digest.toHex()).toUpper();
    QStringList parts;
    for (int i = 0; i < 64; i += 4)
        parts.append(hex.mid(i, 4));
    return parts.join(QLatin1Char(' '));
}
}

class TestChatPanel : public QObject {
    Q_OBJECT
private:
    // An empty uid clears the current item, which stands for no conversation selected.
    static void select(WindowSession& s, const QString& uid)
    {
        s.find<QListWidget>("friendList")->setCurrentItem(uid.isEmpty() ? nullptr : s.row(uid));
    }
    // Returns an empty string both for a missing draft and for a stored empty one. A test that
    // must tell them apart also checks contains("draft").
    static QString draft(WindowSession& s, const QString& uid)
    {
        return s.client.conversationOptions(false, uid).value("draft").toString();
    }
    static QList<QJsonObject> typing(WindowSession& s)
    {
        return s.pair.server.hooks().requests(QStringLiteral("typing"));
    }
    // Counts requests with a true "active" and leaves out the stops, so clearing the editor does
    // not change the number.
    static int typingStarts(WindowSession& s)
    {
        int n = 0;
        for (const QJsonObject& r : typing(s))
            n += r.value("active").toBool() ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void contactLabels_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("label");
        QTest::newRow("all four") << QJsonObject{{"remark", "R"}, {"nickname", "N"}, {"username", "u"}, {"uid", "1"}}
                                  << "R · N · u · 1";
        // Parts are compared exactly: the nickname repeats the remark and is dropped, while "bob"
        // differs in case from "Bob" and stays.
        QTest::newRow("repeats dropped, case kept")
            << QJsonObject{{"remark", "Bob"}, {"nickname", "Bob"}, {"username", "bob"}, {"uid", "7"}} << "Bob · bob · 7";
        QTest::newRow("empties skipped") << QJsonObject{{"remark", ""}, {"username", "u"}, {"uid", "1"}} << "u · 1";
        QTest::newRow("empty object") << QJsonObject{} << "";
    }
    void contactLabels()
    {
        QFETCH(QJsonObject, row);
        QTEST(contactLabel(row), "label");
    }

    void noConversationSelected()
    {
        WindowSession s;
        QVERIFY(s.ready());
        select(s, QString());
        s.window.updateConversation();
        QCOMPARE(s.find<QLabel>("friendInformation")->text(), QStringLiteral("聊天"));
        QCOMPARE(s.find<QStackedWidget>("messagePages")->currentIndex(), 0);
        QVERIFY(!s.find<QTextEdit>("messageEditor")->isEnabled());
        QVERIFY(!s.find<QPushButton>("sendButton")->isEnabled());
        // isHidden() reports the widget's own state. isVisible() would also be false merely
        // because the window is not on screen.
        for (const char* name : {"friendActions", "verifyKeysButton", "blockFriendButton"})
            QVERIFY2(s.find<QWidget>(name)->isHidden(), name);
        auto* transcript = s.window.findChild<Transcript*>();
        QCOMPARE(transcript->conversation(), QString());
        QVERIFY(transcript->shownRecords().isEmpty());
    }

    void theConversationWithOneself()
    {
        WindowSession s;
        QVERIFY(s.ready());
        // The own account's "show" option is set before its row is looked up and selected.
        QVERIFY(s.client.setConversationOption(false, s.client.uid(), "show", true));
        select(s, s.client.uid());
        QVERIFY(s.client.sendText(s.client.uid(), QStringLiteral("note to self"), {}, {}));
        s.window.updateConversation();
        for (const char* name : {"friendActions", "verifyKeysButton", "blockFriendButton"})
            QVERIFY2(s.find<QWidget>(name)->isHidden(), name);
        QCOMPARE(s.find<QLabel>("friendInformation")->text(), QStringLiteral("发给自己"));
        QCOMPARE(s.find<QStackedWidget>("messagePages")->currentIndex(), 1);
        auto* transcript = s.window.findChild<Transcript*>();
        // A message to oneself is both sent and addressed to this account, yet it must appear as
        // one record.
        QCOMPARE(transcript->shownRecords().size(), 1);
        QVERIFY(s.find<QTextBrowser>("conversationBar")->toPlainText().contains(QStringLiteral("note to self")));
    }

    void showsThePeersMessagesAfterSync()
    {
        WindowSession s;
        QVERIFY(s.ready());
        select(s, s.pair.bob.uid);
        // The markup in the text must come out literally. Had the view read it as HTML,
        // toPlainText() would have lost the tags and the comparison below would fail.
        QVERIFY(s.pair.bob.client.sendText(s.client.uid(), QStringLiteral("hello <b>alice</b>"), {}, {}));
        // Alice's refresh can fetch the message only after the server has it, so Bob's outbox has
        // to drain first.
        QTRY_VERIFY(s.pair.bob.client.accountStore().value("outbox").toArray().isEmpty());
        QVERIFY(s.refreshed());
        auto* view = s.find<QTextBrowser>("conversationBar");
        QTRY_VERIFY(view->toPlainText().contains(QStringLiteral("hello <b>alice</b>")));
        auto* transcript = s.window.findChild<Transcript*>();
        QCOMPARE(transcript->shownRecords().last().toObject().value("from").toString(), s.pair.bob.uid);
        // One bubble: a table of its own in the document.
        QCOMPARE(view->document()->rootFrame()->childFrames().size(), 1);
        QVERIFY(qobject_cast<QTextTable*>(view->document()->rootFrame()->childFrames().at(0)));
    }

    // Leaving a conversation stores its text as its draft and entering one loads its draft into
    // the editor. The load changes the editor's text just as typing does, but must not be
    // announced to the peer as typing.
    void draftsFollowTheSelection()
    {
        WindowSession s;
        QVERIFY(s.ready());
        QVERIFY(s.client.setConversationOption(false, s.client.uid(), "show", true));
        // The option is switched on for bob here, and the start caused by "for bob" is the one the
        // final count expects.
        QVERIFY(s.client.setConversationOption(false, s.pair.bob.uid, "typing", true));
        s.onScreen(true);
        TestClock clock(QDateTime::currentMSecsSinceEpoch());
        s.pair.server.hooks().setRecording(true);
        auto* editor = s.find<QTextEdit>("messageEditor");
        select(s, s.pair.bob.uid);
        editor->setPlainText(QStringLiteral("for bob"));
        QTRY_COMPARE(typingStarts(s), 1);
        select(s, s.client.uid());
        // Compared without waiting: the switch itself must store the draft, not a later timer.
        QCOMPARE(draft(s, s.pair.bob.uid), QStringLiteral("for bob"));
        QVERIFY(editor->toPlainText().isEmpty());
        editor->setPlainText(QStringLiteral("for me"));
        // Created before the switches, whose requests idle() waits for further down.
        ClientRequests began(s.client);
        // Past the client's typing throttle, so a load taken for an edit would send a start.
        clock.advanceSeconds(5);
        select(s, s.pair.bob.uid);
        QCOMPARE(editor->toPlainText(), QStringLiteral("for bob"));
        QCOMPARE(draft(s, s.client.uid()), QStringLiteral("for me"));
        select(s, s.client.uid());
        QCOMPARE(editor->toPlainText(), QStringLiteral("for me"));
        QTRY_VERIFY(began.idle()); // a start that went out is in the server's record by now
        // The number is unchanged from before the switches. Checked earlier, it could pass while
        // an unwanted start was still on its way.
        QCOMPARE(typingStarts(s), 1);
    }

    // Follows one key and its removal through two separate effects: the typing request, which goes
    // out first, and the draft, which is stored later.
    void typingAndTheDraftTimer()
    {
        WindowSession s;
        QVERIFY(s.ready());
        QVERIFY(s.client.setConversationOption(false, s.pair.bob.uid, "typing", true));
        s.onScreen(true);
        select(s, s.pair.bob.uid);
        s.pair.server.hooks().setRecording(true);
        auto* editor = s.find<QTextEdit>("messageEditor");
        QTest::keyClick(editor, Qt::Key_A);
        QTRY_COMPARE(typing(s).size(), 1);
        QCOMPARE(typing(s).last().value("active").toBool(), true);
        // Read at once to show that the keystroke alone does not store the draft; the next line
        // waits for the delayed save.
        QCOMPARE(draft(s, s.pair.bob.uid), QString());
        QTRY_COMPARE(draft(s, s.pair.bob.uid), QStringLiteral("a"));
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTRY_COMPARE(typing(s).size(), 2);
        QCOMPARE(typing(s).last().value("active").toBool(), false);
        // draft() alone would also accept a removed entry. Clearing the text must leave the key in
        // place with an empty value.
        QTRY_VERIFY(s.client.conversationOptions(false, s.pair.bob.uid).contains("draft")
                    && draft(s, s.pair.bob.uid).isEmpty());
    }

    void logoutSavesTheDraft()
    {
        WindowSession s;
        QVERIFY(s.ready());
        select(s, s.pair.bob.uid);
        s.find<QTextEdit>("messageEditor")->setPlainText(QStringLiteral("unsent"));
        QJsonObject stored;
        // After logout the uid is empty and the account's options can no longer be read through
        // the client. The last state seen while a uid was still set is therefore kept here.
        QObject::connect(&s.client, &ChatClient::changed, &s.client, [&] {
            if (!s.client.uid().isEmpty())
                stored = s.client.conversationOptions(false, s.pair.bob.uid);
        });
        // Nothing runs the event loop between setting the text and this click, so a delayed save
        // cannot have stored the draft already.
        s.find<QPushButton>("logoutButton")->click();
        QCOMPARE(stored.value("draft").toString(), QStringLiteral("unsent"));
        QVERIFY(s.client.uid().isEmpty());
    }

    void sending_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sent");
        QTest::newRow("surrounding blanks kept") << "  hi there \n" << true;
        // 8193 one-byte characters, one byte over the limit.
        QTest::newRow("over 8192 bytes") << QString(8193, QLatin1Char('x')) << false;
        // The upper-case scheme shows that the check for local links must ignore case.
        QTest::newRow("local file link") << "see FILE://etc/passwd" << false;
    }
    void sending()
    {
        QFETCH(QString, text);
        QFETCH(bool, sent);
        WindowSession s;
        QVERIFY(s.ready());
        select(s, s.pair.bob.uid);
        auto* editor = s.find<QTextEdit>("messageEditor");
        editor->setPlainText(text);
        auto* transcript = s.window.findChild<Transcript*>();
        // Enabled for the refused texts too: length and links are judged on sending, not while
        // editing.
        QVERIFY(s.find<QPushButton>("sendButton")->isEnabled());
        s.find<QPushButton>("sendButton")->click();
        if (!sent) {
            // A refused text stays in the editor unchanged so the user can correct it, and the
            // status bar carries a message.
            QCOMPARE(editor->toPlainText(), text);
            QVERIFY(!s.window.statusBar()->currentMessage().isEmpty());
            return;
        }
        QVERIFY(editor->toPlainText().isEmpty());
        QCOMPARE(draft(s, s.pair.bob.uid), QString());
        QCOMPARE(transcript->quoteId, QString());
        QTRY_VERIFY(s.client.accountStore().value("outbox").toArray().isEmpty());
        QVERIFY(FriendPair::sync(s.pair.bob));
        const QJsonArray got = s.pair.bob.client.messages();
        QVERIFY(!got.isEmpty());
        // Compared with the original input, so trimming anywhere between the editor and Bob's
        // client would show up.
        QCOMPARE(got.last().toObject().value("text").toString(), text);
    }

    // At the window's first size the transcript has the room and the composer its minimum.
    void theTranscriptTakesTheRoom()
    {
        WindowSession s;
        QVERIFY(s.ready());
        s.window.resize(1000, 650);
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        select(s, s.pair.bob.uid);
        auto* composer = s.find<QWidget>("composer");
        auto* view = s.find<QTextBrowser>("conversationBar");
        // Layout settles in the event loop after the window is shown, hence the wait. With the
        // composer at 132, the next check asks the view for more than 264.
        QTRY_COMPARE(composer->height(), 132);
        QVERIFY2(view->height() > 2 * composer->height(), qPrintable(QString::number(view->height())));
        QVERIFY(s.find<QWidget>("messageEditor")->height() >= 40);
    }

    // After an own send the newest message is in view; an arrival does not pull a reader who
    // scrolled up to older messages back down.
    void theViewFollowsOwnSendsOnly_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("scrolled up a little") << "scroll";
        QTest::newRow("a quoted reply") << "quote";
        QTest::newRow("a quoted reply, scrolled up") << "both";
    }
    void theViewFollowsOwnSendsOnly()
    {
        QFETCH(QString, before);
        WindowSession s;
        QVERIFY(s.ready());
        s.onScreen(true);
        // Twelve messages of two lines each make the transcript taller than the view, so that
        // there is something to scroll.
        for (int i = 0; i < 12; ++i)
            QVERIFY(s.pair.bob.client.sendText(s.client.uid(), QStringLiteral("line %1\nof an earlier talk").arg(i), {}, {}));
        QTRY_VERIFY_WITH_TIMEOUT(s.pair.bob.outbox().isEmpty(), 20000);
        QVERIFY(s.refreshed());
        s.window.resize(1000, 650);
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        select(s, s.pair.bob.uid);
        auto* view = s.find<QTextBrowser>("conversationBar");
        QScrollBar* bar = view->verticalScrollBar();
        auto* transcript = s.window.findChild<Transcript*>();
        QTRY_COMPARE(transcript->shownRecords().size(), 12);
        // The steps below need this range: one scrolls 60 up from the end, another goes to the
        // middle, at least 100 away from it.
        QTRY_VERIFY(bar->maximum() > 200);
        QTRY_COMPARE(bar->value(), bar->maximum());

        // The two conditions are negated so that "both" passes each of them, while "quote" takes
        // just the first step and "scroll" just the second.
        if (before != QLatin1String("scroll"))
            transcript->follow(QUrl(QStringLiteral("#quote11")));
        if (before != QLatin1String("quote"))
            bar->setValue(bar->maximum() - 60);
        s.find<QTextEdit>("messageEditor")->setPlainText(QStringLiteral("my answer\nin two lines"));
        s.find<QPushButton>("sendButton")->click();
        QTRY_COMPARE(transcript->shownRecords().size(), 13);
        QTRY_COMPARE(bar->value(), bar->maximum());
        runPosted(); // the view settles its layout after the send
        // Checked a second time because the wait above can succeed before the late layout work,
        // which may still move the end of the document.
        QCOMPARE(bar->value(), bar->maximum());

        // Reading older messages while one arrives.
        bar->setValue(bar->maximum() / 2);
        // Taken back from the bar after setting it, so the later comparison uses the position the
        // bar really holds.
        const int reading = bar->value();
        QVERIFY(s.bobSends(QStringLiteral("a new one")));
        QVERIFY(s.refreshed());
        // Twelve from Bob, the own answer and the new arrival. Waiting for the count ensures the
        // position is compared after the message is shown.
        QTRY_COMPARE(transcript->shownRecords().size(), 14);
        runPosted();
        QCOMPARE(bar->value(), reading);
    }

    // The read mark rewrites the whole store: an opened conversation is on screen first and
    // marked read after, once.
    void theReadMarkFollowsTheFirstPaint()
    {
        WindowSession s;
        QVERIFY(s.ready());
        QVERIFY(s.bobSends(QStringLiteral("unread")));
        QVERIFY(s.refreshed());
        s.onScreen(true);
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        const QString bob = s.pair.bob.uid;
        const auto readArrival = [&] {
            return s.client.conversationOptions(false, bob).value("readArrival").toInteger();
        };
        // Read after the message has arrived but before the conversation is opened, as the
        // baseline for the unread state.
        const qint64 unreadFrom = readArrival();
        int marks = 0;
        qint64 seen = unreadFrom;
        connect(&s.client, &ChatClient::changed, this, [&] {
            // The changed signal fires for other reasons too, so changes of the value are counted
            // rather than signals.
            if (readArrival() != seen) {
                seen = readArrival();
                ++marks;
            }
        });
        // Calls back on the first paint and then clears the callback, so later repaints cannot
        // overwrite the result. An event filter runs before the widget handles the event, and
        // returning false lets the paint go on.
        struct FirstPaint : QObject {
            std::function<void()> painted;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint && painted) {
                    painted();
                    painted = nullptr;
                }
                return false;
            }
        } paint;
        // Stays -1 if no paint arrives, so the later comparison with unreadFrom also fails when
        // the view was never painted.
        qint64 atPaint = -1;
        paint.painted = [&] { atPaint = readArrival(); };
        QWidget* viewport = s.find<QTextBrowser>("conversationBar")->viewport();
        viewport->installEventFilter(&paint);

        select(s, bob);
        // Selecting must return with the mark still unwritten; the next line waits for it to
        // advance.
        QCOMPARE(readArrival(), unreadFrom);
        QTRY_VERIFY(readArrival() > unreadFrom);
        QCOMPARE(atPaint, unreadFrom);
        runPosted();
        // Posted work runs first, so a second write queued behind the first would be counted as
        // well.
        QCOMPARE(marks, 1);
        QCOMPARE(s.row(bob)->data(Qt::UserRole + 12).toInt(), 0);
    }

    // With every conversation option at its default, the peer's receipt reaches the bubble.
    void anOwnMessageReachesDelivered()
    {
        WindowSession s;
        QVERIFY(s.ready());
        s.onScreen(true);
        select(s, s.pair.bob.uid);
        s.find<QTextEdit>("messageEditor")->setPlainText(QStringLiteral("did it arrive?"));
        s.find<QPushButton>("sendButton")->click();
        QTRY_VERIFY(s.client.accountStore().value("outbox").toArray().isEmpty());
        auto* view = s.find<QTextBrowser>("conversationBar");
        QVERIFY(s.refreshed());
        QTRY_VERIFY(view->toPlainText().contains(QStringLiteral("服务器已接收")));

        // bob receives it and opens the chat.
        QVERIFY(FriendPair::sync(s.pair.bob));
        // Set after the first sync has fetched the message; the second sync then runs with the
        // conversation marked as being read.
        s.pair.bob.client.setReading(false, s.client.uid());
        QVERIFY(FriendPair::sync(s.pair.bob));
        QTRY_VERIFY(!s.pair.server.hooks().requests(QStringLiteral("receipts")).isEmpty());
        // The comma expression refreshes on every retry and then yields the text check, so the
        // wait keeps fetching until the receipt has come through.
        QTRY_VERIFY_WITH_TIMEOUT(
            (s.refreshed(), view->toPlainText().contains(QStringLiteral("1 台已送达"))), 20000);
        // The delivered state replaces the earlier label instead of standing beside it.
        QVERIFY(!view->toPlainText().contains(QStringLiteral("服务器已接收")));
    }

    void blanksNeverEnableSending()
    {
        WindowSession s;
        QVERIFY(s.ready());
        auto* editor = s.find<QTextEdit>("messageEditor");
        auto* send = s.find<QPushButton>("sendButton");
        editor->setPlainText(QStringLiteral("text"));
        QVERIFY(!send->isEnabled()); // nothing selected
        select(s, s.pair.bob.uid);
        editor->setPlainText(QStringLiteral("text"));
        QVERIFY(send->isEnabled());
        editor->setPlainText(QStringLiteral("  \n\t \n"));
        QVERIFY(!send->isEnabled());
        // Called directly, bypassing the disabled button: the method must refuse blank text by
        // itself and leave the editor as it was.
        s.window.sendMessage();
        QCOMPARE(editor->toPlainText(), QStringLiteral("  \n\t \n"));
    }

    void filterMatchesLabelAndSearchText()
    {
        WindowSession s;
        QVERIFY(s.ready());
        auto* search = s.find<QLineEdit>("searchBar");
        // The item is looked up once and used through all the searches, so filtering must hide
        // rows and not rebuild the list.
        QListWidgetItem* bob = s.row(s.pair.bob.uid);
        search->setText(QStringLiteral("BOB"));
        QVERIFY(!bob->isHidden());
        search->setText(s.pair.bob.uid); // only in the search text
        QVERIFY(!bob->isHidden());
        search->setText(QStringLiteral("nobody"));
        QVERIFY(bob->isHidden());
        // A search of blanks counts as no filter, so the row hidden by the search before comes
        // back.
        search->setText(QStringLiteral("  "));
        QVERIFY(!bob->isHidden());
    }

    void typingHeadingUntilItExpires()
    {
        WindowSession s;
        QVERIFY(s.ready());
        TestClock clock(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(s.client.setConversationOption(false, s.pair.bob.uid, "typing", true));
        QVERIFY(s.pair.bob.client.setConversationOption(false, s.pair.alice.uid, "typing", true));
        s.onScreen(true);
        select(s, s.pair.bob.uid);
        s.pair.bob.client.setReading(false, s.pair.alice.uid);
        s.pair.bob.client.sendTyping(false, s.pair.alice.uid, true);
        // Polled again after each poll's answer until Bob's typing shows.
        QVERIFY(QTest::qWaitFor([&] {
            // No new poll is started while one is in flight. Otherwise the predicate first looks
            // for Bob in the answer already received and asks again only if he is missing.
            if (s.access.typingPollInFlight())
                return false;
            if (!s.client.typingUsers(false, s.pair.bob.uid).isEmpty())
                return true;
            s.client.refreshTyping();
            return false;
        }, 5000));
        s.window.updateConversation();
        QCOMPARE(s.find<QLabel>("friendInformation")->text(), QStringLiteral("对方正在输入…"));
        // Moves the test clock beyond the typing notice's lifetime without waiting. The heading is
        // worked out again in updateConversation(), where it falls back to the contact's name.
        clock.advanceSeconds(60);
        s.window.updateConversation();
        QCOMPARE(s.find<QLabel>("friendInformation")->text(), QStringLiteral("bob"));
    }

    void verifyKeysShowsBothFingerprints()
    {
        WindowSession s;
        QVERIFY(s.ready());
        select(s, s.pair.bob.uid);
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        // Must be registered before verifyKeys(), which does not return until its dialog is
        // closed. Text and format are copied out while the box still exists.
        whenModal<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            format = box->textFormat();
            box->accept();
        });
        s.window.verifyKeys();
        QCOMPARE(format, Qt::PlainText);
        // The hash covers the decoded key bytes, not their Base64 text; hashing the text would
        // give a different fingerprint.
        const QString mine = groupsOfFour(QCryptographicHash::hash(
            QByteArray::fromBase64(s.client.publicKey().toLatin1()), QCryptographicHash::Sha256));
        const QString theirs = groupsOfFour(
            QCryptographicHash::hash(QByteArray::fromBase64(s.pair.bob.key.toLatin1()), QCryptographicHash::Sha256));
        QCOMPARE(text, QStringLiteral("请与好友当面或通过其他可信渠道逐项核对指纹。\n\n我的设备 · %1\n%2\n\n对方设备 · %3\n%4")
                           .arg(s.client.uid(), mine, s.pair.bob.uid, theirs));
    }

    // A key that is missing or does not decode to 32 bytes has no fingerprint to compare.
    void verifyKeysRefusesABrokenKey_data()
    {
        QTest::addColumn<QJsonValue>("key");
        // An undefined value stands for removing the entry, which the test does below.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
        // By default fromBase64() skips characters outside its alphabet, so the seven letters left
        // here decode to five bytes instead of failing outright.
        QTest::newRow("not base64") << QJsonValue(QStringLiteral("!!not a key!!"));
        // Valid Base64, but only 16 of the 32 bytes needed.
        QTest::newRow("too short") << QJsonValue(QString::fromLatin1(QByteArray(16, 'k').toBase64()));
    }
    void verifyKeysRefusesABrokenKey()
    {
        QFETCH(QJsonValue, key);
        WindowSession s;
        QVERIFY(s.ready());
        // Qt's JSON classes are values, so each level is a copy: the changed friend has to go back
        // into the array, the array into the store, and the store through commit().
        QJsonObject store = s.client.accountStore();
        QJsonArray friends = store.value("friends").toArray();
        QJsonObject bob = friends.at(0).toObject();
        if (key.isUndefined())
            bob.remove("key");
        else
            bob.insert("key", key);
        friends.replace(0, bob);
        store.insert("friends", friends);
        QVERIFY(s.client.commit(store));
        select(s, s.pair.bob.uid);
        QString text;
        whenModal<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            box->accept();
        });
        s.window.verifyKeys();
        // Only the end of the text is compared: in place of the peer's fingerprint stands the
        // notice that the key is unusable.
        QVERIFY(text.endsWith(QStringLiteral("对方设备 · %1\n密钥不可用").arg(s.pair.bob.uid)));
    }
};

QTEST_MAIN(TestChatPanel)
#include "tst_chatpanel.moc"
