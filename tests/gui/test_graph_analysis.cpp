// Vibration analysis on the Graph window: a spectrum lane that follows the
// cursors and shows its peaks, kept spectra, the readout over it, a
// spectrogram lane on the shared time axis, derived series and expression
// series (the dialog refuses what the parser refuses), each on a recording
// of a known vibration.
#include "graph_windows.h"

#include "plot/chart_lanes.h"
#include "plot/chart_tools.h"
#include "plot/graph.h"
#include "plot/graph_series.h"
#include "kit/shared_state.h"
#include "kit/widgets.h"
#include "navdata/tags.h"
#include "session/loaded_stream.h"

#include "kestrix/packet_builder.h"
#include "kestrix/signal.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <qcustomplot.h>

#include <cmath>
#include <memory>
#include <numbers>

using namespace kestrix;
using namespace kestrix::gui;
using namespace kestrix::gui::test;

namespace {

constexpr double kRate = 200.0; // packets a second

// 40 s at 200 Hz: Raw_meas.raw_accs_0 carries 2048 + 100 sin(2 pi 43.7 t)
// for the first 30 s, then 2048 + 100 sin(2 pi 20 t); Demo.altitude is 100 t
// (mm, t in s from 1 s on).
void LoadVibration()
{
    std::vector<uint8_t> bytes;
    NavdataState s{};
    for (int k = 0; k < int(40 * kRate); ++k) {
        const double t = 1.0 + k / kRate;
        const double f = t < 31 ? 43.7 : 20.0;
        s.Time.time = MakeTimeWord(uint32_t(t), uint32_t(std::lround((t - std::floor(t)) * 1e6)) % 1000000);
        s.Raw_meas.raw_accs[0] = uint16_t(std::lround(2048 + 100 * std::sin(2 * std::numbers::pi * f * t)));
        s.Demo.altitude = int32_t(std::lround(100 * t));
        const auto p = PacketBuilder().record(s, kDemoTag).record(s, kTimeTag).record(s, kRawMeasTag).checksum().take();
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    LoadRecordingBytes(bytes);
}

} // namespace

class TestGraphAnalysis : public GraphWindowsTest {
    Q_OBJECT

    // The accelerometer plotted over the whole file, window shown.
    void plotAccelerometer()
    {
        LoadVibration();
        graph->SCCheckbox1->setChecked(false);
        graph->addField(QStringLiteral("Raw_meas.raw_accs_0"), 0);
        graph->SCButton3Click();
        graph->resize(1000, 700);
        graph->show();
        QVERIFY(QTest::qWaitForWindowExposed(graph.get()));
        chart()->replot(QCustomPlot::rpImmediateRefresh);
    }

    // Opens the chart's menu with a right click on the curve at time t, as a
    // person does (the mouse moved there first), and triggers `name`.
    void menuOnCurve(double t, const char* name)
    {
        const QCPGraph* g = graph->series().series(0);
        const QCPGraphData* d = &*g->data()->findBegin(t);
        const QPoint p(int(chart()->xAxis->coordToPixel(d->key)), int(chart()->yAxis->coordToPixel(d->value)));
        QTest::mouseMove(chart(), p);
        QContextMenuEvent event(QContextMenuEvent::Mouse, p, chart()->mapToGlobal(p));
        QApplication::sendEvent(chart(), &event);
        QAction* a = tools().contextMenu()->findChild<QAction*>(QString::fromLatin1(name));
        QVERIFY2(a && tools().contextMenu()->actions().contains(a), name);
        tools().contextMenu()->hide();
        a->trigger();
    }

private slots:

