#include "app/accountpage.h"
#include "app/endpoint.h"
#include "core/chatclient.h"
#include "tests/support/accounts.h"
#include "tests/support/files.h"
#include "tests/support/modal.h"
#include "tests/support/signinpage.h"
#include "tests/support/testserver.h"
#include "tests/support/uisettings.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QSpinBox>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using TestFiles::readAll;

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// The server's CA in PEM, padded with text outside any PEM block to `size` bytes.
QByteArray paddedPem(qsizetype size)
{
    QByteArray pem = readAll(TestServer::otherCaFile());
    return pem + QByteArray(size - pem.size() - 1, 'x') + '\n';
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString defaultText()
{
    return Endpoint::defaultHost() + QStringLiteral(":8443");
}

}

class TestEndpoint : public QObject {
    Q_OBJECT

    std::unique_ptr<TempSettings> settings;

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Zendra"));
        QCoreApplication::setApplicationName(QStringLiteral("Zendra"));
    }
    void init() { settings = std::make_unique<TempSettings>(); }
    void cleanup() { settings.reset(); }

    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("shown"); // null: no endpoint
        QTest::newRow("name") << QStringLiteral("example.org") << 8443 << QStringLiteral("example.org:8443");
        QTest::newRow("port in the host field wins") << QStringLiteral("example.org:444") << 8443
                                                     << QStringLiteral("example.org:444");
        QTest::newRow("lower-cased") << QStringLiteral("EXAMPLE.org") << 9000 << QStringLiteral("example.org:9000");
        QTest::newRow("blanks around") << QStringLiteral("  example.org ") << 1 << QStringLiteral("example.org:1");
        QTest::newRow("IPv4") << QStringLiteral("127.0.0.1") << 8443 << QStringLiteral("127.0.0.1:8443");
        QTest::newRow("IPv6") << QStringLiteral("::1") << 8443 << QStringLiteral("[::1]:8443");
        QTest::newRow("IPv6 in brackets") << QStringLiteral("[::1]") << 8443 << QStringLiteral("[::1]:8443");
        QTest::newRow("IPv6 in brackets with port") << QStringLiteral("[::1]:9") << 8443 << QStringLiteral("[::1]:9");
        QTest::newRow("user part") << QStringLiteral("bob@example.org") << 8443 << QString();
        QTest::newRow("trailing slash") << QStringLiteral("example.org/") << 8443 << QString();
        QTest::newRow("path") << QStringLiteral("example.org/chat") << 8443 << QString();
        QTest::newRow("query") << QStringLiteral("example.org?x=1") << 8443 << QString();
        QTest::newRow("empty query") << QStringLiteral("example.org?") << 8443 << QString();
        QTest::newRow("fragment") << QStringLiteral("example.org#top") << 8443 << QString();
        QTest::newRow("trailing colon") << QStringLiteral("example.org:") << 8443 << QString();
        QTest::newRow("port 0") << QStringLiteral("example.org:0") << 8443 << QString();
        QTest::newRow("port too large") << QStringLiteral("example.org:65536") << 8443 << QString();
        QTest::newRow("blank") << QStringLiteral("   ") << 8443 << QString();
        QTest::newRow("empty") << QString() << 8443 << QString();
        QTest::newRow("space inside") << QStringLiteral("exa mple.org") << 8443 << QString();
    }
    void parses()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        QFETCH(QString, shown);
        const auto endpoint = endpointFor(text, port);
        QCOMPARE(endpoint.has_value(), !shown.isNull());
        if (endpoint)
            QCOMPARE(endpoint->display(), shown);
    }

    void certificateKeyFollowsTheEndpointText()
    {
        const QString key = certificateSetting(QStringLiteral("[::1]:8443"));
        QCOMPARE(key, QStringLiteral("server/certificates/") + sha256Hex("[::1]:8443"));
        QCOMPARE(certificateSetting(endpointFor(QStringLiteral("::1"), 8443)->display()), key);
        QCOMPARE(certificateSetting(endpointFor(QStringLiteral("[::1]"), 8443)->display()), key);
    }

    void importsOnlyPublicPemWithinTheLimit_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message"); // empty: imported
        const QString size = QStringLiteral("请选择 256 KiB 以内的 PEM 证书文件。");
        const QString key = QStringLiteral("请仅选择公开证书。此文件包含私钥，无法导入。");
        const QByteArray pem = readAll(TestServer::otherCaFile());
        QTest::newRow("exactly 256 KiB") << paddedPem(262144) << QString();
        QTest::newRow("one byte more") << paddedPem(262145) << size;
        QTest::newRow("private key, small") << QByteArray(pem + "-----BEGIN PRIVATE KEY-----\n") << key;
        QTest::newRow("private key in a large file")
            << QByteArray(paddedPem(262000) + "-----BEGIN EC PRIVATE KEY-----\n" + QByteArray(300000, 'x')) << key;
        QTest::newRow("private key past the read limit")
            << QByteArray(paddedPem(262145) + "-----BEGIN PRIVATE KEY-----\n") << size;
        QTest::newRow("DER") << QSslCertificate(pem).toDer() << size;
        QTest::newRow("no certificate") << QByteArray("hello\n") << size;
    }
    void importsOnlyPublicPemWithinTheLimit()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString source = writeFile(dir.filePath(QStringLiteral("ca.crt")), content);
        QVERIFY(!source.isEmpty());
        QString saved;
        QCOMPARE(importCertificate(source, dir.filePath(QStringLiteral("store")), saved), message);
        if (message.isEmpty()) {
            const QByteArray pem = QSslCertificate::fromData(content).first().toPem();
            QCOMPARE(readAll(saved), pem);
            QCOMPARE(saved, dir.filePath(QStringLiteral("store/")) + sha256Hex(pem) + QStringLiteral(".pem"));
        } else {
            QVERIFY(saved.isEmpty());
            QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("store"))));
        }
    }

    void importKeepsEveryCertificateInOrder()
    {
        QTemporaryDir dir;
        TestServer server;
        const QByteArray first = readAll(server.caFile());
        const QByteArray second = readAll(TestServer::otherCaFile());
        const QByteArray bundle = first + "comment between\n" + second + first;
        QString saved;
        QVERIFY(importCertificate(writeFile(dir.filePath(QStringLiteral("bundle.pem")), bundle), dir.path(), saved)
                    .isEmpty());
        const QByteArray expected = QSslCertificate(first).toPem() + QSslCertificate(second).toPem()
            + QSslCertificate(first).toPem();
        QCOMPARE(readAll(saved), expected);
        QCOMPARE(QFileInfo(saved).fileName(), sha256Hex(expected) + QStringLiteral(".pem"));

        // The same content lands on the same name.
        QString again;
        QVERIFY(importCertificate(writeFile(dir.filePath(QStringLiteral("copy.pem")), expected), dir.path(), again)
                    .isEmpty());
        QCOMPARE(again, saved);
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.pem")}).size(), 3); // two sources, one copy
    }

    // The folder of imported certificates is the owner's alone, new or left wider before.
    void importFolderIsOwnerOnly()
    {
        QTemporaryDir dir;
        const TestFiles::Umask wide;
        const QString fresh = dir.filePath(QStringLiteral("data/certificates"));
        const QString wider = dir.filePath(QStringLiteral("wider"));
        QVERIFY(QDir().mkpath(wider));
        QCOMPARE(TestFiles::modeOf(wider), 0755);
        for (const QString& folder : {fresh, wider}) {
            QString saved;
            QVERIFY(importCertificate(TestServer::otherCaFile(), folder, saved).isEmpty());
            QCOMPARE(TestFiles::modeOf(folder), 0700);
        }
        QCOMPARE(TestFiles::modeOf(dir.filePath(QStringLiteral("data"))), 0700);
    }

    void importErrors()
    {
        QTemporaryDir dir;
        QString saved;
        QCOMPARE(importCertificate(dir.filePath(QStringLiteral("missing.pem")), dir.path(), saved),
                 QStringLiteral("无法读取所选证书。"));
        // A file where the folder should be: no folder can be made there, whoever runs the test.
        const QString blocker = writeFile(dir.filePath(QStringLiteral("blocker")), "x");
        QCOMPARE(importCertificate(TestServer::otherCaFile(), blocker + QStringLiteral("/certificates"), saved),
                 QStringLiteral("无法在本机保存所选证书。"));
        QVERIFY(saved.isEmpty());
    }

    // Through the page: the dialog's answer is imported into the data folder and remembered for
    // the endpoint; a failed save leaves field and settings as they were.
    void pageImportsIntoTheDataFolder()
    {
        const auto previous = AccountPage::chooseFile;
        QString answer = TestServer::otherCaFile();
        QString title;
        AccountPage::chooseFile = [&](QWidget*, const QString& t) {
            title = t;
            return answer;
        };
        SignInPage p(QStringLiteral("example.org"), QStringLiteral("8443"), QString());
        p.widget<QToolButton>("browseCertificate")->click();
        QCOMPARE(title, QStringLiteral("选择服务器信任证书"));
        const QString saved = p.field("certificatePath")->text();
        QVERIFY(saved.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                                 + QStringLiteral("/certificates/")));
        QVERIFY(saved.startsWith(settings->dataPath()));
        QCOMPARE(QSettings().value(certificateSetting(QStringLiteral("example.org:8443"))).toString(), saved);

        // The data folder cannot be made: nothing changes.
        QDir(settings->dataPath()).removeRecursively();
        QVERIFY(!writeFile(settings->dataPath(), "a file, not a folder").isEmpty());
        answer = writeFile(settings->path() + QStringLiteral("/other.pem"), readAll(TestServer::otherCaFile()) + "\n");
        p.widget<QToolButton>("browseCertificate")->click();
        QCOMPARE(p.status(), QStringLiteral("无法在本机保存所选证书。"));
        QCOMPARE(p.field("certificatePath")->text(), saved);
        QCOMPARE(QSettings().value(certificateSetting(QStringLiteral("example.org:8443"))).toString(), saved);

        // An empty answer does nothing.
        answer.clear();
        p.page->showError(QStringLiteral("kept"));
        p.widget<QToolButton>("browseCertificate")->click();
        QCOMPARE(p.status(), QStringLiteral("kept"));
        AccountPage::chooseFile = previous;
    }

    void destinationLabel_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("ca");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("text");
        const QString upper = Endpoint::defaultHost().toUpper();
        QTest::newRow("default in capitals") << upper << 8443 << QString() << false
                                             << QStringLiteral("服务器  ") + defaultText();
        QTest::newRow("default with certificate") << Endpoint::defaultHost() << 8443 << QStringLiteral("/x.pem") << true
                                                  << QStringLiteral("服务器  ") + defaultText();
        QTest::newRow("default host, other port")
            << Endpoint::defaultHost() << 443 << QString() << true
            << QStringLiteral("服务器  ") + Endpoint::defaultHost() + QStringLiteral(":443");
        QTest::newRow("no endpoint") << QStringLiteral("a@b") << 8443 << QString() << true
                                     << QStringLiteral("请输入有效的服务器地址");
    }
    void destinationLabel()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, ca);
        QFETCH(bool, visible);
        QFETCH(QString, text);
        SignInPage p(QStringLiteral("other.example"), QStringLiteral("8443"), QString());
        p.field("serverHost")->setText(host);
        p.widget<QSpinBox>("serverPort")->setValue(port);
        p.field("certificatePath")->setText(ca);
        auto* label = p.widget<QLabel>("destination");
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->isVisibleTo(p.page.get()), visible);
        QCOMPARE(label->text(), text);
    }

    // The default server asks nothing; any other asks once until a field is edited; cancelling
    // configures nothing and shows nothing.
    void confirmation()
    {
        TestServer server;
        QVERIFY(server.ok());
        SignInPage p(Endpoint::defaultHost().toUpper(), QStringLiteral("8443"), QString());
        QVERIFY(p.page->configure());
        QCOMPARE(p.client.serverHost(), Endpoint::defaultHost());
        QVERIFY(!p.widget<QLabel>("destination")->isVisibleTo(p.page.get()));

        p.widget<QSpinBox>("serverPort")->setValue(443);
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        answerMessageBox(QStringLiteral("取消"), &text, &format);
        p.page->showError(QStringLiteral("kept"));
        QVERIFY(!p.page->configure());
        QCOMPARE(text, QStringLiteral("连接 %1 后，该服务器的运营者可获知你的 IP 地址及账号。请使用独立密码。"
                                      "好友和聊天记录保存在各自的服务器。")
                           .arg(Endpoint::defaultHost() + QStringLiteral(":443")));
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(p.status(), QStringLiteral("kept"));
        QCOMPARE(p.client.serverPort(), quint16(8443));

        // The test server: accepted once, then silent for sign-in and the connection test.
        p.field("serverHost")->setText(server.host());
        p.widget<QSpinBox>("serverPort")->setValue(server.port());
        p.field("certificatePath")->setText(server.caFile());
        answerMessageBox(QStringLiteral("切换服务器"));
        QVERIFY(p.page->configure());
        QCOMPARE(p.client.serverPort(), server.port());
        QCOMPARE(p.client.caFilePath(), server.caFile());
        p.button("testConnection")->click();
        QTRY_COMPARE_WITH_TIMEOUT(p.status(), QStringLiteral("服务器证书和协议版本验证通过。"), 10000);
        QVERIFY(p.page->configure());

        // An edit, even back to the same text, asks again.
        p.field("certificatePath")->setText(server.caFile() + u' ');
        answerMessageBox(QStringLiteral("取消"));
        QVERIFY(!p.page->configure());
    }

    void certificateConfirmationForTheDefaultHost()
    {
        SignInPage p(Endpoint::defaultHost(), QStringLiteral("8443"), QStringLiteral("/tmp/custom.pem"));
        QString text;
        answerMessageBox(QStringLiteral("使用此证书"), &text);
        QVERIFY(p.page->configure());
        QCOMPARE(text, QStringLiteral("已为 %1 选择自定义信任证书。请确认这是你要使用的证书。").arg(defaultText()));
        QCOMPARE(p.client.caFilePath(), QStringLiteral("/tmp/custom.pem"));
    }

    // Two actions on one endpoint configure the client once: a second configure would end a
    // session in progress.
    void unchangedEndpointKeepsTheSession()
    {
        TestServer server;
        QVERIFY(server.ok());
        SignInPage p(server);
        QVERIFY(p.confirmServer()); // the device identity is kept per server
        QVERIFY(!Accounts::registerUser(server, p.client, QStringLiteral("alice")).isEmpty());
        p.type(QStringLiteral("alice"), Accounts::kPassword);
        p.button("loginButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!p.client.uid().isEmpty(), 10000);
        QVERIFY(p.page->configure());
        QVERIFY(!p.client.uid().isEmpty());
    }

    void savesTheEndpointAfterSignIn()
    {
        TestServer server;
        QVERIFY(server.ok());
        const QString typed = QStringLiteral(" %1:%2 ").arg(server.host()).arg(server.port());
        {
            SignInPage p(server);
            QVERIFY(p.confirmServer()); // the device identity is kept per server
            QVERIFY(!Accounts::registerUser(server, p.client, QStringLiteral("alice")).isEmpty());
            p.field("serverHost")->setText(typed);
            p.widget<QSpinBox>("serverPort")->setValue(8443);
            p.field("certificatePath")->setText(server.caFile());
            QVERIFY(p.confirmServer());
            p.type(QStringLiteral("alice"), Accounts::kPassword);
            p.button("loginButton")->click();
            QTRY_VERIFY_WITH_TIMEOUT(!p.client.uid().isEmpty(), 10000);
        }
        QSettings stored;
        QCOMPARE(stored.value(QStringLiteral("server/host")).toString(), typed.trimmed());
        QCOMPARE(stored.value(QStringLiteral("server/port")).toInt(), 8443);

        SignInPage next{QString(), QString(), QString()};
        QCOMPARE(next.field("serverHost")->text(), typed.trimmed());
        QCOMPARE(next.page->destination(), QStringLiteral("%1:%2").arg(server.host()).arg(server.port()));
        QCOMPARE(next.field("certificatePath")->text(), server.caFile());
    }

    void startValues_data()
    {
        QTest::addColumn<QString>("host"); // null: not set
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("label");
        QTest::newRow("nothing set") << QString() << QString() << Endpoint::defaultHost() << 8443
                                     << QStringLiteral("服务器  ") + defaultText();
        QTest::newRow("empty host") << QStringLiteral("") << QStringLiteral("8443") << QString() << 8443
                                    << QStringLiteral("请输入有效的服务器地址");
        QTest::newRow("port not a number") << QStringLiteral("example.org") << QStringLiteral("eighty") << QStringLiteral("example.org")
                                           << 1 << QStringLiteral("服务器  example.org:1");
        QTest::newRow("port too large") << QStringLiteral("example.org") << QStringLiteral("70000") << QStringLiteral("example.org")
                                        << 65535 << QStringLiteral("服务器  example.org:65535");
    }
    void startValues()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, field);
        QFETCH(int, value);
        QFETCH(QString, label);
        SignInPage p(host, port, QString());
        QCOMPARE(p.field("serverHost")->text(), field);
        QCOMPARE(p.widget<QSpinBox>("serverPort")->value(), value);
        QCOMPARE(p.widget<QLabel>("destination")->text(), label);
    }

    void migratesTheOldCertificateSetting_data()
    {
        QTest::addColumn<bool>("hostStored");
        QTest::addColumn<bool>("alreadyRemembered");
        QTest::newRow("copied") << true << false;
        QTest::newRow("no stored host") << false << false;
        QTest::newRow("already remembered") << true << true;
    }
    void migratesTheOldCertificateSetting()
    {
        QFETCH(bool, hostStored);
        QFETCH(bool, alreadyRemembered);
        const QString key = certificateSetting(QStringLiteral("old.example:9443"));
        {
            QSettings s;
            s.setValue(QStringLiteral("server/ca"), QStringLiteral("/old/ca.pem"));
            if (hostStored)
                s.setValue(QStringLiteral("server/host"), QStringLiteral("OLD.example"));
            s.setValue(QStringLiteral("server/port"), 9443);
            if (alreadyRemembered)
                s.setValue(key, QStringLiteral("/newer.pem"));
        }
        // The environment names another server: the migration follows what was stored.
        SignInPage p(QStringLiteral("env.example"), QStringLiteral("8443"), QString());
        QSettings s;
        QVERIFY(!s.contains(QStringLiteral("server/ca")));
        QCOMPARE(s.value(key).toString(), alreadyRemembered ? QStringLiteral("/newer.pem")
                                          : hostStored     ? QStringLiteral("/old/ca.pem")
                                                           : QString());
        QVERIFY(p.field("certificatePath")->text().isEmpty());
        p.field("serverHost")->setText(QStringLiteral("old.example:9443"));
        QCOMPARE(p.field("certificatePath")->text(), s.value(key).toString());
    }

    void certificatePathFollowsTheEndpoint()
    {
        SignInPage p(QStringLiteral("a.example"), QStringLiteral("8443"), QString());
        p.field("certificatePath")->setText(QStringLiteral("/a.pem"));
        p.field("serverHost")->setText(QStringLiteral("b.example"));
        QVERIFY(p.field("certificatePath")->text().isEmpty());
        p.field("certificatePath")->setText(QStringLiteral("/b.pem"));
        p.field("serverHost")->setText(QStringLiteral("a.example"));
        QCOMPARE(p.field("certificatePath")->text(), QStringLiteral("/a.pem"));
        p.field("serverHost")->setText(QStringLiteral("b.example:8443"));
        QCOMPARE(p.field("certificatePath")->text(), QStringLiteral("/b.pem"));

        // An edit of the server drops what was typed for the old one.
        p.type(QStringLiteral("alice"), QStringLiteral("secret"));
        p.widget<QCheckBox>("retainCredential")->setChecked(true);
        p.widget<QSpinBox>("serverPort")->setValue(9000);
        QVERIFY(p.field("password")->text().isEmpty());
        QVERIFY(!p.widget<QCheckBox>("retainCredential")->isChecked());
        QCOMPARE(p.field("identity")->text(), QStringLiteral("alice"));
    }

    // Restore keeps the path of the endpoint left and forgets the default's.
    void restoreDefaultServer()
    {
        QSettings().setValue(certificateSetting(defaultText()), QStringLiteral("/default.pem"));
        SignInPage p(QStringLiteral("a.example"), QStringLiteral("8443"), QString());
        p.field("certificatePath")->setText(QStringLiteral("/a.pem"));
        p.field("password")->setText(QStringLiteral("secret"));
        p.button("restoreServer")->click();
        QCOMPARE(p.field("serverHost")->text(), Endpoint::defaultHost());
        QCOMPARE(p.widget<QSpinBox>("serverPort")->value(), 8443);
        QVERIFY(p.field("certificatePath")->text().isEmpty());
        QVERIFY(p.field("password")->text().isEmpty());
        QVERIFY(!p.widget<QLabel>("destination")->isVisibleTo(p.page.get()));
        QSettings s;
        QCOMPARE(s.value(certificateSetting(QStringLiteral("a.example:8443"))).toString(), QStringLiteral("/a.pem"));
        QVERIFY(!s.contains(certificateSetting(defaultText())));
    }

    void actionWithoutEndpointShowsTheAddressMessage()
    {
        SignInPage p(QStringLiteral("example.org:"), QStringLiteral("8443"), QString());
        p.type(QStringLiteral("alice"), QStringLiteral("secret"));
        p.button("loginButton")->click();
        QCOMPARE(p.status(), QStringLiteral("地址应为域名、IPv4 或 IPv6，端口范围为 1–65535。"));
        QVERIFY(!p.busy());
        QVERIFY(p.client.serverHost().isEmpty());
    }
};

QTEST_MAIN(TestEndpoint)
#include "tst_endpoint.moc"
