/*
 * Holds the alert state of one signed-in account and turns the main window's changes into
 * SystemAlerts calls. Each posted notification carries a fresh ticket, and a click is honoured
 * only while its ticket is still the current one. Calls from platform code enter through the free
 * functions at the end, which queue their work to the application object's thread and look the
 * MessageAlerts object up there. connectMessageAlerts ties both directions to the window.
 */
#include "app/messagealerts.h"

#include "app/mainwindow.h"
#include "platform/notifications.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QUuid>

#include <algorithm>

MessageAlerts::MessageAlerts(QObject* parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("messageAlerts"));
    // Application-wide events such as LanguageChange reach eventFilter only through this
    // installation.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
    // The handler is a free function, not a bound method: it finds the object by name at each
    // click, so it does nothing once the object is gone.
    SystemAlerts::setActivationHandler(&activateMessageAlert);
}

MessageAlerts::~MessageAlerts() = default;

void MessageAlerts::changeAccount(const QString& account)
{
    if (account == m_account)
        return;
    // Tested before m_account is overwritten, because only a previous account has anything to
    // disable.
    if (!m_account.isEmpty())
        SystemAlerts::disable();
    m_account = account;
    // A new account starts with alerts off, so setEnabled(true) must follow the account change;
    // updateSession emits the two signals in that order.
    m_enabled = false;
    m_conversation.clear();
    m_ticket.clear();
    m_unread = 0;
    SystemAlerts::clear();
    SystemAlerts::badge(0);
}

void MessageAlerts::setEnabled(bool wanted)
{
    // Without an account the wish counts as off, whatever the caller passes.
    const bool enabled = wanted && !m_account.isEmpty();
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled) {
        SystemAlerts::prepare();
        return;
    }
    m_ticket.clear();
    m_conversation.clear();
    SystemAlerts::disable();
    SystemAlerts::clear();
}

void MessageAlerts::setUnread(int total)
{
    // A negative total counts as 0 and so also takes the withdrawal path below.
    m_unread = std::max(total, 0);
    SystemAlerts::badge(m_unread);
    if (m_unread == 0) {
        m_ticket.clear();
        m_conversation.clear();
        SystemAlerts::clear();
    }
}

void MessageAlerts::received(const QString& account, bool group, const QString& conversation, int unread)
{
    if (!m_enabled || account != m_account || unread < 1 || conversation.isEmpty())
        return;
    // The new ticket replaces the last one, so a click on an older notification no longer opens
    // anything.
    m_ticket = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_conversation = conversation;
    m_group = group;
    // The larger count wins: 2 unread here with 5 in total posts 5, while a total not yet updated
    // cannot push the number below this conversation's own.
    SystemAlerts::post(m_ticket, std::max(unread, m_unread));
}

void MessageAlerts::activate(const QString& ticket)
{
    if (ticket.isEmpty() || ticket != m_ticket || m_account.isEmpty())
        return;
    // Cleared before the signal, so a second click with the same ticket stops at the check above.
    m_ticket.clear();
    Q_EMIT conversationRequested(m_account, m_group, m_conversation);
}

void MessageAlerts::refreshPermission()
{
    if (m_enabled)
        SystemAlerts::prepare();
}

void MessageAlerts::deliverPushToken(const QString& provider, const QString& token, const QString& environment)
{
    // Tokens that arrive while alerts are off are dropped, not kept for later.
    if (!m_enabled || provider.isEmpty() || token.isEmpty())
        return;
    QString platform;
    if (provider == QLatin1String("apns"))
        platform = QStringLiteral("ios");
    else if (provider == QLatin1String("fcm"))
        platform = QStringLiteral("android");
    else
        return;
    Q_EMIT pushTokenAvailable(platform, provider, token, environment);
}

// A service that forgot us, or texts of another language: prepare again once the burst is over.
bool MessageAlerts::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange && !m_refreshPending) {
        m_refreshPending = true;
        // The zero timer fires after the pending events, and m_enabled is read only then. With
        // this object as context, the timer is dropped if the object is destroyed first.
        QTimer::singleShot(0, this, [this] {
            m_refreshPending = false;
            if (m_enabled)
                SystemAlerts::prepare();
        });
    }
    return false;
}

namespace {
template <typename Work>
void onAlerts(Work work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // The object is searched for when the queued call runs, not when it is posted, so one
    // destroyed in between is simply not found.
    QMetaObject::invokeMethod(
        app,
        [work] {
            auto* alerts = QCoreApplication::instance()->findChild<MessageAlerts*>(QStringLiteral("messageAlerts"),
                                                                                   Qt::FindDirectChildrenOnly);
            if (alerts)
                work(*alerts);
        },
        Qt::QueuedConnection);
}
}

void activateMessageAlert(const QString& ticket)
{
    // The ticket is captured by value because the caller's string may be gone when the queued call
    // runs.
    onAlerts([ticket](MessageAlerts& alerts) { alerts.activate(ticket); });
}

void registeredMessagePushToken(const QString& provider, const QString& token, const QString& environment)
{
    onAlerts([provider, token, environment](MessageAlerts& alerts) {
        alerts.deliverPushToken(provider, token, environment);
    });
}

void deniedMessagePushAccess()
{
    onAlerts([](MessageAlerts& alerts) { Q_EMIT alerts.pushAccessDenied(); });
}

void connectMessageAlerts(QApplication& app, MainWindow& window, MessageAlerts& alerts)
{
    QObject::connect(&window, &MainWindow::notificationAccountChanged, &alerts, &MessageAlerts::changeAccount);
    QObject::connect(&window, &MainWindow::notificationPreferencesChanged, &alerts, &MessageAlerts::setEnabled);
    QObject::connect(&window, &MainWindow::unreadCountChanged, &alerts, &MessageAlerts::setUnread);
    QObject::connect(&window, &MainWindow::messageNotificationRequested, &alerts, &MessageAlerts::received);
    // A click on a desktop notification does not bring the program forward by itself.
    QObject::connect(&alerts, &MessageAlerts::conversationRequested, &window, [&window] {
        if (window.isMinimized())
            window.showNormal();
        window.raise();
        window.activateWindow();
    });
    // Connected after the lambda above, so the window is brought forward first and the
    // conversation opened second.
    QObject::connect(&alerts, &MessageAlerts::conversationRequested, &window, &MainWindow::openNotifiedConversation);
    QObject::connect(&alerts, &MessageAlerts::pushTokenAvailable, &window, &MainWindow::registerPushToken);
    QObject::connect(&alerts, &MessageAlerts::pushAccessDenied, &window, &MainWindow::unregisterPushToken);
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &alerts, [&alerts](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            alerts.refreshPermission();
    });
}
