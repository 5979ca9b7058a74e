/*
 * Checks how the chat client decides which device keys it trusts, which it offers for manual
 * comparison, and which account profiles it refuses. Tests build a Signed fixture, place accounts,
 * pins and confirmations straight into the client's store through the test access object, then
 * call the client and read results from return values, the store and two signal spies. The same
 * data drives the whole path: an untrusted device makes a profile fail, the profile is held back,
 * its devices become listed, and confirming them lets the profile pass. Keys are small numbered
 * values, so an expected list can be traced back to the entry that produced it.
 */
#include "core/chatclient.h"
#include "core/devicevault.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/profile.h"
#include "tests/support/testclock.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Distinct canonical keys by number.
QString k(int n)
{
    // Fills 32 bytes with the value n, so keys stay distinct for n from 0 to 255. The result is 44
    // characters long, 43 of content and one "=".
    return QString::fromLatin1(QByteArray(32, char(n)).toBase64());
}

const QByteArray ownSecret(32, '\x42');
QString ownDevice()
{
    // The device key is derived from the secret the fixture installs, so the client can recognise
    // it as its own device.
    return QString::fromLatin1(DeviceVault::publicKey(ownSecret).toBase64());
}

// Builds the shape the device lists return. A null username leaves the member out, because an
// entry with an empty username would not compare equal to one without it.
QJsonObject row(const QString& uid, const QString& key, const QString& username = QString())
{
    QJsonObject r{{QStringLiteral("uid"), uid}, {QStringLiteral("key"), key}};
    if (!username.isNull())
        r.insert(QStringLiteral("username"), username);
    return r;
}

// Adds the device list to a row. The account key is not added to the devices by itself, so a test
// that wants it listed has to name it there as well.
QJsonObject profile(const QString& uid, const QString& key, const QStringList& devices,
                    const QString& username = QString())
{
    QJsonObject p = row(uid, key, username);
    p.insert(QStringLiteral("devices"), QJsonArray::fromStringList(devices));
    return p;
}

// A signed-in client whose store can be committed, own uid "me", account key k(1).
struct Signed {
    // Declaration order matters: access and both spies refer to client and so come after it.
    // Destruction runs in reverse, which ends them before the client and the client before its
    // profile directory.
    TempProfile profile;
    ChatClient client;
    ChatClientTestAccess access{client};
    QSignalSpy failed{&client, &ChatClient::failed};
    QSignalSpy changed{&client, &ChatClient::changed};

    // Tests count signals from zero, so this setup must not emit failed or changed.
    Signed()
    {
        access.setUid(QStringLiteral("me"));
        access.setAccountKey(k(1));
        access.setDeviceKey(ownSecret);
        access.setStorePath(profile.path() + QStringLiteral("/store.box"));
    }
    QJsonArray verified(const QString& uid)
    {
        // An account with nothing recorded reads as an empty array, so callers can test for
        // emptiness without looking for the member first.
        return client.accountStore()[QStringLiteral("verifiedDevices")][uid].toArray();
    }
    // Gives a null string when nothing failed. It compares equal to an empty one, which lets a
    // test expect "no failure" with a plain QString().
    QString lastFailure() const { return failed.isEmpty() ? QString() : failed.last().at(0).toString(); }
};

