/*
 * Checks how chat messages are sealed into boxes, opened again on the receiving devices, and filed
 * once the sending device is trusted. Test accounts with one or more devices seal a message
 * through ChatClient, deliver() plays the server by turning the sealed request into the envelope
 * one device would get, and the reading client opens that envelope or parks it under "deferred".
 * Later tests change envelopes, trust, keys or sizes and look at the result or the failure text.
 * The account store links the stages: parked rows, filed messages, verified devices and the
 * arrival counter live there, and releaseDeferred() moves rows from the first list to the second.
 */
#include "core/chatclient.h"
#include "core/jsonnumber.h"
#include "core/messagebox.h"
#include "messaging/records.h"
#include "tests/support/openstore.h"
#include "tests/support/testclock.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// The ids sort in the order they are declared. The seal test relies on this when it compares the
// keys of "boxes", which QJsonObject returns sorted, with the ids in account order.
const QString kAlice = QStringLiteral("u-alice");
const QString kBob = QStringLiteral("u-bob");
const QString kCarol = QStringLiteral("u-carol");

// Carries "to" and no "gid", which is how deliver() tells a private message from a group one. The
// size tests also depend on this exact set of members, because they measure the compact JSON.
QJsonObject privateMessage(const QString& from, const QString& to, const QString& id, const QString& text)
{
    return QJsonObject{{QStringLiteral("v"), 1},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("from"), from},
                       {QStringLiteral("to"), to},
                       {QStringLiteral("text"), text}};
}

// Has no "to", since one group message goes to several accounts. The tests expect the sealed body
// to name the account it was sealed for, and deliver() fills in the same member on the envelope.
QJsonObject groupMessage(const QString& from, const QString& id, const QString& text)
{
    return QJsonObject{{QStringLiteral("v"), 1},       {QStringLiteral("id"), id},
                       {QStringLiteral("from"), from}, {QStringLiteral("gid"), QStringLiteral("g-1")},
                       {QStringLiteral("epoch"), 3},   {QStringLiteral("text"), text}};
}

// Counts UTF-8 bytes of the compact form, not characters. The size tests pad with ASCII letters,
// which JSON does not escape, so one more letter is exactly one more byte.
qsizetype compactSize(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).size();
}

// What the server hands the device `readerDevice` of `reader` from a sealed request: the box
// addressed to it, marked per device when it was sealed per device. A group envelope names its
// reader in "to". Empty when the request holds no box for that device.
QJsonObject deliver(const QJsonObject& out, const QJsonObject& message, const TestAccount& sender, int senderDevice,
                    const QString& reader, const QString& readerDevice, qint64 seq)
{
    // The presence of "gid" decides the kind of message; its value does not matter here.
    const bool group = message.contains(QStringLiteral("gid"));
    QJsonObject envelope{{QStringLiteral("from"), message.value(QStringLiteral("from"))},
                         {QStringLiteral("to"), group ? QJsonValue(reader) : message.value(QStringLiteral("to"))},
                         {QStringLiteral("id"), message.value(QStringLiteral("id"))},
                         {QStringLiteral("key"), sender.accountKey()},
                         {QStringLiteral("seq"), seq},
                         {QStringLiteral("created"), 1760000000 + seq}};
    // These members are copied when the message has them and otherwise stay absent. Inserting a
    // null instead would make the envelope differ from the sealed message, and opening is expected
    // to refuse an envelope whose group or expiry does not match.
    for (const char* member : {"gid", "epoch", "disappears"}) {
        if (message.contains(QLatin1String(member)))
            envelope.insert(QLatin1String(member), message.value(QLatin1String(member)));
    }
    // A single "box" is not keyed by account or device, so whichever reader asks gets the same
    // one, including the sender.
    if (out.contains(QStringLiteral("box"))) {
        envelope.insert(QStringLiteral("box"), out.value(QStringLiteral("box")));
        return envelope;
    }
    // An account without an entry yields an undefined value. It is not a string, its toObject() is
    // empty, and the lookup by device below then ends in the empty return.
    const QJsonValue mine = out.value(QStringLiteral("boxes")).toObject().value(reader);
    if (mine.isString()) {
        envelope.insert(QStringLiteral("box"), mine);
        return envelope;
    }
    const QJsonValue box = mine.toObject().value(readerDevice);
    if (!box.isString())
        return {};
    // The per-device form needs both marks: "multi" states the form, and "senderKey" names the
    // sending device, whose key may differ from the account key in "key". A message from alice's
    // second device has her second key here and her first key there.
    envelope.insert(QStringLiteral("box"), box);
    envelope.insert(QStringLiteral("multi"), true);
    envelope.insert(QStringLiteral("senderKey"), sender.deviceKey(senderDevice));
    return envelope;
}

// Gives the other side of the conversation as the reader sees it. For a message the reader sent
// from another device that is the recipient; in a self-chat both ids are equal, so the result is
// the reader.
QString partnerOf(const QJsonObject& envelope, const QString& reader)
{
    const QString from = envelope.value(QStringLiteral("from")).toString();
    return from == reader ? envelope.value(QStringLiteral("to")).toString() : from;
}

