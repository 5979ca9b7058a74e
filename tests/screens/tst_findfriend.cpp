/*
 * Drives the friend search dialog through its widgets, its client's signals and a test server, and
 * checks both what the user sees and which request goes out. Dialog tests build a fresh Strangers,
 * check ready(), then hand inFinder a lambda that works on a View while FriendCenter::find is
 * still running. Some steps let the server answer and wait with the QTRY macros; others emit the
 * client's signals by hand and check at once. What the server received is read back through
 * lastRequest. sharedHelpers needs no server and checks FriendCenter's helper functions on plain
 * widgets.
 */
#include "core/chatclient.h"
#include "screens/friendcenter.h"
#include "server/passwords.h"
#include "tests/support/directpeer.h"
#include "tests/support/friendpair.h"
#include "tests/support/groupfixture.h"
#include "tests/support/modal.h"
#include "tests/support/testserver.h"

#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

namespace {

// These texts are compared with the dialog's feedback label character for character, so rewording
// the label means changing them here too.
const QString kAskable = QStringLiteral("对方将看到你的验证消息。");
const QString kWaiting = QStringLiteral("申请已发送，等待对方验证");
const QString kSending = QStringLiteral("正在发送申请…");
const QString kSearching = QStringLiteral("正在查找…");
const QString kBadLink = QStringLiteral("分享链接无效或属于另一台服务器。");
// A marker for the cards() table rather than a text expected in the dialog; that test branches on
// it.
const QString kIgnored = QStringLiteral("(ignored)");

// A missing key and a non-string value both give an empty string, so a check that must tell a
// missing field from an empty one needs contains() as well, as in sourceAndContext().
QString text(const QJsonObject& o, const char* name)
{
    return o.value(QLatin1String(name)).toString();
}

// The open dialog's widgets by their object names.
struct View {
    // Not owned; usable while the lambda given to inFinder runs.
    QDialog* d = nullptr;

    // findChild searches the whole tree below the dialog and gives null when no child has both
    // this name and type W. Accessors such as feedback() dereference the result, so renaming an
    // object in the dialog or changing its widget class needs the same change here.
    template<class W>
    W* at(const char* name) const
    {
        return d->findChild<W*>(QLatin1String(name));
    }
    QLineEdit* search() const { return at<QLineEdit>("friendSearch"); }
    QPushButton* find() const { return at<QPushButton>("findAccount"); }
    QPushButton* submit() const { return at<QPushButton>("submitFriend"); }
    QLineEdit* note() const { return at<QLineEdit>("friendNote"); }
    QString feedback() const { return at<QLabel>("feedback")->text(); }
    // isVisibleTo(d) asks whether the card would show if the dialog did, so the answer does not
    // depend on the dialog's own window being on screen.
    bool cardShown() const { return at<QFrame>("identityCard")->isVisibleTo(d); }
    // True when button, note field and label all show; false means that at least one of them is
    // hidden.
    bool controlsShown() const
    {
        return submit()->isVisibleTo(d) && note()->isVisibleTo(d) && at<QLabel>("noteLabel")->isVisibleTo(d);
    }
    // Types `query` as a user would and starts the search.
    void searchFor(const QString& query) const
    {
        // setText replaces what the field held, so successive queries do not run together. Return
        // is pressed instead of clicking the button, so a blank query can be tried while the
        // button is disabled.
        search()->setText(query);
        QTest::keyClick(search(), Qt::Key_Return);
    }
};

// Opens the dialog with the opener's arguments and runs `act` in it; a dialog `act` left open is
// closed. False when the dialog never came.
bool inFinder(ChatClient& client, const std::function<void(View)>& act, const QString& query = QString(),
              const QString& source = QStringLiteral("search"), const QString& group = QString(),
              const QString& note = QString())
{
    // Reports only that the dialog appeared. A failed QVERIFY inside `act` returns from the lambda
    // alone: QtTest records the failure, but this function still returns true and the caller's
    // body goes on.
    bool ran = false;
    whenModal<QDialog>([&](QDialog* d) {
        ran = true;
        // Runs on each way out of `act`, including the early return of a failed check, which would
        // otherwise leave the modal dialog open and the find() call below waiting. A dialog that
        // has already closed itself is left alone, so its result stays as it was.
        const auto close = qScopeGuard([d] {
            if (d->isVisible())
                d->reject();
        });
        act(View{d});
    });
    // The watcher above has to be set before this call, because the dialog lives and is dealt with
    // inside it.
    FriendCenter::find(client, nullptr, query, source, group, note);
    // The watcher's lambda refers to `ran` and `act`, which end with this function, so it must not
    // outlive the call when no dialog came.
    stopModalWatchers();
    return ran;
}

// Asks the peer's client for a share link and returns the first one announced, or an empty string
// after 10 seconds without a signal. The spy is set up before the request so that the signal
// cannot slip past it.
QString linkOf(DirectPeer& peer)
{
    QSignalSpy shares(&peer.client, &ChatClient::shareReady);
    peer.client.rotateShare();
    return shares.wait(10000) ? shares.first().at(0).toString() : QString();
}

// Takes what follows the last slash: "x/add/12.ab" gives "12.ab". Without a slash lastIndexOf is
// -1, so mid(0) returns the whole text.
QString ticketOf(const QString& link)
{
    return link.mid(link.lastIndexOf(u'/') + 1);
}

// Alice looks for Bob and Carol, strangers to her on one server.
struct Strangers {
    // Declared before the peers because they are built from it; members are destroyed in reverse
    // order, so the server also outlives them.
    TestServer server;
    DirectPeer alice{server, QStringLiteral("alice")};
    DirectPeer bob{server, QStringLiteral("bob")};
    DirectPeer carol{server, QStringLiteral("carol")};

