/*
 * Drives the chat widgets through Qt's own channels (application events, input method events,
 * resizes and delegate paints) and reads the results back from style sheets, widget state and
 * grabbed pixels. Small helpers count style changes, open up protected delegate calls and look for
 * coloured pixels; the test slots combine them, often fed by rows from a matching _data slot. The
 * application palette is shared by the whole process, so it is saved before the first test and put
 * back after each one. Where a test depends on real geometry or on deferred work, it waits for the
 * window or the event loop before it compares.
 */
#include "app/unreadbadge.h"
#include "kit/chatcolors.h"
#include "kit/chateditor.h"

#include <QtTest>
#include <QtWidgets>

namespace {
// Calling setColor without a colour group fills the active, inactive and disabled groups alike, so
// a test gets the same two colours in whatever state a widget is.
QPalette palette(const QColor& window, const QColor& text)
{
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    return p;
}

// Counts how often a widget's style sheet is set: each apply() sets it once.
struct StyleChanges : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        // A style change event reaches the widget when its style sheet is set, which makes the
        // tally a count of restylings without looking inside the observer.
        if (e->type() == QEvent::StyleChange)
            ++count;
        // Returning false lets the event go on to the widget, so watching does not stop the
        // restyling that is being counted.
        return false;
    }
};

// The using-declaration makes the protected initStyleOption callable from a test, which then has
// Qt's stock result to compare against.
class BaseDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    using QStyledItemDelegate::initStyleOption;
};

// The same opening-up for the delegate under test, so its option text can be read directly instead
// of being judged from painted pixels.
class ExposedDelegate : public UnreadRowDelegate {
public:
    using UnreadRowDelegate::UnreadRowDelegate;
    using UnreadRowDelegate::initStyleOption;
};

// Counts the pixels whose red, green and blue differences add up to at most the tolerance. Around
// #ba2438, which is (186, 36, 56), a tolerance of 30 accepts (196, 46, 66) with a sum of 30 and
// rejects (197, 46, 66) with 31. The bounds, if asked for, receive the smallest rectangle round
// the matches.
int near(const QImage& image, const QColor& colour, int tolerance, QRect* bounds = nullptr)
{
    int n = 0;
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) + qAbs(c.blue() - colour.blue())
                <= tolerance) {
                ++n;
                // Uniting with a null rectangle gives the other operand, so the first match starts
                // the box and later ones stretch it.
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    // Written even when nothing matched; the caller then gets a null rectangle instead of whatever
    // it held before.
    if (bounds)
        *bounds = box;
    return n;
}

// Whether the editor paints a placeholder now: its picture changes when the text goes.
bool drawsPlaceholder(ChatEditor& editor)
{
    // Kept so that the placeholder can be put back after the second grab; callers ask the same
    // editor several times in a row.
    const QString text = editor.placeholderText();
    const QImage with = editor.grab().toImage();
    editor.setPlaceholderText(QString());
    const QImage without = editor.grab().toImage();
    editor.setPlaceholderText(text);
    return with != without;
}

// A preedit alone starts or updates a composition. An empty preedit ends it: with a null commit
// nothing is entered, with a commit string such as 你 that text goes into the document. sendEvent
// delivers at once, so the caller can check the editor on the next line.
void compose(ChatEditor& editor, const QString& preedit, const QString& commit = QString())
{
    QInputMethodEvent event(preedit, {});
    if (!commit.isNull())
        event.setCommitString(commit);
    QCoreApplication::sendEvent(&editor, &event);
}
}

class TestChatWidgets : public QObject {
    Q_OBJECT
private:
    QPalette original;

private Q_SLOTS:
    void initTestCase() { original = QApplication::palette(); }
    // QtTest runs this after each data row, and also when a check failed and left the slot early,
    // so a dark palette never leaks into the next test.
    void cleanup() { QApplication::setPalette(original); }

