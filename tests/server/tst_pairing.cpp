/*
 * Checks how a new device joins an account that already has an active one: by a proof signed with
 * the recovery key, or through approval by a signed-in device. init() builds a fresh clock, server
 * and client and signs up one account, whose uid, token, device and recovery key the tests share
 * as members. A test then usually signs in with a new Device, gets a pending reply and carries
 * that object through the later calls, which take their ticket, key and nonce from it. Outcomes
 * are compared as codes, with "ok" for success, and expiry is reached by moving the clock.
 */
#include "server/passwords.h"
#include "tests/server/accountfixture.h"
#include "tests/support/testclock.h"

#include <QRegularExpression>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

using namespace AccountFixture;

class TestPairing : public QObject {
    Q_OBJECT

    std::unique_ptr<TestClock> m_clock;
    // Created after the clock and destroyed before it, so the server lives entirely within the
    // test clock's lifetime.
    std::unique_ptr<TestServer> m_server;
    // Built on *m_server, so it has to be released before the server is.
    std::unique_ptr<Client> m_client;
    // The device that signed up. It is active from the start and comes first in the account's
    // device lists.
    Device m_first;
    RecoveryKey m_recovery;
    QString m_uid;
    // Session token from sign-up. It authorises what the signed-in side does: listing devices,
    // making offers and approving requests.
    QString m_token;

    Client& client() { return *m_client; }
    // Signs in by uid; the tests around bob pass a plain username instead.
    QString identity() const { return QStringLiteral("uid:") + m_uid; }
    // Folds two kinds of answer into one string: the request's status when the call succeeds,
    // otherwise the error code. A test can thus expect "approved" or "invalid_pairing" through the
    // same helper.
    QString status(const QJsonObject& pending)
    {
        const QJsonObject reply = client().call(QStringLiteral("pair_status"), Client::own(pending));
        return reply.value(QStringLiteral("ok")).toBool() ? reply.value(QStringLiteral("status")).toString() : errorOf(reply);
    }
    // Sends no session token, since the device proving itself has none yet. The ticket, key and
    // nonce come from `pending`, so a test can spoil one of them in a copy and leave the rest
    // matching.
    QJsonObject recoveryProve(const QJsonObject& pending, const QString& signature)
    {
        return client().call(QStringLiteral("recovery_prove"), {{QStringLiteral("ticket"), pending.value(QStringLiteral("ticket"))},
                                                                {QStringLiteral("key"), pending.value(QStringLiteral("key"))},
                                                                {QStringLiteral("pairingNonce"), pending.value(QStringLiteral("pairingNonce"))},
                                                                {QStringLiteral("signature"), signature}});
    }
    // The signed text takes server id, key and nonce from `pending` but the uid from m_uid. The
    // ticket is not part of it, so swapping the ticket leaves the signature valid, while changing
    // the nonce changes what is signed.
    QString signedBy(const RecoveryKey& key, const QJsonObject& pending)
    {
        return key.sign(recoveryText(pending.value(QStringLiteral("serverId")).toString(), m_uid,
                                     pending.value(QStringLiteral("key")).toString(),
                                     pending.value(QStringLiteral("pairingNonce")).toString()));
    }

private Q_SLOTS:
    // Has to precede the first init(), because each test signs up an account and so hashes a
    // password.
    void initTestCase() { Passwords::setLightHashing(true); }
    void init()
    {
        // The clock comes first, so that the server and the sign-up below already run on test
        // time.
        m_clock = std::make_unique<TestClock>();
        m_server = std::make_unique<TestServer>();
        QVERIFY2(m_server->ok(), qPrintable(m_server->error()));
        m_client = std::make_unique<Client>(*m_server);
        // QtTest runs all test functions on one TestPairing object, so the device and recovery key
        // of the previous test would otherwise carry over.
        m_first = Device();
        m_recovery = RecoveryKey();
        const QJsonObject account = client().signUp(QStringLiteral("alice"), m_first, m_recovery.key());
        m_uid = account.value(QStringLiteral("uid")).toString();
        m_token = account.value(QStringLiteral("token")).toString();
        // When a check in init() fails, QtTest does not run the test function, so the tests can
        // rely on having a session.
        QVERIFY(!m_token.isEmpty());
    }
    void cleanup()
    {
        // Reverse order of creation: the client refers to the server, and the server was started
        // under the clock.
        m_client.reset();
        m_server.reset();
        m_clock.reset();
    }

