/*
 * Runs one update server on the loopback address against a temporary release folder and checks it
 * at two levels. The mapping from method and target to a file is tested by calling answer()
 * directly. Status lines, headers and bodies are tested by sending raw requests through fetch()
 * over TLS and comparing what comes back. Qt Test runs initTestCase() first. It builds the
 * certificates, the files and the server that the later tests share, so a test that changes the
 * server's limits has to put them back.
 */
#include "server/certificates.h"
#include "server/updateserver.h"
#include "tests/support/files.h"

#include <QtTest>

// The update endpoint: which requests reach which file of the release folder, and how it holds
// up against requests that never end.
class TestUpdateServer : public QObject {
    Q_OBJECT
private:
    // Declared first and therefore destroyed last: the server goes before the certificates and the
    // folder it was started with.
    QTemporaryDir work;
    DevCertificates certificates;
    std::unique_ptr<UpdateServer> server;
    // 300003 bytes. The distinct ending makes a truncated reply differ in content as well as in
    // length.
    const QByteArray package = QByteArray(300000, 'p') + "end";

    QString releases() const { return work.filePath(QStringLiteral("releases")); }

    // Everything the server sends for one request, until it closes.
    QByteArray fetch(const QByteArray& request)
    {
        // A fresh connection for each request, because the replies announce "Connection: close"
        // and the end of the connection marks the end of the answer.
        QSslSocket socket;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the default authorities with the test's own. If the server's certificate does
        // not verify against it, the handshake fails, errorOccurred ends the loop and the result
        // is empty.
        tls.setCaCertificates({certificates.ca});
        socket.setSslConfiguration(tls);
        // Without this an application-wide proxy setting could divert the loopback connection.
        socket.setProxy(QNetworkProxy::NoProxy);
        QByteArray received;
        QEventLoop loop;
        // The request is written only after the handshake, and byte for byte as given, so
        // malformed requests can be sent too.
        connect(&socket, &QSslSocket::encrypted, &loop, [&] { socket.write(request); });
        connect(&socket, &QSslSocket::readyRead, &loop, [&] { received += socket.readAll(); });
        connect(&socket, &QSslSocket::disconnected, &loop, &QEventLoop::quit);
        // Qt also reports a close by the remote side as an error, so this may fire at the end of a
        // normal reply; both signals simply stop the loop.
        connect(&socket, &QSslSocket::errorOccurred, &loop, &QEventLoop::quit);
        // Upper bound for a server that never closes. The caller then gets whatever has arrived
        // and its comparison fails, instead of the test hanging. With the loop as context, the
        // timer cannot fire after the loop is gone.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server->port());
        loop.exec();
        // Picks up bytes still buffered when the loop was stopped before their readyRead was
        // handled.
        return received + socket.readAll();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY(QDir().mkpath(work.filePath(QStringLiteral("tls"))));
        QVERIFY2(certificates.ensure(work.filePath(QStringLiteral("tls")), &error), qPrintable(error));
        const QString machine = releases() + QStringLiteral("/linux-x86_64");
        // A directory whose name looks like a package, so that matching the name alone is not
        // enough to pass the row that asks for it.
        QVERIFY(QDir().mkpath(machine + QStringLiteral("/folder.zdu")));
        QVERIFY(QDir().mkpath(work.filePath(QStringLiteral("outside/linux-arm64"))));
        // Two envelopes lie side by side, so the manifest rows show that 10402 is preferred to
        // 10401, not just that some envelope is found.
        QVERIFY(TestFiles::writeFile(machine + QStringLiteral("/zendra-10401.json"), "older envelope"));
        QVERIFY(TestFiles::writeFile(machine + QStringLiteral("/zendra-10402.json"), "newest envelope"));
        QVERIFY(TestFiles::writeFile(machine + QStringLiteral("/zendra-10402.zdu"), package));
        QVERIFY(TestFiles::writeFile(work.filePath(QStringLiteral("outside/secret.zdu")), "secret"));
        QVERIFY(TestFiles::writeFile(work.filePath(QStringLiteral("outside/linux-arm64/zendra-1.json")), "secret"));
        // Both links have acceptable names and existing targets outside the release folder. One is
        // a linked file, the other a linked platform folder, so only following the link can tell
        // them from real entries.
        QVERIFY(QFile::link(work.filePath(QStringLiteral("outside/secret.zdu")), machine + QStringLiteral("/outside.zdu")));
        QVERIFY(QFile::link(work.filePath(QStringLiteral("outside/linux-arm64")), releases() + QStringLiteral("/linux-arm64")));

        server = std::make_unique<UpdateServer>();
        // Port 0 lets the system pick a free one, which is why fetch() asks server->port() instead
        // of using a constant.
        QVERIFY2(server->start(QHostAddress::LocalHost, 0, releases(), certificates.configuration(), &error), qPrintable(error));
    }

