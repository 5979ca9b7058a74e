#include "conversation/transcript.h"
#include "core/chatclient.h"
#include "groupui/reportdialog.h"
#include "tests/support/audio.h"
#include "tests/support/openstore.h"
#include "tests/support/privatehome.h"
#include "tests/support/recordingopener.h"
#include "tests/support/records.h"
#include "tests/support/transcriptpanel.h"
#include "tests/support/windowsession.h"

#include <QtTest>
#include <QtWidgets>
#include <QAudioOutput>
#include <QMediaPlayer>

#include <functional>

namespace {

const QString kMe = QStringLiteral("u-me");
const QString kBob = QStringLiteral("u-bob");

QString text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// Answers every modal dialog that opens while it lives and notes its title as it appears: an
// item chooser gets `item` (empty cancels), a question box `answer`, anything else is closed
// unless `leaveOthers`; a box without that button gets its Ok. `during` runs while a dialog is open, before it is answered, as a
// window refresh might.
struct Modals : QObject {
    QStringList seen;
    QString item = QStringLiteral("👍");
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    bool leaveOthers = false;
    std::function<void(QDialog&)> during;

    Modals() { qApp->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (event->type() != QEvent::Show || !dialog || dialog->windowModality() == Qt::NonModal)
            return false;
        seen.append(dialog->windowTitle());
        // Answered once its own event loop runs.
        QTimer::singleShot(0, dialog, [this, dialog] { respond(*dialog); });
        return false;
    }

    void respond(QDialog& dialog)
    {
        if (during)
            during(dialog);
        if (auto* input = qobject_cast<QInputDialog*>(&dialog)) {
            if (item.isEmpty()) {
                input->reject();
            } else {
                input->setTextValue(item);
                input->accept();
            }
        } else if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            QAbstractButton* button = box->button(answer) ? box->button(answer) : box->button(QMessageBox::Ok);
            if (button)
                button->click();
            else
                box->reject();
        } else if (!leaveOthers) {
            dialog.reject();
        }
    }
};

struct Panel : TranscriptPanel {
    explicit Panel(int height = 400) : TranscriptPanel(480, height) {}

    // Where bubble i's text begins, in viewport coordinates.
    int top(int i) const { return view->cursorRect(bubbles().at(i)->cellAt(1, 1).firstCursorPosition()).top(); }
    // What the quote label shows, as a reader sees it.
    QString quoteShown() const
    {
        QTextDocument document;
        document.setHtml(quote->text());
        return document.toPlainText();
    }
};

// The own account, signed in without a server, with Bob a verified friend: what the actions
// call on the client lands in its store, a send waits in the outbox.
struct Local {
    TestAccount self{kMe};
    TestAccount bob{kBob};
    OpenStore& s = *self.devices.at(0);

    explicit Local(const QJsonArray& messages)
    {
        self.knows(bob);
        s.access.setStoreMember(QStringLiteral("messages"), messages);
        s.access.setSessionToken(QStringLiteral("session"));
        s.loadLists();
    }
    ChatClient& client() { return s.client; }
    QJsonArray stored() const { return s.client.accountStore().value(QStringLiteral("messages")).toArray(); }
};

// 41 records with Bob: the oldest, quoted by a later one, lies outside the window of 40. Shown
// indexes: 35 own, 36 quoting the hidden one, 37 own and failed, 38 withdrawn, 39 Bob's file.
QJsonArray dialogue()
{
    QJsonArray rows;
    const auto mine = [](const QString& id, const QString& body, const QJsonObject& more = {}) {
        return TestRecords::privateText(kMe, kBob, id, body, TestRecords::merged({{"status", "accepted"}, {"seq", 1}}, more));
    };
    const auto his = [](const QString& id, const QString& body, const QJsonObject& more = {}) {
        return TestRecords::privateText(kBob, kMe, id, body, TestRecords::merged({{"seq", 1}}, more));
    };
    rows.append(his(QStringLiteral("q"), QStringLiteral("quoted")));
    for (int i = 1; i <= 35; ++i)
        rows.append(his(QStringLiteral("f%1").arg(i), QStringLiteral("filler %1").arg(i)));
    rows.append(mine(QStringLiteral("1"), QStringLiteral("mine")));
    rows.append(his(QStringLiteral("2"), QStringLiteral("reply"), {{"quoteFrom", kBob}, {"quoteId", "q"}}));
    rows.append(mine(QStringLiteral("3"), QStringLiteral("failed one"), {{"status", "failed"}, {"error", "too_large"}}));
    rows.append(his(QStringLiteral("4"), QStringLiteral("gone")));
    rows.append(his(QStringLiteral("5"), QStringLiteral("last"),
                    {{"attachment", QJsonObject{{"kind", "file"}, {"name", "plan.pdf"}, {"size", 10},
                                                {"blob", QString(32, QLatin1Char('c'))}}}}));
    return rows;
}

