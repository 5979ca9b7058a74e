/*
 * Probes the running Qt installation for what the client needs and writes the findings to standard
 * output as JSON. Five results decide the exit code: TLS, GIF and PNG reading, a drawable window
 * icon and at least one container for encoding media. The remaining fields are informative only.
 */
#include "app/runtimecheck.h"

#include "app/language.h"
#include "core/endpoint.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaFormat>
#include <QSslSocket>

#include <cstdio>

int runRuntimeCheck()
{
    const QList<QByteArray> images = QImageReader::supportedImageFormats();
    QJsonArray containers;
    QMediaFormat any;
    for (QMediaFormat::FileFormat format : any.supportedFileFormats(QMediaFormat::Encode))
        containers.append(QMediaFormat::fileFormatName(format));
    const bool tls = QSslSocket::supportsSsl();
    const bool gif = images.contains(QByteArrayLiteral("gif"));
    const bool png = images.contains(QByteArrayLiteral("png"));
    // Asking for a 32 by 32 pixmap tests that the icon can really be drawn; an icon whose image
    // fails to load gives a null pixmap.
    const bool icon = !QGuiApplication::windowIcon().pixmap(32, 32).isNull();
    const bool ok = tls && gif && png && icon && !containers.isEmpty();

    const QJsonObject report{
        {QStringLiteral("ok"), ok},
        {QStringLiteral("qt"), QString::fromLatin1(qVersion())},
        {QStringLiteral("tls"), tls},
        {QStringLiteral("backend"), QSslSocket::activeBackend()},
        {QStringLiteral("gif"), gif},
        {QStringLiteral("png"), png},
        {QStringLiteral("windowIcon"), icon},
        {QStringLiteral("recordingContainers"), containers},
        {QStringLiteral("language"), Language::effective() == QLatin1String("en") ? QStringLiteral("en") : QStringLiteral("zh")},
        {QStringLiteral("signInTitle"), QCoreApplication::translate("AccountPage", "Zendra · 登录")},
        {QStringLiteral("chatHost"), Endpoint::defaultHost()},
        {QStringLiteral("chatPort"), int(Endpoint::kDefaultPort)},
        {QStringLiteral("updatesOrigin"), Endpoint::updatesOrigin()},
    };
    // Compact JSON holds no line breaks, so the added one marks the end of the report.
    const QByteArray line = QJsonDocument(report).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Flushed at once, so a program reading through a pipe has the line without waiting for exit.
    std::fflush(stdout);
    return ok ? 0 : 1;
}
