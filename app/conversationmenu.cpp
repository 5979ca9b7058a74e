/*
 * Builds the text of a conversation list row and the menu that acts on the open private
 * conversation. The per-conversation actions keep no peer of their own: they ask `target` when
 * used, so they follow the selection. Their checkmarks are loaded from the client's stored options
 * as the menu opens, and a click writes the new value back through setConversationOption(). The
 * client's `changed` signal decides whether the menu can be opened at all, which needs a non-empty
 * uid.
 */
#include "app/conversationmenu.h"

#include "app/searchdialog.h"
#include "core/chatclient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QInputDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

// The first line is the name with its marks, the second the time and the preview. A pinned, muted
// row named "Ann" with 3 unread starts with "置顶 · Ann · 3 未读 · 免打扰".
QString conversationLabel(const QJsonObject& row, QString name)
{
    QString text = name;
    if (row.value(QStringLiteral("pinned")).toBool())
        text.prepend(QObject::tr("置顶 · "));
    if (const int unread = row.value(QStringLiteral("unread")).toInt(); unread != 0)
        text += QObject::tr(" · %1 未读").arg(unread);
    if (row.value(QStringLiteral("muted")).toBool())
        text += QObject::tr(" · 免打扰");
    QString second = row.value(QStringLiteral("preview")).toString();
    const QString draft = row.value(QStringLiteral("draft")).toString().simplified();
    // A draft displaces the preview. simplified() has already folded its line breaks into spaces,
    // so it cannot add lines to the row, and a draft of nothing but whitespace counts as none.
    if (!draft.isEmpty())
        second = QObject::tr("草稿 · %1").arg(draft.left(50));
    // Without preview or draft the label stays one line, and the time is dropped too.
    if (second.isEmpty())
        return text;
    text += QLatin1Char('\n');
    if (const qint64 time = row.value(QStringLiteral("time")).toInteger(); time != 0)
        text += QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("MM-dd HH:mm "));
    return text + second;
}

void installConversations(QMainWindow& window, ChatClient& client, std::function<QString()> target,
                          std::function<void()> selfChat)
{
    QMenu* menu = window.menuBar()->addMenu(QObject::tr("会话"));
    // As context object the window ends these connections when it is destroyed, so no lambda runs
    // with a dangling reference to it.
    QWidget* context = &window;

    QAction* self = menu->addAction(QObject::tr("发给自己"));
    self->setObjectName(QStringLiteral("selfConversation"));
    QObject::connect(self, &QAction::triggered, context, [selfChat] { selfChat(); });

    QAction* search = menu->addAction(QObject::tr("搜索聊天记录…"));
    search->setObjectName(QStringLiteral("searchHistory"));
    QObject::connect(search, &QAction::triggered, context, [&window, &client] { searchDialog(window, client, false); });
    QAction* favorites = menu->addAction(QObject::tr("我的收藏…"));
    QObject::connect(favorites, &QAction::triggered, context,
                     [&window, &client] { searchDialog(window, client, true); });

    QAction* notifications = menu->addAction(QObject::tr("新消息系统通知"));
    notifications->setObjectName(QStringLiteral("systemMessageNotifications"));
    notifications->setCheckable(true);
    // `triggered` fires for the user's click but not for setChecked(), so refreshing the checkmark
    // below does not write the preference back.
    QObject::connect(notifications, &QAction::triggered, context, [&client](bool on) {
        client.setNotificationPreferences(on, client.notificationsQuiet());
    });

    menu->addSeparator();
    QList<std::pair<QAction*, QString>> options;
    // The macro only marks the literals for translation; tr() looks them up in the loop. The
    // second string serves as both option key and object name suffix.
    const std::pair<const char*, const char*> entries[] = {
        {QT_TRANSLATE_NOOP("QObject", "置顶此私聊"), "pinned"},
        {QT_TRANSLATE_NOOP("QObject", "消息免打扰"), "muted"},
        {QT_TRANSLATE_NOOP("QObject", "发送已读回执"), "readReceipts"},
        {QT_TRANSLATE_NOOP("QObject", "共享输入状态"), "typing"}};
    for (const auto& [text, key] : entries) {
        QAction* action = menu->addAction(QObject::tr(text));
        const QString option = QString::fromLatin1(key);
        action->setObjectName(QStringLiteral("conversation_") + option);
        action->setCheckable(true);
        options.append({action, option});
        QObject::connect(action, &QAction::triggered, context, [&client, target, option](bool on) {
            client.setConversationOption(false, target(), option, on);
        });
    }

    QAction* unread = menu->addAction(QObject::tr("标记未读"));
    unread->setObjectName(QStringLiteral("markUnread"));
    QObject::connect(unread, &QAction::triggered, context, [&client, target] { client.markConversationUnread(false, target()); });

    QAction* expiry = menu->addAction(QObject::tr("定时消失…"));
    QObject::connect(expiry, &QAction::triggered, context, [&window, &client, target] {
        // Taken once, before the dialog runs its own event loop, so the choice goes to the
        // conversation it was opened for even if the selection changes meanwhile.
        const QString peer = target();
        if (peer.isEmpty())
            return;
        const QStringList texts{QObject::tr("保留消息"), QObject::tr("1 分钟"), QObject::tr("1 小时"), QObject::tr("1 天"), QObject::tr("7 天")};
        // Parallel to `texts`: "1 小时" is index 2 and stands for 3600 seconds. Both lists must keep
        // the same length and order.
        const int seconds[] = {0, 60, 3600, 86400, 604800};
        const int current = client.conversationOptions(false, peer).value(QStringLiteral("expireSeconds")).toInt();
        // A stored duration that matches no entry preselects the first one, which keeps messages.
        int preselected = 0;
        for (int i = 0; i < int(texts.size()); ++i)
            if (seconds[i] == current)
                preselected = i;
        bool ok = false;
        const QString chosen = QInputDialog::getItem(&window, QObject::tr("此后发送的消息"), QObject::tr("从发送起保留多久"), texts,
                                                     preselected, false, &ok);
        if (!ok)
            return;
        const qsizetype index = texts.indexOf(chosen);
        if (index >= 0)
            client.setConversationOption(false, peer, QStringLiteral("expireSeconds"), seconds[index]);
    });

    // The lambda copies `options`, since the local list is gone by the time the menu opens. An
    // option with no stored value shows as unchecked.
    QObject::connect(menu, &QMenu::aboutToShow, context, [&client, target, options, unread, expiry] {
        const QString peer = target();
        const QJsonObject stored = client.conversationOptions(false, peer);
        for (const auto& [action, key] : options) {
            action->setEnabled(!peer.isEmpty());
            action->setChecked(stored.value(key).toBool(false));
        }
        unread->setEnabled(!peer.isEmpty());
        expiry->setEnabled(!peer.isEmpty());
    });

    // Disabled until the client first reports a change while it has a uid.
    menu->menuAction()->setEnabled(false);
    QObject::connect(&client, &ChatClient::changed, context, [&client, menu, notifications] {
        const bool open = !client.uid().isEmpty();
        menu->menuAction()->setEnabled(open);
        notifications->setChecked(open && client.notificationsEnabled());
    });
}
