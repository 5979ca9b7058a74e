#include "core/chatclient.h"
#include "server/accountrecords.h"
#include "server/passwords.h"
#include "server/friendlog.h"
#include "tests/support/avatarfixture.h"
#include "tests/support/directpeer.h"
#include "tests/support/friendpair.h"
#include "tests/support/groupfixture.h"
#include "tests/support/peercall.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>

using PeerCall::call;
using PeerCall::outcome;

namespace {

QJsonObject row(const QString& id)
{
    return {{"id", id}, {"peer", QJsonObject{{"uid", "100000000001"}, {"key", "k"}}}, {"direction", "in"}, {"status", "pending"}};
}

QStringList ids(const QJsonArray& rows)
{
    QStringList out;
    for (const QJsonValue& v : rows)
        out.append(v.toObject().value(QStringLiteral("id")).toString());
    return out;
}

// Alice's client against "friend_activity" pages that the test writes: `page(after, revision)`
// gives each reply, the revision being the one the server holds for her.
struct Pager {
    TestServer server;
    DirectPeer alice{server, QStringLiteral("alice")};
    DirectPeer bob{server, QStringLiteral("bob")};
    std::function<QJsonObject(qint64 after, qint64 revision)> page;
    QList<qint64> asked; // the "after" of each request

    Pager()
    {
        server.server().ops().add(QStringLiteral("friend_activity"), [this](ServerState& state, Session& session, const QJsonObject& request) {
            const qint64 after = request.value(QStringLiteral("after")).toInteger();
            asked.append(after);
            QJsonObject reply = page(after, FriendLog::revision(state, session.uid));
            if (!reply.contains(QStringLiteral("ok")))
                reply.insert(QStringLiteral("ok"), true);
            return reply;
        });
    }
    // A change in Alice's log: her friend revision rises.
    void raise() { FriendLog::raise(server.state(), {alice.uid}); }
    qint64 revision() { return FriendLog::revision(server.state(), alice.uid); }
    bool load()
    {
        return FriendPair::sync(alice) && QTest::qWaitFor([&] { return !alice.access.friendActivityInFlight(); }, 10000);
    }
    qint64 stored() const { return alice.client.accountStore().value(QStringLiteral("activityRevision")).toInteger(-1); }
    QStringList storedIds() const { return ids(alice.client.accountStore().value(QStringLiteral("friendActivity")).toArray()); }
};

// Pages of two rows, "r0", "r1", ... up to `total`, "next" the position after the page.
QJsonObject pageOf(qint64 after, qint64 revision, int total)
{
    QJsonArray rows;
    for (qint64 i = after; i < after + 2 && i < total; ++i)
        rows.append(row(QStringLiteral("r%1").arg(i)));
    const qint64 next = std::min<qint64>(after + 2, total);
    return {{"revision", revision}, {"rows", rows}, {"next", next}, {"more", next < total}};
}

}

