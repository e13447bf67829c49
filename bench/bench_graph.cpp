// bench_graph: the Graph window with 10 plotted fields.
//
//   BM_DecodeOnly   the decode walk over the 200,000-packet recording alone
//                   (about 380 MB; the floor under "Draw Graph")
//   BM_DrawGraph    "Draw Graph": the whole recording read from its file
//                   on demand and decoded, every series filled
//                                          target <= 1.5 x BM_CsvSameKeys
//   BM_CsvSameKeys  the reference: kestrix_navdata csv of the same 10 keys
//                   over the same file, output to /dev/null (in process)
//   BM_Replot       one full repaint of that chart, 1000 x 600 pixels,
//                   10 x 200,000 points                     target <= 30 ms
//   BM_WheelZoom    one wheel step over the plot area of that chart, with
//                   its replot (in and out in turn)         target <= 16 ms
//   BM_CrosshairMove the crosshair moved: readout, overlay layer and the
//                   widget's repaint, no replot of the series target <= 2 ms
//   BM_CursorStatistics min, max, mean and RMS between A and B over all
//                   10 x 200,000 points                     target <= 10 ms
//   BM_ExportCsv    "Export CSV..." of the 10 x 200,000 points target <= 500 ms
//   BM_ExportPng    "Export image..." as PNG                target <= 500 ms
//   BM_ReplotOneLane / BM_ReplotFourLanes  the same 10 series in one lane,
//                   then in 4 lanes (3, 3, 2, 2 series), one full repaint
//                                          target <= 1.2 x one lane
//   BM_WheelZoomFourLanes  one wheel step over lane 2 of the 4 lanes, with
//                   its replot                              target <= 16 ms
//   BM_CrosshairMoveFourLanes  the crosshair moved over the 4 lanes
//                                                          target <= 2 ms
//   BM_XyReplot     an XY plot of Demo.theta against Demo.phi, 200,000 point
//                   pairs, one full repaint (the time series hidden)
//                                                          target <= 20 ms
//   BM_OpenLayout   a layout of 4 lanes with the 10 fields opened on the
//                   loaded recording and drawn    target <= 1.5 x BM_DrawGraph
//   BM_LiveStream   kestrix_sim --rate 2000 for 5 s, record divisor "each",
//                   "live" ticked: passes vs points, repaints and field
//                   refreshes per second (<= 60), datagrams lost (0), and the
//                   longest wait of an event posted to the user-interface
//                   thread every 5 ms (<= 50 ms)
//
// BM_LiveStream binds the navdata and AT ports on 127.0.0.1 and talks to the
// simulator on 127.0.0.2 (set KESTRIX_DRONE_ADDRESS=127.0.0.2 and
// KESTRIX_BIND_ADDRESS=127.0.0.1 as for every run); it waits for the port
// lock of the window tests.
#include "support.h"

#include "plot/graph.h"
#include "plot/chart_lanes.h"
#include "plot/chart_layout.h"
#include "plot/chart_stats.h"
#include "plot/chart_tools.h"
#include "plot/graph_series.h"
#include "session/loaded_stream.h"
#include "control/main.h"
#include "kit/shared_state.h"
#include "navdata/tags.h"
#include "session/thread.h"
#include "kit/ui_thread.h"
#include "kit/widgets.h"

#include "cli.h"

#include "kestrix/decoder.h"
#include "kestrix/packet_builder.h"
#include "kestrix/stream_reader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <qcustomplot.h>

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

using namespace kestrix;
using namespace kestrix::gui;

