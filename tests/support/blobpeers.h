#pragma once

#include "attachments/attachments.h"
#include "core/chatclient.h"
#include "server/blobs.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/support/grouppeers.h"
#include "tests/support/peercall.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// Stored files end to end: three friends and a group on one reference server, files to send, and
// ways to drive the pump and watch a transfer record.
namespace BlobTest {

using TestBytes::pattern;

inline QString text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

inline QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline QStringList filesBelow(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next());
    out.sort();
    return out;
}

using TestFiles::readAll;

inline QJsonObject call(DirectPeer& peer, const QJsonObject& request)
{
    return PeerCall::viaClient(peer, request);
}

inline QList<qint64> indices(const QList<QJsonObject>& requests)
{
    QList<qint64> out;
    for (const QJsonObject& r : requests)
        out.append(r.value("index").toInteger());
    return out;
}

// Three friends and a group of Alice's with Bob an admin and Carol a plain member; files to send.
struct Fixture {
    GroupPeers g;
    QTemporaryDir files;
    bool ok = false;

    Fixture()
    {
        ok = g.ready();
        GroupFixture::setRole(g.server, g.gid, g.bob.uid, GroupState::kAdmin);
        ok = ok && GroupPeers::sync(g.bob);
        g.server.hooks().reset();
    }

    QString file(const QByteArray& bytes, const QString& name = QStringLiteral("report.txt"))
    {
        const QString path = files.filePath(name);
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() ? path : QString();
    }

    struct Sent {
        QString blob;
        QString id;
    };
    // A file sent and published by `sender`, its message synced by `recipient`.
    Sent upload(DirectPeer& sender, DirectPeer& recipient, bool group, const QByteArray& bytes,
                const QString& name = QStringLiteral("report.txt"))
    {
        const QString scope = group ? g.gid : recipient.uid;
        const QString blob = sender.client.sendAttachment(group, scope, file(bytes, name), QString(), {}, QString());
        if (blob.isEmpty()
            || !drive(sender, blob, [](const QJsonObject& r) { return text(r, "status") == QLatin1String("complete"); }))
            return {};
        const QString id = text(sender.client.transferRecord(blob), "id");
        if (&recipient != &sender && !(group ? GroupPeers::sync(recipient) : FriendPair::sync(recipient)))
            return {};
        g.server.hooks().reset();
        return {blob, id};
    }
    static QString downloadSpool(DirectPeer& peer, const QString& blob)
    {
        return peer.access.storePath() + u'.' + blob + QStringLiteral(".download");
    }

    // Pumps the sender (and lets its send queue run) until `done` holds for the record.
    static bool drive(DirectPeer& peer, const QString& key, const std::function<bool(const QJsonObject&)>& done,
                      int ms = 30000)
    {
        return QTest::qWaitFor(
            [&] {
                peer.client.pumpTransfers();
                return !peer.access.transferPumpBusy() && done(peer.client.transferRecord(key));
            },
            ms);
    }
    static bool settles(DirectPeer& peer, const QString& key)
    {
        return drive(peer, key, [](const QJsonObject& r) {
            const QString status = text(r, "status");
            return status == QLatin1String("complete") || status == QLatin1String("failed")
                || status == QLatin1String("paused");
        });
    }
};

// Each change of the record's phase (and its final status) as the client wrote it.
struct PhaseLog {
    QStringList phases;
    QList<QJsonObject> records;
    QMetaObject::Connection connection;

    PhaseLog(ChatClient& client, const QString& key)
    {
        const auto note = [this, &client, key] {
            const QJsonObject r = client.transferRecord(key);
            records.append(r);
            const QString phase = text(r, "phase");
            if (phases.isEmpty() || phases.last() != phase)
                phases.append(phase);
        };
        note();
        connection = QObject::connect(&client, &ChatClient::transfersChanged, &client, note);
    }
    ~PhaseLog() { QObject::disconnect(connection); }
};


} // namespace BlobTest
