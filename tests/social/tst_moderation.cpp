/*
 * Drives the moderation operations end to end: real client sessions talk to a test server, and the
 * answers, signals, stored records and saved files are compared with what is expected. The Cases
 * fixture sets up the parties, files reports and turns the client's callback into a waited-for
 * return value. A test builds its own Cases and checks its ok flag first, so no case, role or hook
 * setting carries over to the next one. Faults come from the server's hooks, which can replace,
 * delay or cut off replies, or from edits to the stored blob, and they are put in place after the
 * report has been filed. Periods are tested by moving a test clock, not by waiting.
 */
#include "core/chatclient.h"
#include "server/blobs.h"
#include "server/moderation.h"
#include "server/servicepolicy.h"
#include "tests/support/bytes.h"
#include "tests/support/clientrequests.h"
#include "tests/support/files.h"
#include "tests/support/grouppeers.h"
#include "tests/support/moderation.h"
#include "tests/support/records.h"
#include "tests/support/testclock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using TestBytes::pattern;

// Gives 64 lower-case hex digits. The "upperSum" export fault depends on that, since it makes its
// bad digest by upper-casing this result.
QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

using TestFiles::readAll;

// Alice reports Bob; "mod" is the server's operator and "rev" its reviewer; Carol has no role.
struct Cases {
    // Declared before mod and rev because their initialisers use g.server. Members are built in
    // declaration order and destroyed in reverse, so both sessions are gone before the server they
    // talk to.
    GroupPeers g;
    DirectPeer mod{g.server, QStringLiteral("mod")};
    DirectPeer rev{g.server, QStringLiteral("rev")};
    // A temporary folder of its own for the exports, removed with the fixture. As nothing else is
    // written there, a file found beside the target must come from an export.
    QTemporaryDir files;
    // A constructor has no return value to report a failed setup, so the tests check this flag
    // before they do anything else.
    bool ok = false;
    // Counted up before each use and shared by report() and file(), so request ids and message ids
    // stay distinct within one fixture. The first report uses message m1, seq 1 and request id
    // report-1; a filing after it uses raw-2.
    int nextId = 0;

    // Syncs the two moderators after the group is ready, then grants each a single role. The
    // separate roles matter: tests that need an account with both grant the second one themselves.
    // The hooks are reset last, so that a test starts from a clean slate after the setup traffic.
    Cases()
    {
        ok = g.ready() && FriendPair::sync(mod) && FriendPair::sync(rev);
        ModerationFixture::grant(g.server, mod.uid, Moderation::kOperator);
        ModerationFixture::grant(g.server, rev.uid, Moderation::kReviewer);
        g.server.hooks().reset();
    }

    // Alice's report of a message of Bob's: with a file stored under `manifest` when given.
    // The receipt, or empty.
    QString report(const QJsonObject& manifest = {}, const QByteArray& bytes = {})
    {
        // The same message is put in place on both sides before the report goes out: the file, if
        // there is one, and the delivery record on the server, and the message itself in Alice's
        // local store. The evidence item repeats its id, sender and text, so the three accounts of
        // it agree.
        DirectPeer& alice = g.alice;
        const QString id = QStringLiteral("m%1").arg(++nextId);
        QJsonObject more{{"seq", nextId}};
        // A message with a file has empty text, and one without says "hello". The roles test looks
        // for that word when it reads the case back.
        QJsonObject item{{"from", g.bob.uid}, {"id", id}, {"text", manifest.isEmpty() ? "hello" : ""}};
        if (!manifest.isEmpty()) {
            // The file is stored as Bob's, for Alice, under this message id. If that fails nothing
            // is submitted, and the empty receipt makes the caller's check fail.
            if (!ModerationFixture::storeFile(g.server, manifest, bytes, g.bob.uid, false, alice.uid, id))
                return {};
            more.insert("attachment", manifest);
            QJsonObject claim;
            // The evidence names the file by these five members and leaves out the rest of the
            // manifest, while the message in Alice's store keeps the whole of it.
            for (const char* key : {"blob", "name", "mime", "size", "sha256"})
                claim.insert(key, manifest.value(key));
            item.insert("attachment", claim);
        }
        ModerationFixture::carried(g.server, g.bob.uid, alice.uid, id);
        // The array read from the store is a copy, so the longer one has to be written back as a
        // whole for the client to have the message.
        QJsonArray messages = alice.access.store().value("messages").toArray();
        messages.append(TestRecords::privateText(g.bob.uid, alice.uid, id, item.value("text").toString(), more));
        alice.access.setStoreMember("messages", messages);
        // The spy has to exist before the submission, or a signal sent early would be missed. Its
        // first argument is what the tests use as the receipt.
        QSignalSpy submitted(&alice.client, &ChatClient::reportSubmitted);
        alice.client.submitReport({{"reporter", alice.uid}, {"kind", "user"}, {"target", g.bob.uid},
                                   {"reason", "spam"}, {"evidence", QJsonArray{item}}},
                                  QStringLiteral("report-%1").arg(nextId));
        if (!submitted.wait(10000))
            return {};
        // Drops what filing the report left in the hooks. It also means that a fake reply, a delay
        // or a fault has to be set after this method has returned, not before.
        g.server.hooks().reset();
        return submitted.first().at(0).toString();
    }

