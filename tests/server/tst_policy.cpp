/*
 * Runs the real server program and checks from outside how a policy file changes the statement
 * clients see. Running starts the process on a data folder and reads its port from a file there;
 * statement() connects a ChatClient to that port with the folder's ca.pem, and the text received
 * is compared with expected(). The port reads as 0 until the server listens, so a test waits for
 * it before connecting. For rejected files the exit code, the error output and the absent port
 * file are checked instead.
 */
#include "core/chatclient.h"
#include "tests/support/files.h"
#include "tests/support/profile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// zendra-server started on a free port with its data in `data`.
struct Running {
    QProcess process;
    QString data;

    Running(const QString& data, const QStringList& extra)
        : data(data)
    {
        // Keeps standard error apart from normal output, since the tests search it for the
        // message.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        // Port 0 lets the system pick a free one, so parallel runs do not collide. start() does
        // not wait for the server to be ready; callers poll port() for that.
        process.start(QStringLiteral(ZENDRA_SERVER_BINARY),
                      QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), data}
                          + extra);
    }
    ~Running()
    {
        // Asks politely first and kills after ten seconds. A process that has already exited, as
        // with a bad policy file, skips this.
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000))
                process.kill();
        }
        // Also waits after a kill, so the process is gone before QProcess is destroyed or another
        // server opens the same folder.
        process.waitForFinished(10000);
    }
    QString listeningFile() const { return QDir(data).filePath(QStringLiteral("listening")); }
    quint16 port() const
    {
        // Gives 0 while the file is missing, empty or not a number, so a caller can poll until the
        // value is non-zero.
        QFile f(listeningFile());
        return f.open(QIODevice::ReadOnly) ? quint16(f.readAll().trimmed().toUInt()) : 0;
    }
};

// The statement a client shows for the server of `data` listening on `port`.
QString statement(const QString& data, quint16 port)
{
    // Declared before the client and therefore destroyed after it.
    TempProfile profile;
    ChatClient client;
    client.configure(QStringLiteral("127.0.0.1"), port, QDir(data).filePath(QStringLiteral("ca.pem")));
    // Both spies are attached before the request, so an early answer is not missed.
    QSignalSpy received(&client, &ChatClient::servicePolicyReceived);
    QSignalSpy failed(&client, &ChatClient::failed);
    client.requestServicePolicy();
    // Waiting for either signal ends the test quickly on a failure. A failure or timeout returns
    // an empty string, which cannot equal expected().
    if (!QTest::qWaitFor([&] { return !received.isEmpty() || !failed.isEmpty(); }, 10000) || received.isEmpty())
        return {};
    return received.first().at(0).toString();
}

QString expected(quint16 port, const QString& who, const QString& region, int historyDays)
{
    // The four-string arg() fills all places in one pass, so a "%3" inside `who` stays as it is.
    // Chained arg() calls would replace it with the region. That is why the numbers are turned
    // into strings first.
    return QStringLiteral("服务器 127.0.0.1（端口 %1）\n运营者：%2\n运营地区：%3\n投诉渠道：请联系运行本服务器的人\n"
                          "处理与复核：由运行者人工处理\n\n在线聊天密文保留 %4 天，本服灾难恢复备份保留 7 天，举报材料保留 30 天。"
                          "\n\n登录后可从「帮助」举报用户或群，并在账号处置页面申诉。")
        .arg(QString::number(port), who, region, QString::number(historyDays));
}

}

class TestPolicy : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // The file's fields replace the defaults they name for that run only; a later start without
    // the option answers the defaults again, although the state is kept in the same folder.
    void fileSetsTheStatement()
    {
        const QString data = m_dir.filePath(QStringLiteral("run"));
        const QString file = m_dir.filePath(QStringLiteral("policy.json"));
        // The "%3" in the operator's name checks that the text is shown literally and not taken
        // for a placeholder.
        QVERIFY(TestFiles::writeFile(file, R"({"operator": "Example Ops %3", "region": "Frankfurt", "historyDays": 7})"));
        {
            // The inner scope stops this server before the next one starts on the same data
            // folder.
            Running server(data, {QStringLiteral("--policy"), file});
            QTRY_VERIFY_WITH_TIMEOUT(server.port() != 0, 20000);
            QCOMPARE(statement(data, server.port()),
                     expected(server.port(), QStringLiteral("Example Ops %3"), QStringLiteral("Frankfurt"), 7));
        }
        Running again(data, {});
        QTRY_VERIFY_WITH_TIMEOUT(again.port() != 0, 20000);
        QCOMPARE(statement(data, again.port()),
                 expected(again.port(), QStringLiteral("本机参考服务器"), QStringLiteral("本机"), 30));
    }

    // A file the server cannot take stops it before it listens, naming the file and the fault.
    void badFileStopsTheServer_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<QString>("says");
        // Each row pairs a faulty file with a part of the message it must cause; for a bad member
        // that is its quoted name.
        QTest::newRow("missing") << QByteArray() << QStringLiteral("cannot read");
        QTest::newRow("not JSON") << QByteArray("operator: me") << QStringLiteral("not JSON");
        QTest::newRow("array") << QByteArray(R"(["me"])") << QStringLiteral("one JSON object");
        // Member names are case-sensitive, and an unknown one is an error instead of being
        // ignored.
        QTest::newRow("misspelt member") << QByteArray(R"({"historydays": 7})") << QStringLiteral("\"historydays\"");
        QTest::newRow("number for a text") << QByteArray(R"({"operator": 7})") << QStringLiteral("\"operator\"");
        QTest::newRow("negative days") << QByteArray(R"({"backupDays": -1})") << QStringLiteral("\"backupDays\"");
        QTest::newRow("fractional days") << QByteArray(R"({"evidenceDays": 1.5})") << QStringLiteral("\"evidenceDays\"");
        QTest::newRow("days as text") << QByteArray(R"({"historyDays": "7"})") << QStringLiteral("\"historyDays\"");
    }
    void badFileStopsTheServer()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, says);
        // One data folder per row, so a port file left by another row cannot affect the last
        // check.
        const QString data = m_dir.filePath(QStringLiteral("bad-") + QString::fromLatin1(QTest::currentDataTag()));
        const QString file = m_dir.filePath(QStringLiteral("bad.json"));
        // The rows share this path; without the removal, "missing" would depend on running before
        // the others.
        QFile::remove(file);
        if (!content.isEmpty())
            QVERIFY(TestFiles::writeFile(file, content));

        Running server(data, {QStringLiteral("--policy"), file});
        QVERIFY(server.process.waitForFinished(20000));
        // Rules out a crash: the server has to refuse the file and exit by itself with a non-zero
        // code.
        QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
        QVERIFY(server.process.exitCode() != 0);
        const QString err = QString::fromUtf8(server.process.readAllStandardError());
        QVERIFY2(err.contains(file) && err.contains(says), qPrintable(err));
        QVERIFY(!QFile::exists(server.listeningFile()));
    }
};

QTEST_GUILESS_MAIN(TestPolicy)
#include "tst_policy.moc"
