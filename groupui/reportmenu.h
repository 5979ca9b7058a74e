#pragma once

class ChatClient;
class QMainWindow;

// The Help menu: service policy, community rules, moderation cases and the report dialog.
void installReportMenu(QMainWindow& window, ChatClient& client);
