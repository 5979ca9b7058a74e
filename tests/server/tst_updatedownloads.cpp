/*
 * Publishes one small release to a local HTTPS test server and checks what a client gets back over
 * the network. The setup test case builds the release and keeps the expected manifest, signed
 * envelope and package bytes in members, which the later tests compare with downloads made through
 * one blocking fetch helper. The server's hooks are shared state: they change the next answers and
 * log requests, so they are reset before each test. Without a signing key nothing is published and
 * the tests that need a release skip themselves.
 */
#include "core/endpoint.h"
#include "tests/support/files.h"
#include "tests/support/releases.h"
#include "tests/support/testupdateserver.h"
#include "updates/manifest.h"

#include <QtTest>

// The update endpoint as the update check reaches it: through QNetworkAccessManager, pinned to
// the endpoint's CA, redirects not followed; and the test double's hooks.
class TestUpdateDownloads : public QObject {
    Q_OBJECT
private:
    TestUpdateServer server;
    QNetworkAccessManager network;
    // Starts with only a version; publish() adds the fields read later, such as "file", "bytes"
    // and "sha256".
    QJsonObject manifest;
    // Raw bytes of the published manifest file, kept unparsed so that a download can be compared
    // byte for byte.
    QByteArray envelope;
    QByteArray package;

    // A status of 0 means that no HTTP response arrived, as after a failed TLS handshake. An error
    // answer such as 404 still has its own status.
    struct Fetched {
        int status = 0;
        QByteArray body;
        QByteArray location;
        QByteArray cacheControl;
        qint64 elapsedMs = 0;
    };

    // Blocks until the reply finishes or ten seconds pass. An empty CA list falls back to the test
    // server's own CA, so a caller testing a pin must first make sure its list is not empty.
    Fetched get(const QUrl& url, const QList<QSslCertificate>& cas = {}, QNetworkAccessManager* via = nullptr)
    {
        QNetworkRequest request(url);
        // Qt would otherwise follow a redirect, and the 302 and its Location header would never be
        // seen here.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(cas.isEmpty() ? QSslCertificate::fromPath(server.caFile()) : cas);
        request.setSslConfiguration(tls);
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QNetworkReply> reply((via ? via : &network)->get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // A reply that had already finished would not signal again, and the wait would run its
        // full ten seconds.
        if (!reply->isFinished())
            finished.wait(10000);
        Fetched fetched;
        fetched.elapsedMs = clock.elapsed();
        fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        fetched.body = reply->readAll();
        fetched.location = reply->rawHeader("Location");
        fetched.cacheControl = reply->rawHeader("Cache-Control");
        return fetched;
    }

    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(server.ok(), qPrintable(server.error()));
        network.setProxy(QNetworkProxy::NoProxy);
        // Leaves the manifest, envelope and package empty, which is why each test using them
        // begins with the signing key check.
        if (Releases::signingKey().isEmpty())
            return;
        // Lives only until this function returns, so the package is read back from the server's
        // folder, not from here.
        QTemporaryDir program;
        QVERIFY(TestFiles::writeFile(program.filePath(QStringLiteral("Zendra")), "#!/bin/sh\nexit 0\n",
                                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(QDir().mkpath(program.filePath(QStringLiteral("lib"))));
        QVERIFY(TestFiles::writeFile(program.filePath(QStringLiteral("lib/libz.so.1")), QByteArray(400000, 'z')));
        manifest = QJsonObject{{"version", 10401}};
        // An empty string means success; otherwise the returned text shows up in the failure
        // message.
        QCOMPARE(server.publish(program.path(), manifest), QString());
        envelope = readFile(server.machineFolder() + QStringLiteral("/zendra-10401.json"));
        package = readFile(server.machineFolder() + u'/' + manifest.value(u"file").toString());
        QVERIFY(!envelope.isEmpty());
        QCOMPARE(package.size(), manifest.value(u"bytes").toInteger());
    }

    // Qt Test runs this before every test function and every data row, so one row's hook cannot
    // leak into the next and the request counts start afresh.
    void init() { server.hooks().reset(); }

    void arrivesAsWritten()
    {
        SKIP_UNLESS_SIGNING_KEY();
        const Fetched fetchedManifest = get(server.manifestUrl());
        QCOMPARE(fetchedManifest.status, 200);
        QCOMPARE(fetchedManifest.body, envelope);
        QCOMPARE(fetchedManifest.cacheControl, QByteArray("no-store"));
        QJsonObject verified;
        // verify() returns an error text, empty on success, and fills its second argument with the
        // manifest it read from the envelope.
        QCOMPARE(Updates::verify(fetchedManifest.body, verified), QString());
        QCOMPARE(verified, manifest);

        const Fetched fetchedPackage = get(server.packageUrl(manifest));
        QCOMPARE(fetchedPackage.status, 200);
        QCOMPARE(fetchedPackage.body, package);
        // The package carries no Cache-Control header, unlike the manifest: a null and an empty
        // QByteArray compare equal.
        QCOMPARE(fetchedPackage.cacheControl, QByteArray());

        const QList<UpdateHooks::Request> requests = server.hooks().requests;
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).method, QByteArray("GET"));
        QCOMPARE(requests.at(0).path, server.manifestUrl().path().toLatin1());
        QCOMPARE(requests.at(1).path, server.packageUrl(manifest).path().toLatin1());
        QVERIFY(requests.at(0).atMs <= requests.at(1).atMs);
        // Shows that the log uses wall-clock milliseconds since the epoch, with ten seconds of
        // slack for a slow machine.
        QVERIFY(qAbs(QDateTime::currentMSecsSinceEpoch() - requests.at(1).atMs) < 10000);
    }

