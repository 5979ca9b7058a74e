#include "server/accountrecords.h"
#include "server/push.h"
#include "tests/support/testserver.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool pings(const TestServer& server)
{
    return server.call({{QStringLiteral("op"), QStringLiteral("ping")}}).value(QStringLiteral("ok")) == QJsonValue(true);
}

bool ownerOnly(const QString& path)
{
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions p = QFile::permissions(path);
    return QFile::exists(path) && !(p & others) && (p & QFileDevice::ReadOwner) && (p & QFileDevice::WriteOwner);
}
}

class TestServerState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void certificatesNameTheLoopback()
    {
        TestServer server;
        QVERIFY2(server.ok(), qPrintable(server.error()));
        const QDir dir(server.server().folder());
        const auto leaf = QSslCertificate::fromPath(dir.filePath(QStringLiteral("server.pem")));
        const auto ca = QSslCertificate::fromPath(server.caFile());
        QCOMPARE(leaf.size(), 1);
        QCOMPARE(ca.size(), 1);
        QVERIFY(ca.first().isSelfSigned());
        const auto names = leaf.first().subjectAlternativeNames();
        QSet<QHostAddress> ips;
        for (const QString& ip : names.values(QSsl::IpAddressEntry))
            ips.insert(QHostAddress(ip));
        QCOMPARE(ips, QSet<QHostAddress>({QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}));
        QCOMPARE(names.values(QSsl::DnsEntry), QStringList{QStringLiteral("localhost")});
        QVERIFY(ownerOnly(dir.filePath(QStringLiteral("ca-key.pem"))));
        QVERIFY(ownerOnly(dir.filePath(QStringLiteral("server-key.pem"))));
    }

    void restartKeepsCaStateAndSessions()
    {
        QTemporaryDir data;
        QString token;
        QByteArray caBefore;
        {
            TestServer first(data.path());
            QVERIFY2(first.ok(), qPrintable(first.error()));
            QCOMPARE(readAll(data.filePath(QStringLiteral("listening"))).trimmed(), QByteArray::number(first.port()));
            caBefore = readAll(first.caFile());
            token = first.createSession(QStringLiteral("u-alice"), QStringLiteral("key-a"));
            QCOMPARE(first.state().next(QStringLiteral("seq")), 1);
            QVERIFY(AccountRecords::add(first.state(), {{QStringLiteral("uid"), QStringLiteral("u-alice")}, {QStringLiteral("username"), QStringLiteral("alice")}}));
            QVERIFY(first.server().persist());
        }
        QVERIFY(!QFile::exists(data.filePath(QStringLiteral("listening"))));
        const QString statePath = data.filePath(QStringLiteral("state.json"));
        QVERIFY(ownerOnly(statePath));
        QVERIFY(!readAll(statePath).contains(token.toLatin1())); // only its hash is kept

        TestServer second(data.path());
        QVERIFY2(second.ok(), qPrintable(second.error()));
        QCOMPARE(readAll(second.caFile()), caBefore);
        QVERIFY(pings(second)); // the kept server certificate still chains to the kept CA
        const auto session = second.state().findSession(token);
        QVERIFY(session);
        QCOMPARE(session->uid, QStringLiteral("u-alice"));
        QCOMPARE(session->deviceKey, QStringLiteral("key-a"));
        QCOMPARE(second.state().next(QStringLiteral("seq")), 2);
        QVERIFY(AccountRecords::exists(second.state(), QStringLiteral("u-alice")));
    }

    void remakesUnusableCertificates_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("damage"); // overwrite with junk instead of removing
        QTest::addColumn<bool>("caKept");
        QTest::newRow("server key missing") << QStringLiteral("server-key.pem") << false << true;
        QTest::newRow("server certificate junk") << QStringLiteral("server.pem") << true << true;
        QTest::newRow("CA key missing") << QStringLiteral("ca-key.pem") << false << false;
        QTest::newRow("CA certificate junk") << QStringLiteral("ca.pem") << true << false;
    }
    void remakesUnusableCertificates()
    {
        QFETCH(QString, file);
        QFETCH(bool, damage);
        QFETCH(bool, caKept);
        QTemporaryDir data;
        QByteArray caBefore;
        {
            TestServer first(data.path());
            QVERIFY(first.ok());
            caBefore = readAll(first.caFile());
        }
        const QString path = data.filePath(file);
        if (damage) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("-----BEGIN CERTIFICATE-----\njunk\n-----END CERTIFICATE-----\n");
        } else {
            QVERIFY(QFile::remove(path));
        }

        TestServer second(data.path());
        QVERIFY2(second.ok(), qPrintable(second.error()));
        QCOMPARE(readAll(second.caFile()) == caBefore, caKept);
        QVERIFY(pings(second));
    }

    void damagedStateRefusesToStart()
    {
        QTemporaryDir data;
        {
            TestServer first(data.path());
            QVERIFY(first.ok());
        }
        const QString statePath = data.filePath(QStringLiteral("state.json"));
        QFile f(statePath);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{\"format\":1,\"sessions\":[");
        f.close();

        TestServer second(data.path());
        QVERIFY(!second.ok());
        QVERIFY2(second.error().contains(QStringLiteral("state.json")), qPrintable(second.error()));
        QCOMPARE(readAll(statePath), QByteArray("{\"format\":1,\"sessions\":["));
        QVERIFY(!QFile::exists(data.filePath(QStringLiteral("listening"))));
    }

    // A change the disk refused is answered as a server error and forgotten; reads go on, and
    // the same change succeeds once the disk takes writes again.
    void unsavedChangeIsRefusedAndUndone()
    {
        QTemporaryDir data;
        TestServer server(data.path());
        QVERIFY2(server.ok(), qPrintable(server.error()));
        const QString uid = QStringLiteral("u-alice");
        const QJsonObject device{{QStringLiteral("key"), QStringLiteral("key-a")}, {QStringLiteral("status"), QStringLiteral("active")}};
        QVERIFY(AccountRecords::add(server.state(), {{QStringLiteral("uid"), uid},
                                                     {QStringLiteral("username"), QStringLiteral("alice")},
                                                     {QStringLiteral("devices"), QJsonArray{device}}}));
        const QString token = server.createSession(uid, QStringLiteral("key-a"));
        QVERIFY(server.server().persist());
        const QJsonObject registration{{QStringLiteral("op"), QStringLiteral("push_register")},
                                       {QStringLiteral("token"), token},
                                       {QStringLiteral("enabled"), true},
                                       {QStringLiteral("dnd"), false},
                                       {QStringLiteral("mutedPrivate"), QJsonArray()},
                                       {QStringLiteral("mutedGroups"), QJsonArray()},
                                       {QStringLiteral("platform"), QStringLiteral("ios")},
                                       {QStringLiteral("provider"), QStringLiteral("apns")},
                                       {QStringLiteral("environment"), QStringLiteral("sandbox")},
                                       {QStringLiteral("pushToken"), QStringLiteral("tok-1")}};

        // The state file cannot be replaced while a folder stands in its place.
        const QString statePath = data.filePath(QStringLiteral("state.json"));
        QVERIFY(QFile::remove(statePath));
        QVERIFY(QDir().mkdir(statePath));
        const QJsonObject refused = server.call(registration);
        QCOMPARE(refused.value(QStringLiteral("ok")), QJsonValue(false));
        QCOMPARE(refused.value(QStringLiteral("error")), QJsonValue(QStringLiteral("server_error")));
        QVERIFY(Push::registration(server.state(), uid, QStringLiteral("key-a")).isEmpty());
        QVERIFY(server.state().findSession(token));
        QVERIFY(pings(server));
        QCOMPARE(server.call({{QStringLiteral("op"), QStringLiteral("service_policy")}}).value(QStringLiteral("ok")), QJsonValue(true));

        QVERIFY(QDir().rmdir(statePath));
        QCOMPARE(server.call(registration).value(QStringLiteral("ok")), QJsonValue(true));
        QCOMPARE(Push::registration(server.state(), uid, QStringLiteral("key-a")).value(QStringLiteral("pushToken")),
                 QJsonValue(QStringLiteral("tok-1")));
        QVERIFY(readAll(statePath).contains("tok-1"));
    }

    void sessionsLiveByToken()
    {
        ServerState state;
        const QString a = state.createSession(QStringLiteral("u-a"), QStringLiteral("ka"));
        const QString b = state.createSession(QStringLiteral("u-b"), QStringLiteral("kb"));
        const QString c = state.createSession(QStringLiteral("u-a"), QStringLiteral("kc"));
        const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
        QVERIFY(hex.match(a).hasMatch());
        QVERIFY(a != b && b != c && a != c);
        QCOMPARE(state.findSession(b)->uid, QStringLiteral("u-b"));
        QVERIFY(!state.findSession(QString()));
        QVERIFY(!state.findSession(a.toUpper()));

        state.endSession(state.findSession(b)->tokenHash);
        QVERIFY(!state.findSession(b));
        QCOMPARE(state.endSessions([](const Session& s) { return s.uid == QLatin1String("u-a"); }), 2);
        QVERIFY(!state.findSession(a) && !state.findSession(c));
    }
};

QTEST_GUILESS_MAIN(TestServerState)
#include "tst_state.moc"
