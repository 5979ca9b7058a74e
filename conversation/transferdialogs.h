#pragma once

#include <QString>

class ChatClient;
class QWidget;

// The list dialogs of the attachment menu. Both run modally over `parent` and mirror the client
// while open; they keep nothing once closed.
namespace Media {
// The files of one group kept on the server: upload, save and delete.
void groupFiles(QWidget* parent, ChatClient& client, const QString& gid);
// Every upload and download of the open account, with cancel and retry.
void transfers(QWidget* parent, ChatClient& client);
}
