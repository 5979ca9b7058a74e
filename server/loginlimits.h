#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Failed password checks, kept in memory only: a run of guesses waits, a typo does not. A key with
// its limit of failures within the last kWindowSeconds is refused until the oldest of them ages
// out. Guesses count per account (or unknown name) and address, so that failures from elsewhere
// slow the guesser and not the owner; per address over every name; and per account over every
// address, which holds back only addresses that never signed in to that account.
class LoginLimits {
public:
    static constexpr int kMaxPerAccountAndAddress = 5;
    static constexpr int kMaxPerAddress = 20;
    static constexpr int kMaxPerAccount = 50;
    static constexpr qint64 kWindowSeconds = 300;
    static constexpr int kPruneAbove = 10000; // keys kept before every aged one is dropped
    static constexpr int kKnownAddresses = 8; // per account, the most recent kept

    // Whole seconds until this account key (e.g. "uid:…" or "name:…") may try again from `address`
    // (empty: not known), at least 1; 0 when it may now.
    qint64 retryAfter(const QString& account, const QString& address, qint64 nowSeconds);
    void failed(const QString& account, const QString& address, qint64 nowSeconds);
    void succeeded(const QString& account, const QString& address);

private:
    qint64 retryAfter(const QString& key, int maxFailures, qint64 nowSeconds);
    void failed(const QString& key, qint64 nowSeconds);
    void prune(const QString& key, qint64 nowSeconds);

    QHash<QString, QList<qint64>> m_failures; // key -> times of its failures, oldest first
    QHash<QString, QStringList> m_known;      // account key -> addresses that signed in, newest last
};
