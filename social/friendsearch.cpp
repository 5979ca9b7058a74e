/*
 * Turns typed or pasted text into server calls that end in friendFound with a card or
 * friendRequestResult with a status. Text that looks like a link must first yield a ticket from
 * friendTicket; other text is sent as an identity. Searching and requesting are both chains of two
 * calls, the second built from the reply to the first, and a refused input stops before the first.
 */
#include "core/chatclient_p.h"

#include <QUuid>

// Finding an account and asking it for friendship. A server with friend activity answers a
// search with a ready card; an older one only knows "lookup" and "share_resolve", and the client
// then works out the relationship from the contact lists itself. Each search probes "contacts"
// first to learn which kind of server it talks to.

namespace {

// Counts UTF-8 bytes, not characters: 170 three-byte characters make 510 bytes and pass, 171 make
// 513 and are refused.
constexpr int kMaxNoteBytes = 512;

// A missing list reads as an empty array, so the answer is then false.
bool listed(const QJsonValue& rows, const QString& uid)
{
    for (const QJsonValue& v : rows.toArray())
        if (v.toObject().value(QStringLiteral("uid")) == QJsonValue(uid))
            return true;
    return false;
}

// Only sorts links from identities and checks nothing else. A web address also counts as a link,
// so friendTicket refuses it instead of it being looked up as a name.
bool isLink(const QString& text)
{
    return text.contains(QStringLiteral("://"));
}

}

void ChatClient::findFriend(QString query)
{
    if (d->m_uid.isEmpty())
        return;
    QJsonObject search{{QStringLiteral("op"), QStringLiteral("friend_find")}, {QStringLiteral("identity"), query}};
    if (isLink(query)) {
        const QString ticket = friendTicket(query);
        // friendTicket has already reported the refusal.
        if (ticket.isEmpty())
            return;
        search = {{QStringLiteral("op"), QStringLiteral("friend_find")}, {QStringLiteral("ticket"), ticket}};
    }
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("contacts")}},
        [this, search](const QJsonObject& probe) mutable {
            // The key's presence decides, whatever its value.
            const bool activity = probe.contains(QStringLiteral("friendRevision"));
            // Only the operation is swapped; the identity or ticket put in above stays, so it also
            // tells which older operation fits.
            if (!activity)
                search.insert(QStringLiteral("op"), search.contains(QStringLiteral("ticket")) ? QStringLiteral("share_resolve")
                                                                                              : QStringLiteral("lookup"));
            rpc(
                search,
                [this, probe, activity](const QJsonObject& reply) {
                    QJsonObject card = reply;
                    const QString uid = card.value(QStringLiteral("uid")).toString();
                    if (!activity) {
                        // A blocked account gets the same message as an unknown one.
                        if (!card.contains(QStringLiteral("nickname")) || listed(probe.value(QStringLiteral("blocked")), uid)) {
                            report(tr("未找到该账号"));
                            return;
                        }
                        // The first match wins, so a uid in both the friends and the requests is
                        // shown as a friend. No list of outgoing requests is consulted, so an
                        // account already asked still comes out as "none".
                        QString relationship = QStringLiteral("none");
                        if (uid == d->m_uid)
                            relationship = QStringLiteral("self");
                        else if (listed(probe.value(QStringLiteral("friends")), uid))
                            relationship = QStringLiteral("friend");
                        else if (listed(probe.value(QStringLiteral("requests")), uid))
                            relationship = QStringLiteral("incoming");
                        card.insert(QStringLiteral("relationship"), relationship);
                        if (avatarVersion(false, uid).isEmpty())
                            card.remove(QStringLiteral("avatarHash"));
                    }
                    const QString hash = card.value(QStringLiteral("avatarHash")).toString();
                    // The cached picture is used only if it is the version the card names;
                    // otherwise the avatar stays empty rather than showing an outdated one.
                    // Without the empty check, a card with no hash would match an account with no
                    // known version.
                    const bool known = !hash.isEmpty() && hash == avatarVersion(false, uid);
                    card.insert(QStringLiteral("avatar"), known ? QString::fromLatin1(avatarPng(uid).toBase64()) : QString());
                    Q_EMIT friendFound(card);
                },
                nullptr);
        },
        nullptr);
}

// Resolves the target to an account first, because the request needs its uid and the note is
// sealed with the account's reply.
void ChatClient::submitFriendRequest(QString target, QString note, QString source, QString context)
{
    if (d->m_uid.isEmpty()) {
        report(tr("请先登录。"));
        return;
    }
    if (note.toUtf8().size() > kMaxNoteBytes) {
        report(tr("申请附言最多 512 个 UTF-8 字节。"));
        return;
    }
    QJsonObject resolve{{QStringLiteral("op"), QStringLiteral("lookup")}, {QStringLiteral("identity"), target}};
    if (isLink(target)) {
        const QString ticket = friendTicket(target);
        if (ticket.isEmpty())
            return;
        resolve = {{QStringLiteral("op"), QStringLiteral("share_resolve")}, {QStringLiteral("ticket"), ticket}};
    }
    // The server checks a link's context against the owner's current ticket: send only that.
    const bool byLink = source == QLatin1String("share") || source == QLatin1String("nearby");
    const bool withContext = byLink || source == QLatin1String("group");
    // When no context is given, the target link serves as its own. For "share" and "nearby" the
    // context becomes the bare ticket, for "group" it goes out as given, and for other sources it
    // is dropped.
    if (byLink) {
        context = friendTicket(context.isEmpty() ? target : context);
        if (context.isEmpty())
            return;
    }
    rpc(
        resolve,
        [this, note, source, context, withContext](const QJsonObject& account) {
            const QString uid = account.value(QStringLiteral("uid")).toString();
            QJsonObject request{{QStringLiteral("op"), QStringLiteral("request")},
                                {QStringLiteral("peer"), uid},
                                {QStringLiteral("source"), source},
                                {QStringLiteral("activity"), true}};
            if (withContext)
                request.insert(QStringLiteral("context"), context);
            if (!note.isEmpty()) {
                // The note and the request around it carry the same id.
                const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                const QJsonObject friendNote{{QStringLiteral("v"), 1},
                                             {QStringLiteral("id"), id},
                                             {QStringLiteral("from"), d->m_uid},
                                             {QStringLiteral("to"), uid},
                                             {QStringLiteral("text"), note},
                                             {QStringLiteral("kind"), QStringLiteral("friend_note")}};
                request.insert(QStringLiteral("id"), id);
                // A note that cannot be sealed stops the request, so it never goes out without the
                // note the user wrote.
                if (!sealPrivate(request, friendNote, account))
                    return;
            }
            rpc(
                request,
                [this, uid](const QJsonObject& reply) {
                    // A reply without a status text counts as a plain "sent".
                    const QJsonValue status = reply.value(QStringLiteral("status"));
                    Q_EMIT friendRequestResult(status.isString() ? status.toString() : QStringLiteral("sent"), uid);
                    refresh();
                },
                nullptr);
        },
        nullptr);
}

void ChatClient::requestFriend(QString target, QString note)
{
    // The target doubles as the context: submitFriendRequest cuts a link down to its ticket and
    // ignores the context of a search.
    submitFriendRequest(target, note, isLink(target) ? QStringLiteral("share") : QStringLiteral("search"), target);
}
