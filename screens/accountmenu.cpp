/*
 * Builds a window's account menu and runs the dialogs behind it: the friend-link card, adding a
 * friend by code, user lookup and account retirement. Menu actions start the work, ChatClient
 * carries out the requests, and its signals bring results back to the open dialog, the portrait
 * button and the menu. The dialogs run nested event loops, so the account can change while one is
 * open; the code notes the uid beforehand and compares it again before acting. The changed signal
 * also drives sign-out, which disables the menu and clears the portrait and the stored friend
 * link.
 */
#include "screens/accountmenu.h"

#include "conversation/avatar.h"
#include "core/chatclient.h"
#include "core/secrets.h"
#include "kit/livelanguage.h"
#include "kit/named.h"
#include "kit/surfaces.h"
#include "screens/contactverification.h"
#include "screens/devicemanager.h"
#include "screens/friendcenter.h"
#include "screens/nearby.h"
#include "screens/pairing.h"
#include "screens/profiledialog.h"
#include "screens/qrcodes.h"

#include <QAction>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

// The friend link lives on the client, in memory only, so every window's card shows the same one
// and a sign-out forgets it.
constexpr char kShareLink[] = "uiShareLink";

// Counts rows whose status is exactly "pending"; a row without a status reads as empty text and
// isn't counted. The menu's refresh puts the number into the devices entry.
int pendingDevices(const ChatClient& client)
{
    int count = 0;
    for (const QJsonValue& row : client.devices())
        if (row.toObject().value(QStringLiteral("status")).toString() == QLatin1String("pending"))
            ++count;
    return count;
}

// Runs after a profile arrives and on each changed signal. Another user's profile, or the empty
// object held before the first own one has loaded, fails the uid test and leaves the button alone.
void showOwnPortrait(ChatClient& client, QToolButton& mark, const QJsonObject& profile)
{
    const QString uid = client.uid();
    if (uid.isEmpty() || profile.value(QStringLiteral("uid")).toString() != uid)
        return;
    // A nickname of nothing but blanks trims to empty, so the username stands in for it.
    QString name = profile.value(QStringLiteral("nickname")).toString().trimmed();
    if (name.isEmpty())
        name = profile.value(QStringLiteral("username")).toString();
    const QByteArray png = client.avatarPng(uid);
    // Redrawn only when the picture or the name changed: the client signals on every poll.
    const QByteArray drawn = QCryptographicHash::hash(QByteArray(name.toUtf8() + '/' + png), QCryptographicHash::Sha256);
    // The digest of the last drawing is kept on the button itself. The icon is tested as well, so
    // a button without a picture is drawn even if the digest matches.
    if (mark.property("ownPortrait").toByteArray() == drawn && !mark.icon().isNull())
        return;
    mark.setProperty("ownPortrait", drawn);
    // The profile dialog colours the same uid the same way.
    const auto colour = static_cast<unsigned char>(qHash(uid, 0) & 0xff);
    mark.setIcon(QIcon(QPixmap::fromImage(Avatar::roundPortrait(name, png, colour))));
    mark.setToolTip(Kit::plainTip(QObject::tr("%1 · 个人主页与设置").arg(name)));
}