// The visible history as the owner hands it over, with message 4 withdrawn.
QJsonArray shownDialogue(ChatClient& client)
{
    QJsonArray rows = client.messages();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QJsonObject row = rows.at(i).toObject();
        if (text(row, "id") == QLatin1String("4")) {
            row.insert(QStringLiteral("status"), QStringLiteral("retracted"));
            row.insert(QStringLiteral("text"), QString());
            rows.replace(i, row);
        }
    }
    return rows;
}

// What a transcript action did, as the user and the client would notice it.
struct Effects {
    Panel& p;
    Local& local;
    Modals& modals;
    RecordingOpener& opener;
    QStringList reports;
    qint64 window;

    Effects(Panel& p, Local& local, Modals& modals, RecordingOpener& opener)
        : p(p)
        , local(local)
        , modals(modals)
        , opener(opener)
        , window(p.transcript->window())
    {
        ReportDialog::setWatcher([this](const QString& kind, const QString& target, const QString& from,
                                        const QString& id) { reports.append(QStringList{kind, target, from, id}.join(' ')); });
    }
    ~Effects() { ReportDialog::setWatcher({}); }

    QStringList list() const
    {
        QStringList out;
        for (const QUrl& url : opener.opened)
            out.append(QStringLiteral("open ") + url.toString());
        for (const QString& title : modals.seen)
            out.append(QStringLiteral("modal ") + title);
        if (!p.transcript->quoteId.isEmpty())
            out.append(QStringLiteral("quote ") + p.transcript->quoteId);
        for (const QString& id : p.retracted)
            out.append(QStringLiteral("recall ") + id);
        if (p.transcript->window() != window)
            out.append(QStringLiteral("window %1").arg(p.transcript->window()));
        // Favorites are the device's own bookmarks, kept beside the records.
        for (const QJsonValue& v : local.client().messages())
            if (v.toObject().value(QStringLiteral("favorite")).toBool())
                out.append(QStringLiteral("favorite ") + text(v.toObject(), "id"));
        for (const QJsonValue& v : local.stored())
            if (text(v.toObject(), "status") == QLatin1String("pending"))
                out.append(QStringLiteral("pending ") + text(v.toObject(), "text"));
        for (const QString& r : reports)
            out.append(QStringLiteral("report ") + r);
        return out;
    }
};

// A voice message from Alice to Bob through the server's blob store, synced by Bob, whose panel
// renders `open` as `own` on every change of his client as his chat window would.
struct VoiceChat {
    FriendPair pair;
    QTemporaryDir files;
    Panel bobs;
    QString open;
    QString own;
    QString blob;
    QString id;

