#pragma once

#include "server/state.h"

#include <QJsonObject>
#include <QString>

// The operator's statement that "service_policy" answers: built-in defaults for a machine-local
// server, over which an operator sets their own fields (zendra-server --policy FILE).
namespace ServicePolicy {

// Reads an operator's policy file: one JSON object with any of the texts "operator", "region",
// "complaints", "process" and the whole day counts "historyDays", "backupDays", "evidenceDays".
// Returns an error text naming the file and the fault, empty on success.
QString read(const QString& path, QJsonObject* fields);

// Checks fields as read() does; empty on success.
QString check(const QJsonObject& fields);

// Days the evidence of a report is kept from its filing: the operator's "evidenceDays", else
// kEvidenceDays. What the statement promises is what moderation keeps.
inline constexpr qint64 kEvidenceDays = 30;
// Days of the disaster-recovery backups the default statement names; the shipped community rules
// state the same figures.
inline constexpr qint64 kBackupDays = 7;
qint64 evidenceDays(ServerState& state);

// Makes `fields` the operator's fields, replacing any set before.
void set(ServerState& state, const QJsonObject& fields);

}
