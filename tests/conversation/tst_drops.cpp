/*
 * Plays synthetic drags, drops and pastes onto a chat panel, a bare window and the group window,
 * and checks which files the client queues. Panel supplies a session with a conversation open and
 * a folder for files, dragOnto sends the enter, move and drop events, and SentNames collects
 * attachment names from the client's signals. The events are delivered synchronously, so queued
 * names can be compared as soon as the call returns, while delivery to the peer needs pumpedUntil.
 * Listeners and message box watchers have to be in place before the event that sets them off.
 */
#include "conversation/media.h"
#include "core/chatclient.h"
#include "groupui/groupwindow.h"
#include "tests/support/blobpeers.h"
#include "tests/support/files.h"
#include "tests/support/modal.h"
#include "tests/support/pictures.h"
#include "tests/support/windowsession.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

using namespace BlobTest;

namespace {

// The names of the attachments a client queues, in the order it queued them.
struct SentNames {
    // The order is that of the signals. Records that first appear within one signal are taken in
    // key order, because QJsonObject iterates sorted by key.
    QStringList names;
    // Keys already counted. A record stays in the map while its state changes and the signal fires
    // again, so without this its name would be listed repeatedly.
    QSet<QString> seen;

    explicit SentNames(ChatClient& client)
    {
        QObject::connect(&client, &ChatClient::transfersChanged, &client, [this, &client] {
            const QJsonObject map = client.transferMap();
            for (auto it = map.begin(); it != map.end(); ++it)
                if (!seen.contains(it.key())) {
                    seen.insert(it.key());
                    names.append(it.value().toObject().value("manifest").toObject().value("name").toString());
                }
        });
    }
};

// What a drag over `widget` and a drop there made of the event.
struct Dragged {
    // entered and moved need both an accept and copy as the chosen action; an event accepted as a
    // move leaves them false.
    bool entered = false;
    bool moved = false;
    bool dropped = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// The enter has to come first, because QApplication hands the later move and drop to the widget
// that accepted it. Copy and move are both on offer, so the tests can tell which one the handler
// picked.
Dragged dragOnto(QWidget* widget, const QMimeData& data)
{
    const QPoint at(5, 5);
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    Dragged out;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    out.entered = enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    out.moved = move.isAccepted() && move.dropAction() == Qt::CopyAction;
    QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);
    out.dropped = drop.isAccepted();
    out.action = drop.dropAction();
    return out;
}

// Goes through a key press rather than QTextEdit::paste(), so event filters on the widget see it.
// The clipboard must be filled beforehand.
void paste(QWidget* widget)
{
    QTest::keySequence(widget, QKeySequence::Paste);
}

// Refuses message boxes while it lives, so a test fails instead of hanging; `*box` tells whether
// one came. It stops with its test: a watcher left running would take the next test's box.
struct BoxRefuser {
    // Shared with the watcher's callback, which holds its own reference. It must stay declared
    // above watch, whose initialiser copies it.
    std::shared_ptr<bool> shown = std::make_shared<bool>(false);
    // Turns null if the timer is deleted elsewhere, so the destructor can delete it without
    // knowing whether it is still there.
    QPointer<QTimer> watch;
    BoxRefuser()
        : watch(whenModal<QMessageBox>(
              [shown = shown](QMessageBox* box) {
                  *shown = true;
                  box->reject();
              },
              2000))
    {
    }
    // A copy that died first would delete the timer and end the watch for the original too.
    BoxRefuser(const BoxRefuser&) = delete;
    BoxRefuser& operator=(const BoxRefuser&) = delete;
    ~BoxRefuser() { delete watch.data(); }
    bool operator*() const { return *shown; }
};

// Each poll pumps the transfers and then asks done(); events are processed between polls. Returns
// false if done() has not held within 30 seconds.
bool pumpedUntil(ChatClient& client, const std::function<bool()>& done)
{
    return QTest::qWaitFor(
        [&] {
            client.pumpTransfers();
            return done();
        },
        30000);
}

// Returns the first match in key order, or an empty object. Reading a status from the empty one
// gives an empty string, so a caller waiting for "complete" just keeps waiting.
QJsonObject recordNamed(ChatClient& client, const QString& name)
{
    const QJsonObject map = client.transferMap();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value().toObject().value("manifest").toObject().value("name").toString() == name)
            return it.value().toObject();
    return {};
}

