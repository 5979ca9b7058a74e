#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QString>

class QTextBrowser;
class QTextDocument;

// The chat look of a transcript inside a plain text browser: each message is a three-column
// table whose text cell gets a rounded, coloured background painted under the document.
class Bubble {
public:
    // The zd-avatar:/ URL of the sender's portrait, registered in `document` on first use. Name
    // and picture are part of the key, so a new avatar or display name gets a new image.
    static QString portrait(QTextDocument& document, const QString& uid, const QString& name, const QByteArray& png);

    // One message as a table. `name` and `time` are plain text; `body` and `status` are HTML and
    // go in as they are. `widthCache` (owned by the caller) keeps measured body widths.
    static QString html(QTextBrowser& view, bool own, const QString& index, const QString& portraitUrl,
                        const QString& name, const QString& time, const QString& body, const QString& status,
                        QHash<QString, int>& widthCache);

    // Paints the viewport's background and the bubbles in view; called before the document is
    // drawn, with the page's records in page order.
    static void paint(QTextBrowser& view, const QJsonArray& shown, const QString& ownUid);
};
