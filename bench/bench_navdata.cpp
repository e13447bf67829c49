// bench_navdata: the NavData window on a recording of 200,000 full packets
// (about 380 MB): loading it (the file opened, its index built in one pass of
// on-demand reads, until the first record is shown), a navigation step with
// every field text written, at record 10 and at record 199,990, and the seek
// alone. The reference is a sequential read of the same file with 1 MB reads
// in the same run (BM_RawRead); the peak memory of the load above the
// program's idle size is a counter.
//
// Targets: load <= 3 x BM_RawRead with peak memory <= 64 MB above idle; a
// step <= 2 ms, the step at 199,990 at most twice the step at 10; a seek
// <= 1 ms; the Find tool's search for a condition that never holds <= 2 x
// `kestrix_navdata info` on the same file. Every seek reads from its snapshot
// with a window of its own, so each step is a first touch of the reader.
// After the table the load is measured again in rounds, each right behind a
// reference read, and judged by the median ratio.
#include "navdata/find_window.h"
#include "session/loaded_stream.h"
#include "kit/shared_state.h"
#include "session/app_context.h"
#include "navdata/tags.h"
#include "kit/ui_thread.h"
#include "kit/widgets.h"

#include "bench_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace kestrix;
using namespace kestrix::gui;

namespace {

constexpr int kPackets = 200000;

QString streamPath;
qint64 streamBytes = 0;
TForm4* window = nullptr;

// A flight at 1000 packets a second from t = 1 s, with moving values, its
// packets numbered from 0.
void WriteStream()
{
    const std::string path = bench::WriteFlightFile("kestrix_bench_navdata_XXXXXX", kPackets, 1000, 0);
    if (path.empty()) {
        std::fprintf(stderr, "cannot write the flight stream\n");
        std::exit(1);
    }
    streamPath = QString::fromStdString(path);
    streamBytes = QFile(streamPath).size();
}

// A field of /proc/self/status in bytes.
double StatusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stod(line.substr(key.size())) * 1024.0;
        }
    }
    return 0;
}

// Resets the peak resident memory (VmHWM) to the present use, which it returns.
double ResetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusBytes("VmRSS");
}

// The reference: the file read from start to end with 1 MB reads; its
// milliseconds, or NaN when the file could not be read whole.
double RawReadMs()
{
    uint64_t bytes = 0;
    const double ms = bench::RawReadMs(streamPath.toStdString(), &bytes);
    return bytes == uint64_t(streamBytes) ? ms : NAN;
}

void BM_RawRead(benchmark::State& state)
{
    for (auto _ : state) {
        if (std::isnan(RawReadMs())) {
            state.SkipWithError("cannot read the file whole");
            break;
        }
    }
}
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The user-interface thread waits in its event loop, as the program does,
// leaving the processor to the loader's thread.
void LoadOnce()
{
    QEventLoop loop;
    QObject::connect(window, &TForm4::loadFinished, &loop, &QEventLoop::quit);
    window->startLoad(streamPath);
    if (window->isLoading()) {
        loop.exec();
    }
}

// "Open" up to the first record shown, the file in the page cache.
void BM_Load(benchmark::State& state)
{
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LoadedStream.reset();
        const double idle = ResetPeakMemory();
        state.ResumeTiming();
        LoadOnce();
        state.PauseTiming();
        peak = std::max(peak, StatusBytes("VmHWM") - idle);
        state.ResumeTiming();
    }
    if (!LoadedStream || LoadedStream->index.recordCount() != kPackets) {
        state.SkipWithError("the load did not find every record");
    }
    state.counters["file_MB"] = double(streamBytes) / 1e6;
    state.counters["peak_above_idle_MB"] = peak / 1e6;
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// "go" by record with the field texts written; alternating between two
// neighbours so every step really rewrites the edits.
void BM_Step(benchmark::State& state)
{
    if (!LoadedStream) {
        LoadOnce();
    }
    const int32_t n = int32_t(state.range(0));
    int32_t k = 0;
    for (auto _ : state) {
        window->SCEditRecordsCount->setValue(n + (k++ & 1));
        window->SCButton6Click();
    }
    if (window->SCEditRecordsCount->value() < n) {
        state.SkipWithError("step failed");
    }
}
BENCHMARK(BM_Step)->Arg(10)->Arg(kPackets - 10)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The seek alone, as the window calls it.
void BM_Seek(benchmark::State& state)
{
    if (!LoadedStream) {
        LoadOnce();
    }
    const int32_t n = int32_t(state.range(0));
    int32_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SeekRecordByIndex(n + (k++ & 1)));
    }
}
BENCHMARK(BM_Seek)->Arg(10)->Arg(kPackets - 10)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The Find tool's search over the whole loaded recording for a condition
// that never holds (its worst case: every record read and tested), from the
// search's start to its end as the window sees it.
void BM_WindowFind(benchmark::State& state)
{
    if (!LoadedStream) {
        LoadOnce();
    }
    FindWindow* find = window->openFind();
    find->FindCondition->setText(QStringLiteral("Demo.altitude < -1000000000"));
    for (auto _ : state) {
        QEventLoop loop;
        QObject::connect(find, &FindWindow::searchFinished, &loop, &QEventLoop::quit);
        if (!find->search()) {
            state.SkipWithError("the condition was refused");
            break;
        }
        if (find->searching()) {
            loop.exec();
        }
    }
    if (!find->matches().empty()) {
        state.SkipWithError("a never-true condition matched");
    }
}
BENCHMARK(BM_WindowFind)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The reference of the Find tool: `kestrix_navdata info` on the same file,
// the program started and ended each time.
void BM_CliInfo(benchmark::State& state)
{
    for (auto _ : state) {
        if (bench::Wait(bench::Spawn({KESTRIX_NAVDATA_EXE, "info", streamPath.toStdString()}, true, true)) != 0) {
            state.SkipWithError("kestrix_navdata info failed");
            break;
        }
    }
}
BENCHMARK(BM_CliInfo)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    std::printf("Writing %d full packets...\n", kPackets);
    WriteStream();
    std::printf("%s: %.1f MB\n", qPrintable(streamPath), double(streamBytes) / 1e6);
    std::printf("Targets: BM_Load <= 3 x BM_RawRead, peak_above_idle_MB <= 64; BM_Step <= 2000 us, "
                "BM_Step/%d <= 2 x BM_Step/10; BM_Seek <= 1000 us; BM_WindowFind <= 2 x BM_CliInfo\n",
                kPackets - 10);
    AppContext context;
    window = new TForm4(context);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The load again in rounds, each right behind a reference read: the
    // median of the ratios holds where the host's speed drifts over the run.
    {
        constexpr int kRounds = 9;
        const bench::InRounds load = bench::MeasureInRounds(streamPath.toStdString(), kRounds, [] {
            LoadedStream.reset();
            const auto t0 = std::chrono::steady_clock::now();
            LoadOnce();
            const double t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            return LoadedStream && LoadedStream->index.recordCount() == kPackets ? t : NAN;
        });
        if (std::isnan(load.ratio)) {
            std::printf("\nThe load in rounds: failed\n");
        } else {
            std::printf("\nThe load, each right behind a reference read (median of %d rounds): %.1f ms, "
                        "%.2f x reference, target <= 3 x: %s\n",
                        kRounds, load.ms, load.ratio, load.ratio <= 3 ? "MET" : "MISSED");
        }
    }
    StopWorkers();
    delete window;
    QFile::remove(streamPath);
    return 0;
}
