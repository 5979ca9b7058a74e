/*
 * Drives the alert bridge against a recording backend and compares the ordered list of backend
 * requests with the expected one. init() installs a fresh recorder and builds the bridge on top of
 * it, signIn() brings it to a known account, flag and total, and the test then calls the bridge
 * and reads calls(). Reading empties the list, so consecutive comparisons cover just the steps
 * between them, and a ticket has to be fetched with lastTicket() before calls() runs. Signals
 * towards the application are caught by spies, and the free entry functions arrive through the
 * event loop, so events are pumped before a spy is read.
 */
#include "app/language.h"
#include "app/messagealerts.h"
#include "platform/notifications.h"

#include <QtTest>

using Call = SystemAlerts::Recording::Call;
// Lets a list of calls travel through QVariant, as addColumn and QFETCH need for the "expected"
// column.
Q_DECLARE_METATYPE(QList<Call>)

namespace {
const QString kAccount = QStringLiteral("account-a");

// An expected post as calls() hands it back, with ticket and body left empty. The number is what
// the alert announces, so post(7) stands for seven unread messages.
Call post(int number)
{
    return {QStringLiteral("post"), number};
}
// For requests other than posts. The number matters for "badge"; "clear", "prepare" and "disable"
// are expected with 0.
Call named(const char* name, int number = 0)
{
    return {QString::fromLatin1(name), number};
}
}

// The bridge's decisions, seen through the recording backend.
class TestMessageAlerts : public QObject {
    Q_OBJECT
private:
    // Borrowed: the backend is owned by SystemAlerts once init() has installed it, so this pointer
    // must not be used after cleanup() has installed null.
    SystemAlerts::Recording* recorder = nullptr;
    std::unique_ptr<MessageAlerts> alerts;
    // Reused by the language switches in this class. Language::install takes it by reference and
    // the application keeps using it, so it lives as long as the test object.
    QTranslator translator;

    // What the backend was asked since the last look; tickets and bodies are checked apart.
    QList<Call> calls()
    {
        QList<Call> seen = recorder->calls;
        recorder->calls.clear();
        // Tickets differ from one post to the next, so a plain comparison would fail unless they
        // are blanked first.
        for (Call& c : seen) {
            c.ticket.clear();
            c.body.clear();
        }
        return seen;
    }

    // Searches from the end, since several posts may be recorded, and returns an empty string when
    // there is none.
    QString lastTicket() const
    {
        for (auto it = recorder->calls.crbegin(); it != recorder->calls.crend(); ++it)
            if (it->name == QLatin1String("post"))
                return it->ticket;
        return QString();
    }

    // Signed in as the main window reports it: account, then the enabled flag, then the total.
    void signIn(bool enabled = true, int unread = 0)
    {
        // The flag must follow the account: a change of account leaves alerts off until
        // setEnabled(true) comes, so the other order would end with alerts off.
        alerts->changeAccount(kAccount);
        alerts->setEnabled(enabled);
        alerts->setUnread(unread);
        // Drops the requests that signing in causes itself, so a test's first calls() starts with
        // its own actions.
        recorder->calls.clear();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Zendra"));
        QCoreApplication::setApplicationName(QStringLiteral("Zendra"));
    }

    void init()
    {
        auto recording = std::make_unique<SystemAlerts::Recording>();
        // Taken before the move, which leaves the unique_ptr empty.
        recorder = recording.get();
        SystemAlerts::install(std::move(recording));
        alerts = std::make_unique<MessageAlerts>(qApp);
        // Pins the language, so the posted text does not depend on the machine. It is set again
        // for each test because bodyFollowsTheLanguage() leaves another value behind.
        qputenv("ZENDRA_LANGUAGE", "zh-Hans");
        QVERIFY(Language::install(*qApp, translator));
        // The bridge reacts to a language switch with a delayed "prepare". Running it here and
        // clearing the list keeps it out of the test's own calls.
        QCoreApplication::processEvents();
        recorder->calls.clear();
    }

    void cleanup()
    {
        // The bridge goes first, while the backend it talks to is still installed.
        alerts.reset();
        SystemAlerts::install(nullptr);
    }

