/*
 * Runs the sign-in page: builds the form, starts requests on the client and shows what comes back.
 * The sign-in actions check the input, let configure() settle the server, disable the card with
 * setBusy() and call the client, whose answers arrive as signals. showError() is the common way
 * back: it enables the card again and sets the status text. After sign-in, signedIn() saves the
 * endpoint and the staged credential before it resets the form.
 */
#include "app/accountpage.h"

#include "account/credentialvault.h"
#include "account/verifylink.h"
#include "app/accountpageform.h"
#include "core/chatclient.h"
#include "core/secrets.h"
#include "kit/files.h"
#include "screens/authorizationcontroller.h"
#include "screens/pairing.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyleHints>
#include <QSysInfo>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
// Qt 6.4 announces no colour-scheme change; a palette or theme change is the nearest sign of one.
// Bursts of these events (one per widget) become one queued call.
class ColorSchemeWatch : public QObject {
public:
    // Parented to the page, so it is deleted with it; Qt drops the filter of a deleted object.
    ColorSchemeWatch(QWidget* page, std::function<void()> react)
        : QObject(page)
        , m_page(page)
        , m_react(std::move(react))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::ApplicationPaletteChange || type == QEvent::ThemeChange) && !m_queued) {
            m_queued = true;
            // The filter runs before the event is delivered, so the reaction waits for the event
            // loop. With m_page as context the call is dropped if the page dies first. The flag
            // falls before m_react(), so a change during the reaction queues another call.
            QTimer::singleShot(0, m_page, [this] {
                m_queued = false;
                m_react();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_page;
    std::function<void()> m_react;
    bool m_queued = false;
};
#endif

}

// A static hook that can be replaced. It is called unchecked, so a replacement must not be an
// empty function.
std::function<QString()> AccountPage::machineName = [] { return QSysInfo::machineHostName(); };

std::function<QString(QWidget*, const QString&)> AccountPage::chooseFile = [](QWidget* parent, const QString& title) {
    return QFileDialog::getOpenFileName(parent, title, Kit::dialogStart());
};

AccountPage::AccountPage(ChatClient& chatClient, QWidget* parent)
    : QWidget(parent)
    , client(chatClient)
    , ui(std::make_unique<Ui_AccountPage>())
{
    // 1: the form, its colours and the colour-scheme handler
    ui->setupUi(this);
    updateFormColors();
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this,
            [this] { QTimer::singleShot(0, this, [this] { updateFormColors(); }); });
#else
    new ColorSchemeWatch(this, [this] { updateFormColors(); });
#endif

    // 2: the heading
    QFont heading = ui->loginHeadingText->font();
    if (heading.pointSizeF() > 0)
        heading.setPointSizeF(heading.pointSizeF() * 1.4);
    else
        heading.setPixelSize(qRound(heading.pixelSize() * 1.4));
    heading.setWeight(QFont::DemiBold);
    ui->loginHeadingText->setFont(heading);

    // 3: card limits, option panels, the enrolment key
    ui->accountCard->setMinimumWidth(0);
    ui->accountCard->setMaximumWidth(450);
    ui->loginOptionsPanel->hide();
    connect(ui->loginOptions, &QToolButton::toggled, this, [this](bool checked) {
        ui->loginOptionsPanel->setVisible(checked);
        ui->loginOptions->setArrowType(checked ? Qt::DownArrow : Qt::RightArrow);
    });
    ui->connectionSettings->hide();
    ui->enrollmentKey->hide();
    connect(ui->identity, &QLineEdit::textChanged, this, [this] {
        ui->enrollmentKey->clear();
        ui->enrollmentKey->hide();
    });

    // 4: the endpoint's start values, then its handlers
    loadEndpoint();
    connect(ui->browseCertificate, &QToolButton::clicked, this, [this] { importCertificate(); });
    connect(ui->restoreServer, &QPushButton::clicked, this, [this] { restoreDefaultServer(); });
    connect(ui->connectionToggle, &QToolButton::toggled, ui->connectionSettings, &QWidget::setVisible);
    connect(ui->serverHost, &QLineEdit::textChanged, this, [this] { endpointEdited(); });
    connect(ui->serverPort, &QSpinBox::valueChanged, this, [this] { endpointEdited(); });
    // The endpoint itself stays the same here, so endpointEdited() is not needed. A different
    // certificate still voids the password and the confirmation.
    connect(ui->certificatePath, &QLineEdit::textChanged, this, [this] {
        clearEndpointCredentials();
        rememberCertificate();
        updateDestination();
    });

    // 5
    connect(ui->loginButton, &QPushButton::clicked, this, [this] { submit(false); });
    connect(ui->registerButton, &QPushButton::clicked, this, [this] { submit(true); });

    // 6: the saved credential
    vault = new CredentialVault(this);
    // Makes up for the call inside loadEndpoint(), which returned early without a vault.
    updateCredentialButtons();
    connectCredentials();

    // 7: the remaining actions and the client's signals
    connect(ui->password, &QLineEdit::returnPressed, this, [this] { submit(false); });
    connect(ui->enrollDevice, &QPushButton::clicked, this, [this] { requestApproval(); });
    ui->pairingCode->hide();
    connect(&client, &ChatClient::pairingReady, this,
            [this](const QString& uri) { ui->pairingCode->setVisible(!uri.isEmpty()); });
    connect(&client, &ChatClient::pendingLoginChanged, this, [this] { pendingLoginChanged(); });
    connect(ui->pairingCode, &QPushButton::clicked, this, [this] { showPairingCode(); });
    connect(ui->recoverDevice, &QPushButton::clicked, this, [this] { recover(); });
    connect(&client, &ChatClient::recoveryKeyGenerated, this, [this](const QString& code) { showRecoveryKey(code); });
    connect(&client, &ChatClient::deviceRequested, this,
            [this](const QString& fingerprint) { deviceRequested(fingerprint); });
    connect(ui->servicePolicy, &QPushButton::clicked, this, [this] {
        if (configure())
            client.requestServicePolicy();
    });
    connect(&client, &ChatClient::servicePolicyReceived, this, [this](const QString& text) { showPolicy(text); });
    connect(ui->testConnection, &QPushButton::clicked, this, [this] { startConnectionTest(); });
    connect(&client, &ChatClient::connectionTested, this,
            [this] { showError(tr("服务器证书和协议版本验证通过。")); });
    connect(&client, &ChatClient::authenticated, this, [this] { signedIn(); });
}