namespace {

constexpr int kPackets = 200000;

const char* const kKeys[10] = {"Demo.altitude",   "Demo.theta",           "Demo.phi",
                               "Demo.psi",        "Demo.vx",              "Demo.vbat_flying_percentage",
                               "Raw_meas.raw_accs_0", "Phys_meas.phys_accs_2", "Navdata_pwm.motor1",
                               "Altitude.altitude_vz"};

// 200,000 full packets at the drone's 200 per second, every plotted field
// moving.
const std::vector<uint8_t>& Recording()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out;
        out.reserve(std::size_t(kPackets) * kFullPacketSize);
        NavdataState s{};
        for (int i = 0; i < kPackets; ++i) {
            const int tick = i + 1;
            s.Time.time = MakeTimeWord(uint32_t(tick / 200), uint32_t(tick % 200) * 5000u);
            s.Demo.altitude = 1000 + int32_t(400 * std::sin(i * 0.001));
            s.Demo.theta = float(20 * std::sin(i * 0.01));
            s.Demo.phi = float(20 * std::cos(i * 0.013));
            s.Demo.psi = float((i % 3600) / 10.0);
            s.Demo.vx = float(std::sin(i * 0.002) * 500);
            s.Demo.vbat_flying_percentage = uint32_t(100 - i / 2000);
            s.Raw_meas.raw_accs[0] = uint16_t(2000 + (i * 7) % 100);
            s.Phys_meas.phys_accs[2] = float(-1000 + (i % 50));
            s.Navdata_pwm.motor1 = uint8_t(i % 256);
            s.Altitude.altitude_vz = float(std::cos(i * 0.0005) * 300);
            const auto p = BuildFullPacket(s, 0, uint32_t(i));
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    }();
    return bytes;
}

// The recording written to a file of its own (deleted at the end).
const std::string& RecordingPath()
{
    static QTemporaryDir dir;
    static const std::string path = [] {
        const std::string p = dir.filePath(QStringLiteral("graph.navdata")).toStdString();
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(Recording().data()), std::streamsize(Recording().size()));
        f.close();
        if (!f || !bench::SyncFile(p)) {
            std::fprintf(stderr, "cannot write %s\n", p.c_str());
            std::exit(1);
        }
        return p;
    }();
    return path;
}

// The application context of the windows measured; a fresh one for each
// set of windows.
std::optional<AppContext> benchContext;
AppContext& FreshContext()
{
    benchContext.reset();
    return benchContext.emplace();
}

// The Graph window with the 10 fields in its list and the recording loaded.
TForm5& GraphWindow()
{
    if (!Form5) {
        auto* w = new TForm5(FreshContext());
        w->SCCheckbox1->setChecked(false); // no redraw per drop
        for (const char* key : kKeys) {
            const QString k = QString::fromLatin1(key);
            w->series().add(k);
            w->SCCombobox1->addItemWithValue(k, QStringLiteral("1"));
        }
        // The recording as the window loads it: a file read on demand.
        std::string error;
        auto file = StreamFile::Open(RecordingPath(), error);
        if (!file) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        auto rec = std::make_shared<LoadedRecording>();
        rec->file = file;
        StreamReader pass = rec->reader();
        rec->index = StreamIndex::Build(pass);
        LoadedStream = std::move(rec);
    }
    return *Form5;
}

int64_t TotalPoints()
{
    int64_t n = 0;
    for (QCPGraph* g : SeriesList) {
        n += PointCount(g);
    }
    return n;
}

void BM_DecodeOnly(benchmark::State& state)
{
    const ByteSpan stream(Recording().data(), Recording().size());
    NavdataDecoder d;
    int64_t packets = 0;
    for (auto _ : state) {
        packets = 0;
        for (int32_t cursor = 0; cursor >= 0;) {
            cursor = DecodeNavdataPacket(stream, cursor, d);
            ++packets;
        }
        benchmark::DoNotOptimize(d.state);
    }
    state.counters["packets"] = double(packets - 1);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

void BM_DrawGraph(benchmark::State& state)
{
    TForm5& w = GraphWindow();
    for (auto _ : state) {
        w.SCButton3Click();
    }
    state.counters["series"] = double(SeriesList.size());
    state.counters["points"] = double(TotalPoints());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Recording().size()));
}

// The same keys through the command-line tool's csv, in this process.
void BM_CsvSameKeys(benchmark::State& state)
{
    std::vector<std::string> args = {"csv", RecordingPath()};
    for (const char* key : kKeys) {
        args.emplace_back(key);
    }
    for (auto _ : state) {
        std::ofstream devnull("/dev/null");
        std::ostringstream err;
        if (RunNavdataCli(args, devnull, err) != 0) {
            state.SkipWithError(err.str().c_str());
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Recording().size()));
}

