// The sign-in page's choice of server: fields, confirmation, remembered certificates.
#include "app/accountpage.h"

#include "app/accountpageform.h"
#include "app/endpoint.h"
#include "core/chatclient.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardPaths>

namespace {

// Dereferences without a check: the built-in host and port have to form a valid endpoint.
QString defaultEndpointText()
{
    return endpointFor(Endpoint::defaultHost(), Endpoint::kDefaultPort)->display();
}

// A number that does not parse, or leaves the 32-bit range, reads as 0 (the field clamps it).
int portFromText(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

}

// The display text serves as the key for remembered certificates, saved credentials and the user's
// confirmation. Empty stands for an address that does not parse.
QString AccountPage::destination() const
{
    const auto endpoint = endpointFor(ui->serverHost->text(), ui->serverPort->value());
    return endpoint ? endpoint->display() : QString();
}

// Files the path under endpointText, the endpoint the field was filled for, which during an edit
// is still the old one. An emptied field removes the entry.
void AccountPage::rememberCertificate()
{
    if (endpointText.isEmpty())
        return;
    QSettings settings;
    const QString path = ui->certificatePath->text().trimmed();
    if (path.isEmpty())
        settings.remove(certificateSetting(endpointText));
    else
        settings.setValue(certificateSetting(endpointText), path);
}

// What was entered for or agreed about one server is not carried over to the next: password,
// staged copies, running unlock and confirmation all go.
void AccountPage::clearEndpointCredentials()
{
    ui->enrollmentKey->clear();
    ui->enrollmentKey->hide();
    ui->password->clear();
    ui->retainCredential->setChecked(false);
    cancelCredential();
    confirmedEndpoint.clear();
}

void AccountPage::updateDestination()
{
    const QString shown = destination();
    // The default server without a custom certificate needs no line. An invalid address gives an
    // empty text, which differs from the default, so its hint shows.
    ui->destination->setVisible(shown != defaultEndpointText() || !ui->certificatePath->text().trimmed().isEmpty());
    ui->destination->setText(shown.isEmpty() ? tr("请输入有效的服务器地址") : tr("服务器  %1").arg(shown));
}

// Runs on each change of host or port. Going from a:1 to b:1, it saves the path under a:1, moves
// endpointText, then loads the path of b:1; saving after the move would file a's certificate under
// b.
void AccountPage::endpointEdited()
{
    clearEndpointCredentials();
    updateCredentialButtons();
    const QString shown = destination();
    if (shown != endpointText) {
        // The field's path belongs to the endpoint being left.
        rememberCertificate();
        endpointText = shown;
        const QString remembered =
            shown.isEmpty() ? QString() : QSettings().value(certificateSetting(shown)).toString();
        // Unblocked, setText() would run the field's own handler, which clears the credentials a
        // second time and writes the path just read back to the settings.
        const QSignalBlocker blocker(ui->certificatePath);
        ui->certificatePath->setText(remembered);
    }
    updateDestination();
}

// True means the client is set to the server in the fields and the user has agreed to it where
// that is needed. clearEndpointCredentials() withdraws the agreement, so a changed address or
// certificate asks again.
bool AccountPage::configure()
{
    const auto endpoint = endpointFor(ui->serverHost->text(), ui->serverPort->value());
    if (!endpoint) {
        showError(tr("地址应为域名、IPv4 或 IPv6，端口范围为 1–65535。"));
        return false;
    }
    const QString shown = endpoint->display();
    const QString ca = ui->certificatePath->text().trimmed();

    // The default server needs no warning; another server learns who signs in, and a custom
    // certificate for the default host could stand in for it.
    const bool defaultServer = endpoint->port == Endpoint::kDefaultPort
        && endpoint->host.compare(Endpoint::defaultHost(), Qt::CaseInsensitive) == 0;
    if ((!defaultServer || !ca.isEmpty()) && confirmedEndpoint != shown) {
        QMessageBox box(QMessageBox::Warning, tr("确认服务器"),
                        defaultServer ? tr("已为 %1 选择自定义信任证书。请确认这是你要使用的证书。").arg(shown)
                                      : tr("连接 %1 后，该服务器的运营者可获知你的 IP 地址及账号。请使用独立密码。"
                                           "好友和聊天记录保存在各自的服务器。")
                                            .arg(shown),
                        QMessageBox::NoButton, this);
        box.setTextFormat(Qt::PlainText);
        QPushButton* accept =
            box.addButton(defaultServer ? tr("使用此证书") : tr("切换服务器"), QMessageBox::AcceptRole);
        box.addButton(tr("取消"), QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() != accept)
            return false;
        confirmedEndpoint = shown;
    }

    // Address and certificate path count together; the same pair again leaves the client's set-up
    // untouched.
    const QString configured = shown + u'\n' + ca;
    if (configured != configuredEndpoint) {
        client.configure(endpoint->host, endpoint->port, ca);
        configuredEndpoint = configured;
    }
    return true;
}

void AccountPage::importCertificate()
{
    const QString chosen = chooseFile(this, tr("选择服务器信任证书"));
    if (chosen.isEmpty())
        return;
    QString saved;
    // The :: picks the free function; inside this class the plain name means the method.
    const QString problem = ::importCertificate(
        chosen, QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/certificates"),
        saved);
    if (!problem.isEmpty()) {
        showError(problem);
        return;
    }
    // A new path fires the field's handler, which stores it for the current endpoint.
    ui->certificatePath->setText(saved);
}

// With the defaults already in place the setters emit no signal, so the last call does the
// clearing itself. Emptying a filled certificate field also forgets the path remembered for the
// default server.
void AccountPage::restoreDefaultServer()
{
    ui->password->clear();
    ui->serverHost->setText(Endpoint::defaultHost());
    ui->serverPort->setValue(Endpoint::kDefaultPort);
    ui->certificatePath->clear();
    endpointEdited();
}

void AccountPage::saveEndpoint()
{
    QSettings settings;
    settings.setValue(QStringLiteral("server/host"), ui->serverHost->text().trimmed());
    settings.setValue(QStringLiteral("server/port"), ui->serverPort->value());
    rememberCertificate();
}

// Runs before the field handlers are connected, so filling the fields does not count as an edit.
// endpointEdited() is called by hand instead, to set endpointText and fetch the certificate path.
void AccountPage::loadEndpoint()
{
    QSettings settings;
    const QString hostKey = QStringLiteral("server/host");
    const QString portKey = QStringLiteral("server/port");
    ui->serverHost->setText(qEnvironmentVariableIsSet("ZENDRA_SERVER_HOST")
                                ? qEnvironmentVariable("ZENDRA_SERVER_HOST")
                                : settings.value(hostKey, Endpoint::defaultHost()).toString());
    ui->serverPort->setValue(portFromText(qEnvironmentVariableIsSet("ZENDRA_SERVER_PORT")
                                              ? qEnvironmentVariable("ZENDRA_SERVER_PORT")
                                              : settings.value(portKey, int(Endpoint::kDefaultPort)).toString()));

    // Older versions kept one CA path for whatever server was stored; it belongs to that one.
    const QString legacyKey = QStringLiteral("server/ca");
    if (settings.contains(legacyKey)) {
        if (settings.contains(hostKey) && settings.contains(portKey)) {
            const auto stored = endpointFor(settings.value(hostKey).toString(),
                                            portFromText(settings.value(portKey).toString()));
            // A path already filed for that endpoint is kept; the old entry goes in either case.
            if (stored && !settings.contains(certificateSetting(stored->display())))
                settings.setValue(certificateSetting(stored->display()), settings.value(legacyKey));
        }
        settings.remove(legacyKey);
    }

    endpointEdited();
    // Has to follow endpointEdited(), which would overwrite it with the remembered path.
    if (qEnvironmentVariableIsSet("ZENDRA_CA_FILE"))
        ui->certificatePath->setText(qEnvironmentVariable("ZENDRA_CA_FILE"));
    updateDestination();
}
