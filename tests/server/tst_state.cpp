#include "server/accountrecords.h"
#include "server/contacts.h"
#include "server/messagelog.h"
#include "server/push.h"
#include "tests/support/files.h"
#include "tests/support/testserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {
using TestFiles::readAll;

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

    void restartKeepsCaAndStateButEndsSessions()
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
        const QString database = data.filePath(QStringLiteral("state.db"));
        QVERIFY(ownerOnly(database));
        QVERIFY(!readAll(database).contains(token.toLatin1()));

        TestServer second(data.path());
        QVERIFY2(second.ok(), qPrintable(second.error()));
        QCOMPARE(readAll(second.caFile()), caBefore);
        QVERIFY(pings(second)); // the kept server certificate still chains to the kept CA
        QVERIFY(!second.state().findSession(token)); // sessions live in memory only
        QCOMPARE(second.state().next(QStringLiteral("seq")), 2);
        QVERIFY(AccountRecords::exists(second.state(), QStringLiteral("u-alice")));
        QVERIFY(!QFile::exists(data.filePath(QStringLiteral("state.json"))));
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

    void unreadableDatabaseRefusesToStart_data()
    {
        QTest::addColumn<bool>("newerSchema"); // else junk bytes
        QTest::addColumn<QString>("said");
        QTest::newRow("newer schema") << true << QStringLiteral("schema version 99");
        QTest::newRow("not a database") << false << QStringLiteral("state.db");
    }
    void unreadableDatabaseRefusesToStart()
    {
        QFETCH(bool, newerSchema);
        QFETCH(QString, said);
        QTemporaryDir data;
        {
            TestServer first(data.path());
            QVERIFY(first.ok());
        }
        const QString database = data.filePath(QStringLiteral("state.db"));
        if (newerSchema) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("later"));
            db.setDatabaseName(database);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version=99")));
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("later"));
        } else {
            QFile f(database);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray(8192, 'j'));
            QFile::remove(database + QStringLiteral("-wal"));
            QFile::remove(database + QStringLiteral("-shm"));
        }
        const QByteArray before = readAll(database);

        TestServer second(data.path());
        QVERIFY(!second.ok());
        QVERIFY2(second.error().contains(said), qPrintable(second.error()));
        QCOMPARE(readAll(database), before);
        QVERIFY(!QFile::exists(data.filePath(QStringLiteral("listening"))));
    }

    // A state file of the server before the database: imported once, then set aside.
    void importsTheOlderStateFileOnce()
    {
        QTemporaryDir data;
        QVERIFY(QFile::copy(QStringLiteral(":/state/legacy-state.json"), data.filePath(QStringLiteral("state.json"))));
        QFile::setPermissions(data.filePath(QStringLiteral("state.json")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QJsonObject legacy = QJsonDocument::fromJson(readAll(QStringLiteral(":/state/legacy-state.json"))).object();
        const QJsonObject accounts = legacy.value(QStringLiteral("sections")).toObject().value(QStringLiteral("accounts")).toObject();
        QString alice, bob;
        for (auto it = accounts.begin(); it != accounts.end(); ++it)
            (it.value().toObject().value(QStringLiteral("username")).toString() == QLatin1String("alice") ? alice : bob) = it.key();
        const QString aliceKey = accounts.value(alice).toObject().value(QStringLiteral("key")).toString();
        const QString blob = QStringLiteral("0123456789abcdef0123456789abcdef");
        // The file was stored when the state file was written; read it within its retention.
        const qint64 storedMs = legacy.value(QStringLiteral("sections")).toObject().value(QStringLiteral("blobs")).toObject()
                                    .value(blob).toObject().value(QStringLiteral("finishedMs")).toInteger();
        QVERIFY(storedMs > 0);

        for (int start = 0; start < 2; ++start) {
            TestServer server(data.path());
            QVERIFY2(server.ok(), qPrintable(server.error()));
            server.state().setClock([storedMs] { return storedMs + 60000; });
            QVERIFY(!QFile::exists(data.filePath(QStringLiteral("state.json"))));
            QVERIFY(QFile::exists(data.filePath(QStringLiteral("state.json.imported"))));
            QCOMPARE(AccountRecords::lookup(server.state(), QStringLiteral("username:bob")), bob);
            QVERIFY(Contacts::areFriends(server.state(), alice, bob));

            const QString token = server.createSession(alice, aliceKey);
            const QJsonObject synced = server.call({{QStringLiteral("op"), QStringLiteral("sync")},
                                                    {QStringLiteral("v"), 1},
                                                    {QStringLiteral("token"), token},
                                                    {QStringLiteral("after"), 0}});
            const QJsonArray messages = synced.value(QStringLiteral("messages")).toArray();
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages.first().toObject().value(QStringLiteral("from")), QJsonValue(bob));
            QVERIFY(!messages.first().toObject().value(QStringLiteral("box")).toString().isEmpty());

            for (int index : {0, 1}) {
                const QJsonObject got = server.call({{QStringLiteral("op"), QStringLiteral("blob_get")},
                                                     {QStringLiteral("v"), 1},
                                                     {QStringLiteral("token"), token},
                                                     {QStringLiteral("blob"), blob},
                                                     {QStringLiteral("index"), index}});
                const QByteArray box = QByteArray::fromBase64(got.value(QStringLiteral("box")).toString().toLatin1());
                QCOMPARE(box.size(), index == 0 ? 32784 : 7248);
                QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(box, QCryptographicHash::Sha256).toHex()),
                         got.value(QStringLiteral("sha256")).toString());
            }
            // The next message goes on from the imported sequence.
            QCOMPARE(Messages::lastSeq(server.state()), legacy.value(QStringLiteral("counters")).toObject().value(QStringLiteral("messageSeq")).toInteger());
        }
    }

    void damagedStateRefusesToStart()
    {
        QTemporaryDir data;
        {
            TestServer first(data.path());
            QVERIFY(first.ok());
        }
        // An older server's state file that cannot be read is never imported or moved.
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
        // A row larger than a page, so that it needs room the full file does not have.
        const QString pushToken = QString(Push::kMaxTokenLength, u'k');
        const QJsonObject registration{{QStringLiteral("op"), QStringLiteral("push_register")},
                                       {QStringLiteral("token"), token},
                                       {QStringLiteral("enabled"), true},
                                       {QStringLiteral("dnd"), false},
                                       {QStringLiteral("mutedPrivate"), QJsonArray()},
                                       {QStringLiteral("mutedGroups"), QJsonArray()},
                                       {QStringLiteral("platform"), QStringLiteral("ios")},
                                       {QStringLiteral("provider"), QStringLiteral("apns")},
                                       {QStringLiteral("environment"), QStringLiteral("sandbox")},
                                       {QStringLiteral("pushToken"), pushToken}};

        QVERIFY(server.server().store().setFull(true));
        const QJsonObject refused = server.call(registration);
        QCOMPARE(refused.value(QStringLiteral("ok")), QJsonValue(false));
        QCOMPARE(refused.value(QStringLiteral("error")), QJsonValue(QStringLiteral("server_error")));
        QVERIFY(Push::registration(server.state(), uid, QStringLiteral("key-a")).isEmpty());
        QVERIFY(server.state().findSession(token));
        QVERIFY(pings(server));
        QCOMPARE(server.call({{QStringLiteral("op"), QStringLiteral("service_policy")}}).value(QStringLiteral("ok")), QJsonValue(true));

        QVERIFY(server.server().store().setFull(false));
        QCOMPARE(server.call(registration).value(QStringLiteral("ok")), QJsonValue(true));
        QCOMPARE(Push::registration(server.state(), uid, QStringLiteral("key-a")).value(QStringLiteral("pushToken")),
                 QJsonValue(pushToken));
        server.server().stop();
        TestServer again(data.path());
        QVERIFY2(again.ok(), qPrintable(again.error()));
        QCOMPARE(Push::registration(again.state(), uid, QStringLiteral("key-a")).value(QStringLiteral("pushToken")),
                 QJsonValue(pushToken));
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
