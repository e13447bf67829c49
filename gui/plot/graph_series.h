// The plotted fields of the Graph window and their chart series, apart from
// the window's controls: the plotting pass AddRecordPoints, the replay of a
// whole recording ("Draw Graph") and the edits of the field list.
//
// Field i has a plot key, its catalogue entry (none for keys without one), a
// multiplier kept as text, and its series on the chart, all in one list;
// SeriesList (kit/shared_state.h) is a view of that list's series. A
// series keeps its points in ascending order of x; a point whose x equals
// existing x values goes after them.
//
// A null point stays in its series, counts and reads back as y = 0, but is
// not drawn: the chart holds it as a NaN (a gap in the line) carrying a
// payload of its own, which no catalogue value can produce.
#pragma once

#include "kestrix/decoder.h"
#include "kestrix/expression.h"
#include "kestrix/link_counts.h"
#include "kestrix/plot_fields.h"
#include "kestrix/stream_reader.h"
#include "kit/shared_state.h"

#include <QColor>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QCustomPlot;
class QCPAxis;
class QCPGraph;

namespace kestrix::gui {

class ChartAxis;

// The colour of the series at 1-based position n: entry n of the palette;
// from the 12th series on the palette starts over (12 -> entry 1).
extern const std::array<QColor, 11> SeriesPalette;
QColor SeriesColour(int n);

// Holds GraphBusy for its lifetime: one count up, and down again at its end,
// so that an inner guard never clears it under an outer one.
class GraphBusyGuard {
public:
    GraphBusyGuard();
    ~GraphBusyGuard();
    GraphBusyGuard(const GraphBusyGuard&) = delete;
    GraphBusyGuard& operator=(const GraphBusyGuard&) = delete;
};

// How a null point is stored in the chart, and how stored values read back.
double NullPointValue();
bool IsNullPoint(double storedValue);
inline double ReadBackValue(double storedValue)
{
    return IsNullPoint(storedValue) ? 0.0 : storedValue;
}

// Points of a series as the plotting rules see them.
int PointCount(const QCPGraph* series);
double PointX(const QCPGraph* series, int k);
double PointY(const QCPGraph* series, int k); // 0 for a null point
bool PointIsNull(const QCPGraph* series, int k);

// The times and values of a series' points, a null point as NaN (a hole):
// what the signal analysis takes.
void SeriesSamples(const QCPGraph* series, std::vector<double>& times, std::vector<double>& values);

// A multiplier as the field list keeps it: general format, up to 15
// significant digits, the locale's decimal separator; and read back.
QString MultiplierText(double value);
double MultiplierValue(const QString& text);

// A number never handed out before (a new revision of some points).
uint64_t NewPointsRevision();

// A series computed from another one, point by point at its times: named by
// what it does and its source's key ("d/dt Demo.altitude", "integral
// Demo.altitude", "avg 0.5 s Demo.theta", "lowpass 5 Hz Raw_meas.raw_accs_0",
// "abs Demo.phi"). The name is all a layout keeps of it.
struct DerivedRecipe {
    enum class Kind { Derivative, Integral, MovingAverage, LowPass, Absolute };
    Kind kind = Kind::Derivative;
    double parameter = 0; // seconds (moving average) or Hz (low-pass)
    QString source;       // the source series' key
};
QString DerivedName(const DerivedRecipe& recipe);
// The recipe a name stands for; none when it names no derived series.
std::optional<DerivedRecipe> ParseDerivedName(const QString& name);

class GraphSeries {
public:
    // `bottomAxis` is the chart's bottom axis; live passes scroll it.
    GraphSeries(QCustomPlot* chart, ChartAxis* bottomAxis);
    ~GraphSeries();
    GraphSeries(const GraphSeries&) = delete;
    GraphSeries& operator=(const GraphSeries&) = delete;

    // Read at every pass: whether the stream source is "live", and the width
    // of the live scroll window in seconds.
    std::function<bool()> liveSource = [] { return false; };
    std::function<double()> scrollTime = [] { return 10.0; };
    // While it says so, live passes leave the bottom axis where the operator
    // zoomed or panned it.
    std::function<bool()> scrollPaused = [] { return false; };
    // The link counts (Link.* keys) of a pass outside a replay: those of the
    // live stream. A replay counts the recording's packet numbers itself.
    std::function<LinkValues()> liveLink = [] { return LinkValues{}; };

    // The axes of lane `lane` (time, value): where that lane's series are
    // drawn. By default every lane is the chart's own axes.
    std::function<std::pair<QCPAxis*, QCPAxis*>(int lane)> laneAxes;
    // Called after series were made, removed or made anew (their chart
    // objects changed): whatever shows them (the lanes' legends) follows.
    std::function<void()> seriesChanged;

    int count() const { return int(fields_.size()); }
    const QString& key(int i) const { return fields_[std::size_t(i)].key; }
    // The lane series i is drawn in (0: the first).
    int lane(int i) const { return fields_[std::size_t(i)].lane; }
    // Moves series i to `lane`, with its colour, multiplier and points.
    void setLane(int i, int lane);
    // Renumbers the lanes of every series (`map` gives the new number of an
    // old one, -1 for a lane that went: its series are removed). Returns the
    // indices of the removed series, highest first.
    std::vector<int> renumberLanes(const std::function<int(int)>& map);
    // The earliest time of any point (series and XY pairs); none without.
    std::optional<double> firstTime() const;
    // The colour of series i; a colour set here stays with the field through
    // every redraw (else the colour of its position).
    QColor colour(int i) const;
    void setColour(int i, const QColor& colour);
    // The keys plotted in `lane`, in field order.
    std::vector<int> seriesInLane(int lane) const;
    const PlotField* entry(int i) const { return fields_[std::size_t(i)].entry; }
    const QString& multiplierText(int i) const { return fields_[std::size_t(i)].multiplierText; }
    void setMultiplierText(int i, const QString& text);
    QCPGraph* series(int i) const;