// Shows the current friend link as text and QR code, and lets the user replace, copy or share it.
// A new link isn't returned by the request: rotateShare is called, and shareReady later delivers
// the link to the open card.
void shareCard(ChatClient& client, QWidget* parent)
{
    // Remembered so that a confirmed reset can't act on an account that signed in after the card
    // opened.
    const QString uid = client.uid();
    QDialog card(parent);
    card.setWindowTitle(QObject::tr("我的好友二维码"));
    auto* layout = new QVBoxLayout(&card);
    auto* code = new QLabel(&card);
    code->setObjectName(QStringLiteral("shareQr"));
    code->setAlignment(Qt::AlignCenter);
    auto* field = new QLineEdit(&card);
    field->setObjectName(QStringLiteral("shareLink"));
    field->setReadOnly(true);
    auto* status = new QLabel(&card);
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &card);
    QPushButton* rotate = buttons->addButton(QObject::tr("生成或重置链接"), QDialogButtonBox::ActionRole);
    rotate->setObjectName(QStringLiteral("rotateShare"));
    QPushButton* copy = buttons->addButton(QObject::tr("复制链接"), QDialogButtonBox::ActionRole);
    QPushButton* nearby = buttons->addButton(QObject::tr("分享给附近设备"), QDialogButtonBox::ActionRole);
    layout->addWidget(code);
    layout->addWidget(field);
    layout->addWidget(status);
    layout->addWidget(buttons);

    // The status line keeps what it was last told: a failure stays until the card closes.
    const auto show = [code, field, status, copy, nearby](const QString& link) {
        // Used for the first display and for each new link. An empty link blanks the field and the
        // picture and disables copying and sharing.
        field->setText(link);
        copy->setEnabled(!link.isEmpty());
        nearby->setEnabled(!link.isEmpty());
        code->clear();
        if (link.isEmpty())
            return;
        // A null image means the link didn't fit a QR code. The link stays in the field and can
        // still be copied.
        const QImage image = Pairing::qrImage(link);
        if (image.isNull())
            status->setText(QObject::tr("地址过长，请复制好友链接。"));
        else
            code->setPixmap(QPixmap::fromImage(image));
    };
    // Without a stored link the property reads as an empty string, so the card opens with only the
    // reset and close buttons usable.
    show(client.property(kShareLink).toString());

    QObject::connect(rotate, &QPushButton::clicked, &card, [&client, &card, uid] {
        const auto answer = QMessageBox::question(&card, QObject::tr("重置分享链接"),
                                                  QObject::tr("生成新的好友链接和二维码？此前分享的链接和二维码会立即失效。"),
                                                  QMessageBox::Yes | QMessageBox::No);
        // The question box runs its own event loop, so the account is compared again after the
        // answer.
        if (answer == QMessageBox::Yes && client.uid() == uid)
            client.rotateShare();
    });
    // The link is stored on the client before it is shown, so the next card opens with it and
    // needs no reset. The card is the connection's context, so the connection ends when the card
    // is destroyed.
    QObject::connect(&client, &ChatClient::shareReady, &card, [&client, show](const QString& link) {
        client.setProperty(kShareLink, link);
        show(link);
    });
    QObject::connect(&client, &ChatClient::failed, &card, [status](const QString& reason) { status->setText(reason); });
    QObject::connect(copy, &QPushButton::clicked, &card, [field] { QGuiApplication::clipboard()->setText(field->text()); });
    QObject::connect(nearby, &QPushButton::clicked, &card, [&card, field] { Nearby::share(&card, field->text()); });
    // The changed signal also comes for other reasons, so the card closes only when no account is
    // left.
    QObject::connect(&client, &ChatClient::changed, &card, [&client, &card] {
        if (client.uid().isEmpty())
            card.reject();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &card, &QDialog::reject);
    Surfaces::DialogLayout::prepare(card);
    // Blocks until the card closes, which keeps the local objects captured by the handlers alive
    // while they can be called.
    card.exec();
}

// readCode reports through nearbyUsed how the text was obtained, and that picks the origin passed
// on, "nearby" or "share". The account must be the same before and after reading, and an empty
// result ends the action quietly.
void addFriendByCode(ChatClient& client, QMainWindow& window)
{
    const QString uid = client.uid();
    bool nearbyUsed = false;
    const QString link = Pairing::readCode(&window, QObject::tr("添加好友"), &nearbyUsed);
    // The add-friend dialog resolves and checks the text itself.
    if (!link.isEmpty() && !uid.isEmpty() && client.uid() == uid)
        FriendCenter::find(client, &window, link, nearbyUsed ? QStringLiteral("nearby") : QStringLiteral("share"),
                           QString(), QString());
}

// Blanks around the entry are dropped, so "  alice " looks up "alice". A cancelled dialog, an
// empty entry or a changed account does nothing.
void lookupProfile(ChatClient& client, QMainWindow& window)
{
    const QString uid = client.uid();
    bool ok = false;
    const QString text = QInputDialog::getText(&window, QObject::tr("查找用户"), QObject::tr("准确的用户名或 UID"),
                                               QLineEdit::Normal, QString(), &ok)
                             .trimmed();
    if (ok && !text.isEmpty() && !uid.isEmpty() && client.uid() == uid)
        findUserProfile(client, &window, text);
}

// The password is typed into a widget: it leaves that widget, overwritten, on every road out of
// the dialog, before the dialog goes.
struct ForgetPassword {
    QLineEdit* field;
    ~ForgetPassword()
    {
        QString text = field->text(); // shares the widget's buffer, so the wipe reaches it
        wipe(text);
        field->setText(QString());
    }
};

