/*
 * Checks that message archives are written and read in one fixed encrypted format, and that each
 * kind of failure gives its own error text. The helpers seal and open files directly with
 * libsodium, so HistoryArchive is tested against a second implementation as well as against
 * itself. Documents travel as compact JSON: save() adds the format member, seals the text and
 * replaces the target file, and read() reverses this and checks the result. libsodium has to be
 * initialised before any helper runs, which initTestCase() takes care of. Files go into a
 * temporary directory per test, apart from one archive built into the program.
 */
#include "messaging/historyarchive.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include <sodium.h>
#include <sys/stat.h>

using namespace TestFiles;

namespace {

// The tests compare these messages exactly. They also separate the stages of reading: a bad key
// text, an unknown file start, a box that does not open, and a document with the wrong contents.
const QString badKey = QStringLiteral("恢复密钥格式错误。");
const QString tooLarge = QStringLiteral("文字记录超过单份备份的 64 MiB 限制。");
const QString writeFailed = QStringLiteral("备份写入失败，请检查目录权限和剩余空间。");
const QString badVersion = QStringLiteral("无法打开此版本的 Zendra 备份。");
const QString mismatch = QStringLiteral("恢复密钥不匹配，或备份文件已损坏。");
const QString badFormat = QStringLiteral("记录格式无效。");

// Holds '-' and '_', so the standard alphabet's "+" and "/" spell the same bytes.
const QString fixedKey = QStringLiteral("4OHi4-Tl5ufo6err7O3u7_Dx8vP09fb3-Pn6-_z9_v8");
// Well formed like fixedKey, so a file sealed with it fails when it is opened and not when the key
// text is checked.
const QString otherKey = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
// The key of the archive kept under tests/messaging/history.
const QString goldenKey = QStringLiteral("q7bmoU0mKQGmvQhS2ItvHk1eEo_l7m2A5w-JAtYrx3c");

// 64 * 1024 * 1024 bytes, counted on the JSON text before sealing. The file itself is 54 bytes
// longer.
constexpr qsizetype plainLimit = 67108864;

// Only converts and does not validate: fromBase64() skips characters outside its alphabet by
// default. Callers that need a proper key have to check for 32 bytes themselves.
QByteArray keyBytes(const QString& text)
{
    return QByteArray::fromBase64(text.toLatin1(), QByteArray::Base64UrlEncoding);
}

// The file format written out with libsodium alone, independent of the code under test.
QByteArray sealedFile(const QByteArray& plain, const QString& key, char version = 0x01)
{
    // The box key is a keyed hash of this label, with the 32 decoded bytes as the hash key. The
    // label is hashed without its closing NUL, hence sizeof label - 1, and must be the same in
    // openedFile() or nothing opens.
    static const char label[] = "Akrrlj jufss zmkvakzfw feazh c2";
    const QByteArray raw = keyBytes(key);
    unsigned char boxKey[crypto_secretbox_KEYBYTES];
    if (raw.size() != 32
        || crypto_generichash(boxKey, sizeof boxKey, reinterpret_cast<const unsigned char*>(label), sizeof label - 1,
                              reinterpret_cast<const unsigned char*>(raw.constData()), 32)
               != 0)
        return {};
    // The layout is 13 letters, one version byte, a 24-byte nonce, a 16-byte authentication tag
    // and the ciphertext, which is as long as the plaintext. A plaintext of 100 bytes gives 14 +
    // 24 + 16 + 100 = 154 bytes.
    QByteArray out = QByteArray("ZendraHistory") + version;
    const qsizetype head = out.size();
    out.resize(head + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    // Taken only after resize(), which may move the buffer and would leave an earlier pointer
    // dangling.
    auto* nonce = reinterpret_cast<unsigned char*>(out.data()) + head;
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    // Writes the tag first and the ciphertext right behind it, so the output starts directly after
    // the nonce. The version byte is not part of the sealed data.
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.constData()),
                          quint64(plain.size()), nonce, boxKey);
    sodium_memzero(boxKey, sizeof boxKey);
    return out;
}

