#include "core/chatclient.h"
#include "groupui/reportdialog.h"
#include "tests/support/accounts.h"
#include "tests/support/blobpeers.h"
#include "tests/support/clientrequests.h"
#include "tests/support/files.h"
#include "tests/support/modal.h"
#include "tests/support/moderation.h"
#include "tests/support/pictures.h"
#include "tests/support/records.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

namespace {

using BlobTest::text;

const QString kTitle = QStringLiteral("举报用户或群");
const QString kTooMuch = QStringLiteral("请减少所选消息，最多 8 条、正文合计 64 KiB。");

// The dialog's widgets by their object names, and what they show.
struct Dialog {
    QDialog* d = nullptr;

    template<class W>
    W* at(const char* name) const
    {
        return d->findChild<W*>(QLatin1String(name));
    }
    QComboBox* target() const { return at<QComboBox>("reportTarget"); }
    QLineEdit* reason() const { return at<QLineEdit>("reportReason"); }
    QListWidget* evidence() const { return at<QListWidget>("reportEvidence"); }
    QComboBox* files() const { return at<QComboBox>("reportAttachments"); }
    QPushButton* include() const { return at<QPushButton>("includeReportFile"); }
    QPushButton* remove() const { return at<QPushButton>("removeReportFile"); }
    QPushButton* submit() const { return at<QPushButton>("submitReport"); }
    QString status() const { return at<QLabel>("reportStatus")->text(); }
    QJsonObject record() const
    {
        return QJsonDocument::fromJson(at<QPlainTextEdit>("reportPreview")->toPlainText().toUtf8()).object();
    }
    // The ids of the checked messages, in list order.
    QStringList checked() const
    {
        QStringList out;
        for (int i = 0; i < evidence()->count(); ++i)
            if (evidence()->item(i)->checkState() == Qt::Checked)
                out.append(text(evidence()->item(i)->data(Qt::UserRole).toJsonObject(), "id"));
        return out;
    }
    void check(const QString& id, bool on) const
    {
        for (int i = 0; i < evidence()->count(); ++i)
            if (text(evidence()->item(i)->data(Qt::UserRole).toJsonObject(), "id") == id)
                evidence()->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    // Shows the file of that message in the picker; false when it is not offered.
    bool pick(const QString& id) const
    {
        for (int i = 0; i < files()->count(); ++i)
            if (text(files()->itemData(i).toJsonObject(), "id") == id) {
                files()->setCurrentIndex(i);
                return true;
            }
        return false;
    }
    bool attach(const QString& id) const
    {
        if (!pick(id) || !include()->isEnabled())
            return false;
        include()->click(); // runs the download's own dialog to its end
        return remove()->isEnabled();
    }
    QStringList targets() const
    {
        QStringList out;
        for (int i = 0; i < target()->count(); ++i) {
            const QJsonObject data = target()->itemData(i).toJsonObject();
            out.append(text(data, "kind") + u' ' + text(data, "target"));
        }
        return out;
    }
};

// The private folder of report copies under this test's temporary location, or empty.
QString reportFolder()
{
    const QStringList found = QDir::temp().entryList({QStringLiteral("zendra-report-*")}, QDir::Dirs | QDir::Hidden);
    return found.size() == 1 ? QDir::temp().filePath(found.first()) : QString();
}

// Alice among three friends and a group, with stored files of Bob's she can download; a main
// window to open the dialog over.
struct Reporting {
    BlobTest::Fixture f;
    QMainWindow window;
    DirectPeer& alice = f.g.alice;
    QString bob = f.g.bob.uid;
    QJsonArray history;

