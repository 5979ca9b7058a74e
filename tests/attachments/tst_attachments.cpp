/*
 * Checks the rules for attachment manifests: which JSON objects are accepted, which members
 * survive in the copy for display, and which attachments count as visual or must be relayed. Apart
 * from an empty object, the table rows for whole manifests start from one accepted manifest and
 * patch or drop members through with(), so a wrong verdict points to a narrow rule. Each _data
 * slot fills the table for the slot of the same name, which runs once per row. The kind derived
 * from a mime type or a file name is also tested by itself.
 */
#include "attachments/attachmentpolicy.h"
#include "attachments/attachments.h"

#include "tests/support/manifests.h"

#include <QtTest>

using Manifests::base64Of;

namespace {

// The starting point has to be valid, small and not visual, because the other rows rely on that;
// the rows "well formed" and "small file" check it.
QJsonObject manifest()
{
    return Manifests::valid();
}

// Works on its own copy, so the caller's manifest stays as it was. Patched members replace
// existing ones, and drops come last: a key in both `patch` and `drop` ends up absent.
QJsonObject with(QJsonObject base, const QJsonObject& patch, const QStringList& drop = {})
{
    for (auto it = patch.begin(); it != patch.end(); ++it)
        base.insert(it.key(), it.value());
    for (const QString& key : drop)
        base.remove(key);
    return base;
}

} // namespace

