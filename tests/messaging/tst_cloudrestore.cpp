/*
 * Checks how a client gets its text history back from the server, either from archive copies
 * sealed to the account's recovery key or from grants that one device of the account seals for
 * another. Restoring and Granting each set up a server with its peers, and their ready() has to
 * succeed first, since it fills in the server id and keys that sealed payloads repeat. A test then
 * files items on the server or replaces its reply through hooks(), starts a sync or grant walk,
 * waits for it to settle, and compares the account store, the reasons kept and client.log. Some
 * tests call the server directly, and the last two take whole accounts through sign-in.
 */
#include "server/archive.h"
#include "core/chatclient.h"
#include "core/clock.h"
#include "core/messagebox.h"
#include "messaging/cloudtext.h"
#include "server/accountrecords.h"
#include "tests/support/testdevice.h"
#include "tests/support/accounts.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/directpeer.h"
#include "tests/support/profile.h"
#include "tests/support/testserver.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <sodium.h>

#include <functional>
#include <memory>

// QTest columns carry their values in a QVariant, so the enum has to be a declared metatype before
// addColumn and QFETCH name it. The macro specialises a template of Qt, which is why it stands
// outside the anonymous namespace.
Q_DECLARE_METATYPE(CloudText::Restore)

namespace {

// This is 2^53 - 1, the top of the range in which a double, and so a plain JSON number, holds
// every integer exactly. Used as the `after` cursor it lies past every archive copy, so a sync
// that sends it asks for grants only. A hooked reply to such a sync has to give it back as `next`,
// because a lower value makes the page invalid.
constexpr qint64 kArchiveRead = 9007199254740991;
// These two texts are compared with whole log lines once the first word of the line is cut off, so
// they have to match what the client writes character for character.
const QString pageInvalid = QStringLiteral("history page invalid");
const QString decryptionFailed = QStringLiteral("history decryption failed");

QString b64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// An account recovery key pair as the archive uses it: the Ed25519 public key copies are
// addressed to, and its X25519 halves.
struct RecoveryPair {
    // Base64 of the Ed25519 public key. It is what items and payloads carry as `key` and
    // `recipientKey`, while the boxes themselves are sealed to the X25519 half in sealTo.
    QString publicText;
    QByteArray sealTo;     // X25519 public key
    QByteArray archiveKey; // X25519 secret key
    RecoveryPair()
    {
        // libsodium writes through the raw pointers, so both arrays need their full size
        // beforehand. An Ed25519 secret key there is 64 bytes, the seed followed by the public
        // key.
        QByteArray pk(crypto_sign_PUBLICKEYBYTES, 0), sk(crypto_sign_SECRETKEYBYTES, 0);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
        publicText = b64(pk);
        sealTo = QByteArray(32, 0);
        archiveKey = QByteArray(32, 0);
        // The conversion returns non-zero for bytes that are no valid curve point. sealTo is then
        // left empty instead of holding 32 zero bytes that would look like a key.
        if (crypto_sign_ed25519_pk_to_curve25519(reinterpret_cast<unsigned char*>(sealTo.data()),
                                                 reinterpret_cast<const unsigned char*>(pk.constData()))
            != 0)
            sealTo.clear();
        // Both halves come from the same signing pair, so archiveKey opens what was sealed to
        // sealTo. Converting two unrelated keys would give boxes that nobody can open.
        crypto_sign_ed25519_sk_to_curve25519(reinterpret_cast<unsigned char*>(archiveKey.data()),
                                             reinterpret_cast<const unsigned char*>(sk.constData()));
    }
};

// A device key pair that no client holds: a device the server made up.
struct LooseKey {
    // The member initialiser runs before the constructor body, so the buffer already has its 32
    // bytes when the random ones are written over it. The public key is then derived from that
    // secret, which makes the two a working pair for sealing.
    QByteArray secret = QByteArray(32, 0);
    QString key;
    LooseKey()
    {
        randombytes_buf(secret.data(), size_t(secret.size()));
        key = b64(DeviceVault::publicKey(secret));
    }
};

// Edits the object in place and at its top level only. {"expires": null} removes `expires`, while
// {"body": {...}} replaces the whole body, so a changed body has to bring its `text` along.
void apply(QJsonObject& object, const QJsonObject& changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            object.remove(it.key());
        else
            object.insert(it.key(), it.value());
    }
}

// Reads client.log afresh on each call and cuts each line after its first space, so "X history
// page invalid" becomes "history page invalid". A line without a space stays whole, because
// indexOf gives -1 and mid then starts at 0. With no readable log the list is empty, just as it is
// for a log with no lines.
QStringList logOf(const ChatClient& client)
{
    QFile file(client.profileDirectory() + QStringLiteral("/client.log"));
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line.mid(line.indexOf(' ') + 1)));
    return lines;
}

// Keeps the lines that contain "history " anywhere. The tests use an empty result to say that a
// restore had nothing to complain about, and a list of one to say that it complained exactly once.
QStringList historyLines(const ChatClient& client)
{
    return logOf(client).filter(QStringLiteral("history "));
}

// Waits until no history_sync of the kind is outstanding and none is about to start.
bool settleSync(ChatClientTestAccess& access, bool group)
{
    // One page can start the next, so a single idle moment is not enough. After each wait the
    // pending events run once, and only a sync that is still idle afterwards counts as settled. A
    // wait of 10 seconds without an end gives false, and so do 50 rounds that each found a new
    // sync running.
    for (int round = 0; round < 50; ++round) {
        if (!QTest::qWaitFor([&] { return !access.cloudSyncInFlight(group); }, 10000))
            return false;
        QCoreApplication::processEvents();
        if (!access.cloudSyncInFlight(group))
            return true;
    }
    return false;
}

bool settleGrants(ChatClientTestAccess& access)
{
    // Same scheme as settleSync. It matters here because a successful grant asks for the next
    // needed message, so a walk over three messages goes through several requests before it rests.
    for (int round = 0; round < 50; ++round) {
        if (!QTest::qWaitFor([&] { return !access.cloudGrantInFlight(); }, 10000))
            return false;
        QCoreApplication::processEvents();
        if (!access.cloudGrantInFlight())
            return true;
    }
    return false;
}

// Keeps the order of the rows and gives an empty string for a row without text. The result has as
// many entries as there are rows, so comparing it also checks their number.
QStringList textsOf(const QJsonArray& rows)
{
    QStringList texts;
    for (const QJsonValue& v : rows)
        texts.append(v.toObject().value(QStringLiteral("text")).toString());
    return texts;
}

// Alice (holding the archive key, as after a recovery sign-in) and her friend Bob, with the
// archive copies filed for Alice on the server.
struct Restoring {
    // The server is declared before the peers because members are built in this order and
    // destroyed in reverse: both peers take the server in their constructor and are gone before it
    // is.
    TestServer server;
    DirectPeer alice{server, QStringLiteral("alice")};
    DirectPeer bob{server, QStringLiteral("bob")};
    RecoveryPair recovery;
    // Empty until ready() has run. item() copies it into the sealed payload, so copies have to be
    // built after that.
    QString serverId;

    bool ready()
    {
        // The friendship has to be on the server before the peers refresh, as the refresh is what
        // brings the contact to each client.
        DirectPeer::befriend(server, alice.uid, bob.uid);
        if (!server.ok() || !alice.refreshed() || !bob.refreshed())
            return false;
        serverId = AccountRecords::serverId(server.state());
        // The client is given the three things a copy is checked with: the server id that the
        // payload repeats, the public text that copies are addressed to, and the secret that opens
        // them. The last line then makes sure that contacts and the withdrawal log are there, so
        // that a later sync is not judged without them.
        alice.access.setServerInstance(serverId);
        alice.access.setRecoveryKey(recovery.publicText);
        alice.access.setArchiveKey(recovery.archiveKey);
        return alice.access.contactsLoaded() && alice.access.withdrawalLogRead();
    }

    // The copy of message `id` as Alice files it, sealed by the device of `sender` (its secret
    // and public key); payloadChanges and itemChanges edit it (null removes a member).
    QJsonObject item(const QString& from, const QByteArray& senderSecret, const QString& senderKey, const QString& id,
                     qint64 seq, const QString& text, const QJsonObject& payloadChanges = {},
                     const QJsonObject& itemChanges = {}) const
    {
        // The scope of a private message is the other person, whoever wrote it. Alice's own
        // message has Bob as its scope, and so does a message from Bob.
        const QString scope = from == alice.uid ? bob.uid : from;
        // The payload says again, under the seal, what the item says in the open. The client
        // compares the two, so a test can provoke a mismatch by editing one side and leaving the
        // other.
        QJsonObject payload{{QStringLiteral("purpose"), QStringLiteral("Zendra text archive v1")},
                            {QStringLiteral("serverId"), serverId},
                            {QStringLiteral("owner"), alice.uid},
                            {QStringLiteral("group"), false},
                            {QStringLiteral("scope"), scope},
                            {QStringLiteral("from"), from},
                            {QStringLiteral("id"), id},
                            {QStringLiteral("body"), QJsonObject{{QStringLiteral("text"), text}}},
                            {QStringLiteral("senderKey"), senderKey},
                            {QStringLiteral("recipientKey"), recovery.publicText}};
        // These edits go in before sealing. The box still opens, and the difference shows only
        // when the opened payload is checked, which separates BindingRejected from
        // DecryptionFailed.
        apply(payload, payloadChanges);
        // `created` follows from the seq, so seq 3 gives 1700000003, the number restoredRecords
        // expects. `expires` lies an hour ahead, which leaves a copy valid unless a row changes
        // it.
        QJsonObject item{{QStringLiteral("kind"), QStringLiteral("archive")},
                         {QStringLiteral("key"), recovery.publicText},
                         {QStringLiteral("from"), from},
                         {QStringLiteral("id"), id},
                         {QStringLiteral("scope"), scope},
                         {QStringLiteral("seq"), seq},
                         {QStringLiteral("created"), 1700000000 + seq},
                         {QStringLiteral("expires"), Clock::nowSeconds() + 3600},
                         {QStringLiteral("senderKey"), senderKey},
                         {QStringLiteral("box"), MessageBox::seal(payload, recovery.sealTo, senderSecret)}};
        // These edits come after sealing and touch only the open part, so they can contradict the
        // payload or replace the box itself.
        apply(item, itemChanges);
        return item;
    }
    QJsonObject fromBob(const QString& id, qint64 seq, const QString& text, const QJsonObject& payloadChanges = {},
                        const QJsonObject& itemChanges = {})
    {
        return item(bob.uid, bob.access.deviceKey(), bob.key, id, seq, text, payloadChanges, itemChanges);
    }
    QJsonObject fromAlice(const QString& id, qint64 seq, const QString& text)
    {
        return item(alice.uid, alice.access.deviceKey(), alice.key, id, seq, text);
    }
    // Files the items on the server as Alice's private archive.
    void publish(const QList<QJsonObject>& items)
    {
        // The loop copies each item, so the caller's objects do not gain the two members. `owner`
        // and `group` tell the server whose archive and which kind a copy belongs to. They are
        // added here because item() leaves them out, as the server does with `owner` in its reply.
        for (QJsonObject it : items) {
            it.insert(QStringLiteral("owner"), alice.uid);
            it.insert(QStringLiteral("group"), false);
            Archive::add(server.state(), it);
        }
    }
    // True says that no sync is outstanding at the end. It holds as well when no request was sent
    // or a page was dropped, so callers go on to check the store, the reasons or the log.
    bool sync(bool group = false)
    {
        alice.client.syncCloudText(group);
        return settleSync(alice.access, group);
    }
    QJsonArray messages() const { return alice.client.accountStore().value(QStringLiteral("messages")).toArray(); }
};