// Shows the window with its chart at 1000 x 600 (the readout line under
// the chart included in the window).
void ChartSize(TForm5& w)
{
    w.show();
    for (int i = 0; i < 3 && w.Chart1->size() != QSize(1000, 600); ++i) {
        w.resize(w.width() + 1000 - w.Chart1->width(), w.height() + 600 - w.Chart1->height());
        QApplication::processEvents();
    }
}

void BM_Replot(benchmark::State& state)
{
    TForm5& w = GraphWindow();
    if (SeriesList.empty() || PointCount(SeriesList[0]) < kPackets) {
        w.SCButton3Click();
    }
    ChartSize(w);
    w.Chart1->replot(QCustomPlot::rpImmediateRefresh);
    for (auto _ : state) {
        w.Chart1->replot(QCustomPlot::rpImmediateRefresh);
    }
    state.counters["width"] = w.Chart1->width();
    state.counters["height"] = w.Chart1->height();
    state.counters["points"] = double(TotalPoints());
    w.hide();
}

// ------------------------------------------------------------ chart tools

// The drawn recording in a 1000 x 600 chart, whole view.
TForm5& ShownChart()
{
    TForm5& w = GraphWindow();
    if (SeriesList.empty() || PointCount(SeriesList[0]) < kPackets) {
        w.SCButton3Click();
    }
    ChartSize(w);
    w.tools().resetView();
    w.Chart1->replot(QCustomPlot::rpImmediateRefresh);
    return w;
}

void Targets(benchmark::State& state, double targetMs)
{
    state.counters["target_ms"] = targetMs;
}