    // "Spectrum of KEY" from the curve's menu: over the visible time first,
    // then over A..B; its peaks, its line under the lane, its description,
    // the same values as the core computes from the same points, kept
    // copies, and the readout over it.
    void spectrumFollowsTheCursors()
    {
        plotAccelerometer();
        menuOnCurve(10, "SpectrumOf");
        QCOMPARE(lanes().count(), 2);
        const int lane = 1;
        QCOMPARE(lanes().kind(lane), LaneModel::Kind::Spectrum);

        tools().setCursorA(2);
        tools().setCursorB(30);
        chart()->replot(QCustomPlot::rpImmediateRefresh);
        QVERIFY(!lanes().peaks(lane).empty());
        QVERIFY2(std::abs(lanes().peaks(lane)[0].frequency - 43.7) < 0.2,
                 qPrintable(QString::number(lanes().peaks(lane)[0].frequency)));
        QVERIFY2(lanes().peakLine(lane).startsWith(QStringLiteral("peaks: 43.7 Hz ")), qPrintable(lanes().peakLine(lane)));
        QVERIFY(lanes().description(lane).startsWith(QStringLiteral("lane 2: spectrum Raw_meas.raw_accs_0, 2.0 to 30.0 s, peak 43.7 Hz")));
        QVERIFY(std::abs(lanes().spectrum(lane).frequencies.back() - kRate / 2) < 1e-6);

        // The core's spectrum of the same points, to the last digit.
        std::vector<double> times;
        std::vector<double> values;
        const QCPGraph* g = graph->series().series(0);
        for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) {
            times.push_back(it->key);
            values.push_back(IsNullPoint(it->value) ? std::nan("") : it->value);
        }
        SpectrumOptions db;
        db.decibels = true;
        const Spectrum core = SeriesSpectrum(times, values, 2, 30, db);
        QCOMPARE(lanes().spectrum(lane).values, core.values);

        // Kept for comparison, then the cursors move to the 20 Hz part.
        QVERIFY(lanes().keepSpectrum(lane));
        tools().setCursorA(32);
        tools().setCursorB(41);
        chart()->replot(QCustomPlot::rpImmediateRefresh);
        QVERIFY(std::abs(lanes().peaks(lane)[0].frequency - 20.0) < 0.2);
        QCOMPARE(lanes().keptCount(lane), 1);
        lanes().clearKeptSpectra(lane);
        QCOMPARE(lanes().keptCount(lane), 0);

        // The readout over the spectrum lane: frequency and level.
        const QPoint over(int(lanes().keyAxis(lane)->coordToPixel(20.0)), lanes().rect(lane)->rect().center().y());
        QTest::mouseMove(chart(), over);
        const QString readout = tools().readoutText();
        QVERIFY2(readout.startsWith(QStringLiteral("frequency ")), qPrintable(readout));
        QVERIFY(std::abs(readout.section(QLatin1Char(' '), 1, 1).toDouble() - 20.0) < 0.5);
        QVERIFY(tools().readoutText().contains(QStringLiteral(" dB")));
    }

    // "Spectrogram of KEY": a lane on the shared time axis whose loudest bin
    // is 43.7 Hz early and 20 Hz late, following a zoom.
    void spectrogramOnTheTimeAxis()
    {
        plotAccelerometer();
        menuOnCurve(10, "SpectrogramOf");
        const int lane = 1;
        QCOMPARE(lanes().kind(lane), LaneModel::Kind::Spectrogram);
        chart()->replot(QCustomPlot::rpImmediateRefresh);
        QCOMPARE(lanes().keyAxis(lane)->range(), chart()->xAxis->range());
        const Spectrogram& g = lanes().spectrogram(lane);
        QVERIFY(g.columns() > 10);
        const auto loudest = [&g](double t) {
            std::size_t c = 0;
            while (c + 1 < g.columns() && g.times[c] < t) {
                ++c;
            }
            const std::size_t bins = g.frequencies.size();
            std::size_t best = 0;
            for (std::size_t b = 1; b < bins; ++b) {
                if (g.values[c * bins + b] > g.values[c * bins + best]) {
                    best = b;
                }
            }
            return g.frequencies[best];
        };
        QVERIFY(std::abs(loudest(15) - 43.7) < 0.5);
        QVERIFY(std::abs(loudest(37) - 20.0) < 0.5);
        tools().zoomTimeAbout(20, 0.25);
        chart()->replot(QCustomPlot::rpImmediateRefresh);
        const Spectrogram& zoomed = lanes().spectrogram(lane);
        QVERIFY(zoomed.times.front() >= chart()->xAxis->range().lower - 5);
        QVERIFY(zoomed.times.back() <= chart()->xAxis->range().upper + 5);
    }

