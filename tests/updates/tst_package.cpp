/*
 * Feeds hand-built update packages to Updates::stage and checks what reaches the store. The
 * helpers assemble packages record by record, including records whose headers disagree with their
 * contents. Releases::release supplies the envelope for a package, with manifest members
 * overridden where a row asks for it, and stage receives that envelope together with the package
 * path. The store is emptied and given a known state before each row, so a refusal can be compared
 * with that start, while an accepted package is looked up in its slot.
 */
#include "release/package.h"
#include "tests/support/privatehome.h"
#include "tests/support/releases.h"
#include "updates/updates.h"
#include "updates/updatestate.h"

#include <QtTest>

#include <sys/stat.h>

using ReleaseTool::Record;

namespace {
QByteArray fileRecord(const QByteArray& name, const QByteArray& data = "x")
{
    return ReleaseTool::record(Record::File, name, data);
}

QByteArray linkRecord(const QByteArray& name, const QByteArray& target)
{
    return ReleaseTool::record(Record::Link, name, target);
}

// A header with the given type, name length and data size, followed by `rest`.
QByteArray rawRecord(quint8 type, quint16 nameBytes, quint64 dataBytes, const QByteArray& rest)
{
    // The header is 1 byte of type, 2 of name length and 8 of data size, the numbers with their
    // high byte first. Nothing compares them with what follows, so a record can claim more than it
    // holds. A name length of 2049 is 0x0801 and is stored as 08 01.
    QByteArray header(11, '\0');
    header[0] = char(type);
    header[1] = char(nameBytes >> 8);
    header[2] = char(nameBytes);
    // The shift runs from 56 down to 0. For a size of 1 << 30 only i = 4, with shift 24, gives a
    // byte other than zero: 0x40 in header[7].
    for (int i = 0; i < 8; ++i)
        header[3 + i] = char(dataBytes >> (56 - 8 * i));
    return header + rest;
}

// Every entry below the store, so a refusal can show it left nothing behind.
QStringList storeListing()
{
    QStringList paths;
    // Hidden and System bring in dot files and broken links, which a plain listing would leave
    // out. Links are listed but not followed.
    QDirIterator walk(Updates::root(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        paths.append(walk.next());
    // QDirIterator promises no order, so two listings can only be compared once sorted.
    paths.sort();
    return paths;
}
}

class TestPackage : public QObject {
    Q_OBJECT
private:
    QTemporaryDir releases;
    // Kept as exact text because refusals() compares the state file byte for byte.
    const QByteArray oldState = R"({"active":{"version":10400},"highest":10400})";

private Q_SLOTS:
    // Qt Test calls this before each test and each data row. Without the removal, a slot staged by
    // one row would still be there for the next.
    void init()
    {
        QVERIFY(Releases::openStore());
        QVERIFY(QDir(Updates::root()).removeRecursively());
        QVERIFY(QDir().mkpath(Updates::root()));
        QVERIFY(Releases::writeStateFile(oldState));
    }

    void refusals_data()
    {
        SKIP_UNLESS_SIGNING_KEY();
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QJsonObject>("edits");
        QTest::addColumn<QString>("error");
        const QString broken = QStringLiteral("更新包完整性或文件写入校验失败");
        const QString incomplete = QStringLiteral("更新包下载不完整");
        const QByteArray exe = Releases::entryRecord();
        const QJsonObject none;
        // For rows whose manifest describes the package truthfully, so that the records themselves
        // have to cause the refusal.
        auto row = [&](const char* name, const QList<QByteArray>& records) {
            QTest::newRow(name) << Releases::package(records) << none << broken;
        };

        // Most other rows include exe, so that a missing entry program cannot be what gets them
        // refused.
        QTest::newRow("magic and end record only") << Releases::package({}) << none << broken;
        const QByteArray trailing = Releases::package({exe}) + 'x';
        // The manifest counts one byte less than the file has, so the sizes disagree. In the next
        // row they agree, and the stray byte has to be noticed behind the end record.
        QTest::newRow("a byte after the end record") << trailing << QJsonObject{{"bytes", trailing.size() - 1}} << incomplete;
        QTest::newRow("a byte after the end record, counted") << trailing << none << broken;
        QTest::newRow("size other than bytes") << Releases::package({exe}) << QJsonObject{{"bytes", 4096}} << incomplete;
        QTest::newRow("digest mismatch") << Releases::package({exe}) << QJsonObject{{"sha256", QString(64, u'0')}}
                                         << broken;
        // A slot the launcher would refuse at every start is no release ready to start.
        QTest::newRow("tree other than signed")
            << Releases::package({exe}) << QJsonObject{{"tree", Releases::tree(Releases::package({exe, fileRecord("extra")}))}}
            << broken;
        // Put together by hand because Releases::package would supply the right magic.
        QTest::newRow("wrong magic") << QByteArray("ZDUPDATE2\n") + exe + ReleaseTool::endRecord() << none << broken;
        QTest::newRow("no end record") << ReleaseTool::magic() + exe << none << broken;
        row("name length 0", {exe, rawRecord(1, 0, 1, "x")});
        // The name really is 2049 bytes long, so its length is the fault and not a lack of data.
        row("name length 2049", {exe, rawRecord(1, 2049, 0, QByteArray(2049, 'a'))});
        row("type 0", {exe, rawRecord(0, 1, 0, "a")});
        row("type 5", {exe, rawRecord(5, 1, 0, "a")});
        row("data size larger than the file", {exe, rawRecord(1, 1, 1u << 30, "a")});
        // The size is within the file, but the file ends first.
        row("data past the end", {exe, rawRecord(1, 1, 40, "a")});
        row("directory with data", {exe, ReleaseTool::record(Record::Directory, "d", "x")});
        // The rules for names hold on Linux too: no absolute path, no empty, "." or ".."
        // component, no trailing dot or space, no backslash or colon. Windows device names are
        // refused in either case, with an extension, and below a folder.
        for (const char* name : {"/a", "a/", "a//b", ".", "a/./b", "a/../../x", "a.", "a ", "a\\b", "a:b", "con",
                                 "NUL", "com1.txt", "Lpt9.dat", "aux.tar.gz", "sub/prn"})
            row(qPrintable(QStringLiteral("name \"%1\"").arg(QString::fromUtf8(name))), {exe, fileRecord(name)});
        // The explicit length of 3 is needed, as the literal would otherwise end at the NUL and
        // give the valid name "a".
        row("name with NUL", {exe, fileRecord(QByteArray("a\0b", 3))});
        row("name not UTF-8", {exe, fileRecord("a\xff")});
        // These two bytes carry the bits of 0x2F, a slash written in two bytes instead of one. A
        // lenient decoder would turn the name into "/".
        row("name in overlong UTF-8", {exe, fileRecord("\xc0\xaf")});
        row("duplicate name", {exe, fileRecord("a"), fileRecord("a")});
        row("duplicate directory", {exe, ReleaseTool::record(Record::Directory, "d"), ReleaseTool::record(Record::Directory, "d")});
        row("file below a file", {exe, fileRecord("a"), fileRecord("a/b")});
        // "d/a" brings the directory d into being without a record of its own, so the later file d
        // collides with it.
        row("file where a directory is", {exe, fileRecord("d/a"), fileRecord("d")});
        row("entry not executable", {fileRecord("Zendra")});
        row("entry is a directory", {ReleaseTool::record(Record::Directory, "Zendra")});

        row("link with an absolute target", {exe, linkRecord("l", "/etc")});
        row("link out of the root", {exe, linkRecord("l", "../x")});
        // From sub the target resolves to "missing" in the root. It stays inside the package but
        // names nothing there.
        row("link to a missing sibling", {exe, ReleaseTool::record(Record::Directory, "sub"), linkRecord("sub/l", "../missing")});
        // As text, "l2/.." cancels out to the root. Since l2 points to the root itself, following
        // it leads to the folder above, so targets have to be resolved through the links.
        row("link escaping through another link", {exe, linkRecord("l2", "."), linkRecord("x", "l2/..")});
        row("file below a link", {exe, linkRecord("l", "."), fileRecord("l/a")});
        row("link with an empty target", {exe, linkRecord("l", "")});
        row("link target not UTF-8", {exe, linkRecord("l", "\xff")});
        row("link target with NUL", {exe, linkRecord("l", QByteArray("a\0b", 3))});
        // A loop never ends at a path, however short it is.
        row("link to itself", {exe, linkRecord("a", "a")});
        row("two links to each other", {exe, linkRecord("a", "b"), linkRecord("b", "a")});
        // Seen from lib, "../lib/l" leads back to lib/l, the link itself.
        row("link to itself through its folder", {exe, ReleaseTool::record(Record::Directory, "lib"), linkRecord("lib/l", "../lib/l")});
        row("link below itself", {exe, linkRecord("a", "a/x")});
    }
    // A refused package leaves no staging directory, no slot and the state as it was.
    void refusals()
    {
        QFETCH(QByteArray, package);
        QFETCH(QJsonObject, edits);
        QFETCH(QString, error);
        const QByteArray envelope = Releases::release(package, releases.path(), edits);
        const QStringList before = storeListing();
        QCOMPARE(Updates::stage(envelope, releases.filePath(QStringLiteral("zendra-10401.zdu"))), error);
        QStringList after = storeListing();
        // Staging may leave the versions folder and the lock file behind. Only these two exact
        // paths are dropped, so anything inside versions still fails the comparison.
        after.removeAll(Updates::root() + QStringLiteral("/versions"));
        after.removeAll(Updates::root() + QStringLiteral("/install.lock"));
        QCOMPARE(after, before);
        QCOMPARE(Releases::stateFile(), oldState);
    }

    void passes_data()
    {
        SKIP_UNLESS_SIGNING_KEY();
        QTest::addColumn<QByteArray>("package");
        const QByteArray exe = Releases::entryRecord();
        QTest::newRow("link to a sibling") << Releases::package({exe, fileRecord("a"), linkRecord("l", "a")});
        // From sub, ".." is the root itself, which is still allowed as a target; one step higher
        // is not.
        QTest::newRow("link to the root") << Releases::package({exe, ReleaseTool::record(Record::Directory, "sub"),
                                                                linkRecord("sub/up", "..")});
        // A target may arrive after its link, so a link cannot be refused for a missing target
        // while records are still being read.
        QTest::newRow("link before its target") << Releases::package({exe, linkRecord("l", "d/a"), fileRecord("d/a")});
        QTest::newRow("link through a link") << Releases::package({exe, fileRecord("d/a"), linkRecord("l1", "d"), linkRecord("l2", "l1/a")});
        // con1, comx and lpt are no device names, and x.con has the reserved word only after the
        // dot; what counts is the part before the first dot.
        QTest::newRow("names that only look reserved") << Releases::package({exe, fileRecord("con1"), fileRecord("a.b"), fileRecord("comx"),
                                                                             fileRecord("lpt"), fileRecord("x.con"), fileRecord("名字")});
    }
    void passes()
    {
        QFETCH(QByteArray, package);
        QJsonObject manifest;
        const QByteArray envelope = Releases::release(package, releases.path(), {}, &manifest);
        QCOMPARE(Updates::stage(envelope, releases.filePath(QStringLiteral("zendra-10401.zdu"))), QString());
        QVERIFY(QFileInfo(Updates::slotPath(manifest) + QStringLiteral("/Zendra")).isExecutable());
    }

    // 100,000 records besides the end record pass; one more is refused. Links keep it quick: a
    // link costs the file system far less than a file or a folder.
    void recordLimit()
    {
        SKIP_UNLESS_SIGNING_KEY();
        // The entry and 100,000 links make 100,001 records. Removing the last link, l100000,
        // brings the count to the limit and leaves l99999 as the final one, which is checked
        // below.
        QList<QByteArray> records{Releases::entryRecord()};
        for (int i = 1; i <= 100000; ++i)
            records.append(linkRecord("l" + QByteArray::number(i), "Zendra"));
        QByteArray envelope = Releases::release(Releases::package(records), releases.path());
        QCOMPARE(Updates::stage(envelope, releases.filePath(QStringLiteral("zendra-10401.zdu"))),
                 QStringLiteral("更新包完整性或文件写入校验失败"));
        records.removeLast();
        QJsonObject manifest;
        envelope = Releases::release(Releases::package(records), releases.path(), {}, &manifest);
        QCOMPARE(Updates::stage(envelope, releases.filePath(QStringLiteral("zendra-10401.zdu"))), QString());
        QVERIFY(QFileInfo(Updates::slotPath(manifest) + QStringLiteral("/l99999")).isSymLink());
    }

    // Executables gain execute for everyone; plain files keep what the umask gives; a file of
    // several pieces arrives whole.
    void filesArriveAsPacked()
    {
        SKIP_UNLESS_SIGNING_KEY();
        // A fixed umask makes the modes predictable: 0666 without 022 is 0644, and execute for
        // everyone makes that 0755.
        const mode_t mask = ::umask(022);
        // This comes to 524305 bytes, so the file does not end on a multiple of 262144.
        QByteArray large(262144 * 2 + 17, Qt::Uninitialized);
        for (qsizetype i = 0; i < large.size(); ++i)
            large[i] = char(i * 7 % 251);
        QJsonObject manifest;
        const QByteArray envelope = Releases::release(
            Releases::package({Releases::entryRecord(), fileRecord("lib/data.bin", large), fileRecord("plain", "p")}),
            releases.path(), {}, &manifest);
        // The error is kept and compared only after the umask is restored, because a failing
        // QCOMPARE returns at once and would leave the changed umask to the rest of the process.
        const QString error = Updates::stage(envelope, releases.filePath(QStringLiteral("zendra-10401.zdu")));
        ::umask(mask);
        QCOMPARE(error, QString());
        const QString slot = Updates::slotPath(manifest);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(slot + QStringLiteral("/Zendra")).constData(), &info), 0);
        // st_mode also holds the file type, so only the permission bits are compared.
        QCOMPARE(info.st_mode & 0777, mode_t(0755));
        QCOMPARE(::stat(QFile::encodeName(slot + QStringLiteral("/plain")).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0644));
        QFile data(slot + QStringLiteral("/lib/data.bin"));
        QVERIFY(data.open(QIODevice::ReadOnly));
        QCOMPARE(data.readAll(), large);
    }
};

ZENDRA_PRIVATE_HOME_MAIN(QCoreApplication, TestPackage)
#include "tst_package.moc"
