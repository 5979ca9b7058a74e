#include "app/searchdialog.h"

// The history search dialog arrives with its own feature.
void searchDialog(QMainWindow&, ChatClient&, bool) {}