// Defaulted where Ui_AccountPage is a complete type, which the unique_ptr needs to delete it.
AccountPage::~AccountPage() = default;

void AccountPage::setStatus(const QString& text)
{
    ui->authStatus->setText(text);
}

// Disabling the card disables its children with it, so loginButton->isEnabled() tells submit()
// that a request is running.
void AccountPage::setBusy(bool busy)
{
    ui->accountCard->setEnabled(!busy);
}

void AccountPage::submit(bool registerAccount)
{
    // The card is disabled while a request runs; this also makes the return key inert then.
    if (!ui->loginButton->isEnabled())
        return;
    const QString identity = ui->identity->text().trimmed();
    const QString password = ui->password->text();
    if (identity.isEmpty() || password.isEmpty()) {
        showError(tr("请输入账号和密码。"));
        return;
    }
    // The server comes first, so nobody is asked for an unlock secret for a server they then
    // refuse. Either step can stop the request.
    if (!configure() || !stageCredential())
        return;
    // Set before the call, so an error reported from inside it can still enable the card.
    setBusy(true);
    setStatus(registerAccount ? tr("正在注册…") : tr("正在登录…"));
    if (registerAccount)
        client.registerUser(identity, password);
    else
        client.login(identity, password);
}

void AccountPage::requestApproval()
{
    const QString identity = ui->identity->text().trimmed();
    const QString password = ui->password->text();
    if (identity.isEmpty() || password.isEmpty()) {
        showError(tr("先输入已有账号和密码。"));
        return;
    }
    if (!configure())
        return;
    // The card is disabled before stageCredential(), whose chooser runs an event loop, so a second
    // click cannot start another request meanwhile.
    setBusy(true);
    if (!stageCredential()) {
        setBusy(false);
        return;
    }
    setStatus(tr("正在提交本机的设备公钥…"));
    client.requestDevice(identity, password, machineName().left(64));
}