    // ---- recovery

    void recoveryKeyIsReportedAtSignIn()
    {
        // The password step alone already reports the key, before a device is named; the full
        // sign-in of an active device reports the same one.
        QCOMPARE(client().login(identity()).value(QStringLiteral("recoveryKey")).toString(), m_recovery.key());
        QCOMPARE(client().signIn(identity(), m_first).value(QStringLiteral("recoveryKey")).toString(), m_recovery.key());
    }

    void recoveryProofActivatesTheDevice_data()
    {
        // `spoil` picks what is wrong with the signature, empty meaning nothing; `code` is the
        // answer expected from recovery_prove.
        QTest::addColumn<QString>("spoil");
        QTest::addColumn<QString>("code");
        QTest::newRow("signed by the recovery key") << QString() << QStringLiteral("ok");
        QTest::newRow("signed by another key") << QStringLiteral("key") << QStringLiteral("invalid_signature");
        QTest::newRow("another uid in the text") << QStringLiteral("uid") << QStringLiteral("invalid_signature");
        QTest::newRow("trailing newline") << QStringLiteral("newline") << QStringLiteral("invalid_signature");
        QTest::newRow("signature cut short") << QStringLiteral("short") << QStringLiteral("invalid_signature");
    }
    void recoveryProofActivatesTheDevice()
    {
        QFETCH(QString, spoil);
        QFETCH(QString, code);
        const Device fresh;
        const QJsonObject pending = client().signIn(identity(), fresh);
        QCOMPARE(pending.value(QStringLiteral("pending")), QJsonValue(true));
        const QString serverId = pending.value(QStringLiteral("serverId")).toString();
        const QString nonce = pending.value(QStringLiteral("pairingNonce")).toString();
        QString signature = signedBy(m_recovery, pending);
        // Each branch breaks one thing. "key" signs the right text with a new key; "uid" and
        // "newline" sign a slightly different text with the right key. "short" keeps the first 63
        // decoded bytes and encodes them again, so the value is still well-formed Base64 and only
        // its length is wrong.
        if (spoil == QLatin1String("key"))
            signature = signedBy(RecoveryKey(), pending);
        else if (spoil == QLatin1String("uid"))
            signature = m_recovery.sign(recoveryText(serverId, QStringLiteral("100000000001"), fresh.key(), nonce));
        else if (spoil == QLatin1String("newline"))
            signature = m_recovery.sign(recoveryText(serverId, m_uid, fresh.key(), nonce) + u'\n');
        else if (spoil == QLatin1String("short"))
            signature = QString::fromLatin1(QByteArray::fromBase64(signature.toLatin1()).left(63).toBase64());

        QCOMPARE(errorOf(recoveryProve(pending, signature)), code);
        // The same device signs in again to show what the proof changed: after a good one it is
        // let in directly, after a refused one it is still pending.
        const QJsonObject again = client().signIn(identity(), fresh);
        if (code == QLatin1String("ok")) {
            QCOMPARE(errorOf(again), QStringLiteral("ok"));
            // The new device is appended after the one that signed up.
            QCOMPARE(again.value(QStringLiteral("devices")).toArray(), QJsonArray({m_first.key(), fresh.key()}));
            // The original request can still be queried after activation, and it ends as
            // "approved" just as it would through another device.
            QCOMPARE(status(pending), QStringLiteral("approved"));
        } else {
            QCOMPARE(again.value(QStringLiteral("pending")), QJsonValue(true));
        }
    }

