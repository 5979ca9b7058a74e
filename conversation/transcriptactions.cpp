#include "conversation/transcript.h"

#include "conversation/browser.h"
#include "conversation/media.h"
#include "core/chatclient.h"
#include "groupui/reportdialog.h"
#include "messaging/records.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QInputDialog>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QMainWindow>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>

#include <array>

namespace {

// Longest first is not needed: no verb is the start of another.
constexpr std::array<const char*, 9> kVerbs{"quote", "recall", "jump", "star", "react",
                                            "media", "save", "report", "retry"};

QString text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

} // namespace

void Transcript::follow(const QUrl& url)
{
    if (!url.isRelative()) {
        // Mail, file and any other scheme never leave the program from here.
        if (Browser::isWebLink(url))
            Browser::openLink(&view, url);
        return;
    }
    const QString fragment = url.fragment(QUrl::FullyDecoded);
    if (fragment == QStringLiteral("more")) {
        loadOlder();
        return;
    }
    QString verb;
    for (const char* candidate : kVerbs) {
        if (fragment.startsWith(QLatin1String(candidate))) {
            verb = QLatin1String(candidate);
            break;
        }
    }
    bool parsed = false;
    const qint64 index = fragment.mid(verb.size()).toLongLong(&parsed);
    if (verb.isEmpty() || !parsed || index < 0 || index >= shown.size())
        return;
    const QJsonObject message = shown.at(index).toObject();
    if (Records::withdrawn(message))
        return;

    if (verb == QStringLiteral("quote")) {
        quoteSelection(message);
    } else if (verb == QStringLiteral("recall")) {
        if (message.value(QStringLiteral("from")) == QJsonValue(ownUid))
            confirmRecall(message);
    } else if (verb == QStringLiteral("jump")) {
        jumpToQuote(message);
    } else if (!client) {
        // Everything below acts through the client; before the owner set it nothing happens.
    } else if (verb == QStringLiteral("retry")) {
        client->retryMessage(group, text(message, "id"));
    } else if (verb == QStringLiteral("star")) {
        client->favoriteMessage(group, text(message, "from"), text(message, "id"),
                                !message.value(QStringLiteral("favorite")).toBool());
    } else if (verb == QStringLiteral("react")) {
        chooseReaction(message);
    } else if (verb == QStringLiteral("media")) {
        if (text(message.value(QStringLiteral("attachment")).toObject(), "kind") == QStringLiteral("voice"))
            toggleVoice(message);
        else
            Media::openAttachment(&view, *client, group, message, false);
    } else if (verb == QStringLiteral("save")) {
        Media::openAttachment(&view, *client, group, message, true);
    } else if (verb == QStringLiteral("report")) {
        reportMessage(message);
    }
}

void Transcript::loadOlder()
{
    const qsizetype before = shown.size();
    windowSize += 40;
    show(conversationId, ownUid, records, names);
    // Keeps the reader on the message that was first before.
    view.scrollToAnchor(QStringLiteral("m%1").arg(shown.size() - before));
}

void Transcript::jumpToQuote(const QJsonObject& message)
{
    const QJsonValue from = message.value(QStringLiteral("quoteFrom"));
    const QJsonValue id = message.value(QStringLiteral("quoteId"));
    qsizetype at = -1;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QJsonObject r = records.at(i).toObject();
        if (r.value(QStringLiteral("from")) == from && r.value(QStringLiteral("id")) == id) {
            at = i;
            break;
        }
    }
    if (at < 0)
        return;
    if (records.size() - at > windowSize) {
        // The window reaches back exactly to the quoted message.
        windowSize = records.size() - at;
        show(conversationId, ownUid, records, names);
    }
    view.scrollToAnchor(QStringLiteral("m%1").arg(shown.size() + at - records.size()));
}

void Transcript::chooseReaction(const QJsonObject& message)
{
    const QPointer<Transcript> alive(this);
    const QString conversation = conversationId;
    const QString own = ownUid;
    const QStringList items{QStringLiteral("👍"), QStringLiteral("\u2764\uFE0F"), QStringLiteral("🎉"),
                            QStringLiteral("😂"), QStringLiteral("👀")};
    bool ok = false;
    const QString choice =
        QInputDialog::getItem(&view, tr("表情回应"), tr("再次选择同一表情可取消"), items, 0, false, &ok);
    // The chooser is modal: the transcript may have moved on, or gone, while it was open.
    if (!ok || !alive || conversationId != conversation || ownUid != own || !client)
        return;
    const QJsonArray given = message.value(QStringLiteral("reactions")).toObject().value(choice).toArray();
    const bool add = !given.contains(QJsonValue(ownUid));
    client->react(group, conversation, text(message, "from"), text(message, "id"), choice, add);
}

