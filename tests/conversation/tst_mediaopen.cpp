/*
 * Runs attachments from one test peer to another and checks what Media's download, save, open and
 * drag-out calls show, write and leave behind. Those calls run modal dialogs, so a test cannot act
 * after calling them; it sets up a Watch first, whose application-wide event filter names each
 * dialog as it shows and then answers it from inside the dialog's own loop. Progress samples the
 * progress dialog in the same way, driven by the client's transfer signal. When the call returns,
 * the tests compare the dialogs seen, the transfer record, and the files and modes on disk. The
 * cache and download folders are shared by all tests and reset after each one.
 */
#include "conversation/attachmentrow.h"
#include "conversation/imageviewport.h"
#include "conversation/media.h"
#include "tests/support/blobpeers.h"
#include "tests/support/files.h"
#include "tests/support/pictures.h"
#include "tests/support/privatehome.h"
#include "tests/support/recordingopener.h"
#include "tests/support/testclock.h"

#include <QtTest>

#include <unistd.h>
#include <QtWidgets>

using namespace BlobTest;

namespace {

// The progress dialog is recognised by this exact title, both in kindOf and in Progress, so it has
// to match the window's text character for character.
const QString kProgressTitle = QStringLiteral("下载并验证附件");
// Start of the label of a paused download; pausedRecovers expects a space and further text after
// it.
const QString kIncomplete = QStringLiteral("下载未完成。可关闭后从会话重新预览。");

// What kind of window a dialog is, by what it holds.
QString kindOf(QDialog& dialog)
{
    // The first match wins, so order matters: the two Qt dialog classes are settled by type before
    // the title and the searches for child widgets get a say.
    if (qobject_cast<QFileDialog*>(&dialog))
        return QStringLiteral("save");
    if (qobject_cast<QMessageBox*>(&dialog))
        return QStringLiteral("message");
    if (dialog.windowTitle() == kProgressTitle)
        return QStringLiteral("progress");
    if (dialog.findChild<QTextBrowser*>(QStringLiteral("localHtmlPage")))
        return QStringLiteral("html");
    if (dialog.findChild<QSpinBox*>(QStringLiteral("evidencePage")))
        return QStringLiteral("hex");
    if (dialog.findChild<ImageViewport*>())
        return QStringLiteral("image");
    // The title is kept in the result because audio and video share this slider; only
    // "player:播放音频" against "player:播放视频" tells them apart.
    if (dialog.findChild<QSlider*>(QStringLiteral("mediaPosition")))
        return QStringLiteral("player:") + dialog.windowTitle();
    // An unexpected dialog gets a name too, so that a failed comparison of Watch::seen prints its
    // title.
    return QStringLiteral("other:") + dialog.windowTitle();
}

// The progress dialog's label and bar after each change of the transfers, while it is open.
struct Progress : QObject {
    // Both lists grow together, so an index means the same moment in each.
    QStringList labels;
    QList<int> bars;
    // Called after both lists have the new entry, so the callback may read them as well as its
    // argument.
    std::function<void(const QString&)> onLabel;

    explicit Progress(ChatClient& client)
    {
        // Queued, so this runs from the event loop after the emit has returned and directly
        // connected slots have done their work; the label read here is then the updated one. The
        // price is that a change delivered after the dialog has closed is not recorded.
        connect(&client, &ChatClient::transfersChanged, this, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->windowTitle() != kProgressTitle)
                return;
            auto* label = dialog->findChild<QLabel*>();
            // File names and server text could otherwise be taken for markup. A failing QCOMPARE
            // leaves only this lambda: the test is marked failed, but the nested dialog loop goes
            // on.
            QCOMPARE(label->textFormat(), Qt::PlainText);
            labels.append(label->text());
            bars.append(dialog->findChild<QProgressBar*>()->value());
            if (onLabel)
                onLabel(labels.last());
        }, Qt::QueuedConnection);
    }
};

// Looks a message up as the peer's client lists it, by sender and id together. The result is an
// empty object when there is no match, so a test that depends on the message has to notice that
// itself.
QJsonObject visible(DirectPeer& peer, const QString& from, const QString& id)
{
    for (const QJsonValue& v : peer.client.messages())
        if (text(v.toObject(), "from") == from && text(v.toObject(), "id") == id)
            return v.toObject();
    return {};
}

QString cacheRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

QString downloads()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

// The opened-file folders under the cache location.
QStringList openedFolders()
{
    QStringList out;
    // Hidden folders are asked for as well, so nothing matching the pattern is missed when a test
    // claims that no folder is left.
    for (const QFileInfo& info : QDir(cacheRoot()).entryInfoList({QStringLiteral("opened-*")}, QDir::Dirs | QDir::Hidden))
        out.append(info.absoluteFilePath());
    return out;
}