    void recoveryProofNeedsTheRequestItSigns()
    {
        const Device fresh, other;
        const QJsonObject pending = client().signIn(identity(), fresh);
        const QJsonObject elsewhere = client().signIn(identity(), other);
        // The other device's ticket, with this device's signed request.
        QJsonObject swapped = pending;
        // Key, nonce and signature still belong together here, so the refusal comes from the
        // ticket pointing at a different request.
        swapped.insert(QStringLiteral("ticket"), elsewhere.value(QStringLiteral("ticket")));
        QCOMPARE(errorOf(recoveryProve(swapped, signedBy(m_recovery, pending))), QStringLiteral("invalid_pairing"));
        // The request's nonce is part of what is signed and must be the request's own.
        QJsonObject wrongNonce = pending;
        // This signature is made over the foreign nonce and therefore fits the text sent. What
        // fails is the comparison with the nonce stored for the request, hence "invalid_pairing"
        // and not "invalid_signature".
        wrongNonce.insert(QStringLiteral("pairingNonce"), elsewhere.value(QStringLiteral("pairingNonce")));
        QCOMPARE(errorOf(recoveryProve(wrongNonce, signedBy(m_recovery, wrongNonce))), QStringLiteral("invalid_pairing"));
        // A sign-in ticket that never became a request.
        QJsonObject unproven = pending;
        // login() stops after the password step, so its ticket has no device request behind it.
        // That is told apart from a mismatched request by its own code, "invalid_ticket".
        unproven.insert(QStringLiteral("ticket"), client().login(identity()).value(QStringLiteral("ticket")));
        QCOMPARE(errorOf(recoveryProve(unproven, signedBy(m_recovery, pending))), QStringLiteral("invalid_ticket"));
        // The proof that follows has matching parts throughout, which leaves age as the reason for
        // its refusal. Note that an expired request answers "invalid_ticket" here but
        // "invalid_pairing" through pair_status.
        m_clock->advanceSeconds(600);
        QCOMPARE(errorOf(recoveryProve(pending, signedBy(m_recovery, pending))), QStringLiteral("invalid_ticket"));
    }

    void recoveryKeyIsSetOnce()
    {
        const Device device;
        // Signed up without a recovery key, which sign-in reports as an empty string.
        const QJsonObject bob = client().signUp(QStringLiteral("bob"), device);
        const QString token = bob.value(QStringLiteral("token")).toString();
        QCOMPARE(client().login(QStringLiteral("bob")).value(QStringLiteral("recoveryKey")), QJsonValue(QString()));
        const QJsonObject pending = client().signIn(QStringLiteral("bob"), Device());
        // The signature is made with alice's key and uid, so it could not verify for bob either.
        // The expected code shows that the absent key is reported ahead of a bad signature.
        QCOMPARE(errorOf(recoveryProve(pending, signedBy(m_recovery, pending))), QStringLiteral("no_recovery_key"));

        const RecoveryKey first, second;
        auto set = [&](const RecoveryKey& key, const QString& password) {
            return errorOf(client().call(QStringLiteral("recovery_set"),
                                         {{QStringLiteral("recoveryKey"), key.key()}, {QStringLiteral("password"), password}}, token));
        };
        QCOMPARE(set(first, QStringLiteral("not the password")), QStringLiteral("invalid_credentials"));
        QCOMPARE(set(first, kPassword), QStringLiteral("ok"));
        // Setting the same key again succeeds, so a client that lost the first reply can repeat
        // the call.
        QCOMPARE(set(first, kPassword), QStringLiteral("ok"));
        // A different key is refused even with the right password; the login below confirms that
        // the first one stayed in place.
        QCOMPARE(set(second, kPassword), QStringLiteral("recovery_key_set"));
        QCOMPARE(client().login(QStringLiteral("bob")).value(QStringLiteral("recoveryKey")).toString(), first.key());
    }

    // ---- login requests