void Transcript::confirmRecall(const QJsonObject& message)
{
    const QPointer<Transcript> alive(this);
    const QString id = text(message, "id");
    const QString conversation = conversationId;
    const QString own = ownUid;
    const auto answer = QMessageBox::question(&view, tr("撤回消息"), tr("撤回这条消息？发送后两分钟内可以撤回。"),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes || !alive || conversationId != conversation || ownUid != own)
        return;
    // The time limit is the server's to keep; the text only states it.
    retract(id);
}

void Transcript::reportMessage(const QJsonObject& message)
{
    QMainWindow* window = nullptr;
    for (QObject* o = view.window(); o && !window; o = o->parent())
        window = qobject_cast<QMainWindow*>(o);
    if (!window)
        return;
    // In a group the report concerns the group, in a private conversation the peer.
    openReport(*window, *client, group ? QStringLiteral("group") : QStringLiteral("user"), conversationId,
               text(message, "from"), text(message, "id"));
}

void Transcript::quoteSelection(const QJsonObject& message)
{
    quoteId = text(message, "id");
    quoteFrom = text(message, "from");
    // Cut before simplifying, so the excerpt never grows past what was cut.
    const QString excerpt = text(message, "text").left(60).simplified().toHtmlEscaped();
    quoteLabel.setText(tr("引用：%1　<a href='#cancel'>取消</a>").arg(excerpt));
    quoteLabel.show();
}

void Transcript::clearQuote()
{
    quoteId.clear();
    quoteFrom.clear();
    quoteLabel.clear();
    quoteLabel.hide();
}

void Transcript::toggleVoice(const QJsonObject& message)
{
    const QString blob = text(message.value(QStringLiteral("attachment")).toObject(), "blob");
    if (!client || blob.isEmpty())
        return;
    if (!voicePlayer) {
        voicePlayer = new QMediaPlayer(this);
        voicePlayer->setObjectName(QStringLiteral("inlineVoicePlayer"));
        voicePlayer->setAudioOutput(new QAudioOutput(voicePlayer));
        // The voice row shows play or pause; rendered once the player's signal has returned.
        connect(voicePlayer, &QMediaPlayer::playbackStateChanged, this, [this] { renderLater(); });
        connect(voicePlayer, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
            // markVoiceHeard ignores repeats.
            if (position > 0 && client && !voiceBlob.isEmpty())
                client->markVoiceHeard(voiceBlob);
        });
        connect(voicePlayer, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& error) {
            // The row tells it too, and offers to play again.
            voiceFailure = {voiceBlob, error};
            voicePlayer->stop();
            renderLater();
            QMessageBox box(QMessageBox::Information, tr("播放语音"), tr("无法播放：%1").arg(error), QMessageBox::Ok,
                            &view);
            // The player's text comes from the media backend, not from us.
            box.setTextFormat(Qt::PlainText);
            box.exec();
        });
    }
    if (blob == voiceBlob) {
        voiceFailure = {};
        if (voicePlayer->playbackState() == QMediaPlayer::PlayingState)
            voicePlayer->pause();
        else
            playLoadedVoice();
        return;
    }

    stopVoice();
    const QPointer<Transcript> alive(this);
    const QString own = ownUid;
    const QString conversation = conversationId;
    ChatClient& chat = *client;
    auto dir = std::make_shared<QTemporaryDir>();
    const QString path = dir->filePath(QStringLiteral("voice.wav"));
    // The download dialog is modal: the transcript may show another conversation afterwards.
    if (!dir->isValid() || !Media::downloadForPreview(&view, chat, group, message, path) || !alive
        || ownUid != own || conversationId != conversation)
        return; // the folder goes with `dir`, a partial file with it
    voiceDir = std::move(dir);
    voiceBlob = blob;
    voicePlayer->setSource(QUrl::fromLocalFile(path));
    playLoadedVoice();
}

void Transcript::playLoadedVoice()
{
    // Without an output the backend plays into nothing: the row would say "pause" for the whole
    // length, with no progress and no error.
    if (QMediaDevices::audioOutputs().isEmpty() || QMediaDevices::defaultAudioOutput().isNull()) {
        voiceFailure = {voiceBlob, QCoreApplication::translate("QObject", "没有可用的音频输出设备。")};
        renderLater();
        return;
    }
    voicePlayer->play();
}

void Transcript::stopVoice()
{
    voiceBlob.clear();
    voiceFailure = {};
    if (voicePlayer) {
        voicePlayer->stop();
        voicePlayer->setSource(QUrl());
    }
    voiceDir.reset();
}

QString Transcript::voiceFolder() const
{
    return voiceDir ? voiceDir->path() : QString();
}
