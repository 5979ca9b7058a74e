#include "account/auth.h"

#include "core/chatclient_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>

// Deleting an account asks for three proofs in one chain: the password (a fresh login), this
// device (its key answers a challenge on that login's ticket) and intent (the uid typed again).
// Only the server's confirmation lets the local files go.

namespace {

QString absoluteClean(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}

void ChatClient::retireAccount(QString uid, QString password)
{
    // No trimming: the uid must be typed exactly as the account's.
    if (d->m_uid.isEmpty() || uid != d->m_uid || password.isEmpty()) {
        report(tr("请核对当前 UID 并输入密码。"));
        return;
    }

    const auto deleted = [this](const QJsonObject& reply) {
        if (!reply.value(QStringLiteral("retired")).toBool(false)) {
            report(tr("服务器未确认注销。"));
            return;
        }
        const QString storePath = d->m_storePath;
        const QString folder = QFileInfo(storePath).absolutePath();
        const QString storeName = QFileInfo(storePath).fileName();

        // A transfer may read a user's own file or write a finished download next to the store;
        // only the engine's spools go.
        QSet<QString> kept;
        const QJsonObject transfers = d->m_store.value(QStringLiteral("transfers")).toObject();
        for (auto it = transfers.begin(); it != transfers.end(); ++it) {
            const QJsonObject record = it.value().toObject();
            for (const char* member : {"source", "target"}) {
                const QString path = record.value(QLatin1String(member)).toString();
                if (!path.isEmpty())
                    kept.insert(absoluteClean(path));
            }
        }

        clearSession();

        bool complete = true;
        const auto remove = [&](const QString& path) {
            if (!QFile::remove(path))
                complete = false;
        };
        if (!storePath.isEmpty()) {
            const QRegularExpression spool(QRegularExpression::anchoredPattern(
                QRegularExpression::escape(storeName) + QStringLiteral("\\.[0-9a-f]{32}\\.(upload|download)")));
            const QDir dir(folder);
            for (const QString& name : dir.entryList({storeName + QStringLiteral(".*")}, QDir::Files | QDir::NoSymLinks)) {
                const QString path = dir.filePath(name);
                if (spool.match(name).hasMatch() && !kept.contains(absoluteClean(path)))
                    remove(path);
            }
            const QString seed = dir.filePath(QStringLiteral("recovery-pending.box"));
            if (QFileInfo::exists(seed))
                remove(seed);
            if (QFileInfo::exists(storePath))
                remove(storePath);
        }
        if (!complete)
            report(tr("账号已注销，部分本地缓存未能清除。"));
        Q_EMIT changed();
        Q_EMIT accountRetired();
    };

    const auto challenged = [this, uid, deleted](const QJsonObject& challengeReply, const QString& ticket) {
        const QByteArray proof = Auth::prove(d->m_deviceKey, challengeReply);
        if (proof.isEmpty() || d->m_uid != uid) {
            report(tr("注销设备证明失败。"));
            return;
        }
        // "transfer_required" has its own text in the dispatcher, so no error callback repeats it.
        rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("account_delete")},
                        {QStringLiteral("confirmUid"), uid},
                        {QStringLiteral("ticket"), ticket},
                        {QStringLiteral("challenge"), challengeReply.value(QStringLiteral("challenge"))},
                        {QStringLiteral("proof"), QString::fromLatin1(proof)}},
            deleted, nullptr);
    };

    const auto loggedIn = [this, uid, challenged](const QJsonObject& loginReply) {
        const QString ticket = loginReply.value(QStringLiteral("ticket")).toString();
        // A JSON comparison, so a uid sent back as a number is not this account.
        if (loginReply.value(QStringLiteral("uid")) != QJsonValue(uid) || ticket.isEmpty() || d->m_uid != uid) {
            report(tr("注销身份核对失败。"));
            return;
        }
        rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("device_challenge")},
                        {QStringLiteral("ticket"), ticket},
                        {QStringLiteral("key"), publicKey()}},
            [challenged, ticket](const QJsonObject& reply) { challenged(reply, ticket); }, nullptr);
    };

    // Not a sign-in: a wrong password typed here must not reject the saved credential.
    rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("login")},
                    {QStringLiteral("identity"), QString(QStringLiteral("uid:") + uid)},
                    {QStringLiteral("password"), password}},
        loggedIn, nullptr);
}
