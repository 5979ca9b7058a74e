#pragma once

#include <QString>
#include <QUrl>

class QWidget;

// The program's whole policy for web links and for HTML it did not write. Only http and https
// links with a host and without user information ever reach the system browser.
namespace Browser {

bool isWebLink(const QUrl& url);

// The plain text escaped, with web addresses as links whose text is the address as typed, and
// line feeds as "<br>".
QString linkedText(const QString& text);

// True when the system browser took the link; anything but a web link is refused silently.
bool openLink(QWidget* parent, const QUrl& url);

// Shows a local HTML file in a sealed viewer that loads nothing; true once it was shown and closed.
bool openHtml(QWidget* parent, const QString& path);

} // namespace Browser