    // A post needs alerts on, the current account, a conversation and a positive count. Its number
    // is the larger of count and total: 3 and 7 give 7, 3 and 2 give 3. A count of 0 posts nothing
    // even with 4 unread in total.
    void postsOnlyForTheCurrentAccount_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("total");
        QTest::addColumn<QList<Call>>("expected");
        QTest::newRow("posts") << true << kAccount << "peer" << 1 << 0 << QList<Call>{post(1)};
        QTest::newRow("another account") << true << "account-b" << "peer" << 1 << 0 << QList<Call>{};
        QTest::newRow("count 0") << true << kAccount << "peer" << 0 << 4 << QList<Call>{};
        QTest::newRow("count -1") << true << kAccount << "peer" << -1 << 4 << QList<Call>{};
        QTest::newRow("no conversation") << true << kAccount << "" << 2 << 4 << QList<Call>{};
        QTest::newRow("alerts off") << false << kAccount << "peer" << 2 << 4 << QList<Call>{};
        QTest::newRow("the total is larger") << true << kAccount << "peer" << 3 << 7 << QList<Call>{post(7)};
        QTest::newRow("the count is larger") << true << kAccount << "peer" << 3 << 2 << QList<Call>{post(3)};
    }
    void postsOnlyForTheCurrentAccount()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, account);
        QFETCH(QString, conversation);
        QFETCH(int, count);
        QFETCH(int, total);
        QFETCH(QList<Call>, expected);
        // The total is set before the message arrives, and signIn() discards the badge request
        // this causes, so what remains comes from received().
        signIn(enabled, total);
        alerts->received(account, false, conversation, count);
        QCOMPARE(calls(), expected);
    }

    void switchingAccountsClearsAndWaitsForTheFlag()
    {
        alerts->changeAccount(kAccount);
        // Alerts were not on yet, so there is no "disable" before the clearing.
        QCOMPARE(calls(), (QList<Call>{named("clear"), named("badge", 0)}));
        alerts->setEnabled(true);
        alerts->setUnread(5);
        QCOMPARE(calls(), (QList<Call>{named("prepare"), named("badge", 5)}));

        // Reporting the same account again changes nothing: the flag and the total of 5 stay.
        alerts->changeAccount(kAccount);
        QCOMPARE(calls(), QList<Call>{});
        alerts->changeAccount(QStringLiteral("account-b"));
        QCOMPARE(calls(), (QList<Call>{named("disable"), named("clear"), named("badge", 0)}));
        // The new account starts with alerts off although the previous one had them on, so this
        // message is dropped.
        alerts->received(QStringLiteral("account-b"), false, QStringLiteral("peer"), 1);
        QCOMPARE(calls(), QList<Call>{});
        alerts->setEnabled(true);
        alerts->received(QStringLiteral("account-b"), false, QStringLiteral("peer"), 1);
        // The number is 1, not 5: the total of the previous account was reset by the change.
        QCOMPARE(calls(), (QList<Call>{named("prepare"), post(1)}));

        // Signing out: the badge goes, and nothing can be switched on.
        alerts->changeAccount(QString());
        QCOMPARE(calls(), (QList<Call>{named("disable"), named("clear"), named("badge", 0)}));
        // Without an account the flag is ignored, and a permission refresh does not reach the
        // backend either.
        alerts->setEnabled(true);
        alerts->refreshPermission();
        QCOMPARE(calls(), QList<Call>{});
    }

    void turningOffWithdrawsButKeepsTheBadge()
    {
        signIn(true, 3);
        alerts->received(kAccount, false, QStringLiteral("peer"), 3);
        // Fetched before calls() empties the list.
        const QString ticket = lastTicket();
        QSignalSpy requested(alerts.get(), &MessageAlerts::conversationRequested);
        alerts->setEnabled(false);
        // No "badge" entry here: the unread number stays on the icon while the posted alerts are
        // withdrawn.
        QCOMPARE(calls(), (QList<Call>{post(3), named("disable"), named("clear")}));
        // Turning alerts off also voids the outstanding ticket, so a late click on a withdrawn
        // alert opens nothing.
        alerts->activate(ticket);
        QCOMPARE(requested.size(), 0);
        alerts->setUnread(4);
        alerts->received(kAccount, false, QStringLiteral("peer"), 4);
        alerts->refreshPermission();
        // With alerts off the total still reaches the badge, while the message and the permission
        // refresh leave no entry.
        QCOMPARE(calls(), (QList<Call>{named("badge", 4)}));
    }

    void negativeTotalsReadAsZero()
    {
        signIn(true, 2);
        alerts->received(kAccount, true, QStringLiteral("group-1"), 2);
        const QString ticket = lastTicket();
        QSignalSpy requested(alerts.get(), &MessageAlerts::conversationRequested);
        alerts->setUnread(-5);
        // A total that comes down to zero also withdraws the posted alert, which is why "clear"
        // follows the badge, and its ticket stops working.
        QCOMPARE(calls(), (QList<Call>{post(2), named("badge", 0), named("clear")}));
        alerts->activate(ticket);
        QCOMPARE(requested.size(), 0);
        // The stored total is 0, not -5: the count alone sets the number.
        alerts->received(kAccount, false, QStringLiteral("peer"), 1);
        QCOMPARE(calls(), QList<Call>{post(1)});
    }

    // Only the latest ticket opens, once, and through the queued entry point from any thread.
    void onlyTheLatestNotificationOpens()
    {
        signIn();
        QSignalSpy requested(alerts.get(), &MessageAlerts::conversationRequested);
        alerts->received(kAccount, false, QStringLiteral("peer-1"), 1);
        const QString first = lastTicket();
        alerts->received(kAccount, true, QStringLiteral("group-2"), 1);
        const QString second = lastTicket();
        // 36 characters are a UUID without braces: 32 hex digits and 4 hyphens. fromString() gives
        // a null UUID for malformed text, so the next line checks the form as well.
        QCOMPARE(second.size(), 36);
        QVERIFY(!QUuid::fromString(second).isNull());
        QVERIFY(first != second);

        // The second post replaced this ticket, so it opens nothing even after the queue has run.
        activateMessageAlert(first);
        QCOMPARE(requested.size(), 0); // queued, not direct
        QCoreApplication::processEvents();
        QCOMPARE(requested.size(), 0);

        QThread* other = QThread::create([second] { activateMessageAlert(second); });
        other->start();
        // The thread has to be finished before it is deleted. Its call merely queues work for the
        // main thread, so waiting here without an event loop does not block it.
        QVERIFY(other->wait(5000));
        delete other;
        QTRY_COMPARE(requested.size(), 1);
        QCOMPARE(requested.first(), (QList<QVariant>{kAccount, true, QStringLiteral("group-2")}));
        // A ticket is used up by its first activation, and an empty one must not match the state
        // where no ticket is outstanding.
        activateMessageAlert(second);
        alerts->activate(QString());
        QCoreApplication::processEvents();
        QCOMPARE(requested.size(), 1);
    }

    void entryPointsWithoutABridgeDoNothing()
    {
        signIn();
        alerts->received(kAccount, false, QStringLiteral("peer"), 1);
        const QString ticket = lastTicket();
        QSignalSpy requested(alerts.get(), &MessageAlerts::conversationRequested);
        // The entry functions find the bridge by its object name, so renaming it makes it
        // unreachable without destroying it.
        alerts->setObjectName(QStringLiteral("renamed"));
        activateMessageAlert(ticket);
        deniedMessagePushAccess();
        QCoreApplication::processEvents();
        QCOMPARE(requested.size(), 0);
        alerts->setObjectName(QStringLiteral("messageAlerts"));
        // The same ticket still works, because the attempt that found no bridge did not use it up.
        activateMessageAlert(ticket);
        QTRY_COMPARE(requested.size(), 1);
    }

    // The platform follows from the provider: "apns" gives "ios", "fcm" gives "android". The match
    // is case-sensitive, and an unknown provider, an empty token or alerts being off drops the
    // token.
    void pushTokens_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("platform"); // empty: nothing emitted
        QTest::newRow("apns") << true << "apns" << "t0k" << "ios";
        QTest::newRow("fcm") << true << "fcm" << "t0k" << "android";
        QTest::newRow("capitals") << true << "APNS" << "t0k" << "";
        QTest::newRow("other provider") << true << "hms" << "t0k" << "";
        QTest::newRow("empty token") << true << "apns" << "" << "";
        QTest::newRow("alerts off") << false << "apns" << "t0k" << "";
    }
    void pushTokens()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, provider);
        QFETCH(QString, token);
        QFETCH(QString, platform);
        signIn(enabled);
        QSignalSpy available(alerts.get(), &MessageAlerts::pushTokenAvailable);
        registeredMessagePushToken(provider, token, QStringLiteral("sandbox"));
        QCoreApplication::processEvents();
        if (platform.isEmpty()) {
            QCOMPARE(available.size(), 0);
            return;
        }
        QCOMPARE(available.size(), 1);
        // Provider, token and environment are passed on unchanged behind the derived platform.
        QCOMPARE(available.first(), (QList<QVariant>{platform, provider, token, QStringLiteral("sandbox")}));
    }

    // Runs without signIn(): a refusal is passed on even with no account and alerts off.
    void deniedPushAccessIsQueued()
    {
        QSignalSpy denied(alerts.get(), &MessageAlerts::pushAccessDenied);
        deniedMessagePushAccess();
        QCOMPARE(denied.size(), 0);
        QTRY_COMPARE(denied.size(), 1);
    }

    // The body is read when posting; a language switch prepares again, once per burst.
    void bodyFollowsTheLanguage()
    {
        signIn();
        const std::pair<const char*, const char*> steps[] = {
            {"zh-Hans", "你有新消息"}, {"en", "New <b>message</b> (test)"}, {"zh-Hant", "新訊息（測試）"}};
        for (const auto& [language, body] : steps) {
            qputenv("ZENDRA_LANGUAGE", language);
            QVERIFY(Language::install(*qApp, translator));
            // Runs the delayed "prepare" before the message is received. The post is then the last
            // entry, and removing it leaves exactly one "prepare".
            QCoreApplication::processEvents();
            alerts->received(kAccount, false, QStringLiteral("peer"), 1);
            QCOMPARE(recorder->calls.last().body, QString::fromUtf8(body));
            recorder->calls.removeLast();
            QCOMPARE(calls(), QList<Call>{named("prepare")});
        }
        // With alerts off, a language switch prepares nothing.
        alerts->setEnabled(false);
        QVERIFY(Language::install(*qApp, translator));
        QCoreApplication::processEvents();
        QCOMPARE(calls(), (QList<Call>{named("disable"), named("clear")}));
    }
};

QTEST_MAIN(TestMessageAlerts)
#include "tst_messagealerts.moc"