// Takes three steps to retire an account: the typed uid must match and a password be present, a
// second box must be confirmed, and only then is the request sent. The dialog stays open for the
// answer. A failure turns the button back on, while success shows as a changed uid, which closes
// the dialog.
void retire(ChatClient& client, QMainWindow& window)
{
    const QString uid = client.uid();
    if (uid.isEmpty())
        return;
    QDialog dialog(&window);
    dialog.setObjectName(QStringLiteral("retireDialog"));
    dialog.setWindowTitle(QObject::tr("永久注销账号"));
    auto* form = new QFormLayout(&dialog);
    auto* warning = new QLabel(QObject::tr("当前 UID %1。注销后，所有设备将退出，好友、申请和附件访问权限将移除。"
                                           "请先转让或解散你拥有的多人群。对方的历史密文、已另存的文件、举报材料和保留期内的备份可能继续存在。")
                                   .arg(uid),
                               &dialog);
    warning->setTextFormat(Qt::PlainText);
    warning->setWordWrap(true);
    form->addRow(warning);
    auto* typedUid = new QLineEdit(&dialog);
    typedUid->setObjectName(QStringLiteral("retireUid"));
    form->addRow(QObject::tr("输入当前 UID"), typedUid);
    auto* password = new QLineEdit(&dialog);
    password->setObjectName(QStringLiteral("retirePassword"));
    password->setEchoMode(QLineEdit::Password);
    form->addRow(QObject::tr("当前账号密码"), password);
    // Failures show here, where the user is looking; the dialog and what was typed stay.
    auto* status = new QLabel(&dialog);
    status->setObjectName(QStringLiteral("retireStatus"));
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    form->addRow(status);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
    QPushButton* proceed = buttons->addButton(QObject::tr("核对并继续"), QDialogButtonBox::AcceptRole);
    // Disabled by hand because check first runs when a field is edited.
    proceed->setEnabled(false);
    form->addRow(buttons);
    // Must be declared after the dialog. Locals are destroyed in reverse order, so the password
    // field still exists when this destructor uses it.
    ForgetPassword forget{password};

    // True from sending the request until it fails. The handlers share this variable by reference,
    // so it must live until the dialog has closed.
    bool busy = false;
    // Exactly as the account's: a uid with a stray blank is not this account.
    const auto check = [typedUid, password, proceed, uid, &busy] {
        proceed->setEnabled(!busy && typedUid->text() == uid && !password->text().isEmpty());
    };
    // Both fields feed the same check, so the order of typing doesn't matter, and an edit during a
    // running request can't turn the button back on.
    QObject::connect(typedUid, &QLineEdit::textChanged, &dialog, check);
    QObject::connect(password, &QLineEdit::textChanged, &dialog, check);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Another account, or none: nothing here is for it any more. A retirement ends this way too.
    QObject::connect(&client, &ChatClient::changed, &dialog, [&client, &dialog, uid] {
        // An empty uid differs too, so this one comparison covers both sign-out and a switch of
        // account.
        if (client.uid() != uid)
            dialog.reject();
    });
    QObject::connect(&client, &ChatClient::failed, &dialog, [status, check, &busy](const QString& reason) {
        // The signal isn't tied to one request, so a failure that comes while nothing was sent
        // from here is ignored.
        if (!busy)
            return;
        // Cleared before check runs, otherwise the button would stay disabled and the user
        // couldn't try again.
        busy = false;
        status->setText(reason);
        check();
    });
    // The accept button leads here and not to QDialog::accept, so pressing it doesn't close the
    // dialog.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        if (busy || client.uid() != uid)
            return;
        QMessageBox confirm(QMessageBox::Warning, QObject::tr("最后确认"),
                            QObject::tr("永久注销 UID %1？此操作无法撤销。").arg(uid), QMessageBox::Yes | QMessageBox::Cancel,
                            &window);
        confirm.setTextFormat(Qt::PlainText);
        // Pressing Enter straight away cancels instead of retiring the account.
        confirm.setDefaultButton(QMessageBox::Cancel);
        // The account may have changed while the box was open, so a Yes counts only for the uid it
        // named.
        if (confirm.exec() != QMessageBox::Yes || client.uid() != uid)
            return;
        // Set before the call below, so a failure signalled while that call is still running is
        // recognised as this request's. The check that follows then disables the button.
        busy = true;
        check();
        status->setText(QObject::tr("正在核对身份并注销账号…"));
        QString secret = password->text();
        client.logEvent(QStringLiteral("account retirement requested"));
        client.retireAccount(uid, secret);
        wipe(secret);
    });

    // The result isn't read: cancelling, signing out and a completed retirement all end in reject.
    dialog.exec();
}

}

