// kestrix_plot as a person runs it, a separate process: PNG, SVG and PDF
// written, one lane per key argument (keys joined by commas share one), a
// layout file's lanes and colours, a time range; every bad input refused with
// exit 2, one message, and no file left in the output folder. And, on the
// chart itself, the XY plot of a long flight leaving out the points that lie
// within half a pixel of the line drawn through the rest.
#include "support.h"

#include "plot/chart_axis.h"
#include "plot/chart_lanes.h"
#include "plot/chart_layout.h"
#include "plot/graph_series.h"
#include "kit/shared_state.h"

#include "kestrix/packet_builder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <qcustomplot.h>

#include <cmath>

#include <optional>
#include <utility>
#include <vector>

using namespace kestrix;
using namespace kestrix::gui;

namespace {

// The program under test, named by the KESTRIX_PLOT_PATH macro this test is compiled with; every
// run below starts that executable as a separate process.
QString PlotProgram()
{
    return QStringLiteral(KESTRIX_PLOT_PATH);
}

// The outcome of one run. The code stays at -1 when the process hangs or crashes, so every
// QCOMPARE of it against 0 or 2 then fails; out and err then stay empty.
struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs kestrix_plot with `args` in `dir`, without QT_QPA_PLATFORM or a
// display: the program chooses the offscreen platform itself.
Run PlotRun(const QStringList& args, const QString& dir, const QString& stdoutFile = {})
{
    QProcess p;
    // The child inherits the test's environment except for the three platform and display
    // variables. If the program relied on any of them, it would fail here instead of choosing the
    // offscreen platform.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    // With a file given, the program's standard output goes there instead of into the pipe, so
    // r.out stays empty. help() passes /dev/full so that every write fails.
    if (!stdoutFile.isEmpty()) {
        p.setStandardOutputFile(stdoutFile);
    }
    p.start(PlotProgram(), args);
    Run r;
    // The wait is up to 60 s. On a timeout or a crash the process is killed and given 5 s to end,
    // and r comes back with code -1.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    // The exit code is read only after a normal exit, where it is meaningful.
    r.code = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Records at 1..20 s: Demo.altitude 100 t, Demo.theta t / 2, Magneto.mx
// 10 t, Magneto.my -t (the Magneto record: tag 22).
QByteArray Recording(bool timed = true)
{
    QByteArray bytes;
    NavdataState s{};
    // s is reused, so each record carries only the values set below. For example, at i = 3 the
    // packet holds time 3 s, altitude 300, theta 1.5, mx 30 and my -3.
    for (uint32_t i = 1; i <= 20; ++i) {
        // Untimed, every packet lacks the time record and its time word is 0; the "no timed
        // record" case in refused() uses this.
        s.Time.time = timed ? MakeTimeWord(i, 0) : 0;
        s.Demo.altitude = int32_t(i * 100);
        s.Demo.theta = float(i) / 2;
        s.Magneto.mx = int16_t(10 * i);
        s.Magneto.my = int16_t(-int(i));
        // A fresh builder makes one checksummed packet per second, and the 20 packets are laid end
        // to end.
        PacketBuilder b;
        if (timed) {
            b.record(s, kTimeTag);
        }
        b.record(s, kDemoTag).record(s, kMagnetoTag);
        const auto p = b.checksum().take();
        bytes.append(reinterpret_cast<const char*>(p.data()), qsizetype(p.size()));
    }
    return bytes;
}

// A failing QVERIFY or QCOMPARE here returns from Write only. The failure is recorded, but the
// calling test carries on.
void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The rows of the PNG where pixels of `colour` (give or take the blending
// of a smoothed line) lie: first and last, or nothing.
std::optional<std::pair<int, int>> RowsOf(const QImage& image, QColor colour)
{
    // Each row is scanned left to right, and its first close enough pixel marks it before the next
    // row starts. The pair keeps the first such row and moves its second value to each later one.
    std::optional<std::pair<int, int>> rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int d = std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                          std::abs(c.blue() - colour.blue());
            // Closeness is the sum of the three channel differences. For example, (250, 5, 3)
            // against red gives 5 + 5 + 3 = 13, which is within 30, so a smoothed edge still
            // counts.
            if (d <= 30) {
                rows = rows ? std::make_pair(rows->first, y) : std::make_pair(y, y);
                break;
            }
        }
    }
    return rows;
}

} // namespace

class TestPlotProgram : public QObject {
    Q_OBJECT

