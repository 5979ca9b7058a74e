/*
 * Checks which signed release manifests Updates::verify accepts and which releases
 * Updates::eligible then lets through. The helpers either edit a manifest before it is signed or
 * damage a finished envelope afterwards, so a row can fail behind the signature check or at it.
 * The first table pairs envelopes with the error text expected from verify, where an empty text
 * means acceptance. The second writes a state file and then asks eligible about a version and
 * digest, so the answer depends on what was last written to the store. The store has to be open
 * before either table runs.
 */
#include "core/endpoint.h"
#include "tests/support/privatehome.h"
#include "tests/support/releases.h"
#include "updates/manifest.h"
#include "updates/updatestate.h"

#include <QVersionNumber>
#include <QtTest>

namespace {
using Edit = std::function<void(QJsonObject&)>;

// The edit happens before signing, so the envelope carries a valid signature over the changed
// manifest. That lets a row reach the checks behind the signature.
QByteArray signedWith(const Edit& edit)
{
    QJsonObject m = Releases::manifest();
    edit(m);
    return Releases::envelope(m);
}

// The returned function copies the key pointer, not its text, so pass a string literal or
// something else that outlives the edit. A member already present under that key is replaced.
Edit set(const char* key, const QJsonValue& value)
{
    return [key, value](QJsonObject& m) { m.insert(QLatin1String(key), value); };
}

// The envelope with an ignored member that brings it to exactly `size` bytes.
QByteArray paddedTo(const QByteArray& envelope, qsizetype size)
{
    // The 9 is what the wrapper adds: 8 bytes up to the opening quote of the padding, 2 for its
    // closing quote and comma, less the brace that mid(1) drops. An envelope of 700 bytes brought
    // to 65536 gets 65536 - 700 - 9 = 64827 bytes of padding. The envelope has to start with its
    // brace and hold at least one member, or the result is no valid JSON.
    const qsizetype pad = size - envelope.size() - 9;
    return "{\"pad\":\"" + QByteArray(pad, 'x') + "\"," + envelope.mid(1);
}

// The envelope with one bit of a decoded member flipped.
QByteArray flipped(const QByteArray& envelope, const char* member)
{
    QJsonObject outer = QJsonDocument::fromJson(envelope).object();
    QByteArray bytes = QByteArray::fromBase64(outer.value(QLatin1String(member)).toString().toLatin1());
    // The flip is made on decoded bytes, which are then encoded again, so the base64 stays well
    // formed and only the content is wrong.
    bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x10);
    outer.insert(QLatin1String(member), QString::fromLatin1(bytes.toBase64()));
    return QJsonDocument(outer).toJson(QJsonDocument::Compact);
}

QString kernelPlus(int major)
{
    // fromString stops at the first part that is not a number, so 6.8.0-45-generic is read as
    // 6.8.0 and kernelPlus(1) returns 7.8.0. The kernel text has to begin with a number, or
    // parts[0] would not exist.
    const QVersionNumber kernel = QVersionNumber::fromString(QSysInfo::kernelVersion());
    QList<int> parts = kernel.segments();
    parts[0] += major;
    return QVersionNumber(parts).toString();
}
}