// Sets up the menu, its actions and the signal handlers for one window. The handlers hold the
// client and the window by reference, so the client must outlive the menu.
void installAccountMenu(ChatClient& client, QMainWindow& window)
{
    QMenu* menu = window.menuBar()->addMenu(QObject::tr("账号"));
    menu->setObjectName(QStringLiteral("accountMenu"));
    QAction* ownProfile = menu->addAction(QObject::tr("我的资料和隐私"));
    ownProfile->setObjectName(QStringLiteral("ownProfile"));
    QObject::connect(ownProfile, &QAction::triggered, &window,
                     [&client, &window] { showUserProfile(client, &window, QString(), QString(), true); });

    // The button is looked up by name once, so it must already exist in the window. A window
    // without one gets the menu alone.
    if (auto* mark = window.findChild<QToolButton*>(QStringLiteral("accountMark"))) {
        // The click goes through the menu action, so both ways in open the same profile page.
        QObject::connect(mark, &QToolButton::clicked, ownProfile, &QAction::trigger);
        // Signing in only asks for the profile; the portrait is drawn when profileLoaded answers.
        QObject::connect(&client, &ChatClient::authenticated, mark, [&client] { client.fetchProfile(QString()); });
        // The own picture may reach the cache after the profile, from another device of the account.
        auto shown = std::make_shared<QJsonObject>();
        // The two handlers share the last own profile through shown, which lives as long as either
        // connection. The signal can carry other users' profiles, so only one with the account's
        // uid is kept.
        QObject::connect(&client, &ChatClient::profileLoaded, mark, [&client, mark, shown](const QJsonObject& profile) {
            if (!client.uid().isEmpty() && profile.value(QStringLiteral("uid")).toString() == client.uid())
                *shown = profile;
            showOwnPortrait(client, *mark, profile);
        });
        QObject::connect(&client, &ChatClient::changed, mark, [&client, mark, shown] {
            if (!client.uid().isEmpty()) {
                // Draws again from the kept profile, so a picture that arrived later is picked up
                // without another fetch. When nothing changed, the digest test makes this cheap.
                showOwnPortrait(client, *mark, *shown);
                return;
            }
            *shown = {};
            // Dropping the digest along with the icon makes the next sign-in draw afresh, even for
            // the same account.
            mark->setProperty("ownPortrait", QVariant());
            mark->setIcon(QIcon());
            mark->setToolTip(QObject::tr("个人主页与设置"));
        });
    }

    QAction* devices = menu->addAction(QObject::tr("登录设备"));
    devices->setObjectName(QStringLiteral("deviceManager"));
    QAction* verify = menu->addAction(QObject::tr("核对联系人设备"));
    verify->setObjectName(QStringLiteral("verifyDeviceMenu"));
    QAction* share = menu->addAction(QObject::tr("好友二维码与链接"));
    share->setObjectName(QStringLiteral("myShare"));
    QAction* scan = menu->addAction(QObject::tr("扫码或附近加好友"));
    scan->setObjectName(QStringLiteral("scanFriend"));
    QAction* lookup = menu->addAction(QObject::tr("查找用户"));
    lookup->setObjectName(QStringLiteral("lookupProfile"));
    menu->addSeparator();
    QAction* retirement = menu->addAction(QObject::tr("注销此账号…"));
    retirement->setObjectName(QStringLiteral("retireAccount"));

    QObject::connect(devices, &QAction::triggered, &window, [&client, &window] { showDeviceManager(client, &window); });
    QObject::connect(verify, &QAction::triggered, &window, [&client, &window] { verifyContactDevices(client, &window); });
    QObject::connect(share, &QAction::triggered, &window, [&client, &window] { shareCard(client, &window); });
    QObject::connect(scan, &QAction::triggered, &window, [&client, &window] { addFriendByCode(client, window); });
    QObject::connect(lookup, &QAction::triggered, &window, [&client, &window] { lookupProfile(client, window); });
    QObject::connect(retirement, &QAction::triggered, &window, [&client, &window] { retire(client, window); });

    // Handled by the window and not by the retirement dialog, so the message outlives that dialog.
    // It stays for 10000 milliseconds, ten seconds.
    QObject::connect(&client, &ChatClient::accountRetired, &window, [&window] {
        window.statusBar()->showMessage(QObject::tr("账号已注销，所有设备的登录权限已撤销。"), 10000);
    });
    // Brings the menu in line with the client. It depends on current state alone, so it can run
    // any number of times and from any of its three callers.
    const auto refresh = [&client, menu, devices] {
        const bool signedIn = !client.uid().isEmpty();
        menu->setEnabled(signedIn);
        // Clears the link at sign-out, so the next account to sign in isn't shown the previous
        // one's.
        if (!signedIn)
            client.setProperty(kShareLink, QVariant());
        const int pending = pendingDevices(client);
        // Two pending devices add "(2)" to the label; with none the plain label returns.
        devices->setText(pending > 0 ? QObject::tr("登录设备 (%1)").arg(pending) : QObject::tr("登录设备"));
    };
    // The menu is the context object, so these updates stop when it is destroyed.
    QObject::connect(&client, &ChatClient::changed, menu, refresh);
    // The entry's count is composed here, so no window-wide retranslation can renew it.
    LiveLanguage::follow(*menu, refresh);
    // Sets the first state at once; otherwise the menu would stay enabled while signed out until
    // the first signal.
    refresh();
}