    // A text of Bob's to Alice, or of hers to him, in her history and on the server.
    void say(const QString& from, const QString& id, const QString& body, const QJsonObject& more = {})
    {
        const QString to = from == alice.uid ? bob : alice.uid;
        history.append(TestRecords::privateText(from, to, id, body, TestRecords::merged({{"seq", history.size() + 1}}, more)));
        ModerationFixture::carried(f.g.server, from, to, id);
    }
    // A file of Bob's to Alice with this content, stored on the server; its manifest.
    QJsonObject sendFile(const QString& id, const QByteArray& bytes, const QString& body = QString(),
                         const QString& name = QStringLiteral("notes.txt"))
    {
        QJsonObject manifest = ModerationFixture::manifestFor(bytes);
        manifest.insert("name", name);
        if (!ModerationFixture::storeFile(f.g.server, manifest, bytes, bob, false, alice.uid, id))
            return {};
        say(bob, id, body, {{"attachment", manifest}});
        return manifest;
    }
    // Makes the history Alice's and tells the screens.
    void commit()
    {
        alice.access.setStoreMember("messages", history);
        Q_EMIT alice.client.changed();
    }

    // Opens the dialog and runs `act` inside it; a dialog `act` left open is cancelled. False
    // when the dialog never came.
    bool open(const QString& kind, const QString& target, const QString& from, const QString& id,
              const std::function<void(Dialog&)>& act)
    {
        commit();
        bool ran = false;
        whenDialog(kTitle, [&](QDialog* d) {
            ran = true;
            Dialog dialog{d};
            act(dialog);
            if (d->isVisible())
                d->reject();
        });
        openReport(window, alice.client, kind, target, from, id);
        stopModalWatchers();
        return ran;
    }
};

QJsonObject fileOf(const QJsonObject& manifest)
{
    QJsonObject file;
    for (const char* key : {"blob", "name", "mime", "size", "sha256"})
        file.insert(key, manifest.value(key));
    return file;
}

QJsonObject entry(const QString& from, const QString& id, const QString& body, const QJsonObject& file = {})
{
    QJsonObject out{{"from", from}, {"id", id}, {"text", body}};
    if (!file.isEmpty())
        out.insert("attachment", file);
    return out;
}

}

class TestReportDialog : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(sodium_init() >= 0);
        QVERIFY(m_temp.isValid());
        // Copies of evidence land here, apart from any other test's.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    }
    void cleanup() { stopModalWatchers(); }

    // End to end: Bob's two texts and a file reach Alice; she reports him with both texts and
    // the file, downloaded through the dialog. The server stores exactly those items, the file
    // sealed with its key, under a fresh 36-character id, and Alice hears the receipt.
    void reportReachesTheServer()
    {
        Reporting r;
        QVERIFY(r.f.ok);
        DirectPeer& bob = r.f.g.bob;
        for (const char* body : {"one", "two"})
            QVERIFY(bob.client.sendText(r.alice.uid, QString::fromLatin1(body), QString(), QString()));
        QVERIFY(QTest::qWaitFor([&] { return bob.outbox().isEmpty(); }, 10000));
        const QByteArray bytes = BlobTest::pattern(3000);
        const BlobTest::Fixture::Sent sent = r.f.upload(bob, r.alice, false, bytes);
        QVERIFY(!sent.blob.isEmpty());
        QJsonObject one, two, file; // as stored: the file's key is the store's alone
        for (const QJsonValue& v : r.alice.client.accountStore().value("messages").toArray()) {
            const QJsonObject m = v.toObject();
            if (text(m, "text") == "one")
                one = m;
            if (text(m, "text") == "two")
                two = m;
            if (text(m, "id") == sent.id)
                file = m;
        }
        QVERIFY(!one.isEmpty() && !two.isEmpty() && !file.isEmpty());
        r.history = r.alice.client.accountStore().value("messages").toArray();

        QSignalSpy submitted(&r.alice.client, &ChatClient::reportSubmitted);
        QVERIFY(r.open("user", bob.uid, bob.uid, text(one, "id"), [&](Dialog& d) {
            d.check(text(two, "id"), true);
            QVERIFY(d.attach(sent.id));
            d.reason()->setText("  harassment  ");
            QVERIFY(d.submit()->isEnabled());
            // A picture of the filled dialog for a person to look at, when asked for.
            if (const QString shots = qEnvironmentVariable("ZENDRA_SHOTS"); !shots.isEmpty())
                QVERIFY(d.d->grab().save(QDir(shots).filePath("report-dialog.png")));
            d.submit()->click();
        }));
        QVERIFY(submitted.wait(10000));
        const QList<QJsonObject> sentReports = r.f.g.server.hooks().requests("report");
        QCOMPARE(sentReports.size(), 1);
        const QString id = text(sentReports.first(), "id");
        QCOMPARE(id.size(), 36);
        QVERIFY(QUuid::fromString(id).version() == QUuid::Random && id == id.toLower());
        const QJsonObject submission = sentReports.first().value("submission").toObject();
        QCOMPARE(text(submission, "reason"), QStringLiteral("harassment"));
        QCOMPARE(text(submission, "target"), bob.uid);
        const QJsonObject manifest = file.value("attachment").toObject();
        QJsonObject sealed = fileOf(manifest);
        sealed.insert("mode", "sealed_blob");
        sealed.insert("key", manifest.value("key"));
        sealed.insert("chunkBytes", Attachments::chunkBytes(manifest));
        const QJsonArray expected{entry(bob.uid, text(one, "id"), "one"), entry(bob.uid, text(two, "id"), "two"),
                                  entry(bob.uid, sent.id, "", sealed)};
        QCOMPARE(submission.value("evidence").toArray(), expected);
        const QJsonObject stored = Moderation::find(r.f.g.server.state(), submitted.first().at(0).toString());
        QCOMPARE(stored.value("submission").toObject().value("evidence").toArray(), expected);
        QCOMPARE(reportFolder(), QString());
    }

