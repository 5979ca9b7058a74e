/*
 * Builds real widgets and compares their geometry, pixels and signals with worked-out values, for
 * dialog sizing, button box orientation, the switch, its label and section cards. The helper
 * widgets and style fix button widths and spacing, so the expected numbers can be summed by hand.
 * ButtonDialog ties them together, and DialogLayout::prepare() has to run on its dialog before
 * fitter() can find the object to call. A test with a _data twin runs once per row of that table
 * and builds its widgets anew.
 */
#include "kit/surfaces.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// A button whose preferred width is known exactly, whatever the style and font.
class SizedButton : public QPushButton {
public:
    SizedButton(int width, QWidget* parent)
        : QPushButton(parent)
        , m_width(width)
    {
    }
    QSize sizeHint() const override { return {m_width, 30}; }
    // Far below the preferred width, so that the two hints cannot be confused. A row reckoned from
    // 10 px buttons would need only 30 + 12 + 32 = 74 px, and the table row that expects a
    // vertical box at 313 px would fail.
    QSize minimumSizeHint() const override { return {10, 10}; }

private:
    int m_width;
};

// Content that would like a given size but can be squeezed to nothing.
class Wants : public QWidget {
public:
    Wants(QSize size, QWidget* parent)
        : QWidget(parent)
        , m_size(size)
    {
    }
    QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};

// Fusion with a chosen horizontal layout spacing. Naming the base style keeps the other metrics
// independent of the desktop's own style.
class Spacing : public QProxyStyle {
public:
    explicit Spacing(int spacing)
        : QProxyStyle(QStringLiteral("Fusion"))
        , m_spacing(spacing)
    {
    }
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_LayoutHorizontalSpacing)
            return m_spacing;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    int m_spacing;
};

// A dialog with 12 px side margins and one box of three 90 px buttons.
struct ButtonDialog {
    // setStyle() does not take ownership, and members are destroyed in reverse order of
    // declaration, so this has to stay above the dialog.
    std::unique_ptr<Spacing> style;  // outlives the dialog that uses it
    QDialog dialog;
    QDialogButtonBox* box;
    QList<QPushButton*> buttons;

    explicit ButtonDialog(int spacing)
        : style(std::make_unique<Spacing>(spacing))
    {
        // A widget's style is not handed down to its children, so the chosen spacing is found on
        // the dialog and not by asking the box.
        dialog.setStyle(style.get());
        auto* layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(12, 12, 12, 12);
        box = new QDialogButtonBox(&dialog);
        for (int i = 0; i < 3; ++i) {
            auto* button = new SizedButton(90, box);
            box->addButton(button, QDialogButtonBox::ActionRole);
            buttons << button;
        }
        layout->addWidget(box);
    }
    // Finds the object that prepare() leaves among the dialog's children, and gives null before
    // that call.
    Surfaces::DialogLayout* fitter() const { return dialog.findChild<Surfaces::DialogLayout*>(); }
};

// Tries pixel sizes 4 to 79 and returns the first font whose metrics have the wanted height. When
// none has, the default font comes back, so the caller must measure the result again.
QFont fontOfHeight(int height)
{
    for (int pixels = 4; pixels < 80; ++pixels) {
        QFont font;
        font.setPixelSize(pixels);
        if (QFontMetrics(font).height() == height)
            return font;
    }
    return {};
}

// grab() paints the widget into a pixmap, so no window has to be shown for it.
QColor pixel(QWidget& widget, QPointF at)
{
    return widget.grab().toImage().pixelColor(at.toPoint());
}

}

