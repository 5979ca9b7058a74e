/*
 * Exercises registering, login, password change, logout and account deletion through real requests
 * to a TestServer. init gives every test, and every row of a data-driven one, its own clock,
 * server and client, so accounts and guess counts do not carry over. Outcomes are mostly compared
 * as one string through errorOf; where a reply says too little, the test reads the server's state
 * or tries a follow-up request. Sending device_list with a token serves throughout as the probe
 * for whether that session is still alive.
 */
#include "server/accountrecords.h"
#include "server/passwords.h"
#include "tests/server/accountfixture.h"
#include "tests/support/testclock.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace AccountFixture;

class TestAccounts : public QObject {
    Q_OBJECT

    std::unique_ptr<TestClock> m_clock;
    // Declared between the clock and the client, so that even without cleanup the client, which
    // refers to the server, goes first and the clock last.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<Client> m_client;

    // Valid only between init and cleanup; outside them the pointer is null.
    Client& client() { return *m_client; }

private Q_SLOTS:
    // A process-wide switch, not part of a server, so it holds for the whole class. A test that
    // turns it off has to turn it on again.
    void initTestCase() { Passwords::setLightHashing(true); }
    void init()
    {
        // The clock is not handed to the server, so it is made first and dropped last to cover the
        // server's whole life.
        m_clock = std::make_unique<TestClock>();
        m_server = std::make_unique<TestServer>();
        QVERIFY2(m_server->ok(), qPrintable(m_server->error()));
        m_client = std::make_unique<Client>(*m_server);
    }
    void cleanup()
    {
        m_client.reset();
        m_server.reset();
        m_clock.reset();
    }