    // Appends a field with multiplier "1" and a new series coloured by its
    // position, in `lane`; returns its index. A key that names a derived
    // series (DerivedName) makes one; a key that is neither a plot key nor a
    // link key but reads as an expression plots that expression.
    int add(const QString& key, int lane = 0);
    // Whether series i is an expression or a derived series.
    bool isExpression(int i) const { return fields_[std::size_t(i)].expression != nullptr; }
    const std::optional<DerivedRecipe>& derived(int i) const { return fields_[std::size_t(i)].derived; }
    // Computes every derived series from its source's points (none where the
    // source is not plotted). `live`: the low-pass runs forward only.
    void recomputeDerived(bool live);

    // The pairs of the XY plots: for every pass with a time, the values of
    // two keys at that record (no multiplier). Collected by the same passes
    // and replays as the series, emptied with them.
    struct PairPoints {
        QString xKey;
        QString yKey;
        std::vector<double> t;
        std::vector<double> x;
        std::vector<double> y;
        uint64_t revision = 0;
    };
    int pairCount() const { return int(pairs_.size()); }
    const PairPoints& pair(int k) const { return pairs_[std::size_t(k)].points; }
    int addPair(const QString& xKey, const QString& yKey);
    void removePair(int k);
    void removeAllPairs();
    // Removes field k and its series; later series keep their colours.
    void remove(int k);
    void removeAll();
    // Deletes every point; fields, series and colours stay.
    void clearPoints();
    // Draws series k over all others (the field order is unchanged).
    void bringToFront(int k);

    // The plotting pass for the packet decoded last into Navdata. Throws
    // AxisRangeError when the live scroll window cannot be set; the points
    // are in place by then.
    void addRecordPoints();
    // Live, while no datagram comes: the points of the link fields alone at
    // `time` (the packet time the link has reached), so that a plotted
    // Link.rate falls to 0 in a silence. Nothing while GraphBusy, outside
    // "live" or without a link field; false then.
    bool addLinkPoints(double time, const LinkValues& link);

    // "Draw Graph" without its checks: new series coloured by position, every
    // packet of `stream` decoded into Navdata from offset 0 and plotted,
    // then the last point of every series with more than one removed. Gives
    // exactly the series of one pass per decode, computed in bulk.
    void drawStream(ByteSpan stream);
    // The same over a reader (a recording read on demand); the reader's
    // failure (StreamReadError) ends the pass, thrown to the caller.
    // `expectedRecords`, when known (the record index's count), lets every
    // series take its memory at once.
    void drawStream(StreamReader& stream, int32_t expectedRecords = 0);
    // The same, one addRecordPoints() per decode (for comparison, and where
    // passes scroll the bottom axis).
    void drawStreamPassByPass(ByteSpan stream);
    void drawStreamPassByPass(StreamReader& stream);

    // The range of the drawn values (null points and infinities left out) of
    // every series, false when there are none. Kept up to date as points are
    // added, so that the left axis' automatic range costs nothing per repaint.
    bool valueRange(double& lower, double& upper) const;
    // The same for series i alone.
    bool valueRange(int i, double& lower, double& upper) const;

    // What is known of the drawn values of one series.
    struct ValueRange {
        bool known = true; // false: to be scanned again
        bool any = false;
        double lower = 0;
        double upper = 0;
        // Changes with every change of the series' points.
        uint64_t revision = NewPointsRevision();
        void include(double v);
    };
    // The revision of series i's points (see ValueRange).
    uint64_t pointsRevision(int i) const;

private:
    struct Field {
        QString key;
        const PlotField* entry;
        std::optional<LinkKey> link; // a Link.* key (no catalogue entry)
        std::shared_ptr<const Expression> expression; // an expression series
        std::optional<DerivedRecipe> derived;           // a derived series
        QString multiplierText;
        QCPGraph* series;
        mutable ValueRange range;
        int lane = 0;
        std::optional<QColor> colour; // set by the operator or a layout
    };
    struct Pair {
        const PlotField* xEntry;
        std::optional<LinkKey> xLink;
        const PlotField* yEntry;
        std::optional<LinkKey> yLink;
        PairPoints points;
    };
    friend class SeriesListView;

    QCPGraph* newSeries(int position, int lane, const std::optional<QColor>& colour);
    void addPairPoints(double time, const NavdataState& state, const LinkValues& link);
    void clearPairs();
    void dropRepeatedPairPoints();
    void notifySeriesChanged();
    void rebuildSeries();
    void scrollBottomAxis(double time);
    void replayInBulk(StreamReader& stream, int32_t expectedRecords);
    bool plotsLink() const;

    const LinkValues* replayLink_ = nullptr; // during a replay: its counts
    QCustomPlot* chart_;
    ChartAxis* bottomAxis_;
    std::vector<Field> fields_;
    std::vector<Pair> pairs_;
};

} // namespace kestrix::gui
