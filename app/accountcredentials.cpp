/*
 * Keeps a sign-in password in the local vault and signs in with it later. To save,
 * stageCredential() copies the form's password and the chosen unlock secret before the request,
 * and storeStagedCredential() hands them to the vault once the client is signed in. To reuse,
 * unlockSavedCredential() notes the account and server, the vault answers through a signal, and
 * credentialUnlocked() logs in if the form still names both. Editing the account name cancels
 * whatever is under way.
 */
#include "account/credentialvault.h"
#include "app/accountpage.h"
#include "app/accountpageform.h"
#include "app/unlock.h"
#include "core/chatclient.h"
#include "core/secrets.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

namespace {

const QString kPasswordMethod = QStringLiteral("password");

// A copy with a buffer of its own: wipe() zeroes in place, so a shared copy would zero the
// password field's text or the client's sign-in copy along with it.
QString ownCopy(const QString& text)
{
    return QString(text.constData(), text.size());
}

}

void AccountPage::connectCredentials()
{
    connect(ui->identity, &QLineEdit::textChanged, this, [this] {
        cancelCredential();
        ui->retainCredential->setChecked(false);
        updateCredentialButtons();
    });
    connect(ui->unlockCredential, &QPushButton::clicked, this, [this] { unlockSavedCredential(); });
    connect(vault, &CredentialVault::unlocked, this,
            [this](QString identity, QString accountPassword) { credentialUnlocked(identity, accountPassword); });
    // loginAccount is set when an unlocked record is used to log in, and submit() clears it
    // through stageCredential(), so a refused password that was typed by hand deletes no record.
    // This has to run before showError(), which clears the name too.
    connect(&client, &ChatClient::credentialRejected, this, [this] {
        if (!loginAccount.isEmpty() && destination() == loginServer)
            vault->remove(loginServer, loginAccount);
        loginAccount.clear();
        loginServer.clear();
        updateCredentialButtons();
    });
    connect(&client, &ChatClient::savedCredentialRevoked, this, [this] {
        cancelCredential();
        vault->remove(destination(), client.uid());
        updateCredentialButtons();
    });
    connect(vault, &CredentialVault::failed, this, [this](const QString& reason) {
        showError(reason);
        // Storing runs after sign-in, when this page is no longer in view.
        if (!client.uid().isEmpty())
            showInMainWindow(reason, 8000);
    });
    connect(vault, &CredentialVault::canceled, this, [this] {
        unlockAccount.clear();
        unlockServer.clear();
    });
    connect(vault, &CredentialVault::stored, this, [this] {
        updateCredentialButtons();
        showInMainWindow(tr("登录凭据已保存到本机。"), 5000);
    });
    connect(ui->deleteCredential, &QPushButton::clicked, this, [this] { deleteSavedCredential(); });
}

void AccountPage::showInMainWindow(const QString& text, int milliseconds)
{
    // A page outside a QMainWindow shows no message.
    if (auto* main = qobject_cast<QMainWindow*>(window()))
        main->statusBar()->showMessage(text, milliseconds);
}

// False stops the caller's request: the box was ticked but no unlock method was chosen. An
// unticked box returns true with nothing staged.
bool AccountPage::stageCredential()
{
    cancelCredential();
    if (!ui->retainCredential->isChecked())
        return true;
    UnlockChoice choice = chooseUnlock(window(), *vault, {kPasswordMethod}, true);
    if (choice.method.isEmpty()) {
        showError(tr("未保存凭据，可取消勾选后手动登录。"));
        return false;
    }
    stagedIdentity = ui->identity->text().trimmed();
    stagedServer = destination();
    stagedPassword = ownCopy(ui->password->text());
    stagedMethod = choice.method;
    stagedSecret = ownCopy(choice.secret);
    wipe(choice.secret);
    return true;
}

