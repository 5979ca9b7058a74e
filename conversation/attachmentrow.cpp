/*
 * Builds the HTML of one attachment's row, in one of two shapes chosen by the kind: a voice
 * message becomes a single link around sign, waveform, duration and action, and everything else
 * becomes thumbnail, name and size. A waveform is painted into an image and stored in the view's
 * document under its own URL, and the HTML merely names that URL. The result therefore has to be
 * shown in the same view that was passed in. Clicks are not handled here; the links carry the
 * index for whoever does.
 */
#include "conversation/attachmentrow.h"

#include "conversation/media.h"
#include "core/chatclient.h"
#include "kit/files.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

namespace AttachmentRow {
namespace {

// A longer stated duration is shown as 301 seconds.
constexpr qint64 LongestVoiceMs = 301000;
// Each bar takes 4 pixels, so 32 of them fill the 128 pixels of width. The img tag in waveformHtml
// repeats width and height as figures and has to change with these.
constexpr int Bars = 32;
constexpr int WaveWidth = 128;
constexpr int WaveHeight = 24;
// The tallest bar's height above its 2-pixel floor.
constexpr int BarRise = 20;

// The content goes in as markup, so callers escape plain text first. Both values are filled in one
// pass, so a "%1" inside the content stays as it is.
QString link(const QString& index, const QString& content)
{
    return QStringLiteral("<a href='#media%1'>%2</a>").arg(index, content);
}

QImage waveform(const QJsonArray& values, const QColor& colour)
{
    QImage image(WaveWidth, WaveHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    for (int k = 0; k < Bars; ++k) {
        // Clamped before the narrowing to int; a value that is not a number counts as 0.
        const int v = int(std::clamp<qint64>(values.at(k).toInteger(), 0, 255));
        const int h = v * BarRise / 255;
        // Bars are centred on the middle of the image: 128 gives h = 10 and a bar from 6 to 18, 0
        // gives 11 to 13, and 255 gives 1 to 23.
        painter.drawRoundedRect(QRectF(4.0 * k, (22 - h) / 2.0, 2.5, h + 2), 1.25, 1.25);
    }
    return image;
}

// The waveform's tag, drawn into the document once per blob and bar colour; empty without a
// usable waveform. The blob goes into an attribute, so only the id form is taken.
QString waveformHtml(QTextBrowser& view, const QString& blob, const QJsonValue& values)
{
    static const QRegularExpression blobId(QStringLiteral("^[0-9a-f]{32}$"));
    if (!values.isArray() || values.toArray().size() != Bars || !blobId.match(blob).hasMatch())
        return {};
    const QColor colour = view.palette().color(QPalette::Link);
    // The colour is part of the key, so a changed palette gets a new picture instead of the old
    // one. Its "#" is dropped because it would start a URL fragment.
    const QUrl url(QStringLiteral("zd-wave:/") + blob + u'/' + colour.name(QColor::HexRgb).mid(1));
    QTextDocument& document = *view.document();
    if (!document.resource(QTextDocument::ImageResource, url).isValid())
        document.addResource(QTextDocument::ImageResource, url, waveform(values.toArray(), colour));
    return QStringLiteral("<img src='%1' width='128' height='24'/>").arg(url.toString());
}

} // namespace

QString html(QTextBrowser& view, const QJsonObject& attachment, const QString& index, bool own,
             const ChatClient* client, const QString& playingBlob, const Failure& failure)
{
    const QString kind = attachment.value(QStringLiteral("kind")).toString();
    const QString blob = attachment.value(QStringLiteral("blob")).toString();
    const QString name = Media::safeName(attachment.value(QStringLiteral("name")).toString()).toHtmlEscaped();
    const QString thumbnail = Media::thumbnailHtml(view, attachment);

    if (kind != QLatin1String("voice")) {
        QString out;
        if (!thumbnail.isEmpty())
            out += link(index, thumbnail) + QStringLiteral("<br>");
        out += link(index, name);
        out += QStringLiteral(" · ")
               + Kit::dataSize(attachment.value(QStringLiteral("size")).toInteger());
        if (attachment.value(QStringLiteral("relayOnly")).toBool(false))
            out += QCoreApplication::translate("Transcript", " · 在线传送");
        if (kind == QLatin1String("video"))
            out += QStringLiteral("　") + link(index, QCoreApplication::translate("Transcript", "播放视频"));
        return out;
    }

    // The empty test keeps an attachment without a blob from matching when nothing is playing.
    const bool playing = !playingBlob.isEmpty() && playingBlob == blob;
    const qint64 duration = attachment.value(QStringLiteral("durationMs")).toInteger();
    const qint64 clamped = std::clamp<qint64>(duration, 0, LongestVoiceMs);
    // Rounded up to whole seconds: 1 ms shows 1, 1500 ms shows 2, 2000 ms shows 2. A missing, zero
    // or negative duration shows the plain word for voice instead.
    const QString seconds = duration >= 1 ? QCoreApplication::translate("Transcript", "%1 秒").arg((clamped + 999) / 1000)
                                          : QCoreApplication::translate("Transcript", "语音");
    QString content = playing ? QStringLiteral("Ⅱ　") : QStringLiteral("▶　");
    content += waveformHtml(view, blob, attachment.value(QStringLiteral("waveform")));
    const QString action = playing ? QCoreApplication::translate("Transcript", "暂停语音")
                                   : QCoreApplication::translate("Transcript", "播放语音");
    content += QStringLiteral("　") + seconds + QStringLiteral("　") + action;
    QString out = link(index, content);
    if (!own && client && !client->heardVoice(blob))
        out += QStringLiteral("　") + QCoreApplication::translate("Transcript", "未听");
    // Left out while the voice plays. The text is escaped after it is put into the sentence, so
    // markup in it shows as typed.
    if (!playing && !failure.blob.isEmpty() && failure.blob == blob)
        out += QStringLiteral("<br>")
               + QCoreApplication::translate("Transcript", "无法播放：%1").arg(failure.text).toHtmlEscaped();
    return out;
}

} // namespace AttachmentRow
