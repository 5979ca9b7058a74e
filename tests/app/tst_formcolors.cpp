/*
 * Checks the colours of the sign-in page and the main window's form controls, from the contrast
 * arithmetic up to real widgets. The lowest tests call contrast() and legible() with figures from
 * their data rows. The others install an application palette, build widgets under it and read back
 * style sheets, palette entries and the contrast figures the page publishes as properties. The
 * application palette is shared state, so it has to be set before the widgets are built, and
 * ColouredPage puts the earlier one back when it is destroyed.
 */
#include "app/accountpage.h"
#include "app/mainwindow.h"
#include "conversation/voicerecorder.h"
#include "core/chatclient.h"
#include "tests/support/profile.h"
#include "tests/support/uisettings.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QLineEdit>
#include <QTextEdit>
#include <QToolButton>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

namespace {

// Starts from the application's current palette, so roles not named here keep its values. A
// default-constructed QColor is invalid and means "leave that role alone". Without a group
// argument, setColor() writes the Active, Inactive and Disabled groups alike.
QPalette paletteWith(const QColor& base, const QColor& text = QColor(), const QColor& placeholder = QColor())
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Base, base);
    if (text.isValid())
        palette.setColor(QPalette::Text, text);
    if (placeholder.isValid())
        palette.setColor(QPalette::PlaceholderText, placeholder);
    return palette;
}

// A sign-in page built under `palette`, the application's palette while it lives.
struct ColouredPage {
    TempSettings settings;
    TempProfile profile;
    // Initialised before the constructor body runs, so it holds the palette from before the change
    // made there.
    QPalette previous = QApplication::palette();
    ChatClient client;
    std::unique_ptr<AccountPage> page;

    explicit ColouredPage(const QPalette& palette)
    {
        // Has to come before the page is made, so that its first colours already come from this
        // palette.
        QApplication::setPalette(palette);
        page = std::make_unique<AccountPage>(client);
    }
    ~ColouredPage()
    {
        // The page goes first, while its own palette is still installed; restoring the old one
        // then sends it no palette change.
        page.reset();
        QApplication::setPalette(previous);
    }
    QLineEdit* identity() const { return page->findChild<QLineEdit*>(QStringLiteral("identity")); }
    QPushButton* login() const { return page->findChild<QPushButton*>(QStringLiteral("loginButton")); }
    // A missing property reads as 0, which is far from both expected figures, 4.52 and 3.04.
    double boundary() const { return identity()->property("boundaryContrast").toDouble(); }
};

// A dark palette as a desktop theme gives one, with a disabled group of its own.
QPalette darkPalette()
{
    QPalette palette;
    const QColor text(0xe0, 0xe0, 0xe0), grey(0x7a, 0x7a, 0x7a);
    // The surfaces are the same in all three groups and only the text roles differ: #e0e0e0 when
    // enabled, #7a7a7a when disabled. A control that takes its colours straight from here
    // therefore shows its disabled state by its text alone.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
        palette.setColor(group, QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        palette.setColor(group, QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
        palette.setColor(group, QPalette::Button, QColor(0x35, 0x35, 0x35));
        palette.setColor(group, QPalette::Highlight, QColor(0x3a, 0x7b, 0xd5));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::PlaceholderText, grey);
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, off ? grey : text);
    }
    return palette;
}

// The text and surface colours `widget` is drawn with in `group`, as the style sheets leave them
// in its palette.
QString lookIn(QWidget& widget, QPalette::ColorGroup group)
{
    // Picks the pair of roles that fits the kind of widget: Text on Base for fields, ButtonText on
    // Button for buttons, WindowText on Window for the rest.
    const bool field = qobject_cast<QLineEdit*>(&widget) || qobject_cast<QAbstractSpinBox*>(&widget)
                       || qobject_cast<QTextEdit*>(&widget);
    const bool button = qobject_cast<QAbstractButton*>(&widget);
    const QPalette& palette = widget.palette();
    // Joins both names into one string, so a single comparison covers text and surface. A field
    // coloured straight from darkPalette() gives "#e0e0e0#1e1e1e" when active and "#7a7a7a#1e1e1e"
    // when disabled. name() leaves out alpha, so a difference in opacity alone does not count.
    return palette.color(group, field ? QPalette::Text : button ? QPalette::ButtonText : QPalette::WindowText).name()
           + palette.color(group, field ? QPalette::Base : button ? QPalette::Button : QPalette::Window).name();
}

