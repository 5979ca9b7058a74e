/*
 * Converts transfer statuses and phases to and from their stored texts through two constant
 * tables, one for each enum. Both directions walk the same table, so a text written by set() reads
 * back as the same value. The public overloads only pick the table and the record key; fromText()
 * and toText() do the work.
 */
#include "attachments/transferstate.h"

#include <QJsonValue>
#include <QString>

#include <array>
#include <utility>

namespace Transfer {

namespace {

constexpr std::array<std::pair<Status, const char*>, 6> kStatuses{{
    {Status::Queued, "queued"},
    {Status::Active, "active"},
    {Status::Paused, "paused"},
    {Status::Complete, "complete"},
    {Status::Failed, "failed"},
    {Status::Cancelled, "cancelled"},
}};

// Two texts differ from their enumerator names, "publish" and "publication". Changing any text
// here makes records already stored with it read as Unknown.
constexpr std::array<std::pair<Phase, const char*>, 9> kPhases{{
    {Phase::Stage, "stage"},
    {Phase::Begin, "begin"},
    {Phase::Put, "put"},
    {Phase::Finish, "finish"},
    {Phase::QueueMessage, "publish"},
    {Phase::AwaitMessage, "publication"},
    {Phase::Relay, "relay"},
    {Phase::Get, "get"},
    {Phase::Assemble, "assemble"},
}};

template <typename E, std::size_t N>
E fromText(const std::array<std::pair<E, const char*>, N>& table, const QJsonValue& value)
{
    // A missing key or a value that is not a string becomes an empty text here, matches no entry
    // and ends as Unknown.
    const QString text = value.toString();
    for (const auto& [e, name] : table)
        if (text == QLatin1String(name))
            return e;
    return E::Unknown;
}

template <typename E, std::size_t N>
QString toText(const std::array<std::pair<E, const char*>, N>& table, E e)
{
    for (const auto& [known, name] : table)
        if (known == e)
            return QString::fromLatin1(name);
    // Unknown has no table entry and gives an empty text, so set() with Unknown replaces whatever
    // text the record held.
    return {};
}

} // namespace

Status status(const QJsonObject& record)
{
    return fromText(kStatuses, record.value(QStringLiteral("status")));
}

Status status(const QString& text)
{
    return fromText(kStatuses, QJsonValue(text));
}

Phase phase(const QJsonObject& record)
{
    return fromText(kPhases, record.value(QStringLiteral("phase")));
}

void set(QJsonObject& record, Status status)
{
    record.insert(QStringLiteral("status"), text(status));
}

void set(QJsonObject& record, Phase phase)
{
    record.insert(QStringLiteral("phase"), text(phase));
}

QString text(Status status)
{
    return toText(kStatuses, status);
}

QString text(Phase phase)
{
    return toText(kPhases, phase);
}

} // namespace Transfer
