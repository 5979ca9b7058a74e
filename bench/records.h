#pragma once

#include "tests/support/openstore.h"

#include <QJsonArray>
#include <QUuid>

#include <random>

// A long-used account's private history, made the way the client makes it: each record is a box
// one device sealed (sealPrivate) and this device opened, stamped and filed as the private sync
// does. Half is sent, half received, spread over twenty friends, some quoting an earlier message.
// With `focusEvery`, every focusEvery-th record is with the first friend and the rest spread over
// the others, so one conversation has a known share of the history.
class History {
public:
    static constexpr int Friends = 20;

    explicit History(int focusEvery = 0)
        : m_focusEvery(focusEvery)
    {
        for (int i = 0; i < Friends; ++i)
            m_friends.push_back(std::make_unique<TestAccount>(QString::number(100000000100LL + i)));
        withRecoveryKey(m_me);
        for (auto& f : m_friends) {
            withRecoveryKey(*f);
            m_me.knows(*f);
            f->knows(m_me);
        }
    }

    const QString& uid() const { return m_me.uid; }
    // The friend of the focused conversation.
    const QString& focus() const { return m_friends.front()->uid; }

    // The first `count` records of one history (made as they are first asked for), in a store
    // with its friends, pins and sync cursor as the sync leaves them.
    QJsonObject store(int count)
    {
        while (m_records.size() < count)
            m_records.append(next());
        QJsonArray messages;
        qint64 arrivals = 0;
        for (qsizetype i = 0; i < count; ++i) {
            const QJsonObject record = m_records.at(i).toObject();
            arrivals = std::max(arrivals, record.value(QStringLiteral("arrival")).toInteger());
            messages.append(record);
        }
        QJsonObject store = m_me.devices.front()->access.store();
        QJsonArray friends;
        for (auto& f : m_friends)
            friends.append(f->profile());
        store.insert(QStringLiteral("friends"), friends);
        store.insert(QStringLiteral("messages"), messages);
        store.insert(QStringLiteral("arrivalCounter"), arrivals);
        store.insert(QStringLiteral("after"), count);
        store.insert(QStringLiteral("outbox"), QJsonArray());
        store.insert(QStringLiteral("deferred"), QJsonArray());
        return store;
    }

    // One further record, not part of the history: what a commit adds.
    QJsonObject fresh(qint64 seq) { return make(seq, m_arrivals + 1); }

private:
    int m_focusEvery = 0;
    TestAccount m_me{QStringLiteral("100000000001")};
    std::vector<std::unique_ptr<TestAccount>> m_friends;
    QJsonArray m_records;
    qint64 m_arrivals = 0;
    std::mt19937 m_random{20261215};

    static void withRecoveryKey(TestAccount& account)
    {
        QByteArray key(32, Qt::Uninitialized);
        randombytes_buf(key.data(), size_t(key.size()));
        for (auto& d : account.devices)
            d->access.setRecoveryKey(QString::fromLatin1(key.toBase64()));
    }

    QString text()
    {
        static const QStringList phrases{
            QStringLiteral("好的"),
            QStringLiteral("我晚点回你"),
            QStringLiteral("明天下午三点在老地方见？"),
            QStringLiteral("资料我已经整理好了，发你邮箱了，记得查收一下。"),
            QStringLiteral("哈哈哈哈"),
            QStringLiteral("OK 👍"),
            QStringLiteral("周末一起去爬山吗？天气预报说是晴天，我们可以早上七点出发。"),
            QStringLiteral("see you at 3pm"),
            QStringLiteral("收到，谢谢！"),
            QStringLiteral("这个问题我也不太清楚，等我问问同事再告诉你。"),
            QStringLiteral("https://example.org/articles/2026/12/15/long-read"),
            QStringLiteral("🎉🎉🎉"),
        };
        std::uniform_int_distribution<int> count(1, 6), pick(0, int(phrases.size()) - 1);
        QStringList parts;
        for (int i = count(m_random); i > 0; --i)
            parts.append(phrases.at(pick(m_random)));
        return parts.join(u' ');
    }

    QJsonObject next()
    {
        QJsonObject record = make(m_records.size() + 1, m_arrivals + 1);
        if (record.contains(QStringLiteral("arrival")))
            m_arrivals = record.value(QStringLiteral("arrival")).toInteger();
        return record;
    }

    QJsonObject make(qint64 seq, qint64 arrival)
    {
        const bool focused = m_focusEvery > 0 && (seq - 1) % m_focusEvery == 0;
        TestAccount& peer = m_focusEvery <= 0 ? *m_friends.at(size_t(m_random() % Friends))
                            : focused         ? *m_friends.front()
                                              : *m_friends.at(size_t(1 + m_random() % (Friends - 1)));
        const bool sent = m_random() % 2 == 0;
        TestAccount& from = sent ? m_me : peer;
        const QString to = sent ? peer.uid : m_me.uid;
        QJsonObject message{{QStringLiteral("v"), 1},
                            {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                            {QStringLiteral("from"), from.uid},
                            {QStringLiteral("to"), to},
                            {QStringLiteral("text"), text()}};
        if (m_records.size() > 10 && m_random() % 10 == 0) {
            const QJsonObject quoted = m_records.at(qsizetype(m_random() % quint32(m_records.size()))).toObject();
            message.insert(QStringLiteral("quoteFrom"), quoted.value(QStringLiteral("from")));
            message.insert(QStringLiteral("quoteId"), quoted.value(QStringLiteral("id")));
        }
        QJsonObject out;
        if (!from.device(0).sealPrivate(out, message, sent ? peer.profile() : m_me.profile()))
            qFatal("sealPrivate refused a history record");
        const qint64 created = 1700000000 + seq * 37;
        const QJsonObject envelope{{QStringLiteral("seq"), seq},
                                   {QStringLiteral("from"), from.uid},
                                   {QStringLiteral("to"), to},
                                   {QStringLiteral("id"), message.value(QStringLiteral("id"))},
                                   {QStringLiteral("key"), from.accountKey()},
                                   {QStringLiteral("created"), created},
                                   {QStringLiteral("box"), out.value(QStringLiteral("box"))}};
        QJsonObject record = m_me.device(0).openPrivate(envelope, peer.uid);
        if (record.isEmpty())
            qFatal("a history record did not open");
        record.insert(QStringLiteral("status"), sent ? QStringLiteral("accepted") : QStringLiteral("received"));
        record.insert(QStringLiteral("seq"), seq);
        record.insert(QStringLiteral("created"), created);
        QJsonObject counter{{QStringLiteral("arrivalCounter"), arrival - 1}};
        ChatClient::stampArrival(counter, record);
        return record;
    }
};
