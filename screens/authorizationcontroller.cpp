/*
 * Turns changes in the client's login requests, sign-in state and application state into one card
 * on the window. Most signals end in synchronize(), which reads the current candidates, updates
 * the card if its request is still among them, and otherwise closes it and may present the next
 * one. The pointer m_card says which card counts: it is cleared before the controller closes a
 * card itself, so that closing is not taken for the user's. Dismissed ids are kept in memory until
 * their request stops being pending or the account changes.
 */
#include "screens/authorizationcontroller.h"

#include "account/signin.h"
#include "core/chatclient.h"
#include "platform/appstate.h"
#include "screens/authorizationcard.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString idOf(const QJsonObject& request)
{
    return request.value(QStringLiteral("requestId")).toString();
}

// An empty result means there is nothing to announce, and pendingLoginChanged() tests for that
// before touching the status bar.
QString outcomeMessage(SignIn::PendingStatus status)
{
    switch (status) {
    case SignIn::PendingStatus::Approved:
        return QObject::tr("登录已批准。");
    case SignIn::PendingStatus::Rejected:
        return QObject::tr("登录申请已被拒绝。");
    case SignIn::PendingStatus::Cancelled:
        return QObject::tr("登录申请已取消。");
    case SignIn::PendingStatus::Expired:
        return QObject::tr("登录申请已过期，请重新申请。");
    case SignIn::PendingStatus::Revoked:
        return QObject::tr("设备授权已撤销。");
    case SignIn::PendingStatus::None:
    case SignIn::PendingStatus::Pending:
        break;
    }
    return {};
}

// Keeps the order of the input, so "the first one" in synchronize() and reopen() is the first in
// the client's list. A value that is not an object, or an empty object, has no request id and
// drops out here.
QJsonArray pendingOnly(const QJsonArray& requests)
{
    QJsonArray pending;
    for (const QJsonValue& value : requests)
        if (AuthorizationCard::isPending(value.toObject()))
            pending.append(value);
    return pending;
}

}

AuthorizationController::AuthorizationController(ChatClient& client, QMainWindow& window)
    : QObject(&window)
    , m_client(client)
    , m_window(window)
{
    connect(&m_client, &ChatClient::loginRequestsChanged, this, &AuthorizationController::synchronize);
    connect(&m_client, &ChatClient::pendingLoginChanged, this, &AuthorizationController::pendingLoginChanged);
    connect(&m_client, &ChatClient::changed, this, &AuthorizationController::ownUidMayHaveChanged);
    // An offer is matched by request id because the reply may come after the card has moved on to
    // another request; a link for a request that is not on screen is dropped.
    connect(&m_client, &ChatClient::pairingTransferReady, this, [this](const QString& requestId, const QString& uri) {
        if (m_card && m_card->requestId() == requestId)
            m_card->supplyProof(uri);
    });
    connect(&AppState::watch(), &AppState::Watch::changed, this, &AuthorizationController::applicationStateChanged);
}

// The role is worked out from the uid at each call instead of being stored, so it changes together
// with the sign-in state.
bool AuthorizationController::waiting() const
{
    return m_client.uid().isEmpty();
}

QJsonArray AuthorizationController::candidates() const
{
    if (!waiting())
        return pendingOnly(m_client.loginRequests());
    return pendingOnly(QJsonArray{m_client.pendingLogin()});
}

