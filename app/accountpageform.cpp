/*
 * Builds the sign-in page's widgets in code, then fills in their texts. setupUi creates the
 * widgets from the outside in: a centred card, the sign-in fields and buttons in it, a folded
 * options panel, and the server settings folded once more inside that panel. Qt's parent-child
 * tree owns the result, and the struct only keeps pointers into it. Object names are given at
 * creation because the style sheet picks out the page and the card by name. setupUi ends by
 * calling retranslateUi, which needs every widget to exist and can run again later to refresh the
 * texts. No signals are connected here, so buttons and toggles do nothing until other code wires
 * them.
 */
#include "app/accountpageform.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Creates a child and names it in one step. For a widget the parent becomes its owner; for a
// layout, passing a widget also installs it as that widget's layout. A widget takes just one
// layout, so the nested rows below are created without a parent and handed over through addLayout
// or setLayout instead.
template<class T, class Parent>
T* named(Parent* parent, const char* name)
{
    T* object = new T(parent);
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// The rules match by object name, so renaming the page or the card silently drops their styling.
// The palette() entries take their colours from the widget's palette rather than from fixed
// values.
QString pageStyle()
{
    return QStringLiteral(
        "QWidget#AccountPage { background: palette(window); }\n"
        // Colours only for the enabled state: a colour without a state would also be the disabled
        // one, of the card and of every control inside it that inherits its palette.
        "QGroupBox#accountCard { background: palette(base); border: 1px solid palette(midlight); border-radius: "
        "16px; padding: 12px 14px; }\n"
        "QGroupBox#accountCard:enabled { color: palette(text); }\n"
        "QGroupBox#accountCard::title { subcontrol-origin: margin; subcontrol-position: top left; padding: 10px "
        "18px; }\n"
        // The fields and the sign-in button carry sheets of their own, set with their colours.
        "QGroupBox#accountCard QLabel:enabled, QGroupBox#accountCard QCheckBox:enabled { color: palette(text); }");
}

}