    // Must hold before a dialog is opened. Alice is synced only if the server came up; Bob and
    // Carol are not synced here.
    bool ready() { return server.ok() && FriendPair::sync(alice); }
    // The last "request" that reached the server, or {}.
    QJsonObject lastRequest()
    {
        const QList<QJsonObject> sent = server.hooks().requests(QStringLiteral("request"));
        return sent.isEmpty() ? QJsonObject() : sent.last();
    }
};

}

class TestFindFriend : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test, so the setting is in place before any test server or
    // account is created.
    void initTestCase() { Passwords::setLightHashing(true); }
    // QtTest calls this after each data row, failed ones included, so a watcher left behind cannot
    // act on the next row's dialog.
    void cleanup() { stopModalWatchers(); }

    // By name and by "@" + name: the card, a request with a note, Bob's row of it, and the card
    // the next search shows. The own account is never offered a request.
    void requestWithANote_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("user name") << QStringLiteral("bob");
        QTest::newRow("@ user name") << QStringLiteral("@bob");
    }
    void requestWithANote()
    {
        QFETCH(QString, query);
        Strangers s;
        QVERIFY(s.ready());
        // The spaces at both ends are deliberate: the last check expects Bob to receive the note
        // untrimmed.
        const QString note = QStringLiteral("  我是 Alice  ");
        QVERIFY(inFinder(s.alice.client, [&](View v) {
            QVERIFY(!v.find()->isEnabled());
            // Three spaces count as no query: the button stays off and no feedback appears, so no
            // search was started.
            v.searchFor(QStringLiteral("   "));
            QVERIFY(!v.find()->isEnabled());
            QCOMPARE(v.feedback(), QString());

            v.searchFor(QStringLiteral("alice"));
            QTRY_COMPARE(v.feedback(), QStringLiteral("这是你自己的账号"));
            QVERIFY(v.cardShown());
            QVERIFY(!v.controlsShown());

            v.searchFor(query);
            QTRY_COMPARE(v.feedback(), kAskable);
            QCOMPARE(v.at<QLabel>("displayName")->text(), QStringLiteral("bob"));
            QCOMPARE(v.at<QLabel>("identity")->text(), QStringLiteral("@bob · UID %1").arg(s.bob.uid));
            QVERIFY(v.controlsShown());
            QVERIFY(v.submit()->isEnabled());
            v.note()->setText(note);
            QTest::keyClick(v.note(), Qt::Key_Return); // only the button sends
            QVERIFY(s.lastRequest().isEmpty());
            // The variable names a folder for a screenshot. Only the "bob" row writes it, since
            // both rows would use the same file name. save() does not create folders, so the
            // folder must exist or the test fails.
            if (const QString shots = qEnvironmentVariable("ZENDRA_SHOTS"); !shots.isEmpty() && query == u"bob")
                QVERIFY(v.d->grab().save(QDir(shots).filePath(QStringLiteral("find-friend.png"))));

            v.submit()->click();
            // Checked without waiting: the click itself must switch the text and lock the search
            // field, before any answer can arrive.
            QCOMPARE(v.feedback(), kSending);
            QVERIFY(v.search()->isReadOnly());
            QTRY_COMPARE(v.feedback(), kWaiting);
            QVERIFY(!v.controlsShown());
            QVERIFY(!v.search()->isReadOnly());

            // Looks Bob up again after the request went out, so the waiting state has to come from
            // the search result too, not just from the click.
            v.searchFor(query);
            QTRY_COMPARE(v.feedback(), kWaiting);
            QVERIFY(v.cardShown());
            QVERIFY(!v.controlsShown());
        }));
        const QJsonObject sent = s.lastRequest();
        QCOMPARE(text(sent, "source"), QStringLiteral("search"));
        // A search by name carries no context key at all, not even an empty one.
        QVERIFY(!sent.contains(QStringLiteral("context")));

        QJsonObject row;
        // Retried for up to 10 seconds, since Bob's list may not hold the request yet. Each round
        // syncs him, waits for his activity load to end and then scans the list; if several rows
        // are incoming, the last one is kept.
        QVERIFY(QTest::qWaitFor([&] {
            if (!FriendPair::sync(s.bob) || !QTest::qWaitFor([&] { return !s.bob.access.friendActivityInFlight(); }, 5000))
                return false;
            for (const QJsonValue& v : s.bob.client.friendActivity())
                if (text(v.toObject(), "direction") == u"in")
                    row = v.toObject();
            return !row.isEmpty();
        }, 10000));
        QCOMPARE(text(row.value(QStringLiteral("peer")).toObject(), "uid"), s.alice.uid);
        QCOMPARE(text(row, "source"), QStringLiteral("search"));
        QCOMPARE(text(row, "note"), note);
    }

    // The other side accepts while the dialog is still open: the card says they are friends now.
    void acceptedWhileOpen()
    {
        Strangers s;
        QVERIFY(s.ready());
        QVERIFY(inFinder(s.alice.client, [&](View v) {
            v.searchFor(QStringLiteral("bob"));
            QTRY_COMPARE(v.feedback(), kAskable);
            v.submit()->click();
            QTRY_COMPARE(v.feedback(), kWaiting);
            // The friendship is made on the server directly, without Alice's dialog taking part.
            // Syncing her client brings the change in, and the open card must follow without a new
            // search.
            DirectPeer::befriend(s.server, s.alice.uid, s.bob.uid);
            QVERIFY(FriendPair::sync(s.alice));
            QTRY_COMPARE(v.feedback(), QStringLiteral("你们已经是好友"));
            QVERIFY(!v.controlsShown());
        }));
    }

    // Which source and context go out, by how the dialog was opened and what was searched last.
    // "$bob"/"$carol" stand for their links, "$bobUid" for Bob's uid, "$gid" for a group of both.
    void sourceAndContext_data()
    {
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QStringList>("searches"); // typed after opening, in order
        QTest::addColumn<QString>("sentSource");
        QTest::addColumn<QString>("sentContext"); // empty: none sent

        // With no searches listed, the dialog has to look up the opening query by itself. Bob's
        // link opened as "nearby" goes out with that source and his ticket as context.
        QTest::newRow("nearby link") << "$bob" << "nearby" << "" << QStringList() << "nearby" << "$bobTicket";
        // "nearby" belongs to the opening link only. Opened with Carol's link and then given
        // Bob's, the request counts as "share"; in the next row, going back to the opening link
        // after searching "bob" restores "nearby".
        QTest::newRow("another link") << "$carol" << "nearby" << "" << QStringList{"$bob"} << "share" << "$bobTicket";
        QTest::newRow("the opening link again") << "$bob" << "nearby" << "" << QStringList{"bob", "$bob"} << "nearby"
                                                << "$bobTicket";
        QTest::newRow("shared link") << "$bob" << "share" << "" << QStringList() << "share" << "$bobTicket";
        // The group id is sent only while the opening uid is the query. In the next row "bob"
        // finds the same person, yet the request becomes a plain "search" without context.
        QTest::newRow("group member") << "$bobUid" << "group" << "$gid" << QStringList() << "group" << "$gid";
        QTest::newRow("group opener, other query") << "$bobUid" << "group" << "$gid" << QStringList{"bob"} << "search"
                                                   << "";
        // A link outweighs the group it was opened from: the source is "share" and the context is
        // the ticket, not the group id.
        QTest::newRow("link, group opener") << "$bob" << "group" << "$gid" << QStringList() << "share" << "$bobTicket";
        QTest::newRow("search") << "" << "search" << "" << QStringList{"$bobUid"} << "search" << "";
    }
    void sourceAndContext()
    {
        QFETCH(QString, opened);
        QFETCH(QString, source);
        QFETCH(QString, group);
        QFETCH(QStringList, searches);
        QFETCH(QString, sentSource);
        QFETCH(QString, sentContext);
        Strangers s;
        QVERIFY(s.ready());
        const QString bobLink = linkOf(s.bob);
        const QString carolLink = linkOf(s.carol);
        QVERIFY(!bobLink.isEmpty() && !carolLink.isEmpty());
        const QString gid = GroupFixture::make(s.server, s.alice.uid, {s.bob.uid});
        // Longer placeholders go first because "$bob" is a prefix of "$bobTicket" and "$bobUid";
        // replacing it earlier would turn "$bobUid" into Bob's link followed by "Uid". The text is
        // taken by value since replace() changes it in place.
        const auto fill = [&](QString t) {
            return t.replace(QStringLiteral("$bobTicket"), ticketOf(bobLink))
                .replace(QStringLiteral("$bobUid"), s.bob.uid)
                .replace(QStringLiteral("$bob"), bobLink)
                .replace(QStringLiteral("$carol"), carolLink)
                .replace(QStringLiteral("$gid"), gid);
        };

        QVERIFY(inFinder(
            s.alice.client,
            [&](View v) {
                // The searches are started one after another without waiting for answers, so the
                // last one must win.
                for (const QString& query : searches)
                    v.searchFor(fill(query));
                QTRY_COMPARE(v.feedback(), kAskable);
                // The askable text alone could belong to Carol's card in the "another link" row,
                // so the click waits until the card is Bob's. The space after the name keeps a
                // longer name such as "@bobby" from matching.
                QTRY_VERIFY(v.at<QLabel>("identity")->text().startsWith(QStringLiteral("@bob ")));
                v.submit()->click();
                QTRY_COMPARE(v.feedback(), kWaiting);
            },
            fill(opened), source, fill(group)));
        const QJsonObject sent = s.lastRequest();
        QCOMPARE(text(sent, "peer"), s.bob.uid);
        QCOMPARE(text(sent, "source"), sentSource);
        // text() gives an empty string for a missing key as well, so the key's presence is checked
        // separately.
        QCOMPARE(sent.contains(QStringLiteral("context")), !sentContext.isEmpty());
        QCOMPARE(text(sent, "context"), fill(sentContext));
    }

    // Cards of the client's friendFound, for a search that is still on its way: which are taken
    // and what the card then says. Bob's card has uid $U, public number $P and user name "Bob"; a
    // null member leaves it out.
    void cards_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QJsonObject>("card"); // over Bob's
        QTest::addColumn<QString>("feedback"); // kIgnored: no card shown
        QTest::addColumn<bool>("controls");

        const QJsonObject none{{"relationship", "none"}};
        const QString askable = kAskable;
        // $U and $P are filled in by cards(), so "uid:$P" is typed as "uid:7000000". Both numbers
        // are accepted bare or with the "uid:" prefix.
        QTest::newRow("uid") << "$U" << none << askable << true;
        QTest::newRow("uid form") << "uid:$U" << none << askable << true;
        QTest::newRow("public number") << "$P" << none << askable << true;
        QTest::newRow("public number, uid form") << "uid:$P" << none << askable << true;
        QTest::newRow("uid form without a public number") << "uid:$U" << QJsonObject{{"relationship", "none"}, {"publicUid", QJsonValue::Null}} << askable << true;
        QTest::newRow("name, other case") << "bOB" << none << askable << true;
        QTest::newRow("name form, other case") << "USERNAME:bob" << none << askable << true;
        // After "@" the case has to match: "@Bob" takes the card for "Bob" while "@bob" does not,
        // although a bare "bOB" does.
        QTest::newRow("@ name") << "@Bob" << none << askable << true;
        QTest::newRow("@ name, other case") << "@bob" << none << kIgnored << false;
        QTest::newRow("another window's search") << "carol" << none << kIgnored << false;
        QTest::newRow("longer name") << "Bobby" << none << kIgnored << false;
        // The name matches here, but a card with an empty uid is still not taken.
        QTest::newRow("no uid") << "Bob" << QJsonObject{{"relationship", "none"}, {"uid", ""}} << kIgnored << false;

        QTest::newRow("self") << "$U" << QJsonObject{{"relationship", "self"}} << "这是你自己的账号" << false;
        QTest::newRow("friend") << "$U" << QJsonObject{{"relationship", "friend"}} << "你们已经是好友" << false;
        QTest::newRow("outgoing") << "$U" << QJsonObject{{"relationship", "outgoing"}} << kWaiting << false;
        QTest::newRow("incoming") << "$U" << QJsonObject{{"relationship", "incoming"}}
                                  << "对方已发来申请，可在「新朋友」中处理" << false;
        QTest::newRow("blocked") << "$U" << QJsonObject{{"relationship", "blocked"}} << "已加入黑名单" << false;
        // A relationship the dialog does not know still shows the card, with empty feedback and no
        // way to send a request.
        QTest::newRow("unknown relationship") << "$U" << QJsonObject{{"relationship", "muted"}} << "" << false;
    }
    void cards()
    {
        QFETCH(QString, query);
        QFETCH(QJsonObject, card);
        QFETCH(QString, feedback);
        QFETCH(bool, controls);
        Strangers s;
        QVERIFY(s.ready());
        // The server's own answer comes too late to matter here.
        s.server.hooks().setDelay(QStringLiteral("friend_find"), 3000);
        QJsonObject emitted{{"uid", "100000000042"}, {"publicUid", "7000000"}, {"username", "Bob"},
                            {"nickname", "<b>x</b>"}, {"avatar", ""}};
        // Lays the row's members over Bob's card. For example {"publicUid": null} removes the
        // public number, while {"uid": ""} keeps the key with an empty value.
        for (auto it = card.begin(); it != card.end(); ++it) {
            if (it.value().isNull())
                emitted.remove(it.key());
            else
                emitted.insert(it.key(), it.value());
        }
        query.replace(QStringLiteral("$U"), QStringLiteral("100000000042")).replace(QStringLiteral("$P"), QStringLiteral("7000000"));

        QVERIFY(inFinder(s.alice.client, [&](View v) {
            v.searchFor(query);
            QCOMPARE(v.feedback(), kSearching);
            // Emitted in the dialog's own thread and checked without waiting, so the card must be
            // taken or refused during the emit.
            Q_EMIT s.alice.client.friendFound(emitted);
            if (feedback == kIgnored) {
                // A refused card leaves the search running: the text still says searching and the
                // button stays off until an answer that fits arrives.
                QVERIFY(!v.cardShown());
                QCOMPARE(v.feedback(), kSearching);
                QVERIFY(!v.find()->isEnabled());
                return;
            }
            QVERIFY(v.cardShown());
            QCOMPARE(v.feedback(), feedback);
            QCOMPARE(v.controlsShown(), controls);
            QCOMPARE(v.submit()->isEnabled(), controls);
            QVERIFY(v.find()->isEnabled());
            auto* name = v.at<QLabel>("displayName");
            QCOMPARE(name->text(), QStringLiteral("<b>x</b>"));
            // text() returns "<b>x</b>" whether or not the label renders it as markup, so the
            // format is checked too. QLabel's default, AutoText, would show a bold x.
            for (const char* label : {"displayName", "identity", "feedback"})
                QCOMPARE(v.at<QLabel>(label)->textFormat(), Qt::PlainText);
        }));
    }

    // The answer to a request in flight, taken only for the card's account.
    void requestResults_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("forCard");
        QTest::addColumn<QString>("feedback");
        QTest::addColumn<bool>("editable"); // search field and button usable again

        QTest::newRow("already friends") << "already_friends" << true << "你们已经是好友" << true;
        QTest::newRow("already pending") << "already_pending" << true << kWaiting << true;
        // With "queued" the text and the controls stay as they were, yet the search field and
        // button are released.
        QTest::newRow("another status") << "queued" << true << kSending << true;
        // This result names Carol while the card is Bob's, so his request still counts as in
        // flight and the fields stay locked.
        QTest::newRow("another account") << "sent" << false << kSending << false;
    }
    void requestResults()
    {
        QFETCH(QString, status);
        QFETCH(bool, forCard);
        QFETCH(QString, feedback);
        QFETCH(bool, editable);
        Strangers s;
        QVERIFY(s.ready());
        QVERIFY(inFinder(s.alice.client, [&](View v) {
            v.searchFor(s.bob.uid);
            QTRY_COMPARE(v.feedback(), kAskable);
            // Set only after the search has been answered, so the 3-second delay cannot hold up
            // that search.
            s.server.hooks().setDelay(QStringLiteral("lookup"), 3000);
            v.submit()->click();
            Q_EMIT s.alice.client.friendRequestResult(status, forCard ? s.bob.uid : s.carol.uid);
            QCOMPARE(v.feedback(), feedback);
            QCOMPARE(!v.search()->isReadOnly(), editable);
            QCOMPARE(v.find()->isEnabled(), editable);
            // The send button stays off in all four rows, even where the controls remain visible.
            QVERIFY(!v.submit()->isEnabled());
            QCOMPARE(v.controlsShown(), feedback == kSending);
        }));
    }

    // Failures show while a search or a request is on its way, and only then.
    void failures()
    {
        Strangers s;
        QVERIFY(s.ready());
        QVERIFY(inFinder(s.alice.client, [&](View v) {
            // Nothing has been searched yet, so this failure belongs to something else and must
            // leave the feedback empty.
            Q_EMIT s.alice.client.failed(QStringLiteral("earlier"));
            QCOMPARE(v.feedback(), QString());

            v.searchFor(QStringLiteral("zendra://elsewhere:1/add/123456789012.0123456789abcdef0123456789abcdef"));
            QTRY_COMPARE(v.feedback(), kBadLink);
            QVERIFY(v.find()->isEnabled());
            QVERIFY(!v.cardShown());

            v.searchFor(QStringLiteral("nobody-here"));
            // Only the end of the search is checked, not the wording of the failure.
            QTRY_VERIFY(v.feedback() != kSearching);
            QVERIFY(v.find()->isEnabled());

            v.searchFor(s.bob.uid);
            QTRY_COMPARE(v.feedback(), kAskable);
            // The search is over and no request has been sent, so the askable text must survive
            // this failure.
            Q_EMIT s.alice.client.failed(QStringLiteral("for another window"));
            QCOMPARE(v.feedback(), kAskable);

            // Makes the server refuse the request. The card and an enabled send button must remain
            // so that the user can try again.
            s.server.hooks().setReply(QStringLiteral("request"), {{"ok", false}, {"error", "request_limit"}});
            v.submit()->click();
            QTRY_VERIFY(v.feedback() != kSending);
            QVERIFY(v.cardShown());
            QVERIFY(v.controlsShown());
            QVERIFY(v.submit()->isEnabled());
            QVERIFY(!v.search()->isReadOnly());
        }));
    }

    // A note longer than the field holds is cut; signing out closes the dialog.
    void signingOutCloses()
    {
        Strangers s;
        QVERIFY(s.ready());
        // Set inside the lambda and checked after it, so it stays false if the lambda stops at an
        // earlier check.
        bool closed = false;
        QVERIFY(inFinder(
            s.alice.client,
            [&](View v) {
                // The opener passes 200 characters and 160 remain.
                QCOMPARE(v.note()->text(), QString(160, u'n'));
                s.alice.client.logout();
                // Read straight after logout(), so the dialog has to close during that call.
                // inFinder rejects only a visible dialog, so the Rejected result seen here is the
                // dialog's own.
                closed = !v.d->isVisible() && v.d->result() == QDialog::Rejected;
            },
            QString(), QStringLiteral("search"), QString(), QString(200, u'n')));
        QVERIFY(closed);
    }

    // Checks the name, heading and sizing helpers by themselves; an empty nickname counts as none,
    // so the user name is shown.
    void sharedHelpers()
    {
        QCOMPARE(FriendCenter::displayName({{"nickname", "Nick"}, {"username", "bob"}}), QStringLiteral("Nick"));
        QCOMPARE(FriendCenter::displayName({{"nickname", ""}, {"username", "bob"}}), QStringLiteral("bob"));

        QLabel label;
        QFont font = label.font();
        // A fixed starting size makes the expected 13.5 independent of the platform's default
        // font.
        font.setPointSizeF(10);
        label.setFont(font);
        FriendCenter::heading(&label);
        QCOMPARE(label.font().pointSizeF(), 13.5);
        QCOMPARE(label.font().weight(), QFont::Bold);

        // A narrow parent window hands the dialog its size; a wide one leaves the dialog's own.
        QWidget narrow;
        narrow.resize(400, 300);
        QDialog small(&narrow);
        small.resize(450, 430);
        // The parent is smaller both ways, 400 by 300 against 450 by 430, so the dialog takes the
        // parent's size; under the 900 by 700 parent below it keeps its own.
        FriendCenter::adapt(small, &narrow);
        QCOMPARE(small.size(), QSize(400, 300));
        QWidget wide;
        wide.resize(900, 700);
        QDialog kept(&wide);
        kept.resize(450, 430);
        FriendCenter::adapt(kept, &wide);
        QCOMPARE(kept.size(), QSize(450, 430));
    }
};

// Supplies main() with the application object the widgets need. The moc file is included after it
// because a Q_OBJECT class defined in a .cpp file needs its generated code in the same file.
QTEST_MAIN(TestFindFriend)
#include "tst_findfriend.moc"