// Safe to call repeatedly: a card whose request is still pending is updated in place, so its
// nearby session and code dialog are not torn down by a mere refresh.
void AuthorizationController::synchronize()
{
    const QJsonArray list = candidates();
    QSet<QString> ids;
    for (const QJsonValue& value : list)
        ids.insert(idOf(value.toObject()));
    // Ids that are no longer pending are forgotten. With {a, b} dismissed and {b, c} pending, {b}
    // remains, so c may be presented and b stays closed.
    m_dismissed.intersect(ids);

    if (m_card) {
        for (const QJsonValue& value : list)
            if (idOf(value.toObject()) == m_card->requestId()) {
                // Returns straight after the update, because the card can close itself in it when
                // the request has just expired; the userClosed handler then queues another pass.
                m_card->updateRequest(value.toObject());
                return;
            }
        clearCard();
    }

    // Only presenting depends on visibility; an existing card was already updated or closed above.
    // What is held back here is picked up by the next call, for example when the application
    // becomes active.
    const Qt::ApplicationState state = AppState::current();
    if ((state != Qt::ApplicationActive && state != Qt::ApplicationInactive) || !m_window.isVisible())
        return;
    // With several waiting, the user chooses in the inbox.
    if (m_inbox && m_inbox->isVisible() && list.size() >= 2)
        return;
    for (const QJsonValue& value : list)
        if (!m_dismissed.contains(idOf(value.toObject()))) {
            present(value.toObject(), waiting());
            return;
        }
}

// For the request already on screen this only raises the card and leaves its content alone.
// Otherwise the old card and the inbox are closed first, so that two decisions are not open side
// by side.
void AuthorizationController::present(const QJsonObject& request, bool waiting)
{
    if (m_card && m_card->requestId() == idOf(request)) {
        m_card->show();
        m_card->raise();
        return;
    }
    clearCard();
    if (m_inbox)
        m_inbox->close();

    auto* card = new AuthorizationCard(m_client, &m_window, waiting, request);
    // Set before show() and resume(): resume() may ask the client for an offer, and the
    // pairingTransferReady handler finds the card through this pointer.
    m_card = card;
    connect(card, &AuthorizationCard::userClosed, this, [this, card](const QString& id) {
        // A card this controller closed itself was forgotten first: only the user's closing or
        // the card's own expiry counts as a dismissal.
        if (m_card != card)
            return;
        m_dismissed.insert(id);
        m_card = nullptr;
        // Queued because the signal comes from inside the card's done(), which still has to finish
        // closing and restore the focus before another card may appear.
        QTimer::singleShot(0, this, &AuthorizationController::synchronize);
    });
    // In a 400 by 900 window the card becomes 400 by 760; in one 590 wide it stops at 520. From
    // 600 up it keeps the size its form gave it.
    if (m_window.width() < 600)
        card->resize(qMin(m_window.width(), 520), qMin(m_window.height(), 760));
    card->show();
    card->resume();
}

bool AuthorizationController::reopen(const QString& requestId)
{
    for (const QJsonValue& value : candidates()) {
        const QJsonObject request = value.toObject();
        if (!requestId.isEmpty() && idOf(request) != requestId)
            continue;
        // Lifts the dismissal, so the request is treated as new until the user closes its card
        // again.
        m_dismissed.remove(idOf(request));
        present(request, waiting());
        return true;
    }
    return false;
}

