// kestrix_plot: fields of a recording drawn against time into an image file,
// with the Graph window's chart code and no window: the lanes come from the
// keys on the command line (one lane per argument) or from a layout file.
// The recording is read once, on demand, from start to end, as the
// command-line tool reads it; only the records of the plotted fields are
// copied out of each packet. No socket, no link object, no display: the
// offscreen platform is used unless QT_QPA_PLATFORM says otherwise.
#include "plot/chart_axis.h"
#include "plot/chart_export.h"
#include "plot/chart_lanes.h"
#include "plot/chart_layout.h"
#include "plot/chart_stats.h"
#include "plot/graph_series.h"
#include "kit/shared_state.h"

#include "cli.h"

#include "kestrix/decoder.h"
#include "kestrix/link_counts.h"
#include "kestrix/plot_fields.h"
#include "kestrix/stream_reader.h"
#include "kestrix/version.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <qcustomplot.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace kestrix;
using namespace kestrix::gui;

namespace {

constexpr char kProgram[] = "kestrix_plot";

constexpr char kUsage[] =
    "Usage: kestrix_plot FILE KEY... -o OUT [--size WxH] [--from T] [--to T]\n"
    "  or:  kestrix_plot FILE --layout LAYOUT.json -o OUT [--size WxH] [--from T] [--to T]\n"
    "  or:  kestrix_plot --help | --version\n"
    "\n"
    "Draws fields of a recorded navdata stream against time into an image, with\n"
    "the Graph window's chart and without any window, then exits: a flight report\n"
    "made by a script, the same plots for every flight of a test campaign.\n"
    "\n"
    "FILE is a recorded navdata stream; it is read once, from start to end.\n"
    "Each KEY argument is one lane, from top to bottom, all on one time axis; a\n"
    "KEY is a plot key such as Demo.altitude or a link key such as Link.gap, and\n"
    "keys joined by commas share a lane (Demo.theta,Demo.phi). At most 8 lanes.\n"
    "Use -- before keys that begin with \"-\".\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT   the image to write: .png, .svg or .pdf (by its name);\n"
    "                     written whole or not at all\n"
    "  --layout FILE      the lanes, XY plots, colours, multipliers and value\n"
    "                     ranges of a layout saved by the Graph window (\"Save\n"
    "                     layout...\") instead of KEY arguments\n"
    "  --size WxH         the image size in pixels (default 1280x960; each side\n"
    "                     100 to 8192)\n"
    "  --from T, --to T   the time range shown, in seconds of the drone's clock\n"
    "                     (default: the whole recording); --from below --to\n"
    "  -h, --help         this text\n"
    "  --version          the version number\n"
    "\n"
    "Value axes are automatic (fitted to the points shown) unless a layout fixes\n"
    "them. Each lane shows a legend with its keys in their colours.\n"
    "\n"
    "Exit status: 0 when the image was written; 2 for bad usage, a file that\n"
    "cannot be read or is not a recording, an unknown key, a bad layout, or an\n"
    "image that cannot be written (no image file is left behind then).\n"
    "\n"
    "Examples:\n"
    "  kestrix_plot flight.navdata Demo.altitude Demo.theta,Demo.phi -o flight.png\n"
    "\n"
    "  kestrix_plot flight.navdata --layout lanes.json -o flight.pdf --from 20 --to 30\n";

constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 960;
constexpr int kMinSide = 100;
constexpr int kMaxSide = 8192;
// zlib's fastest level: a report's PNG in half the time, a quarter larger.
constexpr int kPngQuality = 80;

// A refusal: its message goes to the standard error, and the exit code is 2.
struct Refused {
    QString message;
};

[[noreturn]] void Refuse(const QString& message)
{
    throw Refused{message};
}

QString Quoted(const QString& s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

QString Local(const std::string& s)
{
    return QString::fromLocal8Bit(s.data(), qsizetype(s.size()));
}

struct Options {
    QString file;
    std::vector<QStringList> lanes; // keys per lane
    QString layout;
    QString output;
    QSize size{kDefaultWidth, kDefaultHeight};
    std::optional<double> from;
    std::optional<double> to;
};

double TimeOption(const std::string& name, const std::string& value)
{
    const std::optional<double> t = ParseNumber<double>(value);
    if (!t || !std::isfinite(*t)) {
        Refuse(QStringLiteral("%1 needs a number of seconds, not %2").arg(Local(name), Quoted(Local(value))));
    }
    return *t;
}

QSize SizeOption(const std::string& value)
{
    const std::size_t x = value.find_first_of("xX");
    const std::optional<int> w = x == std::string::npos ? std::nullopt : ParseNumber<int>(value.substr(0, x));
    const std::optional<int> h = x == std::string::npos ? std::nullopt : ParseNumber<int>(value.substr(x + 1));
    if (!w || !h || *w < kMinSide || *h < kMinSide || *w > kMaxSide || *h > kMaxSide) {
        Refuse(QStringLiteral("--size needs WIDTHxHEIGHT in pixels, each %1 to %2, not %3")
                   .arg(kMinSide)
                   .arg(kMaxSide)
                   .arg(Quoted(Local(value))));
    }
    return {*w, *h};
}

Options Parse(const std::vector<std::string>& args)
{
    Options o;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        const bool known = a == "-o" || a == "--output" || a == "--layout" || a == "--size" || a == "--from" ||
                           a == "--to";
        if (!known) {
            Refuse(QStringLiteral("unknown option %1 (see kestrix_plot --help)").arg(Quoted(Local(a))));
        }
        if (i + 1 >= args.size()) {
            Refuse(QStringLiteral("option %1 needs a value").arg(Local(a)));
        }
        const std::string& value = args[++i];
        if (a == "-o" || a == "--output") {
            o.output = QFile::decodeName(value.c_str());
        } else if (a == "--layout") {
            o.layout = QFile::decodeName(value.c_str());
        } else if (a == "--size") {
            o.size = SizeOption(value);
        } else if (a == "--from") {
            o.from = TimeOption(a, value);
        } else {
            o.to = TimeOption(a, value);
        }
    }
    if (positional.empty()) {
        Refuse(QStringLiteral("no FILE given (see kestrix_plot --help)"));
    }
    o.file = QFile::decodeName(positional[0].c_str());
    for (std::size_t i = 1; i < positional.size(); ++i) {
        QStringList keys = Local(positional[i]).split(QLatin1Char(','));
        for (QString& k : keys) {
            k = k.trimmed();
            if (k.isEmpty()) {
                Refuse(QStringLiteral("an empty key in %1").arg(Quoted(Local(positional[i]))));
            }
            if (!KnownPlotKey(k)) {
                Refuse(QStringLiteral("unknown key %1").arg(Quoted(k)));
            }
        }
        o.lanes.push_back(keys);
    }
    if (o.lanes.empty() == o.layout.isEmpty()) {
        Refuse(o.layout.isEmpty() ? QStringLiteral("no KEY and no --layout given")
                                  : QStringLiteral("give either KEY arguments or --layout, not both"));
    }
    if (int(o.lanes.size()) > LaneModel::kMaxLanes) {
        Refuse(QStringLiteral("%1 lanes asked for, at most %2 (join keys with commas to share a lane)")
                   .arg(o.lanes.size())
                   .arg(LaneModel::kMaxLanes));
    }
    if (o.output.isEmpty()) {
        Refuse(QStringLiteral("no output given (-o OUT.png, .svg or .pdf)"));
    }
    if (o.from && o.to && !(*o.from < *o.to)) {
        Refuse(QStringLiteral("--from must be below --to"));
    }
    return o;
}

// The output can be made: a known image type, in a folder that exists and
// may be written, and not a folder itself. Checked before the recording is
// read; the writing itself can still fail (a full disk) and says so.
void CheckOutput(const QString& path)
{
    const QFileInfo info(path);
    const QString ext = info.suffix().toLower();
    if (ext != QLatin1String("png") && ext != QLatin1String("svg") && ext != QLatin1String("pdf")) {
        Refuse(QStringLiteral("cannot write %1: the name must end in .png, .svg or .pdf").arg(Quoted(path)));
    }
    if (info.isDir()) {
        Refuse(QStringLiteral("cannot write %1: it is a folder").arg(Quoted(path)));
    }
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir()) {
        Refuse(QStringLiteral("cannot write %1: no folder %2").arg(Quoted(path), Quoted(folder.filePath())));
    }
    if (!folder.isWritable()) {
        Refuse(QStringLiteral("cannot write %1: the folder may not be written").arg(Quoted(path)));
    }
}