// What the private sync does with one delivered envelope: held back while its sending device is
// untrusted, otherwise opened and filed as the sync files it.
bool receive(OpenStore& reader, const QJsonObject& envelope)
{
    ChatClient& c = reader.client;
    QJsonObject store = c.accountStore();
    const QString from = envelope.value(QStringLiteral("from")).toString();
    const QString pin = store.value(QStringLiteral("pins")).toObject().value(from).toString();
    // The trust check comes before any attempt to open. An envelope from an unconfirmed device is
    // stored unopened, with "kind" added to the row, so that releaseDeferred() can decide on it
    // later.
    if (c.isUnverifiedSender(envelope, pin)) {
        QJsonObject row = envelope;
        row.insert(QStringLiteral("kind"), QStringLiteral("private"));
        QJsonArray deferred = store.value(QStringLiteral("deferred")).toArray();
        deferred.append(row);
        store.insert(QStringLiteral("deferred"), deferred);
        return c.commit(store);
    }
    QJsonObject record = c.openPrivate(envelope, partnerOf(envelope, c.uid()));
    if (record.isEmpty())
        return false;
    // The server's values, with seq falling back to 0 if it is not a whole number, are put on the
    // record before filing. The last argument tells an own message from a received one.
    Records::stampFromServer(record, envelope, JsonNumber::whole(envelope.value(QStringLiteral("seq")), 0), false,
                             from == c.uid());
    QJsonArray messages = store.value(Records::listKey(false)).toArray();
    // The store is passed along because filing also updates values beside the list: the tests see
    // arrival numbers and "arrivalCounter" advance. The list itself is a separate copy and has to
    // be inserted back before the commit.
    Records::file(messages, record, Records::Placement::AtEnd, Records::OnDuplicate::Replace, &store);
    store.insert(Records::listKey(false), messages);
    return c.commit(store);
}

// Yields one value per row in row order, so a single comparison checks the number of rows, their
// order and the member's value.
QJsonArray column(const QJsonArray& rows, const QString& member)
{
    QJsonArray values;
    for (const QJsonValue& row : rows)
        values.append(row.toObject().value(member));
    return values;
}

// Reads the first argument of the latest failed() signal. Before any signal the result is an empty
// string, so it can be used in a message without checking the spy first.
QString lastFailure(const QSignalSpy& failed)
{
    return failed.isEmpty() ? QString() : failed.last().at(0).toString();
}

}

