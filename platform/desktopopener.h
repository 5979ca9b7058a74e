#pragma once

#include <QUrl>

#include <functional>

// The one door to the system's browser and file handlers, so tests can see what would leave the
// program without anything leaving it.
namespace DesktopOpener {

using Opener = std::function<bool(const QUrl&)>;

// True when the system took the URL.
bool open(const QUrl& url);

// Replaces the system opener until called again; an empty function restores it.
void setOpener(Opener opener);

} // namespace DesktopOpener
