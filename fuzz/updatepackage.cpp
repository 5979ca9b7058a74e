// An update package as a download brings it, extracted into a staging directory. Whatever the
// bytes, nothing is written outside that directory, and once a refused package's directory is
// removed as staging removes it, nothing of the package is left.
#include "fuzz/support.h"
#include "updates/updates_p.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace {
QStringList listing(const QString& path)
{
    QStringList entries;
    QDirIterator walk(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        entries.append(walk.next());
    return entries;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::setUp();
    static QTemporaryDir area;
    const QString outside = area.filePath(QStringLiteral("outside"));
    const QString packagePath = area.filePath(QStringLiteral("package.zdu"));
    QDir(outside).removeRecursively();
    FUZZ_CHECK(QDir().mkpath(outside));
    const QByteArray bytes = Fuzz::bytes(data, size);
    {
        QFile file(packagePath);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
    }
    QFile package(packagePath);
    FUZZ_CHECK(package.open(QIODevice::ReadOnly));
    // The package's own digest, so the records' rules decide and not a mismatch at the end.
    const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    QTemporaryDir staging(outside + QStringLiteral("/.incoming-XXXXXX"));
    FUZZ_CHECK(staging.isValid());
    const bool extracted = Updates::extract(package, QDir(staging.path()), sha256);
    for (const QString& path : listing(outside))
        FUZZ_CHECK(path == staging.path() || path.startsWith(staging.path() + u'/'));
    if (extracted) {
        const QString root = QFileInfo(staging.path()).canonicalFilePath();
        for (const QString& path : listing(staging.path())) {
            const QString resolved = QFileInfo(path).canonicalFilePath();
            FUZZ_CHECK(resolved == root || resolved.startsWith(root + u'/'));
        }
    }
    FUZZ_CHECK(staging.remove());
    FUZZ_CHECK(listing(outside).isEmpty());
    return 0;
}
