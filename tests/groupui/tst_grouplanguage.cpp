/*
 * Keeps group and moderation windows open while the interface language changes, and checks that
 * the words on screen change with it. `texts` gathers the strings a window's objects hold, and
 * `leftovers` reduces them to those still in the wrong script once names and messages are blanked
 * out. A window test sets a preference, builds the window on peers of a test server, switches,
 * runs the event loop through `settle`, then polls until nothing is left over. The preference is
 * shared state set through static calls, so a test names its starting language itself and
 * `cleanup` puts zh-Hans back afterwards.
 */
#include "app/language.h"
#include "conversation/transcript.h"
#include "core/chatclient.h"
#include "groupui/casewindow.h"
#include "groupui/groupwindow.h"
#include "tests/support/grouppeers.h"
#include "tests/support/moderation.h"
#include "tests/support/profile.h"
#include "tests/support/uisettings.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

// The group and moderation windows on the program's own catalogs, switched while they are open.
namespace {

// Installed by `initTestCase` as the system's language list, so results do not depend on the
// locale of the machine running the tests.
QStringList chinese()
{
    return {QStringLiteral("zh-CN")};
}

// Every text of the window a reader may meet: titles, captions, tooltips, placeholders, rows,
// items, menu entries and the rendered transcript, shown or hidden (a hidden page comes back).
QStringList texts(QWidget& window)
{
    QStringList out;
    // findChildren walks all descendants but leaves out the window itself, so the window is
    // appended or its title would go unchecked.
    QList<QObject*> objects = window.findChildren<QObject*>();
    objects.append(&window);
    for (QObject* object : std::as_const(objects)) {
        // An action is a QObject but no widget, so it is handled before the widget cast below,
        // which would drop it.
        if (auto* action = qobject_cast<QAction*>(object)) {
            out << action->text() << action->toolTip();
            continue;
        }
        auto* widget = qobject_cast<QWidget*>(object);
        // Layouts, timers and other helpers are in the list as well and carry no text of their
        // own.
        if (!widget)
            continue;
        out << widget->windowTitle() << widget->toolTip() << widget->accessibleName();
        // The casts are separate ifs, not a chain, so a widget matching several classes
        // contributes through each of them.
        if (auto* label = qobject_cast<QLabel*>(widget))
            out << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            out << button->text();
        if (auto* line = qobject_cast<QLineEdit*>(widget))
            out << line->placeholderText();
        // A QTextBrowser such as the group history is a QTextEdit and is read here, as rendered
        // text without markup. QPlainTextEdit does not derive from QTextEdit and needs its own
        // branch.
        if (auto* edit = qobject_cast<QTextEdit*>(widget))
            out << edit->placeholderText() << edit->toPlainText();
        if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
            out << plain->toPlainText();
        if (auto* menu = qobject_cast<QMenu*>(widget))
            out << menu->title();
        // List items are not QObjects, so findChildren never returns them and they are read by
        // index.
        if (auto* list = qobject_cast<QListWidget*>(widget))
            for (int i = 0; i < list->count(); ++i)
                out << list->item(i)->text() << list->item(i)->toolTip();
        if (auto* box = qobject_cast<QComboBox*>(widget))
            for (int i = 0; i < box->count(); ++i)
                out << box->itemText(i);
    }
    // A null QString compares equal to an empty one, so both kinds of blank go.
    out.removeAll(QString());
    return out;
}

// The window's texts still in another language than `language`, once the words of other people
// (names, uids, messages) are taken out: Chinese characters in English, English words in Chinese.
QStringList leftovers(QWidget& window, const QString& language, const QStringList& outside)
{
    static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    // Three letters is the shortest run that counts: "GIF" has to be listed as an outside word,
    // while "OK" passes. The same test serves zh-Hans and zh-Hant, so the two are told apart
    // elsewhere, by expected strings and by comparison with a fresh window.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{3,}"));
    QStringList out;
    for (QString text : texts(window)) {
        // A space goes in rather than nothing, so that the neighbours of a removed word cannot
        // join into a new one: "idhellook" without "hello" becomes "id ok", which passes, where
        // "idok" would be reported.
        for (const QString& words : outside)
            text.replace(words, QStringLiteral(" "));
        // The language picks which pattern is the unwanted one. With "news" outside, "公告 · news"
        // is clean in zh-Hans, but in English its Chinese caption puts the whole text into the
        // result.
        if (language == QLatin1String("en") ? text.contains(han) : text.contains(word))
            out << text;
    }
    return out;
}

// Handling one event can post others, so a few passes are made. This does not wait for replies
// from the server; the QTRY checks after it do.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A missing key or a value that is no string gives an empty string, not an error.
QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

} // namespace

