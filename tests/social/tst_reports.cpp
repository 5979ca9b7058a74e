/*
 * Tests the reporting of users and groups from both ends: what the client checks before it sends a
 * report, and what the server checks whatever it is sent. History builds three signed-in friends,
 * a group and a stock of messages, writing them into Alice's local store and telling the server of
 * them too. The client tests pass a report to submitReport and read the outcome from signals and
 * from the server's recorded requests. The server tests skip the client's checks by sending
 * Carol's requests through call(). Setup has to be complete before a report is made, since both
 * ends judge evidence by what they already hold.
 */
#include "core/chatclient.h"
#include "server/moderation.h"
#include "server/reportevidence.h"
#include "tests/support/clientrequests.h"
#include "tests/support/grouppeers.h"
#include "tests/support/moderation.h"
#include "tests/support/records.h"
#include "tests/support/testclock.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

namespace {

// One request on the peer's session, straight to the server (the client would hold "report"
// back itself after a "rate_limited"); the whole reply.
QJsonObject call(TestServer& server, DirectPeer& peer, QJsonObject request)
{
    // The request was passed by value, so adding the version and the token leaves the caller's
    // object as it was.
    request.insert("v", 1);
    request.insert("token", peer.access.token());
    return server.call(request);
}

// The three texts are compared whole with what the client reports, so rewording one in the client
// breaks these rows. The first covers a message that cannot be used as evidence, the second a file
// whose details differ, the third a reporter who is not the signed-in account.
const QString kGone = QStringLiteral("所选消息已不可见，请重新确认举报材料。");
const QString kFileDiffers = QStringLiteral("附件材料与当前原件不一致。");
const QString kWhoReports = QStringLiteral("请重新登录并确认举报内容。");

// The members of a file a report dialog hands over.
QJsonObject claimOf(const QJsonObject& manifest)
{
    // Only these five members are copied, so a claim never carries the manifest's "key" or
    // "chunkBytes". The evidence test expects the client to add those itself from the message in
    // its store.
    QJsonObject claim;
    for (const char* key : {"blob", "name", "mime", "size", "sha256"})
        claim.insert(key, manifest.value(key));
    return claim;
}

// The text is a QJsonValue so that a row can pass a number in its place. An empty attachment is
// left out altogether, because the results are compared exactly and an empty "attachment" member
// would count as a difference.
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
    // Stays false unless both the peers and the stored file were set up. A constructor cannot
    // report a failure by itself, so each test checks this before anything else.
    bool ok = false;
    QJsonObject stored;  // the file's manifest, without "chunkBytes" (so the default applies)
    QJsonObject relayed; // a relay-only file's manifest

    History()
    {
        ok = g.ready();
        stored = ModerationFixture::manifestFor("evidence");
        // With the member gone, the client has to fill in a chunk size of its own, which the
        // evidence test expects to be 32768.
        stored.remove("chunkBytes");
        relayed = ModerationFixture::manifestFor("clip");
        relayed.insert("relayOnly", true);
        const QString a = g.alice.uid, b = g.bob.uid, c = g.carol.uid;
        // Each message differs from a usable one in one respect that a row relies on: m4 is
        // retracted, m5 has seq 0, m6 is marked localMedia, m7 has a relay-only file, and m8 comes
        // from Carol, not Bob. Changing a text or an id here means changing the rows that quote
        // it.
        QJsonArray messages{
            TestRecords::privateText(b, a, "m1", "hello", {{"seq", 1}}),
            TestRecords::privateText(a, b, "m2", "你好", {{"seq", 2}, {"status", "accepted"}}),
            TestRecords::privateText(b, a, "m3", "", {{"seq", 3}, {"attachment", stored}}),
            TestRecords::privateText(b, a, "m4", "gone", {{"seq", 4}, {"status", "retracted"}}),
            TestRecords::privateText(b, a, "m5", "unsent", {{"seq", 0}}),
            TestRecords::privateText(b, a, "m6", "clip", {{"seq", 6}, {"localMedia", true}, {"attachment", relayed}}),
            TestRecords::privateText(b, a, "m7", "big", {{"seq", 7}, {"attachment", relayed}}),
            TestRecords::privateText(c, a, "m8", "other chat", {{"seq", 8}}),
        };
        g.alice.access.setStoreMember("messages", messages);
        g.alice.access.setStoreMember("groupMessages",
                                      QJsonArray{TestRecords::groupText(g.gid, b, "g1", 1, "in group", {{"seq", 9}})});
        // Every private message is registered with the server, even those the client must refuse,
        // so the server's records match the ids in Alice's store.
        for (const QJsonValue& m : messages)
            ModerationFixture::carried(g.server, m["from"].toString(), m["to"].toString(), m["id"].toString());
        ModerationFixture::carriedInGroup(g.server, g.gid, b, "g1", {a, c});
        // Only m3's file is stored on the server. The relay-only manifest used by m6 and m7 is
        // not.
        ok = ok && ModerationFixture::storeFile(g.server, stored, "evidence", b, false, a, "m3");
        // Comes last, so that the requests and framed headers counted by the tests start after the
        // setup.
        g.server.hooks().reset();
    }

