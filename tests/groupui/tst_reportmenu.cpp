#include "core/chatclient.h"
#include "groupui/reportdialog.h"
#include "groupui/reportmenu.h"
#include "tests/support/accounts.h"
#include "tests/support/directpeer.h"
#include "tests/support/profile.h"
#include "tests/support/friendpair.h"
#include "tests/support/modal.h"
#include "tests/support/recordingopener.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

namespace {

const QString kRules = QStringLiteral("社区规则与隐私");

QMenu* helpMenu(QMainWindow& window)
{
    for (QAction* action : window.menuBar()->actions())
        if (action->menu() && action->text() == QStringLiteral("帮助"))
            return action->menu();
    return nullptr;
}

QAction* item(QMainWindow& window, const QString& text)
{
    QMenu* menu = helpMenu(window);
    if (!menu)
        return nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

QByteArray resource(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The text a Markdown file shows, as the rules dialog's browser would show it.
QString shown(const QByteArray& markdown)
{
    QTextDocument document;
    document.setMarkdown(QString::fromUtf8(markdown));
    return document.toPlainText();
}

// Opens the rules from the menu and runs `act` on the dialog's browser while it is open; the
// dialog is closed with its Close button. False when no dialog came.
bool withRules(QMainWindow& window, const std::function<void(QDialog*, QTextBrowser*)>& act)
{
    bool ran = false;
    QPointer<QDialog> seen;
    whenDialog(kRules, [&](QDialog* d) {
        ran = true;
        seen = d;
        act(d, d->findChild<QTextBrowser*>());
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
    });
    item(window, kRules)->trigger();
    stopModalWatchers();
    return ran && !seen; // gone once closed
}

}

class TestReportMenu : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }
    void cleanup()
    {
        stopModalWatchers();
        qunsetenv("ZENDRA_LANGUAGE");
        ReportDialog::setWatcher({});
    }

    // Four items in order. The three that need the server follow the sign-in on each change of
    // the client; the policy item takes the state at installation, the other two wait for a
    // change. The rules are always there.
    void enabling_data()
    {
        QTest::addColumn<bool>("signedInFirst");
        QTest::newRow("installed signed out") << false;
        QTest::newRow("installed signed in") << true;
    }
    void enabling()
    {
        QFETCH(bool, signedInFirst);
        TestServer server;
        TempProfile profile;
        ChatClient client;
        server.configure(client);
        if (signedInFirst)
            QVERIFY(!Accounts::signUp(server, client, QStringLiteral("dora")).isEmpty());
        QMainWindow window;
        installReportMenu(window, client);
        QStringList texts;
        for (QAction* action : helpMenu(window)->actions())
            texts.append(action->text());
        QCOMPARE(texts, (QStringList{"本服运营与投诉渠道", kRules, "处置与申诉…", "举报用户或群…"}));
        QAction* policy = item(window, "本服运营与投诉渠道");
        QAction* cases = window.findChild<QAction*>("moderationCases");
        QAction* report = window.findChild<QAction*>("reportAction");
        QAction* rules = item(window, kRules);
        QVERIFY(cases && report && rules);
        const auto states = [&] {
            return QList<bool>{policy->isEnabled(), rules->isEnabled(), cases->isEnabled(), report->isEnabled()};
        };
        QCOMPARE(states(), (QList<bool>{signedInFirst, true, false, false}));
        // Signed in, or the contacts of the session already there read again: either is a change.
        if (signedInFirst) {
            client.invalidateContacts();
            QVERIFY(Accounts::settled(client));
        } else {
            QVERIFY(!Accounts::signUp(server, client, QStringLiteral("dora")).isEmpty());
        }
        QCOMPARE(states(), (QList<bool>{true, true, true, true}));
        QVERIFY(Accounts::signOut(server, client));
        QCOMPARE(states(), (QList<bool>{false, true, false, false}));
    }