// `settings` lives from `initTestCase` to `cleanupTestCase`, so the preferences written by the
// tests in between share one temporary store.
class TestGroupLanguage : public QObject {
    Q_OBJECT

    std::unique_ptr<TempSettings> settings;

private Q_SLOTS:
    void initTestCase()
    {
        // sodium_init returns 1 when the library is already initialised and -1 on failure, hence
        // the test for not negative.
        QVERIFY(sodium_init() >= 0);
        // The names come before the settings object, since a default-constructed QSettings derives
        // its location from them.
        QCoreApplication::setOrganizationName(QStringLiteral("Zendra"));
        QCoreApplication::setApplicationName(QStringLiteral("Zendra"));
        Language::setSystemLanguages(chinese);
        settings = std::make_unique<TempSettings>();
    }
    // Runs after each data row too, and also when the row failed, so a test that stopped early in
    // English does not pass that on.
    void cleanup() { QVERIFY(Language::setPreference(QStringLiteral("zh-Hans"))); }
    void cleanupTestCase()
    {
        // Undone in the reverse order of the set-up: the store goes first, then the language list.
        settings.reset();
        Language::setSystemLanguages(nullptr);
    }

    // Banner, roles, rows, placeholders, the compact page buttons and the bubbles (mentions and
    // the delivery line) follow each switch in a window that stays open.
    void theGroupWindowFollowsEachSwitch()
    {
        QVERIFY(Language::setPreference(QStringLiteral("zh-Hans")));
        GroupPeers p;
        QVERIFY(p.ready());
        ChatClient& alice = p.alice.client;
        // The mention list holds Bob's uid and "*"; the history is expected to show @全体成员 further
        // down.
        QVERIFY(alice.sendGroupText(p.gid, QStringLiteral("hello"), {}, {}, {p.bob.uid, QStringLiteral("*")}));
        // The pin needs the id of the stored message, so it is read from Alice's store after her
        // outbox has emptied.
        QTRY_VERIFY(alice.accountStore().value("groupOutbox").toArray().isEmpty());
        const QString pin = text(alice.accountStore().value("groupMessages").toArray().last().toObject(), "id");
        // Bob's window is the one examined, so the message with a delivery line has to be his own.
        QVERIFY(p.bob.client.sendGroupText(p.gid, QStringLiteral("mine"), {}, {}, {}));
        // Fills the banner's parts on the server directly: the announcement, the pin and the
        // interval, where 10 becomes "发言间隔 10 秒". Bob's client learns of it through the refresh
        // that follows.
        GroupFixture::setPolicy(p.server, p.gid,
                                {{"announcement", "news"}, {"pinId", pin}, {"pinFrom", p.alice.uid}, {"slowSeconds", 10}});
        p.bob.client.refreshGroups();
        QVERIFY(GroupPeers::settled(p.bob));

        GroupWindow window(p.bob.client, nullptr);
        window.resize(900, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* banner = window.findChild<QLabel*>(QStringLiteral("groupBanner"));
        auto* history = window.findChild<QTextBrowser*>(QStringLiteral("groupHistory"));
        QTRY_VERIFY(banner->text().contains(QStringLiteral("发言间隔 10 秒")));
        QTRY_VERIFY(history->toPlainText().contains(QStringLiteral("@全体成员")));
        // The own message's delivery line is in the old language too.
        QTRY_VERIFY(history->toPlainText().contains(QStringLiteral("服务器已接收"))
                    || history->toPlainText().contains(QStringLiteral("台已送达")));
        QVERIFY(window.findChild<QListWidget*>(QStringLiteral("memberList"))->item(0)->text().contains(QStringLiteral("群主")));

        // Names the interface keeps in every language.
        QStringList outside{QStringLiteral("GIF"), QStringLiteral("hello"), QStringLiteral("mine"), QStringLiteral("news"),
                            QStringLiteral("team"), p.gid};
        for (DirectPeer* peer : p.all())
            outside << peer->uid;
        outside << QStringLiteral("alice") << QStringLiteral("bob") << QStringLiteral("carol");
        // A baseline before any switch. It shows that `outside` is complete, so a text reported
        // later comes from the switch and not from a name nobody listed.
        QCOMPARE(leftovers(window, QStringLiteral("zh-Hans"), outside).join(" | "), QString());

        // English lies between the two Chinese variants on purpose of the check: going from
        // zh-Hans straight to zh-Hant, `leftovers` would find no English word even if nothing had
        // been retranslated.
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh-Hant")}) {
            QVERIFY(Language::setPreference(language));
            settle();
            // Compared as one joined string, so a failure prints the texts that stayed behind.
            QTRY_COMPARE(leftovers(window, language, outside).join(" | "), QString());
        }
        QVERIFY(banner->text().contains(QStringLiteral("公告 · news")));
    }