// Qt Test calls a _data slot once before the slot it belongs to, which then runs once per row. If
// initTestCase fails, the tests after it do not run, so they can rely on an open store.
class TestManifest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(Releases::openStore()); }

    void platformConstants()
    {
        QCOMPARE(Updates::platform(), QStringLiteral("linux"));
        QCOMPARE(Updates::entry(), QStringLiteral("Zendra"));
        // This is the architecture the program was built for, which can differ from that of the
        // processor it runs on.
        QCOMPARE(Updates::architecture(), QSysInfo::buildCpuArchitecture());
        // The store follows the application's names, not the chat profile folder.
        QVERIFY(Updates::root().endsWith(QStringLiteral("/Zendra/Zendra/desktop-updates")));
    }

    void verification_data()
    {
        // The rows themselves are made of signed envelopes, so the key is asked for here, before
        // the first row, and not in verification().
        SKIP_UNLESS_SIGNING_KEY();
        QTest::addColumn<QByteArray>("envelope");
        QTest::addColumn<QString>("error");
        const QString tooLarge = QStringLiteral("更新清单过大");
        const QString badSignature = QStringLiteral("发行签名无效");
        const QString noTree = QStringLiteral("发行清单缺少安装目录校验");
        const QString badFormat = QStringLiteral("发行清单格式不兼容");
        const QString notHere = QStringLiteral("该版本与当前平台、系统或更新程序不兼容");
        const QByteArray good = Releases::envelope(Releases::manifest());

        QTest::newRow("good") << good << QString();
        QTest::newRow("members beyond the table are kept") << signedWith(set("notes", "修复")) << QString();
        // The limit is inclusive. The padding sits in the outer object, outside the signed bytes,
        // so the signature still holds and size is the only difference between these two rows.
        QTest::newRow("65536 bytes") << paddedTo(good, 65536) << QString();
        QTest::newRow("65537 bytes") << paddedTo(good, 65537) << tooLarge;

        QByteArray stray = good;
        // The search text is 13 characters long, so offset 14 falls just after the first base64
        // character. By default QByteArray::fromBase64 skips foreign characters and would still
        // yield the right signature; the row demands a refusal instead.
        stray.insert(stray.indexOf("\"signature\":\"") + 14, '!');
        QTest::newRow("stray character in the signature") << stray << badSignature;
        QTest::newRow("signed by another key")
            << Releases::envelope(Releases::manifest(), Releases::strangerKey()) << badSignature;
        QTest::newRow("flipped bit in the manifest") << flipped(good, "manifest") << badSignature;
        QTest::newRow("flipped bit in the signature") << flipped(good, "signature") << badSignature;
        QTest::newRow("truncated") << good.left(good.size() - 10) << badSignature;
        QTest::newRow("not JSON") << QByteArray("manifest") << badSignature;
        // The signature is valid here. An array supplies no members, so the refusal is the one for
        // a missing tree.
        QTest::newRow("signed bytes that are no object") << Releases::envelope(QByteArray("[1]")) << noTree;

        // Both members are wrong, and the expected error fixes the order: tree is judged before
        // format.
        QTest::newRow("tree in upper case before a wrong format")
            << signedWith([](QJsonObject& m) {
                   m.insert(QStringLiteral("tree"), QString(64, u'B'));
                   m.insert(QStringLiteral("format"), 2);
               })
            << noTree;
        QTest::newRow("no tree") << signedWith([](QJsonObject& m) { m.remove(QStringLiteral("tree")); }) << noTree;

        QTest::newRow("format 2") << signedWith(set("format", 2)) << badFormat;
        QTest::newRow("format as text") << signedWith(set("format", "1")) << badFormat;
        QTest::newRow("other product") << signedWith(set("product", "zendra")) << badFormat;
        QTest::newRow("version 0") << signedWith(set("version", 0)) << badFormat;
        QTest::newRow("version 1") << signedWith(set("version", 1)) << QString();
        // JSON numbers are doubles, so a plain conversion to int would cut 10401.5 to 10401. The
        // next row is one above the largest int, 2147483647.
        QTest::newRow("fractional version") << signedWith(set("version", 10401.5)) << badFormat;
        QTest::newRow("version beyond int") << signedWith(set("version", 2147483648.0)) << badFormat;
        QTest::newRow("no version") << signedWith([](QJsonObject& m) { m.remove(QStringLiteral("version")); })
                                    << badFormat;
        // Sizes from 21 to 4294967296 are accepted, both ends included. The upper end is 2 to the
        // power of 32, one more than an unsigned 32-bit integer holds, so the size needs a wider
        // type.
        QTest::newRow("bytes 20") << signedWith(set("bytes", 20)) << badFormat;
        QTest::newRow("bytes 21") << signedWith(set("bytes", 21)) << QString();
        QTest::newRow("bytes 4294967296") << signedWith(set("bytes", 4294967296.0)) << QString();
        QTest::newRow("bytes 4294967297") << signedWith(set("bytes", 4294967297.0)) << badFormat;
        QTest::newRow("fractional bytes") << signedWith(set("bytes", 21.5)) << badFormat;
        // The limit of 120 counts the name without its extension. The outer QString matters where
        // + yields a QStringBuilder, which would need two implicit conversions to become a
        // QJsonValue.
        QTest::newRow("file of 120 name characters") << signedWith(set("file", QString(QString(120, u'a') + ".zdu"))) << QString();
        QTest::newRow("file of 121 name characters") << signedWith(set("file", QString(QString(121, u'a') + ".zdu"))) << badFormat;
        QTest::newRow("dot in the file name") << signedWith(set("file", "a.b.zdu")) << badFormat;
        QTest::newRow("slash in the file name") << signedWith(set("file", "a/b.zdu")) << badFormat;
        QTest::newRow("other extension") << signedWith(set("file", "a.zip")) << badFormat;
        QTest::newRow("sha256 in upper case") << signedWith(set("sha256", QString(64, u'A'))) << badFormat;
        QTest::newRow("minOS of five components") << signedWith(set("minOS", "1.0.0.0.0")) << badFormat;
        // Each pattern covers the whole text: a final line feed is no part of a name, digest or version.
        QTest::newRow("file with a final line feed") << signedWith(set("file", "zendra-10402.zdu\n")) << badFormat;
        QTest::newRow("sha256 with a final line feed") << signedWith(set("sha256", QString(QString(64, u'a') + "\n"))) << badFormat;
        QTest::newRow("minOS with a final line feed") << signedWith(set("minOS", "1\n")) << badFormat;
        QTest::newRow("tree with a final line feed") << signedWith(set("tree", QString(QString(64, u'b') + "\n"))) << noTree;
        // A malformed manifest is reported as such even if it is also meant for another platform:
        // the size of 20 is refused before the platform is judged.
        QTest::newRow("format before platform")
            << signedWith([](QJsonObject& m) {
                   m.insert(QStringLiteral("bytes"), 20);
                   m.insert(QStringLiteral("platform"), QStringLiteral("macos"));
               })
            << badFormat;

        QTest::newRow("other platform") << signedWith(set("platform", "macos")) << notHere;
        QTest::newRow("other arch") << signedWith(set("arch", QString(Updates::architecture() + "x"))) << notHere;
        QTest::newRow("minBootstrap 0") << signedWith(set("minBootstrap", 0)) << notHere;
        QTest::newRow("minBootstrap 2") << signedWith(set("minBootstrap", 2)) << notHere;
        QTest::newRow("minOS of the running kernel") << signedWith(set("minOS", kernelPlus(0))) << QString();
        QTest::newRow("minOS above the running kernel") << signedWith(set("minOS", kernelPlus(1))) << notHere;
        QTest::newRow("minOS one component longer than the kernel")
            << signedWith(set("minOS", QString(QVersionNumber::fromString(QSysInfo::kernelVersion()).toString() + ".0")))
            << notHere;
        // The text has the form of a version, but its number does not fit an int segment, so
        // QVersionNumber reads nothing from it. An empty version sorts below a real kernel, so a
        // bare comparison would accept this manifest.
        QTest::newRow("minOS too large to read") << signedWith(set("minOS", "99999999999999999999")) << notHere;
    }
    void verification()
    {
        QFETCH(QByteArray, envelope);
        QFETCH(QString, error);
        // The marker makes a partial write visible: on refusal verify has to leave the caller's
        // object exactly as it was.
        const QJsonObject untouched{{QStringLiteral("untouched"), true}};
        QJsonObject manifest = untouched;
        QCOMPARE(Updates::verify(envelope, manifest), error);
        if (!error.isEmpty()) {
            QCOMPARE(manifest, untouched);
            return;
        }
        // On success the result has to equal the signed object member for member. An extra signed
        // member such as notes must survive, while the unsigned padding of the outer envelope must
        // not turn up.
        const QJsonObject outer = QJsonDocument::fromJson(envelope).object();
        const QByteArray signedBytes = QByteArray::fromBase64(outer.value(u"manifest").toString().toLatin1());
        QCOMPARE(manifest, QJsonDocument::fromJson(signedBytes).object());
    }

    // Without its key the program takes nothing, however well a release is signed.
    void missingKey()
    {
        SKIP_UNLESS_SIGNING_KEY();
        const QByteArray good = Releases::envelope(Releases::manifest());
        // The result is only stored while the resource is away, because a failing QCOMPARE returns
        // at once and would leave later tests without the key. The second verify accepts the same
        // envelope, which shows that the missing key alone caused the refusal.
        Q_CLEANUP_RESOURCE(trust);
        QJsonObject manifest;
        const QString error = Updates::verify(good, manifest);
        Q_INIT_RESOURCE(trust);
        QCOMPARE(error, QStringLiteral("缺少发行验证公钥"));
        QCOMPARE(Updates::verify(good, manifest), QString());
    }

    void eligibility_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<bool>("eligible");
        const QString digest(64, u'a');
        const QString other(64, u'c');
        // A version has to lie above the build, 10400, and above the active and pending versions
        // in the state. Being equal is not enough.
        QTest::newRow("the build number") << QByteArray("{}") << 10400 << digest << false;
        QTest::newRow("one above the build") << QByteArray("{}") << 10401 << digest << true;
        QTest::newRow("not above active") << QByteArray(R"({"active":{"version":10402}})") << 10402 << digest << false;
        QTest::newRow("above active") << QByteArray(R"({"active":{"version":10402}})") << 10403 << digest << true;
        QTest::newRow("not above pending") << QByteArray(R"({"pending":{"version":10402}})") << 10402 << digest << false;
        QTest::newRow("replayed older release")
            << QByteArray(R"({"highest":10500})") << 10450 << digest << false;
        // The highest version itself may be installed again if its digest equals highestDigest,
        // and held takes that exception away. held does not stop a newer release: 10501 over 10500
        // still passes.
        QTest::newRow("the last good package again")
            << QByteArray(R"({"highest":10500,"highestDigest":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})")
            << 10500 << digest << true;
        QTest::newRow("the last good package, held")
            << QByteArray(R"({"held":true,"highest":10500,"highestDigest":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})")
            << 10500 << digest << false;
        QTest::newRow("another package of the highest version")
            << QByteArray(R"({"highest":10500,"highestDigest":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})")
            << 10500 << other << false;
        QTest::newRow("highest without its digest") << QByteArray(R"({"highest":10500})") << 10500 << digest << false;
        QTest::newRow("above highest, held")
            << QByteArray(R"({"held":true,"highest":10500})") << 10501 << digest << true;
        // No expiry in the format: an old manifest that is still the newest stays installable.
        QTest::newRow("stale but newest") << QByteArray(R"({"highest":10450})") << 10451 << digest << true;
        // An array is no state object, so only the build number counts. Were 10500 taken from it,
        // 10401 would be refused.
        QTest::newRow("unusable state judged as empty") << QByteArray("[10500]") << 10401 << digest << true;
    }
    void eligibility()
    {
        QFETCH(QByteArray, state);
        QFETCH(int, version);
        QFETCH(QString, sha256);
        QFETCH(bool, eligible);
        // eligible receives only the manifest, so the state has to be on disk before the call. The
        // manifest is passed unsigned, which is why this test needs no signing key.
        QVERIFY(Releases::writeStateFile(state));
        QJsonObject manifest = Releases::manifest(version);
        manifest.insert(QStringLiteral("sha256"), sha256);
        QCOMPARE(Updates::eligible(manifest), eligible);
    }
};

ZENDRA_PRIVATE_HOME_MAIN(QCoreApplication, TestManifest)
#include "tst_manifest.moc"