// Takes the recovery key in a masked dialog. A cancelled dialog or a blank entry sends nothing and
// leaves the card enabled.
void AccountPage::recover()
{
    const QString identity = ui->identity->text().trimmed();
    const QString password = ui->password->text();
    if (identity.isEmpty() || password.isEmpty()) {
        showError(tr("先输入已有账号和密码。"));
        return;
    }
    if (!configure())
        return;

    QInputDialog dialog(this);
    dialog.setWindowTitle(tr("恢复设备"));
    dialog.setLabelText(tr("输入注册时保存的账户恢复密钥。"));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setTextValue(QString());
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString answer = dialog.textValue();
    QString code = answer.trimmed();
    if (!code.isEmpty()) {
        setBusy(true);
        client.recoverDevice(identity, password, code);
    }
    // The key proves the account: no copy of it outlives the request.
    dialog.setTextValue(QString(answer.size(), QChar(0)));
    wipe(code);
    wipe(answer);
}

void AccountPage::showPairingCode()
{
    // An AuthorizationController in the window goes first if it can reopen; otherwise the code is
    // built from the client's own link.
    if (auto* controller = window()->findChild<AuthorizationController*>())
        if (controller->reopen(QString()))
            return;
    const QString link = client.pairingLink();
    if (link.isEmpty())
        return;
    const QUrlQuery query{QUrl(link)};
    // The link supplies uid and key, the client the origin. FullyDecoded turns escapes such as %2B
    // back into +, which the Base64 decoding in Identity::link() needs. A key that is not 32 bytes
    // yields an empty code.
    const QString code = Identity::fingerprint(client.endpointLabel(), query.queryItemValue(QStringLiteral("uid")),
                                               query.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded));
    Pairing::showCode(this, tr("让已登录设备核对并批准"), link, code);
}

void AccountPage::pendingLoginChanged()
{
    const QJsonObject& pending = client.pendingLogin();
    if (pending.isEmpty()) {
        ui->pairingCode->hide();
        return;
    }
    const QString status = pending.value(QStringLiteral("status")).toString();
    ui->pairingCode->setVisible(status == QLatin1String("pending"));
    ui->pairingCode->setText(tr("查看登录申请"));
    // A pending or approved request can still lead to signedIn(), which stores the staged
    // credential, so it is kept. Any other status wipes it.
    if (status != QLatin1String("pending") && status != QLatin1String("approved"))
        clearStagedCredential();
    if (status == QLatin1String("rejected"))
        setStatus(tr("登录申请已被拒绝。"));
    else if (status == QLatin1String("cancelled"))
        setStatus(tr("登录申请已取消。"));
    else if (status == QLatin1String("expired"))
        setStatus(tr("登录申请已过期，请重新申请。"));
}

// Uses setBusy() and setStatus() instead of showError(), whose text would wipe the staged
// credential; just the typed password goes. Without a pending login the fingerprint itself is
// shown for comparison; otherwise it stays hidden and the request is checked on the other device.
void AccountPage::deviceRequested(const QString& fingerprint)
{
    setBusy(false);
    ui->password->clear();
    if (client.pendingLogin().isEmpty()) {
        ui->enrollmentKey->setText(fingerprint);
        ui->enrollmentKey->show();
        setStatus(tr("在已登录设备打开「账号 → 登录设备」，通过二维码、附近分享或独立公钥核对批准申请。批准后重新登录。"
                     "也可使用账户恢复密钥换机。"));
    } else {
        ui->enrollmentKey->hide();
        setStatus(tr("请在已登录设备上核对本次申请。"));
    }
}