// The count uses the list the client holds at this moment. With one pending request its card
// opens; with none, signed out, reopen() can still find this device's own pending login; with
// none, signed in, it fails and the inbox opens with its empty text.
void AuthorizationController::showRequests()
{
    m_client.refreshLoginRequests();
    if (pendingOnly(m_client.loginRequests()).size() <= 1 && reopen(QString()))
        return;
    if (m_inbox) {
        m_inbox->show();
        m_inbox->raise();
        return;
    }

    auto* inbox = new QDialog(&m_window);
    m_inbox = inbox;
    inbox->setObjectName(QStringLiteral("loginRequestInbox"));
    inbox->setWindowTitle(tr("登录申请"));
    inbox->setAttribute(Qt::WA_DeleteOnClose);
    inbox->setWindowModality(Qt::NonModal);
    auto* layout = new QVBoxLayout(inbox);
    m_inboxLabel = new QLabel(inbox);
    m_inboxLabel->setWordWrap(true);
    m_inboxList = new QListWidget(inbox);
    m_inboxList->setObjectName(QStringLiteral("pendingLoginList"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, inbox);
    QPushButton* refresh = buttons->addButton(tr("刷新"), QDialogButtonBox::ActionRole);
    layout->addWidget(m_inboxLabel);
    layout->addWidget(m_inboxList);
    layout->addWidget(buttons);

    // The inbox is the context object of these connections, so they end with it and cannot pile up
    // when it is opened again.
    connect(&m_client, &ChatClient::loginRequestsChanged, inbox, [this] { fillInbox(); });
    // The inbox lists requests that a signed-in device may decide, so it closes on sign-out.
    connect(&m_client, &ChatClient::changed, inbox, [this, inbox] {
        if (m_client.uid().isEmpty())
            inbox->close();
    });
    connect(m_inboxList, &QListWidget::itemClicked, inbox, [this, inbox](QListWidgetItem* item) {
        // The id is copied before the inbox closes, since the item belongs to the inbox's list and
        // goes with it.
        const QString requestId = item->data(Qt::UserRole).toString();
        inbox->close();
        reopen(requestId);
    });
    connect(refresh, &QPushButton::clicked, inbox, [this] { m_client.refreshLoginRequests(); });
    connect(buttons, &QDialogButtonBox::rejected, inbox, &QDialog::reject);
    fillInbox();
    inbox->show();
}

void AuthorizationController::fillInbox()
{
    // Both pointers become null when the inbox is destroyed, so a late call does nothing.
    if (!m_inboxList || !m_inboxLabel)
        return;
    m_inboxList->clear();
    for (const QJsonValue& value : pendingOnly(m_client.loginRequests())) {
        const QJsonObject row = value.toObject();
        // A list item never reads markup: names stay what the devices called themselves.
        auto* item = new QListWidgetItem(row.value(QStringLiteral("deviceName")).toString() + QStringLiteral(" · ")
                                             + row.value(QStringLiteral("uid")).toString(),
                                         m_inboxList);
        // The row's text need not be unique, so the click handler relies on the id stored here.
        item->setData(Qt::UserRole, idOf(row));
    }
    const bool any = m_inboxList->count() > 0;
    m_inboxList->setVisible(any);
    m_inboxLabel->setText(any ? tr("选择要核对的登录申请。") : tr("暂无待处理的登录申请。"));
}

void AuthorizationController::clearCard()
{
    if (!m_card)
        return;
    AuthorizationCard* card = m_card;
    // Cleared before close(), which emits userClosed synchronously: the handler then sees a
    // different m_card and does not record a dismissal.
    m_card = nullptr;
    card->close();
}

void AuthorizationController::ownUidMayHaveChanged()
{
    if (m_client.uid() == m_ownUid)
        return;
    // Dismissals belong to the account that made them. They are cleared before synchronize(),
    // which now reads the candidates for the new role.
    m_dismissed.clear();
    m_ownUid = m_client.uid();
    synchronize();
}

// Announces the outcome for eight seconds and then synchronizes. A request whose status is no
// longer "pending" has left the candidates, so its card closes while the message stays in the
// window.
void AuthorizationController::pendingLoginChanged()
{
    const QString message = outcomeMessage(SignIn::pendingStatus(m_client.pendingLogin()));
    if (!message.isEmpty())
        m_window.statusBar()->showMessage(message, 8000);
    synchronize();
}

void AuthorizationController::applicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive) {
        const QPointer<AuthorizationCard> before = m_card;
        m_client.refreshLoginRequests();
        synchronize();
        // A card presented just now has resumed already; resuming it again would ask for a second
        // offer, which voids the first.
        if (m_card && m_card == before)
            m_card->resume();
    } else if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended) {
        // The card stays open but stops its nearby transport; the active branch resumes it. The
        // inactive state falls in neither branch, so a brief loss of focus does not interrupt a
        // transfer.
        if (m_card)
            m_card->suspend();
    }
}
