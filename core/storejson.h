#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

// The compact JSON of the account store, made from the JSON of the store committed before it.
// A commit changes a few records of a store that shares everything else with the last one (it is
// a copy, edited), so every top-level value and array element still shared is copied as bytes
// instead of being written again. The bytes are exactly QJsonDocument(store).toJson(Compact).
//
// Holds plaintext: wiped when cleared, replaced or destroyed.
class StoreJson {
public:
    StoreJson() = default;
    StoreJson(StoreJson&& other) noexcept;
    StoreJson& operator=(StoreJson&& other) noexcept;
    StoreJson(const StoreJson&) = delete;
    StoreJson& operator=(const StoreJson&) = delete;
    ~StoreJson();

    // The JSON of `store`, reusing this one's bytes wherever `store` holds the same values. It is
    // written into `buffer` when that allocation is large enough: fresh pages for a large store
    // cost more than all of the copying.
    StoreJson next(const QJsonObject& store, QByteArray buffer = {}) const;
    // Wipes the bytes and hands their allocation over for reuse, leaving this empty.
    QByteArray recycle();

    const QByteArray& bytes() const { return m_bytes; }
    void clear();

    // Equality of two stores as QJsonObject's, without walking a shared array element by
    // element through Qt's deep comparison.
    static bool same(const QJsonObject& a, const QJsonObject& b);
    // The same for one value, such as a list of records kept beside the store.
    static bool sameValue(const QJsonValue& a, const QJsonValue& b);
    // Whether the two are one shared array: any change to either since would have detached it.
    static bool identical(const QJsonArray& a, const QJsonArray& b);
    static bool identical(const QJsonObject& a, const QJsonObject& b);
    // Names an array for as long as something holds it.
    static quintptr identityOf(const QJsonArray& array);

    // How an array member of this store differs from the same member of the store this one was
    // made on: `before` names that array, and the two share `head` elements at the start and
    // `tail` at the end (compared as the bytes are reused). False when there was none.
    struct ArrayEdit {
        QJsonArray after;
        quintptr before = 0;
        qsizetype head = 0;
        qsizetype tail = 0;
    };
    bool arrayEdit(const QString& key, ArrayEdit& edit) const;

private:
    // Where one top-level member sits in m_bytes: `"key":value` is [begin, end); for an array,
    // element k is [starts[k], starts[k + 1] - 1), each followed by its ',' or the closing ']'.
    struct Member {
        QJsonValue value;
        qsizetype begin = 0;
        qsizetype end = 0;
        QList<qsizetype> starts;
        bool edited = false; // the fields below hold
        quintptr before = 0;
        qsizetype head = 0;
        qsizetype tail = 0;
    };

    QByteArray m_bytes;
    QHash<QString, Member> m_members;
};
