/*
 * Checks how AttachmentPolicy sorts an attachment into a kind such as "gif", "image", "video" or
 * "file". QtTest runs kindForBytes() and kindForFile() once per row of the matching _data() slot,
 * and QFETCH picks the columns up by name. The first hands over bare bytes, where an empty kind
 * means that they decide nothing. The second also needs a path, a display name and a hint, and
 * puts the row's content on disk before it asks. Its rows share one temporary directory, so
 * "gone.bin" has to stay a name under which no row writes content.
 */
#include "attachments/attachmentpolicy.h"

#include "tests/support/files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Only what the built-in signatures decide is asserted: the platform MIME database behind them
// differs between systems.

namespace {

// fromHex() skips characters that are no hex digits, so a mistyped digit shortens the signature
// instead of failing.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Fills up behind `head`, so the signature keeps its offset: the 16 PNG bytes with size 32 get 16
// fill bytes. `size` is the final length, not the amount added.
QByteArray padded(QByteArray head, int size, char fill = '\0')
{
    head.append(QByteArray(size - head.size(), fill));
    return head;
}

// MPEG transport stream sync bytes every 188 bytes, as far as the length reaches.
QByteArray transportStream(int size)
{
    QByteArray bytes(size, '\0');
    // Size 377 gets sync bytes at 0, 188 and 376, size 376 only at 0 and 188. The two transport
    // stream rows below differ in just that third sync byte.
    for (int at = 0; at < size; at += 188)
        bytes[at] = 0x47;
    return bytes;
}

} // namespace

