#pragma once

#include <functional>

class GroupWindow;
class MainWindow;

// The single-panel layout of narrow windows. `reading` learns whether the window's conversation
// is on screen.
namespace Compact {
void install(MainWindow& window, std::function<void(bool)> reading);
void install(GroupWindow& window, std::function<void(bool)> reading);
}