    void offerConfirmsTheRequest()
    {
        const Device fresh;
        const QJsonObject pending = client().signIn(identity(), fresh);
        // Comparing the whole reply, not single members, also catches an unexpected extra member.
        QCOMPARE(client().call(QStringLiteral("pair_status"), Client::own(pending)),
                 ok({{QStringLiteral("status"), QStringLiteral("pending")}, {QStringLiteral("confirmed"), false}}));

        // Made with the first device's session: the offer is fetched on the signed-in side and
        // handed to the new device, which returns it through pair_receive.
        const QJsonObject offer = client().call(QStringLiteral("pair_offer"), Client::action(pending), m_token);
        QCOMPARE(errorOf(offer), QStringLiteral("ok"));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(offer.value(QStringLiteral("offer")).toString()).hasMatch());
        // An offer expires together with its request and does not extend it.
        QCOMPARE(offer.value(QStringLiteral("expires")), pending.value(QStringLiteral("expires")));

        QJsonObject receive = Client::own(pending);
        // Well-formed but not the value issued, so it gets past a check of the format alone.
        receive.insert(QStringLiteral("offer"), QString(64, u'f'));
        QCOMPARE(errorOf(client().call(QStringLiteral("pair_receive"), receive)), QStringLiteral("invalid_pairing"));
        // The same digits in upper case are refused too: the offer is matched as exact text, not
        // as a hexadecimal number.
        receive.insert(QStringLiteral("offer"), offer.value(QStringLiteral("offer")).toString().toUpper());
        QCOMPARE(errorOf(client().call(QStringLiteral("pair_receive"), receive)), QStringLiteral("invalid_pairing"));
        QCOMPARE(client().call(QStringLiteral("pair_status"), Client::own(pending)).value(QStringLiteral("confirmed")), QJsonValue(false));

