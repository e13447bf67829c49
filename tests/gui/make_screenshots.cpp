// kestrix_screenshots OUTDIR: the README's pictures, taken from the real
// windows against kestrix_sim on loopback. It walks the README's first
// flight: connect, record while flying with the keyboard, open the recording
// in the NavData window, drop two fields on the Graph window, read values off
// the chart between two cursors. Run it through
// scripts/screenshots.sh (a virtual X server), or with
// QT_QPA_PLATFORM=offscreen.
#include "support.h"

#include "plot/graph.h"
#include "plot/chart_lanes.h"
#include "plot/chart_tools.h"
#include "control/joystick.h"
#include "control/main.h"
#include "kit/shared_state.h"
#include "navdata/tags.h"
#include "kit/widgets.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <qcustomplot.h>

#include <cstdio>
#include <functional>

using namespace kestrix::gui;
using namespace kestrix::gui::test;

namespace {

bool waitFor(const std::function<bool()>& done, int ms)
{
    return QTest::qWaitFor(done, ms);
}

bool save(QWidget* w, const QDir& out, const char* name)
{
    w->raise();
    QTest::qWait(300);
    const QString path = out.filePath(QString::fromLatin1(name));
    if (!w->grab().save(path)) {
        std::fprintf(stderr, "kestrix_screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

int fail(const char* what)
{
    std::fprintf(stderr, "kestrix_screenshots: %s\n", what);
    DestroyWindows();
    return 1;
}

void key(QWidget* w, Qt::Key k, int holdMs)
{
    QTest::keyPress(w, k);
    QTest::qWait(holdMs);
    QTest::keyRelease(w, k);
    QTest::qWait(100);
}

} // namespace

int main(int argc, char** argv)
{
    PrepareEnvironment();
    KestrixApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrix_screenshots OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "kestrix_screenshots: cannot create %s\n", argv[1]);
        return 2;
    }
    if (!WaitForFreePorts(10000)) {
        std::fprintf(stderr, "kestrix_screenshots: ports 5554/5556 are taken\n");
        return 1;
    }
    // A vibration of 43.7 Hz on the accelerometers while flying, for the
    // spectrum's picture.
    SimProcess sim({QStringLiteral("--rate"), QStringLiteral("200"), QStringLiteral("--vibration"),
                    QStringLiteral("43.7:0.3")});
    if (!sim.started()) {
        std::fprintf(stderr, "kestrix_screenshots: %s\n", qPrintable(sim.errorText()));
        return 1;
    }
    QTemporaryDir work;
    const QString recording = work.filePath(QStringLiteral("first-flight.navdata"));

    AppContext context;
    CreateWindows(context, LoopbackConfig());
    Form1->show();
    if (!waitFor([] { return Form1->linkConnected(); }, 5000)) {
        return fail("the simulator did not answer");
    }

    // Record every datagram while flying: take off, forward, turn, land.
    Form1->SCFrameEdit4->setText(recording);
    Form1->SCComboboxEx1->setCurrentIndex(0);
    Form1->SCCheckbox4->setChecked(true);
    QTest::mouseClick(Form1->SCButton1, Qt::LeftButton);
    Form1->SCCheckbox1->setChecked(true);
    Form2->move(Form1->x() + Form1->frameGeometry().width() + 10, Form1->y());
    Form2->activateWindow();
    QTest::qWait(300);
    key(Form2, Qt::Key_Shift, 50);
    QTest::qWait(1500);
    QTest::keyPress(Form2, Qt::Key_W);
    QTest::qWait(1200);
    QTest::keyRelease(Form2, Qt::Key_W);
    key(Form2, Qt::Key_D, 900);
    key(Form2, Qt::Key_S, 900);
    key(Form2, Qt::Key_A, 900);
    QTest::keyPress(Form2, Qt::Key_W);
    QTest::qWait(600);
    if (!save(Form2, out, "joystick.png")) {
        return fail("no picture");
    }
    QTest::keyRelease(Form2, Qt::Key_W);
    key(Form2, Qt::Key_L, 800);
    key(Form2, Qt::Key_I, 600);
    if (!save(Form1, out, "main.png")) {
        return fail("no picture");
    }
    key(Form2, Qt::Key_Shift, 50);
    QTest::qWait(1500);
    QTest::mouseClick(Form1->SCButton2, Qt::LeftButton);
    Form1->SCCheckbox4->setChecked(false);
    Form1->SCCheckbox1->setChecked(false);

    // Open the recording and plot two fields over it.
    Form1->SCCheckbox2->setChecked(true);
    Form4->move(Form1->x(), Form1->y() + Form1->frameGeometry().height() + 10);
    Form5->move(Form4->x() + Form4->frameGeometry().width() + 10, Form4->y());
    Form4->startLoad(recording);
    if (!waitFor([] { return !Form4->isLoading(); }, 10000)) {
        return fail("the recording did not load");
    }
    Form4->DemoClick(0);
    Form5->SCCombobox1DragDrop(QStringLiteral("altitude"));
    Form5->SCCombobox1DragDrop(QStringLiteral("psi"));
    Form4->SCEditRecordsCount->setValue(300);
    Form4->SCButton6Click();
    if (!save(Form4, out, "navdata.png") || !save(Form5, out, "graph.png")) {
        return fail("no picture");
    }

    // The chart tools: cursors A and B around the middle of the flight, the
    // crosshair between them, the readout under the chart.
    Form5->resize(Form5->width(), Form5->height() + 60);
    QTest::qWait(200);
    ChartTools& tools = Form5->tools();
    const QCPRange shown = Form5->Chart1->xAxis->range();
    tools.setCursorA(shown.lower + 0.3 * shown.size());
    tools.setCursorB(shown.lower + 0.7 * shown.size());
    tools.setCrosshair(shown.lower + 0.55 * shown.size());
    Form5->Chart1->replot(QCustomPlot::rpImmediateRefresh);
    if (!save(Form5, out, "graph-cursors.png")) {
        return fail("no picture");
    }

    // Lanes on one time axis: altitude; pitch and roll; the four motors;
    // and an XY plot of pitch against roll.
    tools.clearCursors();
    tools.setCrosshair(std::nullopt);
    Form5->SCButton1Click();
    Form5->resize(1000, 760);
    ChartLanes& lanes = Form5->lanes();
    Form5->addField(QStringLiteral("Demo.altitude"), 0);
    const int attitude = lanes.addTimeLane(0);
    Form5->addField(QStringLiteral("Demo.theta"), attitude);
    Form5->addField(QStringLiteral("Demo.phi"), attitude);
    const int motors = lanes.addTimeLane(attitude);
    for (int m = 1; m <= 4; ++m) {
        Form5->addField(QStringLiteral("Navdata_pwm.motor%1").arg(m), motors);
    }
    lanes.addXyLane(QStringLiteral("Demo.phi"), QStringLiteral("Demo.theta"));
    Form5->SCButton3Click();
    const QCPRange whole = Form5->Chart1->xAxis->range();
    tools.setCrosshair(whole.lower + 0.45 * whole.size());
    Form5->Chart1->replot(QCustomPlot::rpImmediateRefresh);
    if (!save(Form5, out, "graph-lanes.png")) {
        return fail("no picture");
    }

    // Find the vibration: the accelerometer, its spectrogram, and its
    // spectrum between cursors around the flight with its peak line.
    tools.setCrosshair(std::nullopt);
    Form5->SCButton1Click();
    lanes.reset();
    Form5->addField(QStringLiteral("Raw_meas.raw_accs_2"), 0);
    Form5->SCButton3Click();
    lanes.addSpectrogramLane(QStringLiteral("Raw_meas.raw_accs_2"));
    const int spectrum = lanes.addSpectrumLane(QStringLiteral("Raw_meas.raw_accs_2"));
    const QCPRange flight = Form5->Chart1->xAxis->range();
    tools.setCursorA(flight.lower + 0.25 * flight.size());
    tools.setCursorB(flight.lower + 0.7 * flight.size());
    Form5->Chart1->replot(QCustomPlot::rpImmediateRefresh);
    std::printf("%s\n", qPrintable(lanes.peakLine(spectrum)));
    if (!save(Form5, out, "graph-vibration.png")) {
        return fail("no picture");
    }
    DestroyWindows();
    sim.finish();
    return 0;
}