class TestAttachments : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void valid_data()
    {
        QTest::addColumn<QJsonObject>("manifest");
        QTest::addColumn<bool>("expected");
        const QJsonObject m = manifest();
        auto row = [](const char* name, const QJsonObject& manifest, bool expected) {
            QTest::newRow(name) << manifest << expected;
        };

        row("well formed", m, true);
        row("extra members ignored", with(m, {{"durationMs", 1500}, {"owner", "x"}}), true);
        row("empty object", QJsonObject(), false);

        row("blob upper case", with(m, {{"blob", "0123456789ABCDEF0123456789abcdef"}}), false);
        row("blob of 31 digits", with(m, {{"blob", QString(31, QLatin1Char('a'))}}), false);
        // In a regular expression, $ also matches just before a final newline, so this row makes
        // sure the whole text is checked.
        row("blob with trailing newline", with(m, {{"blob", QString(m.value("blob").toString() + "\n")}}), false);
        row("blob missing", with(m, {}, {"blob"}), false);
        row("sha256 upper case", with(m, {{"sha256", QString(64, QLatin1Char('A'))}}), false);
        row("sha256 of 63 digits", with(m, {{"sha256", QString(63, QLatin1Char('a'))}}), false);

        // Padded base64 of 31, 32 and 33 bytes is 44 characters long in each case, so the length
        // of the text cannot tell these keys apart; the decoded length has to be checked.
        row("key of 31 bytes", with(m, {{"key", base64Of(31)}}), false);
        row("key of 33 bytes", with(m, {{"key", base64Of(33)}}), false);
        // Swaps the first character and keeps the length, so only the character itself can cause
        // the refusal.
        row("key outside the alphabet", with(m, {{"key", QString("*" + base64Of(32).mid(1))}}), false);
        row("key missing", with(m, {}, {"key"}), false);

        row("chunk size absent", with(m, {}, {"chunkBytes"}), true);
        row("chunk size large", with(m, {{"chunkBytes", 262144}}), true);
        row("chunk size 65536", with(m, {{"chunkBytes", 65536}}), false);
        row("chunk size 0", with(m, {{"chunkBytes", 0}}), false);
        // A value that is not a number is treated like an absent one, so this passes although the
        // number 65536 is refused.
        row("chunk size as text counts as default", with(m, {{"chunkBytes", "65536"}}), true);

        row("size 0", with(m, {{"size", 0}}), true);
        // Beyond the 2147483647 a signed 32-bit integer can hold, hence the LL suffix. The limit
        // itself is still accepted.
        row("size at the limit", with(m, {{"size", 2500000000LL}}), true);
        row("size above the limit", with(m, {{"size", 2500000001LL}}), false);
        row("size negative", with(m, {{"size", -1}}), false);
        row("size fractional", with(m, {{"size", 1.5}}), false);
        row("size as text", with(m, {{"size", "1200"}}), false);
        row("size missing", with(m, {}, {"size"}), false);

        row("name with spaces around", with(m, {{"name", "  notes.txt "}}), true);
        // Format characters are for display code to neutralise; the manifest keeps the sender's name.
        row("name with a direction override", with(m, {{"name", QString(QStringLiteral("fdp.") + QChar(0x202E) + QStringLiteral("exe"))}}), true);
        // QString counts UTF-16 code units, and 255 of them is the longest name accepted.
        row("name of 255 units", with(m, {{"name", QString(255, QLatin1Char('n'))}}), true);
        row("name of 256 units", with(m, {{"name", QString(256, QLatin1Char('n'))}}), false);
        row("name dot", with(m, {{"name", "."}}), false);
        row("name dot dot", with(m, {{"name", ".."}}), false);
        row("name empty", with(m, {{"name", ""}}), false);
        row("name blank", with(m, {{"name", " \t "}}), false);
        row("name with slash", with(m, {{"name", "a/b.txt"}}), false);
        row("name ending in slash", with(m, {{"name", "dir/"}}), false);
        row("name with backslash", with(m, {{"name", "a\\b.txt"}}), false);
        // Joined from parts because a plain C string would end at the NUL, and the row would then
        // test the harmless name "a".
        const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral(".txt");
        row("name with NUL", with(m, {{"name", withNul}}), false);
        row("name not text", with(m, {{"name", 7}}), false);

        row("kind voice", with(m, {{"kind", "voice"}}), true);
        row("kind in other case", with(m, {{"kind", "Image"}}), false);
        // This kind and "avatar" count as visual in visualKinds(), yet a manifest may not carry
        // them.
        row("kind thumbnail", with(m, {{"kind", "thumbnail"}}), false);
        row("kind avatar", with(m, {{"kind", "avatar"}}), false);
        row("kind missing", with(m, {}, {"kind"}), false);

        row("mime absent", with(m, {}, {"mime"}), true);
        row("mime of 128 units", with(m, {{"mime", QString(128, QLatin1Char('m'))}}), true);
        row("mime of 129 units", with(m, {{"mime", QString(129, QLatin1Char('m'))}}), false);
        row("thumbnail of 10924", with(m, {{"thumbnail", QString(10924, QLatin1Char('t'))}}), true);
        row("thumbnail of 10925", with(m, {{"thumbnail", QString(10925, QLatin1Char('t'))}}), false);
    }

    void valid()
    {
        QFETCH(QJsonObject, manifest);
        QFETCH(bool, expected);
        QCOMPARE(Attachments::valid(manifest), expected);
    }

    void displayDropsTheKey()
    {
        const QJsonObject full = with(manifest(), {{"relayOnly", true},
                                                   {"thumbnail", "iVBO"},
                                                   {"durationMs", 1500},
                                                   {"waveform", QJsonArray{0, 128, 255}},
                                                   {"owner", "x"},
                                                   {"path", "/home/u/report.pdf"}});
        // Derived from the input, so the comparison also demands that the remaining members keep
        // their values.
        QJsonObject expected = full;
        for (const char* dropped : {"key", "owner", "path"})
            expected.remove(QLatin1String(dropped));
        QCOMPARE(Attachments::display(full), expected);

        // Members the manifest lacks stay absent rather than appearing empty.
        const QJsonObject sparse{{"blob", "b"}, {"key", base64Of(32)}, {"size", 3}};
        QCOMPARE(Attachments::display(sparse), (QJsonObject{{"blob", "b"}, {"size", 3}}));
    }

    void mustRelay_data()
    {
        QTest::addColumn<QJsonObject>("manifest");
        QTest::addColumn<bool>("visual");
        QTest::addColumn<bool>("relay");
        const QJsonObject m = manifest();
        auto row = [](const char* name, const QJsonObject& manifest, bool visual, bool relay) {
            QTest::newRow(name) << manifest << visual << relay;
        };

        row("small file", m, false, false);
        row("file at the blob limit", with(m, {{"size", 5000000}}), false, false);
        // The limit is inclusive: 5000000 may go without the relay, one more may not.
        row("file above the blob limit", with(m, {{"size", 5000001}}), false, true);
        row("size missing", with(m, {}, {"size"}), false, false);
        row("marked relay only", with(m, {{"relayOnly", true}}), false, true);
        // Only a JSON true sets the mark; the text "true" does not.
        row("relay only as text", with(m, {{"relayOnly", "true"}}), false, false);
        // A size of 10 rules out the size limit, so being visual is what forces the relay.
        row("image kind", with(m, {{"kind", "image"}, {"size", 10}}), true, true);
        row("kind in other case", with(m, {{"kind", "Video"}}), false, false);
        row("thumbnail on a file", with(m, {{"thumbnail", "iVBO"}}), true, true);
        // Outer blanks, letter case and the parameter after the semicolon are ignored, which
        // leaves video/mp4. The name clip.bin does not suggest a video, so the mime type decides.
        row("video mime", with(m, {{"mime", " Video/MP4; codecs=avc1"}, {"name", "clip.bin"}}), true, true);
        // The mime type is emptied here so that the suffix of the name has to decide, whatever its
        // case.
        row("video name", with(m, {{"mime", ""}, {"name", "clip.MOV"}}), true, true);
        row("image name", with(m, {{"mime", ""}, {"name", "scan.jpeg"}}), true, true);
        row("image name known only to the mime database", with(m, {{"mime", ""}, {"name", "screen.xwd"}}), true,
            true);
        // Both audio/mp4 and .m4a resemble their video counterparts but must not be taken for
        // video.
        row("voice recording", with(m, {{"kind", "voice"}, {"mime", "audio/mp4"}, {"name", "voice.m4a"}}), false,
            false);
        // The copy has lost its key, yet the policy must reach the same verdict on it.
        row("display copy of an image", Attachments::display(with(m, {{"kind", "gif"}})), true, true);
    }

    void mustRelay()
    {
        QFETCH(QJsonObject, manifest);
        QFETCH(bool, visual);
        QFETCH(bool, relay);
        QCOMPARE(AttachmentPolicy::isVisual(manifest), visual);
        QCOMPARE(AttachmentPolicy::mustRelay(manifest), relay);
    }

    // An empty kind is the answer for a type that is not visual, such as audio.
    void kindForMime_data()
    {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("kind");
        QTest::newRow("gif with blanks and parameter") << " IMAGE/GIF ; x=1" << "gif";
        QTest::newRow("png") << "image/png" << "image";
        QTest::newRow("mp4 container") << "application/mp4" << "video";
        QTest::newRow("realmedia") << "application/vnd.rn-realmedia" << "video";
        QTest::newRow("webm") << "video/webm" << "video";
        QTest::newRow("audio") << "audio/mpeg" << "";
        // Only the exact subtype gives "gif"; a longer one falls back to the general image rule.
        QTest::newRow("gif prefix only") << "image/gifx" << "image";
        QTest::newRow("empty") << "" << "";
    }

    void kindForMime()
    {
        QFETCH(QString, mime);
        QFETCH(QString, kind);
        QCOMPARE(AttachmentPolicy::kindForMime(mime), kind);
    }

    void kindForName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::newRow("upper-case MOV") << "holiday.MOV" << "video";
        QTest::newRow("jpeg") << "scan.JPEG" << "image";
        QTest::newRow("gif") << "funny.gif" << "gif";
        // The text after the last dot decides, here "zip" and not "gif".
        QTest::newRow("last suffix counts") << "frames.gif.zip" << "";
        // The suffix on the directory must not count, or this picture would become a video.
        QTest::newRow("path") << "/tmp/dir.mp4/picture.heic" << "image";
        QTest::newRow("no suffix") << "README" << "";
        QTest::newRow("text") << "notes.txt" << "";
        QTest::newRow("empty") << "" << "";
        // Once crashed the mime lookup: a peer chooses the name.
        QTest::newRow("NULs") << QString(QStringLiteral("a") + QString(103, QChar(0)) + QStringLiteral(".rmm")) << "";
        // The escape ends at the dot, which is no hex digit, so the name is "a", U+0001 and
        // ".png". The control character must not hide the suffix.
        QTest::newRow("control character, known suffix") << "a\x01.png" << "image";
    }

    void kindForName()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QCOMPARE(AttachmentPolicy::kindForName(name), kind);
    }

    // Matching is exact and case-sensitive, so "Image" is not a visual kind.
    void visualKinds()
    {
        for (const char* kind : {"image", "gif", "video", "thumbnail", "avatar"})
            QVERIFY(AttachmentPolicy::isVisualKind(QLatin1String(kind)));
        for (const char* kind : {"Image", "voice", "file", ""})
            QVERIFY(!AttachmentPolicy::isVisualKind(QLatin1String(kind)));
    }
};

// No widgets are involved, so a QCoreApplication is enough and the tests run without a display.
QTEST_GUILESS_MAIN(TestAttachments)
#include "tst_attachments.moc"
