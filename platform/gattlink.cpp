/*
 * Holds the Backend in use, made on demand when there is none; install destroys the old one, which
 * ends references to it.
 */
#include "platform/gattlink.h"

namespace Gatt {
namespace {
std::unique_ptr<Backend>& installed()
{
    static std::unique_ptr<Backend> current;
    return current;
}
}

Backend& backend()
{
    std::unique_ptr<Backend>& current = installed();
    if (!current)
        current = makeSystemBackend();
    return *current;
}

void install(std::unique_ptr<Backend> replacement)
{
    installed() = std::move(replacement);
}

} // namespace Gatt
