/*
 * Tests the account menu and the account mark by installing them over a bare window and driving a
 * ChatClient against a test server. The dialogs are modal and block inside trigger() or click(),
 * so a test first registers a watcher and then fires the action; the watcher works inside the
 * dialog's event loop and has to get it closed. Results leave the watcher in captured variables,
 * checked once trigger() returns, next to what the server received and stored. Each test builds
 * its own MenuWindow, so accounts and kept links do not carry over.
 */
#include "screens/accountmenu.h"

#include "conversation/avatar.h"
#include "core/chatclient.h"
#include "screens/qrcodes.h"
#include "server/accountrecords.h"
#include "tests/support/accounts.h"
#include "tests/support/clientrequests.h"
#include "tests/support/directpeer.h"
#include "tests/support/groupfixture.h"
#include "tests/support/modal.h"
#include "tests/support/nearbypeer.h"
#include "tests/support/pictures.h"
#include "tests/support/profile.h"
#include "tests/support/shots.h"
#include "tests/support/showntip.h"
#include "tests/support/testdevice.h"
#include "tests/support/testserver.h"

#include <QDirIterator>
#include <QtTest>
#include <QtWidgets>

#include <memory>

namespace {

// The password the accounts here sign up with. The phrase is odd enough that a match in a file or
// log line is the password and not chance text.
const QString kSecret = QStringLiteral("retire-me 7391 horse");
// The tip the mark has before the menu is installed. Signed in, the mark puts a name in front of
// it; signed out, it must be exactly this again.
const QString kMarkTip = QStringLiteral("个人主页与设置");
// The status text expected when a link is too long for a code: it tells the user to copy the link
// instead.
const QString kTooLong = QStringLiteral("地址过长，请复制好友链接。");

// A missing key gives an empty string, so a match with a non-empty text also proves that the key
// is there.
QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// QImage's comparison fails on a different size or pixel format, so the icon is brought to 64 by
// 64 premultiplied ARGB before it is compared with a portrait.
QImage iconImage(const QToolButton& mark)
{
    return mark.icon().pixmap(QSize(64, 64)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Matches the whole text, including any & mnemonic, so a label has to be in the language the
// dialog is shown in. The first match wins, and no match gives nullptr.
QPushButton* button(QWidget* dialog, const QString& label)
{
    for (QPushButton* each : dialog->findChildren<QPushButton*>())
        if (each->text() == label)
            return each;
    return nullptr;
}

// A bare window with the menu installed over a client of its own on a TestServer; with a mark,
// the window carries a tool button "accountMark" deep in its widgets, as the main window does.
struct MenuWindow {
    // The order of these members matters: they are destroyed in reverse, so the window goes before
    // the client its menu works on, the client before its server, and the profile last.
    TempProfile profile;
    TestServer server;
    ChatClient client;
    QSignalSpy failed{&client, &ChatClient::failed};
    QMainWindow window;
    QToolButton* mark = nullptr;
    QToolButton* other = nullptr;
    QString uid;

    explicit MenuWindow(bool withMark = true)
    {
        server.configure(client);
        auto* centre = new QWidget(&window);
        auto* rail = new QWidget(centre);
        // A second tool button beside the mark. It must keep its empty icon and tip, which catches
        // a menu that takes just any tool button for the mark.
        other = new QToolButton(rail);
        other->setObjectName(QStringLiteral("chatNav"));
        if (withMark) {
            mark = new QToolButton(rail);
            mark->setObjectName(QStringLiteral("accountMark"));
            mark->setToolTip(kMarkTip);
        }
        window.setCentralWidget(centre);
        // The menu is given only the client and the window, so the mark is already in the widget
        // tree, under its object name, by this call.
        installAccountMenu(client, window);
    }
    // The body runs before the members are destroyed, so watchers are stopped while the window and
    // client still exist, also when a failed check leaves a test early.
    ~MenuWindow() { stopModalWatchers(); }

    // Leaves the client signed in and keeps the new uid for later checks. An empty uid means that
    // the sign-up failed.
    bool signUp(const QString& name = QStringLiteral("alice"), const QString& password = kSecret)
    {
        uid = Accounts::signUp(server, client, name, password);
        return !uid.isEmpty();
    }
    QMenu* menu() const { return window.menuBar()->actions().value(0)->menu(); }
    QAction* action(const char* name) const { return window.findChild<QAction*>(QString::fromLatin1(name)); }
    // The link is kept as a dynamic property of the client. An invalid variant means that no link
    // is kept, which is not the same as an empty one.
    QVariant shareLink() const { return client.property("uiShareLink"); }
    // Counts what has reached the server. A request the client has only just begun may not be in
    // it yet, which is why some tests that expect silence use ClientRequests too.
    qsizetype sent(const QString& op) { return server.hooks().requests(op).size(); }
};

// The share card while it is the active modal dialog.
struct Card {
    // A plain pointer, to be used only inside withCard's callback: the dialog may be gone once
    // trigger() returns.
    QDialog* dialog;
    QLabel* qr() const { return dialog->findChild<QLabel*>(QStringLiteral("shareQr")); }
    QLineEdit* link() const { return dialog->findChild<QLineEdit*>(QStringLiteral("shareLink")); }
    QPushButton* rotate() const { return dialog->findChild<QPushButton*>(QStringLiteral("rotateShare")); }
    QPushButton* copy() const { return button(dialog, QStringLiteral("复制链接")); }
    QPushButton* nearby() const { return button(dialog, QStringLiteral("分享给附近设备")); }
    // The status line is found by exclusion, as the first label that is not the code. A further
    // label placed ahead of it in the card would be returned instead.
    QLabel* status() const
    {
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label != qr())
                return label;
        return nullptr;
    }
    bool showsCode() const { return !qr()->pixmap().isNull(); }
    // Rotates, answering the question with `answer`.
    void rotateAnswering(const QString& answer) const
    {
        // The question blocks click(), so its answer has to be arranged beforehand. When click()
        // returns, the server's reply may still be on its way, so callers wait for the link or the
        // failure.
        answerMessageBox(answer);
        rotate()->click();
    }
};

// Runs the share card from the menu; `act` drives it from inside its event loop.
bool withCard(MenuWindow& m, std::function<void(Card&)> act)
{
    // Stays false when no dialog with this title appears. Callers check the result, because a
    // callback that never ran would otherwise pass with all the checks inside it.
    bool opened = false;
    whenDialog(QStringLiteral("我的好友二维码"), [&](QDialog* dialog) {
        opened = true;
        Card card{dialog};
        act(card);
        // A failed check inside act leaves only act, so the card is closed here to let trigger()
        // return. After a sign-out it may already be closed.
        if (dialog->isVisible())
            dialog->reject();
    });
    m.action("myShare")->trigger();
    return opened;
}

// The retirement dialog while it is the active modal dialog.
struct Retire {
    QDialog* dialog;
    QLineEdit* uid() const { return dialog->findChild<QLineEdit*>(QStringLiteral("retireUid")); }
    QLineEdit* password() const { return dialog->findChild<QLineEdit*>(QStringLiteral("retirePassword")); }
    QPushButton* proceed() const { return button(dialog, QStringLiteral("核对并继续")); }
};

// Every file under `folder` and every message the process logged, searched for `secret`.
struct SecretWatch {
    // Static because the handler is a plain function pointer and can capture nothing. Each new
    // watch empties the list, so two watches must not overlap.
    static inline QStringList logged;
    // The handler is installed as this member is initialised, and the one it replaces is kept for
    // the destructor to put back. Messages are stored and not passed on, so they do not show in
    // the test's output while a watch lives.
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        logged.append(message);
    });
    SecretWatch() { logged.clear(); }
    ~SecretWatch() { qInstallMessageHandler(previous); }