// The recording, open; refused when it is missing, unreadable or no regular
// file (a pipe or a device could block for ever).
std::shared_ptr<StreamFile> OpenRecording(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st{};
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        Refuse(QStringLiteral("cannot read %1: not a regular file").arg(Quoted(path)));
    }
    std::string error;
    std::shared_ptr<StreamFile> file = StreamFile::Open(name.toStdString(), error);
    if (!file) {
        Refuse(Local(error));
    }
    return file;
}

// The records the plotted keys read (the times are always decoded).
uint32_t RecordsOf(const GraphSeries& series)
{
    uint32_t mask = 0;
    auto add = [&mask](const QString& key) {
        if (const PlotField* f = FindPlotField(key.toStdString())) {
            mask |= RecordBit(f->tag);
        }
    };
    for (int i = 0; i < series.count(); ++i) {
        add(series.key(i));
    }
    for (int k = 0; k < series.pairCount(); ++k) {
        add(series.pair(k).xKey);
        add(series.pair(k).yKey);
    }
    return mask;
}

// The number of records to make room for: the file's size over the size of
// its first packet (recordings hold packets of one kind, mostly). Nothing
// when the file holds no packet at all: it is no recording.
std::optional<int32_t> EstimateRecords(const std::shared_ptr<StreamFile>& file)
{
    StreamReader probe(file, std::size_t(64) << 10);
    const int64_t start = FindPacketStart(probe, 0);
    if (start < 0) {
        return std::nullopt;
    }
    NavdataDecoder d;
    d.recordMask = 0;
    const int64_t end = DecodeNavdataPacket(probe, start, d);
    const int64_t packet = std::max<int64_t>(end - start, 64);
    return int32_t(std::min<int64_t>(file->size() / packet + 16, INT32_MAX));
}

