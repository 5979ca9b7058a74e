#pragma once

#include <QHash>
#include <QList>
#include <QString>

// Failed password checks per account (or unknown name) and per address, kept in memory only: a
// run of guesses waits, a typo does not. A key with its limit of failures within the last
// kWindowSeconds is refused until the oldest of them ages out.
class LoginLimits {
public:
    static constexpr int kMaxPerAccount = 5;
    static constexpr int kMaxPerAddress = 20;
    static constexpr qint64 kWindowSeconds = 300;
    static constexpr int kPruneAbove = 10000; // keys kept before every aged one is dropped

    // Whole seconds until `key` may try again (at least 1); 0 when it may now.
    qint64 retryAfter(const QString& key, int maxFailures, qint64 nowSeconds);
    void failed(const QString& key, qint64 nowSeconds);
    void succeeded(const QString& key) { m_failures.remove(key); }

private:
    void prune(const QString& key, qint64 nowSeconds);

    QHash<QString, QList<qint64>> m_failures; // key -> times of its failures, oldest first
};
