#include "groupui/reportmenu.h"

// The Help menu arrives with the moderation screens.
void installReportMenu(QMainWindow&, ChatClient&) {}
