#include "core/chatclient.h"
#include "server/moderation.h"
#include "tests/support/grouppeers.h"
#include "tests/support/moderation.h"
#include "tests/support/records.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString kGone = QStringLiteral("所选消息已不可见，请重新确认举报材料。");
const QString kFileDiffers = QStringLiteral("附件材料与当前原件不一致。");
const QString kWhoReports = QStringLiteral("请重新登录并确认举报内容。");

// The members of a file a report dialog hands over.
QJsonObject claimOf(const QJsonObject& manifest)
{
    QJsonObject claim;
    for (const char* key : {"blob", "name", "mime", "size", "sha256"})
        claim.insert(key, manifest.value(key));
    return claim;
}

QJsonObject item(const QString& from, const QString& id, const QJsonValue& text, const QJsonObject& attachment = {})
{
    QJsonObject out{{"from", from}, {"id", id}, {"text", text}};
    if (!attachment.isEmpty())
        out.insert("attachment", attachment);
    return out;
}

// Alice's side of three friends and a group, with a small history to report from: Bob's and her
// own texts, a stored file, a withdrawn, an unsent, a device-only and a relayed message, one from
// Carol and one in the group.
struct History {
    GroupPeers g;
    bool ok = false;
    QJsonObject stored;  // the file's manifest, without "chunkBytes" (so the default applies)
    QJsonObject relayed; // a relay-only file's manifest

    History()
    {
        ok = g.ready();
        stored = ModerationFixture::manifestFor("evidence");
        stored.remove("chunkBytes");
        relayed = ModerationFixture::manifestFor("clip");
        relayed.insert("relayOnly", true);
        const QString a = g.alice.uid, b = g.bob.uid, c = g.carol.uid;
        QJsonArray messages{
            Records::privateText(b, a, "m1", "hello", {{"seq", 1}}),
            Records::privateText(a, b, "m2", "你好", {{"seq", 2}, {"status", "accepted"}}),
            Records::privateText(b, a, "m3", "", {{"seq", 3}, {"attachment", stored}}),
            Records::privateText(b, a, "m4", "gone", {{"seq", 4}, {"status", "retracted"}}),
            Records::privateText(b, a, "m5", "unsent", {{"seq", 0}}),
            Records::privateText(b, a, "m6", "clip", {{"seq", 6}, {"localMedia", true}, {"attachment", relayed}}),
            Records::privateText(b, a, "m7", "big", {{"seq", 7}, {"attachment", relayed}}),
            Records::privateText(c, a, "m8", "other chat", {{"seq", 8}}),
        };
        g.alice.access.store().insert("messages", messages);
        g.alice.access.store().insert("groupMessages",
                                      QJsonArray{Records::groupText(g.gid, b, "g1", 1, "in group", {{"seq", 9}})});
        g.server.hooks().reset();
    }

    QJsonObject userReport(const QJsonArray& evidence) const
    {
        return {{"reporter", g.alice.uid}, {"kind", "user"}, {"target", g.bob.uid}, {"reason", "spam"},
                {"evidence", evidence}};
    }
};

}

