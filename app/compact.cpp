#include "app/compact.h"

// The compact layout arrives with its own feature; the wide layout needs nothing from it.
namespace Compact {
void install(MainWindow&, std::function<void(bool)>) {}
void install(GroupWindow&, std::function<void(bool)>) {}
}
