#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class ChatClient;

// What this device has seen of each group's membership across its accepted group lists, kept in
// the store's "groupRoster": gid -> {"epoch": the last listed epoch, "members": uid -> {"since":
// the earliest epoch the uid can have joined at (0: already there when the group was first
// listed), "in": listed now, "here": its key was first pinned by this group's listing}}. The
// server's list is the only word on membership; the roster lets the group sync refuse a sender
// the lists never showed, and lets the screens show who came and went.
namespace GroupRoster {

// Folds an accepted "groups" list into `store`'s roster and its "groupChanges" (gid -> lines of
// {"uid", "username", "change": "joined" or "left", "at" (seconds), "epoch"}). `pinsBefore` are
// the pins as they were before the list was checked. A group seen for the first time gives no
// lines: its members are where the conversation starts.
void fold(QJsonObject& store, const QJsonArray& groups, const QJsonObject& pinsBefore, qint64 nowSeconds);

// Whether `uid` was listed as a member of the group at or before `epoch`.
bool listedBy(const QJsonObject& store, const QString& gid, const QString& uid, qint64 epoch);

// Whether the uid's key came first from this group's member list, not from a contact list,
// another group or an own device.
bool firstSeenHere(const QJsonObject& store, const QString& gid, const QString& uid);

// The group's membership lines, oldest first.
QJsonArray changes(const QJsonObject& store, const QString& gid);

// For the screens. The lines of a group of the client's accepted list, else none.
QJsonArray changes(const ChatClient& client, const QString& gid);
// The member's key came first from this group's list and the user never confirmed it: only the
// server vouches that these words go to that person.
bool unverified(const ChatClient& client, const QString& gid, const QString& uid);

}
