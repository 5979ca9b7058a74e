/*
 * Checks how attachments are sent: name cleaning, thumbnails, upload rights, the media menu, the
 * file dialog and the voice recorder. Tests that need only client state use a Roster, whose group
 * list is written directly; the ones that send use a Fixture or a WindowSession with peers and
 * read the transfer record and its manifest. Modal dialogs block the call that opens them, so
 * whenModal is given its handler first and the results are checked after the call returns. Menu
 * entries take their state from a showing, so show() comes before an entry is triggered.
 */
#include "attachments/attachments.h"
#include "conversation/media.h"
#include "conversation/voicerecorder.h"
#include "core/chatclient.h"
#include "tests/support/audio.h"
#include "tests/support/blobpeers.h"
#include "tests/support/modal.h"
#include "tests/support/permissions.h"
#include "tests/support/pictures.h"
#include "tests/support/windowsession.h"

#include <QtTest>
#include <QtWidgets>

using namespace BlobTest;

namespace {

// A signed-in client whose group list the test writes, for the rules that only read it.
struct Roster {
    // The order matters: the client is built after the profile and destroyed before it, and
    // `access` holds a reference to the client.
    TempProfile profile;
    ChatClient client;
    ChatClientTestAccess access{client};

    Roster()
    {
        // The uid has to be "me", because group() writes the user's own member entry under that
        // name.
        access.setUid(QStringLiteral("me"));
        access.setContactsLoaded(true);
        access.setGroupsLoaded(true);
    }
    void setGroups(const QJsonArray& groups) { access.setStoreMember(QStringLiteral("groups"), groups); }
};

// Builds one group object with "owner" as its first member. `ownRole` decides the user's entry:
// "(no role)" adds "me" without a role key, an empty string leaves "me" out, and other text
// becomes the role. For example, group("g1", "admin", true) has the members owner and me, the
// latter as admin, and the policy {"memberFiles": true}.
QJsonObject group(const QString& gid, const QString& ownRole, const QJsonValue& memberFiles)
{
    QJsonArray members{QJsonObject{{"uid", "owner"}, {"role", "owner"}}};
    if (ownRole == QLatin1String("(no role)"))
        members.append(QJsonObject{{"uid", "me"}});
    else if (!ownRole.isEmpty())
        members.append(QJsonObject{{"uid", "me"}, {"role", ownRole}});
    QJsonObject policy;
    // Undefined means a policy without the key, which lets the tests tell an absent value from an
    // explicit false.
    if (!memberFiles.isUndefined())
        policy.insert(QStringLiteral("memberFiles"), memberFiles);
    return {{"gid", gid}, {"members", members}, {"policy", policy}};
}

// Gives a null image when the bytes do not decode, including the empty array that stands for no
// thumbnail.
QImage decodedThumbnail(const QByteArray& jpeg)
{
    return QImage::fromData(jpeg, "JPEG");
}

QMenu* menuOf(QToolButton& button)
{
    return button.menu();
}

// Opens the menu as a click would, so that its entries are enabled for this showing.
void show(QMenu& menu)
{
    // popup() emits aboutToShow and returns at once, unlike exec(), so the menu can be hidden
    // again without user input.
    menu.popup(QPoint(0, 0));
    menu.hide();
}

// Looks at the object name and not the visible text, and gives null when no entry has it.
QAction* entry(QMenu& menu, const QString& name)
{
    for (QAction* action : menu.actions())
        if (action->objectName() == name)
            return action;
    return nullptr;
}

// The one upload record whose manifest names `name`, or {}.
QJsonObject uploadNamed(ChatClient& client, const QString& name)
{
    // Kept in a local so that both iterators of the loop belong to the same object.
    const QJsonObject map = client.transferMap();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value().toObject().value("manifest").toObject().value("name").toString() == name)
            return it.value().toObject();
    return {};
}

} // namespace

class MediaSendTest : public QObject {
    Q_OBJECT

private slots:
    // libsodium has to be initialized before use. It returns 0 the first time and 1 if that was
    // already done, so both pass and -1 fails.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }
    // Runs after each test and data row, also after a failed one, so the permission answer that
    // voiceMessage() installs does not reach the next test.
    void cleanup() { Permissions::install(nullptr); }