    // A window opened in one language and switched to each other reads, word for word, as one
    // opened in the new language: a word that several sources share in the language it was opened
    // in must not bring back another source's text.
    void aSwitchedWindowReadsAsAFreshOne_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("opened");
        // Three windows times three opening languages make nine rows, and each row switches to the
        // two languages it was not opened in.
        for (const char* window : {"group", "narrow", "cases"})
            for (const char* opened : {"zh-Hans", "en", "zh-Hant"})
                QTest::addRow("%s window opened in %s", window, opened) << window << opened;
    }
    void aSwitchedWindowReadsAsAFreshOne()
    {
        QFETCH(QString, window);
        QFETCH(QString, opened);
        QVERIFY(Language::setPreference(opened));
        GroupPeers p;
        QVERIFY(p.ready());
        // Declared after the peers and so destroyed before them: the windows it owns go while the
        // client they use still exists.
        QMainWindow main;
        const auto open = [&]() -> QWidget* {
            if (window == QLatin1String("cases")) {
                openCaseWindow(main, p.bob.client);
                // The switched and the fresh window exist at the same time under one object name;
                // the last child is the newest.
                return main.findChildren<QDialog*>(QStringLiteral("caseWindow")).last();
            }
            auto* w = new GroupWindow(p.bob.client, &main);
            w->resize(window == QLatin1String("narrow") ? 480 : 900, 600);
            w->show();
            return w;
        };
        // What one window shows and the other does not, each text once.
        const auto apart = [](QWidget* a, QWidget* b) {
            // The difference is taken both ways and the prefix says which side has the text. Order
            // and repetition do not count: a text shown twice in one window and once in the other
            // is no difference.
            QStringList out;
            const QStringList inA = texts(*a);
            const QStringList inB = texts(*b);
            for (const QString& t : inA)
                if (!inB.contains(t))
                    out << QStringLiteral("switched: ") + t;
            for (const QString& t : inB)
                if (!inA.contains(t))
                    out << QStringLiteral("fresh: ") + t;
            out.removeDuplicates();
            return out.join(QStringLiteral(" | "));
        };
        QWidget* switched = open();
        QVERIFY(QTest::qWaitForWindowExposed(switched));
        // The same window goes through both switches in turn. Opened in English, it passes zh-Hans
        // before it is compared in zh-Hant, so a text that lost its source on the way would show.
        for (const QString& language : {QStringLiteral("zh-Hans"), QStringLiteral("en"), QStringLiteral("zh-Hant")}) {
            if (language == opened)
                continue;
            QVERIFY(Language::setPreference(language));
            settle();
            QWidget* fresh = open();
            QVERIFY(QTest::qWaitForWindowExposed(fresh));
            settle();
            QTRY_COMPARE(apart(switched, fresh), QString());
            // Removed before the next round; after an early failure `main` deletes it instead.
            delete fresh;
        }
    }

    // One Chinese word names the narrow window's members page and a member's role; English has
    // two, in a window switched while open as in one opened in English.
    void theMembersPageIsNotTheMemberRole_data()
    {
        QTest::addColumn<bool>("switchedWhileOpen");
        QTest::newRow("switched while open") << true;
        QTest::newRow("opened in English") << false;
    }
    void theMembersPageIsNotTheMemberRole()
    {
        QFETCH(bool, switchedWhileOpen);
        QVERIFY(Language::setPreference(switchedWhileOpen ? QStringLiteral("zh-Hans") : QStringLiteral("en")));
        GroupPeers p;
        QVERIFY(p.ready());
        GroupWindow window(p.bob.client, nullptr);
        window.resize(480, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(!window.findChild<QWidget*>(QStringLiteral("groupTabs"))->isHidden());
        // The buttons have no names to look up here, so the third is taken by position, and its
        // caption is checked below.
        QPushButton* page = window.findChild<QWidget*>(QStringLiteral("groupTabs"))->findChildren<QPushButton*>().at(2);
        auto* members = window.findChild<QListWidget*>(QStringLiteral("memberList"));
        const auto carolRow = [&] {
            // The row is found by the uid stored in it, as its text changes with the language. A
            // missing row gives an empty string, which lets the polling compare go on waiting.
            for (int i = 0; i < members->count(); ++i)
                if (members->item(i)->data(Qt::UserRole).toString() == p.carol.uid)
                    return members->item(i)->text();
            return QString();
        };
        if (switchedWhileOpen) {
            // The starting point of the case: page and role show the same 成员, so the shown word
            // alone cannot tell which English text to take.
            QCOMPARE(page->text(), QStringLiteral("成员"));
            QTRY_COMPARE(carolRow(), QStringLiteral("carol · 成员"));
            QVERIFY(Language::setPreference(QStringLiteral("en")));
            settle();
        }
        QTRY_COMPARE(page->text(), QStringLiteral("Members"));
        QTRY_COMPARE(carolRow(), QStringLiteral("carol · Member"));

        // From two English words back to one shared word, so a mix-up in this direction would show
        // as a wrong caption too.
        QVERIFY(Language::setPreference(QStringLiteral("zh-Hant")));
        settle();
        QTRY_COMPARE(page->text(), QStringLiteral("成員"));
        QTRY_COMPARE(carolRow(), QStringLiteral("carol · 成員"));
    }

    // The cases window follows a switch, and one opened after the switch speaks the new language
    // from the start, its decision captions included.
    void theCasesWindowFollowsEachSwitch()
    {
        QVERIFY(Language::setPreference(QStringLiteral("zh-Hans")));
        TestServer server;
        DirectPeer user{server, QStringLiteral("user")};
        QVERIFY(FriendPair::sync(user));
        const QJsonObject decision{{"receipt", "r1"},         {"action", "warn"},    {"policy", "harassment"},
                                   {"scope", "server"},       {"starts", 1700000000}, {"ends", 1700086400},
                                   {"outcome", "lift"},       {"finding", "insufficient_evidence"}};
        // A canned reply set before a window opens, so its text comes from known codes: "warn" and
        // "harassment" are expected as 警告 and 骚扰.
        server.hooks().setReply("mod_status", {{"ok", true}, {"role", "operator"}, {"roles", QJsonArray{"operator", "reviewer"}},
                                               {"decisions", QJsonArray{decision}}});
        QMainWindow main;
        const auto open = [&]() -> QDialog* {
            openCaseWindow(main, user.client);
            const QList<QDialog*> all = main.findChildren<QDialog*>(QStringLiteral("caseWindow"));
            return all.isEmpty() ? nullptr : all.last();
        };
        const auto detail = [](QDialog* d) { return d->findChild<QPlainTextEdit*>()->toPlainText(); };
        QPointer<QDialog> before = open();
        QVERIFY(before);
        QTRY_VERIFY(detail(before).contains(QStringLiteral("处置 警告 · 骚扰")));
        const QStringList outside{QStringLiteral("SHA")};

        QVERIFY(Language::setPreference(QStringLiteral("en")));
        settle();
        QTRY_COMPARE(leftovers(*before, QStringLiteral("en"), outside).join(" | "), QString());
        QVERIFY(detail(before).contains(QStringLiteral("Warning")));
        QPointer<QDialog> after = open();
        QVERIFY(after);
        // An empty detail would pass the leftovers check without having shown anything, so content
        // is awaited first.
        QTRY_VERIFY(!detail(after).isEmpty());
        QCOMPARE(leftovers(*after, QStringLiteral("en"), outside).join(" | "), QString());

        QVERIFY(Language::setPreference(QStringLiteral("zh-Hant")));
        settle();
        for (QDialog* d : {before.data(), after.data()})
            QTRY_COMPARE(leftovers(*d, QStringLiteral("zh-Hant"), outside).join(" | "), QString());
        // The guarded pointers turn null when their dialog dies, so deleting both is fine even if
        // they should name the same one.
        delete before.data();
        delete after.data();
    }

    // An own message's delivery line counts as English counts.
    void deliveryLinesCount_data()
    {
        // `member` is the JSON key the count is stored under, so one test body covers both
        // delivered and read.
        QTest::addColumn<QString>("member");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("line");
        QTest::newRow("delivered to one") << "delivered" << 1 << "Delivered to 1 device";
        QTest::newRow("delivered to two") << "delivered" << 2 << "Delivered to 2 devices";
        QTest::newRow("read on one") << "read" << 1 << "Read on 1 device";
        QTest::newRow("read on three") << "read" << 3 << "Read on 3 devices";
    }
    void deliveryLinesCount()
    {
        QFETCH(QString, member);
        QFETCH(int, n);
        QFETCH(QString, line);
        QVERIFY(Language::setPreference(QStringLiteral("en")));
        QTextBrowser view;
        QLabel quote;
        // The transcript is used on bare widgets, with no client or server behind it.
        Transcript transcript(view, quote, {});
        // The sender equals the second id given to `show`, which makes the message an own one, and
        // the row's key and count complete it, as in "delivered": 2.
        const QJsonObject own{{"from", "100000000001"}, {"id", "m1"}, {"text", "hi"}, {"status", "accepted"},
                              {"created", 1700000000}, {member, n}};
        transcript.show(QStringLiteral("100000000002"), QStringLiteral("100000000001"), {own}, {});
        QVERIFY2(view.toPlainText().contains(line), qPrintable(view.toPlainText()));
    }

    // Counts in the client's own texts read as English counts too.
    void countsInEnglish_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("english");
        QTest::newRow("retry in one second") << "ChatClient" << "请在 %n 秒后重试。" << 1 << "Try again in 1 second.";
        QTest::newRow("limited for two seconds") << "ChatClient" << "发送受限，%n 秒后可重试。" << 2
                                                 << "Sending is limited. Try again in 2 seconds.";
        QTest::newRow("one byte") << "QObject" << "%Ln 字节" << 1 << "1 byte";
    }
    void countsInEnglish()
    {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(int, n);
        QFETCH(QString, english);
        QVERIFY(Language::setPreference(QStringLiteral("en")));
        // The last argument chooses the plural form and replaces %n: 1 gives "1 second", 2 gives
        // "2 seconds". A text without a translation comes back as its Chinese source and fails the
        // comparison.
        QCOMPARE(QCoreApplication::translate(context.toUtf8(), source.toUtf8(), nullptr, n), english);
    }
};

QTEST_MAIN(TestGroupLanguage)
#include "tst_grouplanguage.moc"
