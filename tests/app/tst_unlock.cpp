/*
 * Drives the unlock chooser and its nine-node pad with synthetic mouse and key events, and checks
 * what the dialog shows and which method and secret come back. chooseUnlock() does not return
 * while its dialog is open, so withPrompt() arms a timer beforehand; the timer finds the modal
 * dialog and hands it, wrapped in a Prompt, to the test's callback. Gestures are written as
 * strings of node digits, which draw() turns into points and stroke() into mouse events. Some
 * tests skip the dialog and send such strokes to a bare pad. The replaceable hook
 * Unlock::available is shared state, put back around each test.
 */
#include "account/credentialvault.h"
#include "app/unlock.h"
#include "kit/surfaces.h"
#include "tests/support/profile.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <cmath>

namespace {

// The node centres as the pad's geometry puts them: a centred square of side min(w, h).
QPointF nodeCentre(const QWidget& pad, int node)
{
    const qreal side = std::min(pad.width(), pad.height());
    const qreal cell = side / 3;
    // The remainder picks the column, the integer division the row, and 0.5 moves to the middle of
    // the cell. On a 300 x 180 pad, node 5 is column 2, row 1: x = 60 + 60 * 2.5 = 210 and y = 0 +
    // 60 * 1.5 = 90.
    return {(pad.width() - side) / 2 + cell * (node % 3 + 0.5), (pad.height() - side) / 2 + cell * (node / 3 + 0.5)};
}

// Delivers the move synchronously, so the pad has handled it on return. The caller states which
// buttons are held, which lets a test move with none or with the right one.
void moveTo(QWidget* pad, QPointF at, Qt::MouseButtons held)
{
    QMouseEvent move(QEvent::MouseMove, at, pad->mapToGlobal(at), Qt::NoButton, held, Qt::NoModifier);
    QApplication::sendEvent(pad, &move);
}

// One stroke with the left button held through `points`.
void stroke(QWidget* pad, const QList<QPointF>& points)
{
    // Needs at least one point, since first() and last() may not be called on an empty list. A
    // single point becomes a tap: press and release on one spot with no move between.
    QTest::mousePress(pad, Qt::LeftButton, {}, points.first().toPoint());
    for (qsizetype i = 1; i < points.size(); ++i)
        moveTo(pad, points[i], Qt::LeftButton);
    QTest::mouseRelease(pad, Qt::LeftButton, {}, points.last().toPoint());
}

// Each character must be a digit from 0 to 8: "03" gives the centres of nodes 0 and 3. The centres
// follow the pad's present size, so a test has to resize the pad before drawing.
void draw(QWidget* pad, const QString& pattern)
{
    QList<QPointF> points;
    for (QChar digit : pattern)
        points << nodeCentre(*pad, digit.digitValue());
    stroke(pad, points);
}

// A borrowed view of the open dialog, usable only inside the callback that receives it. Children
// are looked up afresh at each call, and hint() and ok() use the result directly, so the object
// names here must match those the dialog sets.
struct Prompt {
    QDialog* dialog;
    template<class T = QWidget>
    T* get(const char* name = "") const { return dialog->findChild<T*>(QString::fromLatin1(name)); }
    QLineEdit* password() const { return get<QLineEdit>("localUnlockPassword"); }
    QLineEdit* repeat() const { return get<QLineEdit>("repeatUnlockPassword"); }
    GesturePad* pad() const { return get<GesturePad>("gesturePad"); }
    QComboBox* method() const { return get<QComboBox>("unlockMethod"); }
    QString hint() const { return get<QLabel>("unlockHint")->text(); }
    QPushButton* ok() const { return get<QDialogButtonBox>()->button(QDialogButtonBox::Ok); }
    QPushButton* redraw() const { return get<QPushButton>("redrawGesture"); }
    // Picks by item data, not by the visible label. findData() gives -1 for a method that is not
    // listed, which would leave the box with no selection.
    void select(const QString& name) const { method()->setCurrentIndex(method()->findData(name)); }
};

// Runs the chooser and acts on its dialog once shown; `act` ends it (OK or cancel). The watch
// ends with the call, so a chooser that never opened leaves nothing armed for the next test.
UnlockChoice withPrompt(CredentialVault& vault, QList<QString> methods, bool create, std::function<void(Prompt)> act,
                        bool* shown = nullptr)
{
    QWidget parent;
    parent.resize(800, 600);
    QTimer watch;
    watch.setInterval(5);
    // Ticks while the modal dialog runs its event loop, and keeps polling until a modal QDialog is
    // there.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before `act`, whose simulated input may let events through: another tick would
        // find the same dialog and run `act` a second time.
        watch.stop();
        if (shown)
            *shown = true;
        act(Prompt{dialog});
        // A failed QVERIFY or QCOMPARE in `act` returns from the lambda only, and some callbacks
        // press nothing at all. Rejecting here lets chooseUnlock() return in those cases instead
        // of hanging the run.
        if (dialog->isVisible())
            dialog->reject();
    });
    watch.start();
    return chooseUnlock(&parent, vault, std::move(methods), create);
}