// The plaintext of a file by the same means; null when it does not open.
QByteArray openedFile(const QByteArray& file, const QString& key)
{
    static const char label[] = "Akrrlj jufss zmkvakzfw feazh c2";
    const QByteArray raw = keyBytes(key);
    unsigned char boxKey[crypto_secretbox_KEYBYTES];
    // The sealed part starts at 14 + 24 = 38.
    const qsizetype head = 14 + crypto_secretbox_NONCEBYTES;
    // Anything under 38 + 16 = 54 bytes cannot hold a nonce and a tag, and the plaintext size
    // computed below would turn negative.
    if (file.size() < head + qsizetype(crypto_secretbox_MACBYTES) || raw.size() != 32)
        return {};
    crypto_generichash(boxKey, sizeof boxKey, reinterpret_cast<const unsigned char*>(label), sizeof label - 1,
                       reinterpret_cast<const unsigned char*>(raw.constData()), 32);
    QByteArray plain(file.size() - head - crypto_secretbox_MACBYTES, Qt::Uninitialized);
    const auto* in = reinterpret_cast<const unsigned char*>(file.constData());
    const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + head,
                                              quint64(file.size() - head), in + 14, boxKey);
    sodium_memzero(boxKey, sizeof boxKey);
    // The buffer is filled only when the tag matches. On failure its contents are meaningless and
    // a null array is returned instead.
    return rc == 0 ? plain : QByteArray();
}

// QJsonObject keeps its members sorted by name, so equal objects give equal bytes whatever the
// order of insertion. The comparisons of file contents and sizes rely on this.
QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

using TestFiles::readAll;

// Has no format member, since save() is expected to add it. The values cover a bracketed IPv6
// address with a port, text outside ASCII, markup that must come back unchanged, and one private
// and one group row.
QJsonObject sample()
{
    return {{"uid", "100000000042"},
            {"server", "[::1]:8443"},
            {"date", "2026-12-16T18:00:00Z"},
            {"rows", QJsonArray{QJsonObject{{"from", "100000000042"}, {"to", "100000000007"}, {"group", false}, {"text", "你好"}},
                                QJsonObject{{"from", "100000000007"}, {"to", "g1"}, {"group", true}, {"text", "<b>会</b>"}}}}};
}

// Takes its argument by value, so the caller's object stays without the format. The result is what
// a saved document should look like when it is read back.
QJsonObject tagged(QJsonObject o)
{
    o.insert("format", "Zendra.history.1");
    return o;
}

// Gives 0 when the file cannot be examined, for example because it does not exist.
ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

}

