/*
 * Exercises how a client finds another account, by name, uid or friend link, and then sends it a
 * friend request, against a test server running in the same program. Tests usually arrange
 * relationships on the server, sync the client, reset the server hooks, call one client method,
 * and then check the emitted signal as well as the request the server recorded. Most searches run
 * twice, because the FriendLog switch decides whether the client uses friend_find or the older
 * lookup, share_resolve and contact list route. That switch is shared by the whole process, so it
 * is set before the peers are built and restored after each test.
 */
#include "core/chatclient.h"
#include "server/accountrecords.h"
#include "server/passwords.h"
#include "server/friendlog.h"
#include "tests/support/avatarfixture.h"
#include "tests/support/clientrequests.h"
#include "tests/support/directpeer.h"
#include "tests/support/friendpair.h"
#include "tests/support/peercall.h"
#include "tests/support/profile.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>
#include <QtTest>

using PeerCall::call;
using PeerCall::outcome;

namespace {

// The failure sentences are compared character by character with what the client emits, so a
// changed wording in the client has to be changed here too.
const QString kBadLink = QStringLiteral("分享链接无效或属于另一台服务器。");
const QString kNotFound = QStringLiteral("未找到该账号");
// A whole ticket is 45 characters: 12 digits, a dot and 32 hex digits. The tests cut it to 44 or
// extend it to 46 to reach both sides of that length.
const QString kTicket = QStringLiteral("123456789012.0123456789abcdef0123456789abcdef");

// Takes the first argument of the latest emission. With no emission it gives an empty string, so
// one comparison can also assert that nothing failed.
QString lastText(const QSignalSpy& spy)
{
    return spy.isEmpty() ? QString() : spy.last().at(0).toString();
}

// The next signal of `spy` after `action`, or an empty list.
template <typename Action>
QList<QVariant> next(QSignalSpy& spy, Action action)
{
    // The count is taken before the action runs, so a signal emitted synchronously inside the
    // action is noticed just like one that arrives later from the event loop.
    const qsizetype before = spy.size();
    action();
    // Waits at most ten seconds while events are processed. If several signals have arrived by
    // then, the latest is returned, not the first.
    if (!QTest::qWaitFor([&] { return spy.size() > before; }, 10000))
        return {};
    return spy.last();
}

// The request members the client chose, without the ones every request carries.
QStringList memberNames(QJsonObject request)
{
    // Version and token are taken out so that the lists in the tests name only what matters to the
    // operation. The result is sorted, so expected lists must be in alphabetical order as well.
    request.remove(QStringLiteral("v"));
    request.remove(QStringLiteral("token"));
    QStringList names = request.keys();
    names.sort();
    return names;
}

// Edits one member of a stored account directly in the server's state, without a request. The
// whole record is read, changed and put back, so the other members keep their values.
void setAccount(TestServer& server, const QString& uid, const char* member, const QJsonValue& value)
{
    QJsonObject account = AccountRecords::find(server.state(), uid);
    account.insert(QLatin1String(member), value);
    AccountRecords::put(server.state(), account);
}

// Alice searching on a server with or without friend activity, among accounts that stand in
// every relationship to her. Bob is her friend, Carol asked her, she asked Dave, she blocked
// Erin, Frank blocked her, Gina is a stranger.
struct Searcher {
    // The server is declared first because every peer is constructed with it, and members are
    // destroyed in reverse order, so it also outlives them. For the same reason the spy on Alice's
    // client comes after Alice.
    TestServer server;
    DirectPeer alice{server, QStringLiteral("alice")};
    DirectPeer bob{server, QStringLiteral("bob")};
    DirectPeer carol{server, QStringLiteral("carol")};
    DirectPeer dave{server, QStringLiteral("dave")};
    DirectPeer erin{server, QStringLiteral("erin")};
    DirectPeer frank{server, QStringLiteral("frank")};
    DirectPeer gina{server, QStringLiteral("gina")};
    QSignalSpy found{&alice.client, &ChatClient::friendFound};

