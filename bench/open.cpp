#include "app/mainwindow.h"
#include "bench/measure.h"
#include "bench/records.h"
#include "tests/support/uisettings.h"

#include <QApplication>
#include <QListWidget>
#include <QTextBrowser>

#include <cstdio>
#include <map>

// Opening a conversation as a user does: a click on its row in the real main window, up to the
// end of the first paint of its transcript, with the account's store committed and its read mark
// behind the newest message, as after a day away.

namespace {

// The end of a widget's next paint: the paint is handed on from inside the filter, so the time is
// taken once it has been drawn.
class NextPaint : public QObject {
public:
    explicit NextPaint(QWidget& widget)
        : m_widget(widget)
    {
    }

    void arm()
    {
        done = false;
        m_widget.installEventFilter(this);
    }

    bool done = false;
    Measure::Clock::time_point at;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != &m_widget || event->type() != QEvent::Paint)
            return false;
        m_widget.removeEventFilter(this);
        QCoreApplication::sendEvent(watched, event);
        at = Measure::Clock::now();
        done = true;
        return true;
    }

private:
    QWidget& m_widget;
};

// One History per share of the focused conversation, built once: 100 000 records take a while.
History& historyFocusedEvery(int every)
{
    static std::map<int, std::unique_ptr<History>> made;
    auto& h = made[every];
    if (!h)
        h = std::make_unique<History>(every);
    return *h;
}

// A signed-in main window over a store of its own: no server, the lists a session loads marked
// as loaded, the store committed once as a running session has it.
struct OpenWindow {
    TempSettings settings;
    TempProfile profile;
    std::unique_ptr<MainWindow> owned = (profile.activate(), std::make_unique<MainWindow>());
    MainWindow& window = *owned;
    ChatClient& client = window.chatClient();
    ChatClientTestAccess access{client};

    bool open(const QString& uid, const QJsonObject& store)
    {
        window.setVisibilityProbe([] {
            MainWindow::Visibility v;
            v.window = v.application = v.chatPanel = true;
            return v;
        });
        QByteArray key(32, Qt::Uninitialized);
        randombytes_buf(key.data(), size_t(key.size()));
        access.setDeviceKey(key);
        access.setUid(uid);
        access.setStorePath(profile.path() + QStringLiteral("/store.box"));
        access.setContactsLoaded(true);
        access.setGroupsLoaded(true);
        access.setWithdrawalLogRead(true);
        window.resize(1000, 720);
        window.show();
        if (!client.commit(store))
            return false;
        Q_EMIT client.authenticated();
        settle();
        return true;
    }

    QListWidget& list() { return *window.findChild<QListWidget*>(QStringLiteral("friendList")); }

    QListWidgetItem* row(const QString& uid)
    {
        for (int i = 0; i < list().count(); ++i)
            if (list().item(i)->data(Qt::UserRole).toString() == uid)
                return list().item(i);
        return nullptr;
    }

    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
};

// range(0) messages with one friend inside an account of range(1) in all. Each round starts with
// no conversation open and the read mark back where the store had it; "commits_before_paint" are
// the changed() signals (commits) the click caused before its transcript was on screen;
// "click_ms" is the part spent before the click returned (the rest waits for the paint).
void BM_OpenConversation(benchmark::State& state)
{
    const int shown = int(state.range(0));
    const int total = int(state.range(1));
    History& history = historyFocusedEvery(total / shown);
    std::fprintf(stderr, "open: building a history of %d records...\n", total);
    const QJsonObject store = history.store(total);

    OpenWindow w;
    if (!w.open(history.uid(), store)) {
        state.SkipWithError("the store was not written");
        return;
    }
    QWidget* viewport = w.window.findChild<QTextBrowser*>(QStringLiteral("conversationBar"))->viewport();
    NextPaint paint(*viewport);
    int changes = 0;
    QObject::connect(&w.client, &ChatClient::changed, [&] { ++changes; });

    int changesBeforePaint = 0;
    double clickSeconds = 0;
    for (auto _ : state) {
        w.list().setCurrentItem(nullptr);
        OpenWindow::settle();
        if (!w.client.commit(store)) {
            state.SkipWithError("resetting the read mark failed");
            return;
        }
        OpenWindow::settle();
        QListWidgetItem* item = w.row(history.focus());
        if (!item) {
            state.SkipWithError("the conversation is not listed");
            return;
        }

        changes = 0;
        paint.arm();
        const auto start = Measure::Clock::now();
        w.list().setCurrentItem(item);
        clickSeconds += Measure::secondsSince(start);
        if (!Measure::spinUntil([&] { return paint.done; }, 60000)) {
            state.SkipWithError("the transcript was never painted");
            return;
        }
        const double took = std::chrono::duration<double>(paint.at - start).count();
        changesBeforePaint = changes;
        state.SetIterationTime(took);
        OpenWindow::settle();
    }
    state.counters["records"] = total;
    state.counters["shown"] = shown;
    state.counters["changed_before_paint"] = changesBeforePaint;
    state.counters["click_ms"] = clickSeconds * 1e3 / double(state.iterations());
}
BENCHMARK(BM_OpenConversation)
    ->Args({10000, 10000})
    ->Args({10000, 100000})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return Measure::runBenchmarks(argc, argv);
}