class TestHistoryArchive : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // sodium_init() returns 0 the first time and 1 if it was done already, so only a negative
    // value is a failure. QtTest runs this function first and skips the tests if it fails.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void generatedKeys()
    {
        // 32 bytes are 256 bits, and 43 characters of 6 bits hold 258, so the length is fixed and
        // no padding sign is needed.
        static const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        QSet<QString> seen;
        for (int i = 0; i < 64; ++i) {
            const QString key = HistoryArchive::generateKey();
            QVERIFY2(urlSafe.match(key).hasMatch(), qPrintable(key));
            const QByteArray raw = keyBytes(key);
            QCOMPARE(raw.size(), 32);
            // Encoding the bytes again must give the same text. That fails if the two spare bits
            // of the last character are not zero, a form that keyForms() expects to be refused.
            QCOMPARE(QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)), key);
            seen.insert(key);
        }
        QCOMPARE(seen.size(), 64);
    }

    void keyForms_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("accepted");
        QString plus = fixedKey;
        plus.replace(u'-', u'+');
        QString slash = fixedKey;
        slash.replace(u'_', u'/');
        // The last character carries two bits that do not reach the 32 bytes.
        QString alias = fixedKey;
        // The characters 8 and 9 stand for 60 and 61, or 111100 and 111101 in binary. Only the
        // upper four bits are used at the end of a 32-byte key, so both decode alike, which the
        // next line confirms before the row is trusted.
        alias.back() = u'9';
        QCOMPARE(keyBytes(alias), keyBytes(fixedKey));

        QTest::newRow("canonical") << fixedKey << true;
        QTest::newRow("trailing line break") << fixedKey + u'\n' << true;
        // White space is accepted around a key, as happens when one is pasted, but not inside it.
        QTest::newRow("blanks around") << QStringLiteral("  \t") + fixedKey + QStringLiteral(" \r\n") << true;
        QTest::newRow("padding appended") << fixedKey + u'=' << false;
        QTest::newRow("blank inside") << fixedKey.left(20) + u' ' + fixedKey.mid(20) << false;
        QTest::newRow("plus of the standard alphabet") << plus << false;
        QTest::newRow("slash of the standard alphabet") << slash << false;
        QTest::newRow("same bytes, other last character") << alias << false;
        QTest::newRow("one character short") << fixedKey.chopped(1) << false;
        QTest::newRow("one character more") << fixedKey + u'A' << false;
        // Still 43 characters long, so the length alone cannot reject it.
        QTest::newRow("outside Latin-1") << fixedKey.chopped(1) + QStringLiteral("密") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void keyForms()
    {
        QFETCH(QString, key);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        const QString written = dir.filePath("written.zdhistory");
        const QString valid = dir.filePath("valid.zdhistory");
        QString error;
        // This archive is made with the proper key, so the read below can fail only because of how
        // the key is spelled.
        QVERIFY(HistoryArchive::save(valid, fixedKey, sample(), error));

        // A successful call must leave the error text alone, and a preset value reveals any write
        // to it.
        QString saveError = QStringLiteral("untouched");
        QCOMPARE(HistoryArchive::save(written, key, sample(), saveError), accepted);
        QJsonObject back;
        QString readError = QStringLiteral("untouched");
        QCOMPARE(HistoryArchive::read(valid, key, back, readError), accepted);
        if (accepted) {
            QCOMPARE(saveError, QStringLiteral("untouched"));
            QCOMPARE(readError, QStringLiteral("untouched"));
            QCOMPARE(back, tagged(sample()));
            // Opening the file with the bare key proves that surrounding blanks were removed
            // before the key was derived, and not merely tolerated.
            QVERIFY(HistoryArchive::read(written, fixedKey, back, error));
        } else {
            QCOMPARE(saveError, badKey);
            QCOMPARE(readError, badKey);
            QVERIFY(back.isEmpty());
            // The key has to be refused before the target is touched, so not even an empty file
            // may appear.
            QVERIFY(!QFile::exists(written));
        }
    }

    void formatSeenFromOutside()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("a.zdhistory");
        QString error;

        // First the reading side is tested on a file that save() did not write. Further down the
        // writing side is opened with openedFile(), so an error made equally in save() and read()
        // would still show.
        QVERIFY(TestFiles::writeFile(path, sealedFile(compact(tagged(sample())), fixedKey)));
        QJsonObject back;
        QVERIFY2(HistoryArchive::read(path, fixedKey, back, error), qPrintable(error));
        QCOMPARE(back, tagged(sample()));

        // A format already present is replaced, and the caller's document keeps its own.
        QJsonObject mine = sample();
        mine.insert("format", "Other.format.9");
        QVERIFY(HistoryArchive::save(path, fixedKey, mine, error));
        QCOMPARE(mine.value("format").toString(), QStringLiteral("Other.format.9"));
        const QByteArray first = readAll(path);
        const QByteArray json = compact(tagged(sample()));
        QCOMPARE(first.left(14), QByteArray("ZendraHistory\x01", 14));
        // With the JSON length fixed, the total shows that nothing else is stored in the file,
        // such as padding or a trailer.
        QCOMPARE(first.size(), 14 + 24 + 16 + json.size());
        QCOMPARE(openedFile(first, fixedKey), json);
        QVERIFY(HistoryArchive::read(path, fixedKey, back, error));
        QCOMPARE(back, tagged(sample()));

        // Every write has a nonce of its own.
        QVERIFY(HistoryArchive::save(path, fixedKey, sample(), error));
        const QByteArray second = readAll(path);
        QCOMPARE(openedFile(second, fixedKey), json);
        // The document and key are the same both times, so only the stored nonce can be expected
        // to differ. Reusing one under the same key would break the secrecy of the cipher.
        QVERIFY(first.mid(14, 24) != second.mid(14, 24));
    }

    void goldenArchiveStaysReadable()
    {
        QJsonObject document;
        QString error;
        // Read from the resources compiled into the test. The bytes are fixed, so this fails even
        // if the helpers and HistoryArchive are changed together in a way that shuts out archives
        // already written.
        QVERIFY2(HistoryArchive::read(QStringLiteral(":/history/golden.zdhistory"), goldenKey, document, error),
                 qPrintable(error));
        const QJsonObject expected{
            {"format", "Zendra.history.1"},
            {"uid", "100000000042"},
            {"server", "chat.example:8443"},
            {"date", "2026-12-16T18:00:00Z"},
            {"rows", QJsonArray{QJsonObject{{"from", "100000000042"}, {"to", "100000000007"}, {"group", false},
                                            {"text", "明天见 👋"}},
                                QJsonObject{{"from", "100000000007"}, {"to", "5f1c"}, {"group", true},
                                            {"text", "报告.pdf"}}}}};
        QCOMPARE(document, expected);
    }

    void readFailures_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        const QByteArray valid = sealedFile(compact(tagged(sample())), fixedKey);
        const QByteArray magic("ZendraHistory\x01", 14);
        QByteArray flipped = valid;
        // Offset 60 lies behind the 54 bytes of magic, nonce and tag, so the damage is in the
        // ciphertext.
        flipped[60] = char(flipped[60] ^ 0x01);
        // Builds a document that differs from a good one in a single member. An undefined value
        // removes the member, and any other value replaces it.
        const auto with = [](const char* key, const QJsonValue& value) {
            QJsonObject o = tagged(sample());
            if (value.isUndefined())
                o.remove(QLatin1String(key));
            else
                o.insert(QLatin1String(key), value);
            return compact(o);
        };

        QTest::newRow("empty file") << QByteArray() << badVersion;
        QTest::newRow("shorter than the magic") << magic.left(13) << badVersion;
        // The length is given because the data contains NUL bytes, at which a plain string would
        // end.
        QTest::newRow("another kind of file") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << badVersion;
        QTest::newRow("version 2") << sealedFile(compact(tagged(sample())), fixedKey, 0x02) << badVersion;
        QTest::newRow("only the magic") << magic << mismatch;
        // One byte less than the 24 + 16 = 40 that a nonce and a tag need, the largest size that
        // is too short to open at all.
        QTest::newRow("magic and 39 bytes") << magic + QByteArray(39, 'x') << mismatch;
        QTest::newRow("one byte appended") << valid + 'x' << mismatch;
        QTest::newRow("one byte cut") << valid.chopped(1) << mismatch;
        QTest::newRow("one bit flipped") << flipped << mismatch;
        QTest::newRow("another key") << sealedFile(compact(tagged(sample())), otherKey) << mismatch;
        // From here on the files are sealed correctly with the right key, so they open and are
        // rejected for their contents alone.
        QTest::newRow("another format") << sealedFile(with("format", "Zendra.history.2"), fixedKey) << badFormat;
        QTest::newRow("no format") << sealedFile(with("format", QJsonValue::Undefined), fixedKey) << badFormat;
        QTest::newRow("rows an object") << sealedFile(with("rows", QJsonObject{}), fixedKey) << badFormat;
        QTest::newRow("no rows") << sealedFile(with("rows", QJsonValue::Undefined), fixedKey) << badFormat;
        QTest::newRow("empty uid") << sealedFile(with("uid", ""), fixedKey) << badFormat;
        QTest::newRow("uid a number") << sealedFile(with("uid", 42), fixedKey) << badFormat;
        QTest::newRow("not JSON") << sealedFile("{\"format\":\"Zendra.history.1\",", fixedKey) << badFormat;
        QTest::newRow("a JSON array") << sealedFile("[\"Zendra.history.1\"]", fixedKey) << badFormat;
    }
    void readFailures()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath("in.zdhistory");
        QVERIFY(TestFiles::writeFile(path, file));
        // Starts out filled, so the check at the end shows that a failed read clears the document
        // and does not leave the caller with old data.
        QJsonObject document{{"stale", true}};
        QString seen;
        QVERIFY(!HistoryArchive::read(path, fixedKey, document, seen));
        QCOMPARE(seen, error);
        QVERIFY(document.isEmpty());
    }

    void missingFile()
    {
        QTemporaryDir dir;
        QJsonObject document{{"stale", true}};
        QString error;
        QVERIFY(!HistoryArchive::read(dir.filePath("none.zdhistory"), fixedKey, document, error));
        // A file that cannot be opened reports the same error as one with a foreign beginning.
        QCOMPARE(error, badVersion);
        QVERIFY(document.isEmpty());
    }

    // Each step holds a few buffers of 64 MiB; they are released before the next.
    void sizeLimit()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("large.zdhistory");
        QString error;
        qsizetype padding = 0;
        {
            QJsonObject document{{"uid", "u"}, {"rows", QJsonArray()}, {"pad", ""}};
            // The size is measured with an empty pad and with the format that save() will add.
            // Each x adds exactly one byte, so filling the difference brings the JSON to the limit
            // and not a byte further.
            padding = plainLimit - compact(tagged(document)).size();
            document.insert("pad", QString(padding, u'x'));
            QVERIFY2(HistoryArchive::save(path, fixedKey, document, error), qPrintable(error));
        }
        QCOMPARE(QFileInfo(path).size(), 14 + 40 + plainLimit);
        {
            QJsonObject back;
            QVERIFY2(HistoryArchive::read(path, fixedKey, back, error), qPrintable(error));
            QCOMPARE(back.value("pad").toString().size(), padding);
        }
        {
            // One more x makes the text 67108865 bytes, the smallest size that must be refused.
            QJsonObject document{{"uid", "u"}, {"rows", QJsonArray()}, {"pad", QString(padding + 1, u'x')}};
            QVERIFY(!HistoryArchive::save(path, fixedKey, document, error));
            QCOMPARE(error, tooLarge);
        }
        // The refused save must leave the archive from the first step in place.
        QCOMPARE(QFileInfo(path).size(), 14 + 40 + plainLimit);

        // Sealed correctly, but one byte longer than any archive may be.
        {
            QByteArray plain = compact(QJsonObject{{"format", "Zendra.history.1"}, {"pad", ""}, {"rows", QJsonArray()}, {"uid", "u"}});
            // The first pair of adjacent quotes is the empty pad, and the filling goes between
            // them. Text of P bytes receives limit + 1 - P characters, which ends exactly one byte
            // over the limit.
            plain.insert(plain.indexOf("\"\"") + 1, QByteArray(plainLimit + 1 - plain.size(), 'x'));
            QCOMPARE(plain.size(), plainLimit + 1);
            QVERIFY(TestFiles::writeFile(path, sealedFile(plain, fixedKey)));
        }
        QJsonObject back;
        QVERIFY(!HistoryArchive::read(path, fixedKey, back, error));
        // On reading, an oversized file is reported as a mismatch and not with the size message
        // that save() uses.
        QCOMPARE(error, mismatch);
        QVERIFY(back.isEmpty());
    }

    void writing_data()
    {
        QTest::addColumn<bool>("existing");
        // The largest file size the process may write, with 0 for no limit. A limit of 10 stops
        // inside the 14-byte magic, and 200 stops after the 54 bytes in front of the ciphertext.
        QTest::addColumn<int>("sizeLimit");
        QTest::addColumn<bool>("parentIsFile");
        QTest::addColumn<bool>("saved");
        QTest::newRow("new file") << false << 0 << false << true;
        QTest::newRow("over an existing file") << true << 0 << false << true;
        QTest::newRow("disk full within the magic") << true << 10 << false << false;
        QTest::newRow("disk full within the body") << true << 200 << false << false;
        QTest::newRow("folder is a regular file") << false << 0 << true << false;
    }
    void writing()
    {
        QFETCH(bool, existing);
        QFETCH(int, sizeLimit);
        QFETCH(bool, parentIsFile);
        QFETCH(bool, saved);
        QTemporaryDir dir;
        QString path = dir.filePath("out.zdhistory");
        const QByteArray old("an older archive");
        // The old file can be read by group and others. The mode 0600 expected later shows that a
        // new archive does not take over these permissions.
        if (existing)
            QVERIFY(TestFiles::writeFile(path, old, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                         | QFileDevice::ReadOther));
        if (parentIsFile) {
            QVERIFY(TestFiles::writeFile(dir.filePath("plain"), "x"));
            path = dir.filePath("plain/out.zdhistory");
        }
        const ino_t before = inodeOf(path);
        QJsonObject document = sample();
        // Makes the document longer than 4000 bytes, so the limit of 200 is certain to be reached
        // before the file is complete.
        document.insert("pad", QString(4000, u'p'));

        QString error = QStringLiteral("untouched");
        bool ok = false;
        {
            // Set only for the rows that need it, and confined to this block so that the limiter
            // is gone before the results are checked.
            std::optional<FileSizeLimit> limit;
            if (sizeLimit > 0)
                limit.emplace(rlim_t(sizeLimit));
            ok = HistoryArchive::save(path, fixedKey, document, error);
        }
        QCOMPARE(ok, saved);
        if (saved) {
            QCOMPARE(error, QStringLiteral("untouched"));
            QCOMPARE(modeOf(path), 0600);
            // Replaced by a rename, never rewritten where it stood.
            if (existing)
                QVERIFY(inodeOf(path) != before);
            QJsonObject back;
            QVERIFY(HistoryArchive::read(path, fixedKey, back, error));
            QCOMPARE(back, tagged(document));
        } else {
            // A failed save leaves the older archive byte for byte as it was, or no file at all if
            // there was none.
            QCOMPARE(error, writeFailed);
            if (existing)
                QCOMPARE(readAll(path), old);
            else
                QVERIFY(!QFile::exists(path));
        }
        // No temporary file is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), existing || parentIsFile || saved ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestHistoryArchive)
#include "tst_historyarchive.moc"
