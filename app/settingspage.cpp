/*
 * Builds the settings page inside the main window and switches between it and the chat.
 * installSettings moves the chat columns into a stack, adds the page beside them and stores two
 * lambdas, one that sets all texts and one that empties the password form. showSettings then only
 * changes the stack's index and tidies what is being left. Widgets here follow the client through
 * its changed signal, and signal blockers keep that from being taken for user input.
 */
#include "app/mainwindow.h"

#include "app/language.h"
#include "app/mainwindowform.h"
#include "core/chatclient.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLineEdit* passwordField(QWidget* parent, const char* name)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setEchoMode(QLineEdit::Password);
    return field;
}

}

// Must run before showSettings can switch anything, because it creates the stack and sets
// resetPasswordForm.
void MainWindow::installSettings()
{
    // 1: the two chat columns move onto page 0 of the stack that takes their place
    auto* stack = new QStackedWidget(ui->body);
    stack->setObjectName(QStringLiteral("settingsStack"));
    auto* chatPage = new QWidget(stack);
    auto* chatLayout = new QHBoxLayout(chatPage);
    chatLayout->setContentsMargins(0, 0, 0, 0);
    chatLayout->setSpacing(0);
    // removeWidget only ends the layout's hold on the panel; its parent stays the same until
    // setParent below.
    ui->columnsLayout->removeWidget(ui->sessionPanel);
    ui->columnsLayout->removeWidget(ui->chatPanel);
    ui->sessionPanel->setParent(chatPage);
    ui->chatPanel->setParent(chatPage);
    chatLayout->addWidget(ui->sessionPanel);
    chatLayout->addWidget(ui->chatPanel, 1);
    // Added first, so the chat is index 0 and the settings page becomes 1; showSettings relies on
    // these numbers.
    stack->addWidget(chatPage);
    ui->columnsLayout->addWidget(stack, 1);
    settingsStack = stack;

    // 2: the navigation button
    auto* nav = new QToolButton(ui->navRail);
    nav->setObjectName(QStringLiteral("settingsNav"));
    nav->setText(QStringLiteral("\u2699"));
    QFont gear = nav->font();
    gear.setPixelSize(24);
    nav->setFont(gear);
    nav->setFixedSize(42, 42);
    ui->navigationLayout->insertWidget(1, nav);
    settingsNav = nav;

    // 3: the page
    auto* scroll = new QScrollArea(stack);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page takes the width of the view, so long labels wrap instead of needing the horizontal
    // bar that is turned off below.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stack->addWidget(scroll);
    auto* page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("settingsPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 12, 16, 18);
    layout->setSpacing(14);
    scroll->setWidget(page);

    auto* back = new QPushButton(page);
    back->setObjectName(QStringLiteral("settingsBack"));
    back->setFlat(true);
    back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    layout->addWidget(back, 0, Qt::AlignLeft);

    auto* general = new QGroupBox(page);
    auto* generalLayout = new QVBoxLayout(general);
    auto* languageLabel = new QLabel(general);
    auto* language = new QComboBox(general);
    language->setObjectName(QStringLiteral("interfaceLanguage"));
    // The text stays empty here because it depends on the language; retranslateSettings fills in
    // item 0. The other entries name each language in its own script and are never translated. The
    // data is the value handed to Language::setPreference.
    language->addItem(QString(), QStringLiteral("system"));
    language->addItem(QStringLiteral("简体中文"), QStringLiteral("zh-Hans"));
    language->addItem(QStringLiteral("繁體中文"), QStringLiteral("zh-Hant"));
    language->addItem(QStringLiteral("English"), QStringLiteral("en"));
    languageLabel->setBuddy(language);
    // A choice made while the environment decides is stored for later runs; the page says so
    // rather than seem to ignore it.
    auto* languageFixed = new QLabel(general);
    languageFixed->setObjectName(QStringLiteral("languageFixed"));
    languageFixed->setWordWrap(true);
    languageFixed->setVisible(Language::fixedByEnvironment());
    auto* notifications = new QCheckBox(general);
    notifications->setObjectName(QStringLiteral("settingsNotifications"));
    generalLayout->addWidget(languageLabel);
    generalLayout->addWidget(language);
    generalLayout->addWidget(languageFixed);
    generalLayout->addWidget(notifications);
    layout->addWidget(general);

    auto* account = new QGroupBox(page);
    auto* accountLayout = new QVBoxLayout(account);
    auto* toggle = new QToolButton(account);
    toggle->setObjectName(QStringLiteral("settingsPasswordOptions"));
    toggle->setAutoRaise(true);
    toggle->setCheckable(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    accountLayout->addWidget(toggle, 0, Qt::AlignLeft);
    auto* form = new QWidget(account);
    // Hidden until the toggle opens it.
    form->hide();
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 4, 0, 0);
    auto* currentLabel = new QLabel(form);
    auto* current = passwordField(form, "settingsCurrentPassword");
    currentLabel->setBuddy(current);
    auto* newLabel = new QLabel(form);
    auto* fresh = passwordField(form, "settingsNewPassword");
    newLabel->setBuddy(fresh);
    auto* repeatLabel = new QLabel(form);
    auto* repeat = passwordField(form, "settingsRepeatPassword");
    repeatLabel->setBuddy(repeat);
    auto* hint = new QLabel(form);
    hint->setWordWrap(true);
    auto* change = new QPushButton(form);
    change->setObjectName(QStringLiteral("settingsChangePassword"));
    auto* status = new QLabel(form);
    status->setWordWrap(true);
    // Reasons reported by the client are shown literally, even if they contain something that
    // looks like markup.
    status->setTextFormat(Qt::PlainText);
    // The type is spelled out because labels, fields and the button have no common type the
    // compiler could deduce.
    for (QWidget* row : std::initializer_list<QWidget*>{currentLabel, current, newLabel, fresh, repeatLabel, repeat,
                                                        hint, change, status})
        formLayout->addWidget(row);
    accountLayout->addWidget(form);
    layout->addWidget(account);
    layout->addStretch(1);

    // 4: the compact layout's menu, when this build has it
    QAction* phoneSettings = nullptr;
    if (auto* phoneMenu = findChild<QToolButton*>(QStringLiteral("phoneMenu")); phoneMenu && phoneMenu->menu()) {
        phoneSettings = phoneMenu->menu()->addAction(QString());
        phoneSettings->setObjectName(QStringLiteral("phoneSettings"));
    }

    // 5: texts
    retranslateSettings = [=] {
        nav->setToolTip(tr("设置"));
        nav->setAccessibleName(tr("设置"));
        if (phoneSettings)
            phoneSettings->setText(tr("设置"));
        back->setText(tr("返回消息"));
        general->setTitle(tr("通用设置"));
        account->setTitle(tr("账号设置"));
        toggle->setText(tr("修改密码"));
        languageLabel->setText(tr("界面语言"));
        language->setAccessibleName(languageLabel->text());
        const QSignalBlocker blocker(language);
        language->setItemText(0, tr("跟随系统"));
        languageFixed->setText(tr("本次运行的界面语言由环境变量 ZENDRA_LANGUAGE 决定。此处的选择会保存，在不设置该变量启动时生效。"));
        // Selects the stored choice by its data: "zh-Hant" gives index 2. A value not in the list
        // gives -1, which leaves the box without a selection.
        language->setCurrentIndex(language->findData(Language::preference(), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
        notifications->setText(tr("新消息系统通知"));
        currentLabel->setText(tr("当前密码"));
        newLabel->setText(tr("新密码"));
        repeatLabel->setText(tr("再次输入新密码"));
        hint->setText(tr("新密码需包含 12 至 128 个字符。修改后，所有设备都需要重新登录。"));
        change->setText(tr("修改密码"));
    };
    // Most widgets above were created without text, so this first call is what labels them.
    retranslateSettings();

    // 6: connections
    const auto refresh = [=, this] {
        // The button needs an account, all three fields filled and the two new passwords equal. As
        // refresh runs on every edit and every client change, signing out disables it too.
        change->setEnabled(!client->uid().isEmpty() && !current->text().isEmpty() && !fresh->text().isEmpty()
                           && repeat->text() == fresh->text());
        // Without the blocker, showing the client's value would fire toggled and write the same
        // setting back to the client.
        const QSignalBlocker blocker(notifications);
        notifications->setChecked(client->notificationsEnabled());
    };
    // activated comes only from a choice by the user, so the setCurrentIndex in
    // retranslateSettings never stores a preference.
    connect(language, &QComboBox::activated, this, [this, language](int index) {
        if (!Language::setPreference(language->itemData(index).toString()))
            statusBar()->showMessage(tr("语言资源未能加载。"), 6000);
    });
    for (QLineEdit* field : {current, fresh, repeat})
        connect(field, &QLineEdit::textChanged, this, refresh);
    connect(client, &ChatClient::changed, this, refresh);
    // The quiet setting is passed back as it stands, so the checkbox changes only the one value.
    connect(notifications, &QCheckBox::toggled, this,
            [this](bool checked) { client->setNotificationPreferences(checked, client->notificationsQuiet()); });
    connect(change, &QPushButton::clicked, this, [=, this] {
        // The account may have gone since the button was enabled; the window then leaves the
        // settings instead of sending a request.
        if (client->uid().isEmpty()) {
            showSettings(false);
            return;
        }
        client->changePassword(current->text(), fresh->text());
        // The result comes back through the client; the typed passwords go at once.
        current->clear();
        fresh->clear();
        repeat->clear();
        status->clear();
    });
    // Takes any failure the client reports while the page is visible, not just one from a password
    // change.
    connect(client, &ChatClient::failed, this, [page, status](const QString& reason) {
        if (page->isVisible())
            status->setText(reason);
    });
    connect(toggle, &QToolButton::toggled, this, [form, toggle](bool checked) {
        form->setVisible(checked);
        toggle->setArrowType(checked ? Qt::DownArrow : Qt::RightArrow);
        // Folding the form away also wipes what was typed; the fields are found as children of the
        // form, so one added there later is covered too.
        if (!checked)
            for (QLineEdit* field : form->findChildren<QLineEdit*>())
                field->clear();
    });
    connect(nav, &QToolButton::clicked, this, [this] { showSettings(true); });
    if (phoneSettings)
        connect(phoneSettings, &QAction::triggered, this, [this] { showSettings(true); });
    // Opening the settings told the client that no chat is being read. On return, a visible
    // private chat is reported as being read again and its messages are marked read.
    const auto backToChat = [this] {
        showSettings(false);
        if (privateChatVisible()) {
            const QString uid = selectedUid();
            client->setReading(false, uid);
            client->markConversationRead(false, uid);
        }
    };
    connect(back, &QPushButton::clicked, this, backToChat);
    // The chat entry in the navigation takes the same way back, so both restore the reading state.
    connect(ui->chatNav, &QToolButton::clicked, this, backToChat);

    // 7
    resetPasswordForm = [=] {
        toggle->setChecked(false);
        current->clear();
        fresh->clear();
        repeat->clear();
        status->clear();
    };

    // 8
    refresh();
}

// Opens the settings only for a signed-in account; a request to open them without one is treated
// as a request to close.
void MainWindow::showSettings(bool show)
{
    auto* stack = qobject_cast<QStackedWidget*>(settingsStack);
    // Ends here if there is no stack to switch, before resetPasswordForm is called.
    if (!stack)
        return;
    if (show && !client->uid().isEmpty()) {
        // The chat is about to be covered: the client is told that no conversation is being read,
        // and the draft is saved while the editor's conversation is still the current one.
        client->setReading(false, QString());
        saveDraft();
        stack->setCurrentIndex(1);
    } else {
        // Passwords do not stay in the fields once the page is left.
        resetPasswordForm();
        stack->setCurrentIndex(0);
    }
    // Without an account the outer stack also goes back to index 0, the page updateSession shows
    // when signed out.
    if (client->uid().isEmpty())
        pages->setCurrentIndex(0);
}