    // Builds the relationships on the server, then syncs Alice last so that her client has seen
    // them before a search. The chain stops at the first request that is not answered with ok, and
    // the caller must check the result.
    bool ready()
    {
        DirectPeer::befriend(server, alice.uid, bob.uid);
        const bool set = outcome(call(server, carol, QStringLiteral("request"), {{"peer", alice.uid}})) == QLatin1String("ok")
                         && outcome(call(server, alice, QStringLiteral("request"), {{"peer", dave.uid}})) == QLatin1String("ok")
                         && outcome(call(server, alice, QStringLiteral("block"), {{"peer", erin.uid}})) == QLatin1String("ok")
                         && outcome(call(server, frank, QStringLiteral("block"), {{"peer", alice.uid}})) == QLatin1String("ok");
        return set && FriendPair::sync(alice);
    }
    // The name must be one of the seven listed here, since the pointer found is dereferenced at
    // once.
    DirectPeer& named(const QString& name)
    {
        const QHash<QString, DirectPeer*> all{{"alice", &alice}, {"bob", &bob},   {"carol", &carol}, {"dave", &dave},
                                              {"erin", &erin},   {"frank", &frank}, {"gina", &gina}};
        return *all.value(name);
    }
    // The card of one search, or {} when none came within the wait.
    QJsonObject search(const QString& query)
    {
        // Only friendFound ends the wait, so a search that brings no card lasts the full ten
        // seconds. A failure the client reports in that time is there for the caller to read
        // afterwards.
        const QList<QVariant> card = next(found, [&] { alice.client.findFriend(query); });
        return card.isEmpty() ? QJsonObject() : card.at(0).toJsonObject();
    }
};

}