    // The rules of the interface language, shown whole in a read-only browser of a modal child
    // of the window, which is gone once closed.
    void rulesFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("document");
        QTest::newRow("zh") << "zh" << ":/docs/community.md";
        QTest::newRow("zh-Hant") << "zh-Hant" << ":/docs/community-zh-Hant.md";
        QTest::newRow("en") << "en" << ":/docs/community-en.md";
    }
    void rulesFollowTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, document);
        qputenv("ZENDRA_LANGUAGE", language.toUtf8());
        TestServer server;
        DirectPeer peer{server, QStringLiteral("dora")};
        QMainWindow window;
        installReportMenu(window, peer.client);
        const QByteArray bytes = resource(document);
        QVERIFY(!bytes.isEmpty());
        QVERIFY(withRules(window, [&](QDialog* d, QTextBrowser* browser) {
            QCOMPARE(d->parent(), &window);
            QVERIFY(d->isModal());
            QVERIFY(browser->isReadOnly());
            QCOMPARE(browser->toPlainText(), shown(bytes));
            QCOMPARE(browser->document()->firstBlock().text(), QString::fromUtf8(bytes.left(bytes.indexOf('\n'))).mid(2));
            QVERIFY(d->width() <= 620 && d->height() <= 500);
            // A picture for a person to look at, when asked for.
            if (const QString shots = qEnvironmentVariable("ZENDRA_SHOTS"); !shots.isEmpty())
                QVERIFY(d->grab().save(QDir(shots).filePath(QStringLiteral("rules-%1.png").arg(language))));
        }));
    }

    // Each document: UTF-8 Markdown of 3.4 to 4 KB under a title naming the product, five
    // sections, every figure the client and the reference server hold, in that language's words.
    void documents_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("figures");
        QTest::newRow("Simplified Chinese")
            << ":/docs/community.md"
            << QStringList{"2,500,000,000 字节", "5,000,000 字节", "72 小时", "120 秒", "在线聊天密文 30 天", "举报材料 30 天",
                           "备份 7 天"};
        QTest::newRow("Traditional Chinese")
            << ":/docs/community-zh-Hant.md"
            << QStringList{"2,500,000,000 位元組", "5,000,000 位元組", "72 小時", "120 秒", "線上聊天密文 30 天",
                           "檢舉資料 30 天", "備份 7 天"};
        QTest::newRow("English") << ":/docs/community-en.md"
                                 << QStringList{"2,500,000,000 bytes", "5,000,000 bytes", "72 hours", "120 seconds",
                                                "online chat ciphertext for 30 days", "report evidence for 30 days",
                                                "backups for 7 days"};
    }
    void documents()
    {
        QFETCH(QString, document);
        QFETCH(QStringList, figures);
        const QByteArray bytes = resource(document);
        QVERIFY2(bytes.size() >= 3400 && bytes.size() <= 4000, qPrintable(QString::number(bytes.size())));
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8.decode(bytes);
        QVERIFY(!utf8.hasError());
        const QStringList lines = text.split(u'\n');
        QVERIFY(lines.first().startsWith(QStringLiteral("# ")) && lines.first().contains(QStringLiteral("Zendra")));
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^# "))).size(), 1);
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^## "))).size(), 5);
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^#{3,} "))).size(), 0);
        for (const QString& figure : figures)
            QVERIFY2(text.contains(figure), qPrintable(figure));
    }

    // A link in the rules neither replaces the text nor loads a file: a web page goes to the
    // system's browser, a file or relative link nowhere.
    void linksStayOutside()
    {
        TestServer server;
        DirectPeer peer{server, QStringLiteral("dora")};
        QMainWindow window;
        installReportMenu(window, peer.client);
        RecordingOpener opener;
        QVERIFY(withRules(window, [&](QDialog*, QTextBrowser* browser) {
            QVERIFY(!browser->openLinks());
            browser->setMarkdown(QStringLiteral("[web](https://example.org/rules)\n\n[disk](file:///etc/passwd)\n\n"
                                                "[near](other.md)\n\n[plain](http://example.org/)\n"));
            const QString before = browser->toPlainText();
            for (const char* label : {"web", "disk", "near", "plain"}) {
                QTextCursor at = browser->document()->find(QLatin1String(label));
                QVERIFY(!at.isNull());
                at.setPosition(at.selectionStart() + 1);
                QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, browser->cursorRect(at).center());
            }
            QCOMPARE(browser->toPlainText(), before);
            QVERIFY(browser->source().isEmpty());
        }));
        QCOMPARE(opener.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/rules"))});
    }

    // At sign-in, the decision in force about the own account is said in the status bar; lifted,
    // dismissed and ended ones are passed over.
    void decisionInForceIsSaid()
    {
        TestServer server;
        TempProfile profile;
        ChatClient client;
        server.configure(client);
        QMainWindow window;
        installReportMenu(window, client);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QDateTime ends = QDateTime::fromSecsSinceEpoch(now + 86400);
        const QJsonArray decisions{
            QJsonObject{{"receipt", "r1"}, {"action", "mute"}, {"ends", now + 86400}, {"outcome", "lift"}},
            QJsonObject{{"receipt", "r2"}, {"action", "ban"}, {"ends", now - 60}},
            QJsonObject{{"receipt", "r3"}, {"action", "dismiss"}, {"ends", now + 86400}},
            QJsonObject{{"receipt", "r4"}, {"action", "warn"}, {"ends", now + 86400}},
        };
        server.hooks().setReply("mod_status", {{"ok", true}, {"role", "user"}, {"decisions", decisions}});
        QVERIFY(!Accounts::signUp(server, client, QStringLiteral("dora")).isEmpty());
        QTRY_COMPARE(window.statusBar()->currentMessage(),
                     QStringLiteral("你的账号受到处置：警告，至 %1。可在「帮助 › 处置与申诉」中查看或申诉。")
                         .arg(ends.toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    }

    // Against the reference server: the policy item asks for the statement, which carries its
    // default periods; every accepted report shows its receipt for 20 s; the cases item opens a
    // window and the report item the dialog with nothing preset.
    void serverItems()
    {
        FriendPair p;
        QVERIFY(p.ready());
        QMainWindow window;
        installReportMenu(window, p.alice.client);
        Q_EMIT p.alice.client.changed();

        QSignalSpy policy(&p.alice.client, &ChatClient::servicePolicyReceived);
        item(window, "本服运营与投诉渠道")->trigger();
        QVERIFY(policy.wait(10000));
        const QString statement = policy.first().at(0).toString();
        QVERIFY(statement.contains(QStringLiteral("运营者：本机参考服务器")));
        QVERIFY(statement.contains(QStringLiteral("在线聊天密文保留 30 天，本服灾难恢复备份保留 7 天，举报材料保留 30 天。")));

        QSignalSpy submitted(&p.alice.client, &ChatClient::reportSubmitted);
        p.alice.client.submitReport({{"reporter", p.alice.uid}, {"kind", "user"}, {"target", p.bob.uid},
                                     {"reason", "spam"}, {"evidence", QJsonArray()}},
                                    QStringLiteral("menu-report-1"));
        QVERIFY(submitted.wait(10000));
        const QString receipt = submitted.first().at(0).toString();
        QVERIFY(!receipt.isEmpty());
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("举报已提交，编号 ") + receipt);
        auto* clear = window.statusBar()->findChild<QTimer*>();
        QVERIFY(clear && clear->isActive());
        QCOMPARE(clear->interval(), 20000);

        window.findChild<QAction*>("moderationCases")->trigger();
        QCOMPARE(window.findChildren<QDialog*>("caseWindow").size(), 1);

        QStringList asked;
        ReportDialog::setWatcher([&](const QString& kind, const QString& target, const QString& from, const QString& id) {
            asked = {kind, target, from, id};
        });
        window.findChild<QAction*>("reportAction")->trigger();
        QCOMPARE(asked, (QStringList{"", "", "", ""}));
    }
};

QTEST_MAIN(TestReportMenu)
#include "tst_reportmenu.moc"
