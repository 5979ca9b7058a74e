#pragma once

#include <QHash>
#include <QList>
#include <QString>

class ServerState;

// Accounts registered per source address (AddressShares::owner) within the last hour, in memory
// only. Every other share is per account as well as per address; this one makes the accounts
// themselves cost time, so that throw-away ones cannot multiply an address's part.
class SignupLimits {
public:
    static constexpr int kPerHour = 20;
    static constexpr qint64 kWindowSeconds = 3600;
    static constexpr int kPruneAbove = 10000; // owners kept before every aged one is dropped

    static SignupLimits& of(ServerState& state);

    // Whole seconds until `owner` may register again, at least 1; 0 when it may now.
    qint64 retryAfter(const QString& owner, qint64 nowSeconds);
    void registered(const QString& owner, qint64 nowSeconds);
    void setPerHour(int perHour) { m_perHour = perHour; }

private:
    void prune(const QString& owner, qint64 nowSeconds);

    int m_perHour = kPerHour;
    QHash<QString, QList<qint64>> m_times; // owner -> its registrations, oldest first
};
