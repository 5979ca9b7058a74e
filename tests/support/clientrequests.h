#pragma once

#include "tests/support/chatclienttestaccess.h"

#include <QList>
#include <QString>
#include <QStringList>

// What one client began and what it has been answered, recorded as it happens. "Nothing was
// sent" is then a fact about the client, not a guess that the server would have logged it by now;
// and a test that needs a reply handled waits for answered(op) instead of for the clock.
class ClientRequests {
public:
    explicit ClientRequests(ChatClient& client)
        : m_client(client)
    {
        ChatClientTestAccess(client).watchRequests([this](const QString& op, bool answered) {
            (answered ? m_answered : m_begun).append(op);
        });
    }
    ~ClientRequests() { ChatClientTestAccess(m_client).watchRequests({}); }
    ClientRequests(const ClientRequests&) = delete;
    ClientRequests& operator=(const ClientRequests&) = delete;

    // In the order the connections were opened.
    const QStringList& begun() const { return m_begun; }
    int begun(const QString& op) const { return int(m_begun.count(op)); }
    int answered(const QString& op) const { return int(m_answered.count(op)); }
    // Every request begun has been answered.
    bool idle() const { return m_answered.size() == m_begun.size(); }
    void clear()
    {
        m_begun.clear();
        m_answered.clear();
    }

private:
    ChatClient& m_client;
    QStringList m_begun;
    QStringList m_answered;
};
