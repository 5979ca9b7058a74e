#include "bench/measure.h"
#include "conversation/bubble.h"
#include "conversation/transcript.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const QString kMe = QStringLiteral("me");
const QString kPeer = QStringLiteral("peer");

// A conversation as people write it: short and long lines, Chinese and Latin, some links,
// quotes and reactions, both sides, a pause now and then.
QJsonArray conversation(int n)
{
    static const QStringList texts = {
        QStringLiteral("好的"),
        QStringLiteral("See you at 8, the usual place?"),
        QStringLiteral("我明天下午三点到，记得带上那份文件。"),
        QStringLiteral("Here is the link: https://example.org/notes/2026/march?id=42"),
        QStringLiteral("This is one of the longer messages, the kind that wraps over several lines in the "
                       "transcript because somebody had a lot to say about the plan for the weekend."),
        QStringLiteral("哈哈 ok"),
    };
    QJsonArray records;
    qint64 created = 1760000000;
    for (int i = 0; i < n; ++i) {
        created += (i % 7 == 0) ? 900 : 20;
        QJsonObject m{{"from", i % 3 == 0 ? kMe : kPeer},
                      {"id", QString::number(i)},
                      {"text", QString(texts.at(i % texts.size()) + QStringLiteral(" #%1").arg(i))},
                      {"created", created},
                      {"status", i % 3 == 0 ? "accepted" : "received"},
                      {"delivered", 1}};
        if (i % 11 == 5) {
            m["quoteId"] = QString::number(i - 1);
            m["quoteFrom"] = kPeer;
            m["quoteText"] = texts.at((i - 1) % texts.size());
        }
        if (i % 13 == 0)
            m["reactions"] = QJsonObject{{"👍", QJsonArray{kMe, kPeer}}};
        records.append(m);
    }
    return records;
}

struct Fixture {
    QWidget window;
    QTextBrowser* view = new QTextBrowser(&window);
    QLabel* quote = new QLabel(&window);
    Transcript* transcript = new Transcript(*view, *quote, [](QString) {});
    QHash<QString, QString> names{{kPeer, QStringLiteral("Peer")}};

    Fixture()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(view);
        layout->addWidget(quote);
        window.resize(800, 700);
        window.show();
        QCoreApplication::processEvents();
    }

    // Loads older messages until `records` are all in the window.
    void enlarge(const QString& key, const QJsonArray& records)
    {
        transcript->show(key, kMe, records, names);
        while (transcript->shownRecords().size() < records.size())
            transcript->follow(QUrl(QStringLiteral("#more")));
    }
};

// A rendering with an empty width cache: every body is measured again, as after a change of the
// view's font (which empties the cache). The two fonts take turns, so each page differs.
void BM_TranscriptShowCold(benchmark::State& state)
{
    Fixture f;
    const QJsonArray records = conversation(int(state.range(0)));
    f.enlarge(QStringLiteral("a"), records);
    const QFont fonts[2] = {f.view->font(), QFont(f.view->font().family(), f.view->font().pointSize() + 1)};
    int flip = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.view->setFont(fonts[flip++ % 2]);
        state.ResumeTiming();
        f.transcript->show(QStringLiteral("a"), kMe, records, f.names);
    }
    state.counters["records"] = double(records.size());
}
BENCHMARK(BM_TranscriptShowCold)->Arg(40)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

// A new message in the open conversation: the page is rebuilt and handed to the view, with
// every body width from the cache.
void BM_TranscriptShowWarm(benchmark::State& state)
{
    Fixture f;
    const QJsonArray base = conversation(int(state.range(0)));
    QJsonArray longer = conversation(int(state.range(0)) + 1);
    f.enlarge(QStringLiteral("a"), longer);
    int flip = 0;
    for (auto _ : state)
        f.transcript->show(QStringLiteral("a"), kMe, (flip++ % 2) ? base : longer, f.names);
    state.counters["records"] = double(base.size());
}
BENCHMARK(BM_TranscriptShowWarm)->Arg(40)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

// A refresh with nothing new: the page is built and compared, the view left alone.
void BM_TranscriptShowUnchanged(benchmark::State& state)
{
    Fixture f;
    const QJsonArray records = conversation(int(state.range(0)));
    f.enlarge(QStringLiteral("a"), records);
    for (auto _ : state)
        f.transcript->show(QStringLiteral("a"), kMe, records, f.names);
    state.counters["records"] = double(records.size());
}
BENCHMARK(BM_TranscriptShowUnchanged)->Arg(40)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

// The bubble backgrounds of one full viewport, timed inside the paint event the view gets.
struct PaintTimer : QObject {
    QTextBrowser& view;
    QJsonArray shown;
    qint64 nanoseconds = 0;
    PaintTimer(QTextBrowser& v, QJsonArray s)
        : view(v)
        , shown(std::move(s))
    {
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            QElapsedTimer timer;
            timer.start();
            Bubble::paint(view, shown, kMe);
            nanoseconds += timer.nsecsElapsed();
        }
        return false;
    }
};

void BM_BubblePaint(benchmark::State& state)
{
    Fixture f;
    const QJsonArray records = conversation(int(state.range(0)));
    f.enlarge(QStringLiteral("a"), records);
    PaintTimer timer(*f.view, f.transcript->shownRecords());
    f.view->viewport()->installEventFilter(&timer);
    for (auto _ : state) {
        timer.nanoseconds = 0;
        f.view->viewport()->repaint();
        state.SetIterationTime(double(timer.nanoseconds) / 1e9);
    }
}
BENCHMARK(BM_BubblePaint)->Arg(40)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return Measure::runBenchmarks(argc, argv);
}
