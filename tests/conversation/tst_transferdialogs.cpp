/*
 * Opens the group files dialog and the transfers dialog against the blob fixture's server and
 * clients, and checks their rows, buttons, confirmations and when they close. Opening either one
 * blocks until it is closed, so each test hands its checks to withDialog, which queues them first,
 * runs them inside the modal loop and then closes the dialog. A failed check in such a callback
 * leaves only the callback, so the tests set a flag or value in it and verify that afterwards.
 * Group files come from real uploads, while the transfer states are planted directly into the
 * client's records.
 */
#include "conversation/media.h"
#include "conversation/transferdialogs.h"
#include "core/chatclient.h"
#include "kit/files.h"
#include "server/blobs.h"
#include "tests/support/blobpeers.h"
#include "tests/support/clientrequests.h"
#include "tests/support/modal.h"
#include "tests/support/pictures.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

using namespace BlobTest;

namespace {

// Finds the list by its object name and gives null when the dialog has none, so renaming a widget
// in the dialog breaks these tests.
QListWidget* listOf(QDialog* dialog, const char* name)
{
    return dialog->findChild<QListWidget*>(QString::fromLatin1(name));
}

QPushButton* button(QDialog* dialog, const char* name)
{
    return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
}

QStringList texts(QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out.append(list->item(i)->text());
    return out;
}

// Each row carries its whole JSON record under UserRole. Without a current row the result is an
// empty object, whose values read as empty strings in the comparisons.
QJsonObject current(QListWidget* list)
{
    return list->currentItem() ? list->currentItem()->data(Qt::UserRole).toJsonObject() : QJsonObject();
}

// Goes through all rows without stopping, so the last match wins. When nothing matches, the
// selection stays as it was, which is why some callers check the current row afterwards.
void selectBy(QListWidget* list, const char* key, const QString& value)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(Qt::UserRole).toJsonObject().value(QLatin1String(key)).toString() == value)
            list->setCurrentRow(i);
}

// Runs `open` with `act` applied to the dialog it shows; false when no dialog came up or it did
// not close by itself after `act` (it is then closed, so the test goes on).
bool withDialog(const std::function<void()>& open, const std::function<void(QDialog*)>& act, bool closesItself = false)
{
    // The flags are shared and captured by copy, so a callback that is still waiting when this
    // function returns does not write to a dead local variable.
    auto acted = std::make_shared<bool>(false);
    auto stillOpen = std::make_shared<bool>(false);
    // Has to be queued before open(), which does not return while the dialog is up.
    whenModal<QDialog>([=](QDialog* dialog) {
        *acted = true;
        act(dialog);
        *stillOpen = dialog->isVisible();
        // Read after the callback has run: a dialog that is still visible is rejected here,
        // because open() would otherwise never return.
        if (*stillOpen)
            dialog->reject();
    });
    open();
    // A dialog that had to be closed by force counts as a failure only if the caller demanded that
    // it close by itself.
    return *acted && (!closesItself || !*stillOpen);
}

// Lets row texts be compared through the same formatter that the application uses; some rows of
// the transfer table spell out the literal text instead.
QString size(qint64 bytes)
{
    return Kit::dataSize(bytes);
}

// The blob fixture's group lets plain members put files into it.
bool membersMayUpload(Fixture& f, bool may = true)
{
    // The policy is changed on the server, and a client learns of it only through a sync. All
    // three are synced so that whichever one opens a dialog sees the new rule.
    GroupFixture::setPolicy(f.g.server, f.g.gid, {{"memberFiles", may}});
    for (DirectPeer* p : {&f.g.alice, &f.g.bob, &f.g.carol})
        if (!GroupPeers::sync(*p))
            return false;
    return true;
}

// The group of the blob fixture with stored files of alice's and carol's, and a picture that alice
// relayed to it and that the server lists too, as a stored copy of one would be.
struct GroupFiles : Fixture {
    // Kept in upload order, so indices 0, 1 and 2 are the files of alice, carol and alice again,
    // and the tests refer to them by these numbers.
    QList<Fixture::Sent> stored;
    QString picture;

