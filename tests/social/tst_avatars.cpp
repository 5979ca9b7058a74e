/*
 * Follows an avatar from image check to cache to delivery between devices, with clients and a test
 * server in one process. A client that lacks the current version sends "avatar_want"; a device
 * that holds the image finds the request in its next "avatar_poll" and replies with a sealed
 * "avatar_push", which the asker collects by polling and stores in its cache. Some tests replace
 * the server's reply through a hook to check the client's own rules; others send raw calls to
 * check the server's rights and queues. Clients must be synchronised first, because versions come
 * from contacts and groups.
 */
#include "core/chatclient.h"
#include "core/messagebox.h"
#include "server/passwords.h"
#include "social/avatarimage.h"
#include "tests/support/avatarfixture.h"
#include "tests/support/clientrequests.h"
#include "tests/support/directpeer.h"
#include "tests/support/friendpair.h"
#include "tests/support/groupfixture.h"
#include "tests/support/grouppeers.h"
#include "tests/support/peercall.h"
#include "tests/support/testclock.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>
#include <QtTest>

using AvatarFixture::hashOf;
using AvatarFixture::image;
using PeerCall::call;
using PeerCall::outcome;

namespace {

// The two values of the "kind" member. They decide whether "scope" is a user id or a group id.
const QString kUser = QStringLiteral("user");
const QString kGroup = QStringLiteral("group");

// One "avatar_poll" of `peer`, answered by the server or by its reply hook; true once handled.
bool polled(DirectPeer& peer)
{
    peer.client.pollAvatars();
    return QTest::qWaitFor([&] { return !peer.access.avatarPollInFlight(); }, 10000);
}

// Polls until `done` holds: the server's queues move one hop per poll.
template <typename Done>
bool pollUntil(DirectPeer& peer, Done done)
{
    return QTest::qWaitFor(
        [&] {
            // Starts a new poll only when none is running and the goal is not yet reached. `done`
            // runs on every round of the wait, so it has to be cheap and repeatable.
            if (!peer.access.avatarPollInFlight() && !done())
                peer.client.pollAvatars();
            return done();
        },
        10000);
}

// The eight members that go into the sealed box next to the image. `from` and `fromKey` name the
// sending device, `to` and `targetKey` the receiving one. A receiver compares them exactly, so an
// added or altered member makes the delivery void.
QJsonObject metadata(const QString& kind, const QString& scope, const QString& hash, const QString& from,
                     const QString& fromKey, const QString& to, const QString& targetKey)
{
    return {{QStringLiteral("purpose"), QStringLiteral("zendra.avatar.v1")},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("scope"), scope},
            {QStringLiteral("hash"), hash},
            {QStringLiteral("from"), from},
            {QStringLiteral("to"), to},
            {QStringLiteral("fromKey"), fromKey},
            {QStringLiteral("targetKey"), targetKey}};
}

// Shape of a successful "avatar_poll" reply: sealed images for this device, and requests this
// device may be able to answer.
QJsonObject pollReply(const QJsonArray& avatars, const QJsonArray& requests = {})
{
    return {{QStringLiteral("ok"), true}, {QStringLiteral("avatars"), avatars}, {QStringLiteral("requests"), requests}};
}

}

