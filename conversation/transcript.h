#pragma once

#include "conversation/attachmentrow.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class ChatClient;
class QDrag;
class QLabel;
class QMediaPlayer;
class QTemporaryDir;
class QTextBrowser;
class QUrl;

// The controller of one transcript view: renders a conversation as message bubbles and holds the
// quote the user picked for the next message. A child of its view.
//
// Every action on a message is an in-page link "#<verb><index>", the index counting into the
// rendered records; "#more" loads older messages. Each bubble carries the anchor "m<index>".
class Transcript : public QObject {
    Q_OBJECT
public:
    Transcript(QTextBrowser& view, QLabel& quoteLabel, std::function<void(QString)> retract);
    ~Transcript() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // `conversationId` only has to change when another conversation opens; `records` are oldest
    // first. Cheap to call again: an unchanged page never reaches the view. An empty conversation,
    // uid, record list and name map forgets the previous conversation.
    void show(const QString& conversationId, const QString& ownUid, const QJsonArray& records,
              const QHash<QString, QString>& names);
    // Lines between the messages, {"at" (seconds), "text" (plain)}, oldest first, each placed
    // before the first message created after it; taken by the next show().
    void setNotes(const QJsonArray& notes) { this->notes = notes; }
    void follow(const QUrl& url);
    void quoteSelection(const QJsonObject& message);
    void clearQuote();
    void toggleVoice(const QJsonObject& message);
    void stopVoice();
    // Scrolls to the newest message and keeps it in view as the page grows, until the reader
    // scrolls up. The owners call it after the user's own send.
    void showNewest();

    // The record of `shown` whose bubble lies under a viewport point, or an empty object.
    QJsonObject messageAt(const QPoint& point) const;
    void contextActions(const QJsonObject& message, const QPoint& point);
    void dragAttachment(const QJsonObject& message);

private:
    void installGestures();
    void renderLater();
    // The actions behind follow(); each takes the message as it was rendered.
    void loadOlder();
    void jumpToQuote(const QJsonObject& message);
    void chooseReaction(const QJsonObject& message);
    void confirmRecall(const QJsonObject& message);
    void reportMessage(const QJsonObject& message);
    void playLoadedVoice();

    QPoint pressPoint;
    QJsonObject pressedMessage;
    QTextBrowser& view;
    QLabel& quoteLabel;
    std::function<void(QString)> retract;
    QString conversationId;
    QString ownUid;
    QString lastHtml;

public:
    // The message picked for quoting; both empty when none. The owner sends with them.
    QString quoteId;
    QString quoteFrom;

private:
    QJsonArray shown;
    QJsonArray records;
    QJsonArray notes;
    QHash<QString, QString> names;
    QHash<QString, int> widthCache;
    qint64 windowSize = 40;
    bool atNewest = true;
    bool rendering = false;

public:
    // Set by the owner right after construction.
    ChatClient* client = nullptr;
    bool group = false;

private:
    QMediaPlayer* voicePlayer = nullptr;
    QString voiceBlob;
    std::shared_ptr<QTemporaryDir> voiceDir;
    // Why the voice message of `blob` did not play, shown in its row until the next attempt.
    AttachmentRow::Failure voiceFailure;
    bool renderPending = false;
    // The viewport width the page's bubbles were sized for.
    int pageWidth = -1;

public:
    // Read-only probes for the owners' tests.
    const QString& conversation() const { return conversationId; }
    const QJsonArray& shownRecords() const { return shown; }
    qint64 window() const { return windowSize; }
    // The blob of the voice message loaded in the inline player and the folder of its file.
    const QString& loadedVoice() const { return voiceBlob; }
    QString voiceFolder() const;

    // Runs a drag out of the view offering `actions`: QDrag::exec, unless a test stands in for
    // the platform's drag (an offscreen one cannot run).
    using DragRunner = std::function<Qt::DropAction(QDrag& drag, Qt::DropActions actions)>;
    void setDragRunner(DragRunner runner) { dragRunner = std::move(runner); }
    // How long the newest drag copy is kept after its drop, in ms; 0 when none waits.
    int dragKeeperInterval() const;

private:
    bool keyboardMenu();
    DragRunner dragRunner;
    QPointer<QObject> dragKeeper;
};