    static QStringList filesHolding(const QString& folder, const QString& secret)
    {
        QStringList found;
        // Without the Hidden and System flags the iterator would pass over dot files and special
        // entries, and a password in one of them would go unnoticed.
        QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            // A QString holds UTF-16, so its raw bytes could end up in a file as they are. Both
            // forms are searched: "ab" is 61 62 in UTF-8, but 61 00 62 00 in UTF-16 on a
            // little-endian machine.
            const QByteArray wide(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
            if (bytes.contains(secret.toUtf8()) || bytes.contains(wide))
                found << file.fileName();
        }
        return found;
    }
};

}

class TestAccountMenu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // sodium_init returns 0 the first time, 1 when the library is already set up and -1 on
    // failure, so both 0 and 1 are good.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }
    // Runs after each data row, even one that failed half-way, so no watcher lives on to catch a
    // dialog of the next.
    void cleanup() { stopModalWatchers(); }

    // The menu and, only where the window has one, the mark follow sign-in and sign-out.
    void menuAndMarkFollowTheSession_data()
    {
        QTest::addColumn<bool>("withMark");
        QTest::newRow("window with the mark") << true;
        QTest::newRow("window without it") << false;
    }
    void menuAndMarkFollowTheSession()
    {
        QFETCH(bool, withMark);
        MenuWindow m(withMark);
        QVERIFY(m.server.ok());
        QCOMPARE(m.window.menuBar()->actions().size(), 1);
        QCOMPARE(m.menu()->title(), QStringLiteral("账号"));
        QStringList entries;
        // Order, object names and texts go into one list, so an entry that is moved, renamed,
        // added or missing fails the comparison.
        for (QAction* a : m.menu()->actions())
            entries << (a->isSeparator() ? QStringLiteral("-") : a->objectName() + u'=' + a->text());
        QCOMPARE(entries, (QStringList{"ownProfile=我的资料和隐私", "deviceManager=登录设备", "verifyDeviceMenu=核对联系人设备",
                                       "myShare=好友二维码与链接", "scanFriend=扫码或附近加好友", "lookupProfile=查找用户", "-",
                                       QStringLiteral("retireAccount=注销此账号") + QChar(0x2026)}));
        QVERIFY(!m.menu()->isEnabled());
        QVERIFY(!m.menu()->menuAction()->isEnabled());
        if (withMark)
            QVERIFY(m.mark->icon().isNull());

        // Created before the sign-up, so that the requests the sign-up sets off are followed too.
        ClientRequests began(m.client);
        QVERIFY(m.signUp());
        QVERIFY(m.menu()->isEnabled());
        if (withMark) {
            QTRY_VERIFY(!m.mark->icon().isNull());
            QCOMPARE(shownTip(m.mark->toolTip()), QStringLiteral("alice · 个人主页与设置"));
            QCOMPARE(text(m.server.hooks().requests("profile_get").last(), "identity"), "uid:" + m.uid);
        } else {
            // Nothing fetches the own profile for a mark that is not there.
            QTRY_VERIFY(began.idle());
            // Counted only once the client has nothing under way, so a fetch still travelling to
            // the server cannot be missed.
            QCOMPARE(m.sent("profile_get"), 0);
        }
        QVERIFY(m.other->icon().isNull());
        QVERIFY(m.other->toolTip().isEmpty());

        // Sets a link as if the card had made one earlier in the session. The sign-out must drop
        // it, or the next account on this client would be shown a link that is not its own.
        m.client.setProperty("uiShareLink", QStringLiteral("zendra://earlier"));
        m.client.logout();
        QTRY_VERIFY(!m.menu()->isEnabled());
        QVERIFY(!m.shareLink().isValid());
        if (withMark) {
            // Checked without waiting: by the time the menu is disabled, the mark must be back to
            // its first state.
            QVERIFY(m.mark->icon().isNull());
            QCOMPARE(m.mark->toolTip(), kMarkTip);
        }
    }

    // Each entry opens its dialog over the window.
    void entriesOpenTheirDialogs_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("title");
        QTest::newRow("own profile") << "ownProfile" << "我的资料和隐私";
        QTest::newRow("devices") << "deviceManager" << "登录设备";
        QTest::newRow("contact devices") << "verifyDeviceMenu" << "核对联系人设备";
        QTest::newRow("share card") << "myShare" << "我的好友二维码";
    }
    void entriesOpenTheirDialogs()
    {
        QFETCH(QString, entry);
        QFETCH(QString, title);
        MenuWindow m;
        QVERIFY(m.signUp());
        // Stays null unless a dialog with the expected title opens, so the one comparison at the
        // end checks both that it opened and that it belongs to this window.
        QWidget* parent = nullptr;
        whenDialog(title, [&](QDialog* dialog) {
            parent = dialog->parentWidget();
            dialog->reject();
        });
        m.action(qPrintable(entry))->trigger();
        QCOMPARE(parent, &m.window);
    }

    // After a new sign-in the own profile may come before the contacts that say which picture is
    // current: the mark draws the picture once they are in, with no further profile.
    void markTakesThePictureOnceKnown()
    {
        MenuWindow m;
        QVERIFY(m.signUp());
        const QByteArray png = Pictures::encode(Pictures::filled(64, 64, Qt::red));
        m.client.updateProfile({{"avatar", QString::fromLatin1(png.toBase64())}});
        QTRY_VERIFY(!m.client.avatarPng(m.uid).isEmpty());
        // The expected icon is drawn from the bytes the client holds, not from the uploaded ones.
        // The last argument is the low byte of the uid's hash, 0 to 255; the fixed seed 0 gives
        // the same value for the same uid.
        const QImage picture = Avatar::roundPortrait(QStringLiteral("alice"), m.client.avatarPng(m.uid), qHash(m.uid, 0) & 0xff);
        QTRY_COMPARE(iconImage(*m.mark), picture);

        m.client.logout();
        QTRY_VERIFY(m.mark->icon().isNull());
        // Holds the contacts reply back for 500 ms, so the profile can arrive first. The count of
        // one at the end then shows that the picture came with the contacts and not with a second
        // profile.
        m.server.hooks().setDelay(QStringLiteral("contacts"), 500);
        QSignalSpy loaded(&m.client, &ChatClient::profileLoaded);
        QVERIFY(Accounts::signIn(m.client, QStringLiteral("username:alice"), kSecret));
        QTRY_VERIFY(!loaded.isEmpty());
        QTRY_COMPARE(iconImage(*m.mark), picture);
        QCOMPARE(loaded.size(), 1);
    }

    // The mark shows the nickname trimmed, else the user name, drawn as the profile dialog
    // draws this uid; another account's profile leaves it alone.
    void markShowsTheOwnName_data()
    {
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no nickname") << "" << "alice";
        QTest::newRow("blanks fall back to the user name") << "   " << "alice";
        QTest::newRow("trimmed") << "  Ali Ce  " << "Ali Ce";
        // Qt may read a tool tip as rich text, so tags and entities in a nickname have to come out
        // as they were typed and not as formatting.
        QTest::newRow("markup is text") << "<b>Al</b>&amp;" << "<b>Al</b>&amp;";
    }
    void markShowsTheOwnName()
    {
        QFETCH(QString, nickname);
        QFETCH(QString, shown);
        MenuWindow m;
        m.uid = Accounts::registerUser(m.server, m.client, QStringLiteral("alice"), kSecret);
        QVERIFY(!m.uid.isEmpty());
        // The nickname is put into the server's record before the sign-in, so the first own
        // profile the client loads already has it.
        QJsonObject account = AccountRecords::find(m.server.state(), m.uid);
        account.insert(QStringLiteral("nickname"), nickname);
        AccountRecords::put(m.server.state(), account);
        QSignalSpy loaded(&m.client, &ChatClient::profileLoaded);
        QVERIFY(Accounts::signIn(m.client, QStringLiteral("username:alice"), kSecret));
        QTRY_VERIFY(!loaded.isEmpty());
        QCOMPARE(shownTip(m.mark->toolTip()), shown + QStringLiteral(" · 个人主页与设置"));
        // Without picture bytes the portrait rests on the name and the uid's hash, so the icon
        // must use the same trimmed or fallback name as the tip.
        const QImage portrait = Avatar::roundPortrait(shown, QByteArray(), qHash(m.uid, 0) & 0xff);
        QCOMPARE(iconImage(*m.mark), portrait);

        // Another account's profile comes in through the same signal, so the mark has to tell by
        // the uid whether it is its own.
        DirectPeer bob(m.server, QStringLiteral("bob"));
        loaded.clear();
        m.client.fetchProfile("uid:" + bob.uid);
        QVERIFY(loaded.wait(10000));
        // Shows that bob's profile did arrive. Without this, an unchanged mark would prove
        // nothing.
        QCOMPARE(text(loaded.last().at(0).toJsonObject(), "uid"), bob.uid);
        QCOMPARE(shownTip(m.mark->toolTip()), shown + QStringLiteral(" · 个人主页与设置"));
        QCOMPARE(iconImage(*m.mark), portrait);

        // Clicking the mark opens the own profile, as the menu's first entry does.
        QSignalSpy own(m.action("ownProfile"), &QAction::triggered);
        bool opened = false;
        whenDialog(QStringLiteral("我的资料和隐私"), [&](QDialog* dialog) {
            opened = true;
            dialog->reject();
        });
        m.mark->click();
        QVERIFY(opened);
        // Exactly one trigger shows that the click goes through the menu's action and does not
        // open the dialog in a way of its own.
        QCOMPARE(own.size(), 1);
    }

    // Devices waiting for approval, of either pairing version, show in the entry.
    void waitingDevicesAreCounted()
    {
        MenuWindow m;
        QVERIFY(m.signUp());
        QAction* devices = m.action("deviceManager");
        QCOMPARE(devices->text(), QStringLiteral("登录设备"));
        TestDevice older(m.server), newer(m.server);
        QString key;
        // Both devices prove the password for alice's account and are left unapproved, one with
        // pairing version 1 and one with version 2. If either version were passed over, the entry
        // would show 1 and not 2.
        QVERIFY(!Accounts::provePending(m.server, older.client, QStringLiteral("alice"), 1, key, kSecret).isEmpty());
        QVERIFY(!Accounts::provePending(m.server, newer.client, QStringLiteral("alice"), 2, key, kSecret).isEmpty());
        m.client.refresh();
        QTRY_COMPARE(devices->text(), QStringLiteral("登录设备 (2)"));

        // The count stays in the entry when the language changes while the window is open.
        struct English : QTranslator {
            // Translates just the text with the count, under the context that QObject::tr uses. A
            // null string tells Qt that there is no translation, so other texts stay as they are.
            QString translate(const char* context, const char* source, const char*, int) const override
            {
                return qstrcmp(context, "QObject") == 0 && QString::fromUtf8(source) == QStringLiteral("登录设备 (%1)")
                    ? QStringLiteral("Signed-in devices (%1)")
                    : QString();
            }
            // A QTranslator with no file loaded counts as empty, and Qt announces no language
            // change when an empty one is installed. Without this override the entry would not be
            // told to update.
            bool isEmpty() const override { return false; }
        } english;
        QCoreApplication::installTranslator(&english);
        QTRY_COMPARE(devices->text(), QStringLiteral("Signed-in devices (2)"));
        // Removing the translator is a language change too, so the entry must return to the first
        // text with its count intact.
        QCoreApplication::removeTranslator(&english);
        QTRY_COMPARE(devices->text(), QStringLiteral("登录设备 (2)"));
    }

    // From an empty card to a confirmed link and its code; a later rotation kills the earlier
    // link on the server; a declined question sends nothing; a sign-out closes the card.
    void shareCardRotatesTheLink()
    {
        MenuWindow m;
        QVERIFY(m.signUp());
        QString first, second;
        bool closed = false;
        // The whole life of the card runs inside this callback, in the event loop of the one
        // trigger() call, so replies from the server still arrive while it waits.
        QVERIFY(withCard(m, [&](Card& card) {
            QCOMPARE(card.dialog->parentWidget(), &m.window);
            QVERIFY(card.link()->isReadOnly());
            QVERIFY(card.link()->text().isEmpty());
            QVERIFY(!card.showsCode());
            QVERIFY(!card.copy()->isEnabled());
            QVERIFY(!card.nearby()->isEnabled());
            QCOMPARE(card.status()->textFormat(), Qt::PlainText);

            QString asked;
            answerMessageBox(QStringLiteral("&No"), &asked);
            // Follows requests from the client's side. A declined question must not even begin
            // one, and the server's count could not yet show a request that had just left.
            ClientRequests rotations(m.client);
            card.rotate()->click();
            // The question warns that links and codes shared earlier stop working at once, which
            // the previews after the card has closed confirm.
            QCOMPARE(asked, QStringLiteral("生成新的好友链接和二维码？此前分享的链接和二维码会立即失效。"));
            QCOMPARE(rotations.begun("share_rotate"), 0);

            card.rotateAnswering(QStringLiteral("&Yes"));
            QTRY_VERIFY(!card.link()->text().isEmpty());
            first = card.link()->text();
            QVERIFY(first.startsWith(QStringLiteral("zendra://")));
            QCOMPARE(m.shareLink().toString(), first);
            QVERIFY(card.showsCode());
            // Reads the code back from the picture, so it is known to carry exactly the link in
            // the field and not merely to be there.
            QCOMPARE(Pairing::decodeImage(card.qr()->pixmap().toImage()), first);
            QVERIFY(card.copy()->isEnabled() && card.nearby()->isEnabled());
            saveShot(card.dialog, QStringLiteral("share-card"));

            card.rotateAnswering(QStringLiteral("&Yes"));
            QTRY_VERIFY(card.link()->text() != first);
            second = card.link()->text();
            // Read without waiting: once the field shows the new link, the code must have changed
            // with it.
            QCOMPARE(Pairing::decodeImage(card.qr()->pixmap().toImage()), second);

            m.client.logout();
            QTRY_VERIFY(!card.dialog->isVisible());
            // Reached only when the card has closed, since a failed wait leaves the callback
            // before this line.
            closed = true;
        }));
        QVERIFY(closed);
        QVERIFY(!m.shareLink().isValid());

        // Only the newer link still names the account.
        QVERIFY(Accounts::signIn(m.client, QStringLiteral("username:alice"), kSecret));
        QSignalSpy preview(&m.client, &ChatClient::friendLinkPreview);
        m.failed.clear();
        m.client.previewFriendLink(first);
        QVERIFY(m.failed.wait(10000));
        // The older link must end in a failure and nothing else; a preview beside the failure
        // would mean that the server still knows the link.
        QVERIFY(preview.isEmpty());
        m.client.previewFriendLink(second);
        QVERIFY(preview.wait(10000));
        QCOMPARE(preview.last().at(1).toString(), m.uid);
    }

    // A failure stays in the card's status line through a later successful rotation.
    void aFailureOutlivesALaterRotation()
    {
        MenuWindow m;
        QVERIFY(m.signUp());
        // The fixed refusal answers each rotation until clearReply, so the first attempt fails and
        // the next one reaches the server's real handling.
        m.server.hooks().setReply(QStringLiteral("share_rotate"),
                                  {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("invalid_input")}});
        QVERIFY(withCard(m, [&](Card& card) {
            m.failed.clear();
            card.rotateAnswering(QStringLiteral("&Yes"));
            QTRY_VERIFY(!m.failed.isEmpty());
            // The expected text is taken from the client's own signal, so the card has to show
            // that reason and not a wording of its own.
            const QString reason = m.failed.last().at(0).toString();
            QVERIFY(!reason.isEmpty());
            QCOMPARE(card.status()->text(), reason);
            m.server.hooks().clearReply(QStringLiteral("share_rotate"));
            card.rotateAnswering(QStringLiteral("&Yes"));
            QTRY_VERIFY(card.showsCode());
            QCOMPARE(card.status()->text(), reason);
        }));
    }

    // The link is kept only by a card that is open when it arrives.
    void aReplyAfterTheCardClosedIsNotKept()
    {
        MenuWindow m;
        QVERIFY(m.signUp());
        m.server.hooks().setDelay(QStringLiteral("share_rotate"), 300);
        QSignalSpy ready(&m.client, &ChatClient::shareReady);
        // The callback returns right after the click and withCard then rejects the card, while the
        // reply is still held back for 300 ms.
        QVERIFY(withCard(m, [&](Card& card) { card.rotateAnswering(QStringLiteral("&Yes")); }));
        QVERIFY(!m.shareLink().isValid());
        // The check before this line passes simply because no reply has come. Only the one after
        // shareReady shows that the closed card left the link alone.
        QVERIFY(ready.wait(10000));
        QVERIFY(!m.shareLink().isValid());
    }

    // The card shows the kept link; one too long for a code is still copied and offered nearby.
    void keptLinksAreShownCopiedAndShared_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("code");
        QTest::newRow("fits a code") << QStringLiteral("zendra://127.0.0.1:1/add/x") << true;
        // The 25 characters in front and the 2100 after them make 2125 bytes, too long for a code
        // and also past the 2048 bytes up to which the nearby chooser is expected.
        QTest::newRow("too long for a code") << QStringLiteral("zendra://127.0.0.1:1/add/") + QString(2100, u'x') << false;
    }
    void keptLinksAreShownCopiedAndShared()
    {
        QFETCH(QString, link);
        QFETCH(bool, code);
        // Declared before the window, so the nearby setup is there before the client is made and
        // outlives it.
        NearbyWorld world;
        MenuWindow m;
        QVERIFY(m.signUp());
        m.client.setProperty("uiShareLink", link);
        QVERIFY(withCard(m, [&](Card& card) {
            QCOMPARE(card.link()->text(), link);
            QCOMPARE(card.showsCode(), code);
            QCOMPARE(card.status()->text(), code ? QString() : kTooLong);
            // Emptied first, so a text left by an earlier row or program cannot pass for the
            // copied link.
            QGuiApplication::clipboard()->clear();
            card.copy()->click();
            QCOMPARE(QGuiApplication::clipboard()->text(), link);
            QVERIFY(card.nearby()->isEnabled());
            // The nearby chooser opens over the card for a link that may travel nearby at all.
            QWidget* chooserParent = nullptr;
            // The pointer becomes null if the timer has already been deleted, so the delete
            // further down is harmless whether or not a chooser appeared.
            QPointer<QTimer> watch = whenDialog(QStringLiteral("附近设备"), [&](QDialog* chooser) {
                chooserParent = chooser->parentWidget();
                chooser->reject();
            }, 1000);
            card.nearby()->click();
            // The first row's link has 26 bytes, so the chooser must have opened over the card.
            // For the row of 2125 bytes, whether it opened is left unchecked.
            if (link.toUtf8().size() <= 2048)
                QCOMPARE(chooserParent, card.dialog);
            // If no chooser came, the watch may still be waiting. It refers to a local variable of
            // this callback and must go before that variable does.
            delete watch;
        }));
        // Showing, copying and sharing only read the kept link.
        QCOMPARE(m.shareLink().toString(), link);
    }

    // A friend link read by the code dialog opens the add-friend dialog on it; the request names
    // where the link came from.
    void aReadLinkOpensTheAddFriendDialog_data()
    {
        QTest::addColumn<bool>("nearby");
        QTest::newRow("pasted") << false;
        QTest::newRow("from a nearby device") << true;
    }
    void aReadLinkOpensTheAddFriendDialog()
    {
        QFETCH(bool, nearby);
        NearbyWorld world;
        // With NFC off, the reader's nearby button is looked up below under a label that names
        // Bluetooth alone.
        world.nfc.enabled = false;
        MenuWindow m;
        QVERIFY(m.signUp());
        DirectPeer bob(m.server, QStringLiteral("bob"));
        QSignalSpy ready(&bob.client, &ChatClient::shareReady);
        bob.client.rotateShare();
        QVERIFY(ready.wait(10000));
        const QString link = ready.first().at(0).toString();

        // Declared outside the watchers because the hand-over happens later, inside trigger(). It
        // stays null for the pasted row, where it is not used.
        std::unique_ptr<NearbySender> sender;
        if (nearby)
            sender = std::make_unique<NearbySender>(link);
        // Both watchers are registered before the action fires, since reader and add-friend dialog
        // open one after the other within a single trigger(). Each is recognised by a widget it
        // contains, not by its title: the reader by its input field, the other by its submit
        // button.
        whenModalWidget([](QWidget* modal) { return modal->findChild<QLineEdit*>(QStringLiteral("pairingInput")); },
                        [&](QWidget* reader) {
                            QCOMPARE(reader->windowTitle(), QStringLiteral("添加好友"));
                            if (nearby) {
                                // Registered from inside the reader's watcher and before the click
                                // on its nearby button, because that click may not return until
                                // the chooser has closed.
                                whenDialog(QStringLiteral("附近设备"), [&](QDialog* chooser) {
                                    chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                                    sender->handOverInNextDialog();
                                });
                                button(reader, QStringLiteral("附近设备 · 蓝牙"))->click();
                                // In this row the link comes from the sender, so nothing is typed
                                // and the reader's OK button is left alone.
                                return;
                            }
                            reader->findChild<QLineEdit*>(QStringLiteral("pairingInput"))->setText(link);
                            reader->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                        },
                        10000);
        QString searched;
        bool asked = false;
        whenModalWidget([](QWidget* modal) { return modal->findChild<QPushButton*>(QStringLiteral("submitFriend")); },
                        [&](QWidget* finder) {
                            searched = finder->findChild<QLineEdit*>(QStringLiteral("friendSearch"))->text();
                            auto* submit = finder->findChild<QPushButton*>(QStringLiteral("submitFriend"));
                            // The button may become usable only after the link has been looked up
                            // on the server. The wait keeps the event loop running, so that reply
                            // can arrive.
                            QTRY_VERIFY(submit->isVisible() && submit->isEnabled());
                            submit->click();
                            // The dialog is closed only after the server has the request, so
                            // reading the last request after trigger() finds one.
                            QTRY_VERIFY(!m.server.hooks().requests(QStringLiteral("request")).isEmpty());
                            asked = true;
                            static_cast<QDialog*>(finder)->reject();
                        },
                        20000);
        m.action("scanFriend")->trigger();
        QVERIFY(asked);
        QCOMPARE(searched, link);
        const QJsonObject request = m.server.hooks().requests(QStringLiteral("request")).last();
        QCOMPARE(text(request, "peer"), bob.uid);
        // The link is the same in both rows; only the way it came in decides between "nearby" and
        // "share".
        QCOMPARE(text(request, "source"), nearby ? QStringLiteral("nearby") : QStringLiteral("share"));
    }

    // The lookup takes the trimmed text; blanks, or a cancel, open nothing.
    void lookupTakesTheTrimmedText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("identity");
        QTest::newRow("surrounding blanks") << " bob " << "bob";
        QTest::newRow("only blanks") << "   " << "";
        // A null string marks the row that cancels. It differs from the row of blanks, which is
        // typed in and accepted but trims to nothing.
        QTest::newRow("cancelled") << QString() << "";
    }
    void lookupTakesTheTrimmedText()
    {
        QFETCH(QString, typed);
        QFETCH(QString, identity);
        MenuWindow m;
        QVERIFY(m.signUp());
        DirectPeer bob(m.server, QStringLiteral("bob"));
        // The own profile may have been fetched for the mark already, so the later checks look for
        // a count above this one and not above zero.
        const qsizetype fetched = m.sent("profile_get");
        ClientRequests began(m.client);
        QString title, label;
        whenModal<QInputDialog>([&](QInputDialog* dialog) {
            title = dialog->windowTitle();
            label = dialog->labelText();
            if (typed.isNull())
                dialog->reject();
            else {
                dialog->setTextValue(typed);
                dialog->accept();
            }
        });
        bool shown = false;
        QPointer<QTimer> profile = whenDialog(QStringLiteral("用户资料"), [&](QDialog* dialog) {
            shown = true;
            // The dialog can be up before its request reaches the server. Waiting here makes the
            // last profile_get below the one for the typed name.
            QTRY_VERIFY(m.sent("profile_get") > fetched);
            dialog->reject();
        }, identity.isEmpty() ? 300 : 10000);
        m.action("lookupProfile")->trigger();
        QCOMPARE(title, QStringLiteral("查找用户"));
        QCOMPARE(label, QStringLiteral("准确的用户名或 UID"));
        QCOMPARE(shown, !identity.isEmpty());
        if (identity.isEmpty()) {
            QCOMPARE(began.begun("profile_get"), 0);
            QCOMPARE(m.sent("profile_get"), fetched);
        } else {
            QCOMPARE(text(m.server.hooks().requests("profile_get").last(), "identity"), identity);
        }
        // When nothing was looked up, the watch has had no dialog to catch. It is removed before
        // the variables it refers to go out of scope.
        delete profile;
    }

    // A name that names no one is said so; no empty profile opens for it.
    void lookupOfNoOneSaysSo()
    {
        MenuWindow m;
        QVERIFY(m.signUp());
        whenModal<QInputDialog>([](QInputDialog* dialog) {
            dialog->setTextValue(QStringLiteral("nobody-here"));
            dialog->accept();
        });
        bool profileShown = false;
        // Expected not to fire. If an empty profile did open, this watch would record it and close
        // it, so the test would fail instead of hanging in trigger().
        QPointer<QTimer> profile = whenDialog(QStringLiteral("用户资料"), [&](QDialog* dialog) {
            profileShown = true;
            dialog->reject();
        }, 10000);
        QString said;
        Qt::TextFormat format = Qt::AutoText;
        // The notice comes only after the server has answered, so this watch is given 10 seconds,
        // and it is registered before the action because the lookup blocks.
        whenModal<QMessageBox>([&](QMessageBox* box) {
            said = box->text();
            format = box->textFormat();
            box->accept();
        }, 10000);
        m.action("lookupProfile")->trigger();
        QCOMPARE(said, QStringLiteral("未找到该账号"));
        QCOMPARE(format, Qt::PlainText);
        QVERIFY(!profileShown);
        QCOMPARE(text(m.server.hooks().requests("profile_get").last(), "identity"), QStringLiteral("nobody-here"));
        delete profile;
    }

    // "核对并继续" needs the uid exactly as the account's and a password; a cancel sends nothing
    // and leaves the password field empty.
    void retirementNeedsTheExactUid_data()
    {
        QTest::addColumn<QString>("typedUid");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("enabled");
        // The uid is not known until the sign-up, so the rows write "=" in its place. With the uid
        // 123, the row "= " types "123 " and must leave the button disabled.
        QTest::newRow("exact uid and a password") << "=" << "pw" << true;
        QTest::newRow("a trailing blank") << "= " << "pw" << false;
        QTest::newRow("a leading blank") << " =" << "pw" << false;
        QTest::newRow("no password") << "=" << "" << false;
        QTest::newRow("no uid") << "" << "pw" << false;
    }
    void retirementNeedsTheExactUid()
    {
        QFETCH(QString, typedUid);
        QFETCH(QString, password);
        QFETCH(bool, enabled);
        MenuWindow m;
        QVERIFY(m.signUp());
        typedUid.replace(u'=', m.uid);
        // Taken after the sign-up, so that its own login does not count as one sent by the dialog.
        const qsizetype logins = m.sent("login");
        // Starts out non-empty, so the final check for an empty password fails if the dialog never
        // ran.
        QString lastPassword = QStringLiteral("unchanged");
        bool opened = false;
        whenDialog(QStringLiteral("永久注销账号"), [&](QDialog* dialog) {
            opened = true;
            Retire r{dialog};
            QCOMPARE(dialog->objectName(), QStringLiteral("retireDialog"));
            // Asked for without a name, findChild returns the first label it meets, so the warning
            // has to come before any other label in the dialog.
            auto* warning = dialog->findChild<QLabel*>();
            QVERIFY(warning->text().startsWith(QStringLiteral("当前 UID %1。注销后").arg(m.uid)));
            QCOMPARE(warning->textFormat(), Qt::PlainText);
            QCOMPARE(r.password()->echoMode(), QLineEdit::Password);
            QVERIFY(!r.proceed()->isEnabled());
            r.uid()->setText(typedUid);
            r.password()->setText(password);
            // Read directly because textChanged tells only of changes: in the row without a
            // password the field is empty before and after setText.
            lastPassword = r.password()->text();
            // The field may be gone when trigger() returns, so its latest text is kept out here. A
            // dialog that closed without clearing it would leave "pw" behind.
            QObject::connect(r.password(), &QLineEdit::textChanged, [&](const QString& now) { lastPassword = now; });
            QCOMPARE(r.proceed()->isEnabled(), enabled);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        });
        m.action("retireAccount")->trigger();
        QVERIFY(opened);
        QVERIFY(lastPassword.isEmpty());
        QCOMPARE(m.sent("login"), logins);
    }

    // Whatever ends the session while the dialog or the last question is open, confirming then
    // retires nothing.
    void aSessionChangeStopsRetirement_data()
    {
        QTest::addColumn<bool>("atQuestion");
        QTest::addColumn<bool>("switchAccount");
        QTest::newRow("signed out in the dialog") << false << false;
        QTest::newRow("switched in the dialog") << false << true;
        QTest::newRow("signed out at the question") << true << false;
        QTest::newRow("switched at the question") << true << true;
    }
    void aSessionChangeStopsRetirement()
    {
        QFETCH(bool, atQuestion);
        QFETCH(bool, switchAccount);
        MenuWindow m;
        // Bob is registered first and alice signs up second, so m.uid names alice and the session
        // the dialog opens in is hers.
        QVERIFY(!Accounts::registerUser(m.server, m.client, QStringLiteral("bob"), kSecret).isEmpty());
        QVERIFY(m.signUp());
        QSignalSpy retired(&m.client, &ChatClient::accountRetired);
        // Signing in as bob leaves the client with a valid session that belongs to someone else,
        // so checking merely that somebody is signed in would not stop the retirement.
        const auto change = [&] {
            m.client.logout();
            if (switchAccount)
                QVERIFY(Accounts::signIn(m.client, QStringLiteral("username:bob"), kSecret));
        };
        QString lastPassword = QStringLiteral("unchanged");
        bool asked = false;
        whenDialog(QStringLiteral("永久注销账号"), [&](QDialog* dialog) {
            Retire r{dialog};
            QObject::connect(r.password(), &QLineEdit::textChanged, [&](const QString& now) { lastPassword = now; });
            r.uid()->setText(m.uid);
            r.password()->setText(kSecret);
            // Here the session ends before the button is pressed, with the right uid and password
            // already typed. No question may follow, so asked has to stay false.
            if (!atQuestion)
                change();
            whenModal<QMessageBox>([&](QMessageBox* box) {
                asked = true;
                // Here the session ends while the question is on screen, and Yes is still pressed
                // afterwards. The session therefore has to be checked again after the answer and
                // not only before the question.
                if (atQuestion)
                    change();
                box->button(QMessageBox::Yes)->click();
            });
            r.proceed()->click();
        });
        const qsizetype logins = m.sent("login");
        ClientRequests began(m.client);
        m.action("retireAccount")->trigger();
        QCOMPARE(asked, atQuestion);
        QVERIFY(lastPassword.isEmpty());
        QCOMPARE(began.begun("account_delete"), 0);
        // Nothing may have begun by now, and once the client is idle the server must not have seen
        // a deletion either, which also rules out one sent late.
        QTRY_VERIFY(began.idle());
        QCOMPARE(m.sent("account_delete"), 0);
        // Switching to bob makes one login and signing out makes none, so a higher count would
        // mean that the typed password had been sent as well.
        QCOMPARE(m.sent("login"), logins + (switchAccount ? 1 : 0));
        QVERIFY(retired.isEmpty());
        // The final proof is alice's record, which must still be on the server.
        QVERIFY(!AccountRecords::find(m.server.state(), m.uid).isEmpty());
    }

    // Confirmed, the account goes on the server and the notice shows. A refusal (a group with
    // another member, a wrong password) shows in the dialog, which keeps what was typed. The
    // password stays out of every file and log either way.
    void retirementEndToEnd_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("retired") << QStringLiteral("retired");
        QTest::newRow("owns a group with a member") << QStringLiteral("group");
        QTest::newRow("a wrong password") << QStringLiteral("password");
    }
    void retirementEndToEnd()
    {
        QFETCH(QString, outcome);
        // Declared before the window, so it also catches what is logged while the client is being
        // made and while it is being destroyed.
        SecretWatch watch;
        MenuWindow m;
        QVERIFY(m.signUp());
        if (outcome == QLatin1String("group")) {
            // The peer is needed only for its account. It goes at the end of this block, while the
            // group stays on the server with alice as owner and bob as its other member.
            DirectPeer bob(m.server, QStringLiteral("bob"));
            GroupFixture::make(m.server, m.uid, {bob.uid});
        }
        // Copies of their own: the dialog wipes what it was given, and nothing shared with kSecret may go with it.
        const QString typed = outcome == QLatin1String("password") ? QStringLiteral("not the password at all")
                                                                   : QString(kSecret.constData(), kSecret.size());
        QSignalSpy retired(&m.client, &ChatClient::accountRetired);
        m.failed.clear();
        QString lastPassword = QStringLiteral("unchanged");
        QString question, shownFailure, keptUid, keptPassword;
        QMessageBox::StandardButton preset = QMessageBox::NoButton;
        whenDialog(QStringLiteral("永久注销账号"), [&](QDialog* dialog) {
            Retire r{dialog};
            QObject::connect(r.password(), &QLineEdit::textChanged, [&](const QString& now) { lastPassword = now; });
            r.uid()->setText(m.uid);
            r.password()->setText(typed);
            saveShot(dialog, QStringLiteral("retire-dialog"));
            // Registered before the button is pressed, because the question blocks that click
            // until it is answered.
            whenModal<QMessageBox>([&](QMessageBox* box) {
                question = box->windowTitle() + u'|' + box->text();
                // The preselected button is recorded because it is the one the Enter key would
                // press; it must be Cancel, so a stray key does not retire the account.
                preset = box->standardButton(box->defaultButton());
                QCOMPARE(box->textFormat(), Qt::PlainText);
                box->button(QMessageBox::Yes)->click();
            });
            r.proceed()->click();
            if (outcome == QLatin1String("retired"))
                return; // the session's end closes the dialog
            auto* status = dialog->findChild<QLabel*>(QStringLiteral("retireStatus"));
            // The refusal is complete when the client has reported it and the button can be
            // pressed again. Status text read any earlier might not be the final one.
            QTRY_VERIFY(!m.failed.isEmpty() && r.proceed()->isEnabled());
            shownFailure = status->text();
            QCOMPARE(status->textFormat(), Qt::PlainText);
            keptUid = r.uid()->text();
            // Copied character by character, since a plain QString copy would share its buffer
            // with the field and could be wiped along with it when the dialog closes.
            keptPassword = QString(r.password()->text().constData(), r.password()->text().size());
            QVERIFY(dialog->isVisible());
            // A refusal leaves the dialog open, so it has to be closed here for trigger() to
            // return.
            dialog->reject();
        });
        m.action("retireAccount")->trigger();
        QCOMPARE(question, QStringLiteral("最后确认|永久注销 UID %1？此操作无法撤销。").arg(m.uid));
        QCOMPARE(preset, QMessageBox::Cancel);
        // Holds for each outcome: the field is emptied whether the end of the session or the
        // reject closed the dialog.
        QVERIFY(lastPassword.isEmpty());

        if (outcome != QLatin1String("retired")) {
            // The owner of a group is told to hand it over or dissolve it first. For a wrong
            // password the dialog repeats the text the client reported.
            if (outcome == QLatin1String("group"))
                QCOMPARE(shownFailure, QStringLiteral("请先转让或解散你拥有的多人群，再注销账号。"));
            else
                QCOMPARE(shownFailure, m.failed.first().at(0).toString());
            QVERIFY(!shownFailure.isEmpty());
            QCOMPARE(keptUid, m.uid);
            QCOMPARE(keptPassword, typed);
            QVERIFY(retired.isEmpty());
            QVERIFY(!AccountRecords::find(m.server.state(), m.uid).isEmpty());
            QVERIFY(!m.client.uid().isEmpty());
        } else {
            // The signal may come after the dialog has closed, so it is waited for before the
            // server's record and the client's state are looked at.
            QTRY_COMPARE(retired.size(), 1);
            QVERIFY(AccountRecords::find(m.server.state(), m.uid).isEmpty());
            QVERIFY(m.client.uid().isEmpty());
            QVERIFY(!m.menu()->isEnabled());
            // The notice is on the window's status bar because the dialog is gone by then. It says
            // that the account is retired and that its devices are signed out for good.
            QCOMPARE(m.window.statusBar()->currentMessage(), QStringLiteral("账号已注销，所有设备的登录权限已撤销。"));
        }

        QFile log(QDir(m.profile.path()).filePath(QStringLiteral("client.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Shows that the client's log lies in the searched folder and was written during this
        // attempt. Otherwise, finding no password there would prove little.
        QVERIFY(log.readAll().contains("account retirement requested"));
        // The comparison is with an empty list, so a failure can name a file that holds the
        // password.
        QCOMPARE(SecretWatch::filesHolding(m.profile.path(), kSecret), QStringList());
        for (const QString& line : SecretWatch::logged)
            QVERIFY2(!line.contains(kSecret), qPrintable(line));
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestAccountMenu)
#include "tst_accountmenu.moc"