    // Each account or group once, at its first place, never the own account; opened from the Help
    // menu the picker is free, opened for a target it is fixed on it.
    void targets()
    {
        Reporting r;
        QVERIFY(r.f.ok);
        const QString second = GroupFixture::make(r.f.g.server, r.bob, {r.alice.uid, r.f.g.carol.uid});
        QVERIFY(GroupPeers::sync(r.alice) && r.alice.client.groups().size() == 2);
        QStringList expected;
        for (const QJsonValue& row : r.alice.client.friends())
            expected.append("user " + text(row.toObject(), "uid"));
        for (const QJsonValue& g : r.alice.client.groups())
            expected.append("group " + text(g.toObject(), "gid"));
        QCOMPARE(expected.size(), 4);
        QVERIFY(r.open("", "", "", "", [&](Dialog& d) {
            QCOMPARE(d.targets(), expected);
            QVERIFY(d.target()->isEnabled());
            QCOMPARE(d.target()->currentIndex(), 0);
            QVERIFY(d.target()->currentText().startsWith(QStringLiteral("用户 · ")));
        }));
        QVERIFY(r.open("group", second, "", "", [&](Dialog& d) {
            QCOMPARE(d.targets(), expected);
            QVERIFY(!d.target()->isEnabled());
            QCOMPARE(d.target()->currentText(), QStringLiteral("群 · %1 (%2)").arg(GroupPeers::listed(r.alice, second)["name"].toString(), second));
        }));
        // A target none of the lists knows joins at the end, named by itself.
        QVERIFY(r.open("user", "100000000009", "", "", [&](Dialog& d) {
            QCOMPARE(d.targets(), expected + QStringList{"user 100000000009"});
            QCOMPARE(d.target()->currentText(), QStringLiteral("用户 · 100000000009 (100000000009)"));
        }));
    }

    // Without anyone to report: only the reporter, the reason and no evidence, and no way to send.
    void nobodyToReport()
    {
        TestServer server;
        DirectPeer dave{server, QStringLiteral("dave")};
        QVERIFY(FriendPair::sync(dave));
        QMainWindow window;
        bool ran = false;
        whenDialog(kTitle, [&](QDialog* raw) {
            ran = true;
            Dialog d{raw};
            d.reason()->setText("spam");
            QCOMPARE(d.target()->count(), 0);
            QCOMPARE(d.record(), (QJsonObject{{"reporter", dave.uid}, {"reason", "spam"}, {"evidence", QJsonArray()}}));
            QCOMPARE(d.status(), QStringLiteral("已选 0 条"));
            QVERIFY(!d.submit()->isEnabled());
            raw->reject();
        });
        openReport(window, dave.client, "", "", "", "");
        QVERIFY(ran);
        // Signed out, nothing shows.
        dave.client.clearSession();
        ran = false;
        openReport(window, dave.client, "", "", "", "");
        QVERIFY(!ran);
    }

