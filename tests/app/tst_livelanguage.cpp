#include "kit/livelanguage.h"
#include "tests/support/settle.h"

#include <QtTest>
#include <QtWidgets>

// Live retranslation against the source list of tests/app/livelanguage and two catalogs held
// here, installed and removed as the language switch does.
namespace {

// A catalog from a table; a missing text falls through to the source, as Qt's own catalogs do.
class TableCatalog : public QTranslator {
public:
    explicit TableCatalog(std::initializer_list<std::tuple<const char*, const char*, const char*>> rows)
    {
        for (const auto& [context, source, text] : rows)
            m_texts.insert({QByteArray(context), QByteArray(source)}, QString::fromUtf8(text));
    }
    bool isEmpty() const override { return m_texts.isEmpty(); }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        const auto found = m_texts.constFind({QByteArray(context), QByteArray(source)});
        if (found == m_texts.cend())
            return QString();
        // Not null: an empty translation is a translation, not a miss.
        return found->isEmpty() ? QStringLiteral("") : *found;
    }

private:
    QHash<std::pair<QByteArray, QByteArray>, QString> m_texts;
};

TableCatalog& english()
{
    static TableCatalog catalog{
        {"Window", "打开", "Open"},    {"Window", "文件", "File"},   {"Window", "编辑", "Edit"},
        {"Window", "帮助", "Help"},    {"Window", "搜索", "Search"}, {"Window", "提示", "Hint"},
        {"Window", "开始", "Start"},   {"Window", "停止", "Stop"},   {"Window", "窗口", "Window"},
        {"Window", "好", "OK"},        {"Window", "空", "Empty"},    {"Dialog", "确定", "OK"},
        {"Dialog", "坏之前", "Before"}, {"Dialog", "读不到", "Unread"}, {"Dialog", "之后", "After"},
    };
    return catalog;
}

// "空" reads as nothing here, so every empty property matches a source text.
TableCatalog& traditional()
{
    static TableCatalog catalog{
        {"Window", "打开", "打開"}, {"Window", "文件", "檔案"}, {"Window", "编辑", "編輯"},
        {"Window", "帮助", "說明"}, {"Window", "搜索", "搜尋"}, {"Window", "提示", "提示"},
        {"Window", "开始", "開始"}, {"Window", "停止", "停止"}, {"Window", "窗口", "視窗"},
        {"Window", "好", "好"},     {"Window", "空", ""},       {"Dialog", "确定", "確定"},
        {"Dialog", "坏之前", "壞之前"}, {"Dialog", "之后", "之後"},
    };
    return catalog;
}

// The catalog in force: null is the source language. Switching removes before it installs, one
// change event each, as Language::setPreference does.
void use(QTranslator* catalog)
{
    QCoreApplication::removeTranslator(&english());
    QCoreApplication::removeTranslator(&traditional());
    if (catalog)
        QCoreApplication::installTranslator(catalog);
}


QString u(const char* text)
{
    return QString::fromUtf8(text);
}

LiveLanguage::WindowText& chromeOf(QWidget& window)
{
    auto* chrome = window.findChild<LiveLanguage::WindowText*>(QStringLiteral("languageChrome"), Qt::FindDirectChildrenOnly);
    if (!chrome)
        chrome = new LiveLanguage::WindowText(window);
    return *chrome;
}

// Counts the actions a menu bar is given back: one round per refresh.
class AddedActions : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ActionAdded)
            ++count;
        return false;
    }
};

}

