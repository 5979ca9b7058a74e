/*
 * Sends moderation requests and saves a case's evidence file to disk. An export first fetches the
 * case again through moderationCall, then either writes the data held inline or fetches a stored
 * blob chunk by chunk, each reply asking for the next. One shared CaseExport carries the file, the
 * manifest and the running digest through the callbacks, and its "ended" flag makes late replies
 * harmless. Once started, an export reports its outcome through endCaseExport, after the file is
 * committed or discarded.
 */
#include "core/chatclient_p.h"

#include "attachments/attachmentpolicy.h"
#include "attachments/attachments.h"
#include "attachments/chunklayout.h"
#include "core/jsonnumber.h"
#include "core/secrets.h"
#include "social/caseexport.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QSet>

#include <algorithm>

namespace {

// Above this a case's file is kept as a stored blob, never inline in the case.
constexpr qint64 kLargestInline = 49152;

// The ops moderationCall lets through; any other name is answered locally and never reaches the
// server.
const QSet<QString>& moderationOps()
{
    static const QSet<QString> ops{
        QStringLiteral("mod_status"), QStringLiteral("mod_cases"),  QStringLiteral("mod_appeals"),
        QStringLiteral("mod_case"),   QStringLiteral("mod_decide"), QStringLiteral("mod_appeal"),
        QStringLiteral("mod_review"), QStringLiteral("mod_chunk"),
    };
    return ops;
}

// Has the shape of a server reply, so callers handle both outcomes in one callback. A failed
// "mod_case" thus has no "case", caseFile finds nothing, and the export ends as failed.
QJsonObject failure(const QString& code)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), code}};
}

// toHex gives lower case, so a digest written in upper case does not match.
QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Standard Base64 that must decode cleanly: a damaged text is a failure, not fewer bytes.
bool decodeStrict(const QJsonValue& value, QByteArray& out)
{
    if (!value.isString())
        return false;
    auto result = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return false;
    // `out` is written on success only; after a failure it still holds what the caller put there.
    out = std::move(result.decoded);
    return true;
}

// The first evidence file of the case with this blob id, or {}.
QJsonObject caseFile(const QJsonObject& reply, const QString& blob)
{
    const QJsonObject submission = reply.value(QStringLiteral("case")).toObject().value(QStringLiteral("submission")).toObject();
    for (const QJsonValue& item : submission.value(QStringLiteral("evidence")).toArray()) {
        const QJsonObject attachment = item.toObject().value(QStringLiteral("attachment")).toObject();
        // Compared as JSON values: a missing or non-string "blob" never equals the id.
        if (attachment.value(QStringLiteral("blob")) == QJsonValue(blob))
            return attachment;
    }
    return {};
}

}

void ChatClient::moderationCall(QString op, QJsonObject body, std::function<void(const QJsonObject&)> callback)
{
    if (!callback)
        return;
    // The refusal runs the callback before this function returns, so a caller must be ready for it
    // at once.
    if (d->m_uid.isEmpty() || !moderationOps().contains(op)) {
        callback(failure(QStringLiteral("unauthorized")));
        return;
    }
    body.insert(QStringLiteral("op"), op);
    // The transport adds the session's own; a caller's copy must not ride along or override it.
    body.remove(QStringLiteral("token"));
    body.remove(QStringLiteral("v"));
    // The callback is copied into the error handler as well, since either path may be the one that
    // answers.
    rpc(std::move(body), callback, [this, callback](const QString& code) {
        QJsonObject reply = failure(code);
        // Without a code the failure is the transport's, and its reason is all there is to show.
        if (code.isEmpty() && !d->m_failureMessage.isEmpty())
            reply.insert(QStringLiteral("message"), d->m_failureMessage);
        callback(reply);
    });
}

