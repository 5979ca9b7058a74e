/*
 * Decides whether a signed release envelope is genuine and whether this installation takes the
 * release inside it. The envelope is JSON holding Base64 text for a manifest and its signature;
 * verify checks the signature over the decoded manifest bytes and parses them only afterwards.
 * eligible and heldBack rely on a manifest that passed verify and weigh its build number against
 * this build and the update state. They read that state afresh at each call, so an answer holds
 * only as long as the state stays unchanged.
 */
#include "updates/manifest.h"

#include "core/endpoint.h"
#include "updates/updates_p.h"
#include "updates/updatestate.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSysInfo>
#include <QVersionNumber>

#include <cmath>
#include <limits>

#include <sodium.h>

namespace Updates {
namespace {
constexpr qsizetype kEnvelopeLimit = 65536;

// Compiled once per process; a const QRegularExpression may be matched from any thread.
struct Patterns {
    // Whole-text patterns: "$" alone would also match before a final line feed.
    QRegularExpression file{QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,120}\\.zdu"))};
    QRegularExpression hex{QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}"))};
    QRegularExpression version{QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+(\\.[0-9]+){0,3}"))};
    Patterns()
    {
        for (QRegularExpression* pattern : {&file, &hex, &version})
            pattern->optimize();
    }
};
const Patterns& patterns()
{
    static const Patterns compiled;
    return compiled;
}

bool matches(const QRegularExpression& pattern, const QJsonValue& value)
{
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

// A missing member, a value that is no string and broken Base64 all end as an empty array. No
// separate error is needed: an empty signature fails the length test in signatureHolds.
QByteArray strictBase64(const QJsonValue& value)
{
    auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                  QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

// A JSON number without a fractional part, from low to high inclusive.
bool wholeIn(const QJsonValue& value, double low, double high)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The upper and lower bounds also make later conversions to int or qint64 exact: 3.0 passes as
    // 3, 3.5 differs from its floor and fails.
    return std::isfinite(number) && number == std::floor(number) && number >= low && number <= high;
}

bool signatureHolds(const QByteArray& manifest, const QByteArray& signature, const QByteArray& key)
{
    // libsodium reads fixed lengths from the bare pointers, so both sizes must be right before the
    // call. sodium_init returns 1 when already initialised, hence only a negative result counts as
    // failure.
    if (sodium_init() < 0 || key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(manifest.constData()),
                                       size_t(manifest.size()),
                                       reinterpret_cast<const unsigned char*>(key.constData()))
        == 0;
}

bool wellFormed(const QJsonObject& m)
{
    const Patterns& p = patterns();
    // 21 bytes is the least extract can read: ten of magic and one all-zero header of eleven. The
    // file pattern allows no slash, so callers can join the name to a folder or address and stay
    // beside the manifest.
    return wholeIn(m.value(u"format"), 1, 1) && m.value(u"product") == QJsonValue(QStringLiteral("Zendra"))
        && wholeIn(m.value(u"version"), 1, std::numeric_limits<int>::max())
        && wholeIn(m.value(u"bytes"), 21, 4294967296.0) && matches(p.file, m.value(u"file"))
        && matches(p.hex, m.value(u"sha256")) && matches(p.version, m.value(u"minOS"));
}

// The kernel's release text ("6.1.0-18-amd64") reads as its leading numbers (6.1.0).
QVersionNumber systemVersion()
{
    return QVersionNumber::fromString(QSysInfo::kernelVersion());
}

bool runsHere(const QJsonObject& m)
{
    const QString minOSText = m.value(u"minOS").toString();
    qsizetype parsed = 0;
    const QVersionNumber minOS = QVersionNumber::fromString(minOSText, &parsed);
    // A number too large for a version component stops the parse early; it is no lower version.
    if (parsed != minOSText.size())
        return false;
    // Versions compare number by number, not as text: on kernel 5.10 a minOS of 5.9 passes, while
    // 5.11 is refused.
    return m.value(u"platform") == QJsonValue(platform()) && m.value(u"arch") == QJsonValue(architecture())
        && wholeIn(m.value(u"minBootstrap"), 1, 1) && QVersionNumber::compare(minOS, systemVersion()) <= 0;
}
}

QString platform()
{
    return QStringLiteral("linux");
}

QString architecture()
{
    return QSysInfo::buildCpuArchitecture();
}

QString entry()
{
    return QStringLiteral("Zendra");
}

QString verify(const QByteArray& envelope, QJsonObject& manifest)
{
    // Exactly 65536 bytes still pass. Callers that read one byte beyond the limit make a longer
    // file show up here instead of being cut to fit.
    if (envelope.size() > kEnvelopeLimit)
        return QCoreApplication::translate("QObject", "更新清单过大");
    const QJsonObject outer = QJsonDocument::fromJson(envelope).object();
    const QByteArray body = strictBase64(outer.value(u"manifest"));
    const QByteArray signature = strictBase64(outer.value(u"signature"));
    QFile keyFile(QStringLiteral(":/updates/release.pub"));
    if (!keyFile.open(QIODevice::ReadOnly))
        return QCoreApplication::translate("QObject", "缺少发行验证公钥");
    // The resource holds hexadecimal text. A 32-byte key takes 64 digits, so 100 bytes leave room
    // for a line ending.
    const QByteArray key = QByteArray::fromHex(keyFile.read(100).trimmed());
    if (!signatureHolds(body, signature, key))
        return QCoreApplication::translate("QObject", "发行签名无效");
    const QJsonObject m = QJsonDocument::fromJson(body).object();
    // The tree digest is tested apart from wellFormed so that its absence gets its own message.
    if (!matches(patterns().hex, m.value(u"tree")))
        return QCoreApplication::translate("QObject", "发行清单缺少安装目录校验");
    if (!wellFormed(m))
        return QCoreApplication::translate("QObject", "发行清单格式不兼容");
    if (!runsHere(m))
        return QCoreApplication::translate("QObject", "该版本与当前平台、系统或更新程序不兼容");
    manifest = m;
    return {};
}

bool eligible(const QJsonObject& manifest)
{
    // The build number must exceed this build, the active release and the pending one. Against the
    // recorded highest, say 12, build 13 passes and 11 fails; 12 passes only with the same package
    // digest and no hold.
    const int v = version(manifest);
    if (v <= Release::kBuildNumber)
        return false;
    const QJsonObject current = state();
    if (v <= version(current.value(u"active").toObject()) || v <= version(current.value(u"pending").toObject()))
        return false;
    const double highest = current.value(u"highest").toDouble(0);
    if (v != highest)
        return v > highest;
    // The very package of the last good trial may come back, unless the user turned away from it.
    return !current.value(u"held").toBool(false) && current.value(u"highestDigest").isString()
        && current.value(u"highestDigest") == manifest.value(u"sha256");
}

bool heldBack(const QJsonObject& manifest)
{
    const int v = version(manifest);
    if (v <= Release::kBuildNumber)
        return false;
    const QJsonObject current = state();
    // Mirrors the last case of eligible with the hold set: same build number, same digest. A
    // different package under that number is refused by eligible too, but not explained as held
    // back.
    return v > version(current.value(u"active").toObject()) && v > version(current.value(u"pending").toObject())
        && v == current.value(u"highest").toDouble(0) && current.value(u"held").toBool(false)
        && current.value(u"highestDigest").isString() && current.value(u"highestDigest") == manifest.value(u"sha256");
}

QString heldBackMessage()
{
    return QCoreApplication::translate("QObject", "你已从此版本退回上一版本，它不会再次安装；更新的版本发布后照常提供");
}

} // namespace Updates