    // The rows fix the order of the steps as well as the rules: take the last path part, replace
    // characters, trim, cut to 160, strip trailing dots and blanks, then put "attachment" in front
    // where the rest is empty, starts with a dot or is a device name.
    void safeName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("path climbing") << "../../x/report.pdf" << "report.pdf";
        QTest::newRow("windows path") << "C:\\dir\\a.txt" << "a.txt";
        // Both kinds of slash separate, on whatever platform the test runs: the part after the
        // last one, "d.txt", remains.
        QTest::newRow("mixed separators") << "a\\b/c\\d.txt" << "d.txt";
        QTest::newRow("ends in a separator") << "folder/" << "attachment";
        QTest::newRow("colon and question mark") << "a:b?c.txt" << "a_b_c.txt";
        QTest::newRow("the other reserved characters") << "<>\"|*.txt" << "_____.txt";
        QTest::newRow("inner tab") << "a\tb.txt" << "a_b.txt";
        // Replacing comes before trimming. The other way round, the tab would be dropped as white
        // space and the result would be "b.txt".
        QTest::newRow("leading tab is replaced, not trimmed") << "\tb.txt" << "_b.txt";
        QTest::newRow("right-to-left override") << QString("a\u202Etxt.pdf") << "a_txt.pdf";
        QTest::newRow("zero-width joiner") << QString("a\u200Db") << "a_b";
        // This character takes two UTF-16 units but yields one underscore, so replacement has to
        // go by code point and not by QChar.
        QTest::newRow("format character beyond the BMP") << QString("a") + QString::fromUcs4(U"\U000E0001") + "b"
                                                          << "a_b";
        QTest::newRow("newline") << "a\nb" << "a_b";
        QTest::newRow("blanks trimmed") << "  report.pdf  " << "report.pdf";
        QTest::newRow("leading dot") << ".bashrc" << "attachment.bashrc";
        // The part before the dot is what counts as the device name, and the rows below show that
        // case is ignored.
        QTest::newRow("device name before a dot") << "CON.txt" << "attachmentCON.txt";
        QTest::newRow("device name alone") << "con" << "attachmentcon";
        QTest::newRow("numbered device") << "Lpt9.log" << "attachmentLpt9.log";
        QTest::newRow("com0 is no device") << "com0.txt" << "com0.txt";
        QTest::newRow("longer word") << "console.txt" << "console.txt";
        QTest::newRow("trailing dots and blanks") << "report.pdf. . .." << "report.pdf";
        // Stripping the trailing dots leaves nothing, so the fallback name takes over as it does
        // for empty input.
        QTest::newRow("only dots") << "..." << "attachment";
        QTest::newRow("dot dot") << ".." << "attachment";
        QTest::newRow("empty") << "" << "attachment";
        QTest::newRow("chinese kept") << "报告 2024.pdf" << "报告 2024.pdf";
        QTest::newRow("200 characters") << QString(200, u'a') << QString(160, u'a');
        // 158 letters and 6 more characters make 164. The cut to 160 leaves ". " at the end, and
        // stripping that gives 158. Stripping before the cut would leave the dot and blank in
        // place.
        QTest::newRow("cut, then trailing dots removed") << QString(158, u'a') + QStringLiteral(". .xyz")
                                                         << QString(158, u'a');
        // The cut leaves the dot and 159 letters, 160 in all. The prefix of 10 is added afterwards
        // and is not cut again, so the result has 170 characters.
        QTest::newRow("prefix after the cut") << QStringLiteral(".") + QString(199, u'b')
                                              << QStringLiteral("attachment.") + QString(159, u'b');
    }
    void safeName()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        const QString result = Media::safeName(name);
        QCOMPARE(result, safe);
        // The upper bound is the cut at 160 plus the 10 characters of "attachment".
        QVERIFY(result.size() <= 170);
        // Whatever comes in, what goes out names a file inside the folder it is put in.
        QVERIFY(!result.contains(u'/') && !result.contains(u'\\') && !result.startsWith(u'.'));
        // QDir::filePath returns an absolute name unchanged, so a result with a root of its own
        // would lose the /tmp/x prefix. Sections 0 to 2 of "/tmp/x/a.txt" are the empty part
        // before the first slash, "tmp" and "x".
        QCOMPARE(QDir("/tmp/x").filePath(result).section(u'/', 0, 2), QStringLiteral("/tmp/x"));
    }

    // Owners and admins may put files whatever the policy says. A plain member needs memberFiles
    // to be true, with an absent key counting as false, and someone outside the group has no
    // right.
    void uploadRights_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QJsonValue>("memberFiles");
        QTest::addColumn<bool>("mayPutFiles");
        QTest::addColumn<bool>("manages");
        const QJsonValue absent(QJsonValue::Undefined);
        QTest::newRow("member, memberFiles absent") << "member" << absent << false << false;
        QTest::newRow("member, memberFiles true") << "member" << QJsonValue(true) << true << false;
        QTest::newRow("member, memberFiles false") << "member" << QJsonValue(false) << false << false;
        QTest::newRow("admin, memberFiles false") << "admin" << QJsonValue(false) << true << true;
        QTest::newRow("owner, memberFiles false") << "owner" << QJsonValue(false) << true << true;
        // A member entry without a role counts as managing the group. This differs from having no
        // entry at all, which the next row covers.
        QTest::newRow("no role, memberFiles false") << "(no role)" << QJsonValue(false) << true << true;
        QTest::newRow("not a member, memberFiles false") << "" << QJsonValue(false) << false << false;
        QTest::newRow("not a member, memberFiles absent") << "" << absent << false << false;
        QTest::newRow("admin, memberFiles absent") << "admin" << absent << true << true;
    }
    void uploadRights()
    {
        QFETCH(QString, role);
        QFETCH(QJsonValue, memberFiles);
        Roster r;
        // The group "other" comes first and makes the user its owner, so a lookup that ignored the
        // gid would grant rights in g1 and fail the restrictive rows.
        r.setGroups({group("other", "owner", true), group("g1", role, memberFiles)});
        QTEST(r.client.mayPutGroupFiles("g1"), "mayPutFiles");
        QTEST(r.client.managesGroup("g1"), "manages");
        // A group the list does not hold, or has not loaded yet, gives no right.
        QVERIFY(!r.client.mayPutGroupFiles("missing"));
        QVERIFY(!r.client.managesGroup("missing"));
        // The list still holds g1; clearing the loaded flag alone has to take the right away.
        r.access.setGroupsLoaded(false);
        QVERIFY(!r.client.mayPutGroupFiles("g1"));
    }

    // The expected sizes keep the proportions and make the longer side 150. Pictures with too many
    // pixels, undecodable ones and ones that cannot be made small enough yield no thumbnail.
    void thumbnails_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size"); // of the decoded thumbnail; empty: none
        // One bit per pixel keeps this picture at about 3 MB in memory. Its 25,000,000 pixels are
        // still accepted, while the 25,005,000 of the next one are not.
        QImage mono(5000, 5000, QImage::Format_Mono);
        mono.fill(1);
        QTest::newRow("5000 x 5000") << Pictures::encode(mono) << QSize(150, 150);
        QImage wide(5001, 5000, QImage::Format_Mono);
        wide.fill(1);
        QTest::newRow("5001 x 5000") << Pictures::encode(wide) << QSize();
        // The factor is 150 / 40 = 3.75, so the height would be 112.5 and is expected as 112.
        QTest::newRow("40 x 30 is scaled up") << Pictures::encode(Pictures::filled(40, 30, Qt::green)) << QSize(150, 112);
        // Here the height is the longer side: 600 becomes 150, a factor of a quarter, and 300
        // becomes 75.
        QTest::newRow("jpeg") << Pictures::encode(Pictures::filled(300, 600, Qt::green), "jpg") << QSize(75, 150);
        QTest::newRow("gif, first frame") << Pictures::gif({0, 1}) << QSize(150, 150);
        // Its text travels into the JPEG, so no size fits.
        const QByteArray plain = Pictures::encode(Pictures::filled(64, 64, Qt::green));
        // The 9000 added bytes alone exceed the 8192 that a thumbnail may have, so making the
        // picture smaller cannot help.
        QTest::newRow("fits at no size") << Pictures::paddedPng(plain, int(plain.size()) + 9000) << QSize();
        QTest::newRow("not a picture") << QByteArray("%PDF-1.4\n") << QSize();
        // The first 60 bytes cover the PNG signature and header, 33 bytes together, so the size
        // can be read although the pixels cannot be decoded.
        QTest::newRow("broken png") << Pictures::encode(Pictures::filled(64, 64, Qt::green)).left(60) << QSize();
    }
    void thumbnails()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QTemporaryDir dir;
        const QString path = dir.filePath("picture");
        QVERIFY(TestFiles::writeFile(path, bytes));
        const QByteArray thumbnail = Media::thumbnail(path);
        // Checked before the size so that it holds for each row; an empty result passes as well.
        QVERIFY(thumbnail.size() <= 8192);
        // A default QSize is -1 by -1, which counts as empty and marks the rows without a
        // thumbnail.
        if (size.isEmpty()) {
            QVERIFY(thumbnail.isEmpty());
            return;
        }
        QCOMPARE(decodedThumbnail(thumbnail).size(), size);
        if (QByteArray(QTest::currentDataTag()) == "gif, first frame") {
            // JPEG loses some colour accuracy, so the centre of the 150 x 150 picture is tested
            // against ranges. Strong red with little blue identifies the first frame.
            const QColor centre = decodedThumbnail(thumbnail).pixelColor(75, 75);
            QVERIFY2(centre.red() > 200 && centre.blue() < 60, qPrintable(centre.name()));
        }
    }

    // Noise does not compress: the thumbnail steps down to a side that fits.
    void noisyPictureStepsDown()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("noise.png");
        QVERIFY(TestFiles::writeFile(path, Pictures::encode(Pictures::noise(160, 160))));
        const QImage thumbnail = decodedThumbnail(Media::thumbnail(path));
        QVERIFY(!thumbnail.isNull());
        // The picture is square, so its width is the side that was chosen. Two sides are accepted
        // because the compressed size depends on the JPEG encoder; 150 would mean that no step
        // down took place.
        QVERIFY2(thumbnail.width() == 96 || thumbnail.width() == 60, qPrintable(QString::number(thumbnail.width())));
        QVERIFY(Media::thumbnail(path).size() <= 8192);
    }

    // What the sender's record carries: the safe name, the kind and the thumbnail.
    void sentFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("media");
        QTest::addColumn<QString>("sentName");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("thumbnail");
        // One column over the 5000 x 5000 that still gets a thumbnail. The file is sent as an
        // image all the same, just without a preview.
        QImage wide(5001, 5000, QImage::Format_Mono);
        wide.fill(1);
        QTest::newRow("picture") << "photo.png" << Pictures::encode(Pictures::filled(40, 30, Qt::red)) << true
                                 << "photo.png" << "image" << true;
        QTest::newRow("too many pixels for a thumbnail") << "big.png" << Pictures::encode(wide) << true << "big.png"
                                                         << "image" << false;
        QTest::newRow("gif") << "anim.gif" << Pictures::gif({0, 1}) << true << "anim.gif" << "gif" << true;
        // The length is given because the bytes contain zeros, at which a plain C string would
        // end: 4 + 8 + 4 + 8 = 24. The literal is split after \x18, since the "f" that follows
        // would otherwise be read as another hex digit.
        QTest::newRow("video") << "clip.mp4" << QByteArray("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24) << true
                               << "clip.mp4" << "video" << false;
        // With `media` false the kind is still "image" and the thumbnail is made, so choosing the
        // file entry does not turn a picture into a plain file.
        QTest::newRow("picture sent as a file") << "photo.png" << Pictures::encode(Pictures::filled(40, 30, Qt::red))
                                                << false << "photo.png" << "image" << true;
        QTest::newRow("right-to-left name") << QString("a\u202Etxt.pdf") << QByteArray("%PDF-1.4\n") << false
                                            << "a_txt.pdf" << "file" << false;
    }
    void sentFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, media);
        QFETCH(QString, sentName);
        QFETCH(QString, kind);
        QFETCH(bool, thumbnail);
        Fixture f;
        QVERIFY(f.ok);
        const QString path = f.file(bytes, name);
        // Returns the blob id under which the transfer is recorded, or an empty string when
        // nothing was sent.
        const QString blob = Media::sendLocalFile(nullptr, f.g.alice.client, false, f.g.bob.uid, path, media);
        QVERIFY2(!blob.isEmpty(), qPrintable(f.g.alice.lastFailure()));
        // The manifest is read straight after the call, without running the transfer, so the
        // record must be in place when sendLocalFile returns.
        const QJsonObject manifest = f.g.alice.client.transferRecord(blob).value("manifest").toObject();
        QCOMPARE(manifest.value("name").toString(), sentName);
        QCOMPARE(manifest.value("kind").toString(), kind);
        QCOMPARE(!manifest.value("thumbnail").toString().isEmpty(), thumbnail);
    }

    // The recipient sees the name the sender made safe.
    void recipientGetsTheSafeName()
    {
        Fixture f;
        QVERIFY(f.ok);
        const QString path = f.file("%PDF-1.4\n", QString("a\u202Etxt.pdf"));
        const QString blob = Media::sendLocalFile(nullptr, f.g.alice.client, false, f.g.bob.uid, path, false);
        QVERIFY(!blob.isEmpty());
        // Bob can learn of the file only once Alice's transfer is complete, so it is driven to
        // that point before he syncs.
        QVERIFY(Fixture::drive(f.g.alice, blob, [](const QJsonObject& r) { return text(r, "status") == "complete"; }));
        QVERIFY(FriendPair::sync(f.g.bob));
        QString seen;
        // Searches by blob id and takes the name from Bob's own history, which shows what was sent
        // and not what Alice's record says.
        for (const QJsonValue& v : f.g.bob.client.visibleHistory(false))
            if (v.toObject().value("attachment").toObject().value("blob").toString() == blob)
                seen = v.toObject().value("attachment").toObject().value("name").toString();
        QCOMPARE(seen, QStringLiteral("a_txt.pdf"));
    }

    void refusedWithAWarning_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("media");
        QTest::addColumn<QString>("title");
        QTest::newRow("one byte too large") << "sparse" << false << "文件过大";
        QTest::newRow("pdf under the image entry") << "pdf" << true << "无法发送媒体";
    }
    void refusedWithAWarning()
    {
        QFETCH(QString, file);
        QFETCH(bool, media);
        QFETCH(QString, title);
        Fixture f;
        QVERIFY(f.ok);
        QString path;
        if (file == "sparse") {
            path = f.files.filePath("huge.bin");
            QFile huge(path);
            // Sets the length without writing data, so on file systems with sparse files the
            // 2,500,000,001 bytes take up hardly any space.
            QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(2'500'000'001));
        } else {
            path = f.file("%PDF-1.4\n", "report.pdf");
        }
        QString seenTitle;
        // Has to be in place before the send below, which does not return until the warning is
        // closed.
        whenModal<QMessageBox>([&](QMessageBox* box) {
            seenTitle = box->windowTitle();
            box->accept();
        });
        QWidget parent;
        QVERIFY(Media::sendLocalFile(&parent, f.g.alice.client, false, f.g.bob.uid, path, media).isEmpty());
        QCOMPARE(seenTitle, title);
        // A refusal must leave no transfer record behind, not even one marked as failed.
        QVERIFY(f.g.alice.client.transferMap().isEmpty());
    }

    void droppedFiles_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("sent");
        QTest::newRow("regular file") << "file" << true;
        QTest::newRow("empty target") << "no target" << false;
        QTest::newRow("missing file") << "missing" << false;
        QTest::newRow("folder") << "folder" << false;
        // The link leads to the same regular file that the first row sends, so the refusal is due
        // to the link itself.
        QTest::newRow("symbolic link to a file") << "link" << false;
        QTest::newRow("group, member without the file right") << "group refused" << false;
        QTest::newRow("group, member with the file right") << "group allowed" << true;
    }
    void droppedFiles()
    {
        QFETCH(QString, what);
        QFETCH(bool, sent);
        Fixture f;
        QVERIFY(f.ok);
        const QString file = f.file("plain text\n", "notes.txt");
        QString path = file;
        QString target = f.g.bob.uid;
        bool group = false;
        // Alice sends in the private rows and Carol in the group rows. The pointer lets both share
        // the checks at the end.
        DirectPeer* sender = &f.g.alice;
        if (what == "no target")
            target.clear();
        else if (what == "missing")
            path = f.files.filePath("gone.txt");
        else if (what == "folder")
            path = f.files.path();
        else if (what == "link")
            QVERIFY(QFile::link(file, path = f.files.filePath("link.txt")));
        else if (what.startsWith("group")) {
            group = true;
            target = f.g.gid;
            sender = &f.g.carol;
            const bool allowed = what == "group allowed";
            // The policy changes on the server first. Carol's client knows of it only after the
            // sync, which the comparison below confirms before the drop.
            GroupFixture::setPolicy(f.g.server, f.g.gid, {{"memberFiles", allowed}});
            QVERIFY(GroupPeers::sync(f.g.carol));
            QCOMPARE(f.g.carol.client.mayPutGroupFiles(f.g.gid), allowed);
        }
        const int failures = int(sender->failed.size());
        const QString blob = Media::sendDroppedFile(nullptr, sender->client, group, target, path);
        QCOMPARE(!blob.isEmpty(), sent);
        QCOMPARE(sender->client.transferMap().isEmpty(), !sent);
        // These refusals are silent: the sender's count of failures has to be the same as before
        // the drop.
        if (!sent)
            QCOMPARE(int(sender->failed.size()), failures);
    }

    void menu_data()
    {
        QTest::addColumn<bool>("group");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("private") << false
                                 << QStringList{"privateMediaImage", "privateMediaFile", "privateMediaVoice",
                                                "privateMediaTransfers"};
        QTest::newRow("group") << true
                               << QStringList{"groupMediaImage", "groupMediaFile", "groupMediaVoice", "groupMediaList",
                                              "groupMediaTransfers"};
    }
    void menu()
    {
        QFETCH(bool, group);
        QFETCH(QStringList, names);
        Roster r;
        // The `::` is needed because the local bool `group` hides the function of that name. The
        // right is withheld here, so a chosen group alone does not enable the sending entries.
        r.setGroups({group ? ::group("g1", "member", false) : QJsonObject{}});
        QString target;
        int asked = 0;
        QToolButton button;
        // The callback reads `target` by reference when it is called, and `asked` counts those
        // calls, so the test can tell when the menu looks up its conversation.
        Media::installMenu(button, r.client, group, [&] {
            ++asked;
            return target;
        });
        QMenu* menu = menuOf(button);
        QVERIFY(menu);
        // As the menu's parent, the button owns it and deletes it along with itself.
        QCOMPARE(menu->parent(), &button);
        QCOMPARE(button.popupMode(), QToolButton::InstantPopup);
        QStringList seen;
        for (QAction* action : menu->actions())
            seen.append(action->objectName());
        QCOMPARE(seen, names);
        const QString prefix = group ? "groupMedia" : "privateMedia";
        QCOMPARE(entry(*menu, prefix + "Image")->toolTip(), QStringLiteral("图片和视频仅在线转发。发送方和接收方都需在线。"));
        QCOMPARE(entry(*menu, prefix + "Image")->text(), QStringLiteral("图片、GIF 或视频…"));
        QCOMPARE(entry(*menu, prefix + "Voice")->text(), QStringLiteral("录制语音…"));
        const auto enabled = [&] {
            QList<bool> out;
            for (QAction* action : menu->actions())
                out.append(action->isEnabled());
            return out;
        };
        // With no target, or without the file right, the three sending entries are disabled. The
        // transfers entry, and in a group the list entry, stay enabled because they send nothing.
        const QList<bool> none = group ? QList<bool>{false, false, false, true, true} : QList<bool>{false, false, false, true};
        const QList<bool> all = group ? QList<bool>{true, true, true, true, true} : QList<bool>{true, true, true, true};

        // The target is still empty here, and one showing must ask for it exactly once.
        show(*menu);
        QCOMPARE(asked, 1);
        QCOMPARE(enabled(), none);
        target = group ? "g1" : "peer";
        QCOMPARE(enabled(), none); // only a showing changes them
        show(*menu);
        QCOMPARE(asked, 2);
        QCOMPARE(enabled(), group ? none : all); // the member lacks the file right
        if (group) {
            // A policy without "memberFiles" gives a plain member no file right, as the core
            // that sends reads it; an admin has it anyway.
            r.setGroups({::group("g1", "member", QJsonValue::Undefined)});
            show(*menu);
            QCOMPARE(enabled(), none);
            // The policy stays without the key and just the role changes, so the entries coming on
            // is due to the role alone.
            r.setGroups({::group("g1", "admin", QJsonValue::Undefined)});
            show(*menu);
            QCOMPARE(enabled(), all);
            r.setGroups({::group("g1", "member", true)});
            show(*menu);
            QCOMPARE(enabled(), all);
        }
    }

    // The file entry through the real window and its dialog: the file arrives at bob.
    void fileEntryThroughTheWindow()
    {
        WindowSession s;
        QVERIFY(s.ready());
        // Selecting Bob's row gives the window a conversation, without which the file entry would
        // stay disabled.
        s.find<QListWidget>("friendList")->setCurrentItem(s.row(s.pair.bob.uid));
        QTemporaryDir dir;
        const QString path = dir.filePath("minutes.txt");
        QVERIFY(TestFiles::writeFile(path, "the minutes\n"));
        auto* button = s.find<QToolButton>("privateMedia");
        QMenu* menu = button->menu();
        show(*menu);
        QAction* file = entry(*menu, "privateMediaFile");
        QVERIFY(file->isEnabled());
        QString title;
        whenModal<QFileDialog>([&](QFileDialog* dialog) {
            title = dialog->windowTitle();
            dialog->selectFile(path);
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        });
        // Does not return until the handler above has accepted the dialog, so title and record can
        // be read right after it.
        file->trigger();
        QCOMPARE(title, QStringLiteral("发送文件"));
        const QJsonObject record = uploadNamed(s.client, "minutes.txt");
        QVERIFY(!record.isEmpty());
        const QString blob = record.value("manifest").toObject().value("blob").toString();
        // The transfer is pumped from inside the condition, so each check also moves it forward,
        // for up to 30 seconds.
        QVERIFY(QTest::qWaitFor(
            [&] {
                s.client.pumpTransfers();
                return text(s.client.transferRecord(blob), "status") == "complete";
            },
            30000));
        QVERIFY(FriendPair::sync(s.pair.bob));
        bool arrived = false;
        // One matching entry is enough, wherever it stands in the history.
        for (const QJsonValue& v : s.pair.bob.client.visibleHistory(false))
            arrived |= v.toObject().value("attachment").toObject().value("blob").toString() == blob;
        QVERIFY(arrived);
    }

    // A cancelled dialog sends nothing.
    void cancelledDialog()
    {
        Roster r;
        // The peer and the client have no connection here, which is enough because the cancelled
        // dialog ends the call before anything is sent.
        whenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
        QWidget parent;
        Media::sendFile(&parent, r.client, false, "peer", true);
        QVERIFY(r.client.transferMap().isEmpty());
    }

    // The recorder goes when its conversation does, and nothing is sent.
    void recorderClosedByAChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("conversation switched") << "target";
        QTest::newRow("signed out") << "uid";
        QTest::newRow("file right lost") << "right";
    }
    void recorderClosedByAChange()
    {
        QFETCH(QString, change);
        Fixture f;
        QVERIFY(f.ok);
        DirectPeer& carol = f.g.carol;
        // Losing the file right can happen only in a group, so that row uses the group and first
        // grants the right. The other two rows use the private chat with Bob.
        const bool group = change == "right";
        QString target = group ? f.g.gid : f.g.bob.uid;
        if (group) {
            GroupFixture::setPolicy(f.g.server, f.g.gid, {{"memberFiles", true}});
            QVERIFY(GroupPeers::sync(carol));
        }
        QToolButton button;
        Media::installMenu(button, carol.client, group, [&] { return target; });
        QMenu* menu = button.menu();
        show(*menu);
        bool closed = false;
        whenModal<VoiceRecorder>([&](VoiceRecorder* recorder) {
            // Confirms that the recorder was open before the change; otherwise `closed` below
            // would be true for no reason.
            QVERIFY(recorder->isVisible());
            if (change == "target")
                target = f.g.alice.uid;
            else if (change == "uid")
                carol.client.logout();
            else {
                GroupFixture::setPolicy(f.g.server, f.g.gid, {{"memberFiles", false}});
                GroupPeers::sync(carol);
            }
            // Switching the target changes a local of the test and nothing in the client, so the
            // signal is sent by hand to make the recorder look again. The next line expects it to
            // be gone by the time the signal returns.
            Q_EMIT carol.client.changed();
            closed = !recorder->isVisible();
            // If the recorder is still open it is closed here, so that trigger() returns and the
            // test fails at `closed` instead of hanging.
            if (!closed)
                recorder->reject();
        });
        entry(*menu, group ? "groupMediaVoice" : "privateMediaVoice")->trigger();
        QVERIFY(closed);
        QVERIFY(carol.client.transferMap().isEmpty());
        // An empty result means the recorder was deleted and not just hidden under the button.
        QVERIFY(button.findChildren<VoiceRecorder*>().isEmpty());
    }

    void voiceMessage_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("staged") << "staged";
        QTest::newRow("signed out first") << "sign out";
        QTest::newRow("conversation switched before sending") << "switch";
    }
    void voiceMessage()
    {
        if (!TestAudio::haveInput())
            QSKIP(TestAudio::noDevices());
        QFETCH(QString, then);
        // Answers the microphone question in advance, so recording starts without a system prompt;
        // cleanup() takes the answer away again.
        ScriptedPermissions::install(Permissions::Status::Granted);
        Fixture f;
        QVERIFY(f.ok);
        DirectPeer& alice = f.g.alice;
        QString target = f.g.bob.uid;
        QToolButton button;
        Media::installMenu(button, alice.client, false, [&] { return target; });
        show(*button.menu());
        QString folder;
        whenModal<VoiceRecorder>([&](VoiceRecorder* recorder) {
            // The path is copied while the recorder exists, because the folder is watched long
            // after the recorder is gone.
            folder = recorder->directory->path();
            recorder->findChild<QPushButton*>("recordVoice")->click();
            // The file has to grow past 44 + 3200 = 3244 bytes, the length of a plain WAV header
            // plus some sound, so that the message is not empty. The same button then stops the
            // recording.
            const QString path = recorder->file.fileName();
            (void)QTest::qWaitFor([&] { return QFileInfo(path).size() > 44 + 3200; }, 10000);
            recorder->findChild<QPushButton*>("recordVoice")->click();
            // The switch comes after recording and before sending, with no signal from the client,
            // so the send step itself has to notice that the conversation is another one.
            if (then == "switch")
                target = f.g.carol.uid;
            recorder->findChild<QPushButton*>("sendRecording")->click();
        });
        bool folderAtStaging = false;
        QString staged;
        // Connected before the entry is triggered, so that an early signal is not missed. The file
        // is looked up inside the slot because the folder may be gone by the time the test can
        // check.
        connect(&alice.client, &ChatClient::attachmentStaged, this, [&](const QString& blob) {
            staged = blob;
            folderAtStaging = QFileInfo(folder + "/voice.wav").isFile();
        });
        entry(*button.menu(), "privateMediaVoice")->trigger();
        QVERIFY(!folder.isEmpty());
        // Nothing may be sent to either conversation, and the recording has to be gone as soon as
        // the recorder has closed.
        if (then == "switch") {
            QVERIFY(alice.client.transferMap().isEmpty());
            QVERIFY(!QFileInfo::exists(folder));
            return;
        }
        const QJsonObject record = uploadNamed(alice.client, "语音消息.wav");
        QVERIFY(!record.isEmpty());
        const QJsonObject manifest = record.value("manifest").toObject();
        QCOMPARE(manifest.value("kind").toString(), QStringLiteral("voice"));
        // The duration must reach the manifest, where the recipient can read it without opening
        // the sound file.
        QVERIFY(manifest.value("durationMs").toInt() > 0);
        QVERIFY(QFileInfo(folder).isDir()); // the keeper holds it while the recorder is gone
        // Signing out before the staging signal has to release the folder too, or the recording
        // would stay on disk.
        if (then == "sign out") {
            alice.client.logout();
            QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(folder); }, 5000));
            return;
        }
        // The order checked is: the blob is staged, the file still existed at that moment, and the
        // folder goes afterwards. Removing it sooner would take the file away while it is still
        // needed.
        QVERIFY(QTest::qWaitFor([&] { return staged == manifest.value("blob").toString(); }, 30000));
        QVERIFY(folderAtStaging);
        QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(folder); }, 5000));
    }
};

QTEST_MAIN(MediaSendTest)
#include "tst_mediasend.moc"