class TestKinds : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void kindForBytes_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("kind");
        // 300 blanks put the tag beyond where the MIME database looks for one.
        const QByteArray blanks(300, ' ');

        // Literals with zero bytes inside need their length spelled out, since a QByteArray made
        // from a plain char pointer ends at the first zero. Here that is 6 letters and 4 bytes.
        QTest::newRow("gif87a") << QByteArray("GIF87a\x01\x00\x01\x00", 10) << "gif";
        QTest::newRow("gif89a") << QByteArray("GIF89a") << "gif";
        QTest::newRow("png") << padded(hex("89504e470d0a1a0a0000000d49484452"), 32) << "image";
        QTest::newRow("jpeg") << hex("ffd8ffe000104a464946") << "image";
        QTest::newRow("jpeg xl codestream") << hex("ff0a0000") << "image";
        QTest::newRow("jpeg xl container") << hex("0000000c4a584c200d0a870a") << "image";
        QTest::newRow("qoi") << QByteArray("qoif\0\0\0\x01", 8) << "image";
        QTest::newRow("psd") << QByteArray("8BPS\0\x01", 6) << "image";
        QTest::newRow("dds") << QByteArray("DDS |\0\0\0", 8) << "image";
        // WebP and AVI both open with "RIFF" and a length; the four letters at offset 8 tell a
        // picture from a video.
        QTest::newRow("webp") << QByteArray("RIFF\x24\0\0\0WEBPVP8 ", 16) << "image";
        QTest::newRow("avi") << QByteArray("RIFF\x24\0\0\0AVI LIST", 16) << "video";

        // The literal is split because a \x escape takes in all hex digits that follow: in one
        // piece, the "f" of "ftyp" would become part of \x18.
        QTest::newRow("mp4 brand isom") << QByteArray("\0\0\0\x18" "ftypisom\0\0\x02\0", 16) << "video";
        QTest::newRow("heic brand") << QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0", 16) << "image";
        // A brand is four characters, so the blank after "jp2" belongs to it.
        QTest::newRow("jpeg 2000 brand with its space") << QByteArray("\0\0\0\x14" "ftypjp2 ", 12) << "image";
        QTest::newRow("audio brand counts as video") << QByteArray("\0\0\0\x18" "ftypM4A ", 12) << "video";
        // "ftyp" at 4 decides only with a whole brand after it; else a later signature still can.
        QTest::newRow("ftyp in 12 bytes") << QByteArray("qoifftypabcd") << "video";
        // With 11 bytes the brand has only three letters, so the "qoif" at the start decides and
        // the kind is "image". One byte more and "ftyp" wins with "video".
        QTest::newRow("ftyp in 11 bytes") << QByteArray("qoifftypabc") << "image";

        // An Ogg page header is 27 bytes plus one byte per segment, so offset 28 is where the
        // payload of a one-segment page starts and the codec names itself.
        QTest::newRow("ogg theora") << QByteArray(padded(QByteArray("OggS\0\x02", 6), 28) + "\x80theora") << "video";
        QTest::newRow("y4m") << QByteArray("YUV4MPEG2 W320") << "video";
        QTest::newRow("flv") << QByteArray("FLV\x01") << "video";
        QTest::newRow("ivf") << QByteArray("DKIF\0\0") << "video";
        QTest::newRow("realmedia") << QByteArray(".RMF\0\0") << "video";
        QTest::newRow("asf") << hex("3026b2758e66cf11a6d900aa0062ce6c00") << "video";
        QTest::newRow("matroska") << hex("1a45dfa3a342") << "video";
        QTest::newRow("mpeg program stream") << hex("000001ba44") << "video";
        QTest::newRow("transport stream of 377") << transportStream(377) << "video";
        QTest::newRow("transport stream of 376") << transportStream(376) << "";

        QTest::newRow("svg after blanks") << QByteArray(blanks + "\n\t<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\">")
                                          << "image";
        QTest::newRow("svg with a prefix") << QByteArray(blanks + "<s:svg xmlns:s=\"http://www.w3.org/2000/svg\"/>") << "image";
        QTest::newRow("svg self-closing") << QByteArray(blanks + "<svg/>") << "image";
        QTest::newRow("svg after a prolog") << QByteArray(blanks + "<?xml version=\"1.0\"?>\n<svg>") << "image";
        // The tag name has to end after "svg", at a blank, a slash or a bracket in the rows above;
        // a longer name that merely starts with it does not count.
        QTest::newRow("tag named svgfoo") << QByteArray(blanks + "<svgfoo width=\"4\">") << "";
        QTest::newRow("svg not first") << QByteArray(blanks + "text <svg>") << "";
        QTest::newRow("empty") << QByteArray() << "";
    }

    void kindForBytes()
    {
        QFETCH(QByteArray, head);
        QFETCH(QString, kind);
        QCOMPARE(AttachmentPolicy::kindForBytes(head), kind);
    }

    // Content beats the name, the name beats the path, and either beats the hint.
    void kindForFile_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file at the path
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("kind");
        const QByteArray png = padded(hex("89504e470d0a1a0a"), 64);
        const QByteArray text = "plain words, nothing to see here\n";
        // 17 visible characters and the closing zero byte, which the explicit length of 18 keeps.
        const QByteArray footer("TRUEVISION-XFILE.\0", 18);

        QTest::newRow("content over name and hint") << png << "a.mp4" << "clip.mp4" << "voice" << "image";
        QTest::newRow("name over path") << text << "a.gif" << "clip.mp4" << "" << "video";
        // "notes.txt" yields no kind of its own, so the extension of the path is asked next.
        QTest::newRow("path when the name says nothing") << text << "a.gif" << "notes.txt" << "" << "gif";
        QTest::newRow("name over hint") << text << "a.bin" << "clip.mov" << "voice" << "video";
        QTest::newRow("tga footer alone") << footer << "a.bin" << "x.bin" << "" << "image";
        // 69982 filler bytes and then the footer: the start of the file says nothing, so the match
        // has to come from its last 18 bytes.
        QTest::newRow("tga footer after a long file") << QByteArray(padded(QByteArray(), 70000 - 18, 'x') + footer) << "a.bin"
                                                      << "x.bin" << "" << "image";
        QTest::newRow("tga footer without the last byte") << footer.left(17) << "a.bin" << "x.bin" << "" << "file";

        QTest::newRow("missing file, voice hint") << QByteArray() << "gone.bin" << "notes.txt" << "voice" << "voice";
        QTest::newRow("missing file, visual hint") << QByteArray() << "gone.bin" << "notes.txt" << "thumbnail"
                                                   << "thumbnail";
        // Hints are compared case-sensitively, so "Image" is as good as no hint and the result
        // falls back to "file".
        QTest::newRow("missing file, hint in another case") << QByteArray() << "gone.bin" << "notes.txt" << "Image"
                                                            << "file";
        QTest::newRow("missing file, unknown hint") << QByteArray() << "gone.bin" << "notes.txt" << "file" << "file";
        QTest::newRow("missing file, no hint") << QByteArray() << "gone.bin" << "notes.txt" << "" << "file";
    }

    void kindForFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(QString, hint);
        QFETCH(QString, kind);
        const QString path = QDir(m_dir.path()).filePath(file);
        // isNull(), not isEmpty(): an empty but non-null array would still create an empty file,
        // while a null one leaves the path without a file.
        if (!content.isNull())
            QVERIFY(TestFiles::writeFile(path, content));
        QCOMPARE(AttachmentPolicy::kindForFile(path, name, hint), kind);
    }
};

// No GUI is needed, so the tests run on a QCoreApplication. The .moc include has to follow because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestKinds)
#include "tst_kinds.moc"
