/*
 * Drives the contact verification dialog against an in-process test server with live clients, and
 * reads it as a user would: list rows, text fields, button states and the status line. A test sets
 * up its clients, then hands withDialog a function that runs while the dialog is open. Results
 * come back through local variables captured by reference, which the test checks once the dialog
 * has closed. Failed checks inside that function only leave the function, so a flag such as
 * reached tells the test whether the dialog was ever driven.
 */
#include "account/verifylink.h"
#include "core/chatclient.h"
#include "screens/contactverification.h"
#include "screens/qrcodes.h"
#include "tests/support/clientrequests.h"
#include "tests/support/friendpair.h"
#include "tests/support/loginfixture.h"
#include "tests/support/modal.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

#include <sodium.h>

#include <functional>
#include <memory>

namespace {

const QString kTitle = QStringLiteral("核对联系人设备");

// A missing name or a value that is not a string gives an empty string, so a wrong row fails a
// comparison instead of stopping the test.
QString field(const QJsonObject& row, const char* name)
{
    return row.value(QLatin1String(name)).toString();
}

// The open dialog as a user sees it.
struct Screen {
    // Borrowed from the dialog watcher and not owned. The accessors search the dialog anew on each
    // call, so no child pointer is kept while the dialog changes.
    QDialog* d;
    QListWidget* list() const { return d->findChild<QListWidget*>(); }
    QLineEdit* candidate() const { return d->findChild<QLineEdit*>(QStringLiteral("contactCandidateKey")); }
    QLineEdit* expected() const { return d->findChild<QLineEdit*>(QStringLiteral("expectedContactKey")); }
    QPushButton* trust() const { return d->findChild<QPushButton*>(QStringLiteral("trustContactKey")); }
    // Found by type alone, like the list above, so another label added to the dialog could be
    // picked up in its place.
    QLabel* state() const { return d->findChild<QLabel*>(); }
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Compares the key inside the row's stored object and not its text, because two devices of one
    // contact have the same text. Gives -1 when no row holds the key.
    int rowOf(const QString& key) const
    {
        for (int i = 0; i < list()->count(); ++i)
            if (field(list()->item(i)->data(Qt::UserRole).toJsonObject(), "key") == key)
                return i;
        return -1;
    }
};

// Opens the dialog of `client` and runs `act` on it; the dialog is closed afterwards if `act` left
// it open (a failed check returns early), so a failure cannot hang the test.
void withDialog(ChatClient& client, const std::function<void(Screen&)>& act)
{
    // The watcher is set up before the dialog is opened, because act has to run while
    // verifyContactDevices is still busy: callers read what act recorded as soon as withDialog
    // returns.
    whenDialog(kTitle, [act](QDialog* dialog) {
        const auto close = qScopeGuard([dialog] {
            if (dialog->isVisible())
                dialog->reject();
        });
        Screen screen{dialog};
        act(screen);
    });
    verifyContactDevices(client, nullptr);
    stopModalWatchers();
}

// The link and caption of the next code-showing dialog titled `title`, read off its picture.
struct ShownCode {
    QString link;
    QString caption;
};
// Only sets up the watcher; the fields are filled when the dialog opens later. The caller
// therefore calls this before the click that opens it, and keeps shown alive until then.
void readShownCode(const QString& title, ShownCode* shown)
{
    whenDialog(title, [shown](QDialog* dialog) {
        // A label with a picture gives the link and one without gives the caption. The last plain
        // label wins, so the codeCopied label has to be left out or it could overwrite the code.
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (!label->pixmap().isNull())
                shown->link = Pairing::decodeImage(label->pixmap().toImage());
            else if (label->objectName() != u"codeCopied")
                shown->caption = label->text();
        }
        dialog->reject();
    });
}

// Alice and Bob are friends, and Bob has just added a second device that Alice has not checked.
struct NewDevice {
    FriendPair pair;
    // Declared after pair, so it is destroyed first, while the server and the Bob peer it was
    // built from still exist.
    std::unique_ptr<DirectPeer> second;