// An empty stagedMethod means nothing is staged. The form is compared again because the password
// belongs to the account and server it was staged for.
void AccountPage::storeStagedCredential()
{
    if (stagedMethod.isEmpty() || destination() != stagedServer || ui->identity->text().trimmed() != stagedIdentity)
        return;
    // The vault seals its own copies before this returns; the staged ones are wiped right after.
    vault->store(stagedServer, stagedIdentity, client.uid(), stagedPassword, stagedMethod, stagedSecret);
}

void AccountPage::cancelCredential()
{
    loginAccount.clear();
    loginServer.clear();
    // loadEndpoint() gets here from the constructor before the vault is created.
    if (vault)
        vault->cancel();
    unlockAccount.clear();
    unlockServer.clear();
    clearStagedCredential();
}

// wipe() zeroes the two secrets, which clear() alone does not promise; the emptied method marks
// the stage as unused.
void AccountPage::clearStagedCredential()
{
    wipe(stagedPassword);
    wipe(stagedSecret);
    stagedMethod.clear();
    stagedIdentity.clear();
    stagedServer.clear();
}

void AccountPage::updateCredentialButtons()
{
    if (!vault)
        return;
    // Records are looked up by the trimmed name, the same form in which stageCredential() takes
    // it.
    const bool saved = !vault->methods(destination(), ui->identity->text().trimmed()).isEmpty();
    ui->unlockCredential->setVisible(saved);
    ui->deleteCredential->setVisible(saved);
}

void AccountPage::unlockSavedCredential()
{
    if (!configure())
        return;
    const QString server = destination();
    const QString account = ui->identity->text().trimmed();
    const QStringList methods = vault->methods(server, account);
    const bool usable =
        std::any_of(methods.begin(), methods.end(), [this](const QString& m) { return Unlock::available(*vault, m); });
    if (!usable) {
        showError(tr("本机验证方式暂不可用，请手动输入账号密码。"));
        return;
    }
    UnlockChoice choice = chooseUnlock(window(), *vault, methods, false);
    // The chooser runs its own event loop: the form may have moved on meanwhile.
    if (choice.method.isEmpty() || destination() != server || ui->identity->text().trimmed() != account) {
        wipe(choice.secret);
        return;
    }
    // Noted before the call, so that credentialUnlocked() finds them even if the vault answers at
    // once.
    unlockServer = server;
    unlockAccount = account;
    setStatus(tr("正在验证本机身份…"));
    vault->unlock(server, account, choice.method, choice.secret);
    wipe(choice.secret);
}

// One unlock serves one login: both names are cleared whatever the outcome, so a late or repeated
// answer just has its password wiped. A client that is already signed in is left alone.
void AccountPage::credentialUnlocked(QString, QString accountPassword)
{
    if (!unlockAccount.isEmpty() && ui->identity->text().trimmed() == unlockAccount && destination() == unlockServer
        && client.uid().isEmpty()) {
        setBusy(true);
        loginAccount = unlockAccount;
        loginServer = unlockServer;
        // The account name as typed: that is the name the record was found by.
        client.login(unlockAccount, ownCopy(accountPassword));
    }
    unlockAccount.clear();
    unlockServer.clear();
    wipe(accountPassword);
}

void AccountPage::deleteSavedCredential()
{
    const QString server = destination();
    const QString account = ui->identity->text().trimmed();
    QMessageBox question(QMessageBox::Question, tr("删除本机凭据"), tr("删除此服务器上账号 %1 的本机登录凭据？").arg(account),
                         QMessageBox::Yes | QMessageBox::Cancel, window());
    // The account is typed text; as rich text, markup in it would alter the question.
    question.setTextFormat(Qt::PlainText);
    question.setDefaultButton(QMessageBox::Cancel);
    if (question.exec() != QMessageBox::Yes)
        return;
    // remove() also reports success when there was nothing to remove; that deleted nothing.
    const bool existed = !vault->methods(server, account).isEmpty();
    // Drops a running unlock and any staged copy before the record goes.
    cancelCredential();
    if (vault->remove(server, account) && existed)
        setStatus(tr("本机登录凭据已删除。"));
    updateCredentialButtons();
}
