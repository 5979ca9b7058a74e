#include "conversation/media.h"

#include <QMenu>
#include <QToolButton>

// Attachments, drops and the history menu arrive with the media screens; the button already
// carries its (empty) menu so the composer looks as it will.
namespace Media {
void installMenu(QToolButton& button, ChatClient&, bool, std::function<QString()>)
{
    button.setMenu(new QMenu(&button));
}

void installDrops(QWidget&, ChatClient&, bool, std::function<QString()>) {}
}

void installHistoryMenu(QMainWindow&, ChatClient&) {}
