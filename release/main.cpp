// zendra-release: makes the release-signing key pair, packs update packages and signs releases.
#include "release/package.h"
#include "release/signing.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <sodium.h>

#include <cstdio>

namespace {
// Hands back exit status 1, so a caller can report and leave in a single return statement.
int fail(const QString& message)
{
    std::fprintf(stderr, "zendra-release: %s\n", qPrintable(message));
    return 1;
}

// Exit status 2 keeps a wrong command line apart from a command that ran and failed with 1.
int usage()
{
    std::fprintf(stderr,
                 "usage: zendra-release keygen <secret key file> <public key file>\n"
                 "       zendra-release sign <secret key file> <manifest.json> <envelope file>\n"
                 "       zendra-release pack <directory> <package.zdu>\n"
                 "       zendra-release release <secret key file> <directory> <version> <release folder>\n");
    return 2;
}

// The secret key of a file, wiped when the holder goes.
struct SecretKey {
    // An unusable file leaves bytes empty, so callers test that before use. Don't copy bytes out
    // of the holder: data() detaches a shared array, and the wipe would then clear only the
    // holder's own copy.
    explicit SecretKey(const QString& path) : bytes(ReleaseTool::readSecretKey(path)) {}
    ~SecretKey() { sodium_memzero(bytes.data(), size_t(bytes.size())); }
    QByteArray bytes;
};

// Opens the manifest before the key, so a mistyped manifest path never loads the secret. The bytes
// are signed just as read, without being parsed as JSON.
int sign(const QString& keyPath, const QString& manifestPath, const QString& envelopePath)
{
    QFile manifest(manifestPath);
    if (!manifest.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read ") + manifestPath);
    const SecretKey key(keyPath);
    if (key.bytes.isEmpty())
        return fail(QStringLiteral("no secret key in ") + keyPath);
    const QByteArray envelope = ReleaseTool::signEnvelope(manifest.readAll(), key.bytes);
    QSaveFile out(envelopePath);
    // An empty envelope stops the chain before anything is opened. QSaveFile replaces the target
    // only at commit, so a failed write leaves an earlier envelope as it was.
    if (envelope.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(envelope) != envelope.size() || !out.commit())
        return fail(QStringLiteral("cannot write ") + envelopePath);
    return 0;
}

int pack(const QString& tree, const QString& packagePath)
{
    ReleaseTool::Packed packed;
    if (const QString error = ReleaseTool::pack(tree, packagePath, packed); !error.isEmpty())
        return fail(error);
    // These are the values writeRelease puts into the manifest fields of the same names.
    std::printf("sha256 %s\nbytes %lld\ntree %s\n", qPrintable(packed.sha256), qlonglong(packed.bytes),
                qPrintable(packed.tree));
    return 0;
}

int release(const QString& keyPath, const QString& tree, const QString& version, const QString& folder)
{
    bool numeric = false;
    // "12" gives 12; "1.2" and an empty text leave numeric false, while "0" and "-3" parse but
    // fall to the lower bound.
    const int number = version.toInt(&numeric);
    if (!numeric || number < 1)
        return fail(QStringLiteral("not a version: ") + version);
    const SecretKey key(keyPath);
    if (key.bytes.isEmpty())
        return fail(QStringLiteral("no secret key in ") + keyPath);
    // Only the version is given here. writeRelease fills in the rest and hands the whole manifest
    // back, which is what gets printed.
    QJsonObject manifest{{QStringLiteral("version"), number}};
    if (const QString error = ReleaseTool::writeRelease(tree, folder, manifest, key.bytes); !error.isEmpty())
        return fail(error);
    std::printf("%s\n", QJsonDocument(manifest).toJson(QJsonDocument::Compact).constData());
    return 0;
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The program name is dropped but the command stays, so the sizes below are one more than the
    // operands: sign takes three and needs 4. With no arguments value(0) is an empty string and
    // control reaches usage().
    const QStringList args = QCoreApplication::arguments().mid(1);
    const QString command = args.value(0);
    if (command == QStringLiteral("keygen") && args.size() == 3) {
        const QString error = ReleaseTool::makeKeyPair(args.at(1), args.at(2));
        return error.isEmpty() ? 0 : fail(error);
    }
    if (command == QStringLiteral("sign") && args.size() == 4)
        return sign(args.at(1), args.at(2), args.at(3));
    if (command == QStringLiteral("pack") && args.size() == 3)
        return pack(args.at(1), args.at(2));
    if (command == QStringLiteral("release") && args.size() == 5)
        return release(args.at(1), args.at(2), args.at(3), args.at(4));
    return usage();
}