    // A report filed straight with the server on `reporter`'s session, with no evidence: for
    // cases whose parties are the moderators themselves. The receipt, or empty.
    QString file(DirectPeer& reporter, const QString& kind, const QString& target)
    {
        // Goes round the client and its local store, so the parties can be chosen freely, which
        // report() with its fixed Alice and Bob does not allow. A refusal has no "receipt" member
        // and so gives the empty string.
        const QJsonObject reply = g.server.call(
            {{"op", "report"}, {"v", 1}, {"token", reporter.access.token()}, {"id", QStringLiteral("raw-%1").arg(++nextId)},
             {"submission", QJsonObject{{"reporter", reporter.uid}, {"kind", kind}, {"target", target},
                                        {"reason", "spam"}, {"evidence", QJsonArray()}}}});
        return reply.value("receipt").toString();
    }

    // The operator warns the subject of a user case for a day and the subject appeals: a case
    // for the reviewer. False when a step was refused.
    bool decideAndAppeal(const QString& receipt, DirectPeer& subject)
    {
        // The && keeps the order: the appeal is sent just when the decision was accepted. The
        // subject must be the account the case is about, as the appeal goes out on that account's
        // own session.
        return call(mod, "mod_decide", {{"receipt", receipt}, {"action", "warn"}, {"policy", "spam"}, {"seconds", 86400}})
                   .value("ok")
                   .toBool()
            && call(subject, "mod_appeal", {{"receipt", receipt}, {"text", "not me"}}).value("ok").toBool();
    }

    // One gateway call, waited for.
    static QJsonObject call(DirectPeer& who, const QString& op, const QJsonObject& body = {})
    {
        // The callback fills these two locals while qWaitFor runs the event loop. After 10 seconds
        // without an answer the result is the code "timeout", which is none of the codes the tests
        // expect, so a missing reply shows up by name in a failed comparison.
        QJsonObject answer;
        bool done = false;
        who.client.moderationCall(op, body, [&](const QJsonObject& reply) {
            answer = reply;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 10000))
            return {{"error", "timeout"}};
        return answer;
    }

    QString target() const { return files.filePath("evidence.txt"); }
    // What is in the folder besides the target: a save file's leftovers.
    QStringList strays() const
    {
        // Hidden files are listed too, because a temporary file may have a dot name. Taking the
        // target out is harmless when it does not exist, so this also serves the tests in which no
        // file may appear.
        QStringList names = QDir(files.path()).entryList(QDir::Files | QDir::Hidden);
        names.removeAll("evidence.txt");
        return names;
    }
};

}

