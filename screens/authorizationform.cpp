/*
 * Builds the card's widgets and layouts once and gives them their default texts. A scroll area
 * holds the heading, request details, transport slot and status, while the action buttons sit
 * below it and stay in reach when the content is long. The struct keeps plain pointers; the
 * widgets belong to the dialog through their Qt parents. Visibility, enabling and the texts for
 * each role are left to the card, which fills them in after setupUi().
 */
#include "screens/authorizationform.h"

#include "kit/named.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

using Kit::named;

namespace {
// Without the plain flag a label keeps Qt's automatic detection of rich text, so pass false only
// for text the application words itself.
QLabel* wrapped(QWidget* parent, const char* name, bool plain)
{
    auto* label = named<QLabel>(parent, name);
    label->setWordWrap(true);
    // What the new device and the server report about themselves is never markup.
    if (plain)
        label->setTextFormat(Qt::PlainText);
    return label;
}

// Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then trigger
// one. Turning it off keeps a stray key press from approving or denying a login.
QPushButton* button(QWidget* parent, const char* name)
{
    auto* each = named<QPushButton>(parent, name);
    each->setAutoDefault(false);
    return each;
}
}

void Ui_Authorization::setupUi(QDialog* dialog)
{
    // A name the caller has already set is kept.
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("Authorization"));
    dialog->resize(470, 560);

    page = new QVBoxLayout(dialog);
    page->setObjectName(QStringLiteral("page"));
    page->setSpacing(10);

    scroll = named<QScrollArea>(dialog, "scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the contents follow the width of the viewport, so long labels wrap instead of needing a
    // horizontal scroll bar.
    scroll->setWidgetResizable(true);
    contents = named<QWidget>(scroll, "contents");
    body = new QVBoxLayout(contents);
    body->setObjectName(QStringLiteral("body"));
    body->setSpacing(12);

    heading = wrapped(contents, "heading", false);
    instruction = wrapped(contents, "instruction", false);
    body->addWidget(heading);
    body->addWidget(instruction);

    details = named<QGroupBox>(contents, "details");
    fields = new QFormLayout(details);
    fields->setObjectName(QStringLiteral("fields"));
    // Some styles keep fields at their size hint by default, which would wrap the device and
    // account texts far too narrowly.
    fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    deviceLabel = named<QLabel>(details, "deviceLabel");
    deviceName = wrapped(details, "deviceName", true);
    accountLabel = named<QLabel>(details, "accountLabel");
    account = wrapped(details, "account", true);
    expiryLabel = named<QLabel>(details, "expiryLabel");
    // Not forced to plain text, since the card composes it from a clock time and the remaining
    // minutes and seconds.
    expires = wrapped(details, "expires", false);
    // The caption has its own pointer because the card hides it together with the code when no
    // code can be shown.
    safetyCodeLabel = named<QLabel>(details, "safetyCodeLabel");
    safetyCode = wrapped(details, "safetyCode", true);
    // Both users read it out to compare it: selectable, monospaced so the groups line up.
    safetyCode->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    safetyCode->setFont(mono);
    fields->addRow(deviceLabel, deviceName);
    fields->addRow(accountLabel, account);
    fields->addRow(expiryLabel, expires);
    fields->addRow(safetyCodeLabel, safetyCode);
    body->addWidget(details);

    // Starts empty: the card adds the nearby session's panel here when a session starts and
    // removes it when the transport stops.
    channels = named<QWidget>(contents, "channels");
    channelLayout = new QVBoxLayout(channels);
    channelLayout->setObjectName(QStringLiteral("channelLayout"));
    channelLayout->setContentsMargins(0, 0, 0, 0);
    body->addWidget(channels);

    // Plain text because failure reasons passed on by the client are shown here too.
    authorizationStatus = wrapped(contents, "authorizationStatus", true);
    body->addWidget(authorizationStatus);
    alternative = button(contents, "alternative");
    body->addWidget(alternative);
    // Takes up the spare height, so the content stays at the top with a gap of at least 12 pixels
    // below it.
    body->addItem(new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // Set after the contents have their layout, as QScrollArea requires for the widget to be shown
    // properly.
    scroll->setWidget(contents);
    page->addWidget(scroll);

    actions = new QHBoxLayout;
    actions->setObjectName(QStringLiteral("actions"));
    dismiss = button(dialog, "dismiss");
    deny = button(dialog, "deny");
    approve = button(dialog, "approve");
    // Disabled until the card's updateTime() finds the request both pending and confirmed.
    approve->setEnabled(false);
    actions->addWidget(dismiss);
    actions->addWidget(deny);
    actions->addWidget(approve);
    page->addLayout(actions);

    // Comes last because it writes to widgets created throughout this method.
    retranslateUi(dialog);
}

// These are defaults: the card then replaces the heading and the deny text to suit its role.
// Calling this again would bring the defaults back, so the role's texts would have to be set again
// afterwards.
void Ui_Authorization::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("Authorization", "设备登录授权"));
    heading->setText(QCoreApplication::translate("Authorization", "设备登录授权"));
    details->setTitle(QCoreApplication::translate("Authorization", "本次申请"));
    deviceLabel->setText(QCoreApplication::translate("Authorization", "新设备"));
    accountLabel->setText(QCoreApplication::translate("Authorization", "账号"));
    expiryLabel->setText(QCoreApplication::translate("Authorization", "有效至"));
    safetyCodeLabel->setText(QCoreApplication::translate("Authorization", "安全码"));
    alternative->setText(QCoreApplication::translate("Authorization", "使用二维码或链接"));
    dismiss->setText(QCoreApplication::translate("Authorization", "关闭"));
    deny->setText(QCoreApplication::translate("Authorization", "拒绝登录"));
    approve->setText(QCoreApplication::translate("Authorization", "批准登录"));
}
