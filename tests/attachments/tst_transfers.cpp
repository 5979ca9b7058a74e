/*
 * Checks how a file becomes a transfer record and how later changes to that record reach the disk.
 * The submission tests set up accounts in a Scene, call sendAttachment() and read the outcome from
 * the returned blob id, the store, the disk and the signals; a refused call must leave all of them
 * untouched. The progress tests write records directly with setTransfer(). A change of progress
 * alone is held in memory on top of the committed record, and the tests move a TestClock to see
 * when it is written. The last two tests use real peers and a server to cover group policy and the
 * message that waits for its transfer.
 */
#include "attachments/attachments.h"
#include "core/chatclient.h"
#include "server/blobs.h"
#include "tests/support/files.h"
#include "tests/support/groupfixture.h"
#include "tests/support/grouppeers.h"
#include "tests/support/manifests.h"
#include "tests/support/openstore.h"
#include "tests/support/testclock.h"
#include "tests/support/wav.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QtEndian>
#include <QtTest>

namespace {

// These texts are compared letter for letter with what the client's failed signal carries, so a
// change of wording there has to be repeated here.
const QString kNotAllowed = QStringLiteral("当前会话不可发送附件。");
const QString kUnreadable = QStringLiteral("无法读取文件，或文件超过 2.5 GB。");
const QString kInvalid = QStringLiteral("附件名称、类型或大小无效。");

// The eight-byte PNG signature and 64 bytes of filler, 72 bytes in all. It cannot be decoded as a
// picture, so a test that sends it also shows that submitting does not need a decodable one.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, '\x01');

// QUuid::fromString() also accepts braces and capitals. The length rules out the braces and the
// comparison with the lower-case text rules out the capitals.
bool isUuidText(const QString& text)
{
    return text.size() == 36 && !QUuid::fromString(text).isNull() && text == text.toLower();
}

// Accepts lower-case digits only, which is the form required of blob ids and relay ids.
bool isHex32(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(text).hasMatch();
}

// Gives back the path, or an empty string if the file could not be written.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    return TestFiles::writeFile(path, bytes) ? path : QString();
}

// A file of `size` zero bytes that takes no disk space.
QString sparseFile(const QTemporaryDir& dir, const QString& name, qint64 size)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size) ? path : QString();
}

// A canonical 16-bit mono recording of `frames` frames at 8000 Hz.
QByteArray recording(quint32 frames)
{
    QList<qint16> samples(frames);
    // A repeating ramp from 0 to 15000, which stays within 16 bits and is not silence. 8000 frames
    // at this rate last exactly 1000 ms, the figure voice_data() expects.
    for (quint32 i = 0; i < frames; ++i)
        samples[i] = qint16((i % 16) * 1000);
    return TestWav::pcm16(samples, 8000);
}

// A group's member row is the account's profile with the role added.
QJsonObject member(const TestAccount& account, const QString& role)
{
    QJsonObject row = account.profile();
    row.insert(QStringLiteral("role"), role);
    return row;
}

// Collects the text of each emission in order, so a test can require an exact sequence or, with an
// empty list, silence.
QStringList failures(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& call : spy)
        out.append(call.at(0).toString());
    return out;
}

// The sending device is the second of three of "u-me", so the targets must leave out exactly
// this one; the peer and Carol are pinned friends whose further devices it trusts.
struct Scene {
    // The number is the count of devices. With three of its own, the sender has one device before
    // it and one after it in the list.
    TestAccount me{QStringLiteral("u-me"), 3};
    TestAccount peer{QStringLiteral("u-peer"), 2};
    TestAccount carol{QStringLiteral("u-carol"), 1};
    QTemporaryDir files;

    // Afterwards both friends are known and both contacts and groups count as loaded, so a plain
    // private send succeeds. The refusal tests then take away one condition at a time.
    Scene()
    {
        me.knows(peer);
        me.knows(carol);
        sender().loadLists();
    }
    // The middle device is the sender, so code that skipped the first or the last device instead
    // of this one would give the wrong targets.
    OpenStore& sender() { return *me.devices.at(1); }
    ChatClient& client() { return sender().client; }

    // A group "g1" of epoch 4 with the sender as `ownRole`, the peer an admin and Carol a member.
    void addGroup(const QString& ownRole, const QJsonObject& policy)
    {
        // The peer is the owner unless `ownRole` is already "owner", in which case the peer is an
        // admin. The group therefore has exactly one owner for every role tested. The array
        // replaces whatever groups the store held.
        const QJsonObject group{{QStringLiteral("gid"), QStringLiteral("g1")},
                                {QStringLiteral("epoch"), 4},
                                {QStringLiteral("members"),
                                 QJsonArray{member(me, ownRole), member(peer, ownRole == QLatin1String("owner")
                                                                                   ? QStringLiteral("admin")
                                                                                   : QStringLiteral("owner")),
                                            member(carol, QStringLiteral("member"))}},
                                {QStringLiteral("policy"), policy}};
        sender().access.setStoreMember(QStringLiteral("groups"), QJsonArray{group});
    }
    // Reads the committed store, not transferRecord(), which also shows progress held in memory.
    // An unknown blob gives an empty object.
    QJsonObject stored(const QString& blob) const
    {
        return me.devices.at(1)->client.accountStore().value(QStringLiteral("transfers")).toObject().value(blob).toObject();
    }
};

// Builds the expected targets in the order given. They have no rid, since that is random and
// withoutRids() strips it from the real ones.
QJsonArray targetsOf(const QList<std::pair<const TestAccount*, int>>& devices)
{
    QJsonArray out;
    for (const auto& [account, index] : devices)
        out.append(QJsonObject{{QStringLiteral("uid"), account->uid}, {QStringLiteral("key"), account->deviceKey(index)}});
    return out;
}