// Alice's phone and Bob have written to each other; then Alice's laptop joined, lacking that
// history up to the last message. The phone grants it.
struct Granting {
    TestServer server;
    DirectPeer phone{server, QStringLiteral("alice")};
    DirectPeer bob{server, QStringLiteral("bob")};
    // Null until ready() creates it, because the laptop has to join after the messages were
    // written. As it is declared after the server and the phone, it is destroyed before them.
    std::unique_ptr<DirectPeer> laptop;
    QString serverId;
    // The seqs of the phone's stored messages in store order, one for each text sent. The last one
    // serves as the laptop's history mark.
    QList<qint64> seqs;

    bool ready(const QStringList& texts = {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")})
    {
        DirectPeer::befriend(server, phone.uid, bob.uid);
        if (!server.ok() || !phone.refreshed() || !bob.refreshed())
            return false;
        // The phone writes the texts with an even index and Bob the others, so by default "one"
        // and "three" are the phone's and "two" is Bob's. Each text has left the sender's outbox
        // and the receiver has refreshed before the next is sent, which makes the seqs follow the
        // order of the texts.
        for (qsizetype i = 0; i < texts.size(); ++i) {
            DirectPeer& from = i % 2 ? bob : phone;
            DirectPeer& to = i % 2 ? phone : bob;
            if (!from.client.sendText(to.uid, texts.at(i), QString(), QString())
                || !QTest::qWaitFor([&] { return from.outbox().isEmpty(); }, 10000) || !to.refreshed())
                return false;
        }
        for (const QJsonValue& v : phone.client.accountStore().value(QStringLiteral("messages")).toArray())
            seqs.append(v.toObject().value(QStringLiteral("seq")).toInteger());
        laptop = std::make_unique<DirectPeer>(server, phone);
        if (!laptop->refreshed())
            return false;
        // The mark says up to which seq the laptop lacks history, and 0 with no messages means
        // that it lacks none. It has to be set before the device lists are read below, since the
        // phone learns of it from that list.
        setHistoryBefore(laptop->key, seqs.isEmpty() ? 0 : seqs.last());
        serverId = AccountRecords::serverId(server.state());
        // Both devices get the server id that grants are bound to, and groups are declared loaded
        // so that the walk is not kept waiting for them.
        for (DirectPeer* p : {&phone, laptop.get()}) {
            p->access.setServerInstance(serverId);
            p->access.setGroupsLoaded(true);
        }
        // The last condition catches a text that the phone does not hold. Without it the tests
        // would index into a seqs list that is too short.
        return refreshDevices(phone) && refreshDevices(*laptop) && seqs.size() == texts.size();
    }
    void setHistoryBefore(const QString& key, qint64 before)
    {
        // JSON objects and arrays are values here, so the changed row goes back into the array,
        // the array into the account and the account into the server's state. Leaving out one of
        // these steps would lose the change. Clients see the new mark only after refreshDevices,
        // and a key that is not listed leaves the rows as they were.
        QJsonObject account = AccountRecords::find(server.state(), phone.uid);
        QJsonArray devices = account.value(QStringLiteral("devices")).toArray();
        for (qsizetype i = 0; i < devices.size(); ++i) {
            QJsonObject row = devices.at(i).toObject();
            if (row.value(QStringLiteral("key")).toString() == key)
                row.insert(QStringLiteral("historyBefore"),
                           QJsonObject{{QStringLiteral("direct"), before}, {QStringLiteral("group"), 0}});
            devices.replace(i, row);
        }
        account.insert(QStringLiteral("devices"), devices);
        AccountRecords::put(server.state(), account);
    }
    // A device the server lists as active in Alice's account that no device of hers approved.
    void addServerDevice(const QString& key)
    {
        QJsonObject account = AccountRecords::find(server.state(), phone.uid);
        QJsonArray devices = account.value(QStringLiteral("devices")).toArray();
        // The mark of 100 makes this device look as if it lacked history. If the phone then asks
        // for nothing on its behalf, the reason is the device and not the lack of a mark.
        devices.append(QJsonObject{{QStringLiteral("key"), key},
                                   {QStringLiteral("status"), QStringLiteral("active")},
                                   {QStringLiteral("historyBefore"), QJsonObject{{QStringLiteral("direct"), 100}}}});
        account.insert(QStringLiteral("devices"), devices);
        AccountRecords::put(server.state(), account);
    }
    static bool refreshDevices(DirectPeer& p)
    {
        p.client.refreshDevices();
        return QTest::qWaitFor([&] { return !p.access.deviceListInFlight(); }, 10000);
    }
    bool grant()
    {
        phone.client.grantCloudText();
        return settleGrants(phone.access);
    }
    bool syncLaptop()
    {
        laptop->client.syncCloudText(false);
        return settleSync(laptop->access, false);
    }
    // Gives -1 when no position is stored for the key, which keeps "never set" apart from a stored
    // 0. The phone keeps one position per kind and device, under names such as "direct/" followed
    // by the key.
    qint64 position(const QString& key) const
    {
        return phone.client.accountStore()
            .value(QStringLiteral("grantPositions"))
            .toObject()
            .value(QStringLiteral("direct/") + key)
            .toInteger(-1);
    }
    QJsonArray laptopMessages() const
    {
        return laptop->client.accountStore().value(QStringLiteral("messages")).toArray();
    }
    // A grant as the server would deliver it to the laptop, sealed with `secret` of `key`.
    QJsonObject grantItem(const QByteArray& secret, const QString& key, const QJsonObject& message, qint64 seq,
                          const QJsonObject& payloadChanges = {}) const
    {
        // Works out the other person from the message itself: for one the phone wrote that is its
        // `to`, for one it received its `from`. In this conversation both give Bob.
        const QString scope = message.value(QStringLiteral("from")).toString() == phone.uid
            ? message.value(QStringLiteral("to")).toString()
            : message.value(QStringLiteral("from")).toString();
        // A grant payload holds the seq and the grantor's key besides the members an archive
        // payload has, and it has a purpose of its own. One kind can therefore not stand in for
        // the other, even when its box opens.
        QJsonObject payload{{QStringLiteral("purpose"), QStringLiteral("Zendra text grant v1")},
                            {QStringLiteral("serverId"), serverId},
                            {QStringLiteral("owner"), phone.uid},
                            {QStringLiteral("group"), false},
                            {QStringLiteral("scope"), scope},
                            {QStringLiteral("from"), message.value(QStringLiteral("from"))},
                            {QStringLiteral("id"), message.value(QStringLiteral("id"))},
                            {QStringLiteral("body"), QJsonObject{{QStringLiteral("text"), message.value(QStringLiteral("text"))}}},
                            {QStringLiteral("seq"), seq},
                            {QStringLiteral("recipientKey"), laptop->key},
                            {QStringLiteral("grantorKey"), key}};
        // Only the sealed side is edited. A `seq` changed here no longer agrees with the one in
        // the open part below, which keeps the argument. `key` and `secret` are separate arguments
        // too, so a grant can name one device and be sealed by another.
        apply(payload, payloadChanges);
        return {{QStringLiteral("kind"), QStringLiteral("grant")},
                {QStringLiteral("key"), key},
                {QStringLiteral("from"), message.value(QStringLiteral("from"))},
                {QStringLiteral("id"), message.value(QStringLiteral("id"))},
                {QStringLiteral("scope"), scope},
                {QStringLiteral("seq"), seq},
                {QStringLiteral("created"), message.value(QStringLiteral("created"))},
                {QStringLiteral("expires"), Clock::nowSeconds() + 3600},
                {QStringLiteral("box"), MessageBox::seal(payload, DeviceVault::publicKey(laptop->access.deviceKey()), secret)}};
    }
    // Reads the phone's current store each time, so the index counts in today's order of messages.
    // An index past the end gives an empty object and no error.
    QJsonObject phoneMessage(int i) const
    {
        return phone.client.accountStore().value(QStringLiteral("messages")).toArray().at(i).toObject();
    }
};

// A client under its own profile that signs in the way users do.
struct Device : TestDevice {
    using TestDevice::TestDevice;
    // The spy has to listen before registerUser is called, as it records only signals sent after
    // it was made. The first argument of the first signal is the recovery code that
    // recoverySignInRestores signs in with.
    QSignalSpy codes{&client, &ChatClient::recoveryKeyGenerated};
    bool registerUser(const QString& username)
    {
        client.registerUser(username, Accounts::kPassword);
        return Accounts::settleSignIn(client, failed) && QTest::qWaitFor([&] { return !codes.isEmpty(); }, 10000);
    }
    bool refreshed()
    {
        // Waits for quiet twice. The first wait lets a refresh or device list already under way
        // finish, so that the second one belongs to the refresh started here.
        const auto idle = [&] { return !access.contactsRefreshInFlight() && !access.deviceListInFlight(); };
        if (!QTest::qWaitFor(idle, 10000))
            return false;
        client.refresh();
        return QTest::qWaitFor(idle, 10000);
    }
    // The outbox being empty shows that the client has finished with the message, not that the
    // other side holds it. The receiver still has to call refreshed().
    bool send(const QString& peer, const QString& text)
    {
        return client.sendText(peer, text, QString(), QString())
            && QTest::qWaitFor([&] { return client.accountStore().value(QStringLiteral("outbox")).toArray().isEmpty(); }, 10000);
    }
};

// Builds a whole history_sync reply. The defaults describe a last page without grants, and
// page({}, 20, true) is a page with no items that moves the archive cursor to 20 and announces
// another. `next` and `grantNext` must not lie below the cursors the client sent, or it drops the
// page.
QJsonObject page(const QJsonArray& items, qint64 next, bool more = false, const QJsonArray& grants = {},
                 qint64 grantNext = 0, bool grantMore = false)
{
    return {{QStringLiteral("ok"), true},         {QStringLiteral("items"), items},
            {QStringLiteral("grants"), grants},   {QStringLiteral("next"), next},
            {QStringLiteral("grantNext"), grantNext}, {QStringLiteral("more"), more},
            {QStringLiteral("grantMore"), grantMore}};
}

// Talks to the server without going through the client's own logic, so a test can send cursors a
// client would not. `members` is a copy, and op, v and token overwrite any members of the same
// name in it.
QJsonObject signedInCall(TestServer& server, const QString& token, const QString& op, QJsonObject members)
{
    members.insert(QStringLiteral("op"), op);
    members.insert(QStringLiteral("v"), 1);
    members.insert(QStringLiteral("token"), token);
    return server.call(members);
}

}

// Each test builds its own server and clients, so none depends on what another left behind or on
// the order they run in. A function ending in _data supplies rows, and the test of the same name
// runs once for each row.
class TestCloudRestore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // sodium_init gives 0 the first time, 1 when the library is already set up and -1 on failure,
    // hence the comparison with 0. It comes first because the fixtures generate keys with
    // libsodium.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    // Each archive item is opened, bound and checked before anything is stored; the page says
    // what it did with the item. Each row names the edits it makes to Bob's copy of "hello":
    // texts starting with "@" stand for what exists only once the accounts do.
    void archiveItems_data()
    {
        QTest::addColumn<bool>("own");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QJsonObject>("payloadChanges");
        QTest::addColumn<QJsonObject>("itemChanges");
        // Names a change to Alice's own store, made before the sync. The other columns edit the
        // copy, whereas a withdrawn message or a blocked author is something only the receiving
        // side knows.
        QTest::addColumn<QString>("storeChange");
        QTest::addColumn<CloudText::Restore>("reason");

        using R = CloudText::Restore;
        const QString hello = QStringLiteral("hello");
        // Makes a change set with a single member, so that each row departs from a good copy in
        // one respect and the expected reason can come from nothing else. A null value asks for
        // the member to be removed.
        const auto one = [](const char* member, const QJsonValue& value) { return QJsonObject{{QLatin1String(member), value}}; };
        const QString other = QStringLiteral("999999999999");
        QTest::newRow("peer copy") << false << hello << QJsonObject() << QJsonObject() << QString() << R::Filed;
        QTest::newRow("own copy") << true << hello << QJsonObject() << QJsonObject() << QString() << R::Filed;
        QTest::newRow("corrupt box") << false << hello << QJsonObject() << one("box", QStringLiteral("AAAA")) << QString()
                                     << R::DecryptionFailed;
        // Only the open senderKey is changed. The box was sealed by Bob's device and is now opened
        // against Alice's key, so it fails before any payload can be read.
        QTest::newRow("sealed by another device than named")
            << false << hello << QJsonObject() << one("senderKey", QStringLiteral("@aliceKey")) << QString()
            << R::DecryptionFailed;
        // From here to the sender key row the edit is made inside the box, which opens without
        // trouble. Each time a single member disagrees with what the client expects, and that
        // alone has to be enough to refuse the copy.
        QTest::newRow("purpose of a grant") << false << hello << one("purpose", QStringLiteral("Zendra text grant v1"))
                                            << QJsonObject() << QString() << R::BindingRejected;
        QTest::newRow("another server") << false << hello
                                        << one("serverId", QStringLiteral("0123456789abcdef0123456789abcdef"))
                                        << QJsonObject() << QString() << R::BindingRejected;
        QTest::newRow("another owner") << false << hello << one("owner", other) << QJsonObject() << QString()
                                       << R::BindingRejected;
        QTest::newRow("group payload") << false << hello << one("group", true) << QJsonObject() << QString()
                                       << R::BindingRejected;
        QTest::newRow("scope differs") << false << hello << one("scope", other) << QJsonObject() << QString()
                                       << R::BindingRejected;
        QTest::newRow("id differs") << false << hello << one("id", QStringLiteral("m2")) << QJsonObject() << QString()
                                    << R::BindingRejected;
        QTest::newRow("recipient key differs") << false << hello << one("recipientKey", QStringLiteral("@bobKey"))
                                               << QJsonObject() << QString() << R::BindingRejected;
        // The counterpart of the row that names another device: here the open senderKey is right
        // and the box opens, but the payload claims a different key.
        QTest::newRow("sender key differs") << false << hello << one("senderKey", QStringLiteral("@aliceKey"))
                                            << QJsonObject() << QString() << R::BindingRejected;
        QTest::newRow("empty text") << false << QString() << QJsonObject() << QJsonObject() << QString() << R::TextRejected;
        // 8193 letters of one byte each are exactly one byte over the limit the row names.
        QTest::newRow("text over 8192 bytes") << false << QString(8193, u'x') << QJsonObject() << QJsonObject()
                                              << QString() << R::TextRejected;
        // The box is still sealed to Alice's real recovery key and could be opened. The reason
        // shows that the open `key` is compared first and that a copy addressed elsewhere is not
        // counted as a failed decryption.
        QTest::newRow("sealed to another recovery key")
            << false << hello << QJsonObject() << one("key", QStringLiteral("@otherRecoveryKey")) << QString()
            << R::OtherRecoveryKey;
        // A copy without an expiry is treated as one that has run out, not as one that lasts for
        // ever.
        QTest::newRow("no expires") << false << hello << QJsonObject() << one("expires", QJsonValue::Null) << QString()
                                    << R::Expired;
        // The boundary case: `expires` is the very second in which the row is set up, and the copy
        // has to count as expired already.
        QTest::newRow("expired") << false << hello << QJsonObject() << one("expires", QStringLiteral("@now")) << QString()
                                 << R::Expired;
        QTest::newRow("redacted") << false << hello << QJsonObject() << one("kind", QStringLiteral("redacted"))
                                  << QString() << R::Redacted;
        QTest::newRow("withdrawn") << false << hello << QJsonObject() << QJsonObject() << QStringLiteral("withdrawn")
                                   << R::Withdrawn;
        QTest::newRow("author blocked") << false << hello << QJsonObject() << QJsonObject() << QStringLiteral("blocked")
                                        << R::Blocked;
        QTest::newRow("disappeared meanwhile")
            << false << hello
            << one("body", QJsonObject{{QStringLiteral("text"), hello}, {QStringLiteral("disappears"), QStringLiteral("@past")}})
            << QJsonObject() << QString() << R::Disappeared;
        QTest::newRow("no scope") << false << hello << QJsonObject() << one("scope", QString()) << QString() << R::Incomplete;
        QTest::newRow("another kind") << false << hello << QJsonObject() << one("kind", QStringLiteral("copy"))
                                      << QString() << R::OtherKind;
    }
    void archiveItems()
    {
        QFETCH(bool, own);
        QFETCH(QString, text);
        QFETCH(QJsonObject, payloadChanges);
        QFETCH(QJsonObject, itemChanges);
        QFETCH(QString, storeChange);
        QFETCH(CloudText::Restore, reason);
        Restoring r;
        QVERIFY(r.ready());
        // Built after ready(), because the devices' keys exist only then. The recovery pair is a
        // fresh one, so its public text matches no key in use.
        const QHash<QString, QJsonValue> stands{{QStringLiteral("@aliceKey"), r.alice.key},
                                                {QStringLiteral("@bobKey"), r.bob.key},
                                                {QStringLiteral("@otherRecoveryKey"), RecoveryPair().publicText},
                                                {QStringLiteral("@now"), Clock::nowSeconds()},
                                                {QStringLiteral("@past"), Clock::nowSeconds() - 1}};
        const std::function<QJsonObject(QJsonObject)> resolve = [&](QJsonObject changes) {
            for (auto it = changes.begin(); it != changes.end(); ++it) {
                if (it.value().isObject())
                    it.value() = resolve(it.value().toObject());
                else if (stands.contains(it.value().toString()))
                    it.value() = stands.value(it.value().toString());
            }
            return changes;
        };
        // An own copy is built without edits, so the change columns of a row with `own` set have
        // no effect.
        const QJsonObject item = own ? r.fromAlice(QStringLiteral("m1"), 5, text)
                                     : r.fromBob(QStringLiteral("m1"), 5, text, resolve(payloadChanges), resolve(itemChanges));
        // The withdrawal log is an object whose member names are compact JSON arrays of kind,
        // scope and message id. The name has to be built in exactly this form, since other spacing
        // would make a different key and the copy would be filed.
        if (storeChange == QLatin1String("withdrawn"))
            r.alice.access.setStoreMember(
                QStringLiteral("withdrawn"),
                QJsonObject{{QString::fromUtf8(QJsonDocument(QJsonArray{QStringLiteral("private"), r.bob.uid, QStringLiteral("m1")})
                                                   .toJson(QJsonDocument::Compact)),
                             true}});
        else if (storeChange == QLatin1String("blocked"))
            r.alice.access.setStoreMember(QStringLiteral("blocked"), QJsonArray{QJsonObject{{QStringLiteral("uid"), r.bob.uid}}});

        r.publish({item});
        QVERIFY(r.sync());
        // One copy has to give exactly one reason. The cursor checked below reaches 5 for a
        // refused copy as well, so that copy is not asked for again.
        QCOMPARE(r.alice.access.cloudReasons(), QList<CloudText::Restore>{reason});
        QCOMPARE(textsOf(r.messages()), reason == CloudText::Restore::Filed ? QStringList{QStringLiteral("hello")} : QStringList());
        // The page was read either way; nothing was held back.
        QCOMPARE(r.alice.client.accountStore().value(QStringLiteral("directCloudAfter")).toInteger(),
                 qMax<qint64>(0, item.value(QStringLiteral("seq")).toInteger()));
        // Bob's device is one Alice already accepts, so no row ends in the waiting list.
        // heldBackUntilTrusted covers a device she has not confirmed.
        QVERIFY(r.alice.client.accountStore().value(QStringLiteral("pendingPrivateArchiveKeys")).toObject().isEmpty());
    }

