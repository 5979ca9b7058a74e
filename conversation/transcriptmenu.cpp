#include "conversation/transcript.h"

#include <QEvent>
#include <QJsonObject>
#include <QTextBrowser>

#include "conversation/bubble.h"

void Transcript::installGestures()
{
    view.viewport()->installEventFilter(this);
    view.installEventFilter(this);
}

bool Transcript::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != view.viewport())
        return false;
    switch (event->type()) {
    case QEvent::Paint:
        Bubble::paint(view, shown, ownUid);
        break;
    case QEvent::FontChange:
        widthCache.clear();
        renderLater();
        break;
    case QEvent::Resize:
    case QEvent::PaletteChange:
        renderLater();
        break;
    default:
        break;
    }
    return false;
}

// The message menu, the keyboard menu and dragging attachments out arrive with the menus.
QJsonObject Transcript::messageAt(const QPoint&) const
{
    return {};
}

void Transcript::contextActions(const QJsonObject&, const QPoint&) {}

void Transcript::dragAttachment(const QJsonObject&) {}