// The record's targets without their random relay ids, which are checked on their own.
QJsonArray withoutRids(const QJsonArray& targets)
{
    QJsonArray out;
    for (const QJsonValue& v : targets) {
        // A single malformed rid makes the result empty, so the comparison with the expected
        // targets fails instead of passing over it.
        QJsonObject t = v.toObject();
        if (!isHex32(t.take(QStringLiteral("rid")).toString()))
            return {};
        out.append(t);
    }
    return out;
}

// A relay upload in mid-course. Its two targets differ on purpose: the first has neither `box` nor
// `done`, the second has both, with `done` false. The tests can thus go from absent to false and
// from absent to set.
QJsonObject activeRecord()
{
    return {{"run", "11111111-1111-4111-8111-111111111111"},
            {"manifest", QJsonObject{{"blob", QString(32, u'a')}, {"relayOnly", true}}},
            {"id", "22222222-2222-4222-8222-222222222222"},
            {"group", false},
            {"scope", "u-peer"},
            {"direction", "upload"},
            {"phase", "relay"},
            {"status", "active"},
            {"next", 3},
            {"digest", QString(64, u'b')},
            {"turn", 1},
            {"epoch", 0},
            {"targets", QJsonArray{QJsonObject{{"uid", "u-peer"}, {"key", "k1"}, {"rid", "r1"}, {"next", 3}},
                                   QJsonObject{{"uid", "u-peer"}, {"key", "k2"}, {"rid", "r2"}, {"next", 5},
                                               {"box", "sealed"}, {"done", false}}}}};
}

// Works on a copy, so the caller's record stays usable for comparison. An undefined value removes
// the member, which lets one helper express both kinds of change.
QJsonObject with(QJsonObject record, const QString& key, const QJsonValue& value)
{
    if (value.isUndefined())
        record.remove(key);
    else
        record.insert(key, value);
    return record;
}

// `index` must point to an existing target; the list is changed in place and never extended.
QJsonObject withTarget(QJsonObject record, int index, const QString& key, const QJsonValue& value)
{
    QJsonArray targets = record.value(QStringLiteral("targets")).toArray();
    targets.replace(index, with(targets.at(index).toObject(), key, value));
    record.insert(QStringLiteral("targets"), targets);
    return record;
}

} // namespace