// Runs most checks as tables: a slot ending in _data supplies rows, and Qt Test calls the slot of
// the same name once for each row. QFETCH finds a column by name and type, so both must match the
// addColumn line.
class TestModeration : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // sodium_init gives 0 the first time, 1 when the library is already initialised and -1 on
    // failure, hence the test for at least 0 instead of for 0. It runs before the other slots,
    // which need the library for their sealed files.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    // The gateway admits the eight ops only, and only signed in: the refusal comes before the
    // call returns and the server sees nothing.
    void gatewayRefuses_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("an op outside the eight") << "report" << true;
        // Begins with the real name mod_status, so a gateway that compared just the beginning of
        // the name would let it through.
        QTest::newRow("a look-alike") << "mod_statuses" << true;
        QTest::newRow("signed out") << "mod_status" << false;
    }
    void gatewayRefuses()
    {
        QFETCH(QString, op);
        QFETCH(bool, signedIn);
        Cases c;
        QVERIFY(c.ok);
        if (!signedIn)
            c.mod.client.clearSession();
        QJsonObject answer;
        // Counted instead of flagged, so that a second callback would show. The count is checked
        // right after the call, without running the event loop, and again once the client is idle.
        int calls = 0;
        ClientRequests sent(c.mod.client);
        c.mod.client.moderationCall(op, {{"receipt", "x"}}, [&](const QJsonObject& reply) {
            answer = reply;
            ++calls;
        });
        QCOMPARE(calls, 1);
        QCOMPARE(answer, (QJsonObject{{"ok", false}, {"error", "unauthorized"}}));
        // The client may have other requests under way, so the list need not be empty. It must
        // just not hold the refused operation or another moderation call.
        for (const QString& began : sent.begun())
            QVERIFY(began != op && !began.startsWith("mod_"));
        QTRY_VERIFY(sent.idle());
        QCOMPARE(calls, 1);
    }

    // The caller's "token" and "v" never reach the wire; the transport's own do. A transport
    // failure is the empty code with the transport's reason; a missing role is "forbidden" and leaves the session open.
    void gatewayCarriesTheSession()
    {
        Cases c;
        QVERIFY(c.ok);
        // Carol has no role, yet mod_status answers her as "user". That makes it the right
        // operation for looking at the session members without a role refusal in the way.
        QJsonObject reply = Cases::call(c.g.carol, "mod_status", {{"token", "forged"}, {"v", 7}});
        QCOMPARE(reply.value("ok").toBool(), true);
        QCOMPARE(reply.value("role").toString(), QStringLiteral("user"));
        // Read from what the server received, since the reply alone would not show which token and
        // version were sent.
        const QJsonObject sent = c.g.server.hooks().requests("mod_status").last();
        QCOMPARE(sent.value("token").toString(), c.g.carol.access.token());
        QCOMPARE(sent.value("v").toInt(), 1);

        c.g.server.hooks().setClose("mod_status");
        QCOMPARE(Cases::call(c.g.carol, "mod_status"),
                 (QJsonObject{{"ok", false}, {"error", ""}, {"message", "服务器在响应前断开了连接，请重试。"}}));
        // Takes the closing away again. Without this the last mod_status call of the test would
        // fail as well.
        c.g.server.hooks().reset();

        // The whole object is compared, so the refusal may carry no member beyond these two. The
        // session check and the successful call after it show that "forbidden" is not treated like
        // a lost sign-in.
        QCOMPARE(Cases::call(c.g.carol, "mod_cases"), (QJsonObject{{"ok", false}, {"error", "forbidden"}}));
        QVERIFY(c.g.carol.client.hasSession());
        QCOMPARE(Cases::call(c.g.carol, "mod_status").value("ok").toBool(), true);
    }

    // "mod_status" names every role an account holds, the operator's first.
    void statusNamesEveryRole_data()
    {
        QTest::addColumn<QStringList>("granted");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("roles");
        QTest::newRow("none") << QStringList{} << "user" << QStringList{};
        QTest::newRow("reviewer") << QStringList{"reviewer"} << "reviewer" << QStringList{"reviewer"};
        // The roles are granted as reviewer, then operator, but expected the other way round. The
        // order in the reply therefore comes from the roles themselves and not from when they were
        // granted.
        QTest::newRow("both") << QStringList{"reviewer", "operator"} << "operator" << QStringList{"operator", "reviewer"};
    }
    void statusNamesEveryRole()
    {
        QFETCH(QStringList, granted);
        QFETCH(QString, role);
        QFETCH(QStringList, roles);
        Cases c;
        QVERIFY(c.ok);
        for (const QString& each : granted)
            ModerationFixture::grant(c.g.server, c.g.carol.uid, each);
        const QJsonObject reply = Cases::call(c.g.carol, "mod_status");
        QCOMPARE(reply.value("role").toString(), role);
        QCOMPARE(reply.value("roles").toArray(), QJsonArray::fromStringList(roles));
    }

    // Who may do what: a case is readable by the operator and the reviewer only, never by
    // the reporter or another account.
    void roles_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("error"); // empty: ok
        QTest::addColumn<bool>("appealed");
        QTest::newRow("plain: queue") << "carol" << "mod_cases" << "forbidden" << false;
        QTest::newRow("plain: case") << "carol" << "mod_case" << "forbidden" << false;
        QTest::newRow("reporter: case") << "alice" << "mod_case" << "forbidden" << false;
        QTest::newRow("plain: chunk") << "carol" << "mod_chunk" << "forbidden" << false;
        QTest::newRow("plain: decide") << "carol" << "mod_decide" << "forbidden" << false;
        QTest::newRow("reviewer: decide") << "rev" << "mod_decide" << "forbidden" << false;
        QTest::newRow("operator: appeals") << "mod" << "mod_appeals" << "forbidden" << false;
        QTest::newRow("operator: review") << "mod" << "mod_review" << "forbidden" << false;
        QTest::newRow("operator: queue") << "mod" << "mod_cases" << "" << false;
        QTest::newRow("operator: case") << "mod" << "mod_case" << "" << false;
        // The one row that needs an appeal first: the refusals test shows the same reviewer being
        // refused a case that has not been appealed.
        QTest::newRow("reviewer: case") << "rev" << "mod_case" << "" << true;
        QTest::newRow("reviewer: appeals") << "rev" << "mod_appeals" << "" << false;
        // The code is not_found and not forbidden, because mod_appeal does not depend on a role:
        // Bob has none and appeals successfully in other tests. Carol learns nothing about whether
        // the receipt exists.
        QTest::newRow("not the subject: appeal") << "carol" << "mod_appeal" << "not_found" << false;
    }
    void roles()
    {
        QFETCH(QString, who);
        QFETCH(QString, op);
        QFETCH(QString, error);
        QFETCH(bool, appealed);
        Cases c;
        QVERIFY(c.ok);
        const QString receipt = c.report();
        QVERIFY(!receipt.isEmpty());
        if (appealed)
            QVERIFY(c.decideAndAppeal(receipt, c.g.bob));
        // Any name other than the three tested here falls through to the operator, so a new row
        // with a misspelt caller would run as "mod".
        DirectPeer& caller = who == "carol" ? c.g.carol : who == "alice" ? c.g.alice : who == "rev" ? c.rev : c.mod;
        // Holds the members of all the tabled operations together, so one body serves every row.
        // The blob is not one the case holds, and Carol's mod_chunk is still answered "forbidden":
        // the role is judged before the blob is looked for.
        const QJsonObject body{{"receipt", receipt}, {"blob", QString(32, u'a')}, {"index", 0},
                               {"action", "warn"}, {"policy", "spam"}, {"seconds", 3600},
                               {"outcome", "lift"}, {"finding", "scope_error"}, {"text", "why"}};
        const QJsonObject reply = Cases::call(caller, op, body);
        QCOMPARE(reply.value("error").toString(), error);
        QCOMPARE(reply.value("ok").toBool(), error.isEmpty());
        QVERIFY(caller.client.hasSession());
        // Being allowed in is not enough; the reader must get the report itself. The reporter's
        // uid and the text "hello" are those that report() submitted.
        if (op == "mod_case" && error.isEmpty()) {
            const QJsonObject submission = reply.value("case").toObject().value("submission").toObject();
            QCOMPARE(submission.value("reporter").toString(), c.g.alice.uid);
            QCOMPARE(submission.value("evidence").toArray().first().toObject().value("text").toString(),
                     QStringLiteral("hello"));
        }
        if (op == "mod_cases" && error.isEmpty())
            QCOMPARE(reply.value("cases").toArray().first().toObject().value("receipt").toString(), receipt);
    }

    // A case's road: decided once, seen by its subject, appealed once, reviewed by a reviewer
    // who did not decide it.
    void decisionAppealAndReview()
    {
        // Created before the fixture, so it is in place when the decision is stamped. The end of
        // the lifted warning is compared with it to the second.
        TestClock clock;
        Cases c;
        QVERIFY(c.ok);
        const QString receipt = c.report();
        QVERIFY(!receipt.isEmpty());
        const QJsonObject decision{{"receipt", receipt}, {"action", "warn"}, {"policy", "harassment"}, {"seconds", 24 * 3600}};
        // The rest of the decision is valid, so the refusal is due to the 60 seconds. It leaves
        // the case open, as the next call decides it.
        QCOMPARE(Cases::call(c.mod, "mod_decide", TestRecords::merged(decision, {{"seconds", 60}})).value("error").toString(),
                 QStringLiteral("invalid_input"));
        QCOMPARE(Cases::call(c.mod, "mod_decide", decision).value("ok").toBool(), true);
        // The same decision again is refused, not quietly accepted as a repeat. The case has also
        // left the operator's queue.
        QCOMPARE(Cases::call(c.mod, "mod_decide", decision).value("error").toString(), QStringLiteral("case_closed"));
        QVERIFY(Cases::call(c.mod, "mod_cases").value("cases").toArray().isEmpty());

        const QJsonArray decisions = Cases::call(c.g.bob, "mod_status").value("decisions").toArray();
        QCOMPARE(decisions.size(), 1);
        const QJsonObject warned = decisions.first().toObject();
        QCOMPARE(warned.value("action").toString(), QStringLiteral("warn"));
        // The period is taken from the decision's 24 hours: 24 * 3600 = 86400 seconds between
        // start and end. Alice, who reported, sees no decision in her own status.
        QCOMPARE(warned.value("ends").toInteger() - warned.value("starts").toInteger(), 86400);
        QVERIFY(Cases::call(c.g.alice, "mod_status").value("decisions").toArray().isEmpty());

        // The spaces around the text are there on purpose: the reviewer later reads the statement
        // as "it was a joke", trimmed at both ends.
        QCOMPARE(Cases::call(c.g.bob, "mod_appeal", {{"receipt", receipt}, {"text", "  it was a joke  "}}).value("ok").toBool(),
                 true);
        QCOMPARE(Cases::call(c.g.bob, "mod_appeal", {{"receipt", receipt}, {"text", "again"}}).value("error").toString(),
                 QStringLiteral("case_closed"));
        QCOMPARE(Cases::call(c.rev, "mod_appeals").value("appeals").toArray().size(), 1);
        QCOMPARE(Cases::call(c.rev, "mod_case", {{"receipt", receipt}}).value("statement").toString(),
                 QStringLiteral("it was a joke"));

        // Without this role the operator would be refused as "forbidden", as the roles test shows.
        // With it, the one thing left to refuse is that the same account decided the case.
        ModerationFixture::grant(c.g.server, c.mod.uid, Moderation::kReviewer);
        const QJsonObject verdict{{"receipt", receipt}, {"outcome", "lift"}, {"finding", "insufficient_evidence"}};
        QCOMPARE(Cases::call(c.mod, "mod_review", verdict).value("error").toString(), QStringLiteral("conflict_of_interest"));
        // Lifting a decision while confirming the policy breach contradicts itself, so the pair is
        // refused although "policy_confirmed" is accepted as a finding elsewhere. The appeal stays
        // open for the valid verdict that follows.
        QCOMPARE(Cases::call(c.rev, "mod_review", TestRecords::merged(verdict, {{"finding", "policy_confirmed"}}))
                     .value("error")
                     .toString(),
                 QStringLiteral("invalid_input"));
        // Puts an hour between decision and review, so the two times can be told apart. The
        // warning was to end 86400 seconds after its start; once lifted it ends at the time of the
        // review, with its start unchanged.
        clock.advanceSeconds(3600);
        QCOMPARE(Cases::call(c.rev, "mod_review", verdict).value("ok").toBool(), true);
        const QJsonObject lifted = Cases::call(c.g.bob, "mod_status").value("decisions").toArray().first().toObject();
        QCOMPARE(lifted.value("outcome").toString(), QStringLiteral("lift"));
        QCOMPARE(lifted.value("finding").toString(), QStringLiteral("insufficient_evidence"));
        QCOMPARE(lifted.value("starts"), warned.value("starts"));
        QCOMPARE(lifted.value("ends").toInteger(), clock.seconds());
        QVERIFY(Cases::call(c.rev, "mod_appeals").value("appeals").toArray().isEmpty());
    }

    // What a party to a case may not do, and what a reviewer may not read before an appeal.
    void refusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("error");
        QTest::newRow("3601 seconds") << "3601s" << "invalid_input";
        QTest::newRow("2161 hours") << "2161h" << "invalid_input";
        // The longest period accepted: 2160 * 3600 = 7776000 seconds, or 90 days. One hour more is
        // refused. So is 3601, which lies well inside the range but is not a whole number of
        // hours.
        QTest::newRow("2160 hours") << "2160h" << "";
        QTest::newRow("operator as the reporter") << "opReports" << "conflict_of_interest";
        QTest::newRow("operator as the target of a user case") << "opTarget" << "conflict_of_interest";
        QTest::newRow("operator as the chosen subject") << "opSubject" << "conflict_of_interest";
        QTest::newRow("reviewer as the reporter") << "revReports" << "conflict_of_interest";
        QTest::newRow("reviewer as the subject") << "revSubject" << "conflict_of_interest";
        QTest::newRow("reviewer reads an unappealed case") << "revCase" << "forbidden";
        QTest::newRow("reviewer reads a chunk of it") << "revChunk" << "forbidden";
    }
    void refusals()
    {
        QFETCH(QString, situation);
        QFETCH(QString, error);
        Cases c;
        QVERIFY(c.ok);
        const QJsonObject warn{{"action", "warn"}, {"policy", "spam"}, {"seconds", 3600}};
        QJsonObject reply;
        if (situation == "3601s" || situation == "2161h" || situation == "2160h") {
            const QString receipt = c.report();
            QVERIFY(!receipt.isEmpty());
            const qint64 seconds = situation == "3601s" ? 3601 : situation == "2161h" ? 2161 * 3600 : 2160 * 3600;
            reply = Cases::call(c.mod, "mod_decide", TestRecords::merged(warn, {{"receipt", receipt}, {"seconds", seconds}}));
        } else if (situation.startsWith("op")) {
            // Each of these cases makes the operator a party in a different way. A group case has
            // no account as its target, so there the subject comes from the decision's "subject"
            // member, which names the operator.
            const QString receipt = situation == "opReports" ? c.file(c.mod, "user", c.g.bob.uid)
                : situation == "opTarget"                    ? c.file(c.g.alice, "user", c.mod.uid)
                                                             : c.file(c.g.alice, "group", c.g.gid);
            QVERIFY(!receipt.isEmpty());
            reply = Cases::call(c.mod, "mod_decide", TestRecords::merged(warn, {{"receipt", receipt}, {"subject", c.mod.uid}}));
        } else if (situation == "revReports" || situation == "revSubject") {
            const bool reports = situation == "revReports";
            const QString receipt = reports ? c.file(c.rev, "user", c.g.bob.uid) : c.file(c.g.alice, "user", c.rev.uid);
            QVERIFY(!receipt.isEmpty());
            // The appeal comes from whoever the case is about: Bob when the reviewer reported him,
            // the reviewer himself when Alice reported him. The operator decides both times, so
            // the later conflict cannot come from having decided the case.
            QVERIFY(c.decideAndAppeal(receipt, reports ? c.g.bob : c.rev));
            reply = Cases::call(c.rev, "mod_review", {{"receipt", receipt}, {"outcome", "uphold"}, {"finding", "policy_confirmed"}});
        } else {
            // A real stored file is needed here, so that chunk 0 exists. The operator's successful
            // reads afterwards show that the reviewer was refused for want of an appeal, not
            // because there was nothing to read.
            const QByteArray bytes = TestBytes::pattern(1000);
            const QJsonObject manifest = ModerationFixture::manifestFor(bytes);
            const QString receipt = c.report(manifest, bytes);
            QVERIFY(!receipt.isEmpty());
            reply = situation == "revCase"
                ? Cases::call(c.rev, "mod_case", {{"receipt", receipt}})
                : Cases::call(c.rev, "mod_chunk", {{"receipt", receipt}, {"blob", manifest["blob"]}, {"index", 0}});
            // The operator still reads both.
            QCOMPARE(Cases::call(c.mod, "mod_case", {{"receipt", receipt}}).value("ok").toBool(), true);
            QCOMPARE(Cases::call(c.mod, "mod_chunk", {{"receipt", receipt}, {"blob", manifest["blob"]}, {"index", 0}})
                         .value("ok")
                         .toBool(),
                     true);
        }
        QCOMPARE(reply.value("error").toString(), error);
        QCOMPARE(reply.value("ok").toBool(), error.isEmpty());
    }

    // The evidence goes once the statement's period has passed since the filing, while the
    // case can still be decided; an undecided case closes once the case period has passed.
    void retention_data()
    {
        QTest::addColumn<int>("policyDays"); // -1: the statement's default
        QTest::newRow("the default period") << -1;
        QTest::newRow("an operator's 10 days") << 10;
    }
    void retention()
    {
        QFETCH(int, policyDays);
        // In place before the reports are filed, because the one-second edges below are counted
        // from the filing.
        TestClock clock;
        Cases c;
        QVERIFY(c.ok);
        ServerState& state = c.g.server.state();
        // Set before the filing and straight in the server's state. The -1 row skips this and so
        // tests the default number of days.
        if (policyDays >= 0)
            ServicePolicy::set(state, {{"evidenceDays", policyDays}});
        const qint64 evidencePeriod = (policyDays >= 0 ? policyDays : ServicePolicy::kEvidenceDays) * 86400;
        const QByteArray bytes = TestBytes::pattern(1000);
        const QJsonObject manifest = ModerationFixture::manifestFor(bytes);
        const QString decided = c.report(manifest, bytes);
        const QString pending = c.report();
        QVERIFY(!decided.isEmpty() && !pending.isEmpty());
        const QJsonObject chunk{{"receipt", decided}, {"blob", manifest["blob"]}, {"index", 0}};

        // One second short of the period the evidence is still there; the next second removes it.
        // With 10 days that is 863999 and then 864000 seconds after the filing.
        clock.advanceSeconds(evidencePeriod - 1);
        QVERIFY(Cases::call(c.mod, "mod_case", {{"receipt", decided}}).contains("case"));
        clock.advanceSeconds(1);
        const QJsonObject gone = Cases::call(c.mod, "mod_case", {{"receipt", decided}});
        QCOMPARE(gone.value("ok").toBool(), true);
        // The call still succeeds, but without the "case" member. In the record the submission is
        // gone while the target stays, which is what allows the decision below to be made without
        // the evidence.
        QVERIFY(!gone.contains("case"));
        QVERIFY(!Moderation::find(state, decided).contains("submission"));
        QCOMPARE(Moderation::find(state, decided).value("target").toString(), c.g.bob.uid);
        QCOMPARE(Cases::call(c.mod, "mod_chunk", chunk).value("error").toString(), QStringLiteral("case_unavailable"));
        QCOMPARE(Cases::call(c.mod, "mod_decide", {{"receipt", decided}, {"action", "warn"}, {"policy", "spam"}, {"seconds", 3600}})
                     .value("ok")
                     .toBool(),
                 true);

        const qint64 casePeriod = Moderation::kCaseDays * 86400;
        // The clock already stands at the evidence period, so this brings it to one second before
        // the case period, counted from the filing. It needs a case period longer than the
        // evidence period. The single open case is the pending one, as the other was decided.
        clock.advanceSeconds(casePeriod - evidencePeriod - 1);
        QCOMPARE(Cases::call(c.mod, "mod_cases").value("cases").toArray().size(), 1);
        clock.advanceSeconds(1);
        QVERIFY(Cases::call(c.mod, "mod_cases").value("cases").toArray().isEmpty());
        QCOMPARE(Cases::call(c.mod, "mod_decide", {{"receipt", pending}, {"action", "dismiss"}, {"policy", "unsubstantiated"}, {"seconds", 3600}})
                     .value("error")
                     .toString(),
                 QStringLiteral("case_expired"));
        // The decided case stays what its subject reads.
        QCOMPARE(Cases::call(c.g.bob, "mod_status").value("decisions").toArray().size(), 1);
    }

    // A stored file comes chunk by chunk, in order, decrypted and verified, and replaces the
    // target (owner-only) only when the whole file checked; otherwise the old target stays.
    void exportStoredFile_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("chunkBytes");
        QTest::addColumn<QString>("fault");
        QTest::newRow("three chunks") << qint64(70000) << qint64(32768) << "";
        // An empty file still takes one request, for chunk 0, so the expected list of indices is
        // never empty.
        QTest::newRow("zero bytes, one chunk") << qint64(0) << qint64(32768) << "";
        QTest::newRow("large chunks") << qint64(600000) << qint64(262144) << "";
        QTest::newRow("chunk digest missing") << qint64(1000) << qint64(32768) << "noSum";
        QTest::newRow("chunk digest in upper case") << qint64(1000) << qint64(32768) << "upperSum";
        QTest::newRow("a changed ciphertext byte") << qint64(70000) << qint64(32768) << "flip";
        QTest::newRow("chunks swapped") << qint64(70000) << qint64(32768) << "swap";
        QTest::newRow("a wrong final digest") << qint64(70000) << qint64(32768) << "finalDigest";
        QTest::newRow("a chunk that fails to download") << qint64(70000) << qint64(32768) << "close";
        QTest::newRow("box not Base64") << qint64(1000) << qint64(32768) << "badBox";
    }
    void exportStoredFile()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, chunkBytes);
        QFETCH(QString, fault);
        Cases c;
        QVERIFY(c.ok);
        const QByteArray bytes = pattern(size);
        QJsonObject manifest = ModerationFixture::manifestFor(bytes, chunkBytes);
        // Changed before the report, so the case carries the wrong digest from the start. The
        // chunks themselves are intact, and it takes the check of the whole file to notice.
        if (fault == "finalDigest")
            manifest.insert("sha256", sha256Hex("something else"));
        const QString receipt = c.report(manifest, bytes);
        QVERIFY(!receipt.isEmpty());
        const QString blob = manifest.value("blob").toString();
        ServerState& state = c.g.server.state();
        // The chunk as the server stores it, still sealed. The faked replies below are correct
        // except for one member, so a failure can be put down to that member. Their rows use 1000
        // bytes, a single chunk, so one fixed reply fits the whole export.
        const QByteArray box0 = Blobs::chunk(state, blob, 0);
        if (fault == "noSum")
            c.g.server.hooks().setReply("mod_chunk", {{"ok", true}, {"box", QString::fromLatin1(box0.toBase64())}});
        if (fault == "upperSum")
            c.g.server.hooks().setReply("mod_chunk", {{"ok", true}, {"box", QString::fromLatin1(box0.toBase64())},
                                                      {"sha256", sha256Hex(box0).toUpper()}});
        // The star is not a Base64 character, and the digest is that of the true box. Qt's default
        // decoding skips such characters and would return the right bytes, so this row passes just
        // when the client decodes strictly.
        if (fault == "badBox")
            c.g.server.hooks().setReply("mod_chunk", {{"ok", true}, {"box", QString(u'*' + QString::fromLatin1(box0.toBase64()))},
                                                      {"sha256", sha256Hex(box0)}});
        if (fault == "flip")
            QVERIFY(Blobs::edit(state, blob, {1, 5, -1, true}));
        // Swaps chunks 0 and 1 in the server's store. Both are genuine pieces of this file, so the
        // export has to notice that each is in the wrong place.
        if (fault == "swap")
            QVERIFY(Blobs::edit(state, blob, {0, -1, 1, true}));
        // The 70000 bytes take three chunks: 32768, 32768 and 4464. A failure at the second comes
        // when one chunk has already arrived, so there is partial output to throw away.
        if (fault == "close")
            c.g.server.hooks().setNth("mod_chunk", 2, QString());
        // Known content at the target lets one comparison tell a replaced file from an untouched
        // one.
        QVERIFY(TestFiles::writeFile(c.target(), "the old file"));

        QSignalSpy exported(&c.mod.client, &ChatClient::caseAttachmentExported);
        ClientRequests sent(c.mod.client);
        c.mod.client.exportCaseAttachment(receipt, blob, c.target());
        QVERIFY(exported.wait(20000));
        QTRY_VERIFY(sent.idle()); // a request still under way could export again
        QCOMPARE(exported.size(), 1);
        QCOMPARE(exported.first().at(0).toString(), receipt);
        QCOMPARE(exported.first().at(1).toString(), blob);
        QCOMPARE(exported.first().at(2).toBool(), fault.isEmpty());
        // Checked for success and failure alike: the file being written must have been moved into
        // place or removed by the time the signal has come and the client is idle.
        QCOMPARE(c.strays(), QStringList());
        if (!fault.isEmpty()) {
            QCOMPARE(readAll(c.target()), QByteArray("the old file"));
            return;
        }
        QCOMPARE(readAll(c.target()), bytes);
        QCOMPARE(TestFiles::modeOf(c.target()), 0600);
        // The server's list of requests must be 0, 1, 2 for the 70000-byte file: in order, with no
        // chunk skipped or asked for twice.
        QList<qint64> indices;
        for (const QJsonObject& r : c.g.server.hooks().requests("mod_chunk")) {
            indices.append(r.value("index").toInteger());
            QCOMPARE(r.value("receipt").toString(), receipt);
        }
        QList<qint64> expected;
        for (qint64 i = 0; i < Attachments::chunks(size, chunkBytes); ++i)
            expected.append(i);
        QCOMPARE(indices, expected);
    }

    // A file the case holds inline: exactly its size, at most 49152 bytes, and its digest.
    void exportInlineFile_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("ok");
        // The largest inline file accepted. One byte more is refused although its size, data and
        // digest all agree.
        QTest::newRow("49152 bytes") << 49152 << "" << true;
        QTest::newRow("49153 bytes") << 49153 << "" << false;
        QTest::newRow("empty") << 0 << "" << true;
        QTest::newRow("shorter than its size") << 1000 << "short" << false;
        QTest::newRow("another digest") << 1000 << "digest" << false;
        QTest::newRow("data not Base64") << 1000 << "badData" << false;
    }
    void exportInlineFile()
    {
        QFETCH(int, size);
        QFETCH(QString, fault);
        QFETCH(bool, ok);
        Cases c;
        QVERIFY(c.ok);
        const QByteArray bytes = pattern(size);
        const QString blob = QString(32, u'b');
        // For "short" the size says 1000 but the data decodes to 999 bytes. For "digest" the data
        // is complete and the digest belongs to other bytes.
        QJsonObject file{{"mode", "inline"}, {"blob", blob}, {"name", "note.txt"}, {"size", size},
                         {"sha256", sha256Hex(fault == "digest" ? QByteArray("x") : bytes)},
                         {"data", QString::fromLatin1((fault == "short" ? bytes.left(size - 1) : bytes).toBase64())}};
        // Like the star in the stored-file test: a lenient decoder would skip the added character
        // and find the right data.
        if (fault == "badData")
            file.insert("data", QString(file.value("data").toString() + u'!'));
        // The case is made up here and no report is filed, so sizes and faults can be chosen that
        // a real filing need not let through. The receipt "r1" works for the same reason.
        c.g.server.hooks().setReply(
            "mod_case",
            {{"ok", true},
             {"case", QJsonObject{{"submission", QJsonObject{{"evidence", QJsonArray{QJsonObject{
                                                                 {"from", c.g.bob.uid}, {"id", "m1"}, {"attachment", file}}}}}}}}});
        QVERIFY(TestFiles::writeFile(c.target(), "the old file"));
        QSignalSpy exported(&c.mod.client, &ChatClient::caseAttachmentExported);
        c.mod.client.exportCaseAttachment("r1", blob, c.target());
        QVERIFY(exported.wait(10000));
        QCOMPARE(exported.first().at(2).toBool(), ok);
        QCOMPARE(readAll(c.target()), ok ? bytes : QByteArray("the old file"));
        if (ok)
            QCOMPARE(TestFiles::modeOf(c.target()), 0600);
        // The bytes are in the case itself, so no chunk may be asked for, whether the export
        // succeeds or fails.
        QVERIFY(c.g.server.hooks().requests("mod_chunk").isEmpty());
        QCOMPARE(c.strays(), QStringList());
    }

    // Without its file in the case, or without what an export needs, one false signal.
    void exportRefusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("a blob the case does not hold") << "otherBlob";
        QTest::newRow("an unknown receipt") << "otherReceipt";
        QTest::newRow("no target") << "noTarget";
        QTest::newRow("signed out") << "signedOut";
        QTest::newRow("no role") << "plain";
    }
    void exportRefusals()
    {
        QFETCH(QString, situation);
        Cases c;
        QVERIFY(c.ok);
        const QByteArray bytes = pattern(1000);
        const QJsonObject manifest = ModerationFixture::manifestFor(bytes);
        QString receipt = c.report(manifest, bytes);
        QVERIFY(!receipt.isEmpty());
        QString blob = manifest.value("blob").toString();
        QString target = c.target();
        // The report is filed in full for each row, and then one thing is spoiled: the blob, the
        // receipt, the target, the session or the caller. The false signal can then be traced to
        // that one thing.
        DirectPeer& who = situation == "plain" ? c.g.carol : c.mod;
        if (situation == "otherBlob")
            blob = QString(32, u'c');
        if (situation == "otherReceipt")
            receipt = QString(32, u'd');
        if (situation == "noTarget")
            target.clear();
        if (situation == "signedOut")
            who.client.clearSession();
        QSignalSpy exported(&who.client, &ChatClient::caseAttachmentExported);
        ClientRequests sent(who.client);
        who.client.exportCaseAttachment(receipt, blob, target);
        // Some refusals may signal before exportCaseAttachment returns. Waiting alone would then
        // time out, as the spy's wait looks for a new signal, so the count is looked at first.
        QVERIFY(exported.size() == 1 || exported.wait(10000));
        QTRY_VERIFY(sent.idle());
        QCOMPARE(exported.size(), 1);
        // The signal repeats the receipt and blob exactly as they were passed in, even when they
        // are unknown to the server, so the caller can match it to its request.
        QCOMPARE(exported.first(), (QList<QVariant>{receipt, blob, false}));
        // No old file was written in this test, so the target must not exist at all. The absence
        // of chunk requests shows that the export ended before any download.
        QVERIFY(!QFile::exists(c.target()));
        QCOMPARE(c.strays(), QStringList());
        QVERIFY(c.g.server.hooks().requests("mod_chunk").isEmpty());
    }

    // Signing out in the middle of an export stops it: no signal, no file, no leftovers.
    void signOutStopsAnExport()
    {
        Cases c;
        QVERIFY(c.ok);
        const QByteArray bytes = pattern(70000);
        const QJsonObject manifest = ModerationFixture::manifestFor(bytes);
        const QString receipt = c.report(manifest, bytes);
        QVERIFY(!receipt.isEmpty());
        QVERIFY(TestFiles::writeFile(c.target(), "the old file"));
        // Holds each chunk reply back for 300 ms, which leaves time to sign out while one is still
        // outstanding.
        c.g.server.hooks().setDelay("mod_chunk", 300);
        QSignalSpy exported(&c.mod.client, &ChatClient::caseAttachmentExported);
        ClientRequests sent(c.mod.client);
        c.mod.client.exportCaseAttachment(receipt, manifest.value("blob").toString(), c.target());
        // Chunks are fetched one after another, so a second request means the first chunk has been
        // received and the export is half done.
        QVERIFY(QTest::qWaitFor([&] { return c.g.server.hooks().requests("mod_chunk").size() == 2; }, 10000));
        c.mod.client.clearSession();
        // Checked at once, without running the event loop: the partial file must be gone by the
        // time clearSession returns.
        QCOMPARE(c.strays(), QStringList());
        // The second chunk's answer comes back to the ended session and is let go.
        QTRY_COMPARE_WITH_TIMEOUT(c.g.server.hooks().repliesWritten("mod_chunk"), 2, 10000);
        // The server having written the reply does not mean the client has handled it. Without
        // this wait the checks below could pass before the late answer had its chance to do harm.
        QTRY_COMPARE(sent.answered("mod_chunk"), 2);
        QVERIFY(exported.isEmpty());
        QCOMPARE(readAll(c.target()), QByteArray("the old file"));
        QCOMPARE(c.strays(), QStringList());
    }
};

// Supplies main with an application object, whose event loop the waits rely on. The moc include
// after it is needed because a class with Q_OBJECT is defined in this .cpp file.
QTEST_MAIN(TestModeration)
#include "tst_moderation.moc"
