/*
 * Walks the history menu through whole flows: exporting visible texts to an encrypted archive, and
 * opening an archive in a read-only viewer. The dialogs are modal, so trigger() returns only when
 * a flow has ended, and each step's handler arms the handler for the next dialog before it closes
 * its own. Handlers copy what the dialogs show into locals, and most checks run after trigger()
 * returns. Fixture provides signed-in peers and a window with the menu, whereas the viewer tests
 * use a bare client because reading needs no session.
 */
#include "conversation/historymenu.h"
#include "core/chatclient.h"
#include "messaging/historyarchive.h"
#include "tests/support/files.h"
#include "tests/support/grouppeers.h"
#include "tests/support/modal.h"
#include "tests/support/records.h"
#include "tests/support/testclock.h"
#include "tests/support/uisettings.h"

#include <QDirIterator>
#include <QFileDialog>
#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QRegularExpression>
#include <QtTest>
#include <QtWidgets>

#include <optional>

namespace {

// %1 is the number of rows and %2 the path. Both are filled by one arg() call, so a path that
// itself contains a percent sequence is not expanded again.
const QString boxTemplate = QStringLiteral("文件含 %1 条可见聊天记录，可能包括联系人和文件名。备份文件和恢复密钥一起泄露会让他人读到这些信息。请分开保存。\n"
                                           "保存位置：%2");

// Whole rows are compared, so an extra or missing key in the exported object fails a test.
QJsonObject row(const QString& from, const QString& to, bool group, const QString& text)
{
    return {{"from", from}, {"to", to}, {"group", group}, {"text", text}};
}

// The format starts as AutoText, so a check for PlainText also fails when no box came up.
struct Shown {
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
};

// Closes the next message box after noting what it showed.
void noteMessageBox(Shown& shown)
{
    // Must be called before the action that opens the box, and `shown` has to outlive it.
    whenModal<QMessageBox>([&shown](QMessageBox* box) {
        shown = {box->windowTitle(), box->text(), box->textFormat()};
        box->accept();
    });
}

// Every message box that opens while it lives is noted and closed: for the roads that must end
// without one.
struct BoxWatch : ModalsShown {
    // File dialogs and key inputs are modal as well, but the filter lets them pass unrecorded.
    BoxWatch()
        : ModalsShown([](QWidget* modal) { return qobject_cast<QMessageBox*>(modal) != nullptr; })
    {
    }
};

// A copy of its own: the flow wipes the key's text in place when it ends, shared copies included.
QString copied(const QString& text)
{
    return QString(text.constData(), text.size());
}

QStringList listed(QListView* view)
{
    // Reads the model instead of the painted view, so rows scrolled out of sight count too.
    QStringList out;
    for (int i = 0; i < view->model()->rowCount(); ++i)
        out << view->model()->index(i, 0).data().toString();
    return out;
}

}

class TestHistoryMenu : public QObject {
    Q_OBJECT

    // Alice, Bob and Carol in one group; Alice's client drives a main window with the menu.
    struct Fixture {
        TempSettings settings;
        // Declared before the window, so the window and its menu are destroyed before the client
        // they use.
        GroupPeers peers;
        QMainWindow window;
        QTemporaryDir files;

        Fixture() { installHistoryMenu(window, peers.alice.client); }
        ChatClient& client() { return peers.alice.client; }
        QAction* exportAction() { return window.findChild<QAction*>("exportHistory"); }
        QAction* openAction() { return window.findChild<QAction*>("openHistory"); }
        QString target(const QString& name = QStringLiteral("out.zdhistory")) { return files.filePath(name); }
        // Records put straight into Alice's store, as if they had arrived.
        void store(const char* list, const QList<QJsonObject>& records)
        {
            // Appends to what is already stored, so messages that really arrived survive. A
            // missing list reads as an empty array.
            QJsonArray rows = peers.alice.access.store().value(QLatin1String(list)).toArray();
            for (const QJsonObject& r : records)
                rows.append(r);
            peers.alice.access.setStoreMember(QLatin1String(list), rows);
            // The write above goes around the client, so the notification that the menu and an
            // open key box react to is sent by hand.
            Q_EMIT client().changed();
        }
        // Returns an empty string on success and otherwise the step that failed, so comparing the
        // result with QString() names that step in the test output.
        QString bobsText(const QString& text)
        {
            if (!peers.bob.client.sendText(peers.alice.uid, text, {}, {}))
                return QStringLiteral("not queued");
            // Alice can fetch the text only after it has left Bob's outbox, so the sync waits for
            // that.
            if (!QTest::qWaitFor([&] { return peers.bob.outbox().isEmpty(); }, 10000))
                return QStringLiteral("not sent");
            return GroupPeers::sync(peers.alice) ? QString() : QStringLiteral("not synced");
        }
    };

