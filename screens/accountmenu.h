#pragma once

class ChatClient;
class QMainWindow;

// The window's "账号" menu: the own profile, devices, contact verification, the friend link and
// its code, adding a friend by code, lookup and retirement. When the window has a tool button
// "accountMark" it shows the own portrait and opens the own profile. Called once per window.
void installAccountMenu(ChatClient& client, QMainWindow& window);
