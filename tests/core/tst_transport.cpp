/*
 * Drives ChatClient::rpc over TLS against a local test server and checks what goes out, what comes
 * back and which error the user sees. call starts a request and returns an Outcome that the
 * callbacks fill in later, so tests check it at once for local refusals and wait on it for network
 * results. The server's hooks record requests, headers and connections, and can hold, delay or
 * replace a reply. The tests cover framing and size limits, unusable replies, session resets,
 * certificates, and TLS session resumption across endpoints and restarts.
 */
#include "core/chatclient.h"
#include "tests/support/chatclienttestaccess.h"
#include "server/tlslistener.h"
#include "tests/support/clientrequests.h"
#include "tests/support/serverfixture.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// What one rpc call ended in; "pending" until a callback ran.
struct Outcome {
    // Both flags stay false while the request is open, and also for good when its reply is
    // dropped.
    bool ok = false;
    bool error = false;
    QString code;
    QJsonObject reply;
    bool settled() const { return ok || error; }
};

// Both callbacks share ownership of the outcome, so a reply that comes after the caller has let go
// of it still writes to live memory.
std::shared_ptr<Outcome> call(ChatClient& client, const QJsonObject& request)
{
    auto out = std::make_shared<Outcome>();
    client.rpc(
        request, [out](const QJsonObject& r) { out->ok = true; out->reply = r; },
        [out](QString code) { out->error = true; out->code = code; });
    return out;
}

// A request whose line (with "v" and, when given, the token) is exactly `size` bytes.
QJsonObject sized(const QString& op, qsizetype size, const QString& token = QString())
{
    // The line is measured with the members rpc adds, then they are taken out again. For "ping"
    // without a token the compact object is 28 bytes and the newline makes 29, so a size of 98304
    // needs 98275 letters of padding. Each "a" is one byte and needs no escaping. The size must be
    // no smaller than the unpadded line.
    QJsonObject r{{QStringLiteral("op"), op}, {QStringLiteral("pad"), QString()}, {QStringLiteral("v"), 1}};
    if (!token.isEmpty())
        r.insert(QStringLiteral("token"), token);
    const qsizetype base = QJsonDocument(r).toJson(QJsonDocument::Compact).size() + 1;
    r.insert(QStringLiteral("pad"), QString(size - base, u'a'));
    r.remove(QStringLiteral("v"));
    r.remove(QStringLiteral("token"));
    return r;
}
}

