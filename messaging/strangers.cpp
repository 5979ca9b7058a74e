#include "core/chatclient_p.h"

#include <QUuid>

// Writing once to an account that is not a friend. The request is sealed like a private message
// and queued in a store list of its own, one send outstanding; the recipient's side (inbox,
// expiry, accept and reject) lives in messaging/strangerinbox.cpp.

namespace {

const QString kOutbox = QStringLiteral("strangerOutbox");
const QString kSendOp = QStringLiteral("stranger_send");

// A single box beyond this is refused before it is queued; the server holds the same limit.
constexpr qsizetype MaxRequestBoxChars = 32768;

}

void ChatClient::sendStranger(QString identity, QString text)
{
    if (d->m_uid.isEmpty() || !hasSession() || text.trimmed().isEmpty() || text.toUtf8().size() > 8192) {
        report(tr("请输入 1 至 8192 字节的请求消息并登录。"));
        return;
    }
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("lookup")}, {QStringLiteral("identity"), identity}},
        [this, text](const QJsonObject& account) { d->queueStranger(account, text); }, nullptr);
}

void ChatClient::Private::queueStranger(const QJsonObject& account, const QString& text)
{
    const QString uid = account.value(QStringLiteral("uid")).toString();
    const QString key = account.value(QStringLiteral("key")).toString();
    QJsonObject store = m_store;
    QJsonObject pins = store.value(QStringLiteral("pins")).toObject();

    if (uid.isEmpty() || uid == m_uid || (pins.contains(uid) && pins.value(uid).toString() != key)) {
        q->report(ChatClient::tr("请求对象无效或对方设备公钥已变更。"));
        return;
    }
    for (const QJsonValue& row : q->blocked()) {
        if (row.toObject().value(QStringLiteral("uid")).toString() == uid) {
            q->report(ChatClient::tr("请先解除屏蔽。"));
            return;
        }
    }
    pins.insert(uid, key);
    store.insert(QStringLiteral("pins"), pins);

    QJsonArray outbox = store.value(kOutbox).toArray();
    for (const QJsonValue& entry : outbox) {
        if (entry.toObject().value(QStringLiteral("peer")).toString() == uid) {
            q->report(ChatClient::tr("已有请求消息等待发送。"));
            return;
        }
    }

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QJsonObject message{{QStringLiteral("v"), 1},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("from"), m_uid},
                              {QStringLiteral("to"), uid},
                              {QStringLiteral("text"), text}};
    QJsonObject request{{QStringLiteral("op"), kSendOp}, {QStringLiteral("peer"), uid}, {QStringLiteral("id"), id}};
    // The lookup reply is the recipient profile: its devices are checked against the trust marks.
    if (!q->sealPrivate(request, message, account))
        return;
    if (request.value(QStringLiteral("box")).toString().size() > MaxRequestBoxChars) {
        q->report(ChatClient::tr("请求消息加密后过大。"));
        return;
    }

    outbox.append(request);
    store.insert(kOutbox, outbox);
    if (q->commit(store))
        q->flushStrangers();
}

void ChatClient::flushStrangers()
{
    if (d->m_strangerSendRun.inFlight() || !d->m_contactsLoaded || d->m_uid.isEmpty() || !hasSession())
        return;
    const QJsonArray outbox = d->m_store.value(kOutbox).toArray();
    if (outbox.isEmpty())
        return;
    const QJsonObject entry = d->nextSend(outbox, kSendOp);
    if (entry.isEmpty())
        return;

    d->m_strangerSendRun.begin();
    const QJsonValue id = entry.value(QStringLiteral("id"));
    // Accepted, or refused for good: either way the entry has had its one chance.
    const auto settle = [this, id] {
        QJsonObject store = d->m_store;
        QJsonArray kept;
        for (const QJsonValue& e : store.value(kOutbox).toArray())
            if (e.toObject().value(QStringLiteral("id")) != id)
                kept.append(e);
        store.insert(kOutbox, kept);
        if (commit(store))
            flushStrangers();
    };
    rpc(
        entry,
        [this, settle](const QJsonObject&) {
            d->m_strangerSendRun.finish();
            settle();
        },
        [this, settle](QString code) {
            d->m_strangerSendRun.finish();
            if (Private::terminalSendError(code))
                settle();
        });
}

void ChatClient::acceptStranger(QString uid)
{
    resolveStranger(std::move(uid), true);
}

void ChatClient::rejectStranger(QString uid)
{
    resolveStranger(std::move(uid), false);
}

void ChatClient::resolveStranger(QString uid, bool accept)
{
    QJsonObject row;
    for (const QJsonValue& v : strangerRequests()) {
        if (v.toObject().value(QStringLiteral("uid")).toString() == uid) {
            row = v.toObject();
            break;
        }
    }
    if (row.isEmpty()) {
        report(tr("该请求已处理，请刷新。"));
        return;
    }
    // Accepting vouches for a sender whose message this device could not authenticate.
    if (accept && !row.value(QStringLiteral("valid")).toBool()) {
        report(tr("请求消息身份校验失败，可以拒绝此请求。"));
        return;
    }
    const QString op = accept ? QStringLiteral("stranger_accept") : QStringLiteral("stranger_reject");
    const QJsonObject request{
        {QStringLiteral("op"), op}, {QStringLiteral("peer"), uid}, {QStringLiteral("id"), row.value(QStringLiteral("id"))}};
    rpc(
        request,
        [this](const QJsonObject&) {
            // An inbox reply already under way still lists the resolved request.
            d->m_strangerInboxRun.invalidate();
            d->m_strangerInboxLoaded = false;
            Q_EMIT changed();
            refreshStrangers();
            refresh();
        },
        nullptr);
}
