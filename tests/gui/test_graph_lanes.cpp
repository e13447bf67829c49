// The Graph window's lanes: the lane model on its own; on the real chart,
// lanes kept in step under a wheel zoom, a field dropped on lane 2 and a
// legend entry dragged to lane 1 with the mouse, a click on a point in either
// lane, layouts saved and opened (unknown keys, files that are not layouts),
// and an XY plot of a small recording.
#include "graph_windows.h"

#include "plot/chart_axis.h"
#include "plot/chart_lanes.h"
#include "plot/chart_layout.h"
#include "plot/chart_tools.h"
#include "plot/graph.h"
#include "plot/graph_series.h"
#include "plot/lane_model.h"
#include "kit/shared_state.h"
#include "kit/widgets.h"
#include "kit/window_events.h"
#include "navdata/tags.h"
#include "session/loaded_stream.h"

#include "kestrix/packet_builder.h"

#include <QDoubleSpinBox>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>
#include <qcustomplot.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::gui;
using namespace kestrix::gui::test;

namespace {

// Records at 1..10 s: Demo.altitude 100 t, Demo.theta t / 2, Magneto.mx
// 10 t, Magneto.my -t.
void LoadTenRecords()
{
    std::vector<uint8_t> bytes;
    NavdataState s{};
    for (uint32_t i = 1; i <= 10; ++i) {
        s.Time.time = MakeTimeWord(i, 0);
        s.Demo.altitude = int32_t(i * 100);
        s.Demo.theta = float(i) / 2;
        s.Magneto.mx = int16_t(10 * i);
        s.Magneto.my = int16_t(-int(i));
        PacketBuilder b;
        b.record(s, kDemoTag).record(s, kTimeTag);
        b.record(s, kMagnetoTag);
        const auto p = b.checksum().take();
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    LoadRecordingBytes(bytes);
}

} // namespace

class TestGraphLanes : public GraphWindowsTest {
    Q_OBJECT

    // The context's window events, by the name the tests use.
    WindowEvents& Windows() { return context->windows(); }

    QTemporaryDir dir;

    QPoint at(int lane, double t, double v) const
    {
        return {int(std::lround(lanes().keyAxis(lane)->coordToPixel(t))),
                int(std::lround(lanes().valueAxis(lane)->coordToPixel(v)))};
    }

    // Demo.altitude in lane 1 and Demo.theta in lane 2, drawn, shown.
    void twoLanes()
    {
        LoadTenRecords();
        graph->SCCheckbox1->setChecked(false);
        navdata->SCPageControl1->setCurrentIndex(0);
        graph->SCCombobox1DragDrop(QStringLiteral("altitude"));
        QCOMPARE(lanes().addTimeLane(0), 1);
        graph->dropField(QStringLiteral("theta"), 1);
        graph->SCButton3Click();
        graph->resize(900, 600);
        graph->show();
        QVERIFY(QTest::qWaitForWindowExposed(graph.get()));
        chart()->replot(QCustomPlot::rpImmediateRefresh);
    }

private slots:

    // The model alone: lanes added below a lane and removed (never the last
    // time lane), XY plots kept last, heights that add up, and a boundary
    // that stops at the minimum height.
    void laneModel()
    {
        LaneModel m;
        QCOMPARE(m.count(), 1);
        QVERIFY(!m.remove(0));
        QCOMPARE(m.addXyLane("Magneto.mx", "Magneto.my"), 1);
        QCOMPARE(m.addTimeLane(0), 1); // before the XY plot
        QCOMPARE(m.addTimeLane(0), 1);
        QCOMPARE(m.count(), 4);
        QVERIFY(!m.isTime(3));
        QCOMPARE(LaneModel::laneAfterInsertion(1, 1), 2);
        QCOMPARE(LaneModel::laneAfterRemoval(2, 1), 1);
        QCOMPARE(LaneModel::laneAfterRemoval(1, 1), -1);
        QCOMPARE(m.heights(400), (std::vector<int>{100, 100, 100, 100}));
        QCOMPARE(m.heights(401), (std::vector<int>{101, 100, 100, 100}));
        QCOMPARE(m.moveBoundary(0, 30, 400), 30);
        QCOMPARE(m.heights(400)[0], 130);
        QCOMPARE(m.heights(400)[1], 70);
        QCOMPARE(m.moveBoundary(0, 50, 400), 10); // lane 2 stops at 60 px
        QCOMPARE(m.heights(400)[1], LaneModel::kMinLaneHeight);
        while (m.canAdd()) {
            QVERIFY(m.addTimeLane(0) > 0);
        }
        QCOMPARE(m.count(), LaneModel::kMaxLanes);
        QCOMPARE(m.addTimeLane(0), -1);
        QCOMPARE(m.addXyLane("a", "b"), -1);
        QVERIFY(m.remove(m.count() - 1));
        for (int i = m.count() - 1; i > 0; --i) {
            QVERIFY(m.remove(i));
        }
        QVERIFY(!m.remove(0));
    }

