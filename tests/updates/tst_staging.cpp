/*
 * Signs small releases on the spot, stages them into a private update store, and checks both the
 * answer and what is left on disk. A test hands the envelope and a package path to Updates::stage,
 * or a manifest's path to Updates::stageLocal, then reads back the slot folder and the stored
 * state. An empty answer means the release is staged and recorded as pending; other text is the
 * refusal. The store is emptied before each test, so whatever else a test finds there it put there
 * itself.
 */
#include "release/package.h"
#include "tests/support/privatehome.h"
#include "tests/support/releases.h"
#include "updates/manifest.h"
#include "updates/treedigest.h"
#include "updates/updates.h"
#include "updates/updates_p.h"
#include "updates/updatestate.h"

#include <QtTest>

using ReleaseTool::Record;

namespace {
// A small program tree: the entry, a library folder and links inside it.
QByteArray programPackage()
{
    // From lib, the target ".." is the root of the tree itself, the farthest a link can point and
    // still lie inside.
    return Releases::package({Releases::entryRecord(), ReleaseTool::record(Record::Directory, "lib"),
                              ReleaseTool::record(Record::File, "lib/libz.so.1", "library"),
                              ReleaseTool::record(Record::Link, "lib/libz.so", "libz.so.1"),
                              ReleaseTool::record(Record::Link, "lib/top", "..")});
}

// Must name the package as Releases::release writes it; 10401 is the version a release gets when
// its manifest names none.
QString package(const QTemporaryDir& folder, int version = 10401)
{
    return folder.filePath(QStringLiteral("zendra-%1.zdu").arg(version));
}
}

class TestStaging : public QObject {
    Q_OBJECT
private:
    QTemporaryDir releases;

private Q_SLOTS:
    // Runs before each test and each data row. A failed QVERIFY returns at once, so nothing is
    // removed unless the store could be opened.
    void init()
    {
        QVERIFY(Releases::openStore());
        QVERIFY(QDir(Updates::root()).removeRecursively());
        QVERIFY(QDir().mkpath(Updates::root()));
    }

    void stagesAndRecordsPending()
    {
        SKIP_UNLESS_SIGNING_KEY();
        // A hidden folder with content beside the slots. Staging has to clear it, contents
        // included, as the listing further down expects the new slot alone.
        const QString leftover = Updates::root() + QStringLiteral("/versions/.incoming-AbC123");
        QVERIFY(QDir().mkpath(leftover + QStringLiteral("/bin")));
        // Version 10400 is below 10401, so the release counts as newer. The other fields are there
        // to show that staging carries them over unchanged.
        const QJsonObject before{{"active", QJsonObject{{"version", 10400}}}, {"highest", 10400}, {"failedDigest", "f"}};
        QVERIFY(Updates::saveState(before));

        QJsonObject manifest;
        const QByteArray envelope = Releases::release(programPackage(), releases.path(), {}, &manifest);
        QCOMPARE(Updates::stage(envelope, package(releases)), QString());

        const QString slot = Updates::slotPath(manifest);
        QCOMPARE(slot, Updates::root() + QStringLiteral("/versions/10401-") + manifest.value(u"sha256").toString());
        QVERIFY(!QFileInfo::exists(leftover));
        // Without QDir::Hidden a leftover whose name begins with a dot would go unnoticed.
        QCOMPARE(QDir(Updates::root() + QStringLiteral("/versions")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(slot).fileName()});
        // symLinkTarget gives an absolute path: the stored "libz.so.1" is read from the link's own
        // folder, slot/lib.
        QCOMPARE(QFileInfo(slot + QStringLiteral("/lib/libz.so")).symLinkTarget(), slot + QStringLiteral("/lib/libz.so.1"));

        QJsonObject state;
        QVERIFY(Updates::readState(state));
        const QJsonObject pending = state.take(QStringLiteral("pending")).toObject();
        QCOMPARE(state, before);
        QCOMPARE(QByteArray::fromBase64(pending.value(u"attestation").toString().toLatin1()), envelope);
        QCOMPARE(Updates::checkedEntry(pending), slot + QStringLiteral("/Zendra"));

        // The same release again is not newer than what is pending; a newer one replaces it.
        QCOMPARE(Updates::stage(envelope, package(releases)), QStringLiteral("当前或待安装版本已是最新"));
        QJsonObject newer{{"version", 10402}};
        const QByteArray second = Releases::release(programPackage(), releases.path(), newer, &newer);
        QCOMPARE(Updates::stage(second, package(releases, 10402)), QString());
        QCOMPARE(Updates::version(Updates::state().value(u"pending").toObject()), 10402);
        QVERIFY(QFileInfo::exists(slot));
    }

