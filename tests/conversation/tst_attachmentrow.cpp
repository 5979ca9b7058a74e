/*
 * Tests how an attachment's JSON becomes a row of message HTML, and which images that step
 * registers in the QTextBrowser's document. The helpers at the top build attachments and read
 * image addresses back out of the HTML. Each _data slot lists cases, and the slot of the same name
 * renders one of them into a view of its own. Where a test looks at a picture, it renders first,
 * because rendering is what registers the image that document()->resource() then finds by its
 * address.
 */
#include "conversation/attachmentrow.h"
#include "conversation/media.h"
#include "tests/support/openstore.h"
#include "tests/support/pictures.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// A well-formed id: 32 characters from 0-9 and a-f. The refused ids in thumbnails_data each break
// one part of that: a capital letter, 31 characters, 33 characters, or a quote at the end.
const QString kBlob = QStringLiteral("0123456789abcdef0123456789abcdef");

QString base64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QString pngText(int width, int height)
{
    return base64(Pictures::encode(Pictures::filled(width, height, Qt::red)));
}

// Pads head with 128 up to size, or cuts it from the end if it is longer, so wave({}, 31) gives 31
// equal values. The default of 32 is the length for which a voice row gets its image.
QJsonArray wave(const QJsonArray& head, int size = 32)
{
    QJsonArray values = head;
    while (values.size() < size)
        values.append(128);
    while (values.size() > size)
        values.removeLast();
    return values;
}

// An Undefined duration leaves the key out altogether, which sets the "missing" case apart from a
// duration of 0. Blob and waveform are well-formed by default, so a test changes only the field it
// is about.
QJsonObject voice(const QJsonValue& durationMs, const QJsonArray& waveform = wave({}))
{
    QJsonObject a{{"kind", "voice"}, {"blob", kBlob}, {"name", "voice.wav"}, {"size", 4000}, {"waveform", waveform}};
    if (!durationMs.isUndefined())
        a.insert("durationMs", durationMs);
    return a;
}

// The src of every image tag, in order.
QStringList sources(const QString& html)
{
    // The capture ends at the next single quote, the character that closes the attribute in the
    // rows under test. The expression is static so that it is compiled once for all calls.
    static const QRegularExpression src(QStringLiteral("<img src='([^']*)'"));
    QStringList out;
    for (auto it = src.globalMatch(html); it.hasNext();)
        out.append(it.next().captured(1));
    return out;
}

// Gives an empty string when the HTML has no image, since value() accepts an index past the end.
// Tests that put the result into their expected HTML check the size and place of the image but
// leave its address open.
QString tag(const QString& html)
{
    return sources(html).value(0);
}

} // namespace