// Draws the lanes' series from the recording.
void Replay(const QString& path, GraphSeries& series)
{
    const std::shared_ptr<StreamFile> file = OpenRecording(path);
    const std::optional<int32_t> records = EstimateRecords(file);
    if (!records) {
        Refuse(QStringLiteral("%1 is not a navdata recording (no packet in it)").arg(Quoted(path)));
    }
    Navdata.recordMask = RecordsOf(series);
    StreamReader reader(file, StreamReader::kDefaultChunk);
    reader.setReadAhead(true); // the next chunk is read while this one is decoded
    series.drawStream(reader, *records);
    Navdata.recordMask = kAllRecords;

    bool any = false;
    for (int i = 0; i < series.count() && !any; ++i) {
        any = PointCount(series.series(i)) > 0;
    }
    for (int k = 0; k < series.pairCount() && !any; ++k) {
        any = !series.pair(k).t.empty();
    }
    if (!any) {
        Refuse(QStringLiteral("%1 holds no navdata record with a time").arg(Quoted(path)));
    }
}

// The time range of every series' points.
bool TimeRange(const GraphSeries& series, double& lower, double& upper)
{
    bool any = false;
    for (int i = 0; i < series.count(); ++i) {
        const QCPGraph* g = series.series(i);
        const int n = PointCount(g);
        if (n == 0) {
            continue;
        }
        const double lo = PointX(g, 0);
        const double hi = PointX(g, n - 1);
        lower = any ? std::min(lower, lo) : lo;
        upper = any ? std::max(upper, hi) : hi;
        any = true;
    }
    for (int k = 0; k < series.pairCount(); ++k) {
        const auto& t = series.pair(k).t;
        if (t.empty()) {
            continue;
        }
        lower = any ? std::min(lower, t.front()) : t.front();
        upper = any ? std::max(upper, t.back()) : t.back();
        any = true;
    }
    return any;
}

