/*
 * Checks that a client tells the server its push token and notification settings when they differ
 * from what the server holds, and that the server keeps one valid registration per device. Most
 * tests work through PushSession: they act on alice.client, wait in settled() until no push
 * request is in flight, then compare ops() and pushes() with the expected traffic and stored()
 * with the server's state. The order matters, as reading the log before settled() could miss a
 * request. A test clock drives the retry delays without real waiting.
 */
#include "server/push.h"
#include "tests/support/directpeer.h"
#include "tests/support/testclock.h"
#include "tests/support/testserver.h"

#include <QtTest>

namespace {
const QString kIos = QStringLiteral("ios");
const QString kApns = QStringLiteral("apns");
const QString kSandbox = QStringLiteral("sandbox");
const QString kToken = QStringLiteral("0f3c9a-token");

// One signed-in device on a recording server, with helpers that read what reached the server.
struct PushSession {
    // Members are built in this order and destroyed in reverse. The client needs the server and
    // the spy needs the client, so the declarations must not be reordered.
    TestClock clock;
    TestServer server;
    DirectPeer alice{server, QStringLiteral("alice")};
    QSignalSpy failed{&alice.client, &ChatClient::failed};

    // Runs after alice has been built. pushes() reads the complete request log, so a test that
    // calls reset() on the hooks has to switch recording on again.
    PushSession() { server.hooks().setRecording(true); }

    // The push requests the server received, in order.
    QList<QJsonObject> pushes()
    {
        // Keeps only operations that start with "push_", so other traffic of the client does not
        // disturb the counts.
        QList<QJsonObject> out;
        for (const QJsonObject& r : server.hooks().requests())
            if (r.value(QStringLiteral("op")).toString().startsWith(QLatin1String("push_")))
                out.append(r);
        return out;
    }
    QStringList ops()
    {
        QStringList out;
        for (const QJsonObject& r : pushes())
            out.append(r.value(QStringLiteral("op")).toString());
        return out;
    }
    // Waits until no push request is in flight; false on a timeout.
    bool settled()
    {
        // True at once when nothing is in flight. A check that nothing was sent therefore relies
        // on the client marking a push as in flight as soon as it decides to send.
        ChatClientTestAccess access(alice.client);
        return QTest::qWaitFor([&] { return !access.pushInFlight(); }, 10000);
    }
    bool registerToken(const QString& token = kToken)
    {
        // The result says only that the exchange has ended, not that the server accepted the
        // token; it is true after an error reply as well.
        alice.client.registerPushToken(kIos, kApns, token, kSandbox);
        return settled();
    }
    QJsonObject stored(const DirectPeer& device)
    {
        // Reads the server's state directly by account and device key, and is empty when that
        // device has no registration.
        return Push::registration(server.state(), device.uid, device.key);
    }
    bool setOptions(const QJsonObject& options)
    {
        // Replaces all conversation options in a single commit and leaves the other members of the
        // store as they are.
        QJsonObject store = alice.client.accountStore();
        store.insert(QStringLiteral("options"), options);
        return alice.client.commit(store);
    }
};

QJsonObject muted() { return {{QStringLiteral("muted"), true}}; }
} // namespace

