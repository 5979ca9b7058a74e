#include "core/chatclient_p.h"

#include "attachments/attachmentpolicy.h"
#include "attachments/spool.h"
#include "attachments/transferstate.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>

// A download request only writes the record; the pump does the work from the event loop. The
// target is the one path outside the account directory this subsystem writes: every other path
// comes from the blob id.

QString ChatClient::downloadAttachment(bool group, QString from, QString id, QString target, bool temporary)
{
    const QJsonObject row = attachmentRow(group, from, id);
    if (row.isEmpty() || target.isEmpty())
        return {};

    const QJsonObject manifest = row.value(QStringLiteral("attachment")).toObject();
    const QString blob = manifest.value(QStringLiteral("blob")).toString();
    const QString absolute = QFileInfo(target).absoluteFilePath();
    const bool relay = manifest.value(QStringLiteral("relayOnly")).toBool(false);
    const QString key = relay ? QStringLiteral("local-") + blob : blob;

    const QJsonObject current = transferRecord(key);
    const Transfer::Status status = Transfer::status(current);
    if (current.value(QStringLiteral("direction")).toString() == QLatin1String("download")
        && (status == Transfer::Status::Queued || status == Transfer::Status::Active)) {
        if (current.value(QStringLiteral("target")).toString() == absolute)
            return blob;
        report(tr("该附件正在下载到另一位置。"));
        return {};
    }
    if (AttachmentPolicy::mustRelay(manifest) && !relay) {
        report(tr("此媒体需要从发送设备重新发送。"));
        return {};
    }
    // A relay spool holds what the relay receiver wrote; a stored blob is fetched again whole.
    if (!relay) {
        const QString spool = Spool::path(d->m_storePath, blob, false);
        if (!spool.isEmpty())
            QFile::remove(spool);
    }

    QJsonObject record{
        {QStringLiteral("run"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("manifest"), manifest},
        {QStringLiteral("id"), id},
        {QStringLiteral("from"), from},
        {QStringLiteral("group"), group},
        {QStringLiteral("scope"), group ? row.value(QStringLiteral("gid"))
                                        : row.value(row.value(QStringLiteral("from")).toString() == d->m_uid
                                                        ? QStringLiteral("to")
                                                        : QStringLiteral("from"))},
        {QStringLiteral("direction"), QStringLiteral("download")},
        {QStringLiteral("target"), absolute},
        {QStringLiteral("next"), 0},
    };
    if (temporary)
        record.insert(QStringLiteral("temporary"), true);
    Transfer::set(record, relay ? Transfer::Phase::Assemble : Transfer::Phase::Get);
    Transfer::set(record, Transfer::Status::Queued);
    setTransfer(key, record);
    // A record the store did not take reports no download and starts no pump.
    if (d->m_store.value(QStringLiteral("transfers")).toObject().value(key).toObject().value(QStringLiteral("run"))
        != record.value(QStringLiteral("run")))
        return {};
    QTimer::singleShot(0, this, [this] { pumpTransfers(); });
    return blob;
}
