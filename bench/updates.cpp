// What the self-updater costs where it runs often or long: the install tree check before every
// launch, and extracting a package while staging. Each against a floor of the bare work.
#include "bench/measure.h"
#include "release/package.h"
#include "updates/treedigest.h"
#include "updates/updates_p.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {
// 256 KiB, the most either floor reads in one call while going through file contents; a larger
// file passes in several reads.
constexpr qint64 kPiece = 262144;

struct TreeFile {
    QString path;
    qint64 size = 0;
};

// A tree shaped like an installed program: a large executable, shared libraries, many small
// resource files in folders, and a few library links.
struct Program {
    // The tree and the package both lie in this folder, so they last as long as the Program and
    // are removed with it.
    QTemporaryDir dir;
    QString tree;
    QString package;
    QString packageSha;
    QString digest;
    QList<TreeFile> files; // in package order
    QStringList folders;
    int entries = 0;
    qint64 bytes = 0;

    // The order counts: the tree is written in full, then walked to list it, and packed last, so
    // the list, the package and the digest all describe the same files.
    Program()
    {
        tree = dir.filePath(QStringLiteral("program"));
        QByteArray content(8 * 1024 * 1024, Qt::Uninitialized);
        // Each byte is bits 24 to 31 of the index times the constant: index 0 gives 0, index 1
        // gives 0x9E, index 2 gives 0x3C. The content is thus the same on every run without being
        // one repeated value.
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char((i * 2654435761u) >> 24);
        auto write = [&](const QString& name, qint64 size) {
            const QString path = tree + u'/' + name;
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            // The same 8 MiB block is written again and again, the last write cut to what is left,
            // so the 24 MiB program takes three writes.
            for (qint64 left = size; left > 0; left -= content.size())
                file.write(content.constData(), qMin<qint64>(left, content.size()));
        };
        write(QStringLiteral("Zendra"), 24 * 1024 * 1024);
        QFile::setPermissions(tree + QStringLiteral("/Zendra"), QFile::permissions(tree + QStringLiteral("/Zendra"))
                                                                    | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                                                    | QFileDevice::ExeOther);
        for (int i = 0; i < 30; ++i)
            write(QStringLiteral("lib/libpart%1.so.6").arg(i), 200 * 1024 + qint64(i) * 100 * 1024);
        // Thirty files in each of 20 folders, from 1024 to 8191 bytes: item 100 goes to folder 0
        // with 1024 + 9700 % 7168 = 3556 bytes.
        for (int i = 0; i < 600; ++i)
            write(QStringLiteral("share/%1/item%2.qm").arg(i % 20).arg(i), 1024 + (i * 97) % 7168);
        // The targets are bare file names, so the links resolve inside lib wherever the tree
        // stands.
        for (int i = 0; i < 5; ++i)
            QFile::link(QStringLiteral("libpart%1.so.6").arg(i), tree + QStringLiteral("/lib/libpart%1.so").arg(i));

        QDirIterator walk(tree, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        QStringList paths;
        while (walk.hasNext())
            paths.append(walk.next());
        // The walk promises no order. Once sorted, a folder comes before what it holds, since its
        // path is the start of theirs.
        paths.sort();
        for (const QString& path : std::as_const(paths)) {
            const QFileInfo info(path);
            ++entries;
            // Tested before isDir and size, which follow a link and would count the library behind
            // it twice. Links are entries but not files: 658 entries, 631 files.
            if (info.isSymLink())
                continue;
            if (info.isDir())
                folders.append(QDir(tree).relativeFilePath(path));
            else {
                files.append({QDir(tree).relativeFilePath(path), info.size()});
                bytes += info.size();
            }
        }
        package = dir.filePath(QStringLiteral("program.zdu"));
        ReleaseTool::Packed packed;
        ReleaseTool::pack(tree, package, packed);
        packageSha = packed.sha256;
        digest = packed.tree;
    }
};

Program& program()
{
    // Built on the first call and then shared by both benchmarks, which call this before their
    // timing starts, so the building is in no result.
    static Program made;
    return made;
}

double megabytes(qint64 bytes)
{
    // Decimal megabytes, not MiB: the 24 MiB program counts as 25.17.
    return double(bytes) / 1e6;
}

// The bare cost of the tree check: every file read and hashed, nothing else.
void hashFiles(const Program& p)
{
    QByteArray piece(kPiece, Qt::Uninitialized);
    for (const TreeFile& f : p.files) {
        QFile file(p.tree + u'/' + f.path);
        file.open(QIODevice::ReadOnly);
        QCryptographicHash sha(QCryptographicHash::Sha256);
        qint64 got = 0;
        // Zero at the end of the file and -1 on a read error both end the loop; the last piece is
        // usually short, so just the bytes received are hashed.
        while ((got = file.read(piece.data(), kPiece)) > 0)
            sha.addData(QByteArrayView(piece.constData(), got));
        benchmark::DoNotOptimize(sha.result());
    }
}

// The bare cost of extracting: the package read in pieces and hashed, and the same folders and
// files of the same sizes written with plain writes, no checks.
void hashAndWrite(const Program& p, const QString& into)
{
    QFile package(p.package);
    package.open(QIODevice::ReadOnly);
    QCryptographicHash sha(QCryptographicHash::Sha256);
    for (const QString& folder : p.folders)
        QDir().mkpath(into + u'/' + folder);
    for (const TreeFile& f : p.files) {
        QFile out(into + u'/' + f.path);
        out.open(QIODevice::WriteOnly);
        // Takes the next bytes of the package as they come, without working out where an entry
        // begins. An empty read ends this file early instead of looping for ever.
        for (qint64 left = f.size; left > 0;) {
            const QByteArray piece = package.read(qMin(left, kPiece));
            if (piece.isEmpty())
                break;
            sha.addData(piece);
            out.write(piece);
            left -= piece.size();
        }
    }
    // What the file sizes did not use up is hashed too, so the hash covers the package to its end.
    sha.addData(package.readAll());
    benchmark::DoNotOptimize(sha.result());
}
}

