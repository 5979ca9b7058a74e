#pragma once

#include "attachments/attachments.h"
#include "server/blobs.h"
#include "server/groupmessages.h"
#include "server/messagelog.h"
#include "server/moderation.h"
#include "tests/support/testserver.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QJsonArray>
#include <QList>
#include <QRandomGenerator>

// Moderation roles and the stored files a case points at, put straight into the reference
// server's state: no command line, no upload round trips.
namespace ModerationFixture {

// Gives the account of `uid` a role ("operator" or "reviewer"), as the server's option would.
inline void grant(TestServer& server, const QString& uid, const QString& role)
{
    Moderation::Roles& roles = Moderation::roles(server.state());
    (role == Moderation::kOperator ? roles.operators : roles.reviewers).append(uid);
}

inline QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// The manifest of a file of `bytes` with a fresh blob id and key, as a sender would make it.
inline QJsonObject manifestFor(const QByteArray& bytes, qint64 chunkBytes = 32768)
{
    return {{"blob", QString::fromLatin1(randomBytes(16).toHex())},
            {"name", "evidence.txt"},
            {"kind", "file"},
            {"mime", "text/plain"},
            {"size", bytes.size()},
            {"sha256", QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
            {"key", QString::fromLatin1(randomBytes(32).toBase64())},
            {"chunkBytes", chunkBytes}};
}

// Keeps `bytes` under the manifest as a finished blob of uploader's for the message (group,
// scope, id): every chunk encrypted with the manifest's key. False when a chunk would not encrypt.
inline bool storeFile(TestServer& server, const QJsonObject& manifest, const QByteArray& bytes, const QString& uploader,
                      bool group, const QString& scope, const QString& id)
{
    const qint64 chunkBytes = Attachments::chunkBytes(manifest);
    const qint64 count = Attachments::chunks(bytes.size(), chunkBytes);
    QList<QByteArray> chunks;
    for (qint64 i = 0; i < count; ++i) {
        bool ok = false;
        chunks.append(Attachments::crypt(true, manifest, int(i), bytes.mid(i * chunkBytes, chunkBytes), ok));
        if (!ok)
            return false;
    }
    Blobs::putFinished(server.state(), manifest.value("blob").toString(), uploader, group, scope, id, bytes.size(),
                       chunkBytes, chunks);
    return true;
}

// The server's row of a private message `from` sent to `to` with this id, holding no box any
// device reads: what a report's evidence must point at, without a client sync to deliver it.
inline void carried(TestServer& server, const QString& from, const QString& to, const QString& id)
{
    Messages::add(server.state(), {{"from", from}, {"to", to}, {"id", id}, {"created", server.state().nowSeconds()},
                                   {"boxes", QJsonObject()}});
}

// The same for a group message, naming these members as its recipients (with no device box).
inline void carriedInGroup(TestServer& server, const QString& gid, const QString& from, const QString& id,
                           const QStringList& members)
{
    QJsonObject boxes;
    for (const QString& uid : members)
        boxes.insert(uid, QJsonObject());
    GroupMessages::append(server.state(), {{"gid", gid}, {"from", from}, {"id", id}, {"epoch", 1},
                                           {"created", server.state().nowSeconds()}, {"boxes", boxes}});
}

} // namespace ModerationFixture