    // The wheel over lane 2 zooms the time of both lanes; the value axes
    // stay their own; Ctrl+wheel zooms only the value of the lane under it.
    void lanesInStep()
    {
        twoLanes();
        QCOMPARE(lanes().keyAxis(0)->range(), lanes().keyAxis(1)->range());
        QVERIFY(lanes().valueAxis(0)->range().upper > 900);
        QVERIFY(lanes().valueAxis(1)->range().upper < 10);
        // Only the lower lane shows the time labels; both lanes line up.
        QVERIFY(!lanes().keyAxis(0)->tickLabels());
        QVERIFY(lanes().keyAxis(1)->tickLabels());
        QCOMPARE(lanes().rect(0)->left(), lanes().rect(1)->left());
        QCOMPARE(lanes().rect(0)->right(), lanes().rect(1)->right());

        const QPoint p = at(1, 5, 2);
        QTest::mouseMove(chart(), p);
        QWheelEvent wheel(QPointF(p), QPointF(chart()->mapToGlobal(p)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(chart(), &wheel);
        chart()->replot(QCustomPlot::rpImmediateRefresh);
        QVERIFY(lanes().keyAxis(0)->range().size() < 9 * 0.9);
        QCOMPARE(lanes().keyAxis(0)->range(), lanes().keyAxis(1)->range());

        const QCPRange altitude = lanes().valueAxis(0)->range();
        QWheelEvent ctrl(QPointF(p), QPointF(chart()->mapToGlobal(p)), QPoint(), QPoint(0, 120), Qt::NoButton,
                         Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(chart(), &ctrl);
        chart()->replot(QCustomPlot::rpImmediateRefresh);
        QCOMPARE(lanes().valueAxis(0)->range(), altitude);
        QVERIFY(!lanes().valueChartAxis(1)->automaticMaximum());

        // Reset view: every lane automatic again.
        graph->tools().resetView();
        QVERIFY(lanes().valueChartAxis(1)->automaticMaximum());
        QVERIFY(graph->Chart1->accessibleDescription().endsWith(QStringLiteral(", 2 lanes")));
        QCOMPARE(lanes().description(1).left(20), QStringLiteral("lane 2: Demo.theta; "));
    }

    // A field edit dropped on lane 2's plot area goes there; the written
    // drop on the field list goes to lane 1; a legend entry dragged with the
    // mouse from lane 2 to lane 1 moves its series there; removing a lane
    // takes its series out of the field list too.
    void dropAndLegendDrag()
    {
        twoLanes();
        QCOMPARE(graph->series().lane(0), 0);
        QCOMPARE(graph->series().lane(1), 1);

        QMimeData mime;
        mime.setData(QString::fromLatin1(kFieldEditMimeType), QByteArrayLiteral("psi"));
        const QPoint onLane2 = at(1, 6, 2);
        QDragEnterEvent enter(onLane2, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(chart(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(QPointF(onLane2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(chart(), &dropped);
        QTRY_COMPARE(graph->series().count(), 3);
        QCOMPARE(graph->series().key(2), QStringLiteral("Demo.psi"));
        QCOMPARE(graph->series().lane(2), 1);
        QCOMPARE(graph->SCCombobox1->count(), 3);
        graph->SCButton3Click();
        chart()->replot(QCustomPlot::rpImmediateRefresh);

        // The legend of lane 2 lists theta, then psi; drag psi to lane 1.
        QCPLayoutInset* inset = lanes().rect(1)->insetLayout();
        QCPLegend* legend = nullptr;
        for (int k = 0; k < inset->elementCount(); ++k) {
            legend = legend ? legend : qobject_cast<QCPLegend*>(inset->elementAt(k));
        }
        QVERIFY(legend);
        QCOMPARE(legend->itemCount(), 2);
        const QPoint entry = legend->item(1)->outerRect().center();
        const QPoint target = at(0, 5, 500);
        const QColor colour = graph->series().colour(2);
        QTest::mouseMove(chart(), entry);
        QTest::mousePress(chart(), Qt::LeftButton, {}, entry);
        QTest::mouseMove(chart(), (entry + target) / 2);
        QTest::mouseMove(chart(), target);
        QTest::mouseRelease(chart(), Qt::LeftButton, {}, target);
        QCOMPARE(graph->series().lane(2), 0);
        QCOMPARE(graph->series().colour(2), colour);
        QVERIFY(PointCount(graph->series().series(2)) > 0);

        // Removing lane 2 takes theta with it.
        QVERIFY(graph->removeLane(1));
        QCOMPARE(lanes().count(), 1);
        QCOMPARE(graph->series().count(), 2);
        QCOMPARE(graph->SCCombobox1->count(), 2);
        QCOMPARE(graph->SCCombobox1->itemText(1), QStringLiteral("Demo.psi"));
        QVERIFY(!graph->removeLane(0));
    }

    // A click on a point after the mouse moved there goes to its time, in
    // lane 1 and in lane 2.
    void clickInEitherLane_data()
    {
        QTest::addColumn<int>("lane");
        QTest::addColumn<double>("value");
        QTest::newRow("lane 1") << 0 << 400.0;
        QTest::newRow("lane 2") << 1 << 2.0;
    }
    void clickInEitherLane()
    {
        QFETCH(int, lane);
        QFETCH(double, value);
        twoLanes();
        const QPoint p = at(lane, 4, value);
        QTest::mouseMove(chart(), p);
        QTest::qWait(20);
        QTest::mouseClick(chart(), Qt::LeftButton, {}, p);
        QCOMPARE(navdata->SCEditTime->value(), 4.0);
    }

    // Saved, everything cleared, opened: the same lanes, keys, multipliers,
    // colours and value ranges, drawn again.
    void layoutRoundTrip()
    {
        twoLanes();
        graph->series().setMultiplierText(1, QStringLiteral("2"));
        graph->series().setColour(1, QColor(10, 20, 30));
        SetAxisRange(*lanes().valueChartAxis(1), {-5.0, 12.0});
        QCOMPARE(lanes().addXyLane(QStringLiteral("Magneto.mx"), QStringLiteral("Magneto.my")), 2);
        graph->XframeTime->setValue(7);
        const QString path = dir.filePath(QStringLiteral("three.json"));
        QCOMPARE(graph->saveLayout(path), QString());

        graph->SCButton1Click();
        lanes().reset();
        graph->XframeTime->setValue(10);
        QCOMPARE(lanes().count(), 1);

        QCOMPARE(graph->openLayout(path), QString());
        QCOMPARE(messages->count(), 0);
        QCOMPARE(lanes().count(), 3);
        QVERIFY(!lanes().isTime(2));
        QCOMPARE(graph->series().count(), 2);
        QCOMPARE(graph->series().key(0), QStringLiteral("Demo.altitude"));
        QCOMPARE(graph->series().lane(1), 1);
        QCOMPARE(graph->series().multiplierText(1), QStringLiteral("2"));
        QCOMPARE(graph->series().colour(1), QColor(10, 20, 30));
        QCOMPARE(graph->SCCombobox1->count(), 2);
        QCOMPARE(lanes().valueChartAxis(1)->minimum(), -5.0);
        QCOMPARE(lanes().valueChartAxis(1)->maximum(), 12.0);
        QVERIFY(lanes().valueChartAxis(0)->automaticMaximum());
        QCOMPARE(graph->XframeTime->value(), 7.0);
        // Drawn over the whole file at once; theta doubled.
        QVERIFY(PointCount(graph->series().series(1)) >= 10);
        QCOMPARE(PointY(graph->series().series(1), 3), 2 * 2.0);
        chart()->replot(QCustomPlot::rpImmediateRefresh);
        QCOMPARE(lanes().xyPointCount(2), 10);
    }

    // A key the catalogue does not know is named in one message and the rest
    // opens; a file that is not a layout is refused with the reason and the
    // lanes stay as they were.
    void layoutRefusals_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not JSON") << QByteArray("lanes: 3") << "not JSON";
        QTest::newRow("JSON, not a layout") << QByteArray("{\"lanes\": []}") << "not a layout file";
        QTest::newRow("a later version") << QByteArray("{\"kestrix_layout\": 2, \"lanes\": [{}]}")
                                         << "a layout of version 2";
        QTest::newRow("wrong shape") << QByteArray("{\"kestrix_layout\": 1, \"lanes\": 5}") << "\"lanes\" must be";
        QTest::newRow("a bad range")
            << QByteArray("{\"kestrix_layout\": 1, \"lanes\": [{\"value_min\": 5, \"value_max\": 1}]}")
            << "is above";
    }
    void layoutRefusals()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        twoLanes();
        const QString path = dir.filePath(QStringLiteral("bad.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
        f.close();
        const QString error = graph->openLayout(path);
        QVERIFY2(error.contains(reason), qPrintable(error));
        QCOMPARE(messages->count(), 1);
        QCOMPARE(messages->calls()[0].text, error);
        QCOMPARE(lanes().count(), 2);
        QCOMPARE(graph->series().count(), 2);
    }
    void layoutUnknownKey()
    {
        LoadTenRecords();
        const QString path = dir.filePath(QStringLiteral("unknown.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"kestrix_layout": 1, "lanes": [
            {"series": [{"key": "Demo.altitude"}, {"key": "Demo.nothing"}]},
            {"series": [{"key": "Demo.theta"}]}]})");
        f.close();
        QCOMPARE(graph->openLayout(path), QString());
        QCOMPARE(messages->count(), 1);
        QVERIFY(messages->calls()[0].text.contains(QStringLiteral("\"Demo.nothing\"")));
        QCOMPARE(lanes().count(), 2);
        QCOMPARE(graph->series().count(), 2);
        QCOMPARE(graph->series().key(1), QStringLiteral("Demo.theta"));
        QCOMPARE(graph->series().lane(1), 1);
    }

    // An XY plot of Magneto.mx against Magneto.my: the points of the visible
    // time, in time order, following the view and the cursors.
    void xyPlot()
    {
        twoLanes();
        graph->askXyKeys = [](QString& x, QString& y) {
            x = QStringLiteral("Magneto.mx");
            y = QStringLiteral("Magneto.my");
            return true;
        };
        graph->tools().newXyPlot(0);
        QCOMPARE(lanes().count(), 3);
        chart()->replot(QCustomPlot::rpImmediateRefresh);
        // The whole file: 1..10 s.
        QCOMPARE(lanes().xyPointCount(2), 10);
        QCOMPARE(lanes().xyPoint(2, 0), std::make_pair(10.0, -1.0));
        QCOMPARE(lanes().xyPoint(2, 9), std::make_pair(100.0, -10.0));
        // Cursors A and B: only their interval.
        graph->tools().setCursorA(3);
        graph->tools().setCursorB(5);
        chart()->replot(QCustomPlot::rpImmediateRefresh);
        QCOMPARE(lanes().xyPointCount(2), 3);
        QCOMPARE(lanes().xyPoint(2, 0), std::make_pair(30.0, -3.0));
        graph->tools().clearCursors();
        graph->tools().zoomTimeAbout(9, 0.2); // 7.4 .. 9.2 s: the records of 8 and 9 s
        chart()->replot(QCustomPlot::rpImmediateRefresh);
        QCOMPARE(lanes().xyPointCount(2), 2);
        QCOMPARE(lanes().keyAxis(2)->range().upper, 90.0); // its axis follows what it shows
        // Unknown keys are refused with a message.
        QVERIFY(!graph->addXyPlot(QStringLiteral("Magneto.mx"), QStringLiteral("Nope.no")));
        QCOMPARE(messages->count(), 1);
    }

    // Flight time: the readout, the cursors and the Find tool's origin count
    // from the first record; the drone's time stays beside it. Typed cursors
    // ("last N s" in the real dialog) reach the end of the data, and no
    // cursor lies past it.
    void flightTimeAndTypedCursors()
    {
        twoLanes();
        graph->tools().setFlightTime(true);
        QCOMPARE(Windows().flightOrigin, std::optional<double>(1.0));
        graph->tools().setCrosshair(4.5);
        QVERIFY2(graph->tools().readoutText().startsWith(QStringLiteral("time 3.500 s (drone 4.500 s)   Demo.altitude 400")),
                 qPrintable(graph->tools().readoutText()));
        graph->tools().setCrosshair(std::nullopt);

        // The real dialog: N = 0.2, "last N s", OK.
        QTimer::singleShot(0, this, [] {
            QWidget* dialog = QApplication::activeModalWidget();
            QVERIFY(dialog);
            auto* n = dialog->findChild<QDoubleSpinBox*>(QStringLiteral("Seconds"));
            n->setValue(0.2);
            auto* last = dialog->findChild<QPushButton*>(QStringLiteral("LastSeconds"));
            QTest::mouseMove(last);
            QTest::mouseClick(last, Qt::LeftButton);
            QCOMPARE(dialog->findChild<QDoubleSpinBox*>(QStringLiteral("CursorA"))->value(), 8.8);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        graph->tools().setCursorsByDialog();
        QCOMPARE(*graph->tools().view().cursorA(), 9.8);
        QCOMPARE(*graph->tools().view().cursorB(), 10.0);
        QVERIFY2(graph->tools().readoutText().startsWith(QStringLiteral("A 8.800 s, B 9.000 s, \u0394t 0.200 s")),
                 qPrintable(graph->tools().readoutText()));

        // A cursor typed or clicked past the data stays at its end.
        graph->tools().askCursors = [](double& a, double& b, double, double) {
            a = -50;
            b = 500;
            return true;
        };
        graph->tools().setCursorsByDialog();
        QCOMPARE(*graph->tools().view().cursorA(), 1.0);
        QCOMPARE(*graph->tools().view().cursorB(), 10.0);
        graph->tools().setCursorB(83.5);
        QCOMPARE(*graph->tools().view().cursorB(), 10.0);

        graph->tools().setFlightTime(false);
        QCOMPARE(Windows().flightOrigin, std::nullopt);
    }

    // Live: with the mouse still over the chart, the readout follows the
    // scrolling view (the time under the mouse, not the time it had).
    void liveReadoutFollowsTheView()
    {
        graph->SCCheckbox1->setChecked(false);
        graph->series().liveSource = [] { return true; };
        graph->tools().liveSource = [] { return true; };
        graph->tools().latestTime = [] { return Navdata.recordTime; };
        graph->tools().setLive(true);
        navdata->SCPageControl1->setCurrentIndex(0);
        graph->SCCombobox1DragDrop(QStringLiteral("altitude"));
        graph->show();
        QVERIFY(QTest::qWaitForWindowExposed(graph.get()));
        const auto passes = [&](uint32_t from, uint32_t to) {
            for (uint32_t t = from; t <= to; ++t) {
                Navdata.state.Time.time = MakeTimeWord(t, 0);
                Navdata.state.Demo.altitude = int32_t(t);
                graph->series().addRecordPoints();
            }
            chart()->replot(QCustomPlot::rpImmediateRefresh);
        };
        passes(1, 20);
        const QPoint p = lanes().rect(0)->rect().center();
        QTest::mouseMove(chart(), p);
        const double before = *graph->tools().crosshair();
        QVERIFY(before > 10 && before < 20);
        passes(21, 30);
        const double after = *graph->tools().crosshair();
        QCOMPARE(after, chart()->xAxis->pixelToCoord(p.x()));
        QVERIFY(after > 20);
        QVERIFY(graph->tools().readoutText().startsWith(
            QStringLiteral("time %1 s").arg(QLocale::c().toString(after, 'f', 3))));
    }
};

KESTRIX_GUI_TEST_MAIN(TestGraphLanes)
#include "test_graph_lanes.moc"
