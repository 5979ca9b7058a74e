#pragma once

#include <QJsonObject>
#include <QString>

class ChatClient;
class QWidget;

// The new-friends dialog and the texts of its rows (friend activity rows of the client).
namespace FriendCenter {

// The modal new-friends dialog; the uid the user chose to message from it, or empty.
QString requests(ChatClient& client, QWidget* parent);

QString statusText(const QJsonObject& row);
// A received request still waiting for this account's answer.
bool incomingPending(const QJsonObject& row);
// Where the request came from; a group is named only while the account is still in it.
QString sourceText(ChatClient& client, const QJsonObject& row);
// Name and status, the note if any, and direction, source and date: up to three lines.
QString rowText(ChatClient& client, const QJsonObject& row);

}