    // Alice syncs after the second device has been created, so that her client can learn of it. A
    // pair that did not come up stops this before the second device is built on it.
    bool ready()
    {
        if (!pair.ready())
            return false;
        second = std::make_unique<DirectPeer>(pair.server, pair.bob);
        return FriendPair::sync(pair.alice) && FriendPair::sync(*second);
    }
    // The safety code depends on the account and on the key, so Bob's two devices have different
    // codes although they share his uid.
    QString code(const QString& key) const
    {
        return Identity::fingerprint(pair.alice.client.endpointLabel(), pair.bob.uid, key);
    }
};

}

// Each test builds its own server and clients, so the tests can run alone or in any order.
class TestContactVerification : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // libsodium returns 0 on the first call, 1 when it was already set up and -1 on failure, so
    // both 0 and 1 pass.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }
    void cleanup() { stopModalWatchers(); }

    void trustUnblocksSending_data()
    {
        QTest::addColumn<QString>("form"); // how Alice got hold of the device's identity
        QTest::newRow("safety code, lower case, hyphens") << "code";
        QTest::newRow("the bare key") << "key";
        QTest::newRow("its verify link as it shares it") << "link";
    }

    // Messages to Bob wait until Alice trusts his new device, which takes input that names it.
    void trustUnblocksSending()
    {
        QFETCH(QString, form);
        NewDevice n;
        QVERIFY(n.ready());
        DirectPeer& alice = n.pair.alice;
        const QString bob = n.pair.bob.uid;
        const QString key = n.second->key;

        // The refusal comes at once as a false result, and the reason names Bob's uid.
        QVERIFY(!alice.client.sendText(bob, QStringLiteral("before"), QString(), QString()));
        QCOMPARE(alice.lastFailure(), QStringLiteral("请先独立核对账号 %1 新设备的完整公钥。").arg(bob));

        QString input = key;
        if (form == QLatin1String("code")) {
            // Changes the letter case and the separators but no other character: a part reading
            // "AB 12" would be typed "ab-12". The dialog has to accept it as the same code.
            input = n.code(key).toLower().replace(u' ', u'-');
        } else if (form == QLatin1String("link")) {
            ShownCode shown;
            // The link comes from the dialog on Bob's new device. Its caption must equal the code
            // worked out from Alice's side, which shows that both ends arrive at the same code.
            withDialog(n.second->client, [&](Screen& s) {
                readShownCode(QStringLiteral("本机身份核验"), &shown);
                s.button(QStringLiteral("分享本机核验码"))->click();
            });
            QCOMPARE(shown.caption, n.code(key));
            input = shown.link;
            QVERIFY(input.startsWith(QStringLiteral("zendra://verify?")));
        }

        bool reached = false;
        withDialog(alice.client, [&](Screen& s) {
            reached = true;
            const int row = s.rowOf(key);
            QVERIFY(row >= 0);
            QCOMPARE(s.list()->item(row)->text(), QStringLiteral("bob · ") + bob);
            s.list()->setCurrentRow(row);
            QCOMPARE(s.candidate()->text(), key);
            QCOMPARE(s.state()->text(), QStringLiteral("尚未独立核验\n") + n.code(key));
            // The label must take its text literally, so that nothing in it is rendered as markup.
            QCOMPARE(s.state()->textFormat(), Qt::PlainText);
            QVERIFY(!s.trust()->isEnabled());

            // Bob's first device has the same name in the list; choosing it clears the input.
            const int first = s.rowOf(n.pair.bob.key);
            QVERIFY(first >= 0 && first != row);
            QCOMPARE(s.list()->item(first)->text(), s.list()->item(row)->text());
            s.expected()->setText(QStringLiteral("anything"));
            s.list()->setCurrentRow(first);
            QVERIFY(s.expected()->text().isEmpty());
            s.list()->setCurrentRow(row);

            // The first device's code is not this one's, and the dialog says whose it is; a code
            // of no listed device says that.
            s.expected()->setText(n.code(n.pair.bob.key));
            QVERIFY(!s.trust()->isEnabled());
            QCOMPARE(s.state()->text(), QString::fromUtf8("输入内容与列表中的另一台设备一致，请先选中那台设备。"));
            // Alice's own key combined with Bob's uid gives a well-formed code that belongs to no
            // row of the list.
            s.expected()->setText(n.code(n.pair.alice.key));
            QVERIFY(!s.trust()->isEnabled());
            QCOMPARE(s.state()->text(), QString::fromUtf8("输入内容与列表中的任何设备都不一致，请核对后重新输入或扫码。"));
            s.expected()->setText(input);
            QCOMPARE(s.state()->text(), QStringLiteral("尚未独立核验\n") + n.code(key));
            QVERIFY(s.trust()->isEnabled());
            s.trust()->click();
            QTRY_VERIFY(s.state()->text().startsWith(QStringLiteral("已独立核验\n")));
            // The row is looked up again instead of reusing the earlier number, so the check holds
            // even if trusting the device rebuilt the list in another order.
            QCOMPARE(s.list()->currentRow(), s.rowOf(key));
            QCOMPARE(s.candidate()->text(), key);
            QCOMPARE(s.expected()->text(), input);
            QVERIFY(!s.trust()->isEnabled());
        });
        QVERIFY(reached);

        QVERIFY(alice.client.sendText(bob, QStringLiteral("after"), QString(), QString()));
        // An empty outbox means the message has left Alice's client. Syncing Bob's device before
        // that could miss it.
        QTRY_VERIFY(alice.outbox().isEmpty());
        QVERIFY(FriendPair::sync(*n.second));
        bool arrived = false;
        for (const QJsonValue& m : n.second->client.messages())
            arrived = arrived || field(m.toObject(), "text") == QLatin1String("after");
        QVERIFY(arrived);
    }

    // A device of the own account that another device approved is listed to verify under the
    // account's name, as a friend's devices are under the friend's.
    void ownDevicesCarryTheAccountName()
    {
        // The approvals form a chain: trusted lets fresh in, then fresh lets the third device in.
        // The list is opened on trusted, which did not approve the third device itself.
        LoginFixture::Pair p;
        QVERIFY(p.server.ok());
        QVERIFY(p.setUp());
        p.trusted.client.approveLoginRequest(p.id);
        QTRY_COMPARE(p.trusted.row(p.freshKey).value(QStringLiteral("status")).toString(), QStringLiteral("active"));
        p.fresh.client.refreshLoginRequests();
        QTRY_COMPARE(p.fresh.client.uid(), p.account);
        QVERIFY(Accounts::settleSignIn(p.fresh.client, p.fresh.failed));

        LoginFixture::Device third(p.server);
        const QString key = p.request(third, QStringLiteral("Laptop"));
        QVERIFY(!key.isEmpty());
        const QString id = third.client.pendingLogin().value(QStringLiteral("requestId")).toString();
        p.fresh.client.refreshLoginRequests();
        // Approving needs the request to be known to this client, so wait until it offers the
        // action for that id.
        QTRY_VERIFY(!p.fresh.client.loginAction(id, QStringLiteral("device_approve")).isEmpty());
        p.fresh.client.approveLoginRequest(id);
        QTRY_COMPARE(p.fresh.row(key).value(QStringLiteral("status")).toString(), QStringLiteral("active"));

        p.trusted.client.refreshLoginRequests();
        bool reached = false;
        withDialog(p.trusted.client, [&](Screen& s) {
            QTRY_VERIFY(s.rowOf(key) >= 0);
            // Set after the wait, so it also proves that the row turned up while the dialog was
            // open.
            reached = true;
            QCOMPARE(s.list()->item(s.rowOf(key))->text(), QStringLiteral("alice · ") + p.account);
        });
        QVERIFY(reached);
    }

    // A code read from the contact fills the input; a cancelled reader leaves it as it was.
    void readCode_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("read") << false;
        QTest::newRow("cancelled") << true;
    }
    void readCode()
    {
        QFETCH(bool, cancel);
        NewDevice n;
        QVERIFY(n.ready());
        const QString key = n.second->key;
        bool reached = false;
        withDialog(n.pair.alice.client, [&](Screen& s) {
            reached = true;
            s.list()->setCurrentRow(s.rowOf(key));
            s.expected()->setText(QStringLiteral("typed"));
            // The contact dialog is already open at this point, so the reader is recognised by its
            // input field. The watcher has to be in place before the click below.
            whenModalWidget(
                [](QWidget* modal) { return modal->findChild<QLineEdit*>(QStringLiteral("pairingInput")) != nullptr; },
                [&](QWidget* modal) {
                    auto* reader = qobject_cast<QDialog*>(modal);
                    QCOMPARE(reader->windowTitle(), QStringLiteral("核对联系人"));
                    if (cancel) {
                        reader->reject();
                        return;
                    }
                    reader->findChild<QLineEdit*>(QStringLiteral("pairingInput"))->setText(n.code(key));
                    reader->accept();
                },
                5000);
            s.button(QStringLiteral("扫码或附近核对"))->click();
            // With the row already selected, the code that was read enables the button without
            // further input, while "typed" matches no device and leaves it disabled.
            QCOMPARE(s.expected()->text(), cancel ? QStringLiteral("typed") : n.code(key));
            QCOMPARE(s.trust()->isEnabled(), !cancel);
        });
        QVERIFY(reached);
    }

    // Nothing to check: a note instead of a list, and nothing asked of the server.
    void emptyList()
    {
        TestServer server;
        QVERIFY(server.ok());
        DirectPeer alone(server, QStringLiteral("alone"));
        ClientRequests began(alone.client);
        QVERIFY(FriendPair::sync(alone));
        server.hooks().setRecording(true);
        // Whatever the first refresh set off ends first.
        QTRY_VERIFY_WITH_TIMEOUT(began.idle(), 10000);
        const qsizetype before = server.hooks().requests().size();
        bool reached = false;
        withDialog(alone.client, [&](Screen& s) {
            reached = true;
            QCOMPARE(s.list()->count(), 0);
            QCOMPARE(s.state()->text(), QStringLiteral("没有待核对的设备。"));
            QVERIFY(!s.trust()->isEnabled());
            QVERIFY(s.candidate()->text().isEmpty());
            // Lets queued work run while the dialog is still open, so that a request started late
            // is counted too.
            runPosted();
        });
        QVERIFY(reached);
        QTRY_VERIFY(began.idle());
        QCOMPARE(server.hooks().requests().size(), before);
    }

    // Signing out closes the dialog.
    void closesOnSignOut()
    {
        NewDevice n;
        QVERIFY(n.ready());
        bool closed = false;
        withDialog(n.pair.alice.client, [&](Screen& s) {
            // The closing guard in withDialog sees a hidden dialog afterwards and does not reject
            // it a second time.
            n.pair.alice.client.logout();
            QTRY_VERIFY(!s.d->isVisible());
            closed = true;
        });
        QVERIFY(closed);
    }

    // A picture of the dialog with a contact's device not yet verified.
    void picture()
    {
        if (qEnvironmentVariable("ZENDRA_SHOTS").isEmpty())
            QSKIP("pictures only when ZENDRA_SHOTS names a folder");
        NewDevice n;
        QVERIFY(n.ready());
        withDialog(n.pair.alice.client, [&](Screen& s) {
            s.list()->setCurrentRow(s.rowOf(n.second->key));
            // Types just the first 24 characters of the code, so the picture shows an entry in
            // progress.
            s.expected()->setText(n.code(n.second->key).left(24).toLower());
            const QString shots = qEnvironmentVariable("ZENDRA_SHOTS");
            QDir().mkpath(shots);
            QVERIFY(s.d->grab().save(QDir(shots).filePath(QStringLiteral("contact-verification.png"))));
        });
    }
};

QTEST_MAIN(TestContactVerification)
#include "tst_contactverification.moc"
