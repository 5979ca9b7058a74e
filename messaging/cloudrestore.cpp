/*
 * Asks the server for pages of archive copies and grants and files the texts that pass every check
 * into the local history. syncCloudText requests one page from the stored positions;
 * storeCloudPage validates the reply and runs its items, its grants and the items held earlier
 * through checkCloudItem. These steps share one CloudPage, a working copy of the store, so rows,
 * held items and positions reach the store in a single commit. The run guard of a kind must be
 * free before a page is requested, and either outcome of the request frees it. Further pages are
 * fetched by calling syncCloudText again from the event loop.
 */
#include "core/chatclient_p.h"

#include "core/clock.h"
#include "core/jsonnumber.h"
#include "core/messagebox.h"
#include "core/secrets.h"
#include "messaging/cloudtext.h"
#include "messaging/history.h"
#include "messaging/records.h"

#include <QSet>
#include <QTimer>

// The reading half of the text archive: archive copies sealed to the account recovery key (only
// while a recovery sign-in's archive key is held) and grants that the account's other devices
// re-sealed to this one. Nothing is taken on the server's word: every item is opened, must bind
// to this server, account, kind, message and key, and must come from a device this client
// trusts. Items from a device not trusted yet wait in the store with what was opened from them.

namespace {

// The largest integer a JSON number carries exactly: "past every archive item".
constexpr qint64 kArchiveRead = 9007199254740991;

QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// Names the paged read of a kind. The same string must go to m_pagedReads.start and to followPage,
// which is why both callers take it from here.
QString cloudRead(bool group)
{
    return group ? QStringLiteral("history_sync group") : QStringLiteral("history_sync");
}

}

void ChatClient::syncCloudText(bool group)
{
    const int kind = group ? 1 : 0;
    // A second call while a page is in flight returns here, so two replies for one kind cannot
    // both start from the same stored position.
    if (d->m_cloudSyncRun[kind].inFlight() || d->m_uid.isEmpty() || d->m_serverInstance.isEmpty() || !d->m_recallsLoaded
        || !d->m_contactsLoaded || (group && !d->m_groupsLoaded))
        return;
    const QString prefix = group ? QStringLiteral("groupCloud") : QStringLiteral("directCloud");
    // The archive is read only while its key is held and this kind is unfinished. Otherwise the
    // request starts at 9007199254740991, past every item, and serves to fetch grants alone.
    const bool readArchive = !d->m_archiveKey.isEmpty() && !d->m_cloudRestoreDone[kind];
    const qint64 after = readArchive ? JsonNumber::whole(d->m_store.value(prefix + QStringLiteral("After")), 0) : kArchiveRead;
    const qint64 grantAfter = JsonNumber::whole(d->m_store.value(prefix + QStringLiteral("Grants")), 0);

    d->m_cloudSyncRun[kind].begin();
    d->m_pagedReads.start(cloudRead(group));
    // The positions and readArchive are captured with the request, so the reply is judged against
    // what was asked even if the key or the done flags change meanwhile.
    rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("history_sync")},
                    {QStringLiteral("group"), group},
                    {QStringLiteral("after"), after},
                    {QStringLiteral("grantAfter"), grantAfter}},
        [this, group, after, grantAfter, readArchive](const QJsonObject& reply) {
            d->storeCloudPage(group, reply, after, grantAfter, readArchive);
        },
        [this, kind](QString) { d->m_cloudSyncRun[kind].finish(); });
}

// What one page works on: the store copy it files into and what every item is checked against.
struct ChatClient::CloudPage {
    bool group = false;
    QJsonObject store;
    // Filed records go in here at once, so a second copy of the same message later in the page is
    // found as Present.
    QJsonArray rows;
    // Stays unchanged during the page: checkCloudItem compares items with it while it edits
    // newHeld.
    QJsonObject held;    // items opened earlier, waiting for their device to be trusted
    QJsonObject newHeld; // what waits after this page
    QSet<QString> blockedUids;
    QJsonObject pins;
    QString ownKey;
    bool listed = false; // a device was put on the awaiting-verification list
};

