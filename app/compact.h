#pragma once

#include "kit/compact.h"

#include <functional>

class MainWindow;

namespace Compact {

// The main window's single-panel layout. `reading` learns whether the window's conversation is
// on screen.
void install(MainWindow& window, std::function<void(bool)> reading);

}