    // What a restored record holds, for the own side and the peer's side of one conversation;
    // a record already there stays as it is.
    void restoredRecords()
    {
        Restoring r;
        QVERIFY(r.ready());
        // The changed body replaces the original one, which is why the text is given twice.
        // `colour` is a member the client does not know, and it has to stay out of the stored
        // record while the quote is kept.
        QJsonObject mine = r.item(r.alice.uid, r.alice.access.deviceKey(), r.alice.key, QStringLiteral("a1"), 4,
                                  QStringLiteral("mine"),
                                  {{QStringLiteral("body"), QJsonObject{{QStringLiteral("text"), QStringLiteral("mine")},
                                                                        {QStringLiteral("quoteFrom"), r.bob.uid},
                                                                        {QStringLiteral("quoteId"), QStringLiteral("b1")},
                                                                        {QStringLiteral("colour"), QStringLiteral("red")}}}});
        // Has the same id and sender as the last copy published below but a different text, so the
        // result shows which of the two survives.
        QJsonArray kept{QJsonObject{{QStringLiteral("id"), QStringLiteral("b2")},
                                    {QStringLiteral("from"), r.bob.uid},
                                    {QStringLiteral("to"), r.alice.uid},
                                    {QStringLiteral("text"), QStringLiteral("as synced")},
                                    {QStringLiteral("seq"), 9}}};
        r.alice.access.setStoreMember(QStringLiteral("messages"), kept);
        r.publish({r.fromBob(QStringLiteral("b1"), 3, QStringLiteral("theirs")), mine,
                   r.fromBob(QStringLiteral("b2"), 9, QStringLiteral("archived differently"))});
        QVERIFY(r.sync());

        const QJsonArray rows = r.messages();
        QCOMPARE(textsOf(rows), (QStringList{QStringLiteral("theirs"), QStringLiteral("mine"), QStringLiteral("as synced")}));
        // Works out the expected expiry by building the same copy again. The clock may have moved
        // on since the first one was made, which is why the comparison below allows a second
        // either way.
        const qint64 expires = r.fromBob(QStringLiteral("b1"), 3, QString()).value(QStringLiteral("expires")).toInteger();
        QJsonObject theirs = rows.at(0).toObject();
        // Compares the complete record, so an extra member would fail as well. cloudExpires is
        // taken from the record itself, because its value can be off by a second and is checked on
        // its own.
        QCOMPARE(theirs, (QJsonObject{{QStringLiteral("text"), QStringLiteral("theirs")},
                                      {QStringLiteral("v"), 1},
                                      {QStringLiteral("id"), QStringLiteral("b1")},
                                      {QStringLiteral("from"), r.bob.uid},
                                      {QStringLiteral("seq"), 3},
                                      {QStringLiteral("created"), 1700000003},
                                      {QStringLiteral("to"), r.alice.uid},
                                      {QStringLiteral("status"), QStringLiteral("received")},
                                      {QStringLiteral("cloudRecovered"), true},
                                      {QStringLiteral("cloudExpires"), theirs.value(QStringLiteral("cloudExpires"))}}));
        QVERIFY(qAbs(theirs.value(QStringLiteral("cloudExpires")).toInteger() - expires) <= 1);
        // The own side differs from the peer's in two derived members: `to` is the conversation
        // partner, since the copy names only sender and scope, and the status is "accepted"
        // instead of "received".
        const QJsonObject own = rows.at(1).toObject();
        QCOMPARE(own.value(QStringLiteral("to")).toString(), r.bob.uid);
        QCOMPARE(own.value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
        QCOMPARE(own.value(QStringLiteral("quoteId")).toString(), QStringLiteral("b1"));
        QVERIFY(!own.contains(QStringLiteral("colour")));
        QCOMPARE(rows.at(2).toObject(), kept.at(0).toObject());
        // The cursor reaches 9 although the copy with that seq was not filed. It follows what was
        // read, not what was stored.
        QCOMPARE(r.alice.client.accountStore().value(QStringLiteral("directCloudAfter")).toInteger(), 9);
        QVERIFY(historyLines(r.alice.client).isEmpty());
    }

    void insertionBySeq_data()
    {
        // The restored message has seq 5. The rows agree with one rule: it goes before the first
        // record with a higher seq, and at the end if there is none. With 3 and 7 it lands between
        // them, and with 3 and a record without seq it comes last, because such a record does not
        // stop it.
        QTest::addColumn<QList<int>>("stored"); // seqs of the stored records, -1 for none
        QTest::addColumn<QStringList>("order");
        QTest::newRow("between") << QList<int>{3, 7} << QStringList{QStringLiteral("3"), QStringLiteral("new"), QStringLiteral("7")};
        QTest::newRow("after a record without seq")
            << QList<int>{3, -1} << QStringList{QStringLiteral("3"), QStringLiteral("-1"), QStringLiteral("new")};
        QTest::newRow("before every later one")
            << QList<int>{7, 9} << QStringList{QStringLiteral("new"), QStringLiteral("7"), QStringLiteral("9")};
        QTest::newRow("into nothing") << QList<int>{} << QStringList{QStringLiteral("new")};
    }
    void insertionBySeq()
    {
        QFETCH(QList<int>, stored);
        QFETCH(QStringList, order);
        Restoring r;
        QVERIFY(r.ready());
        QJsonArray rows;
        for (int seq : stored) {
            QJsonObject row{{QStringLiteral("id"), QString::number(seq)},
                            {QStringLiteral("from"), r.bob.uid},
                            {QStringLiteral("to"), r.alice.uid},
                            {QStringLiteral("text"), QString::number(seq)}};
            // For -1 the record keeps "-1" as its id and text but gets no seq member.
            if (seq >= 0)
                row.insert(QStringLiteral("seq"), seq);
            rows.append(row);
        }
        r.alice.access.setStoreMember(QStringLiteral("messages"), rows);
        r.publish({r.fromBob(QStringLiteral("x"), 5, QStringLiteral("new"))});
        QVERIFY(r.sync());
        QCOMPARE(textsOf(r.messages()), order);
    }

    // A page that does not fit the cursors sent is dropped whole.
    void invalidPage_data()
    {
        // The client will send 10 and 4 as its cursors. In the second row `next` is 10, which is
        // allowed, so the grant cursor of 3 alone spoils the page. The rows with handwritten
        // objects leave out a member or give it another type, while the cursors they do carry
        // equal those sent.
        QTest::addColumn<QJsonObject>("reply");
        QTest::newRow("next below after") << page({}, 9);
        QTest::newRow("grantNext below grantAfter") << page({}, 10, false, {}, 3);
        QTest::newRow("no next") << QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("items"), QJsonArray()},
                                                {QStringLiteral("grants"), QJsonArray()}, {QStringLiteral("grantNext"), 4}};
        QTest::newRow("items missing") << QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("grants"), QJsonArray()},
                                                      {QStringLiteral("next"), 10}, {QStringLiteral("grantNext"), 4}};
        QTest::newRow("grants not an array")
            << QJsonObject{{QStringLiteral("ok"), true},          {QStringLiteral("items"), QJsonArray()},
                           {QStringLiteral("grants"), QJsonObject()}, {QStringLiteral("next"), 10},
                           {QStringLiteral("grantNext"), 4}};
    }
    void invalidPage()
    {
        QFETCH(QJsonObject, reply);
        Restoring r;
        QVERIFY(r.ready());
        r.alice.access.setStoreMember(QStringLiteral("directCloudAfter"), 10);
        r.alice.access.setStoreMember(QStringLiteral("directCloudGrants"), 4);
        // Where the reply has an item list, a perfectly good copy is put into it. The unchanged
        // store then proves that the page is refused before any of its items is looked at. The row
        // without `items` has to stay without.
        QJsonObject withItem = reply;
        if (withItem.contains(QStringLiteral("items")) && withItem.value(QStringLiteral("items")).isArray())
            withItem.insert(QStringLiteral("items"), QJsonArray{r.fromBob(QStringLiteral("m"), 11, QStringLiteral("x"))});
        r.server.hooks().setReply(QStringLiteral("history_sync"), withItem);
        // Taken after the two cursors were set, so comparing it with the later store covers
        // messages, waiting copies and cursors in one go.
        const QJsonObject before = r.alice.client.accountStore();
        QVERIFY(r.sync());
        QCOMPARE(historyLines(r.alice.client), QStringList{pageInvalid});
        QCOMPARE(r.alice.client.accountStore(), before);
        const QJsonObject sent = r.server.hooks().requests(QStringLiteral("history_sync")).last();
        QCOMPARE(sent.value(QStringLiteral("after")).toInteger(), 10);
        QCOMPARE(sent.value(QStringLiteral("grantAfter")).toInteger(), 4);
        QCOMPARE(sent.value(QStringLiteral("group")), QJsonValue(false));
    }

    // A copy from a device Alice has not confirmed waits, listed for verification, and comes in
    // from what was opened once that device is trusted, though the archive key is gone by then.
    void heldBackUntilTrusted()
    {
        Restoring r;
        QVERIFY(r.ready());
        // A second device of Bob's account, added after Alice's last refresh in ready(). Its
        // copies can be opened, but she has not confirmed its key.
        DirectPeer bobLaptop(r.server, r.bob);
        r.publish({r.item(r.bob.uid, bobLaptop.access.deviceKey(), bobLaptop.key, QStringLiteral("l1"), 6,
                          QStringLiteral("from the laptop")),
                   r.fromBob(QStringLiteral("p1"), 7, QStringLiteral("from the phone"))});
        QVERIFY(r.sync());
        QCOMPARE(textsOf(r.messages()), QStringList{QStringLiteral("from the phone")});
        const QJsonObject held = r.alice.client.accountStore().value(QStringLiteral("pendingPrivateArchiveKeys")).toObject();
        // A waiting copy is stored under the sender's uid, a slash and the message id, so reading
        // it again replaces the entry and does not add one. Its localProjection is the opened
        // payload, which is what allows it to be filed later without the archive key.
        QCOMPARE(held.keys(), QStringList{r.bob.uid + QStringLiteral("/l1")});
        QCOMPARE(held.value(r.bob.uid + QStringLiteral("/l1")).toObject().value(QStringLiteral("localProjection"))
                     .toObject().value(QStringLiteral("body")).toObject().value(QStringLiteral("text")).toString(),
                 QStringLiteral("from the laptop"));
        // One entry per person: `key` is the key Alice already knows for Bob, and `devices` lists
        // the ones still to be confirmed.
        const QJsonObject waiting{{QStringLiteral("uid"), r.bob.uid},
                                  {QStringLiteral("key"), r.bob.key},
                                  {QStringLiteral("devices"), QJsonArray{bobLaptop.key}}};
        QCOMPARE(r.alice.access.awaitingVerification(), QJsonArray{waiting});
        QCOMPARE(r.alice.client.unverifiedDevices().size(), 1);
        QVERIFY(r.alice.access.cloudRestoreDone(false));

        // Still untrusted on the next page: still held, listed once.
        QVERIFY(r.sync());
        QCOMPARE(r.alice.client.accountStore().value(QStringLiteral("pendingPrivateArchiveKeys")).toObject().size(), 1);
        QCOMPARE(r.alice.access.awaitingVerification().size(), 1);

        // The archive key is gone (both kinds restored); the laptop gets trusted.
        r.alice.access.dropArchiveKey();
        // Confirming the key does not file the copy by itself. The next sync goes through the
        // waiting copies, even though its request asks for no archive at all.
        QVERIFY(r.alice.access.trustKey(r.bob.uid, bobLaptop.key));
        QVERIFY(r.sync());
        const QJsonObject sent = r.server.hooks().requests(QStringLiteral("history_sync")).last();
        QCOMPARE(sent.value(QStringLiteral("after")).toInteger(), kArchiveRead);
        // The copy from the laptop has seq 6 and comes in after the one with seq 7 was stored, yet
        // it is placed before it.
        QCOMPARE(textsOf(r.messages()), (QStringList{QStringLiteral("from the laptop"), QStringLiteral("from the phone")}));
        QVERIFY(r.alice.client.accountStore().value(QStringLiteral("pendingPrivateArchiveKeys")).toObject().isEmpty());
        QVERIFY(historyLines(r.alice.client).isEmpty());
    }

    // Without the archive key the archive is not read, and a copy the server presents as held
    // back is not taken unless it is the one this device stored.
    void noArchiveKey()
    {
        Restoring r;
        QVERIFY(r.ready());
        r.alice.access.dropArchiveKey();
        QJsonObject forged = r.fromBob(QStringLiteral("f1"), 5, QStringLiteral("forged"));
        // The reply imitates the form in which a waiting copy is stored, with a payload that
        // matches the item in every member. Taking it at its word would let the server put any
        // text into the history, so only a projection from the client's own store may count.
        forged.insert(QStringLiteral("localProjection"),
                      QJsonObject{{QStringLiteral("purpose"), QStringLiteral("Zendra text archive v1")},
                                  {QStringLiteral("serverId"), r.serverId},
                                  {QStringLiteral("owner"), r.alice.uid},
                                  {QStringLiteral("group"), false},
                                  {QStringLiteral("scope"), r.bob.uid},
                                  {QStringLiteral("from"), r.bob.uid},
                                  {QStringLiteral("id"), QStringLiteral("f1")},
                                  {QStringLiteral("body"), QJsonObject{{QStringLiteral("text"), QStringLiteral("forged")}}},
                                  {QStringLiteral("senderKey"), r.bob.key},
                                  {QStringLiteral("recipientKey"), r.recovery.publicText}});
        r.server.hooks().setReply(QStringLiteral("history_sync"),
                                  page(QJsonArray{r.fromBob(QStringLiteral("m1"), 4, QStringLiteral("plain")), forged}, kArchiveRead));
        QVERIFY(r.sync());
        QCOMPARE(r.server.hooks().requests(QStringLiteral("history_sync")).last().value(QStringLiteral("after")).toInteger(),
                 kArchiveRead);
        QVERIFY(r.messages().isEmpty());
        QCOMPARE(historyLines(r.alice.client), QStringList{decryptionFailed});
        // The reply's `next` was the largest cursor there is. Stored as directCloudAfter, it would
        // be sent again once an archive key is there, and the archive would then look as if it had
        // been read to its end.
        QVERIFY(!r.alice.client.accountStore().contains(QStringLiteral("directCloudAfter")));
    }

    // The last archive page ends the archive phase of its kind; the next page follows at once
    // when grants are waiting, and asks for grants only. Both kinds done: the key is wiped.
    void restoreDoneWipesTheKey()
    {
        Restoring r;
        QVERIFY(r.ready());
        r.alice.access.setGroupsLoaded(true);
        // The same reply answers each request until it is replaced. It fits the first cursor, 0,
        // and announces more grants. The follow-up sends the largest cursor, for which `next` 0 is
        // too low, and so the chain stops after two requests.
        r.server.hooks().setReply(QStringLiteral("history_sync"), page({}, 0, false, {}, 0, true));
        QVERIFY(r.sync());
        const QList<QJsonObject> sent = r.server.hooks().requests(QStringLiteral("history_sync"));
        QCOMPARE(sent.size(), 2); // the second one's reply is invalid for its cursor and ends it
        QCOMPARE(sent.at(0).value(QStringLiteral("after")).toInteger(), 0);
        QCOMPARE(sent.at(1).value(QStringLiteral("after")).toInteger(), kArchiveRead);
        QVERIFY(r.alice.access.cloudRestoreDone(false));
        // The private kind is done but the group kind is not, and both are read with the same key,
        // so it has to be kept for now.
        QCOMPARE(r.alice.access.archiveKey(), r.recovery.archiveKey);
        QCOMPARE(r.alice.client.accountStore().value(QStringLiteral("directCloudAfter")).toInteger(), 0);

        // More archive pages follow each other before the kind counts as restored.
        r.server.hooks().setReply(QStringLiteral("history_sync"), page({}, 20, true));
        r.alice.client.syncCloudText(true);
        // Two requests came from the private part, so four mean that the group kind has asked at
        // least twice. The reply with `more` set would keep it asking for ever, and for that
        // reason it is replaced by a last page afterwards.
        QTRY_VERIFY(r.server.hooks().requests(QStringLiteral("history_sync")).size() >= 4);
        r.server.hooks().setReply(QStringLiteral("history_sync"), page({}, 20));
        QVERIFY(settleSync(r.alice.access, true));
        QVERIFY(r.alice.access.cloudRestoreDone(true));
        QCOMPARE(r.alice.client.accountStore().value(QStringLiteral("groupCloudAfter")).toInteger(), 20);
        // Index 3 is the second group request. It starts from the 20 the first page gave, which
        // shows that the cursor is carried over from page to page.
        QCOMPARE(r.server.hooks().requests(QStringLiteral("history_sync")).at(3).value(QStringLiteral("after")).toInteger(), 20);
        QVERIFY(r.alice.access.archiveKey().isEmpty());
    }

    // The server's side of the exchange: only the caller's archive, only grants to the asking
    // device, and cursors that never go back, however far ahead they were.
    void serverSync()
    {
        Restoring r;
        QVERIFY(r.ready());
        // Two copies that must not turn up in Alice's private archive: one is owned by Bob, the
        // other is her own but belongs to the group kind. Both have higher seqs than her private
        // ones, so a leak would also show in `next`.
        QJsonObject foreign = r.fromBob(QStringLiteral("o1"), 8, QStringLiteral("x"));
        foreign.insert(QStringLiteral("owner"), r.bob.uid);
        foreign.insert(QStringLiteral("group"), false);
        QJsonObject group = r.fromBob(QStringLiteral("g1"), 9, QStringLiteral("x"));
        group.insert(QStringLiteral("owner"), r.alice.uid);
        group.insert(QStringLiteral("group"), true);
        r.publish({r.fromBob(QStringLiteral("a"), 3, QStringLiteral("x")), r.fromBob(QStringLiteral("b"), 6, QStringLiteral("y"))});
        Archive::add(r.server.state(), foreign);
        Archive::add(r.server.state(), group);

        const auto sync = [&](qint64 after, qint64 grantAfter, bool group) {
            return signedInCall(r.server, r.alice.access.token(), QStringLiteral("history_sync"),
                                {{QStringLiteral("group"), group},
                                 {QStringLiteral("after"), after},
                                 {QStringLiteral("grantAfter"), grantAfter}});
        };
        // The two copies have seqs 3 and 6, and `next` is the higher one. The cursor excludes its
        // own seq, so asking after 3 gives the second copy alone.
        QJsonObject reply = sync(0, 0, false);
        QCOMPARE(reply.value(QStringLiteral("items")).toArray().size(), 2);
        QCOMPARE(reply.value(QStringLiteral("next")).toInteger(), 6);
        QCOMPARE(reply.value(QStringLiteral("more")), QJsonValue(false));
        QVERIFY(!reply.value(QStringLiteral("items")).toArray().at(0).toObject().contains(QStringLiteral("owner")));
        reply = sync(3, 0, false);
        QCOMPARE(reply.value(QStringLiteral("items")).toArray().size(), 1);
        // At the end, beyond it and at the largest cursor the server gives back what it was sent.
        // If it answered with its own highest seq of 6 to a cursor of 100, the client would drop
        // the page as invalid.
        for (const qint64 cursor : {qint64(6), qint64(100), kArchiveRead}) {
            reply = sync(cursor, cursor, false);
            QVERIFY(reply.value(QStringLiteral("items")).toArray().isEmpty());
            QCOMPARE(reply.value(QStringLiteral("next")).toInteger(), cursor);
            QCOMPARE(reply.value(QStringLiteral("grantNext")).toInteger(), cursor);
        }
        reply = sync(0, 0, true);
        QCOMPARE(reply.value(QStringLiteral("items")).toArray().size(), 1);
        QCOMPARE(reply.value(QStringLiteral("next")).toInteger(), 9);
        // A negative number, a fraction and a number written as text are each refused. The server
        // does not round or convert them into some cursor.
        for (const QJsonValue& bad : {QJsonValue(-1), QJsonValue(1.5), QJsonValue(QStringLiteral("3"))})
            QCOMPARE(signedInCall(r.server, r.alice.access.token(), QStringLiteral("history_sync"), {{QStringLiteral("after"), bad}})
                         .value(QStringLiteral("error")).toString(),
                     QStringLiteral("invalid_input"));
        QCOMPARE(r.server.call({{QStringLiteral("op"), QStringLiteral("history_sync")}, {QStringLiteral("v"), 1}})
                     .value(QStringLiteral("error")).toString(),
                 QStringLiteral("unauthorized"));
    }

    // The laptop that joined later gets the phone's text history, message by message, in seq
    // order, and the phone's position for it ends at the laptop's history mark.
    void grantsReachALaterDevice()
    {
        Granting g;
        QVERIFY(g.ready());
        QVERIFY(g.laptopMessages().isEmpty());
        QVERIFY(g.grant());
        // One message per grant; each success asks again from the seq just granted.
        const QList<QJsonObject> needed = g.server.hooks().requests(QStringLiteral("history_needed"));
        // The requests start from 0, then from the first and the second seq. Granting the third
        // message brings the position to the mark, so there is no fourth request.
        QCOMPARE(needed.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(needed.at(i).value(QStringLiteral("after")).toInteger(), i ? g.seqs.at(i - 1) : 0);
        QCOMPARE(needed.first().value(QStringLiteral("targetKey")).toString(), g.laptop->key);
        QCOMPARE(needed.first().value(QStringLiteral("group")), QJsonValue(false));
        QCOMPARE(g.server.hooks().requests(QStringLiteral("history_grant")).size(), 3);
        QCOMPARE(g.position(g.laptop->key), g.seqs.last());

        QVERIFY(g.syncLaptop());
        const QJsonArray rows = g.laptopMessages();
        QCOMPARE(textsOf(rows), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
        // The id and seq have to equal the phone's, so the laptop holds the same messages and not
        // copies with new identities. Texts with an odd index came from Bob and are therefore
        // addressed to Alice's account.
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QJsonObject row = rows.at(i).toObject();
            QCOMPARE(row.value(QStringLiteral("seq")).toInteger(), g.seqs.at(i));
            QCOMPARE(row.value(QStringLiteral("cloudRecovered")), QJsonValue(true));
            QCOMPARE(row.value(QStringLiteral("id")), g.phoneMessage(int(i)).value(QStringLiteral("id")));
            QCOMPARE(row.value(QStringLiteral("to")).toString(), i % 2 ? g.phone.uid : g.bob.uid);
        }
        QCOMPARE(g.laptop->client.accountStore().value(QStringLiteral("directCloudGrants")).toInteger(), 3);
        QVERIFY(historyLines(g.laptop->client).isEmpty());

        // Nothing more to give: no further request.
        QVERIFY(g.grant());
        QCOMPARE(g.server.hooks().requests(QStringLiteral("history_needed")).size(), 3);
    }

    // The server can list a device of its own making as active. The phone gives it nothing, and
    // what it claims to grant waits on the laptop until the user confirms that device.
    void serverAddedDevice()
    {
        Granting g;
        QVERIFY(g.ready());
        LooseKey rogue;
        g.addServerDevice(rogue.key);
        QVERIFY(Granting::refreshDevices(g.phone));
        QVERIFY(Granting::refreshDevices(*g.laptop));
        // With its mark at 0 the laptop lacks nothing, so any history_needed request that followed
        // would be for the added device. The phone has to read the list again before this takes
        // effect.
        g.setHistoryBefore(g.laptop->key, 0);
        QVERIFY(Granting::refreshDevices(g.phone));

        QVERIFY(g.grant());
        QVERIFY(g.server.hooks().requests(QStringLiteral("history_needed")).isEmpty());

        // The grant is correct in itself: it carries a real message and is sealed with the secret
        // that belongs to the key it names. All that holds it back is that the user has not
        // confirmed this device.
        const QJsonObject injected = g.grantItem(rogue.secret, rogue.key, g.phoneMessage(0), g.seqs.at(0));
        g.server.hooks().setReply(QStringLiteral("history_sync"), page({}, kArchiveRead, false, QJsonArray{injected}, 1));
        QVERIFY(g.syncLaptop());
        QVERIFY(g.laptopMessages().isEmpty());
        const QJsonObject held =
            g.laptop->client.accountStore().value(QStringLiteral("pendingPrivateArchiveKeys")).toObject();
        QCOMPARE(held.size(), 1);
        const QJsonObject waiting{{QStringLiteral("uid"), g.phone.uid},
                                  {QStringLiteral("key"), g.phone.key},
                                  {QStringLiteral("devices"), QJsonArray{rogue.key}}};
        QCOMPARE(g.laptop->access.awaitingVerification(), QJsonArray{waiting});

        // Confirmed by the user: the held grant comes in on the next page.
        QVERIFY(g.laptop->access.trustKey(g.phone.uid, rogue.key));
        // The reply brings no grants this time, so the text that appears can only come from the
        // copy held on the laptop. Its grantNext stays at 1 so that it does not fall below the
        // stored cursor.
        g.server.hooks().setReply(QStringLiteral("history_sync"), page({}, kArchiveRead, false, {}, 1));
        QVERIFY(g.syncLaptop());
        QCOMPARE(textsOf(g.laptopMessages()), QStringList{QStringLiteral("one")});
        QVERIFY(g.laptop->client.accountStore().value(QStringLiteral("pendingPrivateArchiveKeys")).toObject().isEmpty());
        QVERIFY(historyLines(g.laptop->client).isEmpty());
    }

    void grantChecks_data()
    {
        // The number picks a case of the switch in grantChecks, where the grant is built. It
        // cannot be built here, because it needs the keys of the accounts.
        QTest::addColumn<int>("shape");
        QTest::addColumn<CloudText::Restore>("reason");
        QTest::newRow("seq differs from the payload's") << 0 << CloudText::Restore::BindingRejected;
        QTest::newRow("grantor not listed") << 1 << CloudText::Restore::AuthorUnavailable;
        QTest::newRow("sealed to another device") << 2 << CloudText::Restore::BindingRejected;
        QTest::newRow("archive purpose") << 3 << CloudText::Restore::BindingRejected;
        QTest::newRow("box of another grantor") << 4 << CloudText::Restore::DecryptionFailed;
    }
    void grantChecks()
    {
        QFETCH(int, shape);
        QFETCH(CloudText::Restore, reason);
        Granting g;
        QVERIFY(g.ready());
        const QByteArray& secret = g.phone.access.deviceKey();
        const QJsonObject message = g.phoneMessage(0);
        const qint64 seq = g.seqs.at(0);
        QJsonObject item;
        switch (shape) {
        case 0: item = g.grantItem(secret, g.phone.key, message, seq, {{QStringLiteral("seq"), seq + 1}}); break;
        // The stranger's box is sound, but its key is not in the account's device list. Such a
        // grant is refused outright, whereas a listed but unconfirmed device has its grant held
        // for the user to decide.
        case 1: {
            LooseKey stranger;
            item = g.grantItem(stranger.secret, stranger.key, message, seq);
            break;
        }
        case 2: item = g.grantItem(secret, g.phone.key, message, seq, {{QStringLiteral("recipientKey"), g.phone.key}}); break;
        case 3:
            item = g.grantItem(secret, g.phone.key, message, seq, {{QStringLiteral("purpose"), QStringLiteral("Zendra text archive v1")}});
            break;
        // Names the phone as the grantor but is sealed with a random secret, so the box does not
        // open against the phone's key.
        case 4: item = g.grantItem(LooseKey().secret, g.phone.key, message, seq); break;
        }
        g.server.hooks().setReply(QStringLiteral("history_sync"), page({}, kArchiveRead, false, QJsonArray{item}, 1));
        QVERIFY(g.syncLaptop());
        QVERIFY(g.laptopMessages().isEmpty());
        QCOMPARE(g.laptop->access.cloudReasons(), QList<CloudText::Restore>{reason});
        // What went wrong is in the event log too.
        QCOMPARE(historyLines(g.laptop->client), QStringList{CloudText::logLine(reason)});
        // A refused grant must not be kept for later, or confirming a device could bring it back.
        QVERIFY(g.laptop->client.accountStore().value(QStringLiteral("pendingPrivateArchiveKeys")).toObject().isEmpty());
    }

    // Which own device gets asked for, and from where.
    void grantPositions_data()
    {
        // A device is asked for only while its position lies below its mark: 39 is below 40, 40 is
        // not, and a mark of 0 leaves nothing to give.
        QTest::addColumn<qint64>("before");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<bool>("asked");
        QTest::newRow("position at the mark") << qint64(40) << qint64(40) << false;
        QTest::newRow("one below the mark") << qint64(40) << qint64(39) << true;
        QTest::newRow("no mark") << qint64(0) << qint64(0) << false;
    }
    void grantPositions()
    {
        QFETCH(qint64, before);
        QFETCH(qint64, position);
        QFETCH(bool, asked);
        Granting g;
        // Without messages there is no history of its own to grant, and the mark and position come
        // from the row alone.
        QVERIFY(g.ready({}));
        g.setHistoryBefore(g.laptop->key, before);
        QVERIFY(Granting::refreshDevices(g.phone));
        g.phone.access.setStoreMember(QStringLiteral("grantPositions"),
                                      QJsonObject{{QStringLiteral("direct/") + g.laptop->key, position}});
        // An empty answer without `more` says that nothing is lacking between the position and the
        // mark. In the row that asks, the position therefore goes from 39 straight to 40.
        g.server.hooks().setReply(QStringLiteral("history_needed"),
                                  {{QStringLiteral("ok"), true}, {QStringLiteral("items"), QJsonArray()}, {QStringLiteral("more"), false}});
        QVERIFY(g.grant());
        const QList<QJsonObject> needed = g.server.hooks().requests(QStringLiteral("history_needed"));
        QCOMPARE(needed.size(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(needed.first().value(QStringLiteral("after")).toInteger(), position);
            QCOMPARE(g.position(g.laptop->key), before);
        }
    }

    // A needed message this device cannot give is passed over once its own sync has gone past
    // it; before that the position waits.
    void neededItems_data()
    {
        // The shape picks a case in neededItems, and 0 leaves the phone's message as it is. The
        // rows show two outcomes for a message that cannot be given: if the phone's own sync has
        // passed it, waiting would bring nothing and the walk goes on, otherwise the text may
        // still arrive.
        QTest::addColumn<int>("shape");
        QTest::addColumn<bool>("syncedPast");
        QTest::addColumn<int>("granted"); // grants sent
        QTest::addColumn<bool>("advanced"); // the position reached the mark; else it stayed unset
        QTest::newRow("held text") << 0 << true << 1 << true;
        QTest::newRow("not held, synced past") << 1 << true << 0 << true;
        QTest::newRow("not held, not synced yet") << 1 << false << 0 << false;
        QTest::newRow("attachment, synced past") << 2 << true << 0 << true;
        QTest::newRow("withdrawn placeholder, not synced yet") << 3 << false << 0 << false;
        QTest::newRow("other scope, synced past") << 4 << true << 0 << true;
        QTest::newRow("above the mark") << 5 << true << 0 << true;
    }
    void neededItems()
    {
        QFETCH(int, shape);
        QFETCH(bool, syncedPast);
        QFETCH(int, granted);
        QFETCH(bool, advanced);
        Granting g;
        QVERIFY(g.ready({QStringLiteral("one")}));
        const qint64 seq = g.seqs.at(0);
        // The mark lies ten above the message, so granting it does not reach the mark. The
        // position gets there only once a further request has shown that nothing else is needed.
        const qint64 mark = seq + 10;
        g.setHistoryBefore(g.laptop->key, mark);
        QVERIFY(Granting::refreshDevices(g.phone));
        QJsonObject message = g.phoneMessage(0);
        QJsonObject needed{{QStringLiteral("seq"), seq},
                           {QStringLiteral("from"), message.value(QStringLiteral("from"))},
                           {QStringLiteral("id"), message.value(QStringLiteral("id"))},
                           {QStringLiteral("scope"), g.bob.uid}};
        QJsonObject store = g.phone.client.accountStore();
        QJsonObject changed = message;
        // Each case changes either the phone's store or the needed item. An empty message list, an
        // attachment and a retracted placeholder leave no text to give, another scope does not
        // match the stored message, and the last one lies beyond what the laptop lacks.
        switch (shape) {
        case 1: store.insert(QStringLiteral("messages"), QJsonArray()); break;
        case 2:
            changed.insert(QStringLiteral("attachment"), QJsonObject{{QStringLiteral("name"), QStringLiteral("a.txt")}});
            store.insert(QStringLiteral("messages"), QJsonArray{changed});
            break;
        case 3:
            changed.insert(QStringLiteral("status"), QStringLiteral("retracted"));
            changed.insert(QStringLiteral("text"), QString());
            store.insert(QStringLiteral("messages"), QJsonArray{changed});
            break;
        case 4: needed.insert(QStringLiteral("scope"), g.phone.uid); break;
        case 5: needed.insert(QStringLiteral("seq"), mark + 1); break;
        }
        // `after` is how far the phone's own sync has come: the message's seq counts as past it,
        // one less as not there yet.
        store.insert(QStringLiteral("after"), syncedPast ? seq : seq - 1);
        QVERIFY(g.phone.client.commit(store));
        g.server.hooks().setReply(QStringLiteral("history_needed"),
                                  {{QStringLiteral("ok"), true}, {QStringLiteral("items"), QJsonArray{needed}}, {QStringLiteral("more"), false}});
        g.server.hooks().setReply(QStringLiteral("history_grant"), {{QStringLiteral("ok"), true}});
        g.phone.client.grantCloudText();
        // settleGrants returns at once while nothing is in flight. Waiting for the first request
        // makes sure that the walk has begun before its end is awaited.
        QTRY_VERIFY(!g.server.hooks().requests(QStringLiteral("history_needed")).isEmpty());
        QVERIFY(settleGrants(g.phone.access));
        // A granted message asks again from its seq; the hooked reply then has nothing new.
        const QList<QJsonObject> grants = g.server.hooks().requests(QStringLiteral("history_grant"));
        QCOMPARE(grants.size(), granted);
        // Either the full mark or -1. A walk that has to wait stores no position at all, so it
        // starts from the same place next time.
        QCOMPARE(g.position(g.laptop->key), advanced ? mark : -1);
        if (granted) {
            const QList<QJsonObject> asked = g.server.hooks().requests(QStringLiteral("history_needed"));
            QCOMPARE(asked.at(1).value(QStringLiteral("after")).toInteger(), seq);
            const QJsonObject grant = grants.first();
            QCOMPARE(grant.value(QStringLiteral("seq")).toInteger(), seq);
            QCOMPARE(grant.value(QStringLiteral("targetKey")).toString(), g.laptop->key);
            // Opens the box as the laptop would, with the phone's public key and the laptop's own
            // secret. Comparing the whole payload shows that it holds the bound members and the
            // text and nothing more.
            const QJsonObject opened = MessageBox::openRelay(grant.value(QStringLiteral("box")).toString(),
                                                             DeviceVault::publicKey(g.phone.access.deviceKey()),
                                                             g.laptop->access.deviceKey());
            QCOMPARE(opened, (QJsonObject{{QStringLiteral("purpose"), QStringLiteral("Zendra text grant v1")},
                                          {QStringLiteral("serverId"), g.serverId},
                                          {QStringLiteral("owner"), g.phone.uid},
                                          {QStringLiteral("group"), false},
                                          {QStringLiteral("scope"), g.bob.uid},
                                          {QStringLiteral("from"), g.phone.uid},
                                          {QStringLiteral("id"), message.value(QStringLiteral("id"))},
                                          {QStringLiteral("body"), QJsonObject{{QStringLiteral("text"), QStringLiteral("one")}}},
                                          {QStringLiteral("seq"), seq},
                                          {QStringLiteral("recipientKey"), g.laptop->key},
                                          {QStringLiteral("grantorKey"), g.phone.key}}));
        }
    }

    // The server's half of granting: what a device lacks, grants kept with what the server knows
    // of the message, and an approval that marks how far a new device lacks history.
    void serverNeededAndGrant()
    {
        Granting g;
        QVERIFY(g.ready());
        const QString token = g.phone.access.token();
        const auto needed = [&](const QString& target, qint64 after) {
            return signedInCall(g.server, token, QStringLiteral("history_needed"),
                                {{QStringLiteral("group"), false}, {QStringLiteral("targetKey"), target}, {QStringLiteral("after"), after}});
        };
        // The server tells what is lacking by seq, sender, id and scope and does not hand out the
        // text. For the phone's own message the scope is Bob as well, because the server names the
        // other person too.
        QJsonObject reply = needed(g.laptop->key, 0);
        QJsonArray items = reply.value(QStringLiteral("items")).toArray();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(1).toObject(), (QJsonObject{{QStringLiteral("seq"), g.seqs.at(1)},
                                                      {QStringLiteral("from"), g.bob.uid},
                                                      {QStringLiteral("id"), g.phoneMessage(1).value(QStringLiteral("id"))},
                                                      {QStringLiteral("scope"), g.bob.uid}}));
        QCOMPARE(items.at(0).toObject().value(QStringLiteral("scope")).toString(), g.bob.uid);
        QCOMPARE(needed(g.laptop->key, g.seqs.at(1)).value(QStringLiteral("items")).toArray().size(), 1);
        // Asking on behalf of the asking device itself and for a key that is not in the account
        // give the same answer.
        QCOMPARE(needed(g.phone.key, 0).value(QStringLiteral("error")).toString(), QStringLiteral("not_found"));
        QCOMPARE(needed(LooseKey().key, 0).value(QStringLiteral("error")).toString(), QStringLiteral("not_found"));

        const auto grant = [&](qint64 seq, const QString& box) {
            return signedInCall(g.server, token, QStringLiteral("history_grant"),
                                {{QStringLiteral("group"), false}, {QStringLiteral("seq"), seq},
                                 {QStringLiteral("targetKey"), g.laptop->key}, {QStringLiteral("box"), box}});
        };
        // The box is not a real sealed one, and the server takes it all the same and later returns
        // it unchanged. It does not look inside, but it does refuse an empty box and a seq that no
        // message has.
        QCOMPARE(grant(g.seqs.at(1), QStringLiteral("Ym94")).value(QStringLiteral("ok")), QJsonValue(true));
        QCOMPARE(grant(g.seqs.last() + 1, QStringLiteral("Ym94")).value(QStringLiteral("error")).toString(), QStringLiteral("not_found"));
        QCOMPARE(grant(g.seqs.at(1), QString()).value(QStringLiteral("error")).toString(), QStringLiteral("invalid_input"));

        const auto sync = [&](const QString& who, qint64 grantAfter) {
            return signedInCall(g.server, who, QStringLiteral("history_sync"),
                                {{QStringLiteral("group"), false}, {QStringLiteral("after"), kArchiveRead},
                                 {QStringLiteral("grantAfter"), grantAfter}});
        };
        reply = sync(g.laptop->access.token(), 0);
        const QJsonArray grants = reply.value(QStringLiteral("grants")).toArray();
        QCOMPARE(grants.size(), 1);
        // The request named only the seq, the target and the box. Sender, id, scope and creation
        // time are filled in from the server's own record of the message, so a granting device
        // cannot choose them.
        const QJsonObject kept = grants.first().toObject();
        QCOMPARE(kept.value(QStringLiteral("kind")).toString(), QStringLiteral("grant"));
        QCOMPARE(kept.value(QStringLiteral("key")).toString(), g.phone.key);
        QCOMPARE(kept.value(QStringLiteral("from")).toString(), g.bob.uid);
        QCOMPARE(kept.value(QStringLiteral("id")), g.phoneMessage(1).value(QStringLiteral("id")));
        QCOMPARE(kept.value(QStringLiteral("scope")).toString(), g.bob.uid);
        QCOMPARE(kept.value(QStringLiteral("created")), g.phoneMessage(1).value(QStringLiteral("created")));
        QVERIFY(kept.value(QStringLiteral("expires")).toInteger() > Clock::nowSeconds());
        QCOMPARE(kept.value(QStringLiteral("box")).toString(), QStringLiteral("Ym94"));
        const qint64 grantNext = reply.value(QStringLiteral("grantNext")).toInteger();
        QVERIFY(grantNext > 0);
        QCOMPARE(reply.value(QStringLiteral("next")).toInteger(), kArchiveRead);
        // Sending the cursor back gives no grants and the same cursor, so a repeated sync changes
        // nothing.
        QCOMPARE(sync(g.laptop->access.token(), grantNext).value(QStringLiteral("grantNext")).toInteger(), grantNext);
        QVERIFY(sync(g.laptop->access.token(), grantNext).value(QStringLiteral("grants")).toArray().isEmpty());
        // Grants go to their target only.
        QVERIFY(sync(g.phone.access.token(), 0).value(QStringLiteral("grants")).toArray().isEmpty());
    }

    // The whole road for a device that joins later: Carol writes with Bob, approves her tablet's
    // login request, which marks everything sequenced so far as lacking; her phone grants it and
    // the tablet files the texts in seq order.
    void approvedDeviceGetsHistory()
    {
        TestServer server;
        QVERIFY(server.ok());
        Device phone(server), bob(server), tablet(server);
        QVERIFY2(phone.registerUser(QStringLiteral("carol")), qPrintable(phone.lastFailure()));
        QVERIFY2(bob.registerUser(QStringLiteral("bob")), qPrintable(bob.lastFailure()));
        const QString carol = phone.client.uid();
        DirectPeer::befriend(server, carol, bob.client.uid());
        QVERIFY(phone.refreshed() && bob.refreshed());
        QVERIFY2(phone.send(bob.client.uid(), QStringLiteral("hello")), qPrintable(phone.lastFailure()));
        QVERIFY(bob.refreshed());
        QVERIFY2(bob.send(carol, QStringLiteral("hi back")), qPrintable(bob.lastFailure()));
        QVERIFY(phone.refreshed());
        // Read before the approval, this is the highest message seq given out so far. The approval
        // has to write it into the tablet's device row as the mark for both kinds.
        const qint64 last = server.state().toJson().value(QStringLiteral("counters")).toObject()
                                .value(QStringLiteral("messageSeq")).toInteger();

        const QString key = Accounts::requestDevice(tablet.client, QStringLiteral("username:carol"));
        QVERIFY(!key.isEmpty());
        const QString requestId = tablet.client.pendingLogin().value(QStringLiteral("requestId")).toString();
        phone.client.refreshDevices();
        QTRY_COMPARE(phone.client.loginRequests().size(), 1);
        phone.client.approveLoginRequest(requestId);
        QTRY_VERIFY(!tablet.client.uid().isEmpty()); // its own status poll signs it in
        QVERIFY2(Accounts::settleSignIn(tablet.client, tablet.failed), qPrintable(tablet.lastFailure()));
        QVERIFY(tablet.client.accountStore().value(QStringLiteral("messages")).toArray().isEmpty());

        // Filled from inside the lambda, which QTRY_VERIFY calls again until it gives true. The
        // row is used after that for the history mark, so it is declared outside.
        QJsonObject row;
        QTRY_VERIFY([&] {
            for (const QJsonValue& v : phone.client.devices())
                if (v.toObject().value(QStringLiteral("key")).toString() == key)
                    row = v.toObject();
            return row.value(QStringLiteral("status")).toString() == QLatin1String("active");
        }());
        QCOMPARE(row.value(QStringLiteral("historyBefore")).toObject(),
                 (QJsonObject{{QStringLiteral("direct"), last}, {QStringLiteral("group"), last}}));

        // Groups are not served yet; they count as loaded for the grant walk.
        phone.access.setGroupsLoaded(true);
        phone.client.grantCloudText();
        QVERIFY(settleGrants(phone.access));
        // Carol's text and Bob's answer are granted one at a time. They have to be on the server
        // before the tablet syncs, since its page holds only what is filed by then.
        QTRY_COMPARE(server.hooks().requests(QStringLiteral("history_grant")).size(), 2);
        tablet.client.syncCloudText(false);
        QVERIFY(settleSync(tablet.access, false));
        QTRY_COMPARE(textsOf(tablet.client.accountStore().value(QStringLiteral("messages")).toArray()),
                     (QStringList{QStringLiteral("hello"), QStringLiteral("hi back")}));
        QVERIFY(historyLines(tablet.client).isEmpty());
    }

    // The whole road: Alice and Bob write to each other, Alice loses her phone and signs in on
    // a fresh device with her recovery code; the texts come back from the archive in seq order,
    // and the archive key goes once both kinds are restored.
    void recoverySignInRestores()
    {
        TestServer server;
        QVERIFY(server.ok());
        Device phone(server), bob(server);
        QVERIFY2(phone.registerUser(QStringLiteral("alice")), qPrintable(phone.lastFailure()));
        QVERIFY2(bob.registerUser(QStringLiteral("bob")), qPrintable(bob.lastFailure()));
        // The code is handed out in a signal at registration, and the fresh device below has
        // nothing else of the phone's to work with.
        const QString code = phone.codes.first().at(0).toString();
        const QString alice = phone.client.uid();
        DirectPeer::befriend(server, alice, bob.client.uid());
        QVERIFY(phone.refreshed() && bob.refreshed());
        QVERIFY2(phone.send(bob.client.uid(), QStringLiteral("one")), qPrintable(phone.lastFailure()));
        QVERIFY(bob.refreshed());
        QVERIFY2(bob.send(alice, QStringLiteral("two")), qPrintable(bob.lastFailure()));
        QVERIFY2(phone.send(bob.client.uid(), QStringLiteral("three")), qPrintable(phone.lastFailure()));
        // The server's archive holds copies for both accounts, so they are filtered by owner.
        // Three have to belong to Alice, one for each text, as a text is filed for its sender too.
        QList<qint64> seqs;
        for (const QJsonValue& v : Archive::items(server.state()))
            if (v.toObject().value(QStringLiteral("owner")).toString() == alice)
                seqs.append(v.toObject().value(QStringLiteral("seq")).toInteger());
        QCOMPARE(seqs.size(), 3);
        phone.client.logout();

        Device fresh(server);
        fresh.client.recoverDevice(QStringLiteral("username:alice"), Accounts::kPassword, code);
        QVERIFY2(Accounts::settleSignIn(fresh.client, fresh.failed), qPrintable(fresh.lastFailure()));
        // Signing in with the recovery code is what gives the client the archive key. Without it
        // the sync below would ask for grants only and find none.
        QVERIFY(!fresh.access.archiveKey().isEmpty());
        fresh.client.syncCloudText(false);
        QVERIFY(settleSync(fresh.access, false));
        QTRY_COMPARE(fresh.client.accountStore().value(QStringLiteral("messages")).toArray().size(), 3);
        const QJsonArray rows = fresh.client.accountStore().value(QStringLiteral("messages")).toArray();
        QCOMPARE(textsOf(rows), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
        // Index 1 is Bob's text. It comes back as received and addressed to Alice, the other two
        // as accepted and addressed to Bob, although the fresh device never sent or received any
        // of them.
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QJsonObject row = rows.at(i).toObject();
            QCOMPARE(row.value(QStringLiteral("seq")).toInteger(), seqs.at(i));
            QCOMPARE(row.value(QStringLiteral("status")).toString(),
                     i == 1 ? QStringLiteral("received") : QStringLiteral("accepted"));
            QCOMPARE(row.value(QStringLiteral("to")).toString(), i == 1 ? alice : bob.client.uid());
        }
        QCOMPARE(textsOf(fresh.client.visibleHistory(false)).size(), 3);
        QVERIFY(historyLines(fresh.client).isEmpty());

        // Groups report in: the group kind finds nothing, and the key is let go.
        QVERIFY(!fresh.access.archiveKey().isEmpty());
        // The key outlives the private restore and goes only when the group kind has reported too.
        // That kind finds nothing, and finding nothing still counts as done.
        fresh.access.setGroupsLoaded(true);
        fresh.client.syncCloudText(true);
        QVERIFY(settleSync(fresh.access, true));
        QTRY_VERIFY(fresh.access.archiveKey().isEmpty());
    }
};

// The guiless main creates a QCoreApplication, so the tests have an event loop for waits and
// signals but need no display. The moc include below is required because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(TestCloudRestore)
#include "tst_cloudrestore.moc"
