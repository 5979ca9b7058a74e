/*
 * Checks account profiles from two sides: through a ChatClient, to see what it sends, caches and
 * reports, and through raw requests, to see what the server stores and whom it shows it to. Client
 * tests run an action inside loaded(), which waits for profileLoaded, and then compare the
 * requests noted by the server's hooks with the client's cache and store. Server tests use call()
 * or profileOf() and read the reply or the account record itself. A profile update names its
 * picture by hash while the bytes sit in the clients' caches, so the two are checked apart. Each
 * test builds its own server, so no accounts carry over.
 */
#include "core/chatclient.h"
#include "server/passwords.h"
#include "server/sessions.h"
#include "tests/support/avatarfixture.h"
#include "tests/support/directpeer.h"
#include "tests/support/friendpair.h"
#include "tests/support/groupfixture.h"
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

// Profiles carry pictures as Base64 text. Base64 output is plain ASCII, so the Latin-1 conversion
// loses nothing.
QString base64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// The profile the next profileLoaded of `peer` carries, or {} when none comes.
QJsonObject loaded(DirectPeer& peer, const std::function<void()>& start)
{
    // The spy has to exist before start() runs. wait() counts only signals that arrive while it is
    // waiting, so start() must lead to a profileLoaded that comes later from the event loop; one
    // emitted inside start() itself would end in the timeout and {}.
    QSignalSpy spy(&peer.client, &ChatClient::profileLoaded);
    start();
    if (!spy.wait(10000))
        return {};
    // Takes the first profile even if more have arrived, so a caller should have no other profile
    // request pending on this peer.
    return spy.first().at(0).toJsonObject();
}

// Everything `peer` sent before now has been answered: a profile read goes out after it and
// comes back.
bool drained(DirectPeer& peer)
{
    return !loaded(peer, [&] { peer.client.fetchProfile(QString()); }).isEmpty();
}

// Writes members straight into the stored account, past the checks of profile_set. That is how a
// test gives an account a publicUid, which profile_set refuses. Members already in the record are
// overwritten, the others stay.
void setRecord(TestServer& server, const QString& uid, const QJsonObject& members)
{
    QJsonObject account = AccountRecords::find(server.state(), uid);
    for (auto it = members.begin(); it != members.end(); ++it)
        account.insert(it.key(), it.value());
    // `account` is a local value, so the changes reach the server's state only through this put.
    AccountRecords::put(server.state(), account);
}

// Sends the identity exactly as given. ChatClient::fetchProfile rewrites an empty one first, so
// the server's own handling of identities has to be tested this way.
QJsonObject profileOf(TestServer& server, DirectPeer& caller, const QString& identity)
{
    return call(server, caller, QStringLiteral("profile_get"), {{QStringLiteral("identity"), identity}});
}

}

