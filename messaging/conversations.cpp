/*
 * Builds the sorted conversation list as JSON from contacts, groups, options and visible history.
 * conversations() first collects one Row per friend, retired friend, group and the user's own
 * chat, then fills each from a Digest, drops the ones with nothing to show, sorts and converts.
 * digestOf walks a conversation's shown messages once, and its result is reused until the Inputs
 * it was made from change. The digests outlive the call in ChatClient::Private, while the rows are
 * rebuilt each time.
 */
#include "core/chatclient_p.h"
#include "core/jsonnumber.h"
#include "messaging/records.h"
#include "messaging/visibleindex.h"

#include <QHash>
#include <QList>

#include <algorithm>

// The conversation list is derived on every call from the contacts, the group list, the visible
// history and the options; nothing of it is stored, and what each conversation's rows give is
// kept only while they and its options stay as they were, so every commit shows at once.

namespace {

constexpr qsizetype previewLength = 80;

// The prefix keeps a group and an account with the same id apart, both in the row index and among
// the kept digests.
QString key(bool group, const QString& id)
{
    return (group ? QStringLiteral("g:") : QStringLiteral("p:")) + id;
}

// Simplified and cut to 80 UTF-16 units, never between the halves of a surrogate pair.
QString preview(const QString& text)
{
    const QString simple = text.simplified();
    if (simple.size() <= previewLength)
        return simple;
    qsizetype end = previewLength;
    // With a pair at units 79 and 80 the cut moves to 79, and the whole character is dropped.
    // Reading unit 80 is valid because shorter texts have already returned.
    if (simple.at(end - 1).isHighSurrogate() && simple.at(end).isLowSurrogate())
        --end;
    return simple.left(end);
}

struct Row {
    bool group = false;
    QString id;
    QString name;
    QJsonObject options;
    qint64 unread = 0;
    qint64 notifySeq = 0;
    qint64 notifyArrival = 0;
    qint64 latestArrival = 0;
    qint64 latestSeq = 0;
    qint64 time = 0;
    bool hasPreview = false;
    QString preview;
    bool notify = false;
    bool retired = false;

    bool option(const char* name) const { return options.value(QLatin1String(name)).toBool(); }

    QJsonObject toJson() const
    {
        QJsonObject out{{QStringLiteral("group"), group},
                        {QStringLiteral("id"), id},
                        {QStringLiteral("name"), name},
                        {QStringLiteral("draft"), options.value(QStringLiteral("draft")).toString()},
                        {QStringLiteral("pinned"), option("pinned")},
                        {QStringLiteral("muted"), option("muted")},
                        {QStringLiteral("unread"), unread},
                        {QStringLiteral("notifySeq"), notifySeq},
                        {QStringLiteral("notifyArrival"), notifyArrival},
                        {QStringLiteral("latestArrival"), latestArrival},
                        {QStringLiteral("latestSeq"), latestSeq},
                        {QStringLiteral("time"), time}};
        // The flag decides, not the text: a conversation whose latest message has no text still
        // gets an empty "preview", and one without messages gets no such member.
        if (hasPreview)
            out.insert(QStringLiteral("preview"), preview);
        if (notify)
            out.insert(QStringLiteral("notify"), true);
        if (retired)
            out.insert(QStringLiteral("retired"), true);
        return out;
    }
};

QString text(const QJsonObject& row, const char* name)
{
    return row.value(QLatin1String(name)).toString();
}

qint64 number(const QJsonObject& row, const char* name)
{
    return JsonNumber::whole(row.value(QLatin1String(name)), 0);
}

// What a conversation's rows give its list row, kept while the rows and the options it reads
// stay the same: a commit changes one conversation or two, the list shows all of them.
struct Inputs {
    // Everything digestOf reads beyond the ids has to be represented here. An option it used
    // without a member in Inputs would leave old counts on the list after that option changed.
    quint64 version = 0;
    qint64 readArrival = 0;
    qint64 readThrough = 0;
    bool muted = false;
    bool mentionsOnly = false;