class TestReports : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    // Each item must be a message Alice can see now, accepted by the server, in the reported
    // conversation, with its text or its stored file as they stand; anything else sends nothing.
    void evidence_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("failure"); // empty: sent
        QTest::newRow("no evidence") << "none" << "";
        QTest::newRow("a text of the target's") << "text" << "";
        QTest::newRow("an own message to the target") << "own" << "";
        QTest::newRow("an empty text with a stored file") << "file" << "";
        QTest::newRow("a group report") << "group" << "";
        QTest::newRow("one character off") << "typo" << kGone;
        QTest::newRow("an empty text without a file") << "empty" << kGone;
        QTest::newRow("a text that is no text") << "number" << kGone;
        QTest::newRow("withdrawn") << "withdrawn" << kGone;
        QTest::newRow("not accepted yet") << "unsent" << kGone;
        QTest::newRow("media kept on devices") << "local" << kGone;
        QTest::newRow("a relayed file") << "relayed" << kGone;
        QTest::newRow("another conversation") << "carol" << kGone;
        QTest::newRow("group evidence in a user report") << "groupInUser" << kGone;
        QTest::newRow("unknown message") << "unknown" << kGone;
        QTest::newRow("the second item fails") << "second" << kGone;
        QTest::newRow("a size given as text") << "sizeText" << kFileDiffers;
        QTest::newRow("another digest") << "digest" << kFileDiffers;
        QTest::newRow("another reporter") << "reporter" << kWhoReports;
        QTest::newRow("signed out") << "signedOut" << kWhoReports;
    }
    void evidence()
    {
        QFETCH(QString, situation);
        QFETCH(QString, failure);
        History h;
        QVERIFY(h.ok);
        DirectPeer& alice = h.g.alice;
        const QString b = h.g.bob.uid;
        QJsonArray evidence;
        QJsonArray expected;
        QJsonObject report;
        QJsonObject claim = claimOf(h.stored);
        QJsonObject sealed = Records::merged(claim, {{"mode", "sealed_blob"}, {"key", h.stored.value("key")}, {"chunkBytes", 32768}});

        if (situation == "text" || situation == "second") {
            evidence.append(item(b, "m1", "hello"));
            expected.append(item(b, "m1", "hello"));
            if (situation == "second")
                evidence.append(item(b, "m4", "gone"));
        } else if (situation == "own") {
            evidence.append(item(alice.uid, "m2", "你好"));
            expected.append(item(alice.uid, "m2", "你好"));
        } else if (situation == "file") {
            evidence.append(item(b, "m3", "", claim));
            expected.append(item(b, "m3", "", sealed));
        } else if (situation == "typo") {
            evidence.append(item(b, "m1", "hellp"));
        } else if (situation == "empty") {
            evidence.append(item(b, "m1", ""));
        } else if (situation == "number") {
            evidence.append(item(b, "m1", 5));
        } else if (situation == "withdrawn") {
            evidence.append(item(b, "m4", "gone"));
        } else if (situation == "unsent") {
            evidence.append(item(b, "m5", "unsent"));
        } else if (situation == "local") {
            evidence.append(item(b, "m6", "clip", claimOf(h.relayed)));
        } else if (situation == "relayed") {
            evidence.append(item(b, "m7", "big", claimOf(h.relayed)));
        } else if (situation == "carol") {
            evidence.append(item(h.g.carol.uid, "m8", "other chat"));
        } else if (situation == "groupInUser") {
            evidence.append(item(b, "g1", "in group"));
        } else if (situation == "unknown") {
            evidence.append(item(b, "m9", "hello"));
        } else if (situation == "sizeText") {
            claim.insert("size", QString::number(claim.value("size").toInteger()));
            evidence.append(item(b, "m3", "", claim));
        } else if (situation == "digest") {
            claim.insert("sha256", QString(64, u'0'));
            evidence.append(item(b, "m3", "", claim));
        }
        report = h.userReport(evidence);
        if (situation == "group") {
            report.insert("kind", "group");
            report.insert("target", h.g.gid);
            report.insert("evidence", QJsonArray{item(b, "g1", "in group")});
            expected.append(item(b, "g1", "in group"));
        }
        if (situation == "reporter")
            report.insert("reporter", b);
        if (situation == "signedOut")
            alice.client.clearSession();

        QSignalSpy submitted(&alice.client, &ChatClient::reportSubmitted);
        alice.failed.clear();
        alice.client.submitReport(report, "5b7c2f0e-9a51-4c0e-8b53-2f3a4d5e6f70");
        if (!failure.isEmpty()) {
            QCOMPARE(alice.lastFailure(), failure);
            QCOMPARE(alice.failed.size(), 1);
            QTest::qWait(50);
            QVERIFY(h.g.server.hooks().requests("report").isEmpty());
            QVERIFY(submitted.isEmpty());
            return;
        }
        QVERIFY(submitted.wait(10000));
        QVERIFY(alice.failed.isEmpty());
        const QList<QJsonObject> sent = h.g.server.hooks().requests("report");
        QCOMPARE(sent.size(), 1);
        const QJsonObject submission = sent.first().value("submission").toObject();
        QCOMPARE(submission.value("evidence").toArray(), expected);
        QCOMPARE(submission.value("reason").toString(), QStringLiteral("spam")); // the rest as given
        QCOMPARE(submitted.first().at(0).toString(),
                 h.g.server.state().section("reportIds").value(alice.uid + ":5b7c2f0e-9a51-4c0e-8b53-2f3a4d5e6f70").toString());
        QVERIFY(!Moderation::find(h.g.server.state(), submitted.first().at(0).toString()).isEmpty());
    }

    // A report too long for a plain line goes framed; the same id gets the same receipt, and the
    // server keeps one case.
    void largeReportGoesFramedAndRepeatsItsReceipt()
    {
        History h;
        QVERIFY(h.ok);
        DirectPeer& alice = h.g.alice;
        QJsonObject report = h.userReport({item(h.g.bob.uid, "m1", "hello")});
        report.insert("reason", QString(100000, u'x'));
        QSignalSpy submitted(&alice.client, &ChatClient::reportSubmitted);
        alice.client.submitReport(report, "id-1");
        QVERIFY(submitted.wait(10000));
        QCOMPARE(h.g.server.hooks().framedHeaders().size(), 1);
        const QString receipt = submitted.first().at(0).toString();
        QCOMPARE(receipt.size(), 32);
        alice.client.submitReport(report, "id-1");
        QVERIFY(submitted.wait(10000));
        QCOMPARE(submitted.at(1).at(0).toString(), receipt);
        QCOMPARE(h.g.server.state().section("reports").size(), 1);
        QVERIFY(alice.failed.isEmpty());
    }

    // The server's own checks, whatever a client sends: the reporter is the caller, the target
    // an account or one of the caller's groups, at most eight items; the session stays.
    void serverRefuses_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("error");
        QTest::newRow("another reporter") << "reporter" << "forbidden";
        QTest::newRow("no such account") << "target" << "not_found";
        QTest::newRow("a group not joined") << "group" << "not_member";
        QTest::newRow("nine items") << "nine" << "invalid_input";
        QTest::newRow("no id") << "id" << "invalid_input";
        QTest::newRow("an id too long") << "longId" << "invalid_input";
    }
    void serverRefuses()
    {
        QFETCH(QString, change);
        QFETCH(QString, error);
        History h;
        QVERIFY(h.ok);
        DirectPeer& carol = h.g.carol;
        QJsonObject submission{{"reporter", carol.uid}, {"kind", "user"}, {"target", h.g.bob.uid}, {"evidence", QJsonArray()}};
        QJsonValue id = "r1";
        if (change == "reporter")
            submission.insert("reporter", h.g.alice.uid);
        if (change == "target")
            submission.insert("target", "100000000000");
        if (change == "group") {
            const QString other = GroupFixture::make(h.g.server, h.g.alice.uid, {h.g.bob.uid});
            submission.insert("kind", "group");
            submission.insert("target", other);
        }
        if (change == "nine") {
            QJsonArray nine;
            for (int i = 0; i < 9; ++i)
                nine.append(item(h.g.bob.uid, QString::number(i), "x"));
            submission.insert("evidence", nine);
        }
        if (change == "id")
            id = QJsonValue();
        if (change == "longId")
            id = QString(65, u'a');
        QJsonObject request{{"op", "report"}, {"submission", submission}};
        if (!id.isNull())
            request.insert("id", id);
        QJsonObject answer;
        bool done = false;
        carol.client.rpc(request, [&](const QJsonObject& r) { answer = r; done = true; },
                         [&](const QString& code) { answer = {{"error", code}}; done = true; });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
        QCOMPARE(answer.value("error").toString(), error);
        QVERIFY(carol.client.hasSession());
        QVERIFY(h.g.server.state().section("reports").isEmpty());
    }
};

QTEST_MAIN(TestReports)
#include "tst_reports.moc"