class TestTransport : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerFixture> f;
    // Shortcuts into the fixture, set by init and dangling once cleanup has reset it.
    TempProfile* profile = nullptr;
    TestServer* server = nullptr;
    ChatClient* client = nullptr;

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<ServerFixture>();
        profile = &f->profile;
        server = &f->server;
        client = &f->client;
        QVERIFY2(server->ok(), qPrintable(server->error()));
        // Nearly every test reads back what reached the server, so recording is on from the start.
        server->hooks().setRecording(true);
    }
    void cleanup()
    {
        f.reset();
    }

    void pingCarriesVersionAndNoToken()
    {
        const QString token = server->createSession(QStringLiteral("u1"));
        ChatClientTestAccess(*client).setSessionToken(token);
        // The caller's "v" of 7 must be overwritten: the server has to see 1.
        auto out = call(*client, {{QStringLiteral("op"), QStringLiteral("ping")}, {QStringLiteral("v"), 7}});
        QVERIFY(!out->settled()); // nothing but a local refusal arrives before rpc returns
        QTRY_VERIFY(out->settled());
        QVERIFY(out->ok);
        QCOMPARE(out->reply.value(QStringLiteral("auth")).toString(), QStringLiteral("device-proof-v1"));
        // value(0) gives an empty object when nothing was recorded; the check of "v" rules that
        // out, so the missing token below means something.
        const QJsonObject seen = server->hooks().requests(QStringLiteral("ping")).value(0);
        QCOMPARE(seen.value(QStringLiteral("v")), QJsonValue(1));
        QVERIFY(!seen.contains(QStringLiteral("token")));

        auto policy = call(*client, {{QStringLiteral("op"), QStringLiteral("service_policy")}});
        // Sent alongside as the counterpart: its token shows that the client had one to send when
        // it left it out of the other request. Whether the server likes the request does not
        // matter, only that it settles.
        auto other = call(*client, {{QStringLiteral("op"), QStringLiteral("friend_find")}});
        QTRY_VERIFY(policy->settled() && other->settled());
        QVERIFY(!server->hooks().requests(QStringLiteral("service_policy")).value(0).contains(QStringLiteral("token")));
        QCOMPARE(server->hooks().requests(QStringLiteral("friend_find")).value(0).value(QStringLiteral("token")).toString(), token);
    }

    void plainLimitAndFraming()
    {
        const QString token = server->createSession(QStringLiteral("u1"));
        ChatClientTestAccess(*client).setSessionToken(token);

        // 98304 bytes still go plain; ping never carries the token.
        auto plain = call(*client, sized(QStringLiteral("ping"), 98304));
        QTRY_VERIFY(plain->settled());
        QVERIFY(plain->ok);
        QVERIFY(server->hooks().framedHeaders().isEmpty());

        // One byte more is announced by a frame header and sent after the go-ahead.
        auto framed = call(*client, sized(QStringLiteral("send"), 98305, token));
        QTRY_VERIFY(framed->settled());
        // The header names the token and the exact length of the line to follow, newline included.
        QCOMPARE(server->hooks().framedHeaders().value(0), "ZD1-ENVELOPE " + token.toLatin1() + " 98305");
        QCOMPARE(server->hooks().requests(QStringLiteral("send")).size(), 1);
    }

    void oversizedRequestsAreRefusedLocally_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<qsizetype>("size");
        // Each row breaks one condition for framing: "contacts" is not allowed to frame, a header
        // without a token cannot be written, and 17825793 bytes is 17 MiB plus one. The first two
        // are just one byte over what goes plain.
        QTest::newRow("op that may not frame") << QStringLiteral("contacts") << true << qsizetype(98305);
        QTest::newRow("no session token") << QStringLiteral("send") << false << qsizetype(98305);
        QTest::newRow("framed limit reached") << QStringLiteral("send") << true << qsizetype(17825793);
    }
    void oversizedRequestsAreRefusedLocally()
    {
        QFETCH(QString, op);
        QFETCH(bool, withToken);
        QFETCH(qsizetype, size);
        const QString token = withToken ? server->createSession(QStringLiteral("u1")) : QString();
        ChatClientTestAccess(*client).setSessionToken(token);
        QSignalSpy failed(client, &ChatClient::failed);
        ClientRequests began(*client);
        auto out = call(*client, sized(op, size, token));
        // No event loop has run since the call, so the error callback must have been called from
        // within rpc.
        QVERIFY(out->error); // before rpc returned
        // An empty code marks an error found by the client; a refusal from the server brings its
        // own, such as "busy".
        QCOMPARE(out->code, QString());
        QCOMPARE(failed.value(0).value(0).toString(), QStringLiteral("请求超过协议上限。"));
        // The refusal comes before a request is begun at all, so nothing is left to clean up or
        // time out.
        QCOMPARE(began.begun(), QStringList());
    }

    void framedRefusalEndsTheRequest()
    {
        const QString token = server->createSession(QStringLiteral("u1"));
        ChatClientTestAccess(*client).setSessionToken(token);
        // The server answers the header with this refusal instead of the go-ahead. The 100000
        // bytes requested below are enough to need a header.
        server->hooks().refuseFramed({{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("busy")}});
        QSignalSpy failed(client, &ChatClient::failed);
        auto out = call(*client, sized(QStringLiteral("send"), 100000, token));
        QTRY_VERIFY(out->settled());
        QCOMPARE(out->code, QStringLiteral("busy"));
        QCOMPARE(failed.value(0).value(0).toString(), QStringLiteral("服务器返回 busy"));
        QCOMPARE(server->hooks().framedHeaders().size(), 1);
        // The header arrived but the long line did not: the client must not send it after a
        // refusal.
        QVERIFY(server->hooks().requests(QStringLiteral("send")).isEmpty());
    }

    void repliesTheClientCannotUse_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("message");
        const QString malformed = QStringLiteral("服务器响应格式错误。");
        QTest::newRow("not JSON") << QByteArray("hello\n") << malformed;
        QTest::newRow("not an object") << QByteArray("[true]\n") << malformed;
        QTest::newRow("no ok") << QByteArray("{\"error\":\"x\"}\n") << malformed;
        QTest::newRow("ok not a boolean") << QByteArray("{\"ok\":1}\n") << malformed;
        // One byte over 2 MiB before the newline, so the bound has to be applied to the length and
        // not to the content.
        QTest::newRow("over the reply bound") << QByteArray(2097153, 'x') + '\n' << QStringLiteral("服务器响应过大。");
        // No bytes stand for a connection closed without a reply, which the test sets up with
        // setClose.
        QTest::newRow("closed before replying") << QByteArray() << QStringLiteral("服务器在响应前断开了连接，请重试。");
    }
    void repliesTheClientCannotUse()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, message);
        if (raw.isEmpty())
            server->hooks().setClose(QStringLiteral("ping"));
        else
            server->hooks().setRawReply(QStringLiteral("ping"), raw);
        QSignalSpy failed(client, &ChatClient::failed);
        auto out = call(*client, {{QStringLiteral("op"), QStringLiteral("ping")}});
        QTRY_VERIFY_WITH_TIMEOUT(out->settled(), 10000);
        QVERIFY(out->error);
        QCOMPARE(out->code, QString());
        QCOMPARE(failed.value(0).value(0).toString(), message);
    }

    void bareOkReachesTheSuccessCallback()
    {
        // A reply needs nothing beyond a true "ok" to count as a success.
        server->hooks().setReply(QStringLiteral("ping"), {{QStringLiteral("ok"), true}});
        auto out = call(*client, {{QStringLiteral("op"), QStringLiteral("ping")}});
        QTRY_VERIFY(out->settled());
        QVERIFY(out->ok);
    }

    void finishedRequestsLetGoOfTheirCallbacks()
    {
        // What callers capture (a password for the next step, say) must not outlive the reply.
        auto captured = std::make_shared<int>(1);
        bool done = false;
        // Calls rpc directly with a capture in both callbacks: the one that is not called has to
        // be released as well.
        client->rpc({{QStringLiteral("op"), QStringLiteral("ping")}},
                    [captured, &done](const QJsonObject&) { done = true; }, [captured](QString) {});
        QTRY_VERIFY(done);
        // Waits rather than checks once, because the success callback sets the flag while it still
        // holds its own copy. A count of 1 leaves only the local pointer.
        QTRY_COMPARE(captured.use_count(), 1L);
    }

    void silentServerTimesOut()
    {
        client->plainTimeoutMs = 200;
        // The delay is far longer than the client's 200 ms and the 2 seconds waited below, so the
        // outcome cannot come from the server's late reply.
        server->hooks().setDelay(QStringLiteral("ping"), 3000);
        QSignalSpy failed(client, &ChatClient::failed);
        auto out = call(*client, {{QStringLiteral("op"), QStringLiteral("ping")}});
        QTRY_VERIFY_WITH_TIMEOUT(out->settled(), 2000);
        QCOMPARE(failed.value(0).value(0).toString(), QStringLiteral("服务器连接超时。"));
    }

    void staleSessionRepliesAreDropped()
    {
        ChatClientTestAccess(*client).setSessionToken(server->createSession(QStringLiteral("u1")));
        // The answer waits for the reset: it is let go by the next request, sent after it.
        server->hooks().holdUntil(QStringLiteral("contacts"), QStringLiteral("ping"));
        server->hooks().setReply(QStringLiteral("contacts"), {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("x")}});
        QSignalSpy failed(client, &ChatClient::failed);
        ClientRequests began(*client);
        auto out = call(*client, {{QStringLiteral("op"), QStringLiteral("contacts")}});
        // The request has to be at the server before the reset; otherwise the test would cover a
        // request that was never sent.
        QTRY_COMPARE(server->hooks().held(QStringLiteral("contacts")), 1);
        client->clearSession();
        auto after = call(*client, {{QStringLiteral("op"), QStringLiteral("ping")}});
        QTRY_COMPARE(server->hooks().repliesWritten(QStringLiteral("contacts")), 1);
        // The server has written the reply and the client has finished with it, so an unsettled
        // outcome below means dropped and not merely late.
        QTRY_COMPARE(began.answered(QStringLiteral("contacts")), 1);
        QTRY_VERIFY(after->settled());
        QVERIFY(!out->settled());
        QCOMPARE(failed.count(), 0);
        // A dropped reply leaves no trace for the user either: no failure signal and no log file.
        QVERIFY(!QFile::exists(profile->path() + QStringLiteral("/client.log")));
    }

    void logoutIsDeliveredAfterTheReset()
    {
        ChatClientTestAccess(*client).setSessionToken(server->createSession(QStringLiteral("u1")));
        QSignalSpy failed(client, &ChatClient::failed);
        ClientRequests began(*client);
        client->logout();
        // The session is gone as soon as logout returns, although its request is still to be
        // delivered.
        QVERIFY(!client->hasSession());
        QTRY_COMPARE(server->hooks().requests(QStringLiteral("logout")).size(), 1);
        QTRY_COMPARE(began.answered(QStringLiteral("logout")), 1);
        QCOMPARE(failed.count(), 0);
        // A request other than logout made before a reset never writes. The server runs first
        // lines in accept order, so a later request's answer means its line would have run.
        ChatClientTestAccess(*client).setSessionToken(server->createSession(QStringLiteral("u1")));
        // rpc returns before anything is written, so the reset on the next line catches this
        // request on its way. The outcome is not kept here; the callbacks own it.
        call(*client, {{QStringLiteral("op"), QStringLiteral("contacts")}});
        client->clearSession();
        auto sentinel = call(*client, {{QStringLiteral("op"), QStringLiteral("ping")}});
        QTRY_VERIFY_WITH_TIMEOUT(sentinel->settled(), 10000);
        // The client did begin "contacts", so its absence from the server's record comes from the
        // reset and not from a request that never started.
        QCOMPARE(began.begun(), (QStringList{QStringLiteral("logout"), QStringLiteral("contacts"), QStringLiteral("ping")}));
        QVERIFY(server->hooks().requests(QStringLiteral("contacts")).isEmpty());
    }

    void certificateSources_data()
    {
        QTest::addColumn<QByteArray>("caContent"); // empty: no such file
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("local");
        QTest::newRow("unreadable") << QByteArray() << QStringLiteral("无法读取 CA 证书文件。") << true;
        QTest::newRow("not PEM") << QByteArray("not a certificate") << QStringLiteral("CA 证书文件格式错误。") << true;
        // "other" is a marker for the test server's second CA file, not file content. That file
        // reads and parses well, so the error shows only in the handshake and "local" is false.
        QTest::newRow("another CA") << QByteArray("other") << QStringLiteral("TLS 证书验证失败：") << false;
    }
    void certificateSources()
    {
        QFETCH(QByteArray, caContent);
        QFETCH(QString, message);
        QFETCH(bool, local);
        QString path = profile->path() + QStringLiteral("/ca.pem");
        if (caContent == "other") {
            path = TestServer::otherCaFile();
        } else if (!caContent.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(caContent);
        }
        client->configure(server->host(), server->port(), path);
        QSignalSpy failed(client, &ChatClient::failed);
        for (int attempt = 0; attempt < 2; ++attempt) { // every request fails, never a fallback
            auto out = call(*client, {{QStringLiteral("op"), QStringLiteral("ping")}});
            // For the local rows the error is there when rpc returns; for the other CA it must not
            // be there yet.
            QCOMPARE(out->error, local);
            QTRY_VERIFY(out->error);
            QCOMPARE(out->code, QString());
            // Only the start is compared, since the TLS message goes on with details of the
            // failure.
            QVERIFY2(failed.last().value(0).toString().startsWith(message), qPrintable(failed.last().value(0).toString()));
        }
        QVERIFY(server->hooks().requests(QStringLiteral("ping")).isEmpty());
    }

    // The CA file is read when an endpoint is configured and used for its first request, not
    // again per request; configuring it anew reads it again.
    void trustStandsPerEndpoint()
    {
        const QString path = profile->path() + QStringLiteral("/ca.pem");
        QVERIFY(QFile::copy(server->caFile(), path));
        client->configure(server->host(), server->port(), path);
        auto first = call(*client, {{QStringLiteral("op"), QStringLiteral("ping")}});
        QTRY_VERIFY(first->settled());
        QVERIFY(first->ok);

        QFile damaged(path);
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file is spoiled after the first request succeeded, so the next can only succeed on
        // what was already loaded.
        damaged.write("not a certificate");
        damaged.close();
        auto kept = call(*client, {{QStringLiteral("op"), QStringLiteral("ping")}});
        QTRY_VERIFY(kept->settled());
        QVERIFY(kept->ok);

        // Moving to another CA file and back makes the damaged one count as newly configured.
        client->configure(server->host(), server->port(), server->caFile());
        client->configure(server->host(), server->port(), path);
        QSignalSpy failed(client, &ChatClient::failed);
        auto reread = call(*client, {{QStringLiteral("op"), QStringLiteral("ping")}});
        // The error comes before rpc returns, as for any CA file that cannot be parsed.
        QVERIFY(reread->error);
        QCOMPARE(failed.value(0).value(0).toString(), QStringLiteral("CA 证书文件格式错误。"));
    }

    // The second request of an endpoint resumes the session of the first; a sign-out, another
    // endpoint or other trusted certificates start with a full handshake, which gives a ticket the
    // request after resumes again.
    void sessionsResumeWithinAnEndpoint_data()
    {
        QTest::addColumn<QString>("between");
        QTest::addColumn<bool>("resumes");
        QTest::newRow("nothing") << QString() << true;
        QTest::newRow("sign-out") << QStringLiteral("logout") << false;
        QTest::newRow("session reset") << QStringLiteral("clearSession") << false;
        QTest::newRow("another endpoint") << QStringLiteral("endpoint") << false;
        QTest::newRow("other trusted certificates") << QStringLiteral("certificates") << false;
    }
    void sessionsResumeWithinAnEndpoint()
    {
        QFETCH(QString, between);
        QFETCH(bool, resumes);
        ServerHooks& hooks = server->hooks();
        // True only for a successful reply within 5 seconds; a failure and a timeout both give
        // false.
        const auto ping = [this] {
            auto out = call(*client, {{QStringLiteral("op"), QStringLiteral("ping")}});
            return QTest::qWaitFor([&] { return out->settled(); }, 5000) && out->ok;
        };
        ChatClientTestAccess(*client).setSessionToken(server->createSession(QStringLiteral("u1")));
        QVERIFY(ping());
        // A new client holds no ticket, so its first connection is a full handshake.
        QCOMPARE(hooks.resumedConnections(), 0);

        if (between == QLatin1String("logout")) {
            client->logout();
            // The logout request makes a connection of its own. Waiting for it keeps that
            // connection out of the counts taken below.
            QTRY_COMPARE(hooks.requests(QStringLiteral("logout")).size(), 1);
        } else if (between == QLatin1String("clearSession")) {
            client->clearSession();
        } else if (between == QLatin1String("endpoint")) {
            // The same server and port under another host name; that alone makes it a different
            // endpoint.
            client->configure(QStringLiteral("localhost"), server->port(), server->caFile());
        } else if (between == QLatin1String("certificates")) {
            const QString copy = profile->path() + QStringLiteral("/ca.pem");
            // The certificates are the same, but a new path already counts as different trust.
            QVERIFY(QFile::copy(server->caFile(), copy));
            client->configure(server->host(), server->port(), copy);
        }
        const int resumedBefore = hooks.resumedConnections();
        QVERIFY(ping());
        // Counted from after the step in between. With nothing in between, the two pings bring the
        // difference to 1 and then 2; after a break the first is a full handshake, giving 0 and
        // then 1.
        QCOMPARE(hooks.resumedConnections() - resumedBefore, resumes ? 1 : 0);
        QVERIFY(ping());
        QCOMPARE(hooks.resumedConnections() - resumedBefore, resumes ? 2 : 1);
    }

    // A handshake that failed leaves no ticket behind; a restarted server (new keys) refuses the
    // one the client holds, and the request still succeeds on a full handshake.
    void failedHandshakesAndRestartsStartAfresh()
    {
        ServerHooks& hooks = server->hooks();
        const auto ping = [this] {
            auto out = call(*client, {{QStringLiteral("op"), QStringLiteral("ping")}});
            return QTest::qWaitFor([&] { return out->settled(); }, 5000) && out->ok;
        };
        QVERIFY(ping());
        // With a first limit of 0 the server gives up on the handshake, so the ping fails even
        // though the client has a ticket from the one before.
        server->server().setHandshakeLimits(0, 32, 256);
        QVERIFY(!ping());
        server->server().setHandshakeLimits(TlsListener::kHandshakeMs, 32, 256);
        QVERIFY(ping());
        // Still none: the ping after the failure did not use the earlier ticket. The next one
        // resumes, so the full handshake has supplied a new ticket.
        QCOMPARE(hooks.resumedConnections(), 0);
        QVERIFY(ping());
        QCOMPARE(hooks.resumedConnections(), 1);

        // Declared outside the block so that the second server can start on the data the first one
        // left.
        QTemporaryDir data;
        quint16 port = 0;
        {
            // Lives only in this block: its end frees the port for the server started afterwards.
            TestServer first(data.path());
            QVERIFY2(first.ok(), qPrintable(first.error()));
            first.configure(*client);
            port = first.port();
            QVERIFY(ping());
            QVERIFY(ping());
            // The second ping resumed, which proves that the client holds a working ticket when
            // this server goes away.
            QCOMPARE(first.hooks().resumedConnections(), 1);
        }
        ZendraServer again;
        QString error;
        // Same port and data directory, and the client is not configured again, so it takes this
        // for the endpoint it knows and offers its old ticket.
        QVERIFY2(again.start(QHostAddress::LocalHost, port, data.path(), &error), qPrintable(error));
        QVERIFY(ping());
        // A single connection for the ping: the refused ticket turns into a full handshake on the
        // spot, not into a failed attempt and a second connection.
        QCOMPARE(again.hooks().connections(), 1);
        QCOMPARE(again.hooks().resumedConnections(), 0);
        QVERIFY(ping());
        QCOMPARE(again.hooks().resumedConnections(), 1);
    }

    void unconfiguredClientFailsLocally()
    {
        // Not the fixture's client, which already has an endpoint.
        ChatClient fresh;
        QSignalSpy failed(&fresh, &ChatClient::failed);
        auto out = call(fresh, {{QStringLiteral("op"), QStringLiteral("ping")}});
        QVERIFY(out->error);
        QCOMPARE(failed.value(0).value(0).toString(), QStringLiteral("请先设置服务器地址与端口。"));
    }

    void refusedConnection()
    {
        // Only the port is changed, to one where no server is expected to listen, so the host
        // refuses the connection at once.
        client->configure(server->host(), 1, server->caFile());
        QSignalSpy failed(client, &ChatClient::failed);
        auto out = call(*client, {{QStringLiteral("op"), QStringLiteral("ping")}});
        QTRY_VERIFY(out->settled());
        QCOMPARE(failed.value(0).value(0).toString(), QStringLiteral("服务器拒绝连接，请核对地址和端口。"));
        QFile log(profile->path() + QStringLiteral("/client.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Only the end of the log is compared, so what stands before the message does not matter;
        // trimmed takes off the final line break.
        QVERIFY(log.readAll().trimmed().endsWith("ping transport failed (0)"));
    }
};

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
