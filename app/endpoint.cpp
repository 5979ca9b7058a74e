#include "app/endpoint.h"

#include "core/privatefolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSaveFile>
#include <QSslCertificate>
#include <QUrl>

namespace {

// One byte over the limit is read, so a file at the limit is told from a larger one.
constexpr qint64 kMostCertificateBytes = 262144;

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}

std::optional<Endpoint> endpointFor(const QString& text, int port)
{
    const QString trimmed = text.trimmed();
    QHostAddress address;
    if (address.setAddress(trimmed))
        return Endpoint{address.toString(), quint16(port)};
    if (trimmed.isEmpty())
        return std::nullopt;

    // Anything a URL could carry beyond host and port would be silently dropped by the client,
    // so such text names no server at all.
    const QUrl url(QStringLiteral("tls://") + trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || trimmed.contains(u'@') || !url.path().isEmpty()
        || url.hasQuery() || url.hasFragment() || trimmed.endsWith(u':'))
        return std::nullopt;
    const int chosen = url.port(port);
    if (chosen < 1 || chosen > 65535)
        return std::nullopt;
    return Endpoint{url.host(QUrl::FullyDecoded), quint16(chosen)};
}

QString certificateSetting(const QString& endpointText)
{
    return QStringLiteral("server/certificates/") + sha256Hex(endpointText.toUtf8());
}

QString importCertificate(const QString& sourcePath, const QString& folder, QString& savedPath)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return QCoreApplication::translate("AccountPage", "无法读取所选证书。");
    const QByteArray bytes = source.read(kMostCertificateBytes + 1);
    // Before the size test: a key file is refused as such, however large it is.
    if (bytes.contains("PRIVATE KEY"))
        return QCoreApplication::translate("AccountPage", "请仅选择公开证书。此文件包含私钥，无法导入。");
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(bytes, QSsl::Pem);
    if (bytes.size() > kMostCertificateBytes || certificates.isEmpty())
        return QCoreApplication::translate("AccountPage", "请选择 256 KiB 以内的 PEM 证书文件。");

    QByteArray content;
    for (const QSslCertificate& certificate : certificates)
        content += certificate.toPem();
    const QString failed = QCoreApplication::translate("AccountPage", "无法在本机保存所选证书。");
    if (!PrivateFolder::make(folder))
        return failed;
    QSaveFile file(folder + u'/' + sha256Hex(content) + QStringLiteral(".pem"));
    if (!file.open(QIODevice::WriteOnly))
        return failed;
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        return failed;
    }
    if (!file.commit())
        return failed;
    savedPath = file.fileName();
    return {};
}