// Qt Test runs each private slot as a test and calls it once per row of the slot with the same
// name plus _data. A failed QVERIFY or QCOMPARE returns from the slot at once, so anything that
// must be undone belongs in cleanup().
class TestFriendSearch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Passwords::setLightHashing(true); }
    // Runs after every row, also after a failed one, so a test that turned friend activity off
    // cannot change the outcome of the next.
    void cleanup() { FriendLog::setEnabled(true); }

    void friendTicket_data()
    {
        QTest::addColumn<QString>("host"); // as configured
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("ticket"); // empty: refused
        const QString host = QStringLiteral("chat.example.org");
        const QString base = QStringLiteral("zendra://chat.example.org:7443/add/");
        // Links are accepted or refused as a whole: the ticket comes back only when scheme, host,
        // port, path and length all fit the configured server.
        QTest::newRow("45 characters") << host << base + kTicket << kTicket;
        QTest::newRow("44 characters") << host << base + kTicket.left(44) << QString();
        QTest::newRow("46 characters") << host << base + kTicket + QLatin1Char('0') << QString();
        // Scheme and host are compared without regard to case, as is usual for URLs, while the
        // path further down has to match exactly.
        QTest::newRow("host in capitals") << host << QStringLiteral("zendra://CHAT.Example.ORG:7443/add/") + kTicket << kTicket;
        QTest::newRow("scheme in capitals") << host << QStringLiteral("ZENDRA://chat.example.org:7443/add/") + kTicket << kTicket;
        QTest::newRow("another host") << host << QStringLiteral("zendra://chat.example.net:7443/add/") + kTicket << QString();
        QTest::newRow("another port") << host << QStringLiteral("zendra://chat.example.org:7444/add/") + kTicket << QString();
        QTest::newRow("no port") << host << QStringLiteral("zendra://chat.example.org/add/") + kTicket << QString();
        QTest::newRow("user name before the host") << host << QStringLiteral("zendra://bob@chat.example.org:7443/add/") + kTicket << QString();
        // Even an empty query or fragment makes the link differ from the expected form, so a
        // single trailing mark is enough for a refusal.
        QTest::newRow("trailing ?") << host << base + kTicket + QLatin1Char('?') << QString();
        QTest::newRow("trailing #") << host << base + kTicket + QLatin1Char('#') << QString();
        QTest::newRow("path in capitals") << host << QStringLiteral("zendra://chat.example.org:7443/ADD/") + kTicket << QString();
        QTest::newRow("another scheme") << host << QStringLiteral("https://chat.example.org:7443/add/") + kTicket << QString();
        // The length is counted after percent decoding. The raw text has 44 + 3 = 47 characters,
        // but %41 decodes to A, which makes 45, and the decoded ticket is returned.
        QTest::newRow("%41 is one character") << host << base + kTicket.left(44) + QStringLiteral("%41") << kTicket.left(44) + QLatin1Char('A');
        // The host is configured without brackets while a URL needs them, so the two forms must be
        // brought together before comparing. The next row does the same with a longer spelling of
        // the same address.
        QTest::newRow("IPv6 host") << QStringLiteral("::1") << QStringLiteral("zendra://[::1]:7443/add/") + kTicket << kTicket;
        QTest::newRow("IPv6 host written out") << QStringLiteral("::1") << QStringLiteral("zendra://[0:0::1]:7443/add/") + kTicket << kTicket;
        QTest::newRow("not a URL") << host << QStringLiteral("zendra://chat example:7443/add/") + kTicket << QString();
    }
    void friendTicket()
    {
        QFETCH(QString, host);
        QFETCH(QString, link);
        QFETCH(QString, ticket);
        TempProfile profile;
        ChatClient client;
        client.configure(host, 7443, QString());
        QSignalSpy failed(&client, &ChatClient::failed);
        // No server runs here: the check needs only the configured host and port. A refused link
        // returns an empty ticket and also emits the failure text, while an accepted one emits
        // nothing.
        QCOMPARE(client.friendTicket(link), ticket);
        QCOMPARE(lastText(failed), ticket.isEmpty() ? kBadLink : QString());
    }

    void previewWhileSignedOut()
    {
        TestServer server;
        TempProfile profile;
        ChatClient client;
        server.configure(client);
        server.hooks().reset();
        QSignalSpy failed(&client, &ChatClient::failed);
        QSignalSpy previews(&client, &ChatClient::friendLinkPreview);
        ClientRequests sent(client);
        // A link to another server is refused even without a session, and the failure is there as
        // soon as the call returns.
        client.previewFriendLink(QStringLiteral("zendra://elsewhere:1/add/") + kTicket);
        QCOMPARE(lastText(failed), kBadLink);
        client.previewFriendLink(QStringLiteral("zendra://%1:%2/add/%3").arg(server.host()).arg(server.port()).arg(kTicket));
        // The second link matches the server, so it adds no failure to the first one. With nobody
        // signed in it also yields no preview and begins no request.
        QCOMPARE(failed.size(), 1);
        QVERIFY(previews.isEmpty());
        QCOMPARE(sent.begun(), QStringList());
    }

    // A new link resolves to its owner; the one before stops working at once.
    void rotatedLinksResolve()
    {
        FriendPair pair;
        QVERIFY(pair.ready());
        QSignalSpy shares(&pair.alice.client, &ChatClient::shareReady);
        // If the wait runs out, value(0) on the empty list gives an invalid variant and thus an
        // empty string, so the prefix check below fails with a message instead of an index going
        // out of range.
        const QString first = next(shares, [&] { pair.alice.client.rotateShare(); }).value(0).toString();
        const QString prefix = QStringLiteral("zendra://127.0.0.1:%1/add/").arg(pair.server.port());
        QVERIFY2(first.startsWith(prefix), qPrintable(first));
        // The pattern fixes the ticket's shape: 12 digits not starting with 0, a dot and 32
        // lowercase hex digits, 45 characters in total, the same length friendTicket() demands.
        QVERIFY(QRegularExpression(QStringLiteral("^[1-9][0-9]{11}\\.[0-9a-f]{32}$")).match(first.mid(prefix.size())).hasMatch());

        QSignalSpy previews(&pair.bob.client, &ChatClient::friendLinkPreview);
        const QList<QVariant> preview = next(previews, [&] { pair.bob.client.previewFriendLink(first); });
        // The preview carries the link as given, then the owner's uid and user name.
        QCOMPARE(preview, (QList<QVariant>{first, pair.alice.uid, QStringLiteral("alice")}));

        const QString second = next(shares, [&] { pair.alice.client.rotateShare(); }).value(0).toString();
        QVERIFY(second.startsWith(prefix) && second != first);
        QCOMPARE(next(previews, [&] { pair.bob.client.previewFriendLink(second); }).value(1).toString(), pair.alice.uid);
        // The first link is still well formed and names the right server, so it passes the
        // client's own check. Only the resolving can tell that its ticket was replaced, hence the
        // not found text and not the bad link text.
        next(pair.bob.failed, [&] { pair.bob.client.previewFriendLink(first); });
        QCOMPARE(pair.bob.lastFailure(), kNotFound);
        // Still the two previews from the valid links, so the replaced one produced a failure
        // alone.
        QCOMPARE(previews.size(), 2);
    }

    // A reply without a whole ticket would make a dead link that the user shares.
    void rotationWithoutATicket_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::newRow("no ticket") << QJsonObject{{"ok", true}};
        QTest::newRow("44 characters") << QJsonObject{{"ok", true}, {"ticket", kTicket.left(44)}};
        // Here the member exists but holds a number, so checking for its presence would not be
        // enough.
        QTest::newRow("not a text") << QJsonObject{{"ok", true}, {"ticket", 45}};
    }
    void rotationWithoutATicket()
    {
        QFETCH(QJsonObject, reply);
        TestServer server;
        DirectPeer me{server, QStringLiteral("me")};
        QSignalSpy shares(&me.client, &ChatClient::shareReady);
        // The hook answers share_rotate with the row's reply. Each reply says ok, so the client
        // has to judge the ticket itself.
        server.hooks().setReply(QStringLiteral("share_rotate"), reply);
        next(me.failed, [&] { me.client.rotateShare(); });
        QCOMPARE(me.lastFailure(), QStringLiteral("服务器未返回有效的好友链接。"));
        QVERIFY(shares.isEmpty());
    }

    // Activity on: the server's relationship as it stands. Older path: the client's own, from
    // the contact lists, where a blocked account is not found.
    void findFriend_data()
    {
        QTest::addColumn<bool>("activity");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("relationship"); // empty: not found, no card
        for (const bool activity : {true, false}) {
            const char* mode = activity ? "activity: " : "older path: ";
            // Each call adds one row for the current mode and picks the matching expectation,
            // giving 2 modes x 7 accounts = 14 rows with names such as "activity: bob".
            const auto row = [&](const char* target, const char* withActivity, const char* without) {
                QTest::addRow("%s%s", mode, target) << activity << QString::fromLatin1(target)
                                                    << QString::fromLatin1(activity ? withActivity : without);
            };
            row("alice", "self", "self");
            row("bob", "friend", "friend");
            row("carol", "incoming", "incoming");
            // The contact lists the older path reads hold friends, incoming requests and blocked
            // accounts, but not the requests Alice sent, so Dave looks like a stranger there.
            row("dave", "outgoing", "none");
            row("erin", "blocked", "");
            // Frank's block is not revealed to Alice: on both paths he looks the same as Gina, who
            // has no relationship at all.
            row("frank", "none", "none");
            row("gina", "none", "none");
        }
    }
    void findFriend()
    {
        QFETCH(bool, activity);
        QFETCH(QString, target);
        QFETCH(QString, relationship);
        FriendLog::setEnabled(activity);
        Searcher s;
        QVERIFY(s.ready());
        // Setup and sync make requests of their own. Resetting here lets the counts at the end
        // cover the two searches alone.
        s.server.hooks().reset();
        DirectPeer& peer = s.named(target);

        // The same account is looked for by user name and by uid, and both must give the same card
        // or the same refusal.
        for (const QString& query : {target, peer.uid}) {
            const QJsonObject card = s.search(query);
            if (relationship.isEmpty()) {
                QVERIFY(card.isEmpty());
                QCOMPARE(s.alice.lastFailure(), kNotFound);
                continue;
            }
            QCOMPARE(card.value(QStringLiteral("uid")).toString(), peer.uid);
            QCOMPARE(card.value(QStringLiteral("username")).toString(), target);
            QCOMPARE(card.value(QStringLiteral("relationship")).toString(), relationship);
            // An empty string is required, not a missing member: a missing one would be an
            // undefined value, which does not equal an empty text.
            QCOMPARE(card.value(QStringLiteral("avatar")), QJsonValue(QString()));
        }
        const QString op = activity ? QStringLiteral("friend_find") : QStringLiteral("lookup");
        // Two searches mean two requests, also for Erin on the older path, where the server is
        // asked and the client then reports her as not found.
        QCOMPARE(s.server.hooks().requests(op).size(), 2);
        QCOMPARE(s.server.hooks().requests(QStringLiteral("contacts")).size(), 2); // one probe each
    }

    void findFriendByLink_data()
    {
        QTest::addColumn<bool>("activity");
        QTest::newRow("activity") << true;
        QTest::newRow("older path") << false;
    }
    void findFriendByLink()
    {
        QFETCH(bool, activity);
        FriendLog::setEnabled(activity);
        Searcher s;
        QVERIFY(s.ready());
        QSignalSpy shares(&s.gina.client, &ChatClient::shareReady);
        const QString link = next(shares, [&] { s.gina.client.rotateShare(); }).value(0).toString();
        s.server.hooks().reset();
        const QJsonObject card = s.search(link);
        QCOMPARE(card.value(QStringLiteral("uid")).toString(), s.gina.uid);
        QCOMPARE(card.value(QStringLiteral("relationship")).toString(), QStringLiteral("none"));
        const QString op = activity ? QStringLiteral("friend_find") : QStringLiteral("share_resolve");
        // The ticket alone is sent, without the link around it and without an identity, whichever
        // operation is used.
        QCOMPARE(memberNames(s.server.hooks().requests(op).value(0)), (QStringList{"op", "ticket"}));

        s.alice.client.findFriend(QStringLiteral("zendra://elsewhere:1/add/") + kTicket);
        // The failure is read straight after the call, so a foreign link has to be refused before
        // any waiting on the server.
        QCOMPARE(s.alice.lastFailure(), kBadLink);
    }

    // The older path: a friend who also asks is a friend; a reply that is no profile finds nobody.
    void olderPathEdges()
    {
        FriendLog::setEnabled(false);
        Searcher s;
        QVERIFY(s.ready());
        // Carol is placed in both the friend list and the request list. The friend list must win,
        // though on the real server she has only asked.
        const QJsonObject probe{{"ok", true},
                                {"friends", QJsonArray{QJsonObject{{"uid", s.carol.uid}}}},
                                {"requests", QJsonArray{QJsonObject{{"uid", s.carol.uid}}}},
                                {"blocked", QJsonArray()}};
        s.server.hooks().setReply(QStringLiteral("contacts"), probe);
        QCOMPARE(s.search(QStringLiteral("carol")).value(QStringLiteral("relationship")).toString(), QStringLiteral("friend"));

        // Drops the fixed contacts reply first, so that the next search fails because of its own
        // lookup reply and not because of the altered lists.
        s.server.hooks().reset();
        // The uid and user name are right, but the reply has no other profile members. The client
        // must not build a card from it.
        s.server.hooks().setReply(QStringLiteral("lookup"), {{"ok", true}, {"uid", s.gina.uid}, {"username", "gina"}});
        QVERIFY(s.search(QStringLiteral("gina")).isEmpty());
        QCOMPARE(s.alice.lastFailure(), kNotFound);
    }

    // A card shows an avatar only of the version this client knows as current.
    void cardAvatars_data()
    {
        QTest::addColumn<bool>("activity");
        QTest::addColumn<bool>("current"); // the server's hash is the one Alice knows
        QTest::newRow("activity, known version") << true << true;
        QTest::newRow("activity, newer version") << true << false;
        QTest::newRow("older path, known version") << false << true;
        QTest::newRow("older path, newer version") << false << false;
    }
    void cardAvatars()
    {
        QFETCH(bool, activity);
        QFETCH(bool, current);
        FriendLog::setEnabled(activity);
        Searcher s;
        const QByteArray png = AvatarFixture::image('k');
        // Bob's hash is set before ready(), so Alice's sync learns this version as the current
        // one. The image is stored in her client after that.
        AvatarFixture::setUserHash(s.server, s.bob.uid, AvatarFixture::hashOf(png));
        QVERIFY(s.ready());
        QVERIFY(s.alice.client.storeAvatar(false, s.bob.uid, png));
        const QString newer = AvatarFixture::hashOf(AvatarFixture::image('l'));
        // Changing the hash only after the sync leaves Alice knowing the old version while the
        // server already reports the newer one.
        if (!current)
            AvatarFixture::setUserHash(s.server, s.bob.uid, newer);

        const QJsonObject card = s.search(QStringLiteral("bob"));
        // The stored image is shown only while its hash is the server's. With a newer version the
        // card has no image, but it still carries the newer hash, on both paths.
        QCOMPARE(card.value(QStringLiteral("avatar")).toString(), current ? QString::fromLatin1(png.toBase64()) : QString());
        QCOMPARE(card.value(QStringLiteral("avatarHash")).toString(), current ? AvatarFixture::hashOf(png) : newer);

        // A stranger's version is unknown here: the older path drops the server's hash.
        AvatarFixture::setUserHash(s.server, s.gina.uid, newer);
        const QJsonObject stranger = s.search(QStringLiteral("gina"));
        // Gina is not among Alice's contacts. With activity the hash is passed on, without it the
        // member is absent altogether, and in neither case is there an image.
        QCOMPARE(stranger.contains(QStringLiteral("avatarHash")), activity);
        QCOMPARE(stranger.value(QStringLiteral("avatar")), QJsonValue(QString()));
    }

    // A user name finds only a discoverable account; a uid finds any.
    void undiscoverableAccounts_data()
    {
        QTest::addColumn<bool>("activity");
        QTest::newRow("activity") << true;
        QTest::newRow("older path") << false;
    }
    void undiscoverableAccounts()
    {
        QFETCH(bool, activity);
        FriendLog::setEnabled(activity);
        Searcher s;
        setAccount(s.server, s.gina.uid, "discoverable", false);
        QVERIFY(s.ready());
        // The explicit username: form must not get around the setting, so it is tried next to the
        // plain name.
        for (const QString& name : {QStringLiteral("gina"), QStringLiteral("username:gina")}) {
            QVERIFY(s.search(name).isEmpty());
            QCOMPARE(s.alice.lastFailure(), kNotFound);
            // Asking the server directly shows that the refusal comes from the server and is not
            // just a filter in the client.
            QCOMPARE(outcome(call(s.server, s.alice, QStringLiteral("lookup"), {{"identity", name}})), QStringLiteral("not_found"));
        }
        for (const QString& uid : QStringList{s.gina.uid, QStringLiteral("uid:") + s.gina.uid}) {
            QCOMPARE(s.search(uid).value(QStringLiteral("uid")).toString(), s.gina.uid);
            QCOMPARE(outcome(call(s.server, s.alice, QStringLiteral("lookup"), {{"identity", uid}})), QStringLiteral("ok"));
        }
    }

    void serverWithoutActivity()
    {
        FriendLog::setEnabled(false);
        FriendPair pair;
        QVERIFY(pair.ready());
        // The missing friendRevision is how a contacts reply differs when activity is off. The two
        // operations that belong to activity are then unknown to the server.
        QVERIFY(!call(pair.server, pair.alice, QStringLiteral("contacts")).contains(QStringLiteral("friendRevision")));
        QCOMPARE(outcome(call(pair.server, pair.alice, QStringLiteral("friend_find"), {{"identity", "bob"}})), QStringLiteral("unknown_operation"));
        QCOMPARE(outcome(call(pair.server, pair.alice, QStringLiteral("friend_activity"))), QStringLiteral("unknown_operation"));
        FriendLog::setEnabled(true);
        // The same running server answers differently as soon as the switch is turned on, so it is
        // read per request. The revision has to be present as the number 0, which a missing member
        // would not equal.
        QCOMPARE(call(pair.server, pair.alice, QStringLiteral("contacts")).value(QStringLiteral("friendRevision")), QJsonValue(0));
    }

    // What one submitFriendRequest puts on the wire. "$link" stands for Bob's current friend
    // link, "$stale" for one he has replaced.
    void requestMembers_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QStringList>("members"); // empty: nothing sent
        QTest::addColumn<QString>("sentContext"); // "$ticket" for Bob's ticket
        QTest::addColumn<QString>("failure");

        // Both lists are in alphabetical order because memberNames() sorts what was sent.
        const QStringList bare{"activity", "op", "peer", "source"};
        const QStringList withContext{"activity", "context", "op", "peer", "source"};
        const QString limit = QStringLiteral("申请附言最多 512 个 UTF-8 字节。");
        // U+4E2D takes three bytes in UTF-8, so 170 x 3 + 2 = 512 bytes, exactly the limit. The
        // row with 171 of them has one character fewer but 513 bytes and is refused, which shows
        // that bytes are counted.
        const QString full = QString(170, QChar(0x4e2d)) + QStringLiteral("ab"); // 512 bytes
        QTest::newRow("search, no note") << "bob" << "" << "search" << "" << bare << "" << "";
        // A note adds two members, box and id. Without a note neither of them is sent.
        QTest::newRow("note of 512 bytes") << "bob" << full << "search" << "" << QStringList{"activity", "box", "id", "op", "peer", "source"}
                                           << "" << "";
        QTest::newRow("note of 513 bytes") << "bob" << QString(171, QChar(0x4e2d)) << "search" << "" << QStringList() << "" << limit;
        // For a group the context is sent even when it is empty, so the member list differs from
        // that of a plain search.
        QTest::newRow("group, empty context") << "bob" << "" << "group" << "" << withContext << "" << "";
        // With no context given, a share takes the ticket from the target link itself. The nearby
        // row passes the link as context instead, and it is likewise reduced to its ticket.
        QTest::newRow("share by link, empty context") << "$link" << "" << "share" << "" << withContext << "$ticket" << "";
        QTest::newRow("nearby, link as context") << "bob" << "" << "nearby" << "$link" << withContext << "$ticket" << "";
        // A good target link does not make up for a context that is not a link: the request is
        // refused before anything is sent.
        QTest::newRow("share, context not a link") << "$link" << "" << "share" << "bob" << QStringList() << "" << kBadLink;
        QTest::newRow("target a foreign link") << "zendra://elsewhere:1/add/" + kTicket << "" << "search" << "" << QStringList() << ""
                                               << kBadLink;
        QTest::newRow("other sources carry none") << "bob" << "" << "search" << "$link" << bare << "" << "";
    }
    void requestMembers()
    {
        QFETCH(QString, target);
        QFETCH(QString, note);
        QFETCH(QString, source);
        QFETCH(QString, context);
        QFETCH(QStringList, members);
        QFETCH(QString, sentContext);
        QFETCH(QString, failure);
        TestServer server;
        DirectPeer alice{server, QStringLiteral("alice")}, bob{server, QStringLiteral("bob")};
        QVERIFY(FriendPair::sync(alice));
        QSignalSpy shares(&bob.client, &ChatClient::shareReady);
        const QString link = next(shares, [&] { bob.client.rotateShare(); }).value(0).toString();
        const QString ticket = link.mid(link.lastIndexOf(QLatin1Char('/')) + 1);
        // Takes the text by value because replace() changes it in place. Texts without the
        // placeholder come back unchanged.
        const auto fill = [&](QString text) { return text.replace(QStringLiteral("$link"), link); };
        // The link was made with requests too, so the hooks are cleared to leave only those of the
        // submission.
        server.hooks().reset();
        QSignalSpy results(&alice.client, &ChatClient::friendRequestResult);
        ClientRequests began(alice.client);

        alice.client.submitFriendRequest(fill(target), note, source, fill(context));
        // These rows are refused inside the client, so the failure is already there when the call
        // returns and no request may have begun.
        if (members.isEmpty()) {
            QCOMPARE(alice.lastFailure(), failure);
            QCOMPARE(began.begun(QStringLiteral("request")), 0);
            return;
        }
        QTRY_COMPARE(server.hooks().requests(QStringLiteral("request")).size(), 1);
        const QJsonObject sent = server.hooks().requests(QStringLiteral("request")).value(0);
        QCOMPARE(memberNames(sent), members);
        // The target may be a name or a link, but the server is always given the uid it resolved
        // to.
        QCOMPARE(sent.value(QStringLiteral("peer")).toString(), bob.uid);
        QCOMPARE(sent.value(QStringLiteral("source")).toString(), source);
        QCOMPARE(sent.value(QStringLiteral("activity")), QJsonValue(true));
        if (members.contains(QStringLiteral("context")))
            QCOMPARE(sent.value(QStringLiteral("context")).toString(), sentContext == QLatin1String("$ticket") ? ticket : sentContext);
        // An empty group is no group both are in: the server refuses that source.
        if (source == QLatin1String("group")) {
            // The members were sent as expected, and only then does the server turn the request
            // down, so this row ends in a failure and not in a result.
            QTRY_COMPARE(alice.lastFailure(), QStringLiteral("申请来源已失效，请重新查找该账号。"));
            QVERIFY(results.isEmpty());
        } else {
            QTRY_COMPARE(results.size(), 1);
            QCOMPARE(results.first(), (QList<QVariant>{QStringLiteral("sent"), bob.uid}));
        }
    }

    // The note is sealed for every device of the target and opens on each of them.
    void noteOpensOnEachDevice()
    {
        TestServer server;
        DirectPeer alice{server, QStringLiteral("alice")}, bob{server, QStringLiteral("bob")};
        // A second device of the same account, with a key of its own. Alice is given that key
        // before she sends, as the note must open there as well.
        DirectPeer bobLaptop{server, bob};
        QVERIFY(alice.access.trustKey(bob.uid, bobLaptop.key));
        QVERIFY(FriendPair::sync(alice));
        QSignalSpy results(&alice.client, &ChatClient::friendRequestResult);
        alice.client.submitFriendRequest(QStringLiteral("bob"), QStringLiteral("我是 Alice"), QStringLiteral("search"), QString());
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(results.first(), (QList<QVariant>{QStringLiteral("sent"), bob.uid}));
        for (DirectPeer* device : {&bob, &bobLaptop}) {
            QVERIFY(FriendPair::sync(*device));
            const QJsonArray stored = device->client.accountStore().value(QStringLiteral("requests")).toArray();
            QCOMPARE(stored.size(), 1);
            QJsonObject wire = stored.first().toObject().value(QStringLiteral("noteWire")).toObject();
            // The expected kind is added on the receiving side before opening. It is not part of
            // the check on the stored request.
            wire.insert(QStringLiteral("expectedKind"), QStringLiteral("friend_note"));
            const QJsonObject opened = device->client.openPrivate(wire, alice.uid);
            QCOMPARE(opened.value(QStringLiteral("text")).toString(), QStringLiteral("我是 Alice"));
            // Sender and receiver are read from the opened content, so both are known from inside
            // the sealed note and not only from the request around it.
            QCOMPARE(opened.value(QStringLiteral("from")).toString(), alice.uid);
            QCOMPARE(opened.value(QStringLiteral("to")).toString(), bob.uid);
        }
    }

    // What the server answers reaches the user as a sentence or a result.
    void requestOutcomes_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("failure");
        // Each row fills either the failure or the status, never both. An empty failure tells the
        // test to expect a result.
        QTest::addColumn<QString>("status");
        QTest::newRow("stale link") << "stale" << "申请来源已失效，请重新查找该账号。" << "";
        QTest::newRow("group both are not in") << "group" << "申请来源已失效，请重新查找该账号。" << "";
        QTest::newRow("blocked") << "blocked" << "已屏蔽联系，操作未送达。" << "";
        QTest::newRow("request limit") << "limit" << "待处理的好友申请已满，请稍后再试。" << "";
        QTest::newRow("already friends") << "friends" << "" << "already_friends";
        QTest::newRow("already pending") << "pending" << "" << "already_pending";
        // A reply that says ok but names no status is reported as sent.
        QTest::newRow("no status") << "nostatus" << "" << "sent";
    }
    void requestOutcomes()
    {
        QFETCH(QString, setup);
        QFETCH(QString, failure);
        QFETCH(QString, status);
        TestServer server;
        DirectPeer alice{server, QStringLiteral("alice")}, bob{server, QStringLiteral("bob")};
        QSignalSpy shares(&bob.client, &ChatClient::shareReady);
        // Bob rotates twice so that the first link is replaced. It still has the right form and
        // server, which lets it pass the client and be refused by the server.
        const QString stale = next(shares, [&] { bob.client.rotateShare(); }).value(0).toString();
        QVERIFY(!next(shares, [&] { bob.client.rotateShare(); }).isEmpty());
        QString source = QStringLiteral("search"), context;
        if (setup == QLatin1String("stale")) {
            source = QStringLiteral("share");
            context = stale;
        } else if (setup == QLatin1String("group")) {
            source = QStringLiteral("group");
            context = QStringLiteral("g0123456789abcdef0123456789abcdef");
        } else if (setup == QLatin1String("blocked")) {
            QCOMPARE(outcome(call(server, bob, QStringLiteral("block"), {{"peer", alice.uid}})), QStringLiteral("ok"));
        } else if (setup == QLatin1String("limit")) {
            // The limit is answered through the hook, so no pending requests have to be piled up
            // to reach it.
            server.hooks().setReply(QStringLiteral("request"), {{"ok", false}, {"error", "request_limit"}});
        } else if (setup == QLatin1String("friends")) {
            DirectPeer::befriend(server, alice.uid, bob.uid);
        } else if (setup == QLatin1String("pending")) {
            // This first request is made directly, which turns the one submitted by the client
            // below into the second.
            QCOMPARE(outcome(call(server, alice, QStringLiteral("request"), {{"peer", bob.uid}})), QStringLiteral("ok"));
        } else if (setup == QLatin1String("nostatus")) {
            server.hooks().setReply(QStringLiteral("request"), {{"ok", true}});
        }
        // Syncing comes after the setup, so Alice's client starts from the relationship each case
        // has just created.
        QVERIFY(FriendPair::sync(alice));
        QSignalSpy results(&alice.client, &ChatClient::friendRequestResult);
        alice.client.submitFriendRequest(QStringLiteral("bob"), QString(), source, context);
        if (!failure.isEmpty()) {
            QTRY_COMPARE(alice.lastFailure(), failure);
            QVERIFY(results.isEmpty());
        } else {
            QTRY_COMPARE(results.size(), 1);
            QCOMPARE(results.first(), (QList<QVariant>{status, bob.uid}));
            // A request that was already made or already accepted counts as a result, so no
            // failure may appear beside it.
            QVERIFY(alice.failed.isEmpty());
        }
    }

    void requestFriendPicksTheSource()
    {
        TestServer server;
        DirectPeer alice{server, QStringLiteral("alice")}, bob{server, QStringLiteral("bob")};
        QVERIFY(FriendPair::sync(alice));
        QSignalSpy shares(&bob.client, &ChatClient::shareReady);
        const QString link = next(shares, [&] { bob.client.rotateShare(); }).value(0).toString();
        server.hooks().reset();
        QSignalSpy results(&alice.client, &ChatClient::friendRequestResult);
        // No source is passed here. Given a link, the client must choose share by itself and send
        // the bare ticket as context.
        alice.client.requestFriend(link, QString());
        QTRY_COMPARE(results.size(), 1);
        const QJsonObject sent = server.hooks().requests(QStringLiteral("request")).value(0);
        QCOMPARE(sent.value(QStringLiteral("source")).toString(), QStringLiteral("share"));
        QCOMPARE(sent.value(QStringLiteral("context")).toString(), link.mid(link.lastIndexOf(QLatin1Char('/')) + 1));
        // One resolve is enough to learn the uid behind the link, and the request must not cause a
        // second.
        QCOMPARE(server.hooks().requests(QStringLiteral("share_resolve")).size(), 1);
    }
};

// Runs with a core application only, which supplies the event loop that the waits rely on without
// needing a display. The moc output is included below because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestFriendSearch)
#include "tst_friendsearch.moc"