// The files in the only opened-file folder, each with its mode, after the modes of the cache
// and of the folder.
QStringList openedListing()
{
    // Any count but one gives a single line such as "folders: 0", which can never equal an
    // expected listing and says in the failure output what was found instead.
    const QStringList folders = openedFolders();
    if (folders.size() != 1)
        return {QStringLiteral("folders: %1").arg(folders.size())};
    // Modes are written in base 8 without padding: owner-only access to a folder is 448 in decimal
    // and appears as "700".
    QStringList out{QStringLiteral("cache %1").arg(TestFiles::modeOf(cacheRoot()), 0, 8),
                    QStringLiteral("folder %1").arg(TestFiles::modeOf(folders.first()), 0, 8)};
    for (const QString& path : filesBelow(folders.first()))
        out.append(QStringLiteral("%1 %2").arg(QFileInfo(path).fileName()).arg(TestFiles::modeOf(path), 0, 8));
    return out;
}

// Every dialog shown while it lives, in order; `act` gets each once its own loop runs. By
// default viewers and message boxes are closed and the progress dialog is left alone.
struct Watch : QObject {
    // Kinds in the order shown, the progress dialog included, so a comparison with this list also
    // proves that no further dialog appeared.
    QStringList seen;
    std::function<void(QDialog&, const QString&)> act;
    // Filled only through listViewers(), and overwritten by each later viewer.
    QStringList listing;

    // A filter on the application object sees the events of all widgets, so dialogs created deep
    // inside Media are caught without a pointer to them.
    Watch() { qApp->installEventFilter(this); }
    ~Watch() override { qApp->removeEventFilter(this); }

    // Notes the opened-file folder as each viewer shows, then closes the viewer.
    void listViewers()
    {
        act = [this](QDialog& dialog, const QString& kind) {
            if (kind == QLatin1String("progress"))
                return;
            // The listing has to come before reject(): the folder goes when the viewer closes, and
            // a look after openAttachment() returns would find none.
            listing = openedListing();
            dialog.reject();
        };
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QDialog*>(watched);
        // Returning false on every path lets the event go on to the dialog; the filter only
        // observes.
        if (event->type() != QEvent::Show || !dialog)
            return false;
        // The kind is worked out at the moment of showing, so a dialog's title and child widgets
        // must be in place before it is shown.
        const QString kind = kindOf(*dialog);
        seen.append(kind);
        // Closing the dialog within its Show event would come before exec() has entered its loop,
        // leaving no loop to end. The zero timer fires once that loop runs, and with the dialog as
        // context it is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, dialog, [this, dialog, kind] {
            if (act)
                act(*dialog, kind);
            else if (kind != QLatin1String("progress"))
                dialog->reject();
        });
        return false;
    }
};

QByteArray elfHeader()
{
    // The literal is split after \x7f because the E that follows is a hex digit and would be read
    // as part of the escape. Lengths are given explicitly since the data holds zero bytes. The
    // parts add up to 8 + 8 + 8 + 40 = 64 bytes, the size of a 64-bit ELF header.
    QByteArray elf("\x7f" "ELF\x02\x01\x01\x00", 8);
    elf += QByteArray(8, '\0');
    elf += QByteArray("\x02\x00\x3e\x00\x01\x00\x00\x00", 8); // an executable for x86-64
    elf += QByteArray(40, '\0');
    return elf;
}

QByteArray mpegAudio()
{
    // A 10-byte tag is followed by 20 blocks of 4 + 413 = 417 bytes, 8350 in all, so that the
    // frame header repeats at a steady distance as it does in a real stream.
    QByteArray mp3("ID3\x03\x00\x00\x00\x00\x00\x00", 10);
    for (int i = 0; i < 20; ++i)
        mp3 += QByteArray("\xff\xfb\x90\x64", 4) + QByteArray(413, '\0');
    return mp3;
}

QByteArray mp4()
{
    // The first box states its own length, 0x18 = 24, which is exactly the size of this literal;
    // changing the text means changing that number. The literals are split after \x18 and \x08
    // because the f that follows is a hex digit and would join the escape.
    return QByteArray("\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom", 24)
        + QByteArray("\x00\x00\x00\x08" "free", 8) + QByteArray(2000, '\0');
}

void withdraw(DirectPeer& sender, const QString& id)
{
    // Waits first for the sender's own record to change and then for the recall to leave the
    // in-flight state, so that the other peer can find it on its next refresh. The QTRY macros
    // spin the event loop, which lets this be called from inside a dialog's loop; on failure they
    // return from here only, and the caller carries on.
    sender.client.retractText(id);
    QTRY_COMPARE(text(sender.record(sender.uid, id), "status"), QStringLiteral("retracted"));
    QTRY_VERIFY(!sender.access.recallsInFlight());
}

void emitAboutToQuit()
{
    // The signal is private to QCoreApplication and cannot be emitted by name, so it is invoked
    // through the meta-object. The direct call runs directly connected slots before returning,
    // which lets a test check their effect on its next line without ending the application.
    QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection);
}

} // namespace