// Registered images live in the document of a QTextBrowser. Every test makes its own view, so a
// picture from one data row cannot be found by the next although they share kBlob.
class TestAttachmentRow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected sizes, such as "1.50 KiB", are written with a decimal point. Fixing the locale
    // keeps them from depending on the settings of the machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Only a blob id and a small PNG or JPEG, at most 256 pixels a side, become a picture.
    void thumbnails_data()
    {
        QTest::addColumn<QString>("blob");
        QTest::addColumn<QString>("thumbnail");
        QTest::addColumn<bool>("shown");
        const QString small = pngText(8, 8);
        // Base64 turns 3 bytes into 4 characters, so 8193 bytes give 8193 / 3 * 4 = 10924
        // characters with no padding. This is the longest text accepted; the "10925 characters"
        // row adds a single character to it.
        const QString longest = base64(Pictures::paddedPng(Pictures::encode(Pictures::noise(8, 8)), 8193));
        QCOMPARE(longest.size(), 10924);
        QTest::newRow("png 256 x 256") << kBlob << pngText(256, 256) << true;
        QTest::newRow("jpeg") << kBlob << base64(Pictures::encode(Pictures::filled(40, 30, Qt::blue), "jpeg")) << true;
        QTest::newRow("10924 characters") << kBlob << longest << true;
        QTest::newRow("10925 characters") << kBlob << longest + u'A' << false;
        QTest::newRow("empty") << kBlob << QString() << false;
        // Each side is tried alone. 257 x 1 has far fewer pixels than the accepted 256 x 256, so a
        // limit on area instead of on each side would fail here.
        QTest::newRow("png 257 x 1") << kBlob << pngText(257, 1) << false;
        QTest::newRow("png 1 x 257") << kBlob << pngText(1, 257) << false;
        QTest::newRow("gif") << kBlob << base64(Pictures::gif({0})) << false;
        // A WebP header: refused by format whether or not this machine can read WebP.
        const QByteArray webp = QByteArray::fromHex("524946461a000000574542505650384c0d0000002f00000010071011118888fe0700");
        QTest::newRow("webp") << kBlob << base64(webp) << false;
        // Replaces the character at index 8 with one outside the base64 alphabet and keeps the
        // length, so only the decoding step can tell it from the accepted text.
        QTest::newRow("not base64") << kBlob << small.left(8) + u'*' + small.mid(9) << false;
        QTest::newRow("not a picture") << kBlob << base64(QByteArray(300, 'x')) << false;
        QTest::newRow("blob with an upper-case letter") << QStringLiteral("0123456789Abcdef0123456789abcdef") << small << false;
        QTest::newRow("blob of 31") << kBlob.left(31) << small << false;
        QTest::newRow("blob of 33") << kBlob + u'0' << small << false;
        // Still 32 characters long, so a check of length alone would accept it. The quote would
        // close the src attribute early if the id reached the HTML.
        QTest::newRow("blob with a quote") << QStringLiteral("0123456789abcdef0123456789abcde'") << small << false;
    }
    void thumbnails()
    {
        QFETCH(QString, blob);
        QFETCH(QString, thumbnail);
        QFETCH(bool, shown);
        QTextBrowser view;
        const QString html = Media::thumbnailHtml(view, {{"blob", blob}, {"thumbnail", thumbnail}});
        const QUrl url(QStringLiteral("zd-thumb:/") + blob);
        QCOMPARE(html, shown ? QStringLiteral("<img src='zd-thumb:/%1'/>").arg(blob) : QString());
        // A refused thumbnail must leave nothing in the document either, so the lookup is checked
        // in both cases and not only when a tag came back.
        const QVariant resource = view.document()->resource(QTextDocument::ImageResource, url);
        QCOMPARE(resource.isValid(), shown);
        // The registered picture keeps the pixel size of the thumbnail. Decoding the input again
        // gives the size to expect without another column.
        if (shown)
            QCOMPARE(resource.value<QImage>().size(), QImage::fromData(QByteArray::fromBase64(thumbnail.toLatin1())).size());
    }

    // Two messages of one blob share the picture: the second call decodes nothing, so even a
    // thumbnail that would not decode gets the tag, and a changed picture is not picked up.
    void thumbnailsRegisteredOnce()
    {
        QTextBrowser view;
        const QString first = Media::thumbnailHtml(view, {{"blob", kBlob}, {"thumbnail", pngText(10, 20)}});
        QVERIFY(!first.isEmpty());
        const QString second = Media::thumbnailHtml(view, {{"blob", kBlob}, {"thumbnail", base64("no picture here")}});
        QCOMPARE(second, first);
        const QUrl url(QStringLiteral("zd-thumb:/") + kBlob);
        QCOMPARE(view.document()->resource(QTextDocument::ImageResource, url).value<QImage>().size(), QSize(10, 20));
        // A fresh document starts over.
        view.setDocument(new QTextDocument(&view));
        // The same input that got a tag from the first document gets none here. What has been
        // registered is therefore remembered per document, not per view or per process.
        QCOMPARE(Media::thumbnailHtml(view, {{"blob", kBlob}, {"thumbnail", base64("no picture here")}}), QString());
    }

    // Files, pictures and videos: thumbnail line, name, size, relay note, play link, in that order.
    void fileRows_data()
    {
        QTest::addColumn<QJsonObject>("attachment");
        QTest::addColumn<QString>("html");
        const QString thumb = pngText(16, 16);
        const QString img = QStringLiteral("<a href='#media7'><img src='zd-thumb:/%1'/></a><br>").arg(kBlob);
        // Sizes are divided by 1024 and shown with two decimals: 1536 / 1024 = 1.50 KiB, and
        // 6000000 / 1048576 = 5.72 MiB. Below 1024 the plain byte count is shown, as in the rows
        // with 10 and 1 bytes.
        QTest::newRow("stored file")
            << QJsonObject{{"kind", "file"}, {"blob", kBlob}, {"name", "report.pdf"}, {"size", 1536}}
            << "<a href='#media7'>report.pdf</a> · 1.50 KiB";
        QTest::newRow("relayed file, name escaped")
            << QJsonObject{{"kind", "file"}, {"blob", kBlob}, {"name", "a&b.bin"}, {"size", 6000000}, {"relayOnly", true}}
            << "<a href='#media7'>a&amp;b.bin</a> · 5.72 MiB · 在线传送";
        QTest::newRow("picture with its thumbnail")
            << QJsonObject{{"kind", "image"}, {"blob", kBlob}, {"name", "photo.png"}, {"size", 2048},
                           {"relayOnly", true}, {"thumbnail", thumb}}
            << img + "<a href='#media7'>photo.png</a> · 2.00 KiB · 在线传送";
        QTest::newRow("video")
            << QJsonObject{{"kind", "video"}, {"blob", kBlob}, {"name", "clip.mp4"}, {"size", 1073741824},
                           {"relayOnly", true}, {"thumbnail", thumb}}
            << img + "<a href='#media7'>clip.mp4</a> · 1.00 GiB · 在线传送　<a href='#media7'>播放视频</a>";
        QTest::newRow("video without thumbnail or relay")
            << QJsonObject{{"kind", "video"}, {"blob", kBlob}, {"name", "clip.mp4"}, {"size", 10}}
            << "<a href='#media7'>clip.mp4</a> · 10 字节　<a href='#media7'>播放视频</a>";
        // With every other field absent the row still works: the name falls back to "attachment",
        // the size to 0, and no play link appears.
        QTest::newRow("nothing but a blob") << QJsonObject{{"blob", kBlob}} << "<a href='#media7'>attachment</a> · 0 字节";
        // U+202E reverses the direction of the text after it, so this name would be displayed as
        // if it ended in "txt". The row must show an underscore in its place.
        QTest::newRow("unsafe name")
            << QJsonObject{{"kind", "file"}, {"blob", kBlob}, {"name", QString::fromUtf8("a\u202Etxt.exe")}, {"size", 1}}
            << "<a href='#media7'>a_txt.exe</a> · 1 字节";
    }
    void fileRows()
    {
        QFETCH(QJsonObject, attachment);
        QFETCH(QString, html);
        QTextBrowser view;
        QCOMPARE(AttachmentRow::html(view, attachment, "7", false, nullptr, QString()), html);
    }

    // Durations are rounded up to whole seconds, so 1 ms gives 1 and 1001 ms gives 2, and they
    // stop at 301: 400000 ms would otherwise be 400. Zero, negative, missing and non-numeric
    // values show a plain word instead of a number.
    void voiceDurations_data()
    {
        QTest::addColumn<QJsonValue>("durationMs");
        QTest::addColumn<QString>("shown");
        QTest::newRow("1") << QJsonValue(1) << "1 秒";
        QTest::newRow("1000") << QJsonValue(1000) << "1 秒";
        QTest::newRow("1001") << QJsonValue(1001) << "2 秒";
        QTest::newRow("400000") << QJsonValue(400000) << "301 秒";
        QTest::newRow("0") << QJsonValue(0) << "语音";
        QTest::newRow("negative") << QJsonValue(-5) << "语音";
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "语音";
        QTest::newRow("not a number") << QJsonValue("12") << "语音";
    }
    void voiceDurations()
    {
        QFETCH(QJsonValue, durationMs);
        QFETCH(QString, shown);
        QTextBrowser view;
        const QString html = AttachmentRow::html(view, voice(durationMs), "2", true, nullptr, QString());
        const QString image = QStringLiteral("<img src='%1' width='128' height='24'/>").arg(tag(html));
        QCOMPARE(html, "<a href='#media2'>▶　" + image + "　" + shown + "　播放语音</a>");
    }

    // Sign and action follow the player; the unheard mark only on someone else's voice message
    // that this account has not played, and never without a client.
    void voiceStateAndUnheardMark_data()
    {
        // The first row is the only one with an unheard mark. The next three each change one
        // condition of it: heard, own message, or no client.
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("withClient");
        QTest::addColumn<bool>("heard");
        QTest::addColumn<QString>("playing");
        QTest::addColumn<QString>("sign");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("unheard");
        QTest::newRow("another's, not heard") << false << true << false << QString() << "▶　" << "播放语音" << true;
        QTest::newRow("another's, heard") << false << true << true << QString() << "▶　" << "播放语音" << false;
        QTest::newRow("own, not heard") << true << true << false << QString() << "▶　" << "播放语音" << false;
        QTest::newRow("another's, no client") << false << false << false << QString() << "▶　" << "播放语音" << false;
        QTest::newRow("playing") << false << true << true << kBlob << "Ⅱ　" << "暂停语音" << false;
        // Some voice message is playing, but under a different id. The sign must follow a
        // comparison with this row's blob, not merely the fact that something plays.
        QTest::newRow("another voice playing") << false << true << true << QString(32, u'f') << "▶　" << "播放语音" << false;
    }
    void voiceStateAndUnheardMark()
    {
        QFETCH(bool, own);
        QFETCH(bool, withClient);
        QFETCH(bool, heard);
        QFETCH(QString, playing);
        QFETCH(QString, sign);
        QFETCH(QString, action);
        QFETCH(bool, unheard);
        // A new store for each row, so a voice message marked as heard in one row is unheard again
        // in the next. The mark has to be set before html() is called, which reads it while
        // building the row.
        OpenStore open;
        if (heard)
            open.client.markVoiceHeard(kBlob);
        QTextBrowser view;
        const QString html = AttachmentRow::html(view, voice(3000), "0", own, withClient ? &open.client : nullptr, playing);
        const QString image = QStringLiteral("<img src='%1' width='128' height='24'/>").arg(tag(html));
        QCOMPARE(html, "<a href='#media0'>" + sign + image + "　3 秒　" + action + "</a>" + (unheard ? "　未听" : ""));
    }

    // 32 bars, 4 pixels apart, 2 to 22 pixels high around the middle line; the image is made
    // once per document and colour, and a palette with another link colour makes another.
    void waveformBars_data()
    {
        // top and bottom are the first and last pixel rows the bar touches. The expected heights
        // fit 2 + 20 * value / 255, centred on y 12: 255 gives 22 pixels from y 1 to 23, so rows 1
        // to 22.
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("bottom");
        QTest::addColumn<bool>("softEdges");
        QTest::newRow("255: 22 px from y 1") << QJsonValue(255) << 1 << 22 << false;
        QTest::newRow("above 255") << QJsonValue(4000) << 1 << 22 << false;
        QTest::newRow("0: 2 px from y 11") << QJsonValue(0) << 11 << 12 << false;
        QTest::newRow("below 0") << QJsonValue(-3) << 11 << 12 << false;
        QTest::newRow("not a number") << QJsonValue("255") << 11 << 12 << false;
        // 2 + 20 * 13 / 255 is about 3, so the bar runs from 10.5 to 13.5. Rows 11 and 12 are
        // covered fully, rows 10 and 13 by half, which makes both ends translucent.
        QTest::newRow("13: 3 px from y 10.5") << QJsonValue(13) << 10 << 13 << true;
    }
    void waveformBars()
    {
        QFETCH(QJsonValue, value);
        QFETCH(int, top);
        QFETCH(int, bottom);
        QFETCH(bool, softEdges);
        QTextBrowser view;
        // The bar under test is the sixth; its neighbours stay full height.
        QJsonArray values = wave({}, 32);
        // Assigning by index needs elements that already exist, hence the array of 32 values made
        // first.
        for (int k = 0; k < 32; ++k)
            values[k] = 255;
        values[5] = value;
        const QString html = AttachmentRow::html(view, voice(1000, values), "0", true, nullptr, QString());
        const QImage image = view.document()->resource(QTextDocument::ImageResource, QUrl(tag(html))).value<QImage>();
        QCOMPARE(image.size(), QSize(128, 24));
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
        // Bar k starts its 4-pixel slot at x = 4 * k. For bar 5, column 21 lies inside the bar and
        // column 23 in the gap after it.
        const int x = 4 * 5 + 1;
        QList<int> covered;
        for (int y = 0; y < 24; ++y)
            if (qAlpha(image.pixel(x, y)) > 0)
                covered.append(y);
        QCOMPARE(covered.first(), top);
        QCOMPARE(covered.last(), bottom);
        // With first and last row known, this count shows that there are no holes between them.
        QCOMPARE(covered.size(), bottom - top + 1);
        // A half-covered row has an alpha near 128 and a full one 255, so 200 separates the two
        // without relying on exact antialiasing.
        QCOMPARE(qAlpha(image.pixel(x, top)) < 200, softEdges);
        QCOMPARE(qAlpha(image.pixel(x, bottom)) < 200, softEdges);
        // Gaps between the bars stay clear.
        for (int y = 0; y < 24; ++y)
            QCOMPARE(qAlpha(image.pixel(4 * 5 + 3, y)), 0);
        QCOMPARE(image.pixel(1, 12), view.palette().color(QPalette::Link).rgb());
    }

    void waveformResources()
    {
        QTextBrowser view;
        const QString html = AttachmentRow::html(view, voice(1000), "0", true, nullptr, QString());
        const QString link = view.palette().color(QPalette::Link).name().mid(1);
        // The colour is part of the address, as six hex digits without the "#". That is what lets
        // one document hold the same waveform in several link colours.
        QCOMPARE(tag(html), QStringLiteral("zd-wave:/%1/%2").arg(kBlob, link));

        // Drawn once: a second rendering with other values finds the first image.
        const QImage first = view.document()->resource(QTextDocument::ImageResource, QUrl(tag(html))).value<QImage>();
        QJsonArray low;
        for (int k = 0; k < 32; ++k)
            low.append(0);
        QCOMPARE(tag(AttachmentRow::html(view, voice(1000, low), "1", true, nullptr, QString())), tag(html));
        QCOMPARE(view.document()->resource(QTextDocument::ImageResource, QUrl(tag(html))).value<QImage>(), first);

        QPalette palette = view.palette();
        palette.setColor(QPalette::Link, QColor("#12ab34"));
        view.setPalette(palette);
        const QString dark = tag(AttachmentRow::html(view, voice(1000), "1", true, nullptr, QString()));
        QCOMPARE(dark, QStringLiteral("zd-wave:/%1/12ab34").arg(kBlob));
        const QImage second = view.document()->resource(QTextDocument::ImageResource, QUrl(dark)).value<QImage>();
        QCOMPARE(QColor(second.pixel(1, 12)).name(), QStringLiteral("#12ab34"));
        // The image in the earlier colour must stay registered, because HTML rendered before the
        // palette change still refers to it.
        QVERIFY(view.document()->resource(QTextDocument::ImageResource, QUrl(tag(html))).isValid());
    }

    // Without exactly 32 values, or with a blob that is not an id, the row has no image.
    void voiceWithoutImage_data()
    {
        QTest::addColumn<QJsonObject>("attachment");
        QTest::newRow("31 values") << voice(1000, wave({}, 31));
        QTest::newRow("33 values") << voice(1000, wave({}, 33));
        QJsonObject notArray = voice(1000);
        notArray["waveform"] = "0000";
        QTest::newRow("not an array") << notArray;
        QJsonObject odd = voice(1000);
        // Put into the HTML unchanged, this blob would end the src attribute and add another one.
        odd["blob"] = "x' onclick='y";
        QTest::newRow("blob not an id") << odd;
    }
    void voiceWithoutImage()
    {
        QFETCH(QJsonObject, attachment);
        QTextBrowser view;
        const QString html = AttachmentRow::html(view, attachment, "0", true, nullptr, QString());
        // Two wide spaces stand side by side because the image between them is left out; sign,
        // duration and action stay as they are.
        QCOMPARE(html, QStringLiteral("<a href='#media0'>▶　　1 秒　播放语音</a>"));
        QVERIFY(!html.contains("<img"));
    }
};

QTEST_MAIN(TestAttachmentRow)
#include "tst_attachmentrow.moc"
