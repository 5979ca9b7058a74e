#pragma once

#include "tests/support/directpeer.h"
#include "tests/support/peercall.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// A further device of an account that speaks the target side of the media relay ("relay_poll",
// "relay_ack", "relay_get") through its own signed-in client, so that the relay and its senders
// can be tested without the receiving client.
struct RelayPeer {
    DirectPeer device;

    RelayPeer(TestServer& server, DirectPeer& account)
        : device(server, account)
    {
    }

    QJsonObject poll() { return call({{QStringLiteral("op"), QStringLiteral("relay_poll")}}); }
    // The offers of one poll; the poll also marks this device online.
    QJsonArray offers() { return poll().value(QStringLiteral("offers")).toArray(); }
    QJsonObject offer(const QString& rid)
    {
        for (const QJsonValue& v : offers())
            if (v.toObject().value(QStringLiteral("rid")).toString() == rid)
                return v.toObject();
        return {};
    }
    QJsonObject ack(const QString& rid, qint64 next)
    {
        return call({{QStringLiteral("op"), QStringLiteral("relay_ack")}, {QStringLiteral("rid"), rid}, {QStringLiteral("next"), next}});
    }
    QJsonObject get(const QString& rid, qint64 index)
    {
        return call({{QStringLiteral("op"), QStringLiteral("relay_get")}, {QStringLiteral("rid"), rid}, {QStringLiteral("index"), index}});
    }
    // The bytes of a buffered chunk as answered ("data" decoded), empty when the get failed.
    QByteArray take(const QString& rid, qint64 index)
    {
        const QJsonObject reply = get(rid, index);
        return QByteArray::fromBase64(reply.value(QStringLiteral("data")).toString().toLatin1());
    }

    QJsonObject call(const QJsonObject& request) { return PeerCall::viaClient(device, request); }
};
