/*
 * Drives the moderation window from a filed report through decision, appeal and review, checking
 * the texts it shows, the requests it sends and the late replies it drops. Window reads the
 * widgets of one open window, Answers replies to the modal dialogs that a click brings up, and
 * Desk holds a server whose replies a test can fix beforehand. A typical test sets the replies,
 * opens a window, waits until its list and first case are there, arms the answers and then clicks,
 * since the click returns when the dialogs are done. Expected times rest on the time zone set in
 * initTestCase().
 */
#include "core/chatclient.h"
#include "groupui/casewindow.h"
#include "groupui/reportdialog.h"
#include "tests/support/accounts.h"
#include "tests/support/blobpeers.h"
#include "tests/support/clientrequests.h"
#include "tests/support/modal.h"
#include "tests/support/moderation.h"
#include "tests/support/records.h"

#include <QComboBox>
#include <QDialog>
#include <QInputDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <memory>

namespace {

using BlobTest::text;

// The status text of a reload in progress. loaded() waits for this exact wording to go away, so if
// the window's text changes and this one doesn't, loaded() returns true at once, before the data
// is there.
const QString kLoading = QStringLiteral("正在读取…");

// One cases window, found by its object name, and what it shows.
struct Window {
    // Turns null when the dialog is deleted; staleReplies() uses that to see a sign-out close the
    // window. The accessors below dereference it without a check, so a test has to look at d
    // first.
    QPointer<QDialog> d;

    // Gives null when the window has no child of that type and name. status() and modes() use the
    // result directly, so a renamed widget crashes the test instead of failing a comparison.
    template<class W>
    W* at(const char* name) const
    {
        return d->findChild<W*>(QLatin1String(name));
    }
    QComboBox* mode() const { return at<QComboBox>("caseMode"); }
    // The list, like the detail text below, is found by its type and not by a name. A second
    // QListWidget or QPlainTextEdit in the window would make these two lookups ambiguous.
    QListWidget* list() const { return d->findChild<QListWidget*>(); }
    QString detail() const { return d->findChild<QPlainTextEdit*>()->toPlainText(); }
    QLabel* statusLabel() const { return at<QLabel>("caseStatus"); }
    QString status() const { return statusLabel()->text(); }
    QComboBox* files() const { return at<QComboBox>("caseAttachments"); }
    QPushButton* save() const { return at<QPushButton>("saveCaseAttachment"); }
    QPushButton* button(const QString& label) const
    {
        // Compares the whole visible caption, so a changed wording gives nullptr here, and then
        // action() can no longer tell the refresh button from its own.
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == label)
                return b;
        return nullptr;
    }
    QPushButton* refresh() const { return button(QStringLiteral("刷新")); }
    // The one button that is neither refresh nor save.
    QPushButton* action() const
    {
        // Found by exclusion because its caption follows the mode: 提交申诉 for the own decisions,
        // 处置举报 for the operator, 提交复核 for the reviewer. Another button added to the window could
        // be returned instead.
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b != save() && b != refresh())
                return b;
        return nullptr;
    }
    QStringList modes() const
    {
        QStringList out;
        for (int i = 0; i < mode()->count(); ++i)
            out.append(mode()->itemText(i));
        return out;
    }
    QStringList rows() const
    {
        QStringList out;
        for (int i = 0; i < list()->count(); ++i)
            out.append(list()->item(i)->text());
        return out;
    }
    // Switches to the mode with that item data; false when the window does not offer it.
    bool show(const QString& data) const
    {
        // findData() gives -1 for a mode that is not offered, and the selection then stays as it
        // was. Modes come with the role in the status reply, so wait for loaded() before calling
        // this.
        const int at = mode()->findData(data);
        if (at >= 0)
            mode()->setCurrentIndex(at);
        return at >= 0;
    }
    // Runs the event loop for up to 10 seconds. Any status but the loading text counts, a refusal
    // or 没有记录 included, so true means that the load has ended and not that it succeeded.
    bool loaded() const { return QTest::qWaitFor([&] { return status() != kLoading; }, 10000); }
    // Loaded, and in the operator and reviewer modes the first record's case shown.
    bool shown() const
    {
        // The load is waited for first, so that the count is of the list just read. With an empty
        // list no detail will follow, and waiting for one would use up the whole 10 seconds.
        return loaded() && (list()->count() == 0 || QTest::qWaitFor([&] { return !detail().isEmpty(); }, 10000));
    }
};

// Opens one more window over main and picks the last of its direct children with that name, which
// is the newest, since Qt appends children. So one main window can carry several case windows,
// even of the same client. With none found, d is null.
Window openFor(QMainWindow& main, ChatClient& client)
{
    openCaseWindow(main, client);
    const QList<QDialog*> all = main.findChildren<QDialog*>(QStringLiteral("caseWindow"), Qt::FindDirectChildrenOnly);
    return Window{all.isEmpty() ? nullptr : all.last()};
}

// Answers the coming modal dialogs in turn, one step each, and notes what each showed: "title|label|items"
// for a choice, "title|label|value|range" for a number, "title|label" for a text and "title|text|default"
// for a question. Steps: "pick:<label>", "int" (keeps the value), "int:<n>", "text:<t>", "yes", "no", "cancel".
struct Answers {
    // Taken from the front as dialogs turn up. Steps left over mean that fewer dialogs came than
    // the test planned for; decisions() checks that none are.
    QStringList steps;
    QStringList seen;

    // Holds the wait for the next dialog. As a QPointer it is null once the timer is gone, which
    // keeps the delete in the destructor harmless.
    QPointer<QTimer> watcher;