void ChatClient::exportCaseAttachment(QString receipt, QString blob, QString targetPath)
{
    if (receipt.isEmpty() || blob.isEmpty() || targetPath.isEmpty() || d->m_uid.isEmpty()) {
        Q_EMIT caseAttachmentExported(receipt, blob, false);
        return;
    }
    // The pending callbacks own the state. The client's list holds weak pointers, so it does not
    // keep an export alive, and entries that have expired are swept out at each new export.
    auto state = std::make_shared<CaseExport>(targetPath);
    state->receipt = receipt;
    state->blob = blob;
    d->m_caseExports.removeIf([](const std::weak_ptr<CaseExport>& e) { return e.expired(); });
    d->m_caseExports.append(state);

    moderationCall(QStringLiteral("mod_case"), {{QStringLiteral("receipt"), receipt}}, [this, state](const QJsonObject& reply) {
        if (state->ended)
            return;
        QJsonObject attachment = caseFile(reply, state->blob);
        // The fallback of -1 turns a missing size into a failure, while a real size of 0 is still
        // accepted.
        const qint64 size = JsonNumber::whole(attachment.value(QStringLiteral("size")), -1);
        // The order matters: the description is checked before the file is opened, and the file is
        // limited to its owner before any evidence is written.
        if (attachment.isEmpty() || size < 0 || size > ChunkLayout::kLargestFile || AttachmentPolicy::mustRelay(attachment)
            || !state->file.open(QIODevice::WriteOnly)
            || !state->file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return d->endCaseExport(state, false);

        if (attachment.value(QStringLiteral("mode")) == QJsonValue(QStringLiteral("sealed_blob"))) {
            // The evidence row carries no kind; a stored blob is a plain file to the cipher.
            attachment.insert(QStringLiteral("kind"), QStringLiteral("file"));
            if (!Attachments::valid(attachment))
                return d->endCaseExport(state, false);
            // Must be set before the first chunk is requested, as each chunk is decrypted and
            // counted by it.
            state->manifest = attachment;
            d->exportCaseChunk(state, 0);
            return;
        }

        QByteArray data;
        const QJsonValue sum = attachment.value(QStringLiteral("sha256"));
        // The chain stops at the first failure, so the commit is reached only when length, digest
        // and write all agree. A stated size of 49152 still passes; 49153 fails before anything is
        // decoded.
        const bool ok = size <= kLargestInline && decodeStrict(attachment.value(QStringLiteral("data")), data)
            && data.size() == size && sum.isString() && sha256Hex(data) == sum.toString()
            && state->file.write(data) == data.size() && state->file.commit();
        // Done whether or not the checks passed, so the decoded evidence does not linger in this
        // buffer.
        wipe(data);
        d->endCaseExport(state, ok);
    });
}

// Chunks go one at a time and in order, because each is appended to the file and to the running
// digest as it arrives; overlapping requests could mix them up.
void ChatClient::Private::exportCaseChunk(std::shared_ptr<CaseExport> state, int index)
{
    if (!state || state->ended)
        return;
    q->rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("mod_chunk")},
                    {QStringLiteral("receipt"), state->receipt},
                    {QStringLiteral("blob"), state->blob},
                    {QStringLiteral("index"), index}},
        [this, state, index](const QJsonObject& reply) {
            if (state->ended)
                return;
            QByteArray box;
            bool ok = decodeStrict(reply.value(QStringLiteral("box")), box);
            // A box that did not decode is never handed to the cipher.
            QByteArray plain = ok ? Attachments::crypt(false, state->manifest, index, box, ok) : QByteArray();
            // The digest is the stored bytes' own, so it is compared exactly: lower case only.
            const QJsonValue sum = reply.value(QStringLiteral("sha256"));
            ok = ok && sum.isString() && sum.toString() == sha256Hex(box)
                && state->file.write(plain) == plain.size();
            // This digest runs over the decrypted bytes, unlike the one just compared, which
            // covers the box as stored.
            if (ok)
                state->digest.addData(plain);
            wipe(plain);
            if (!ok)
                return endCaseExport(state, false);

            const qint64 size = JsonNumber::whole(state->manifest.value(QStringLiteral("size")), 0);
            // With 3 chunks, indexes 0 and 1 each ask for the next; at index 2 the test 3 < 3
            // fails and the file is finished.
            if (index + 1 < Attachments::chunks(size, Attachments::chunkBytes(state->manifest)))
                return exportCaseChunk(state, index + 1);
            // Chunks that pass one by one could still add up to the wrong file, so the whole
            // plaintext must match the manifest before the commit. A missing digest reads as an
            // empty string and fails.
            const bool verified = QString::fromLatin1(state->digest.result().toHex())
                    == state->manifest.value(QStringLiteral("sha256")).toString()
                && state->file.commit();
            endCaseExport(state, verified);
        },
        [this, state](const QString&) { endCaseExport(state, false); });
}

void ChatClient::Private::endCaseExport(const std::shared_ptr<CaseExport>& state, bool ok)
{
    // Whoever ends the export first decides the outcome; later calls neither touch the file nor
    // signal again.
    if (state->ended)
        return;
    if (ok)
        state->ended = true;
    else
        state->discard();
    // Taken off the list before the signal, so a slot that starts another export does not find
    // this one still listed.
    m_caseExports.removeIf([&](const std::weak_ptr<CaseExport>& e) { return e.expired() || e.lock() == state; });
    Q_EMIT q->caseAttachmentExported(state->receipt, state->blob, ok);
}
