#pragma once

#include <QJsonObject>
#include <QPixmap>
#include <QString>

class ChatClient;
class QDialog;
class QLabel;
class QWidget;

// The friend dialogs and what they share.
namespace FriendCenter {

// The modal add-friend dialog; returns when it closes. `source` ("search", "share", "group",
// "nearby") and `group` (a gid, for "group") travel with a request for the opening `query`;
// `note` pre-fills the verification note.
void find(ChatClient& client, QWidget* parent, QString query, QString source, QString group, QString note);

// Keeps the dialog on its screen; a parent window narrower than 600 px gives it its own size.
void adapt(QDialog& dialog, QWidget* parent);
void heading(QLabel* label);
// The nickname, else the user name.
QString displayName(const QJsonObject& account);
// The account's round portrait: its cached avatar, else a disc coloured by its uid.
QPixmap portrait(ChatClient& client, const QJsonObject& account);

}
