#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

// The visible history of one message list ("messages" or "groupMessages"), kept between reads.
// It holds where each conversation's records lie, which records carry a sender and id, which
// reactions name a message and when records expire; rows are made from the stored records when
// asked for, so it never holds a second copy of the history.
//
// It follows the stored list by comparing it with the list it saw last: an edited store is a copy
// that shares every record it did not touch, so the common head and tail are found by identity
// and only the records between them are indexed again. A list that shares nothing with the last
// one (the store replaced) is indexed anew.
//
// A row is the record as screens may see it: "quoteText" and "authorRecovery" stripped, the
// attachment as its display copy, "quoteText" taken from the quoted message of the same
// conversation as it stands, reactions folded into "reactions", and "favorite". Blocked senders
// (and, in the private list, blocked peers), expired records and reactions are not rows.
class VisibleIndex {
public:
    struct Context {
        bool group = false;
        QString ownUid;
        QJsonArray blocked;    // the store's "blocked" rows
        QJsonObject favorites; // the store's "favorites"
        qint64 now = 0;
    };

    // Where a commit found the list it wrote to differ from the one before (StoreJson).
    struct Edit {
        quintptr before = 0;
        qsizetype head = 0;
        qsizetype tail = 0;
    };

    // Follows `stored` as it stands under `context`; `edit`, when given, tells how `stored`
    // differs from the list it names, which spares comparing the two.
    void update(const QJsonArray& stored, const Context& context, const Edit* edit = nullptr);

    // Every row, in stored order.
    QJsonArray rows() const;
    // The rows of one conversation (a peer uid or a gid), in stored order; the last two asked for
    // are kept until something they show changes.
    QJsonArray conversation(const QString& scope) const;
    // The first row by sender and id, in `scope` unless that is empty; {} when none.
    QJsonObject find(const QString& from, const QString& id, const QString& scope = QString()) const;
    // Every row with this sender and id, in stored order.
    QJsonArray rowsWith(const QString& from, const QString& id) const;
    // The first stored record with this sender and id, shown or not; -1 when none.
    qsizetype storedPosition(const QString& from, const QString& id) const;

    // Calls visit(record) with the stored record of every row of `scope`, in stored order: what a
    // row holds besides the members the row adds or strips.
    template <typename Visit>
    void forEachShown(const QString& scope, Visit visit) const
    {
        const auto conversation = m_conversations.constFind(nameId(scope));
        if (conversation == m_conversations.constEnd())
            return;
        for (const qsizetype position : conversation->positions)
            if (isRow(position))
                visit(m_stored.at(position).toObject());
    }

    // Changes whenever anything the rows of `scope` show may have changed.
    quint64 version(const QString& scope) const;

private:
    // One stored record; names are indices into m_names.
    struct Slot {
        int scope = -1;
        int from = -1;
        int to = -1; // private records only
        bool reaction = false;
        qint64 expires = 0; // the earliest of "blobExpires" and "disappears", 0 for never
    };
    struct Conversation {
        QList<qsizetype> positions; // ascending, shown or not
        quint64 version = 0;
    };
    struct Kept {
        int scope = -1;
        quint64 version = 0;
        QJsonArray rows;
    };
    // Stored positions by key, ascending; a key almost always has one, which takes no list.
    class Positions {
    public:
        void insert(size_t key, qsizetype position);
        void remove(size_t key, qsizetype position);
        void shift(qsizetype from, qsizetype delta);
        void clear();
        template <typename Visit>
        void forEach(size_t key, Visit visit) const
        {
            const auto one = m_one.constFind(key);
            if (one != m_one.constEnd()) {
                visit(one.value());
                return;
            }
            const auto many = m_many.constFind(key);
            if (many != m_many.constEnd())
                for (const qsizetype position : *many)
                    visit(position);
        }

    private:
        QHash<size_t, qsizetype> m_one;
        QHash<size_t, QList<qsizetype>> m_many; // keys with two or more, none of them in m_one
    };

    bool m_built = false;
    bool m_group = false;
    QString m_ownUid;
    QJsonArray m_stored;
    QJsonArray m_blockedRows;
    QJsonObject m_favorites;
    qint64 m_now = 0;

    QList<Slot> m_slots;
    QList<QString> m_names;
    QHash<QString, int> m_nameIds;
    QSet<int> m_blocked;
    QHash<int, Conversation> m_conversations;
    // By a hash of the joined keys; every hit is checked against the record.
    Positions m_identities; // sender and id
    Positions m_reactions;  // conversation, target sender and id
    QMultiMap<qint64, int> m_expiring;            // expiry -> conversation, later than m_now
    QSet<QString> m_blockedUids;
    quint64 m_clock = 0;
    quint64 m_everything = 0; // a change that may touch every conversation
    mutable Kept m_kept[2];
    mutable int m_keptNext = 0;

    void rebuild(const QJsonArray& stored);
    void takeContext(const Context& context);
    void add(qsizetype position);
    void remove(qsizetype position);
    void shift(qsizetype from, qsizetype delta);
    void touch(int scope);
    int intern(const QString& name);
    int nameId(const QString& name) const { return m_nameIds.value(name, -1); }

    // Not hidden by a block or expiry; a reaction is visible but never a row.
    bool visible(qsizetype position) const;
    bool isRow(qsizetype position) const { return !m_slots.at(position).reaction && visible(position); }
    QJsonObject row(qsizetype position) const;
    QString quoteFor(int scope, const QString& from, const QString& id) const;
    // The fold of reactions into the one message they name: emoji -> the uids that hold it.
    QJsonObject summarizeReactions(int scope, const QString& from, const QString& id) const;
};