        // Two wrong attempts have not used up the offer. Receiving it sets `confirmed` but leaves
        // the status "pending", because approval is a separate step.
        receive.insert(QStringLiteral("offer"), offer.value(QStringLiteral("offer")));
        QCOMPARE(client().call(QStringLiteral("pair_receive"), receive), ok({{QStringLiteral("confirmed"), true}}));
        QCOMPARE(client().call(QStringLiteral("pair_status"), Client::own(pending)),
                 ok({{QStringLiteral("status"), QStringLiteral("pending")}, {QStringLiteral("confirmed"), true}}));
        const QJsonArray rows = client().devices(m_token);
        // Row 0 is the device that signed up, row 1 the one still waiting.
        QCOMPARE(rows.at(1).toObject().value(QStringLiteral("confirmed")), QJsonValue(true));
        // The list names the latest offer by its digest, never the offer itself, so each trusted
        // device can tell whether its own was replaced.
        const QByteArray sent = offer.value(QStringLiteral("offer")).toString().toLatin1();
        // The digest is taken over the 64 hexadecimal characters as ASCII, not over the 32 bytes
        // they encode. A client comparing digests has to hash the same text.
        QCOMPARE(rows.at(1).toObject().value(QStringLiteral("offerDigest")).toString(),
                 QString::fromLatin1(QCryptographicHash::hash(sent, QCryptographicHash::Sha256).toHex()));
        QVERIFY(!QJsonDocument(rows).toJson().contains(sent));
    }

    void ticketLastsAsLongAsTheRequest()
    {
        const QJsonObject pending = client().signIn(identity(), Device());
        m_clock->advanceSeconds(599); // well past a plain sign-in ticket's life
        QCOMPARE(status(pending), QStringLiteral("pending"));
        // 599 + 1 = 600 seconds: the request is already gone at exactly 600, so the limit itself
        // is excluded.
        m_clock->advanceSeconds(1);
        QCOMPARE(status(pending), QStringLiteral("invalid_pairing"));
        // The expired request also drops out of the device list, leaving the first device alone.
        QCOMPARE(client().devices(m_token).size(), 1);
        QCOMPARE(errorOf(client().call(QStringLiteral("device_approve"), Client::action(pending), m_token)), QStringLiteral("invalid_pairing"));
    }

    void statusAnswersOnlyForTheRequestItself_data()
    {
        // Each row replaces one identifying member of an otherwise matching request, so every one
        // of them has to be checked.
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("value");
        QTest::newRow("another request id") << QStringLiteral("requestId") << QString(64, u'a');
        QTest::newRow("another key") << QStringLiteral("key") << Device().key();
        QTest::newRow("another uid") << QStringLiteral("uid") << QStringLiteral("100000000001");
        QTest::newRow("another server") << QStringLiteral("serverId") << QString(32, u'0');
        QTest::newRow("unknown ticket") << QStringLiteral("ticket") << QString(64, u'b');
    }
    void statusAnswersOnlyForTheRequestItself()
    {
        QFETCH(QString, member);
        QFETCH(QString, value);
        const QJsonObject pending = client().signIn(identity(), Device());
        // The three calls a waiting device can make share one rule and one error code, so the
        // answer does not tell which member was wrong.
        for (const QString& op : {QStringLiteral("pair_status"), QStringLiteral("pair_cancel"), QStringLiteral("pair_receive")}) {
            QJsonObject request = Client::own(pending);
            request.insert(member, value);
            request.insert(QStringLiteral("offer"), QString(64, u'c'));
            QCOMPARE(errorOf(client().call(op, request)), QStringLiteral("invalid_pairing"));
        }
        // Shows that the mismatched pair_cancel above had no effect on the real request.
        QCOMPARE(status(pending), QStringLiteral("pending"));
    }

    void cancelEndsTheRequest()
    {
        const Device fresh;
        const QJsonObject pending = client().signIn(identity(), fresh);
        QCOMPARE(client().call(QStringLiteral("pair_cancel"), Client::own(pending)), ok({{QStringLiteral("status"), QStringLiteral("cancelled")}}));
        // A cancelled request is remembered and still answers the device that made it, whereas an
        // expired one becomes unknown.
        QCOMPARE(status(pending), QStringLiteral("cancelled"));
        // A repeated cancel is told apart from an unknown request: "not_pending" means the request
        // was found but has already ended.
        QCOMPARE(errorOf(client().call(QStringLiteral("pair_cancel"), Client::own(pending))), QStringLiteral("not_pending"));
        QCOMPARE(client().devices(m_token).size(), 1);
        QCOMPARE(errorOf(client().call(QStringLiteral("device_approve"), Client::action(pending), m_token)), QStringLiteral("invalid_pairing"));
        // Even a correct recovery signature cannot revive a cancelled request.
        QCOMPARE(errorOf(recoveryProve(pending, signedBy(m_recovery, pending))), QStringLiteral("invalid_pairing"));
    }

    void cancelAfterApprovalIsRefused()
    {
        const QJsonObject pending = client().signIn(identity(), Device());
        QCOMPARE(errorOf(client().call(QStringLiteral("device_approve"), Client::action(pending), m_token)), QStringLiteral("ok"));
        // Approval is final for the waiting device: a late cancel is refused and does not take the
        // approval back.
        QCOMPARE(errorOf(client().call(QStringLiteral("pair_cancel"), Client::own(pending))), QStringLiteral("not_pending"));
        QCOMPARE(status(pending), QStringLiteral("approved"));
    }

    void offerOnlyForALiveLoginRequest()
    {
        const QJsonObject pending = client().signIn(identity(), Device());
        QJsonObject otherServer = Client::action(pending);
        // The one member changed, so the successful approval with the unchanged request further
        // down pins both refusals on the server id.
        otherServer.insert(QStringLiteral("serverId"), QString(32, u'0'));
        QCOMPARE(errorOf(client().call(QStringLiteral("pair_offer"), otherServer, m_token)), QStringLiteral("invalid_pairing"));
        QCOMPARE(errorOf(client().call(QStringLiteral("device_approve"), otherServer, m_token)), QStringLiteral("invalid_pairing"));
        QCOMPARE(errorOf(client().call(QStringLiteral("device_approve"), Client::action(pending), m_token)), QStringLiteral("ok"));
        // Once approved, the request is no longer open and cannot be given an offer.
        QCOMPARE(errorOf(client().call(QStringLiteral("pair_offer"), Client::action(pending), m_token)), QStringLiteral("invalid_pairing"));
    }
};

QTEST_GUILESS_MAIN(TestPairing)
#include "tst_pairing.moc"
