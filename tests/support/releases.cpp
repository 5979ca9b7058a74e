/*
 * Builds signed update releases, runnable entry scripts and the state file of the update store.
 * release() takes package bytes, starts from manifest(), fills in the real size and hashes, lets
 * the caller's edits override them, signs the result and writes both files. tree() walks the
 * package records by itself to compute the content hash that goes into the manifest. Failures show
 * as empty values or false, so callers have to check the results.
 */
#include "tests/support/releases.h"

#include "release/package.h"
#include "release/signing.h"
#include "updates/manifest.h"
#include "updates/updatestate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <map>

#include <sodium.h>

namespace Releases {
namespace {
// The resource holds the key as hex text; trimming drops a trailing newline before decoding. Empty
// when the resource can't be opened.
QByteArray embeddedKey()
{
    QFile file(QStringLiteral(":/updates/release.pub"));
    return file.open(QIODevice::ReadOnly) ? QByteArray::fromHex(file.read(100).trimmed()) : QByteArray();
}

QString statePath()
{
    return Updates::root() + QStringLiteral("/state.json");
}
}

// Read once per process. The secret is returned only if its public half equals the key built into
// the program; otherwise the result is empty, and stays so for later calls.
QByteArray signingKey()
{
    static const QByteArray key = [] {
        const QByteArray secret = ReleaseTool::readSecretKey(QStringLiteral(ZENDRA_DEV_RELEASE_SECRET_KEY));
        return !secret.isEmpty() && ReleaseTool::publicKeyOf(secret) == embeddedKey() ? secret : QByteArray();
    }();
    return key;
}

// A random key pair made on the first call and kept, so that everything signed with it in one
// process shares one signer.
QByteArray strangerKey()
{
    static const QByteArray key = [] {
        if (sodium_init() < 0)
            return QByteArray();
        QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
        QByteArray secretKey(crypto_sign_SECRETKEYBYTES, '\0');
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
        return secretKey;
    }();
    return key;
}

// The size and both hashes here describe no package; release() replaces them with computed ones.
QJsonObject manifest(int version)
{
    return QJsonObject{
        {QStringLiteral("format"), 1},
        {QStringLiteral("product"), QStringLiteral("Zendra")},
        {QStringLiteral("version"), version},
        {QStringLiteral("bytes"), 21},
        {QStringLiteral("file"), QStringLiteral("zendra-%1.zdu").arg(version)},
        {QStringLiteral("sha256"), QString(64, u'a')},
        {QStringLiteral("tree"), QString(64, u'b')},
        {QStringLiteral("minOS"), QStringLiteral("1.0")},
        {QStringLiteral("platform"), Updates::platform()},
        {QStringLiteral("arch"), Updates::architecture()},
        {QStringLiteral("minBootstrap"), 1},
    };
}

QByteArray envelope(const QByteArray& manifestBytes, const QByteArray& key)
{
    return ReleaseTool::signEnvelope(manifestBytes, key);
}

QByteArray envelope(const QJsonObject& manifest, const QByteArray& key)
{
    return envelope(QJsonDocument(manifest).toJson(QJsonDocument::Compact), key);
}

// The signature covers the manifest as it was before "attestation" is inserted, so a check has to
// leave that member out.
QJsonObject entry(const QJsonObject& manifest, const QByteArray& key)
{
    QJsonObject stored = manifest;
    stored.insert(QStringLiteral("attestation"), QString::fromLatin1(envelope(manifest, key).toBase64()));
    return stored;
}

QByteArray package(const QList<QByteArray>& records)
{
    return ReleaseTool::magic() + records.join() + ReleaseTool::endRecord();
}

QString tree(const QByteArray& package)
{
    const auto sha = [](const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); };
    // Path bytes to type and hash; parents without a record of their own are made as folders.
    std::map<QByteArray, std::pair<char, QByteArray>> entries;
    qsizetype at = ReleaseTool::magic().size();
    while (at + 11 <= package.size()) {
        // A record header is 11 bytes: one for the type, two for the name length and eight for the
        // data length, both big-endian. Name bytes 01 02 give 1 * 256 + 2 = 258.
        const QByteArray header = package.mid(at, 11);
        if (header.count('\0') == 11)
            break;
        const int type = quint8(header.at(0));
        const qsizetype nameBytes = quint8(header.at(1)) << 8 | quint8(header.at(2));
        quint64 dataBytes = 0;
        for (int i = 3; i < 11; ++i)
            dataBytes = dataBytes << 8 | quint8(header.at(i));
        // Checked before the cast to qsizetype: a huge length could turn negative there and move
        // the position backwards.
        if (dataBytes > quint64(package.size()))
            break;
        const QByteArray name = package.mid(at + 11, nameBytes);
        const QByteArray data = package.mid(at + 11 + nameBytes, qsizetype(dataBytes));
        at += 11 + nameBytes + qsizetype(dataBytes);
        const QList<QByteArray> parts = name.split('/');
        // For "a/b/c" this adds "a" and "a/b" as folders, each with the hash of no bytes.
        // try_emplace keeps an entry that is already there.
        for (qsizetype i = 1; i < parts.size(); ++i)
            entries.try_emplace(parts.mid(0, i).join('/'), char(4), sha({}));
        // Skipped only after the parents were added, so a folder holding nothing but such a file
        // still counts.
        if (parts.last() == ".DS_Store" || parts.last() == "desktop.ini")
            continue;
        // Type 2 is hashed as type 1, and a folder's data is ignored.
        entries.try_emplace(name, type == 2 ? char(1) : char(type), type == 4 ? sha({}) : sha(data));
    }
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // The map iterates in path order, so the order of distinct records in the package does not
    // change the digest.
    for (const auto& [path, value] : entries) {
        digest.addData(path);
        const char separator[2] = {'\0', value.first};
        digest.addData(QByteArrayView(separator, 2));
        digest.addData(value.second);
    }
    return QString::fromLatin1(digest.result().toHex());
}

