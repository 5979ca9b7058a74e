#pragma once

#include "core/chatclient.h"

// Lets tests put a client into states that otherwise take a whole sign-in, and read back
// private members a user would only observe indirectly.
class ChatClientTestAccess {
public:
    explicit ChatClientTestAccess(ChatClient& c)
        : c(c)
    {
    }
    QString& token() { return c.m_token; }
    QString& uid() { return c.m_uid; }
    QString& keptPassword() { return c.m_keptPassword; }
    QByteArray& deviceKey() { return c.m_deviceKey; }
    QString& storePath() { return c.m_storePath; }
    QByteArray& archiveKey() { return c.m_archiveKey; }
    QJsonObject& pendingLogin() { return c.m_pendingLogin; }
    QJsonArray& devices() { return c.m_devices; }
    QJsonObject& store() { return c.m_store; }
    QHash<QString, qint64>& rateLimits() { return c.m_rateLimits; }
    QString& serverInstance() { return c.m_serverInstance; }
    QString& lastBackgroundError() { return c.m_lastBackgroundError; }
    bool& contactsLoaded() { return c.m_contactsLoaded; }
    bool& groupsLoaded() { return c.m_groupsLoaded; }
    QTimer& pollTick() { return c.m_pollTick; }
    QTimer& pendingLoginTimer() { return c.m_pendingLoginTimer; }
    QString& accountKey() { return c.m_accountKey; }
    QJsonArray& awaitingVerification() { return c.m_awaitingVerification; }
    bool openIdentity(const QString& username, bool create, QByteArray& key, bool newDevice)
    {
        return c.openIdentity(username, create, key, newDevice);
    }
    bool trustKey(const QString& uid, const QString& deviceKey) { return c.trustKey(uid, deviceKey); }
    void rpc(QJsonObject request, ChatClient::OkCallback ok, ChatClient::ErrorCallback err,
             ChatClient::RequestFlags flags)
    {
        c.rpc(std::move(request), std::move(ok), std::move(err), flags);
    }

private:
    ChatClient& c;
};