    // Runs the export through the file dialog to the key box, where `act` decides.
    static void exportWith(Fixture& f, const QString& path, std::function<void(QMessageBox*)> act)
    {
        // The message box handler is armed from within the file dialog's handler, because the key
        // box follows directly once a path is accepted.
        answerFileDialog(path, [act](QFileDialog*) { whenModal<QMessageBox>(act); });
        f.exportAction()->trigger();
    }

private Q_SLOTS:
    void menuFollowsTheSession()
    {
        Fixture f;
        QVERIFY(f.peers.ready());
        QMenu* menu = f.window.findChild<QMenu*>("historyMenu");
        QVERIFY(menu);
        QCOMPARE(menu->title(), QStringLiteral("聊天记录"));
        QVERIFY(f.window.menuBar()->actions().contains(menu->menuAction()));
        QCOMPARE(menu->actions(), (QList<QAction*>{f.exportAction(), f.openAction()}));
        QCOMPARE(f.exportAction()->text(), QStringLiteral("备份可见文字消息…"));
        QCOMPARE(f.openAction()->text(), QStringLiteral("从加密备份读取…"));

        // Only a change notification moves it, whatever the session was at installation.
        QMainWindow other;
        // Installed while signed in, yet the action starts out disabled; it catches up on the
        // first change notification.
        installHistoryMenu(other, f.client());
        QAction* exporting = other.findChild<QAction*>("exportHistory");
        QVERIFY(!exporting->isEnabled());
        Q_EMIT f.client().changed();
        QVERIFY(exporting->isEnabled());
        QVERIFY(f.exportAction()->isEnabled());
        f.client().logout();
        QVERIFY(!exporting->isEnabled());
        // Reading an archive depends on no account, so this action stays enabled after sign-out.
        QVERIFY(other.findChild<QAction*>("openHistory")->isEnabled());
    }

