#include "core/chatclient_p.h"

#include "core/secrets.h"

#include <memory>

namespace {

// Both passwords travel through two replies; whichever callback drops them last wipes them. They
// are copies of their own: a caller's string may still be shared with a widget.
struct PasswordPair {
    QString current;
    QString next;
    ~PasswordPair()
    {
        wipe(current);
        wipe(next);
    }
};

}

void ChatClient::changePassword(QString currentPassword, QString newPassword)
{
    if (d->m_uid.isEmpty())
        return;
    auto pair = std::make_shared<PasswordPair>();
    pair->current = QString(currentPassword.constData(), currentPassword.size());
    pair->next = QString(newPassword.constData(), newPassword.size());

    // The server judges the new password; its refusals get their texts in the dispatcher.
    const auto done = [this](const QJsonObject&) {
        // The sign-in page forgets the saved password while the session still names the account.
        Q_EMIT savedCredentialRevoked();
        Q_EMIT passwordChanged();
        clearSession();
        Q_EMIT changed();
    };

    rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("ping")}},
        [this, pair, done](const QJsonObject& reply) {
            if (!reply.value(QStringLiteral("changePassword")).toBool(false)) {
                report(tr("此服务器尚未提供修改密码功能。"));
                return;
            }
            rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("account_password")},
                            {QStringLiteral("password"), pair->current},
                            {QStringLiteral("newPassword"), pair->next}},
                done, nullptr);
        },
        nullptr);
}
