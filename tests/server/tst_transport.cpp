/*
 * Runs a live TLS server and checks its transport end to end: request lines, framed uploads and
 * their budgets, handshake limits, accept order, ticket resumption, password work, registration
 * rates and reply hooks. A test case starts with its own server, one session for Alice and three
 * extra operations, so caps, gates and hooks set in one case do not reach the next. Cases reach
 * the server through the harness's one-shot exchange, through sockets they hold open, through
 * ChatClient, or by handing it a request with a chosen address. The server works alongside the
 * test, so checks that depend on it having caught up poll with the QTRY macros. Where order
 * matters, a case first waits for a counter to show that the server has reached the right point,
 * and only then takes its next step.
 */
#include "core/chatclient.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/profile.h"
#include "server/acceptorder.h"
#include "server/certificates.h"
#include "server/signuplimits.h"
#include "server/tlslistener.h"
#include "tests/support/testclock.h"
#include "tests/support/testserver.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {
// Compact JSON has no raw line breaks, even inside strings, where they are escaped. The newline
// added here is therefore the only one and marks the end of the request.
QByteArray line(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Malformed JSON, or JSON that is not an object, comes back as an empty object. Lookups on it give
// undefined values, so a bad reply fails the comparison that follows instead of stopping the test.
QJsonObject parse(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// A request line of exactly `size` bytes, the newline included.
QByteArray sizedLine(const QString& op, const QString& token, qsizetype size)
{
    // The pad starts empty because its length depends on the rest: the line is serialised first,
    // and the pad gets whatever is missing. If the unpadded line took 40 bytes and `size` were
    // 98304, 98264 'x' would go in. An 'x' is one byte and needs no JSON escape, so the count
    // comes out exact.
    QJsonObject o{{QStringLiteral("op"), op}, {QStringLiteral("v"), 1}, {QStringLiteral("pad"), QString()}};
    if (!token.isEmpty())
        o.insert(QStringLiteral("token"), token);
    QByteArray bytes = line(o);
    // The text `"pad":""` is eight bytes long, so seven past its start lies between the two value
    // quotes, where the filler belongs.
    const qsizetype at = bytes.indexOf("\"pad\":\"\"") + 7;
    // A `size` below the unpadded length gives an empty filler and a line longer than asked, so
    // callers must ask for more than the bare request needs.
    return bytes.insert(at, QByteArray(size - bytes.size(), 'x'));
}

// A connection the test holds open: the first bytes go out once the handshake is done.
struct HeldConnection {
    // The connection lasts as long as this object. A temporary, as in
    // `HeldConnection(...).nextLine()`, hangs up at the end of its statement, while a named or
    // stored one keeps its upload open on the server.
    QSslSocket socket;

    HeldConnection(const TestServer& server, const QByteArray& first, const QString& from = QString())
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // This replaces the list of trusted authorities, so the handshake succeeds only with a
        // certificate issued under the run's own CA.
        tls.setCaCertificates(QSslCertificate::fromPath(server.caFile(), QSsl::Pem));
        socket.setSslConfiguration(tls);
        // Connects directly, whatever proxy the application has set; through a proxy the server
        // would see another source address.
        socket.setProxy(QNetworkProxy::NoProxy);
        if (!from.isEmpty())
            socket.bind(QHostAddress(from));
        socket.connectToHostEncrypted(server.host(), server.port());
        // If the handshake does not finish within five seconds nothing is sent, and the failure
        // shows up later as an empty nextLine().
        if (QTest::qWaitFor([&] { return socket.isEncrypted(); }, 5000))
            socket.write(first);
    }
    QByteArray nextLine()
    {
        // qWaitFor keeps the event loop running, which the socket needs to receive anything. After
        // five seconds the result is an empty array, which equals no expected line. Bytes after
        // the newline stay buffered for the next call, so a go-ahead and the reply after it are
        // read by two calls.
        return QTest::qWaitFor([&] { return socket.canReadLine(); }, 5000) ? socket.readLine() : QByteArray();
    }
};

// A TCP connection, accepted by the server when made; its handshake starts when the test says.
struct LaterPeer {
    // Connecting and encrypting are separate steps here, so a case can fix the order in which
    // connections are accepted and then finish their handshakes in a different order.
    QSslSocket socket;

    explicit LaterPeer(const TestServer& server, const QString& from = QString())
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(server.caFile(), QSsl::Pem));
        socket.setSslConfiguration(tls);
        socket.setProxy(QNetworkProxy::NoProxy);
        if (!from.isEmpty())
            socket.bind(QHostAddress(from));
        // Plain TCP only: the server now has a connection whose handshake has not begun, and it
        // stays that way until encrypt() is called.
        socket.connectToHost(server.host(), server.port());
        const auto connected = [&] { return socket.state() == QAbstractSocket::ConnectedState; };
        // A timeout is not reported from here. It shows in socket.state(), or as a false result
        // from encrypt().
        [[maybe_unused]] const bool ok = QTest::qWaitFor(connected, 5000);
    }
    bool encrypt()
    {
        // Takes the client side of the handshake over the TCP connection already made. It needs
        // the constructor's connect to have succeeded, as the call has no effect on an unconnected
        // socket.
        socket.startClientEncryption();
        return QTest::qWaitFor([&] { return socket.isEncrypted(); }, 5000);
    }
    QByteArray nextLine()
    {
        return QTest::qWaitFor([&] { return socket.canReadLine(); }, 5000) ? socket.readLine() : QByteArray();
    }
};

// One connection to a listener that offers `ticket` and takes the one it gets back; true once the
// handshake is done and the server's first line has arrived.
bool resumingExchange(quint16 port, const QString& caFile, QByteArray* ticket)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(caFile, QSsl::Pem));
    // Qt turns session persistence off by default, and sessionTicket() then stays empty. Both
    // offering a ticket and reading one back depend on this option being cleared.
    tls.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    // An empty ticket offers nothing, so the first call in a series makes a full handshake.
    tls.setSessionTicket(*ticket);
    QSslSocket socket;
    socket.setSslConfiguration(tls);
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // Waiting for a line, not just for encryption, matters for the ticket: TLS 1.3 sends tickets
    // after the handshake, so one read too early could be missing. On a timeout the caller's
    // ticket is left as it was.
    if (!QTest::qWaitFor([&] { return socket.canReadLine(); }, 5000))
        return false;
    *ticket = socket.sslConfiguration().sessionTicket();
    return true;
}

// Announces an upload: a marker, the session token and the size in decimal. The size counts the
// whole request line with its newline, which is the same count sizedLine() builds to.
QByteArray frameHeader(const QString& token, qint64 size)
{
    return "ZD1-ENVELOPE " + token.toLatin1() + ' ' + QByteArray::number(size) + '\n';
}

// The server's go-ahead for a framed body. The newline is included because nextLine() returns it
// too.
const QByteArray kReady = "{\"ready\":true}\n";

// Only a literal `"ok": false` counts as a refusal. A success, a missing "ok" or unreadable bytes
// give the placeholder text, which matches no expected code, so comparing with this result also
// proves that the reply was a refusal.
QString errorOf(const QByteArray& bytes)
{
    const QJsonObject o = parse(bytes);
    return o.value(QStringLiteral("ok")) == QJsonValue(false) ? o.value(QStringLiteral("error")).toString()
                                                               : QStringLiteral("<not an error reply>");
}
}

// Qt Test runs init() and cleanup() around each test function, and for a data-driven one around
// each row. The matching _data function runs before init(), so rows cannot use the server or the
// token and carry placeholders that the test body fills in.
class TestServerTransport : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;
    // Token of Alice's session on the current server. init() replaces it, so it must not be kept
    // from one row to the next.
    QString m_token;