QByteArray entryRecord()
{
    return ReleaseTool::record(ReleaseTool::Record::Executable, "Zendra", "#!/bin/sh\nexit 0\n");
}

QByteArray release(const QByteArray& package, const QString& folder, const QJsonObject& edits, QJsonObject* manifest)
{
    // The version is taken from the edits first because the default file name derives from it:
    // 10402 gives zendra-10402.zdu.
    QJsonObject m = Releases::manifest(edits.value(u"version").toInt(10401));
    m.insert(QStringLiteral("bytes"), double(package.size()));
    m.insert(QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex()));
    m.insert(QStringLiteral("tree"), tree(package));
    // Applied after the computed values and before signing, so a test can get a wrong hash or size
    // under a matching signature.
    for (auto it = edits.constBegin(); it != edits.constEnd(); ++it)
        m.insert(it.key(), it.value());
    const QString file = m.value(u"file").toString();
    const QByteArray signedEnvelope = envelope(m);
    QDir().mkpath(folder);
    QSaveFile out(QDir(folder).filePath(file));
    // Dropping four characters turns zendra-10401.zdu into zendra-10401.json; an edited "file"
    // needs an ending of that length too.
    QSaveFile side(QDir(folder).filePath(file.chopped(4) + QStringLiteral(".json")));
    if (!out.open(QIODevice::WriteOnly) || out.write(package) != package.size() || !out.commit()
        || !side.open(QIODevice::WriteOnly) || side.write(signedEnvelope) != signedEnvelope.size() || !side.commit())
        return {};
    if (manifest)
        *manifest = m;
    return signedEnvelope;
}

// A shell script that answers the two query options at once and otherwise acts as the started
// child. An unknown behaviour gives a script that logs its start, returns the token and exits 0.
QByteArray entryScript(int version, const QString& behaviour, const QString& log, const QString& pidFile)
{
    const QByteArray id = behaviour == u"another id"         ? QByteArray::number(version + 1)
        : behaviour == u"id with newlines"                    ? QByteArray::number(version) + "\\n\\n"
                                                              : QByteArray::number(version);
    const QByteArray runtime = behaviour == u"runtime not ok" ? R"({"ok":false})" : R"({"ok":true,"checks":[]})";
    const QByteArray runtimeCode = behaviour == u"runtime exits 1" ? "1" : "0";
    // Written under another name and then moved, so whoever waits for the ready file never reads
    // half a token.
    const QByteArray answer = "printf %s \"$token\" > \"$ready.part\" && mv \"$ready.part\" \"$ready\"\n";
    // Logs the version, working folder and first argument. "wrong token" and "never answers"
    // replace this text and so log nothing; in the latter, exec keeps the process id just written
    // for the sleep.
    QByteArray child = "echo \"" + QByteArray::number(version) + " $(pwd) $first\" >> '" + QFile::encodeName(log) + "'\n" + answer;
    if (behaviour == u"late token")
        child = "sleep 10\n" + child;
    else if (behaviour == u"wrong token")
        child = "token=x$token\n" + answer;
    else if (behaviour == u"exits 1 after its start")
        child += "sleep 2\nexit 1\n";
    else if (behaviour == u"killed after its start")
        child += "sleep 2\nkill -SEGV $$\n";
    else if (behaviour == u"exits 0 after its start")
        child += "sleep 2\nexit 0\n";
    else if (behaviour == u"never answers")
        child = "echo $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 600\n";
    // The loop shifts up to the marker, so with "x --zendra-update-child /r T" first is x, ready
    // is /r and token is T.
    return "#!/bin/sh\n"
           "case \"$1\" in\n"
           "--zendra-release-id) printf '" + id + "\\n'; exit 0 ;;\n"
           "--check-runtime) printf '%s\\n' '" + runtime + "'; exit " + runtimeCode + " ;;\n"
           "esac\n"
           "first=$1\n"
           "while [ $# -gt 0 ] && [ \"$1\" != --zendra-update-child ]; do shift; done\n"
           "ready=$2\ntoken=$3\n" + child;
}

bool writeProgram(const QString& folder, const QByteArray& script)
{
    QFile entry(QDir(folder).filePath(Updates::entry()));
    if (!QDir().mkpath(folder) || !entry.open(QIODevice::WriteOnly) || entry.write(script) != script.size())
        return false;
    entry.close();
    return entry.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool openStore()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Zendra"));
    QCoreApplication::setApplicationName(QStringLiteral("Zendra"));
    return !Updates::root().isEmpty() && QDir().mkpath(Updates::root());
}

// Takes the bytes unchecked, so damaged states can be written too. The folder must exist already,
// as openStore() leaves it.
bool writeStateFile(const QByteArray& bytes)
{
    QSaveFile file(statePath());
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QByteArray stateFile()
{
    QFile file(statePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace Releases