class TestFriendActivity : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Passwords::setLightHashing(true); }
    void cleanup() { FriendLog::setEnabled(true); }

    void pagesAreStoredWhole()
    {
        Pager p;
        p.raise();
        p.page = [](qint64 after, qint64 revision) { return pageOf(after, revision, 5); };
        QVERIFY(p.load());
        QCOMPARE(p.asked, (QList<qint64>{0, 2, 4}));
        QCOMPARE(p.storedIds(), (QStringList{"r0", "r1", "r2", "r3", "r4"}));
        QCOMPARE(p.stored(), p.revision());
        QCOMPARE(p.alice.client.friendActivity().size(), 5);

        // The same revision again loads nothing.
        QVERIFY(p.load());
        QCOMPARE(p.asked.size(), 3);
    }

    // "more" with a "next" that does not grow would ask for the same page for ever.
    void nextMustGrow_data()
    {
        QTest::addColumn<QJsonValue>("next");
        QTest::newRow("same position") << QJsonValue(0);
        QTest::newRow("backwards") << QJsonValue(-1);
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("not a whole number") << QJsonValue(2.5);
    }
    void nextMustGrow()
    {
        QFETCH(QJsonValue, next);
        Pager p;
        p.raise();
        p.page = [&](qint64, qint64 revision) {
            QJsonObject reply{{"revision", revision}, {"rows", QJsonArray{row("a"), row("b")}}, {"more", true}};
            if (!next.isUndefined())
                reply.insert(QStringLiteral("next"), next);
            return reply;
        };
        QVERIFY(p.load());
        QCOMPARE(p.asked, (QList<qint64>{0}));
        QCOMPARE(p.storedIds(), (QStringList{"a", "b"}));
    }

    // A page of another revision belongs to another list: nothing is kept, and the contacts are
    // read again, which starts the load over.
    void pageOfAnotherRevision()
    {
        Pager p;
        p.raise();
        bool wrong = true;
        p.page = [&](qint64 after, qint64 revision) { return pageOf(after, wrong && after == 2 ? revision + 1 : revision, 3); };
        // Late enough that the contacts cascade is over: the refresh it asks for then goes out.
        p.server.hooks().reset();
        p.server.hooks().setDelay(QStringLiteral("friend_activity"), 200);
        QVERIFY(FriendPair::sync(p.alice));
        QTRY_VERIFY(p.server.hooks().requests(QStringLiteral("contacts")).size() >= 2);
        QCOMPARE(p.stored(), -1);
        QVERIFY(p.alice.client.friendActivity().isEmpty());

        wrong = false;
        QTRY_COMPARE(p.storedIds(), (QStringList{"r0", "r1", "r2"}));
    }

    // A server whose answers keep disagreeing with its contacts list gets one more refresh, not
    // one after every cascade: the refreshes it asks for leave the client idle between polls.
    void disagreeingAnswersRefreshOnce()
    {
        Pager p;
        p.raise();
        p.page = [&](qint64 after, qint64 revision) { return pageOf(after, revision + 1, 3); };
        p.alice.access.stopPollTick();
        const auto settled = [&] {
            return QTest::qWaitFor(
                [&] { return !p.alice.access.contactsRefreshInFlight() && !p.alice.access.friendActivityInFlight(); }, 10000);
        };
        QVERIFY(settled());
        const qsizetype before = p.server.hooks().requests(QStringLiteral("contacts")).size();
        QVERIFY(p.load());
        QVERIFY(settled());
        QCOMPARE(p.server.hooks().requests(QStringLiteral("contacts")).size(), before + 2);
        QCOMPARE(p.stored(), -1);
    }

    void errorHalfwayDropsTheRows()
    {
        Pager p;
        p.raise();
        bool failing = true;
        p.page = [&](qint64 after, qint64 revision) {
            if (failing && after == 2)
                return QJsonObject{{"ok", false}, {"error", "server_error"}};
            return pageOf(after, revision, 4);
        };
        QVERIFY(p.load());
        QCOMPARE(p.stored(), -1);
        QCOMPARE(p.alice.lastFailure(), QStringLiteral("服务器返回 server_error"));

        failing = false;
        p.asked.clear();
        QVERIFY(p.load());
        QCOMPARE(p.asked, (QList<qint64>{0, 2}));
        QCOMPARE(p.storedIds(), (QStringList{"r0", "r1", "r2", "r3"}));
    }

    // Rows of an older revision are not shown while the new one loads.
    void olderRevisionIsNotShown()
    {
        Pager p;
        p.raise();
        p.page = [](qint64 after, qint64 revision) { return pageOf(after, revision, 1); };
        QVERIFY(p.load());
        const qint64 seven = p.revision();
        QCOMPARE(p.alice.client.friendActivity().size(), 1);

        p.raise();
        p.page = [](qint64 after, qint64 revision) { return pageOf(after, revision, 3); };
        p.server.hooks().setDelay(QStringLiteral("friend_activity"), 500);
        QVERIFY(FriendPair::sync(p.alice));
        QVERIFY(p.alice.access.friendActivityInFlight());
        QCOMPARE(p.stored(), seven);
        QVERIFY(p.alice.client.friendActivity().isEmpty());
        QTRY_VERIFY(!p.alice.access.friendActivityInFlight());
        QCOMPARE(p.stored(), seven + 1);
        QCOMPARE(ids(p.alice.client.friendActivity()), (QStringList{"r0", "r1", "r2"}));
    }

    // A server that pages on without end: the load stops at the page bound, keeps nothing, and
    // the same revision is not loaded again in this session; a new revision is.
    void caps_data()
    {
        QTest::addColumn<int>("rowCap");
        QTest::addColumn<int>("pageCap");
        QTest::addColumn<int>("pages"); // requests until the load stops
        QTest::newRow("rows") << 5 << 100 << 3;
        QTest::newRow("pages") << 1000 << 4 << 4;
    }
    void caps()
    {
        QFETCH(int, rowCap);
        QFETCH(int, pageCap);
        QFETCH(int, pages);
        Pager p;
        p.raise();
        p.alice.client.pageBound = {pageCap, rowCap};
        p.page = [](qint64 after, qint64 revision) { return pageOf(after, revision, 1 << 30); };
        QVERIFY(p.load());
        QCOMPARE(p.asked.size(), pages);
        QCOMPARE(p.stored(), -1);
        QVERIFY(p.alice.client.friendActivity().isEmpty());

        QVERIFY(p.load());
        QCOMPARE(p.asked.size(), pages);

        p.raise();
        p.page = [](qint64 after, qint64 revision) { return pageOf(after, revision, 2); };
        QVERIFY(p.load());
        QCOMPARE(p.stored(), p.revision());
    }

    // Heavy pages pass the byte bound long before the rows would: the load ends with a plain
    // failure and keeps nothing.
    void heavyPagesStop()
    {
        Pager p;
        p.raise();
        p.alice.client.pageBound.bytes = 1'000'000;
        const QString padding(100'000, u'x');
        p.page = [&](qint64 after, qint64 revision) {
            QJsonObject heavy = row(QStringLiteral("r%1").arg(after));
            heavy.insert(QStringLiteral("padding"), padding);
            return QJsonObject{{"revision", revision}, {"rows", QJsonArray{heavy}}, {"next", after + 1}, {"more", true}};
        };
        QVERIFY(p.load());
        QCOMPARE(p.asked.size(), 10); // ten pages of just over 100 kB pass a million bytes
        QCOMPARE(p.stored(), -1);
        QVERIFY(p.alice.client.friendActivity().isEmpty());
        QCOMPARE(p.alice.lastFailure(), QStringLiteral("好友动态过长，已停止读取。"));
    }

    // What the list shows of a row: the note opened, the remark and the server's avatar hash
    // gone, the avatar version this client knows and its cached image.
    void rowsAsShown()
    {
        Pager p;
        const QByteArray png = AvatarFixture::image('r');
        AvatarFixture::setUserHash(p.server, p.bob.uid, AvatarFixture::hashOf(png));
        DirectPeer::befriend(p.server, p.alice.uid, p.bob.uid);
        p.raise();
        const QJsonObject known{{"uid", p.bob.uid}, {"key", p.bob.key}, {"remark", "老王"}, {"avatarHash", "ff"}, {"nickname", "B"}};
        const QJsonObject stranger{{"uid", "100000000077"}, {"key", p.bob.key}, {"remark", "x"}, {"avatarHash", "ee"}};
        QJsonObject badNote = row(QStringLiteral("bad"));
        badNote.insert(QStringLiteral("peer"), known);
        badNote.insert(QStringLiteral("noteWire"), QJsonObject{{"from", p.bob.uid}, {"to", p.alice.uid}, {"id", "n"}, {"box", "AAAA"}});
        QJsonObject plain = row(QStringLiteral("plain"));
        plain.insert(QStringLiteral("peer"), stranger);
        p.page = [&](qint64, qint64 revision) {
            return QJsonObject{{"revision", revision}, {"rows", QJsonArray{badNote, plain}}, {"next", 2}, {"more", false}};
        };
        QVERIFY(p.load());

        for (const bool cached : {false, true}) {
            if (cached)
                QVERIFY(p.alice.client.storeAvatar(false, p.bob.uid, png));
            const QJsonArray rows = p.alice.client.friendActivity();
            QCOMPARE(rows.size(), 2);
            const QJsonObject first = rows.at(0).toObject();
            QVERIFY(!first.contains(QStringLiteral("note")));
            QVERIFY(!first.contains(QStringLiteral("noteWire")));
            const QJsonObject peer = first.value(QStringLiteral("peer")).toObject();
            QVERIFY(!peer.contains(QStringLiteral("remark")));
            QCOMPARE(peer.value(QStringLiteral("nickname")).toString(), QStringLiteral("B"));
            QCOMPARE(peer.value(QStringLiteral("avatarHash")).toString(), AvatarFixture::hashOf(png));
            QCOMPARE(peer.value(QStringLiteral("avatar")).toString(), cached ? QString::fromLatin1(png.toBase64()) : QString());
            const QJsonObject other = rows.at(1).toObject().value(QStringLiteral("peer")).toObject();
            QVERIFY(!other.contains(QStringLiteral("avatarHash")) && !other.contains(QStringLiteral("remark")));
            QCOMPARE(other.value(QStringLiteral("avatar")), QJsonValue(QString()));
        }
    }

    // A note the user sent opens from the sender's own rows under the own account key, on each
    // of the sender's devices; a note received opens under the sender's key.
    void notesOpenBothWays()
    {
        TestServer server;
        DirectPeer alice{server, QStringLiteral("alice")}, bob{server, QStringLiteral("bob")};
        DirectPeer laptop{server, alice};
        QVERIFY(FriendPair::sync(alice));
        QSignalSpy results(&alice.client, &ChatClient::friendRequestResult);
        alice.client.submitFriendRequest(QStringLiteral("bob"), QStringLiteral("你好，我是 Alice"), QStringLiteral("search"), QString());
        QTRY_COMPARE(results.size(), 1);

        const auto settle = [](DirectPeer& d) {
            return FriendPair::sync(d) && QTest::qWaitFor([&] { return !d.access.friendActivityInFlight(); }, 10000);
        };
        for (DirectPeer* device : {&alice, &laptop, &bob}) {
            QVERIFY(settle(*device));
            const QJsonArray rows = device->client.friendActivity();
            QCOMPARE(rows.size(), 1);
            const QJsonObject shown = rows.first().toObject();
            QCOMPARE(shown.value(QStringLiteral("direction")).toString(), device == &bob ? QStringLiteral("in") : QStringLiteral("out"));
            QVERIFY2(shown.value(QStringLiteral("note")).toString() == QStringLiteral("你好，我是 Alice"),
                     device == &bob ? "bob" : device == &alice ? "alice" : "laptop");
            QCOMPARE(shown.value(QStringLiteral("source")).toString(), QStringLiteral("search"));
            QCOMPARE(shown.value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        }
        QCOMPARE(bob.client.requests().first().toObject().value(QStringLiteral("note")).toString(), QStringLiteral("你好，我是 Alice"));
    }

    // A request made in a group names that group by its gid on both sides, not by the server's card.
    void groupSourceIsTheGid()
    {
        TestServer server;
        DirectPeer alice{server, QStringLiteral("alice")}, bob{server, QStringLiteral("bob")};
        const QString gid = GroupFixture::make(server, alice.uid, {bob.uid});
        QVERIFY(FriendPair::sync(alice));
        QSignalSpy results(&alice.client, &ChatClient::friendRequestResult);
        alice.client.submitFriendRequest(QStringLiteral("uid:") + bob.uid, QString(), QStringLiteral("group"), gid);
        QTRY_COMPARE(results.size(), 1);
        for (DirectPeer* side : {&alice, &bob}) {
            QVERIFY(FriendPair::sync(*side) && QTest::qWaitFor([&] { return !side->access.friendActivityInFlight(); }, 10000));
            const QJsonArray rows = side->client.friendActivity();
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows.first().toObject().value(QStringLiteral("source")).toString(), QStringLiteral("group"));
            QCOMPARE(rows.first().toObject().value(QStringLiteral("sourceGroup")), QJsonValue(gid));
        }
    }

    // Without friend activity the list is built from the pending requests.
    void legacyRows()
    {
        FriendLog::setEnabled(false);
        TestServer server;
        DirectPeer alice{server, QStringLiteral("alice")}, bob{server, QStringLiteral("bob")};
        QVERIFY(FriendPair::sync(bob));
        QSignalSpy results(&bob.client, &ChatClient::friendRequestResult);
        bob.client.submitFriendRequest(QStringLiteral("alice"), QStringLiteral("hi"), QStringLiteral("search"), QString());
        QTRY_COMPARE(results.size(), 1);
        QVERIFY(FriendPair::sync(alice));
        const QJsonArray rows = alice.client.friendActivity();
        QCOMPARE(rows.size(), 1);
        QJsonObject shown = rows.first().toObject();
        const QJsonObject peer = shown.take(QStringLiteral("peer")).toObject();
        QCOMPARE(shown, (QJsonObject{{"id", QString(QStringLiteral("legacy:") + bob.uid)}, {"note", "hi"}, {"status", "pending"},
                                     {"direction", "in"}, {"source", "unknown"}, {"created", 0}, {"updated", 0}}));
        QCOMPARE(peer.value(QStringLiteral("uid")).toString(), bob.uid);
        QVERIFY(!peer.contains(QStringLiteral("note")) && !peer.contains(QStringLiteral("noteWire")));
    }
};

QTEST_GUILESS_MAIN(TestFriendActivity)
#include "tst_friendactivity.moc"
