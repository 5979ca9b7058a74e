#include "screens/contactscreens.h"

// The contact, account and device screens arrive with their own feature; these keep the main
// window's calls working meanwhile and do nothing a user would see.

void installAccountMenu(ChatClient&, QMainWindow&) {}