    explicit Answers(QStringList s)
        : steps(std::move(s))
    {
        // The wait is armed on construction, so the object must be made before the click that
        // opens the first dialog: that click does not return until the dialog has been answered.
        next();
    }
    ~Answers() { delete watcher; } // a step no dialog came for must not act on a later one
    void next()
    {
        if (steps.isEmpty())
            return;
        // A single wait is armed at a time, and its step is removed when a dialog arrives, not
        // before. Once act() has closed that dialog, next() arms the following wait before control
        // goes back to the code under test, so a dialog opened right after finds its answer ready.
        watcher = whenModalWidget([](QWidget* w) { return qobject_cast<QDialog*>(w) != nullptr; },
                        [this](QWidget* w) {
                            act(qobject_cast<QDialog*>(w), steps.takeFirst());
                            next();
                        },
                        5000);
    }
    void act(QDialog* dialog, const QString& step)
    {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            // Noted before the box is answered. The last part names the default button, so a test
            // expecting "no default" fails once the confirmation is given one.
            seen.append(box->windowTitle() + u'|' + box->text() + u'|'
                        + (box->defaultButton() ? box->defaultButton()->text() : QStringLiteral("no default")));
            // A step other than yes or no, such as one meant for an input dialog, rejects the box.
            // The click then still returns, and the test goes on to its comparisons.
            if (step == QLatin1String("yes") || step == QLatin1String("no"))
                box->button(step == QLatin1String("yes") ? QMessageBox::Yes : QMessageBox::No)->click();
            else
                box->reject();
            return;
        }
        auto* input = qobject_cast<QInputDialog*>(dialog);
        // A dialog of another kind is closed at once, since left open it would block the click for
        // good. Its title goes into seen, where it breaks the comparison with the expected
        // dialogs.
        if (!input) {
            seen.append(QStringLiteral("unexpected ") + dialog->windowTitle());
            dialog->reject();
            return;
        }
        // The note is made before the step sets a value, so it shows the preset the user would
        // meet: for the hours, "期限|持续小时数|24|1-2160".
        QString note = input->windowTitle() + u'|' + input->labelText();
        if (input->inputMode() == QInputDialog::IntInput)
            note += QStringLiteral("|%1|%2-%3").arg(input->intValue()).arg(input->intMinimum()).arg(input->intMaximum());
        else if (!input->comboBoxItems().isEmpty())
            note += u'|' + input->comboBoxItems().join(u',') + (input->isComboBoxEditable() ? "|editable" : "");
        seen.append(note);
        // Both prefixes are five characters long, so mid(5) leaves the value; "int:" is four. A
        // bare "int" matches none of them and keeps the preset. Blanks after the colon are kept,
        // which the appeal tests need for their untrimmed input.
        if (step.startsWith(QLatin1String("pick:")) || step.startsWith(QLatin1String("text:")))
            input->setTextValue(step.mid(5));
        else if (step.startsWith(QLatin1String("int:")))
            input->setIntValue(step.mid(4).toInt());
        // Any step but "cancel" accepts the input, even "yes" or "no". Steps out of line with the
        // dialogs therefore show up in seen rather than stopping here.
        if (step == QLatin1String("cancel"))
            input->reject();
        else
            input->accept();
    }
};

// A server with one plain user and one operator, each signed in, and a main window to open
// windows over. Replies that tests shape come from the server's reply hooks.
struct Desk {
    // The order of the members matters. The peers are built from the server, so it comes first,
    // and main comes last, so that it and the windows it owns are destroyed before the clients
    // they were opened for.
    TestServer server;
    DirectPeer user{server, QStringLiteral("user")};
    DirectPeer op{server, QStringLiteral("operator")};
    QMainWindow main;
    // The outcome of the setup. A QVERIFY in the constructor would leave just the constructor and
    // let the test run on, so each test that makes a Desk checks this flag itself.
    bool ok = false;

    Desk()
    {
        // The role is recorded under the operator's uid before any window is opened. The hooks are
        // reset last, after both sign-ins, so that a test starts with its own replies.
        ModerationFixture::grant(server, op.uid, Moderation::kOperator);
        ok = server.ok() && FriendPair::sync(user) && FriendPair::sync(op);
        server.hooks().reset();
    }
    // Set replies before the action that asks for them. A reply serves repeated requests, such as
    // the reread of the list after a decision, until it is replaced or cleared.
    void answer(const QString& operation, const QJsonObject& reply) { server.hooks().setReply(operation, reply); }
    QList<QJsonObject> sent(const QString& operation) { return server.hooks().requests(operation); }
    // A window of the operator's, in operator mode, with the first case shown.
    Window operatorDesk()
    {
        // The first loaded() has to come before show(): the operator mode is not in the box until
        // the status reply has named the role. Any step that fails gives an empty Window, so the
        // caller needs just one check of d.
        Window w = openFor(main, op.client);
        if (!w.d || !w.loaded() || !w.show(Moderation::kOperator) || !w.shown())
            return {};
        return w;
    }
};

QJsonObject ok(QJsonObject more = {})
{
    // Overwrites an "ok" the caller may have put in. The object is taken by value, so the caller's
    // own stays as it was.
    more.insert("ok", true);
    return more;
}

// One message as a report quotes it. The "attachment" key is left out when there is no file, so a
// plain message has no such key at all instead of an empty one.
QJsonObject evidence(const QString& from, const QString& id, const QString& body, const QJsonObject& file = {})
{
    QJsonObject out{{"from", from}, {"id", id}, {"text", body}};
    if (!file.isEmpty())
        out.insert("attachment", file);
    return out;
}

QJsonObject caseWith(const QString& reporter, const QString& target, const QString& reason, const QJsonArray& items)
{
    // The receipt is fixed, so a test that answers mod_case with this must also list "r1" in its
    // mod_cases reply.
    return {{"receipt", "r1"},
            {"submission", QJsonObject{{"reporter", reporter}, {"target", target}, {"reason", reason}, {"evidence", items}}}};
}

// A report of Alice's filed straight with the server, about Bob (a user case) or the group (a
// group case), naming messages the server carried; the receipt, or empty.
QString fileReport(GroupPeers& g, const QString& kind, const QString& reason, const QJsonArray& items)
{
    // Counts across the whole run, giving raw-1, raw-2 and so on, so that two reports filed by one
    // test do not go out under the same request id.
    static int next = 0;
    const QJsonObject reply = g.server.call(
        {{"op", "report"}, {"v", 1}, {"token", g.alice.access.token()}, {"id", QStringLiteral("raw-%1").arg(++next)},
         {"submission", QJsonObject{{"reporter", g.alice.uid}, {"kind", kind},
                                    {"target", kind == "group" ? g.gid : g.bob.uid}, {"reason", reason},
                                    {"evidence", items}}}});
    // A refused report has no receipt and gives an empty string here, which callers must check
    // before they look for the case.
    return reply.value("receipt").toString();
}

}

// The tests share the temporary folder and the process environment and nothing else; servers,
// clients and windows are local to the test that makes them. Files saved into the folder need
// names of their own, as saved-notes.txt and late.txt have.
class TestCaseWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;