    // The origin and CA a local build carries are those of the endpoint `./zendra run` starts
    // with the build tree's certificate folder.
    void defaultBuildOrigin()
    {
#ifndef ZENDRA_DEV_UPDATES_CERTIFICATES
        QSKIP("this build names its own update origin");
#else
        SKIP_UNLESS_SIGNING_KEY();
        QCOMPARE(Endpoint::updatesOrigin(), QStringLiteral("https://127.0.0.1:%1").arg(ZENDRA_DEV_UPDATES_PORT));
        const QList<QSslCertificate> pinned = QSslCertificate::fromData(Endpoint::updatesCertificates());
        // Also guards the fetches below: with an empty list, get() would use the test server's CA
        // and prove nothing about the pin.
        QCOMPARE(pinned.size(), 1);
        DevCertificates certificates;
        QString error;
        QVERIFY2(certificates.ensure(QStringLiteral(ZENDRA_DEV_UPDATES_CERTIFICATES), &error), qPrintable(error));
        QCOMPARE(certificates.ca, pinned.first());
        UpdateServer endpoint;
        // Port 0 lets the system pick a free port, so this does not clash with an endpoint already
        // running on the fixed one. It serves the release already published, from the parent of
        // the machine folder.
        QVERIFY2(endpoint.start(QHostAddress::LocalHost, 0, QFileInfo(server.machineFolder()).path(),
                                certificates.configuration(), &error),
                 qPrintable(error));
        // Only the port differs from the test server's address; the path stays valid because both
        // serve the same release.
        QUrl url = server.manifestUrl();
        url.setPort(endpoint.port());
        const Fetched fetched = get(url, pinned);
        QCOMPARE(fetched.status, 200);
        QCOMPARE(fetched.body, envelope);
        // The pin is the only CA: the test double's own does not pass for it. (A manager of its
        // own, since one keeps the CA of its first connection to a host and port.)
        QNetworkAccessManager pinnedOnly;
        pinnedOnly.setProxy(QNetworkProxy::NoProxy);
        // The handshake is refused before any HTTP exchange, hence status 0.
        QCOMPARE(get(server.manifestUrl(), pinned, &pinnedOnly).status, 0);
#endif
    }

