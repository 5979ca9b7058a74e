/*
 * Serves a temporary release folder over HTTPS, with certificates made for the fixture. The
 * constructor prepares both folders and starts the server; publish() then signs releases into the
 * machine folder, and the URL methods build the addresses under which they are fetched.
 */
#include "tests/support/testupdateserver.h"

#include "release/package.h"
#include "tests/support/releases.h"
#include "updates/manifest.h"

#include <QDir>

TestUpdateServer::TestUpdateServer()
{
    DevCertificates certificates;
    const QString tls = m_folder.filePath(QStringLiteral("tls"));
    // The order matters: the certificates need their folder, and the server needs the
    // certificates. The first failure stops the chain; m_error stays empty when a folder was the
    // cause.
    m_ok = m_folder.isValid() && QDir().mkpath(tls) && QDir().mkpath(machineFolder())
        && certificates.ensure(tls, &m_error)
        && m_server.start(QHostAddress::LocalHost, 0, m_folder.filePath(QStringLiteral("releases")),
                          certificates.configuration(), &m_error);
    if (!m_ok)
        qWarning().noquote() << "test update server did not start:" << m_error;
}

QString TestUpdateServer::machineFolder() const
{
    return m_folder.filePath(QStringLiteral("releases/") + Updates::platform() + u'-' + Updates::architecture());
}

QString TestUpdateServer::publish(const QString& program, QJsonObject& manifest)
{
    return ReleaseTool::writeRelease(program, machineFolder(), manifest, Releases::signingKey());
}

QUrl TestUpdateServer::manifestUrl() const
{
    return QUrl(origin() + QStringLiteral("/updates/") + Updates::platform() + u'-' + Updates::architecture()
                + QStringLiteral("/manifest.json"));
}

QUrl TestUpdateServer::packageUrl(const QJsonObject& manifest) const
{
    // Needs the manifest as publish() hands it back, with "file" filled in.
    return QUrl(origin() + QStringLiteral("/updates/") + Updates::platform() + u'-' + Updates::architecture() + u'/'
                + manifest.value(u"file").toString());
}