    bool prepare()
    {
        // Carol is a plain member and uploads one of the files, so the policy has to allow it
        // before the first upload.
        if (!ok || !membersMayUpload(*this))
            return false;
        stored.append(upload(g.alice, g.carol, true, pattern(1000), QStringLiteral("报告.txt")));
        stored.append(upload(g.carol, g.alice, true, pattern(2048), QStringLiteral("会议纪要.txt")));
        stored.append(upload(g.alice, g.carol, true, pattern(3000), QStringLiteral("预算.xlsx")));
        for (const Sent& s : stored)
            if (s.blob.isEmpty())
                return false;
        const QString blob = g.alice.client.sendAttachment(
            true, g.gid, file(Pictures::encode(Pictures::filled(40, 30, Qt::red)), QStringLiteral("photo.png")),
            QStringLiteral("image"), {}, QStringLiteral("photo.png"));
        // Waits until alice's record no longer has its "source" field; the message id is read from
        // the same record only after that.
        if (blob.isEmpty() || !drive(g.alice, blob, [](const QJsonObject& r) { return !r.contains("source"); }))
            return false;
        picture = text(g.alice.client.transferRecord(blob), "id");
        // Enters the picture into the server's state as a finished blob, so the server's listing
        // contains it although it was relayed. That gives the dialog something it has to leave
        // out.
        Blobs::putFinished(g.server.state(), blob, g.alice.uid, true, g.gid, picture, 10, 32768, {QByteArray(50, 'x')});
        for (DirectPeer* p : {&g.alice, &g.bob, &g.carol})
            if (!GroupPeers::sync(*p))
                return false;
        // Makes sure that alice's client knows the picture's message, so its absence from the
        // dialog later is a choice and not a lack of data.
        return !g.alice.client.attachmentRow(true, g.alice.uid, picture).isEmpty();
    }
    // The parent widget lives on this stack frame, which is long enough because the call blocks
    // until the dialog is closed. The optional pointer reports whether a dialog came up.
    void open(DirectPeer& viewer, const std::function<void(QDialog*)>& act, bool closesItself = false, bool* ok = nullptr)
    {
        QWidget parent;
        const bool shown = withDialog([&] { Media::groupFiles(&parent, viewer.client, g.gid); }, act, closesItself);
        if (ok)
            *ok = shown;
    }
    // Waits until the dialog lists `count` rows.
    static bool lists(QDialog* dialog, int count)
    {
        // Polls while events keep running, so the listing can arrive inside the modal loop; after
        // ten seconds it gives up and returns false.
        return QTest::qWaitFor([&] { return listOf(dialog, "groupFileList")->count() == count; }, 10000);
    }
};

// A record of alice's for her message `id`, as the pump would keep it at this point.
QJsonObject transferRecord(const QString& blob, const QString& name, qint64 bytes, const QString& direction,
                           const QString& status, int next, const QString& error, const QString& from, const QString& to,
                           const QString& id)
{
    // With chunks of 32768 bytes, "next" says how many are done: a value of 1 means 32 KiB. The
    // phase follows from the direction, "put" for an upload and "get" for a download.
    QJsonObject record{{"run", "r0"},
                       {"manifest", QJsonObject{{"blob", blob}, {"name", name}, {"kind", "file"}, {"size", bytes},
                                                {"chunkBytes", 32768}}},
                       {"id", id},
                       {"from", from},
                       {"group", false},
                       {"scope", to},
                       {"direction", direction},
                       {"phase", direction == QLatin1String("upload") ? "put" : "get"},
                       {"status", status},
                       {"next", next}};
    // The key is left out when there is no error, so the record has no empty entry under it.
    if (!error.isEmpty())
        record.insert("error", error);
    return record;
}

