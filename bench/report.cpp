#include "bench/measure.h"
#include "bench/records.h"
#include "groupui/reportform.h"
#include "tests/support/profile.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <map>

// The report dialog's evidence refill, which runs on every changed() of the account while the
// dialog is open: the target's rows out of the visible history, the evidence list and file
// picker filled again with their signals blocked, the record rebuilt once.

namespace {

History& historyFocusedEvery(int every)
{
    static std::map<int, std::unique_ptr<History>> made;
    auto& h = made[every];
    if (!h)
        h = std::make_unique<History>(every);
    return *h;
}

// range(0) messages with the reported friend inside an account of range(1) in all.
void BM_ReportRefill(benchmark::State& state)
{
    const int shown = int(state.range(0));
    const int total = int(state.range(1));
    History& history = historyFocusedEvery(total / shown);
    std::fprintf(stderr, "report: building a history of %d records...\n", total);
    const QJsonObject store = history.store(total);

    TempProfile profile;
    profile.activate();
    ChatClient client;
    ChatClientTestAccess access(client);
    QByteArray key(32, Qt::Uninitialized);
    randombytes_buf(key.data(), size_t(key.size()));
    access.setDeviceKey(key);
    access.setUid(history.uid());
    access.setStorePath(profile.path() + QStringLiteral("/store.box"));
    access.setContactsLoaded(true);
    access.setGroupsLoaded(true);
    access.setWithdrawalLogRead(true);
    if (!client.commit(store)) {
        state.SkipWithError("the store was not written");
        return;
    }
    QDialog dialog;
    ReportForm form(dialog, client, QStringLiteral("user"), history.focus(), QString(), QString());
    dialog.resize(600, 570);
    dialog.show();
    QCoreApplication::processEvents();
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("reportEvidence"));
    // A few marks to carry over, as a user has made them.
    for (int i = 0; i < list->count(); i += 97)
        list->item(i)->setCheckState(Qt::Checked);
    for (auto _ : state)
        form.refill();
    state.counters["items"] = double(list->count());
    state.counters["records"] = double(total);
}
BENCHMARK(BM_ReportRefill)->Args({1000, 10000})->Args({10000, 10000})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (sodium_init() < 0)
        return 1;
    return Measure::runBenchmarks(argc, argv);
}
