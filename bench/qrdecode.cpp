#include "screens/qrcodes.h"

#include <QPainter>

#include <benchmark/benchmark.h>

// The camera path decodes a whole frame on the GUI thread, at most once per 170 ms: this is what
// one examined frame costs, with a code in it and without.
static QImage cameraFrame(bool withCode)
{
    QImage frame(1280, 960, QImage::Format_RGB32);
    frame.fill(QColor(180, 170, 150));
    QPainter painter(&frame);
    // Some texture, as a room behind the phone would give.
    for (int y = 0; y < frame.height(); y += 37)
        painter.fillRect(0, y, frame.width(), 9, QColor(120, 110, 100));
    if (withCode)
        painter.drawImage(QRect(400, 200, 560, 560),
                          Pairing::qrImage(QStringLiteral("zendra://chat.example.org:443/add/100000000042.")
                                           + QString(32, u'e')));
    return frame;
}

static void BM_DecodeFrame(benchmark::State& state)
{
    const bool withCode = state.range(0) != 0;
    const QImage frame = cameraFrame(withCode);
    if (Pairing::decodeImage(frame).isEmpty() == withCode) {
        state.SkipWithError("the frame did not decode as expected");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(Pairing::decodeImage(frame));
}
BENCHMARK(BM_DecodeFrame)->ArgName("code")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