// Rows without an attachment yield an empty name through the chain of missing values and are left
// out.
QStringList receivedNames(ChatClient& client)
{
    QStringList out;
    for (const QJsonValue& v : client.visibleHistory(false)) {
        const QString name = v.toObject().value("attachment").toObject().value("name").toString();
        if (!name.isEmpty())
            out.append(name);
    }
    return out;
}

// A chat panel with bob's conversation open and files to drop.
struct Panel {
    WindowSession s;
    QTemporaryDir files;
    // A constructor cannot end a test, so the result is kept here and each test verifies it first.
    // It is declared after s because it is initialised from it.
    bool ok = s.ready();

    Panel()
    {
        if (ok)
            open(true);
    }
    // Passing false clears the current item of the friend list, which leaves no conversation open.
    void open(bool bob) { s.find<QListWidget>("friendList")->setCurrentItem(bob ? s.row(s.pair.bob.uid) : nullptr); }
    // Returns the full path, or an empty string when writing failed.
    QString file(const QString& name, const QByteArray& bytes = "some text\n")
    {
        const QString path = files.filePath(name);
        return TestFiles::writeFile(path, bytes) ? path : QString();
    }
    // For the two text areas this gives the viewport, since a scroll area receives its drops
    // there. Other names are looked up as object names.
    QWidget* widget(const QString& name)
    {
        if (name == "composer")
            return s.find<QTextEdit>("messageEditor")->viewport();
        if (name == "transcript")
            return s.find<QTextEdit>("conversationBar")->viewport();
        return s.find<QWidget>(name.toLatin1().constData());
    }
    QTextEdit* composer() { return s.find<QTextEdit>("messageEditor"); }
};

} // namespace

