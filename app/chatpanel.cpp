#include "app/mainwindow.h"

#include "app/chateditor.h"
#include "app/mainwindowform.h"
#include "conversation/transcript.h"
#include "core/chatclient.h"
#include "groupui/groupwindow.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMessageBox>

namespace {
constexpr int kHeadingRole = Qt::UserRole + 23;
constexpr int kSearchRole = Qt::UserRole + 24;
}

QString contactLabel(const QJsonObject& row)
{
    QStringList kept;
    for (const char* key : {"remark", "nickname", "username", "uid"}) {
        const QString value = row.value(QLatin1String(key)).toString();
        if (!value.isEmpty() && !kept.contains(value))
            kept.append(value);
    }
    return kept.isEmpty() ? row.value(QStringLiteral("uid")).toString() : kept.join(QStringLiteral(" · "));
}

QString MainWindow::selectedUid() const
{
    const QListWidgetItem* item = ui->friendList->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

MainWindow::Visibility MainWindow::liveVisibility() const
{
    Visibility v;
    v.window = isVisible() && !isMinimized() && isActiveWindow();
    v.application = QGuiApplication::applicationState() == Qt::ApplicationActive;
    v.chatPanel = ui->chatPanel->isVisible();
    v.groupWindowActive = groupWindow && groupWindow->isActiveWindow();
    return v;
}

bool MainWindow::privateChatVisible() const
{
    const Visibility v = visibilityProbe ? visibilityProbe() : liveVisibility();
    return v.window && v.application && v.chatPanel && !v.groupWindowActive;
}

// The chat panel's rules arrive with the chat panel; until then the window shows no conversation.
void MainWindow::updateConversation() {}
void MainWindow::sendMessage() {}
void MainWindow::updateSendButton() {}
void MainWindow::verifyKeys() {}
void MainWindow::filterFriends() {}