// The slots share no state: each builds its own Scene, OpenStore or set of peers, so any of them
// can be run alone.
class TestTransfers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // This is a program of its own with its own main, so it has to set up libsodium for itself
    // before keys are made.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    // The record, manifest and relay targets of one picture sent to each kind of conversation.
    void submission_data()
    {
        QTest::addColumn<QString>("conversation");
        QTest::newRow("private") << QStringLiteral("private");
        QTest::newRow("self-chat") << QStringLiteral("self");
        QTest::newRow("group") << QStringLiteral("group");
    }
    void submission()
    {
        QFETCH(QString, conversation);
        Scene s;
        const bool group = conversation == QLatin1String("group");
        // The conversation decides the scope: the group id, the sender's own uid for the
        // self-chat, or the peer's uid.
        const QString scope = group ? QStringLiteral("g1") : conversation == QLatin1String("self") ? s.me.uid : s.peer.uid;
        // The sender is a plain member here and would be refused without this policy;
        // groupFileRight() covers that case.
        if (group)
            s.addGroup(QStringLiteral("member"), {{QStringLiteral("memberFiles"), true}});
        const QString path = writeFile(s.files, QStringLiteral("holiday.png"), kPng);
        const QByteArray thumbnail(100, '\x07');
        // Set up after the group is planted, so the single transfersChanged expected below can
        // only come from sendAttachment().
        QSignalSpy transfersChanged(&s.client(), &ChatClient::transfersChanged);
        QSignalSpy failed(&s.client(), &ChatClient::failed);

        const QString blob = s.client().sendAttachment(group, scope, path, QString(), thumbnail, QString());
        QVERIFY2(isHex32(blob), qPrintable(failures(failed).join(u'|')));
        QVERIFY(failed.isEmpty());
        QCOMPARE(transfersChanged.count(), 1);

        const QJsonObject record = s.stored(blob);
        // The record must already be on disk when sendAttachment() returns; otherwise a queued
        // upload would be lost if the program stopped now.
        QCOMPARE(s.sender().onDisk().value(QStringLiteral("transfers")).toObject().value(blob).toObject(), record);
        QCOMPARE(s.client().transferRecord(blob), record);
        const QJsonObject manifest = record.value(QStringLiteral("manifest")).toObject();
        // QJsonObject returns its keys sorted, hence the alphabetical list. It is exact, so a new
        // manifest member has to be added here too.
        QCOMPARE(manifest.keys(), (QStringList{"blob", "chunkBytes", "key", "kind", "mime", "name", "relayOnly", "sha256",
                                               "size", "thumbnail"}));
        QCOMPARE(manifest.value("blob").toString(), blob);
        QCOMPARE(manifest.value("relayOnly"), QJsonValue(true));
        QCOMPARE(manifest.value("chunkBytes").toInteger(), 32768);
        // 32 bytes make eleven groups of base64, which is 44 characters with the padding.
        QCOMPARE(manifest.value("key").toString().size(), 44);
        QCOMPARE(QByteArray::fromBase64(manifest.value("key").toString().toLatin1()).size(), 32);
        QCOMPARE(manifest.value("kind").toString(), QStringLiteral("image"));
        QCOMPARE(manifest.value("name").toString(), QStringLiteral("holiday.png"));
        QCOMPARE(manifest.value("mime").toString(), QStringLiteral("image/png"));
        QCOMPARE(manifest.value("size").toInteger(), kPng.size());
        QCOMPARE(manifest.value("thumbnail").toString(), QString::fromLatin1(thumbnail.toBase64()));
        // The file's digest is not worked out at this point: the record is still in phase "stage".
        // Even so, the manifest has to pass Attachments::valid() two lines down.
        QCOMPARE(manifest.value("sha256").toString(), QString(64, u'0'));
        QVERIFY(Attachments::valid(manifest));

        QVERIFY(isUuidText(record.value("id").toString()));
        QVERIFY(isUuidText(record.value("run").toString()));
        // The id stays with the message while the run is replaced on retry or cancel, so the two
        // must not be the same value.
        QVERIFY(record.value("id") != record.value("run"));
        QCOMPARE(record.value("group").toBool(), group);
        QCOMPARE(record.value("scope").toString(), scope);
        QCOMPARE(record.value("direction").toString(), QStringLiteral("upload"));
        // The path is stored in absolute form, so it does not depend on the working directory when
        // the file is read later.
        QCOMPARE(record.value("source").toString(), QFileInfo(path).absoluteFilePath());
        QCOMPARE(record.value("phase").toString(), QStringLiteral("stage"));
        QCOMPARE(record.value("status").toString(), QStringLiteral("queued"));
        // With -1 as the fallback, a missing member cannot pass for a genuine 0. The same goes for
        // `epoch`, which is 4 for the Scene's group and 0 in a private chat.
        QCOMPARE(record.value("next").toInteger(-1), 0);
        QCOMPARE(record.value("epoch").toInteger(-1), group ? 4 : 0);

        // The sender's other devices come first, then the recipients' in member order: four
        // targets in private, two in the self-chat and five in the group. Device 1 of "u-me" is
        // the sender and appears in none of them.
        QJsonArray expected;
        if (conversation == QLatin1String("private"))
            expected = targetsOf({{&s.me, 0}, {&s.me, 2}, {&s.peer, 0}, {&s.peer, 1}});
        else if (conversation == QLatin1String("self"))
            expected = targetsOf({{&s.me, 0}, {&s.me, 2}});
        else
            expected = targetsOf({{&s.me, 0}, {&s.me, 2}, {&s.peer, 0}, {&s.peer, 1}, {&s.carol, 0}});
        QCOMPARE(withoutRids(record.value("targets").toArray()), expected);
        // A set drops duplicates, so equal sizes mean that each target has a relay id of its own.
        QSet<QString> rids;
        for (const QJsonValue& t : record.value("targets").toArray())
            rids.insert(t.toObject().value("rid").toString());
        QCOMPARE(rids.size(), expected.size());
        // The checks above name twelve members; this one makes sure that there is no thirteenth.
        QCOMPARE(record.keys().size(), 12);
    }

    // Where a file's size decides how it travels, how it is cut, and whether it is taken.
    void sizes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("relayOnly");
        QTest::addColumn<int>("chunkBytes");
        QTest::addColumn<bool>("accepted");
        // An empty file is a valid attachment, not an unreadable one.
        QTest::newRow("empty") << qint64(0) << false << 32768 << true;
        // The limits are inclusive, and each is tested at its value and one byte above. Up to
        // 1,048,576 bytes the chunks are 32768 bytes, beyond that 262144. Up to 5,000,000 bytes a
        // file is stored, beyond that it is relayed.
        QTest::newRow("1,048,576") << qint64(1'048'576) << false << 32768 << true;
        QTest::newRow("1,048,577") << qint64(1'048'577) << false << 262144 << true;
        QTest::newRow("5,000,000") << qint64(5'000'000) << false << 262144 << true;
        QTest::newRow("5,000,001") << qint64(5'000'001) << true << 262144 << true;
        QTest::newRow("2,500,000,000") << qint64(2'500'000'000) << true << 262144 << true;
        // One byte over the largest size. The test returns before it reads `relayOnly` or
        // `chunkBytes`, so their values in this row do not matter.
        QTest::newRow("2,500,000,001") << qint64(2'500'000'001) << false << 0 << false;
    }
    void sizes()
    {
        QFETCH(qint64, size);
        QFETCH(bool, relayOnly);
        QFETCH(int, chunkBytes);
        QFETCH(bool, accepted);
        Scene s;
        const QString path = sparseFile(s.files, QStringLiteral("data.bin"), size);
        QVERIFY(!path.isEmpty());
        QSignalSpy failed(&s.client(), &ChatClient::failed);
        const QString blob = s.client().sendAttachment(false, s.peer.uid, path, QString(), {}, QString());
        if (!accepted) {
            // Too large a file is reported with the same text as one that cannot be read, and no
            // record may be left behind.
            QVERIFY(blob.isEmpty());
            QCOMPARE(failures(failed), QStringList{kUnreadable});
            QVERIFY(s.client().accountStore().value("transfers").toObject().isEmpty());
            return;
        }
        QVERIFY(failed.isEmpty());
        const QJsonObject record = s.stored(blob);
        const QJsonObject manifest = record.value("manifest").toObject();
        QCOMPARE(manifest.value("size").toInteger(), size);
        // An absent member reads as false as well, so this check does not tell a missing
        // `relayOnly` from an explicit false.
        QCOMPARE(manifest.value("relayOnly").toBool(), relayOnly);
        QCOMPARE(manifest.value("chunkBytes").toInteger(), chunkBytes);
        QCOMPARE(manifest.value("kind").toString(), QStringLiteral("file"));
        QCOMPARE(manifest.value("mime").toString(), QStringLiteral("application/octet-stream"));
        // A stored blob has no relay targets at all; relay media lists the recipients' devices.
        QCOMPARE(record.contains("targets"), relayOnly);
        QCOMPARE(record.contains("epoch"), relayOnly);
    }

    // Display name and MIME type: from the name argument when given, else from the file.
    void names_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<QString>("mime");
        QTest::newRow("own name") << "notes.txt" << "" << "notes.txt" << "text/plain";
        QTest::newRow("name given") << "notes.txt" << "report.pdf" << "report.pdf" << "application/pdf";
        // The given name replaces the file's own entirely. Although the file is called notes.txt
        // and holds plain text, the type falls back to the generic one because the new name has no
        // extension.
        QTest::newRow("no extension") << "notes.txt" << "notes" << "notes" << "application/octet-stream";
    }
    void names()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(QString, shownName);
        QFETCH(QString, mime);
        Scene s;
        const QString path = writeFile(s.files, file, "plain words\n");
        const QString blob = s.client().sendAttachment(false, s.peer.uid, path, QString(), {}, name);
        const QJsonObject manifest = s.stored(blob).value("manifest").toObject();
        QCOMPARE(manifest.value("name").toString(), shownName);
        QCOMPARE(manifest.value("mime").toString(), mime);
    }

    // The thumbnail limit refuses the whole call; a thumbnail of a file that is no picture goes.
    void thumbnails_data()
    {
        QTest::addColumn<bool>("picture");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("kept");
        // 8192 bytes is the largest thumbnail accepted, before base64 makes it longer.
        QTest::newRow("picture, 8192") << true << 8192 << true << true;
        QTest::newRow("picture, 8193") << true << 8193 << false << false;
        QTest::newRow("file, 8192") << false << 8192 << true << false;
        // The limit applies before the kind is looked at: this thumbnail would be dropped anyway,
        // yet its size still refuses the call.
        QTest::newRow("file, 8193") << false << 8193 << false << false;
    }
    void thumbnails()
    {
        QFETCH(bool, picture);
        QFETCH(int, bytes);
        QFETCH(bool, accepted);
        QFETCH(bool, kept);
        Scene s;
        const QString path = picture ? writeFile(s.files, QStringLiteral("a.png"), kPng)
                                     : writeFile(s.files, QStringLiteral("a.txt"), "text");
        const QByteArray thumbnail(bytes, '\x05');
        QSignalSpy failed(&s.client(), &ChatClient::failed);
        const QString blob = s.client().sendAttachment(false, s.peer.uid, path, QString(), thumbnail, QString());
        // Holds for the refused rows too: a thumbnail that is too large is turned down silently,
        // with no text for the user.
        QVERIFY(failed.isEmpty());
        QCOMPARE(!blob.isEmpty(), accepted);
        if (!accepted) {
            QVERIFY(s.client().accountStore().value("transfers").toObject().isEmpty());
            return;
        }
        // A missing thumbnail reads as an empty string, so a dropped one compares equal to
        // QString().
        QCOMPARE(s.stored(blob).value("manifest").toObject().value("thumbnail").toString(),
                 kept ? QString::fromLatin1(thumbnail.toBase64()) : QString());
    }

    // Who may put a file into a group: owners and admins always, plain members only where the
    // policy says "memberFiles" true (absent counts as false).
    void groupFileRight_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QJsonValue>("memberFiles");
        QTest::addColumn<bool>("allowed");
        const QJsonValue absent = QJsonValue::Undefined;
        // Three roles with three policy values give nine rows. Only a plain member's result
        // depends on the policy.
        for (const char* r : {"member", "admin", "owner"}) {
            const QString role = QString::fromLatin1(r);
            const bool plain = role == QLatin1String("member");
            QTest::addRow("%s, absent", qPrintable(role)) << role << absent << !plain;
            QTest::addRow("%s, false", qPrintable(role)) << role << QJsonValue(false) << !plain;
            QTest::addRow("%s, true", qPrintable(role)) << role << QJsonValue(true) << true;
        }
    }
    void groupFileRight()
    {
        QFETCH(QString, role);
        QFETCH(QJsonValue, memberFiles);
        QFETCH(bool, allowed);
        Scene s;
        // For the absent case the policy still has another member, so what is tested is a policy
        // without "memberFiles" and not an empty one.
        s.addGroup(role, memberFiles.isUndefined() ? QJsonObject{{"slowSeconds", 0}}
                                                   : QJsonObject{{"memberFiles", memberFiles}});
        const QString path = writeFile(s.files, QStringLiteral("a.txt"), "text");
        const QJsonObject before = s.client().accountStore();
        QSignalSpy failed(&s.client(), &ChatClient::failed);
        const QString blob = s.client().sendAttachment(true, QStringLiteral("g1"), path, QString(), {}, QString());
        QCOMPARE(!blob.isEmpty(), allowed);
        QCOMPARE(failures(failed), allowed ? QStringList() : QStringList{kNotAllowed});
        // A refusal must not leave a half-made record or any other change in the store.
        if (!allowed)
            QCOMPARE(s.client().accountStore(), before);
    }

    // Each refusal shows its one text (or none) and leaves the store as it was.
    void refusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("texts");
        // The only refusal in this table without a text.
        QTest::newRow("signed out") << "signed out" << QStringList();
        QTest::newRow("stranger") << "stranger" << QStringList{kNotAllowed};
        QTest::newRow("unknown group") << "unknown group" << QStringList{kNotAllowed};
        QTest::newRow("groups not loaded") << "groups not loaded" << QStringList{kNotAllowed};
        QTest::newRow("contacts not loaded") << "contacts not loaded" << QStringList{kNotAllowed};
        QTest::newRow("peer device unverified")
            << "peer device unverified" << QStringList{QStringLiteral("请先独立核对账号 u-peer 新设备的完整公钥。")};
        QTest::newRow("group member device unverified")
            << "group member device unverified" << QStringList{QStringLiteral("请先独立核对账号 u-peer 新设备的完整公钥。")};
        // Two texts in this order: the request to verify the device comes first, then the general
        // refusal. An unverified device of someone else gives the first one only.
        QTest::newRow("own device unverified")
            << "own device unverified"
            << QStringList{QStringLiteral("请先独立核对账号 u-me 新设备的完整公钥。"), kNotAllowed};
        QTest::newRow("missing file") << "missing file" << QStringList{kUnreadable};
        QTest::newRow("directory") << "directory" << QStringList{kUnreadable};
        QTest::newRow("name of 256") << "name of 256" << QStringList{kInvalid};
        QTest::newRow("name with a folder") << "name with a folder" << QStringList{kInvalid};
    }
    // Starts from a private send that would succeed and spoils one thing according to the
    // situation. Everything after the branches is the same for all rows.
    void refusals()
    {
        QFETCH(QString, situation);
        QFETCH(QStringList, texts);
        Scene s;
        bool group = false;
        QString scope = s.peer.uid;
        QString path = writeFile(s.files, QStringLiteral("a.txt"), "text");
        QString name;
        if (situation == QLatin1String("signed out")) {
            s.sender().access.setUid({});
        } else if (situation == QLatin1String("stranger")) {
            scope = QStringLiteral("u-nobody");
        } else if (situation == QLatin1String("unknown group")) {
            // A group does exist and the lists are loaded, but the scope names a different one, so
            // this is not the same case as "groups not loaded".
            s.addGroup(QStringLiteral("owner"), {});
            group = true;
            scope = QStringLiteral("g2");
        } else if (situation == QLatin1String("groups not loaded")) {
            s.addGroup(QStringLiteral("owner"), {});
            // The first argument stands for the contacts and the second for the groups. The group
            // is still in the store, but a list that is not loaded must not be relied on.
            s.sender().loadLists(true, false);
            group = true;
            scope = QStringLiteral("g1");
        } else if (situation == QLatin1String("contacts not loaded")) {
            s.sender().loadLists(false, true);
        } else if (situation.endsWith(QLatin1String("device unverified"))) {
            // An empty list withdraws the trust in that account's further devices. The group case
            // also lands on the peer, whose uid its expected text names.
            QJsonObject verified = s.sender().access.store().value("verifiedDevices").toObject();
            verified.insert(situation.startsWith(QLatin1String("own")) ? s.me.uid : s.peer.uid, QJsonArray());
            s.sender().access.setStoreMember("verifiedDevices", verified);
            if (situation.startsWith(QLatin1String("group"))) {
                s.addGroup(QStringLiteral("owner"), {});
                group = true;
                scope = QStringLiteral("g1");
            }
        } else if (situation == QLatin1String("missing file")) {
            path = s.files.filePath(QStringLiteral("gone.txt"));
        } else if (situation == QLatin1String("directory")) {
            path = s.files.path();
        } else if (situation == QLatin1String("name of 256")) {
            // 252 characters and ".txt" make 256, one more than longestName() shows to be allowed.
            name = QString(252, u'n') + QStringLiteral(".txt");
        } else if (situation == QLatin1String("name with a folder")) {
            name = QStringLiteral("sub/a.txt");
        }
        // Taken after the situation is set up, so only changes made by the refused call would
        // show.
        const QJsonObject before = s.client().accountStore();
        QSignalSpy failed(&s.client(), &ChatClient::failed);
        QSignalSpy transfersChanged(&s.client(), &ChatClient::transfersChanged);
        QVERIFY(s.client().sendAttachment(group, scope, path, QString(), {}, name).isEmpty());
        QCOMPARE(failures(failed), texts);
        QCOMPARE(s.client().accountStore(), before);
        // The setup itself writes nothing to disk, so any content here would have come from the
        // refused call.
        QVERIFY(s.sender().onDisk().isEmpty());
        QCOMPARE(transfersChanged.count(), 0);
    }

    // A name of exactly 255 characters is still a name.
    void longestName()
    {
        Scene s;
        const QString path = writeFile(s.files, QStringLiteral("a.txt"), "text");
        // 251 characters plus the four of ".txt" make 255.
        const QString name = QString(251, u'n') + QStringLiteral(".txt");
        const QString blob = s.client().sendAttachment(false, s.peer.uid, path, QString(), {}, name);
        QCOMPARE(s.stored(blob).value("manifest").toObject().value("name").toString(), name);
    }

    // A recording gets its duration and waveform; one that is not a canonical recording goes
    // as a voice message without them.
    void voice_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("durationMs");
        QTest::newRow("one second") << recording(8000) << qint64(1000);
        // Changes the first four bytes from "RIFF" to "RIFX" and keeps the rest, so the length is
        // right and only the signature is wrong.
        QTest::newRow("not a wave") << QByteArray("RIFX").append(recording(8000).mid(4)) << qint64(-1);
        // 44 bytes are exactly a canonical WAV header, so the header is there but no sample
        // follows it.
        QTest::newRow("header only") << recording(8000).left(44) << qint64(-1);
    }
    void voice()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, durationMs);
        Scene s;
        const QString path = writeFile(s.files, QStringLiteral("voice.wav"), bytes);
        // The kind is given explicitly, which is why even a file that cannot be parsed as a
        // recording still goes out as "voice".
        const QString blob = s.client().sendAttachment(false, s.peer.uid, path, QStringLiteral("voice"), {}, QString());
        const QJsonObject manifest = s.stored(blob).value("manifest").toObject();
        QCOMPARE(manifest.value("kind").toString(), QStringLiteral("voice"));
        // The fallback is true, so a missing member fails: a voice manifest has to say `relayOnly`
        // false outright.
        QCOMPARE(manifest.value("relayOnly").toBool(true), false);
        if (durationMs < 0) {
            QVERIFY(!manifest.contains("durationMs"));
            QVERIFY(!manifest.contains("waveform"));
            // Ten members without the two that come from the recording, twelve with them.
            QCOMPARE(manifest.size(), 10);
            return;
        }
        QCOMPARE(manifest.value("durationMs").toInteger(), durationMs);
        QCOMPARE(manifest.value("waveform").toArray().size(), 32);
        QCOMPARE(manifest.size(), 12);
    }

    // A write that changes only progress stays in memory; any other change rewrites the store.
    void progressWrites_data()
    {
        // `committed` is what the disk holds first and `next` is what is written over it. The flag
        // says whether the difference counts as progress only.
        QTest::addColumn<QJsonObject>("committed");
        QTest::addColumn<QJsonObject>("next");
        QTest::addColumn<bool>("progressOnly");
        const QJsonObject a = activeRecord();
        // Pausing sets two members at once, the status and the error. Together they still count as
        // progress, as does taking both back.
        const QJsonObject paused = with(with(a, "status", "paused"), "error", "server_busy");
        QTest::newRow("next") << a << with(a, "next", 4) << true;
        QTest::newRow("turn and a target's next") << a << withTarget(with(a, "turn", 0), 0, "next", 9) << true;
        QTest::newRow("paused with an error") << a << paused << true;
        QTest::newRow("active again") << paused << with(with(paused, "status", "active"), "error", QJsonValue::Undefined)
                                      << true;
        // For the flags of a target, absent and false mean the same, so moving between them is no
        // reason to write the store.
        QTest::newRow("done absent to false") << a << withTarget(a, 0, "done", false) << true;
        QTest::newRow("failed false to absent") << withTarget(a, 0, "failed", false)
                                                << withTarget(a, 0, "failed", QJsonValue::Undefined) << true;
        // Only changes between active and paused are light. Leaving the queue, failing, completing
        // and cancelling are all written at once.
        QTest::newRow("queued to active") << with(a, "status", "queued") << a << false;
        QTest::newRow("active to failed") << a << with(a, "status", "failed") << false;
        QTest::newRow("active to complete") << a << with(a, "status", "complete") << false;
        QTest::newRow("cancelled") << a << with(a, "status", "cancelled") << false;
        QTest::newRow("run") << a << with(a, "run", "33333333-3333-4333-8333-333333333333") << false;
        QTest::newRow("phase") << a << with(a, "phase", "stage") << false;
        QTest::newRow("manifest") << a << with(a, "manifest", QJsonObject{{"blob", QString(32, u'a')}}) << false;
        QTest::newRow("source removed") << with(a, "source", "/tmp/x") << a << false;
        QTest::newRow("digest") << a << with(a, "digest", QString(64, u'c')) << false;
        QTest::newRow("retry removed") << with(a, "retry", true) << a << false;
        // A flag that becomes true is a lasting result for that target, unlike its `next`, and has
        // to be written.
        QTest::newRow("a target done") << a << withTarget(a, 0, "done", true) << false;
        QTest::newRow("a target failed") << a << withTarget(a, 1, "failed", true) << false;
        QTest::newRow("a target's box") << a << withTarget(a, 0, "box", "sealed") << false;
        // Losing a target is a change of the list itself, even though the one that remains is
        // identical.
        QTest::newRow("a target fewer") << a << with(a, "targets", QJsonArray{a.value("targets").toArray().at(0)})
                                        << false;
        QTest::newRow("id") << a << with(a, "id", "other") << false;
    }
    void progressWrites()
    {
        QFETCH(QJsonObject, committed);
        QFETCH(QJsonObject, next);
        QFETCH(bool, progressOnly);
        // Keeps the time in the test's hands, so held progress does not fall due while the test is
        // running.
        TestClock clock;
        OpenStore s;
        const QString key = QString(32, u'a');
        s.access.setTransfer(key, committed);
        // The first write of a record is never progress alone, as there is nothing to compare it
        // with, so it goes straight to disk.
        QCOMPARE(s.onDisk().value("transfers").toObject().value(key).toObject(), committed);

        QSignalSpy transfersChanged(&s.client, &ChatClient::transfersChanged);
        QSignalSpy changed(&s.client, &ChatClient::changed);
        s.access.setTransfer(key, next);
        // Listeners of transfersChanged hear about both kinds of write. The general `changed`
        // signal goes out only when the store was really rewritten.
        QCOMPARE(transfersChanged.count(), 1);
        QCOMPARE(changed.count(), progressOnly ? 0 : 1);
        QCOMPARE(s.onDisk().value("transfers").toObject().value(key).toObject(), progressOnly ? committed : next);
        // accountStore() shows the committed state, so held progress is missing there too.
        // transferRecord() and transferMap() are the ones that lay it on top.
        QCOMPARE(s.client.accountStore().value("transfers").toObject().value(key).toObject(),
                 progressOnly ? committed : next);
        QCOMPARE(s.client.transferRecord(key), next);
        QCOMPARE(s.client.transferMap(), (QJsonObject{{key, next}}));
    }

    // Progress held in memory reaches the disk with the next other write, on the first poll
    // tick 30 s after the oldest held write, and at sign-out; a record removed or restarted
    // meanwhile never comes back.
    void progressReachesTheDisk_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("removed");
        // Three triggers, each with and without the removal of record `a`, give six rows.
        for (const char* trigger : {"other write", "poll tick", "sign-out"}) {
            QTest::addRow("%s", trigger) << QString::fromLatin1(trigger) << false;
            QTest::addRow("%s, record removed", trigger) << QString::fromLatin1(trigger) << true;
        }
    }
    void progressReachesTheDisk()
    {
        QFETCH(QString, trigger);
        QFETCH(bool, removed);
        TestClock clock;
        OpenStore s;
        const QString a = QString(32, u'a');
        const QString b = QString(32, u'b');
        const QJsonObject record = activeRecord();
        // A second record with its own run, so that the tests can see one record's progress
        // survive while the other record is removed.
        const QJsonObject other = with(activeRecord(), "run", "44444444-4444-4444-8444-444444444444");
        s.access.setTransfer(a, record);
        s.access.setTransfer(b, other);
        // This is the oldest held write, and the 30 s count from here. The writes made ten seconds
        // later must not start the time anew.
        s.access.setTransfer(a, with(record, "next", 4));
        clock.advanceSeconds(10);
        s.access.setTransfer(a, with(record, "next", 5));
        s.access.setTransfer(b, with(other, "next", 7));
        QCOMPARE(s.onDisk().value("transfers").toObject(), (QJsonObject{{a, record}, {b, other}}));

        if (removed) {
            // As message expiry or deleting the media would: the map edited in a commit of its own.
            QJsonObject store = s.client.accountStore();
            // The map comes from accountStore() and therefore has the committed values, without
            // the progress held for either record.
            QJsonObject map = store.value("transfers").toObject();
            map.remove(a);
            store.insert("transfers", map);
            QVERIFY(s.client.commit(store));
            // The progress held for `a` must vanish with the record, or laying it on top would
            // bring the record back.
            QVERIFY(s.client.transferRecord(a).isEmpty());
            QVERIFY(!s.client.transferMap().contains(a));
        }

        const QJsonObject expectedA = with(record, "next", 5);
        const QJsonObject expectedB = with(other, "next", 7);
        if (trigger == QLatin1String("other write")) {
            const QString c = QString(32, u'c');
            // A new record always forces a write, and that write takes the progress of all
            // surviving records with it.
            const QJsonObject third = with(activeRecord(), "status", "queued");
            s.access.setTransfer(c, third);
            QJsonObject expected{{b, expectedB}, {c, third}};
            if (!removed)
                expected.insert(a, expectedA);
            QCOMPARE(s.onDisk().value("transfers").toObject(), expected);
        } else if (trigger == QLatin1String("poll tick")) {
            clock.advanceSeconds(19); // 29 s after the oldest held write
            s.access.tick();
            // This also holds in the removed row, so the direct commit() made there did not take
            // the held progress of `b` to disk.
            QCOMPARE(s.onDisk().value("transfers").toObject().value(b).toObject(), other);
            // 10 + 19 + 1 makes 30 s since the oldest held write, and the next tick writes.
            clock.advanceSeconds(1);
            s.access.tick();
            QJsonObject expected{{b, expectedB}};
            if (!removed)
                expected.insert(a, expectedA);
            QCOMPARE(s.onDisk().value("transfers").toObject(), expected);
            // Nothing is held any more: the next progress starts its own 30 s.
            s.access.setTransfer(b, with(other, "next", 8));
            clock.advanceSeconds(29);
            s.access.tick();
            // The disk still shows `next` 7 and not 8, since only 29 s have passed since the new
            // write.
            QCOMPARE(s.onDisk().value("transfers").toObject().value(b).toObject(), expectedB);
        } else {
            s.client.logout();
            // Signing out empties the store in memory, so the held progress has to be written
            // before that happens.
            QVERIFY(s.client.accountStore().isEmpty());
            QJsonObject expected{{b, expectedB}};
            if (!removed)
                expected.insert(a, expectedA);
            QCOMPARE(s.onDisk().value("transfers").toObject(), expected);
        }
    }

    // A record restarted with a new run (retry, cancel) drops the progress of the old run.
    void restartDropsHeldProgress()
    {
        TestClock clock;
        OpenStore s;
        const QString a = QString(32, u'a');
        const QJsonObject record = activeRecord();
        s.access.setTransfer(a, record);
        s.access.setTransfer(a, with(record, "next", 9));
        // Made from the committed record, so `next` is 3 again, while the progress held for the
        // old run says 9. Had the two been joined by key alone, the 9 would show up here.
        const QJsonObject retried =
            with(with(record, "run", "55555555-5555-4555-8555-555555555555"), "status", "queued");
        s.access.setTransfer(a, retried);
        QCOMPARE(s.client.transferRecord(a), retried);
        // Signing out writes whatever is still held, which proves that the old run's progress is
        // gone and not merely hidden.
        s.client.logout();
        QCOMPARE(s.onDisk().value("transfers").toObject(), (QJsonObject{{a, retried}}));
    }

    // A store that cannot be written: nothing queued, nothing signalled, the store as before.
    void failedCommit()
    {
        Scene s;
        const QString path = writeFile(s.files, QStringLiteral("a.txt"), "text");
        const QJsonObject before = s.client().accountStore();
        QSignalSpy transfersChanged(&s.client(), &ChatClient::transfersChanged);
        QSignalSpy failed(&s.client(), &ChatClient::failed);
        QString blob;
        {
            // With files limited to 64 bytes the store cannot be written. The block ends before
            // the checks, so the limit does not affect them.
            TestFiles::FileSizeLimit full(64);
            blob = s.client().sendAttachment(false, s.peer.uid, path, QString(), {}, QString());
        }
        QVERIFY(blob.isEmpty());
        QCOMPARE(transfersChanged.count(), 0);
        QCOMPARE(failures(failed), QStringList{QStringLiteral("聊天记录写入失败，请检查磁盘空间和权限。")});
        QCOMPARE(s.client().accountStore(), before);
        // A failed write must not leave a partial file behind either.
        QVERIFY(s.sender().onDisk().isEmpty());
    }

    // End to end: the reference server's group records carry "memberFiles" false by default, so
    // a plain member is refused until the owner's policy lets members send files; then the
    // relay targets reach every member device, the other device of the sender's account too.
    void groupFileRightFromTheServer()
    {
        GroupPeers g;
        QVERIFY(g.ready(&g.bob));
        const QJsonObject listed = GroupPeers::listed(g.bob, g.gid);
        QCOMPARE(listed.value("policy").toObject().value("memberFiles"), QJsonValue(false));
        QTemporaryDir files;
        const QString path = writeFile(files, QStringLiteral("a.png"), kPng);

        // Clears earlier failures, so that lastFailure() can only refer to the next call.
        g.bob.failed.clear();
        QVERIFY(g.bob.client.sendAttachment(true, g.gid, path, QString(), {}, QString()).isEmpty());
        QCOMPARE(g.bob.lastFailure(), kNotAllowed);
        // The same policy does not stop Alice, so the refusal came from Bob's role and not from
        // the file or the group.
        QVERIFY(!g.alice.client.sendAttachment(true, g.gid, path, QString(), {}, QString()).isEmpty());

        // Changes the policy on the server only. Bob's client learns of it through the sync that
        // follows and would go on refusing without it.
        GroupFixture::setPolicy(g.server, g.gid, {{"memberFiles", true}});
        QVERIFY(GroupPeers::sync(g.bob));
        const QString blob = g.bob.client.sendAttachment(true, g.gid, path, QString(), {}, QString());
        QVERIFY2(!blob.isEmpty(), qPrintable(g.bob.lastFailure()));
        const QJsonObject record = g.bob.client.transferRecord(blob);
        QStringList targets;
        for (const QJsonValue& t : record.value("targets").toArray())
            targets.append(t.toObject().value("uid").toString() + u'/' + t.toObject().value("key").toString());
        // Bob appears once, with his laptop: the device he sends from is left out and his other
        // one is included.
        QCOMPARE(targets, (QStringList{g.alice.uid + u'/' + g.alice.key, g.bob.uid + u'/' + g.laptop->key,
                                       g.carol.uid + u'/' + g.carol.key}));
        // `listed` was read before the policy changed, so this also shows that the change did not
        // move the group's epoch.
        QCOMPARE(record.value("epoch").toInteger(), listed.value("epoch").toInteger());
    }

    // A message that carries an attachment waits in the outbox until its transfer record holds a
    // manifest that may go as a stored blob; then it is sent.
    void attachmentMessageWaitsForItsTransfer()
    {
        FriendPair p;
        QVERIFY(p.ready());
        const QJsonObject manifest = Manifests::valid(); // no "relayOnly" yet, as before staging
        const QString blob = Manifests::blobId();
        const QString id = QStringLiteral("6a1f2c3d-0000-4000-8000-000000000001");
        // The fixed id lets the test find the message again and give the transfer record and the
        // stored blob the same one.
        QVERIFY(p.alice.client.queuePrivate(p.bob.uid, QStringLiteral("report.pdf"), QString(), QString(),
                                            {{"fixedId", id}, {"attachment", manifest}}));
        QCOMPARE(p.alice.outbox().size(), 1);
        // The outbox entry keeps the blob id, which is also the key of the transfer record. This
        // is how the message finds the transfer it has to wait for.
        QCOMPARE(p.alice.outbox().at(0).toObject().value("blob").toString(), blob);
        QCOMPARE(p.alice.record(p.alice.uid, id).value("attachment").toObject(), manifest);

        QJsonObject record{{"run", "77777777-7777-4777-8777-777777777777"}, {"id", id}, {"direction", "upload"},
                           {"phase", "publish"}, {"status", "active"}};
        // Four reasons to wait: no record at all, a manifest that does not yet say how it travels,
        // one that is relayed, and a picture even though it is marked as not relayed.
        for (const QJsonObject& held : {QJsonObject(), manifest, with(manifest, "relayOnly", true),
                                        with(with(manifest, "relayOnly", false), "kind", "image")}) {
            // The empty object stands for the case without a record, so nothing is planted in that
            // round.
            if (!held.isEmpty()) {
                record.insert("manifest", held);
                p.alice.access.setTransfer(blob, record);
            }
            p.alice.client.flush();
            QVERIFY(!p.alice.access.sendInFlight());
            QCOMPARE(p.alice.outbox().size(), 1);
        }

        // Now `relayOnly` is present and false and the kind is the original one again, which
        // together release the message.
        record.insert("manifest", with(manifest, "relayOnly", false));
        p.alice.access.setTransfer(blob, record);
        // The server takes a message naming a blob only once that blob is stored for it.
        Blobs::putFinished(p.server.state(), blob, p.alice.uid, false, p.bob.uid, id, 1200, 32768, {QByteArray(1216, 'x')});
        p.alice.client.flush();
        // The status turns to "accepted" only when the server has answered, so it has to be waited
        // for. The outbox is empty by then.
        QTRY_COMPARE(p.alice.record(p.alice.uid, id).value("status").toString(), QStringLiteral("accepted"));
        QVERIFY(p.alice.outbox().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTransfers)
#include "tst_transfers.moc"
