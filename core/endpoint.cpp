/*
 * Supplies the updates origin fixed at compile time and a bundled certificate, empty when its
 * resource cannot be opened.
 */
#include "core/endpoint.h"

#include <QFile>

QString Endpoint::updatesOrigin()
{
    return QStringLiteral(ZENDRA_UPDATES_ORIGIN);
}

QByteArray Endpoint::updatesCertificates()
{
    QFile pinned(QStringLiteral(":/updates/updates-ca.pem"));
    return pinned.open(QIODevice::ReadOnly) ? pinned.readAll() : QByteArray();
}
