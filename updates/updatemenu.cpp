#include "updates/updates.h"

// The software-update menu arrives with the update controller.
namespace Updates {
void installMenu(QMainWindow&) {}
}
