#pragma once

#include "server/state.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Login tickets, section "tickets": hex SHA-256 of a ticket -> {uid, stage ("login", "pending"),
// expires, challenge?, key?, requestId?, pairStatus?}. The ticket text itself is never kept.
namespace Tickets {

inline constexpr qint64 kTicketSeconds = 300; // a sign-in's ticket before any device is pending

// A new ticket for uid in stage "login"; returns the ticket text (64 hex digits).
QString issue(ServerState& state, const QString& uid);
// The live ticket that a request member names, and its digest in *hash; empty when unknown or
// expired.
QJsonObject find(ServerState& state, const QJsonValue& text, QString* hash);
void put(ServerState& state, const QString& hash, const QJsonObject& ticket);
void drop(ServerState& state, const QString& hash);
// Drops every ticket of uid, or only those in `stage` when it is not empty.
void dropAll(ServerState& state, const QString& uid, const QString& stage = QString());
// Tells the ticket with this digest how its pairing request ended (nothing when there is none).
void setStatus(ServerState& state, const QString& hash, const QString& status);

} // namespace Tickets