    void exportsTheVisibleTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("folderVanishes");
        // Markup in the name has to appear literally in the boxes, which the plain text format
        // checks cover.
        QTest::newRow("saved") << QStringLiteral("<i>备份</i>.zdhistory") << false;
        QTest::newRow("folder removed before Save") << QStringLiteral("gone/out.zdhistory") << true;
    }
    void exportsTheVisibleTexts()
    {
        QFETCH(QString, name);
        QFETCH(bool, folderVanishes);
        Fixture f;
        QVERIFY(f.peers.ready());
        DirectPeer& alice = f.peers.alice;
        DirectPeer& bob = f.peers.bob;
        const QString path = f.target(name);
        // The name with markup needs this as well: its closing tag contains a slash, so the file
        // is really "i>.zdhistory" in a folder "<i>备份<".
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));

        // Bob writes to the group before anything private, and still comes last.
        QVERIFY(bob.client.sendGroupText(f.peers.gid, QStringLiteral("群里好"), {}, {}, {}));
        // Waiting here makes sure the group text has left before the private one is written, so
        // its last place in the export cannot come from the time of sending.
        QVERIFY(QTest::qWaitFor([&] { return bob.client.accountStore().value("groupOutbox").toArray().isEmpty(); }, 10000));
        QCOMPARE(f.bobsText(QStringLiteral("早上好")), QString());
        QVERIFY(alice.client.sendText(bob.uid, QStringLiteral("<b>晚上</b> 见"), {}, {}));
        // The retracted record and the one with empty text must not be exported, while the
        // attachment goes out as its text. Of five private records and one group message, four
        // rows remain.
        f.store("messages", {TestRecords::privateText(bob.uid, alice.uid, "r1", "withdrawn", {{"status", "retracted"}}),
                             TestRecords::privateText(bob.uid, alice.uid, "e1", "", {}),
                             TestRecords::privateText(bob.uid, alice.uid, "a1", "报告.pdf",
                                                  {{"attachment", QJsonObject{{"name", "报告.pdf"}, {"size", 12}}}})});
        // The group text reaches Alice separately, and exporting before it is there would give
        // three rows.
        QVERIFY(QTest::qWaitFor([&] { return f.client().groupMessages().size() == 1; }, 10000));
        const QJsonArray expected{row(bob.uid, alice.uid, false, "早上好"), row(alice.uid, bob.uid, false, "<b>晚上</b> 见"),
                                  row(bob.uid, alice.uid, false, "报告.pdf"), row(bob.uid, f.peers.gid, true, "群里好")};

        QString dialogTitle, proposed;
        QStringList filters;
        bool confirmsOverwrite = false;
        QString key;
        Shown keyBox;
        // The two button pointers are only compared as addresses after the box is gone, never
        // dereferenced.
        QAbstractButton* defaultButton = nullptr;
        QAbstractButton* cancel = nullptr;
        Qt::TextInteractionFlags keyFlags;
        Qt::TextFormat keyFormat = Qt::AutoText;
        bool saveEnabled = false;
        Shown result;
        answerFileDialog(path, [&](QFileDialog* d) {
            dialogTitle = d->windowTitle();
            proposed = d->selectedFiles().value(0);
            filters = d->nameFilters();
            confirmsOverwrite = d->acceptMode() == QFileDialog::AcceptSave && !d->testOption(QFileDialog::DontConfirmOverwrite);
            whenModal<QMessageBox>([&](QMessageBox* box) {
                keyBox = {box->windowTitle(), box->text(), box->textFormat()};
                // Copied while the box is open, since the key's text is wiped when the flow ends.
                key = copied(box->informativeText());
                defaultButton = box->defaultButton();
                cancel = box->button(QMessageBox::Cancel);
                // This is the object name Qt gives the informative label. Should it not be found,
                // keyFormat stays AutoText and the later check fails instead of passing unnoticed.
                if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel")) {
                    keyFlags = label->textInteractionFlags();
                    keyFormat = label->textFormat();
                }
                saveEnabled = box->button(QMessageBox::Save)->isEnabled();
                // The path has been accepted by now, so the write itself is what fails.
                if (folderVanishes)
                    QDir(QFileInfo(path).path()).removeRecursively();
                // Armed before the click, because the result box opens as a consequence of it.
                noteMessageBox(result);
                box->button(QMessageBox::Save)->click();
            });
        });
        f.exportAction()->trigger();

        QCOMPARE(dialogTitle, QStringLiteral("保存加密备份"));
        // Only the file name is compared; the proposed folder may differ between machines.
        QCOMPARE(QFileInfo(proposed).fileName(), QStringLiteral("Zendra.zdhistory"));
        QCOMPARE(filters, QStringList{QStringLiteral("Zendra 记录 (*.zdhistory)")});
        QVERIFY(confirmsOverwrite);
        QCOMPARE(keyBox.title, QStringLiteral("保存聊天记录前请妥善保管密钥"));
        QCOMPARE(keyBox.text, boxTemplate.arg(QString::number(4), path));
        QCOMPARE(keyBox.format, Qt::PlainText);
        // 43 characters is what 32 bytes take in the URL-safe Base64 alphabet without padding.
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(key).hasMatch());
        // With Cancel as the default, pressing Enter by reflex does not save before the key has
        // been noted.
        QVERIFY(defaultButton && defaultButton == cancel);
        QCOMPARE(keyFormat, Qt::PlainText);
        QVERIFY(keyFlags.testFlag(Qt::TextSelectableByMouse) && keyFlags.testFlag(Qt::TextSelectableByKeyboard));
        QVERIFY(saveEnabled);
        QCOMPARE(result.format, Qt::PlainText);

        if (folderVanishes) {
            QCOMPARE(result.title, QStringLiteral("备份失败"));
            QCOMPARE(result.text, QStringLiteral("备份写入失败，请检查目录权限和剩余空间。"));
            return;
        }
        QCOMPARE(result.title, QStringLiteral("备份已保存"));
        QCOMPARE(result.text, path);
        QJsonObject document;
        QString error;
        QVERIFY2(HistoryArchive::read(path, key, document, error), qPrintable(error));
        QCOMPARE(document.value("uid").toString(), alice.uid);
        QCOMPARE(document.value("server").toString(), f.client().endpointLabel());
        // Compares content and order together: private rows first, then the group row.
        QCOMPARE(document.value("rows").toArray(), expected);
        const QDateTime date = QDateTime::fromString(document.value("date").toString(), Qt::ISODate);
        QVERIFY(date.isValid() && date.timeSpec() == Qt::UTC);

        // The key was shown and nowhere else: not in the log, the profile or the settings.
        QVERIFY(QFileInfo::exists(alice.profile.path() + "/client.log"));
        for (const QString& folder : {alice.profile.path(), f.settings.path()}) {
            // Hidden files and subfolders are included, as settings or caches may sit in either.
            QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QByteArray bytes = file.readAll();
                QVERIFY2(!bytes.contains(key.toLatin1()), qPrintable(file.fileName()));
                // Searches for the UTF-16 form too, in which the 43 characters occupy 86 bytes
                // that the Latin-1 search above would miss.
                QVERIFY2(!bytes.contains(QByteArray(reinterpret_cast<const char*>(key.utf16()), key.size() * 2)),
                         qPrintable(file.fileName()));
            }
        }
    }

    void keyBoxFollowsNewMessages()
    {
        Fixture f;
        QVERIFY(f.peers.ready());
        QCOMPARE(f.bobsText(QStringLiteral("一")), QString());
        const QString path = f.target();
        QString before, after, key;
        Shown result;
        exportWith(f, path, [&](QMessageBox* box) {
            before = box->text();
            key = copied(box->informativeText());
            QCOMPARE(f.bobsText(QStringLiteral("二")), QString());
            // Keeps events running while the box is open until its text changes; the count has to
            // follow without the box being reopened.
            QTRY_VERIFY(box->text() != before);
            after = box->text();
            noteMessageBox(result);
            box->button(QMessageBox::Save)->click();
        });
        QCOMPARE(before, boxTemplate.arg(QStringLiteral("1"), path));
        QCOMPARE(after, boxTemplate.arg(QStringLiteral("2"), path));
        QCOMPARE(result.title, QStringLiteral("备份已保存"));
        QJsonObject document;
        QString error;
        QVERIFY(HistoryArchive::read(path, key, document, error));
        // The file holds the message that arrived while the box was open, so the saved rows agree
        // with the last count shown.
        QCOMPARE(document.value("rows").toArray().size(), 2);
        QCOMPARE(document.value("rows").toArray().last().toObject().value("text").toString(), QStringLiteral("二"));
    }

    void endsWithoutAFile_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("file dialog cancelled") << QStringLiteral("cancel file");
        QTest::newRow("key box cancelled") << QStringLiteral("cancel box");
        QTest::newRow("signed out while the key box is open") << QStringLiteral("sign out");
        QTest::newRow("rows expired before Save is handled") << QStringLiteral("expire quietly");
    }
    void endsWithoutAFile()
    {
        QFETCH(QString, road);
        // Created before the fixture, so the clock is in place while the session is set up and
        // outlives it.
        TestClock clock;
        Fixture f;
        QVERIFY(f.peers.ready());
        const qint64 soon = clock.seconds() + 60;
        f.store("messages", {TestRecords::privateText(f.peers.bob.uid, f.peers.alice.uid, "d1", "阅后即焚", {{"disappears", soon}})});
        QCOMPARE(f.client().messages().size(), 1);
        const QString path = f.target();
        // The key box is a message box as well, so the watch may start only once that box is open;
        // otherwise it would note and close it. It starts at once where no key box is expected.
        std::optional<BoxWatch> watch;
        bool closedItself = false;
        if (road == "cancel file") {
            watch.emplace();
            answerFileDialog(QString());
            f.exportAction()->trigger();
        } else {
            exportWith(f, path, [&](QMessageBox* box) {
                watch.emplace();
                if (road == "cancel box") {
                    box->button(QMessageBox::Cancel)->click();
                    return;
                }
                if (road == "sign out")
                    f.client().logout();
                if (road == "expire quietly") {
                    // The record runs out after 60 seconds and the clock moves 120, but no change
                    // is announced. Save is therefore still enabled, and handling the click has to
                    // find that no rows are left.
                    clock.advanceSeconds(120);
                    box->button(QMessageBox::Save)->click();
                    return;
                }
                // Only the sign-out road gets this far. The box must close by itself, as nobody
                // presses a button.
                Q_EMIT f.client().changed();
                closedItself = !box->isVisible();
            });
            if (road == "sign out")
                QVERIFY(closedItself);
        }
        // An engaged watch proves that the road was taken; without this, a handler that never ran
        // would pass the two checks below.
        QVERIFY(watch);
        QCOMPARE(watch->titles(), QStringList());
        QVERIFY(!QFile::exists(path));
    }

    void saveFollowsExpiry()
    {
        TestClock clock;
        Fixture f;
        QVERIFY(f.peers.ready());
        const qint64 soon = clock.seconds() + 60;
        f.store("messages", {TestRecords::privateText(f.peers.bob.uid, f.peers.alice.uid, "d1", "一", {{"disappears", soon}}),
                             TestRecords::privateText(f.peers.bob.uid, f.peers.alice.uid, "d2", "二", {{"disappears", soon}})});
        const QString path = f.target();
        // Starts as true so that the test fails if the handler never runs.
        bool enabledBefore = false, enabledAfter = true;
        QString text;
        exportWith(f, path, [&](QMessageBox* box) {
            enabledBefore = box->button(QMessageBox::Save)->isEnabled();
            // One second past the expiry of both records. Unlike after a sign-out, the box stays
            // open, now with a count of 0 and Save disabled.
            clock.advanceSeconds(61);
            Q_EMIT f.client().changed();
            enabledAfter = box->button(QMessageBox::Save)->isEnabled();
            text = box->text();
            box->button(QMessageBox::Cancel)->click();
        });
        QVERIFY(enabledBefore);
        QVERIFY(!enabledAfter);
        QCOMPARE(text, boxTemplate.arg(QStringLiteral("0"), path));
        QVERIFY(!QFile::exists(path));
    }

    void nothingToExport()
    {
        Fixture f;
        QVERIFY(f.peers.ready());
        Shown shown;
        // The only box expected is the notice itself; no file dialog is answered because none
        // should open.
        noteMessageBox(shown);
        f.exportAction()->trigger();
        QCOMPARE(shown.title, QStringLiteral("备份聊天记录"));
        QCOMPARE(shown.text, QStringLiteral("此设备还没有可备份的可见文字消息。"));
    }

    void viewerWhileSignedOut()
    {
        TempSettings settings;
        TempProfile profile;
        ChatClient client;
        QMainWindow window;
        installHistoryMenu(window, client);
        QTemporaryDir dir;
        const QString path = dir.filePath("x.zdhistory");
        const QString key = HistoryArchive::generateKey();
        QString error;
        // The rows cover a private text, a group text and one with markup and "%2", which must
        // reach the viewer unchanged and not be taken for a placeholder.
        const QJsonObject document{{"uid", "100000000042"},
                                   {"server", "[::1]:8443"},
                                   {"date", "2026-12-16T18:00:00Z"},
                                   {"rows", QJsonArray{row("100000000042", "100000000007", false, "你好"),
                                                       row("100000000007", "5f1c", true, "明天开会"),
                                                       row("100000000007", "100000000042", false, "<b>粗</b> %2 <img src=x>")}}};
        QVERIFY(HistoryArchive::save(path, key, document, error));

        QString fileTitle, inputTitle, inputLabel, inputStart, viewerTitle, header;
        QStringList filters, entries;
        // These start with values the checks reject, so a dialog or child widget that is not found
        // makes the test fail.
        QLineEdit::EchoMode echo = QLineEdit::Normal;
        Qt::TextFormat headerFormat = Qt::AutoText;
        QAbstractItemView::EditTriggers triggers = QAbstractItemView::AllEditTriggers;
        bool wraps = false;
        answerFileDialog(path, [&](QFileDialog* d) {
            fileTitle = d->windowTitle();
            filters = d->nameFilters();
            whenModal<QInputDialog>([&](QInputDialog* input) {
                inputTitle = input->windowTitle();
                inputLabel = input->labelText();
                inputStart = input->textValue();
                echo = input->textEchoMode();
                // The added newline mimics a key pasted together with its line end; the archive
                // must open all the same.
                input->setTextValue(key + u'\n');
                // Armed before accept(), since the viewer opens as soon as the key has been taken.
                whenModal<QDialog>([&](QDialog* viewer) {
                    viewerTitle = viewer->windowTitle();
                    if (auto* label = viewer->findChild<QLabel*>()) {
                        header = label->text();
                        headerFormat = label->textFormat();
                    }
                    if (auto* list = viewer->findChild<QListView*>("restoredHistory")) {
                        entries = listed(list);
                        triggers = list->editTriggers();
                        wraps = list->wordWrap();
                    }
                    // The viewer is modal and would keep trigger() from returning until it is
                    // closed.
                    viewer->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
                });
                input->accept();
            });
        });
        QVERIFY(window.findChild<QAction*>("openHistory")->isEnabled());
        window.findChild<QAction*>("openHistory")->trigger();

        QCOMPARE(fileTitle, QStringLiteral("打开加密备份"));
        QCOMPARE(filters, (QStringList{QStringLiteral("Zendra 记录 (*.zdhistory)"), QStringLiteral("所有文件 (*)")}));
        QCOMPARE(inputTitle, QStringLiteral("恢复聊天记录"));
        QCOMPARE(inputLabel, QStringLiteral("输入此备份的恢复密钥"));
        QCOMPARE(inputStart, QString());
        QCOMPARE(echo, QLineEdit::Password);
        QCOMPARE(viewerTitle, QStringLiteral("只读聊天记录"));
        QCOMPARE(header, QStringLiteral("[::1]:8443 · UID 100000000042 · 2026-12-16T18:00:00Z"));
        QCOMPARE(headerFormat, Qt::PlainText);
        // Each entry is sender, arrow and recipient, with the text on a second line. A group row
        // puts 群 before the id, so to = "5f1c" reads "→ 群 5f1c".
        QCOMPARE(entries, (QStringList{QStringLiteral("100000000042 → 100000000007\n你好"),
                                       QStringLiteral("100000000007 → 群 5f1c\n明天开会"),
                                       QStringLiteral("100000000007 → 100000000042\n<b>粗</b> %2 <img src=x>")}));
        QCOMPARE(triggers, QAbstractItemView::NoEditTriggers);
        QVERIFY(wraps);
    }

    void viewerRefuses_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty key") << QString() << QByteArray() << QStringLiteral("恢复密钥格式错误。");
        // This key is well formed but random, so it passes the format check and fails on the
        // archive itself.
        QTest::newRow("another key") << HistoryArchive::generateKey() << QByteArray()
                                     << QStringLiteral("恢复密钥不匹配，或备份文件已损坏。");
        QTest::newRow("not an archive") << QString() << QByteArray("<b>plain</b> text")
                                        << QStringLiteral("无法打开此版本的 Zendra 备份。");
    }
    void viewerRefuses()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        TempProfile profile;
        ChatClient client;
        QMainWindow window;
        installHistoryMenu(window, client);
        QTemporaryDir dir;
        const QString path = dir.filePath("x.zdhistory");
        QString ignored;
        // The archive's key is dropped at once, so no row can open it by accident.
        QVERIFY(HistoryArchive::save(path, HistoryArchive::generateKey(),
                                     QJsonObject{{"uid", "1"}, {"rows", QJsonArray{}}}, ignored));
        if (!file.isEmpty()) {
            QVERIFY(TestFiles::writeFile(path, file));
            // A well-formed key is used here so that the error can only come from the file's
            // content.
            key = HistoryArchive::generateKey();
        }
        Shown shown;
        answerFileDialog(path, [&](QFileDialog*) {
            // A null key becomes an empty but non-null string, so the input is answered with empty
            // text. Null is what answerFileDialog takes as a cancel in the neighbouring tests.
            answerInput(key.isNull() ? QStringLiteral("") : key);
            noteMessageBox(shown);
        });
        window.findChild<QAction*>("openHistory")->trigger();
        QCOMPARE(shown.title, QStringLiteral("无法恢复"));
        QCOMPARE(shown.text, error);
        QCOMPARE(shown.format, Qt::PlainText);
    }

    void viewerCancelled_data()
    {
        QTest::addColumn<bool>("atFile");
        QTest::newRow("file dialog") << true;
        QTest::newRow("key input") << false;
    }
    void viewerCancelled()
    {
        QFETCH(bool, atFile);
        TempProfile profile;
        ChatClient client;
        QMainWindow window;
        installHistoryMenu(window, client);
        QTemporaryDir dir;
        const QString path = dir.filePath("x.zdhistory");
        QString ignored;
        QVERIFY(HistoryArchive::save(path, HistoryArchive::generateKey(), QJsonObject{{"uid", "1"}, {"rows", QJsonArray{}}},
                                     ignored));
        // Can start right away, because opening an archive has no message box of its own unless
        // something fails.
        BoxWatch watch;
        bool asked = false;
        if (atFile)
            answerFileDialog(QString());
        else
            answerFileDialog(path, [&](QFileDialog*) {
                whenModal<QInputDialog>([&](QInputDialog* input) {
                    asked = true;
                    input->reject();
                });
            });
        window.findChild<QAction*>("openHistory")->trigger();
        // The key is asked for only after a file has been chosen.
        QCOMPARE(asked, !atFile);
        QCOMPARE(watch.titles(), QStringList());
        // Checks that no dialog was left behind as a child of the window, the viewer included.
        QVERIFY(!window.findChild<QDialog*>());
    }
};

// The class with Q_OBJECT lives in this source file, so its moc output has to be included here for
// the test to link.
QTEST_MAIN(TestHistoryMenu)
#include "tst_historymenu.moc"