// Qt Test pairs a slot with the slot of the same name plus "_data" and runs it once per row, so
// accounts and stores are built anew for each row. QFETCH looks columns up by name and type, and
// both must agree with addColumn().
class TestEnvelopes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sealsInEachFormAndOpensOnEveryDevice_data()
    {
        QTest::addColumn<int>("aliceDevices");
        QTest::addColumn<int>("bobDevices"); // 0: alice writes to herself
        QTest::addColumn<int>("carolDevices"); // 0: a private message
        QTest::addColumn<int>("senderDevice");
        QTest::addColumn<QString>("form");

        // The rows show how the form is chosen. A private message between single-device accounts
        // gets one "box", a group of single-device accounts gets one box per account, and one
        // extra device on any side, the sender's included, turns the whole request into one box
        // per device.
        QTest::newRow("private, first devices only") << 1 << 1 << 0 << 0 << "box";
        QTest::newRow("private, peer has a second device") << 1 << 2 << 0 << 0 << "devices";
        QTest::newRow("private, sent from the second own device") << 2 << 1 << 0 << 1 << "devices";
        QTest::newRow("self-chat, one device") << 1 << 0 << 0 << 0 << "box";
        QTest::newRow("self-chat, two devices") << 2 << 0 << 0 << 1 << "devices";
        QTest::newRow("group of first devices") << 1 << 1 << 1 << 0 << "accounts";
        QTest::newRow("group, a member with two devices") << 1 << 1 << 2 << 0 << "devices";
        QTest::newRow("group, sent from the second own device") << 2 << 1 << 1 << 1 << "devices";
    }
    void sealsInEachFormAndOpensOnEveryDevice()
    {
        QFETCH(int, aliceDevices);
        QFETCH(int, bobDevices);
        QFETCH(int, carolDevices);
        QFETCH(int, senderDevice);
        QFETCH(QString, form);

        std::vector<std::unique_ptr<TestAccount>> accounts;
        // Alice goes in first and bob, if present, second. The code below takes the sender from
        // front() and the private recipient from at(1).
        accounts.push_back(std::make_unique<TestAccount>(kAlice, aliceDevices));
        if (bobDevices)
            accounts.push_back(std::make_unique<TestAccount>(kBob, bobDevices));
        if (carolDevices)
            accounts.push_back(std::make_unique<TestAccount>(kCarol, carolDevices));
        // Acquaintance is recorded in one direction per call, so both orders of each pair are
        // visited. Without the reverse direction the readers would not know the sender's devices
        // and could not accept the envelopes.
        for (auto& a : accounts)
            for (auto& b : accounts)
                if (a != b)
                    a->knows(*b);
        TestAccount& alice = *accounts.front();
        ChatClient& sender = alice.device(senderDevice);
        QSignalSpy failed(&sender, &ChatClient::failed);

        const bool group = carolDevices > 0;
        // With no bob the recipient is alice herself, which makes the message a self-chat.
        const QString to = bobDevices ? kBob : kAlice;
        const QJsonObject message = group ? groupMessage(kAlice, QStringLiteral("m-1"), QStringLiteral("你好"))
                                          : privateMessage(kAlice, to, QStringLiteral("m-1"), QStringLiteral("你好"));
        QJsonObject out{{QStringLiteral("op"), group ? QStringLiteral("group_send") : QStringLiteral("send")}};
        QJsonArray members;
        // The sender's own profile is among the members, so her devices receive boxes too; the
        // count at the end includes them.
        for (auto& a : accounts)
            members.append(a->profile());
        QVERIFY(group ? sender.sealRecipients(out, message, members, true)
                      : sender.sealPrivate(out, message, bobDevices ? accounts.at(1)->profile() : alice.profile()));
        QVERIFY2(failed.isEmpty(), qPrintable(lastFailure(failed)));

        const QJsonObject boxes = out.value(QStringLiteral("boxes")).toObject();
        if (form == QLatin1String("box")) {
            QVERIFY(out.value(QStringLiteral("box")).isString());
            QVERIFY(!out.contains(QStringLiteral("boxes")));
        } else {
            QVERIFY(!out.contains(QStringLiteral("box")));
            QStringList uids;
            for (auto& a : accounts)
                uids.append(a->uid);
            // Exact equality of the keys shows that no account was left out and none was added.
            QCOMPARE(boxes.keys(), uids);
            for (auto& a : accounts) {
                const QJsonValue entry = boxes.value(a->uid);
                if (form == QLatin1String("accounts")) {
                    QVERIFY(entry.isString());
                } else {
                    // QJsonObject returns its keys sorted, whereas deviceKeys() follows device
                    // order, so the expected list is sorted before comparing.
                    QStringList keys = a->deviceKeys();
                    keys.sort();
                    QCOMPARE(entry.toObject().keys(), keys);
                }
            }
        }

        // Every device that holds a box opens it; a single box also opens on the sending device,
        // sealed as it is between the two first devices.
        int opened = 0;
        // Each reader gets its own seq, counted from 1. The loop covers the sending device as
        // well, because a sender must be able to read back what it sent.
        for (auto& account : accounts) {
            for (int d = 0; d < int(account->devices.size()); ++d) {
                OpenStore& reader = *account->devices.at(size_t(d));
                const QString readerKey = account->deviceKey(d);
                const QJsonObject envelope =
                    deliver(out, message, alice, senderDevice, account->uid, readerKey, opened + 1);
                QVERIFY2(!envelope.isEmpty(), qPrintable(account->uid + u'/' + QString::number(d)));
                // A group envelope is opened with the sender's account key given directly, a
                // private one with the id of the conversation partner.
                const QJsonObject record =
                    group ? reader.client.openEnvelope(envelope, alice.accountKey())
                          : reader.client.openPrivate(envelope, partnerOf(envelope, account->uid));
                QCOMPARE(record.value(QStringLiteral("text")).toString(), QStringLiteral("你好"));
                QCOMPARE(record.value(QStringLiteral("from")).toString(), kAlice);
                QCOMPARE(record.value(QStringLiteral("to")).toString(), group ? account->uid : to);
                // The device members belong to the sealed body and must be stripped from the
                // record; further down the same names are expected inside the raw body of the
                // per-device form.
                for (const char* member : {"fromDevice", "toDevice", "recipientUid"})
                    QVERIFY(!record.contains(QLatin1String(member)));
                // Counted before the raw body is looked at, so a reader skipped by the continue
                // below still counts as having opened its envelope.
                ++opened;

                // The body as sealed: device members exactly in the per-device form, and a "to"
                // of its own only where delivery is per account.
                const bool addressee = !(form == QLatin1String("box") && account->uid == kAlice && bobDevices);
                // The single box between alice and bob is sealed from alice's key to bob's.
                // Opening it directly with alice's public key and alice's own private key uses the
                // wrong pair, so the raw check is skipped for her. In a self-chat both ends are
                // alice and the check applies.
                if (!addressee)
                    continue;
                const QJsonObject body = MessageBox::openRelay(envelope.value(QStringLiteral("box")).toString(),
                                                               DeviceVault::publicKey(alice.devices.at(size_t(senderDevice))->key),
                                                               reader.key);
                QVERIFY(!body.isEmpty());
                QCOMPARE(body.value(QStringLiteral("to")).toString(), group ? account->uid : to);
                if (form == QLatin1String("devices")) {
                    QCOMPARE(body.value(QStringLiteral("fromDevice")).toString(), alice.deviceKey(senderDevice));
                    QCOMPARE(body.value(QStringLiteral("toDevice")).toString(), readerKey);
                    QCOMPARE(body.value(QStringLiteral("recipientUid")).toString(), account->uid);
                } else {
                    for (const char* member : {"fromDevice", "toDevice", "recipientUid"})
                        QVERIFY(!body.contains(QLatin1String(member)));
                }
            }
        }
        // Compares the number of opened envelopes with the number of devices. With two devices for
        // alice and one each for bob and carol that is 4.
        int devices = 0;
        for (auto& a : accounts)
            devices += int(a->devices.size());
        QCOMPARE(opened, devices);
    }

    void refusesEnvelopesNotBoundToThisDevice_data()
    {
        QTest::addColumn<int>("aliceDevices");
        QTest::addColumn<int>("bobDevices");
        QTest::addColumn<int>("senderDevice");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("opens");

        // The first two rows are unchanged envelopes of both forms. They show that the setup opens
        // normally, so a refusal in the other rows comes from the one change made there.
        QTest::newRow("per device, as delivered") << 2 << 2 << 1 << "" << true;
        QTest::newRow("single box, as delivered") << 1 << 1 << 0 << "" << true;
        QTest::newRow("box of another device") << 2 << 2 << 1 << "otherDevice" << false;
        QTest::newRow("id swapped") << 2 << 2 << 1 << "id" << false;
        QTest::newRow("recipient swapped") << 2 << 2 << 1 << "to" << false;
        QTest::newRow("sender key of another trusted device") << 2 << 2 << 1 << "senderKey" << false;
        QTest::newRow("sender key not on the roster") << 2 << 2 << 1 << "untrusted" << false;
        // Sent from alice's first device on purpose: its key is the account key, so the key in the
        // envelope still fits the box after the marks are removed. The refusal therefore has to
        // come from the form not matching the sealed body.
        QTest::newRow("per-device box as a single box") << 2 << 2 << 0 << "dropMulti" << false;
        QTest::newRow("single box as a per-device box") << 1 << 1 << 0 << "addMulti" << false;
        QTest::newRow("group id added") << 2 << 2 << 1 << "gid" << false;
        QTest::newRow("expiry added") << 2 << 2 << 1 << "disappears" << false;
    }
    void refusesEnvelopesNotBoundToThisDevice()
    {
        QFETCH(int, aliceDevices);
        QFETCH(int, bobDevices);
        QFETCH(int, senderDevice);
        QFETCH(QString, change);
        QFETCH(bool, opens);

        TestAccount alice(kAlice, aliceDevices);
        TestAccount bob(kBob, bobDevices);
        alice.knows(bob);
        bob.knows(alice);
        // The reader is bob's last device. With two devices this is index 1, which leaves the box
        // for index 0 as the foreign one in the "otherDevice" row.
        const int readerDevice = bobDevices - 1;
        OpenStore& reader = *bob.devices.back();

        const QJsonObject message = privateMessage(kAlice, kBob, QStringLiteral("m-1"), QStringLiteral("hi"));
        QJsonObject out;
        QVERIFY(alice.device(senderDevice).sealPrivate(out, message, bob.profile()));
        QJsonObject envelope = deliver(out, message, alice, senderDevice, kBob, bob.deviceKey(readerDevice), 1);

        if (change == QLatin1String("otherDevice")) {
            envelope[QStringLiteral("box")] = out[QStringLiteral("boxes")][kBob][bob.deviceKey(0)];
        } else if (change == QLatin1String("id")) {
            envelope[QStringLiteral("id")] = QStringLiteral("m-2");
        } else if (change == QLatin1String("to")) {
            envelope[QStringLiteral("to")] = kCarol;
        } else if (change == QLatin1String("senderKey")) {
            // Alice's first device is trusted by bob but did not seal this box, so being on the
            // roster is not enough: the named key must be the one that sealed.
            envelope[QStringLiteral("senderKey")] = alice.accountKey();
        } else if (change == QLatin1String("untrusted")) {
            // Changes the reader's store and leaves the envelope as delivered; the box is intact
            // and is refused for lack of trust alone.
            reader.access.removeStoreMember(QStringLiteral("verifiedDevices"));
        } else if (change == QLatin1String("dropMulti")) {
            envelope.remove(QStringLiteral("multi"));
            envelope.remove(QStringLiteral("senderKey"));
        } else if (change == QLatin1String("addMulti")) {
            envelope[QStringLiteral("multi")] = true;
            // The key named here really is the one that sealed the box. What does not fit is the
            // body, which carries no device members in the single-box form.
            envelope[QStringLiteral("senderKey")] = alice.accountKey();
        } else if (change == QLatin1String("gid")) {
            envelope[QStringLiteral("gid")] = QStringLiteral("g-1");
        } else if (change == QLatin1String("disappears")) {
            envelope[QStringLiteral("disappears")] = 1770000000;
        }

        // The partner is passed as alice whatever the envelope says, so a changed "to" has to be
        // caught by comparing the envelope with the sealed content.
        const QJsonObject record = reader.client.openPrivate(envelope, kAlice);
        QCOMPARE(!record.isEmpty(), opens);
        if (opens)
            QCOMPARE(record.value(QStringLiteral("text")).toString(), QStringLiteral("hi"));
    }

    void refusesToSeal_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason");

        QTest::newRow("peer device unverified") << "peerUnverified" << "请先独立核对账号 u-bob 新设备的完整公钥。";
        QTest::newRow("own other device unverified") << "ownUnverified" << "请先独立核对账号 u-alice 新设备的完整公钥。";
        QTest::newRow("this device missing from the own list") << "notListed" << "本机不在最新设备名单，请刷新。";
        QTest::newRow("peer key differs from its pin") << "keyChanged" << "设备名单缺失或原始公钥已变更，请刷新并核对身份。";
        QTest::newRow("peer device listed twice") << "repeated" << "设备名单无效。";
    }
    void refusesToSeal()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);

        TestAccount alice(kAlice, 2);
        TestAccount bob(kBob, 2);
        // The second argument set to false leaves bob's additional device unconfirmed; the other
        // setups start with both of his devices confirmed.
        alice.knows(bob, setup != QLatin1String("peerUnverified"));
        OpenStore& sender = *alice.devices.front();
        QJsonObject peer = bob.profile();
        if (setup == QLatin1String("ownUnverified")) {
            // Removing the member drops the confirmations of alice's own devices together with
            // bob's. Calling knows() again restores bob's, so her own second device is the one
            // left unconfirmed and the failure names u-alice.
            sender.access.removeStoreMember(QStringLiteral("verifiedDevices"));
            alice.knows(bob);
        } else if (setup == QLatin1String("notListed")) {
            // Row 0 is the sending device itself, so the list keeps just the other device.
            QJsonArray rows = sender.access.devices();
            rows.removeAt(0);
            sender.access.setDeviceList(rows);
        } else if (setup == QLatin1String("keyChanged")) {
            // Bob's second key is a genuine key of his, yet it is not the one pinned for the
            // account, and sealing has to stop at that difference.
            peer[QStringLiteral("key")] = bob.deviceKey(1);
        } else if (setup == QLatin1String("repeated")) {
            peer[QStringLiteral("devices")] = QJsonArray{bob.accountKey(), bob.accountKey()};
        }

        QSignalSpy failed(&sender.client, &ChatClient::failed);
        QJsonObject out;
        QVERIFY(!sender.client.sealPrivate(out, privateMessage(kAlice, kBob, QStringLiteral("m-1"), QStringLiteral("hi")),
                                           peer));
        // A refusal reports exactly one failure, so the user is not shown several messages for one
        // attempt.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(lastFailure(failed), reason);
        // Only an untrusted device puts its account up for verification.
        const QJsonArray awaiting = sender.access.awaitingVerification();
        if (setup == QLatin1String("peerUnverified"))
            QCOMPARE(awaiting, QJsonArray{peer});
        else if (setup == QLatin1String("ownUnverified"))
            QCOMPARE(awaiting, QJsonArray{sender.client.ownProfile()});
        else
            QVERIFY(awaiting.isEmpty());
    }

    // A box's Base64 grows by four characters at a time: 65536 is the last length allowed.
    void boxLengthIsBounded_data()
    {
        QTest::addColumn<qsizetype>("plainBytes");
        QTest::addColumn<qsizetype>("boxChars");
        QTest::addColumn<bool>("accepted");

        // 65536 characters hold 65536 / 4 * 3 = 49152 bytes. Sealing adds 40 bytes, so 49112 plain
        // bytes fill them exactly. One byte more makes 49153, which needs another group of four,
        // hence 65540.
        QTest::newRow("65536 characters") << qsizetype(49112) << qsizetype(65536) << true;
        QTest::newRow("65540 characters") << qsizetype(49113) << qsizetype(65540) << false;
    }
    void boxLengthIsBounded()
    {
        QFETCH(qsizetype, plainBytes);
        QFETCH(qsizetype, boxChars);
        QFETCH(bool, accepted);

        TestAccount alice(kAlice);
        TestAccount bob(kBob);
        alice.knows(bob);
        const QJsonObject empty = privateMessage(kAlice, kBob, QStringLiteral("m-1"), QString());
        // The same message with an empty text gives the fixed part of the JSON, and the text
        // supplies the remaining bytes. The comparison below confirms the sum before anything is
        // sealed.
        const QJsonObject message = privateMessage(kAlice, kBob, QStringLiteral("m-1"),
                                                   QString(plainBytes - compactSize(empty), u'x'));
        QCOMPARE(compactSize(message), plainBytes);

        QSignalSpy failed(&alice.device(0), &ChatClient::failed);
        QJsonObject out;
        // Both accounts have one device, so the result is the single "box" whose length is
        // measured. A refused message leaves no box to measure, and the failure text is checked
        // instead.
        QCOMPARE(alice.device(0).sealPrivate(out, message, bob.profile()), accepted);
        if (accepted)
            QCOMPARE(out.value(QStringLiteral("box")).toString().size(), boxChars);
        else
            QCOMPARE(lastFailure(failed), QStringLiteral("消息加密失败或长度过大。"));
    }

    void envelopeSizeIsBounded_data()
    {
        QTest::addColumn<qsizetype>("requestBytes");
        QTest::addColumn<bool>("accepted");

        // The limit is exclusive: a request of 17824768 bytes passes and 17824769 is refused. The
        // size counted is that of the whole request, including members that were there before
        // sealing.
        QTest::newRow("one byte below the limit") << qsizetype(17824768) << true;
        QTest::newRow("at the limit") << qsizetype(17824769) << false;
    }
    void envelopeSizeIsBounded()
    {
        QFETCH(qsizetype, requestBytes);
        QFETCH(bool, accepted);

        // Three accounts of several devices each: the request carries one box per device.
        TestAccount alice(kAlice, 2);
        TestAccount bob(kBob, 3);
        TestAccount carol(kCarol, 2);
        alice.knows(bob);
        alice.knows(carol);
        ChatClient& sender = alice.device(0);
        const QJsonArray members{alice.profile(), bob.profile(), carol.profile()};
        // At 20000 characters the boxes stay well below the limit for a single box, so the total
        // size is the bound that decides.
        const QJsonObject message = groupMessage(kAlice, QStringLiteral("m-1"), QString(20000, u'x'));

        // The rest of the request fills the envelope up to the size under test.
        QJsonObject probe{{QStringLiteral("pad"), QString()}};
        QVERIFY(sender.sealRecipients(probe, message, members, true));
        QJsonObject out{{QStringLiteral("pad"), QString(requestBytes - compactSize(probe), u'p')}};

        QSignalSpy failed(&sender, &ChatClient::failed);
        QCOMPARE(sender.sealRecipients(out, message, members, true), accepted);
        if (accepted)
            QCOMPARE(compactSize(out), requestBytes);
        else
            QCOMPARE(lastFailure(failed), QStringLiteral("设备信封总大小超过上限，请缩短正文。"));
    }

    void authorRecoveryOnlyOnPlainTexts_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("recoveryKey");
        QTest::addColumn<bool>("carried");

        // The recovery key is expected in the body when one is set and the message is a plain
        // text; a reaction or an attachment goes out without it even though the key is set.
        QTest::newRow("text") << "" << true << true;
        QTest::newRow("no recovery key") << "" << false << false;
        QTest::newRow("reaction") << "kind" << true << false;
        QTest::newRow("attachment") << "attachment" << true << false;
    }
    void authorRecoveryOnlyOnPlainTexts()
    {
        QFETCH(QString, extra);
        QFETCH(bool, recoveryKey);
        QFETCH(bool, carried);

        TestAccount alice(kAlice);
        // Two devices force the per-device form, so the check below covers both boxes of one
        // request and not just the first.
        TestAccount bob(kBob, 2);
        alice.knows(bob);
        const QString recovery = QString::fromLatin1(QByteArray(32, '\x07').toBase64());
        if (recoveryKey)
            alice.devices.front()->access.setRecoveryKey(recovery);
        QJsonObject message = privateMessage(kAlice, kBob, QStringLiteral("m-1"), QStringLiteral("hi"));
        if (extra == QLatin1String("kind"))
            message.insert(QStringLiteral("kind"), QStringLiteral("reaction"));
        else if (!extra.isEmpty())
            message.insert(QStringLiteral("attachment"), QJsonObject{{QStringLiteral("blob"), QStringLiteral("b")}});

        QJsonObject out;
        QVERIFY(alice.device(0).sealPrivate(out, message, bob.profile()));
        const QJsonObject boxes = out.value(QStringLiteral("boxes")).toObject();
        int seen = 0;
        for (int d = 0; d < 2; ++d) {
            const QJsonObject body = MessageBox::openRelay(boxes[kBob][bob.deviceKey(d)].toString(),
                                                           DeviceVault::publicKey(alice.devices.front()->key),
                                                           bob.devices.at(size_t(d))->key);
            QVERIFY(!body.isEmpty());
            // A missing member reads as an empty string, so comparing with QString() covers the
            // rows in which nothing may be carried.
            QCOMPARE(body.value(QStringLiteral("authorRecovery")).toString(), carried ? recovery : QString());
            ++seen;
        }
        QCOMPARE(seen, 2);
    }

    void untrustedSenderIsDeferredAndReleasedInSeqOrder()
    {
        TestClock clock;
        TestAccount alice(kAlice, 2);
        TestAccount bob(kBob);
        TestAccount carol(kCarol);
        alice.knows(bob);
        carol.knows(bob);
        // Alice's first device is trusted from the start and just the second one waits, so
        // messages from one account split between the two lists.
        bob.knows(alice, false); // alice's second device is not confirmed yet
        bob.knows(carol);
        OpenStore& reader = *bob.devices.front();

        // Alice writes from both devices, carol once; the server numbers them in this order.
        struct Send {
            TestAccount* account;
            int device;
            QString text;
        };
        // With seq 1 to 4 in this order, numbers 1 and 3 come from the unconfirmed device and are
        // parked, while 2 and 4 are filed at once.
        const QList<Send> sends{{&alice, 1, QStringLiteral("one")},
                                {&alice, 0, QStringLiteral("two")},
                                {&alice, 1, QStringLiteral("three")},
                                {&carol, 0, QStringLiteral("four")}};
        qint64 seq = 0;
        for (const Send& s : sends) {
            ++seq;
            const QJsonObject message =
                privateMessage(s.account->uid, kBob, QStringLiteral("m-%1").arg(seq), s.text);
            QJsonObject out;
            QVERIFY(s.account->device(s.device).sealPrivate(out, message, bob.profile()));
            QVERIFY(receive(reader, deliver(out, message, *s.account, s.device, kBob, bob.accountKey(), seq)));
        }
        // Held by reference on purpose: the later checks read through it and see the store as it
        // is after each release. A copy would keep showing two parked rows.
        const QJsonObject& store = reader.client.accountStore();
        QCOMPARE(column(store[QStringLiteral("deferred")].toArray(), QStringLiteral("seq")), (QJsonArray{1, 3}));
        QCOMPARE(column(store[QStringLiteral("messages")].toArray(), QStringLiteral("seq")), (QJsonArray{2, 4}));
        // Two parked messages from the same device count as one device to confirm.
        QCOMPARE(reader.client.unverifiedDevices().size(), 1);
        QCOMPARE(reader.client.unverifiedDevices().at(0)[QStringLiteral("key")].toString(), alice.deviceKey(1));

        // Nothing is filed before this session has its contacts and withdrawal log, nor while the
        // device stays unconfirmed.
        QSignalSpy changed(&reader.client, &ChatClient::changed);
        // The first two calls each leave one of the lists unloaded. The third loads them all, so
        // from there the missing confirmation alone holds the rows back.
        reader.loadLists(true, true, false);
        reader.client.releaseDeferred();
        reader.loadLists(false, true, true);
        reader.client.releaseDeferred();
        reader.loadLists();
        reader.client.releaseDeferred();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(store[QStringLiteral("deferred")].toArray().size(), 2);

        QVERIFY(reader.access.trustKey(kAlice, alice.deviceKey(1)));
        reader.client.releaseDeferred();
        const QJsonArray messages = store[QStringLiteral("messages")].toArray();
        QCOMPARE(column(messages, QStringLiteral("seq")), (QJsonArray{1, 2, 3, 4}));
        QCOMPARE(column(messages, QStringLiteral("text")), (QJsonArray{"one", "two", "three", "four"}));
        QCOMPARE(column(messages, QStringLiteral("status")), (QJsonArray{"received", "received", "received", "received"}));
        // Arrival numbers follow the order of filing, not of seq.
        QCOMPARE(column(messages, QStringLiteral("arrival")), (QJsonArray{3, 1, 4, 2}));
        QCOMPARE(store[QStringLiteral("arrivalCounter")].toInteger(), 4);
        QVERIFY(store[QStringLiteral("deferred")].toArray().isEmpty());
        // The released state must also have been written out, otherwise the rows would be parked
        // again after a restart.
        QCOMPARE(reader.onDisk(), store);
    }

    void releaseDecidesEachRow_data()
    {
        // With 0 bob's first device reads a message from alice; with 1 it reads one that bob
        // himself sent to alice from his second device.
        QTest::addColumn<int>("sender"); // 0: alice's second device, 1: the reader's own second device
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("outcome");

        QTest::newRow("trusted now") << 0 << "" << "filed";
        QTest::newRow("own other device, trusted now") << 1 << "" << "filed";
        QTest::newRow("not expired yet") << 0 << "expiresNext" << "filed";
        QTest::newRow("sender blocked") << 0 << "blockAlice" << "dropped";
        QTest::newRow("recipient of an own message blocked") << 1 << "blockAlice" << "dropped";
        QTest::newRow("expired") << 0 << "expiresNow" << "dropped";
        QTest::newRow("withdrawn") << 0 << "withdrawn" << "dropped";
        QTest::newRow("already stored") << 0 << "stored" << "dropped";
        QTest::newRow("still untrusted") << 0 << "untrusted" << "kept";
        QTest::newRow("box does not open") << 0 << "wrongBox" << "kept";
    }
    void releaseDecidesEachRow()
    {
        QFETCH(int, sender);
        QFETCH(QString, state);
        QFETCH(QString, outcome);

        TestClock clock;
        TestAccount alice(kAlice, 2);
        TestAccount bob(kBob, 2);
        alice.knows(bob);
        bob.knows(alice);
        OpenStore& reader = *bob.devices.front();
        reader.loadLists();

        TestAccount& from = sender == 0 ? alice : bob;
        const QString to = sender == 0 ? kBob : kAlice;
        QJsonObject message = privateMessage(from.uid, to, QStringLiteral("m-1"), QStringLiteral("late"));
        // Expiry is tested on its edge: a time equal to the clock's current second has already
        // expired, one second later has not.
        if (state.startsWith(QLatin1String("expires")))
            message.insert(QStringLiteral("disappears"), clock.seconds() + (state == QLatin1String("expiresNow") ? 0 : 1));
        QJsonObject out;
        QVERIFY(from.device(1).sealPrivate(out, message, sender == 0 ? bob.profile() : alice.profile()));
        // The reader is bob's first device in both directions, and its box is looked up under the
        // account key. Seq 5 lies between the stored records with 2 and 9.
        QJsonObject row = deliver(out, message, from, 1, kBob, bob.accountKey(), 5);
        QVERIFY(!row.isEmpty());
        row.insert(QStringLiteral("kind"), QStringLiteral("private"));
        // The box for bob's second device cannot be opened by the first. Such a row stays parked
        // and is not discarded, unlike one that is blocked, expired, withdrawn or already stored.
        if (state == QLatin1String("wrongBox"))
            row[QStringLiteral("box")] = out[QStringLiteral("boxes")][kBob][bob.deviceKey(1)];

        QJsonObject store = reader.access.store();
        store.insert(QStringLiteral("deferred"), QJsonArray{row});
        // Shares sender and id with the parked row but differs in text, seq and arrival, so any
        // overwrite by the release would show in the comparison of the messages.
        const QJsonObject earlier{{QStringLiteral("from"), kAlice}, {QStringLiteral("id"), QStringLiteral("m-1")},
                                  {QStringLiteral("text"), QStringLiteral("old")}, {QStringLiteral("seq"), 2},
                                  {QStringLiteral("arrival"), 7}};
        const QJsonObject later{{QStringLiteral("from"), kAlice}, {QStringLiteral("id"), QStringLiteral("m-0")},
                                {QStringLiteral("text"), QStringLiteral("next")}, {QStringLiteral("seq"), 9}};
        store.insert(QStringLiteral("messages"), state == QLatin1String("stored") ? QJsonArray{earlier, later}
                                                                                  : QJsonArray{later});
        if (state == QLatin1String("untrusted"))
            store.remove(QStringLiteral("verifiedDevices"));
        if (state == QLatin1String("blockAlice"))
            store.insert(QStringLiteral("blocked"),
                         QJsonArray{QJsonObject{{QStringLiteral("uid"), kAlice}, {QStringLiteral("key"), alice.accountKey()}}});
        if (state == QLatin1String("withdrawn")) {
            // The withdrawal log is keyed by the compact JSON text of kind, sender and id, for
            // example ["private","u-alice","m-1"]. The key must match that text exactly, without
            // spaces, to be found.
            const QJsonArray key{QStringLiteral("private"), from.uid, QStringLiteral("m-1")};
            store.insert(QStringLiteral("withdrawn"),
                         QJsonObject{{QString::fromUtf8(QJsonDocument(key).toJson(QJsonDocument::Compact)), true}});
        }
        reader.access.replaceStore(store);
        const QJsonArray messagesBefore = store.value(QStringLiteral("messages")).toArray();

        reader.client.releaseDeferred();
        const QJsonObject& after = reader.client.accountStore();
        const QJsonArray deferred = after.value(QStringLiteral("deferred")).toArray();
        const QJsonArray messages = after.value(QStringLiteral("messages")).toArray();
        if (outcome == QLatin1String("kept")) {
            // A kept row must come through unchanged, including the "kind" added when it was
            // parked, so that a later release can still use it.
            QCOMPARE(deferred, QJsonArray{row});
            QCOMPARE(messages, messagesBefore);
        } else if (outcome == QLatin1String("dropped")) {
            QVERIFY(deferred.isEmpty());
            QCOMPARE(messages, messagesBefore);
            QCOMPARE(reader.onDisk(), after);
        } else {
            QVERIFY(deferred.isEmpty());
            // Filed before the first record with a higher seq.
            QCOMPARE(column(messages, QStringLiteral("text")), (QJsonArray{"late", "next"}));
            const QJsonObject filed = messages.at(0).toObject();
            QCOMPARE(filed.value(QStringLiteral("seq")).toInteger(), 5);
            QCOMPARE(filed.value(QStringLiteral("created")), row.value(QStringLiteral("created")));
            QCOMPARE(filed.value(QStringLiteral("status")).toString(),
                     sender == 1 ? QStringLiteral("accepted") : QStringLiteral("received"));
            // An own message sent from another device is filed as "accepted" and takes no arrival
            // number; numbers are given to received ones.
            QCOMPARE(filed.contains(QStringLiteral("arrival")), sender == 0);
            QCOMPARE(filed.contains(QStringLiteral("disappears")), state == QLatin1String("expiresNext"));
            QCOMPARE(reader.onDisk(), after);
        }
    }

    void stampArrivalCountsReceivedRecords_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<bool>("numbered");

        // A number is given when the status is "received" and the record is not a reaction. The
        // rows break these two conditions one at a time.
        const QJsonObject received{{QStringLiteral("status"), QStringLiteral("received")}};
        QJsonObject reaction = received;
        reaction.insert(QStringLiteral("kind"), QStringLiteral("reaction"));
        QTest::newRow("received") << received << true;
        QTest::newRow("received reaction") << reaction << false;
        QTest::newRow("own") << QJsonObject{{QStringLiteral("status"), QStringLiteral("accepted")}} << false;
        QTest::newRow("placeholder") << QJsonObject{{QStringLiteral("status"), QStringLiteral("retracted")}} << false;
    }
    void stampArrivalCountsReceivedRecords()
    {
        QFETCH(QJsonObject, record);
        QFETCH(bool, numbered);
        // Starting from 41 makes the step visible: a counted record gets 42 and the counter moves
        // to 42. Otherwise the counter stays, and the absent "arrival" reads as 0.
        QJsonObject store{{QStringLiteral("arrivalCounter"), 41}};
        ChatClient::stampArrival(store, record);
        QCOMPARE(store.value(QStringLiteral("arrivalCounter")).toInteger(), numbered ? 42 : 41);
        QCOMPARE(record.value(QStringLiteral("arrival")).toInteger(), numbered ? 42 : 0);

        // A store without a counter starts from 0, so the first received record gets 1. A real
        // arrival number is therefore never confused with the 0 read from a record that has none.
        QJsonObject fresh;
        QJsonObject next{{QStringLiteral("status"), QStringLiteral("received")}};
        ChatClient::stampArrival(fresh, next);
        QCOMPARE(next.value(QStringLiteral("arrival")).toInteger(), 1);
    }
};

// Runs the tests with a core application and no GUI, which is enough for the signals used here.
// The moc output is included below because the class with Q_OBJECT is declared in a source file.
QTEST_GUILESS_MAIN(TestEnvelopes)
#include "tst_envelopes.moc"