void Ui_AccountPage::setupUi(QWidget* page)
{
    // A page that already has a name keeps it, and the QWidget#AccountPage background rule then
    // does not match it.
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("AccountPage"));
    page->setStyleSheet(pageStyle());

    // The card sits in the middle cell of a three by three grid. Rows 0 and 2 share the spare
    // height, which centres it vertically. The columns stretch 1:100:1, so on a narrow page the
    // card takes nearly the whole width, while its 450 pixel maximum sends the rest to the sides:
    // at 1000 pixels, about 275 on each side before margins and spacing.
    pageLayout = named<QGridLayout>(page, "pageLayout");
    accountCard = named<QGroupBox>(page, "accountCard");
    accountCard->setMinimumWidth(0);
    accountCard->setMaximumWidth(450);
    pageLayout->addWidget(accountCard, 1, 1);
    pageLayout->setRowStretch(0, 1);
    pageLayout->setRowStretch(2, 1);
    pageLayout->setColumnStretch(0, 1);
    pageLayout->setColumnStretch(1, 100);
    pageLayout->setColumnStretch(2, 1);

    cardLayout = named<QVBoxLayout>(accountCard, "cardLayout");
    cardLayout->setSpacing(8);

    loginHeading = new QHBoxLayout;
    loginHeading->setObjectName(QStringLiteral("loginHeading"));
    loginMark = named<QLabel>(accountCard, "loginMark");
    // The label has a fixed size and scales its pixmap, so the picture's own resolution does not
    // affect the heading's height.
    loginMark->setFixedSize(36, 36);
    loginMark->setScaledContents(true);
    loginMark->setPixmap(QPixmap(QStringLiteral(":/icons/lumeno.png")));
    loginHeadingText = named<QLabel>(accountCard, "loginHeadingText");
    loginHeading->addWidget(loginMark);
    loginHeading->addWidget(loginHeadingText);
    cardLayout->addLayout(loginHeading);

    destination = named<QLabel>(accountCard, "destination");
    // Plain text keeps Qt from guessing at markup, so characters such as angle brackets appear as
    // they are. retranslateUi sets no text here; the label stays empty until other code fills it.
    destination->setTextFormat(Qt::PlainText);
    cardLayout->addWidget(destination);

    identityLabel = named<QLabel>(accountCard, "identityLabel");
    identity = named<QLineEdit>(accountCard, "identity");
    // QLineEdit cuts longer input, pasted text included, to this length without an error.
    identity->setMaxLength(128);
    // The buddy link also gives assistive tools a name for the field, which has no text of its own
    // to describe it.
    identityLabel->setBuddy(identity);
    cardLayout->addWidget(identityLabel);
    cardLayout->addWidget(identity);

    passwordLabel = named<QLabel>(accountCard, "passwordLabel");
    password = named<QLineEdit>(accountCard, "password");
    password->setEchoMode(QLineEdit::Password);
    password->setMaxLength(256);
    passwordLabel->setBuddy(password);
    cardLayout->addWidget(passwordLabel);
    cardLayout->addWidget(password);

    // This row has no parent yet; addLayout below makes it a child of the card's layout. Its
    // buttons belong to the card from the start, so they are deleted with the card and not with
    // the row.
    storedActions = new QHBoxLayout;
    storedActions->setObjectName(QStringLiteral("storedActions"));
    unlockCredential = named<QPushButton>(accountCard, "unlockCredential");
    deleteCredential = named<QPushButton>(accountCard, "deleteCredential");
    storedActions->addWidget(unlockCredential);
    storedActions->addWidget(deleteCredential);
    cardLayout->addLayout(storedActions);

    actionLayout = new QHBoxLayout;
    actionLayout->setObjectName(QStringLiteral("actionLayout"));
    loginButton = named<QPushButton>(accountCard, "loginButton");
    registerButton = named<QPushButton>(accountCard, "registerButton");
    actionLayout->addWidget(loginButton);
    actionLayout->addWidget(registerButton);
    cardLayout->addLayout(actionLayout);

    // The toggle starts unchecked with a right arrow, matching the hidden panel below. Code that
    // opens the panel has to keep all three in step. The text-beside-icon style is needed because
    // a tool button shows only its icon by default, which would leave the arrow without its
    // caption.
    loginOptions = named<QToolButton>(accountCard, "loginOptions");
    loginOptions->setCheckable(true);
    loginOptions->setAutoRaise(true);
    loginOptions->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    loginOptions->setArrowType(Qt::RightArrow);
    cardLayout->addWidget(loginOptions);

    loginOptionsPanel = named<QWidget>(accountCard, "loginOptionsPanel");
    // An explicit hide survives the parent being shown; without it the panel would appear together
    // with the page.
    loginOptionsPanel->hide();
    secondaryLoginLayout = named<QVBoxLayout>(loginOptionsPanel, "secondaryLoginLayout");
    // Zero margins keep the panel's contents in line with the card's other rows instead of
    // indenting them a second time.
    secondaryLoginLayout->setContentsMargins(0, 0, 0, 0);
    retainCredential = named<QCheckBox>(loginOptionsPanel, "retainCredential");
    enrollDevice = named<QPushButton>(loginOptionsPanel, "enrollDevice");
    recoverDevice = named<QPushButton>(loginOptionsPanel, "recoverDevice");
    connectionToggle = named<QToolButton>(loginOptionsPanel, "connectionToggle");
    connectionToggle->setCheckable(true);
    // The settings live inside the options panel, so they are visible only when both levels are
    // open. Closing the outer panel hides them without changing their own state.
    connectionSettings = named<QWidget>(loginOptionsPanel, "connectionSettings");
    connectionSettings->hide();
    secondaryLoginLayout->addWidget(retainCredential);
    secondaryLoginLayout->addWidget(enrollDevice);
    secondaryLoginLayout->addWidget(recoverDevice);
    secondaryLoginLayout->addWidget(connectionToggle);
    secondaryLoginLayout->addWidget(connectionSettings);
    cardLayout->addWidget(loginOptionsPanel);

    settingsLayout = named<QFormLayout>(connectionSettings, "settingsLayout");
    settingsLayout->setContentsMargins(0, 0, 0, 0);
    hostLabel = named<QLabel>(connectionSettings, "hostLabel");
    serverHost = named<QLineEdit>(connectionSettings, "serverHost");
    settingsLayout->setWidget(0, QFormLayout::LabelRole, hostLabel);
    settingsLayout->setWidget(0, QFormLayout::FieldRole, serverHost);
    portLabel = named<QLabel>(connectionSettings, "portLabel");
    serverPort = named<QSpinBox>(connectionSettings, "serverPort");
    // The range must come before the value: a new spin box ends at 99 and would clamp 8443 to
    // that. Port 0 is excluded, and 65535 is the highest TCP port.
    serverPort->setRange(1, 65535);
    serverPort->setValue(8443);
    // The page's rounded, padded field rule leaves the step buttons a few pixels wide with no
    // arrows; a port is typed, and the keys and the wheel still step it.
    serverPort->setButtonSymbols(QAbstractSpinBox::NoButtons);
    settingsLayout->setWidget(1, QFormLayout::LabelRole, portLabel);
    settingsLayout->setWidget(1, QFormLayout::FieldRole, serverPort);
    caLabel = named<QLabel>(connectionSettings, "caLabel");
    // The path field and its button share one form cell, so the row goes in with setLayout where
    // the other cells use setWidget.
    certificateSelector = new QHBoxLayout;
    certificateSelector->setObjectName(QStringLiteral("certificateSelector"));
    certificatePath = named<QLineEdit>(connectionSettings, "certificatePath");
    browseCertificate = named<QToolButton>(connectionSettings, "browseCertificate");
    certificateSelector->addWidget(certificatePath);
    certificateSelector->addWidget(browseCertificate);
    settingsLayout->setWidget(2, QFormLayout::LabelRole, caLabel);
    settingsLayout->setLayout(2, QFormLayout::FieldRole, certificateSelector);
    restoreServer = named<QPushButton>(connectionSettings, "restoreServer");
    testConnection = named<QPushButton>(connectionSettings, "testConnection");
    // The label column holds a button here, which places the two actions side by side in one form
    // row.
    settingsLayout->setWidget(3, QFormLayout::LabelRole, restoreServer);
    settingsLayout->setWidget(3, QFormLayout::FieldRole, testConnection);
    servicePolicy = named<QPushButton>(connectionSettings, "servicePolicy");
    settingsLayout->setWidget(4, QFormLayout::SpanningRole, servicePolicy);

    // The pairing button and the key field are children of the card, not of the options panel, so
    // they can be shown while the options are folded. Both start hidden.
    pairingCode = named<QPushButton>(accountCard, "pairingCode");
    pairingCode->hide();
    cardLayout->addWidget(pairingCode);
    enrollmentKey = named<QLineEdit>(accountCard, "enrollmentKey");
    // Read-only still lets the user select and copy the text, which a disabled field would not.
    enrollmentKey->setReadOnly(true);
    enrollmentKey->hide();
    cardLayout->addWidget(enrollmentKey);
    authStatus = named<QLabel>(accountCard, "authStatus");
    authStatus->setTextFormat(Qt::PlainText);
    // Wrapping lets a long message grow downwards; on one line it would ask for more width than
    // the card may have.
    authStatus->setWordWrap(true);
    cardLayout->addWidget(authStatus);

    // This comes last because it dereferences widgets created throughout the steps above.
    retranslateUi(page);
}