// The two field surfaces the page is expected to choose between. Their names are searched for in
// style sheets, and the contrast figures in the rows below are worked out from them, so these
// values must change together.
const QColor darkField(0x25, 0x29, 0x32);
const QColor lightField(0xf2, 0xf4, 0xf7);

}

// A slot with a _data twin runs once for each row of it. QFETCH finds a value by its variable
// name, so that name has to match the column's.
class TestFormColors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void contrastRatio_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        // The highest ratio possible: (1 + 0.05) / (0 + 0.05) = 21.
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("order does not matter") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
        QTest::newRow("a colour with itself") << QColor(0x3a, 0x7b, 0xd5) << QColor(0x3a, 0x7b, 0xd5) << 1.0;
        QTest::newRow("dark field and border") << darkField << QColor(0x88, 0x90, 0x9d) << 4.5239;
        QTest::newRow("light field and border") << lightField << QColor(0x85, 0x8d, 0x98) << 3.0442;
        // Below 0.04045 a channel is linear: a grey of 10 / 255 has luminance 0.0030353.
        QTest::newRow("the linear segment") << QColor(10, 10, 10) << QColor(Qt::black) << (0.0030353 + 0.05) / 0.05;
    }
    void contrastRatio()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        // The expected ratios are rounded, hence the tolerance; on failure the message shows the
        // computed ratio.
        QVERIFY2(std::abs(contrast(a, b) - ratio) < 1e-3, qPrintable(QString::number(contrast(a, b))));
    }

    void legibleColours_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("4.63 on the light field is kept") << QColor(0x6e, 0x6e, 0x6e) << lightField << 4.5
                                                         << QColor(0x6e, 0x6e, 0x6e);
        // #6e6e6e and #707070 lie on either side of 4.5, so these two rows pin the limit closely.
        // A colour that misses it is replaced outright, not shifted until it passes.
        QTest::newRow("4.49 on the light field turns black") << QColor(0x70, 0x70, 0x70) << lightField << 4.5
                                                             << QColor(Qt::black);
        QTest::newRow("5.57 on the dark field is kept") << QColor(0xa0, 0xa0, 0xa0) << darkField << 4.5
                                                        << QColor(0xa0, 0xa0, 0xa0);
        QTest::newRow("3.69 on the dark field turns white") << QColor(0x80, 0x80, 0x80) << darkField << 4.5
                                                            << QColor(Qt::white);
        // The same 3.69 pair as in the row before, now kept, which shows that the limit comes from
        // the argument.
        QTest::newRow("a lower minimum keeps it") << QColor(0x80, 0x80, 0x80) << darkField << 3.0
                                                  << QColor(0x80, 0x80, 0x80);
        // Next to the point where black and white read alike: each side picks the better one.
        QTest::newRow("just darker than the tie") << QColor(Qt::gray) << QColor(117, 117, 117) << 21.0 << QColor(Qt::white);
        // No colour reaches 21 on these greys, so a replacement is forced. Black and white tie at
        // a luminance of sqrt(1.05 * 0.05) - 0.05, about 0.179. Grey 117 has 0.178, where white
        // wins by 4.61 to 4.56; grey 118 has 0.181, where black wins by 4.62 to 4.54.
        QTest::newRow("just lighter than the tie") << QColor(Qt::gray) << QColor(118, 118, 118) << 21.0 << QColor(Qt::black);
    }
    void legibleColours()
    {
        QFETCH(QColor, colour);
        QFETCH(QColor, background);
        QFETCH(double, minimum);
        QFETCH(QColor, expected);
        QCOMPARE(legible(colour, background, minimum), expected);
    }

    void surfaceSetFollowsTheBase_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("field");
        QTest::addColumn<double>("boundary");
        QTest::newRow("dark base") << QColor(0x1e, 0x1e, 0x1e) << darkField << 4.52;
        // The neighbouring greys 148 and 149 hold the switch between the sets to a luminance from
        // 0.296 to 0.3005. That is well above the black and white tie near 0.179, so the two
        // choices must not share a threshold.
        QTest::newRow("luminance 0.296 is dark") << QColor(148, 148, 148) << darkField << 4.52;
        QTest::newRow("luminance 0.3005 is light") << QColor(149, 149, 149) << lightField << 3.04;
        QTest::newRow("white base") << QColor(Qt::white) << lightField << 3.04;
    }
    void surfaceSetFollowsTheBase()
    {
        QFETCH(QColor, base);
        QFETCH(QColor, field);
        QFETCH(double, boundary);
        ColouredPage p(paletteWith(base));
        QVERIFY(std::abs(p.boundary() - boundary) < 0.01);
        // The match is on exact text, such as "background-color:#252932;", so a space after the
        // colon in the sheet would fail it.
        const QString sheet = QStringLiteral("background-color:%1;").arg(field.name());
        // The port field's own editor is drawn inside the spin box's surface.
        auto* port = p.page->findChild<QSpinBox*>(QStringLiteral("serverPort"));
        // findChildren() searches the whole tree and so returns the spin box's internal editor
        // too. The parent test skips it, and the spin box's own sheet is checked after the loop.
        for (QLineEdit* edit : p.page->findChildren<QLineEdit*>())
            if (edit->parentWidget() != port)
                QVERIFY2(edit->styleSheet().contains(sheet), qPrintable(edit->objectName()));
        QVERIFY(port->styleSheet().contains(sheet));
    }

    void textColoursStayReadable_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("shownText");
        QTest::addColumn<QColor>("placeholder");
        QTest::addColumn<QColor>("shownPlaceholder");
        // Text is judged against the field surface, not the palette's base. On the light field
        // #6e6e6e reads 4.63 and stays, while #a0a0a0 reads about 2.4 and turns black.
        QTest::newRow("light: dark grey kept, pale grey to black")
            << QColor(Qt::white) << QColor(0x6e, 0x6e, 0x6e) << QColor(0x6e, 0x6e, 0x6e) << QColor(0xa0, 0xa0, 0xa0)
            << QColor(Qt::black);
        QTest::newRow("dark: pale grey kept, mid grey to white")
            << QColor(0x1e, 0x1e, 0x1e) << QColor(0xa0, 0xa0, 0xa0) << QColor(0xa0, 0xa0, 0xa0) << QColor(0x80, 0x80, 0x80)
            << QColor(Qt::white);
    }
    void textColoursStayReadable()
    {
        QFETCH(QColor, base);
        QFETCH(QColor, text);
        QFETCH(QColor, shownText);
        QFETCH(QColor, placeholder);
        QFETCH(QColor, shownPlaceholder);
        ColouredPage p(paletteWith(base, text, placeholder));
        // The leading semicolon keeps "background-color:" from matching in place of the text
        // colour.
        QVERIFY(p.identity()->styleSheet().contains(QStringLiteral(";color:%1;").arg(shownText.name())));
        QVERIFY(p.identity()->property("textContrast").toDouble() >= 4.5);
        // Every line edit, the port field's editor among them, in every colour group.
        const QList<QLineEdit*> edits = p.page->findChildren<QLineEdit*>();
        // Guards the loop below, which would pass without checking anything on an empty list.
        QVERIFY(edits.size() >= 6);
        for (QLineEdit* edit : edits)
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                QCOMPARE(edit->palette().color(group, QPalette::PlaceholderText), shownPlaceholder);
    }

    void signInButtonReadsOnItsHighlight()
    {
        QPalette palette = paletteWith(Qt::white);
        palette.setColor(QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
        palette.setColor(QPalette::HighlightedText, QColor(0x40, 0x90, 0xd0));  // nearly the same blue
        // Only the disabled group gets this pale grey, which is hard to read on the #dfe3e8
        // expected for the disabled button.
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0xd0, 0xd0, 0xd0));
        ColouredPage p(palette);
        const QString sheet = p.login()->styleSheet();
        QVERIFY(sheet.contains(QStringLiteral("background:#308cc6;")));
        QVERIFY(sheet.contains(QStringLiteral("background:#dfe3e8;")));
        // White on #308cc6 reads about 3.69, which meets 3.0 but would not meet the 4.5 asked of
        // the disabled state.
        QVERIFY(p.login()->property("textContrast").toDouble() >= 3.0);
        QVERIFY(p.login()->property("disabledContrast").toDouble() >= 4.5);
        // Neither unreadable palette colour may survive anywhere in the sheet.
        QVERIFY(!sheet.contains(QStringLiteral("#4090d0")));
        QVERIFY(!sheet.contains(QStringLiteral("#d0d0d0")));
    }

    // Every control the window's sheets style, and a dialog under them, greys out when disabled.
    void disabledControlsLookDisabled_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void disabledControlsLookDisabled()
    {
        QFETCH(bool, dark);
        const QPalette previous = QApplication::palette();
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        {
            TempSettings settings;
            TempProfile profile;
            MainWindow window;
            // Declared after the window, so it is destroyed before the panel it was given.
            VoiceRecorder recorder(window.findChild<QWidget*>(QStringLiteral("chatPanel")));
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // Gathers the names so that one run reports every control that fails, not just the
            // first.
            QStringList faults;
            for (const char* name : {"sendButton", "privateMedia", "messageEditor", "searchBar", "identity",
                                     "serverPort", "loginButton", "enrollDevice", "retainCredential"}) {
                auto* widget = window.findChild<QWidget*>(QString::fromLatin1(name));
                QVERIFY2(widget, name);
                // Style sheet colours reach a widget's palette when it is polished, which Qt
                // otherwise puts off until it is shown. Without this, a control still hidden could
                // be compared unstyled.
                widget->ensurePolished();
                // Compares two groups of one palette, so the control need not be switched between
                // enabled and disabled.
                if (lookIn(*widget, QPalette::Disabled) == lookIn(*widget, QPalette::Active))
                    faults.append(QString::fromLatin1(name));
            }
            auto* sendRecording = recorder.findChild<QPushButton*>(QStringLiteral("sendRecording"));
            // A fresh recorder, on which nothing has been started, must offer no sending.
            QVERIFY(sendRecording && !sendRecording->isEnabled());
            sendRecording->ensurePolished();
            if (lookIn(*sendRecording, QPalette::Disabled) == lookIn(*sendRecording, QPalette::Active))
                faults.append(QStringLiteral("sendRecording"));
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char(' '))));
        }
        // The block above has ended, so the window and recorder are already gone when the palette
        // changes back.
        QApplication::setPalette(previous);
    }

    void followsAPaletteChange()
    {
        ColouredPage p(paletteWith(Qt::white));
        QVERIFY(std::abs(p.boundary() - 3.04) < 0.01);
        // Changes the palette under a living page. The destructor of p still restores the one from
        // before the test.
        QApplication::setPalette(paletteWith(QColor(0x1e, 0x1e, 0x1e)));
        // QTRY_VERIFY keeps running the event loop while it waits, so the page may restyle itself
        // in a later event.
        QTRY_VERIFY(std::abs(p.boundary() - 4.52) < 0.01);
        QVERIFY(p.identity()->styleSheet().contains(darkField.name()));
        // Going back shows that the page follows each change, not just the first.
        QApplication::setPalette(paletteWith(Qt::white));
        QTRY_VERIFY(std::abs(p.boundary() - 3.04) < 0.01);
    }
};

QTEST_MAIN(TestFormColors)
#include "tst_formcolors.moc"