// Alice with one file sent to bob, whose message the records of the test belong to.
struct Transfers : Fixture {
    // The base class is built first, so ok is already valid in this initializer. A broken fixture
    // leaves an empty id, which ready() reports.
    Sent sent = ok ? upload(g.alice, g.bob, false, pattern(100), QStringLiteral("sent.txt")) : Sent{};

    bool ready() const { return !sent.id.isEmpty(); }
    QJsonObject record(const QString& blob, const QString& name, qint64 bytes, const QString& direction,
                       const QString& status, int next, const QString& error = QString())
    {
        // Planted records carry the id of the message that was really sent, so they refer to a
        // message alice's client has.
        return transferRecord(blob, name, bytes, direction, status, next, error, g.alice.uid, g.bob.uid, sent.id);
    }
    // Opens alice's transfers dialog; false when it did not come up.
    bool open(const std::function<void(QDialog*)>& act)
    {
        // The parent outlives the blocking call below, so a local widget is enough.
        QWidget parent;
        return withDialog([&] { Media::transfers(&parent, g.alice.client); }, act);
    }
};

} // namespace

class TransferDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The call returns 0 on first use, 1 if the library was already initialised and -1 on
        // failure, so both non-negative results are fine.
        QVERIFY(sodium_init() >= 0);
        // Sizes are compared as text such as "32.00 KiB", so the decimal separator must not depend
        // on the machine's language.
        QLocale::setDefault(QLocale::c());
    }

    // Only files the server keeps are listed, by safe name and size; the selection follows its
    // file and falls to the first row once that file is gone.
    void groupFileRows()
    {
        GroupFiles f;
        QVERIFY(f.prepare());
        DirectPeer& alice = f.g.alice;
        // Switched on before the dialog opens, because the check at the end counts the listing
        // requests that the server has received.
        f.g.server.hooks().setRecording(true);
        bool shown = false;
        f.open(alice, [&](QDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("群文件"));
            QListWidget* list = listOf(dialog, "groupFileList");
            QVERIFY(GroupFiles::lists(dialog, 3));
            // The client knows four files, three stored and the picture, while the list shows
            // three: the filtering happens in the dialog and not on the server.
            QCOMPARE(alice.client.groupFiles(f.g.gid).size(), 4); // the picture is there, not shown
            QCOMPARE(texts(list), (QStringList{"报告.txt · " + size(1000), "会议纪要.txt · " + size(2048),
                                               "预算.xlsx · " + size(3000)}));
            QCOMPARE(list->currentRow(), 0);
            QCOMPARE(current(list).value("id").toString(), f.stored.at(0).id);

            // The last file stays selected when the first goes and it moves up.
            list->setCurrentRow(2);
            // Removing row 0 moves the selected file from row 2 to row 1, so a selection kept by
            // row number would no longer point to it.
            alice.client.deleteAttachment(true, alice.uid, f.stored.at(0).id);
            QVERIFY(GroupFiles::lists(dialog, 2));
            QCOMPARE(current(list).value("id").toString(), f.stored.at(2).id);
            // This time the selected file itself goes, so there is nothing to follow and the
            // selection has to fall back to row 0.
            alice.client.deleteAttachment(true, alice.uid, f.stored.at(2).id);
            QVERIFY(GroupFiles::lists(dialog, 1));
            QCOMPARE(list->currentRow(), 0);
            QCOMPARE(current(list).value("id").toString(), f.stored.at(1).id);

            // Asked again every two seconds while open.
            const qsizetype before = f.g.server.hooks().requests("blob_list").size();
            // Two more requests take about four seconds at that pace, and the limit of seven
            // leaves room for a slow machine.
            QVERIFY(QTest::qWaitFor([&] { return f.g.server.hooks().requests("blob_list").size() >= before + 2; },
                                    7000));
            // Reached only if each check above passed, because a failing QVERIFY or QCOMPARE
            // returns from the lambda and not from the test.
            shown = true;
        });
        QVERIFY(shown);
    }

    // Who may delete which file, and who may upload when plain members may not.
    void buttons_data()
    {
        // Alice owns the group, bob is an admin and carol is a plain member. Upload follows the
        // role alone, while delete also depends on who sent the selected file.
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<int>("file"); // index into the stored files; -1: none listed
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("remove");
        QTest::newRow("member, own file") << "carol" << 1 << false << true << true;
        QTest::newRow("member, another's file") << "carol" << 0 << false << true << false;
        QTest::newRow("admin, another's file") << "bob" << 1 << true << true << true;
        QTest::newRow("owner, another's file") << "alice" << 1 << true << true << true;
        // Without a selected file neither saving nor deleting has a target, so both are disabled.
        QTest::newRow("empty list") << "carol" << -1 << false << false << false;
    }
    void buttons()
    {
        QFETCH(QString, viewer);
        QFETCH(int, file);
        Fixture f;
        QVERIFY(f.ok);
        QList<Fixture::Sent> stored;
        // Carol needs the permission to put her own file there. It is withdrawn again once the
        // files exist, so the dialog opens under the strict rule.
        QVERIFY(membersMayUpload(f));
        if (file >= 0) {
            stored.append(f.upload(f.g.alice, f.g.carol, true, pattern(100), "a.txt"));
            stored.append(f.upload(f.g.carol, f.g.alice, true, pattern(200), "c.txt"));
        }
        QVERIFY(membersMayUpload(f, false));
        DirectPeer& peer = viewer == "alice" ? f.g.alice : viewer == "bob" ? f.g.bob : f.g.carol;
        bool shown = false;
        QWidget parent;
        // The return value is not needed here, since shown is set only if the dialog came up and
        // its checks passed.
        withDialog([&] { Media::groupFiles(&parent, peer.client, f.g.gid); },
                   [&](QDialog* dialog) {
                       QListWidget* list = listOf(dialog, "groupFileList");
                       if (file >= 0) {
                           QVERIFY(QTest::qWaitFor([&] { return list->count() == 2; }, 10000));
                           selectBy(list, "id", stored.at(file).id);
                       } else {
                           // The listing came back empty.
                           QSignalSpy listed(&peer.client, &ChatClient::transfersChanged);
                           // An empty list looks the same before and after the server has
                           // answered, so the test waits for the client's signal before it trusts
                           // the count.
                           QVERIFY(listed.wait(10000));
                           QCOMPARE(list->count(), 0);
                       }
                       // QTEST compares with the column of that name in the current data row, so
                       // these names have to match the ones declared above.
                       QTEST(button(dialog, "groupFileUpload")->isEnabled(), "upload");
                       QTEST(button(dialog, "groupFileSave")->isEnabled(), "save");
                       QTEST(button(dialog, "groupFileDelete")->isEnabled(), "remove");
                       shown = true;
                   });
        QVERIFY(shown);
    }

    // Deleting asks first; Yes deletes the row's file on the server and the list follows; a
    // refusal shows the client's text, as plain text, and keeps the list.
    void deletion_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("refusal"); // the server's error code, or empty
        // The answer is the button's text including its mnemonic mark, because the button is found
        // by comparing that text.
        QTest::newRow("yes") << "&Yes" << "";
        QTest::newRow("no") << "&No" << "";
        // The error contains markup on purpose: the status label has to show it as plain
        // characters and not as formatting.
        QTest::newRow("refused") << "&Yes" << "<b>forbidden</b>";
    }
    void deletion()
    {
        QFETCH(QString, answer);
        QFETCH(QString, refusal);
        Fixture f;
        QVERIFY(f.ok && membersMayUpload(f));
        const Fixture::Sent kept = f.upload(f.g.alice, f.g.carol, true, pattern(100), "a.txt");
        const Fixture::Sent doomed = f.upload(f.g.carol, f.g.alice, true, pattern(200), "c.txt");
        QVERIFY(!kept.blob.isEmpty() && !doomed.blob.isEmpty());
        DirectPeer& carol = f.g.carol;
        f.g.server.hooks().setRecording(true);
        // The prepared reply has to be in place before the request is sent; it makes the server
        // refuse a deletion that carol is otherwise entitled to.
        if (!refusal.isEmpty())
            f.g.server.hooks().setReply("blob_delete", {{"ok", false}, {"error", refusal}});
        bool shown = false;
        QWidget parent;
        // Set up before the dialog so that it covers each request carol's client begins, including
        // one that never reaches the server.
        ClientRequests deletes(carol.client);
        withDialog([&] { Media::groupFiles(&parent, carol.client, f.g.gid); },
                   [&](QDialog* dialog) {
                       QListWidget* list = listOf(dialog, "groupFileList");
                       QVERIFY(QTest::qWaitFor([&] { return list->count() == 2; }, 10000));
                       selectBy(list, "id", doomed.id);
                       QString question;
                       // Queued before the click, because the click blocks inside the message box
                       // until one of its buttons is pressed.
                       whenModal<QMessageBox>([&](QMessageBox* box) {
                           question = box->windowTitle() + "|" + box->text();
                           for (QAbstractButton* b : box->buttons())
                               if (b->text() == answer)
                                   b->click();
                       });
                       button(dialog, "groupFileDelete")->click();
                       // The box is closed by the time click() returns, so the captured title and
                       // text are complete.
                       QCOMPARE(question, QStringLiteral("删除群文件|删除选中的群文件？群成员之后将无法重新下载。"));
                       auto* statusLabel = dialog->findChild<QLabel*>("groupFileStatus");
                       QCOMPARE(statusLabel->textFormat(), Qt::PlainText);
                       // Checked on both sides: the client must not have begun a request, and the
                       // server must not have received one.
                       if (answer == "&No") {
                           QCOMPARE(deletes.begun("blob_delete"), 0);
                           QVERIFY(f.g.server.hooks().requests("blob_delete").isEmpty());
                           QCOMPARE(list->count(), 2);
                       } else if (refusal.isEmpty()) {
                           QVERIFY(QTest::qWaitFor([&] { return list->count() == 1; }, 10000));
                           QCOMPARE(current(list).value("id").toString(), kept.id);
                           const QList<QJsonObject> sent = f.g.server.hooks().requests("blob_delete");
                           // Exactly one request with the chosen file's blob, so neither a
                           // repeated deletion nor a wrong row goes unnoticed.
                           QCOMPARE(sent.size(), 1);
                           QCOMPARE(text(sent.at(0), "blob"), doomed.blob);
                       } else {
                           // The refusal arrives asynchronously, so the label is waited for before
                           // it is compared with the client's last failure.
                           QVERIFY(QTest::qWaitFor([&] { return !statusLabel->text().isEmpty(); }, 10000));
                           QCOMPARE(statusLabel->text(), carol.lastFailure());
                           QCOMPARE(list->count(), 2);
                       }
                       shown = true;
                   });
        QVERIFY(shown);
    }

    // A row's text, progress, sizes and buttons by its state.
    void transferRows_data()
    {
        // "next" is the number of finished chunks of 32768 bytes and "bytes" the total. The
        // columns from "row" on are what the dialog has to show.
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("next");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("progress");
        QTest::addColumn<QString>("sizes");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("retry");
        // One chunk is 32768 of 100000 bytes, or 32.77 percent, cut to 32, and 100000 / 1024 gives
        // 97.66 KiB. The "%1" in the name must survive, although it looks like a placeholder for
        // arg().
        QTest::newRow("paused, waiting for the peer, a name with a placeholder")
            << "upload" << "paused" << 1 << qint64(100000) << "relay_wait" << "照片%1.png"
            << "上传 · 照片%1.png · 等待发送方和接收方同时在线" << 32 << "32.00 KiB / 97.66 KiB　relay_wait" << true << true;
        // A completed transfer shows 100 percent even though its chunk count says 0; the size text
        // still follows the count.
        QTest::newRow("complete below its total")
            << "upload" << "complete" << 0 << qint64(100000) << "" << "报告.pdf" << "上传 · 报告.pdf · 已完成" << 100
            << size(0) + " / 97.66 KiB　" << false << false;
        // A total of 0 must not lead to a division by zero. Three chunks are recorded, yet the
        // done size has to read as zero, because it may not exceed the total.
        QTest::newRow("queued, total 0") << "upload" << "queued" << 3 << qint64(0) << "" << "empty.txt"
                                         << "上传 · empty.txt · 排队中" << 0 << size(0) + " / " + size(0) + "　" << true << false;
        // Only the last part of the path is shown as the name. Two chunks are 65536 of 200000
        // bytes, which is 32.77 percent, again cut to 32.
        QTest::newRow("failed download, unsafe name")
            << "download" << "failed" << 2 << qint64(200000) << "integrity" << "../x/b.txt" << "下载 · b.txt · 失败" << 32
            << "64.00 KiB / 195.31 KiB　integrity" << false << true;
        // 32768 of 40000 bytes is 81.92 percent and is shown as 81, which tells cutting from
        // rounding.
        QTest::newRow("active download") << "download" << "active" << 1 << qint64(40000) << "" << "v.bin"
                                         << "下载 · v.bin · 传输中" << 81 << "32.00 KiB / 39.06 KiB　" << true << false;
        // A cancelled transfer can be retried like a failed one but not cancelled again.
        QTest::newRow("cancelled") << "upload" << "cancelled" << 1 << qint64(40000) << "connection" << "v.bin"
                                   << "上传 · v.bin · 已取消" << 81 << "32.00 KiB / 39.06 KiB　connection" << false << true;
    }
    void transferRows()
    {
        QFETCH(QString, direction);
        QFETCH(QString, status);
        QFETCH(int, next);
        QFETCH(qint64, bytes);
        QFETCH(QString, error);
        QFETCH(QString, name);
        Transfers t;
        QVERIFY(t.ready());
        const QString blob = QString(32, u'c');
        bool checked = false;
        QVERIFY(t.open([&](QDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("文件传输"));
            QListWidget* list = listOf(dialog, "transferList");
            // The file sent by the fixture already has a row, so the planted record has to be
            // selected by its blob and not by position.
            QCOMPARE(texts(list), QStringList{"上传 · sent.txt · 已完成"});
            // Checked before the pump gets to the record: it would move it on.
            t.g.alice.access.setTransfer(blob, t.record(blob, name, bytes, direction, status, next, error));
            // No events run between planting the record and these checks, so the list has to have
            // updated synchronously.
            selectBy(list, "blob", blob);
            QTEST(list->currentItem()->text(), "row");
            QTEST(dialog->findChild<QProgressBar*>("transferProgress")->value(), "progress");
            QTEST(dialog->findChild<QLabel*>("transferStatus")->text(), "sizes");
            QTEST(button(dialog, "cancelTransfer")->isEnabled(), "cancel");
            QTEST(button(dialog, "retryTransfer")->isEnabled(), "retry");
            checked = true;
        }));
        QVERIFY(checked);
    }

    // The buttons act on the selected row's blob, which stays selected while the list changes.
    void buttonsActOnTheSelectedRow()
    {
        Transfers t;
        QVERIFY(t.ready());
        ChatClient& client = t.g.alice.client;
        const QString blob = QString(32, u'c');
        bool checked = false;
        QVERIFY(t.open([&](QDialog* dialog) {
            QListWidget* list = listOf(dialog, "transferList");
            // The record starts as failed, the state in which retry is offered and cancel is not.
            ChatClientTestAccess(client).setTransfer(blob, t.record(blob, "a.txt", 100000, "upload", "failed", 1, "server_error"));
            selectBy(list, "blob", blob);
            QCOMPARE(current(list).value("blob").toString(), blob);
            // A record listed before it moves it down a row.
            const int row = list->currentRow();
            // Zeros sort before the other blob, so the new record is inserted above the selected
            // row and moves it down by one.
            const QString earlier = QString(32, u'0');
            ChatClientTestAccess(client).setTransfer(earlier, t.record(earlier, "b.txt", 100, "upload", "failed", 0));
            QCOMPARE(current(list).value("blob").toString(), blob);
            QCOMPARE(list->currentRow(), row + 1);

            // The new status is read right after the click, so the handler has to update the
            // record before it returns.
            button(dialog, "retryTransfer")->click();
            QCOMPARE(client.transferRecord(blob).value("status").toString(), QStringLiteral("queued"));
            QCOMPARE(current(list).value("blob").toString(), blob);
            // Once queued, the transfer can be cancelled but not retried, so the two buttons have
            // swapped their state without a change of selection.
            QVERIFY(button(dialog, "cancelTransfer")->isEnabled());
            QVERIFY(!button(dialog, "retryTransfer")->isEnabled());
            button(dialog, "cancelTransfer")->click();
            QCOMPARE(client.transferRecord(blob).value("status").toString(), QStringLiteral("cancelled"));
            // The other record is still failed, which shows that both clicks went to the selected
            // blob and not to the row it used to occupy.
            QCOMPARE(client.transferRecord(earlier).value("status").toString(), QStringLiteral("failed"));
            checked = true;
        }));
        QVERIFY(checked);
    }

    // Nothing to show: no row, no buttons; signing out closes the dialog.
    void emptyAndSignedOut()
    {
        Fixture f;
        QVERIFY(f.ok);
        bool closed = false;
        QWidget parent;
        // Carol has taken part in no transfer here, so her dialog starts empty without any
        // preparation.
        QVERIFY(withDialog([&] { Media::transfers(&parent, f.g.carol.client); },
                           [&](QDialog* dialog) {
                               QCOMPARE(listOf(dialog, "transferList")->count(), 0);
                               QCOMPARE(dialog->findChild<QLabel*>("transferStatus")->text(), QStringLiteral("暂无传输"));
                               QCOMPARE(dialog->findChild<QProgressBar*>("transferProgress")->value(), 0);
                               QVERIFY(!button(dialog, "cancelTransfer")->isEnabled());
                               QVERIFY(!button(dialog, "retryTransfer")->isEnabled());
                               f.g.carol.client.logout();
                               // Read directly after signing out, before withDialog could close
                               // the dialog, so true means that it closed by itself.
                               closed = !dialog->isVisible();
                           }));
        QVERIFY(closed);
    }

    // The attachment menu's last entries open the dialogs over its button, for the group open then.
    void openedFromTheMenu_data()
    {
        // The entry is the object name of a menu action, and the title tells which of the two
        // dialogs it opened.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("title");
        QTest::newRow("group files") << "groupMediaList" << "群文件";
        QTest::newRow("transfers") << "groupMediaTransfers" << "文件传输";
    }
    void openedFromTheMenu()
    {
        QFETCH(QString, entry);
        QFETCH(QString, title);
        Fixture f;
        QVERIFY(f.ok);
        QToolButton toolButton;
        // The group is passed as a callable and not as a fixed id, so the entry can ask for the
        // current one each time it is triggered.
        Media::installMenu(toolButton, f.g.carol.client, true, [&] { return f.g.gid; });
        QAction* action = nullptr;
        for (QAction* a : toolButton.menu()->actions())
            if (a->objectName() == entry)
                action = a;
        // Stops here if the menu has no entry of that name, since the action is dereferenced next.
        QVERIFY(action);
        QString seen;
        QWidget* parent = nullptr;
        QVERIFY(withDialog([&] { action->trigger(); },
                           [&](QDialog* dialog) {
                               seen = dialog->windowTitle();
                               parent = dialog->parentWidget();
                           }));
        QCOMPARE(seen, title);
        // The button has to be the parent, so that the dialog belongs to the window the menu was
        // opened from.
        QCOMPARE(parent, &toolButton);
    }

    // Saving offers the file's safe name and downloads the selected file where the user picked.
    void saveDownloadsTheSelectedFile()
    {
        Fixture f;
        QVERIFY(f.ok);
        const QByteArray bytes = pattern(3000);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.carol, true, bytes, QStringLiteral("季度报告.pdf"));
        QVERIFY(!sent.blob.isEmpty());
        DirectPeer& carol = f.g.carol;
        QTemporaryDir saved;
        // Differs from the stored name on purpose, so the test can tell the user's choice from the
        // suggested one.
        const QString target = saved.filePath("副本.pdf");
        QString offered;
        bool shown = false;
        QWidget parent;
        withDialog([&] { Media::groupFiles(&parent, carol.client, f.g.gid); },
                   [&](QDialog* dialog) {
                       QVERIFY(QTest::qWaitFor([&] { return listOf(dialog, "groupFileList")->count() == 1; }, 10000));
                       // Queued before the click on save, which blocks while the file picker is
                       // open.
                       whenModal<QFileDialog>([&](QFileDialog* picker) {
                           // Read before another file is selected, because that replaces the
                           // suggestion. value(0) gives an empty string when nothing was
                           // suggested.
                           offered = QFileInfo(picker->selectedFiles().value(0)).fileName();
                           picker->selectFile(target);
                           // QFileDialog declares accept() as protected, while it is public in
                           // QDialog. The call is virtual, so the picker's own version still runs.
                           static_cast<QDialog*>(picker)->accept();
                       });
                       button(dialog, "groupFileSave")->click();
                       shown = true;
                   });
        QVERIFY(shown);
        QCOMPARE(offered, QStringLiteral("季度报告.pdf"));
        // The download goes on after the dialog is closed, so carol's client is driven until the
        // record is complete; only then is the target file read.
        QVERIFY(Fixture::drive(carol, sent.blob, [](const QJsonObject& r) { return text(r, "status") == "complete"; }));
        QCOMPARE(readAll(target), bytes);
    }

    // Leaving the group closes its files.
    void closedWhenTheGroupGoes()
    {
        Fixture f;
        QVERIFY(f.ok);
        DirectPeer& carol = f.g.carol;
        bool closed = false;
        QWidget parent;
        const bool shown = withDialog([&] { Media::groupFiles(&parent, carol.client, f.g.gid); },
                                      [&](QDialog* dialog) {
                                          // The removal happens on the server, and carol's client
                                          // hears of it through the sync on the next line, which
                                          // is what should close the dialog.
                                          GroupFixture::removeMember(f.g.server, f.g.gid, carol.uid);
                                          QVERIFY(GroupPeers::sync(carol));
                                          closed = !dialog->isVisible();
                                      });
        QVERIFY(shown);
        QVERIFY(closed);
        // Not opened at all for a group that is already gone.
        auto opened = std::make_shared<bool>(false);
        // The guard is in place before the call: a dialog that wrongly appeared would be recorded
        // and dismissed, so the test fails instead of hanging.
        whenModal<QDialog>(
            [opened](QDialog* dialog) {
                *opened = true;
                dialog->reject();
            },
            500);
        // Carol's client has already synced her removal, so this call should return at once
        // without showing anything.
        Media::groupFiles(&parent, carol.client, f.g.gid);
        QVERIFY(!*opened);
    }
};

// Provides main() with an application object for the widgets; the generated include below it
// belongs to the Q_OBJECT class defined in this source file.
QTEST_MAIN(TransferDialogsTest)
#include "tst_transferdialogs.moc"
