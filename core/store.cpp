#include "core/chatclient.h"

#include "core/devicevault.h"
#include "core/secrets.h"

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
//                 "notificationsQuiet"
//   attachments/  "transfers", "mediaReceipts", "heardVoice"
//
// A missing key reads as its JSON default ([] / {} / 0) unless its owner says otherwise.
// Everyone changes the store the same way: copy accountStore(), edit the copy, commit() it once.

bool ChatClient::commit(const QJsonObject& store)
{
    if (store == m_store)
        return true;

    QByteArray plain = QJsonDocument(store).toJson(QJsonDocument::Compact);
    const QByteArray sealed = DeviceVault::sealCache(plain, m_deviceKey);
    wipe(plain);
    if (sealed.isEmpty() || !DeviceVault::save(m_storePath, sealed)) {
        report(tr("聊天记录写入失败，请检查磁盘空间和权限。"));
        return false;
    }
    m_store = store;
    Q_EMIT changed();
    return true;
}