    // Opened from a message: that message alone starts checked. Refills keep what the user
    // checked and unchecked, and the scroll position; rows not yet accepted or withdrawn, and
    // other conversations, are not offered; a long text shows its first 80 characters.
    void evidenceList()
    {
        Reporting r;
        QVERIFY(r.f.ok);
        const QString a = r.alice.uid;
        const QString longText = QString(100, u'长');
        r.say(r.bob, "m1", "first");
        r.say(a, "m2", "mine");
        r.say(r.bob, "m3", longText);
        r.say(r.bob, "m4", "unsent", {{"seq", 0}});
        r.say(r.bob, "m5", "gone", {{"status", "retracted"}});
        r.history.append(TestRecords::privateText(r.f.g.carol.uid, a, "c1", "carol's", {{"seq", 90}}));
        for (int i = 0; i < 60; ++i)
            r.say(r.bob, QStringLiteral("n%1").arg(i), QStringLiteral("filler %1").arg(i));
        QVERIFY(r.open("user", r.bob, r.bob, "m3", [&](Dialog& d) {
            QVERIFY(!d.target()->isEnabled());
            QCOMPARE(d.checked(), QStringList{"m3"});
            QCOMPARE(d.evidence()->count(), 63);
            QCOMPARE(d.evidence()->item(0)->text(), QStringLiteral("%1 · first").arg(r.bob));
            QCOMPARE(d.evidence()->item(1)->text(), QStringLiteral("我 · mine"));
            QCOMPARE(d.evidence()->item(2)->text(), QStringLiteral("%1 · %2").arg(r.bob, QString(80, u'长')));
            QCOMPARE(d.record()["evidence"].toArray(), (QJsonArray{entry(r.bob, "m3", longText)}));
            d.check("m3", false);
            d.check("m2", true);
            d.evidence()->verticalScrollBar()->setValue(d.evidence()->verticalScrollBar()->maximum() / 2);
            const int scroll = d.evidence()->verticalScrollBar()->value();
            QVERIFY(scroll > 0);
            r.say(r.bob, "m9", "later");
            r.commit();
            QCOMPARE(d.evidence()->count(), 64);
            QCOMPARE(d.checked(), QStringList{"m2"});
            QCOMPARE(d.evidence()->verticalScrollBar()->value(), scroll);
            QCOMPARE(d.record()["evidence"].toArray(), (QJsonArray{entry(a, "m2", "mine")}));
        }));
    }