// Each test builds its own Fixture, with a server and the peers Alice and Bob, inside the loop
// where there is one. Alice uploads and Bob opens, except in openMedia, where Alice opens what she
// sent. Watch and Progress are declared after the Fixture, so they are destroyed before the
// clients they observe.
class TestMediaOpen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(sodium_init() >= 0);
        // cleanup() deletes this folder with all its contents, so it must lie below the home
        // folder before anything else runs.
        QVERIFY(cacheRoot().startsWith(QDir::homePath()));
        QVERIFY(QDir().mkpath(downloads()));
        // The expected labels contain numbers like "195.31 KiB"; a default locale with a decimal
        // comma could format them differently on another machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void cleanup()
    {
        // Runs after each data row, not just each test function, so a row cannot pass or fail on
        // files left by the one before. The download folder is made again because
        // saveWithoutDownloads removes it and the other tests count on it.
        QDir(cacheRoot()).removeRecursively();
        QDir(downloads()).removeRecursively();
        QVERIFY(QDir().mkpath(downloads()));
    }

    // The verified file arrives under the progress dialog, whose bar never divides by a total of 0.
    void downloadCompletes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("last");
        // 200000 / 1024 = 195.3125, shown with two decimals as 195.31.
        QTest::newRow("200,000 bytes") << qint64(200000) << "已完成 · 195.31 KiB / 195.31 KiB";
        QTest::newRow("empty file") << qint64(0) << "已完成 · 0 字节 / 0 字节";
    }
    void downloadCompletes()
    {
        QFETCH(qint64, size);
        QFETCH(QString, last);
        Fixture f;
        QVERIFY(f.ok);
        const QByteArray bytes = pattern(size);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.bob, false, bytes);
        QVERIFY(!sent.blob.isEmpty());
        DirectPeer& b = f.g.bob;
        Watch watch;
        Progress progress(b.client);
        const QString target = f.files.filePath("preview.txt");

        // The call returns only when the transfer has ended, so the file can be read at once
        // without waiting.
        QVERIFY(Media::downloadForPreview(nullptr, b.client, false, visible(b, f.g.alice.uid, sent.id), target));
        QCOMPARE(readAll(target), bytes);
        QCOMPARE(watch.seen, QStringList{"progress"});
        QVERIFY(!progress.labels.isEmpty());
        // The dialog may close before the queued sample of the final state is taken. The last
        // recorded label is then still one of the running ones, so either form is accepted.
        QVERIFY2(progress.labels.constLast().startsWith(QStringLiteral("传输中 · ")) || progress.labels.constLast() == last,
                 qPrintable(progress.labels.constLast()));
        for (int i = 1; i < progress.bars.size(); ++i)
            QVERIFY(progress.bars.at(i) >= progress.bars.at(i - 1));
        // With a total of 0 there is no share to compute, and the bar has to stay at 0 even once
        // the transfer is complete.
        if (size == 0)
            QVERIFY(std::all_of(progress.bars.cbegin(), progress.bars.cend(), [](int v) { return v == 0; }));
        QCOMPARE(text(b.client.transferRecord(sent.blob), "status"), QStringLiteral("complete"));
        // Its file lives only as long as the caller's folder: the next sign-in drops the record.
        QVERIFY(b.client.transferRecord(sent.blob).value("temporary").toBool());
    }

    // A download that is complete by the first look shows no dialog; true only with the file there.
    void completeAtOnce_data()
    {
        QTest::addColumn<bool>("fileThere");
        QTest::newRow("file written") << true;
        QTest::newRow("no file") << false;
    }
    void completeAtOnce()
    {
        QFETCH(bool, fileThere);
        Fixture f;
        QVERIFY(f.ok);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.bob, false, pattern(1000));
        QVERIFY(!sent.blob.isEmpty());
        DirectPeer& b = f.g.bob;
        const QString target = f.files.filePath("preview.txt");
        Watch watch;
        // Rewrites the record as soon as the transfer is queued, before Media takes its first look
        // at it. If setTransfer signals again, the nested call finds "complete" instead of
        // "queued" and returns, so this does not recurse further.
        QObject::connect(&b.client, &ChatClient::transfersChanged, &b.client, [&] {
            QJsonObject record = b.client.transferRecord(sent.blob);
            if (text(record, "status") != QLatin1String("queued"))
                return;
            if (fileThere)
                QVERIFY(TestFiles::writeFile(target, "done"));
            record.insert("status", "complete");
            b.access.setTransfer(sent.blob, record);
        });
        // The expected result is fileThere itself: a record that says "complete" is not enough
        // when no file is at the target.
        QCOMPARE(Media::downloadForPreview(nullptr, b.client, false, visible(b, f.g.alice.uid, sent.id), target), fileThere);
        QCOMPARE(watch.seen, QStringList());
    }

    // What the engine refuses opens no dialog.
    void refused_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("failure");
        QTest::newRow("unknown message") << "unknown" << "";
        QTest::newRow("empty target") << "empty target" << "";
        QTest::newRow("downloading elsewhere") << "elsewhere" << "该附件正在下载到另一位置。";
    }
    void refused()
    {
        QFETCH(QString, how);
        QFETCH(QString, failure);
        Fixture f;
        QVERIFY(f.ok);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.bob, false, pattern(1000));
        QVERIFY(!sent.blob.isEmpty());
        DirectPeer& b = f.g.bob;
        QJsonObject message = visible(b, f.g.alice.uid, sent.id);
        QString target = f.files.filePath("preview.txt");
        if (how == "unknown")
            message.insert("id", "no-such-message");
        if (how == "empty target")
            target.clear();
        // Starts a real download of the same attachment to other.txt first, so the preview asks
        // for a second target while the first is still on record.
        if (how == "elsewhere")
            QCOMPARE(b.client.downloadAttachment(false, f.g.alice.uid, sent.id, f.files.filePath("other.txt")), sent.blob);
        // Clears failures from the setup, so that lastFailure() can only report the refused call.
        // The first two rows expect an empty text, meaning the refusal is silent.
        b.failed.clear();
        Watch watch;
        QVERIFY(!Media::downloadForPreview(nullptr, b.client, false, message, target));
        QCOMPARE(watch.seen, QStringList());
        QCOMPARE(b.lastFailure(), failure);
        QVERIFY(!QFile::exists(f.files.filePath("preview.txt")));
    }

    // Every ending but completion cancels the transfer and yields false; the drag-out copy then
    // leaves nothing behind, also when the file had been written before the account changed.
    void interrupted_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel button") << "cancel";
        QTest::newRow("closed") << "close";
        QTest::newRow("withdrawn by the sender") << "withdraw";
        QTest::newRow("signed out") << "sign out";
        QTest::newRow("signed out as it completed") << "sign out at the end";
    }
    void interrupted()
    {
        QFETCH(QString, how);
        // Each ending is tried as a plain preview and as a drag-out, with a new Fixture each time
        // because signing out or withdrawing uses the old one up.
        for (const bool drag : {false, true}) {
            Fixture f;
            QVERIFY(f.ok);
            const Fixture::Sent sent = f.upload(f.g.alice, f.g.bob, false, pattern(300000));
            QVERIFY(!sent.blob.isEmpty());
            DirectPeer& a = f.g.alice;
            DirectPeer& b = f.g.bob;
            // Slows the server's answers so that the transfer is still running when the dialog is
            // acted on. The last row needs the download to finish and is left at full speed.
            if (how != "sign out at the end")
                f.g.server.hooks().setDelay("blob_get", 400);
            Watch watch;
            watch.act = [&](QDialog& dialog, const QString& kind) {
                QCOMPARE(kind, QStringLiteral("progress"));
                if (how == "cancel") {
                    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
                } else if (how == "close") {
                    dialog.close();
                } else if (how == "withdraw") {
                    // Alice's recall has no effect on Bob's side until his client refreshes, so
                    // both steps are needed, and both run within the progress dialog's loop.
                    withdraw(a, sent.id);
                    QVERIFY(b.refreshed());
                } else if (how == "sign out") {
                    b.client.logout();
                }
            };
            bool written = false;
            QObject::connect(&b.client, &ChatClient::transfersChanged, &b.client, [&] {
                if (how == "sign out at the end"
                    && text(b.client.transferRecord(sent.blob), "status") == QLatin1String("complete")) {
                    // The target is looked up before logout(), since the record belongs to the
                    // account and cannot be relied on afterwards. This pins down the narrow case:
                    // file written, transfer complete, account gone before Media has returned.
                    written = QFileInfo(text(b.client.transferRecord(sent.blob), "target")).isFile();
                    b.client.logout();
                }
            });
            const QJsonObject message = visible(b, a.uid, sent.id);
            QTemporaryDir folder;
            const QString target = folder.filePath("report.txt");
            if (drag)
                QCOMPARE(Media::verifiedDragFile(nullptr, b.client, false, message, folder), QUrl());
            else
                QVERIFY(!Media::downloadForPreview(nullptr, b.client, false, message, target));
            QCOMPARE(watch.seen, QStringList{"progress"});
            // Without this the row could pass for the wrong reason, by the sign-out having come
            // before any file existed.
            if (how == "sign out at the end")
                QVERIFY(written);
            if (drag)
                QCOMPARE(filesBelow(folder.path()), QStringList());
            // After signing out there is no account whose transfer record could be read, so the
            // status is checked only for the endings that keep the session.
            if (!b.client.uid().isEmpty())
                QCOMPARE(text(b.client.transferRecord(sent.blob), "status"), QStringLiteral("cancelled"));
        }
    }

    // A paused download says so and waits; the engine's own retry turns it back into progress.
    void pausedRecovers()
    {
        // Created before the Fixture, so the peers live entirely under the test's clock and it
        // outlasts them.
        TestClock clock(QDateTime::currentMSecsSinceEpoch());
        Fixture f;
        QVERIFY(f.ok);
        const QByteArray bytes = pattern(100000);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.bob, false, bytes);
        QVERIFY(!sent.blob.isEmpty());
        DirectPeer& b = f.g.bob;
        // Aimed at the second blob_get rather than the first, so the download is already under way
        // when it is interrupted.
        f.g.server.hooks().setNth("blob_get", 2, QString());
        Watch watch;
        Progress progress(b.client);
        bool resumed = false;
        progress.onLabel = [&](const QString& label) {
            // The flag makes the recovery happen once; several labels may report the same pause,
            // and each would otherwise move the clock again.
            if (!resumed && label.startsWith(kIncomplete)) {
                resumed = true;
                clock.advanceSeconds(5);
                // The clock is moved first so that the retry is due, and the pump runs from a
                // fresh turn of the event loop instead of inside the handler that is reporting a
                // transfer change.
                QTimer::singleShot(0, &b.client, [&] { b.client.pumpTransfers(); });
            }
        };
        const QString target = f.files.filePath("preview.txt");
        QVERIFY(Media::downloadForPreview(nullptr, b.client, false, visible(b, f.g.alice.uid, sent.id), target));
        QCOMPARE(readAll(target), bytes);
        // Requires text beyond the fixed sentence and its space, so the label has to add something
        // about the pause.
        const auto paused = std::find_if(progress.labels.cbegin(), progress.labels.cend(), [](const QString& label) {
            return label.startsWith(kIncomplete + u' ') && label.size() > kIncomplete.size() + 1;
        });
        QVERIFY2(paused != progress.labels.cend(), qPrintable(progress.labels.join('\n')));
        // The search starts after the paused label, because progress shown before the pause would
        // prove nothing. The check above must come first: adding 1 to the end iterator would be
        // undefined.
        QVERIFY(std::any_of(paused + 1, progress.labels.cend(), [](const QString& label) { return label.startsWith("传输中 · "); }));
    }

    // Save proposes the safe name in the download folder and leaves the download to the engine;
    // a cancelled dialog starts none.
    void save_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<bool>("accept");
        QTest::newRow("plain name") << "report.pdf" << "report.pdf" << true;
        // The override character makes the name display as if it ended in another extension. It
        // becomes "_", which leaves the real ending .exe in plain sight.
        QTest::newRow("bidirectional override") << QString::fromUtf8("a\u202Etxt.exe") << "a_txt.exe" << true;
        // Here and in the next row "attachment" is put in front, so ".hidden" is no longer a
        // hidden file and "CON" no longer a reserved device name.
        QTest::newRow("leading dot") << ".hidden" << "attachment.hidden" << true;
        QTest::newRow("device name") << "CON" << "attachmentCON" << true;
        QTest::newRow("cancelled") << "report.pdf" << "report.pdf" << false;
    }
    void save()
    {
        QFETCH(QString, name);
        QFETCH(QString, proposed);
        QFETCH(bool, accept);
        Fixture f;
        QVERIFY(f.ok);
        const QByteArray bytes = pattern(5000);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.bob, false, bytes, name);
        QVERIFY(!sent.blob.isEmpty());
        DirectPeer& b = f.g.bob;
        Watch watch;
        QString title;
        QStringList selected;
        watch.act = [&](QDialog& dialog, const QString& kind) {
            QCOMPARE(kind, QStringLiteral("save"));
            auto& files = static_cast<QFileDialog&>(dialog);
            title = files.windowTitle();
            selected = files.selectedFiles();
            accept ? dialog.accept() : dialog.reject(); // QFileDialog's own accept, through the base
        };
        // The last argument chooses between saving (true) and opening (false).
        Media::openAttachment(nullptr, b.client, false, visible(b, f.g.alice.uid, sent.id), true);
        QCOMPARE(watch.seen, QStringList{"save"});
        QCOMPARE(title, QStringLiteral("另存附件"));
        const QString path = QDir(downloads()).filePath(proposed);
        QCOMPARE(selected, QStringList{path});
        // The record is already there when openAttachment() returns, although the bytes may not
        // be: saving does not wait, and drive() below runs the transfer to its end.
        const QJsonObject record = b.client.transferRecord(sent.blob);
        if (!accept) {
            QCOMPARE(record, QJsonObject());
            return;
        }
        QCOMPARE(text(record, "direction"), QStringLiteral("download"));
        QCOMPARE(text(record, "target"), path);
        QVERIFY(Fixture::drive(b, sent.blob, [](const QJsonObject& r) { return text(r, "status") == "complete"; }));
        QCOMPARE(readAll(path), bytes);
        // The saved file must be the only one, so a partial or temporary file left beside it would
        // fail here.
        QCOMPARE(filesBelow(downloads()), QStringList{path});
        QVERIFY(openedFolders().isEmpty());
    }

    // Without a Downloads folder the dialog opens in the home folder, not the working folder.
    void saveWithoutDownloads()
    {
        Fixture f;
        QVERIFY(f.ok);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.bob, false, pattern(100), QStringLiteral("a.txt"));
        QVERIFY(!sent.blob.isEmpty());
        QVERIFY(QDir(downloads()).removeRecursively());
        Watch watch;
        QStringList selected;
        watch.act = [&](QDialog& dialog, const QString&) {
            selected = static_cast<QFileDialog&>(dialog).selectedFiles();
            dialog.reject();
        };
        Media::openAttachment(nullptr, f.g.bob.client, false, visible(f.g.bob, f.g.alice.uid, sent.id), true);
        QCOMPARE(watch.seen, QStringList{"save"});
        QCOMPARE(selected, QStringList{QDir::home().filePath(QStringLiteral("a.txt"))});
        // If both folders were the same, the comparison above could not tell which one was used.
        QVERIFY(QDir::homePath() != QDir::currentPath());
    }

    // Choosing an existing file asks first; No leaves it as it was.
    void saveOverExisting_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("no") << false;
        QTest::newRow("yes") << true;
    }
    void saveOverExisting()
    {
        QFETCH(bool, replace);
        Fixture f;
        QVERIFY(f.ok);
        const QByteArray bytes = pattern(5000);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.bob, false, bytes, "report.pdf");
        QVERIFY(!sent.blob.isEmpty());
        DirectPeer& b = f.g.bob;
        const QString path = QDir(downloads()).filePath("report.pdf");
        QVERIFY(TestFiles::writeFile(path, "the user's own file"));
        Watch watch;
        QString question;
        watch.act = [&](QDialog& dialog, const QString& kind) {
            if (kind == "save") {
                // With a file already at the path, accept() opens the question box and runs its
                // loop before returning, so this handler is entered again with kind "message"
                // while this call is still on the stack. After No the save dialog stays open and
                // must be rejected, or the test would never end.
                dialog.accept();
                if (dialog.isVisible())
                    dialog.reject();
            } else if (kind == "message") {
                auto& box = static_cast<QMessageBox&>(dialog);
                question = box.text();
                box.button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
            }
        };
        Media::openAttachment(nullptr, b.client, false, visible(b, f.g.alice.uid, sent.id), true);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(watch.seen, (QStringList{"save", "message"}));
        QVERIFY2(question.contains("report.pdf"), qPrintable(question));
        if (!replace) {
            QCOMPARE(readAll(path), QByteArray("the user's own file"));
            QCOMPARE(b.client.transferRecord(sent.blob), QJsonObject());
            return;
        }
        QVERIFY(Fixture::drive(b, sent.blob, [](const QJsonObject& r) { return text(r, "status") == "complete"; }));
        QCOMPARE(readAll(path), bytes);
    }

    // A file opens in the viewer that suits its content or name; what could run a program never
    // reaches the system opener and shows as bytes instead. Every name is the safe one, and the
    // copy is owner-only in an owner-only folder that goes when the viewer closes.
    void openFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        // Either a kind as returned by kindOf, or "opener" for a file handed to the system with no
        // viewer.
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored");
        const QByteArray plain("just some words\n");
        QTest::newRow("page.html of plain text") << "page.html" << plain << "html" << "page.html";
        QTest::newRow("html content under another name")
            << "notes.txt" << QByteArray("<!DOCTYPE html>\n<html><body>hi</body></html>\n") << "html" << "notes.txt";
        QTest::newRow("mpeg audio under any name") << "data.bin" << mpegAudio() << "player:播放音频" << "data.bin";
        QTest::newRow("desktop entry") << "run.desktop"
                                       << QByteArray("[Desktop Entry]\nType=Application\nName=x\nExec=sh -c true\n")
                                       << "hex" << "run.desktop";
        // Content overrides a harmless name here, while "tool.py" two rows down has harmless
        // content and is caught by its name; either one is enough to keep a file from the opener.
        QTest::newRow("executable named like a pdf") << "report.pdf" << elfHeader() << "hex" << "report.pdf";
        QTest::newRow("shell script") << "notes" << QByteArray("#!/bin/sh\necho hi\n") << "hex" << "notes";
        QTest::newRow("python script") << "tool.py" << plain << "hex" << "tool.py";
        QTest::newRow("windows program") << "setup.exe" << QByteArray("MZ\x90\x00", 4) + plain << "hex" << "setup.exe";
        QTest::newRow("appimage") << "app.AppImage" << plain << "hex" << "app.AppImage";
        QTest::newRow("bidirectional override") << QString::fromUtf8("a\u202Etxt.exe") << plain << "hex" << "a_txt.exe";
        QTest::newRow("plain pdf") << "report.pdf" << QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n") << "opener" << "report.pdf";
        QTest::newRow("leading dot") << ".hidden" << plain << "opener" << "attachment.hidden";
        QTest::newRow("device name") << "CON" << plain << "opener" << "attachmentCON";
    }
    void openFile()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        Fixture f;
        QVERIFY(f.ok);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.bob, false, content, name);
        QVERIFY(!sent.blob.isEmpty());
        DirectPeer& b = f.g.bob;
        const QJsonObject message = visible(b, f.g.alice.uid, sent.id);
        // Makes sure the row tests the path for ordinary files; pictures and videos are covered by
        // openMedia.
        QCOMPARE(text(message.value("attachment").toObject(), "kind"), QStringLiteral("file"));
        QTextBrowser view;
        // The name in the conversation must be the same cleaned one that is later used on disk, so
        // the user sees what will be opened.
        QVERIFY(AttachmentRow::html(view, message.value("attachment").toObject(), "0", false, &b.client, {})
                    .contains(">" + stored.toHtmlEscaped() + "</a>"));

        RecordingOpener opener;
        Watch watch;
        watch.listViewers();
        {
            // Confined to this block so the process umask is back before anything else is written.
            // The 700 and 600 expected below then have to be set by the code that makes the copy,
            // not inherited from whoever runs the tests.
            const TestFiles::Umask wide;
            Media::openAttachment(nullptr, b.client, false, message, false);
        }

        const QStringList expected{"cache 700", "folder 700", stored + " 600"};
        if (shown == "opener") {
            QCOMPARE(watch.seen, QStringList{"progress"});
            QCOMPARE(opener.opened.size(), 1);
            const QString path = opener.opened.first().toLocalFile();
            QCOMPARE(QFileInfo(path).fileName(), stored);
            QVERIFY(path.startsWith(cacheRoot() + "/opened-"));
            QCOMPARE(readAll(path), content);
            // A copy given to another program has to outlive the call, so here the listing can be
            // taken afterwards and the copy goes only when the application quits. In the other
            // branch it was taken by Watch while the viewer was open.
            QCOMPARE(openedListing(), expected);
            emitAboutToQuit();
            QVERIFY(!QFile::exists(path));
        } else {
            QCOMPARE(watch.seen, (QStringList{"progress", shown}));
            QCOMPARE(opener.opened, QList<QUrl>());
            QCOMPARE(watch.listing, expected);
        }
        QVERIFY(openedFolders().isEmpty());
        // Nothing of the name reached Bob's profile or the download folder.
        for (const QString& dir : {b.profile.path(), downloads()})
            for (const QString& path : filesBelow(dir))
                QVERIFY2(!QFileInfo(path).fileName().contains(stored), qPrintable(path));
    }

    // A copy handed to the system opener outlives a crash; the next start removes what a run no
    // longer alive left of this profile, and nothing of a live run, another profile or a folder
    // others may read.
    void leftoversGoAtStart()
    {
        Fixture f;
        QVERIFY(f.ok);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.bob, false, QByteArray("%PDF-1.4\n"), QStringLiteral("notes.pdf"));
        QVERIFY(!sent.blob.isEmpty());
        DirectPeer& b = f.g.bob;
        RecordingOpener opener;
        Watch watch;
        Media::openAttachment(nullptr, b.client, false, visible(b, f.g.alice.uid, sent.id), false);
        QCOMPARE(opener.opened.size(), 1);
        const QString own = QFileInfo(opener.opened.first().toLocalFile()).absolutePath();
        // "opened-<profile>-<process>-XXXXXX"
        const QString name = QFileInfo(own).fileName();
        // Takes the first two dash-separated parts and puts the dash back: "opened-abc-123-XyZ"
        // gives "opened-abc-", a prefix for building further folders of the same profile.
        const QString profile = name.section(u'-', 0, 1) + u'-';
        QCOMPARE(name.section(u'-', 2, 2), QString::number(QCoreApplication::applicationPid()));

        QProcess ended;
        // cat waits on its input, so the process surely lives until the channel is closed. Its id
        // has to be read before that, because QProcess reports 0 once it has ended; waiting for
        // the end then leaves an id that belongs to no running process.
        ended.start(QStringLiteral("cat"), {});
        QVERIFY(ended.waitForStarted());
        const QString dead = QString::number(ended.processId());
        ended.closeWriteChannel();
        QVERIFY(ended.waitForFinished());
        // The parent process is certain to be another process than this one and still running.
        const QString alive = QString::number(::getppid());
        const auto leftover = [&](const QString& folder, QFileDevice::Permissions mode) {
            const QString path = cacheRoot() + u'/' + folder;
            QDir().mkpath(path);
            QFile file(path + QStringLiteral("/notes.pdf"));
            file.open(QIODevice::WriteOnly);
            file.write("plain words");
            file.close();
            // The mode is set last and explicitly, since mkpath() applies the umask and would not
            // give a dependable one.
            QFile::setPermissions(path, mode);
            return path;
        };
        constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        // Meets all conditions for removal: this profile, an ended process, owner-only access.
        // Each folder made below breaks exactly one of them.
        const QString crashed = leftover(profile + dead + QStringLiteral("-aaaaaa"), ownerOnly);
        const QStringList kept{
            own,
            leftover(profile + alive + QStringLiteral("-bbbbbb"), ownerOnly),
            leftover(QStringLiteral("opened-0123456789abcdef-") + dead + QStringLiteral("-cccccc"), ownerOnly),
            leftover(profile + dead + QStringLiteral("-dddddd"), ownerOnly | QFileDevice::ReadGroup | QFileDevice::ExeGroup),
        };
        // One folder to be removed and four to be kept; a failed setup step would show here and
        // not as a sweep that seems to work.
        QCOMPARE(openedFolders().size(), 5);

        Media::sweepOpened(b.client);
        QVERIFY(!QFileInfo::exists(crashed));
        for (const QString& path : kept)
            QVERIFY2(QFileInfo(path).isDir(), qPrintable(path));
        emitAboutToQuit();
    }

    // The system could not open it: the user hears so and the copy goes at once.
    void openerFails()
    {
        Fixture f;
        QVERIFY(f.ok);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.bob, false, "%PDF-1.4\n", "report.pdf");
        QVERIFY(!sent.blob.isEmpty());
        DirectPeer& b = f.g.bob;
        // This opener reports failure but still records the URL, which lets the test find the path
        // whose removal it checks.
        RecordingOpener opener(false);
        Watch watch;
        QString said;
        // Only the message box is answered; the progress dialog must be left to close itself when
        // the download is done.
        watch.act = [&](QDialog& dialog, const QString& kind) {
            if (kind == "message") {
                auto& box = static_cast<QMessageBox&>(dialog);
                said = box.windowTitle() + "|" + box.text();
                box.accept();
            }
        };
        Media::openAttachment(nullptr, b.client, false, visible(b, f.g.alice.uid, sent.id), false);
        QCOMPARE(opener.opened.size(), 1);
        QCOMPARE(watch.seen, (QStringList{"progress", "message"}));
        QCOMPARE(said, QStringLiteral("打开文件|系统未能打开此文件。可返回聊天，选择另存。"));
        QVERIFY(!QFile::exists(opener.opened.first().toLocalFile()));
        QVERIFY(openedFolders().isEmpty());
    }

    // A viewer closes by itself when its message is withdrawn while it is open.
    void viewerFollowsTheMessage()
    {
        Fixture f;
        QVERIFY(f.ok);
        // A script is used because it opens in the byte viewer, a dialog of this process that can
        // be watched; the system opener would leave nothing to close.
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.bob, false, "#!/bin/sh\n", "run.sh");
        QVERIFY(!sent.blob.isEmpty());
        DirectPeer& a = f.g.alice;
        DirectPeer& b = f.g.bob;
        RecordingOpener opener;
        Watch watch;
        bool closedByItself = false;
        watch.act = [&](QDialog& dialog, const QString& kind) {
            if (kind != "hex")
                return;
            withdraw(a, sent.id);
            QVERIFY(b.refreshed());
            // Read before reject(), which would hide the dialog in any case. The reject() stays as
            // a way out, so a viewer that failed to close fails the test instead of blocking it.
            closedByItself = !dialog.isVisible();
            dialog.reject();
        };
        Media::openAttachment(nullptr, b.client, false, visible(b, a.uid, sent.id), false);
        QCOMPARE(watch.seen, (QStringList{"progress", "hex"}));
        QVERIFY(closedByItself);
        QVERIFY(opener.opened.isEmpty());
    }

    // Pictures and videos go to the preview window; a video takes its name from its content.
    void openMedia_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored");
        // "clip" has no extension, and the stored name is a fixed "video" with the ending that
        // fits the content, so the sender's name is not used at all.
        QTest::newRow("mp4 named clip") << "clip" << mp4() << "player:播放视频" << "video.mp4";
        QTest::newRow("picture") << "photo.png" << Pictures::encode(Pictures::noise(40, 30)) << "image" << "photo.png";
    }
    void openMedia()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        Fixture f;
        QVERIFY(f.ok);
        DirectPeer& a = f.g.alice;
        // The sender's own relay media: staged here, its message written by the staging.
        const QString blob = a.client.sendAttachment(false, f.g.bob.uid, f.file(content, name), QString(), {}, name);
        QVERIFY(!blob.isEmpty());
        // Drives only until the staging phase is over, which is when the message exists and the
        // record can supply its id; the upload need not have finished.
        QVERIFY(Fixture::drive(a, blob, [](const QJsonObject& r) { return text(r, "phase") != QLatin1String("stage"); }));
        const QString id = text(a.client.transferRecord(blob), "id");
        // Alice is both the reader and the sender here, hence her own uid as the "from" value.
        const QJsonObject message = visible(a, a.uid, id);
        QVERIFY(!message.isEmpty());
        RecordingOpener opener;
        Watch watch;
        watch.listViewers();
        Media::openAttachment(nullptr, a.client, false, message, false);
        QCOMPARE(watch.seen, (QStringList{"progress", shown}));
        QCOMPARE(watch.listing, (QStringList{"cache 700", "folder 700", stored + " 600"}));
        QVERIFY(opener.opened.isEmpty());
        QVERIFY(openedFolders().isEmpty());
    }
};

// Supplies main() for this class. The .moc include after it is needed because a class with
// Q_OBJECT is defined in a source file instead of a header.
ZENDRA_PRIVATE_HOME_TEST_MAIN(TestMediaOpen)
#include "tst_mediaopen.moc"