// Qt Test runs each private slot as a test. A slot ending in _data runs before its namesake and
// fills the table from which QFETCH reads one row per run.
class TestProfiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this slot by its name once before all others, so the switch is set before the
    // first TestServer is built.
    void initTestCase() { Passwords::setLightHashing(true); }

    // The client turns an empty identity into "uid:" plus its own uid before sending, while a
    // prefixed identity such as "username:bob" goes out unchanged.
    void fetchNamesTheOwnAccountWhenEmpty()
    {
        FriendPair pair;
        QVERIFY(pair.ready());
        const QJsonObject own = loaded(pair.alice, [&] { pair.alice.client.fetchProfile(QString()); });
        QCOMPARE(own.value(QStringLiteral("uid")).toString(), pair.alice.uid);
        QCOMPARE(own.value(QStringLiteral("username")).toString(), QStringLiteral("alice"));
        // No picture was set, so the member reads as an empty string.
        QCOMPARE(own.value(QStringLiteral("avatar")).toString(), QString());
        const QJsonObject bob = loaded(pair.alice, [&] { pair.alice.client.fetchProfile(QStringLiteral("username:bob")); });
        QCOMPARE(bob.value(QStringLiteral("uid")).toString(), pair.bob.uid);

        // Exactly two requests also shows that neither fetch caused a second profile_get and that
        // setting up the pair sent none.
        const QList<QJsonObject> sent = pair.server.hooks().requests(QStringLiteral("profile_get"));
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).value(QStringLiteral("identity")).toString(), QStringLiteral("uid:") + pair.alice.uid);
        QCOMPARE(sent.at(1).value(QStringLiteral("identity")).toString(), QStringLiteral("username:bob"));
        QVERIFY(pair.alice.failed.isEmpty());
    }

    // The server learns the hash, the cache gets the picture only once the server took it, and a
    // friend then fetches it from the device.
    void aNewAvatarTravelsOnceAccepted()
    {
        FriendPair pair;
        QVERIFY(pair.ready());
        // Holding the reply back for 300 ms opens a window in which the request has arrived but is
        // not yet accepted. The empty cache is checked inside that window, and spy.wait() further
        // down needs the signal to be still to come.
        pair.server.hooks().setDelay(QStringLiteral("profile_set"), 300);
        const QByteArray png = image('p');
        QSignalSpy spy(&pair.alice.client, &ChatClient::profileLoaded);
        pair.alice.client.updateProfile({{QStringLiteral("avatar"), base64(png)}, {QStringLiteral("nickname"), QStringLiteral("Al")}});
        QTRY_COMPARE(pair.server.hooks().requests(QStringLiteral("profile_set")).size(), 1);
        const QJsonObject fields =
            pair.server.hooks().requests(QStringLiteral("profile_set")).first().value(QStringLiteral("fields")).toObject();
        // Comparing the whole object proves that the client replaced "avatar" by "avatarHash": the
        // picture bytes are not sent along under any other member.
        QCOMPARE(fields, (QJsonObject{{QStringLiteral("avatarHash"), hashOf(png)}, {QStringLiteral("nickname"), QStringLiteral("Al")}}));
        QVERIFY(pair.alice.client.cachedAvatar(false, pair.alice.uid, hashOf(png)).isEmpty());

        QVERIFY(spy.wait(10000));
        // The hash and nickname describe what was accepted, and "avatar" holds the picture again
        // as Base64, which now is in the cache as well.
        const QJsonObject profile = spy.first().at(0).toJsonObject();
        QCOMPARE(profile.value(QStringLiteral("avatarHash")).toString(), hashOf(png));
        QCOMPARE(profile.value(QStringLiteral("avatar")).toString(), base64(png));
        QCOMPARE(profile.value(QStringLiteral("nickname")).toString(), QStringLiteral("Al"));
        QCOMPARE(pair.alice.client.cachedAvatar(false, pair.alice.uid, hashOf(png)), png);
        pair.server.hooks().setDelay(QStringLiteral("profile_set"), 0);

        // The refresh the update starts brings the new version home.
        QTRY_COMPARE(pair.alice.client.avatarVersion(false, pair.alice.uid), hashOf(png));
        QVERIFY(FriendPair::sync(pair.bob));
        // After a sync Bob knows which version is current but does not have the bytes yet; the
        // next line checks that the two are kept apart.
        QCOMPARE(pair.bob.client.avatarVersion(false, pair.alice.uid), hashOf(png));
        QVERIFY(pair.bob.client.avatarPng(pair.alice.uid).isEmpty());
        // The picture comes from Alice's device, so both clients have to keep polling until it
        // reaches Bob. qWaitFor runs the condition again and again while handling events, and each
        // pass starts a poll only for a client whose previous one has ended.
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (!pair.alice.access.avatarPollInFlight())
                    pair.alice.client.pollAvatars();
                if (!pair.bob.access.avatarPollInFlight())
                    pair.bob.client.pollAvatars();
                return pair.bob.client.avatarPng(pair.alice.uid) == png;
            },
            10000));

        // An update without a picture leaves the cache be and still shows the cached one.
        const QJsonObject later = loaded(pair.alice, [&] { pair.alice.client.updateProfile({{QStringLiteral("status"), QStringLiteral("busy")}}); });
        QCOMPARE(later.value(QStringLiteral("avatar")).toString(), base64(png));
        QCOMPARE(later.value(QStringLiteral("status")).toString(), QStringLiteral("busy"));
        QVERIFY(pair.alice.failed.isEmpty() && pair.bob.failed.isEmpty());
    }

    // An avatar that is present but empty means removal, unlike an update that leaves the member
    // out. The server is sent an empty avatarHash, and the locally kept picture goes too.
    void clearingTheAvatarForgetsIt()
    {
        FriendPair pair;
        QVERIFY(pair.ready());
        const QByteArray png = image('c');
        QVERIFY(!loaded(pair.alice, [&] { pair.alice.client.updateProfile({{QStringLiteral("avatar"), base64(png)}}); }).isEmpty());
        // Shows that there is something to forget; without this the emptiness check at the end
        // would pass even if nothing had ever been stored.
        QVERIFY(!pair.alice.client.accountStore().value(QStringLiteral("localAvatars")).toObject().isEmpty());

        const QJsonObject profile = loaded(pair.alice, [&] { pair.alice.client.updateProfile({{QStringLiteral("avatar"), QString()}}); });
        // last() is needed because the first profile_set was the one that set the picture.
        QCOMPARE(pair.server.hooks().requests(QStringLiteral("profile_set")).last().value(QStringLiteral("fields")).toObject(),
                 (QJsonObject{{QStringLiteral("avatarHash"), QString()}}));
        QCOMPARE(profile.value(QStringLiteral("avatarHash")).toString(), QString());
        QCOMPARE(profile.value(QStringLiteral("avatar")).toString(), QString());
        QVERIFY(pair.alice.client.accountStore().value(QStringLiteral("localAvatars")).toObject().isEmpty());
    }

    void unacceptablePicturesStayHere_data()
    {
        QTest::addColumn<QString>("avatar");
        const QString valid = base64(image('v'));
        // QByteArray::fromBase64 skips characters outside the alphabet by default, so this row and
        // the next would decode to the valid picture if the text were not checked strictly. Both
        // put the extra character after the first 20.
        QTest::newRow("a stray character") << valid.left(20) + QLatin1Char('*') + valid.mid(20);
        QTest::newRow("a line break") << valid.left(20) + QLatin1Char('\n') + valid.mid(20);
        // Correct Base64, but the 200 decoded bytes do not begin with a PNG signature.
        QTest::newRow("not a PNG") << base64(QByteArray(200, 'x'));
        // 12289 is 12 * 1024 + 1, and the width of 513 in the next row is 512 + 1, so each row
        // breaks one limit by the smallest step.
        QTest::newRow("one byte too many") << base64(image('v', 64, 64, 12289));
        QTest::newRow("wider than 512") << base64(image('v', 513, 64));
    }
    void unacceptablePicturesStayHere()
    {
        QFETCH(QString, avatar);
        FriendPair pair;
        QVERIFY(pair.ready());
        QSignalSpy spy(&pair.alice.client, &ChatClient::profileLoaded);
        // The nickname is acceptable by itself, so the test also shows that a bad picture holds
        // back the whole update and not just its own member.
        pair.alice.client.updateProfile({{QStringLiteral("avatar"), avatar}, {QStringLiteral("nickname"), QStringLiteral("x")}});
        // Compared without waiting: the client refuses the picture within updateProfile, before
        // any request goes out.
        QCOMPARE(pair.alice.lastFailure(), QStringLiteral("头像文件无效。"));
        QVERIFY(spy.isEmpty());
        // Gives a wrongly sent profile_set time to arrive. Without it the empty request list below
        // could simply mean that the list was read too early.
        QVERIFY(drained(pair.alice));
        QVERIFY(pair.server.hooks().requests(QStringLiteral("profile_set")).isEmpty());
        QVERIFY(pair.alice.client.accountStore().value(QStringLiteral("localAvatars")).toObject().isEmpty());
    }

    // The server refuses a nickname over 64 characters: the common reporting says so, nothing is
    // cached and the profile stays as it was.
    void aRefusedUpdateChangesNothing()
    {
        FriendPair pair;
        QVERIFY(pair.ready());
        const QByteArray png = image('r');
        QSignalSpy spy(&pair.alice.client, &ChatClient::profileLoaded);
        // The picture is valid and the nickname has 65 characters, one too many. The client does
        // not check that length itself, so the refusal comes from the server and the request
        // really travels.
        pair.alice.client.updateProfile({{QStringLiteral("avatar"), base64(png)}, {QStringLiteral("nickname"), QString(65, QChar(0x540d))}});
        // This failure arrives with the server's reply, so it has to be waited for.
        QTRY_COMPARE(pair.alice.lastFailure(), QStringLiteral("服务器返回 invalid_input"));
        QVERIFY(spy.isEmpty());
        QVERIFY(pair.alice.client.cachedAvatar(false, pair.alice.uid, hashOf(png)).isEmpty());
        const QJsonObject record = AccountRecords::find(pair.server.state(), pair.alice.uid);
        // Looks at the record itself. The hash was fine but is missing too, so an update is
        // applied as a whole or not at all.
        QVERIFY(!record.contains(QStringLiteral("nickname")));
        QVERIFY(!record.contains(QStringLiteral("avatarHash")));
    }

    // Only the version this device knows as current is filled in or asked for.
    void fetchedPicturesComeFromTheCache_data()
    {
        QTest::addColumn<bool>("friends");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<bool>("filled");
        QTest::addColumn<int>("wants");
        QTest::newRow("a friend's cached picture") << true << true << true << 0;
        // The friend's version is known but its bytes are missing, so "avatar" stays empty and the
        // client sends one avatar_want.
        QTest::newRow("a friend's picture not cached yet") << true << false << false << 1;
        // The bytes are in the cache, yet "avatar" stays empty: sync tells the client no current
        // version for a stranger, so it neither uses the cached picture nor asks for one.
        QTest::newRow("a stranger's picture") << false << true << false << 0;
    }
    void fetchedPicturesComeFromTheCache()
    {
        QFETCH(bool, friends);
        QFETCH(bool, cached);
        QFETCH(bool, filled);
        QFETCH(int, wants);
        TestServer server;
        DirectPeer alice(server, QStringLiteral("alice"));
        DirectPeer bob(server, QStringLiteral("bob"));
        const QByteArray png = image('k');
        // Puts the hash on the server directly. Bob's client never handles the picture, so
        // whatever Alice shows must come from her own cache.
        AvatarFixture::setUserHash(server, bob.uid, hashOf(png));
        if (friends)
            DirectPeer::befriend(server, alice.uid, bob.uid);
        // Has to follow befriend(), as it is this sync that tells Alice's client the current
        // version of her friend's picture.
        QVERIFY(FriendPair::sync(alice));
        if (cached)
            QVERIFY(alice.client.storeAvatar(false, bob.uid, png));

        const QJsonObject profile = loaded(alice, [&] { alice.client.fetchProfile(bob.uid); });
        QCOMPARE(profile.value(QStringLiteral("avatarHash")).toString(), hashOf(png));
        QCOMPARE(profile.value(QStringLiteral("avatar")).toString(), filled ? base64(png) : QString());
        // An avatar_want caused by the fetch must have reached the server before it is counted.
        // The rows that expect 0 would otherwise pass without proving anything.
        QVERIFY(drained(alice));
        QCOMPARE(server.hooks().requests(QStringLiteral("avatar_want")).size(), wants);
    }

    // ---- the server's side

    void identityForms_data()
    {
        QTest::addColumn<QString>("target"); // "self", "friend" or "stranger"
        QTest::addColumn<bool>("discoverable");
        QTest::addColumn<QString>("form");   // "uid", "uid:", "public", "name", "username:"
        QTest::addColumn<QString>("expected");
        // These loops give 5 + 3 + 6 = 14 rows. The rule behind them: a uid or public uid finds
        // any account, whereas a name finds a hidden account only for a friend or for the account
        // itself.
        for (const char* form : {"uid", "uid:", "public", "name", "username:"})
            QTest::addRow("discoverable stranger by %s", form) << "stranger" << true << form << "ok";
        for (const char* form : {"uid", "uid:", "public"})
            QTest::addRow("hidden stranger by %s", form) << "stranger" << false << form << "ok";
        for (const char* form : {"name", "username:"}) {
            QTest::addRow("hidden stranger by %s", form) << "stranger" << false << form << "not_found";
            QTest::addRow("hidden friend by %s", form) << "friend" << false << form << "ok";
            QTest::addRow("hidden self by %s", form) << "self" << false << form << "ok";
        }
    }
    void identityForms()
    {
        QFETCH(QString, target);
        QFETCH(bool, discoverable);
        QFETCH(QString, form);
        QFETCH(QString, expected);
        TestServer server;
        DirectPeer alice(server, QStringLiteral("alice"));
        DirectPeer bob(server, QStringLiteral("bob"));
        // The account being looked up. Alice does the asking in every row, so for "self" she looks
        // up her own account.
        DirectPeer& named = target == QLatin1String("self") ? alice : bob;
        const QString publicUid = QStringLiteral("880000000001");
        setRecord(server, named.uid, {{QStringLiteral("discoverable"), discoverable}, {QStringLiteral("publicUid"), publicUid}});
        if (target == QLatin1String("friend"))
            DirectPeer::befriend(server, alice.uid, bob.uid);
        const QString name = target == QLatin1String("self") ? QStringLiteral("alice") : QStringLiteral("bob");
        // Maps the short form from the row to a real identity. The bare forms carry no prefix, so
        // the server has to work out for itself which kind it was given.
        const QHash<QString, QString> identities{{QStringLiteral("uid"), named.uid},
                                                 {QStringLiteral("uid:"), QStringLiteral("uid:") + named.uid},
                                                 {QStringLiteral("public"), publicUid},
                                                 {QStringLiteral("name"), name},
                                                 {QStringLiteral("username:"), QStringLiteral("username:") + name}};
        const QJsonObject reply = profileOf(server, alice, identities.value(form));
        QCOMPARE(outcome(reply), expected);
        if (expected == QLatin1String("ok")) {
            QCOMPARE(reply.value(QStringLiteral("uid")).toString(), named.uid);
            QCOMPARE(reply.value(QStringLiteral("publicUid")).toString(), publicUid);
            // The default of true makes a missing member fail in the rows where the account is
            // hidden.
            QCOMPARE(reply.value(QStringLiteral("discoverable")).toBool(true), discoverable);
            // These members of an account must not leave the server in a profile, not even when
            // Alice reads her own.
            for (const char* hidden : {"key", "devices", "recoveryKey", "password"})
                QVERIFY2(!reply.contains(QLatin1String(hidden)), hidden);
        }
    }

    void unknownIdentities_data()
    {
        QTest::addColumn<QJsonValue>("identity");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no such name") << QJsonValue(QStringLiteral("nobody")) << "not_found";
        QTest::newRow("no such uid") << QJsonValue(QStringLiteral("uid:999999999999")) << "not_found";
        // On the server an empty identity names nobody. Reading it as the own account is done by
        // the client alone.
        QTest::newRow("empty") << QJsonValue(QString()) << "not_found";
        // A value of the wrong type is an input error and is told apart from a lookup that finds
        // nothing.
        QTest::newRow("not text") << QJsonValue(12) << "invalid_input";
    }
    void unknownIdentities()
    {
        QFETCH(QJsonValue, identity);
        QFETCH(QString, expected);
        TestServer server;
        DirectPeer alice(server, QStringLiteral("alice"));
        QCOMPARE(outcome(call(server, alice, QStringLiteral("profile_get"), {{QStringLiteral("identity"), identity}})), expected);
    }

    // Presence only for the account itself and its friends, and only as its switches allow.
    void presenceBySwitchAndRelationship_data()
    {
        QTest::addColumn<QString>("relationship");
        QTest::addColumn<bool>("showOnline");
        QTest::addColumn<bool>("showLastSeen");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("lastSeen");
        QTest::newRow("self") << "self" << true << true << true << true;
        // The switches apply to the account's own view as well.
        QTest::newRow("self, both off") << "self" << false << false << false << false;
        QTest::newRow("friend") << "friend" << true << true << true << true;
        QTest::newRow("friend, online off") << "friend" << false << true << false << true;
        QTest::newRow("friend, last seen off") << "friend" << true << false << true << false;
        // Both switches are on and still nothing is shown, so the relationship is decided
        // separately from the switches.
        QTest::newRow("stranger") << "stranger" << true << true << false << false;
    }
    void presenceBySwitchAndRelationship()
    {
        QFETCH(QString, relationship);
        QFETCH(bool, showOnline);
        QFETCH(bool, showLastSeen);
        QFETCH(bool, online);
        QFETCH(bool, lastSeen);
        TestClock clock;
        TestServer server;
        DirectPeer alice(server, QStringLiteral("alice"));
        DirectPeer bob(server, QStringLiteral("bob"));
        DirectPeer& target = relationship == QLatin1String("self") ? alice : bob;
        if (relationship == QLatin1String("friend"))
            DirectPeer::befriend(server, alice.uid, bob.uid);
        // The target sends this request itself, and that does two jobs: it sets the switches, and
        // it counts as the target's latest request. Without it Bob would never have been seen, and
        // the friend rows would have no lastSeen to show.
        QCOMPARE(outcome(call(server, target, QStringLiteral("profile_set"),
                              {{QStringLiteral("fields"), QJsonObject{{QStringLiteral("showOnline"), showOnline},
                                                                      {QStringLiteral("showLastSeen"), showLastSeen}}}})),
                 QStringLiteral("ok"));
        const QJsonObject reply = profileOf(server, alice, target.uid);
        // Withheld presence is left out of the reply altogether. A value of false would still tell
        // the caller something.
        QCOMPARE(reply.contains(QStringLiteral("online")), online);
        QCOMPARE(reply.contains(QStringLiteral("lastSeen")), lastSeen);
        if (online)
            QCOMPARE(reply.value(QStringLiteral("online")).toBool(), true);
        if (lastSeen)
            QCOMPARE(reply.value(QStringLiteral("lastSeen")).toInteger(), clock.seconds());
    }

    // Online while the last request is recent and a session lives; last seen stays.
    void onlineFollowsTheLastRequest()
    {
        TestClock clock;
        TestServer server;
        DirectPeer alice(server, QStringLiteral("alice"));
        DirectPeer bob(server, QStringLiteral("bob"));
        DirectPeer::befriend(server, alice.uid, bob.uid);
        // Each use sends a new profile_get from Alice. Her requests do not count as activity of
        // Bob, so looking does not change the result.
        const auto bobAsAliceSees = [&] { return profileOf(server, alice, bob.uid); };
        QVERIFY(!bobAsAliceSees().contains(QStringLiteral("lastSeen"))); // never seen since the start
        // The default of true means that a missing member would fail here: for a friend, "online"
        // is present and false.
        QCOMPARE(bobAsAliceSees().value(QStringLiteral("online")).toBool(true), false);

        const qint64 seen = clock.seconds();
        QCOMPARE(outcome(call(server, bob, QStringLiteral("contacts"))), QStringLiteral("ok"));
        // The limit is inclusive. At 60 seconds after the request Bob is still online, and one
        // more second, 61 in all, takes him offline.
        clock.advanceSeconds(60);
        QCOMPARE(bobAsAliceSees().value(QStringLiteral("online")).toBool(), true);
        clock.advanceSeconds(1);
        QCOMPARE(bobAsAliceSees().value(QStringLiteral("online")).toBool(true), false);
        // Still the time of Bob's request, not the moment at which he went offline.
        QCOMPARE(bobAsAliceSees().value(QStringLiteral("lastSeen")).toInteger(), seen);

        QCOMPARE(outcome(call(server, bob, QStringLiteral("contacts"))), QStringLiteral("ok"));
        QCOMPARE(bobAsAliceSees().value(QStringLiteral("online")).toBool(), true);
        // No time passes here, so the change to offline can come only from the lost session. The
        // last seen time of the second request survives it.
        Sessions::drop(server.state(), bob.uid);
        QCOMPARE(bobAsAliceSees().value(QStringLiteral("online")).toBool(true), false);
        QCOMPARE(bobAsAliceSees().value(QStringLiteral("lastSeen")).toInteger(), clock.seconds());
    }

    void everyFieldIsChecked_data()
    {
        QTest::addColumn<QJsonValue>("fields");
        QTest::addColumn<QString>("expected");
        const auto with = [](const char* name, const QJsonValue& value) { return QJsonValue(QJsonObject{{QLatin1String(name), value}}); };
        const QString hash = hashOf(image('h'));
        // This character takes three bytes in UTF-8, so the accepted nickname is 192 bytes long:
        // the limit of 64 counts characters, not bytes.
        QTest::newRow("nickname of 64") << with("nickname", QString(64, QChar(0x540d))) << "ok";
        QTest::newRow("nickname of 65") << with("nickname", QString(65, QLatin1Char('n'))) << "invalid_input";
        QTest::newRow("signature of 240") << with("signature", QString(240, QLatin1Char('s'))) << "ok";
        QTest::newRow("signature of 241") << with("signature", QString(241, QLatin1Char('s'))) << "invalid_input";
        QTest::newRow("status of 64") << with("status", QString(64, QLatin1Char('t'))) << "ok";
        QTest::newRow("status of 65") << with("status", QString(65, QLatin1Char('t'))) << "invalid_input";
        QTest::newRow("nickname not text") << with("nickname", 7) << "invalid_input";
        QTest::newRow("switch off") << with("discoverable", false) << "ok";
        QTest::newRow("switch as text") << with("allowStrangers", QStringLiteral("true")) << "invalid_input";
        QTest::newRow("avatar hash") << with("avatarHash", hash) << "ok";
        QTest::newRow("no avatar") << with("avatarHash", QString()) << "ok";
        // The hash has one accepted spelling, 64 lower-case characters. The next row is one
        // character short.
        QTest::newRow("upper-case hash") << with("avatarHash", hash.toUpper()) << "invalid_input";
        QTest::newRow("short hash") << with("avatarHash", hash.left(63)) << "invalid_input";
        // This row and the three after it name things an account has but may not change through
        // profile_set. They are refused rather than skipped.
        QTest::newRow("the user name") << with("username", QStringLiteral("mallory")) << "invalid_input";
        QTest::newRow("the public uid") << with("publicUid", QStringLiteral("100000000001")) << "invalid_input";
        QTest::newRow("the account key") << with("key", QStringLiteral("AAAA")) << "invalid_input";
        QTest::newRow("presence") << with("online", true) << "invalid_input";
        // The status is valid and showOnline is a number instead of a bool. One bad member has to
        // refuse the good one as well.
        QTest::newRow("a good and a bad member")
            << QJsonValue(QJsonObject{{QStringLiteral("status"), QStringLiteral("here")}, {QStringLiteral("showOnline"), 1}})
            << "invalid_input";
        QTest::newRow("fields not an object") << QJsonValue(QStringLiteral("nickname")) << "invalid_input";
        // An empty object is a valid request that changes nothing, unlike the string in the row
        // above, which is no object at all.
        QTest::newRow("nothing to change") << QJsonValue(QJsonObject()) << "ok";
    }
    void everyFieldIsChecked()
    {
        QFETCH(QJsonValue, fields);
        QFETCH(QString, expected);
        TestServer server;
        DirectPeer alice(server, QStringLiteral("alice"));
        // Taken before the request, to prove later that a refusal left no trace.
        const QJsonObject before = AccountRecords::find(server.state(), alice.uid);
        const QJsonObject reply = call(server, alice, QStringLiteral("profile_set"), {{QStringLiteral("fields"), fields}});
        QCOMPARE(outcome(reply), expected);
        const QJsonObject after = profileOf(server, alice, alice.uid);
        if (expected != QLatin1String("ok")) {
            // Compares the whole record and not just the members sent, so a partly applied update
            // would show up here.
            QCOMPARE(AccountRecords::find(server.state(), alice.uid), before);
            return;
        }
        const QJsonObject set = fields.toObject();
        // Every member must come back in the reply to profile_set and again in a separate read,
        // which shows that it was stored and not merely echoed. For the empty object the loop does
        // not run.
        for (auto it = set.begin(); it != set.end(); ++it) {
            QCOMPARE(reply.value(it.key()), it.value());
            QCOMPARE(after.value(it.key()), it.value());
        }
        QCOMPARE(after.value(QStringLiteral("username")).toString(), QStringLiteral("alice"));
    }

    // What the contact rows and group member records show comes from the same record.
    void aNewHashShowsWhereverTheAccountIs()
    {
        TestServer server;
        DirectPeer alice(server, QStringLiteral("alice"));
        DirectPeer bob(server, QStringLiteral("bob"));
        DirectPeer carol(server, QStringLiteral("carol"));
        DirectPeer::befriend(server, alice.uid, bob.uid);
        // Carol shares a group with Alice but is not her friend, so the hash can reach her only
        // through the member record.
        GroupFixture::make(server, carol.uid, {alice.uid});
        const QString hash = hashOf(image('s'));
        QCOMPARE(outcome(call(server, alice, QStringLiteral("profile_set"),
                              {{QStringLiteral("fields"), QJsonObject{{QStringLiteral("avatarHash"), hash},
                                                                      {QStringLiteral("nickname"), QStringLiteral("Al")}}}})),
                 QStringLiteral("ok"));

        QCOMPARE(call(server, alice, QStringLiteral("contacts")).value(QStringLiteral("selfAvatar")).toString(), hash);
        // first() is enough because Alice is Bob's only friend.
        const QJsonObject row = call(server, bob, QStringLiteral("contacts")).value(QStringLiteral("friends")).toArray().first().toObject();
        QCOMPARE(row.value(QStringLiteral("avatarHash")).toString(), hash);
        QCOMPARE(row.value(QStringLiteral("nickname")).toString(), QStringLiteral("Al"));
        // The comparison sits inside a search through the members, whose order is not assumed.
        // Without this flag the test would pass if Alice were missing from the list.
        bool listed = false;
        const QJsonArray groups = call(server, carol, QStringLiteral("groups")).value(QStringLiteral("groups")).toArray();
        for (const QJsonValue& member : groups.first().toObject().value(QStringLiteral("members")).toArray())
            if (member.toObject().value(QStringLiteral("uid")).toString() == alice.uid) {
                QCOMPARE(member.toObject().value(QStringLiteral("avatarHash")).toString(), hash);
                listed = true;
            }
        QVERIFY(listed);
    }
};

QTEST_MAIN(TestProfiles)
#include "tst_profiles.moc"