    // A row is dark when its window colour has a lower lightness than its text colour: #202020
    // against #f0f0f0 is, #eeeeee against #111111 is not. Pure red and pure blue tie, each with
    // its highest channel at 255 and its lowest at 0, and a tie must come out light.
    void colours_data()
    {
        QTest::addColumn<QPalette>("application");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("surface");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("light") << palette(QColor("#eeeeee"), QColor("#111111")) << false << "#f5f7fa" << "#ffffff"
                               << "#203345" << "#526375";
        QTest::newRow("dark") << palette(QColor("#202020"), QColor("#f0f0f0")) << true << "#1b2028" << "#292f39"
                              << "#f3f6fb" << "#bac5d2";
        // Same lightness, different hue: not darker, so light.
        QTest::newRow("equal lightness") << palette(QColor("#ff0000"), QColor("#0000ff")) << false << "#f5f7fa"
                                         << "#ffffff" << "#203345" << "#526375";
    }
    void colours()
    {
        QFETCH(QPalette, application);
        QFETCH(bool, dark);
        // Must come before current(), whose answer depends on the application palette at the time
        // of the call.
        QApplication::setPalette(application);
        const ChatColors c = ChatColors::current();
        QCOMPARE(c.dark, dark);
        QTEST(c.background.name(), "background");
        QTEST(c.surface.name(), "surface");
        QTEST(c.text.name(), "text");
        QTEST(c.placeholder.name(), "placeholder");
    }

    void observerCoalescesOneTurnIntoOneApply()
    {
        QTextBrowser transcript;
        ChatEditor editor;
        new ChatColors::Observer(transcript, editor, false);
        StyleChanges changes;
        // Installed after the observer exists, because the observer already sets a style sheet
        // while it is constructed and that one must not be counted.
        transcript.installEventFilter(&changes);
        QEvent palette(QEvent::ApplicationPaletteChange);
        QEvent paletteOnApp(QEvent::PaletteChange);
        QEvent theme(QEvent::ThemeChange);
        QCoreApplication::sendEvent(qApp, &palette);
        QCoreApplication::sendEvent(qApp, &paletteOnApp);
        QCoreApplication::sendEvent(qApp, &theme);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        Q_EMIT QGuiApplication::styleHints()->colorSchemeChanged(Qt::ColorScheme::Dark);
#endif
        // All the notices have been delivered by now, so a count of zero shows that they only
        // schedule the restyling. The next pass of the event loop then does it once for all of
        // them.
        QCOMPARE(changes.count, 0);
        QCoreApplication::processEvents();
        QCOMPARE(changes.count, 1);
        // The same notices to a widget are not the application's.
        QEvent widgetPalette(QEvent::PaletteChange);
        // Sent to the editor and not to qApp; after another pass of the event loop the count must
        // still be 1.
        QCoreApplication::sendEvent(&editor, &widgetPalette);
        QCoreApplication::processEvents();
        QCOMPARE(changes.count, 1);
    }

