#pragma once

#include "server/certificates.h"
#include "server/updateserver.h"

#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// The update endpoint in process on 127.0.0.1, an ephemeral port and a development CA of its
// own, serving a release folder the test writes with the release tool. It shares the test's
// thread: wait with QSignalSpy::wait or QTRY_*, never with blocking socket calls.
class TestUpdateServer {
public:
    TestUpdateServer();

    bool ok() const { return m_ok; }
    const QString& error() const { return m_error; }
    quint16 port() const { return m_server.port(); }
    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(port()); }
    QString caFile() const { return m_folder.filePath(QStringLiteral("tls/") + DevCertificates::caFileName()); }
    UpdateHooks& hooks() { return m_server.hooks(); }
    UpdateServer& server() { return m_server; }

    // The folder this machine's update check reads: "<platform>-<arch>" in the release folder.
    QString machineFolder() const;
    // Publishes a release of the program folder, signed with the build tree's development key;
    // `manifest` holds "version" and any field to stand as given, and receives the written one.
    // Empty on success, else what went wrong.
    QString publish(const QString& program, QJsonObject& manifest);
    QUrl manifestUrl() const;
    QUrl packageUrl(const QJsonObject& manifest) const;

private:
    QTemporaryDir m_folder;
    UpdateServer m_server;
    bool m_ok = false;
    QString m_error;
};