    bool operator==(const Inputs&) const = default;
};

struct Digest {
    // The highest version marks a digest as not computed yet, so a new entry differs from the
    // current inputs and is filled on first use.
    Inputs inputs{~quint64(0)};
    qint64 unread = 0;
    qint64 notifySeq = 0;
    qint64 notifyArrival = 0;
    qint64 latestArrival = 0;
    qint64 latestSeq = 0;
    qint64 time = 0;
    bool hasPreview = false;
    bool previewWithdrawn = false; // its text is translated when shown
    QString preview;
    bool notify = false;

    void fill(Row& row, const QString& withdrawnPreview) const
    {
        row.unread = unread;
        row.notifySeq = notifySeq;
        row.notifyArrival = notifyArrival;
        row.latestArrival = latestArrival;
        row.latestSeq = latestSeq;
        row.time = time;
        row.hasPreview = hasPreview;
        row.preview = previewWithdrawn ? withdrawnPreview : preview;
        row.notify = notify;
    }
};

// Gathers counts, latest positions and preview in one pass. All shown messages count towards the
// latest values, but only unread ones towards unread and notify.
Digest digestOf(const VisibleIndex& history, bool group, const QString& id, const QString& ownUid, const Inputs& inputs)
{
    Digest d;
    history.forEachShown(id, [&](const QJsonObject& message) {
        const qint64 seq = number(message, "seq");
        const qint64 arrival = number(message, "arrival");
        const qint64 created = number(message, "created");
        d.latestSeq = qMax(d.latestSeq, seq);
        // On equal times the message visited later wins. As d.time starts at 0, a message without
        // "created" can still supply the preview.
        if (created >= d.time) {
            d.time = created;
            d.hasPreview = true;
            d.previewWithdrawn = Records::withdrawn(message);
            d.preview = d.previewWithdrawn ? QString() : preview(text(message, "text"));
        }
        d.latestArrival = qMax(d.latestArrival, arrival);

        // Arrival numbers are this device's own order; seq only stands in for records that
        // arrived before there were any.
        const bool unread = text(message, "from") != ownUid && text(message, "status") == QLatin1String("received")
                            && !message.value(QStringLiteral("cloudRecovered")).toBool()
                            && (arrival != 0 ? arrival > inputs.readArrival : seq > inputs.readThrough);
        // With readArrival at 40, arrival 41 is unread and 40 is read; arrival 0 falls back to seq
        // against readThrough. Own messages and restored copies stop here too, after they have
        // counted for time and preview.
        if (!unread)
            return;
        ++d.unread;
        // Muting stops the notification but not the unread count above. In a group set to mentions
        // only, a message notifies if it mentions the user or "*".
        bool notifies = !inputs.muted;
        if (notifies && group && inputs.mentionsOnly) {
            const QJsonArray mentions = message.value(QStringLiteral("mentions")).toArray();
            notifies = mentions.contains(ownUid) || mentions.contains(QStringLiteral("*"));
        }
        if (notifies) {
            d.notify = true;
            // Covers only messages that notify. If 41 mentions the user and 42 does not, a
            // mentions-only group reports notifyArrival 41 and latestArrival 42.
            d.notifyArrival = qMax(d.notifyArrival, arrival);
            d.notifySeq = qMax(d.notifySeq, seq);
        }
    });
    return d;
}

}

struct ChatClient::ConversationDigests {
    QHash<QString, Digest> byKey;
};