class TestLiveLanguage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { use(nullptr); }

    // Each kind of object with each property it is captured by.
    void capturedTextsFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("inEnglish");
        QTest::addColumn<QString>("inTraditional");
        QTest::newRow("window title") << "window" << QByteArray("windowTitle") << u("窗口") << "Window" << u("視窗");
        QTest::newRow("widget tool tip") << "widget" << QByteArray("toolTip") << u("打开") << "Open" << u("打開");
        QTest::newRow("accessible name") << "widget" << QByteArray("accessibleName") << u("文件") << "File" << u("檔案");
        QTest::newRow("accessible description") << "widget" << QByteArray("accessibleDescription") << u("帮助") << "Help" << u("說明");
        QTest::newRow("button") << "button" << QByteArray("text") << u("打开") << "Open" << u("打開");
        QTest::newRow("label") << "label" << QByteArray("text") << u("编辑") << "Edit" << u("編輯");
        QTest::newRow("action text") << "action" << QByteArray("text") << u("打开") << "Open" << u("打開");
        QTest::newRow("action tool tip") << "action" << QByteArray("toolTip") << u("提示") << "Hint" << u("提示");
        QTest::newRow("action status tip") << "action" << QByteArray("statusTip") << u("帮助") << "Help" << u("說明");
        QTest::newRow("menu") << "menu" << QByteArray("title") << u("文件") << "File" << u("檔案");
        QTest::newRow("group box") << "group" << QByteArray("title") << u("编辑") << "Edit" << u("編輯");
        QTest::newRow("line edit") << "line" << QByteArray("placeholderText") << u("搜索") << "Search" << u("搜尋");
        QTest::newRow("text edit") << "text" << QByteArray("placeholderText") << u("搜索") << "Search" << u("搜尋");
        QTest::newRow("read before the broken XML") << "button" << QByteArray("text") << u("坏之前") << "Before" << u("壞之前");
    }
    void capturedTextsFollowTheLanguage()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, property);
        QFETCH(QString, source);
        QFETCH(QString, inEnglish);
        QFETCH(QString, inTraditional);
        QWidget window;
        QObject* object = &window;
        if (kind == QLatin1String("widget"))
            object = new QWidget(&window);
        else if (kind == QLatin1String("button"))
            object = new QPushButton(&window);
        else if (kind == QLatin1String("label"))
            object = new QLabel(&window);
        else if (kind == QLatin1String("action"))
            object = new QAction(&window);
        else if (kind == QLatin1String("menu"))
            object = new QMenu(&window);
        else if (kind == QLatin1String("group"))
            object = new QGroupBox(&window);
        else if (kind == QLatin1String("line"))
            object = new QLineEdit(&window);
        else if (kind == QLatin1String("text"))
            object = new QTextEdit(&window);
        object->setProperty(property.constData(), source);
        chromeOf(window).capture(window);
        const auto shown = [&] { return object->property(property.constData()).toString(); };

        use(&english());
        QTRY_COMPARE(shown(), inEnglish);
        use(&traditional());
        QTRY_COMPARE(shown(), inTraditional);
        use(nullptr);
        QTRY_COMPARE(shown(), source);
    }

    void otherTextsAreLeftAlone()
    {
        QWidget window;
        auto* unknown = new QPushButton(u("随便"), &window);
        auto* toggle = new QPushButton(u("开始"), &window);
        auto* gone = new QPushButton(u("打开"), &window);
        auto* broken = new QLabel(u("读不到"), &window);
        auto* after = new QLabel(u("之后"), &window);
        auto* sameContext = new QPushButton(u("打开"), &window);
        chromeOf(window).capture(window);
        toggle->setText(u("停止")); // the program's own change, itself a known text
        delete gone;

        use(&english());
        QTRY_COMPARE(sameContext->text(), QStringLiteral("Open"));
        QCOMPARE(unknown->text(), u("随便"));
        QCOMPARE(toggle->text(), u("停止"));
        QCOMPARE(broken->text(), u("读不到"));
        QCOMPARE(after->text(), u("之后"));

        // Back to the recorded text, it is the translation of its source again.
        toggle->setText(u("开始"));
        use(&traditional());
        QTRY_COMPARE(toggle->text(), u("開始"));
    }

    // Captured while "空" reads as nothing: an empty property must not take its place.
    void emptyTextsAreNeverRecorded()
    {
        use(&traditional());
        runPosted();
        QVERIFY(QCoreApplication::translate("Window", "空").isEmpty());
        QWidget window;
        auto* button = new QPushButton(u("打開"), &window);
        auto* line = new QLineEdit(&window);
        chromeOf(window).capture(window);

        use(&english());
        QTRY_COMPARE(button->text(), QStringLiteral("Open"));
        QCOMPARE(button->toolTip(), QString());
        QCOMPARE(line->placeholderText(), QString());
        QCOMPARE(window.windowTitle(), QString());
    }

    // "好" and "确定" both read "OK" in English; the later of the two in the list is taken.
    void theLaterOfTwoSourcesWins()
    {
        use(&english());
        runPosted();
        QWidget window;
        auto* button = new QPushButton(QStringLiteral("OK"), &window);
        chromeOf(window).capture(window);

        use(&traditional());
        QTRY_COMPARE(button->text(), u("確定"));
        use(nullptr);
        QTRY_COMPARE(button->text(), u("确定"));
    }

    // Several translators come and go in one go: one refresh, after the last, and every menu bar
    // holds its actions in the order it had.
    void aBurstRefreshesOnceAfterItEnds()
    {
        QMainWindow window;
        QMenu* file = window.menuBar()->addMenu(u("文件"));
        QAction* open = window.menuBar()->addAction(u("打开"));
        QMenu* edit = window.menuBar()->addMenu(u("编辑"));
        QMenu* help = window.menuBar()->addMenu(u("帮助"));
        auto* panel = new QWidget(&window);
        auto* second = new QMenuBar(panel);
        QMenu* start = second->addMenu(u("开始"));
        second->addMenu(u("随便"));
        window.setCentralWidget(panel);
        chromeOf(window).capture(window);
        const QList<QAction*> firstOrder = window.menuBar()->actions();
        const QList<QAction*> secondOrder = second->actions();
        AddedActions added;
        window.menuBar()->installEventFilter(&added);

        use(&traditional());
        use(&english());
        use(nullptr);
        use(&english());
        QCOMPARE(file->title(), u("文件")); // nothing before the burst is over
        runPosted();
        QCOMPARE(file->title(), QStringLiteral("File"));
        QCOMPARE(open->text(), QStringLiteral("Open"));
        QCOMPARE(edit->title(), QStringLiteral("Edit"));
        QCOMPARE(help->menuAction()->text(), QStringLiteral("Help"));
        QCOMPARE(start->title(), QStringLiteral("Start"));
        QCOMPARE(added.count, firstOrder.size());
        QCOMPARE(window.menuBar()->actions(), firstOrder);
        QCOMPARE(second->actions(), secondOrder);

        use(nullptr);
        runPosted();
        QCOMPARE(file->title(), u("文件"));
        QCOMPARE(added.count, 2 * firstOrder.size());
        QCOMPARE(window.menuBar()->actions(), firstOrder);
    }

    // A later capture takes only what no capture has seen, whichever window text makes it: a
    // caption the program changed keeps the program's text.
    void laterCapturesTakeOnlyNewObjects_data()
    {
        QTest::addColumn<bool>("another");
        QTest::newRow("the same window text") << false;
        QTest::newRow("another window text") << true;
    }
    void laterCapturesTakeOnlyNewObjects()
    {
        QFETCH(bool, another);
        QWidget window;
        auto* first = new QPushButton(u("打开"), &window);
        auto* toggle = new QPushButton(u("开始"), &window);
        LiveLanguage::WindowText& chrome = chromeOf(window);
        chrome.capture(window);
        toggle->setText(u("停止"));
        auto* added = new QPushButton(u("编辑"), &window);
        LiveLanguage::WindowText& later = another ? *new LiveLanguage::WindowText(window) : chrome;
        later.capture(window);

        use(&english());
        QTRY_COMPARE(added->text(), QStringLiteral("Edit"));
        QCOMPARE(first->text(), QStringLiteral("Open"));
        QCOMPARE(toggle->text(), u("停止"));
        QVERIFY(added->property("languageChromeCaptured").toBool());
    }
};

QTEST_MAIN(TestLiveLanguage)
#include "tst_livelanguage.moc"