int Render(const Options& o)
{
    CheckOutput(o.output);
    std::optional<ChartLayout> layout;
    if (!o.layout.isEmpty()) {
        QString why;
        layout = ReadLayoutFile(o.layout, why);
        if (!layout) {
            Refuse(QStringLiteral("cannot use layout %1: %2").arg(Quoted(o.layout), why));
        }
    }

    QCustomPlot chart;
    chart.setWindowTitle(QFileInfo(o.file).fileName());
    chart.setFont(QFont(QStringLiteral("Sans Serif"), 8));
    chart.legend->setVisible(false);
    chart.setBackground(Qt::white);
    chart.resize(o.size);
    ChartAxis value(&chart, chart.yAxis);
    ChartAxis time(&chart, chart.xAxis);
    GraphSeries series(&chart, &time);
    ChartLanes lanes(&chart, &series, &time, &value);
    lanes.legendAlways = true; // an image has no field list beside it

    if (layout) {
        QStringList unknown;
        ApplyLayout(*layout, lanes, series, unknown);
        if (!unknown.isEmpty()) {
            QStringList quoted;
            for (const QString& k : unknown) {
                quoted << Quoted(k);
            }
            Refuse(QStringLiteral("layout %1 names keys this program does not know: %2")
                       .arg(Quoted(o.layout), quoted.join(QStringLiteral(", "))));
        }
    } else {
        for (std::size_t lane = 0; lane < o.lanes.size(); ++lane) {
            if (lane > 0) {
                lanes.addTimeLane(int(lane) - 1);
            }
            for (const QString& key : o.lanes[lane]) {
                series.add(key, int(lane));
            }
        }
    }

    Replay(o.file, series);

    // The time axis: the whole recording, or the range asked for (an end
    // given alone past the other end of the data shows one empty second).
    double lower = 0;
    double upper = 0;
    TimeRange(series, lower, upper);
    lower = o.from.value_or(lower);
    upper = o.to.value_or(upper);
    if (!(upper > lower) && (o.from || o.to)) {
        if (o.from) {
            upper = lower + 1;
        } else {
            lower = upper - 1;
        }
    }
    time.setAutomatic(false);
    if (lower > time.maximum()) {
        time.setMaximum(upper);
        time.setMinimum(lower);
    } else {
        time.setMinimum(lower);
        time.setMaximum(upper);
    }
    const ViewRange shown{time.minimum(), time.maximum()};
    if (o.from || o.to) {
        // Automatic value axes fit the points shown.
        lanes.valueRangeOf = [&series, shown](int lane, double& lower, double& upper) {
            bool any = false;
            for (int i : series.seriesInLane(lane)) {
                double lo = 0;
                double hi = 0;
                if (ValueRangeBetween(SeriesPoints(series.series(i)), shown, lo, hi)) {
                    lower = any ? std::min(lower, lo) : lo;
                    upper = any ? std::max(upper, hi) : hi;
                    any = true;
                }
            }
            return any;
        };
    }
    lanes.xyTimeRange = [shown] { return shown; };
    lanes.layOut();
    // What a replot does before it draws -- the axes' automatic ends, the XY
    // plots' points for the pixels they get -- without drawing: the image is
    // drawn once, by the export.
    chart.setViewport(QRect(QPoint(0, 0), o.size));
    for (auto phase : {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins, QCPLayoutElement::upLayout}) {
        chart.plotLayout()->update(phase);
    }
    emit chart.beforeReplot();

    const QString why = ExportImage(&chart, o.output, o.size, kPngQuality);
    if (!why.isEmpty()) {
        Refuse(why);
    }
    return 0;
}

void Say(const QString& message)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, message.toLocal8Bit().constData());
}

// Writes `text` to the standard output; exit code 0, or 2 when it could not
// be written (a closed pipe, a full disk).
int Print(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Say(QStringLiteral("could not write the output"));
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    for (const std::string& a : args) {
        if (a == "--") {
            break;
        }
        if (a == "--help" || a == "-h") {
            return Print(kUsage);
        }
        if (a == "--version") {
            return Print(std::string(kProgram) + ' ' + kVersion + '\n');
        }
    }
    try {
        const Options options = Parse(args);
        // No display and no window: the image is drawn off screen.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // Qt's notes on its set-up (a missing runtime folder, a font taken
        // for another) are no concern of a script: only faults get through.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtCriticalMsg || type == QtFatalMsg) {
                std::fprintf(stderr, "%s: %s\n", kProgram, text.toLocal8Bit().constData());
            }
        });
        int qtArgc = 1;
        char name[] = "kestrix_plot";
        char* qtArgv[] = {name, nullptr};
        QApplication app(qtArgc, qtArgv);
        return Render(options);
    } catch (const Refused& r) {
        Say(r.message);
    } catch (const StreamReadError& e) {
        Say(QString::fromLocal8Bit(e.what()));
    } catch (const AxisRangeError& e) {
        Say(QString::fromLocal8Bit(e.what()));
    } catch (const std::bad_alloc&) {
        Say(QStringLiteral("not enough memory"));
    } catch (const std::exception& e) {
        Say(QString::fromLocal8Bit(e.what()));
    }
    return 2;
}