// A confirmation reads the withdrawal log again (held-back envelopes may open now) and starts a
// contacts refresh; this client has no server, so each attempt shows as the transport's local
// refusal.
const QString kRefreshAttempted = QStringLiteral("请先设置服务器地址与端口。");
// Tests multiply this by the number of confirmations: two refusals followed by two confirmations
// give 2 + 2 * 2 = 6 failed signals.
constexpr int kAttemptsPerConfirmation = 2;

}

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". Each row gets a new Signed, so no trust carries over from one row to the next.
class TestTrust : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The account key check gates even a key compared with itself.
    void onlyTheCanonicalKeyFormIsAccepted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");

        const QByteArray bytes(32, char(0xfb)); // encodes with "+" and "/"
        const QString canonical = QString::fromLatin1(bytes.toBase64());
        QString strayBits = canonical;
        // 32 bytes are 256 bits. The first 42 characters carry 252 of them, so the character at
        // index 42 holds 4 bits of data and 2 that are unused. Here it goes from "s" (101100) to
        // "t" (101101), which a lenient decoder reads as the same key.
        strayBits[42] = QChar(strayBits[42].unicode() + 1); // same bytes, unused bits set

        QTest::newRow("canonical") << canonical << true;
        QTest::newRow("padding missing") << canonical.chopped(1) << false;
        QTest::newRow("url alphabet")
            << QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding)) << false;
        // 31, 32 and 33 bytes all encode to 44 characters, so a check of the text length alone
        // would let this row and the next one through.
        QTest::newRow("31 bytes") << QString::fromLatin1(QByteArray(31, 'a').toBase64()) << false;
        QTest::newRow("33 bytes") << QString::fromLatin1(QByteArray(33, 'a').toBase64()) << false;
        QTest::newRow("trailing newline") << canonical + u'\n' << false;
        QTest::newRow("leading blank") << u' ' + canonical << false;
        QTest::newRow("stray bits") << strayBits << false;
        QTest::newRow("empty") << QString() << false;
    }
    void onlyTheCanonicalKeyFormIsAccepted()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        Signed s;
        // Passing the same text as device and account key makes them match, so only the form of
        // the text can turn the answer to false.
        QCOMPARE(s.client.trusts(QStringLiteral("peer"), text, text), accepted);

        // The same text as a device of a profile: unreadable keys are never listed as unverified.
        s.access.setAwaitingVerification(QJsonArray{profile(QStringLiteral("peer"), k(9), {text})});
        // The profile's account key is k(9), so a readable text is an untrusted device and gives
        // one entry. The other rows must give none, since nobody could confirm a key the client
        // does not accept.
        QCOMPARE(s.client.unverifiedDevices().size(), accepted ? 1 : 0);
    }

    void trustRule_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("accountKey");
        QTest::addColumn<bool>("trusted");

        const QString a = QStringLiteral("alice");
        QTest::newRow("account key") << a << k(10) << k(10) << true;
        QTest::newRow("unknown device") << a << k(11) << k(10) << false;
        QTest::newRow("confirmed for the uid") << a << k(12) << k(10) << true;
        // k(12) is confirmed for alice only. A confirmation belongs to the pair of account and
        // key, so the same key under bob stays untrusted.
        QTest::newRow("confirmed for another uid") << QStringLiteral("bob") << k(12) << k(20) << false;
        // Neither the account key nor a confirmation covers this device. It is trusted as the
        // client's own key, and the next row shows that this holds only under the client's own
        // uid.
        QTest::newRow("own device, own uid") << QStringLiteral("me") << ownDevice() << k(1) << true;
        QTest::newRow("own device, other uid") << a << ownDevice() << k(10) << false;
        QTest::newRow("own device unpadded") << QStringLiteral("me") << ownDevice().chopped(1) << k(1) << false;
        QTest::newRow("account key unpadded") << a << k(10).chopped(1) << k(10).chopped(1) << false;
    }
    void trustRule()
    {
        QFETCH(QString, uid);
        QFETCH(QString, device);
        QFETCH(QString, accountKey);
        QFETCH(bool, trusted);
        Signed s;
        // The store maps a uid to an array of confirmed keys. This single entry is what separates
        // the "confirmed" rows from "unknown device".
        s.access.setStoreMember(QStringLiteral("verifiedDevices"), QJsonObject{{QStringLiteral("alice"), QJsonArray{k(12)}}});
        QCOMPARE(s.client.trusts(uid, device, accountKey), trusted);
    }

    void trustKeyRecordsEachKeyOnce()
    {
        Signed s;
        QVERIFY(!s.client.trusts(QStringLiteral("alice"), k(11), k(10)));
        QVERIFY(s.access.trustKey(QStringLiteral("alice"), k(11)));
        QVERIFY(s.access.trustKey(QStringLiteral("alice"), k(12)));
        // Each newly recorded key emits changed once, and keys are appended in the order they were
        // confirmed.
        QCOMPARE(s.changed.count(), 2);
        QCOMPARE(s.verified(QStringLiteral("alice")), (QJsonArray{k(11), k(12)}));
        QVERIFY(s.client.trusts(QStringLiteral("alice"), k(11), k(10)));
        QVERIFY(QFileInfo::exists(s.access.storePath()));

        // Repeating a recorded key still succeeds, but it neither emits changed nor adds a second
        // entry.
        QVERIFY(s.access.trustKey(QStringLiteral("alice"), k(11)));
        QCOMPARE(s.changed.count(), 2);
        QCOMPARE(s.verified(QStringLiteral("alice")), (QJsonArray{k(11), k(12)}));
    }

    void trustKeyFailsWithTheCommit()
    {
        Signed s;
        // The directory "missing" does not exist, so the store file cannot be written and the
        // commit fails.
        s.access.setStorePath(s.profile.path() + QStringLiteral("/missing/store.box"));
        QVERIFY(!s.access.trustKey(QStringLiteral("alice"), k(11)));
        QCOMPARE(s.lastFailure(), QStringLiteral("聊天记录写入失败，请检查磁盘空间和权限。"));
        // A failed write must leave the key out of the store in memory too. Otherwise the device
        // would count as trusted until the next start and then lose that trust.
        QVERIFY(s.verified(QStringLiteral("alice")).isEmpty());
        QVERIFY(!s.client.trusts(QStringLiteral("alice"), k(11), k(10)));
    }

    // Every place an account can come from, in order, with blocked accounts, trusted, unreadable
    // and repeated keys left out.
    void unverifiedDevicesCoverEveryKnownAccount()
    {
        TestClock clock;
        const qint64 now = clock.seconds();
        Signed s;
        // Only k(2) should surface from the own devices: the first key is this device itself, and
        // k(3) is still pending.
        s.access.setDeviceList(QJsonArray{
            QJsonObject{{QStringLiteral("key"), ownDevice()}, {QStringLiteral("status"), QStringLiteral("active")}},
            QJsonObject{{QStringLiteral("key"), k(2)}, {QStringLiteral("status"), QStringLiteral("active")}},
            QJsonObject{{QStringLiteral("key"), k(3)}, {QStringLiteral("status"), QStringLiteral("pending")}},
        });

        // This is a local copy. The edits below reach the client only through replaceStore.
        QJsonObject store = s.access.store();
        QJsonObject alice = profile(QStringLiteral("a"), k(10), {k(10), k(11), k(11), QStringLiteral("bad"), k(12)},
                                    QStringLiteral("alice"));
        QJsonArray aliceDevices = alice[QStringLiteral("devices")].toArray();
        // profile() takes texts only, so the non-text device is appended afterwards. Of alice's
        // entries just k(11) remains: k(10) is her account key, k(12) is confirmed, "bad" and 5
        // are unreadable, and the second k(11) is a repeat.
        aliceDevices.append(5);
        alice[QStringLiteral("devices")] = aliceDevices;
        // xavier is blocked below and appears as a friend, a group member and a deferred sender,
        // with a different key each time (k(91), k(92), k(93)). A source that skipped the block
        // check would show up by its key.
        const QJsonObject xavier = profile(QStringLiteral("x"), k(90), {k(91)}, QStringLiteral("xavier"));
        store[QStringLiteral("friends")] = QJsonArray{alice, xavier};
        store[QStringLiteral("requests")] = QJsonArray{profile(QStringLiteral("b"), k(20), {k(20), k(21)}, QStringLiteral("bob"))};
        store[QStringLiteral("strangerInbox")] =
            QJsonArray{profile(QStringLiteral("c"), k(30), {k(31)}, QStringLiteral("carol"))};
        // Only k(41) is new here. alice's k(11) is already listed from her friend entry, the
        // member with the empty uid is skipped, and xavier is blocked.
        store[QStringLiteral("groups")] = QJsonArray{QJsonObject{
            {QStringLiteral("gid"), QStringLiteral("g1")},
            {QStringLiteral("members"),
             QJsonArray{profile(QStringLiteral("d"), k(40), {k(41)}), profile(QStringLiteral("a"), k(10), {k(11)}),
                        profile(QString(), k(50), {k(51)}), profile(QStringLiteral("x"), k(90), {k(92)})}}}};
        store[QStringLiteral("blocked")] = QJsonArray{row(QStringLiteral("x"), k(90), QStringLiteral("xavier"))};
        store[QStringLiteral("verifiedDevices")] = QJsonObject{{QStringLiteral("a"), QJsonArray{k(12)}}};
        store[QStringLiteral("pins")] = QJsonObject{{QStringLiteral("g"), k(70)}};
        // A withdrawal is keyed by kind, sender and message id together, so the deferred group
        // message "m3" from "i" is not covered by it.
        store[QStringLiteral("withdrawn")] = QJsonObject{{QStringLiteral(R"(["private","i","m3"])"), true}};
        const auto deferred = [](const char* kind, const char* from, const char* id, const QString& senderKey,
                                 qint64 disappears) {
            QJsonObject e{{QStringLiteral("kind"), QLatin1String(kind)},
                          {QStringLiteral("from"), QLatin1String(from)},
                          {QStringLiteral("id"), QLatin1String(id)},
                          {QStringLiteral("senderKey"), senderKey}};
            // Zero stands for a message that does not expire, and the member is then left out.
            if (disappears)
                e.insert(QStringLiteral("disappears"), disappears);
            return e;
        };
        // The row with disappears equal to now already counts as expired, so the limit itself is
        // excluded, while now + 60 is still listed. A deferred envelope carries no profile; its
        // sender's account key comes from the pins, which is why k(70) from "g" is trusted and
        // k(71) is not.
        store[QStringLiteral("deferred")] = QJsonArray{
            deferred("private", "g", "m1", k(71), 0),
            deferred("private", "h", "m2", k(72), now),      // expired
            deferred("private", "i", "m3", k(73), 0),        // withdrawn
            deferred("group", "j", "m4", k(74), now + 60),   // expires later
            deferred("private", "x", "m5", k(93), 0),        // blocked sender
            deferred("private", "g", "m6", k(70), 0),        // the pinned account key
            deferred("group", "i", "m3", k(75), 0),          // marked only as a private message
        };
        s.access.replaceStore(store);
        s.access.setAwaitingVerification(QJsonArray{profile(QStringLiteral("f"), k(60), {k(60), k(61)}, QStringLiteral("fay"))});

        // The comparison covers order: own devices, friends, requests, stranger inbox, groups,
        // held-back profiles, then deferred senders. "j" precedes "i" because deferred envelopes
        // keep their stored order.
        const QJsonArray expected{
            row(QStringLiteral("me"), k(2)),
            row(QStringLiteral("a"), k(11), QStringLiteral("alice")),
            row(QStringLiteral("b"), k(21), QStringLiteral("bob")),
            row(QStringLiteral("c"), k(31), QStringLiteral("carol")),
            row(QStringLiteral("d"), k(41)),
            row(QStringLiteral("f"), k(61), QStringLiteral("fay")),
            row(QStringLiteral("g"), k(71)),
            row(QStringLiteral("j"), k(74)),
            row(QStringLiteral("i"), k(75)),
        };
        QCOMPARE(s.client.unverifiedDevices(), expected);
    }

    void verificationDevicesListFriendDevices()
    {
        Signed s;
        s.access.setStoreMember(QStringLiteral("friends"), QJsonArray{profile(QStringLiteral("a"), k(10), {k(10), k(11), k(12), QStringLiteral("bad")}, QStringLiteral("alice")),
                       profile(QStringLiteral("e"), k(80), {k(80)})});
        // The pin k(19) differs from the key k(10) in the profile of "a", so the marked rows of
        // "a" carry changed. "e" has no pin and counts as unchanged.
        s.access.setStoreMember(QStringLiteral("pins"), QJsonObject{{QStringLiteral("a"), k(19)}});
        s.access.setStoreMember(QStringLiteral("verifiedDevices"), QJsonObject{{QStringLiteral("a"), QJsonArray{k(12)}}});
        const auto marked = [](QJsonObject r, bool verified, bool changed) {
            r.insert(QStringLiteral("verified"), verified);
            r.insert(QStringLiteral("changed"), changed);
            return r;
        };

        // Until the contacts are loaded only the unverified devices show.
        const QJsonObject pending = row(QStringLiteral("a"), k(11), QStringLiteral("alice"));
        QCOMPARE(s.client.verificationDevices(), QJsonArray{pending});

        s.access.setContactsLoaded(true);
        // Unverified devices stay first and without marks, and k(11) is not repeated among the
        // friend rows. The account keys k(10) and k(80) show verified as false: they are trusted
        // by rule, but nobody has confirmed them. The unreadable "bad" does not appear.
        const QJsonArray expected{
            pending,
            marked(row(QStringLiteral("a"), k(10), QStringLiteral("alice")), false, true),
            marked(row(QStringLiteral("a"), k(12), QStringLiteral("alice")), true, true),
            marked(row(QStringLiteral("e"), k(80)), false, false),
        };
        QCOMPARE(s.client.verificationDevices(), expected);
    }

    void verifyPeerDeviceNeedsTheListedKey_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("recorded");

        QString oneOff = k(11);
        // Changes "w" at index 5 to "A". The text is still a well-formed 32-byte key, so it is
        // refused for not matching the listed one and not for its form.
        oneOff[5] = oneOff[5] == u'A' ? u'B' : u'A';
        QTest::newRow("listed key") << QStringLiteral("a") << k(11) << true;
        QTest::newRow("one character off") << QStringLiteral("a") << oneOff << false;
        // k(11) is waiting under "a". Typing it for "e" must fail, since the key has to be listed
        // for the very account being confirmed.
        QTest::newRow("key of another account") << QStringLiteral("e") << k(11) << false;
        QTest::newRow("key of a blocked account") << QStringLiteral("x") << k(91) << false;
    }
    void verifyPeerDeviceNeedsTheListedKey()
    {
        QFETCH(QString, uid);
        QFETCH(QString, typed);
        QFETCH(bool, recorded);
        Signed s;
        s.access.setStoreMember(QStringLiteral("friends"), QJsonArray{profile(QStringLiteral("a"), k(10), {k(10), k(11)}),
                                                          profile(QStringLiteral("e"), k(80), {k(80)})});
        s.access.setStoreMember(QStringLiteral("groups"), QJsonArray{QJsonObject{
            {QStringLiteral("members"), QJsonArray{profile(QStringLiteral("x"), k(90), {k(91)})}}}});
        s.access.setStoreMember(QStringLiteral("blocked"), QJsonArray{row(QStringLiteral("x"), k(90))});

        s.client.verifyPeerDevice(uid, typed);
        // verifyPeerDevice is judged by its effects. The failures after a success come from the
        // follow-up requests, so the last message tells a recorded key from a refused one.
        if (recorded) {
            QCOMPARE(s.failed.count(), kAttemptsPerConfirmation);
            QCOMPARE(s.lastFailure(), kRefreshAttempted);
            QCOMPARE(s.verified(uid), QJsonArray{typed});
            // k(11) was the only open device: k(10) and k(80) are account keys and "x" is blocked.
            QVERIFY(s.client.unverifiedDevices().isEmpty());
        } else {
            QCOMPARE(s.failed.count(), 1);
            QCOMPARE(s.lastFailure(), QStringLiteral("输入的完整公钥与待核对设备不符。"));
            // A refusal must not even create an empty member in the store.
            QVERIFY(!s.client.accountStore().contains(QStringLiteral("verifiedDevices")));
        }
    }

    void verifyRosterRefusesBrokenProfiles_data()
    {
        QTest::addColumn<QJsonObject>("profile");
        QTest::addColumn<QString>("message"); // empty: accepted

        const QString missing = QStringLiteral("设备名单缺失或原始公钥已变更，请刷新并核对身份。");
        const QString invalid = QStringLiteral("设备名单无效。");
        const QString a = QStringLiteral("a");
        QTest::newRow("trusted devices") << profile(a, k(10), {k(10), k(12)}) << QString();
        // "me" has no pin, so a missing pin alone does not refuse a profile.
        QTest::newRow("own account") << profile(QStringLiteral("me"), k(1), {k(1), ownDevice()}) << QString();
        QTest::newRow("empty uid") << profile(QString(), k(10), {k(10)}) << missing;
        QTest::newRow("account key unpadded") << profile(a, k(10).chopped(1), {k(10)}) << missing;
        QTest::newRow("no devices") << profile(a, k(10), {}) << missing;
        // "p" is pinned to k(29). The profile is consistent in itself, with k(30) as both account
        // key and device, so only the comparison with the pin can refuse it.
        QTest::newRow("account key differs from the pin") << profile(QStringLiteral("p"), k(30), {k(30)}) << missing;
        // Both entries are the trusted account key, which shows that a repeat is refused for
        // itself and not for lack of trust.
        QTest::newRow("device listed twice") << profile(a, k(10), {k(10), k(10)}) << invalid;
        QTest::newRow("device not canonical") << profile(a, k(10), {k(10), k(12).chopped(1)}) << invalid;
        QTest::newRow("device not a text")
            << QJsonObject{{QStringLiteral("uid"), a}, {QStringLiteral("key"), k(10)},
                           {QStringLiteral("devices"), QJsonArray{k(10), 7}}}
            << invalid;
    }
    void verifyRosterRefusesBrokenProfiles()
    {
        QFETCH(QJsonObject, profile);
        QFETCH(QString, message);
        Signed s;
        s.access.setStoreMember(QStringLiteral("pins"), QJsonObject{{QStringLiteral("a"), k(10)}, {QStringLiteral("p"), k(29)}});
        s.access.setStoreMember(QStringLiteral("verifiedDevices"), QJsonObject{{QStringLiteral("a"), QJsonArray{k(12)}}});

        QCOMPARE(s.client.verifyRoster(profile), message.isEmpty());
        QCOMPARE(s.lastFailure(), message);
        QCOMPARE(s.failed.count(), message.isEmpty() ? 0 : 1);
        // A broken profile must not be queued, because confirming a device by hand cannot repair
        // it. An accepted one has nothing to wait for.
        QVERIFY(s.access.awaitingVerification().isEmpty());
    }

    void verifyRosterHoldsBackAnUntrustedProfileOnce()
    {
        Signed s;
        const QJsonObject bob = profile(QStringLiteral("b"), k(20), {k(20), k(21), k(22)}, QStringLiteral("bob"));
        const QString message = QStringLiteral("请先独立核对账号 b 新设备的完整公钥。");

        // k(20) passes as the account key, while k(21) and k(22) are unknown. The profile is well
        // formed, so it is kept for verification as well as refused.
        QVERIFY(!s.client.verifyRoster(bob));
        QCOMPARE(s.failed.count(), 1);
        QCOMPARE(s.lastFailure(), message);
        QCOMPARE(s.changed.count(), 1);
        QCOMPARE(s.access.awaitingVerification(), QJsonArray{bob});

        // A second attempt reports the failure again but must not queue the same profile twice.
        QVERIFY(!s.client.verifyRoster(bob));
        QCOMPARE(s.failed.count(), 2);
        QCOMPARE(s.access.awaitingVerification(), QJsonArray{bob});

        // The verification screen now offers both devices; confirming them clears the way.
        const QJsonArray listed{row(QStringLiteral("b"), k(21), QStringLiteral("bob")),
                                row(QStringLiteral("b"), k(22), QStringLiteral("bob"))};
        // The contacts are not loaded in this fixture, so the list holds just the unverified rows,
        // without marks.
        QCOMPARE(s.client.verificationDevices(), listed);
        s.client.verifyPeerDevice(QStringLiteral("b"), k(21));
        s.client.verifyPeerDevice(QStringLiteral("b"), k(22));
        QCOMPARE(s.failed.count(), 2 + 2 * kAttemptsPerConfirmation);
        QCOMPARE(s.lastFailure(), kRefreshAttempted);
        // With both devices confirmed, the same unchanged profile passes.
        QVERIFY(s.client.verifyRoster(bob));
        QVERIFY(s.client.unverifiedDevices().isEmpty());
    }
};

// Starts a QCoreApplication without a GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestTrust)
#include "tst_trust.moc"
