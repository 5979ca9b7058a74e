#pragma once

#include <QJsonObject>
#include <QString>

class ChatClient;
class QMainWindow;

// Opens a further moderation cases window over the main window (non-modal, deleted when closed)
// and starts loading the own decisions; returns at once.
void openCaseWindow(QMainWindow& window, ChatClient& client);

// The label of a moderation code: a refusal's, else a name's, else the code itself.
QString caption(const QString& code);
// A moderation decision as the lines the cases window shows for it.
QString describe(const QJsonObject& decision);