    void registerThenSignInByEveryIdentityForm()
    {
        const Device device;
        const QJsonObject registered = client().registerUser(QStringLiteral("alice"), device);
        QCOMPARE(errorOf(registered), QStringLiteral("ok"));
        const QString uid = registered.value(QStringLiteral("uid")).toString();
        // Twelve digits, the first not zero. Both facts matter elsewhere: names made of digits are
        // refused at registration, and a uid with a leading zero is refused at login.
        QVERIFY2(QRegularExpression(QStringLiteral("^[1-9][0-9]{11}$")).match(uid).hasMatch(), qPrintable(uid));

        QString serverId;
        // The three marked forms, then the bare name and the bare uid, which the server has to
        // tell apart by itself.
        const QStringList identities{QStringLiteral("username:alice"), QStringLiteral("uid:") + uid, QStringLiteral("@alice"),
                                     QStringLiteral("alice"), uid};
        for (const QString& identity : identities) {
            const QJsonObject reply = client().login(identity);
            QCOMPARE(errorOf(reply), QStringLiteral("ok"));
            QCOMPARE(reply.value(QStringLiteral("uid")).toString(), uid);
            QCOMPARE(reply.value(QStringLiteral("username")).toString(), QStringLiteral("alice"));
            // Login already names the account's device key, before any device has proven itself.
            QCOMPARE(reply.value(QStringLiteral("key")).toString(), device.key());
            // 64 hex digits are 32 bytes for the ticket; the 32 digits of the server id below are
            // 16 bytes.
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(reply.value(QStringLiteral("ticket")).toString()).hasMatch());
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(reply.value(QStringLiteral("serverId")).toString()).hasMatch());
            // The first reply sets the value and the later ones are compared with it, so the id
            // must not depend on how the account was named.
            if (serverId.isEmpty())
                serverId = reply.value(QStringLiteral("serverId")).toString();
            QCOMPARE(reply.value(QStringLiteral("serverId")).toString(), serverId);
        }

        const QJsonObject session = client().signIn(QStringLiteral("username:alice"), device);
        QCOMPARE(errorOf(session), QStringLiteral("ok"));
        // The device given at registration is trusted from the start, so its sign-in ends in a
        // session instead of waiting for approval.
        QVERIFY(!session.contains(QStringLiteral("pending")));
        QCOMPARE(session.value(QStringLiteral("uid")).toString(), uid);
        QCOMPARE(session.value(QStringLiteral("device")).toString(), device.key());
        QCOMPARE(session.value(QStringLiteral("devices")).toArray(), QJsonArray{device.key()});
        QCOMPARE(session.value(QStringLiteral("serverId")).toString(), serverId);
        const QString token = session.value(QStringLiteral("token")).toString();
        QVERIFY(!token.isEmpty());
        const QJsonArray rows = client().devices(token);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().toObject().value(QStringLiteral("key")).toString(), device.key());
        QCOMPARE(rows.first().toObject().value(QStringLiteral("status")).toString(), QStringLiteral("active"));
    }

    void registerRefusals_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("code");
        const Device device;
        // A request that is right in every member. Each row spoils one of them, so the expected
        // code can come from that member alone.
        const QJsonObject good{{QStringLiteral("username"), QStringLiteral("bob")},
                               {QStringLiteral("password"), kPassword},
                               {QStringLiteral("key"), device.key()}};
        // Takes a QJsonValue rather than a string so that a row can also send the wrong JSON type.
        auto with = [&](const char* member, const QJsonValue& value) {
            QJsonObject r = good;
            r.insert(QLatin1String(member), value);
            return r;
        };
        const QString key = device.key();
        // Twelve digits have the shape of a uid, so as a name they would make a bare identity at
        // login ambiguous.
        QTest::newRow("digits only") << with("username", QStringLiteral("123456789012")) << QStringLiteral("invalid_username");
        QTest::newRow("short digits") << with("username", QStringLiteral("42")) << QStringLiteral("invalid_username");
        // This row and the next two start with a marker that login reads as the kind of identity.
        QTest::newRow("uid prefix") << with("username", QStringLiteral("uid:7")) << QStringLiteral("invalid_username");
        QTest::newRow("username prefix") << with("username", QStringLiteral("username:x")) << QStringLiteral("invalid_username");
        QTest::newRow("@ prefix") << with("username", QStringLiteral("@x")) << QStringLiteral("invalid_username");
        QTest::newRow("empty name") << with("username", QString()) << QStringLiteral("invalid_username");
        QTest::newRow("blank around") << with("username", QStringLiteral(" bob")) << QStringLiteral("invalid_username");
        QTest::newRow("control character") << with("username", QStringLiteral("b\nob")) << QStringLiteral("invalid_username");
        // Refused for its length alone, since the same letter is fine in a shorter name such as
        // "bob".
        QTest::newRow("65 characters") << with("username", QString(65, u'b')) << QStringLiteral("invalid_username");
        // One character under the minimum of 12; the next row is one over the maximum of 128.
        QTest::newRow("11-character password") << with("password", QString(11, u'p')) << QStringLiteral("weak_password");
        QTest::newRow("129-character password") << with("password", QString(129, u'p')) << QStringLiteral("weak_password");
        // Long enough at 12 characters, so it is refused for holding nothing but spaces.
        QTest::newRow("blank password") << with("password", QString(12, u' ')) << QStringLiteral("weak_password");
        QTest::newRow("password with a tab") << with("password", QStringLiteral("correct\thorse battery")) << QStringLiteral("weak_password");
        // A 32-byte key is 44 characters of Base64, the last one '='. The first 43 hold the whole
        // key but lack the padding.
        QTest::newRow("unpadded key") << with("key", key.left(43)) << QStringLiteral("invalid_input");
        // Keeps the length at 44 and swaps in '-', which exists only in the URL-safe alphabet.
        QTest::newRow("url-safe key") << with("key", QString(u'-' + key.mid(1)))
                                      << QStringLiteral("invalid_input");
        // 31 bytes also encode to 44 characters, with two '=' instead of one, so a check of the
        // text length would not notice.
        QTest::newRow("31-byte key") << with("key", QString::fromLatin1(QByteArray(31, 'k').toBase64())) << QStringLiteral("invalid_input");
        QTest::newRow("bad recovery key") << with("recoveryKey", QStringLiteral("abc")) << QStringLiteral("invalid_input");
        // A number where text belongs is a malformed request, hence invalid_input and not
        // invalid_username.
        QTest::newRow("numeric name") << with("username", 7) << QStringLiteral("invalid_input");
    }
    void registerRefusals()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QString, code);
        QCOMPARE(errorOf(client().call(QStringLiteral("register"), request)), code);
        // A refusal must leave no account behind, not even a partial one.
        QVERIFY(AccountRecords::uids(m_server->state()).isEmpty());
    }

    void userNamesAreUniqueAndExact()
    {
        QCOMPARE(errorOf(client().registerUser(QStringLiteral("carol"), Device())), QStringLiteral("ok"));
        QCOMPARE(errorOf(client().registerUser(QStringLiteral("carol"), Device())), QStringLiteral("username_taken"));
        // Names are compared with case, so "Carol" is free while "carol" is taken, and "CAROL"
        // below matches neither.
        QCOMPARE(errorOf(client().registerUser(QStringLiteral("Carol"), Device())), QStringLiteral("ok"));
        QCOMPARE(errorOf(client().login(QStringLiteral("CAROL"))), QStringLiteral("invalid_credentials"));
    }

    void loginRefusesWithOneCode()
    {
        const QString uid = client().registerUser(QStringLiteral("dave"), Device()).value(QStringLiteral("uid")).toString();
        // A wrong password, an unknown name and an unknown uid get the same code, so the reply
        // does not tell which accounts exist.
        QCOMPARE(errorOf(client().login(QStringLiteral("dave"), QStringLiteral("wrong password!"))), QStringLiteral("invalid_credentials"));
        QCOMPARE(errorOf(client().login(QStringLiteral("nobody"))), QStringLiteral("invalid_credentials"));
        QCOMPARE(errorOf(client().login(QStringLiteral("uid:100000000000"))), QStringLiteral("invalid_credentials"));
        // A uid with a leading zero is no uid, even when the rest matches.
        QCOMPARE(errorOf(client().login(QStringLiteral("uid:0") + uid.mid(1))), QStringLiteral("invalid_credentials"));
        // The exception to the single code: an identity of the wrong JSON type is refused for its
        // form and reveals nothing about accounts.
        QCOMPARE(errorOf(client().call(QStringLiteral("login"), {{QStringLiteral("identity"), 1}, {QStringLiteral("password"), kPassword}})),
                 QStringLiteral("invalid_input"));
    }

    // A run of guesses waits, whether the name exists or not; the right password waits too.
    void loginGuessesAreLimited_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::newRow("known account") << QStringLiteral("gina");
        QTest::newRow("unknown name") << QStringLiteral("nobody");
    }
    void loginGuessesAreLimited()
    {
        QFETCH(QString, identity);
        QCOMPARE(errorOf(client().registerUser(QStringLiteral("gina"), Device())), QStringLiteral("ok"));
        // The fifth wrong guess still gets the ordinary answer; the limit shows from the sixth
        // attempt on.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(errorOf(client().login(identity, QStringLiteral("wrong password!"))), QStringLiteral("invalid_credentials"));
        // Sent with the default password, which is right for gina: the wait applies before a
        // correct password can help.
        const QJsonObject refused = client().login(identity);
        QCOMPARE(errorOf(refused), QStringLiteral("rate_limited"));
        // Seconds to wait. The test reads the value instead of assuming one, and just bounds it to
        // between 1 and 300.
        const qint64 wait = refused.value(QStringLiteral("retryAfter")).toInteger();
        QVERIFY2(wait >= 1 && wait <= 300, qPrintable(QString::number(wait)));
        // Another account is not held back by these guesses.
        QCOMPARE(errorOf(client().registerUser(QStringLiteral("hugo"), Device())), QStringLiteral("ok"));
        QCOMPARE(errorOf(client().login(QStringLiteral("hugo"))), QStringLiteral("ok"));

        // Moves on by exactly the announced wait, so a limit that lasted one second longer would
        // fail the next line.
        m_clock->advanceSeconds(wait);
        // Once the wait is over the unknown name is back to its ordinary refusal, while gina gets
        // in.
        QCOMPARE(errorOf(client().login(identity)), identity == QLatin1String("gina") ? QStringLiteral("ok") : QStringLiteral("invalid_credentials"));
    }

    // Guesses spread over many names from one address wait too, also for a name never guessed.
    void loginGuessesFromOneAddressAreLimited()
    {
        QCOMPARE(errorOf(client().registerUser(QStringLiteral("gina"), Device())), QStringLiteral("ok"));
        // Twenty names with one guess each: no name comes near its own limit of five, so the
        // refusal that follows can only come from the count for the address.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(errorOf(client().login(QStringLiteral("name%1").arg(i), QStringLiteral("wrong password!"))),
                     QStringLiteral("invalid_credentials"));
        // gina was not among the guessed names and the password is right, yet the shared address
        // is held back.
        const QJsonObject refused = client().login(QStringLiteral("gina"));
        QCOMPARE(errorOf(refused), QStringLiteral("rate_limited"));
        m_clock->advanceSeconds(refused.value(QStringLiteral("retryAfter")).toInteger());
        QCOMPARE(errorOf(client().login(QStringLiteral("gina"))), QStringLiteral("ok"));
    }

    // Guesses count per account and address: whoever guesses waits, not the owner. Spread over many
    // addresses they also hold back every address that never signed in to the account.
    void guessesElsewhereLeaveTheOwnerIn_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("guessesEach");
        QTest::addColumn<QString>("guesser");
        QTest::addColumn<QString>("newcomer");
        // Five guesses on the account in total, as in the next row, but spread out, so neither the
        // guessers nor a newcomer have to wait.
        QTest::newRow("five addresses, one guess each") << 5 << 1 << "ok" << "ok";
        QTest::newRow("one address, five guesses") << 1 << 5 << "rate_limited" << "ok";
        // Each address guessed once, far below its own limit; the total for the account is what
        // holds back the guesser and the newcomer.
        QTest::newRow("fifty addresses") << 50 << 1 << "rate_limited" << "rate_limited";
    }
    void guessesElsewhereLeaveTheOwnerIn()
    {
        QFETCH(int, addresses);
        QFETCH(int, guessesEach);
        QFETCH(QString, guesser);
        QFETCH(QString, newcomer);
        // Client::call has no way to set the sender's address, so this builds the login request
        // itself and passes it to the server with one.
        const auto loginFrom = [&](const QString& address, const QString& password = kPassword) {
            const QJsonObject request{{QStringLiteral("op"), QStringLiteral("login")}, {QStringLiteral("v"), 1},
                                      {QStringLiteral("identity"), QStringLiteral("gina")}, {QStringLiteral("password"), password}};
            const auto outcome = m_server->server().answer(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n', {}, address);
            return errorOf(QJsonDocument::fromJson(outcome.bytes).object());
        };
        QCOMPARE(errorOf(client().registerUser(QStringLiteral("gina"), Device())), QStringLiteral("ok"));
        // This login has to come before the guesses: it makes the address known to the account,
        // which is what keeps it open in the last row.
        QCOMPARE(loginFrom(QStringLiteral("10.0.0.1")), QStringLiteral("ok"));
        // Every guess must still get the ordinary refusal, so in the last row the account's total
        // may not trip before the fiftieth one.
        for (int a = 0; a < addresses; ++a)
            for (int i = 0; i < guessesEach; ++i)
                QCOMPARE(loginFrom(QStringLiteral("10.0.1.%1").arg(a), QStringLiteral("wrong password!")), QStringLiteral("invalid_credentials"));
        QCOMPARE(loginFrom(QStringLiteral("10.0.0.1")), QStringLiteral("ok"));
        QCOMPARE(loginFrom(QStringLiteral("10.0.2.1")), newcomer);
        // The address of the first pass of the loop, which has guessed in every row: once, five
        // times and once.
        QCOMPARE(loginFrom(QStringLiteral("10.0.1.0")), guesser);
    }

    void passwordsAreKeptOnlyAsArgon2id()
    {
        // The cost the server runs with, not the tests' light one.
        Passwords::setLightHashing(false);
        client().registerUser(QStringLiteral("erin"), Device());
        // Switched back before the first check, because a failing check returns at once and would
        // leave the costly setting on for later tests.
        Passwords::setLightHashing(true);
        const QByteArray saved = QJsonDocument(m_server->state().toJson()).toJson();
        // The password has no characters that JSON escapes, so a plain byte search over the saved
        // state would find it.
        QVERIFY(!saved.contains(kPassword.toUtf8()));
        const QStringList uids = AccountRecords::uids(m_server->state());
        QCOMPARE(uids.size(), 1);
        const QString hash = AccountRecords::find(m_server->state(), uids.first()).value(QStringLiteral("password")).toString();
        // The prefix spells out the cost: 65536 KiB of memory, which is 64 MiB, and two passes.
        QVERIFY2(hash.startsWith(QLatin1String("$argon2id$v=19$m=65536,t=2,")), qPrintable(hash));
        // Light hashing is on again here, but the stored string carries its own parameters and
        // still verifies.
        QCOMPARE(errorOf(client().login(QStringLiteral("erin"))), QStringLiteral("ok"));
    }

    void serverIdAndAccountsOutliveARestart()
    {
        // Declared before both servers, so the directory is removed after the second one has
        // closed.
        QTemporaryDir data;
        QString serverId;
        const Device device;
        {
            // Lives in its own block so that it is gone before the second server opens the same
            // directory.
            TestServer first(data.path());
            QVERIFY(first.ok());
            Client c(first);
            c.registerUser(QStringLiteral("frank"), device);
            serverId = c.login(QStringLiteral("frank")).value(QStringLiteral("serverId")).toString();
        }
        TestServer second(data.path());
        QVERIFY(second.ok());
        // A whole sign-in, not just a login: the account, its password and its trusted device all
        // have to come back from disk.
        const QJsonObject session = Client(second).signIn(QStringLiteral("frank"), device);
        QCOMPARE(errorOf(session), QStringLiteral("ok"));
        QCOMPARE(session.value(QStringLiteral("serverId")).toString(), serverId);
    }

    void passwordChangeEndsTheOtherSessions()
    {
        const Device device;
        const QJsonObject account = client().signUp(QStringLiteral("grace"), device);
        const QString mine = account.value(QStringLiteral("token")).toString();
        // A second session on the same device, so sessions must end by token and not by device.
        const QString other = client().signIn(QStringLiteral("grace"), device).value(QStringLiteral("token")).toString();
        // A sign-in that gave the old password but has not proven its device yet.
        const QString midway = client().login(QStringLiteral("grace")).value(QStringLiteral("ticket")).toString();
        const QString next = QStringLiteral("a new password of mine");

        QCOMPARE(client().call(QStringLiteral("account_password"),
                               {{QStringLiteral("password"), kPassword}, {QStringLiteral("newPassword"), next}}, mine),
                 ok());
        // The first request of an ended session is told why, and that answer uses the notice up:
        // the same request repeated gets plain unauthorized. Swapping or dropping one of the two
        // lines changes what is tested.
        QCOMPARE(errorOf(client().call(QStringLiteral("device_list"), {}, other)), QStringLiteral("password_changed"));
        QCOMPARE(errorOf(client().call(QStringLiteral("device_list"), {}, other)), QStringLiteral("unauthorized"));
        // The session that made the change stays signed in.
        QCOMPARE(errorOf(client().call(QStringLiteral("device_list"), {}, mine)), QStringLiteral("ok"));
        // The ticket was given for the old password, so it must not lead to a session any more.
        QCOMPARE(errorOf(client().challenge(midway, device)), QStringLiteral("invalid_ticket"));
        QCOMPARE(errorOf(client().login(QStringLiteral("grace"))), QStringLiteral("invalid_credentials"));
        QCOMPARE(errorOf(client().signIn(QStringLiteral("grace"), device, next)), QStringLiteral("ok"));
    }

    void passwordChangeRefusals_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("code");
        QTest::newRow("wrong current") << QStringLiteral("not my password") << QStringLiteral("a new password of mine")
                                       << QStringLiteral("invalid_credentials");
        // Long enough and otherwise valid, so the code comes from being equal to the current
        // password.
        QTest::newRow("same as before") << kPassword << kPassword << QStringLiteral("weak_password");
        QTest::newRow("11 characters") << kPassword << QString(11, u'n') << QStringLiteral("weak_password");
        QTest::newRow("12 characters") << kPassword << QString(12, u'n') << QStringLiteral("ok");
        // 384 bytes in UTF-8 but 128 characters: the maximum counts characters, so this is just
        // allowed.
        QTest::newRow("128 Chinese characters") << kPassword << QString(128, u'密') << QStringLiteral("ok");
        QTest::newRow("129 characters") << kPassword << QString(129, u'n') << QStringLiteral("weak_password");
        QTest::newRow("only spaces") << kPassword << QString(20, u' ') << QStringLiteral("weak_password");
        // 17 characters, so length is no reason to refuse it; the control character is.
        QTest::newRow("control character") << kPassword << QStringLiteral("new\u0001password-long") << QStringLiteral("weak_password");
    }
    void passwordChangeRefusals()
    {
        QFETCH(QString, current);
        QFETCH(QString, next);
        QFETCH(QString, code);
        const Device device;
        const QString token = client().signUp(QStringLiteral("heidi"), device).value(QStringLiteral("token")).toString();
        QCOMPARE(errorOf(client().call(QStringLiteral("account_password"),
                                       {{QStringLiteral("password"), current}, {QStringLiteral("newPassword"), next}}, token)),
                 code);
        // After a refusal the old password must still work, so this catches a change that was
        // reported as refused but saved.
        const QString works = code == QLatin1String("ok") ? next : kPassword;
        QCOMPARE(errorOf(client().login(QStringLiteral("heidi"), works)), QStringLiteral("ok"));
    }

    void accountDeletion_data()
    {
        QTest::addColumn<QString>("spoil"); // what the deleting request gets wrong
        QTest::addColumn<QString>("code");
        QTest::newRow("all right") << QString() << QStringLiteral("ok");
        QTest::newRow("confirmation of another uid") << QStringLiteral("confirmUid") << QStringLiteral("forbidden");
        QTest::newRow("wrong proof") << QStringLiteral("proof") << QStringLiteral("invalid_proof");
        QTest::newRow("proof of another device") << QStringLiteral("device") << QStringLiteral("invalid_proof");
        QTest::newRow("ticket of another account") << QStringLiteral("ticket") << QStringLiteral("invalid_ticket");
        QTest::newRow("no ticket") << QStringLiteral("noTicket") << QStringLiteral("invalid_ticket");
    }
    void accountDeletion()
    {
        QFETCH(QString, spoil);
        QFETCH(QString, code);
        const Device device, stranger;
        const QJsonObject account = client().signUp(QStringLiteral("ivan"), device);
        const QString uid = account.value(QStringLiteral("uid")).toString();
        const QString token = account.value(QStringLiteral("token")).toString();
        const QJsonObject other = client().signUp(QStringLiteral("judy"), stranger);

        // For the "ticket" row the login is judy's while the request still carries ivan's token,
        // so ticket and session belong to different accounts.
        const QString identity = spoil == QLatin1String("ticket") ? QStringLiteral("judy") : QStringLiteral("uid:") + uid;
        const QString ticket = client().login(identity).value(QStringLiteral("ticket")).toString();
        // The stranger's proof is computed correctly with its own key; what is wrong is that the
        // device is not one of ivan's.
        const Device& proving = spoil == QLatin1String("device") ? stranger : device;
        // Sent with the session's token, unlike the challenge in signIn, where no session exists
        // yet.
        const QJsonObject c = client().challenge(ticket, proving, token);
        QString proofText = proof(proving, c);
        // Same keys but another text, which gives a well-formed proof of the right length that
        // does not match the challenge.
        if (spoil == QLatin1String("proof"))
            proofText = proof(proving, {{QStringLiteral("ephemeral"), c.value(QStringLiteral("ephemeral"))},
                                        {QStringLiteral("challenge"), QStringLiteral("another text")}});
        QJsonObject request{{QStringLiteral("confirmUid"), spoil == QLatin1String("confirmUid") ? other.value(QStringLiteral("uid")) : uid},
                            {QStringLiteral("ticket"), ticket},
                            {QStringLiteral("challenge"), c.value(QStringLiteral("challenge"))},
                            {QStringLiteral("proof"), proofText}};
        // Removed after the proof was made, so the rest of the request stays valid and the missing
        // ticket is the one thing wrong.
        if (spoil == QLatin1String("noTicket"))
            request.remove(QStringLiteral("ticket"));

        const QJsonObject reply = client().call(QStringLiteral("account_delete"), request, token);
        QCOMPARE(errorOf(reply), code);
        // A refused deletion must change nothing: the session goes on and the account can still
        // log in.
        if (code != QLatin1String("ok")) {
            QCOMPARE(errorOf(client().call(QStringLiteral("device_list"), {}, token)), QStringLiteral("ok"));
            QCOMPARE(errorOf(client().login(QStringLiteral("ivan"))), QStringLiteral("ok"));
            return;
        }
        QCOMPARE(reply.value(QStringLiteral("retired")), QJsonValue(true));
        QCOMPARE(errorOf(client().call(QStringLiteral("device_list"), {}, token)), QStringLiteral("unauthorized"));
        // The uid is refused like one that was never given out, not with a code of its own.
        QCOMPARE(errorOf(client().login(QStringLiteral("uid:") + uid)), QStringLiteral("invalid_credentials"));
        // The name is free again after the deletion, whereas an existing account would answer
        // username_taken.
        QCOMPARE(errorOf(client().registerUser(QStringLiteral("ivan"), Device())), QStringLiteral("ok"));
        // The other account is untouched.
        QCOMPARE(errorOf(client().call(QStringLiteral("device_list"), {}, other.value(QStringLiteral("token")).toString())),
                 QStringLiteral("ok"));
    }

    void logoutEndsOnlyItsSession()
    {
        const Device device;
        const QString first = client().signUp(QStringLiteral("ken"), device).value(QStringLiteral("token")).toString();
        const QString second = client().signIn(QStringLiteral("ken"), device).value(QStringLiteral("token")).toString();
        // Both sessions belong to one device, so ending by device key instead of by token would
        // also close the second one.
        QCOMPARE(client().call(QStringLiteral("logout"), {}, first), ok());
        QCOMPARE(errorOf(client().call(QStringLiteral("device_list"), {}, first)), QStringLiteral("unauthorized"));
        QCOMPARE(errorOf(client().call(QStringLiteral("device_list"), {}, second)), QStringLiteral("ok"));
    }
};

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_accounts.moc"