// Wheel steps at `at` over the chart (in and out in turn), each replotted.
void WheelSteps(benchmark::State& state, TForm5& w, QPoint at)
{
    int step = 0;
    for (auto _ : state) {
        const int delta = (step++ % 2 == 0) ? 120 : -120;
        QWheelEvent wheel(QPointF(at), QPointF(w.Chart1->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.Chart1, &wheel);
        w.Chart1->replot(QCustomPlot::rpImmediateRefresh);
    }
    Targets(state, 16);
    state.counters["points"] = double(TotalPoints());
    w.tools().resetView();
}

// The crosshair moved across the whole view, the widget repainted each time.
void CrosshairSteps(benchmark::State& state, TForm5& w)
{
    const QCPRange t = w.Chart1->xAxis->range();
    int step = 0;
    for (auto _ : state) {
        w.tools().setCrosshair(t.lower + t.size() * double(step++ % 997) / 997);
        w.Chart1->repaint();
    }
    Targets(state, 2);
    w.tools().setCrosshair(std::nullopt);
}

void BM_WheelZoom(benchmark::State& state)
{
    TForm5& w = ShownChart();
    WheelSteps(state, w, w.Chart1->axisRect()->rect().center());
}

void BM_CrosshairMove(benchmark::State& state)
{
    CrosshairSteps(state, ShownChart());
}

void BM_CursorStatistics(benchmark::State& state)
{
    ShownChart();
    const ViewRange all{-1e300, 1e300};
    double sink = 0;
    int64_t points = 0;
    for (auto _ : state) {
        points = 0;
        for (QCPGraph* g : SeriesList) {
            const IntervalStatistics s = StatisticsBetween(SeriesPoints(g), all);
            sink += s.rms;
            points += s.count;
        }
        benchmark::DoNotOptimize(sink);
    }
    Targets(state, 10);
    state.counters["points"] = double(points);
}

void BM_ExportCsv(benchmark::State& state)
{
    TForm5& w = ShownChart();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chart.csv"));
    for (auto _ : state) {
        if (!w.tools().exportCsvTo(path).isEmpty()) {
            state.SkipWithError("export failed");
            return;
        }
    }
    Targets(state, 500);
    state.counters["bytes"] = double(QFileInfo(path).size());
}

void BM_ExportPng(benchmark::State& state)
{
    TForm5& w = ShownChart();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chart.png"));
    for (auto _ : state) {
        if (!w.tools().exportImageTo(path).isEmpty()) {
            state.SkipWithError("export failed");
            return;
        }
    }
    Targets(state, 500);
    state.counters["bytes"] = double(QFileInfo(path).size());
    w.hide();
}

// ------------------------------------------------------------ lanes

// The 10 drawn series in `lanes` time lanes (series i in lane i % lanes),
// shown at 1000 x 600, whole view.
TForm5& LanesChart(int lanes)
{
    TForm5& w = ShownChart();
    ChartLanes& l = w.lanes();
    for (int i = 0; i < w.series().count(); ++i) {
        l.moveSeries(i, 0);
    }
    while (l.count() > 1) {
        l.removeLane(l.count() - 1);
    }
    for (int lane = 1; lane < lanes; ++lane) {
        l.addTimeLane(lane - 1);
    }
    for (int i = 0; i < w.series().count(); ++i) {
        l.moveSeries(i, i % lanes);
    }
    w.tools().resetView();
    w.Chart1->replot(QCustomPlot::rpImmediateRefresh);
    return w;
}

void ReplotLanes(benchmark::State& state, int lanes)
{
    TForm5& w = LanesChart(lanes);
    for (auto _ : state) {
        w.Chart1->replot(QCustomPlot::rpImmediateRefresh);
    }
    state.counters["lanes"] = w.lanes().count();
    state.counters["points"] = double(TotalPoints());
}

void BM_ReplotOneLane(benchmark::State& state)
{
    ReplotLanes(state, 1);
}

void BM_ReplotFourLanes(benchmark::State& state)
{
    ReplotLanes(state, 4);
}

void BM_WheelZoomFourLanes(benchmark::State& state)
{
    TForm5& w = LanesChart(4);
    state.counters["lanes"] = w.lanes().count();
    WheelSteps(state, w, w.lanes().rect(1)->rect().center());
}

void BM_CrosshairMoveFourLanes(benchmark::State& state)
{
    TForm5& w = LanesChart(4);
    state.counters["lanes"] = w.lanes().count();
    CrosshairSteps(state, w);
}

void BM_XyReplot(benchmark::State& state)
{
    TForm5& w = LanesChart(1);
    ChartLanes& l = w.lanes();
    const int xy = l.addXyLane(QStringLiteral("Demo.theta"), QStringLiteral("Demo.phi"));
    w.SCButton3Click(); // the pairs are collected by the replay
    w.tools().resetView();
    w.Chart1->replot(QCustomPlot::rpImmediateRefresh);
    // The XY plot's own cost: the time series are left out of the replot.
    for (QCPGraph* g : SeriesList) {
        g->setVisible(false);
    }
    const int pairs = int(w.series().pair(0).t.size());
    for (auto _ : state) {
        w.Chart1->replot(QCustomPlot::rpImmediateRefresh);
    }
    Targets(state, 20);
    state.counters["pairs"] = pairs;
    state.counters["drawn"] = l.xyPointCount(xy);
    for (QCPGraph* g : SeriesList) {
        g->setVisible(true);
    }
    l.removeLane(xy);
}

// A spectrum lane of one of the 200,000-point series: one replot with the
// spectrum computed anew over the visible time (the view moves a little
// every time, as a drag does), nearly the whole recording.
void BM_SpectrumLane(benchmark::State& state)
{
    TForm5& w = LanesChart(1);
    ChartLanes& l = w.lanes();
    const int lane = l.addSpectrumLane(QString::fromLatin1(kKeys[0]));
    w.tools().resetView();
    w.Chart1->replot(QCustomPlot::rpImmediateRefresh);
    for (QCPGraph* g : SeriesList) {
        g->setVisible(false); // the spectrum's own cost
    }
    w.tools().zoomTimeAbout(w.Chart1->xAxis->range().center(), 0.999);
    int step = 0;
    for (auto _ : state) {
        w.tools().pan((step++ % 2 == 0) ? 0.05 : -0.05, 0);
        w.Chart1->replot(QCustomPlot::rpImmediateRefresh);
    }
    Targets(state, 20);
    state.counters["points"] = double(PointCount(SeriesList[0]));
    state.counters["bins"] = double(l.spectrum(lane).frequencies.size());
    for (QCPGraph* g : SeriesList) {
        g->setVisible(true);
    }
    w.tools().resetView();
    l.removeLane(lane);
}

// The layout of 4 lanes holding the 10 fields, in a file.
QString FourLaneLayout(const QTemporaryDir& dir)
{
    ChartLayout layout;
    layout.lanes.resize(4);
    for (int i = 0; i < 10; ++i) {
        layout.lanes[std::size_t(i % 4)].series.push_back({QString::fromLatin1(kKeys[i]), QStringLiteral("1"), {}});
    }
    const QString path = dir.filePath(QStringLiteral("four.json"));
    const QString why = WriteLayoutFile(path, layout);
    if (!why.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        std::exit(1);
    }
    return path;
}

void BM_OpenLayout(benchmark::State& state)
{
    TForm5& w = GraphWindow();
    QTemporaryDir dir;
    const QString path = FourLaneLayout(dir);
    for (auto _ : state) {
        if (!w.openLayout(path).isEmpty()) {
            state.SkipWithError("the layout was not opened");
            return;
        }
    }
    state.counters["lanes"] = w.lanes().count();
    state.counters["points"] = double(TotalPoints());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Recording().size()));
}