    // After going back a version, the release gone back from is refused in words that say so;
    // anything else that is not newer stays "already the latest".
    void sameVersionAsHighest_data()
    {
        // Every row offers version 10402 while the highest seen is 10402 too, so the version alone
        // cannot decide: the stored digest and the held mark do.
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("sameDigest");
        QTest::addColumn<QString>("error");
        const QString latest = QStringLiteral("当前或待安装版本已是最新");
        QTest::newRow("gone back from this release") << true << true << Updates::heldBackMessage();
        QTest::newRow("gone back, another package of that version") << true << false << latest;
        // Accepted although it is not above the highest: the digest is the same and nothing holds
        // it back, so it may be staged again over the active 10401.
        QTest::newRow("last good release, not held") << false << true << QString();
        QTest::newRow("another package of that version") << false << false << latest;
    }
    void sameVersionAsHighest()
    {
        SKIP_UNLESS_SIGNING_KEY();
        QFETCH(bool, held);
        QFETCH(bool, sameDigest);
        QFETCH(QString, error);
        QJsonObject manifest{{"version", 10402}};
        const QByteArray envelope = Releases::release(programPackage(), releases.path(), manifest, &manifest);
        // As the restore action leaves it: the older release active again, nothing pending.
        QJsonObject state{{"active", QJsonObject{{"version", 10401}}}, {"highest", 10402},
                          {"highestDigest", sameDigest ? manifest.value(u"sha256").toString() : QString(64, u'0')}};
        if (held)
            state.insert(QStringLiteral("held"), true);
        QVERIFY(Updates::saveState(state));
        QCOMPARE(Updates::stage(envelope, package(releases, 10402)), error);
        QCOMPARE(Updates::state().contains(u"pending"), error.isEmpty());
    }

    // A slot left by an earlier attempt of the same release is replaced whole.
    void leftoverSlotIsReplaced()
    {
        SKIP_UNLESS_SIGNING_KEY();
        QJsonObject manifest;
        const QByteArray envelope = Releases::release(programPackage(), releases.path(), {}, &manifest);
        const QString slot = Updates::slotPath(manifest);
        // The path follows from the manifest alone, so the slot can be prepared before staging;
        // "stale" is no entry of the package and must vanish.
        QVERIFY(QDir().mkpath(slot + QStringLiteral("/stale")));
        QCOMPARE(Updates::stage(envelope, package(releases)), QString());
        QVERIFY(!QFileInfo::exists(slot + QStringLiteral("/stale")));
        QVERIFY(QFileInfo(slot + QStringLiteral("/Zendra")).isExecutable());
    }

