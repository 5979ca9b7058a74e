/*
 * Drives the device manager dialog against a test server, with two kinds of setup. Listed feeds
 * the client a device list written by the test, for checks of rows, selection and layout; Account
 * and the peer devices run real sign-up, pairing, approval and revocation. In both cases
 * withManager opens the dialog and runs the test's function inside it. Watchers for message boxes
 * and the code reader have to be set up before the click that opens them. What was seen, and which
 * requests the server recorded, is mostly checked after the dialog has closed.
 */
#include "account/verifylink.h"
#include "core/chatclient.h"
#include "screens/authorizationcontroller.h"
#include "screens/devicemanager.h"
#include "tests/support/directpeer.h"
#include "tests/support/loginfixture.h"
#include "tests/support/modal.h"
#include "tests/support/settle.h"
#include "tests/support/testclock.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QtTest>

#include <sodium.h>

#include <functional>

namespace {

const QString kTitle = QStringLiteral("登录设备");
// One text covers an expired link, a link of another account and input that is no link at all.
const QString kInvalidLink = QStringLiteral("请求无效或已过期，请让新设备重新申请。");

// Makes a key of 32 equal bytes. Base64 turns these into 44 characters ending in one "=", the same
// shape as a real key, and different fill characters give different keys.
QString keyOf(char fill)
{
    return QString::fromLatin1(QByteArray(32, fill).toBase64());
}

QString field(const QJsonObject& row, const char* name)
{
    return row.value(QLatin1String(name)).toString();
}

// The open device manager as a user sees it.
struct Screen {
    QDialog* d;
    QListWidget* roster() const { return d->findChild<QListWidget*>(QStringLiteral("deviceRoster")); }
    QLineEdit* key() const { return d->findChild<QLineEdit*>(QStringLiteral("deviceKey")); }
    QLineEdit* typed() const { return d->findChild<QLineEdit*>(QStringLiteral("verifyDeviceKey")); }
    // Gives nullptr for a button the dialog does not have, which the tests use to check that the
    // login request button is absent.
    QPushButton* button(const char* name) const { return d->findChild<QPushButton*>(QLatin1String(name)); }
    QPushButton* approve() const { return button("approveDevice"); }
    QPushButton* revoke() const { return button("revokeDevice"); }
    // The failure label is recognised by being the first one with word wrap, so turning on
    // wrapping for an earlier label would change what this finds.
    QLabel* failure() const
    {
        for (QLabel* label : d->findChildren<QLabel*>())
            if (label->wordWrap())
                return label;
        return nullptr;
    }
    // An empty object stands for no selection, so comparing a field of it fails cleanly.
    QJsonObject current() const
    {
        return roster()->currentItem() ? roster()->currentItem()->data(Qt::UserRole).toJsonObject() : QJsonObject();
    }
    int rowOf(const QString& key) const
    {
        for (int i = 0; i < roster()->count(); ++i)
            if (field(roster()->item(i)->data(Qt::UserRole).toJsonObject(), "key") == key)
                return i;
        return -1;
    }
    // Empty while the key is not listed, so a test can poll this until a row appears or its status
    // changes.
    QString textOf(const QString& key) const
    {
        const int row = rowOf(key);
        return row < 0 ? QString() : roster()->item(row)->text();
    }
    // A key that is not listed gives row -1, which clears the selection instead of keeping the
    // previous one.
    void select(const QString& key) const { roster()->setCurrentRow(rowOf(key)); }
};

// Opens the device manager of `client` under `parent` and runs `act` on it; the dialog is closed
// afterwards if `act` left it open (a failed check returns early), so a failure cannot hang.
void withManager(ChatClient& client, QWidget* parent, const std::function<void(Screen&)>& act)
{
    // Set up before showDeviceManager, because act works on the dialog while that call is still
    // running. The tests rely on act being finished when withManager returns.
    whenDialog(kTitle, [act](QDialog* dialog) {
        const auto close = qScopeGuard([dialog] {
            if (dialog->isVisible())
                dialog->reject();
        });
        Screen screen{dialog};
        act(screen);
    });
    showDeviceManager(client, parent);
    stopModalWatchers();
}

// Answers the next message box with `answer`, keeping what it showed.
struct SeenBox {
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool shown = false;
};
// Returns at once; seen is filled when the box appears, so it has to outlive the box. A box
// without the wanted button is rejected, so that it cannot block the test.
void answerBox(QMessageBox::StandardButton answer, SeenBox* seen)
{
    whenModal<QMessageBox>([=](QMessageBox* box) {
        seen->shown = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->format = box->textFormat();
        // Turns the button pointer into its enum value, which can still be compared after the box
        // is gone.
        seen->defaultButton = box->standardButton(box->defaultButton());
        if (QAbstractButton* button = box->button(answer))
            button->click();
        else
            box->reject();
    });
}

// Types `link` into the next code reader titled "批准新设备", or cancels it for a null link.
void readLink(const QString& link)
{
    whenModalWidget(
        [](QWidget* modal) { return modal->findChild<QLineEdit*>(QStringLiteral("pairingInput")) != nullptr; },
        [link](QWidget* modal) {
            auto* reader = qobject_cast<QDialog*>(modal);
            QCOMPARE(reader->windowTitle(), QStringLiteral("批准新设备"));
            if (link.isNull()) {
                reader->reject();
                return;
            }
            reader->findChild<QLineEdit*>(QStringLiteral("pairingInput"))->setText(link);
            reader->accept();
        },
        5000);
}

// Does nothing unless ZENDRA_SHOTS is set, so ordinary tests can call it on their way. The folder
// is created first, because saving a picture does not create it.
void shoot(QDialog* dialog, const QString& name)
{
    if (const QString shots = qEnvironmentVariable("ZENDRA_SHOTS"); !shots.isEmpty()) {
        QDir().mkpath(shots);
        QVERIFY(dialog->grab().save(QDir(shots).filePath(name)));
    }
}

// A device of "alice" signed in on a server whose device list the test writes.
struct Listed {
    // Has to stay above alice, whose initialiser uses it. Members are destroyed in reverse order,
    // so the server also outlives the client.
    TestServer server;
    DirectPeer alice{server, QStringLiteral("alice")};

