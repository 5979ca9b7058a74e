#include "conversation/transcript.h"

#include "conversation/bubble.h"
#include "messaging/records.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QJsonObject>
#include <QJsonValue>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>

namespace {

QString text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

bool withdrawn(const QJsonObject& message)
{
    return Records::withdrawn(message);
}

} // namespace

void Transcript::installGestures()
{
    view.viewport()->installEventFilter(this);
    view.installEventFilter(this);
}

bool Transcript::eventFilter(QObject* watched, QEvent* event)
{
    // The view and its viewport still send events (a child removed, a hide) while the view is
    // being destroyed, when it is a text browser no more: the objects themselves tell, and
    // nothing of the view is touched until they say it still is one.
    QObject* const owner = qobject_cast<QTextBrowser*>(watched) ? watched : watched->parent();
    if (qobject_cast<QTextBrowser*>(owner) != &view)
        return false;
    QWidget* viewport = view.viewport();
    if (watched != &view && watched != viewport)
        return false;
    switch (event->type()) {
    case QEvent::ContextMenu: {
        const auto* request = static_cast<QContextMenuEvent*>(event);
        const QPoint at = request->reason() == QContextMenuEvent::Keyboard
                              ? view.cursorRect().center()
                              : viewport->mapFromGlobal(request->globalPos());
        const QJsonObject message = messageAt(at);
        if (message.isEmpty())
            return false; // the view's own menu, where no message is
        contextActions(message, at);
        return true;
    }
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier))
            return keyboardMenu();
        break;
    }
    default:
        break;
    }
    if (watched != viewport)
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
        // Only the width sizes the bubbles; the page's own changes of the scroll bar are handled there.
        if (!rendering && static_cast<QResizeEvent*>(event)->size().width() != pageWidth)
            renderLater();
        break;
    case QEvent::PaletteChange:
        renderLater();
        break;
    case QEvent::MouseButtonPress: {
        // Only a press on an attachment link arms a drag; anywhere else the view selects text.
        const auto* press = static_cast<QMouseEvent*>(event);
        pressPoint = press->position().toPoint();
        pressedMessage = QJsonObject();
        if (press->button() == Qt::LeftButton && view.anchorAt(pressPoint).startsWith(QLatin1String("#media")))
            pressedMessage = messageAt(pressPoint);
        break;
    }
    case QEvent::MouseMove: {
        const auto* move = static_cast<QMouseEvent*>(event);
        if (pressedMessage.isEmpty() || !(move->buttons() & Qt::LeftButton))
            break;
        const QPoint at = move->position().toPoint();
        if ((at - pressPoint).manhattanLength() < QApplication::startDragDistance())
            break;
        const QJsonObject message = pressedMessage;
        pressedMessage = QJsonObject();
        dragAttachment(message);
        return true;
    }
    case QEvent::MouseButtonRelease:
        pressedMessage = QJsonObject();
        break;
    default:
        break;
    }
    return false;
}

bool Transcript::keyboardMenu()
{
    QPoint at = view.cursorRect().center();
    QJsonObject message = messageAt(at);
    if (message.isEmpty()) {
        // From outside every bubble the menu goes to the newest one.
        const QList<QTextFrame*> frames = view.document()->rootFrame()->childFrames();
        auto* newest = frames.isEmpty() ? nullptr : qobject_cast<QTextTable*>(frames.last());
        const QTextTableCell cell = newest ? newest->cellAt(1, 1) : QTextTableCell();
        if (cell.isValid()) {
            view.setTextCursor(cell.firstCursorPosition());
            view.ensureCursorVisible();
            at = view.cursorRect().center();
            message = messageAt(at);
        }
    }
    if (message.isEmpty())
        return false;
    contextActions(message, at);
    return true;
}

QJsonObject Transcript::messageAt(const QPoint& point) const
{
    QTextTable* table = view.cursorForPosition(point).currentTable();
    if (!table)
        return {};
    QTextFrame* root = view.document()->rootFrame();
    // Tables inside a bubble stand for the bubble they are in.
    for (QTextFrame* parent = table->parentFrame(); parent && parent != root; parent = table->parentFrame()) {
        table = qobject_cast<QTextTable*>(parent);
        if (!table)
            return {};
    }
    const qsizetype index = root->childFrames().indexOf(table);
    if (index < 0 || index >= shown.size())
        return {};
    return shown.at(index).toObject();
}

void Transcript::contextActions(const QJsonObject& message, const QPoint& point)
{
    if (message.isEmpty() || withdrawn(message))
        return;
    const QString conversation = conversationId;
    const QString me = ownUid;
    const bool own = message.value(QLatin1String("from")) == QJsonValue(me);
    const Records::Status status = Records::status(message);
    const bool taken = status == Records::Status::Accepted || status == Records::Status::Received;

    auto* menu = new QMenu(&view);
    menu->setObjectName(QStringLiteral("messageActions"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto add = [&](const QString& verb, const QString& label) {
        QAction* action = menu->addAction(label);
        action->setObjectName(verb);
        // The menu does not block: by the time it fires the page may have been rendered anew, or
        // another conversation or account opened, so the message is found again by identity.
        connect(action, &QAction::triggered, this, [this, conversation, me, message, verb] {
            if (conversationId != conversation || ownUid != me)
                return;
            for (qsizetype i = 0; i < shown.size(); ++i) {
                const QJsonObject entry = shown.at(i).toObject();
                if (entry.value(QLatin1String("from")) != message.value(QLatin1String("from"))
                    || entry.value(QLatin1String("id")) != message.value(QLatin1String("id")) || withdrawn(entry))
                    continue;
                if (verb == QLatin1String("copy"))
                    QApplication::clipboard()->setText(text(entry, "text"));
                else
                    follow(QUrl(QLatin1Char('#') + verb + QString::number(i)));
                return;
            }
        });
    };
    if (!text(message, "text").isEmpty())
        add(QStringLiteral("copy"), tr("复制"));
    if (taken) {
        add(QStringLiteral("quote"), tr("引用"));
        if (own)
            add(QStringLiteral("recall"), tr("撤回"));
        if (client) {
            add(QStringLiteral("star"), message.value(QLatin1String("favorite")).toBool() ? tr("取消收藏") : tr("收藏"));
            add(QStringLiteral("react"), tr("回应"));
            // One's own messages can be reported only as part of a group.
            if (!own || group)
                add(QStringLiteral("report"), tr("举报"));
            if (message.contains(QLatin1String("attachment")))
                add(QStringLiteral("save"), tr("另存附件"));
        }
    } else if (own && status == Records::Status::Failed) {
        add(QStringLiteral("retry"), tr("重试"));
    }

    if (menu->actions().isEmpty()) {
        menu->deleteLater();
        return;
    }
    menu->popup(view.viewport()->mapToGlobal(point));
}
