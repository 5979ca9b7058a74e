#include "core/chatclient_p.h"

#include "core/devicevault.h"
#include "core/secrets.h"

#include <QFile>
#include <QJsonDocument>


// The account store is one JSON object; each top-level key has one owner that writes and shapes it:
//
//   core/         "friends", "requests", "blocked", "pins", "selfAvatar" (contacts refresh);
//                 "deferred" (envelopes); "verifiedDevices" (device trust)
//   account/      "serverInstanceId", "legacyHistoryIdentities", "accountRecoveryPublic", "publicUid"
//   messaging/    "messages", "groupMessages", "arrivalCounter" (records.h: every path that adds,
//                 replaces, edits or drops a message record goes through it); "after" (private
//                 sync); "outbox"; "withdrawn", "recallAfter"; "strangerInbox", "strangerOutbox";
//                 "options"; "favorites"; "historyPins"; "grantPositions", "directCloudAfter",
//                 "directCloudGrants", "groupCloudAfter", "groupCloudGrants",
//                 "pendingPrivateArchiveKeys", "pendingGroupArchiveKeys"
//   social/       "groups", "invites", "groupOutbox", "groupAfter", "friendActivity",
//                 "activityRevision", "localAvatars", "notificationsEnabled",
//                 "notificationsQuiet"; "groupRoster", "groupChanges" (grouproster.h)
//   attachments/  "transfers", "mediaReceipts", "heardVoice"
//
// A missing key reads as its JSON default ([] / {} / 0) unless its owner says otherwise.
// Everyone changes the store the same way: copy accountStore(), edit the copy, commit() it once.

bool ChatClient::commit(const QJsonObject& store)
{
    if (StoreJson::same(store, d->m_store))
        return true;

    // Built on the last commit's bytes; dropped (and wiped) unless the file takes it. Two large
    // allocations take turns: the spare one receives the new JSON, and the last JSON, once wiped,
    // receives the sealed bytes and becomes the next spare. Fresh pages for a long history cost
    // more than the copying and the sealing together.
    StoreJson json = d->m_storeJson.next(store, std::move(d->m_storeSpare));
    QByteArray sealed = d->m_storeJson.recycle();
    if (!DeviceVault::sealCache(json.bytes(), d->m_deviceKey, sealed) || !DeviceVault::save(d->m_storePath, sealed)) {
        // The last JSON is gone, so the next commit writes the store whole.
        d->m_storeSpare = json.recycle();
        report(tr("聊天记录写入失败，请检查磁盘空间和权限。"));
        return false;
    }
    d->m_store = store;
    d->m_storeJson = std::move(json);
    d->m_storeSpare = std::move(sealed);
    Q_EMIT changed();
    return true;
}

bool ChatClient::readStore(const QString& path, const QByteArray& deviceKey, QJsonObject& store)
{
    store = {};
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray plain = file.readAll();
    bool opened = false;
    if (DeviceVault::openCacheInPlace(plain, deviceKey)) {
        const QJsonDocument doc = QJsonDocument::fromJson(plain);
        opened = doc.isObject();
        store = doc.object();
    }
    wipe(plain);
    return opened;
}
