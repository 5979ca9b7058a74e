#pragma once

#include "kit/compact.h"

#include <functional>

class GroupWindow;

namespace Compact {

// The group window's single-panel layout. `reading` learns whether the window's conversation is
// on screen.
void install(GroupWindow& window, std::function<void(bool)> reading);

}
