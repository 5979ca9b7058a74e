/*
 * Drives the contact ops of a test server through JSON calls and checks both the replies and the
 * lists that the accounts see afterwards. Helpers add accounts to the server state, send a call
 * under an account's token, and reduce a reply to one word or to lists of uids, so that most
 * checks fit on a line. Each test builds its own server and accounts, so nothing carries over
 * between tests or data rows. Relations are changed by request, accept, reject, block and unblock,
 * and read back with the contacts op from either side; a few checks ask Contacts directly.
 */
#include "server/contacts.h"
#include "server/accountrecords.h"
#include "server/contacts.h"
#include "tests/support/testclock.h"
#include "tests/support/testserver.h"

#include <QtTest>

#include <sodium.h>

namespace {

// A well-formed 32-byte key in base64, 44 characters long, made of one repeated byte. It stands
// for keys whose content doesn't matter, such as the recovery key k(99) or a device k(7) that no
// account here has.
QString k(int n)
{
    return QString::fromLatin1(QByteArray(32, char(n)).toBase64());
}

// An account made directly in the server's state, with a session for its first device: the
// password hashing of a real sign-up adds nothing to these ops.
struct Account {
    QString uid;
    QString username;
    // Both the account key and the key of the account's only device.
    QString key;
    QString token;
};

// The key pair is real but the secret half is dropped on return, because the boxes in these tests
// are plain words that nobody opens. The uid is drawn by the server, so tests must take it from
// the returned Account and not assume a value.
Account makeAccount(TestServer& server, const QString& username)
{
    // Both buffers start uninitialised; the next two calls fill all 32 bytes of each, the secret
    // first because the public key is computed from it.
    QByteArray secret(32, Qt::Uninitialized), pub(32, Qt::Uninitialized);
    randombytes_buf(secret.data(), size_t(secret.size()));
    crypto_scalarmult_base(reinterpret_cast<unsigned char*>(pub.data()), reinterpret_cast<const unsigned char*>(secret.constData()));
    Account a{AccountRecords::newUid(server.state()), username, QString::fromLatin1(pub.toBase64()), QString()};
    AccountRecords::add(server.state(),
                             {{QStringLiteral("uid"), a.uid},
                              {QStringLiteral("username"), username},
                              {QStringLiteral("key"), a.key},
                              {QStringLiteral("recoveryKey"), k(99)},
                              {QStringLiteral("devices"), QJsonArray{QJsonObject{{QStringLiteral("key"), a.key},
                                                                                 {QStringLiteral("status"), QStringLiteral("active")}}}}});
    // Binds the session to the account's only device. The server names that device as senderKey
    // when the account sends a per-device note.
    a.token = server.createSession(a.uid, a.key);
    return a;
}

// The op, version and token are inserted last, so they replace members of the same name. An
// unsuccessful reply is returned like any other and is told apart by outcome().
QJsonObject call(TestServer& server, const Account& caller, const QString& op, QJsonObject members = {})
{
    members.insert(QStringLiteral("op"), op);
    members.insert(QStringLiteral("v"), 1);
    members.insert(QStringLiteral("token"), caller.token);
    return server.call(members);
}

// Folds a reply into one word: the error if ok is false or missing, otherwise the status, or "ok"
// when there is no status. A sent request gives "sent", an accept gives "ok". The word alone
// doesn't say whether it came from an error or a status.
QString outcome(const QJsonObject& reply)
{
    if (!reply.value(QStringLiteral("ok")).toBool())
        return reply.value(QStringLiteral("error")).toString();
    return reply.value(QStringLiteral("status")).toString(QStringLiteral("ok"));
}

// The usual members of a request, with anything extra in "more". A peer, source or activity given
// there is overwritten, so tests of bad values for these must build the object themselves.
QJsonObject request(const QString& peer, QJsonObject more = {})
{
    more.insert(QStringLiteral("peer"), peer);
    more.insert(QStringLiteral("source"), QStringLiteral("search"));
    more.insert(QStringLiteral("activity"), true);
    return more;
}

// Keeps the order of the rows, which the blocked list relies on. A missing list gives the same
// empty result as an empty one; the test for new accounts is what pins that the lists are present.
QStringList uids(const QJsonValue& rows)
{
    QStringList out;
    for (const QJsonValue& v : rows.toArray())
        out.append(v.toObject().value(QStringLiteral("uid")).toString());
    return out;
}

struct Lists {
    QStringList friends, requests, blocked;
};
// All three lists come from one reply, so they show the same moment.
Lists lists(TestServer& server, const Account& who)
{
    const QJsonObject reply = call(server, who, QStringLiteral("contacts"));
    return {uids(reply.value(QStringLiteral("friends"))), uids(reply.value(QStringLiteral("requests"))),
            uids(reply.value(QStringLiteral("blocked")))};
}

}