// Sets only fixed captions, placeholders and accessible names, so a repeat call after a language
// change leaves typed input, the destination line and the status text alone. Calling it before
// setupUi would use pointers that are not set. The context string is part of the lookup key:
// changing it loses existing translations.
void Ui_AccountPage::retranslateUi(QWidget*)
{
    loginHeadingText->setText(QCoreApplication::translate("AccountPage", "Zendra · 登录"));
    identityLabel->setText(QCoreApplication::translate("AccountPage", "用户名或 UID"));
    passwordLabel->setText(QCoreApplication::translate("AccountPage", "密码"));
    unlockCredential->setText(QCoreApplication::translate("AccountPage", "解锁已保存的凭据"));
    deleteCredential->setText(QCoreApplication::translate("AccountPage", "删除本机凭据"));
    loginButton->setText(QCoreApplication::translate("AccountPage", "登录"));
    registerButton->setText(QCoreApplication::translate("AccountPage", "注册新账号"));
    loginOptions->setText(QCoreApplication::translate("AccountPage", "更多选项"));
    retainCredential->setText(QCoreApplication::translate("AccountPage", "保留登录凭据"));
    enrollDevice->setText(QCoreApplication::translate("AccountPage", "申请登录新设备"));
    recoverDevice->setText(QCoreApplication::translate("AccountPage", "使用账户恢复密钥换机"));
    connectionToggle->setText(QCoreApplication::translate("AccountPage", "高级 · 服务器连接"));
    hostLabel->setText(QCoreApplication::translate("AccountPage", "地址"));
    portLabel->setText(QCoreApplication::translate("AccountPage", "端口"));
    caLabel->setText(QCoreApplication::translate("AccountPage", "信任证书"));
    // A placeholder is not part of the field's text, so an untouched field still reads as empty.
    certificatePath->setPlaceholderText(QCoreApplication::translate("AccountPage", "可选 PEM 文件路径"));
    browseCertificate->setText(QCoreApplication::translate("AccountPage", "选择"));
    // The visible caption says only "choose"; the accessible name adds what is being chosen.
    browseCertificate->setAccessibleName(QCoreApplication::translate("AccountPage", "选择信任证书"));
    restoreServer->setText(QCoreApplication::translate("AccountPage", "恢复默认服务器"));
    testConnection->setText(QCoreApplication::translate("AccountPage", "测试连接"));
    servicePolicy->setText(QCoreApplication::translate("AccountPage", "查看本服运营与投诉渠道"));
    pairingCode->setText(QCoreApplication::translate("AccountPage", "显示配对二维码与附近分享"));
    // This field has no label or buddy, so the accessible name is the only thing that identifies
    // it to a screen reader.
    enrollmentKey->setAccessibleName(QCoreApplication::translate("AccountPage", "本机申请公钥"));
}
