#pragma once

#include "server/state.h"
#include "server/wire.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The cloud text copies of messages, one item per owner. Section "archive": the item's number
// (ServerState::orderedKey, in filing order) -> item, an item {owner, group, kind ("archive" or "redacted"), key, box?, from, id, scope
// (the conversation as its owner sees it), seq, created, expires, senderKey}.
namespace Archive {

inline constexpr int kMaxCopyBoxChars = 16384;

// A send's "textArchive": owner uid -> {key, box}, each owner one of `owners` (the parties of the
// message), at most one copy each.
bool validCopies(const QJsonValue& value, const QStringList& owners);
// Files each owner's copy of a stored message row, private or group (a row with "gid"), under
// the conversation as that owner sees it.
void fileCopies(ServerState& state, const QJsonObject& copies, const QJsonObject& row);
// Appends one item as given (tests seed the archive through it).
void add(ServerState& state, const QJsonObject& item);
// The copies of a withdrawn message stay (their owners' cursors rely on them) but hold nothing
// to open any more.
void redact(ServerState& state, bool group, const QString& from, const QString& id);
// Fills the page with owner's items of this kind after seq `after`, without the owner and group
// members, each counted by its box characters; returns the last seq taken (after when none).
qint64 page(ServerState& state, const QString& owner, bool group, qint64 after, Wire::Page& page);
// The expiry of owner's copy of message seq; false when it has none.
bool expiresOf(ServerState& state, const QString& owner, bool group, qint64 seq, qint64* expires);
QJsonArray items(ServerState& state);
// Files the section of an older state file: {"items": [items]}.
void adoptLegacy(ServerState& state, const QJsonObject& legacy);

} // namespace Archive