// ------------------------------------------------------------ live

void BM_LiveStream(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kRate = 2000;
    constexpr int kSeconds = 5;
    constexpr int kSent = kRate * kSeconds;

    kestrix::gui::test::HoldPortLock();
    if (!kestrix::gui::test::WaitForFreePorts(60000)) {
        state.SkipWithError("ports 5554/5556 stay taken");
        return;
    }
    delete Form5;
    AppContext& context = FreshContext();
    kestrix::gui::test::SimProcess sim({QStringLiteral("--rate"), QString::number(kRate), QStringLiteral("--packets"),
                          QString::number(kSent)});
    if (!sim.started()) {
        state.SkipWithError(sim.errorText().toStdString().c_str());
        return;
    }
    auto main = kestrix::gui::test::MainWindow(context, kestrix::gui::test::LoopbackConfig());
    auto navdata = std::make_unique<TForm4>(context);
    auto graph = std::make_unique<TForm5>(context);
    if (!QTest::qWaitFor([&] { return main->linkConnected(); }, 3000)) {
        state.SkipWithError("the link did not come up");
        return;
    }
    main->SCComboboxEx1->setCurrentIndex(0); // "each"
    main->SCCheckbox2->setChecked(true);
    main->SCRadioGroup3->setItemIndex(0); // live
    graph->setStreamSource(true);
    navdata->SCCheckbox2->setEnabled(true);
    navdata->SCCheckbox2->setChecked(true);
    for (const char* key : kKeys) {
        graph->series().add(QString::fromLatin1(key));
    }
    if (state.range(0) != 0) {
        graph->lanes().addSpectrumLane(QString::fromLatin1(kKeys[0])); // recomputed live
    }
    navdata->show();
    graph->move(400, 0);
    graph->show();
    ResetLivePlotStatistics();
    uint64_t replotsSeen = 0;
    QObject::connect(graph->Chart1, &QCustomPlot::afterReplot, [&replotsSeen] { ++replotsSeen; });

    // The probe: an event posted every 5 ms, its wait noted on arrival. It
    // starts after Start, whose own 100 ms wait is part of its steps.
    std::atomic<bool> probing{true};
    int64_t worstWaitUs = 0;
    auto probeBody = [&] {
        while (probing) {
            const auto posted = Clock::now();
            PostToUi([posted, &worstWaitUs] {
                const auto us =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - posted).count();
                worstWaitUs = std::max<int64_t>(worstWaitUs, us);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    std::thread probe;

    QElapsedTimer elapsed;
    for (auto _ : state) {
        main->SCButton1Click(); // Start
        elapsed.start();
        probe = std::thread(probeBody);
        // A plain event loop, as the program runs it (QTest's waits sleep
        // between turns).
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (PacketCounter >= kSent || elapsed.elapsed() > (kSeconds + 5) * 1000) {
                loop.quit();
            }
        });
        check.start(20);
        loop.exec();
    }
    const double seconds = double(elapsed.elapsed()) / 1000.0;
    probing = false;
    probe.join();
    QTest::qWait(20);
    main->SCButton2Click(); // Stop

    const LivePlotCounts c = LivePlotStatistics();
    bool everyPassPlotted = true;
    for (QCPGraph* g : SeriesList) {
        everyPassPlotted = everyPassPlotted && uint64_t(PointCount(g)) == c.passes + 1;
    }
    state.counters["datagrams_sent"] = kSent;
    state.counters["datagrams_handled"] = PacketCounter;
    state.counters["passes"] = double(c.passes);
    state.counters["failed_passes"] = double(c.failedPasses);
    state.counters["every_pass_in_every_series"] = everyPassPlotted ? 1 : 0;
    state.counters["repaints_per_s"] = double(c.repaints) / seconds;
    state.counters["chart_replots_per_s"] = double(replotsSeen) / seconds;
    state.counters["field_refreshes_per_s"] = double(c.fieldRefreshes) / seconds;
    state.counters["worst_ui_wait_ms"] = double(worstWaitUs) / 1000.0;
    graph.reset();
    navdata.reset();
    main.reset();
    benchContext.reset();
}

} // namespace

BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DrawGraph)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CsvSameKeys)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Replot)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WheelZoom)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CrosshairMove)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_CursorStatistics)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportPng)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReplotOneLane)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ReplotFourLanes)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ReplotOneLane)->Name("BM_ReplotOneLane_again")->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ReplotFourLanes)->Name("BM_ReplotFourLanes_again")->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WheelZoomFourLanes)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CrosshairMoveFourLanes)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_XyReplot)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_OpenLayout)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_DrawGraph)->Name("BM_DrawGraph_again")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SpectrumLane)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LiveStream)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// The same with a spectrum lane open (its argument 1).
BENCHMARK(BM_LiveStream)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv)
{
    kestrix::gui::test::PrepareEnvironment();
    KestrixApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Keeps the times of the runs for the ratio printed at the end.
    class Reporter : public benchmark::ConsoleReporter {
    public:
        std::map<std::string, double> ms;
        void ReportRuns(const std::vector<Run>& reports) override
        {
            for (const Run& r : reports) {
                if (!r.error_occurred) {
                    ms[r.run_name.function_name] =
                        r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e3;
                }
            }
            ConsoleReporter::ReportRuns(reports);
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto draw = reporter.ms.find("BM_DrawGraph");
    const auto csv = reporter.ms.find("BM_CsvSameKeys");
    if (draw != reporter.ms.end() && csv != reporter.ms.end()) {
        std::printf("\n\"Draw Graph\", 10 fields       %8.1f ms\n"
                    "csv of the same keys          %8.1f ms\n"
                    "ratio                         %8.2f     target <= 1.5: %s\n",
                    draw->second, csv->second, draw->second / csv->second,
                    draw->second <= 1.5 * csv->second ? "MET" : "MISSED");
    }
    // Figures against their targets, each ratio from the same run.
    auto ms = [&reporter](const char* a, const char* b) {
        const auto x = reporter.ms.find(a);
        const auto y = reporter.ms.find(b);
        if (x == reporter.ms.end() || y == reporter.ms.end()) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        return (x->second + y->second) / 2;
    };
    auto line = [](const char* what, double figure, double reference, double target) {
        const double ratio = figure / reference;
        std::printf("%-36s %8.2f ms  %5.2f x %8.2f ms   target <= %.1f x: %s\n", what, figure, ratio, reference,
                    target, ratio <= target ? "MET" : "MISSED");
    };
    auto absolute = [&reporter](const char* what, const char* name, double target) {
        const auto x = reporter.ms.find(name);
        if (x != reporter.ms.end()) {
            std::printf("%-36s %8.2f ms                       target <= %.0f ms: %s\n", what, x->second, target,
                        x->second <= target ? "MET" : "MISSED");
        }
    };
    std::printf("\n");
    line("replot, 10 series in 4 lanes", ms("BM_ReplotFourLanes", "BM_ReplotFourLanes_again"),
         ms("BM_ReplotOneLane", "BM_ReplotOneLane_again"), 1.2);
    absolute("wheel-zoom step, 4 lanes", "BM_WheelZoomFourLanes", 16);
    absolute("crosshair move, 4 lanes", "BM_CrosshairMoveFourLanes", 2);
    absolute("XY plot replot, 200,000 pairs", "BM_XyReplot", 20);
    line("open layout (4 lanes, 10 fields)", reporter.ms.count("BM_OpenLayout") ? reporter.ms["BM_OpenLayout"] : NAN,
         ms("BM_DrawGraph", "BM_DrawGraph_again"), 1.5);
    benchmark::Shutdown();
    StopWorkers();
    delete Form5;
    return 0;
}
