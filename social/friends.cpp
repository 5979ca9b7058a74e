#include "core/chatclient.h"

// Friend activity is not paged: a reply only ends its request. Request notes are not opened, so
// their sealed form never reaches a screen.
void ChatClient::loadFriendActivity(qint64, int, QJsonArray)
{
    m_friendActivityInFlight = false;
}

QJsonArray ChatClient::friendRequestsWithNotes(const QJsonArray& requests) const
{
    QJsonArray out;
    for (const QJsonValue& v : requests) {
        QJsonObject row = v.toObject();
        row.remove(QStringLiteral("noteWire"));
        out.append(row);
    }
    return out;
}

// Remarks and friend removal arrive with the friend decisions; the main window's menu calls them.
void ChatClient::setRemark(QString, QString) {}
void ChatClient::deleteFriend(QString) {}