QJsonArray ChatClient::conversations() const
{
    if (d->m_uid.isEmpty() || !d->m_contactsLoaded)
        return {};

    QList<Row> rows;
    QHash<QString, qsizetype> index;
    // Adding the same conversation twice replaces the row in place, so the positions stored in
    // index stay valid.
    const auto add = [&](bool group, const QString& id, const QString& name) {
        Row row;
        row.group = group;
        row.id = id;
        row.name = name;
        row.options = conversationOptions(group, id);
        const QString k = key(group, id);
        const auto found = index.constFind(k);
        if (found != index.constEnd()) {
            rows[found.value()] = row;
        } else {
            index.insert(k, rows.size());
            rows.append(row);
        }
    };
    // The first name that is not empty wins: remark, then nickname, then username.
    const auto nameOf = [](const QJsonObject& contact) {
        for (const char* member : {"remark", "nickname", "username"})
            if (const QString name = text(contact, member); !name.isEmpty())
                return name;
        return QString();
    };
    for (const QJsonValue& value : friends()) {
        const QJsonObject contact = value.toObject();
        add(false, text(contact, "uid"), nameOf(contact));
    }
    // A friend who retired the account leaves a history that is still the user's.
    for (const QJsonValue& value : d->m_store.value(QStringLiteral("formerFriends")).toArray()) {
        const QJsonObject contact = value.toObject();
        // Skipping ids already listed keeps a current friend from being relabelled. It also
        // ensures that add appends a new row, which the use of rows.last() below relies on.
        if (!contact.value(QStringLiteral("retired")).toBool() || index.contains(key(false, text(contact, "uid"))))
            continue;
        const QString name = nameOf(contact);
        add(false, text(contact, "uid"), tr("%1（已注销）").arg(name.isEmpty() ? text(contact, "uid") : name));
        rows.last().retired = true;
    }
    for (const QJsonValue& value : groups()) {
        const QJsonObject group = value.toObject();
        add(true, text(group, "gid"), text(group, "name"));
    }
    add(false, d->m_uid, tr("发给自己"));

    // Former friends, strangers and groups no longer listed have rows of no one listed here.
    const VisibleIndex* histories[2] = {d->visibleIndex(false), d->visibleIndex(true)};
    if (!d->m_conversationDigests)
        d->m_conversationDigests = std::make_shared<ConversationDigests>();
    QHash<QString, Digest>& digests = d->m_conversationDigests->byKey;
    const QString withdrawn = tr("消息已撤回");
    for (Row& row : rows) {
        // Without an index the row keeps its zero counts and has no preview, which can hide the
        // own chat or a retired friend further down.
        const VisibleIndex* history = histories[row.group ? 1 : 0];
        if (!history)
            continue;
        const Inputs inputs{history->version(row.id), number(row.options, "readArrival"),
                            number(row.options, "readThrough"), row.option("muted"), row.option("mentionsOnly")};
        // Looking up a missing key creates an empty digest, which the comparison below then finds
        // outdated.
        Digest& digest = digests[key(row.group, row.id)];
        if (!(digest.inputs == inputs)) {
            digest = digestOf(*history, row.group, row.id, d->m_uid, inputs);
            // digestOf returns a digest with the initial inputs. Without this assignment it would
            // be computed again on every call.
            digest.inputs = inputs;
        }
        digest.fill(row, withdrawn);
    }

    QList<Row> listed;
    for (Row& row : rows) {
        // The user's own chat appears once it has a message to show or its "show" option is set.
        if (!row.group && row.id == d->m_uid && !row.option("show") && !row.hasPreview)
            continue;
        if (row.retired && !row.hasPreview)
            continue;
        // A manual mark shows as 1 but leaves a real count of 3 at 3. It changes the row alone, so
        // the kept digest still has the true count.
        if (row.option("manualUnread") && row.unread == 0)
            row.unread = 1;
        listed.append(row);
    }
    // Pinned rows come first, then the newest, then the lower id. Conversations without messages
    // have time 0 and so follow the dated ones within their pinned or unpinned part.
    std::stable_sort(listed.begin(), listed.end(), [](const Row& a, const Row& b) {
        const bool pinnedA = a.option("pinned"), pinnedB = b.option("pinned");
        if (pinnedA != pinnedB)
            return pinnedA;
        if (a.time != b.time)
            return a.time > b.time;
        return a.id < b.id;
    });
    QJsonArray out;
    for (const Row& row : listed)
        out.append(row.toJson());
    return out;
}