class DropsTest : public QObject {
    Q_OBJECT

private slots:
    // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, hence
    // the comparison with zero.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    // Files from a file manager: local files in URL order, nothing else, and silently.
    void droppedUrls_data()
    {
        QTest::addColumn<QString>("onto");
        QTest::addColumn<QStringList>("urls"); // file names in the test folder, or whole URLs
        QTest::addColumn<bool>("open");
        QTest::addColumn<QStringList>("sent");
        // The names are deliberately out of alphabetical order, so a handler that sorted them
        // would fail.
        QTest::newRow("three files on the transcript")
            << "transcript" << QStringList{"c.txt", "a.txt", "b.txt"} << true << QStringList{"c.txt", "a.txt", "b.txt"};
        // The drag is still accepted here, but neither entry is sent.
        QTest::newRow("a folder and a symbolic link on the header")
            << "chatHeader" << QStringList{"(folder)", "(link)"} << true << QStringList{};
        // QUrl::isLocalFile looks at the scheme alone and says yes to this URL, so the row holds
        // only if the host is considered as well.
        QTest::newRow("a file on another host is skipped")
            << "composer" << QStringList{"file://elsewhere/etc/hosts", "a.txt"} << true << QStringList{"a.txt"};
        QTest::newRow("no conversation open") << "composer" << QStringList{"a.txt", "b.txt"} << false << QStringList{};
    }
    void droppedUrls()
    {
        QFETCH(QString, onto);
        QFETCH(QStringList, urls);
        QFETCH(bool, open);
        QFETCH(QStringList, sent);
        Panel p;
        QVERIFY(p.ok);
        p.open(open);
        for (const QString name : {"a.txt", "b.txt", "c.txt"})
            QVERIFY(!p.file(name, name.toUtf8()).isEmpty());
        QVERIFY(QDir(p.files.path()).mkdir("folder"));
        // The link leads to a regular file that exists, so a check that followed links would send
        // it.
        QVERIFY(QFile::link(p.files.filePath("a.txt"), p.files.filePath("link")));
        QList<QUrl> list;
        for (const QString& u : urls) {
            // Entries with a scheme are used as they are; the rest become paths in the test
            // folder, with "(folder)" and "(link)" mapped to the two special entries.
            if (u.contains("://"))
                list.append(QUrl(u));
            else
                list.append(QUrl::fromLocalFile(p.files.filePath(u == "(folder)" ? "folder" : u == "(link)" ? "link" : u)));
        }
        QMimeData data;
        data.setUrls(list);
        SentNames names(p.s.client);
        // Taken before the drop, so failures recorded during session setup do not count against
        // it.
        const int failures = int(p.s.pair.alice.failed.size());
        const BoxRefuser box;

        const Dragged d = dragOnto(p.widget(onto), data);
        QVERIFY(d.entered);
        QVERIFY(d.moved);
        QVERIFY(d.dropped);
        QCOMPARE(d.action, Qt::CopyAction);
        QCOMPARE(names.names, sent);
        QVERIFY(!*box);
        QCOMPARE(int(p.s.pair.alice.failed.size()), failures);
        // Left to itself, a text editor inserts dropped URLs as text; an empty composer shows the
        // drop was not passed on to it.
        QVERIFY(p.composer()->toPlainText().isEmpty());
        if (sent.isEmpty())
            return;

        // They reach bob.
        QVERIFY(pumpedUntil(p.s.client, [&] {
            for (const QString& name : sent)
                if (recordNamed(p.s.client, name).value("status").toString() != "complete")
                    return false;
            return true;
        }));
        QVERIFY(QTest::qWaitFor(
            [&] {
                FriendPair::sync(p.s.pair.bob);
                return receivedNames(p.s.pair.bob.client).size() == sent.size();
            },
            10000));
        // Order of arrival is not under test, so both lists are sorted before the comparison.
        QStringList received = receivedNames(p.s.pair.bob.client);
        received.sort();
        sent.sort();
        QCOMPARE(received, sent);
    }