private Q_SLOTS:
    void initTestCase()
    {
        // sodium_init() returns 0 the first time, 1 when the library is already set up and -1 on
        // failure, so 1 has to pass as well.
        QVERIFY(sodium_init() >= 0);
        QVERIFY(m_temp.isValid());
        // On Unix, Qt takes its temporary folder from TMPDIR, so temporary files made from here on
        // land in this folder and go away with it.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        // Periods are local time; a zone away from UTC shows whether they are.
        qputenv("TZ", "Asia/Shanghai");
        // Makes the C library read the changed TZ. The zone is UTC+8, so second 0 is expected as
        // 1970-01-01 08:00; without this call the expected periods could fail.
        tzset();
    }
    // Runs after each test and each data row, failed ones too. A failed check returns early and
    // may leave a wait armed, which would otherwise answer a dialog of the next test.
    void cleanup() { stopModalWatchers(); }

    // The whole road: Alice reports Bob from the report dialog; the operator sees the case, saves
    // its file and warns Bob for the preset day; Bob appeals; the reviewer lifts the warning and
    // Bob reads the outcome. On the way the server refuses a second decision, a second appeal and
    // a review by the operator who decided, each shown in the window.
    void reportDecisionAppealReview()
    {
        BlobTest::Fixture f;
        QVERIFY(f.ok);
        GroupPeers& g = f.g;
        DirectPeer op{g.server, QStringLiteral("op")};
        DirectPeer second{g.server, QStringLiteral("second")};
        DirectPeer rev{g.server, QStringLiteral("rev")};
        for (DirectPeer* p : {&op, &second, &rev})
            QVERIFY(FriendPair::sync(*p));
        ModerationFixture::grant(g.server, op.uid, Moderation::kOperator);
        ModerationFixture::grant(g.server, second.uid, Moderation::kOperator);
        ModerationFixture::grant(g.server, rev.uid, Moderation::kReviewer);
        QMainWindow main;

        QVERIFY(g.bob.client.sendText(g.alice.uid, QStringLiteral("go away"), QString(), QString()));
        QVERIFY(QTest::qWaitFor([&] { return g.bob.outbox().isEmpty(); }, 10000));
        const QByteArray bytes = BlobTest::pattern(3000);
        const BlobTest::Fixture::Sent file = f.upload(g.bob, g.alice, false, bytes, QStringLiteral("notes.txt"));
        QVERIFY(!file.blob.isEmpty());
        QString said;
        // The report names its message by id, so the id is looked up in Alice's own store by the
        // text. If the message has not reached her, said stays empty and the next check stops the
        // test.
        for (const QJsonValue& v : g.alice.client.accountStore().value("messages").toArray())
            if (text(v.toObject(), "text") == QLatin1String("go away"))
                said = text(v.toObject(), "id");
        QVERIFY(!said.isEmpty());

        QSignalSpy submitted(&g.alice.client, &ChatClient::reportSubmitted);
        // Set as the last step of the callback. A QCOMPARE that fails in there returns from the
        // lambda alone, so this flag tells the test that the dialog was worked through to the
        // submit.
        bool reported = false;
        whenDialog(QStringLiteral("举报用户或群"), [&](QDialog* d) {
            auto* files = d->findChild<QComboBox*>("reportAttachments");
            QCOMPARE(files->count(), 1);
            d->findChild<QPushButton*>("includeReportFile")->click();
            d->findChild<QLineEdit*>("reportReason")->setText(QStringLiteral("harassment"));
            d->findChild<QPushButton*>("submitReport")->click();
            reported = true;
        });
        openReport(main, g.alice.client, QStringLiteral("user"), g.bob.uid, g.bob.uid, said);
        QVERIFY(reported);
        QVERIFY(submitted.wait(10000));
        const QString receipt = submitted.first().at(0).toString();

        // The operator's role shows once, however often the list is read again; a plain user
        // has only the own decisions.
        Window desk = openFor(main, op.client);
        QVERIFY(desk.loaded());
        for (int i = 0; i < 3; ++i) {
            desk.refresh()->click();
            QVERIFY(desk.loaded());
        }
        QCOMPARE(desk.modes(), (QStringList{"我的处置", "待处理举报"}));
        // Loaded before the first operator decides and not refreshed afterwards, so it still
        // offers the case when that is already closed. The refusal checked further down depends on
        // this.
        Window late = openFor(main, second.client);
        QVERIFY(late.loaded() && late.show(Moderation::kOperator) && late.shown());

        QVERIFY(desk.show(Moderation::kOperator));
        QVERIFY(desk.shown());
        QCOMPARE(desk.rows(), QStringList{receipt});
        QCOMPARE(desk.action()->text(), QStringLiteral("处置举报"));
        const QString sum = BlobTest::sha256Hex(bytes);
        // An attachment's line stands before the heading of its own message, and a message without
        // text leaves an empty line; hence the empty entry at the end. The size is 3000 / 1024 =
        // 2.93 KiB.
        QCOMPARE(desk.detail(), QStringList({QStringLiteral("对象 ") + g.bob.uid, QStringLiteral("举报原因 harassment"),
                                             QStringLiteral("附证消息 %1 · 发送人 %2").arg(said, g.bob.uid),
                                             QStringLiteral("go away"),
                                             QStringLiteral("附件 notes.txt · 2.93 KiB · SHA-256 ") + sum,
                                             QStringLiteral("附证消息 %1 · 发送人 %2").arg(file.id, g.bob.uid), QString()})
                                    .join(u'\n'));
        QCOMPARE(desk.files()->count(), 1);
        // isVisibleTo() asks whether the widget would show once the dialog does, so the check does
        // not depend on the window being on screen.
        QVERIFY(desk.files()->isVisibleTo(desk.d) && desk.save()->isVisibleTo(desk.d));

        // The file, fetched and verified into the chosen path.
        const QString target = QDir(m_temp.path()).filePath(QStringLiteral("saved-notes.txt"));
        QString proposed;
        // Armed before the click, because the file dialog runs inside it. The proposed name can be
        // compared as soon as the click returns, while the download goes on afterwards and has to
        // be waited for.
        answerFileDialog(target, [&](QFileDialog* dialog) {
            proposed = dialog->windowTitle() + u'|' + QFileInfo(dialog->selectedFiles().value(0)).fileName();
        });
        desk.save()->click();
        QCOMPARE(proposed, QStringLiteral("另存审核附件|notes.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(desk.status(), QStringLiteral("已核验并保存审核附件。"), 10000);
        QCOMPARE(BlobTest::readAll(target), bytes);

        {
            // The block ends this Answers before the next one is made, so two waits never compete
            // for a dialog. The bare "int" keeps the preset 24 hours, which the checks below
            // expect as 24 * 3600 = 86400 seconds, both in the request and in the stored period.
            Answers a({"pick:警告", "pick:骚扰", "int", "yes"});
            desk.action()->click();
            QCOMPARE(a.seen, (QStringList{"处置方式|处置方式|结案,警告,限流,禁言,暂停账号,封禁", "处置依据|处置依据|骚扰,垃圾消息,威胁",
                                          "期限|持续小时数|24|1-2160", "确认提交|提交本次处理结果？|no default"}));
        }
        // The accepted decision makes the window read the list again, and the closed case is no
        // longer in it. This wait also ensures that the server has stored the decision before its
        // state is read below.
        QTRY_COMPARE_WITH_TIMEOUT(desk.status(), QStringLiteral("没有记录"), 10000);
        const QJsonObject decision = Moderation::find(g.server.state(), receipt).value("decision").toObject();
        QCOMPARE(text(decision, "action"), QStringLiteral("warn"));
        QCOMPARE(decision.value("ends").toInteger() - decision.value("starts").toInteger(), 86400);
        QCOMPARE(g.server.hooks().requests("mod_decide").last().value("seconds").toInt(), 86400);

        // The second operator still shows the case: the server's refusal, in the window.
        {
            // Dismissing a case asks for neither a policy nor hours, so two steps are enough.
            Answers a({"pick:结案", "yes"});
            late.action()->click();
        }
        QTRY_COMPARE_WITH_TIMEOUT(late.status(), QStringLiteral("操作失败 · 案件已结案"), 10000);
        QCOMPARE(late.rows(), QStringList{receipt});

        Window bob = openFor(main, g.bob.client);
        // A second window of Bob's, loaded while the decision can still be appealed. It keeps its
        // enabled button after the first window's appeal and so can send the one the server
        // refuses.
        Window bobAgain = openFor(main, g.bob.client);
        QVERIFY(bob.shown() && bobAgain.shown());
        QCOMPARE(bob.modes(), QStringList{"我的处置"});
        QCOMPARE(bob.rows(), QStringList{QStringLiteral("警告 · ") + receipt});
        const auto minute = [](const QJsonValue& s) {
            return QDateTime::fromSecsSinceEpoch(s.toInteger()).toString("yyyy-MM-dd HH:mm");
        };
        const QString described = QStringList({QStringLiteral("编号 ") + receipt, QStringLiteral("处置 警告 · 骚扰"),
                                                QStringLiteral("范围 本服务器"),
                                                QStringLiteral("期限 %1 至 %2").arg(minute(decision["starts"]), minute(decision["ends"]))})
                                      .join(u'\n');
        QCOMPARE(bob.detail(), described);
        QCOMPARE(bob.action()->text(), QStringLiteral("提交申诉"));
        QVERIFY(bob.action()->isEnabled());
        {
            // The blanks around the text are part of the test: the request is expected to carry
            // "it was a joke" without them.
            Answers a({"text:  it was a joke  ", "yes"});
            bob.action()->click();
            QCOMPARE(a.seen, (QStringList{"申诉|请说明申请复核的原因", "确认提交|提交本次处理结果？|no default"}));
        }
        QTRY_COMPARE_WITH_TIMEOUT(bob.detail(), described + QStringLiteral("\n申诉已提交"), 10000);
        QVERIFY(!bob.action()->isEnabled());
        QCOMPARE(g.server.hooks().requests("mod_appeal").last().value("text").toString(), QStringLiteral("it was a joke"));
        {
            Answers a({"text:again", "yes"});
            bobAgain.action()->click();
        }
        QTRY_COMPARE_WITH_TIMEOUT(bobAgain.status(), QStringLiteral("操作失败 · 案件已结案"), 10000);

        // The deciding operator, a reviewer too, may not review the own decision.
        ModerationFixture::grant(g.server, op.uid, Moderation::kReviewer);
        // The fixed reply names the reviewer role alone, so the window offers the review queue to
        // this account. It is cleared as soon as the window has loaded, and later status requests
        // get the server's own answer again.
        g.server.hooks().setReply("mod_status", ok({{"role", "reviewer"}, {"decisions", QJsonArray()}}));
        Window own = openFor(main, op.client);
        QVERIFY(own.loaded());
        g.server.hooks().clearReply("mod_status");
        QVERIFY(own.show(Moderation::kReviewer) && own.shown());
        {
            Answers a({"pick:维持", "yes"});
            own.action()->click();
        }
        QTRY_COMPARE_WITH_TIMEOUT(own.status(), QStringLiteral("操作失败 · 本案需要其他审核员处理"), 10000);

        Window review = openFor(main, rev.client);
        QVERIFY(review.loaded());
        QCOMPARE(review.modes(), (QStringList{"我的处置", "待复核申诉"}));
        QVERIFY(review.show(Moderation::kReviewer) && review.shown());
        QCOMPARE(review.rows(), QStringList{QStringLiteral("警告 · ") + receipt});
        QCOMPARE(review.action()->text(), QStringLiteral("提交复核"));
        QVERIFY(review.detail().endsWith(QStringLiteral("\n申诉已提交\n申诉说明 it was a joke")));
        QVERIFY(review.files()->isVisibleTo(review.d));
        {
            // Lifting a sanction asks for a finding from a list of its own, which makes three
            // steps. Upholding, as tried above, goes straight to the question with two. The
            // request check below ties both labels to their codes, lift and insufficient_evidence.
            Answers a({"pick:解除", "pick:材料不足", "yes"});
            review.action()->click();
            QCOMPARE(a.seen, (QStringList{"复核结果|复核结果|解除,维持", "解除依据|解除依据|材料不足,处置范围有误",
                                          "确认提交|提交本次处理结果？|no default"}));
        }
        QTRY_COMPARE_WITH_TIMEOUT(review.status(), QStringLiteral("没有记录"), 10000);
        const QJsonObject sentReview = g.server.hooks().requests("mod_review").last();
        QCOMPARE(text(sentReview, "outcome") + u' ' + text(sentReview, "finding"), QStringLiteral("lift insufficient_evidence"));

        bob.refresh()->click();
        QTRY_VERIFY_WITH_TIMEOUT(bob.detail().endsWith(QStringLiteral("\n复核结果 解除 · 材料不足")), 10000);
    }

    // A decision: the actions offered by the case's kind, the sanctioned sender of a group case,
    // the policy and the hours, then the question; what reaches the server, or why nothing does.
    void decisions_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("senders"); // of evidence, besides the reporter's own
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("seen");
        QTest::addColumn<QJsonObject>("body"); // {}: nothing sent
        QTest::addColumn<QString>("status");
        const QString fourActions = QStringLiteral("处置方式|处置方式|结案,警告,限流,禁言");
        const QString sixActions = QStringLiteral("处置方式|处置方式|结案,警告,限流,禁言,暂停账号,封禁");
        const QString policies = QStringLiteral("处置依据|处置依据|骚扰,垃圾消息,威胁");
        const QString hours = QStringLiteral("期限|持续小时数|24|1-2160");
        const QString question = QStringLiteral("确认提交|提交本次处理结果？|no default");
        // Bob appears twice among the senders but once in the choice, in order of first
        // appearance. 48 hours go out as 48 * 3600 = 172800 seconds.
        QTest::newRow("group, two senders: the subject is chosen")
            << "group" << QStringList{"bob", "carol", "bob"} << QStringList{"pick:警告", "pick:carol", "pick:威胁", "int:48", "yes"}
            << QStringList{fourActions, "被处置的发送者 UID|被处置的发送者 UID|bob,carol", policies, hours, question}
            << QJsonObject{{"action", "warn"}, {"subject", "carol"}, {"policy", "threat"}, {"seconds", 172800}} << "";
        QTest::newRow("group, one sender: taken without a question")
            << "group" << QStringList{"bob"} << QStringList{"pick:禁言", "pick:垃圾消息", "int", "yes"}
            << QStringList{fourActions, policies, hours, question}
            << QJsonObject{{"action", "mute"}, {"subject", "bob"}, {"policy", "spam"}, {"seconds", 86400}} << "";
        // With no sender besides the reporter there is nobody to sanction, so the window stops
        // after the first choice and gives its reason in the status line.
        QTest::newRow("group, the reporter's messages only")
            << "group" << QStringList{} << QStringList{"pick:限流"} << QStringList{fourActions} << QJsonObject{}
            << "群内处置需要附上对方的消息。";
        // A dismissal still carries a policy and a duration, unsubstantiated and 3600 seconds,
        // though the window asked for neither. It needs no subject, so the reporter's messages
        // alone do not stop it.
        QTest::newRow("group, dismissed: no subject, no hours")
            << "group" << QStringList{} << QStringList{"pick:结案", "yes"} << QStringList{fourActions, question}
            << QJsonObject{{"action", "dismiss"}, {"policy", "unsubstantiated"}, {"seconds", 3600}} << "";
        // The top of the range: 2160 hours are 2160 * 3600 = 7776000 seconds, or 90 days. In a
        // user case the request has no subject.
        QTest::newRow("user, the longest ban")
            << "user" << QStringList{"bob"} << QStringList{"pick:封禁", "pick:骚扰", "int:2160", "yes"}
            << QStringList{sixActions, policies, hours, question}
            << QJsonObject{{"action", "ban"}, {"policy", "harassment"}, {"seconds", 7776000}} << "";
        QTest::newRow("user, the question answered No")
            << "user" << QStringList{"bob"} << QStringList{"pick:警告", "pick:骚扰", "int", "no"}
            << QStringList{sixActions, policies, hours, question} << QJsonObject{} << "";
        QTest::newRow("user, the hours cancelled")
            << "user" << QStringList{"bob"} << QStringList{"pick:警告", "pick:骚扰", "cancel"}
            << QStringList{sixActions, policies, hours} << QJsonObject{} << "";
        QTest::newRow("group, the subject cancelled")
            << "group" << QStringList{"bob", "carol"} << QStringList{"pick:警告", "cancel"}
            << QStringList{fourActions, "被处置的发送者 UID|被处置的发送者 UID|bob,carol"} << QJsonObject{} << "";
    }
    void decisions()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, senders);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, seen);
        QFETCH(QJsonObject, body);
        QFETCH(QString, status);
        Desk desk;
        QVERIFY(desk.ok);
        // Alice, the reporter, is in each row's evidence, so the rows also show that she is not
        // offered as a subject and does not count as the single sender.
        QJsonArray items{evidence("alice", "a1", "from the reporter")};
        for (const QString& uid : senders)
            items.append(evidence(uid, uid + "-1", "said"));
        desk.answer("mod_status", ok({{"role", "operator"}, {"decisions", QJsonArray()}}));
        desk.answer("mod_cases", ok({{"cases", QJsonArray{QJsonObject{{"receipt", "r1"}, {"kind", kind}}}}}));
        desk.answer("mod_case", ok({{"case", caseWith("alice", "g1", "spam", items)}}));
        desk.answer("mod_decide", ok());
        Window w = desk.operatorDesk();
        QVERIFY(w.d);
        // Taken after the window has loaded, so that the reread following a decision shows as
        // exactly one request more.
        const int loads = desk.sent("mod_cases").size();
        Answers a(steps);
        ClientRequests began(desk.op.client);
        w.action()->click();
        QCOMPARE(a.seen, seen);
        QVERIFY(a.steps.isEmpty());
        if (body.isEmpty()) {
            // The client counts a request when it begins it, so right after the click a 0 means
            // that none was started and not that it is still on its way. What the server has
            // received is waited for below.
            QCOMPARE(began.begun("mod_decide"), 0);
        } else {
            QCOMPARE(began.begun("mod_decide"), 1);
            QTRY_COMPARE(desk.sent("mod_decide").size(), 1);
            const QList<QJsonObject> sent = desk.sent("mod_decide");
            QJsonObject expected = body;
            expected.insert("receipt", "r1");
            QJsonObject got = sent.first();
            // These belong to the request's envelope and not to the decision. With them gone the
            // whole object is compared, so an unexpected extra field fails as well as an absent
            // one.
            for (const char* wire : {"op", "token", "v"})
                got.remove(QLatin1String(wire));
            QCOMPARE(got, expected);
            // Accepted: the same list is read again.
            QTRY_COMPARE(desk.sent("mod_cases").size(), loads + 1);
        }
        QTRY_VERIFY(began.idle());
        // The reread list's reply, not only its request, ends the "正在读取…" line.
        QTRY_COMPARE(w.status(), status);
    }

    // Every refusal shows its label after "操作失败 · "; an unknown code shows itself as typed and
    // a transport failure the reason the client gives for it.
    void refusals_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QByteArray>("raw"); // a raw reply line, for a code left empty
        const std::pair<const char*, const char*> rows[] = {
            {"forbidden", "没有操作权限"},
            {"account_restricted", "账号处置生效中"},
            {"case_closed", "案件已结案"},
            {"conflict_of_interest", "本案需要其他审核员处理"},
            {"case_unavailable", "材料已移除"},
            {"invalid_input", "请检查填写内容"},
            {"case_expired", "举报材料已过期"},
            {"invalid_scope", "此处置超出群范围"},
            {"missing_subject", "缺少可核对发送人的群消息材料"},
            {"not_found", "记录不存在"},
            {"storage_error", "服务器存储失败"},
            {"<b>new_code</b>", "<b>new_code</b>"},
        };
        for (const auto& [code, label] : rows)
            QTest::newRow(code) << QString::fromLatin1(code) << QString::fromUtf8(label) << QByteArray();
        QTest::newRow("closed unanswered") << QString() << QStringLiteral("服务器在响应前断开了连接，请重试。") << QByteArray();
        // A well-formed reply line whose one fault is its length: 3 << 20 is 3145728 letters, or 3
        // MiB. The + binds tighter than <<, so the three parts are joined before they enter the
        // column.
        QTest::newRow("reply too long") << QString() << QStringLiteral("服务器响应过大。")
                                        << QByteArray("{\"ok\":true,\"x\":\"") + QByteArray(3 << 20, 'a') + "\"}\n";
    }
    void refusals()
    {
        QFETCH(QString, code);
        QFETCH(QString, label);
        QFETCH(QByteArray, raw);
        Desk desk;
        QVERIFY(desk.ok);
        // Items that are no records are left out of the list.
        desk.answer("mod_status", ok({{"role", "user"},
                                      {"decisions", QJsonArray{7, "r0", QJsonObject{{"receipt", "r1"}, {"action", "warn"}}, QJsonArray{}}}}));
        // A raw line wins over the code. With both empty the server closes the connection without
        // an answer; otherwise it sends an ordinary refusal with the code.
        if (!raw.isEmpty())
            desk.server.hooks().setRawReply("mod_appeal", raw);
        else if (code.isEmpty())
            desk.server.hooks().setClose("mod_appeal");
        else
            desk.answer("mod_appeal", {{"ok", false}, {"error", code}});
        Window w = openFor(desk.main, desk.user.client);
        QVERIFY(w.shown());
        {
            Answers a({"text:not me", "yes"});
            w.action()->click();
        }
        QTRY_COMPARE_WITH_TIMEOUT(w.status(), QStringLiteral("操作失败 · ") + label, 10000);
        // A code the client has no label for is shown as it came, so the label must not read it as
        // rich text: "<b>new_code</b>" has to appear with its tags.
        QCOMPARE(w.statusLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(w.rows(), QStringList{"警告 · r1"}); // the list stays as it was
    }

    // What an operator or reviewer reads of a case: evidence lines in order, non-visual files
    // offered under a safe name, senders besides the reporter once each, the decision and the
    // appeal; an expired case still allows a decision. The reason is shown as typed.
    void caseDetail()
    {
        Desk desk;
        QVERIFY(desk.ok);
        // The name carries a path, of which the window shows just notes.txt. 1536 bytes read as
        // 1536 / 1024 = 1.50 KiB. The extra "key" field must not turn up in the data kept with the
        // box's entry.
        const QJsonObject notes{{"blob", "b1"}, {"name", "../secret/notes.txt"}, {"mime", "text/plain"}, {"size", 1536},
                                {"sha256", "ab12"}, {"key", "k"}};
        // Named like a text file but typed as an image: the type decides, so this file gets no
        // line in the detail and no entry in the box.
        const QJsonObject picture{{"blob", "b2"}, {"name", "shot.txt"}, {"mime", "image/png"}, {"size", 10}, {"sha256", "cd34"}};
        const QJsonArray items{evidence("bob", "m1", "<b>first</b>"), evidence("alice", "m2", "mine"),
                               evidence("carol", "m3", "", picture), evidence("bob", "m4", "", notes)};
        const QJsonObject decision{{"receipt", "r1"}, {"action", "mute"}, {"policy", "spam"}, {"scope", "g1"},
                                   {"starts", 0}, {"ends", 86400}, {"appealed", true}};
        desk.answer("mod_status", ok({{"role", "operator"}, {"decisions", QJsonArray()}}));
        // Three kinds of row: a known action shows its label, an unknown one its code, and a case
        // without an action just the receipt.
        desk.answer("mod_cases", ok({{"cases", QJsonArray{QJsonObject{{"receipt", "r1"}, {"kind", "group"}, {"action", "mute"}},
                                                          QJsonObject{{"receipt", "r2"}, {"kind", "user"}, {"action", "new_act"}},
                                                          QJsonObject{{"receipt", "r3"}, {"kind", "user"}}}}}));
        desk.answer("mod_case", ok({{"case", caseWith("alice", "g1", "<a href=x>spam</a>", items)}, {"decision", decision},
                                    {"statement", "not me"}}));
        Window w = desk.operatorDesk();
        QVERIFY(w.d);
        QCOMPARE(w.rows(), (QStringList{"禁言 · r1", "new_act · r2", "r3"}));
        QCOMPARE(w.detail(), QStringList({"对象 g1", "举报原因 <a href=x>spam</a>", "附证消息 m1 · 发送人 bob", "<b>first</b>",
                                          "附证消息 m2 · 发送人 alice", "mine", "附证消息 m3 · 发送人 carol", "",
                                          "附件 notes.txt · 1.50 KiB · SHA-256 ab12", "附证消息 m4 · 发送人 bob", "",
                                          "编号 r1", "处置 禁言 · 垃圾消息", "范围 g1", "期限 1970-01-01 08:00 至 1970-01-02 08:00",
                                          "申诉已提交", "申诉说明 not me"})
                                 .join(u'\n'));
        QCOMPARE(w.files()->count(), 1);
        QCOMPARE(w.files()->itemText(0), QStringLiteral("notes.txt · 1.50 KiB"));
        // The entry keeps the name as it was sent, path included, although its visible text is
        // shortened; the "key" field is dropped.
        QCOMPARE(w.files()->itemData(0).toJsonObject(),
                 (QJsonObject{{"blob", "b1"}, {"name", "../secret/notes.txt"}, {"mime", "text/plain"}, {"size", 1536}, {"sha256", "ab12"}}));
        QVERIFY(w.action()->isEnabled());
        // The subject comes from these senders, in order of first appearance.
        desk.answer("mod_decide", ok());
        {
            Answers a({"pick:警告", "cancel"});
            w.action()->click();
            // Carol counts as a sender although her one message has no text and only a picture.
            // value(1) gives an empty string when the second dialog did not come, so the
            // comparison fails without an out-of-range access.
            QCOMPARE(a.seen.value(1), QStringLiteral("被处置的发送者 UID|被处置的发送者 UID|bob,carol"));
        }
        // Writes a picture of the window when the variable names a folder. In an ordinary run it
        // is empty and the window is not shown from here.
        if (const QString shots = qEnvironmentVariable("ZENDRA_SHOTS"); !shots.isEmpty()) {
            w.d->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.d));
            QVERIFY(w.d->grab().save(QDir(shots).filePath("case-window-operator.png")));
        }

        // Past its evidence period the case keeps its receipt, and the decision can be taken.
        desk.answer("mod_case", ok());
        // Choosing another row is what makes the window ask for a case, so the new reply has to be
        // set before this. Row 2 is r3, and a reply without a "case" is what the window reads as
        // expired.
        w.list()->setCurrentRow(2);
        QTRY_COMPARE(w.detail(), QStringLiteral("原举报材料已过期"));
        QVERIFY(w.action()->isEnabled());
        QVERIFY(!w.files()->isVisibleTo(w.d) && !w.save()->isVisibleTo(w.d));
    }

    // The own decisions: a dismissal or an appealed one cannot be appealed; an empty list says
    // so; a blank appeal sends nothing and asks nothing more.
    void appeals_data()
    {
        QTest::addColumn<QJsonArray>("decisions");
        QTest::addColumn<bool>("appealable");
        QTest::addColumn<QString>("status");
        QTest::newRow("a warning") << QJsonArray{QJsonObject{{"receipt", "r1"}, {"action", "warn"}}} << true << "";
        QTest::newRow("a dismissal") << QJsonArray{QJsonObject{{"receipt", "r1"}, {"action", "dismiss"}}} << false << "";
        QTest::newRow("appealed already")
            << QJsonArray{QJsonObject{{"receipt", "r1"}, {"action", "warn"}, {"appealed", true}}} << false << "";
        // An empty list has no row to appeal, so the button must be disabled here too, next to the
        // 没有记录 line.
        QTest::newRow("none") << QJsonArray{} << false << "没有记录";
    }
    void appeals()
    {
        QFETCH(QJsonArray, decisions);
        QFETCH(bool, appealable);
        QFETCH(QString, status);
        Desk desk;
        QVERIFY(desk.ok);
        desk.answer("mod_status", ok({{"role", "user"}, {"decisions", decisions}}));
        Window w = openFor(desk.main, desk.user.client);
        QVERIFY(w.shown());
        QCOMPARE(w.modes(), QStringList{"我的处置"});
        QCOMPARE(w.status(), status);
        QCOMPARE(w.action()->isEnabled(), appealable);
        if (appealable) {
            // The reason wraps at the box's width, so no line runs out of sight.
            bool wraps = false;
            // The first click is for looking at the input box, and the callback rejects it. The
            // blank text needs a second click, with answers of its own.
            whenModal<QInputDialog>([&](QInputDialog* d) {
                auto* edit = d->findChild<QPlainTextEdit*>();
                wraps = edit && edit->isVisibleTo(d) && edit->lineWrapMode() == QPlainTextEdit::WidgetWidth;
                d->reject();
            });
            w.action()->click();
            QVERIFY(wraps);
            // The "yes" is there in case the question does come up. The single entry in seen
            // proves that it did not, and the destructor drops the wait left for it.
            Answers a({"text: \n\t ", "yes"});
            ClientRequests began(desk.user.client);
            w.action()->click();
            QCOMPARE(a.seen.size(), 1);
            QCOMPARE(began.begun("mod_appeal"), 0);
        }
    }

    // An account that is operator and reviewer gets both queues; a server that names one role
    // gives that one.
    void modesOfTheRoles_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QStringList>("modes");
        QTest::newRow("both roles")
            << QJsonObject{{"role", "operator"}, {"roles", QJsonArray{"operator", "reviewer"}}}
            << QStringList{"我的处置", "待处理举报", "待复核申诉"};
        // Without a "roles" list the window goes by the single "role". In the row above "roles"
        // adds the second queue.
        QTest::newRow("one role, named alone") << QJsonObject{{"role", "reviewer"}}
                                               << QStringList{"我的处置", "待复核申诉"};
        QTest::newRow("none") << QJsonObject{{"role", "user"}, {"roles", QJsonArray{}}} << QStringList{"我的处置"};
    }
    void modesOfTheRoles()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QStringList, modes);
        Desk desk;
        QVERIFY(desk.ok);
        // Added to each row so that the reply is a full status. The client is the plain user's,
        // whom nobody granted a role, so the modes can come from the reply alone.
        reply.insert("decisions", QJsonArray());
        desk.answer("mod_status", ok(reply));
        Window w = openFor(desk.main, desk.user.client);
        QVERIFY(w.shown());
        QCOMPARE(w.modes(), modes);
    }

    // Replies that no longer fit are dropped: an older load's list, a case of a row no longer
    // shown, an export of another row; signing out closes the window, also from inside a dialog.
    void staleReplies()
    {
        GroupPeers g;
        QVERIFY(g.ready());
        DirectPeer op{g.server, QStringLiteral("op")};
        QVERIFY(FriendPair::sync(op));
        ModerationFixture::grant(g.server, op.uid, Moderation::kOperator);
        ServerHooks& hooks = g.server.hooks();
        QMainWindow main;

        const QJsonObject mine = ok({{"role", "operator"}, {"decisions", QJsonArray{QJsonObject{{"receipt", "d1"}, {"action", "warn"}}}}});
        hooks.setReply("mod_status", mine);
        hooks.setReply("mod_cases", ok({{"cases", QJsonArray{QJsonObject{{"receipt", "c1"}, {"kind", "user"}}}}}));
        Window quick = openFor(main, op.client);
        QVERIFY(quick.loaded());
        ClientRequests began(op.client);
        // Holds the operator list back long enough for the window to switch to that mode and back
        // again before the answer arrives.
        hooks.setDelay("mod_cases", 300);
        QVERIFY(quick.show(Moderation::kOperator));
        QVERIFY(quick.show(QStringLiteral("user")));
        QCOMPARE(began.begun("mod_cases"), 1);
        // Without this wait the rows below would be checked before the old list had come in, and
        // the test would pass even if the window took it over.
        QTRY_COMPARE_WITH_TIMEOUT(began.answered("mod_cases"), 1, 10000); // the older load's list came back
        QCOMPARE(quick.rows(), QStringList{"警告 · d1"});
        QCOMPARE(quick.action()->text(), QStringLiteral("提交申诉"));
        // From here on the cases are real ones, so the delay and the fixed replies have to go
        // before the reports are filed and listed.
        hooks.setDelay("mod_cases", 0);
        hooks.clearReply("mod_cases");
        hooks.clearReply("mod_status");

        // Two real cases told apart by their reasons; the first one's answer comes late.
        const QByteArray bytes = BlobTest::pattern(2000);
        const QJsonObject manifest = ModerationFixture::manifestFor(bytes);
        QVERIFY(ModerationFixture::storeFile(g.server, manifest, bytes, g.bob.uid, false, g.alice.uid, "f1"));
        ModerationFixture::carried(g.server, g.bob.uid, g.alice.uid, "f1");
        QJsonObject sealed = manifest;
        sealed.insert("mode", "sealed_blob");
        sealed.remove("kind");
        const QString withFile = fileReport(g, "user", "first", {evidence(g.bob.uid, "f1", "", sealed)});
        const QString plain = fileReport(g, "user", "second", {});
        QVERIFY(!withFile.isEmpty() && !plain.isEmpty());
        // Both counters may already have run up through the earlier windows, so the checks below
        // compare with these starting values.
        const qsizetype caseAsks = hooks.requests("mod_case").size();
        const int caseReplies = hooks.repliesWritten("mod_case");
        hooks.setDelay("mod_case", 500);
        Window cases = openFor(main, op.client);
        QVERIFY(cases.loaded() && cases.show(Moderation::kOperator) && cases.loaded());
        const QStringList listed = cases.rows();
        QCOMPARE(QSet<QString>(listed.begin(), listed.end()), (QSet<QString>{withFile, plain}));
        // The order in which the server lists the two reports is not assumed. later is the reason
        // of row 1, chosen below, and sooner that of row 0, whose case the window asks for by
        // itself.
        const QString later = listed.at(1) == plain ? QStringLiteral("second") : QStringLiteral("first");
        const QString sooner = later == "second" ? QStringLiteral("first") : QStringLiteral("second");
        // The first row's request has reached the server, and its answer waits.
        QTRY_COMPARE(hooks.requests("mod_case").size(), caseAsks + 1);
        // Lifted once the first request is known to be at the server, and before the second is
        // sent. So the first answer stays held back while the second overtakes it.
        hooks.setDelay("mod_case", 0);
        cases.list()->setCurrentRow(1);
        QTRY_VERIFY(cases.detail().contains(QStringLiteral("举报原因 ") + later));
        // Two more replies written means that the held one is out too. With the client idle after
        // that, the last two checks show that the late case did not replace the one on screen.
        QTRY_COMPARE_WITH_TIMEOUT(hooks.repliesWritten("mod_case"), caseReplies + 2, 10000);
        QTRY_VERIFY(began.idle());
        QVERIFY(cases.detail().contains(QStringLiteral("举报原因 ") + later));
        QVERIFY(!cases.detail().contains(QStringLiteral("举报原因 ") + sooner));

        // An export of the file's case that ends while the other is shown leaves its status alone.
        const int fileRow = cases.rows().indexOf(withFile);
        cases.list()->setCurrentRow(fileRow);
        QTRY_COMPARE(cases.files()->count(), 1);
        // Slows the download down so that the row can be changed before it ends.
        hooks.setDelay("mod_chunk", 400);
        QSignalSpy exported(&op.client, &ChatClient::caseAttachmentExported);
        const QString target = QDir(m_temp.path()).filePath(QStringLiteral("late.txt"));
        answerFileDialog(target);
        cases.save()->click();
        QCOMPARE(cases.status(), QStringLiteral("正在下载并校验审核附件…"));
        // There are just two rows, so 1 - fileRow is the other one: 1 for 0, and 0 for 1.
        cases.list()->setCurrentRow(1 - fileRow);
        QVERIFY(exported.wait(10000));
        QCOMPARE(exported.first().at(2).toBool(), true);
        QCOMPARE(cases.status(), QStringLiteral("正在下载并校验审核附件…"));
        QCOMPARE(BlobTest::readAll(target), bytes);

        // Signed out while the appeal is being typed: the window goes and nothing is sent;
        // another account's windows stay.
        hooks.setReply("mod_status", mine);
        Window carol = openFor(main, g.carol.client);
        QVERIFY(carol.shown() && carol.action()->isEnabled());
        bool asked = false;
        bool signedOut = false;
        ClientRequests carolBegan(g.carol.client);
        // Signs out while the input dialog is still running inside click(). The code behind the
        // button therefore resumes with its account gone, and must neither send the appeal nor use
        // a window that is going away.
        whenModal<QInputDialog>([&](QInputDialog* input) {
            asked = true;
            input->setTextValue(QStringLiteral("not me"));
            signedOut = Accounts::signOut(g.server, g.carol.client);
        });
        carol.action()->click();
        QVERIFY(asked);
        QVERIFY(signedOut);
        // The window may be deleted a little later through the event loop, so this is polled. The
        // other two windows belong to another client and have to survive.
        QTRY_VERIFY(!carol.d);
        QCOMPARE(carolBegan.begun("mod_appeal"), 0);
        QVERIFY(cases.d && quick.d);
    }

    // One row for each group of codes the function translates, and three for what it hands back as
    // it came: an unknown code, a group's id and the empty string.
    void captions_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        QTest::newRow("an action") << "suspend" << "暂停账号";
        QTest::newRow("a policy") << "unsubstantiated" << "材料不足";
        QTest::newRow("an outcome") << "uphold" << "维持";
        QTest::newRow("a finding") << "scope_error" << "处置范围有误";
        QTest::newRow("the scope") << "server" << "本服务器";
        QTest::newRow("a refusal") << "case_expired" << "举报材料已过期";
        QTest::newRow("unknown") << "quarantine" << "quarantine";
        QTest::newRow("a group's scope") << "g-1234" << "g-1234";
        QTest::newRow("empty") << "" << "";
    }
    void captions()
    {
        QFETCH(QString, code);
        QFETCH(QString, label);
        QCOMPARE(caption(code), label);
    }

    // Lines of a decision: periods in local time (here UTC+8), a missing end at the epoch, and
    // the appeal's state: reviewed, filed, or nothing.
    void descriptions_data()
    {
        QTest::addColumn<QJsonObject>("decision");
        QTest::addColumn<QString>("lines");
        // 1700000000 is 2023-11-14 22:13:20 UTC, so 06:13 on the 15th in UTC+8; the end is 86400
        // seconds later, the same time on the 16th. Seconds are cut off.
        const QJsonObject base{{"receipt", "r9"}, {"action", "rate"}, {"policy", "spam"}, {"scope", "server"},
                               {"starts", 1700000000}, {"ends", 1700086400}};
        const QString head = QStringLiteral("编号 r9\n处置 限流 · 垃圾消息\n范围 本服务器\n期限 2023-11-15 06:13 至 2023-11-16 06:13");
        QTest::newRow("not appealed") << base << head;
        QTest::newRow("appealed") << TestRecords::merged(base, {{"appealed", true}}) << head + "\n申诉已提交";
        // Once there is an outcome its line takes the place of 申诉已提交, although "appealed" is still
        // true.
        QTest::newRow("reviewed")
            << TestRecords::merged(base, {{"appealed", true}, {"outcome", "uphold"}, {"finding", "policy_confirmed"}})
            << head + "\n复核结果 维持 · 核实违规";
        QJsonObject open = base;
        open.remove("ends");
        QTest::newRow("no end") << open
                                << QStringLiteral("编号 r9\n处置 限流 · 垃圾消息\n范围 本服务器\n期限 2023-11-15 06:13 至 1970-01-01 08:00");
        QTest::newRow("unknown codes") << QJsonObject{{"receipt", "r1"}, {"action", "exile"}, {"policy", "rudeness"},
                                                      {"scope", "g7"}, {"starts", 0}, {"ends", 0}}
                                       << QStringLiteral("编号 r1\n处置 exile · rudeness\n范围 g7\n期限 1970-01-01 08:00 至 1970-01-01 08:00");
    }
    void descriptions()
    {
        QFETCH(QJsonObject, decision);
        QFETCH(QString, lines);
        QCOMPARE(describe(decision), lines);
    }
};

// Makes a full QApplication, which the widgets need.
QTEST_MAIN(TestCaseWindow)
#include "tst_casewindow.moc"