    void darkPaletteRestylesTranscriptAndEditor()
    {
        QTextBrowser transcript;
        ChatEditor editor;
        new ChatColors::Observer(transcript, editor, false);
        QCOMPARE(transcript.styleSheet(), QStringLiteral("QTextBrowser { background-color:#f5f7fa; color:#203345; border:none; }"));
        QApplication::setPalette(palette(QColor("#202020"), QColor("#f0f0f0")));
        // The restyling happens on a later pass of the event loop, hence the retrying compare. The
        // editor's sheet is then compared without a wait, since both widgets must change together.
        QTRY_COMPARE(transcript.styleSheet(),
                     QStringLiteral("QTextBrowser { background-color:#1b2028; color:#f3f6fb; border:none; }"));
        QCOMPARE(editor.styleSheet(), QStringLiteral("QTextEdit { background-color:#292f39; color:#f3f6fb; border:none; "
                                                     "border-radius:0px; padding:2px; } QTextEdit:disabled { color:#bac5d2; }"));
        // Checked per group because a palette can differ between them: a window losing focus or a
        // disabled editor must not fall back to light colours.
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QCOMPARE(editor.viewport()->palette().color(g, QPalette::Base).name(), QStringLiteral("#292f39"));
            QCOMPARE(transcript.palette().color(g, QPalette::Window).name(), QStringLiteral("#1b2028"));
            QCOMPARE(editor.palette().color(g, QPalette::PlaceholderText).name(), QStringLiteral("#bac5d2"));
        }
    }

    // 99 is the last count written out and 100 the first to become "99+". Zero and negative counts
    // still set the text but keep the badge hidden, so text and visibility are separate columns.
    void badgeCount_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown");
        QTest::newRow("0") << 0 << "0" << false;
        QTest::newRow("5") << 5 << "5" << true;
        QTest::newRow("99") << 99 << "99" << true;
        QTest::newRow("100") << 100 << "99+" << true;
        QTest::newRow("150") << 150 << "99+" << true;
        QTest::newRow("negative") << -3 << "-3" << false;
    }
    void badgeCount()
    {
        QFETCH(int, count);
        QWidget host;
        host.resize(120, 40);
        UnreadBadge badge(&host, "badge");
        // A child of a hidden parent is never visible, so the host must be shown before the
        // visibility checks mean anything. The badge must still be hidden at this point, having no
        // count yet.
        host.show();
        QCOMPARE(badge.objectName(), QStringLiteral("badge"));
        QVERIFY(!badge.isVisible());
        badge.setCount(count);
        QTEST(badge.text(), "text");
        QTEST(badge.isVisible(), "shown");
        // The accessible name keeps the exact number where the text is shortened: for 150 the
        // badge reads "99+" but is named "150".
        QCOMPARE(badge.accessibleName(), QString::number(count));
        QVERIFY(badge.testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    void badgeIgnoresARepeatedCount()
    {
        QWidget host;
        UnreadBadge badge(&host, "badge");
        badge.setCount(5);
        // A marker planted past setCount. It survives a second setCount(5) only if an unchanged
        // count returns without touching the text; setCount(6) then has to overwrite it.
        badge.setText(QStringLiteral("x"));
        badge.setCount(5);
        QCOMPARE(badge.text(), QStringLiteral("x"));
        badge.setCount(6);
        QCOMPARE(badge.text(), QStringLiteral("6"));
    }

    void badgeFollowsItsHost_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("grown") << 300;
        QTest::newRow("shrunk") << 90;
        QTest::newRow("narrower than the badge") << 8;
    }
    void badgeFollowsItsHost()
    {
        QFETCH(int, width);
        QWidget host;
        host.resize(150, 40);
        UnreadBadge badge(&host, "badge");
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        badge.setCount(12);
        // One pixel in from the right and top edges: a badge 20 px wide in a host of 150 px sits
        // at x = 129.
        QCOMPARE(badge.pos(), QPoint(150 - badge.width() - 1, 1));
        host.resize(width, 40);
        QTRY_COMPARE(host.width(), width);
        // Clamped at the left edge. With a host of 8 px and a badge of 20 px the formula gives
        // -13, and the badge must stay at 0.
        QCOMPARE(badge.pos(), QPoint(qMax(0, width - badge.width() - 1), 1));
    }

    void rowPainting_data()
    {
        QTest::addColumn<QVariant>("unread");
        QTest::addColumn<bool>("marked");
        QTest::newRow("none") << QVariant() << false;
        QTest::newRow("zero") << QVariant(0) << false;
        QTest::newRow("negative") << QVariant(-2) << false;
        QTest::newRow("one") << QVariant(1) << true;
    }
    void rowPainting()
    {
        QFETCH(QVariant, unread);
        QFETCH(bool, marked);
        // Paints the same row into an image of fixed size, with either the list's stock delegate
        // or the one under test, so that the two pictures can be compared pixel by pixel.
        const auto paint = [&](bool ours) {
            QListWidget list;
            list.resize(200, 80);
            if (ours)
                list.setItemDelegate(new UnreadRowDelegate(&list));
            auto* item = new QListWidgetItem(QStringLiteral("Alice"), &list);
            // An invalid variant leaves the role unset, which tests a row that has no unread data
            // at all as distinct from one holding zero.
            if (unread.isValid())
                item->setData(Qt::UserRole + 12, unread);
            QImage image(200, 40, QImage::Format_RGB32);
            // A new QImage has undefined contents; without the fill, untouched pixels could differ
            // between the two pictures.
            image.fill(Qt::white);
            QPainter painter(&image);
            QStyleOptionViewItem option;
            option.initFrom(list.viewport());
            option.rect = QRect(0, 0, 200, 40);
            option.font = list.font();
            option.fontMetrics = QFontMetrics(list.font());
            list.itemDelegate()->paint(&painter, option, list.model()->index(0, 0));
            return image;
        };
        const QImage base = paint(false);
        const QImage ours = paint(true);
        if (!marked) {
            QCOMPARE(ours, base);
            return;
        }
        QRect dot;
        QVERIFY(near(ours, QColor("#ba2438"), 30, &dot) > 20);
        // The dot may cover x from 3 to 10 and y from 15 to 22, which keeps it left of the text.
        QVERIFY(QRect(3, 15, 8, 8).contains(dot));
        // The text moved 13 px to the right.
        QRect baseText;
        QRect oursText;
        // The wide tolerance takes in the blended edges of the letters. The dot's red is 278 away
        // from black (186 + 36 + 56), so it does not pass for text.
        near(base, Qt::black, 200, &baseText);
        // Cutting off the first 13 columns leaves 187 of 200 and moves the shifted text back, so
        // equal left edges mean a shift of exactly 13 px.
        near(ours.copy(13, 0, 187, 40), Qt::black, 200, &oursText);
        QCOMPARE(oursText.left(), baseText.left());
    }

    // 24 px are set aside, and eliding starts only where at least 8 px remain: 32 - 24 = 8 is
    // elided, 31 is left alone, and 120 leaves 96 px for text.
    void rowsElideEachLine_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("elided");
        QTest::newRow("31 px keeps the text") << 31 << false;
        QTest::newRow("32 px elides to 8 px") << 32 << true;
        QTest::newRow("wide elides to w - 24") << 120 << true;
    }
    void rowsElideEachLine()
    {
        QFETCH(int, width);
        QFETCH(bool, elided);
        QListWidget list;
        list.resize(400, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        auto* delegate = new ExposedDelegate(&list);
        list.setItemDelegate(delegate);
        // The empty middle line is deliberate input: splitting and joining must keep it, which the
        // count of two separators confirms.
        const QString text = QStringLiteral("a rather long conversation name\n\nand a long preview line below it");
        new QListWidgetItem(text, &list);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, width, 40);
        option.font = list.font();
        option.fontMetrics = QFontMetrics(list.font());
        delegate->initStyleOption(&option, list.model()->index(0, 0));
        if (!elided) {
            QStyleOptionViewItem base;
            base.rect = option.rect;
            // Compared with Qt's own option text and not with the raw string, because the stock
            // delegate already turns newlines into line separators.
            BaseDelegate(&list).initStyleOption(&base, list.model()->index(0, 0));
            QCOMPARE(option.text, base.text);
            return;
        }
        QStringList expected = text.split(QLatin1Char('\n'));
        // Each line is elided on its own against the same width, so a long first line does not
        // swallow the preview below it.
        for (QString& line : expected)
            line = option.fontMetrics.elidedText(line, Qt::ElideRight, width - 24);
        QCOMPARE(option.text, expected.join(QChar::LineSeparator));
        QCOMPARE(option.text.count(QChar::LineSeparator), 2);
        QVERIFY(option.text != text);
    }

    // Qt's painter drops the lines below one drawn taller than them (a fallback-font first line).
    void aTallFirstLineKeepsTheLinesBelowIt_data()
    {
        QTest::addColumn<int>("unread");
        QTest::newRow("read") << 0;
        QTest::newRow("unread") << 2;
    }
    void aTallFirstLineKeepsTheLinesBelowIt()
    {
        QFETCH(int, unread);
        QListWidget list;
        list.resize(260, 120);
        list.setItemDelegate(new UnreadRowDelegate(&list));
        auto* item = new QListWidgetItem(QStringLiteral("bob · 2 未读\n12-16 06:24 two"), &list);
        item->setData(Qt::UserRole + 12, unread);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const QImage row = list.viewport()->grab(list.visualItemRect(item)).toImage();
        QRect text;
        QVERIFY(near(row, list.palette().color(QPalette::Text), 200, &text) > 0);
        // Text higher than one and a half font heights is taken as a sign that the second line was
        // painted too; for a font height of 16 px the limit is 24 px.
        QVERIFY2(text.height() > QFontMetrics(list.font()).height() * 3 / 2,
                 qPrintable(QStringLiteral("the text is %1 px high").arg(text.height())));
    }

    void placeholderStepsAsideForAComposition()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* editor = new ChatEditor(&window);
        auto* other = new QLineEdit(&window);
        layout->addWidget(editor);
        layout->addWidget(other);
        editor->setPlaceholderText(QStringLiteral("输入消息…"));
        window.resize(300, 160);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        editor->setFocus();
        QVERIFY(drawsPlaceholder(*editor));

        // Preedit text is not part of the document, so the editor still counts as empty here. The
        // placeholder has to give way to the composition itself, not to entered text.
        compose(*editor, QStringLiteral("ni"));
        QVERIFY(editor->composing());
        QVERIFY(!drawsPlaceholder(*editor));
        compose(*editor, QString(), QString()); // cancelled
        QVERIFY(!editor->composing());
        QVERIFY(drawsPlaceholder(*editor));

        compose(*editor, QStringLiteral("ni"));
        // After a commit the composition is over but the document holds text, which now keeps the
        // placeholder away until clear() empties it.
        compose(*editor, QString(), QStringLiteral("你")); // committed
        QVERIFY(!editor->composing());
        QVERIFY(!drawsPlaceholder(*editor));
        editor->clear();
        QVERIFY(drawsPlaceholder(*editor));

        compose(*editor, QStringLiteral("ni"));
        // Sent directly so that the result does not depend on the window system moving the focus.
        // The composition must end although no input method event closes it.
        QFocusEvent out(QEvent::FocusOut);
        QCoreApplication::sendEvent(editor, &out);
        QVERIFY(!editor->composing());
    }

    void placeholderFollowsTheLayoutDirection()
    {
        ChatEditor editor;
        editor.setPlaceholderText(QStringLiteral("输入消息…"));
        editor.resize(400, 80);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        const QColor ink = ChatColors::current().placeholder;
        QRect ltr;
        QVERIFY(near(editor.grab().toImage(), ink, 60, &ltr) > 0);
        editor.setLayoutDirection(Qt::RightToLeft);
        QRect rtl;
        QVERIFY(near(editor.grab().toImage(), ink, 60, &rtl) > 0);
        // Same text and size both times, only the direction differs: the ink must start within 40
        // px of the left edge, and after the switch end beyond x = 360 of 400.
        QVERIFY2(ltr.left() < 40, qPrintable(QString::number(ltr.left())));
        QVERIFY2(rtl.right() > 400 - 40, qPrintable(QString::number(rtl.right())));
    }
};

// Makes a QApplication, which widgets need. The moc output is included by hand because the
// Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestChatWidgets)
#include "tst_chatwidgets.moc"