// Shows one key at a time in a dialog that does not block; an older one is closed first. Only the
// button for having saved it acknowledges the key. Closing the dialog or a change of account
// rejects it and leaves the key unacknowledged.
void AccountPage::showRecoveryKey(const QString& code)
{
    if (code.isEmpty())
        return;
    QWidget* top = window();
    for (QDialog* old : top->findChildren<QDialog*>(QStringLiteral("accountRecoveryKey"))) {
        old->close();
        old->deleteLater();
    }

    auto* dialog = new QDialog(top);
    dialog->setObjectName(QStringLiteral("accountRecoveryKey"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("保存账户恢复密钥"));
    auto* layout = new QVBoxLayout(dialog);
    auto* explanation =
        new QLabel(tr("换机或丢失旧设备时，可用账号密码和这把密钥恢复文字记录。请将密钥保存在自己的密码管理器或离线安全位置。"),
                   dialog);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    auto* field = new QLineEdit(code, dialog);
    field->setObjectName(QStringLiteral("recoveryCode"));
    field->setReadOnly(true);
    field->setEchoMode(QLineEdit::Password);
    // Wide enough for the whole key once shown, so it is read and compared in one piece.
    field->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The style adds its frame and padding to the text width. Measuring the code itself, after the
    // font is set, gives the width the key needs once it is no longer masked.
    QStyleOptionFrame frame;
    frame.initFrom(field);
    field->setMinimumWidth(field->style()
                               ->sizeFromContents(QStyle::CT_LineEdit, &frame,
                                                  QSize(field->fontMetrics().horizontalAdvance(code) + 12, 0), field)
                               .width());
    layout->addWidget(field);
    auto* toggle = new QPushButton(tr("显示密钥"), dialog);
    toggle->setCheckable(true);
    auto* copy = new QPushButton(tr("复制密钥"), dialog);
    copy->setObjectName(QStringLiteral("copyRecoveryCode"));
    auto* row = new QHBoxLayout;
    row->addWidget(toggle);
    row->addWidget(copy);
    row->addStretch(1);
    layout->addLayout(row);
    auto* copied = new QLabel(dialog);
    copied->setObjectName(QStringLiteral("recoveryCodeCopied"));
    copied->setWordWrap(true);
    layout->addWidget(copied);
    connect(copy, &QPushButton::clicked, dialog, [field, copied] {
        QGuiApplication::clipboard()->setText(field->text());
        copied->setText(tr("密钥已复制。保存好之后，请清空剪贴板。"));
    });
    connect(toggle, &QPushButton::toggled, dialog, [field, toggle](bool shown) {
        field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        toggle->setText(shown ? tr("隐藏密钥") : tr("显示密钥"));
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QPushButton* saved = buttons->addButton(tr("我已单独保存"), QDialogButtonBox::AcceptRole);
    saved->setObjectName(QStringLiteral("recoveryKeySaved"));
    layout->addWidget(buttons);
    connect(saved, &QPushButton::clicked, dialog, [this, dialog] {
        client.acknowledgeRecoveryKey();
        dialog->accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    // The code belongs to the account it was made for; another account (or none) closes it.
    const QString owner = client.uid();
    connect(&client, &ChatClient::changed, dialog, [this, dialog, owner] {
        if (client.uid() != owner)
            dialog->reject();
    });
    dialog->show();
}

void AccountPage::showPolicy(const QString& text)
{
    // show() returns at once, so the box lives on the heap and deletes itself when closed. Plain
    // text keeps markup in the received text from being rendered.
    auto* box = new QMessageBox(QMessageBox::Information, tr("本服运营说明"), text, QMessageBox::Ok, window());
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->show();
}

void AccountPage::startConnectionTest()
{
    if (!configure())
        return;
    setBusy(true);
    setStatus(tr("正在检查 TLS 连接…"));
    client.testConnection();
}

// The order matters: storing needs the staged secrets and compares the staged names with the form,
// so it comes before clearing and resetting. Host and port are written after a sign-in has
// succeeded, not while they are typed.
void AccountPage::signedIn()
{
    saveEndpoint();
    storeStagedCredential();
    clearStagedCredential();
    resetLoginForm();
}

// Empty text resets the page without wiping the staged credential; any other text drops it, even a
// success message. Clearing loginAccount means that a later rejection removes no saved record.
void AccountPage::showError(QString text)
{
    loginAccount.clear();
    loginServer.clear();
    if (!text.isEmpty())
        clearStagedCredential();
    setBusy(false);
    setStatus(text);
}

// The account name and server stay in their fields for the next sign-in; what belonged to the last
// attempt is cleared.
void AccountPage::resetLoginForm()
{
    ui->retainCredential->setChecked(false);
    updateCredentialButtons();
    ui->pairingCode->hide();
    ui->enrollmentKey->clear();
    ui->enrollmentKey->hide();
    ui->password->clear();
    showError(QString());
}

// cancelCredential() is needed as well, since the reset passes empty text to showError() and so
// leaves staged secrets and a running unlock alone.
void AccountPage::signedOut()
{
    cancelCredential();
    resetLoginForm();
}