    void requests_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        // Bare name of the file the answer points to, empty when the request is refused. Plain
        // string literals in a row become QString, so the byte array columns need an explicit
        // QByteArray.
        QTest::addColumn<QString>("file");
        QTest::newRow("manifest: the newest envelope") << QByteArray("GET") << QByteArray("/updates/linux-x86_64/manifest.json") << 200 << "zendra-10402.json";
        QTest::newRow("package") << QByteArray("GET") << QByteArray("/updates/linux-x86_64/zendra-10402.zdu") << 200 << "zendra-10402.zdu";
        QTest::newRow("head") << QByteArray("HEAD") << QByteArray("/updates/linux-x86_64/zendra-10402.zdu") << 200 << "zendra-10402.zdu";
        QTest::newRow("post") << QByteArray("POST") << QByteArray("/updates/linux-x86_64/manifest.json") << 405 << "";
        QTest::newRow("put") << QByteArray("PUT") << QByteArray("/updates/linux-x86_64/zendra-10402.zdu") << 405 << "";
        // HTTP methods are case-sensitive: "get" is refused with 405 like any other unsupported
        // method, although the target exists.
        QTest::newRow("lower-case method") << QByteArray("get") << QByteArray("/updates/linux-x86_64/manifest.json") << 405 << "";
        // Resolving the dots would lead to an existing package. The row expects 404 all the same,
        // so targets are not normalised before matching.
        QTest::newRow("dot segments") << QByteArray("GET") << QByteArray("/updates/linux-x86_64/../linux-x86_64/zendra-10402.zdu") << 404 << "";
        QTest::newRow("encoded dots") << QByteArray("GET") << QByteArray("/updates/%2e%2e/outside/secret.zdu") << 404 << "";
        QTest::newRow("encoded slash") << QByteArray("GET") << QByteArray("/updates/linux-x86_64%2fzendra-10402.zdu") << 404 << "";
        // The file exists, but envelopes are reachable only as manifest.json, which keeps the
        // choice of the version with the server.
        QTest::newRow("envelope by its own name") << QByteArray("GET") << QByteArray("/updates/linux-x86_64/zendra-10402.json") << 404 << "";
        QTest::newRow("name outside the pattern") << QByteArray("GET") << QByteArray("/updates/linux-x86_64/zendra 10402.zdu") << 404 << "";
        QTest::newRow("link out of the folder") << QByteArray("GET") << QByteArray("/updates/linux-x86_64/outside.zdu") << 404 << "";
        QTest::newRow("platform folder behind a link") << QByteArray("GET") << QByteArray("/updates/linux-arm64/manifest.json") << 404 << "";
        QTest::newRow("directory named like a package") << QByteArray("GET") << QByteArray("/updates/linux-x86_64/folder.zdu") << 404 << "";
        QTest::newRow("directory listing") << QByteArray("GET") << QByteArray("/updates/linux-x86_64/") << 404 << "";
        QTest::newRow("another platform") << QByteArray("GET") << QByteArray("/updates/windows-x86_64/manifest.json") << 404 << "";
        QTest::newRow("query") << QByteArray("GET") << QByteArray("/updates/linux-x86_64/manifest.json?v=1") << 404 << "";
        QTest::newRow("outside /updates") << QByteArray("GET") << QByteArray("/linux-x86_64/manifest.json") << 404 << "";
    }
    void requests()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QFETCH(QString, file);
        const UpdateServer::Answer answer = server->answer(method, target);
        QCOMPARE(answer.status, status);
        // A refused request must leave the file empty, since an empty path also has an empty file
        // name.
        QCOMPARE(QFileInfo(answer.file).fileName(), file);
        // The flag must be set exactly for JSON files: true for zendra-10402.json, false for the
        // package and for the empty name of a refusal.
        QCOMPARE(answer.manifest, file.endsWith(QStringLiteral(".json")));
    }

    // What goes over the wire: exact lengths, no caching of the manifest, no body for HEAD.
    void replies_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");
        const QByteArray length = QByteArray::number(package.size());
        // "newest envelope" has 15 bytes, hence the Content-Length. This is the only row with a
        // Host header; the others show that its absence is tolerated.
        QTest::newRow("manifest") << QByteArray("GET /updates/linux-x86_64/manifest.json HTTP/1.1\r\nHost: x\r\n\r\n")
                                  << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 15\r\nContent-Type: application/json\r\n"
                                                "Cache-Control: no-store\r\nConnection: close\r\n")
                                  << QByteArray("newest envelope");
        QTest::newRow("package") << QByteArray("GET /updates/linux-x86_64/zendra-10402.zdu HTTP/1.1\r\n\r\n")
                                 << "HTTP/1.1 200 OK\r\nContent-Length: " + length
                                        + "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
                                 << package;
        // Same head as for GET, including Content-Length 300003, but nothing may follow the blank
        // line.
        QTest::newRow("head") << QByteArray("HEAD /updates/linux-x86_64/zendra-10402.zdu HTTP/1.1\r\n\r\n")
                              << "HTTP/1.1 200 OK\r\nContent-Length: " + length
                                     + "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
                              << QByteArray();
        QTest::newRow("put") << QByteArray("PUT /updates/linux-x86_64/zendra-10402.zdu HTTP/1.1\r\n\r\n")
                             << QByteArray("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 19\r\nContent-Type: text/plain\r\n"
                                           "Allow: GET, HEAD\r\nConnection: close\r\n")
                             << QByteArray("Method Not Allowed\n");
        // The request line lacks the HTTP version, so it is answered with 400 even though its
        // target is valid.
        QTest::newRow("not a request line") << QByteArray("GET /updates/linux-x86_64/manifest.json\r\n\r\n")
                                            << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 12\r\n"
                                                          "Content-Type: text/plain\r\nConnection: close\r\n")
                                            << QByteArray("Bad Request\n");
    }
    void replies()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        // The whole reply is compared at once, so an extra header, another header order or a
        // surplus byte fails too.
        QCOMPARE(fetch(request), head + "\r\n" + body);
    }

    // Neither an endless request nor a silent client keeps the endpoint from serving the next.
    void boundedRequests()
    {
        server->setRequestLimits(700, UpdateServer::kHeadBytes);
        // Restores the normal limits even when a QVERIFY below returns early; the server outlives
        // this test.
        const auto restore = qScopeGuard([this] { server->setRequestLimits(UpdateServer::kRequestMs, UpdateServer::kHeadBytes); });
        const QByteArray manifest = "GET /updates/linux-x86_64/manifest.json HTTP/1.1\r\n\r\n";
        const QByteArray longLine = "GET /" + QByteArray(100000, 'a') + " HTTP/1.1\r\n\r\n";
        // chopped(2) removes the blank line that would end the head, so the padding header
        // continues the same request.
        const QByteArray longHeaders = manifest.chopped(2) + "X-Pad: " + QByteArray(100000, 'h') + "\r\n\r\n";
        for (const QByteArray& huge : {longLine, longHeaders}) {
            // Only a success is ruled out. The server may answer with an error or just cut the
            // connection, in which case the reply can be empty.
            QVERIFY(!fetch(huge).startsWith("HTTP/1.1 200"));
            QVERIFY(fetch(manifest).endsWith("\r\n\r\nnewest envelope"));
        }

        QSslSocket silent;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates({certificates.ca});
        silent.setSslConfiguration(tls);
        silent.setProxy(QNetworkProxy::NoProxy);
        // The spies exist before the connection starts, so no signal can be missed.
        QSignalSpy closed(&silent, &QSslSocket::disconnected);
        QSignalSpy encrypted(&silent, &QSslSocket::encrypted);
        silent.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server->port());
        QVERIFY(encrypted.wait(5000));
        QVERIFY(fetch(manifest).endsWith("\r\n\r\nnewest envelope"));
        // The other client was served while this connection was still open. This relies on the
        // fetch above taking less than the 700 ms limit.
        QVERIFY(closed.isEmpty());
        // Having sent no request at all, the silent client must now be dropped by the time limit,
        // with a 408 as its last answer.
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 5000);
        QVERIFY(silent.readAll().startsWith("HTTP/1.1 408"));
    }
};

// A QCoreApplication is enough here: sockets and timers need its event loop, but no window is
// shown. The moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUpdateServer)
#include "tst_updateserver.moc"