static void BM_VerifyTree(benchmark::State& state)
{
    const Program& p = program();
    bool ok = true;
    // After one failed check the && skips verifyTree in later rounds, and the run is then reported
    // as an error instead of a time.
    Measure::paired(state, [&] { ok = ok && Updates::verifyTree(p.tree, p.digest); }, [&] { hashFiles(p); });
    if (!ok)
        state.SkipWithError("the tree did not verify");
    state.counters["entries"] = p.entries;
    state.counters["tree_MB"] = megabytes(p.bytes);
    state.SetBytesProcessed(state.iterations() * p.bytes);
}
BENCHMARK(BM_VerifyTree)->UseManualTime()->Unit(benchmark::kMillisecond);

static void BM_Extract(benchmark::State& state)
{
    const Program& p = program();
    QTemporaryDir work;
    const qint64 packageBytes = QFileInfo(p.package).size();
    double ours = 0;
    double floor = 0;
    bool ok = true;
    for (auto _ : state) {
        const QString staging = work.filePath(QStringLiteral("staging"));
        const QString plain = work.filePath(QStringLiteral("plain"));
        // Both folders are made and removed outside the three clock readings, and every round
        // starts with them empty.
        QDir().mkpath(staging);
        QDir().mkpath(plain);
        QFile package(p.package);
        package.open(QIODevice::ReadOnly);
        const auto t0 = Measure::Clock::now();
        ok = ok && Updates::extract(package, QDir(staging), p.packageSha);
        const auto t1 = Measure::Clock::now();
        hashAndWrite(p, plain);
        const auto t2 = Measure::Clock::now();
        const double o = std::chrono::duration<double>(t1 - t0).count();
        ours += o;
        floor += std::chrono::duration<double>(t2 - t1).count();
        // Manual time reports the extraction alone; the floor, run in the same round, shows up
        // just in the counters.
        state.SetIterationTime(o);
        QDir(staging).removeRecursively();
        QDir(plain).removeRecursively();
    }
    if (!ok)
        state.SkipWithError("the package did not extract");
    // The counters use totals over all rounds: 0.3 s of extracting against 0.2 s of floor gives a
    // ratio of 1.5. Without a round or a floor time there is nothing to divide by.
    if (state.iterations() > 0 && floor > 0) {
        state.counters["MBps"] = megabytes(packageBytes) * double(state.iterations()) / ours;
        state.counters["floor_MBps"] = megabytes(packageBytes) * double(state.iterations()) / floor;
        state.counters["ratio"] = ours / floor;
    }
    state.counters["package_MB"] = megabytes(packageBytes);
    state.counters["entries"] = p.entries;
}
BENCHMARK(BM_Extract)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return Measure::runBenchmarks(argc, argv);
}
