/*
 * Runs the release tool as a separate process and judges it by its exit code, its standard output
 * and the files it writes. One test makes a key pair, signs a manifest and checks the signature
 * with libsodium itself. The other packs and releases the same folder twice, named once by a
 * relative and once by an absolute path, and compares the results byte for byte. Both tests share
 * one temporary directory for the whole run, so their file names must not collide.
 */
#include "tests/support/files.h"

#include <QtTest>

#include <sodium.h>

// The release tool as a release manager runs it.
class TestReleaseTool : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;

    // Gives -1 when the tool does not start, crashes or runs longer than 20 seconds, so such a run
    // matches none of the expected codes 0, 1 and 2. With an empty workingDirectory the tool runs
    // in the test's own.
    int run(const QStringList& arguments, const QString& workingDirectory = {}, QByteArray* output = nullptr)
    {
        QProcess tool;
        tool.setWorkingDirectory(workingDirectory);
        tool.start(QStringLiteral(ZENDRA_RELEASE_TOOL), arguments);
        if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit)
            return -1;
        if (output)
            *output = tool.readAllStandardOutput();
        return tool.exitCode();
    }

    // A file that cannot be opened reads as empty, so comparing two reads proves something only
    // once one of them is known to hold data.
    QByteArray read(const QString& name)
    {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void keysAndSignature()
    {
        QVERIFY(dir.isValid());
        QVERIFY(sodium_init() >= 0);
        const QString secret = dir.filePath(QStringLiteral("keys/release.key"));
        const QString pub = dir.filePath(QStringLiteral("keys/release.pub"));
        QCOMPARE(run({"keygen", secret, pub}), 0);
        const QByteArray secretText = read(QStringLiteral("keys/release.key"));
        const QByteArray publicText = read(QStringLiteral("keys/release.pub"));
        // The public key is 32 bytes, written as 64 lowercase hex digits and a newline; the secret
        // key is 64 bytes and so 128 digits.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}\n$")).match(QString::fromLatin1(publicText)).hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{128}\n$")).match(QString::fromLatin1(secretText)).hasMatch());
        QCOMPARE(TestFiles::modeOf(secret), 0600);

        // A second run would lose the key that signed the releases out there.
        QCOMPARE(run({"keygen", secret, pub}), 1);
        // The existing secret alone must cause the refusal, even when the public path is still
        // free.
        QCOMPARE(run({"keygen", secret, dir.filePath(QStringLiteral("other.pub"))}), 1);
        QCOMPARE(read(QStringLiteral("keys/release.key")), secretText);
        QCOMPARE(read(QStringLiteral("keys/release.pub")), publicText);

        // The envelope carries the exact manifest bytes, whitespace and member order included.
        const QByteArray manifest = "{ \"version\": 10401,\n  \"format\": 1 }\n";
        QFile file(dir.filePath(QStringLiteral("manifest.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(manifest);
        file.close();
        QCOMPARE(run({"sign", secret, file.fileName(), dir.filePath(QStringLiteral("envelope.json"))}), 0);
        const QJsonObject envelope = QJsonDocument::fromJson(read(QStringLiteral("envelope.json"))).object();
        const QByteArray body = QByteArray::fromBase64(envelope.value(u"manifest").toString().toLatin1());
        const QByteArray signature = QByteArray::fromBase64(envelope.value(u"signature").toString().toLatin1());
        const QByteArray key = QByteArray::fromHex(publicText.trimmed());
        QCOMPARE(body, manifest);
        QCOMPARE(signature.size(), qsizetype(crypto_sign_BYTES));
        // The signature covers the decoded manifest bytes, not their base64 text, and must hold
        // under the key read from the .pub file. The call returns 0 on a match.
        QCOMPARE(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                             reinterpret_cast<const unsigned char*>(body.constData()),
                                             size_t(body.size()), reinterpret_cast<const unsigned char*>(key.constData())),
                 0);

        // A complete command given the public key file as its secret exits with 1; a command
        // without its arguments exits with 2.
        QCOMPARE(run({"sign", pub, file.fileName(), dir.filePath(QStringLiteral("other.json"))}), 1);
        QCOMPARE(run({"sign"}), 2);
    }

    // A folder named relative to the working directory packs and releases as its absolute path does.
    void relativeDirectories()
    {
        QVERIFY(dir.isValid());
        const QString secret = dir.filePath(QStringLiteral("rel/release.key"));
        QCOMPARE(run({"keygen", secret, dir.filePath(QStringLiteral("rel/release.pub"))}), 0);
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("src/lib")));
        for (const char* name : {"src/Zendra", "src/.DS_Store", "src/lib/libz.so.1"}) {
            QFile file(dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(name);
        }
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("src/Zendra")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // The target is relative to the link's own folder, so the link leads to src/lib/libz.so.1.
        QVERIFY(QFile::link(QStringLiteral("libz.so.1"), dir.filePath(QStringLiteral("src/lib/libz.so"))));

        QByteArray relative, absolute;
        QCOMPARE(run({"pack", "src", "relative.zdu"}, dir.path(), &relative), 0);
        QCOMPARE(run({"pack", dir.filePath(QStringLiteral("src")), dir.filePath(QStringLiteral("absolute.zdu"))}, {}, &absolute), 0);
        QCOMPARE(relative, absolute);
        // Two missing archives would compare equal as empty, so one must be shown to hold data
        // first.
        QVERIFY(!read(QStringLiteral("relative.zdu")).isEmpty());
        QCOMPARE(read(QStringLiteral("relative.zdu")), read(QStringLiteral("absolute.zdu")));

        QCOMPARE(run({"release", secret, "src", "10401", "out-relative"}, dir.path()), 0);
        QCOMPARE(run({"release", secret, dir.filePath(QStringLiteral("src")), "10401", dir.filePath(QStringLiteral("out-absolute"))}), 0);
        QVERIFY(!read(QStringLiteral("out-relative/zendra-10401.json")).isEmpty());
        QCOMPARE(read(QStringLiteral("out-relative/zendra-10401.json")), read(QStringLiteral("out-absolute/zendra-10401.json")));
        // The release must carry the same archive that pack wrote for this folder.
        QCOMPARE(read(QStringLiteral("out-relative/zendra-10401.zdu")), read(QStringLiteral("absolute.zdu")));
    }
};

QTEST_GUILESS_MAIN(TestReleaseTool)
#include "tst_tool.moc"
