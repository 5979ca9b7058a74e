#include "conversation/transcript.h"

#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>

void Transcript::follow(const QUrl& url)
{
    // Only loading older messages so far; the actions on messages come with the menus.
    if (url.isRelative() && url.fragment() == QStringLiteral("more")) {
        const qsizetype before = shown.size();
        windowSize += 40;
        show(conversationId, ownUid, records, names);
        // Keeps the reader on the message that was first before.
        view.scrollToAnchor(QStringLiteral("m%1").arg(shown.size() - before));
    }
}

void Transcript::clearQuote()
{
    quoteId.clear();
    quoteFrom.clear();
    quoteLabel.clear();
    quoteLabel.hide();
}

void Transcript::stopVoice()
{
    voiceBlob.clear();
    voiceDir.reset();
}

// Quoting and inline voice arrive with the transcript actions.
void Transcript::quoteSelection(const QJsonObject&) {}

void Transcript::toggleVoice(const QJsonObject&) {}