// Takes one item through the checks in order and returns at the first that settles it. The cheap
// checks on the outer members come before any box is opened. It commits nothing: the results are
// left in page, and a device to verify is added to m_awaitingVerification.
CloudText::Restore ChatClient::Private::checkCloudItem(CloudPage& page, const QJsonValue& value)
{
    using CloudText::Restore;
    const QJsonObject element = value.toObject();
    const QString key = text(element, "key");
    const QString itemKind = text(element, "kind");
    const QString from = text(element, "from");
    const QString id = text(element, "id");
    const QString scope = text(element, "scope");
    // A missing or unusable number becomes 0, which the checks below turn into Incomplete for seq
    // and Expired for expires.
    const qint64 seq = JsonNumber::whole(element.value(QStringLiteral("seq")), 0);
    const qint64 expires = JsonNumber::whole(element.value(QStringLiteral("expires")), 0);
    const QString itemKey = from + u'/' + id;
    // The item leaves the waiting list first, and only the Held outcome puts it back. Any other
    // result, such as Filed or Expired, therefore ends the wait without a cleanup of its own.
    page.newHeld.remove(itemKey);

    if (seq <= 0 || from.isEmpty() || id.isEmpty() || scope.isEmpty())
        return Restore::Incomplete;
    // In a private conversation scope is the peer, so this also stops the user's own messages to a
    // blocked account, where from is the user.
    if (page.blockedUids.contains(from) || (!page.group && page.blockedUids.contains(scope)))
        return Restore::Blocked;
    if (itemKind == QLatin1String("redacted"))
        return Restore::Redacted;
    if (Records::find(page.rows, from, id) >= 0)
        return Restore::Present;
    if (History::wasWithdrawn(page.store, page.group ? QStringLiteral("group") : QStringLiteral("private"), element))
        return Restore::Withdrawn;
    if (Clock::nowSeconds() >= expires)
        return Restore::Expired;

    const QString senderKey = text(element, "senderKey");
    const bool archive = itemKind == QLatin1String("archive");
    bool trusted = false;
    QJsonObject waiting; // the profile to verify while the item is held back
    if (archive) {
        // The member "key" has two meanings: the recovery key an archive copy was sealed to, or
        // the device key of the device that made a grant.
        if (key != m_recoveryKey)
            return Restore::OtherRecoveryKey;
        // A held item brings its opened contents along, so it can still be finished after the
        // archive key has been wiped.
        if (m_archiveKey.isEmpty() && !element.contains(QStringLiteral("localProjection")))
            return Restore::NoArchiveKey;
        const QString accountKey = page.pins.value(from).toString();
        trusted = q->trusts(from, senderKey, accountKey);
        // Without a pinned account key there is no profile to verify, so the item may be held
        // without its device being listed.
        if (!trusted && !accountKey.isEmpty())
            waiting = {{QStringLiteral("uid"), from},
                       {QStringLiteral("key"), accountKey},
                       {QStringLiteral("devices"), QJsonArray{senderKey}}};
    } else if (itemKind == QLatin1String("grant")) {
        bool active = false;
        for (const QJsonValue& row : m_devices)
            active = active
                || (text(row.toObject(), "key") == key && text(row.toObject(), "status") == QLatin1String("active"));
        if (!active)
            return Restore::AuthorUnavailable;
        // Being on the server's list proves nothing: the server could list a device of its
        // own. Text comes in only from a device the user has confirmed for this account.
        trusted = q->trusts(m_uid, key, m_accountKey);
        if (!trusted)
            waiting = {{QStringLiteral("uid"), m_uid},
                       {QStringLiteral("key"), m_accountKey},
                       {QStringLiteral("devices"), QJsonArray{key}}};
    } else {
        return Restore::OtherKind;
    }
    // The same profile is listed once, however many items wait for that device.
    if (!waiting.isEmpty() && !m_awaitingVerification.contains(waiting)) {
        m_awaitingVerification.append(waiting);
        page.listed = true;
    }

    QJsonObject opened;
    // Stored contents are used only if the whole item equals the held one. An item from the reply
    // that merely carries a localProjection is opened from its box like any other.
    if (page.held.contains(itemKey) && page.held.value(itemKey) == value) {
        opened = element.value(QStringLiteral("localProjection")).toObject();
    } else {
        opened = MessageBox::openRelay(text(element, "box"), CloudText::decode(archive ? senderKey : key),
                                       archive ? m_archiveKey : m_deviceKey);
    }
    if (opened.isEmpty())
        return Restore::DecryptionFailed;

    // The outer members are compared with those sealed in the box; a missing sealed member equals
    // none of them and fails. The purpose keeps a grant from passing as an archive copy. Only
    // grants are compared by seq, because the archive payload contains none.
    const bool bound = opened.value(QStringLiteral("purpose"))
            == QJsonValue(archive ? QStringLiteral("Zendra text archive v1") : QStringLiteral("Zendra text grant v1"))
        && opened.value(QStringLiteral("serverId")) == QJsonValue(m_serverInstance)
        && opened.value(QStringLiteral("owner")) == QJsonValue(m_uid)
        && opened.value(QStringLiteral("group")) == QJsonValue(page.group)
        && opened.value(QStringLiteral("id")) == QJsonValue(id)
        && opened.value(QStringLiteral("from")) == QJsonValue(from)
        && opened.value(QStringLiteral("scope")) == QJsonValue(scope)
        && opened.value(QStringLiteral("recipientKey")) == QJsonValue(archive ? m_recoveryKey : page.ownKey)
        && (archive ? opened.value(QStringLiteral("senderKey")) == QJsonValue(senderKey)
                    : opened.value(QStringLiteral("grantorKey")) == QJsonValue(key)
                          && JsonNumber::whole(opened.value(QStringLiteral("seq")), 0) == seq);
    if (!bound)
        return Restore::BindingRejected;

    // Trust is tested after the binding, so what waits has already been opened and matched. It is
    // run through all the checks again with each later page.
    if (!trusted) {
        QJsonObject kept = element;
        kept.insert(QStringLiteral("localProjection"), opened);
        page.newHeld.insert(itemKey, kept);
        return Restore::Held;
    }

    const QJsonObject fields = CloudText::textFields(opened.value(QStringLiteral("body")).toObject());
    if (fields.isEmpty())
        return Restore::TextRejected;
    // A "disappears" that is present but not a usable number counts as 0, so the text is dropped
    // rather than kept without an end.
    if (fields.contains(QStringLiteral("disappears"))
        && Clock::nowSeconds() >= JsonNumber::whole(fields.value(QStringLiteral("disappears")), 0))
        return Restore::Disappeared;

    QJsonObject record = fields;
    record.insert(QStringLiteral("v"), 1);
    record.insert(QStringLiteral("id"), id);
    record.insert(QStringLiteral("from"), from);
    record.insert(QStringLiteral("seq"), seq);
    record.insert(QStringLiteral("created"), element.value(QStringLiteral("created")));
    // Reverses CloudText::scopeFor. If the user A wrote to B, scope is B and becomes "to"; if B
    // wrote, "to" is A.
    if (page.group)
        record.insert(QStringLiteral("gid"), scope);
    else
        record.insert(QStringLiteral("to"), from == m_uid ? scope : m_uid);
    Records::setStatus(record, Records::arrived(from == m_uid));
    // Keeps the restored row out of the unread count and the notifications of the conversation
    // list.
    record.insert(QStringLiteral("cloudRecovered"), true);
    record.insert(QStringLiteral("cloudExpires"), expires);
    // Equal seqs keep their arrival order; records without a seq keep their place.
    Records::file(page.rows, record, Records::Placement::AfterEarlierSeq, Records::OnDuplicate::Keep);
    return Restore::Filed;
}

