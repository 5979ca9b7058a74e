/*
 * Pins down the digest that stands for a program tree: its exact bytes, the changes on disk that
 * move it and those that do not. Each test rebuilds the same small tree, so edits do not carry
 * over to the next. One test builds the digest by hand from a list of entries; the others compare
 * two digests of the tree or look for the empty string, the answer for a tree that cannot be
 * digested.
 */
#include "updates/treedigest.h"

#include <QtTest>

#include <sys/stat.h>

namespace {
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// The raw 32 bytes, as the tree digest takes them in, not hex.
QByteArray sha(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

using Edit = std::function<void(const QDir&)>;
}

class TestTreeDigest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;

    // A file, an executable in a directory, an empty directory and a link.
    QString makeTree()
    {
        const QString tree = dir.filePath(QStringLiteral("tree"));
        QDir(tree).removeRecursively();
        write(tree + QStringLiteral("/a.txt"), "hello");
        write(tree + QStringLiteral("/bin/run"), "#!/bin/sh\n");
        QFile::setPermissions(tree + QStringLiteral("/bin/run"), QFile::permissions(tree + QStringLiteral("/bin/run"))
                                                                     | QFileDevice::ExeOwner | QFileDevice::ExeOther);
        QDir().mkpath(tree + QStringLiteral("/empty"));
        QFile::link(QStringLiteral("bin/run"), tree + QStringLiteral("/link"));
        return tree;
    }

private Q_SLOTS:
    void knownAnswer()
    {
        const QString tree = makeTree();
        // Sorted by path bytes: "a.txt", "bin", "bin/run", "empty", "link".
        QCryptographicHash expected(QCryptographicHash::Sha256);
        // The type byte is 1 for a file, 3 for a link and 4 for a directory. A directory hashes
        // the empty string and a link the text of its target. bin/run is executable and still has
        // type 1.
        const QList<std::tuple<QByteArray, char, QByteArray>> entries{
            {"a.txt", 1, sha("hello")},   {"bin", 4, sha({})},       {"bin/run", 1, sha("#!/bin/sh\n")},
            {"empty", 4, sha({})},        {"link", 3, sha("bin/run")},
        };
        // The zero byte ends the path and the type is added as a byte value, not a digit: "a.txt"
        // gives 5 + 1 + 1 + 32 = 39 bytes.
        for (const auto& [path, type, hash] : entries)
            expected.addData(QByteArray(path + '\0' + type + hash));
        QCOMPARE(Updates::treeDigest(tree), QString::fromLatin1(expected.result().toHex()));
        QVERIFY(Updates::verifyTree(tree, QString::fromLatin1(expected.result().toHex())));
        QVERIFY(!Updates::verifyTree(tree, QString::fromLatin1(expected.result().toHex()).toUpper()));
        // A missing tree matches nothing, not even the digest computed for it.
        QVERIFY(!Updates::verifyTree(dir.filePath(QStringLiteral("absent")), Updates::treeDigest(dir.filePath(QStringLiteral("absent")))));
    }

    // A tree named relative to the working directory has the digest of its absolute path.
    void relativeTree()
    {
        const QString tree = makeTree();
        const QString absolute = Updates::treeDigest(tree);
        // The working directory belongs to the whole process, so it is restored before any check
        // on the digests can return early.
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const QString relative = Updates::treeDigest(QStringLiteral("tree"));
        const QString dotted = Updates::treeDigest(QStringLiteral("./tree/"));
        QVERIFY(QDir::setCurrent(before));
        // Two empty answers would also be equal.
        QVERIFY(!absolute.isEmpty());
        QCOMPARE(relative, absolute);
        QCOMPARE(dotted, absolute);
    }

    void changes_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<bool>("changes");
        QTest::newRow("added .DS_Store") << Edit([](const QDir& t) { write(t.filePath(".DS_Store"), "x"); }) << false;
        QTest::newRow("added desktop.ini below") << Edit([](const QDir& t) { write(t.filePath("bin/desktop.ini"), "x"); })
                                                 << false;
        QTest::newRow("executable bit") << Edit([](const QDir& t) { QFile::setPermissions(t.filePath("a.txt"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); })
                                        << false;
        QTest::newRow("added file") << Edit([](const QDir& t) { write(t.filePath("empty/new"), ""); }) << true;
        QTest::newRow("added hidden file") << Edit([](const QDir& t) { write(t.filePath(".hidden"), ""); }) << true;
        QTest::newRow("added directory") << Edit([](const QDir& t) { t.mkdir("more"); }) << true;
        QTest::newRow("removed file") << Edit([](const QDir& t) { QFile::remove(t.filePath("bin/run")); }) << true;
        QTest::newRow("removed directory") << Edit([](const QDir& t) { t.rmdir("empty"); }) << true;
        QTest::newRow("changed content") << Edit([](const QDir& t) { write(t.filePath("a.txt"), "hellO"); }) << true;
        QTest::newRow("changed link target") << Edit([](const QDir& t) {
            QFile::remove(t.filePath("link"));
            QFile::link("a.txt", t.filePath("link"));
        }) << true;
        // The file's bytes hash to the same value as the link's target text; only the type byte, 1
        // instead of 3, tells the two apart.
        QTest::newRow("link replaced by its target's copy") << Edit([](const QDir& t) {
            QFile::remove(t.filePath("link"));
            write(t.filePath("link"), "bin/run");
        }) << true;
        QTest::newRow("renamed file") << Edit([](const QDir& t) { QFile::rename(t.filePath("a.txt"), t.filePath("b.txt")); })
                                      << true;
    }
    void changes()
    {
        QFETCH(Edit, edit);
        QFETCH(bool, changes);
        const QString tree = makeTree();
        const QString before = Updates::treeDigest(tree);
        edit(QDir(tree));
        const QString after = Updates::treeDigest(tree);
        // An empty digest would differ from the earlier one and pass for a change.
        QVERIFY(!after.isEmpty());
        QCOMPARE(after != before, changes);
    }

    // Links are listed, never followed; what is neither file, directory nor link refuses the tree.
    void refusals()
    {
        const QString tree = makeTree();
        // Following this link would take the walk through the whole file system.
        QVERIFY(QFile::link(QStringLiteral("/"), tree + QStringLiteral("/root")));
        QVERIFY(!Updates::treeDigest(tree).isEmpty());
        // The system accepts a target of this length, but the digest refuses the whole tree for
        // it.
        QVERIFY(QFile::link(QString(3000, u'x'), tree + QStringLiteral("/long")));
        QVERIFY(Updates::treeDigest(tree).isEmpty());
        // Removed so that the pipe alone causes the second refusal.
        QFile::remove(tree + QStringLiteral("/long"));
        QCOMPARE(::mkfifo(QFile::encodeName(tree + QStringLiteral("/bin/pipe")).constData(), 0600), 0);
        QVERIFY(Updates::treeDigest(tree).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTreeDigest)
#include "tst_treedigest.moc"