    // A fresh application context for every test function.
    std::optional<AppContext> context;

    // One temporary folder for the whole class, removed when the object is destroyed. The
    // recording written into it in initTestCase serves every test.
    QTemporaryDir dir;
    QString recording;

    QString path(const QString& name) const { return dir.filePath(name); }

private slots:
    // Runs once, before any test function; a failure here fails the whole test case.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        recording = path(QStringLiteral("flight.navdata"));
        Write(recording, Recording());
    }

    // The expected start is each format's signature. The upper-case ".PDF" shows that the type is
    // chosen from the extension whatever its case.
    void formats_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("png") << "a.png" << QByteArray("\x89PNG\r\n\x1a\n");
        QTest::newRow("svg") << "a.svg" << QByteArray("<?xml");
        QTest::newRow("pdf, upper-case extension") << "a.PDF" << QByteArray("%PDF");
    }
    // Each image type by its name, at the size asked for.
    void formats()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, start);
        const QString out = path(name);
        // Two key arguments give two lanes: Demo.altitude alone, and Demo.theta with Magneto.mx
        // sharing the second.
        const Run r = PlotRun({recording, QStringLiteral("Demo.altitude"), QStringLiteral("Demo.theta,Magneto.mx"),
                               QStringLiteral("-o"), out, QStringLiteral("--size"), QStringLiteral("400x300")},
                              dir.path());
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // On failure, the message shows the file's first 16 bytes.
        QVERIFY2(bytes.startsWith(start), bytes.left(16).constData());
        if (name.endsWith(QLatin1String(".png"))) {
            QCOMPARE(QImage(out).size(), QSize(400, 300));
        } else if (name.endsWith(QLatin1String(".svg"))) {
            QVERIFY(bytes.contains("<svg"));
            QVERIFY(bytes.contains("viewBox=\"0 0 400 300\""));
        } else {
            // "a.PDF" does not end in .png or .svg, so it lands here. A whole PDF ends with its
            // %%EOF marker, perhaps followed by a line break, which trimmed() drops.
            QVERIFY(bytes.trimmed().endsWith("%%EOF"));
        }
        // The file is removed so that each row's output stands alone.
        QFile::remove(out);
    }

    // One lane per key argument, top to bottom: the colours of the first,
    // second and third series (red, green, blue) lie in rows of their own.
    // Joined by a comma, two keys share a lane: their rows overlap.
    void lanes()
    {
        const QString out = path(QStringLiteral("lanes.png"));
        // Three separate key arguments give three lanes.
        Run r = PlotRun({recording, QStringLiteral("Demo.altitude"), QStringLiteral("Demo.theta"),
                         QStringLiteral("Magneto.mx"), QStringLiteral("-o"), out},
                        dir.path());
        QCOMPARE(r.code, 0);
        QImage image(out);
        QCOMPARE(image.size(), QSize(1280, 960)); // the default size
        const auto red = RowsOf(image, QColor(255, 0, 0));
        const auto green = RowsOf(image, QColor(0, 128, 0));
        const auto blue = RowsOf(image, QColor(0, 0, 255));
        QVERIFY(red && green && blue);
        // The rows are strictly ordered: red ends above where green starts, and green ends above
        // where blue starts, so no two lanes share a row.
        QVERIFY2(red->second < green->first && green->second < blue->first,
                 qPrintable(QStringLiteral("rows %1-%2, %3-%4, %5-%6")
                                .arg(red->first)
                                .arg(red->second)
                                .arg(green->first)
                                .arg(green->second)
                                .arg(blue->first)
                                .arg(blue->second)));
        // Over 600 of the 960 rows lie between the top of the first series and the bottom of the
        // third.
        QVERIFY(blue->second - red->first > 600); // the three lanes fill the image

        // The same output path is written again. The second and third series now share one lane.
        r = PlotRun({recording, QStringLiteral("Demo.altitude"), QStringLiteral("Demo.theta,Magneto.mx"),
                     QStringLiteral("-o"), out},
                    dir.path());
        QCOMPARE(r.code, 0);
        image = QImage(out);
        const auto green2 = RowsOf(image, QColor(0, 128, 0));
        const auto blue2 = RowsOf(image, QColor(0, 0, 255));
        QVERIFY(green2 && blue2);
        // Two row ranges overlap exactly when each starts before the other ends.
        QVERIFY(green2->first < blue2->second && blue2->first < green2->second);
        QFile::remove(out);
    }

    // A layout's lanes and colours: a time lane in magenta above one in
    // cyan, an XY plot below them; a time range inside the recording.
    void layout()
    {
        ChartLayout l;
        LayoutLane top;
        // Each series names its key, a second field left as written, and the colour the chart must
        // use for it.
        top.series.push_back({QStringLiteral("Demo.altitude"), QStringLiteral("1"), QColor(255, 0, 255)});
        LayoutLane middle;
        middle.series.push_back({QStringLiteral("Demo.theta"), QStringLiteral("2"), QColor(0, 255, 255)});
        LayoutLane xy;
        xy.xy = true;
        xy.xKey = QStringLiteral("Magneto.mx");
        xy.yKey = QStringLiteral("Magneto.my");
        l.lanes = {top, middle, xy};
        const QString layoutPath = path(QStringLiteral("three.json"));
        // An empty string back means the layout file was written; anything else is the message
        // that the compare shows.
        QCOMPARE(WriteLayoutFile(layoutPath, l), QString());
        const QString out = path(QStringLiteral("layout.png"));
        // The range 5 to 15.5 s lies inside the recording's 1 to 20 s.
        const Run r = PlotRun({recording, QStringLiteral("--layout"), layoutPath, QStringLiteral("-o"), out,
                               QStringLiteral("--from"), QStringLiteral("5"), QStringLiteral("--to"),
                               QStringLiteral("15.5")},
                              dir.path());
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        const QImage image(out);
        const auto magenta = RowsOf(image, QColor(255, 0, 255));
        const auto cyan = RowsOf(image, QColor(0, 255, 255));
        QVERIFY(magenta && cyan);
        QVERIFY(magenta->second < cyan->first);
        // At the default 1280 x 960, cyan must end above row 720, leaving the lowest quarter and
        // more to the XY plot.
        QVERIFY(cyan->second < image.height() * 3 / 4); // the XY plot takes the lowest third
        QFile::remove(out);
    }

    // 20,000 records going round a circle of radius 100 five times, drawn in
    // a 400 x 300 plot: points within half a pixel of the line through the
    // others are left out; the first and last records stay, and over a time
    // range of 100 records every point is drawn.
    void xyDecimated()
    {
        constexpr int kRecords = 20000;
        std::vector<uint8_t> bytes;
        NavdataState s{};
        for (int i = 0; i < kRecords; ++i) {
            // 1000 records share each whole second from 1 to 20, and the second argument steps
            // with i % 1000. The range 2.0 to 2.099 used below therefore holds records 1000 to
            // 1099, exactly 100 of them.
            s.Time.time = MakeTimeWord(uint32_t(1 + i / 1000), uint32_t(i % 1000) * 1000u);
            // One full turn takes 4000 records: at i = 4000, a = 2π.
            const double a = 2 * M_PI * 5 * i / kRecords;
            // Rounding gives integer points within half a unit of the circle. i = 0 gives (100,
            // 0), the first point checked below.
            s.Magneto.mx = int16_t(std::lround(100 * std::cos(a)));
            s.Magneto.my = int16_t(std::lround(100 * std::sin(a)));
            PacketBuilder b;
            b.record(s, kTimeTag).record(s, kMagnetoTag);
            const auto p = b.checksum().take();
            bytes.insert(bytes.end(), p.begin(), p.end());
        }
        // This class has no init(), so only this test makes a context, and it resets the context
        // at its end.
        context.emplace();
        QCustomPlot chart;
        chart.resize(400, 300);
        ChartAxis value(&chart, chart.yAxis);
        ChartAxis time(&chart, chart.xAxis);
        // The series is drawn against the time axis. The lanes combine the chart, the series and
        // both axes.
        GraphSeries series(&chart, &time);
        ChartLanes lanes(&chart, &series, &time, &value);
        const int xy = lanes.addXyLane(QStringLiteral("Magneto.mx"), QStringLiteral("Magneto.my"));
        series.drawStream(ByteSpan(bytes.data(), bytes.size()));
        // Each record adds one (t, x, y) to the first pair, so nothing is lost before decimation.
        QCOMPARE(int(series.pair(0).t.size()), kRecords);
        chart.replot(QCustomPlot::rpImmediateRefresh); // lays the lanes out
        // The point count is read after a second replot, once the lane has its laid-out pixel size
        // that decimation works in.
        chart.replot(QCustomPlot::rpImmediateRefresh);
        const int drawn = lanes.xyPointCount(xy);
        // Over 200 points keep the circle's shape, and under 5000 show that most of the 20,000
        // were left out.
        QVERIFY2(drawn > 200 && drawn < kRecords / 4, qPrintable(QString::number(drawn)));
        QCOMPARE(lanes.xyPoint(xy, 0), std::make_pair(100.0, 0.0));
        const auto& p = series.pair(0);
        // The last drawn point is the last record's own x and y.
        QCOMPARE(lanes.xyPoint(xy, drawn - 1), std::make_pair(p.x.back(), p.y.back()));
        // Every drawn point lies on the circle, in time order.
        for (int k = 1; k < drawn; ++k) {
            const auto [x, y] = lanes.xyPoint(xy, k);
            // The 1.5 allows for the rounding to integers above.
            QVERIFY(std::abs(std::hypot(x, y) - 100) < 1.5);
        }
        // A time range replaces the whole recording. Its 100 records, 1000 to 1099, are few enough
        // for every one to be drawn.
        lanes.xyTimeRange = [] { return ViewRange{2.0, 2.099}; };
        chart.replot(QCustomPlot::rpImmediateRefresh);
        QCOMPARE(lanes.xyPointCount(xy), 100);
        context.reset();
    }

    void help()
    {
        Run r = PlotRun({QStringLiteral("--version")}, dir.path());
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.startsWith("kestrix_plot "));
        r = PlotRun({QStringLiteral("--help")}, dir.path());
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.startsWith("Usage: kestrix_plot FILE KEY..."));
        // Writing to /dev/full always fails, so even --help must report the failure and exit 2.
        r = PlotRun({QStringLiteral("--help")}, dir.path(), QStringLiteral("/dev/full"));
        QCOMPARE(r.code, 2);
        QCOMPARE(r.err, QByteArray("kestrix_plot: could not write the output\n"));
    }

    void refused_data()
    {
        // The rows name no absolute paths. refused() turns FILE into the class's recording and OUT
        // into out.png in its own folder.
        QTest::addColumn<QStringList>("args"); // FILE stands for the recording, OUT for the output
        QTest::addColumn<QString>("says");
        const QString f = QStringLiteral("FILE");
        const QString k = QStringLiteral("Demo.altitude");
        const QString o = QStringLiteral("-o");
        const QString out = QStringLiteral("OUT");
        QTest::newRow("missing file") << QStringList{QStringLiteral("nosuch.navdata"), k, o, out}
                                      << "cannot read \"nosuch.navdata\": No such file or directory";
        // "." is the run's working folder, itself.
        QTest::newRow("folder as file") << QStringList{QStringLiteral("."), k, o, out} << "not a regular file";
        QTest::newRow("device as file") << QStringList{QStringLiteral("/dev/zero"), k, o, out}
                                        << "not a regular file";
        QTest::newRow("not a recording") << QStringList{QStringLiteral("text.navdata"), k, o, out}
                                         << "is not a navdata recording";
        QTest::newRow("no timed record") << QStringList{QStringLiteral("untimed.navdata"), k, o, out}
                                         << "no navdata record with a time";
        QTest::newRow("unknown key") << QStringList{f, k, QStringLiteral("Demo.nosuch"), o, out}
                                     << "unknown key \"Demo.nosuch\"";
        QTest::newRow("empty key") << QStringList{f, QStringLiteral("Demo.theta,"), o, out} << "an empty key";
        // Nine key arguments ask for nine lanes.
        QTest::newRow("nine lanes") << QStringList{f, k, k, k, k, k, k, k, k, k, o, out} << "9 lanes";
        QTest::newRow("no key") << QStringList{f, o, out} << "no KEY and no --layout";
        QTest::newRow("keys and layout") << QStringList{f, k, QStringLiteral("--layout"), QStringLiteral("bad.json"), o, out}
                                         << "not both";
        QTest::newRow("layout not JSON") << QStringList{f, QStringLiteral("--layout"), QStringLiteral("bad.json"), o, out}
                                         << "cannot use layout \"bad.json\": not JSON";
        QTest::newRow("layout missing") << QStringList{f, QStringLiteral("--layout"), QStringLiteral("none.json"), o, out}
                                        << "cannot use layout \"none.json\"";
        // The layout lists one unknown key beside a known one, and only the unknown one is named.
        QTest::newRow("layout of unknown keys")
            << QStringList{f, QStringLiteral("--layout"), QStringLiteral("unknown.json"), o, out}
            << "names keys this program does not know: \"Demo.nosuch\"";
        QTest::newRow("no output") << QStringList{f, k} << "no output given";
        QTest::newRow("output type") << QStringList{f, k, o, QStringLiteral("out.txt")} << "must end in .png, .svg or .pdf";
        QTest::newRow("output folder missing")
            << QStringList{f, k, o, QStringLiteral("nosuch/out.png")} << "cannot write \"nosuch/out.png\": no folder";
        // refused() makes folder.png as a folder, so its name passes the extension test and fails
        // as a target.
        QTest::newRow("output is a folder") << QStringList{f, k, o, QStringLiteral("folder.png")} << "it is a folder";
        QTest::newRow("size letters") << QStringList{f, k, o, out, QStringLiteral("--size"), QStringLiteral("big")}
                                      << "--size needs WIDTHxHEIGHT";
        QTest::newRow("size too small") << QStringList{f, k, o, out, QStringLiteral("--size"), QStringLiteral("99x300")}
                                        << "--size needs WIDTHxHEIGHT";
        QTest::newRow("size too large") << QStringList{f, k, o, out, QStringLiteral("--size"), QStringLiteral("800x9000")}
                                        << "--size needs WIDTHxHEIGHT";
        QTest::newRow("from not a number") << QStringList{f, k, o, out, QStringLiteral("--from"), QStringLiteral("1s")}
                                           << "--from needs a number of seconds";
        QTest::newRow("to not finite") << QStringList{f, k, o, out, QStringLiteral("--to"), QStringLiteral("inf")}
                                       << "--to needs a number of seconds";
        QTest::newRow("from not below to")
            << QStringList{f, k, o, out, QStringLiteral("--from"), QStringLiteral("5"), QStringLiteral("--to"), QStringLiteral("5")}
            << "--from must be below --to";
        // --from is the last argument, with nothing after it.
        QTest::newRow("option without value") << QStringList{f, k, o, out, QStringLiteral("--from")} << "needs a value";
        QTest::newRow("unknown option") << QStringList{f, k, o, out, QStringLiteral("--width")} << "unknown option \"--width\"";
    }
    // One message naming the fault, exit 2, and nothing written beside it.
    void refused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        // A fresh folder per row means the listing before the run holds only the files written
        // here.
        QTemporaryDir work;
        QVERIFY(work.isValid());
        // Comma-separated text, repeated 50 times, gives a file with some size that is not a
        // navdata recording.
        Write(work.filePath(QStringLiteral("text.navdata")), QByteArray("time,Demo.altitude\n1,100\n").repeated(50));
        Write(work.filePath(QStringLiteral("untimed.navdata")), Recording(false));
        // bad.json stops partway through a JSON object, so it cannot be parsed.
        Write(work.filePath(QStringLiteral("bad.json")), QByteArray("{\"kestrix_layout\": 1, "));
        ChartLayout unknown;
        unknown.lanes.push_back({});
        // The layout has one lane holding an unknown key and a known one.
        unknown.lanes[0].series.push_back({QStringLiteral("Demo.nosuch"), QStringLiteral("1"), std::nullopt});
        unknown.lanes[0].series.push_back({QStringLiteral("Demo.altitude"), QStringLiteral("1"), std::nullopt});
        QCOMPARE(WriteLayoutFile(work.filePath(QStringLiteral("unknown.json")), unknown), QString());
        QVERIFY(QDir(work.path()).mkdir(QStringLiteral("folder.png")));
        // Hidden entries are listed too, so a partly written or temporary file left behind would
        // show.
        const QStringList before = QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        // Only an argument that is exactly "FILE" or "OUT" is replaced; "OUT" becomes out.png in
        // the work folder.
        args.replaceInStrings(QRegularExpression(QStringLiteral("^FILE$")), recording);
        args.replaceInStrings(QRegularExpression(QStringLiteral("^OUT$")), QStringLiteral("out.png"));
        const Run r = PlotRun(args, work.path());
        QCOMPARE(r.code, 2);
        // The message must be exactly one line starting with the program's name.
        QVERIFY2(r.err.startsWith("kestrix_plot: ") && r.err.count('\n') == 1 && r.err.endsWith('\n'),
                 r.err.constData());
        QVERIFY2(QString::fromLocal8Bit(r.err).contains(says), r.err.constData());
        QCOMPARE(r.out, QByteArray());
        // The listing is unchanged: no out.png, partial output or other file is left after a
        // refusal.
        QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    }
};

KESTRIX_GUI_TEST_MAIN(TestPlotProgram)
#include "test_plot_program.moc"