// Lets a test show methods that the normal rule refuses on this machine. The swap is global and
// lasts until cleanup() restores the saved hook.
void offerEverything()
{
    Unlock::available = [](const CredentialVault&, const QString&) { return true; };
}

}

class TestUnlock : public QObject {
    Q_OBJECT

    std::unique_ptr<TempProfile> profile;
    // Declared after the profile, so it is also destroyed first when the members go without
    // cleanup().
    std::unique_ptr<CredentialVault> vault;
    // Copied while the test object is built, before a test can swap the hook.
    std::function<bool(const CredentialVault&, const QString&)> production = Unlock::available;

private Q_SLOTS:
    // QtTest calls this before each test function and, for data-driven ones, before each row, so
    // rows share no vault. The profile is made before the vault and cleanup() takes them down in
    // reverse, so the vault never outlives it.
    void init()
    {
        profile = std::make_unique<TempProfile>();
        vault = std::make_unique<CredentialVault>();
        Unlock::available = production;
    }
    void cleanup()
    {
        vault.reset();
        profile.reset();
        Unlock::available = production;
    }

    void createModeAsksForTheSameLongPasswordTwice_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ten alike") << QStringLiteral("abcdefghij") << QStringLiteral("abcdefghij") << true;
        QTest::newRow("nine alike") << QStringLiteral("abcdefghi") << QStringLiteral("abcdefghi") << false;
        QTest::newRow("one letter differs in case") << QStringLiteral("abcdefghij") << QStringLiteral("abcdefghiJ")
                                                    << false;
        // Twelve characters satisfy the length rule, so only the empty repeat can cause the
        // refusal.
        QTest::newRow("repeat empty") << QStringLiteral("abcdefghijkl") << QString() << false;
        // Five blanks and five letters make ten. Trimming would leave nine and turn this into a
        // refusal.
        QTest::newRow("blanks count") << QStringLiteral(" a b c d e") << QStringLiteral(" a b c d e") << true;
    }
    void createModeAsksForTheSameLongPasswordTwice()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, accepted);
        // Starts as the wrong answer, so the check below fails if the callback never reaches the
        // point where it reads the button.
        bool okEnabled = !accepted;
        const UnlockChoice choice = withPrompt(*vault, {QStringLiteral("password")}, true, [&](Prompt p) {
            QCOMPARE(p.dialog->windowTitle(), QStringLiteral("保留登录凭据"));
            QVERIFY(p.dialog->findChild<Surfaces::DialogLayout*>());
            QCOMPARE(p.method()->count(), 1);
            QCOMPARE(p.hint(), QStringLiteral("为这台设备设置至少十个字符的解锁密码。"));
            QVERIFY(p.password()->isVisible());
            QVERIFY(p.repeat()->isVisible());
            QCOMPARE(p.repeat()->placeholderText(), QStringLiteral("再次输入本机解锁密码"));
            // The pad exists even when password is the only method offered; it is merely hidden.
            QVERIFY(!p.pad()->isVisible());
            QVERIFY(!p.ok()->isEnabled());
            QTest::keyClicks(p.password(), first);
            QTest::keyClicks(p.repeat(), second);
            okEnabled = p.ok()->isEnabled();
            // On the refused rows OK is disabled and this click does nothing. withPrompt() then
            // rejects the dialog, which is why method and secret are expected empty.
            QTest::mouseClick(p.ok(), Qt::LeftButton);
        });
        QCOMPARE(okEnabled, accepted);
        QCOMPARE(choice.method, accepted ? QStringLiteral("password") : QString());
        QCOMPARE(choice.secret, accepted ? first : QString());
    }

    void unlockModeListsOnlyWhatTheVaultAccepts()
    {
        // The production vault: "gesture" is refused on this desktop.
        bool emptyOk = true;
        const UnlockChoice choice =
            withPrompt(*vault, {QStringLiteral("gesture"), QStringLiteral("password")}, false, [&](Prompt p) {
                QCOMPARE(p.dialog->windowTitle(), QStringLiteral("解锁已保存的登录凭据"));
                QCOMPARE(p.method()->count(), 1);
                QCOMPARE(p.method()->itemData(0).toString(), QStringLiteral("password"));
                QCOMPARE(p.method()->itemText(0), QStringLiteral("本机解锁密码"));
                QCOMPARE(p.hint(), QStringLiteral("输入为这台设备设置的解锁密码。"));
                QVERIFY(p.password()->isVisible());
                QVERIFY(!p.repeat()->isVisible());
                QVERIFY(!p.pad()->isVisible());
                // Read before typing, since an empty password must keep OK disabled.
                emptyOk = p.ok()->isEnabled();
                // One character is enough when unlocking; the minimum of ten applies when a
                // password is created.
                QTest::keyClicks(p.password(), QStringLiteral("x"));
                // Return in the field has to accept the dialog, just as a click on OK does.
                QTest::keyClick(p.password(), Qt::Key_Return);
            });
        QVERIFY(!emptyOk);
        QCOMPARE(choice.method, QStringLiteral("password"));
        QCOMPARE(choice.secret, QStringLiteral("x"));
    }

    void nothingToOfferShowsNoDialog_data()
    {
        QTest::addColumn<QStringList>("methods");
        QTest::newRow("empty list") << QStringList();
        QTest::newRow("only unavailable ones") << QStringList{QStringLiteral("gesture"), QStringLiteral("biometric")};
    }
    void nothingToOfferShowsNoDialog()
    {
        QFETCH(QStringList, methods);
        bool shown = false;
        // An empty callback is enough: if a dialog did open, the timer would set `shown` and
        // reject it, so the test would fail rather than hang.
        const UnlockChoice choice = withPrompt(*vault, methods, false, [](Prompt) {}, &shown);
        QVERIFY(!shown);
        QVERIFY(choice.method.isEmpty());
        QVERIFY(choice.secret.isEmpty());
    }

    void cancelReturnsNothing()
    {
        const UnlockChoice choice = withPrompt(*vault, {QStringLiteral("password")}, false, [](Prompt p) {
            // Typing first makes the empty secret below prove that cancelling drops the input, not
            // that there was none.
            QTest::keyClicks(p.password(), QStringLiteral("typed before cancel"));
            p.get<QDialogButtonBox>()->button(QDialogButtonBox::Cancel)->click();
        });
        QVERIFY(choice.method.isEmpty());
        QVERIFY(choice.secret.isEmpty());
    }

    void formsByMethodAndMode_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("password");
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<bool>("pad");
        QTest::addColumn<bool>("okAtOnce");
        const QString gestureHint = QStringLiteral("连接至少六个不同的点，可滑动或逐点轻触。");
        const QString biometricHint = QStringLiteral("接下来将显示系统认证提示。");
        QTest::newRow("gesture, create") << "gesture" << true << "手势密码" << gestureHint << false << false << true
                                         << false;
        QTest::newRow("gesture, unlock") << "gesture" << false << "手势密码" << gestureHint << false << false << true
                                         << false;
        QTest::newRow("biometric, create") << "biometric" << true << "系统生物认证" << biometricHint << false << false
                                           << false << true;
        QTest::newRow("biometric, unlock") << "biometric" << false << "系统生物认证" << biometricHint << false << false
                                           << false << true;
        // The unknown name borrows the label and hint of the password form but gets none of its
        // fields, and OK stays disabled.
        QTest::newRow("an unknown method reads as a password")
            << "pin" << false << "本机解锁密码" << "输入为这台设备设置的解锁密码。" << false << false << false << false;
    }
    void formsByMethodAndMode()
    {
        QFETCH(QString, method);
        QFETCH(bool, create);
        QFETCH(QString, label);
        QFETCH(QString, hint);
        QFETCH(bool, password);
        QFETCH(bool, repeat);
        QFETCH(bool, pad);
        QFETCH(bool, okAtOnce);
        offerEverything();
        // The callback only looks, so withPrompt() closes the dialog by rejecting it and the
        // returned choice is of no interest.
        withPrompt(*vault, {method}, create, [&](Prompt p) {
            QCOMPARE(p.method()->itemText(0), label);
            QCOMPARE(p.hint(), hint);
            QCOMPARE(p.password()->isVisible(), password);
            QCOMPARE(p.repeat()->isVisible(), repeat);
            QCOMPARE(p.pad()->isVisible(), pad);
            QCOMPARE(p.redraw()->isVisible(), pad);
            QCOMPARE(p.ok()->isEnabled(), okAtOnce);
        });
    }

    void biometricAndUnlockGestureResults()
    {
        offerEverything();
        UnlockChoice choice = withPrompt(*vault, {QStringLiteral("biometric")}, false,
                                         [](Prompt p) { QTest::mouseClick(p.ok(), Qt::LeftButton); });
        QCOMPARE(choice.method, QStringLiteral("biometric"));
        QVERIFY(choice.secret.isEmpty());

        // Unlocking needs one drawing, and OK only from the sixth node.
        bool okAtFive = true;
        choice = withPrompt(*vault, {QStringLiteral("gesture")}, false, [&](Prompt p) {
            // Five nodes are one short. The later tap on node 5 is a separate stroke that extends
            // the pattern to "036785", and the sixth node enables OK.
            draw(p.pad(), QStringLiteral("03678"));
            okAtFive = p.ok()->isEnabled();
            draw(p.pad(), QStringLiteral("5"));
            QTest::mouseClick(p.ok(), Qt::LeftButton);
        });
        QVERIFY(!okAtFive);
        QCOMPARE(choice.method, QStringLiteral("gesture"));
        QCOMPARE(choice.secret, QStringLiteral("036785"));
    }

    void padHitsNodesOfItsCentredGrid_data()
    {
        QTest::addColumn<QList<QPointF>>("points");
        QTest::addColumn<QString>("pattern");
        // 300 x 180: side 180, cell 60, the grid starts 60 px from the left, hit radius 180 / 7.
        QTest::newRow("tap on node 4") << QList<QPointF>{{150, 90}} << QStringLiteral("4");
        // Node 0 sits at (90, 30) and 180 / 7 is about 25.7, so 25 px to its right is a hit and 26
        // px a miss.
        QTest::newRow("25 px from node 0") << QList<QPointF>{{115, 30}} << QStringLiteral("0");
        QTest::newRow("26 px from node 0") << QList<QPointF>{{116, 30}} << QString();
        // This would be the very centre of node 0 if the grid began at the left edge; the centred
        // grid puts that node 60 px further right.
        QTest::newRow("the left margin is no grid") << QList<QPointF>{{30, 30}} << QString();
        QTest::newRow("bottom right") << QList<QPointF>{{210, 150}} << QStringLiteral("8");
        // Visits nodes 3, 4 and 5, then 4 again, which is already in the pattern and is not added
        // twice.
        QTest::newRow("over node 4 twice") << QList<QPointF>{{90, 90}, {150, 90}, {210, 90}, {150, 90}}
                                           << QStringLiteral("345");
        // Each corner of this square is about 42 px from the nearest centres, and the middle of
        // each side is 30 px from two of them, so the whole path stays outside the hit radius.
        QTest::newRow("through the gaps")
            << QList<QPointF>{{120, 60}, {180, 60}, {180, 120}, {120, 120}, {120, 60}} << QString();
        QTest::newRow("a diagonal") << QList<QPointF>{{90, 30}, {120, 60}, {150, 90}, {180, 120}, {210, 150}}
                                    << QStringLiteral("048");
    }
    void padHitsNodesOfItsCentredGrid()
    {
        QFETCH(QList<QPointF>, points);
        QFETCH(QString, pattern);
        GesturePad pad;
        int changes = 0;
        pad.setOnChange([&] { ++changes; });
        pad.resize(300, 180);
        pad.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pad));
        // The coordinates in the table hold only at this size, so a window system that altered it
        // should fail the test here.
        QCOMPARE(pad.size(), QSize(300, 180));
        stroke(&pad, points);
        QCOMPARE(pad.pattern(), pattern);
        // One call for each node added and none for a repeat or a miss: the row over node 4 twice
        // sends four points but expects three calls.
        QCOMPARE(changes, pattern.size());
    }

    void padAddsOnlyWhileTheLeftButtonIsHeld()
    {
        GesturePad pad;
        pad.resize(180, 180);
        moveTo(&pad, nodeCentre(pad, 0), Qt::NoButton);
        QTest::mousePress(&pad, Qt::RightButton, {}, nodeCentre(pad, 1).toPoint());
        moveTo(&pad, nodeCentre(pad, 2), Qt::RightButton);
        QCOMPARE(pad.pattern(), QString());
        // A second stroke adds to the first: a press never clears.
        draw(&pad, QStringLiteral("01"));
        draw(&pad, QStringLiteral("12"));
        QCOMPARE(pad.pattern(), QStringLiteral("012"));
        int changes = 0;
        // Installed after the strokes, so the count covers clear() alone.
        pad.setOnChange([&] { ++changes; });
        pad.clear();
        QCOMPARE(pad.pattern(), QString());
        QCOMPARE(changes, 1);
    }

    void padPaintsTouchedNodesInTheHighlight()
    {
        GesturePad pad;
        QPalette palette = pad.palette();
        // Three clearly different colours let a single pixel tell a touched node or line, an
        // untouched node and the background apart.
        palette.setColor(QPalette::Highlight, QColor(0xd0, 0x20, 0x20));
        palette.setColor(QPalette::Mid, QColor(0x40, 0x40, 0x40));
        palette.setColor(QPalette::Window, Qt::white);
        pad.setPalette(palette);
        pad.resize(300, 180);
        draw(&pad, QStringLiteral("02"));
        const QImage image = pad.grab().toImage();
        QCOMPARE(image.pixelColor(nodeCentre(pad, 0).toPoint()), QColor(0xd0, 0x20, 0x20));
        QCOMPARE(image.pixelColor(nodeCentre(pad, 4).toPoint()), QColor(0x40, 0x40, 0x40));
        // The line from node 0 to node 2 crosses node 1's dot, but between the dots it shows alone.
        QCOMPARE(image.pixelColor(QPoint(120, 30)), QColor(0xd0, 0x20, 0x20));
        // This point lies in the gap between nodes 0, 1, 3 and 4, away from the line, so the
        // background must show.
        QCOMPARE(image.pixelColor(QPoint(120, 60)), QColor(Qt::white));
    }

    void createGestureNeedsTheSameDrawingTwice()
    {
        offerEverything();
        QStringList hints;
        bool stillOpen = false;
        QString kept;
        const UnlockChoice choice = withPrompt(*vault, {QStringLiteral("gesture")}, true, [&](Prompt p) {
            draw(p.pad(), QStringLiteral("012345"));
            QTest::mouseClick(p.ok(), Qt::LeftButton);
            hints << p.hint();
            // OK on the first drawing leaves it on the pad. The redraw button then empties the pad
            // but keeps the held gesture, otherwise the next OK could not report a mismatch.
            kept = p.pad()->pattern();
            QTest::mouseClick(p.redraw(), Qt::LeftButton);
            QVERIFY(!p.ok()->isEnabled());
            draw(p.pad(), QStringLiteral("876543"));
            QTest::mouseClick(p.ok(), Qt::LeftButton);
            hints << p.hint();
            // The mismatch started over: this drawing is now the first one.
            QTest::mouseClick(p.ok(), Qt::LeftButton);
            hints << p.hint();
            stillOpen = p.dialog->isVisible();
            // The drawing still on the pad counts as the repeat of the one just held, so this OK
            // accepts "876543" and closes the dialog.
            QTest::mouseClick(p.ok(), Qt::LeftButton);
        });
        QCOMPARE(kept, QStringLiteral("012345"));
        QCOMPARE(hints, (QStringList{QStringLiteral("请再次绘制相同的手势。"), QStringLiteral("两次手势不同，请重新设置。"),
                                     QStringLiteral("请再次绘制相同的手势。")}));
        QVERIFY(stillOpen);
        QCOMPARE(choice.method, QStringLiteral("gesture"));
        QCOMPARE(choice.secret, QStringLiteral("876543"));
    }

    void changingTheMethodClearsEverything()
    {
        offerEverything();
        const QList<QString> methods{QStringLiteral("password"), QStringLiteral("gesture"), QStringLiteral("biometric")};
        QString afterSwitch;
        const UnlockChoice choice = withPrompt(*vault, methods, true, [&](Prompt p) {
            QTest::keyClicks(p.password(), QStringLiteral("abcdefghij"));
            QTest::keyClicks(p.repeat(), QStringLiteral("abcdefghij"));
            p.select(QStringLiteral("gesture"));
            draw(p.pad(), QStringLiteral("012345"));
            QTest::mouseClick(p.ok(), Qt::LeftButton);  // held as the first gesture
            p.select(QStringLiteral("password"));
            // Nothing was typed since the switch away, so text here could only be left over from
            // the first form, where two equal ten-letter entries would also enable OK.
            QVERIFY(p.password()->text().isEmpty());
            QVERIFY(p.repeat()->text().isEmpty());
            QVERIFY(!p.ok()->isEnabled());
            p.select(QStringLiteral("gesture"));
            QVERIFY(p.pad()->pattern().isEmpty());
            QCOMPARE(p.hint(), QStringLiteral("连接至少六个不同的点，可滑动或逐点轻触。"));
            // Were the first gesture still held, this would be a mismatch.
            draw(p.pad(), QStringLiteral("876543"));
            QTest::mouseClick(p.ok(), Qt::LeftButton);
            afterSwitch = p.hint();
            // A drawing is on the pad and a gesture is waiting for its repeat; neither may end up
            // in the biometric result, whose secret must be empty.
            p.select(QStringLiteral("biometric"));
            QTest::mouseClick(p.ok(), Qt::LeftButton);
        });
        QCOMPARE(afterSwitch, QStringLiteral("请再次绘制相同的手势。"));
        QCOMPARE(choice.method, QStringLiteral("biometric"));
        QVERIFY(choice.secret.isEmpty());
    }
};

QTEST_MAIN(TestUnlock)
#include "tst_unlock.moc"
