// zendra-release: makes the release-signing key pair and signs release manifests.
#include "release/signing.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <sodium.h>

#include <cstdio>

namespace {
int fail(const QString& message)
{
    std::fprintf(stderr, "zendra-release: %s\n", qPrintable(message));
    return 1;
}

int usage()
{
    std::fprintf(stderr, "usage: zendra-release keygen <secret key file> <public key file>\n"
                         "       zendra-release sign <secret key file> <manifest.json> <envelope file>\n");
    return 2;
}

int sign(const QString& keyPath, const QString& manifestPath, const QString& envelopePath)
{
    QFile manifest(manifestPath);
    if (!manifest.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read ") + manifestPath);
    const QByteArray bytes = manifest.readAll();
    QByteArray key = ReleaseTool::readSecretKey(keyPath);
    if (key.isEmpty())
        return fail(QStringLiteral("no secret key in ") + keyPath);
    const QByteArray envelope = ReleaseTool::signEnvelope(bytes, key);
    sodium_memzero(key.data(), size_t(key.size()));
    QSaveFile out(envelopePath);
    if (envelope.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(envelope) != envelope.size() || !out.commit())
        return fail(QStringLiteral("cannot write ") + envelopePath);
    return 0;
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() == 3 && args.at(0) == QStringLiteral("keygen")) {
        const QString error = ReleaseTool::makeKeyPair(args.at(1), args.at(2));
        return error.isEmpty() ? 0 : fail(error);
    }
    if (args.size() == 4 && args.at(0) == QStringLiteral("sign"))
        return sign(args.at(1), args.at(2), args.at(3));
    return usage();
}
