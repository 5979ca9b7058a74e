/*
 * Screens the sealed part of an incoming item and later picks from a stored one what a single
 * device may have. On the way in, the request must hold exactly one of the two forms, then its
 * shape, length and named parties are tested. On the way out, envelope asks forReader first, and
 * an empty answer ends delivery before any row member is copied. Nothing is opened here, and no
 * state is kept between calls.
 */
#include "server/boxes.h"

#include "server/devicerows.h"
#include "server/wire.h"

namespace Boxes {

bool isBox(const QJsonValue& v)
{
    return v.isString() && !v.toString().isEmpty() && v.toString().size() <= kMaxBoxChars;
}

bool wellFormed(const QJsonValue& value)
{
    const QJsonObject boxes = value.toObject();
    if (!value.isObject() || boxes.isEmpty())
        return false;
    for (auto it = boxes.begin(); it != boxes.end(); ++it) {
        if (isBox(it.value()))
            continue;
        const QJsonObject perDevice = it.value().toObject();
        if (!it.value().isObject() || perDevice.isEmpty() || perDevice.size() > DeviceRows::kMaxActiveDevices)
            return false;
        // Each name in a per-device map must decode as a key.
        for (auto d = perDevice.begin(); d != perDevice.end(); ++d)
            if (Wire::decodeKey(QJsonValue(d.key())).isEmpty() || !isBox(d.value()))
                return false;
    }
    return true;
}

bool validBoxes(const QJsonValue& value, const QString& caller, const QString& peer)
{
    if (!wellFormed(value))
        return false;
    const QJsonObject boxes = value.toObject();
    for (auto it = boxes.begin(); it != boxes.end(); ++it)
        if (it.key() != caller && it.key() != peer)
            return false;
    return true;
}

bool carriesOne(const QJsonObject& request)
{
    // The inequality works as an exclusive or: with both members present it compares true with
    // true and refuses, just as with neither.
    return request.contains(QStringLiteral("box")) != request.contains(QStringLiteral("boxes"));
}

QJsonObject sealedOf(const QJsonObject& request, const QString& caller, const QString& peer, int maxBoxChars)
{
    if (!carriesOne(request))
        return {};
    const QJsonValue box = request.value(QStringLiteral("box"));
    // A "box" holding null is present, not undefined, so it is refused here.
    if (!box.isUndefined())
        return isBox(box) && box.toString().size() <= maxBoxChars ? QJsonObject{{QStringLiteral("box"), box}} : QJsonObject();
    const QJsonValue boxes = request.value(QStringLiteral("boxes"));
    return validBoxes(boxes, caller, peer) ? QJsonObject{{QStringLiteral("boxes"), boxes}} : QJsonObject();
}

QJsonObject forReader(const QJsonObject& sealed, const QString& from, const QString& to, const QString& senderKey,
                      const Reader& reader)
{
    const QJsonValue single = sealed.value(QStringLiteral("box"));
    if (!single.isUndefined()) {
        const bool sendingDevice = reader.uid == from && reader.device == senderKey;
        const bool recipientDevice = reader.uid == to && reader.device == reader.accountKey;
        if (!sendingDevice && !recipientDevice)
            return {};
        return {{QStringLiteral("box"), single}};
    }
    // Only the reader's uid is looked up, so this also serves items without a recipient. An absent
    // uid yields an empty object and ends in {}.
    const QJsonValue mine = sealed.value(QStringLiteral("boxes")).toObject().value(reader.uid);
    if (mine.isString()) {
        if (reader.device != reader.accountKey)
            return {};
        return {{QStringLiteral("box"), mine}};
    }
    const QJsonValue box = mine.toObject().value(reader.device);
    if (!box.isString())
        return {};
    return {{QStringLiteral("box"), box}, {QStringLiteral("multi"), true}, {QStringLiteral("senderKey"), senderKey}};
}

QJsonObject envelope(const QJsonObject& row, std::initializer_list<const char*> members, const Reader& reader)
{
    QJsonObject out = forReader(row, row.value(QStringLiteral("from")).toString(), row.value(QStringLiteral("to")).toString(),
                                row.value(QStringLiteral("senderKey")).toString(), reader);
    if (out.isEmpty())
        return {};
    for (const char* member : members)
        if (row.contains(QLatin1String(member)))
            out.insert(QLatin1String(member), row.value(QLatin1String(member)));
    // This runs after forReader has chosen, so a withdrawn row must still hold its sealed member:
    // without it the mark would reach no device. Removing comes after copying because the caller's
    // members may name the blob fields.
    if (row.value(QStringLiteral("withdrawn")).toBool()) {
        out.remove(QStringLiteral("blob"));
        out.remove(QStringLiteral("blobExpires"));
        out.remove(QStringLiteral("box"));
        out.insert(QStringLiteral("withdrawn"), true);
    }
    return out;
}

} // namespace Boxes
