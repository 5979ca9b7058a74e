#pragma once

#include <QJsonObject>
#include <QString>

// Hand-made message records for tests that fill an account store directly.
namespace TestRecords {

// `row` with the members of `more` added or overriding.
inline QJsonObject merged(QJsonObject row, const QJsonObject& more)
{
    for (auto it = more.begin(); it != more.end(); ++it)
        row.insert(it.key(), it.value());
    return row;
}

inline QJsonObject privateText(const QString& from, const QString& to, const QString& id, const QString& text,
                               const QJsonObject& more)
{
    return merged({{"v", 1}, {"id", id}, {"from", from}, {"to", to}, {"text", text}, {"status", "received"}}, more);
}

inline QJsonObject groupText(const QString& gid, const QString& from, const QString& id, int epoch, const QString& text,
                             const QJsonObject& more)
{
    return merged(
        {{"v", 1}, {"id", id}, {"from", from}, {"gid", gid}, {"epoch", epoch}, {"text", text}, {"status", "received"}},
        more);
}

// A text as the sync stores it: `place` names the conversation ("from" with "to" or "gid"); the
// own rows are accepted and carry no arrival number, others arrive in seq order.
inline QJsonObject numbered(const QString& ownUid, const QJsonObject& place, const QString& idPrefix, qint64 seq,
                            const QJsonObject& more)
{
    const bool own = place.value("from").toString() == ownUid;
    QJsonObject row = merged({{"v", 1},
                              {"id", QString(idPrefix + QString::number(seq))},
                              {"text", "hi"},
                              {"status", own ? "accepted" : "received"},
                              {"seq", seq},
                              {"arrival", own ? 0 : seq},
                              {"created", 1000 + seq}},
                             place);
    return merged(row, more);
}

}