    void hooks_data()
    {
        // Each row names a hook, says whether the manifest or the package is fetched, and gives
        // the expected status. Altered content still arrives with 200, so status alone cannot
        // reveal it.
        QTest::addColumn<QString>("hook");
        QTest::addColumn<bool>("forManifest");
        QTest::addColumn<int>("status");
        QTest::newRow("not found") << "404" << true << 404;
        QTest::newRow("redirect") << "302" << true << 302;
        QTest::newRow("manifest over the limit") << "long manifest" << true << 200;
        QTest::newRow("bad signature") << "stranger envelope" << true << 200;
        QTest::newRow("package longer than bytes") << "long package" << false << 200;
        QTest::newRow("package shorter than bytes") << "short package" << false << 200;
        QTest::newRow("package of another digest") << "other digest" << false << 200;
        QTest::newRow("delayed reply") << "delay" << false << 200;
    }
    void hooks()
    {
        SKIP_UNLESS_SIGNING_KEY();
        QFETCH(QString, hook);
        QFETCH(bool, forManifest);
        QFETCH(int, status);
        // Must be a reference: the settings have to reach the running server, and its request log
        // is read through it at the end.
        UpdateHooks& hooks = server.hooks();
        QByteArray body = forManifest ? envelope : package;
        if (hook == u"404" || hook == u"302") {
            hooks.status = hook.toInt();
            hooks.location = "https://elsewhere.example/manifest.json";
            body.clear();
        } else if (hook == u"long manifest") {
            // One byte more than 64 KiB (65536), and expected to arrive whole.
            body = QByteArray(65537, ' ');
            hooks.manifest = body;
        } else if (hook == u"stranger envelope") {
            // The same manifest signed with another key, so only the signature check can tell it
            // apart.
            body = Releases::envelope(manifest, Releases::strangerKey());
            hooks.manifest = body;
        } else if (hook == u"long package") {
            body = package + 'x';
            hooks.package = body;
        } else if (hook == u"short package") {
            body = package.chopped(1);
            hooks.package = body;
        } else if (hook == u"other digest") {
            // Flips the lowest bit of the middle byte, for example 0x7a to 0x7b, so the length
            // stays right and the digest changes. Writing to the copy detaches it, leaving the
            // package member intact for later rows.
            body[body.size() / 2] = char(body.at(body.size() / 2) ^ 1);
            hooks.package = body;
        } else if (hook == u"delay") {
            // The body stays the real package; only the timing is under test.
            hooks.delayMs = 700;
        }

        const Fetched fetched = get(forManifest ? server.manifestUrl() : server.packageUrl(manifest));
        QCOMPARE(fetched.status, status);
        if (status == 200)
            QCOMPARE(fetched.body, body);
        if (hook == u"302")
            QCOMPARE(fetched.location, QByteArray("https://elsewhere.example/manifest.json"));
        if (hook == u"stranger envelope") {
            QJsonObject verified;
            // A non-empty result is the refusal.
            QVERIFY(!Updates::verify(fetched.body, verified).isEmpty());
        }
        if (hook == u"other digest") {
            // The size still matches the manifest, so a length check alone would accept this
            // package.
            QCOMPARE(fetched.body.size(), manifest.value(u"bytes").toInteger());
            QVERIFY(QCryptographicHash::hash(fetched.body, QCryptographicHash::Sha256).toHex()
                    != manifest.value(u"sha256").toString().toLatin1());
        }
        // The clock in get() starts before the request is sent, so the measured time includes the
        // whole 700 ms delay.
        if (hook == u"delay")
            QVERIFY2(fetched.elapsedMs >= 700, qPrintable(QString::number(fetched.elapsedMs)));
        // Whatever a hook answers, the request itself is logged once.
        QCOMPARE(hooks.requests.size(), 1);
    }
};

// Supplies a main() with a QCoreApplication, whose event loop the network code needs, and no
// display.
QTEST_GUILESS_MAIN(TestUpdateDownloads)
#include "tst_updatedownloads.moc"