class TestSurfaces : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void buttonsTurnVerticalWhenTheyDoNotFit_data()
    {
        QTest::addColumn<int>("spacing");
        QTest::addColumn<int>("hidden");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("vertical");
        // Three buttons need 90 + 6 + 90 + 6 + 90 = 282 px; 12 + 12 margins and 8 more make 314.
        QTest::newRow("narrower than 314") << 4 << 0 << 313 << true;
        QTest::newRow("314 fits") << 4 << 0 << 314 << false;
        QTest::newRow("wide") << 4 << 0 << 600 << false;
        // With 10 px gaps the row is 90 + 10 + 90 + 10 + 90 = 290 px, and 24 + 8 more make 322.
        QTest::newRow("wider spacing counts") << 10 << 0 << 321 << true;
        QTest::newRow("wider spacing fits") << 10 << 0 << 322 << false;
        // Two shown buttons need 90 + 6 + 90 = 186 px, and 32 more make 218.
        QTest::newRow("a hidden button does not count") << 4 << 1 << 218 << false;
        QTest::newRow("two shown still need room") << 4 << 1 << 217 << true;
        // 20 px is less than the margins alone, but with no button shown there is nothing to make
        // room for.
        QTest::newRow("all hidden stays horizontal") << 4 << 3 << 20 << false;
    }
    void buttonsTurnVerticalWhenTheyDoNotFit()
    {
        QFETCH(int, spacing);
        QFETCH(int, hidden);
        QFETCH(int, width);
        QFETCH(bool, vertical);
        ButtonDialog d(spacing);
        // Checked at the end with isHidden(), because isVisible() is false for all the buttons of
        // a dialog that is never shown.
        for (int i = 0; i < hidden; ++i)
            d.buttons[i]->hide();
        Surfaces::DialogLayout::prepare(d.dialog);
        d.fitter()->arrange(width);
        QCOMPARE(d.box->orientation(), vertical ? Qt::Vertical : Qt::Horizontal);
        // And back again, so a box is never stuck in the orientation it had first.
        d.fitter()->arrange(vertical ? 2000 : 1);
        // 2000 px has room for the full row. 1 px has none, so a horizontal box must turn, except
        // where all three buttons are hidden.
        QCOMPARE(d.box->orientation(), vertical ? Qt::Horizontal : (hidden == 3 ? Qt::Horizontal : Qt::Vertical));
        // Turning the box re-adds its buttons; the hidden ones must not come back with it.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(d.buttons[i]->isHidden(), i < hidden);
    }

    void boxesFollowTheShownDialogsWidth()
    {
        ButtonDialog d(4);
        Surfaces::DialogLayout::prepare(d.dialog);
        d.dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d.dialog));
        // The row needs 314 px, as in the table above, so 250 is too narrow and 420 wide enough.
        // Nothing calls arrange() here: the resize itself must lead to it, and QTRY_COMPARE lets
        // events run until it has.
        d.dialog.resize(250, d.dialog.height());
        QTRY_COMPARE(d.box->orientation(), Qt::Vertical);
        d.dialog.resize(420, d.dialog.height());
        QTRY_COMPARE(d.box->orientation(), Qt::Horizontal);
    }

    void aBoxInAnotherWindowIsLeftAlone()
    {
        ButtonDialog d(4);
        // A child of d.dialog but a window of its own, so a plain search through the children
        // would reach its box. Declared after d, it is destroyed first and leaves its parent's
        // list, so it is not deleted twice.
        QDialog inner(&d.dialog);
        auto* innerBox = new QDialogButtonBox(&inner);
        for (int i = 0; i < 3; ++i)
            innerBox->addButton(new SizedButton(90, innerBox), QDialogButtonBox::ActionRole);
        Surfaces::DialogLayout::prepare(d.dialog);
        d.fitter()->arrange(100);
        QCOMPARE(d.box->orientation(), Qt::Vertical);
        QCOMPARE(innerBox->orientation(), Qt::Horizontal);
    }

    void dialogWidthIsLimited_data()
    {
        QTest::addColumn<int>("parentWidth");  // 0: no parent
        QTest::addColumn<int>("explicitWidth");
        QTest::addColumn<int>("expected");  // -1: the screen's available width
        QTest::newRow("over a 480 px window") << 480 << 700 << 480;
        QTest::newRow("over a 599 px window") << 599 << 700 << 599;
        // One pixel decides: a 599 px parent cuts 700 to 599, while under a 600 px parent the
        // dialog keeps its 700 and is wider than the parent.
        QTest::newRow("a 600 px window limits nothing") << 600 << 700 << 700;
        QTest::newRow("over a 900 px window") << 900 << 700 << 700;
        QTest::newRow("the screen bounds a wide window") << 900 << 5000 << -1;
        QTest::newRow("the screen bounds a dialog without parent") << 0 << 5000 << -1;
        QTest::newRow("a small explicit size is kept") << 900 << 320 << 320;
    }
    void dialogWidthIsLimited()
    {
        QFETCH(int, parentWidth);
        QFETCH(int, explicitWidth);
        QFETCH(int, expected);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        if (available.width() < 700)
            QSKIP("the screen is narrower than the table assumes");
        if (expected < 0)
            expected = available.width();

        QWidget window;
        window.resize(parentWidth, 400);
        QDialog dialog(parentWidth > 0 ? &window : nullptr);
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(new Wants({200, 80}, &dialog));
        // A size set before prepare() is the one that gets limited. Without it the preferred size
        // is taken, as unsizedDialogTakesItsPreferredSize() checks.
        dialog.resize(explicitWidth, 150);
        Surfaces::DialogLayout::prepare(dialog);
        QCOMPARE(dialog.width(), expected);
        QCOMPARE(dialog.height(), 150);
    }

    void dialogHeightIsCutToTheScreen()
    {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(new Wants({200, 80}, &dialog));
        dialog.resize(300, available.height() + 500);
        Surfaces::DialogLayout::prepare(dialog);
        QCOMPARE(dialog.size(), QSize(300, available.height()));
    }

    void unsizedDialogTakesItsPreferredSize()
    {
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(new Wants({260, 90}, &dialog));
        Surfaces::DialogLayout::prepare(dialog);
        // The hint is the content's 260 by 90 plus layout margins that depend on the style, so no
        // fixed number is compared.
        QCOMPARE(dialog.size(), dialog.sizeHint());
    }

    void switchSize_data()
    {
        QTest::addColumn<int>("fontHeight");
        QTest::addColumn<QSize>("expected");
        // With k as the font height but at least 18, the rows fit a width of 2k + 6 and a height
        // of k + 8 but at least 28. Here k is 18, which gives 42 and, since 26 is too low, 28. At
        // 21 px the same sums give 48 and 29.
        QTest::newRow("16 px font") << 16 << QSize(42, 28);
        QTest::newRow("20 px font") << 20 << QSize(46, 28);
        QTest::newRow("21 px font") << 21 << QSize(48, 29);
        QTest::newRow("24 px font") << 24 << QSize(54, 32);
    }
    void switchSize()
    {
        QFETCH(int, fontHeight);
        QFETCH(QSize, expected);
        const QFont font = fontOfHeight(fontHeight);
        if (QFontMetrics(font).height() != fontHeight)
            QSKIP("no installed font has metrics of that height");
        Surfaces::Switch toggle(nullptr);
        toggle.setFont(font);
        QCOMPARE(toggle.sizeHint(), expected);
    }

    void knobFollowsStateAndDirection_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("rightToLeft");
        // True exactly when checked equals rightToLeft, since mirroring the layout swaps the two
        // ends.
        QTest::addColumn<bool>("knobAtLeft");
        QTest::newRow("on, left to right") << true << false << false;
        QTest::newRow("on, right to left") << true << true << true;
        QTest::newRow("off, left to right") << false << false << true;
        QTest::newRow("off, right to left") << false << true << false;
    }
    void knobFollowsStateAndDirection()
    {
        QFETCH(bool, checked);
        QFETCH(bool, rightToLeft);
        QFETCH(bool, knobAtLeft);
        Surfaces::Switch toggle(nullptr);
        QPalette palette = toggle.palette();
        palette.setColor(QPalette::Highlight, QColor(0x20, 0x60, 0xc0));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::Base, Qt::green);
        palette.setColor(QPalette::WindowText, Qt::black);
        palette.setColor(QPalette::Window, Qt::white);
        toggle.setPalette(palette);
        toggle.setChecked(checked);
        toggle.setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        toggle.resize(toggle.sizeHint());

        // The track is 2k wide and centred, with the knob's centre k / 2 from one end. For k = 18
        // the switch is 42 px wide, so trackX is 3 and the possible centres lie at x = 12 and x =
        // 30.
        const qreal k = std::max(toggle.fontMetrics().height(), 18);
        const qreal trackX = (toggle.width() - 2 * k) / 2;
        const qreal y = toggle.height() / 2.0;
        const QPointF left(trackX + k / 2, y), right(trackX + 1.5 * k, y);
        const QColor knob = checked ? QColor(Qt::white) : QColor(Qt::green);
        QCOMPARE(pixel(toggle, knobAtLeft ? left : right), knob);
        // Without this, a switch painted in one colour all over would pass.
        QVERIFY(pixel(toggle, knobAtLeft ? right : left) != knob);
    }

    void switchTogglesAnywhereOnIt()
    {
        Surfaces::Switch toggle(nullptr);
        toggle.resize(80, 40);
        QSignalSpy toggled(&toggle, &QAbstractButton::toggled);
        // Both clicks land in corners, away from the centred track: for k = 18 it covers x 22 to
        // 58 of the 80 px. Two toggles leave the switch off again.
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(1, 1));
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(78, 38));
        QCOMPARE(toggled.count(), 2);
        QVERIFY(!toggle.isChecked());
    }

    void preferenceLabelClicksItsSwitch_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<bool>("releaseInside");
        QTest::addColumn<int>("toggles");
        QTest::newRow("left click") << Qt::LeftButton << true << 1;
        QTest::newRow("right click") << Qt::RightButton << true << 0;
        QTest::newRow("left, released outside") << Qt::LeftButton << false << 0;
    }
    void preferenceLabelClicksItsSwitch()
    {
        QFETCH(Qt::MouseButton, button);
        QFETCH(bool, releaseInside);
        QFETCH(int, toggles);
        QWidget row;
        auto* toggle = new Surfaces::Switch(&row);
        auto* label = new Surfaces::PreferenceLabel(QStringLiteral("显示输入状态"), &row, toggle);
        label->resize(200, 30);
        QCOMPARE(label->buddy(), toggle);
        QVERIFY(label->wordWrap());
        QSignalSpy clicked(toggle, &QAbstractButton::clicked);
        QTest::mousePress(label, button, {}, QPoint(10, 10));
        // (250, 12) lies beyond the 200 px wide label, as when the user drags off it before
        // letting go, and that must not count as a click.
        QTest::mouseRelease(label, button, {}, releaseInside ? QPoint(12, 12) : QPoint(250, 12));
        QCOMPARE(clicked.count(), toggles);
        QCOMPARE(toggle->isChecked(), toggles == 1);
    }

    void sectionCards_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("titled") << QStringLiteral("隐私");
        QTest::newRow("untitled") << QString();
    }
    void sectionCards()
    {
        QFETCH(QString, title);
        QWidget page;
        auto* outer = new QVBoxLayout(&page);
        QVBoxLayout* inner = Surfaces::addSection(*outer, title);
        // The parent widget of a layout is the widget it is installed on. The cast gives null for
        // another type, and QVERIFY then leaves the test before card is used.
        auto* card = qobject_cast<Surfaces::Card*>(inner->parentWidget());
        QVERIFY(card);
        QCOMPARE(card->parentWidget(), &page);
        QCOMPARE(outer->indexOf(card), 0);
        QCOMPARE(inner->contentsMargins(), QMargins(14, 12, 14, 12));
        QCOMPARE(inner->spacing(), 8);
        const QList<QLabel*> labels = card->findChildren<QLabel*>();
        // An untitled card starts with an empty layout, so the caller's first widget gets index 0.
        // Returning here also keeps labels[0] from being read on an empty list.
        if (title.isEmpty()) {
            QVERIFY(labels.isEmpty());
            QCOMPARE(inner->count(), 0);
            return;
        }
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels[0]->text(), title);
        QCOMPARE(labels[0]->font().weight(), QFont::Bold);
        QCOMPARE(inner->itemAt(0)->widget(), labels[0]);
    }
};

QTEST_MAIN(TestSurfaces)
#include "tst_surfaces.moc"