class TestServerContacts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // libsodium must be initialised before makeAccount() uses it. It returns 0 the first time, 1
    // if already initialised and -1 on failure, hence the comparison with >= 0.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void aNewAccountHasEmptyLists()
    {
        TestServer server;
        const Account alice = makeAccount(server, QStringLiteral("alice"));
        const QJsonObject reply = call(server, alice, QStringLiteral("contacts"));
        // Compares the whole object, so a member added to the reply fails here as well as one that
        // is missing.
        QCOMPARE(reply,
                 (QJsonObject{{QStringLiteral("ok"), true},
                              {QStringLiteral("friends"), QJsonArray()},
                              {QStringLiteral("requests"), QJsonArray()},
                              {QStringLiteral("blocked"), QJsonArray()}, // always, so a client can insist on it
                              {QStringLiteral("selfAvatar"), QString()},
                              {QStringLiteral("friendRevision"), 0}}));
    }

    void aRequestAcceptedMakesFriends()
    {
        TestServer server;
        const Account alice = makeAccount(server, QStringLiteral("alice"));
        const Account bob = makeAccount(server, QStringLiteral("bob"));

        QCOMPARE(outcome(call(server, alice, QStringLiteral("request"),
                              request(bob.uid, {{QStringLiteral("id"), QStringLiteral("n-1")},
                                                {QStringLiteral("box"), QStringLiteral("sealed")}}))),
                 QStringLiteral("sent"));
        // The repeat carries no note and must not add a second row or wipe the first note; the
        // size check and the noteWire comparison below would show either.
        QCOMPARE(outcome(call(server, alice, QStringLiteral("request"), request(bob.uid))), QStringLiteral("already_pending"));
        QCOMPARE(lists(server, alice).requests, QStringList()); // only the receiver sees it

        const QJsonArray incoming = call(server, bob, QStringLiteral("contacts")).value(QStringLiteral("requests")).toArray();
        QCOMPARE(incoming.size(), 1);
        QJsonObject row = incoming.at(0).toObject();
        // The id can't be predicted, so it is taken out of the row before the comparison and kept
        // for the accept below. It only has to be non-empty.
        const QString requestId = row.take(QStringLiteral("requestId")).toString();
        QVERIFY(!requestId.isEmpty());
        // The time is read from the reply and expected back in both places. The comparison thus
        // pins that the row and its note carry the same time, not which time that is.
        const QJsonValue created = row.value(QStringLiteral("created"));
        // An exact match also shows that a note with a single box has no multi or senderKey
        // member, unlike one sealed per device.
        QCOMPARE(row, (QJsonObject{{QStringLiteral("uid"), alice.uid},
                                   {QStringLiteral("username"), alice.username},
                                   {QStringLiteral("key"), alice.key},
                                   {QStringLiteral("devices"), QJsonArray{alice.key}},
                                   {QStringLiteral("recoveryKey"), k(99)},
                                   {QStringLiteral("nickname"), QString()},
                                   {QStringLiteral("publicUid"), alice.uid},
                                   {QStringLiteral("avatarHash"), QString()},
                                   {QStringLiteral("remark"), QString()},
                                   {QStringLiteral("source"), QStringLiteral("search")},
                                   {QStringLiteral("created"), created},
                                   {QStringLiteral("noteWire"), QJsonObject{{QStringLiteral("from"), alice.uid},
                                                                            {QStringLiteral("to"), bob.uid},
                                                                            {QStringLiteral("id"), QStringLiteral("n-1")},
                                                                            {QStringLiteral("key"), alice.key},
                                                                            {QStringLiteral("created"), created},
                                                                            {QStringLiteral("box"), QStringLiteral("sealed")}}}}));

        // An id that doesn't match is refused and leaves the request standing, or the accept that
        // follows could not succeed.
        QCOMPARE(outcome(call(server, bob, QStringLiteral("accept"),
                              {{QStringLiteral("peer"), alice.uid}, {QStringLiteral("requestId"), QStringLiteral("other")}})),
                 QStringLiteral("no_request"));
        QCOMPARE(outcome(call(server, bob, QStringLiteral("accept"),
                              {{QStringLiteral("peer"), alice.uid},
                               {QStringLiteral("requestId"), requestId},
                               {QStringLiteral("activity"), true},
                               {QStringLiteral("remark"), QStringLiteral("Al")}})),
                 QStringLiteral("ok"));

        // The remark was sent with Bob's accept, so it is looked for in Bob's own row for Alice.
        const QJsonArray bobsFriends = call(server, bob, QStringLiteral("contacts")).value(QStringLiteral("friends")).toArray();
        QCOMPARE(uids(bobsFriends), QStringList{alice.uid});
        QCOMPARE(bobsFriends.at(0).toObject().value(QStringLiteral("remark")).toString(), QStringLiteral("Al"));
        QCOMPARE(bobsFriends.at(0).toObject().value(QStringLiteral("key")).toString(), alice.key);
        QCOMPARE(lists(server, bob).requests, QStringList());
        // One accept makes the friendship visible from both sides, though Alice made no further
        // call.
        QCOMPARE(lists(server, alice).friends, QStringList{bob.uid});
        QCOMPARE(outcome(call(server, alice, QStringLiteral("request"), request(bob.uid))), QStringLiteral("already_friends"));
        // The accept used up the request, so a second one finds nothing to settle.
        QCOMPARE(outcome(call(server, bob, QStringLiteral("accept"), {{QStringLiteral("peer"), alice.uid}})),
                 QStringLiteral("no_request"));
    }

    // Accepting one of two crossed requests settles both.
    void crossedRequestsSettleTogether()
    {
        TestServer server;
        const Account alice = makeAccount(server, QStringLiteral("alice"));
        const Account bob = makeAccount(server, QStringLiteral("bob"));
        QCOMPARE(outcome(call(server, alice, QStringLiteral("request"), request(bob.uid))), QStringLiteral("sent"));
        QCOMPARE(outcome(call(server, bob, QStringLiteral("request"), request(alice.uid))), QStringLiteral("sent"));
        // No requestId is given: the peer alone is enough to name the request, and the id is
        // checked when it is sent.
        QCOMPARE(outcome(call(server, bob, QStringLiteral("accept"), {{QStringLiteral("peer"), alice.uid}})), QStringLiteral("ok"));
        // Bob's request to Alice was never answered by her, so its absence shows that his accept
        // cleared the opposite one too.
        QCOMPARE(lists(server, alice).requests, QStringList());
        QCOMPARE(lists(server, alice).friends, QStringList{bob.uid});
    }

    void rejectDropsTheRequest()
    {
        TestServer server;
        const Account alice = makeAccount(server, QStringLiteral("alice"));
        const Account bob = makeAccount(server, QStringLiteral("bob"));
        // With nothing pending, a reject is an error and not a silent success.
        QCOMPARE(outcome(call(server, bob, QStringLiteral("reject"), {{QStringLiteral("peer"), alice.uid}})),
                 QStringLiteral("no_request"));
        QCOMPARE(outcome(call(server, alice, QStringLiteral("request"), request(bob.uid))), QStringLiteral("sent"));
        QCOMPARE(outcome(call(server, bob, QStringLiteral("reject"), {{QStringLiteral("peer"), alice.uid}})), QStringLiteral("ok"));
        QCOMPARE(lists(server, bob).requests, QStringList());
        QCOMPARE(lists(server, bob).friends, QStringList());
        // The rejected request is really gone: it can't be accepted afterwards.
        QCOMPARE(outcome(call(server, bob, QStringLiteral("accept"), {{QStringLiteral("peer"), alice.uid}})),
                 QStringLiteral("no_request"));
        // Asking again after a refusal is allowed.
        QCOMPARE(outcome(call(server, alice, QStringLiteral("request"), request(bob.uid))), QStringLiteral("sent"));
    }

    void refusedRequests_data()
    {
        QTest::addColumn<QJsonObject>("members"); // "$peer", "$self" and "$peerKey" are filled in
        QTest::addColumn<QString>("error");

        // One character over 64 KiB. The row that uses it has a proper id and no other oddity, so
        // the length is what gets it refused.
        const QString longBox(65537, u'a');
        QTest::newRow("no peer") << QJsonObject{} << QStringLiteral("invalid_input");
        // The digits form a plausible uid but are sent as a number; the server must refuse the
        // type rather than convert it.
        QTest::newRow("peer not text") << QJsonObject{{QStringLiteral("peer"), qint64(100000000001)}} << QStringLiteral("invalid_input");
        QTest::newRow("oneself") << QJsonObject{{QStringLiteral("peer"), QStringLiteral("$self")}} << QStringLiteral("invalid_input");
        // Well formed but unknown, so the error is not_found and not invalid_input. The row relies
        // on neither test account having drawn this uid.
        QTest::newRow("no such account") << QJsonObject{{QStringLiteral("peer"), QStringLiteral("100000000001")}} << QStringLiteral("not_found");
        QTest::newRow("user name for uid") << QJsonObject{{QStringLiteral("peer"), QStringLiteral("bob")}} << QStringLiteral("not_found");
        const QJsonObject peer{{QStringLiteral("peer"), QStringLiteral("$peer")}};
        // Adds the valid peer to the members under test, so a refusal comes from those members and
        // not from a missing peer.
        auto with = [&](QJsonObject more) {
            for (auto it = peer.begin(); it != peer.end(); ++it)
                more.insert(it.key(), it.value());
            return more;
        };
        QTest::newRow("box without id") << with({{QStringLiteral("box"), QStringLiteral("x")}}) << QStringLiteral("invalid_input");
        QTest::newRow("id without box") << with({{QStringLiteral("id"), QStringLiteral("n")}}) << QStringLiteral("invalid_input");
        QTest::newRow("empty id") << with({{QStringLiteral("id"), QString()}, {QStringLiteral("box"), QStringLiteral("x")}})
                                  << QStringLiteral("invalid_input");
        QTest::newRow("empty box") << with({{QStringLiteral("id"), QStringLiteral("n")}, {QStringLiteral("box"), QString()}})
                                   << QStringLiteral("invalid_input");
        QTest::newRow("box too long") << with({{QStringLiteral("id"), QStringLiteral("n")}, {QStringLiteral("box"), longBox}})
                                      << QStringLiteral("invalid_input");
        QTest::newRow("box and boxes")
            << with({{QStringLiteral("id"), QStringLiteral("n")},
                     {QStringLiteral("box"), QStringLiteral("x")},
                     {QStringLiteral("boxes"), QJsonObject{{QStringLiteral("$peer"), QStringLiteral("x")}}}})
            << QStringLiteral("invalid_input");
        // The uid is neither the sender's nor the recipient's, and boxes may be addressed to these
        // two only.
        QTest::newRow("boxes for a third account")
            << with({{QStringLiteral("id"), QStringLiteral("n")},
                     {QStringLiteral("boxes"), QJsonObject{{QStringLiteral("100000000001"), QStringLiteral("x")}}}})
            << QStringLiteral("invalid_input");
        // Cutting one character off k(5) leaves 43 of 44 and removes the closing "=" of the base64
        // text, so the name is no longer a full encoded key.
        QTest::newRow("boxes under a malformed device key")
            << with({{QStringLiteral("id"), QStringLiteral("n")},
                     {QStringLiteral("boxes"),
                      QJsonObject{{QStringLiteral("$peer"), QJsonObject{{k(5).chopped(1), QStringLiteral("x")}}}}}})
            << QStringLiteral("invalid_input");
        QTest::newRow("source not text") << with({{QStringLiteral("source"), 1}}) << QStringLiteral("invalid_input");
    }
    void refusedRequests()
    {
        QFETCH(QJsonObject, members);
        QFETCH(QString, error);

        TestServer server;
        const Account alice = makeAccount(server, QStringLiteral("alice"));
        const Account bob = makeAccount(server, QStringLiteral("bob"));
        // Replaces a text only when it is the whole placeholder; anything else passes unchanged.
        // The uids don't exist until the accounts are made, which is why the data rows can't hold
        // them.
        const auto fill = [&](const QString& text) {
            return text == QLatin1String("$peer") ? bob.uid : text == QLatin1String("$self") ? alice.uid : text;
        };
        // Built by hand and not with request(), which would overwrite the bad source of the last
        // row and fill in a peer where it should be missing.
        QJsonObject sent;
        for (auto it = members.begin(); it != members.end(); ++it) {
            // Values that are not text are passed on as they are, so the wrong types reach the
            // server.
            QJsonValue value = it.value().isString() ? QJsonValue(fill(it.value().toString())) : it.value();
            // Here the uids are member names, not values, so the names are filled in as well. What
            // lies under them is copied untouched.
            if (it.key() == QLatin1String("boxes")) {
                QJsonObject boxes;
                const QJsonObject given = it.value().toObject();
                for (auto b = given.begin(); b != given.end(); ++b)
                    boxes.insert(fill(b.key()), b.value());
                value = boxes;
            }
            sent.insert(it.key(), value);
        }
        QCOMPARE(outcome(call(server, alice, QStringLiteral("request"), sent)), error);
        // A refusal must leave nothing behind in the receiver's list, whatever the error was.
        QCOMPARE(lists(server, bob).requests, QStringList());
    }

    // A note sealed per device reaches each device as the box addressed to it.
    void aPerDeviceNoteReachesItsDevice()
    {
        TestServer server;
        const Account alice = makeAccount(server, QStringLiteral("alice"));
        const Account bob = makeAccount(server, QStringLiteral("bob"));
        const Account carol = makeAccount(server, QStringLiteral("carol"));
        // k(7) is not among Bob's devices, yet the note is accepted. Bob's device must get
        // "for-bob" and not simply the first box under his uid.
        const QJsonObject boxes{{bob.uid, QJsonObject{{bob.key, QStringLiteral("for-bob")}, {k(7), QStringLiteral("for-other")}}},
                                {alice.uid, QJsonObject{{alice.key, QStringLiteral("for-alice")}}}};
        QCOMPARE(outcome(call(server, alice, QStringLiteral("request"),
                              request(bob.uid, {{QStringLiteral("id"), QStringLiteral("n-2")}, {QStringLiteral("boxes"), boxes}}))),
                 QStringLiteral("sent"));
        const QJsonObject wire = call(server, bob, QStringLiteral("contacts"))
                                     .value(QStringLiteral("requests"))[0]
                                     .toObject()
                                     .value(QStringLiteral("noteWire"))
                                     .toObject();
        QCOMPARE(wire.value(QStringLiteral("box")).toString(), QStringLiteral("for-bob"));
        QCOMPARE(wire.value(QStringLiteral("multi")), QJsonValue(true));
        QCOMPARE(wire.value(QStringLiteral("senderKey")).toString(), alice.key); // the sending session's device
        QCOMPARE(wire.value(QStringLiteral("to")).toString(), bob.uid);

        // No box for the reading device: the row comes without a note.
        QCOMPARE(outcome(call(server, alice, QStringLiteral("request"),
                              request(carol.uid, {{QStringLiteral("id"), QStringLiteral("n-3")},
                                                  {QStringLiteral("boxes"),
                                                   QJsonObject{{carol.uid, QJsonObject{{k(7), QStringLiteral("x")}}}}}}))),
                 QStringLiteral("sent"));
        const QJsonObject row = call(server, carol, QStringLiteral("contacts")).value(QStringLiteral("requests"))[0].toObject();
        QCOMPARE(row.value(QStringLiteral("uid")).toString(), alice.uid);
        // The member is left out altogether, not sent as an empty object, so its presence alone
        // tells a client that there is a note to open.
        QVERIFY(!row.contains(QStringLiteral("noteWire")));
    }

    void lookup_data()
    {
        QTest::addColumn<QJsonValue>("identity"); // "$uid" is bob's uid
        QTest::addColumn<QString>("error");       // empty: finds bob

        QTest::newRow("uid form") << QJsonValue(QStringLiteral("uid:$uid")) << QString();
        QTest::newRow("12 digits") << QJsonValue(QStringLiteral("$uid")) << QString();
        QTest::newRow("user name") << QJsonValue(QStringLiteral("bob")) << QString();
        QTest::newRow("@ user name") << QJsonValue(QStringLiteral("@bob")) << QString();
        // User names are matched by exact case: "@bob" finds him and "@Bob" doesn't.
        QTest::newRow("@ user name, other case") << QJsonValue(QStringLiteral("@Bob")) << QStringLiteral("not_found");
        QTest::newRow("unknown user name") << QJsonValue(QStringLiteral("bobby")) << QStringLiteral("not_found");
        QTest::newRow("unknown uid") << QJsonValue(QStringLiteral("uid:100000000001")) << QStringLiteral("not_found");
        // One digit short of a uid is treated as an identity nobody has, not as malformed input.
        // Only a value that isn't text gives invalid_input.
        QTest::newRow("11 digits") << QJsonValue(QStringLiteral("10000000000")) << QStringLiteral("not_found");
        QTest::newRow("uid form, not digits") << QJsonValue(QStringLiteral("uid:bob")) << QStringLiteral("not_found");
        QTest::newRow("not text") << QJsonValue(5) << QStringLiteral("invalid_input");
    }
    void lookup()
    {
        QFETCH(QJsonValue, identity);
        QFETCH(QString, error);

        TestServer server;
        const Account alice = makeAccount(server, QStringLiteral("alice"));
        const Account bob = makeAccount(server, QStringLiteral("bob"));
        // Replaces inside the text, so both "uid:$uid" and "$uid" work. The check comes first
        // because toString() on the number 5 would give an empty text and the row would no longer
        // test a wrong type.
        if (identity.isString())
            identity = identity.toString().replace(QStringLiteral("$uid"), bob.uid);
        const QJsonObject reply = call(server, alice, QStringLiteral("lookup"), {{QStringLiteral("identity"), identity}});
        if (!error.isEmpty()) {
            QCOMPARE(outcome(reply), error);
            return;
        }
        // The exact match shows that a lookup gives the public profile only, without the remark,
        // source or time that a request row carries.
        QCOMPARE(reply, (QJsonObject{{QStringLiteral("ok"), true},
                                     {QStringLiteral("uid"), bob.uid},
                                     {QStringLiteral("username"), bob.username},
                                     {QStringLiteral("key"), bob.key},
                                     {QStringLiteral("devices"), QJsonArray{bob.key}},
                                     {QStringLiteral("recoveryKey"), k(99)},
                                     {QStringLiteral("nickname"), QString()},
                                     {QStringLiteral("publicUid"), bob.uid},
                                     {QStringLiteral("avatarHash"), QString()}}));
    }

    void blockingAndUnblocking()
    {
        TestClock clock;
        TestServer server;
        const Account alice = makeAccount(server, QStringLiteral("alice"));
        const Account bob = makeAccount(server, QStringLiteral("bob"));
        const Account carol = makeAccount(server, QStringLiteral("carol"));
        // Sets up both kinds of relation before the blocks: Bob is a friend of Alice, and Carol
        // has a request waiting with her.
        QCOMPARE(outcome(call(server, alice, QStringLiteral("request"), request(bob.uid))), QStringLiteral("sent"));
        QCOMPARE(outcome(call(server, bob, QStringLiteral("accept"), {{QStringLiteral("peer"), alice.uid}})), QStringLiteral("ok"));
        QCOMPARE(outcome(call(server, carol, QStringLiteral("request"), request(alice.uid))), QStringLiteral("sent"));

        QCOMPARE(outcome(call(server, alice, QStringLiteral("block"), {{QStringLiteral("peer"), bob.uid}})), QStringLiteral("ok"));
        // Puts a second between the first blocks of Bob and Carol, so that oldest first has one
        // clear answer. Bob is then blocked again, later than Carol, to show that the repeat
        // doesn't move him behind her.
        clock.advanceSeconds(1);
        QCOMPARE(outcome(call(server, alice, QStringLiteral("block"), {{QStringLiteral("peer"), carol.uid}})), QStringLiteral("ok"));
        QCOMPARE(outcome(call(server, alice, QStringLiteral("block"), {{QStringLiteral("peer"), bob.uid}})), QStringLiteral("ok"));
        Lists a = lists(server, alice);
        QCOMPARE(a.friends, QStringList());
        QCOMPARE(a.requests, QStringList()); // carol's request went with the block
        QCOMPARE(a.blocked, (QStringList{bob.uid, carol.uid})); // oldest first; a repeated block keeps its place
        QCOMPARE(lists(server, bob).friends, QStringList{alice.uid}); // the blocked side is not told

        // Bob still counts as a friend and Carol doesn't, but both get "blocked": the block is
        // reported ahead of already_friends.
        for (const Account* other : {&bob, &carol})
            QCOMPARE(outcome(call(server, *other, QStringLiteral("request"), request(alice.uid))), QStringLiteral("blocked"));
        // A block also stops the one who made it from sending a request; Alice has to unblock
        // Carol first.
        QCOMPARE(outcome(call(server, alice, QStringLiteral("request"), request(carol.uid))), QStringLiteral("blocked"));
        // The block has a direction: Alice blocks Bob, which doesn't make Bob block Alice.
        QVERIFY(Contacts::blocks(server.state(), alice.uid, bob.uid));
        QVERIFY(!Contacts::blocks(server.state(), bob.uid, alice.uid));

        QCOMPARE(outcome(call(server, alice, QStringLiteral("unblock"), {{QStringLiteral("peer"), bob.uid}})), QStringLiteral("ok"));
        // Unblocking someone who isn't blocked succeeds too, so a client can repeat the call
        // without harm.
        QCOMPARE(outcome(call(server, alice, QStringLiteral("unblock"), {{QStringLiteral("peer"), bob.uid}})), QStringLiteral("ok"));
        a = lists(server, alice);
        QCOMPARE(a.friends, QStringList{bob.uid}); // the friendship outlived the block
        QCOMPARE(a.blocked, QStringList{carol.uid});
        QVERIFY(!Contacts::blocks(server.state(), alice.uid, bob.uid));
    }

    void refusedBlocks_data()
    {
        QTest::addColumn<QJsonValue>("peer");
        QTest::addColumn<QString>("error");
        QTest::newRow("oneself") << QJsonValue(QStringLiteral("$self")) << QStringLiteral("invalid_input");
        QTest::newRow("no such account") << QJsonValue(QStringLiteral("100000000001")) << QStringLiteral("not_found");
        QTest::newRow("not text") << QJsonValue(qint64(100000000001)) << QStringLiteral("invalid_input");
        // A default QJsonValue is null, which the test below reads as a sign to leave the peer
        // out.
        QTest::newRow("missing") << QJsonValue() << QStringLiteral("invalid_input");
    }
    void refusedBlocks()
    {
        QFETCH(QJsonValue, peer);
        QFETCH(QString, error);
        TestServer server;
        const Account alice = makeAccount(server, QStringLiteral("alice"));
        QJsonObject members;
        // Only a null leaves the member out. The number row is passed on unchanged, as it doesn't
        // equal the "$self" text.
        if (!peer.isNull())
            members.insert(QStringLiteral("peer"), peer == QJsonValue(QStringLiteral("$self")) ? QJsonValue(alice.uid) : peer);
        QCOMPARE(outcome(call(server, alice, QStringLiteral("block"), members)), error);
        QCOMPARE(lists(server, alice).blocked, QStringList());
    }

    void deletedAccountsDropOut()
    {
        TestServer server;
        const Account alice = makeAccount(server, QStringLiteral("alice"));
        const Account bob = makeAccount(server, QStringLiteral("bob"));
        QCOMPARE(outcome(call(server, alice, QStringLiteral("request"), request(bob.uid))), QStringLiteral("sent"));
        QCOMPARE(outcome(call(server, bob, QStringLiteral("accept"), {{QStringLiteral("peer"), alice.uid}})), QStringLiteral("ok"));

        // Removing the record is enough to drop Bob from Alice's list, even while the friendship
        // is still stored. Forgetting him afterwards clears the relation itself, which the two
        // direct checks on Contacts confirm.
        AccountRecords::remove(server.state(), bob.uid);
        QCOMPARE(lists(server, alice).friends, QStringList());
        Contacts::forget(server.state(), bob.uid);
        QVERIFY(!Contacts::areFriends(server.state(), alice.uid, bob.uid));
        QVERIFY(!Contacts::knows(server.state(), bob.uid));
    }

    void everyOpNeedsASession()
    {
        TestServer server;
        // The calls lack a token and also the members that the ops need. Getting unauthorized and
        // not invalid_input shows that the session is checked before the input.
        for (const QString& op : {QStringLiteral("contacts"), QStringLiteral("lookup"), QStringLiteral("request"),
                                  QStringLiteral("accept"), QStringLiteral("reject"), QStringLiteral("block"),
                                  QStringLiteral("unblock")})
            QCOMPARE(outcome(server.call({{QStringLiteral("op"), op}, {QStringLiteral("v"), 1}})), QStringLiteral("unauthorized"));
    }
};

QTEST_GUILESS_MAIN(TestServerContacts)
#include "tst_contacts.moc"
