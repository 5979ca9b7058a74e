#pragma once

#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QString>

#include <functional>

class ChatClient;
class QLabel;
class QTextBrowser;

// Renders one conversation into a text view and holds the quote the user picked for the next
// message. Until the conversation view lands it writes one plain line per record.
class Transcript : public QObject {
    Q_OBJECT
public:
    // Lives as a child of `view`.
    Transcript(QTextBrowser& view, QLabel& quoteLabel, std::function<void(QString)> retract);

    // An empty conversation, uid, message list and name map forgets the previous conversation.
    void show(const QString& conversation, const QString& ownUid, const QJsonArray& messages,
              const QHash<QString, QString>& names);
    void clearQuote();

    // Set by the owner after construction.
    ChatClient* client = nullptr;
    bool group = false;
    // The message picked for quoting ("from", "id"); both empty when none.
    QString quoteFrom;
    QString quoteId;

    // What the last show() was given, for the owner's tests.
    const QString& conversation() const { return m_conversation; }
    int shownCount() const { return m_shown; }

private:
    QTextBrowser& m_view;
    QLabel& m_quoteLabel;
    std::function<void(QString)> m_retract;
    QString m_conversation;
    QString m_ownUid;
    int m_shown = 0;
};