// The test functions are independent: each builds its own server and peers, so queues, caches and
// recorded requests do not carry over. Functions ending in _data supply the rows for the function
// of the same name.
class TestAvatars : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Passwords::setLightHashing(true); }

    void validPng_data()
    {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<bool>("valid");
        // 33 bytes is the shortest input with a complete PNG header: 8 for the signature plus 25
        // for the IHDR chunk (4 length, 4 type, 13 data, 4 checksum).
        QTest::newRow("33 bytes, 1 x 1") << image('a', 1, 1, 33) << true;
        QTest::newRow("32 bytes") << image('a', 1, 1, 32) << false;
        // 12288 bytes, that is 12 * 1024, is the largest accepted size; the next row is one byte
        // over.
        QTest::newRow("12288 bytes") << image('a', 64, 64, 12288) << true;
        QTest::newRow("12289 bytes") << image('a', 64, 64, 12289) << false;
        QTest::newRow("512 x 512") << image('a', 512, 512) << true;
        QTest::newRow("width 0") << image('a', 0, 64) << false;
        QTest::newRow("height 0") << image('a', 64, 0) << false;
        QTest::newRow("width 513") << image('a', 513, 64) << false;
        QTest::newRow("height 513") << image('a', 64, 513) << false;
        // Read as a signed 32-bit number this width is negative and would slip under an upper
        // limit of 512, so the dimensions have to be compared unsigned.
        QTest::newRow("width above 2^31") << image('a', 0x80000001u, 64) << false;
        QByteArray damaged = image();
        // Byte 1 is the 'P' of the PNG signature.
        damaged[1] = 'Q';
        QTest::newRow("damaged signature") << damaged << false;
        QByteArray chunk = image();
        // Bytes 8 to 11 hold the length of the first chunk, most significant byte first. Changing
        // the last one turns the mandatory 13 into 14.
        chunk[11] = 14;
        QTest::newRow("IHDR of 14 bytes") << chunk << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void validPng()
    {
        QFETCH(QByteArray, png);
        QFETCH(bool, valid);
        QCOMPARE(AvatarImage::validPng(png), valid);
    }

    // The cache holds one version per group; the list shows it only while it is the current one.
    void groupListShowsOnlyTheCurrentVersion()
    {
        TestServer server;
        DirectPeer me{server, QStringLiteral("me")};
        const QString gid = GroupFixture::make(server, me.uid);
        const QByteArray first = image('1'), second = image('2');
        // The policy carries only the hash, which names the current version. The image itself has
        // to come from the cache.
        GroupFixture::setPolicy(server, gid, {{QStringLiteral("avatarHash"), hashOf(first)}});
        QVERIFY(GroupPeers::sync(me));
        const auto shown = [&] {
            return GroupPeers::listed(me, gid).value(QStringLiteral("policy")).toObject().value(QStringLiteral("avatar"));
        };
        // With nothing cached, the member is present and an empty string; an undefined value would
        // not compare equal.
        QCOMPARE(shown(), QJsonValue(QString()));

        QSignalSpy changed(&me.client, &ChatClient::changed);
        QVERIFY(me.client.storeAvatar(true, gid, first));
        // One signal for the first store. The repeated call below also reports success but must
        // not raise the count.
        QCOMPARE(changed.size(), 1);
        QVERIFY(me.client.storeAvatar(true, gid, first));
        QCOMPARE(changed.size(), 1); // the same image again writes nothing
        QCOMPARE(shown(), QJsonValue(QString::fromLatin1(first.toBase64())));
        QCOMPARE(me.client.cachedAvatar(true, gid, hashOf(first)), first);
        QVERIFY(me.client.cachedAvatar(false, gid, hashOf(first)).isEmpty()); // a user of that id is another entry

        // The group moves to a version whose image this client does not have. The list must fall
        // back to the empty string rather than show the outdated picture, while the old entry
        // stays in the cache under its own hash.
        GroupFixture::setPolicy(server, gid, {{QStringLiteral("avatarHash"), hashOf(second)}});
        me.client.refreshGroups();
        QVERIFY(GroupPeers::settled(me));
        QCOMPARE(shown(), QJsonValue(QString()));
        QCOMPARE(me.client.cachedAvatar(true, gid, hashOf(first)), first);

        // Storing an empty image removes the entry. The "g:" prefix on the key separates groups
        // from users with the same id.
        QVERIFY(me.client.storeAvatar(true, gid, QByteArray()));
        QVERIFY(!me.client.accountStore().value(QStringLiteral("localAvatars")).toObject().contains(QStringLiteral("g:") + gid));
    }

    // An invitation's avatar is the server's to write, not a peer's: only an acceptable image
    // reaches the group window.
    void invitationAvatars_data()
    {
        QTest::addColumn<QJsonValue>("avatar");
        QTest::addColumn<bool>("kept");
        QTest::newRow("valid image") << QJsonValue(QString::fromLatin1(image().toBase64())) << true;
        QTest::newRow("oversized image") << QJsonValue(QString::fromLatin1(image('a', 64, 64, 12289).toBase64())) << false;
        // 200 bytes are within the size limit, so only the missing PNG signature can cause the
        // refusal.
        QTest::newRow("not a PNG") << QJsonValue(QString::fromLatin1(QByteArray(200, 'x').toBase64())) << false;
        // Qt's default Base64 decoder skips characters outside the alphabet and would return the
        // valid image here. The row therefore demands strict decoding.
        QTest::newRow("not Base64") << QJsonValue(QStringLiteral("%%") + QString::fromLatin1(image().toBase64())) << false;
        QTest::newRow("not a text") << QJsonValue(7) << false;
        // An undefined value marks the case in which the policy has no avatar member at all.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false;
    }
    void invitationAvatars()
    {
        QFETCH(QJsonValue, avatar);
        QFETCH(bool, kept);
        TestServer server;
        DirectPeer me{server, QStringLiteral("me")};
        QVERIFY(GroupPeers::sync(me));
        QJsonObject policy{{QStringLiteral("announcement"), QStringLiteral("hi")}};
        if (!avatar.isUndefined())
            policy.insert(QStringLiteral("avatar"), avatar);
        const QJsonObject invite{{QStringLiteral("gid"), QStringLiteral("g1")}, {QStringLiteral("name"), QStringLiteral("x")}, {QStringLiteral("policy"), policy}};
        // The hook replaces the server's answer to "groups", so the invitation reaches the client
        // exactly as written here.
        server.hooks().setReply(QStringLiteral("groups"),
                                {{QStringLiteral("ok"), true}, {QStringLiteral("groups"), QJsonArray()}, {QStringLiteral("invites"), QJsonArray{invite}}});
        me.client.refreshGroups();
        QVERIFY(GroupPeers::settled(me));

        const QJsonArray invites = me.client.groupInvites();
        QCOMPARE(invites.size(), 1);
        const QJsonObject shown = invites.first().toObject().value(QStringLiteral("policy")).toObject();
        // A bad avatar costs the invitation only that one member: the invitation stays listed and
        // its announcement is kept.
        QCOMPARE(shown.value(QStringLiteral("announcement")).toString(), QStringLiteral("hi"));
        QCOMPARE(shown.contains(QStringLiteral("avatar")), kept);
        if (kept)
            QCOMPARE(shown.value(QStringLiteral("avatar")), avatar);
    }

    // At most one "avatar_want" per version of an avatar every 10 s, on the client's clock.
    void requestsAreThrottled()
    {
        // Time is moved by hand, so the ten-second limit is tested without waiting. Declared
        // before the peers, the clock also outlives them.
        TestClock clock;
        FriendPair pair;
        const QByteArray png = image();
        AvatarFixture::setUserHash(pair.server, pair.alice.uid, hashOf(png));
        QVERIFY(pair.ready());
        pair.server.hooks().setRecording(true);
        ChatClient& bob = pair.bob.client;
        const auto wants = [&] { return pair.server.hooks().requests(QStringLiteral("avatar_want")); };

        QVERIFY(bob.avatarPng(pair.alice.uid).isEmpty());
        // The second miss for the same version falls into the same ten seconds and must not send
        // another request.
        QVERIFY(bob.avatarPng(pair.alice.uid).isEmpty());
        QTRY_COMPARE(wants().size(), 1);
        QCOMPARE(wants().first().value(QStringLiteral("kind")).toString(), kUser);
        QCOMPARE(wants().first().value(QStringLiteral("scope")).toString(), pair.alice.uid);
        QCOMPARE(wants().first().value(QStringLiteral("hash")).toString(), hashOf(png));
        QVERIFY(!wants().first().contains(QStringLiteral("gid"))); // a friend needs no group

        // A different hash for the same user counts separately: the limit applies to the version,
        // not to the person.
        bob.requestAvatar(false, pair.alice.uid, hashOf(image('b')));
        QTRY_COMPARE(wants().size(), 2);

        // At 9 s the version asked for at 0 s is still held back. The three calls after it are
        // never sent: a malformed hash, an empty hash and an empty scope.
        clock.advanceSeconds(9);
        bob.avatarPng(pair.alice.uid);
        bob.requestAvatar(false, pair.alice.uid, QStringLiteral("abc"));
        bob.requestAvatar(false, pair.alice.uid, QString());
        bob.requestAvatar(false, QString(), hashOf(png));
        // Now 10 s have passed since the first request, so the same version may be asked for
        // again. The refused attempt at 9 s did not restart the interval. The total is three: the
        // first, the one for the other hash and this one.
        clock.advanceSeconds(1);
        bob.avatarPng(pair.alice.uid);
        QTRY_COMPARE(wants().size(), 3);
        QCOMPARE(wants().last().value(QStringLiteral("hash")).toString(), hashOf(png));
        QVERIFY(pair.alice.failed.isEmpty() && pair.bob.failed.isEmpty());
    }

    // Checks 1 to 7 on deliveries: each row sends Bob one sealed delivery and says whether he
    // caches it. Alice owns the group, Bob and Carol are members; "laptop" is a second device of
    // Alice's that Bob has not verified.
    void deliveries_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("scope");  // "alice", "carol" or "group"
        QTest::addColumn<QString>("sender"); // "alice", "carol" or "laptop"
        // Members that replace or extend the sealed content after the metadata has been built, so
        // that a row differs from a valid delivery in just one point.
        QTest::addColumn<QJsonObject>("sealedChanges"); // "$carolKey" stands for Carol's device key
        QTest::addColumn<QString>("setup"); // "", "stale", "block", "admin", "damaged"
        QTest::addColumn<bool>("stored");

        const QJsonObject none;
        QTest::newRow("exact metadata") << kUser << "alice" << "alice" << none << "" << true;
        QTest::newRow("extra member") << kUser << "alice" << "alice" << QJsonObject{{"note", "x"}} << "" << false;
        // Bob's poll returns the delivery, yet the sealed content names Carol's device as its
        // target. This keeps a box made for one device from being used at another.
        QTest::newRow("another targetKey") << kUser << "alice" << "alice" << QJsonObject{{"targetKey", "$carolKey"}} << "" << false;
        QTest::newRow("another purpose") << kUser << "alice" << "alice" << QJsonObject{{"purpose", "zendra.avatar.v2"}} << "" << false;
        // The metadata still names the hash of the 'p' image while the box holds another one, so
        // the receiver has to hash what it actually received.
        QTest::newRow("image of another version") << kUser << "alice" << "alice"
                                                  << QJsonObject{{"png", QString::fromLatin1(image('z').toBase64())}} << "" << false;
        QTest::newRow("image not Base64") << kUser << "alice" << "alice" << QJsonObject{{"png", "@@@@"}} << "" << false;
        QTest::newRow("damaged image of the current hash") << kUser << "alice" << "alice" << none << "damaged" << false;
        QTest::newRow("user avatar not from its owner") << kUser << "carol" << "alice" << none << "" << false;
        QTest::newRow("version no longer current") << kUser << "alice" << "alice" << none << "stale" << false;
        QTest::newRow("untrusted device") << kUser << "alice" << "laptop" << none << "" << false;
        QTest::newRow("group avatar from the owner") << kGroup << "group" << "alice" << none << "" << true;
        // Together with the next row this shows that the sender's role decides: the same delivery
        // from Carol is refused while she is a member and accepted once she is an admin.
        QTest::newRow("group avatar from a member") << kGroup << "group" << "carol" << none << "" << false;
        QTest::newRow("group avatar from an admin") << kGroup << "group" << "carol" << none << "admin" << true;
        QTest::newRow("group avatar from a blocked owner") << kGroup << "group" << "alice" << none << "block" << false;
    }
    void deliveries()
    {
        QFETCH(QString, kind);
        QFETCH(QString, scope);
        QFETCH(QString, sender);
        QFETCH(QJsonObject, sealedChanges);
        QFETCH(QString, setup);
        QFETCH(bool, stored);

        GroupPeers g;
        QVERIFY(g.ready());
        std::unique_ptr<DirectPeer> laptop;
        // Built only for its own row. Passing Alice instead of a name makes it a further device of
        // her account.
        if (sender == QLatin1String("laptop"))
            laptop = std::make_unique<DirectPeer>(g.server, g.alice);
        if (setup == QLatin1String("admin"))
            GroupFixture::setRole(g.server, g.gid, g.carol.uid, QStringLiteral("admin"));

        const bool group = kind == kGroup;
        QByteArray png = image('p');
        // Damaged before hashing, so the hash still matches the bytes and only the format check
        // can refuse the image.
        if (setup == QLatin1String("damaged"))
            png[0] = 'X';
        const QString hash = hashOf(png);
        // In the "stale" case the server announces the 'n' image while the delivery carries 'p'
        // with a correct hash of its own.
        const QString current = setup == QLatin1String("stale") ? hashOf(image('n')) : hash;
        const QString scopeId = group ? g.gid : (scope == QLatin1String("alice") ? g.alice.uid : g.carol.uid);
        if (group)
            GroupFixture::setPolicy(g.server, g.gid, {{QStringLiteral("avatarHash"), current}});
        else
            AvatarFixture::setUserHash(g.server, scopeId, current);
        if (setup == QLatin1String("block")) {
            // The test waits until the block shows up at Bob, because a delivery handled earlier
            // would be judged without it.
            g.bob.client.blockUser(QStringLiteral("alice"));
            QTRY_VERIFY(!g.bob.client.blocked().isEmpty());
        }
        // Bob has to know the current version before the poll, since deliveries are checked
        // against it.
        QVERIFY(GroupPeers::sync(g.bob));
        // Confirms the starting point. In the blocked row Bob still knows the group's version, so
        // the refusal comes from the block and not from an unknown version.
        QCOMPARE(g.bob.client.avatarVersion(group, scopeId), setup == QLatin1String("block") && !group ? QString() : current);

        DirectPeer& from = sender == QLatin1String("carol") ? g.carol : (laptop ? *laptop : g.alice);
        // Carol's device key exists only once the peers are created, so the data row carries a
        // placeholder that is resolved here.
        if (sealedChanges.value(QStringLiteral("targetKey")) == QJsonValue(QStringLiteral("$carolKey")))
            sealedChanges.insert(QStringLiteral("targetKey"), g.carol.key);
        const QJsonObject meta = metadata(kind, scopeId, hash, from.uid, from.key, g.bob.uid, g.bob.key);
        // The hook puts the delivery straight into Bob's reply. The server's own checks are
        // bypassed, which leaves the client as the only one to refuse it.
        g.server.hooks().setReply(QStringLiteral("avatar_poll"),
                                  pollReply({AvatarFixture::delivery(meta, png, g.bob.key, from.access.deviceKey(), sealedChanges)}));
        QSignalSpy changed(&g.bob.client, &ChatClient::changed);
        QVERIFY(polled(g.bob));

        QCOMPARE(g.bob.client.cachedAvatar(group, scopeId, hash) == png, stored);
        // The spy was created after synchronising, so only this delivery is counted. A refused one
        // must not signal any change.
        QCOMPARE(changed.size(), stored ? 2 : 0); // the commit's and the delivery's own
        if (!group && stored)
            QCOMPARE(g.bob.client.avatarPng(scopeId), png);
    }

    // Requests are answered from the cache, deliveries first: an avatar that arrives in the same
    // reply already answers a request for it. The answer is sealed for the asking device only.
    void requestsInTheSameReplyAreAnswered_data()
    {
        QTest::addColumn<bool>("trustedRequester");
        QTest::newRow("friend's device") << true;
        QTest::newRow("friend's unverified device") << false;
    }
    void requestsInTheSameReplyAreAnswered()
    {
        QFETCH(bool, trustedRequester);
        FriendPair pair;
        // A second device of Bob's account, from which Bob receives his own avatar in this test.
        DirectPeer bobLaptop{pair.server, pair.bob};
        std::unique_ptr<DirectPeer> aliceLaptop;
        if (!trustedRequester)
            aliceLaptop = std::make_unique<DirectPeer>(pair.server, pair.alice);
        DirectPeer& requester = aliceLaptop ? *aliceLaptop : pair.alice;
        const QByteArray png = image('s');
        AvatarFixture::setUserHash(pair.server, pair.bob.uid, hashOf(png));
        QVERIFY(pair.ready());
        pair.server.hooks().setRecording(true);

        // The avatar belongs to Bob and travels between two of his devices, so `from` and `to` are
        // the same user and only the keys differ.
        const QJsonObject meta = metadata(kUser, pair.bob.uid, hashOf(png), pair.bob.uid, bobLaptop.key, pair.bob.uid, pair.bob.key);
        const QJsonObject request{{QStringLiteral("kind"), kUser},
                                  {QStringLiteral("scope"), pair.bob.uid},
                                  {QStringLiteral("hash"), hashOf(png)},
                                  {QStringLiteral("to"), pair.alice.uid},
                                  {QStringLiteral("targetKey"), requester.key}};
        // Bob's cache is empty when this reply arrives. The request can be answered only if the
        // delivery beside it is stored first.
        pair.server.hooks().setReply(QStringLiteral("avatar_poll"),
                                     pollReply({AvatarFixture::delivery(meta, png, pair.bob.key, bobLaptop.access.deviceKey())},
                                               {request}));
        ClientRequests bobSent(pair.bob.client);
        QVERIFY(polled(pair.bob));
        // Checked for both rows: whether the requester is trusted has no influence on Bob's
        // accepting the image for himself.
        QCOMPARE(pair.bob.client.cachedAvatar(false, pair.bob.uid, hashOf(png)), png);

        if (!trustedRequester) {
            // The image is in the cache and the asker belongs to a friend's account, so the
            // unverified device is the only reason left not to push.
            QCOMPARE(bobSent.begun(QStringLiteral("avatar_push")), 0);
            return;
        }
        QTRY_COMPARE(pair.server.hooks().requests(QStringLiteral("avatar_push")).size(), 1);
        const QJsonObject push = pair.server.hooks().requests(QStringLiteral("avatar_push")).first();
        // The push repeats these members of the request unchanged, because the server uses them to
        // find the waiting request.
        for (const char* name : {"kind", "scope", "hash", "to", "targetKey"})
            QCOMPARE(push.value(QLatin1String(name)), request.value(QLatin1String(name)));
        // Opening the box with Alice's device key and Bob's public key shows for whom it was
        // sealed and by whom.
        QJsonObject opened = MessageBox::openRelay(push.value(QStringLiteral("box")).toString(),
                                                   QByteArray::fromBase64(pair.bob.key.toLatin1()), pair.alice.access.deviceKey());
        QCOMPARE(QByteArray::fromBase64(opened.take(QStringLiteral("png")).toString().toLatin1()), png);
        // With the image taken out, exactly the eight metadata members must remain. The sender is
        // now Bob's answering device, not the laptop the image came from.
        QCOMPARE(opened, metadata(kUser, pair.bob.uid, hashOf(png), pair.bob.uid, pair.bob.key, pair.alice.uid, pair.alice.key));
    }

    void friendAvatarTravelsEndToEnd()
    {
        FriendPair pair;
        const QByteArray png = image('f');
        AvatarFixture::setUserHash(pair.server, pair.alice.uid, hashOf(png));
        QVERIFY(pair.ready());
        QVERIFY(pair.alice.client.storeAvatar(false, pair.alice.uid, png));
        QCOMPARE(pair.alice.client.avatarPng(pair.alice.uid), png);

        // The miss is what sends the request; asking for the picture and requesting it are the
        // same call.
        QVERIFY(pair.bob.client.avatarPng(pair.alice.uid).isEmpty());
        QVERIFY(polled(pair.bob)); // nothing has come yet, but the request is out
        QVERIFY(pair.bob.client.cachedAvatar(false, pair.alice.uid, hashOf(png)).isEmpty());
        // Alice's poll has to follow Bob's request: it picks the request up and triggers the push
        // from her cache.
        QVERIFY(polled(pair.alice));
        QSignalSpy changed(&pair.bob.client, &ChatClient::changed);
        // The push may still be under way when Alice's poll has ended, so Bob polls repeatedly
        // instead of once.
        QVERIFY(pollUntil(pair.bob, [&] { return !pair.bob.client.cachedAvatar(false, pair.alice.uid, hashOf(png)).isEmpty(); }));
        QCOMPARE(pair.bob.client.avatarPng(pair.alice.uid), png);
        QVERIFY(!changed.isEmpty());
        QVERIFY(pair.alice.failed.isEmpty() && pair.bob.failed.isEmpty());
    }

    // A new device of the account gets the own avatar only from a device that trusts it.
    void ownAvatarNeedsTheOtherDevicesTrust()
    {
        TestClock clock;
        TestServer server;
        DirectPeer phone{server, QStringLiteral("me")};
        DirectPeer laptop{server, phone};
        const QByteArray png = image('o');
        AvatarFixture::setUserHash(server, phone.uid, hashOf(png));
        QJsonObject store = phone.client.accountStore();
        // Removes the trust between the account's own devices from the phone's store, so to the
        // phone the laptop is an unverified device.
        store.remove(QStringLiteral("verifiedDevices"));
        QVERIFY(phone.client.commit(store));
        QVERIFY(FriendPair::sync(phone) && FriendPair::sync(laptop));
        QVERIFY(phone.client.storeAvatar(false, phone.uid, png));
        server.hooks().setRecording(true);
        ClientRequests phoneSent(phone.client), laptopSent(laptop.client);

        QVERIFY(laptop.client.avatarPng(laptop.uid).isEmpty());
        QVERIFY(polled(laptop));
        QVERIFY(polled(phone));
        // The phone has both the image and the request, but nothing is pushed. Belonging to the
        // same account does not replace verification.
        QCOMPARE(phoneSent.begun(QStringLiteral("avatar_push")) + laptopSent.begun(QStringLiteral("avatar_push")), 0);

        QVERIFY(phone.access.trustKey(phone.uid, laptop.key));
        // The laptop's first request was sent less than ten seconds ago on this clock. Without the
        // step, the next miss would be throttled and no new request would reach the phone.
        clock.advanceSeconds(10);
        QVERIFY(laptop.client.avatarPng(laptop.uid).isEmpty());
        QVERIFY(polled(phone)); // the request waits there again
        QVERIFY(pollUntil(laptop, [&] { return laptop.client.avatarPng(laptop.uid) == png; }));
        QVERIFY(phone.failed.isEmpty() && laptop.failed.isEmpty());
    }

    void groupAvatarTravelsFromOwnerToMember()
    {
        GroupPeers g;
        const QByteArray png = image('g');
        QVERIFY(g.ready());
        GroupFixture::setPolicy(g.server, g.gid, {{QStringLiteral("avatarHash"), hashOf(png)}});
        QVERIFY(g.alice.client.storeAvatar(true, g.gid, png));
        // The policy was changed after the peers were ready, so both have to fetch the groups
        // again: Alice to recognise her image as current, Bob to notice that he lacks one.
        for (DirectPeer* p : {&g.alice, &g.bob}) {
            p->client.refreshGroups();
            QVERIFY(GroupPeers::settled(*p));
        }
        // The test never asks for the picture itself. Bob's poll finds the listed version missing
        // from his cache and sends the request.
        QVERIFY(polled(g.bob)); // the group pass asks
        QVERIFY(polled(g.alice));
        QVERIFY(pollUntil(g.bob, [&] { return !g.bob.client.cachedAvatar(true, g.gid, hashOf(png)).isEmpty(); }));
        QCOMPARE(GroupPeers::listed(g.bob, g.gid).value(QStringLiteral("policy")).toObject().value(QStringLiteral("avatar")).toString(),
                 QString::fromLatin1(png.toBase64()));
    }

    // Before the first contact list a client must not use or ask for avatars, even when its store
    // already holds a hash and a matching image from earlier.
    void nothingBeforeTheContacts()
    {
        TestServer server;
        DirectPeer me{server, QStringLiteral("me")};
        const QByteArray png = image();
        QJsonObject store = me.client.accountStore();
        store.insert(QStringLiteral("selfAvatar"), hashOf(png));
        QVERIFY(me.client.commit(store));
        QVERIFY(me.client.storeAvatar(false, me.uid, png));
        ClientRequests sent(me.client);

        QCOMPARE(me.client.avatarVersion(false, me.uid), QString());
        QVERIFY(me.client.avatarPng(me.uid).isEmpty());
        me.client.pollAvatars();
        // False right after the call means that no poll was started, not that one has already
        // finished.
        QVERIFY(!me.access.avatarPollInFlight());
        QCOMPARE(sent.begun(), QStringList());
    }

    // Who may ask whom, as the server checks it. Alice and Bob are friends; Carol is a
    // stranger to both but in Alice's group with Bob; Dave is in no group.
    void serverRights_data()
    {
        QTest::addColumn<QString>("caller");
        // Uids and keys are known only after the accounts exist, so rows use placeholders that the
        // test function replaces.
        QTest::addColumn<QJsonObject>("request"); // "$x" stands for x's uid, "$gid" for the group
        QTest::addColumn<QString>("result");
        const QString hash = hashOf(image());
        const auto want = [&](const char* kind, const char* scope) {
            return QJsonObject{{"op", "avatar_want"}, {"kind", kind}, {"scope", scope}, {"hash", hash}};
        };
        // A user's avatar can also be requested through a shared group, named by the extra "gid".
        // Bob is refused Carol's without it and allowed with it.
        QJsonObject viaGroup = want("user", "$carol");
        viaGroup.insert("gid", "$gid");
        QJsonObject viaOthersGroup = want("user", "$alice");
        viaOthersGroup.insert("gid", "$gid");

        QTest::newRow("own avatar") << "alice" << want("user", "$alice") << "ok";
        QTest::newRow("a friend's") << "bob" << want("user", "$alice") << "ok";
        QTest::newRow("a stranger's") << "bob" << want("user", "$carol") << "forbidden";
        QTest::newRow("a fellow member's") << "bob" << viaGroup << "ok";
        QTest::newRow("through a group the caller is not in") << "dave" << viaOthersGroup << "forbidden";
        // The same answer as for a stranger, so the reply does not reveal whether the account
        // exists.
        QTest::newRow("an unknown account") << "bob" << want("user", "100000000009") << "forbidden";
        QTest::newRow("a group's, by a member") << "carol" << want("group", "$gid") << "ok";
        QTest::newRow("a group's, by another") << "dave" << want("group", "$gid") << "forbidden";
        QJsonObject upper = want("user", "$alice");
        upper.insert("hash", hash.toUpper());
        QTest::newRow("hash in capitals") << "bob" << upper << "invalid_input";
        QTest::newRow("kind in capitals") << "bob" << want("User", "$alice") << "invalid_input";

        // Every push in these rows is addressed to Bob, who has no request waiting. "not_found"
        // therefore means that the caller passed the checks on rights and only the request was
        // lacking.
        const auto push = [&](const char* kind, const char* scope) {
            return QJsonObject{{"op", "avatar_push"}, {"kind", kind}, {"scope", scope}, {"hash", hash},
                               {"to", "$bob"}, {"targetKey", "$bobKey"}, {"box", "AAAA"}};
        };
        QTest::newRow("push with no request") << "alice" << push("user", "$alice") << "not_found";
        QTest::newRow("push of another's avatar") << "alice" << push("user", "$carol") << "forbidden";
        QTest::newRow("push of a group's, by a member") << "carol" << push("group", "$gid") << "forbidden";
        QJsonObject large = push("user", "$alice");
        // 32769 characters, one more than 32 * 1024. The otherwise permitted push fails on its
        // size before the server looks for a request.
        large.insert("box", QString(32769, QLatin1Char('A')));
        QTest::newRow("push of an oversized box") << "alice" << large << "invalid_input";
        QJsonObject stray = push("user", "$alice");
        // The addressee is still Bob but the key is Carol's, so the pair does not name one of
        // Bob's devices.
        stray.insert("targetKey", "$carolKey");
        QTest::newRow("push to a device of another account") << "alice" << stray << "not_found";
    }
    void serverRights()
    {
        QFETCH(QString, caller);
        QFETCH(QJsonObject, request);
        QFETCH(QString, result);
        TestServer server;
        DirectPeer alice{server, QStringLiteral("alice")}, bob{server, QStringLiteral("bob")};
        DirectPeer carol{server, QStringLiteral("carol")}, dave{server, QStringLiteral("dave")};
        DirectPeer::befriend(server, alice.uid, bob.uid);
        const QString gid = GroupFixture::make(server, alice.uid, {bob.uid, carol.uid});
        const QHash<QString, DirectPeer*> peers{{"alice", &alice}, {"bob", &bob}, {"carol", &carol}, {"dave", &dave}};
        // Replaces the placeholders in place. "$gid" has to be tested first, because the last
        // branch would take it for a peer's name, find none and dereference a null pointer.
        for (auto it = request.begin(); it != request.end(); ++it) {
            const QString v = it.value().toString();
            if (v == QLatin1String("$gid"))
                it.value() = gid;
            else if (v.startsWith(QLatin1Char('$')) && v.endsWith(QLatin1String("Key")))
                it.value() = peers.value(v.mid(1, v.size() - 4))->key;
            else if (v.startsWith(QLatin1Char('$')))
                it.value() = peers.value(v.mid(1))->uid;
        }
        // The operation is passed to call() separately, so it is taken out of the request body.
        const QString op = request.take(QStringLiteral("op")).toString();
        QCOMPARE(outcome(call(server, *peers.value(caller), op, request)), result);
    }

    // A request waits for the devices that may answer it, is handed to each once (again when
    // asked for again) and never to the asking device; an answer is handed to its target once.
    void serverQueues()
    {
        TestClock clock;
        TestServer server;
        DirectPeer alice{server, QStringLiteral("alice")}, bob{server, QStringLiteral("bob")};
        DirectPeer aliceLaptop{server, alice};
        DirectPeer::befriend(server, alice.uid, bob.uid);
        const QString hash = hashOf(image());
        const QJsonObject want{{"kind", kUser}, {"scope", alice.uid}, {"hash", hash}};
        // Each call is a real poll and uses up what it returns, so the order of the comparisons
        // below matters.
        const auto requests = [&](DirectPeer& p) {
            return call(server, p, QStringLiteral("avatar_poll")).value(QStringLiteral("requests")).toArray();
        };
        QCOMPARE(outcome(call(server, bob, QStringLiteral("avatar_want"), want)), QStringLiteral("ok"));
        // Asking twice before anyone has polled leaves a single entry: Alice receives one request
        // below, not two.
        QCOMPARE(outcome(call(server, bob, QStringLiteral("avatar_want"), want)), QStringLiteral("ok"));
        const QJsonObject handed{{"kind", kUser}, {"scope", alice.uid}, {"hash", hash}, {"to", bob.uid}, {"targetKey", bob.key}};
        QCOMPARE(requests(alice), QJsonArray{handed});
        QCOMPARE(requests(aliceLaptop), QJsonArray{handed});
        QCOMPARE(requests(alice), QJsonArray());
        // Bob's own device is not offered the request it made itself.
        QCOMPARE(requests(bob), QJsonArray());
        // Repeating the request makes it available again to devices that have already received it.
        // The laptop does not poll now, so its copy is still waiting further down.
        QCOMPARE(outcome(call(server, bob, QStringLiteral("avatar_want"), want)), QStringLiteral("ok"));
        QCOMPARE(requests(alice), QJsonArray{handed});

        // Alice's own request for her avatar goes to her other device only.
        QCOMPARE(outcome(call(server, alice, QStringLiteral("avatar_want"), want)), QStringLiteral("ok"));
        QCOMPARE(requests(alice), QJsonArray());
        // Two entries: Bob's repeated request, not yet collected here, and the one Alice has just
        // made.
        QCOMPARE(requests(aliceLaptop).size(), 2);

        QJsonObject push = handed;
        push.insert(QStringLiteral("box"), QStringLiteral("AAAA"));
        QCOMPARE(outcome(call(server, alice, QStringLiteral("avatar_push"), push)), QStringLiteral("ok"));
        // The first push used up Bob's request, so the same push finds nothing left to answer.
        QCOMPARE(outcome(call(server, alice, QStringLiteral("avatar_push"), push)), QStringLiteral("not_found"));
        // Bob's view of the push: `to` and `targetKey` are gone because they name himself, and the
        // server has added the sender's uid and device key.
        const QJsonObject delivered{{"kind", kUser}, {"scope", alice.uid}, {"hash", hash}, {"from", alice.uid},
                                    {"fromKey", alice.key}, {"box", QStringLiteral("AAAA")}};
        QCOMPARE(call(server, bob, QStringLiteral("avatar_poll")).value(QStringLiteral("avatars")).toArray(), QJsonArray{delivered});
        QCOMPARE(call(server, bob, QStringLiteral("avatar_poll")).value(QStringLiteral("avatars")).toArray(), QJsonArray());

        // Unanswered requests lapse.
        QCOMPARE(outcome(call(server, bob, QStringLiteral("avatar_want"), want)), QStringLiteral("ok"));
        // Just over two minutes on the test clock. Alice has not polled since Bob's latest
        // request, so an empty result can only mean that it has expired.
        clock.advanceSeconds(121);
        QCOMPARE(requests(alice), QJsonArray());
    }
};

QTEST_GUILESS_MAIN(TestAvatars)
#include "tst_avatars.moc"