    // The record's limits, each shown by the status and the submit button: entries, the bytes
    // of the texts, and the compact record's bytes.
    void limits_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("textBytes"); // of all checked texts together; 0: short texts
        QTest::addColumn<int>("recordBytes"); // of the compact record; 0: as it comes
        QTest::addColumn<bool>("fits");
        QTest::newRow("8 entries") << 8 << 0 << 0 << true;
        QTest::newRow("9 entries") << 9 << 0 << 0 << false;
        QTest::newRow("65536 bytes of text") << 8 << 65536 << 0 << true;
        QTest::newRow("65537 bytes of text") << 8 << 65537 << 0 << false;
        QTest::newRow("a record of 94000 bytes") << 1 << 0 << 94000 << true;
        QTest::newRow("a record of 94001 bytes") << 1 << 0 << 94001 << false;
    }
    void limits()
    {
        QFETCH(int, count);
        QFETCH(int, textBytes);
        QFETCH(int, recordBytes);
        QFETCH(bool, fits);
        Reporting r;
        QVERIFY(r.f.ok);
        QStringList bodies;
        for (int i = 0; i < count; ++i)
            bodies.append(QStringLiteral("t%1").arg(i));
        if (textBytes > 0) { // one byte each but the first, which takes the rest
            for (int i = 1; i < count; ++i)
                bodies[i] = QStringLiteral("x");
            bodies[0] = QString(textBytes - (count - 1), u'y');
        }
        if (recordBytes > 0) {
            // A control character is one byte of text and six of JSON: the text stays small.
            const QJsonObject bare{{"kind", "user"}, {"target", r.bob}, {"reporter", r.alice.uid}, {"reason", "spam"},
                                   {"evidence", QJsonArray{entry(r.bob, "t0", "")}}};
            const int room = recordBytes - int(QJsonDocument(bare).toJson(QJsonDocument::Compact).size());
            bodies[0] = QString(room / 6, QChar(1)) + QString(room % 6, u'z');
        }
        for (int i = 0; i < count; ++i)
            r.say(r.bob, QStringLiteral("t%1").arg(i), bodies.at(i));
        QVERIFY(r.open("user", r.bob, "", "", [&](Dialog& d) {
            d.reason()->setText("spam");
            for (int i = 0; i < count; ++i)
                d.check(QStringLiteral("t%1").arg(i), true);
            if (recordBytes > 0)
                QCOMPARE(int(QJsonDocument(d.record()).toJson(QJsonDocument::Compact).size()), recordBytes);
            QCOMPARE(d.status(), fits ? QStringLiteral("已选 %1 条").arg(count) : kTooMuch);
            QCOMPARE(d.submit()->isEnabled(), fits);
            d.reason()->clear();
            QVERIFY(!d.submit()->isEnabled());
        }));
    }

    // A file joins the entry of its message's text, or stands alone with an empty text; at eight
    // files the ninth cannot be attached; a removed file leaves the record and its copy goes.
    void files()
    {
        Reporting r;
        QVERIFY(r.f.ok);
        QList<QJsonObject> manifests;
        manifests.append(r.sendFile("f0", "plain words", "about this"));
        for (int i = 1; i < 9; ++i)
            manifests.append(r.sendFile(QStringLiteral("f%1").arg(i), QByteArray("file ") + QByteArray::number(i)));
        for (const QJsonObject& m : manifests)
            QVERIFY(!m.isEmpty());
        QVERIFY(r.open("user", r.bob, "", "", [&](Dialog& d) {
            QCOMPARE(d.files()->count(), 9);
            QCOMPARE(d.files()->itemText(0), QStringLiteral("notes.txt · 11 字节"));
            d.check("f0", true);
            QVERIFY(d.attach("f0"));
            QVERIFY(d.attach("f1"));
            QCOMPARE(d.record()["evidence"].toArray(),
                     (QJsonArray{entry(r.bob, "f0", "about this", fileOf(manifests[0])), entry(r.bob, "f1", "", fileOf(manifests[1]))}));
            const QString folder = reportFolder();
            QVERIFY(!folder.isEmpty());
            QCOMPARE(TestFiles::modeOf(folder), 0700);
            QCOMPARE(TestFiles::modeOf(folder + u'/' + manifests[1]["blob"].toString()), 0600);
            for (int i = 2; i < 8; ++i)
                QVERIFY(d.attach(QStringLiteral("f%1").arg(i)));
            QVERIFY(d.pick("f8"));
            QVERIFY(!d.include()->isEnabled());
            QCOMPARE(d.status(), QStringLiteral("已选 8 条"));
            QVERIFY(d.pick("f1"));
            d.remove()->click();
            QVERIFY(!QFile::exists(folder + u'/' + manifests[1]["blob"].toString()));
            QCOMPARE(d.record()["evidence"].toArray().size(), 7);
            QVERIFY(d.pick("f8"));
            QVERIFY(d.include()->isEnabled());
        }));
        QCOMPARE(reportFolder(), QString());
    }

    // The bytes decide, not the name: a picture sent as "notes.txt" is refused with a plain-text
    // box and its copy deleted.
    void visualContentIsRefused()
    {
        Reporting r;
        QVERIFY(r.f.ok);
        const QJsonObject manifest = r.sendFile("p1", Pictures::encode(Pictures::filled(8, 8, Qt::red)));
        QVERIFY(!manifest.isEmpty());
        QString seen;
        Qt::TextFormat format = Qt::AutoText;
        QVERIFY(r.open("user", r.bob, "", "", [&](Dialog& d) {
            QVERIFY(d.pick("p1"));
            whenModal<QMessageBox>([&](QMessageBox* box) {
                seen = box->windowTitle() + u'|' + box->text();
                format = box->textFormat();
                box->button(QMessageBox::Ok)->click();
            });
            d.include()->click();
            QVERIFY(!d.remove()->isEnabled());
            QCOMPARE(d.record()["evidence"].toArray(), QJsonArray());
            QVERIFY(!QFile::exists(reportFolder() + u'/' + manifest["blob"].toString()));
        }));
        QCOMPARE(seen, QStringLiteral("举报材料|此文件的内容是图片或视频，不能作为举报附件。"));
        QCOMPARE(format, Qt::PlainText);
    }

    // Another target clears the marks and drops the first target's files with their copies;
    // coming back does not bring them back.
    void switchingTargets()
    {
        Reporting r;
        QVERIFY(r.f.ok);
        const QJsonObject manifest = r.sendFile("f1", "bob's file", "with a file");
        QVERIFY(!manifest.isEmpty());
        r.say(r.bob, "m2", "hello");
        QVERIFY(r.open("", "", "", "", [&](Dialog& d) {
            d.target()->setCurrentIndex(d.targets().indexOf("user " + r.bob));
            d.check("m2", true);
            QVERIFY(d.attach("f1"));
            const QString copy = reportFolder() + u'/' + manifest["blob"].toString();
            QVERIFY(QFile::exists(copy));
            d.target()->setCurrentIndex(d.targets().indexOf("user " + r.f.g.carol.uid));
            QVERIFY(!QFile::exists(copy));
            QCOMPARE(d.record()["evidence"].toArray(), QJsonArray());
            d.target()->setCurrentIndex(d.targets().indexOf("user " + r.bob));
            QCOMPARE(d.checked(), QStringList());
            QVERIFY(d.pick("f1"));
            QVERIFY(d.include()->isEnabled());
            QCOMPARE(d.record()["evidence"].toArray(), QJsonArray());
        }));
    }

    // The copies' folder is owner-only while the dialog runs and gone after each way out; only
    // a submit sends, and an account change closes the dialog without one.
    void copiesGoOnEveryWayOut_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("submit") << "submit";
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("window closed") << "close";
        QTest::newRow("account change") << "signOut";
    }
    void copiesGoOnEveryWayOut()
    {
        QFETCH(QString, way);
        Reporting r;
        QVERIFY(r.f.ok);
        const QJsonObject manifest = r.sendFile("f1", "evidence bytes");
        QVERIFY(!manifest.isEmpty());
        QSignalSpy submitted(&r.alice.client, &ChatClient::reportSubmitted);
        ClientRequests began(r.alice.client);
        bool closedByItself = false;
        QVERIFY(r.open("user", r.bob, "", "", [&](Dialog& d) {
            QVERIFY(d.attach("f1"));
            const QString folder = reportFolder();
            QCOMPARE(TestFiles::modeOf(folder), 0700);
            QCOMPARE(TestFiles::modeOf(folder + u'/' + manifest["blob"].toString()), 0600);
            d.reason()->setText("spam");
            if (way == "submit")
                d.submit()->click();
            if (way == "cancel")
                d.d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
            if (way == "close")
                d.d->close();
            if (way == "signOut")
                QVERIFY(Accounts::signOut(r.f.g.server, r.alice.client));
            closedByItself = !d.d->isVisible();
        }));
        QVERIFY(closedByItself);
        QCOMPARE(reportFolder(), QString());
        if (way == "submit") {
            QVERIFY(submitted.wait(10000));
        } else {
            QCOMPARE(began.begun("report"), 0);
        }
    }
};

QTEST_MAIN(TestReportDialog)
#include "tst_reportdialog.moc"
