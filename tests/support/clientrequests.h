#pragma once

#include "tests/support/chatclienttestaccess.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// What one client began and what of that it has been answered, recorded as it happens. "Nothing
// was sent" is then a fact about the client, not a guess that the server would have logged it by
// now; a test that needs a reply handled waits for answered(op), and one that reads the server's
// record waits for idle() first instead of for the clock.
class ClientRequests {
public:
    explicit ClientRequests(ChatClient& client)
        : m_client(client)
    {
        ChatClientTestAccess(client).watchRequests([this](const QString& op, const void* request, bool answered) {
            if (!answered) {
                m_begun.append(op);
                m_open.insert(request);
                if (m_onBegun)
                    m_onBegun(op, begun(op));
            } else if (m_open.remove(request)) { // requests begun before this record are not its own
                m_answered.append(op);
            }
        });
    }
    ~ClientRequests() { ChatClientTestAccess(m_client).watchRequests({}); }
    ClientRequests(const ClientRequests&) = delete;
    ClientRequests& operator=(const ClientRequests&) = delete;

    // In the order the connections were opened.
    const QStringList& begun() const { return m_begun; }
    int begun(const QString& op) const { return int(m_begun.count(op)); }
    int answered(const QString& op) const { return int(m_answered.count(op)); }
    // Every request begun has been answered; the server's record then holds every one of them.
    bool idle() const { return m_open.isEmpty(); }
    // Runs as the client begins a request, with how many of its op it has begun so far. The
    // server shares the thread and has not read the request yet, so a hook set here (say
    // ServerHooks::holdUntil) is in place for exactly this request's reply.
    void onBegun(std::function<void(const QString& op, int nth)> call) { m_onBegun = std::move(call); }

private:
    ChatClient& m_client;
    QStringList m_begun;
    QStringList m_answered;
    QSet<const void*> m_open;
    std::function<void(const QString&, int)> m_onBegun;
};
