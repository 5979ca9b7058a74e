/*
 * Passes a URL to a replaceable function held in a static, or to Qt's desktop services while that
 * function is empty.
 */
#include "platform/desktopopener.h"

#include <QDesktopServices>

namespace DesktopOpener {

namespace {
Opener& replacement()
{
    static Opener opener;
    return opener;
}
} // namespace

bool open(const QUrl& url)
{
    if (const Opener& opener = replacement())
        return opener(url);
    // xdg-open on Linux desktops.
    return QDesktopServices::openUrl(url);
}

void setOpener(Opener opener)
{
    replacement() = std::move(opener);
}

} // namespace DesktopOpener