    // Derived series of the altitude (100 mm/s): named as written, each point
    // at its source's time, recomputed when the source is drawn again.
    void derivedSeries()
    {
        LoadVibration();
        graph->SCCheckbox1->setChecked(false);
        graph->addField(QStringLiteral("Demo.altitude"), 0);
        graph->SCButton3Click();
        graph->askNumber = [](const QString&, const QString&, double& v) {
            v = 0.5;
            return true;
        };
        using Kind = DerivedRecipe::Kind;
        const int d = graph->addDerivedSeries(0, Kind::Derivative);
        const int a = graph->addDerivedSeries(0, Kind::MovingAverage, 0.5);
        const int l = graph->addDerivedSeries(0, Kind::LowPass, 5);
        const int i = graph->addDerivedSeries(0, Kind::Integral);
        const int b = graph->addDerivedSeries(0, Kind::Absolute);
        QCOMPARE(graph->series().key(d), QStringLiteral("d/dt Demo.altitude"));
        QCOMPARE(graph->series().key(a), QStringLiteral("avg 0.5 s Demo.altitude"));
        QCOMPARE(graph->series().key(l), QStringLiteral("lowpass 5 Hz Demo.altitude"));
        QCOMPARE(graph->series().key(i), QStringLiteral("integral Demo.altitude"));
        QCOMPARE(graph->series().key(b), QStringLiteral("abs Demo.altitude"));
        QCOMPARE(graph->SCCombobox1->count(), 6);
        const QCPGraph* src = graph->series().series(0);
        const QCPGraph* der = graph->series().series(d);
        QCOMPARE(PointCount(der), PointCount(src));
        QCOMPARE(PointX(der, 100), PointX(src, 100));
        QVERIFY(std::abs(PointY(der, 100) - 100.0) < 1.0); // 100 mm/s, the altitude rounded to mm
        QVERIFY(std::abs(PointY(graph->series().series(a), 1000) - PointY(src, 1000) + 25) < 2); // lags half a window
        // Drawn again: still there, still right.
        graph->SCButton3Click();
        QCOMPARE(PointCount(graph->series().series(d)), PointCount(graph->series().series(0)));
        QVERIFY(std::abs(PointY(graph->series().series(d), 200) - 100.0) < 1.0);
        // Through the curve's menu, as the operator does it.
        graph->show();
        QVERIFY(QTest::qWaitForWindowExposed(graph.get()));
        chart()->replot(QCustomPlot::rpImmediateRefresh);
        menuOnCurve(10, "MovingAverage");
        QCOMPARE(graph->series().count(), 7);
    }

    // An expression series over the whole file; a refused text stays in the
    // dialog with the parser's message, and nothing is added.
    void expressionSeries()
    {
        LoadVibration();
        graph->SCCheckbox1->setChecked(false);
        QCOMPARE(graph->addExpressionSeries(QStringLiteral("Demo.altitude * 2 + 1"), 0), QString());
        QCOMPARE(graph->series().key(0), QStringLiteral("Demo.altitude * 2 + 1"));
        const QCPGraph* g = graph->series().series(0);
        QVERIFY(PointCount(g) > 100);
        QCOMPARE(PointY(g, 50), 2 * std::lround(100 * PointX(g, 50)) + 1.0);
        QVERIFY(graph->addExpressionSeries(QStringLiteral("Demo.altitude +"), 0).contains(QStringLiteral("at the end")));
        QCOMPARE(graph->series().count(), 1);

        // The real dialog: a bad text first (the message shows, the dialog
        // stays), then a good one.
        graph->show();
        bool sawMessage = false;
        QTimer::singleShot(0, this, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            QVERIFY(dialog);
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("Expression"));
            auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
            edit->setText(QStringLiteral("abs(Demo.nothing)"));
            QTest::mouseMove(ok);
            QTest::mouseClick(ok, Qt::LeftButton);
            QVERIFY(dialog->isVisible());
            sawMessage = dialog->findChild<QLabel*>(QStringLiteral("ExpressionMessage"))->text().contains(
                QStringLiteral("unknown key \"Demo.nothing\""));
            edit->setText(QStringLiteral("abs(Demo.altitude - 2000)"));
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        tools().newExpressionSeries(0);
        QVERIFY(sawMessage);
        QCOMPARE(graph->series().count(), 2);
        QCOMPARE(graph->series().key(1), QStringLiteral("abs(Demo.altitude - 2000)"));
        QVERIFY(PointCount(graph->series().series(1)) > 100);
        QCOMPARE(messages->count(), 0);
    }
};

KESTRIX_GUI_TEST_MAIN(TestGraphAnalysis)
#include "test_graph_analysis.moc"