void ChatClient::Private::storeCloudPage(bool group, const QJsonObject& reply, qint64 after, qint64 grantAfter,
                                bool readArchive)
{
    const int kind = group ? 1 : 0;
    // Freed before anything can return, so a refused page or a failed commit does not block the
    // next attempt.
    m_cloudSyncRun[kind].finish();
    const QString prefix = group ? QStringLiteral("groupCloud") : QStringLiteral("directCloud");
    const QString rowsKey = Records::listKey(group);
    const QString heldKey = group ? QStringLiteral("pendingGroupArchiveKeys") : QStringLiteral("pendingPrivateArchiveKeys");

    const QJsonValue items = reply.value(QStringLiteral("items"));
    const QJsonValue grants = reply.value(QStringLiteral("grants"));
    const qint64 next = JsonNumber::whole(reply.value(QStringLiteral("next")), -1);
    const qint64 grantNext = JsonNumber::whole(reply.value(QStringLiteral("grantNext")), -1);
    // A page that would move a position backwards is refused whole: with after at 120, a next of
    // 100 fails, and so does a missing one, read as -1.
    if (!items.isArray() || !grants.isArray() || next < after || grantNext < grantAfter) {
        q->logEvent(QStringLiteral("history page invalid"));
        return;
    }

    CloudPage page;
    page.group = group;
    page.store = m_store;
    page.rows = page.store.value(rowsKey).toArray();
    page.held = page.store.value(heldKey).toObject();
    page.newHeld = page.held;
    page.blockedUids = Records::blockedUids(q->blocked());
    page.pins = page.store.value(QStringLiteral("pins")).toObject();
    page.ownKey = q->publicKey();

    // Reply items come first and held ones last. If a fresh copy is filed, the held copy of that
    // message is then found as Present and leaves the waiting list.
    QJsonArray work = items.toArray();
    for (const QJsonValue& value : grants.toArray())
        work.append(value);
    for (auto it = page.held.begin(); it != page.held.end(); ++it)
        work.append(it.value());

    m_cloudReasons.clear();
    for (const QJsonValue& value : work) {
        const CloudText::Restore reason = checkCloudItem(page, value);
        m_cloudReasons.append(reason);
        if (const QString line = CloudText::logLine(reason); !line.isEmpty())
            q->logEvent(line);
    }

    if (page.listed)
        Q_EMIT q->changed();
    QJsonObject store = page.store;
    store.insert(rowsKey, page.rows);
    store.insert(heldKey, page.newHeld);
    // A page that asked for grants alone must leave this position as it is. Storing its
    // 9007199254740991 would make a later restore skip the whole archive.
    if (readArchive)
        store.insert(prefix + QStringLiteral("After"), qMax(next, after));
    store.insert(prefix + QStringLiteral("Grants"), qMax(grantNext, grantAfter));
    // A failed commit ends the run before the kind is marked done, so the archive key is not wiped
    // over rows that were not stored.
    if (!q->commit(store))
        return;

    const bool more = reply.value(QStringLiteral("more")).toBool();
    const bool grantMore = reply.value(QStringLiteral("grantMore")).toBool();
    // The key is wiped only when private and group are both finished. If grants remain, the next
    // request finds this flag set and asks for grants alone.
    if (readArchive && !more) {
        m_cloudRestoreDone[kind] = true;
        if (m_cloudRestoreDone[0] && m_cloudRestoreDone[1])
            wipe(m_archiveKey);
    }
    // Past the bound the run ends; the next poll goes on from the stored positions.
    if (((readArchive && (more || grantMore)) || (!readArchive && grantMore)) && q->followPage(cloudRead(group))) {
        // The next page is asked for after this handler has returned. A call still queued when the
        // session changes sees another generation and does nothing.
        const qint64 generation = m_sessionGeneration;
        QTimer::singleShot(0, q, [this, group, generation] {
            if (generation == m_sessionGeneration)
                q->syncCloudText(group);
        });
    }
}