    // The rows after this device's own active one.
    bool list(const QJsonArray& others)
    {
        QJsonArray rows{QJsonObject{{QStringLiteral("key"), alice.key}, {QStringLiteral("status"), QStringLiteral("active")}}};
        for (const QJsonValue& row : others)
            rows.append(row);
        // The wait that follows lets requests already under way finish, so that an answer with the
        // old list cannot arrive after the refresh. The second wait needs both the new number of
        // rows and an idle client.
        server.hooks().setReply(QStringLiteral("device_list"),
                                {{QStringLiteral("ok"), true}, {QStringLiteral("devices"), rows}});
        (void)QTest::qWaitFor([&] { return alice.idle(); }, 10000);
        alice.client.refreshDevices();
        return QTest::qWaitFor([&] { return alice.client.devices().size() == rows.size() && alice.idle(); }, 10000);
    }
};

// A request id marks the newer pairing, version 2. A pending row without one becomes version 1,
// which is approved by typing its key. Other rows carry no pairing fields, so row(key, "active")
// holds just the key and the status.
QJsonObject row(const QString& key, const QString& status, const QString& requestId = QString())
{
    QJsonObject r{{QStringLiteral("key"), key}, {QStringLiteral("status"), status}};
    if (!requestId.isEmpty()) {
        r.insert(QStringLiteral("pairingVersion"), 2);
        r.insert(QStringLiteral("requestId"), requestId);
    } else if (status == QLatin1String("pending")) {
        r.insert(QStringLiteral("pairingVersion"), 1);
    }
    return r;
}

// An account "alice" signed in for real, where new devices ask to join.
struct Account {
    TestServer server;
    LoginFixture::Device alice{server};
    QString uid;
    bool ready()
    {
        uid = Accounts::signUp(server, alice.client, QStringLiteral("alice"));
        // Recording starts after the sign-up, so the recorded requests begin with what the test
        // itself does.
        server.hooks().setRecording(true);
        return !uid.isEmpty();
    }
    // Counts the approvals that reached the server, which shows whether a cancelled or refused one
    // really sent nothing.
    QList<QJsonObject> approvals() { return server.hooks().requests(QStringLiteral("device_approve")); }
};

}

class TestDeviceManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }
    void cleanup() { stopModalWatchers(); }

    void roster_data()
    {
        QTest::addColumn<QJsonObject>("device"); // listed after this device; empty: this device's row
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<bool>("revocable");
        const QString other = keyOf('b');
        QTest::newRow("waiting, older pairing") << row(other, "pending") << "待审批" << true << true;
        // The request id makes this the newer pairing, so the row is pending like the one above
        // but offers no approval by key.
        QTest::newRow("login request") << row(other, "pending", QString(64, u'e')) << "待审批" << false << true;
        QTest::newRow("approved") << row(other, "active") << "已批准" << false << true;
        QTest::newRow("revoked") << row(other, "revoked") << "已撤销" << false << false;
        // An unknown status reads like a revoked one but can still be revoked: the text and the
        // button follow different rules.
        QTest::newRow("another status") << row(other, "suspended") << "已撤销" << false << true;
        // The empty object adds no second row, so the checks run on this device's own row, which
        // cannot be revoked from here.
        QTest::newRow("this device") << QJsonObject() << "已批准 · 本机" << false << false;
    }

    // Each row is named by its key (the client gives no label) and its status, holds its device
    // row, and offers the actions its status allows.
    void roster()
    {
        QFETCH(QJsonObject, device);
        QFETCH(QString, status);
        QFETCH(bool, byKey);
        QFETCH(bool, revocable);
        Listed l;
        QVERIFY(l.server.ok());
        QVERIFY(l.list(device.isEmpty() ? QJsonArray() : QJsonArray{device}));
        const QString key = device.isEmpty() ? l.alice.key : field(device, "key");
        bool reached = false;
        withManager(l.alice.client, nullptr, [&](Screen& s) {
            reached = true;
            QCOMPARE(s.d->size(), QSize(490, 420));
            QVERIFY(!s.button("viewDeviceLoginRequests"));
            QCOMPARE(s.roster()->count(), device.isEmpty() ? 1 : 2);
            QCOMPARE(s.roster()->currentRow(), 0);
            // Cuts off the part before the first separator: from "name · 已批准 · 本机" it leaves "已批准
            // · 本机". This checks the status of the own row apart from its name.
            QCOMPARE(s.textOf(l.alice.key).section(QStringLiteral(" · "), 1), QStringLiteral("已批准 · 本机"));
            QCOMPARE(s.textOf(key), key + QStringLiteral(" · ") + status);
            s.select(key);
            // Uses the row number as an index into the client's device list, so the roster has to
            // keep the client's order as well as the whole object.
            QCOMPARE(s.current(), l.alice.client.devices().at(s.rowOf(key)).toObject());
            QCOMPARE(s.key()->text(), key);
            QVERIFY(s.key()->isReadOnly());
            QCOMPARE(s.typed()->isVisible(), byKey);
            QCOMPARE(s.approve()->isVisible(), byKey);
            // The button is disabled even where it is shown, because no key has been typed yet.
            QVERIFY(!s.approve()->isEnabled());
            QCOMPARE(s.revoke()->isEnabled(), revocable);
        });
        QVERIFY(reached);
    }

    // Below 700 px a row's key wraps inside the list, however wide its letters, so its state
    // stays in sight and nothing needs scrolling sideways.
    void aNarrowRosterKeepsTheState()
    {
        Listed l;
        QVERIFY(l.server.ok());
        // A real key of the widest letters: "WWW…WU=".
        const QString wide = QString::fromLatin1(QByteArray::fromHex(QByteArray("596596").repeated(11)).left(32).toBase64());
        QVERIFY(l.list({row(wide, "active")}));
        bool reached = false;
        withManager(l.alice.client, nullptr, [&](Screen& s) {
            reached = true;
            s.d->resize(360, 420);
            QListWidget* roster = s.roster();
            // A row at least two text lines high shows that the key has wrapped and was not just
            // cut off.
            const int lines = 2 * roster->fontMetrics().height();
            // The list refreshes while the dialog is open and makes its rows anew: never hold one.
            const auto inside = [&] {
                // A viewport still 360 or more wide has not followed the resize yet, and two rows
                // are needed because the list may be caught while it is being refilled.
                if (roster->count() != 2 || roster->viewport()->width() >= 360)
                    return false;
                for (int i = 0; i < roster->count(); ++i) {
                    const QRect r = roster->visualItemRect(roster->item(i));
                    // QRect::right() is the last pixel inside, so a row filling a viewport 300
                    // wide ends at 299 and passes, while 300 would already stick out.
                    if (r.right() >= roster->viewport()->width() || r.height() < lines)
                        return false;
                }
                return true;
            };
            // The list lays its rows out again a moment after a resize: wait for that layout.
            QTRY_VERIFY(inside());
            runPosted(); // and nothing queued behind it widens them again
            QVERIFY(inside());
            QVERIFY(!roster->horizontalScrollBar()->isVisible());
            // The wrapping is a matter of display: the item's text stays in one piece, without
            // added line breaks.
            QCOMPARE(s.textOf(wide), wide + QStringLiteral(" · 已批准"));
            shoot(s.d, QStringLiteral("device-manager-narrow.png"));
        });
        QVERIFY(reached);
    }

    void selection_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("selected"); // "first", "other" or "same"
        QTest::addColumn<bool>("kept");
        QTest::newRow("another row chosen") << "choose" << "other" << false;
        QTest::newRow("a reload keeping the row") << "reload" << "same" << true;
        QTest::newRow("the row vanishes") << "vanish" << "first" << false;
    }

    // The typed key belongs to the device it was typed for.
    void selection()
    {
        QFETCH(QString, change);
        QFETCH(QString, selected);
        QFETCH(bool, kept);
        Listed l;
        QVERIFY(l.server.ok());
        const QString one = keyOf('b');
        const QString two = keyOf('c');
        // Both rows are pending without a request id, so each of them takes a typed key and could
        // show one meant for the other.
        QVERIFY(l.list({row(one, "pending"), row(two, "pending")}));
        bool reached = false;
        withManager(l.alice.client, nullptr, [&](Screen& s) {
            reached = true;
            s.select(one);
            s.typed()->setText(one);
            QVERIFY(s.approve()->isEnabled());
            if (change == QLatin1String("choose")) {
                s.select(two);
            } else if (change == QLatin1String("reload")) {
                // The new row goes in front, so the chosen device moves from row 1 to row 2. A
                // selection kept by number would now be on the wrong device.
                QVERIFY(l.list({row(keyOf('d'), "active"), row(one, "pending"), row(two, "pending")}));
                QCOMPARE(s.roster()->count(), 4);
            } else {
                // The chosen row 1 is gone and the other device takes its number. The selection
                // must fall back to this device at row 0, or the user would be acting on a device
                // they did not choose.
                QVERIFY(l.list({row(two, "pending")}));
                QCOMPARE(s.roster()->count(), 2);
            }
            const QString expected = selected == QLatin1String("first") ? l.alice.key
                : selected == QLatin1String("other")                    ? two
                                                                        : one;
            // The rows written by the test have no id, so this field comes from the client; it is
            // expected to equal the key.
            QCOMPARE(field(s.current(), "id"), expected);
            QCOMPARE(s.key()->text(), expected);
            QCOMPARE(s.typed()->text(), kept ? one : QString());
            QCOMPARE(s.approve()->isEnabled(), kept);
        });
        QVERIFY(reached);
    }

    // The inbox is reached from the dialog only in a window that has one; the dialog closes
    // first and the inbox follows.
    void loginRequests_data()
    {
        QTest::addColumn<bool>("controller");
        QTest::newRow("window with an inbox") << true;
        QTest::newRow("window without") << false;
    }
    void loginRequests()
    {
        QFETCH(bool, controller);
        Listed l;
        QVERIFY(l.server.ok());
        QVERIFY(l.list({}));
        QMainWindow window;
        // The dialog gets this inner widget as its parent and not the window, so it has to find
        // the inbox through the window around it.
        auto* inner = new QWidget(&window);
        window.setCentralWidget(inner);
        if (controller)
            new AuthorizationController(l.alice.client, window);
        window.show();
        // Kept to show that the dialog was opened. After the dialog has closed it is compared with
        // null and not dereferenced.
        QDialog* seen = nullptr;
        withManager(l.alice.client, inner, [&](Screen& s) {
            seen = s.d;
            QPushButton* requests = s.button("viewDeviceLoginRequests");
            QCOMPARE(requests != nullptr, controller);
            if (!requests)
                return;
            QCOMPARE(requests->text(), QStringLiteral("登录申请"));
            requests->click();
            QVERIFY(!s.d->isVisible());
            QCOMPARE(s.d->result(), int(QDialog::Accepted));
            // Directly after the click the dialog is closed but the inbox must not exist yet. It
            // follows later, so two dialogs are not stacked; the wait after withManager looks for
            // it.
            QVERIFY(!window.findChild<QDialog*>(QStringLiteral("loginRequestInbox")));
        });
        QVERIFY(seen);
        if (controller)
            QTRY_VERIFY(window.findChild<QDialog*>(QStringLiteral("loginRequestInbox")));
    }

    // A device of the older pairing is approved by its full key, typed exactly as the new device
    // shows it; the new device then signs in.
    void approveByKey()
    {
        Account a;
        QVERIFY(a.server.ok());
        QVERIFY(a.ready());
        LoginFixture::Device fresh(a.server);
        const LoginFixture::LinkRequest request = LoginFixture::requestByLink(a.server, fresh.client);
        QVERIFY(!request.link.isEmpty());
        const QString key = request.key;
        bool reached = false;
        withManager(a.alice.client, nullptr, [&](Screen& s) {
            reached = true;
            QTRY_COMPARE(s.textOf(key), key + QStringLiteral(" · 待审批"));
            s.select(key);
            QVERIFY(s.typed()->isVisible());
            QCOMPARE(s.typed()->placeholderText(), QStringLiteral("粘贴从新设备独立取得的公钥"));
            // Near misses: changed letter case, which matters in Base64, the last character
            // missing, one too many, and nothing at all. Each must leave approval disabled.
            for (const QString& typed : {key.toLower(), key.toUpper(), key.chopped(1), QString(key + u'A'), QString()}) {
                s.typed()->setText(typed);
                QVERIFY2(!s.approve()->isEnabled(), qPrintable(typed));
            }
            // Blanks, tabs and line breaks around the key are ignored, as they easily come along
            // when a key is pasted.
            s.typed()->setText(QStringLiteral(" \t") + key + QStringLiteral("\n "));
            QVERIFY(s.approve()->isEnabled());
            s.approve()->click();
            // The input is emptied by the click itself, before the server has answered; the new
            // status is waited for separately.
            QVERIFY(s.typed()->text().isEmpty());
            QTRY_COMPARE(s.textOf(key), key + QStringLiteral(" · 已批准"));
            QCOMPARE(field(s.current(), "id"), key);
            QVERIFY(!s.approve()->isVisible());
        });
        QVERIFY(reached);
        QCOMPARE(a.approvals().size(), 1);
        QCOMPARE(a.approvals().first().value(QStringLiteral("key")).toString(), key);
        // Approval by key sends the key without a nonce or a request id, which tells it apart from
        // the approvals made from a link.
        QVERIFY(!a.approvals().first().contains(QStringLiteral("pairingNonce")));
        QVERIFY(!a.approvals().first().contains(QStringLiteral("requestId")));
        QVERIFY(a.alice.failed.isEmpty());
        QVERIFY(Accounts::signIn(fresh.client, QStringLiteral("username:alice")));
        // The new device signs in with the very key that was approved and has not made itself
        // another.
        QCOMPARE(fresh.client.publicKey(), key);
    }

    void approveByLink_data()
    {
        QTest::addColumn<QString>("link"); // "its own", "expired", "another account's", "cancelled"
        QTest::addColumn<int>("answer");
        QTest::newRow("its link, approved") << "own" << int(QMessageBox::Yes);
        QTest::newRow("its link, question cancelled") << "own" << int(QMessageBox::Cancel);
        QTest::newRow("expired link") << "expired" << int(QMessageBox::Ok);
        QTest::newRow("another account's link") << "foreign" << int(QMessageBox::Ok);
        QTest::newRow("not a link") << "text" << int(QMessageBox::Ok);
        // NoButton means that no message box is expected, since cancelling the reader ends the
        // action quietly.
        QTest::newRow("reader cancelled") << "none" << int(QMessageBox::NoButton);
    }

    // The pairing link read from the new device asks with the safety code the new device shows;
    // a link that does not name a waiting device of this account says so and sends nothing.
    void approveByLink()
    {
        QFETCH(QString, link);
        QFETCH(int, answer);
        // Declared first, so that it exists before the server and clients are created and is still
        // there when they are destroyed.
        TestClock clock;
        Account a;
        QVERIFY(a.server.ok());
        QVERIFY(a.ready());
        LoginFixture::Device fresh(a.server);
        const LoginFixture::LinkRequest request = LoginFixture::requestByLink(a.server, fresh.client);
        QVERIFY(!request.link.isEmpty());
        // Declared outside the branch so that Bob's client lives to the end of the test. His new
        // device is needed just long enough to produce its link.
        LoginFixture::Device bob(a.server);
        QString read = request.link;
        if (link == QLatin1String("foreign")) {
            QVERIFY(!Accounts::signUp(a.server, bob.client, QStringLiteral("bob")).isEmpty());
            LoginFixture::Device bobsNew(a.server);
            read = LoginFixture::requestByLink(a.server, bobsNew.client, QStringLiteral("bob")).link;
            QVERIFY(!read.isEmpty());
        } else if (link == QLatin1String("text")) {
            // Contains something like a link but does not start as one, and the markup around it
            // must not make a difference.
            read = QStringLiteral("<b>zendra://device-pair?v=1</b>");
        } else if (link == QLatin1String("none")) {
            read = QString();
        }
        // Worked out from the new device's side, so the question Alice sees has to show the same
        // code as that device.
        const QString code = Identity::fingerprint(fresh.client.endpointLabel(), a.uid, request.key);
        SeenBox box;
        bool reached = false;
        withManager(a.alice.client, nullptr, [&](Screen& s) {
            reached = true;
            QTRY_COMPARE(s.textOf(request.key), request.key + QStringLiteral(" · 待审批"));
            // The clock moves after the row is listed as pending, so the refusal comes from the
            // age of the link and not from a device Alice has yet to hear of.
            if (link == QLatin1String("expired"))
                clock.advanceSeconds(600);
            // Both answers are prepared before the click, which goes through the reader and then
            // the message box before it returns.
            readLink(read);
            if (answer != QMessageBox::NoButton)
                answerBox(QMessageBox::StandardButton(answer), &box);
            s.button("approveNearbyDevice")->click();
            // The manager stays open after a yes, a no or an unusable link, so that the user can
            // try again.
            QVERIFY(s.d->isVisible());
            if (link == QLatin1String("own") && answer == QMessageBox::Yes) {
                QTRY_COMPARE(s.textOf(request.key), request.key + QStringLiteral(" · 已批准"));
                shoot(s.d, QStringLiteral("device-manager-approved.png"));
            }
        });
        QVERIFY(reached);
        QCOMPARE(box.shown, answer != QMessageBox::NoButton);
        if (box.shown) {
            QCOMPARE(box.title, QStringLiteral("批准新设备"));
            QCOMPARE(box.format, Qt::PlainText);
        }
        const bool asked = link == QLatin1String("own");
        if (asked) {
            QCOMPARE(box.text, QStringLiteral("允许新设备登录账号 %1 并读取可恢复的文字？请核对其安全码。\n%2").arg(a.uid, code));
            // Cancel is the default, so pressing Enter by habit does not let a device in.
            QCOMPARE(box.defaultButton, QMessageBox::Cancel);
        } else if (box.shown) {
            QCOMPARE(box.text, kInvalidLink);
        }
        const bool approved = asked && answer == QMessageBox::Yes;
        // Of the six cases, the one with the own link and a yes sends a single request; the other
        // five send none.
        QCOMPARE(a.approvals().size(), approved ? 1 : 0);
        if (approved) {
            // The nonce sent must be the one of the waiting request, which ties the approval to
            // the link that was read.
            QCOMPARE(a.approvals().first().value(QStringLiteral("pairingNonce")), request.pending.value(QStringLiteral("pairingNonce")));
            QVERIFY(Accounts::signIn(fresh.client, QStringLiteral("username:alice")));
        }
    }

    void revoke_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("confirmed") << int(QMessageBox::Yes);
        QTest::newRow("declined") << int(QMessageBox::No);
    }

    // Revoking another device asks first, then that device is signed out at its next request;
    // a refusal shows in the dialog.
    void revoke()
    {
        QFETCH(int, answer);
        TestServer server;
        QVERIFY(server.ok());
        DirectPeer alice(server, QStringLiteral("alice"));
        // Built from alice, this is a second device of the same account and not another user.
        DirectPeer laptop(server, alice);
        server.hooks().setRecording(true);
        SeenBox box;
        bool reached = false;
        withManager(alice.client, nullptr, [&](Screen& s) {
            reached = true;
            QTRY_COMPARE(s.roster()->count(), 2);
            s.select(laptop.key);
            QVERIFY(s.revoke()->isEnabled());
            answerBox(QMessageBox::StandardButton(answer), &box);
            s.revoke()->click();
            // A yes has a visible result to wait for. After a no there is none, so the queued work
            // is run to give an unwanted change the chance to show.
            if (answer == QMessageBox::Yes)
                QTRY_COMPARE(s.textOf(laptop.key), laptop.key + QStringLiteral(" · 已撤销"));
            else
                runPosted();
            QCOMPARE(field(s.current(), "id"), laptop.key);
            QCOMPARE(s.revoke()->isEnabled(), answer != QMessageBox::Yes);

            // The server's refusal lands in the failure label.
            alice.client.revokeDevice(keyOf('z'));
            QTRY_VERIFY(!s.failure()->text().isEmpty());
            QCOMPARE(s.failure()->text(), alice.lastFailure());
            QCOMPARE(s.failure()->textFormat(), Qt::PlainText);
        });
        QVERIFY(reached);
        QVERIFY(box.shown);
        QCOMPARE(box.title, QStringLiteral("撤销设备"));
        QCOMPARE(box.text, QStringLiteral("撤销设备 %1？撤销后该密钥将不能登录。").arg(laptop.key));
        QCOMPARE(box.format, Qt::PlainText);
        // The refused call above counts as well: a yes gives two requests, the laptop's and the
        // refused one, and a no gives just the refused one.
        QCOMPARE(server.hooks().requests(QStringLiteral("device_revoke")).size(), answer == QMessageBox::Yes ? 2 : 1);

        // The laptop notices through a request of its own, so one is sent here. After a no it must
        // finish that request and still be signed in.
        laptop.client.refreshDevices();
        if (answer == QMessageBox::Yes)
            QTRY_VERIFY(laptop.client.uid().isEmpty());
        else
            QTRY_VERIFY(laptop.idle());
        QCOMPARE(laptop.client.uid().isEmpty(), answer == QMessageBox::Yes);
    }

    void ownDeviceRevoked_data()
    {
        QTest::addColumn<bool>("here");
        QTest::newRow("by this device") << true;
        QTest::newRow("by another device") << false;
    }

    // Once this device is revoked the session ends here, and the dialog with it.
    void ownDeviceRevoked()
    {
        QFETCH(bool, here);
        TestServer server;
        QVERIFY(server.ok());
        DirectPeer alice(server, QStringLiteral("alice"));
        DirectPeer laptop(server, alice);
        bool closed = false;
        withManager(alice.client, nullptr, [&](Screen& s) {
            QTRY_COMPARE(s.roster()->count(), 2);
            if (here) {
                alice.client.revokeDevice(alice.key);
            } else {
                // The laptop's sign-in traffic has to end first, so that the idle state after the
                // revocation really means that its request was answered.
                QTRY_VERIFY(laptop.idle());
                laptop.client.revokeDevice(alice.key);
                QTRY_VERIFY(laptop.idle());
                // The server has already revoked this device, but the client has not asked since,
                // so the dialog is still open. The refresh brings the news.
                QVERIFY(s.d->isVisible());
                alice.client.refreshDevices();
            }
            QTRY_VERIFY(!s.d->isVisible());
            closed = true;
        });
        QVERIFY(closed);
        // An empty uid shows that the session itself has ended and not just the dialog.
        QVERIFY(alice.client.uid().isEmpty());
    }

    // A picture of the dialog with a waiting device, this device and a revoked one.
    void picture()
    {
        if (qEnvironmentVariable("ZENDRA_SHOTS").isEmpty())
            QSKIP("pictures only when ZENDRA_SHOTS names a folder");
        Account a;
        QVERIFY(a.server.ok());
        QVERIFY(a.ready());
        // This device asks to join and is then revoked, which gives the picture its revoked row.
        // The row has to be seen as pending before it can be revoked.
        LoginFixture::Device gone(a.server);
        const QString goneKey = LoginFixture::requestByLink(a.server, gone.client).key;
        a.alice.client.refreshDevices();
        QTRY_VERIFY(a.alice.row(goneKey).value(QStringLiteral("status")) == QStringLiteral("pending"));
        a.alice.client.revokeDevice(goneKey);
        QTRY_VERIFY(a.alice.row(goneKey).value(QStringLiteral("status")) == QStringLiteral("revoked"));
        LoginFixture::Device fresh(a.server);
        const QString key = LoginFixture::requestByLink(a.server, fresh.client).key;
        QMainWindow window;
        // With a controller in the window, the dialog in the picture also has its login request
        // button.
        new AuthorizationController(a.alice.client, window);
        window.resize(900, 640);
        window.show();
        withManager(a.alice.client, &window, [&](Screen& s) {
            QTRY_COMPARE(s.roster()->count(), 3);
            s.select(key);
            // The first 20 of the key's 44 characters do not make a match, so the picture shows an
            // unfinished entry with approval still disabled.
            s.typed()->setText(key.left(20));
            shoot(s.d, QStringLiteral("device-manager.png"));
        });
    }
};

QTEST_MAIN(TestDeviceManager)
#include "tst_devicemanager.moc"
