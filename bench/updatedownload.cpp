// What a large update costs the running program: the update menu's controller fetching a package
// over loopback TLS, draining it on the GUI thread into the download file, then staging it on its
// pool. Against a floor of the bare fetch of the same bytes into a file.
#include "bench/measure.h"
#include "tests/support/releases.h"
#include "tests/support/testupdateserver.h"
#include "updates/updatemenu_p.h"
#include "updates/updatestate.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>

#include <benchmark/benchmark.h>

#include <memory>

namespace {
const QString kReady = QStringLiteral("更新已就绪，退出后从原安装位置重新打开即可安装");

// The update endpoint on a thread of its own, so serving costs the measured loop nothing, with
// one release of a program whose bulk is `megabytes` of incompressible-looking bytes.
struct LoopbackEndpoint {
    QThread thread;
    QObject context;
    std::unique_ptr<TestUpdateServer> server;
    QJsonObject manifest;
    QString error;

    explicit LoopbackEndpoint(int megabytes)
    {
        context.moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(&context, [this] { server = std::make_unique<TestUpdateServer>(); },
                                  Qt::BlockingQueuedConnection);
        QTemporaryDir program;
        QByteArray content(1 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char((i * 2654435761u) >> 24);
        QFile bulk(program.filePath(QStringLiteral("libbulk.so")));
        bulk.open(QIODevice::WriteOnly);
        for (int i = 0; i < megabytes; ++i) {
            content[0] = char(i);
            bulk.write(content);
        }
        bulk.close();
        Releases::writeProgram(program.path(), "#!/bin/sh\nexit 0\n");
        manifest = QJsonObject{{"version", 10401}};
        error = server->ok() ? server->publish(program.path(), manifest) : server->error();
    }
    ~LoopbackEndpoint()
    {
        QMetaObject::invokeMethod(&context, [this] { server.reset(); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    QByteArray ca() const
    {
        QFile file(server->caFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

QString downloadFile()
{
    const QStringList found = QDir(Updates::root()).entryList({QStringLiteral(".download-*")}, QDir::Files | QDir::Hidden);
    return found.isEmpty() ? QString() : Updates::root() + u'/' + found.first();
}

// The bare fetch: the same request settings, every piece written straight to a file.
double bareFetch(const LoopbackEndpoint& endpoint, const QByteArray& ca, qint64 bytes)
{
    QNetworkAccessManager network;
    QNetworkRequest request(endpoint.server->packageUrl(endpoint.manifest));
    QSslConfiguration tls = request.sslConfiguration();
    tls.setCaCertificates(QSslCertificate::fromData(ca));
    request.setSslConfiguration(tls);
    QTemporaryFile file;
    file.open();
    const auto start = Measure::Clock::now();
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    reply->setReadBufferSize(262144);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
    Measure::spinUntil([&] { return reply->isFinished(); });
    file.write(reply->readAll());
    file.flush();
    const double seconds = Measure::secondsSince(start);
    return file.size() == bytes ? seconds : -1;
}

void BM_UpdateDownload(benchmark::State& state)
{
    LoopbackEndpoint endpoint(int(state.range(0)));
    if (!endpoint.error.isEmpty()) {
        state.SkipWithError(qPrintable(endpoint.error));
        return;
    }
    const qint64 bytes = endpoint.manifest.value(u"bytes").toInteger();
    QSettings().setValue(QStringLiteral("updates/mode"), 2);
    Updates::MenuSetup setup;
    setup.origin = endpoint.server->origin();
    setup.pinnedCertificates = endpoint.ca();
    setup.firstCheckMs = setup.checkIntervalMs = 3600000;

    double download = 0, total = 0, raw = 0, longestMs = 0;
    for (auto _ : state) {
        QDir(Updates::root()).removeRecursively();
        QMainWindow window;
        Updates::installMenu(window, setup);
        QAction* check = window.findChild<QAction*>(QStringLiteral("checkDesktopUpdate"));

        Measure::TickProbe probe;
        const auto start = Measure::Clock::now();
        double downloaded = -1;
        // The download is whole once its file holds every byte; staging follows on the pool.
        QTimer watch;
        watch.setInterval(1);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const QString file = downloadFile();
            if (downloaded < 0 && !file.isEmpty() && QFileInfo(file).size() == bytes) {
                downloaded = Measure::secondsSince(start);
                longestMs = std::max(longestMs, probe.longestNs / 1e6);
            }
        });
        watch.start();
        check->trigger();
        if (!Measure::spinUntil([&] { return !Updates::MenuProbe::busy(window); }, 300000)
            || Updates::MenuProbe::lastStatus(window) != kReady || downloaded < 0) {
            state.SkipWithError(qPrintable(QStringLiteral("no staged release: ") + Updates::MenuProbe::lastStatus(window)));
            return;
        }
        const double seconds = Measure::secondsSince(start);
        state.SetIterationTime(downloaded);
        download += downloaded;
        total += seconds;
        raw += bareFetch(endpoint, setup.pinnedCertificates, bytes);
    }
    const double n = double(state.iterations());
    state.counters["package_MB"] = double(bytes) / 1e6;
    state.counters["download_MBps"] = double(bytes) / 1e6 / (download / n);
    state.counters["bare_MBps"] = double(bytes) / 1e6 / (raw / n);
    state.counters["ratio"] = download / raw;
    state.counters["check_to_ready_s"] = total / n;
    state.counters["longest_stall_ms"] = longestMs;
}
BENCHMARK(BM_UpdateDownload)->Arg(200)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
    // The update store and settings of a home of the run's own, never the user's.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        qunsetenv(name);
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    if (!Releases::openStore())
        return 1;
    return Measure::runBenchmarks(argc, argv);
}
