#pragma once

#include <QJsonObject>
#include <QString>

class ChatClient;
class QDialog;
class QWidget;

// Runs the modal profile and permissions dialog for a group record as ChatClient::groups lists
// it; `editable` for the group's owner and admins, read-only for everyone else.
void editGroupPolicy(ChatClient& client, QWidget* parent, const QJsonObject& group, bool editable);

// Rejects `dialog` once the group `gid` is no longer listed, or, with `needsRole`, once the own
// account is no longer its owner or an admin. Lives as long as the dialog.
void closeOnLostRole(ChatClient& client, QDialog& dialog, const QString& gid, bool needsRole);

// The first listed group record with this gid; {} when there is none.
QJsonObject groupById(const ChatClient& client, const QString& gid);

namespace GroupPolicy {

// What Save hands to ChatClient::editGroup: the `collected` keys whose values differ from the
// record read at opening ("name" from the record, the rest from its policy; a missing key differs
// from any value), and "pinId" with "pinFrom" together when either differs (missing reads as
// empty). Empty when nothing changed.
QJsonObject change(const QJsonObject& group, const QJsonObject& collected, const QString& pinId,
                   const QString& pinFrom);

}