class TestPush : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onlyWhatTheServerLacksIsSent()
    {
        PushSession s;
        QVERIFY(s.alice.client.notificationsEnabled());
        QVERIFY(!s.alice.client.notificationsQuiet());
        // Settings alone are not worth a request: until a token has been handed over there is no
        // registration they could belong to.
        s.alice.client.updatePushSettings();
        QVERIFY(s.settled());
        QVERIFY2(s.ops().isEmpty(), "nothing is wanted on the server yet");

        QVERIFY(s.registerToken());
        QCOMPARE(s.ops(), QStringList{"push_register"});
        const QJsonObject first = s.pushes().first();
        // A registration carries the settings along with the token, so no separate push_settings
        // has to follow it.
        for (const char* key : {"platform", "provider", "pushToken", "environment", "enabled", "dnd",
                                "mutedPrivate", "mutedGroups"})
            QVERIFY2(first.contains(QLatin1String(key)), key);
        QCOMPARE(first.value("enabled").toBool(), true);
        QCOMPARE(s.stored(s.alice).value("pushToken").toString(), kToken);

        // Nothing has changed since the registration, so the count stays at one.
        s.alice.client.updatePushSettings();
        QVERIFY(s.settled());
        QCOMPARE(s.ops().size(), 1);

        // The two arguments arrive at the server as "enabled" and "dnd". The change travels as
        // push_settings without the token, and the server has to keep the token it already has.
        s.alice.client.setNotificationPreferences(false, true);
        QVERIFY(s.settled());
        QCOMPARE(s.ops(), (QStringList{"push_register", "push_settings"}));
        const QJsonObject settings = s.pushes().last();
        QCOMPARE(settings.value("enabled").toBool(), false);
        QCOMPARE(settings.value("dnd").toBool(), true);
        QVERIFY(!settings.contains("pushToken"));
        QCOMPARE(s.stored(s.alice).value("dnd").toBool(), true);
        QCOMPARE(s.stored(s.alice).value("pushToken").toString(), kToken);

        // The same values again must not cause a third request.
        s.alice.client.setNotificationPreferences(false, true);
        QVERIFY(s.settled());
        QCOMPARE(s.ops().size(), 2);

        // A new token while registered is a new registration.
        QVERIFY(s.registerToken(QStringLiteral("second-token")));
        QCOMPARE(s.ops().last(), QStringLiteral("push_register"));
        QCOMPARE(s.stored(s.alice).value("pushToken").toString(), QStringLiteral("second-token"));
        QVERIFY(s.failed.isEmpty());
    }

    void mutedLists_data()
    {
        QTest::addColumn<int>("privateCount");
        QTest::addColumn<bool>("mentionsOnlyGroup");
        QTest::addColumn<bool>("mentionsOnlyPrivate");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("sentPrivate");
        QTest::addColumn<int>("sentGroups");
        QTest::newRow("1024 private chats are sent in full") << 1024 << false << false << true << 1024 << 0;
        // One entry over the limit switches push off and sends both lists empty, the group's
        // included. A list cut to 1024 would let pushes through for a chat the user had muted.
        QTest::newRow("1025 push nothing") << 1025 << true << false << false << 0 << 0;
        QTest::newRow("a mentions-only group counts") << 1 << true << false << true << 1 << 1;
        // Mentions-only counts as muted for groups alone, so the list holds just the one chat that
        // really is muted.
        QTest::newRow("a mentions-only private chat does not") << 1 << false << true << true << 1 << 0;
    }
    void mutedLists()
    {
        QFETCH(int, privateCount);
        QFETCH(bool, mentionsOnlyGroup);
        QFETCH(bool, mentionsOnlyPrivate);
        QFETCH(bool, enabled);
        QFETCH(int, sentPrivate);
        QFETCH(int, sentGroups);
        PushSession s;
        QJsonObject options;
        // Keys are "p:" plus a number counted up from 100000000000. All numbers have twelve
        // digits, so their order as text is also their numeric order.
        for (int i = 0; i < privateCount; ++i)
            options.insert(QStringLiteral("p:%1").arg(100000000000 + i), muted());
        if (mentionsOnlyGroup)
            options.insert(QStringLiteral("g:group-1"), QJsonObject{{QStringLiteral("mentionsOnly"), true}});
        if (mentionsOnlyPrivate)
            options.insert(QStringLiteral("p:999999999999"), QJsonObject{{QStringLiteral("mentionsOnly"), true}});
        // Present in every row: an entry whose "muted" is false must not be counted, so this group
        // never adds to sentGroups.
        options.insert(QStringLiteral("g:group-2"), QJsonObject{{QStringLiteral("muted"), false}});
        QVERIFY(s.setOptions(options));
        QVERIFY(s.registerToken());
        QCOMPARE(s.ops(), QStringList{"push_register"});
        const QJsonObject sent = s.pushes().first();
        QCOMPARE(sent.value("enabled").toBool(), enabled);
        const QJsonArray mutedPrivate = sent.value("mutedPrivate").toArray();
        QCOMPARE(mutedPrivate.size(), sentPrivate);
        QCOMPARE(sent.value("mutedGroups").toArray().size(), sentGroups);
        if (sentPrivate > 1) // ascending, without the "p:"
            QCOMPARE(mutedPrivate.first().toString(), QStringLiteral("100000000000"));
        if (sentGroups == 1)
            QCOMPARE(sent.value("mutedGroups").toArray().first().toString(), QStringLiteral("group-1"));
        QVERIFY2(!s.stored(s.alice).isEmpty(), "the server accepts the lists it is sent");
    }

    void mutingAChatUpdatesTheServer()
    {
        PushSession s;
        QVERIFY(s.registerToken());
        // Changing the option is enough to send the new settings, with no call to
        // updatePushSettings. The false selects a private chat, so the id turns up in
        // mutedPrivate.
        QVERIFY(s.alice.client.setConversationOption(false, QStringLiteral("123456789012"), QStringLiteral("muted"), true));
        QVERIFY(s.settled());
        QCOMPARE(s.ops(), (QStringList{"push_register", "push_settings"}));
        QCOMPARE(s.pushes().last().value("mutedPrivate").toArray(), QJsonArray{QStringLiteral("123456789012")});
    }

    void invalidRegistrationsAreIgnored_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("environment");
        // ios goes with apns and android with fcm. The first two rows mix the pairs, and the last
        // two show that upper and lower case matter.
        QTest::newRow("ios with fcm") << "ios" << "fcm" << "t" << "sandbox";
        QTest::newRow("android with apns") << "android" << "apns" << "t" << "production";
        QTest::newRow("empty token") << "ios" << "apns" << "" << "sandbox";
        QTest::newRow("Production") << "android" << "fcm" << "t" << "Production";
        QTest::newRow("IOS") << "IOS" << "apns" << "t" << "sandbox";
    }
    void invalidRegistrationsAreIgnored()
    {
        QFETCH(QString, platform);
        QFETCH(QString, provider);
        QFETCH(QString, token);
        QFETCH(QString, environment);
        PushSession s;
        s.alice.client.registerPushToken(platform, provider, token, environment);
        QVERIFY(s.settled());
        // The client drops such a call silently: nothing is sent and no failure is reported.
        QVERIFY(s.ops().isEmpty());
        QVERIFY(s.failed.isEmpty());
    }

    void unregisteringDuringARegistrationFollowsItsReply()
    {
        PushSession s;
        // Keeps the registration unanswered for 400 ms, so that the unregister call is made while
        // it is still in flight.
        s.server.hooks().setDelay(QStringLiteral("push_register"), 400);
        s.alice.client.registerPushToken(QStringLiteral("android"), QStringLiteral("fcm"), kToken,
                                         QStringLiteral("production"));
        s.alice.client.unregisterPushToken();
        // Waits for the second request first, because settled() only says that nothing is in
        // flight at that moment, not that the unregister has gone out.
        QVERIFY(QTest::qWaitFor([&] { return s.ops().size() == 2; }, 10000));
        QVERIFY(s.settled());
        // The unregister must come second. Were it handled before the registration, the server
        // would end up with a token the user had withdrawn.
        QCOMPARE(s.ops(), (QStringList{"push_register", "push_unregister"}));
        QVERIFY(!s.pushes().last().contains("pushToken"));
        QVERIFY(!s.pushes().last().contains("enabled"));
        QVERIFY(s.stored(s.alice).isEmpty());
        // With the token withdrawn, a settings update has nothing to refer to and sends nothing.
        s.alice.client.updatePushSettings();
        QVERIFY(s.settled());
        QCOMPARE(s.ops().size(), 2);
    }

    void errorsRetryLaterOrSwitchPushOff_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("retried");
        // The first two errors may pass, so the client tries again later. An unknown operation
        // means the server offers no push, and the client stops asking.
        QTest::newRow("server error") << "server_error" << true;
        QTest::newRow("rate limited") << "rate_limited" << true;
        QTest::newRow("unknown operation") << "unknown_operation" << false;
    }
    void errorsRetryLaterOrSwitchPushOff()
    {
        QFETCH(QString, code);
        QFETCH(bool, retried);
        PushSession s;
        // A fixed reply stands in for the server's own, so the registration fails without anything
        // being wrong with the token.
        s.server.hooks().setReply(QStringLiteral("push_register"),
                                  {{QStringLiteral("ok"), false}, {QStringLiteral("error"), code}});
        QVERIFY(s.registerToken());
        QCOMPARE(s.ops().size(), 1);
        // The server answers for itself again; its log starts afresh.
        s.server.hooks().reset();
        s.server.hooks().setRecording(true);
        // 14 seconds after the error it is too early for a retry. One second more makes 15, and
        // the same call then sends the registration, unless push was switched off.
        s.clock.advanceSeconds(14);
        s.alice.client.updatePushSettings();
        QVERIFY(s.settled());
        QVERIFY(s.ops().isEmpty());
        s.clock.advanceSeconds(1);
        s.alice.client.updatePushSettings();
        QVERIFY(s.settled());
        QCOMPARE(s.ops(), retried ? QStringList{"push_register"} : QStringList());
        // Long after the retry a changed preference is sent as usual, but the client that met an
        // unknown operation still stays silent, 3615 seconds after the error.
        s.clock.advanceSeconds(3600);
        s.alice.client.setNotificationPreferences(false, false);
        QVERIFY(s.settled());
        QCOMPARE(s.ops(), retried ? QStringList({"push_register", "push_settings"}) : QStringList());
        // Push errors are kept to the log of requests; the user is shown no failure for them in
        // any row.
        QVERIFY2(s.failed.isEmpty(), qPrintable(s.alice.lastFailure()));
    }

    void aNewSessionStartsWithoutPushState()
    {
        PushSession s;
        QVERIFY(s.registerToken());
        ChatClientTestAccess access(s.alice.client);
        // Built from pointer and size, this is a deep copy, so it keeps the bytes whatever logout
        // does to the client's own key.
        const QByteArray key(access.deviceKey().constData(), access.deviceKey().size());
        const QJsonObject store = access.store();
        s.alice.client.logout();
        QTRY_VERIFY(s.alice.client.uid().isEmpty());
        // Signs the same account in again by hand: same uid, device key and store, but a new
        // session token. Only what the client keeps outside these is lost.
        access.setUid(s.alice.uid);
        access.setSessionToken(s.server.createSession(s.alice.uid, s.alice.key));
        access.setDeviceKey(key);
        access.replaceStore(store);
        // Counted after the logout, so a push request sent by the logout itself would not be
        // mistaken for one from the new session.
        const int before = s.ops().size();
        s.alice.client.setNotificationPreferences(false, false);
        s.alice.client.updatePushSettings();
        QVERIFY(s.settled());
        // The changed preference is not sent, because the new session has not been given a token
        // yet.
        QCOMPARE(s.ops().size(), before);
        // The server knows nothing of a restart: the token handed over again is registered anew.
        QVERIFY(s.registerToken());
        QCOMPARE(s.ops().last(), QStringLiteral("push_register"));
    }

    void theServerKeepsOneRegistrationPerDevice()
    {
        PushSession s;
        // A second device of the same account, with its own key, which is what separates the two
        // registrations.
        DirectPeer second(s.server, s.alice);
        QVERIFY(s.registerToken(QStringLiteral("first")));
        QVERIFY(s.registerToken(QStringLiteral("replaced")));
        second.client.registerPushToken(QStringLiteral("android"), QStringLiteral("fcm"), QStringLiteral("other"),
                                        QStringLiteral("production"));
        ChatClientTestAccess access(second.client);
        // settled() watches only the first device, so the second one is waited for here, until its
        // registration is stored and its request has ended.
        QVERIFY(QTest::qWaitFor([&] { return !s.stored(second).isEmpty() && !access.pushInFlight(); }, 10000));
        QCOMPARE(s.stored(s.alice).value("pushToken").toString(), QStringLiteral("replaced"));
        QCOMPARE(s.stored(second).value("pushToken").toString(), QStringLiteral("other"));
        // Three registrations were made but two are kept: "replaced" took the place of "first"
        // because both came from the same device key.
        QCOMPARE(s.server.state().section("push").value(s.alice.uid).toObject().size(), 2);

        // A revoked device's token goes with it; the other device keeps its own.
        const QJsonObject revoked = s.server.call({{QStringLiteral("op"), QStringLiteral("device_revoke")},
                                                   {QStringLiteral("v"), 1},
                                                   {QStringLiteral("token"), s.server.createSession(s.alice.uid, s.alice.key)},
                                                   {QStringLiteral("key"), second.key}});
        QVERIFY2(revoked.value("ok").toBool(), qPrintable(QJsonDocument(revoked).toJson()));
        QVERIFY(s.stored(second).isEmpty());
        QCOMPARE(s.stored(s.alice).value("pushToken").toString(), QStringLiteral("replaced"));
        // Forgetting an account removes its whole entry from the section, where the revocation
        // above took out a single device.
        Push::forget(s.server.state(), s.alice.uid);
        QVERIFY(!s.server.state().section("push").contains(s.alice.uid));
    }

    void theServerRefusesMalformedRegistrations_data()
    {
        QTest::addColumn<QJsonObject>("edit");
        QTest::newRow("fcm on ios") << QJsonObject{{"provider", "fcm"}};
        QTest::newRow("unknown environment") << QJsonObject{{"environment", "staging"}};
        QTest::newRow("empty token") << QJsonObject{{"pushToken", ""}};
        // One character over the longest token allowed.
        QTest::newRow("token too long") << QJsonObject{{"pushToken", QString(Push::kMaxTokenLength + 1, 'a')}};
        QTest::newRow("enabled not a bool") << QJsonObject{{"enabled", 1}};
        QTest::newRow("a number in a list") << QJsonObject{{"mutedGroups", QJsonArray{1}}};
        QJsonArray many;
        // The <= makes one entry more than the limit.
        for (int i = 0; i <= Push::kMaxMutedEntries; ++i)
            many.append(QString::number(i));
        QTest::newRow("1025 entries") << QJsonObject{{"mutedPrivate", many}};
    }
    void theServerRefusesMalformedRegistrations()
    {
        QFETCH(QJsonObject, edit);
        PushSession s;
        // A request that is valid in every member. Each row changes one member of it, so the
        // refusal can be traced to that member.
        QJsonObject request{{"op", "push_register"},       {"v", 1},
                            {"token", s.server.createSession(s.alice.uid, s.alice.key)},
                            {"enabled", true},             {"dnd", false},
                            {"mutedPrivate", QJsonArray()}, {"mutedGroups", QJsonArray()},
                            {"platform", "ios"},           {"provider", "apns"},
                            {"pushToken", "t"},            {"environment", "sandbox"}};
        // Stores the token "t" first, so that there is a registration which a refused request
        // could damage.
        QVERIFY(s.server.call(request).value("ok").toBool());
        for (auto it = edit.constBegin(); it != edit.constEnd(); ++it)
            request.insert(it.key(), it.value());
        // Sends "t2" unless the row tests the token itself. If a bad request were stored after
        // all, the token would no longer be "t", and the last check would notice.
        request.insert("pushToken", edit.contains("pushToken") ? edit.value("pushToken") : QJsonValue("t2"));
        QCOMPARE(s.server.call(request).value("error").toString(), QStringLiteral("invalid_input"));
        QCOMPARE(s.stored(s.alice).value("pushToken").toString(), QStringLiteral("t"));
    }
};

QTEST_MAIN(TestPush)
#include "tst_push.moc"