private Q_SLOTS:
    void init()
    {
        // A new server for each case discards the caps, hooks, sessions and recorded requests of
        // the one before. If it failed to start, the check below ends the case before anything
        // uses it.
        m_server = std::make_unique<TestServer>();
        QVERIFY2(m_server->ok(), qPrintable(m_server->error()));
        m_token = m_server->createSession(QStringLiteral("u-alice"), QStringLiteral("alice-device"));
        OpTable& ops = m_server->server().ops();
        // Answers with the identity taken from the session and ignores the request, which lets a
        // test see whom the server believes it is talking to.
        ops.add(QStringLiteral("whoami"), [](ServerState&, Session& s, const QJsonObject&) {
            return Reply::ok({{QStringLiteral("uid"), s.uid}, {QStringLiteral("deviceKey"), s.deviceKey}});
        });
        // Stands in for an operation that accepts framed uploads. It reports the length of the pad
        // it received, so a test can tell that a large body arrived whole.
        ops.add(QStringLiteral("send"), [](ServerState&, Session& s, const QJsonObject& r) {
            return Reply::ok({{QStringLiteral("uid"), s.uid},
                              {QStringLiteral("padBytes"), r.value(QStringLiteral("pad")).toString().size()}});
        });
        // Writes a mark into the server's state. The mark shows whether the handler really ran,
        // and the write gives the flush test a change to put on disk. Public access lets tests
        // call it without a token.
        ops.add(
            QStringLiteral("touch"),
            [](ServerState& st, Session&, const QJsonObject&) {
                st.put(QStringLiteral("test"), QStringLiteral("touched"), true);
                return Reply::ok();
            },
            OpAccess::Public);
    }
    // Destroys the server at the end of the case, so its port and threads are gone before init()
    // builds the next one.
    void cleanup() { m_server.reset(); }

    void pingOverTls()
    {
        const auto ex = m_server->exchange({line({{QStringLiteral("op"), QStringLiteral("ping")}, {QStringLiteral("v"), 1}})});
        QVERIFY(ex.tlsError.isEmpty());
        QCOMPARE(ex.lines.size(), 1);
        // Compares the whole object, so a field added to or dropped from the ping reply fails here
        // as well as a changed value.
        QCOMPARE(parse(ex.lines.first()),
                 QJsonObject({{QStringLiteral("ok"), true},
                              {QStringLiteral("v"), 1},
                              {QStringLiteral("auth"), QStringLiteral("device-proof-v1")},
                              {QStringLiteral("changePassword"), true}}));
        // The server closes after its reply: a connection carries one request. The other cases
        // build on this and open a new connection for each request.
        QVERIFY(ex.closedByServer);
        QCOMPARE(m_server->hooks().requests().size(), 1);
        QCOMPARE(m_server->hooks().requests().first().value(QStringLiteral("v")), QJsonValue(1));
    }

    void clientTrustsOnlyTheRunsCa_data()
    {
        QTest::addColumn<bool>("otherCa");
        QTest::newRow("the server's CA") << false;
        QTest::newRow("another CA") << true;
    }
    void clientTrustsOnlyTheRunsCa()
    {
        QFETCH(bool, otherCa);
        TempProfile profile;
        ChatClient client;
        // Both rows talk to the same server and differ only in the CA file given to the client, so
        // the outcome depends on that file alone.
        client.configure(m_server->host(), m_server->port(), otherCa ? TestServer::otherCaFile() : m_server->caFile());
        QSignalSpy failed(&client, &ChatClient::failed);
        QJsonObject reply;
        bool errored = false;
        client.rpc({{QStringLiteral("op"), QStringLiteral("ping")}}, [&](const QJsonObject& r) { reply = r; },
                   [&](const QString&) { errored = true; });
        // Waits for either callback, so a wrong outcome fails at the checks below instead of
        // running into the timeout here.
        QTRY_VERIFY(!reply.isEmpty() || errored);

        if (otherCa) {
            QVERIFY(errored);
            QCOMPARE(failed.count(), 1);
            QVERIFY2(failed.first().first().toString().startsWith(QStringLiteral("TLS 证书验证失败：")),
                     qPrintable(failed.first().first().toString()));
            // The client rejects the certificate during the handshake, so the server records
            // neither a finished connection nor a request, and nothing the client meant to say has
            // left it.
            QCOMPARE(m_server->hooks().connections(), 0);
            QVERIFY(m_server->hooks().requests().isEmpty());
        } else {
            QCOMPARE(reply.value(QStringLiteral("auth")).toString(), QStringLiteral("device-proof-v1"));
            QCOMPARE(failed.count(), 0);
            // The client adds "v" and leaves the token off a ping.
            const QJsonObject seen = m_server->hooks().requests().value(0);
            QCOMPARE(seen.value(QStringLiteral("v")), QJsonValue(1));
            QVERIFY(!seen.contains(QStringLiteral("token")));
        }
    }

    void refusedLines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::newRow("not JSON") << QByteArray("hello\n") << QStringLiteral("invalid_input");
        QTest::newRow("JSON array") << QByteArray("[1,2]\n") << QStringLiteral("invalid_input");
        QTest::newRow("empty line") << QByteArray("\n") << QStringLiteral("invalid_input");
        QTest::newRow("no op") << QByteArray("{\"v\":1}\n") << QStringLiteral("invalid_input");
        QTest::newRow("op not text") << QByteArray("{\"op\":7}\n") << QStringLiteral("invalid_input");
        QTest::newRow("unknown op") << QByteArray("{\"op\":\"nope\",\"v\":1}\n") << QStringLiteral("unknown_operation");
        // 98304 bytes (96 × 1024), newline included, is the longest line accepted without a frame.
        // The expected unknown_operation shows that the line was read and parsed and got as far as
        // the lookup of its operation; with one byte more, the next row expects too_large.
        QTest::newRow("largest plain line") << sizedLine(QStringLiteral("nope"), {}, 98304)
                                            << QStringLiteral("unknown_operation");
        QTest::newRow("one byte over, unframed") << sizedLine(QStringLiteral("nope"), {}, 98305)
                                                 << QStringLiteral("too_large");
        // No newline ever comes, so the refusal has to be triggered by the number of bytes
        // received; a server waiting for the end of the line would not answer this row with
        // too_large.
        QTest::newRow("far over, no newline") << QByteArray(300000, 'x') << QStringLiteral("too_large");
    }
    void refusedLines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        // One reply and then a close are expected for each kind of bad line, so a refusal never
        // leaves the connection open for a second attempt.
        const auto ex = m_server->exchange({bytes});
        QCOMPARE(ex.lines.size(), 1);
        QCOMPARE(errorOf(ex.lines.first()), error);
        QVERIFY(ex.closedByServer);
    }

    void callerIsWhomTheTokenNames_data()
    {
        QTest::addColumn<QString>("token"); // "valid" stands for the fixture's session
        QTest::addColumn<QString>("error");
        QTest::newRow("live session") << QStringLiteral("valid") << QString();
        QTest::newRow("no token") << QString() << QStringLiteral("unauthorized");
        // Made of plain characters but issued to nobody, so the refusal comes from the session
        // lookup.
        QTest::newRow("unknown token") << QString(64, u'a') << QStringLiteral("unauthorized");
    }
    void callerIsWhomTheTokenNames()
    {
        QFETCH(QString, token);
        QFETCH(QString, error);
        // The request claims to be from u-mallory. A valid token must still yield u-alice, which
        // shows that the identity comes from the session and not from a field the caller can fill
        // in.
        QJsonObject request{{QStringLiteral("op"), QStringLiteral("whoami")},
                            {QStringLiteral("v"), 1},
                            {QStringLiteral("uid"), QStringLiteral("u-mallory")}};
        if (!token.isEmpty())
            request.insert(QStringLiteral("token"), token == QLatin1String("valid") ? m_token : token);
        const QJsonObject reply = m_server->call(request);
        if (error.isEmpty()) {
            QCOMPARE(reply.value(QStringLiteral("uid")).toString(), QStringLiteral("u-alice"));
            QCOMPARE(reply.value(QStringLiteral("deviceKey")).toString(), QStringLiteral("alice-device"));
        } else {
            QCOMPARE(reply.value(QStringLiteral("error")).toString(), error);
        }
    }

    void framedUploads_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("validToken");
        QTest::addColumn<qint64>("announced"); // 0: the line's true size
        QTest::addColumn<qint64>("actual");
        QTest::addColumn<bool>("bodyToken");   // the request line carries the header's token
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("error");
        const QString send = QStringLiteral("send");
        // Qt Test checks the type of each value against its column, so the sizes need the explicit
        // qint64; a plain int would stop the run.
        QTest::newRow("accepted") << send << true << qint64(0) << qint64(120000) << true << true << QString();
        // 98305 is the first size that does not fit a plain line, so the two ways of sending meet
        // without a gap: up to 98304 unframed, from 98305 framed.
        QTest::newRow("smallest framed") << send << true << qint64(0) << qint64(98305) << true << true << QString();
        // 17825792 is 17 × 1024 × 1024 and still accepted. The row announcing 17825793 is refused
        // on its header alone, whatever the body's real size.
        QTest::newRow("largest framed") << send << true << qint64(0) << qint64(17825792) << true << true << QString();
        // The token is checked on the header, before the go-ahead, so an unknown caller gets one
        // line and no invitation to send its body.
        QTest::newRow("unknown token") << send << false << qint64(0) << qint64(120000) << true << false
                                       << QStringLiteral("unauthorized");
        // A size that a plain line could carry is not accepted in a frame. The header alone
        // settles it, so no go-ahead is sent.
        QTest::newRow("fits a plain line") << send << true << qint64(98304) << qint64(98304) << true << false
                                           << QStringLiteral("invalid_frame");
        QTest::newRow("at the framed limit") << send << true << qint64(17825793) << qint64(120000) << true << false
                                             << QStringLiteral("too_large");
        // The newline arrives as byte 120000 while 120001 were announced: the line ends one byte
        // early. The row after it is the reverse, where the announced 119999 bytes run out before
        // the newline. Neither can be known from the header, so both get the go-ahead first.
        QTest::newRow("line shorter than announced") << send << true << qint64(120001) << qint64(120000) << true
                                                     << true << QStringLiteral("invalid_frame");
        QTest::newRow("line longer than announced") << send << true << qint64(119999) << qint64(120000) << true
                                                    << true << QStringLiteral("invalid_frame");
        // The header does not name the operation, so this refusal can only come once the body has
        // been read, after the go-ahead.
        QTest::newRow("op may not frame") << QStringLiteral("whoami") << true << qint64(0) << qint64(120000) << true
                                          << true << QStringLiteral("invalid_frame");
        // The body carries Bob's token, which is valid in itself. What is refused is the
        // disagreement with the header, so a body cannot run as someone other than the session its
        // upload was counted under.
        QTest::newRow("request token differs") << send << true << qint64(0) << qint64(120000) << false << true
                                               << QStringLiteral("invalid_frame");
    }
    void framedUploads()
    {
        QFETCH(QString, op);
        QFETCH(bool, validToken);
        QFETCH(qint64, announced);
        QFETCH(qint64, actual);
        QFETCH(bool, bodyToken);
        QFETCH(bool, ready);
        QFETCH(QString, error);

        // The unknown token has 64 characters and belongs to no session.
        const QString headerToken = validToken ? m_token : QString(64, u'b');
        const QString otherSession = m_server->createSession(QStringLiteral("u-bob"));
        const QByteArray body = sizedLine(op, bodyToken ? headerToken : otherSession, actual);
        // Guards the row itself: if sizedLine() missed the size, a mismatch meant for the server
        // would come from the test.
        QCOMPARE(body.size(), actual);
        const QByteArray header = "ZD1-ENVELOPE " + headerToken.toLatin1() + ' '
            + QByteArray::number(announced ? announced : actual) + '\n';

        const auto ex = m_server->exchange({header, body}, {}, 15000);
        QVERIFY(ex.closedByServer);
        // The number of lines tells where a refusal came from: one line means the header was
        // refused, two mean the go-ahead was followed by a verdict on the body.
        QCOMPARE(ex.lines.size(), ready ? 2 : 1);
        if (ready)
            QCOMPARE(ex.lines.first(), QByteArray("{\"ready\":true}\n"));
        const QByteArray last = ex.lines.last();
        if (error.isEmpty()) {
            QCOMPARE(parse(last).value(QStringLiteral("uid")).toString(), QStringLiteral("u-alice"));
        } else {
            QCOMPARE(errorOf(last), error);
        }
        // Headers are recorded without their newline, refused ones included, since this check runs
        // for the rows that fail too.
        QCOMPARE(m_server->hooks().framedHeaders(), QList<QByteArray>{header.chopped(1)});
    }

    // Framed uploads under way are capped per session, per account and per address, and by what
    // one account announces; a finished or abandoned upload gives its share back.
    void uploadSlotsAreShared()
    {
        constexpr qint64 size = 120000;
        ZendraServer& server = m_server->server();
        // The arguments are, in order: uploads per session, total bytes held, uploads per account,
        // uploads per address, and bytes one account may announce. Both byte limits are set far
        // above what is used here, so in this first part only the counts 2, 3 and 5 can refuse.
        server.setUploadCaps(2, 100 * size, 3, 5, 100 * size);
        const QString alice2 = m_server->createSession(QStringLiteral("u-alice"));
        const QString bob = m_server->createSession(QStringLiteral("u-bob"));
        const QString carol = m_server->createSession(QStringLiteral("u-carol"));
        // Asks for a go-ahead and hangs up again at the end of the statement, so a probe that is
        // let in does not keep its slot.
        const auto answerTo = [&](const QString& token) { return HeldConnection(*m_server, frameHeader(token, size)).nextLine(); };
        std::vector<std::unique_ptr<HeldConnection>> held;
        // Keeps the connection in `held`, so its slot stays taken until the entry is aborted or
        // the list is cleared.
        const auto hold = [&](const QString& token) {
            held.push_back(std::make_unique<HeldConnection>(*m_server, frameHeader(token, size)));
            return held.back()->nextLine();
        };
        QCOMPARE(hold(m_token), kReady);
        QCOMPARE(hold(m_token), kReady);
        // The session cap alone applies: this session has its two uploads, while Alice's account
        // has two of three and the address two of five.
        const QByteArray perSession = answerTo(m_token);
        QCOMPARE(errorOf(perSession), QStringLiteral("rate_limited"));
        QVERIFY(parse(perSession).value(QStringLiteral("retryAfter")).toInteger() >= 1);
        // A second session of the same account gets in as Alice's third upload. Its next try is
        // refused although that session holds just one, so the account is counted across its
        // sessions.
        QCOMPARE(hold(alice2), kReady);
        QCOMPARE(errorOf(answerTo(alice2)), QStringLiteral("rate_limited")); // Alice's three
        QCOMPARE(hold(bob), kReady);
        QCOMPARE(hold(bob), kReady);
        // Carol has no upload of her own. The five held are Alice's three and Bob's two, so it is
        // the address that is full.
        QCOMPARE(errorOf(answerTo(carol)), QStringLiteral("rate_limited")); // the address's five
        // Drops Bob's second upload. The server learns of it a little later, so the next check
        // repeats the whole attempt, with a new connection each time, until Carol is let in.
        held.back()->socket.abort();
        QTRY_COMPARE(answerTo(carol), kReady);

        held.clear();
        QTRY_COMPARE(server.heldUploadBytes(), 0);
        // Now one account may announce 2 × 120000 = 240000 bytes. Two uploads on two sessions use
        // that up; a third would make 360000 and is refused even though the session has one of its
        // two slots left and the account one of three. Bob still gets in, as his account has its
        // own share.
        server.setUploadCaps(2, 100 * size, 3, 5, 2 * size);
        QCOMPARE(hold(m_token), kReady);
        QCOMPARE(hold(alice2), kReady);
        QCOMPARE(errorOf(answerTo(alice2)), QStringLiteral("rate_limited")); // Alice announced her share
        QCOMPARE(answerTo(bob), kReady);
    }

    // The total counts the bytes bodies actually hold: announced uploads that send nothing hold
    // nobody back, and bytes past the total are refused until an upload finishes.
    void heldBytesAreCapped()
    {
        constexpr qint64 size = 120000;
        ZendraServer& server = m_server->server();
        // The total, the second argument, is the limit under test: 3 × 120000 = 360000 bytes. The
        // counts and the account's share are set high enough not to interfere.
        server.setUploadCaps(2, 3 * size, 4, 100, 100 * size);
        const QString bob = m_server->createSession(QStringLiteral("u-bob"));
        const QString carol = m_server->createSession(QStringLiteral("u-carol"));
        const QByteArray aliceLine = sizedLine(QStringLiteral("send"), m_token, size);
        HeldConnection first(*m_server, frameHeader(m_token, size)), second(*m_server, frameHeader(m_token, size));
        HeldConnection bobs(*m_server, frameHeader(bob, size));
        QCOMPARE(first.nextLine(), kReady);
        QCOMPARE(second.nextLine(), kReady);
        QCOMPARE(bobs.nextLine(), kReady);
        HeldConnection idle(*m_server, frameHeader(carol, size)); // announced, nothing sent
        QCOMPARE(idle.nextLine(), kReady);
        // The newline is held back, so the server has 119999 bytes of an unfinished line and must
        // go on holding them.
        first.socket.write(aliceLine.chopped(1));
        second.socket.write(aliceLine.chopped(1));
        bobs.socket.write(sizedLine(QStringLiteral("send"), bob, size).chopped(1));
        // Three times 119999 makes 359997 bytes held, three short of the total. Carol's idle
        // upload adds nothing, as it has sent no body. The poll makes sure the bytes have arrived
        // before the next upload tries the limit.
        QTRY_COMPARE(server.heldUploadBytes(), 3 * (size - 1));

        HeldConnection late(*m_server, frameHeader(carol, size));
        // The go-ahead still comes, because the total is charged for bytes received and not for
        // bytes announced. The refusal follows when the body itself goes past 360000.
        QCOMPARE(late.nextLine(), kReady);
        late.socket.write(sizedLine(QStringLiteral("send"), carol, size));
        QCOMPARE(errorOf(late.nextLine()), QStringLiteral("rate_limited"));

        // The missing newline completes Alice's first line, which is then answered, and its bytes
        // are given back.
        first.socket.write("\n");
        QCOMPARE(parse(first.nextLine()).value(QStringLiteral("uid")).toString(), QStringLiteral("u-alice"));
        // Two unfinished bodies remain, 239998 bytes. With Carol's 120000 that makes 359998,
        // within the 360000 allowed. Without this wait her body could arrive before Alice's share
        // was released and be refused.
        QTRY_COMPARE(server.heldUploadBytes(), 2 * (size - 1));
        HeldConnection again(*m_server, frameHeader(carol, size));
        QCOMPARE(again.nextLine(), kReady);
        again.socket.write(sizedLine(QStringLiteral("send"), carol, size));
        QCOMPARE(parse(again.nextLine()).value(QStringLiteral("uid")).toString(), QStringLiteral("u-carol"));
    }

    // One address with many accounts announces and holds no more than its share of the framed
    // budget, each account within its own; another address is let in meanwhile, and the share
    // comes back with the uploads.
    void framedBytesAreSharedByAddress()
    {
        constexpr qint64 size = 120000;
        ZendraServer& server = m_server->server();
        // The sixth argument is the share of one address, here 2 × 120000 = 240000 bytes. The
        // account and total limits are set high, so a refusal in this case comes from the address.
        server.setUploadCaps(2, 100 * size, 4, 100, 100 * size, 2 * size);
        const QString bob = m_server->createSession(QStringLiteral("u-bob"));
        const QString carol = m_server->createSession(QStringLiteral("u-carol"));
        HeldConnection alices(*m_server, frameHeader(m_token, size)), bobs(*m_server, frameHeader(bob, size));
        QCOMPARE(alices.nextLine(), kReady);
        QCOMPARE(bobs.nextLine(), kReady);
        // Alice and Bob have announced 240000 bytes between them without sending a body. Carol's
        // upload would make 360000, so it is refused on the announcement, although her account has
        // used nothing.
        const QByteArray refused = HeldConnection(*m_server, frameHeader(carol, size)).nextLine();
        QCOMPARE(errorOf(refused), QStringLiteral("rate_limited"));
        QCOMPARE(parse(refused).value(QStringLiteral("retryAfter")).toInteger(), 5);

        HeldConnection elsewhere(*m_server, frameHeader(carol, size), QStringLiteral("127.0.0.2"));
        QCOMPARE(elsewhere.nextLine(), kReady);
        elsewhere.socket.write(sizedLine(QStringLiteral("send"), carol, size));
        QCOMPARE(parse(elsewhere.nextLine()).value(QStringLiteral("uid")).toString(), QStringLiteral("u-carol"));

        // Completing Alice's upload gives 120000 bytes back to the first address, just enough for
        // Carol's new one.
        alices.socket.write(sizedLine(QStringLiteral("send"), m_token, size));
        QCOMPARE(parse(alices.nextLine()).value(QStringLiteral("uid")).toString(), QStringLiteral("u-alice"));
        HeldConnection again(*m_server, frameHeader(carol, size));
        QCOMPARE(again.nextLine(), kReady);
        // Neither upload was finished, so this also checks that an aborted connection leaves
        // nothing counted.
        bobs.socket.abort();
        again.socket.abort();
        QTRY_COMPARE(server.heldUploadBytes(), 0);
    }

    // A body trickled in below the floor rate is dropped once the grace has passed; one that keeps
    // up is answered.
    void trickledBodiesAreDropped()
    {
        constexpr qint64 size = 120000;
        ZendraServer& server = m_server->server();
        // Sets the floor rate to 20000 and the grace to 300, short enough for the test to see a
        // slow body dropped well within the five seconds nextLine() waits.
        server.setUploadFloor(20000, 300);
        HeldConnection slow(*m_server, frameHeader(m_token, size));
        QCOMPARE(slow.nextLine(), kReady);
        // Sends 1000 of the 120000 announced bytes and then nothing, so its average rate keeps
        // falling until it is under the floor.
        slow.socket.write(QByteArray(1000, 'x'));
        HeldConnection fast(*m_server, frameHeader(m_token, size));
        QCOMPARE(fast.nextLine(), kReady);
        fast.socket.write(sizedLine(QStringLiteral("send"), m_token, size));
        QCOMPARE(parse(fast.nextLine()).value(QStringLiteral("uid")).toString(), QStringLiteral("u-alice"));
        // Reading this after the fast reply is fine whichever came first, since the line stays in
        // the socket's buffer until it is asked for.
        QCOMPARE(errorOf(slow.nextLine()), QStringLiteral("timeout"));
        QTRY_COMPARE(server.heldUploadBytes(), 0);
    }

    // The listener owns each handshake: abandoned ones are freed at once, and of too many from one
    // address the oldest go, so a new client still gets in; stalled ones go at their deadline.
    void unfinishedHandshakesAreShed()
    {
        for (int i = 0; i < 40; ++i) {
            QTcpSocket abandoned;
            abandoned.connectToHost(m_server->host(), m_server->port());
            QVERIFY(abandoned.waitForConnected(5000));
            // Begins a handshake that will never be finished. The flush is needed because abort()
            // discards whatever is still waiting to be written.
            abandoned.write(QByteArray::fromHex("16030102000100010003"));
            abandoned.flush();
            abandoned.abort();
        }
        const QByteArray pingLine = line({{QStringLiteral("op"), QStringLiteral("ping")}, {QStringLiteral("v"), 1}});
        QCOMPARE(parse(m_server->exchange({pingLine}).lines.value(0)).value(QStringLiteral("ok")), QJsonValue(true));

        // The limits are, in order, the deadline for a handshake, unfinished handshakes per
        // address, and unfinished handshakes overall. With 3 per address and 100 overall, it is
        // the address limit that the next connections reach.
        m_server->server().setHandshakeLimits(1500, 3, 100);
        std::vector<std::unique_ptr<QTcpSocket>> silent;
        // These sockets connect and say nothing, so they take up the three places of this address.
        // The ping that follows is the fourth and gets in only because the oldest one is dropped
        // for it.
        for (int i = 0; i < 3; ++i) {
            silent.push_back(std::make_unique<QTcpSocket>());
            silent.back()->connectToHost(m_server->host(), m_server->port());
            QVERIFY(silent.back()->waitForConnected(5000));
        }
        QCOMPARE(parse(m_server->exchange({pingLine}).lines.value(0)).value(QStringLiteral("ok")), QJsonValue(true));
        // Shed by the server's thread: this side learns it once the close has been read.
        QTRY_COMPARE(silent.front()->state(), QAbstractSocket::UnconnectedState);
        // The newest silent connection has to be open still: one place was needed, so only the
        // oldest goes. It is closed later by the 1500 deadline, which the next line polls for.
        QCOMPARE(silent.back()->state(), QAbstractSocket::ConnectedState);
        QTRY_COMPARE(silent.back()->state(), QAbstractSocket::UnconnectedState);
    }

    // Handshakes run in parallel, yet first lines from one address run in accept order: a later
    // connection's line waits for the earlier one's, or for its end, or for the wait and no more.
    void firstLinesRunInAcceptOrder_data()
    {
        QTest::addColumn<QString>("earlier"); // what the earlier connection does once the later one's line is held
        // The pings that reached the server, in the order they ran, named by sender.
        QTest::addColumn<QStringList>("ran");
        // How many times a held line was let through because the wait ran out, as opposed to the
        // earlier connection speaking, closing or being refused.
        QTest::addColumn<int>("passedOver");
        const QStringList aFirst{QStringLiteral("a"), QStringLiteral("b")};
        const QStringList bOnly{QStringLiteral("b")};
        QTest::newRow("later handshake") << QStringLiteral("handshake") << aFirst << 0;
        QTest::newRow("later line") << QStringLiteral("line") << aFirst << 0;
        QTest::newRow("closes") << QStringLiteral("close") << bOnly << 0;
        QTest::newRow("refused line") << QStringLiteral("refused") << bOnly << 0;
        // The handshake limit of 150 removes the earlier connection before the wait is over. The
        // later line is released by that end, so nothing counts as passed over.
        QTest::newRow("handshake times out") << QStringLiteral("handshake timeout") << bOnly << 0;
        QTest::newRow("silent") << QStringLiteral("silent") << bOnly << 1;
        // The earlier connection keeps its right to be answered after being passed over; it merely
        // loses its place, so the order becomes b, a.
        QTest::newRow("speaks too late") << QStringLiteral("late") << QStringList{QStringLiteral("b"), QStringLiteral("a")} << 1;
        QTest::newRow("another address") << QStringLiteral("other address") << bOnly << 0;
    }
    void firstLinesRunInAcceptOrder()
    {
        QFETCH(QString, earlier);
        QFETCH(QStringList, ran);
        QFETCH(int, passedOver);
        ServerHooks& hooks = m_server->hooks();
        const auto ping = [](const char* who) {
            return line({{QStringLiteral("op"), QStringLiteral("ping")}, {QStringLiteral("who"), QLatin1String(who)}});
        };
        // Has to be set before the first connection is made, so that its handshake already runs
        // under the short deadline. The other two limits keep their defaults.
        if (earlier == QLatin1String("handshake timeout"))
            m_server->server().setHandshakeLimits(150, TlsListener::kHandshakesPerAddress, TlsListener::kHandshakes);
        // The checks use the difference from this value, so they do not depend on the counter
        // starting at zero.
        const int passedBefore = hooks.passedOver();

        // Made before `b`, so it is the earlier one in accept order. What it does afterwards
        // cannot change that place, only how long `b` has to wait.
        LaterPeer a(*m_server, earlier == QLatin1String("other address") ? QStringLiteral("127.0.0.2") : QString());
        QCOMPARE(a.socket.state(), QAbstractSocket::ConnectedState);
        // In the two handshake rows the earlier connection stays at plain TCP, which shows that a
        // place in the order is taken on accept and not when the handshake is done.
        if (earlier != QLatin1String("handshake") && earlier != QLatin1String("handshake timeout"))
            QVERIFY(a.encrypt());
        LaterPeer b(*m_server);
        QVERIFY(b.encrypt());
        QElapsedTimer held;
        // Started before the write, so the measured time covers the whole wait of the later line.
        held.start();
        b.socket.write(ping("b"));
        if (earlier == QLatin1String("other address")) {
            QCOMPARE(parse(b.nextLine()).value(QStringLiteral("ok")), QJsonValue(true));
            QCOMPARE(hooks.inAcceptOrder(), 1); // the silent one, never waited for
        } else {
            // The server must have `b`'s line and be holding it before `a` makes its move. Without
            // this check `a` could act first, and the expected order would come about without any
            // waiting.
            QTRY_COMPARE(hooks.heldFirstLines(), 1);
        }

        if (earlier == QLatin1String("handshake")) {
            QVERIFY(a.encrypt());
            a.socket.write(ping("a"));
        } else if (earlier == QLatin1String("line")) {
            a.socket.write(ping("a"));
        } else if (earlier == QLatin1String("close")) {
            a.socket.abort();
        } else if (earlier == QLatin1String("refused")) {
            // These 98304 bytes contain no newline. The longest plain line includes its newline
            // within that size, so this one is already too long and is refused, which ends `a`'s
            // turn.
            a.socket.write(QByteArray(98304, 'x'));
            QCOMPARE(errorOf(a.nextLine()), QStringLiteral("too_large"));
        }
        if (earlier != QLatin1String("other address"))
            QCOMPARE(parse(b.nextLine()).value(QStringLiteral("ok")), QJsonValue(true));
        if (passedOver > 0) {
            // In the passed-over rows `b` is answered no sooner than the wait, less 5 ms of slack,
            // and not long after it. The lower bound proves the line was held; the upper one
            // proves that the wait ends.
            QVERIFY2(held.elapsed() >= AcceptOrder::kWaitMs - 5, qPrintable(QString::number(held.elapsed())));
            QVERIFY2(held.elapsed() < AcceptOrder::kWaitMs + 3000, qPrintable(QString::number(held.elapsed())));
        }
        // Sent after `b` has been answered, so `a` is certain to be the late one.
        if (earlier == QLatin1String("late"))
            a.socket.write(ping("a"));
        if (ran.contains(QStringLiteral("a")))
            QCOMPARE(parse(a.nextLine()).value(QStringLiteral("ok")), QJsonValue(true));

        QStringList seen;
        // Requests are listed in the order the server ran them, so the names show the order
        // directly.
        for (const QJsonObject& request : hooks.requests(QStringLiteral("ping")))
            seen.append(request.value(QStringLiteral("who")).toString());
        QCOMPARE(seen, ran);
        QCOMPARE(hooks.passedOver() - passedBefore, passedOver);
        // Closing the earlier connection clears what may be left of it, as in the silent row. The
        // two counts then have to return to zero, or later lines from the address would wait for
        // connections that are gone.
        a.socket.abort();
        QTRY_COMPARE(hooks.inAcceptOrder(), 0);
        QCOMPARE(hooks.heldFirstLines(), 0);
    }

    // A body sent before the go-ahead while its header waits its turn holds its share of the
    // framed budget like any body: past the total it is refused at once, without waiting for the
    // earlier connection; within it, it is counted once, and given back with the connection.
    void bodyWhileHeaderWaitsHoldsItsShare_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("addressShare");
        QTest::addColumn<bool>("withinTotal");
        constexpr qint64 size = 120000;
        QTest::newRow("within the total") << 100 * size << 100 * size << true;
        // Half the body, 60000 bytes, is sent while the header waits. A total of 120000 / 4 =
        // 30000 is too small for it, and so is the address share of the same size in the next row.
        // The first row leaves ample room in both.
        QTest::newRow("past the total") << size / 4 << 100 * size << false;
        QTest::newRow("past the address's share") << 100 * size << size / 4 << false;
    }
    void bodyWhileHeaderWaitsHoldsItsShare()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, addressShare);
        QFETCH(bool, withinTotal);
        constexpr qint64 size = 120000;
        ZendraServer& server = m_server->server();
        ServerHooks& hooks = m_server->hooks();
        server.setUploadCaps(2, total, 4, 100, 100 * size, addressShare);
        const int passedBefore = hooks.passedOver();
        // An earlier connection from the same address that finishes its handshake and stays
        // silent. It keeps `b`'s header waiting its turn.
        LaterPeer silent(*m_server);
        QVERIFY(silent.encrypt());
        LaterPeer b(*m_server);
        QVERIFY(b.encrypt());
        const QByteArray body = sizedLine(QStringLiteral("send"), m_token, size);
        // The header and the first half of the body go out together, without waiting for the
        // go-ahead, so body bytes reach the server before the header has been acted on.
        b.socket.write(frameHeader(m_token, size) + body.left(size / 2));

        if (!withinTotal) {
            QCOMPARE(errorOf(b.nextLine()), QStringLiteral("rate_limited"));
            // The refusal came before the wait ran out. Had the header waited its full time behind
            // the silent connection, this counter would have gone up.
            QCOMPARE(hooks.passedOver(), passedBefore);
        } else {
            QTRY_COMPARE(hooks.heldFirstLines(), 1);
            QTRY_COMPARE(server.heldUploadBytes(), size / 2);
            QCOMPARE(hooks.heldFirstLines(), 1); // counted while it waits, not once the header ran
            // Ends the earlier connection, which lets `b`'s header take its turn and brings the
            // go-ahead.
            silent.socket.abort();
            QCOMPARE(b.nextLine(), kReady);
            // Still 60000: running the header must not count the early bytes a second time.
            QCOMPARE(server.heldUploadBytes(), size / 2);
            // Sends the other 60000 bytes, which finish the announced line.
            b.socket.write(body.mid(size / 2));
            QVERIFY(!b.nextLine().isEmpty());
        }
        b.socket.abort();
        silent.socket.abort();
        // Whether the upload was refused or answered, nothing may stay counted once the connection
        // has gone.
        QTRY_COMPARE(server.heldUploadBytes(), 0);
        QTRY_COMPARE(hooks.inAcceptOrder(), 0);
    }

    // A ticket from one connection resumes the next on the same listener, under the same keys
    // only: renewed keys (a new start) or another listener's keys give a full handshake, which
    // still completes.
    void ticketsResumeUnderTheirOwnKeys_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("resumes");
        QTest::newRow("the same listener") << QString() << true;
        QTest::newRow("keys renewed") << QStringLiteral("renew") << false;
        QTest::newRow("another listener") << QStringLiteral("other") << false;
    }
    void ticketsResumeUnderTheirOwnKeys()
    {
        QFETCH(QString, then);
        QFETCH(bool, resumes);
        QTemporaryDir folder;
        DevCertificates certificates;
        QString error;
        QVERIFY2(certificates.ensure(folder.path(), &error), qPrintable(error));
        const QString caFile = folder.filePath(DevCertificates::caFileName());
        TlsListener listener, other;
        QList<bool> resumed;
        // Both listeners get the same certificate and differ in their ticket keys, so a refused
        // ticket in the last row is down to the keys. Port 0 lets the system choose a free port
        // for each.
        for (TlsListener* l : {&listener, &other}) {
            l->setConfiguration(certificates.configuration());
            QVERIFY(l->listen(QHostAddress::LocalHost, 0));
            connect(l, &TlsListener::encrypted, this, [&resumed](QSslSocket* socket, bool fromTicket) {
                resumed.append(fromTicket);
                // The line tells resumingExchange() that it can read its ticket.
                // disconnectFromHost() writes out pending bytes before it closes, so the line is
                // not lost.
                socket->write("hello\n");
                socket->disconnectFromHost();
                connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            });
        }

        QByteArray ticket;
        QVERIFY(resumingExchange(listener.serverPort(), caFile, &ticket));
        QVERIFY(!ticket.isEmpty());
        // The same certificate is set again; the call itself renews the listener's ticket keys,
        // and the ticket just issued no longer works.
        if (then == QLatin1String("renew"))
            listener.setConfiguration(certificates.configuration());
        const quint16 next = then == QLatin1String("other") ? other.serverPort() : listener.serverPort();
        QVERIFY(resumingExchange(next, caFile, &ticket));
        // The first entry is false because an empty ticket was offered. The second is the row's
        // subject, and since the exchange returned true, the connection worked whether or not the
        // ticket was accepted.
        QCOMPARE(resumed, QList<bool>({false, resumes}));
        // The full handshake's fresh ticket resumes in turn.
        QVERIFY(resumingExchange(next, caFile, &ticket));
        QCOMPARE(resumed.last(), true);
    }

    // The I/O threads share the listener's ticket keys: a handshake kept under way on the first
    // thread sends the next connection to the second, and tickets resume across them both ways.
    void ticketsResumeOnEveryIoThread()
    {
        ServerHooks& hooks = m_server->hooks();
        // Connects, pings and swaps the ticket for the one received. The server's reply is awaited
        // first, since a ticket may arrive after the handshake. A missing ticket counts as
        // failure, because the next step would have nothing to resume with.
        const auto ping = [this](QByteArray* ticket) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setCaCertificates(QSslCertificate::fromPath(m_server->caFile(), QSsl::Pem));
            tls.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
            tls.setSessionTicket(*ticket);
            QSslSocket socket;
            socket.setSslConfiguration(tls);
            socket.setProxy(QNetworkProxy::NoProxy);
            socket.connectToHostEncrypted(m_server->host(), m_server->port());
            if (!QTest::qWaitFor([&] { return socket.isEncrypted(); }, 5000))
                return false;
            socket.write(line({{QStringLiteral("op"), QStringLiteral("ping")}}));
            if (!QTest::qWaitFor([&] { return socket.canReadLine(); }, 5000))
                return false;
            *ticket = socket.sslConfiguration().sessionTicket();
            return !ticket->isEmpty();
        };
        // The steps below assume exactly two threads: one is kept busy so that the other gets the
        // next connection.
        QCOMPARE(m_server->server().ioThreads(), 2);
        QByteArray ticket;
        QVERIFY(ping(&ticket)); // the first thread
        {
            LaterPeer held(*m_server, QStringLiteral("127.0.0.2"));
            QVERIFY(ping(&ticket)); // the second
            // The first ping had no ticket to offer, so this is the first resumption, using a
            // ticket issued by the other thread.
            QCOMPARE(hooks.resumedConnections(), 1);
        }
        QVERIFY(ping(&ticket)); // the first again, with the second's ticket
        QCOMPARE(hooks.resumedConnections(), 2);
    }

    // Password work runs on a worker: while it waits there, other clients are answered.
    void passwordWorkLeavesTheLoopFree()
    {
        QSemaphore gate;
        const auto open = qScopeGuard([&] { gate.release(8); }); // a failed check leaves no worker waiting
        std::atomic<bool> waiting{false};
        // The gate runs where the password work does: it reports that a worker has arrived and
        // then blocks it until a permit is released. The flag is atomic because the worker sets it
        // while the test reads it.
        m_server->server().setWorkerGate([&] {
            waiting = true;
            gate.acquire();
        });
        const QJsonObject signup{{QStringLiteral("op"), QStringLiteral("register")},
                                 {QStringLiteral("v"), 1},
                                 {QStringLiteral("username"), QStringLiteral("dora")},
                                 {QStringLiteral("password"), QStringLiteral("correct horse battery")},
                                 {QStringLiteral("key"), QString::fromLatin1(QByteArray(32, 'd').toBase64())}};
        HeldConnection registering(*m_server, line(signup));
        // The ping below means something only once the worker is blocked; sent sooner, it might be
        // answered before the password work had begun.
        QTRY_VERIFY(waiting);
        const auto ping = m_server->exchange({line({{QStringLiteral("op"), QStringLiteral("ping")}, {QStringLiteral("v"), 1}})});
        QCOMPARE(parse(ping.lines.value(0)).value(QStringLiteral("ok")), QJsonValue(true));
        // The registration must still be unanswered, which shows that the ping overtook it and not
        // that it had already finished.
        QVERIFY(!registering.socket.canReadLine());
        gate.release();
        const QJsonObject registered = parse(registering.nextLine());
        QCOMPARE(registered.value(QStringLiteral("ok")), QJsonValue(true));
        QCOMPARE(registered.value(QStringLiteral("username")).toString(), QStringLiteral("dora"));
    }

    // Password work waiting for a worker is capped per address: the excess is refused at once,
    // while another address still gets in line.
    void passwordWorkIsSharedByAddress()
    {
        QSemaphore gate;
        const auto open = qScopeGuard([&] { gate.release(8); });
        std::atomic<int> waiting{0};
        ZendraServer& server = m_server->server();
        // With one hash allowed per address, a single registration that is kept waiting fills the
        // share.
        server.setHashesPerAddress(1);
        server.setWorkerGate([&] {
            ++waiting;
            gate.acquire();
        });
        const auto signup = [](const QString& name) {
            return line({{QStringLiteral("op"), QStringLiteral("register")},
                         {QStringLiteral("v"), 1},
                         {QStringLiteral("username"), name},
                         {QStringLiteral("password"), QStringLiteral("correct horse battery")},
                         {QStringLiteral("key"), QString::fromLatin1(QByteArray(32, name.at(0).toLatin1()).toBase64())}});
        };
        HeldConnection dora(*m_server, signup(QStringLiteral("dora")));
        // Dora's work now sits at the gate and occupies her address's single place, so Ezra's
        // refusal cannot depend on timing.
        QTRY_COMPARE(waiting.load(), 1);
        const auto refused = m_server->exchange({signup(QStringLiteral("ezra"))});
        QCOMPARE(errorOf(refused.lines.value(0)), QStringLiteral("rate_limited"));
        QCOMPARE(parse(refused.lines.value(0)).value(QStringLiteral("retryAfter")).toInteger(), 1);

        QObject context;
        QByteArray elsewhere;
        // Hands the request to the server with a made-up address in place of a real connection.
        // `elsewhere` is filled when the answer comes, so it must outlive the wait below.
        server.answerLater(signup(QStringLiteral("fred")), {}, QStringLiteral("10.0.0.9"), &context,
                           [&](const ZendraServer::Outcome& outcome) { elsewhere = outcome.bytes; });
        // A second worker reaches the gate while the first is still blocked, so the other address
        // was given its place without waiting for Dora.
        QTRY_COMPARE(waiting.load(), 2);
        gate.release(3); // dora, fred and the next try
        QCOMPARE(parse(dora.nextLine()).value(QStringLiteral("username")).toString(), QStringLiteral("dora"));
        QTRY_VERIFY(!elsewhere.isEmpty());
        QCOMPARE(parse(elsewhere).value(QStringLiteral("username")).toString(), QStringLiteral("fred"));
        // With Dora's work done, the address has its place back. The same name that was refused
        // before now registers, so the refusal left nothing behind.
        QCOMPARE(parse(m_server->exchange({signup(QStringLiteral("ezra"))}).lines.value(0)).value(QStringLiteral("ok")),
                 QJsonValue(true));
    }

    // Registrations are counted per address, an IPv6 /64 as one: past the rate they are refused
    // with the wait, also when their hashes ran side by side; other addresses register on, and so
    // does this one once the hour has passed.
    void registrationsAreRatedByAddress_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("same");
        QTest::addColumn<QString>("other");
        // `first` and `same` have to be counted as one address, `other` as a different one.
        QTest::newRow("IPv4") << QStringLiteral("10.0.0.1") << QStringLiteral("10.0.0.1") << QStringLiteral("10.0.0.2");
        QTest::newRow("IPv4-mapped") << QStringLiteral("::ffff:10.0.0.1") << QStringLiteral("10.0.0.1")
                                     << QStringLiteral("10.0.0.2");
        // The first two share the prefix 2001:db8:5:6, so they count together; 2001:db8:5:7 is a
        // different /64.
        QTest::newRow("IPv6 /64") << QStringLiteral("2001:db8:5:6::1") << QStringLiteral("2001:db8:5:6:ffff::2")
                                  << QStringLiteral("2001:db8:5:7::1");
        // Link-local addresses all sit under one prefix, so they are told apart by the whole
        // address: fe80::2 is someone else. The zone, the %2, does not make a new address.
        QTest::newRow("IPv6 link-local") << QStringLiteral("fe80::1") << QStringLiteral("fe80::1%2")
                                         << QStringLiteral("fe80::2");
    }
    void registrationsAreRatedByAddress()
    {
        QFETCH(QString, first);
        QFETCH(QString, same);
        QFETCH(QString, other);
        TestClock clock;
        ZendraServer& server = m_server->server();
        // One registration an hour makes the second from the same address the one to be refused.
        SignupLimits::of(server.state()).setPerHour(1);
        QSemaphore gate;
        // The gate is removed before the permits are released, so work that starts afterwards does
        // not call into a lambda whose semaphore is about to go, and workers already blocked are
        // let out.
        const auto open = qScopeGuard([&] {
            server.setWorkerGate({});
            gate.release(16);
        });
        std::atomic<int> hashing{0};
        server.setWorkerGate([&] {
            ++hashing;
            gate.acquire();
        });
        QObject context;
        // Each reply has its own allocation. The callbacks keep plain pointers to them, and those
        // stay valid when the vector grows, since it moves the owners and not the byte arrays.
        std::vector<std::unique_ptr<QByteArray>> replies;
        const auto signup = [&](const QString& name, const QString& from) {
            // The key is a hash of the name: 32 bytes, and different for each user, so a refusal
            // cannot come from two registrations sharing a key.
            const QByteArray request = line({{QStringLiteral("op"), QStringLiteral("register")},
                                             {QStringLiteral("v"), 1},
                                             {QStringLiteral("username"), name},
                                             {QStringLiteral("password"), QStringLiteral("correct horse battery")},
                                             {QStringLiteral("key"), QString::fromLatin1(QCryptographicHash::hash(
                                                  name.toUtf8(), QCryptographicHash::Sha256).toBase64())}});
            replies.push_back(std::make_unique<QByteArray>());
            QByteArray* reply = replies.back().get();
            server.answerLater(request, {}, from, &context, [reply](const ZendraServer::Outcome& o) { *reply = o.bytes; });
            return reply;
        };
        const QList<QByteArray*> together{signup(QStringLiteral("anna"), first), signup(QStringLiteral("ben"), same)};
        // Both registrations are at the hash before either has been completed, so neither could be
        // refused for the other at the start. The rate has to be checked again once the hash is
        // done, or both would succeed.
        QTRY_COMPARE(hashing.load(), 2);
        gate.release(2);
        QStringList outcomes;
        for (const QByteArray* reply : together) {
            QTRY_VERIFY(!reply->isEmpty());
            const QJsonObject o = parse(*reply);
            outcomes.append(o.value(QStringLiteral("ok")).toBool() ? QStringLiteral("ok") : errorOf(*reply));
            if (!o.value(QStringLiteral("ok")).toBool()) {
                // The allowed registration has just been counted, so the wait is the full hour,
                // with one second of leeway.
                const qint64 wait = o.value(QStringLiteral("retryAfter")).toInteger();
                QVERIFY2(wait >= 3599 && wait <= 3600, qPrintable(QString::number(wait)));
            }
        }
        // Either of the two may finish first. Sorting removes that difference and leaves one
        // success and one refusal.
        outcomes.sort();
        QCOMPARE(outcomes, (QStringList{QStringLiteral("ok"), QStringLiteral("rate_limited")}));

        // The remaining registrations run without a gate, as they are made one after another.
        server.setWorkerGate({});
        const QByteArray* refused = signup(QStringLiteral("dora"), same);
        QTRY_VERIFY(!refused->isEmpty());
        QCOMPARE(errorOf(*refused), QStringLiteral("rate_limited"));
        const QByteArray* elsewhere = signup(QStringLiteral("ezra"), other);
        QTRY_VERIFY(!elsewhere->isEmpty());
        QCOMPARE(parse(*elsewhere).value(QStringLiteral("ok")), QJsonValue(true));
        // Moves the test's clock on by the hour instead of waiting for it. Dora then registers
        // under the name refused earlier, so the refusal had not reserved it.
        clock.advanceSeconds(3600);
        const QByteArray* later = signup(QStringLiteral("dora"), first);
        QTRY_VERIFY(!later->isEmpty());
        QCOMPARE(parse(*later).value(QStringLiteral("username")).toString(), QStringLiteral("dora"));
    }

    // A reply waits for the disk to hold what it answers: a request that changed nothing, but came
    // while another's change was being flushed, is answered after that flush, never before.
    void readsWaitForAFlushUnderWay()
    {
        QSemaphore gate;
        std::atomic<int> flushing{0};
        ZendraServer& server = m_server->server();
        const auto open = qScopeGuard([&] {
            server.setFlushGate({});
            gate.release(4);
        });
        // Stops the flush just as it starts, which keeps the disk busy for as long as the test
        // needs. Without it the flush could be over before the second request came.
        server.setFlushGate([&] {
            ++flushing;
            gate.acquire();
        });
        QObject context;
        QByteArray written, read;
        server.answerLater(line({{QStringLiteral("op"), QStringLiteral("touch")}, {QStringLiteral("v"), 1}}), {},
                           QStringLiteral("10.0.0.1"), &context, [&](const ZendraServer::Outcome& o) { written = o.bytes; });
        // The change made by "touch" is now being flushed, and its reply is waiting on that.
        QTRY_COMPARE(flushing.load(), 1);
        server.answerLater(line({{QStringLiteral("op"), QStringLiteral("ping")}, {QStringLiteral("v"), 1}}), {},
                           QStringLiteral("10.0.0.2"), &context, [&](const ZendraServer::Outcome& o) { read = o.bytes; });
        // Gives a reply sent too early the chance to be delivered; without it `read` would be
        // empty simply because no events had been handled.
        QCoreApplication::processEvents();
        QVERIFY(read.isEmpty());
        // A single permit is released, so a second flush would block at the gate. That the read is
        // answered shows that this one flush was enough for both.
        gate.release();
        QTRY_VERIFY(!read.isEmpty());
        QCOMPARE(parse(written).value(QStringLiteral("ok")), QJsonValue(true));
        QCOMPARE(parse(read).value(QStringLiteral("ok")), QJsonValue(true));
        QCOMPARE(flushing.load(), 1); // the read waited for that flush and made none of its own
    }

    void malformedHeaders_data()
    {
        QTest::addColumn<QByteArray>("tail"); // what follows "ZD1-ENVELOPE "
        // TOKEN is replaced with the real session token in the test. With a valid token, and
        // 120000 within the framed range, it is the form of the header that is refused; 0x20000
        // would also be in range, at 131072, if it were read as a number.
        QTest::newRow("no size") << QByteArray("TOKEN");
        QTest::newRow("size not decimal") << QByteArray("TOKEN 0x20000");
        QTest::newRow("negative size") << QByteArray("TOKEN -120000");
        QTest::newRow("extra field") << QByteArray("TOKEN 120000 x");
        QTest::newRow("empty token") << QByteArray(" 120000");
    }
    void malformedHeaders()
    {
        QFETCH(QByteArray, tail);
        tail.replace("TOKEN", m_token.toLatin1());
        // One line is expected, so a malformed header is refused without a go-ahead and the server
        // never waits for a body.
        const auto ex = m_server->exchange({"ZD1-ENVELOPE " + tail + '\n'});
        QCOMPARE(ex.lines.size(), 1);
        QCOMPARE(errorOf(ex.lines.first()), QStringLiteral("invalid_frame"));
    }

    // The client's own framing against the server: header, go-ahead, line, reply.
    void clientFramedUpload()
    {
        TempProfile profile;
        ChatClient client;
        m_server->configure(client);
        // Puts the fixture's session straight into the client, so the test needs no login and can
        // focus on the upload.
        ChatClientTestAccess(client).setSessionToken(m_token);
        QJsonObject reply;
        // A pad of 200000 characters is well over the 98304 bytes of a plain line, so the client
        // has to use a frame.
        client.rpc({{QStringLiteral("op"), QStringLiteral("send")}, {QStringLiteral("pad"), QString(200000, u'y')}},
                   [&](const QJsonObject& r) { reply = r; }, {});
        QTRY_VERIFY(!reply.isEmpty());
        // The server reports the pad's length as it received it, so the full count shows that
        // nothing was cut off on the way.
        QCOMPARE(reply.value(QStringLiteral("padBytes")).toInt(), 200000);
        QCOMPARE(m_server->hooks().framedHeaders().size(), 1);
        const QByteArray prefix = "ZD1-ENVELOPE " + m_token.toLatin1() + ' ';
        QVERIFY(m_server->hooks().framedHeaders().first().startsWith(prefix));
        // The client puts its token in the request line as well as in the header; the server
        // refuses a body whose token differs from the header's.
        QCOMPARE(m_server->hooks().requests().first().value(QStringLiteral("token")).toString(), m_token);
    }

    void refusedGoAheadNeverGetsTheLine()
    {
        TempProfile profile;
        ChatClient client;
        m_server->configure(client);
        ChatClientTestAccess(client).setSessionToken(m_token);
        // The server answers the header with this error in place of the go-ahead.
        m_server->hooks().refuseFramed(Reply::error(QStringLiteral("server_busy")));
        QString code = QStringLiteral("<none>");
        client.rpc({{QStringLiteral("op"), QStringLiteral("send")}, {QStringLiteral("pad"), QString(200000, u'y')}},
                   {}, [&](const QString& c) { code = c; });
        QTRY_COMPARE(code, QStringLiteral("server_busy"));
        QCOMPARE(m_server->hooks().framedHeaders().size(), 1);
        // The header arrived, as the line above shows, but no request did: the client passed the
        // error on and kept its body to itself.
        QVERIFY(m_server->hooks().requests().isEmpty());
    }

    void replacingHooks_data()
    {
        QTest::addColumn<int>("kind"); // ServerHooks::Answer::Kind
        QTest::addColumn<QByteArray>("expected");
        const QJsonObject limited{{QStringLiteral("ok"), false},
                                  {QStringLiteral("error"), QStringLiteral("rate_limited")},
                                  {QStringLiteral("retryAfter"), 3}};
        QTest::newRow("given reply") << int(ServerHooks::Answer::Reply) << line(limited);
        // Lacks "ok" on purpose: a set reply goes out as given, with nothing added.
        QTest::newRow("reply without ok") << int(ServerHooks::Answer::Reply) << QByteArray("{\"seq\":4}\n");
        QTest::newRow("raw malformed") << int(ServerHooks::Answer::Raw) << QByteArray("{\"ok\":tru\n");
        QTest::newRow("raw non-object") << int(ServerHooks::Answer::Raw) << QByteArray("[true]\n");
        // 2097152 + 100 bytes and a newline, to show that a raw reply of this size is delivered
        // whole.
        QTest::newRow("raw over 2 MB") << int(ServerHooks::Answer::Raw)
                                       << QByteArray(2 * 1024 * 1024 + 100, 'z') + '\n';
        QTest::newRow("close") << int(ServerHooks::Answer::Close) << QByteArray();
    }
    void replacingHooks()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, expected);
        ServerHooks& hooks = m_server->hooks();
        const QString op = QStringLiteral("touch");
        // The expected line is parsed and then serialised again by the server. QJsonObject keeps
        // its keys sorted, so the same bytes come out and the comparison below can be exact.
        if (kind == ServerHooks::Answer::Reply)
            hooks.setReply(op, parse(expected));
        else if (kind == ServerHooks::Answer::Raw)
            hooks.setRawReply(op, expected);
        else
            hooks.setClose(op);

        const auto ex = m_server->exchange({line({{QStringLiteral("op"), op}})});
        QVERIFY(ex.closedByServer);
        QCOMPARE(ex.lines.size(), expected.isEmpty() ? 0 : 1);
        if (!expected.isEmpty())
            QCOMPARE(ex.lines.first(), expected);
        // The hook stood in for the op, and other ops are untouched.
        QVERIFY(!m_server->state().section(QStringLiteral("test")).contains(QStringLiteral("touched")));
        // Ping has no hook and must answer as usual, so a hook is tied to the operation it names.
        QCOMPARE(m_server->call({{QStringLiteral("op"), QStringLiteral("ping")}}).value(QStringLiteral("ok")),
                 QJsonValue(true));

        // Clears the recorded requests and the hooks together. The same operation then runs for
        // real, and the mark it leaves shows the difference from the hooked call.
        hooks.reset();
        QVERIFY(hooks.requests().isEmpty());
        QCOMPARE(m_server->call({{QStringLiteral("op"), op}}), QJsonObject({{QStringLiteral("ok"), true}}));
        QVERIFY(m_server->state().section(QStringLiteral("test")).contains(QStringLiteral("touched")));
    }

    // What the client makes of each hook is what its failure paths are tested with.
    void hooksAsTheClientSeesThem_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("message");
        QTest::newRow("close") << int(ServerHooks::Answer::Close) << QByteArray()
                               << QStringLiteral("服务器在响应前断开了连接，请重试。");
        QTest::newRow("malformed") << int(ServerHooks::Answer::Raw) << QByteArray("{oops\n")
                                   << QStringLiteral("服务器响应格式错误。");
        // 2200000 bytes, more than 2 MiB (2097152), ending in a newline, so the line is complete
        // and only its length is at fault.
        QTest::newRow("oversized") << int(ServerHooks::Answer::Raw) << QByteArray(2200000, 'z') + '\n'
                                   << QStringLiteral("服务器响应过大。");
    }
    void hooksAsTheClientSeesThem()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, raw);
        QFETCH(QString, message);
        if (kind == ServerHooks::Answer::Close)
            m_server->hooks().setClose(QStringLiteral("ping"));
        else
            m_server->hooks().setRawReply(QStringLiteral("ping"), raw);
        TempProfile profile;
        ChatClient client;
        m_server->configure(client);
        QSignalSpy failed(&client, &ChatClient::failed);
        // No error callback is passed, so the failed signal is the way the message comes out. It
        // has to be sent exactly once.
        client.rpc({{QStringLiteral("op"), QStringLiteral("ping")}}, [](const QJsonObject&) {}, {});
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), message);
    }

    void delayHoldsTheReplyBack()
    {
        // The hook delays the reply but does not replace the operation, which is why the mark is
        // expected in the state at the end.
        m_server->hooks().setDelay(QStringLiteral("touch"), 300);
        QElapsedTimer elapsed;
        elapsed.start();
        const QJsonObject reply = m_server->call({{QStringLiteral("op"), QStringLiteral("touch")}});
        // Only a lower bound is checked, so a slow machine cannot fail this case.
        QVERIFY(elapsed.elapsed() >= 300);
        QCOMPARE(reply.value(QStringLiteral("ok")), QJsonValue(true));
        QVERIFY(m_server->state().section(QStringLiteral("test")).contains(QStringLiteral("touched")));
    }

    void incompleteRequestTimesOut()
    {
        // Short limits, so that the case does not have to sit out the usual ones.
        m_server->server().setTimeouts(200, 200);
        // The line stops in the middle and has no newline, while the connection stays open. The
        // server has to give up by itself, say so, and then close.
        const auto ex = m_server->exchange({QByteArray("{\"op\":\"pi")});
        QCOMPARE(ex.lines.size(), 1);
        QCOMPARE(errorOf(ex.lines.first()), QStringLiteral("timeout"));
        QVERIFY(ex.closedByServer);
    }
};

// Supplies main() with a QCoreApplication, whose event loop the sockets and timers need, and
// without any GUI. The moc output is included after it because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestServerTransport)
#include "tst_transport.moc"
