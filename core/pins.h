#pragma once

#include <QJsonObject>
#include <QString>

// The account-key pins ("pins": uid -> key, trust on first use) are kept for the accounts the
// store still has something of; a uid nothing refers to any more has no key left to guard, and
// is pinned afresh should it come back. Every reply that pins checks its keys before the pins
// are pruned, so pruning never lets a changed key through.
namespace Pins {

// The most accounts one server reply may pin for the first time; a reply past it is refused
// whole, so no one answer can make the store grow by more.
inline constexpr qsizetype kNewPerReply = 10000;

// The pins of `store` that a friend (a former one too), request, block, group member, conversation, queued send,
// held envelope, stranger request, friend activity row, verified device or held archive key
// still names; the own uid always stays.
QJsonObject referenced(const QJsonObject& store, const QString& ownUid);

}