    void refusedBeforeExtracting_data()
    {
        // The error is also the selector: the test below compares it with these same texts to
        // choose the obstacle, so a changed wording has to be changed in both places.
        QTest::addColumn<QString>("error");
        QTest::newRow("another staging holds the lock") << QStringLiteral("另一项更新正在进行");
        QTest::newRow("the store cannot hold versions") << QStringLiteral("无法创建更新目录");
        QTest::newRow("the package is missing") << QStringLiteral("更新包下载不完整");
    }
    void refusedBeforeExtracting()
    {
        SKIP_UNLESS_SIGNING_KEY();
        QFETCH(QString, error);
        const QByteArray envelope = Releases::release(programPackage(), releases.path());
        // Creating the object takes no lock; only the first row locks it, and its destructor frees
        // it before the next row.
        QLockFile other(Updates::root() + QStringLiteral("/install.lock"));
        QString packagePath = package(releases);
        // The three obstacles are a lock held by another object, a plain file where the versions
        // folder should be, and a package path that leads nowhere.
        if (error == QStringLiteral("另一项更新正在进行"))
            QVERIFY(other.tryLock(0));
        else if (error == QStringLiteral("无法创建更新目录"))
            QVERIFY(QFile(Updates::root() + QStringLiteral("/versions")).open(QIODevice::WriteOnly));
        else
            packagePath += QStringLiteral(".gone");
        QCOMPARE(Updates::stage(envelope, packagePath), error);
        QCOMPARE(QFileInfo::exists(Updates::root() + QStringLiteral("/state.json")), false);
        // Empty as well when "versions" is a plain file; in the other rows it shows that neither a
        // slot nor a half-filled folder stayed behind.
        QCOMPARE(QDir(Updates::root() + QStringLiteral("/versions")).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // The unreadable state may hold the active release and the anti-rollback floor.
    void unreadableStateIsLeftAlone()
    {
        SKIP_UNLESS_SIGNING_KEY();
        // Well-formed JSON of 2,097,162 bytes, the padding of 2,097,152 and ten around it, so its
        // size makes it unreadable and not its syntax.
        const QByteArray unreadable = "{\"pad\":\"" + QByteArray(2 * 1048576, 'x') + "\"}";
        QVERIFY(Releases::writeStateFile(unreadable));
        const QByteArray envelope = Releases::release(programPackage(), releases.path());
        QCOMPARE(Updates::stage(envelope, package(releases)), QStringLiteral("无法保存待安装版本"));
        QVERIFY(Releases::stateFile() == unreadable);
    }

    // With the data folder reached through a link, the package's links still lie inside.
    void dataFolderBehindALink()
    {
        SKIP_UNLESS_SIGNING_KEY();
        // HOME is put back before the first check that follows the change. A failed check returns
        // at once and would leave later tests with a home in a deleted folder, which is why the
        // results are gathered in variables first.
        const QByteArray home = qgetenv("HOME");
        QTemporaryDir place;
        QVERIFY(QDir().mkpath(place.filePath(QStringLiteral("real"))));
        QVERIFY(QFile::link(place.filePath(QStringLiteral("real")), place.filePath(QStringLiteral("linked"))));
        qputenv("HOME", QFile::encodeName(place.filePath(QStringLiteral("linked"))));
        const bool opened = Releases::openStore();
        QJsonObject manifest;
        const QByteArray envelope = Releases::release(programPackage(), releases.path(), {}, &manifest);
        const QString error = Updates::stage(envelope, package(releases));
        const QString slot = Updates::slotPath(manifest);
        const QString top = QFileInfo(slot + QStringLiteral("/lib/top")).canonicalFilePath();
        qputenv("HOME", home);
        QVERIFY(opened);
        // The slot path still names the link, so staging did work through it; the comparison after
        // this needs both sides resolved, since they meet only in the real folder.
        QVERIFY(slot.startsWith(place.filePath(QStringLiteral("linked"))));
        QCOMPARE(error, QString());
        QCOMPARE(top, QFileInfo(slot).canonicalFilePath());
    }

    // What the release tool packs from a program folder stages into the same tree it described.
    void toolRelease()
    {
        SKIP_UNLESS_SIGNING_KEY();
        QTemporaryDir program;
        // The empty folder and the empty hidden file below are entries that a walk over visible
        // files would drop, and the digests would then differ.
        QDir(program.path()).mkpath(QStringLiteral("share/empty"));
        for (const auto& [name, bytes] : {std::pair{"Zendra", "#!/bin/sh\n"}, std::pair{"lib/libz.so.1", "library"},
                                          std::pair{".hidden", ""}}) {
            QDir(program.path()).mkpath(QFileInfo(program.filePath(name)).path());
            QFile file(program.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        QVERIFY(QFile::setPermissions(program.filePath("Zendra"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                   | QFileDevice::ExeOwner));
        QVERIFY(QFile::link(QStringLiteral("libz.so.1"), program.filePath("lib/libz.so")));
        QJsonObject manifest{{"version", 10401}};
        // writeRelease completes the manifest; its digests are needed below for the slot path and
        // the tree.
        QCOMPARE(ReleaseTool::writeRelease(program.path(), releases.filePath("tool"), manifest, Releases::signingKey()),
                 QString());
        QCOMPARE(Updates::stageLocal(releases.filePath("tool/zendra-10401.json")), QString());
        const QString slot = Updates::slotPath(manifest);
        QVERIFY(Updates::verifyTree(slot, manifest.value(u"tree").toString()));
        QCOMPARE(manifest.value(u"tree").toString(), Updates::treeDigest(program.path()));
        QCOMPARE(QFileInfo(slot + QStringLiteral("/lib/libz.so")).symLinkTarget(), slot + QStringLiteral("/lib/libz.so.1"));
    }

    void local_data()
    {
        QTest::addColumn<QString>("manifestName");
        QTest::addColumn<QByteArray>("replacement");
        QTest::addColumn<QString>("error");
        QTest::newRow("release folder") << "zendra-10401.json" << QByteArray() << QString();
        QTest::newRow("missing manifest") << "absent.json" << QByteArray() << QStringLiteral("无法读取发行清单");
        QTest::newRow("not an envelope") << "zendra-10401.json" << QByteArray("{}") << QStringLiteral("发行签名无效");
        // Blanks are no envelope either, so this refusal shows that the size is checked before the
        // signature.
        QTest::newRow("oversized") << "zendra-10401.json" << QByteArray(70000, ' ') << QStringLiteral("更新清单过大");
    }
    void local()
    {
        SKIP_UNLESS_SIGNING_KEY();
        QFETCH(QString, manifestName);
        QFETCH(QByteArray, replacement);
        QFETCH(QString, error);
        QTemporaryDir folder;
        Releases::release(programPackage(), folder.path());
        if (!replacement.isEmpty()) {
            QFile file(folder.filePath(manifestName));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(replacement);
        }
        QCOMPARE(Updates::stageLocal(folder.filePath(manifestName)), error);
        QCOMPARE(Updates::state().contains(u"pending"), error.isEmpty());
    }
};

ZENDRA_PRIVATE_HOME_MAIN(QCoreApplication, TestStaging)
#include "tst_staging.moc"