    // A valid report by Alice about Bob. Callers overwrite single members afterwards to get the
    // group, reporter and other variants.
    QJsonObject userReport(const QJsonArray& evidence) const
    {
        return {{"reporter", g.alice.uid}, {"kind", "user"}, {"target", g.bob.uid}, {"reason", "spam"},
                {"evidence", evidence}};
    }
};

}

// Each test function, and each row of a data-driven one, builds its own History, so no report,
// session or rate count passes from one to the next.
class TestReports : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // sodium_init returns 0 on first success, 1 when already initialised and -1 on failure, hence
    // the test for not negative. If it fails, Qt Test runs none of the tests.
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
        // These two rows use m3, which is visible and accepted, so the message itself passes and
        // the failure moves on to the comparison of the file.
        QTest::newRow("a size given as text") << "sizeText" << kFileDiffers;
        QTest::newRow("another digest") << "digest" << kFileDiffers;
        // The last two rows carry no evidence, so only the check of who is reporting can refuse
        // them.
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
        // What the server should receive. It differs from the evidence handed over only for a
        // file, where the client completes the claim.
        QJsonArray expected;
        QJsonObject report;
        QJsonObject claim = claimOf(h.stored);
        // The file as it should go out: the five claimed members plus the mode, the key from
        // Alice's own copy of the manifest, and the default chunk size.
        QJsonObject sealed = TestRecords::merged(claim, {{"mode", "sealed_blob"}, {"key", h.stored.value("key")}, {"chunkBytes", 32768}});

        // "second" puts a retracted message after a good one, to show that one bad item stops the
        // whole report and is not just dropped from it.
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
            // The claim matches m6's manifest exactly, and likewise for m7 below, so the refusal
            // comes from the kind of file and not from a difference in its details.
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
            // The digits stay the same and only the JSON type changes, so a comparison that
            // converted the size first would wrongly let this through.
            claim.insert("size", QString::number(claim.value("size").toInteger()));
            evidence.append(item(b, "m3", "", claim));
        } else if (situation == "digest") {
            // Keeps the 64-character length of a SHA-256 in hex, so it is refused for its value
            // and not for its form.
            claim.insert("sha256", QString(64, u'0'));
            evidence.append(item(b, "m3", "", claim));
        }
        report = h.userReport(evidence);
        // No branch above handles "group", so the evidence is still empty here and kind, target
        // and evidence are all replaced together.
        if (situation == "group") {
            report.insert("kind", "group");
            report.insert("target", h.g.gid);
            report.insert("evidence", QJsonArray{item(b, "g1", "in group")});
            expected.append(item(b, "g1", "in group"));
        }
        if (situation == "reporter")
            report.insert("reporter", b);
        // The report still names Alice, but the client no longer has a session to match her
        // against.
        if (situation == "signedOut")
            alice.client.clearSession();

        QSignalSpy submitted(&alice.client, &ChatClient::reportSubmitted);
        // Drops failures left from the setup, so that the count of 1 below belongs to this call
        // alone.
        alice.failed.clear();
        ClientRequests began(alice.client);
        alice.client.submitReport(report, "5b7c2f0e-9a51-4c0e-8b53-2f3a4d5e6f70");
        // Nothing is waited for here: a refusal must be reported before submitReport returns, with
        // no request begun.
        if (!failure.isEmpty()) {
            QCOMPARE(alice.lastFailure(), failure);
            QCOMPARE(alice.failed.size(), 1);
            QCOMPARE(began.begun("report"), 0);
            QVERIFY(submitted.isEmpty());
            return;
        }
        QVERIFY(submitted.wait(10000));
        QVERIFY(alice.failed.isEmpty());
        const QList<QJsonObject> sent = h.g.server.hooks().requests("report");
        QCOMPARE(sent.size(), 1);
        const QJsonObject submission = sent.first().value("submission").toObject();
        // JSON equality is exact, so a member added to or missing from any item fails here.
        QCOMPARE(submission.value("evidence").toArray(), expected);
        QCOMPARE(submission.value("reason").toString(), QStringLiteral("spam")); // the rest as given
        // The server files the receipt under the reporter's uid and the submitted id, joined by a
        // colon. That entry is what ties a repeated id to its first report.
        QCOMPARE(submitted.first().at(0).toString(),
                 h.g.server.state().section("reportIds").value(alice.uid + ":5b7c2f0e-9a51-4c0e-8b53-2f3a4d5e6f70").toString());
        QVERIFY(!Moderation::find(h.g.server.state(), submitted.first().at(0).toString()).isEmpty());
    }

    // A report too long for a plain line goes framed (a text of quotes doubles on the wire); the
    // same id gets the same receipt, and the server keeps one case.
    void largeReportGoesFramedAndRepeatsItsReceipt()
    {
        History h;
        QVERIFY(h.ok);
        DirectPeer& alice = h.g.alice;
        // Each quote is escaped as two characters in JSON, so 50000 of them take 100000 bytes on
        // the wire while the text itself stays under the server's limit of 65536 bytes.
        const QString quotes(50000, u'"');
        QJsonArray messages = alice.access.store().value("messages").toArray();
        // The message is needed on both sides: the client compares the evidence with its store,
        // and the server checks that it carried q1 from Bob to Alice.
        messages.append(TestRecords::privateText(h.g.bob.uid, alice.uid, "q1", quotes, {{"seq", 10}}));
        alice.access.setStoreMember("messages", messages);
        ModerationFixture::carried(h.g.server, h.g.bob.uid, alice.uid, "q1");
        const QJsonObject report = h.userReport({item(h.g.bob.uid, "q1", quotes)});
        QSignalSpy submitted(&alice.client, &ChatClient::reportSubmitted);
        alice.client.submitReport(report, "id-1");
        QVERIFY(submitted.wait(10000));
        // Checked before the second submission, which is just as long and would add to the count.
        QCOMPARE(h.g.server.hooks().framedHeaders().size(), 1);
        const QString receipt = submitted.first().at(0).toString();
        QCOMPARE(receipt.size(), 32);
        alice.client.submitReport(report, "id-1");
        QVERIFY(submitted.wait(10000));
        QCOMPARE(submitted.at(1).at(0).toString(), receipt);
        QCOMPARE(h.g.server.state().section("reports").size(), 1);
        QVERIFY(alice.failed.isEmpty());
    }

    // The server's own checks, whatever a client sends: Carol reports Bob (or her group) with
    // what she may claim, each row changing one thing; a refusal stores nothing and keeps the
    // session.
    void serverChecks_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("error"); // empty: stored
        QTest::newRow("as it stands") << "" << "";
        QTest::newRow("a reason of 512 characters") << "reason512" << "";
        QTest::newRow("texts of 65536 bytes in all") << "text65536" << "";
        QTest::newRow("her own message, with its file") << "ownFile" << "";
        QTest::newRow("a group message she received") << "group" << "";
        QTest::newRow("another reporter") << "reporter" << "forbidden";
        QTest::newRow("no such account") << "target" << "not_found";
        QTest::newRow("a group not joined") << "otherGroup" << "not_member";
        // From here on the rows tell apart two kinds of refusal: "invalid_input" for a submission
        // that is malformed or over a limit, and "invalid_evidence" for a well-formed item that
        // the server cannot tie to Carol and the reported conversation.
        QTest::newRow("nine items") << "nine" << "invalid_input";
        QTest::newRow("no id") << "id" << "invalid_input";
        QTest::newRow("an id too long") << "longId" << "invalid_input";
        QTest::newRow("a kind neither user nor group") << "kind" << "invalid_input";
        QTest::newRow("herself as the target") << "self" << "invalid_input";
        QTest::newRow("no reason") << "noReason" << "invalid_input";
        QTest::newRow("a blank reason") << "blankReason" << "invalid_input";
        QTest::newRow("a reason of 513 characters") << "reason513" << "invalid_input";
        QTest::newRow("texts of 65537 bytes in all") << "text65537" << "invalid_input";
        QTest::newRow("an item without an id") << "noItemId" << "invalid_input";
        QTest::newRow("a message she never saw") << "notHers" << "invalid_evidence";
        QTest::newRow("a message of another conversation") << "otherPeer" << "invalid_evidence";
        QTest::newRow("an unknown message") << "unknown" << "invalid_evidence";
        QTest::newRow("a group message in a user report") << "groupInUser" << "invalid_evidence";
        QTest::newRow("a group message she was not sent") << "groupNotHers" << "invalid_evidence";
        QTest::newRow("the blob of another message") << "otherBlob" << "invalid_evidence";
        QTest::newRow("a blob never stored") << "noBlob" << "invalid_evidence";
    }
    void serverChecks()
    {
        QFETCH(QString, change);
        QFETCH(QString, error);
        History h;
        QVERIFY(h.ok);
        TestServer& server = h.g.server;
        DirectPeer& carol = h.g.carol;
        const QString a = h.g.alice.uid, b = h.g.bob.uid, c = carol.uid;
        // Carol's conversation with Bob on the server: two of his texts and a file of hers.
        ModerationFixture::carried(server, b, c, "c1");
        ModerationFixture::carried(server, b, c, "c2");
        ModerationFixture::carried(server, c, b, "c3");
        const QJsonObject file = ModerationFixture::manifestFor("carol's");
        QVERIFY(ModerationFixture::storeFile(server, file, "carol's", c, false, b, "c3"));
        // g2 goes to Alice only, whereas g1 from History went to Carol as well. Being in the group
        // is therefore not enough: the server looks at who was sent the message.
        ModerationFixture::carriedInGroup(server, h.g.gid, b, "g2", {a});

        // A valid submission that each change below alters. The server is given only sender,
        // recipient and id for c1, and rows that are stored quote quite different texts for it, so
        // it does not judge the wording.
        QJsonObject submission{{"reporter", c}, {"kind", "user"}, {"target", b}, {"reason", "spam"},
                               {"evidence", QJsonArray{item(b, "c1", "hi")}}};
        // A QJsonValue, so that null can stand for "leave the id out" when the request is built.
        QJsonValue id = "r1";
        const auto evidence = [&](const QJsonArray& items) { submission.insert("evidence", items); };
        // The character used takes three bytes in UTF-8, so 512 of them are 1536 bytes and still
        // accepted: this limit counts characters, unlike the one on texts.
        if (change == "reason512" || change == "reason513")
            submission.insert("reason", QString(change == "reason512" ? 512 : 513, u'理'));
        // 21845 characters of 3 bytes make 65535. Adding "a" gives 65536, which is accepted, and
        // adding "é" gives 65537, which is not. Splitting them over two items shows that the limit
        // applies to the sum.
        if (change == "text65536" || change == "text65537") // 3-byte characters and one of 1 or 2 bytes
            evidence({item(b, "c1", QString(21845, u'字')), item(b, "c2", change == "text65536" ? "a" : "é")});
        // The blob id is enough for the server, and an empty text is accepted with it.
        if (change == "ownFile")
            evidence({item(c, "c3", "", {{"blob", file["blob"]}})});
        if (change == "group" || change == "groupNotHers") {
            submission.insert("kind", "group");
            submission.insert("target", h.g.gid);
            evidence({item(b, change == "group" ? "g1" : "g2", "in group")});
        }
        if (change == "reporter")
            submission.insert("reporter", a);
        // The evidence is still Bob's message, yet the expected answer is "not_found", so the
        // account is looked up before the evidence is judged.
        if (change == "target")
            submission.insert("target", "100000000000");
        // Carol is not among the members given to the new group. The private message left as
        // evidence would not fit a group report either, but membership is answered first.
        if (change == "otherGroup") {
            const QString other = GroupFixture::make(server, a, {b});
            submission.insert("kind", "group");
            submission.insert("target", other);
        }
        // All nine name a message Carol did receive, so the evidence itself gives no ground for
        // refusal.
        if (change == "nine") {
            QJsonArray nine;
            for (int i = 0; i < 9; ++i)
                nine.append(item(b, "c1", "x"));
            evidence(nine);
        }
        if (change == "id")
            id = QJsonValue();
        if (change == "longId")
            id = QString(65, u'a');
        if (change == "kind")
            submission.insert("kind", "account");
        if (change == "self")
            submission.insert("target", c);
        if (change == "noReason")
            submission.remove("reason");
        if (change == "blankReason")
            submission.insert("reason", " \t ");
        // Built by hand because item() always writes an "id".
        if (change == "noItemId")
            evidence({QJsonObject{{"from", b}, {"text", "hi"}}});
        if (change == "notHers")
            evidence({item(b, "m1", "hello")}); // Bob to Alice
        // Carol did receive c4, so only its being outside her conversation with Bob can refuse it.
        if (change == "otherPeer") {
            ModerationFixture::carried(server, a, c, "c4");
            evidence({item(a, "c4", "hi")}); // Alice to Carol, in a report of Bob
        }
        if (change == "unknown")
            evidence({item(b, "c9", "hi")});
        if (change == "groupInUser")
            evidence({item(b, "g1", "in group")});
        // The blob exists and c3 is Carol's, so each half would pass alone. Only the link between
        // blob and message is wrong.
        if (change == "otherBlob") // Bob's file to Alice, claimed for Carol's own message
            evidence({item(c, "c3", "", {{"blob", h.stored["blob"]}})});
        // The message is one she received; only the blob is unknown to the server.
        if (change == "noBlob")
            evidence({item(b, "c1", "hi", {{"blob", QString(32, u'e')}})});

        QJsonObject request{{"op", "report"}, {"submission", submission}};
        if (!id.isNull())
            request.insert("id", id);
        const QJsonObject answer = call(server, carol, request);
        // A reply without an "error" member reads as an empty string, which is how the accepted
        // rows match.
        QCOMPARE(answer.value("error").toString(), error);
        QVERIFY(carol.client.hasSession());
        QCOMPARE(server.state().section("reports").size(), error.isEmpty() ? 1 : 0);
    }

    // New reports of one account are limited per hour, refused ones included; a repeated id
    // still gets its receipt, and the limit lifts as the window moves on.
    void serverLimitsTheRate()
    {
        // Declared before History, so it exists throughout the setup and outlives everything built
        // there.
        TestClock clock;
        History h;
        QVERIFY(h.ok);
        DirectPeer& carol = h.g.carol;
        // Only the id and the reason vary. Evidence may be empty, so these reports need no
        // messages.
        const auto report = [&](const QString& id, const QString& reason) {
            return call(h.g.server, carol, {{"op", "report"}, {"id", id},
                                {"submission", QJsonObject{{"reporter", carol.uid}, {"kind", "user"}, {"target", h.g.bob.uid},
                                                           {"reason", reason}, {"evidence", QJsonArray()}}}});
        };
        // The blank reason makes this one fail, but it still uses up one place in the limit.
        QCOMPARE(report("r0", "").value("error").toString(), QStringLiteral("invalid_input"));
        const QString first = report("r1", "spam").value("receipt").toString();
        QVERIFY(!first.isEmpty());
        clock.advanceSeconds(600);
        // r0 and r1 have used two places, so the loop fills the rest: with a limit of 10 it would
        // send r2 to r9, and "late" would be the eleventh.
        for (int i = 2; i < ReportEvidence::kRateLimit; ++i)
            QVERIFY(report(QStringLiteral("r%1").arg(i), "spam").value("ok").toBool());
        const QJsonObject refused = report("late", "spam");
        QCOMPARE(refused.value("error").toString(), QStringLiteral("rate_limited"));
        // The wait is counted from the oldest report, made 600 seconds ago. For a window of 3600
        // seconds that leaves 3000.
        QCOMPARE(refused.value("retryAfter").toInteger(), ReportEvidence::kRateWindowSeconds - 600);
        // The receipt of a known id is returned even while the account is limited, so a client
        // that missed the first reply can ask again.
        QCOMPARE(report("r1", "spam").value("receipt").toString(), first);
        QVERIFY(carol.client.hasSession());
        // The clock now stands 600 seconds past the end of the first window, so r0 and r1 no
        // longer count. The id "late" can be used again because its refusal stored nothing.
        clock.advanceSeconds(ReportEvidence::kRateWindowSeconds);
        QVERIFY(report("late", "spam").value("ok").toBool());
    }
};

// Supplies main() with an application object, whose event loop the signal waits above need. The
// moc include must follow the class, as Q_OBJECT is used in a .cpp file.
QTEST_MAIN(TestReports)
#include "tst_reports.moc"