    // A message's attachment dragged out of the window and let go over it again is not sent a
    // second time; one dragged from another window is a file like any other.
    void ownDragsDropNothing_data()
    {
        QTest::addColumn<bool>("sameWindow");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("back onto its window") << true << QStringList{};
        QTest::newRow("from another window") << false << QStringList{"a.txt"};
    }
    void ownDragsDropNothing()
    {
        QFETCH(bool, sameWindow);
        QFETCH(QStringList, sent);
        Panel p;
        QVERIFY(p.ok);
        p.open(true);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(p.file("a.txt", "a"))});
        QWidget elsewhere;
        // The mark travels with the mime data. The unparented widget is a window of its own, so
        // marking with it stands for a drag that began elsewhere.
        Media::markDragOrigin(data, sameWindow ? *p.widget("transcript") : elsewhere);
        SentNames names(p.s.client);
        const Dragged d = dragOnto(p.widget("transcript"), data);
        // A drag from the same window is refused outright, not accepted and then ignored.
        QCOMPARE(d.dropped, !sent.isEmpty());
        QCOMPARE(names.names, sent);
    }

    // Drags that hold no local file are the widgets' own: text still drops into the composer.
    void otherDragsPassThrough_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");
        QTest::newRow("selected text") << "hello composer" << "";
        QTest::newRow("web link") << "https://example.com/a" << "https://example.com/a";
    }
    void otherDragsPassThrough()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        Panel p;
        QVERIFY(p.ok);
        QMimeData data;
        data.setText(text);
        if (!url.isEmpty())
            data.setUrls({QUrl(url)});
        SentNames names(p.s.client);
        // The header has no use for it: nobody takes it there.
        QVERIFY(!dragOnto(p.widget("chatHeader"), data).entered);
        const Dragged d = dragOnto(p.widget("composer"), data);
        QVERIFY(d.dropped);
        // The text gets here through the editor's own drop handling, which works only if the event
        // is let through.
        QCOMPARE(p.composer()->toPlainText(), text);
        QVERIFY(names.names.isEmpty());
    }

    // A message box for one file lets the user switch conversations: the rest stay unsent.
    void conversationSwitchedDuringADrop_data()
    {
        QTest::addColumn<bool>("switched");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("switched") << true << QStringList{};
        QTest::newRow("stayed") << false << QStringList{"a.txt", "b.txt"};
    }
    void conversationSwitchedDuringADrop()
    {
        QFETCH(bool, switched);
        QFETCH(QStringList, sent);
        Panel p;
        QVERIFY(p.ok);
        const QString huge = p.files.filePath("huge.bin");
        {
            QFile f(huge);
            // resize sets the length without writing the bytes. This size is enough to bring up
            // the box whose title is checked below.
            QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(2'500'000'001));
        }
        QMimeData data;
        // The oversized file comes first, so its box opens while a.txt and b.txt are still
        // waiting.
        data.setUrls({QUrl::fromLocalFile(huge), QUrl::fromLocalFile(p.file("a.txt")),
                      QUrl::fromLocalFile(p.file("b.txt"))});
        QString title;
        // Armed before the drop, which does not return until the box is closed. In the switched
        // row the conversation is gone when the loop resumes, so neither waiting file may go out.
        whenModal<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            if (switched)
                p.open(false);
            box->accept();
        });
        SentNames names(p.s.client);
        QVERIFY(dragOnto(p.widget("composer"), data).dropped);
        QCOMPARE(title, QStringLiteral("文件过大"));
        QCOMPARE(names.names, sent);
    }

    // A picture on the clipboard goes as "image.png" from a folder that lives until it is staged
    // or the account closes; other clipboard contents paste as usual or, naming files, not at all.
    void pasteIntoTheComposer_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("text"); // of the composer afterwards
        QTest::newRow("screenshot, staged") << "screenshot" << true << "draft";
        // Same input as the row above; the tag itself selects the sign-out branch at the end of
        // the test.
        QTest::newRow("screenshot, then signed out") << "screenshot" << true << "draft";
        // These two rows straddle the limit: 25,000,000 pixels are sent, while 25,005,000 are
        // refused without touching the draft.
        QTest::newRow("5000 x 5000") << "5000x5000" << true << "draft";
        QTest::newRow("5000 x 5001") << "5000x5001" << false << "draft";
        // The mixed case and the leading word show that the scheme is found in any case and
        // anywhere in the text.
        QTest::newRow("text naming a file") << "see FiLe:///etc/hosts" << false << "draft";
        QTest::newRow("ordinary text") << " and more" << false << "draft and more";
    }
    void pasteIntoTheComposer()
    {
        QFETCH(QString, what);
        QFETCH(bool, sent);
        QFETCH(QString, text);
        Panel p;
        QVERIFY(p.ok);
        QTextEdit* composer = p.composer();
        composer->setPlainText("draft");
        composer->moveCursor(QTextCursor::End);
        // The clipboard takes ownership in setMimeData, so this is not deleted here.
        auto* data = new QMimeData;
        if (what == "screenshot") {
            data->setImageData(Pictures::filled(40, 30, Qt::red));
        } else if (what.startsWith("5000x")) {
            // Indexed pixels keep 25 million of them small.
            QImage image(5000, what.endsWith("5001") ? 5001 : 5000, QImage::Format_Mono);
            // A new QImage holds uninitialised pixels, so they are given a definite value.
            image.fill(1);
            data->setImageData(image);
        } else {
            data->setText(what);
        }
        QApplication::clipboard()->setMimeData(data);
        SentNames names(p.s.client);
        {
            // Scoped to the paste, which is when the picture file is created, so the mode checked
            // further down is the one it was created with.
            const TestFiles::Umask wide;
            paste(composer);
        }
        QCOMPARE(composer->toPlainText(), text);
        QCOMPARE(names.names, sent ? QStringList{"image.png"} : QStringList{});
        // Holds when the map is non-empty exactly in the rows that send.
        QVERIFY(p.s.client.transferMap().isEmpty() != sent);
        if (!sent || what != "screenshot")
            return;

        const QJsonObject record = recordNamed(p.s.client, "image.png");
        const QString blob = record.value("manifest").toObject().value("blob").toString();
        // The record's source is the temporary picture file, so its parent is the folder that has
        // to disappear.
        const QString folder = QFileInfo(record.value("source").toString()).path();
        QCOMPARE(TestFiles::modeOf(folder + "/image.png"), 0600);
        if (QByteArray(QTest::currentDataTag()).endsWith("signed out")) {
            p.s.client.logout();
            QTRY_VERIFY(!QFileInfo::exists(folder));
            return;
        }
        QString staged;
        bool presentAtStaging = false;
        // Presence is noted inside the signal, because the folder is removed soon after staging
        // and a later look could not tell whether it was there in time.
        connect(&p.s.client, &ChatClient::attachmentStaged, this, [&](const QString& b) {
            staged = b;
            presentAtStaging = QFileInfo(folder + "/image.png").isFile();
        });
        QVERIFY(pumpedUntil(p.s.client, [&] { return staged == blob; }));
        QVERIFY(presentAtStaging);
        QTRY_VERIFY(!QFileInfo::exists(folder));
    }

    // Only text areas paste files, and only widgets there at installation take drops.
    void whatTheFilterCovers()
    {
        QWidget root;
        auto* area = new QTextEdit(&root);
        auto* line = new QLineEdit(&root);
        auto* frame = new QFrame(&root);
        TempProfile profile;
        ChatClient client;
        // Widgets created after this call are the counterexamples below.
        Media::installDrops(root, client, false, [] { return QStringLiteral("peer"); });
        auto* late = new QTextEdit(&root);
        auto* lateFrame = new QFrame(&root);
        // A plain QWidget or QFrame refuses drops by default, so these hold only because
        // installation switched them on. A late QTextEdit accepts drops by itself, which is why
        // the late check uses a frame.
        QVERIFY(root.acceptDrops() && area->acceptDrops() && line->acceptDrops() && frame->acceptDrops());
        QVERIFY(!lateFrame->acceptDrops());

        QApplication::clipboard()->setText("file:///etc/hosts");
        paste(area); // swallowed: signed out, nothing is sent either
        QCOMPARE(area->toPlainText(), QString());
        // The line edit was there at installation too, yet the same text pastes normally.
        paste(line);
        QCOMPARE(line->text(), QStringLiteral("file:///etc/hosts"));
        paste(late);
        QCOMPARE(late->toPlainText(), QStringLiteral("file:///etc/hosts"));
        QVERIFY(client.transferMap().isEmpty());
    }

    // The group window sends a dropped file to the group selected in it.
    void droppedOnTheGroupWindow()
    {
        Fixture f;
        QVERIFY(f.ok);
        GroupWindow window(f.g.alice.client, nullptr);
        auto* groups = window.findChild<QListWidget*>("groupList");
        QCOMPARE(groups->count(), 1);
        // The selected row decides the destination, so it has to be set before the drop.
        groups->setCurrentRow(0);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(f.file("notes\n", "minutes.txt"))});
        const Dragged d = dragOnto(window.findChild<QTextEdit*>("groupEditor")->viewport(), data);
        QVERIFY(d.dropped);
        const QJsonObject record = recordNamed(f.g.alice.client, "minutes.txt");
        QCOMPARE(record.value("scope").toString(), f.g.gid);
        QVERIFY(record.value("group").toBool());
    }
};

// The moc output is included below because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(DropsTest)
#include "tst_drops.moc"