    bool ready(const QByteArray& wav = TestAudio::toneWav(1500))
    {
        if (!pair.ready())
            return false;
        const QString path = files.filePath(QStringLiteral("voice.wav"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
            return false;
        file.close();
        ChatClient& alice = pair.alice.client;
        blob = alice.sendAttachment(false, pair.bob.uid, path, QStringLiteral("voice"), {}, QString());
        const bool sent = !blob.isEmpty() && QTest::qWaitFor([&] {
            alice.pumpTransfers();
            return text(alice.transferRecord(blob), "status") == QLatin1String("complete") && pair.alice.outbox().isEmpty();
        }, 30000);
        if (!sent)
            return false;
        id = text(alice.transferRecord(blob), "id");
        if (!FriendPair::sync(pair.bob))
            return false;
        open = pair.alice.uid;
        own = pair.bob.uid;
        bobs.transcript->client = &pair.bob.client;
        QObject::connect(&pair.bob.client, &ChatClient::changed, bobs.transcript, [this] { render(); });
        render();
        return bobs.transcript->shownRecords().size() == 1
               && text(bobs.transcript->shownRecords().at(0).toObject().value("attachment").toObject(), "kind") == "voice";
    }
    void render()
    {
        bobs.transcript->show(open, own, open == pair.alice.uid ? pair.bob.client.messages() : QJsonArray(), {});
    }
    QString page() const { return bobs.view->toPlainText(); }
    QMediaPlayer* player() const { return bobs.transcript->findChild<QMediaPlayer*>(QStringLiteral("inlineVoicePlayer")); }
    // Where Bob's download of the voice message was written.
    QString downloadFolder() const
    {
        return QFileInfo(text(pair.bob.client.transferRecord(blob), "target")).absolutePath();
    }
};

// Alice's window with her chat with Bob open, after he wrote `bobWrites` (when given); her
// transcript, or null when the session did not come up.
Transcript* openChat(WindowSession& s, const QString& bobWrites = {})
{
    if (!s.ready() || (!bobWrites.isEmpty() && (!s.bobSends(bobWrites) || !s.refreshed())))
        return nullptr;
    s.find<QListWidget>("friendList")->setCurrentItem(s.row(s.pair.bob.uid));
    return s.window.findChild<Transcript*>();
}

} // namespace

class TestTranscriptActions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void follow_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("withClient");
        QTest::addColumn<QStringList>("effects");
        const auto both = [](const char* name, const char* url, const QStringList& effects) {
            QTest::newRow(qPrintable(QStringLiteral("%1, client").arg(QLatin1String(name)))) << url << true << effects;
            QTest::newRow(qPrintable(QStringLiteral("%1, no client").arg(QLatin1String(name)))) << url << false << effects;
        };
        const auto needsClient = [](const char* name, const char* url, const QStringList& effects) {
            QTest::newRow(qPrintable(QStringLiteral("%1, client").arg(QLatin1String(name)))) << url << true << effects;
            QTest::newRow(qPrintable(QStringLiteral("%1, no client").arg(QLatin1String(name)))) << url << false
                                                                                               << QStringList();
        };
        both("web link", "https://example.org/a?b=1", {"open https://example.org/a?b=1"});
        both("capitalised scheme", "HTTP://example.org/", {"open http://example.org/"});
        both("mail link", "mailto:bob@example.org", {});
        both("file link", "file:///etc/passwd", {});
        both("user information", "https://bob:secret@example.org/", {});
        both("custom scheme", "zd-thumb:/b1", {});
        both("more", "#more", {"window 80"});
        both("quote", "#quote39", {"quote 5"});
        both("recall own", "#recall35", {"modal 撤回消息", "recall 1"});
        both("recall another's", "#recall39", {});
        both("jump", "#jump36", {"window 41"});
        needsClient("star", "#star39", {"favorite 5"});
        needsClient("react", "#react39", {"modal 表情回应", "pending 👍"});
        needsClient("retry", "#retry37", {"pending failed one"});
        needsClient("report", "#report39", {"report user u-bob u-bob 5"});
        both("index 40 of 40", "#quote40", {});
        both("index -1", "#quote-1", {});
        both("missing index", "#quote", {});
        both("non-numeric index", "#quotex", {});
        both("capitalised verb", "#Quote39", {});
        both("unknown verb", "#delete39", {});
        both("withdrawn, quote", "#quote38", {});
        both("withdrawn, react", "#react38", {});
        both("withdrawn, star", "#star38", {});
        needsClient("open the file", "#media39", {"modal 下载并验证附件"});
        needsClient("save the file", "#save39", {"modal 另存附件"});
    }
    void follow()
    {
        QFETCH(QString, url);
        QFETCH(bool, withClient);
        Local local(dialogue());
        Panel p;
        if (withClient)
            p.transcript->client = &local.client();
        p.transcript->show(kBob, kMe, shownDialogue(local.client()), {{kBob, "Bob"}});
        QCOMPARE(p.transcript->shownRecords().size(), 40);
        RecordingOpener opener;
        Modals modals;
        Effects effects(p, local, modals, opener);
        p.transcript->follow(QUrl(url));
        QTEST(effects.list(), "effects");
        QCOMPARE(p.quote->isVisible(), !p.transcript->quoteId.isEmpty());
    }

    // A click on a link of the page goes the same way.
    void clickedLinksReachFollow()
    {
        Local local(dialogue());
        Panel p;
        p.transcript->show(kBob, kMe, shownDialogue(local.client()), {{kBob, "Bob"}});
        RecordingOpener opener;
        Q_EMIT p.view->anchorClicked(QUrl(QStringLiteral("https://example.org/")));
        Q_EMIT p.view->anchorClicked(QUrl(QStringLiteral("#quote36")));
        QCOMPARE(opener.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/"))});
        QCOMPARE(p.transcript->quoteId, QStringLiteral("2"));
    }

    void starToggles()
    {
        Local local(dialogue());
        Panel p;
        p.transcript->client = &local.client();
        for (const bool expected : {true, false}) {
            p.transcript->show(kBob, kMe, shownDialogue(local.client()), {});
            p.transcript->follow(QUrl(QStringLiteral("#star39")));
            QCOMPARE(p.transcript->shownRecords().size(), 40);
            bool favorite = false;
            for (const QJsonValue& v : local.client().messages())
                if (text(v.toObject(), "id") == QLatin1String("5"))
                    favorite = v.toObject().value(QStringLiteral("favorite")).toBool();
            QCOMPARE(favorite, expected);
        }
    }

    void jump_data()
    {
        QTest::addColumn<int>("quoted"); // the record the last one quotes; -1: one that left the records
        QTest::addColumn<qint64>("window");
        QTest::addColumn<int>("bubble"); // the bubble brought to the top; -1: the view stays put
        QTest::newRow("outside the window") << 10 << qint64(90) << 0;
        QTest::newRow("inside the window") << 70 << qint64(40) << 10;
        QTest::newRow("no longer in the records") << -1 << qint64(40) << -1;
    }
    void jump()
    {
        QFETCH(int, quoted);
        QFETCH(qint64, window);
        QFETCH(int, bubble);
        Panel p;
        QJsonArray records;
        for (int i = 0; i < 99; ++i)
            records.append(TestRecords::privateText(kBob, kMe, QString::number(i), QStringLiteral("text %1").arg(i), {}));
        records.append(TestRecords::privateText(
            kMe, kBob, QStringLiteral("last"), QStringLiteral("answer"),
            {{"quoteFrom", kBob}, {"quoteId", quoted < 0 ? QStringLiteral("gone") : QString::number(quoted)}}));
        p.transcript->show(kBob, kMe, records, {});
        QScrollBar* bar = p.view->verticalScrollBar();
        const int before = bar->value();
        QCOMPARE(before, bar->maximum());
        p.transcript->follow(QUrl(QStringLiteral("#jump39")));
        QCOMPARE(p.transcript->window(), window);
        QCOMPARE(p.transcript->shownRecords().size(), window);
        if (bubble < 0) {
            QCOMPARE(bar->value(), before);
            return;
        }
        QCOMPARE(p.body(bubble), QStringLiteral("text %1").arg(quoted));
        QVERIFY2(p.top(bubble) >= 0 && p.top(bubble) < 40, qPrintable(QString::number(p.top(bubble))));
    }

    void react_data()
    {
        QTest::addColumn<QJsonObject>("reactions");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("meanwhile"); // what changes while the chooser is open
        QTest::addColumn<QString>("sent"); // "+" or "-" and the reaction; empty: nothing queued
        QTest::newRow("first choice adds") << QJsonObject{} << "👍" << "" << "+👍";
        QTest::newRow("own reaction again removes") << QJsonObject{{"👍", QJsonArray{kMe}}} << "👍" << "" << "-👍";
        QTest::newRow("another's reaction, added to")
            << QJsonObject{{"👍", QJsonArray{kBob}}} << "👍" << "" << "+👍";
        QTest::newRow("another item than the own")
            << QJsonObject{{"👍", QJsonArray{kMe}}} << QStringLiteral("\u2764\uFE0F") << ""
            << QStringLiteral("+\u2764\uFE0F");
        QTest::newRow("cancelled") << QJsonObject{} << "" << "" << "";
        QTest::newRow("conversation switched") << QJsonObject{} << "👍" << "conversation" << "";
        QTest::newRow("account switched") << QJsonObject{} << "👍" << "account" << "";
    }
    void react()
    {
        QFETCH(QJsonObject, reactions);
        QFETCH(QString, choice);
        QFETCH(QString, meanwhile);
        Local local(dialogue());
        Panel p;
        p.transcript->client = &local.client();
        QJsonArray rows = shownDialogue(local.client());
        QJsonObject last = rows.last().toObject();
        last.insert(QStringLiteral("reactions"), reactions);
        rows.replace(rows.size() - 1, last);
        p.transcript->show(kBob, kMe, rows, {});

        Modals modals;
        modals.item = choice;
        QStringList items;
        QString preselected, label;
        modals.during = [&](QDialog& dialog) {
            auto& input = static_cast<QInputDialog&>(dialog);
            items = input.comboBoxItems();
            preselected = input.textValue();
            label = input.labelText();
            if (meanwhile == QLatin1String("conversation"))
                p.transcript->show(QStringLiteral("u-carol"), kMe, {}, {});
            else if (meanwhile == QLatin1String("account"))
                p.transcript->show(kBob, QStringLiteral("u-other"), rows, {});
        };
        p.transcript->follow(QUrl(QStringLiteral("#react39")));
        QCOMPARE(modals.seen, QStringList{"表情回应"});
        QCOMPARE(items, (QStringList{"👍", QStringLiteral("\u2764\uFE0F"), "🎉", "😂", "👀"}));
        QCOMPARE(preselected, QStringLiteral("👍"));
        QCOMPARE(label, QStringLiteral("再次选择同一表情可取消"));

        QString sent;
        for (const QJsonValue& v : local.stored()) {
            const QJsonObject row = v.toObject();
            if (text(row, "kind") != QLatin1String("reaction"))
                continue;
            QCOMPARE(text(row, "targetFrom"), kBob);
            QCOMPARE(text(row, "targetId"), QStringLiteral("5"));
            QCOMPARE(text(row, "to"), kBob);
            sent = (row.value(QStringLiteral("add")).toBool() ? QStringLiteral("+") : QStringLiteral("-")) + text(row, "text");
        }
        QTEST(sent, "sent");
    }

    void recall_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("retracted");
        const QStringList asked{"撤回消息"};
        QTest::newRow("another person's message") << 39 << int(QMessageBox::Yes) << "" << QStringList() << QStringList();
        QTest::newRow("no") << 35 << int(QMessageBox::No) << "" << asked << QStringList();
        QTest::newRow("yes") << 35 << int(QMessageBox::Yes) << "" << asked << QStringList{"1"};
        QTest::newRow("conversation switched") << 35 << int(QMessageBox::Yes) << "conversation" << asked << QStringList();
        QTest::newRow("account switched") << 35 << int(QMessageBox::Yes) << "account" << asked << QStringList();
    }
    void recall()
    {
        QFETCH(int, index);
        QFETCH(int, answer);
        QFETCH(QString, meanwhile);
        Local local(dialogue());
        Panel p;
        const QJsonArray rows = shownDialogue(local.client());
        p.transcript->show(kBob, kMe, rows, {});
        Modals modals;
        modals.answer = QMessageBox::StandardButton(answer);
        QString question;
        modals.during = [&](QDialog& dialog) {
            question = static_cast<QMessageBox&>(dialog).text();
            if (meanwhile == QLatin1String("conversation"))
                p.transcript->show(QStringLiteral("u-carol"), kMe, {}, {});
            else if (meanwhile == QLatin1String("account"))
                p.transcript->show(kBob, QStringLiteral("u-other"), rows, {});
        };
        p.transcript->follow(QUrl(QStringLiteral("#recall%1").arg(index)));
        QTEST(modals.seen, "asked");
        QTEST(p.retracted, "retracted");
        if (!modals.seen.isEmpty())
            QCOMPARE(question, QStringLiteral("撤回这条消息？发送后两分钟内可以撤回。"));
    }

    void report_data()
    {
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("host"); // where the view sits
        QTest::addColumn<QStringList>("reports");
        QTest::newRow("private: the peer") << false << "main window" << QStringList{"user u-bob u-bob 5"};
        QTest::newRow("group: the group") << true << "dialog over it" << QStringList{"group g-1 u-bob 5"};
        QTest::newRow("no main window") << false << "lone dialog" << QStringList();
    }
    void report()
    {
        QFETCH(bool, group);
        QFETCH(QString, host);
        Local local(dialogue());
        Panel p;
        // The group window is a dialog over the main window; without one there is nobody to ask.
        QDialog dialog(host == QLatin1String("lone dialog") ? nullptr : &p.window);
        if (host != QLatin1String("main window")) {
            auto* layout = new QVBoxLayout(&dialog);
            layout->addWidget(p.view);
            layout->addWidget(p.quote);
            dialog.show();
        }
        p.transcript->client = &local.client();
        p.transcript->group = group;
        p.transcript->show(group ? QStringLiteral("g-1") : kBob, kMe, shownDialogue(local.client()), {});
        QStringList reports;
        ReportDialog::setWatcher([&](const QString& kind, const QString& target, const QString& from, const QString& id) {
            reports.append(QStringList{kind, target, from, id}.join(' '));
        });
        p.transcript->follow(QUrl(QStringLiteral("#report39")));
        ReportDialog::setWatcher({});
        QTEST(reports, "reports");
    }

    void quote_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("excerpt");
        QTest::newRow("80 characters") << QString(80, QLatin1Char('a')) << QString(60, QLatin1Char('a'));
        QTest::newRow("cut before simplifying") << QString(QStringLiteral("   ") + QString(77, QLatin1Char('b')))
                                               << QString(57, QLatin1Char('b'));
        QTest::newRow("white space runs") << "a\n\n b\t c " << "a b c";
        QTest::newRow("a tag stays text") << "<b>bold</b> & <img src=x>" << "<b>bold</b> & <img src=x>";
        QTest::newRow("empty") << "" << "";
    }
    void quote()
    {
        QFETCH(QString, body);
        Panel p;
        p.transcript->show(kBob, kMe, {TestRecords::privateText(kBob, kMe, QStringLiteral("7"), body, {})}, {});
        p.transcript->follow(QUrl(QStringLiteral("#quote0")));
        QCOMPARE(p.transcript->quoteId, QStringLiteral("7"));
        QCOMPARE(p.transcript->quoteFrom, kBob);
        QVERIFY(p.quote->isVisible());
        QFETCH(QString, excerpt);
        // The HTML reader folds the ideographic space before the link into a plain one.
        QCOMPARE(p.quoteShown(), QStringLiteral("引用：%1 取消").arg(excerpt));
        QVERIFY(p.quote->text().endsWith(QStringLiteral("　<a href='#cancel'>取消</a>")));
        QVERIFY(!p.quote->text().contains(QStringLiteral("<b>")));

        // Another quote replaces it; the cancel link clears it.
        p.transcript->show(kBob, kMe,
                           {TestRecords::privateText(kBob, kMe, QStringLiteral("7"), body, {}),
                            TestRecords::privateText(kMe, kBob, QStringLiteral("8"), QStringLiteral("mine"), {})},
                           {});
        p.transcript->follow(QUrl(QStringLiteral("#quote1")));
        QCOMPARE(p.transcript->quoteId, QStringLiteral("8"));
        QCOMPARE(p.quoteShown(), QStringLiteral("引用：mine 取消"));
        Q_EMIT p.quote->linkActivated(QStringLiteral("#cancel"));
        QVERIFY(p.transcript->quoteId.isEmpty() && p.transcript->quoteFrom.isEmpty());
        QVERIFY(p.quote->isHidden());
        QVERIFY(p.quote->text().isEmpty());
    }

    // The main window sends with the quote and lets go of it only once the send was taken.
    void mainWindowSendsTheQuote_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("sent");
        QTest::newRow("sent") << "answer" << true;
        QTest::newRow("refused") << QString(8193, QLatin1Char('x')) << false;
    }
    void mainWindowSendsTheQuote()
    {
        QFETCH(QString, typed);
        QFETCH(bool, sent);
        WindowSession s;
        Transcript* transcript = openChat(s, QStringLiteral("first"));
        QVERIFY(transcript);
        QTRY_COMPARE(transcript->shownRecords().size(), 1);
        const QString quotedId = text(transcript->shownRecords().at(0).toObject(), "id");
        transcript->follow(QUrl(QStringLiteral("#quote0")));
        auto* label = s.find<QLabel>("privateQuote");
        QVERIFY(!label->isHidden());

        s.find<QTextEdit>("messageEditor")->setPlainText(typed);
        s.find<QPushButton>("sendButton")->click();
        if (!sent) {
            QCOMPARE(transcript->quoteId, quotedId);
            QVERIFY(!label->isHidden());
            return;
        }
        QVERIFY(transcript->quoteId.isEmpty() && transcript->quoteFrom.isEmpty());
        QVERIFY(label->isHidden());
        QTRY_VERIFY(s.client.accountStore().value(QStringLiteral("outbox")).toArray().isEmpty());
        QVERIFY(FriendPair::sync(s.pair.bob));
        const QJsonObject got = s.pair.bob.client.messages().last().toObject();
        QCOMPARE(text(got, "text"), typed);
        QCOMPARE(text(got, "quoteFrom"), s.pair.bob.uid);
        QCOMPARE(text(got, "quoteId"), quotedId);
        QCOMPARE(text(got, "quoteText"), QStringLiteral("first"));
    }

    // Alice reacts in her window and takes it back; Bob's transcript follows both.
    void reactionReachesThePeer()
    {
        WindowSession s;
        Transcript* transcript = openChat(s, QStringLiteral("hi"));
        QVERIFY(transcript);
        QTRY_COMPARE(transcript->shownRecords().size(), 1);

        Panel bobs;
        bobs.transcript->client = &s.pair.bob.client;
        for (const QString& expected : {QStringLiteral("hi 👍 × 1"), QStringLiteral("hi")}) {
            Modals modals;
            transcript->follow(QUrl(QStringLiteral("#react0")));
            QCOMPARE(modals.seen, QStringList{"表情回应"});
            QTRY_VERIFY(s.client.accountStore().value(QStringLiteral("outbox")).toArray().isEmpty());
            QVERIFY(s.refreshed()); // her own view folds her reaction in
            QVERIFY(FriendPair::sync(s.pair.bob));
            bobs.transcript->show(s.pair.alice.uid, s.pair.bob.uid, s.pair.bob.client.messages(), {});
            QCOMPARE(bobs.body(0), expected);
        }
    }

    // Alice withdraws her message from her window; both transcripts show the placeholder.
    void recallReachesBothSides()
    {
        WindowSession s;
        Transcript* transcript = openChat(s);
        QVERIFY(transcript);
        s.find<QTextEdit>("messageEditor")->setPlainText(QStringLiteral("oops"));
        s.find<QPushButton>("sendButton")->click();
        QTRY_VERIFY(s.client.accountStore().value(QStringLiteral("outbox")).toArray().isEmpty());
        QTRY_COMPARE(transcript->shownRecords().size(), 1);
        QVERIFY(FriendPair::sync(s.pair.bob));
        QCOMPARE(text(s.pair.bob.client.messages().last().toObject(), "text"), QStringLiteral("oops"));

        Modals modals;
        transcript->follow(QUrl(QStringLiteral("#recall0")));
        QCOMPARE(modals.seen, QStringList{"撤回消息"});
        QTRY_COMPARE(text(transcript->shownRecords().at(0).toObject(), "status"), QStringLiteral("retracted"));
        const auto placeholder = [](QTextBrowser* view) { return view->toPlainText().contains(QStringLiteral("消息已撤回")); };
        QVERIFY(placeholder(s.find<QTextBrowser>("conversationBar")));
        QVERIFY(!s.find<QTextBrowser>("conversationBar")->toPlainText().contains(QStringLiteral("oops")));

        QVERIFY(FriendPair::sync(s.pair.bob));
        Panel bobs;
        bobs.transcript->show(s.pair.alice.uid, s.pair.bob.uid, s.pair.bob.client.messages(), {});
        QCOMPARE(bobs.body(0), QStringLiteral("消息已撤回"));
    }
    // Bob plays Alice's voice message from its row: downloaded once behind the progress dialog,
    // paused and resumed in place, marked heard once, stopped when she withdraws it.
    void voicePlaysInline()
    {
        VoiceChat c;
        QVERIFY(c.ready());
        Transcript& t = *c.bobs.transcript;
        QVERIFY(c.page().contains(QStringLiteral("未听")));
        int marks = 0;
        QJsonObject heard;
        connect(&c.pair.bob.client, &ChatClient::changed, this, [&] {
            const QJsonObject now = c.pair.bob.client.accountStore().value(QStringLiteral("heardVoice")).toObject();
            if (now != heard)
                ++marks;
            heard = now;
        });
        Modals modals;
        modals.leaveOthers = true; // the download dialog closes itself once the file is verified
        t.follow(QUrl(QStringLiteral("#media0")));
        QCOMPARE(modals.seen, QStringList{"下载并验证附件"});
        QCOMPARE(t.loadedVoice(), c.blob);
        const QString folder = t.voiceFolder();
        QVERIFY(QFileInfo(folder + QStringLiteral("/voice.wav")).isFile());
        QCOMPARE(folder, c.downloadFolder());
        QMediaPlayer* player = c.player();
        QVERIFY(player && player->audioOutput());
        QCOMPARE(player->source(), QUrl::fromLocalFile(folder + QStringLiteral("/voice.wav")));
        if (!TestAudio::haveOutput()) {
            t.stopVoice();
            QVERIFY(!QFileInfo::exists(folder));
            QSKIP(TestAudio::noDevices());
        }
        QTRY_COMPARE(player->playbackState(), QMediaPlayer::PlayingState);
        QTRY_VERIFY(player->position() > 300);
        QVERIFY(c.pair.bob.client.heardVoice(c.blob));
        QCOMPARE(marks, 1);
        QTRY_VERIFY(c.page().contains(QStringLiteral("Ⅱ")));
        QVERIFY(!c.page().contains(QStringLiteral("未听")));

        const qsizetype fetched = c.pair.server.hooks().requests(QStringLiteral("blob_get")).size();
        t.follow(QUrl(QStringLiteral("#media0")));
        QTRY_COMPARE(player->playbackState(), QMediaPlayer::PausedState);
        QTRY_VERIFY(c.page().contains(QStringLiteral("▶")));
        t.follow(QUrl(QStringLiteral("#media0")));
        QTRY_COMPARE(player->playbackState(), QMediaPlayer::PlayingState);
        QCOMPARE(modals.seen.size(), 1);
        QCOMPARE(c.pair.server.hooks().requests(QStringLiteral("blob_get")).size(), fetched);
        QCOMPARE(t.loadedVoice(), c.blob);
        QCOMPARE(marks, 1);

        c.pair.alice.client.retractText(c.id);
        QTRY_COMPARE(text(c.pair.alice.record(c.pair.alice.uid, c.id), "status"), QStringLiteral("retracted"));
        QVERIFY(FriendPair::sync(c.pair.bob));
        QTRY_VERIFY(t.loadedVoice().isEmpty());
        QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(c.page().contains(QStringLiteral("消息已撤回")));
    }

    // The download dialog is modal: what the transcript shows afterwards decides.
    void voiceDroppedWhenTheViewMovedOn_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("plays");
        QTest::newRow("nothing changed") << "" << true;
        QTest::newRow("another conversation") << "conversation" << false;
        QTest::newRow("another account") << "account" << false;
    }
    void voiceDroppedWhenTheViewMovedOn()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, plays);
        VoiceChat c;
        QVERIFY(c.ready());
        Transcript& t = *c.bobs.transcript;
        Modals modals;
        modals.leaveOthers = true;
        modals.during = [&](QDialog&) {
            if (meanwhile == QLatin1String("conversation")) {
                c.open = QStringLiteral("u-carol");
                c.render();
            } else if (meanwhile == QLatin1String("account")) {
                c.own = QStringLiteral("u-other");
                c.render();
            }
        };
        t.follow(QUrl(QStringLiteral("#media0")));
        QCOMPARE(modals.seen, QStringList{"下载并验证附件"});
        QCOMPARE(text(c.pair.bob.client.transferRecord(c.blob), "status"), QStringLiteral("complete"));
        QCOMPARE(t.loadedVoice().isEmpty(), !plays);
        QCOMPARE(QFileInfo::exists(c.downloadFolder()), plays);
        QCOMPARE(c.player()->source().isEmpty(), !plays);
    }

    // What the media backend says about a file it cannot play reaches the user as text.
    void voicePlayerErrorShownAsText()
    {
        VoiceChat c;
        QVERIFY(c.ready(QByteArray("RIFF<b>not a recording</b>").repeated(64)));
        Modals modals;
        modals.leaveOthers = true;
        QString said;
        Qt::TextFormat format = Qt::RichText;
        modals.during = [&](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                said = box->text();
                format = box->textFormat();
            }
        };
        c.bobs.transcript->follow(QUrl(QStringLiteral("#media0")));
        QCOMPARE(c.bobs.transcript->loadedVoice(), c.blob);
        // The backend may report one bad file more than once; each report is a box of its own.
        QTRY_VERIFY(modals.seen.size() >= 2);
        QCOMPARE(modals.seen.first(), QStringLiteral("下载并验证附件"));
        for (const QString& title : modals.seen.mid(1))
            QCOMPARE(title, QStringLiteral("播放语音"));
        QVERIFY2(said.startsWith(QStringLiteral("无法播放：")) && said.size() > 5, qPrintable(said));
        QCOMPARE(format, Qt::PlainText);
        // The row says it as well, and offers to play again.
        QTRY_VERIFY(c.page().contains(said));
        QVERIFY(c.page().contains(QStringLiteral("▶")) && c.page().contains(QStringLiteral("播放语音")));
        QVERIFY(!c.page().contains(QStringLiteral("暂停语音")));
        QCOMPARE(c.player()->playbackState(), QMediaPlayer::StoppedState);
    }

    // On a machine without sound nothing pretends to play: the row says why. Runs in the
    // -noaudio entry.
    void voiceWithoutAnOutput()
    {
        if (TestAudio::haveOutput())
            QSKIP(TestAudio::devicesPresent());
        VoiceChat c;
        QVERIFY(c.ready());
        Modals modals;
        modals.leaveOthers = true;
        for (int attempt = 0; attempt < 2; ++attempt) {
            c.bobs.transcript->follow(QUrl(QStringLiteral("#media0")));
            QTRY_VERIFY(c.page().contains(QStringLiteral("无法播放：没有可用的音频输出设备。")));
            QVERIFY(c.page().contains(QStringLiteral("播放语音")) && !c.page().contains(QStringLiteral("暂停语音")));
            QCOMPARE(c.player()->playbackState(), QMediaPlayer::StoppedState);
            QVERIFY(!c.pair.bob.client.heardVoice(c.blob));
        }
        // One download for both attempts; no box on top of the row.
        QCOMPARE(modals.seen, QStringList{"下载并验证附件"});
    }

    // Nothing to play, nothing left behind.
    void voiceNotPlayed_data()
    {
        QTest::addColumn<bool>("withClient");
        QTest::addColumn<QString>("blob");
        QTest::addColumn<QStringList>("dialogs");
        QTest::newRow("no client") << false << QString(32, QLatin1Char('b')) << QStringList();
        QTest::newRow("no blob") << true << QString() << QStringList();
        QTest::newRow("download cancelled") << true << QString(32, QLatin1Char('b')) << QStringList{"下载并验证附件"};
    }
    void voiceNotPlayed()
    {
        QFETCH(bool, withClient);
        QFETCH(QString, blob);
        QJsonObject attachment{{"kind", "voice"}, {"name", "voice.wav"}, {"size", 44}};
        if (!blob.isEmpty())
            attachment.insert("blob", blob);
        Local local({TestRecords::privateText(kBob, kMe, QStringLiteral("v"), QStringLiteral("voice.wav"),
                                          {{"seq", 1}, {"attachment", attachment}})});
        Panel p;
        if (withClient)
            p.transcript->client = &local.client();
        p.transcript->show(kBob, kMe, local.client().messages(), {});
        Modals modals; // closes the download dialog: the user cancelled it
        p.transcript->follow(QUrl(QStringLiteral("#media0")));
        QTEST(modals.seen, "dialogs");
        QVERIFY(p.transcript->loadedVoice().isEmpty());
        QVERIFY(p.transcript->voiceFolder().isEmpty());
        auto* player = p.transcript->findChild<QMediaPlayer*>(QStringLiteral("inlineVoicePlayer"));
        QCOMPARE(player != nullptr, withClient && !blob.isEmpty());
        if (player)
            QVERIFY(player->source().isEmpty());
        const QJsonObject record = local.client().transferRecord(blob);
        QCOMPARE(record.isEmpty(), modals.seen.isEmpty());
        if (!record.isEmpty()) {
            QCOMPARE(text(record, "status"), QStringLiteral("cancelled"));
            QVERIFY(!QFileInfo::exists(QFileInfo(text(record, "target")).absolutePath()));
        }
    }
};

ZENDRA_PRIVATE_HOME_TEST_MAIN(TestTranscriptActions)
#include "tst_transcriptactions.moc"
