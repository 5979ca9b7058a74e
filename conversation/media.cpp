#include "conversation/media.h"

// Drops and the history menu arrive with the media screens.
namespace Media {
void installDrops(QWidget&, ChatClient&, bool, std::function<QString()>) {}
}

void installHistoryMenu(QMainWindow&, ChatClient&) {}
