#include "conversation/media.h"

// Drops arrive with the media screens.
namespace Media {
void installDrops(QWidget&, ChatClient&, bool, std::function<QString()>) {}
}
