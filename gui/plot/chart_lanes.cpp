/*
 * Splits one QCustomPlot into lanes stacked from top to bottom, each with its own axis rect. Kept
 * in step with model_, views_ holds one View per lane at the same index, and each lane is a time
 * lane, an XY plot, a spectrum or a spectrogram. Every operation first changes model_, then
 * inserts or drops the matching View, renumbers the series' lanes through series_, and lets layOut
 * rebuild the chart's layout grid. Before each replot, updateXy and updateSpectra recompute the XY
 * curves and the spectra from series_, caching by time range and points revision. The callbacks
 * installed on series_ capture this object, and the destructor removes them.
 */
#include "plot/chart_lanes.h"

#include "plot/chart_axis.h"
#include "plot/graph_series.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrix::gui {

namespace {

// How close to the gap between two lanes the mouse grabs their boundary.
constexpr int kBoundaryGrip = 3;
// From this many points on, an XY plot draws its line through fewer of them
// (XySimplifier) and without smoothing.
constexpr std::ptrdiff_t kXyDecimateFrom = 4096;

// A line through many points drawn through fewer: a point is left out when
// it lies within half a pixel of the segment that replaces it, and a segment
// replaces at most kXyRun points. Points that are not finite (gaps) stay.
class XySimplifier {
public:
    // `origin` and `cell` give the data value at pixel 0 and the data units per pixel on each
    // axis, so that every point can be measured in pixels.
    XySimplifier(QVector<QCPCurveData>& out, const double origin[2], const double cell[2])
        : out_(out), origin_{origin[0], origin[1]}, cell_{cell[0], cell[1]}
    {
    }

    void add(std::ptrdiff_t k, double x, double y)
    {
        // A point that is not finite ends the current run (its last pending point is kept) and
        // goes into the output itself, so no kept segment spans the gap. The next finite point
        // then starts a new anchor.
        if (!std::isfinite(x) || !std::isfinite(y)) {
            finish();
            out_.append(QCPCurveData(double(k), x, y));
            return;
        }
        const Point c{k, x, y, (x - origin_[0]) / cell_[0], (y - origin_[1]) / cell_[1]};
        if (!hasAnchor_) {
            keep(c);
            return;
        }
        // If the run is full, or a segment from the anchor to c would pass more than half a pixel
        // from a pending point, the last pending point is kept and becomes the new anchor; c then
        // starts the next run.
        if (run_ > 0 && (run_ == kXyRun || !coveredBy(c))) {
            keep(pending_[run_ - 1]);
        }
        pending_[run_++] = c;
    }

    // Keeps the last point seen; a gap or the end.
    void finish()
    {
        if (run_ > 0) {
            keep(pending_[run_ - 1]);
        }
        // With no anchor left, the next finite point is kept as it stands, so the first point
        // after a gap or a start always survives.
        hasAnchor_ = false;
    }

private:
    // The cap on a run also bounds the cost of coveredBy, which checks every pending point against
    // each new one.
    static constexpr int kXyRun = 16;
    struct Point {
        std::ptrdiff_t k = 0;
        double x = 0, y = 0;   // data
        double px = 0, py = 0; // pixels
    };

    void keep(const Point& p)
    {
        out_.append(QCPCurveData(double(p.k), p.x, p.y));
        anchor_ = p;
        hasAnchor_ = true;
        run_ = 0;
    }

    // Whether every pending point lies within half a pixel of the segment
    // from the anchor to `c`.
    bool coveredBy(const Point& c) const
    {
        const double dx = c.px - anchor_.px;
        const double dy = c.py - anchor_.py;
        const double len2 = dx * dx + dy * dy;
        for (int i = 0; i < run_; ++i) {
            double ex = pending_[i].px - anchor_.px;
            double ey = pending_[i].py - anchor_.py;
            // For a non-zero segment the point is projected onto it, clamped to its ends. For a
            // zero-length one the distance to the anchor is used.
            if (len2 > 0) {
                const double t = std::clamp((ex * dx + ey * dy) / len2, 0.0, 1.0);
                ex -= t * dx;
                ey -= t * dy;
            }
            // 0.25 is half a pixel squared. With the anchor at (0,0) and c at (10,0), a pending
            // point at (5,0.4) lies 0.16 away and is covered; one at (5,0.6) lies 0.36 away and is
            // not.
            if (ex * ex + ey * ey > 0.25) {
                return false;
            }
        }
        return true;
    }

    QVector<QCPCurveData>& out_;
    double origin_[2];
    double cell_[2];
    Point anchor_;
    bool hasAnchor_ = false;
    Point pending_[kXyRun] = {};
    int run_ = 0;
};

QString Number(double v)
{
    // Six significant digits, as the lane descriptions show their ranges.
    return QString::number(v, 'g', 6);
}


const Spectrum& NoSpectrum()
{
    // A single empty spectrum, so that spectrum() can return a reference for a lane that has not
    // computed one.
    static const Spectrum none;
    return none;
}

} // namespace

qint64 LiveClockMs()
{
    // A monotonic clock started by its first call, so that call returns about 0. It only times the
    // pauses between live spectra.
    static QElapsedTimer clock;
    if (!clock.isValid()) {
        clock.start();
    }
    return clock.elapsed();
}

ChartLanes::ChartLanes(QCustomPlot* chart, GraphSeries* series, ChartAxis* timeAxis, ChartAxis* firstValueAxis)
    : QObject(chart), chart_(chart), series_(series), timeAxis_(timeAxis), valueAxis0_(firstValueAxis)
{
    chart_->setAutoAddPlottableToLegend(false);
    // The margin group lines up the left and right margins of every lane, so their plot areas
    // share the same x pixels.
    margins_ = new QCPMarginGroup(chart_);
    chart_->axisRect()->setMarginGroup(QCP::msLeft | QCP::msRight, margins_);
    // Lane 0 is the chart's own axis rect with the value axis passed in; every other lane gets a
    // new rect.
    View first;
    first.rect = chart_->axisRect();
    first.value = valueAxis0_;
    views_.push_back(first);
    // Lanes outside the range fall back to the chart's own x and y axes (see keyAxis and
    // valueAxis).
    series_->laneAxes = [this](int lane) { return std::make_pair(keyAxis(lane), valueAxis(lane)); };
    series_->seriesChanged = [this] {
        updateLegends();
        updateAccess();
    };
    // The union of the value ranges of every series in the lane; false when no series in it
    // reports a range, which leaves lower and upper untouched.
    valueRangeOf = [this](int lane, double& lower, double& upper) {
        bool any = false;
        for (int i : series_->seriesInLane(lane)) {
            double lo = 0;
            double hi = 0;
            if (series_->valueRange(i, lo, hi)) {
                lower = any ? std::min(lower, lo) : lo;
                upper = any ? std::max(upper, hi) : hi;
                any = true;
            }
        }
        return any;
    };
    // Every lane shows the first lane's time range, whoever set it.
    connect(chart_->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] { syncTime(); });
    // The XY plots follow the view; after the axes' own updates (connected
    // earlier), before the axes of the XY lanes bring their ranges up to date.
    connect(chart_, &QCustomPlot::beforeReplot, this, [this] {
        updateXy();
        updateSpectra();
    });
    spectraDue_ = new QTimer(this);
    spectraDue_->setSingleShot(true);
    // A queued replot runs updateSpectra again, which computes the spectra that were held back
    // while live.
    connect(spectraDue_, &QTimer::timeout, this, [this] { chart_->replot(QCustomPlot::rpQueuedReplot); });
    updateAccess();
}

ChartLanes::~ChartLanes()
{
    // The callbacks on series_ capture this object, so they are removed before it goes.
    if (series_) {
        series_->laneAxes = nullptr;
        series_->seriesChanged = nullptr;
    }
}

QCPAxisRect* ChartLanes::rect(int lane) const
{
    // at() throws for a lane out of range. The axis getters below test the range first.
    return views_.at(std::size_t(lane)).rect;
}

QCPAxis* ChartLanes::keyAxis(int lane) const
{
    if (lane < 0 || lane >= count()) {
        return chart_->xAxis;
    }
    return rect(lane)->axis(QCPAxis::atBottom);
}

QCPAxis* ChartLanes::valueAxis(int lane) const
{
    if (lane < 0 || lane >= count()) {
        return chart_->yAxis;
    }
    return rect(lane)->axis(QCPAxis::atLeft);
}

ChartAxis* ChartLanes::valueChartAxis(int lane) const
{
    return lane >= 0 && lane < count() ? views_[std::size_t(lane)].value : nullptr;
}

ChartAxis* ChartLanes::xChartAxis(int lane) const
{
    return lane >= 0 && lane < count() ? views_[std::size_t(lane)].x : nullptr;
}

int ChartLanes::laneAt(QPoint pos) const
{
    for (int i = 0; i < count(); ++i) {
        if (rect(i)->rect().contains(pos)) {
            return i;
        }
    }
    return -1;
}

int ChartLanes::laneOfAxis(const QCPAxis* axis) const
{
    for (int i = 0; i < count(); ++i) {
        // A null axis matches no lane and gives -1.
        if (axis && axis->axisRect() == rect(i)) {
            return i;
        }
    }
    return -1;
}

int ChartLanes::laneOfRect(const QCPAxisRect* r) const
{
    for (int i = 0; i < count(); ++i) {
        if (rect(i) == r) {
            return i;
        }
    }
    return -1;
}

int ChartLanes::bottomTimeLane() const
{
    // The last lane whose time labels layOut shows; -1 when the model counts no lane sharing time.
    return model_.sharedTimeCount() - 1;
}

int ChartLanes::xyOrdinal(int lane) const
{
    // Counts the XY lanes above `lane`, which is its index among series_'s pairs. With lanes time,
    // XY, spectrum, XY, lane 3 gives 1.
    int k = 0;
    for (int i = 0; i < lane; ++i) {
        k += model_.lane(i).kind == LaneModel::Kind::Xy;
    }
    return k;
}

// ------------------------------------------------------------ views

QCPAxisRect* ChartLanes::newRect()
{
    // Left and bottom axes only, their margins lined up with every lane's.
    auto* rect = new QCPAxisRect(chart_, true);
    // The rect is built with all four axes; the top and right ones are hidden.
    rect->axis(QCPAxis::atTop)->setVisible(false);
    rect->axis(QCPAxis::atRight)->setVisible(false);
    rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins_);
    for (QCPAxis::AxisType t : {QCPAxis::atBottom, QCPAxis::atLeft}) {
        rect->axis(t)->setTickLabelFont(chart_->xAxis->tickLabelFont());
    }
    return rect;
}

ChartLanes::View ChartLanes::makeTimeView()
{
    View v;
    v.rect = newRect();
    // The look of the first lane's axes.
    for (QCPAxis::AxisType t : {QCPAxis::atBottom, QCPAxis::atLeft}) {
        QCPAxis* from = chart_->axisRect()->axis(t);
        QCPAxis* to = v.rect->axis(t);
        to->setTickLabelFont(from->tickLabelFont());
        to->setBasePen(from->basePen());
        to->grid()->setPen(from->grid()->pen());
    }
    // The new time lane starts at the chart's time range and shares its ticker, so every lane's
    // time labels read alike.
    v.rect->axis(QCPAxis::atBottom)->setRange(chart_->xAxis->range());
    v.rect->axis(QCPAxis::atBottom)->setTicker(chart_->xAxis->ticker()); // the same time labels
    v.value = new ChartAxis(chart_, v.rect->axis(QCPAxis::atLeft));
    QCPAxisRect* r = v.rect;
    // The rect is captured rather than the lane index, because lanes are renumbered when others
    // are inserted or removed. The lane is looked up when the range is asked for.
    v.value->dataRange = [this, r](double& lower, double& upper) {
        const int lane = laneOfRect(r);
        return lane >= 0 && valueRangeOf && valueRangeOf(lane, lower, upper);
    };
    return v;
}

ChartLanes::View ChartLanes::makeSpectrumView()
{
    View v;
    v.rect = newRect();
    QCPAxis* x = v.rect->axis(QCPAxis::atBottom);
    QCPAxis* y = v.rect->axis(QCPAxis::atLeft);
    v.spectrum = new QCPGraph(x, y);
    v.spectrum->setPen(QPen(QColor(120, 0, 140)));
    v.spectrum->setAdaptiveSampling(true);
    QCPAxisRect* r = v.rect;
    v.x = new ChartAxis(chart_, x);
    v.value = new ChartAxis(chart_, y);
    // Both axes follow what the lane draws (the spectrum and the kept ones).
    const auto range = [this, r](bool frequency, double& lower, double& upper) {
        const int lane = laneOfRect(r);
        if (lane < 0) {
            return false;
        }
        const View& view = views_[std::size_t(lane)];
        bool any = false;
        // The kept spectra and the live one together set both axes. A graph with no points, or
        // with an infinite bound, is skipped.
        std::vector<QCPGraph*> graphs = view.kept;
        graphs.push_back(view.spectrum);
        for (QCPGraph* g : graphs) {
            bool found = false;
            const QCPRange gr = frequency ? g->getKeyRange(found) : g->getValueRange(found);
            if (!found || !std::isfinite(gr.lower) || !std::isfinite(gr.upper)) {
                continue;
            }
            lower = any ? std::min(lower, gr.lower) : gr.lower;
            upper = any ? std::max(upper, gr.upper) : gr.upper;
            any = true;
        }
        return any;
    };
    v.x->dataRange = [range](double& lower, double& upper) { return range(true, lower, upper); };
    v.value->dataRange = [range](double& lower, double& upper) { return range(false, lower, upper); };
    return v;
}

ChartLanes::View ChartLanes::makeSpectrogramView()
{
    // A spectrogram is built on a time view, so it shares the time axis and its range with the
    // time lanes.
    View v = makeTimeView();
    QCPAxis* x = v.rect->axis(QCPAxis::atBottom);
    QCPAxis* y = v.rect->axis(QCPAxis::atLeft);
    y->setLabel(QStringLiteral("Hz"));
    v.map = new QCPColorMap(x, y);
    v.map->setInterpolate(false);
    v.map->setTightBoundary(true);
    v.scale = new QCPColorScale(chart_);
    v.scale->setType(QCPAxis::atRight);
    v.scale->setBarWidth(8);
    v.scale->axis()->setLabel(QStringLiteral("dB"));
    v.scale->axis()->setTickLabelFont(chart_->xAxis->tickLabelFont());
    QCPColorGradient gradient(QCPColorGradient::gpThermal);
    gradient.setNanHandling(QCPColorGradient::nhTransparent); // holes stay empty
    v.scale->setGradient(gradient);
    // The scale stands at the lane's right edge, over its full height.
    v.rect->insetLayout()->addElement(v.scale, QRectF(0.94, 0.0, 0.06, 1.0));
    v.map->setColorScale(v.scale);
    // The frequency axis follows the grid.
    QCPAxisRect* r = v.rect;
    v.value->dataRange = [this, r](double& lower, double& upper) {
        const int lane = laneOfRect(r);
        // The frequency axis spans 0 up to the grid's highest frequency; with no grid, or none
        // computed yet, the axis gets no data range.
        if (lane < 0 || !views_[std::size_t(lane)].grid || views_[std::size_t(lane)].grid->frequencies.empty()) {
            return false;
        }
        lower = 0;
        upper = views_[std::size_t(lane)].grid->frequencies.back();
        return true;
    };
    return v;
}

ChartLanes::View ChartLanes::makeXyView()
{
    View v;
    v.rect = newRect();
    QCPAxis* x = v.rect->axis(QCPAxis::atBottom);
    QCPAxis* y = v.rect->axis(QCPAxis::atLeft);
    v.curve = new QCPCurve(x, y);
    v.curve->setPen(QPen(QColor(0, 70, 160)));
    // A scatter skip of 0 draws every mark.
    v.curve->setScatterSkip(0);
    const QColor markColour[2] = {QColor(150, 150, 150), QColor(0, 0, 0)};
    for (int m = 0; m < 2; ++m) {
        // Mark 0 (grey) shows the crosshair's time and mark 1 (black) the record shown, in the
        // order setXyMarks takes them.
        v.marks[m] = new QCPCurve(x, y);
        v.marks[m]->setLineStyle(QCPCurve::lsNone);
        v.marks[m]->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, markColour[m], markColour[m], 7));
        v.marks[m]->setSelectable(QCP::stNone);
    }
    QCPAxisRect* r = v.rect;
    v.x = new ChartAxis(chart_, x);
    v.value = new ChartAxis(chart_, y);
    v.x->dataRange = [this, r](double& lower, double& upper) {
        const int lane = laneOfRect(r);
        // xr and yr are filled by updateXy; until a finite point is seen (`any`), the lane reports
        // no data range.
        if (lane < 0 || !views_[std::size_t(lane)].any) {
            return false;
        }
        lower = views_[std::size_t(lane)].xr[0];
        upper = views_[std::size_t(lane)].xr[1];
        return true;
    };
    v.value->dataRange = [this, r](double& lower, double& upper) {
        const int lane = laneOfRect(r);
        if (lane < 0 || !views_[std::size_t(lane)].any) {
            return false;
        }
        lower = views_[std::size_t(lane)].yr[0];
        upper = views_[std::size_t(lane)].yr[1];
        return true;
    };
    return v;
}

void ChartLanes::dropView(View& v)
{
    if (v.legend) {
        // The legend is removed through the inset layout that holds it.
        v.rect->insetLayout()->remove(v.legend);
        v.legend = nullptr;
    }
    for (QCPCurve* c : {v.curve, v.marks[0], v.marks[1]}) {
        if (c) {
            chart_->removePlottable(c);
        }
    }
    for (QCPGraph* g : v.kept) {
        chart_->removePlottable(g);
    }
    if (v.spectrum) {
        chart_->removePlottable(v.spectrum);
    }
    if (v.map) {
        chart_->removePlottable(v.map);
    }
    if (v.scale) {
        v.rect->insetLayout()->remove(v.scale);
    }
    delete v.value;
    delete v.x;
    delete v.access;
    // QCPLayout::remove also deletes the rect and the axes on it, which is why the plottables and
    // the ChartAxis objects go first.
    chart_->plotLayout()->remove(v.rect);
    // The emptied View keeps no dangling pointers before it is erased from views_.
    v = {};
}

// ------------------------------------------------------------ operations

int ChartLanes::addTimeLane(int after)
{
    // The model refuses with -1; it chooses the index, and the view is inserted at that same
    // index.
    const int at = model_.addTimeLane(after);
    if (at < 0) {
        return -1;
    }
    views_.insert(views_.begin() + at, makeTimeView());
    // Series in lanes at or after the new one move down, so each keeps the lane it had.
    series_->renumberLanes([at](int lane) { return LaneModel::laneAfterInsertion(lane, at); });
    layOut();
    return at;
}

int ChartLanes::addXyLane(const QString& xKey, const QString& yKey)
{
    const int at = model_.addXyLane(xKey.toStdString(), yKey.toStdString());
    if (at < 0) {
        return -1;
    }
    // The pair is added in step with the appended view, so xyOrdinal finds it.
    series_->addPair(xKey, yKey);
    views_.push_back(makeXyView());
    views_.back().rect->axis(QCPAxis::atBottom)->setLabel(xKey);
    views_.back().rect->axis(QCPAxis::atLeft)->setLabel(yKey);
    layOut();
    return at;
}

int ChartLanes::addSpectrumLane(const QString& key)
{
    const int at = model_.addSpectrumLane(key.toStdString());
    if (at < 0) {
        return -1;
    }
    views_.push_back(makeSpectrumView());
    layOut();
    return at;
}

int ChartLanes::addSpectrogramLane(const QString& key)
{
    const int at = model_.addSpectrogramLane(key.toStdString());
    if (at < 0) {
        return -1;
    }
    views_.insert(views_.begin() + at, makeSpectrogramView());
    // The series keep their time lanes; lanes after it move down.
    series_->renumberLanes([at](int lane) { return LaneModel::laneAfterInsertion(lane, at); });
    layOut();
    return at;
}

std::optional<std::vector<int>> ChartLanes::removeLane(int lane)
{
    // A lane out of range is refused, and so is the only time lane left.
    if (lane < 0 || lane >= count() || (isTime(lane) && model_.timeLaneCount() <= 1)) {
        return std::nullopt;
    }
    std::vector<int> removed;
    if (!isTime(lane)) {
        if (kind(lane) == LaneModel::Kind::Xy) {
            // The pair is removed before model_.remove, because xyOrdinal counts the XY lanes in
            // model_.
            series_->removePair(xyOrdinal(lane));
        }
        model_.remove(lane);
        dropView(views_[std::size_t(lane)]);
        views_.erase(views_.begin() + lane);
        layOut();
        // Removing a lane that is not a time lane removes no series, so the list comes back empty.
        return removed;
    }
    // Its series go with it.
    removed = series_->renumberLanes([lane](int l) { return l == lane ? -1 : l; });
    int dropped = lane;
    if (lane == 0) {
        // The first lane holds the chart's own axes, which the window's axis
        // rules and dialogs keep: the second lane's series move up into it,
        // with its height, and the second lane's view goes instead.
        for (int i : series_->seriesInLane(1)) {
            series_->setLane(i, 0);
        }
        model_.lane(0).share = model_.lane(1).share;
        if (ChartAxis* from = views_[1].value) {
            ChartAxis* to = views_[0].value;
            const bool autoMin = from->automaticMinimum();
            const bool autoMax = from->automaticMaximum();
            const double lo = from->minimum();
            const double hi = from->maximum();
            to->setAutomatic(true);
            // The second lane's fixed ends are copied only when at least one end was not
            // automatic; otherwise the first lane's axis stays fully automatic.
            if (!autoMin || !autoMax) {
                to->setAutomatic(false);
                // The order of the two setters keeps the minimum from passing the maximum midway.
                // With the axis at 0..10 and new ends 20..30, the maximum is set first.
                if (lo > to->maximum()) {
                    to->setMaximum(hi);
                    to->setMinimum(lo);
                } else {
                    to->setMinimum(lo);
                    to->setMaximum(hi);
                }
                to->setAutomaticMinimum(autoMin);
                to->setAutomaticMaximum(autoMax);
            }
        }
        dropped = 1;
    }
    model_.remove(dropped);
    dropView(views_[std::size_t(dropped)]);
    views_.erase(views_.begin() + dropped);
    // Lanes after the dropped one move up by one.
    series_->renumberLanes([dropped](int l) { return LaneModel::laneAfterRemoval(l, dropped); });
    layOut();
    return removed;
}

void ChartLanes::moveSeries(int i, int lane)
{
    // A series can move only into a time lane, and only to a lane other than its own.
    if (!isTime(lane) || i < 0 || i >= series_->count() || series_->lane(i) == lane) {
        return;
    }
    series_->setLane(i, lane);
    layOut();
}

void ChartLanes::reset()
{
    // Removes from the bottom, so lane 0 and the chart's own axes stay.
    while (count() > 1) {
        removeLane(count() - 1);
    }
    model_.reset();
    series_->removeAllPairs();
    layOut();
}

int ChartLanes::moveBoundary(int lane, int delta)
{
    int total = 0;
    for (int i = 0; i < count(); ++i) {
        // The outer heights of all lanes are the total that the model shares out among them.
        total += rect(i)->outerRect().height();
    }
    const int moved = model_.moveBoundary(lane, delta, total);
    if (moved != 0) {
        layOut();
    }
    return moved;
}

int ChartLanes::boundaryAt(QPoint pos) const
{
    for (int i = 0; i + 1 < count(); ++i) {
        const int below = rect(i)->outerRect().bottom();
        const int above = rect(i + 1)->outerRect().top();
        // The band between one lane's bottom and the next one's top, widened by kBoundaryGrip on
        // each side. With a bottom at 200 and a top at 204, y from 197 to 207 grabs boundary 0.
        if (pos.y() >= std::min(below, above) - kBoundaryGrip && pos.y() <= std::max(below, above) + kBoundaryGrip) {
            return i;
        }
    }
    return -1;
}

// ------------------------------------------------------------ layout

void ChartLanes::layOut()
{
    QCPLayoutGrid* grid = chart_->plotLayout();
    // Out of the grid (a new lane is not in it yet), then back in order.
    for (int k = 0; k < grid->elementCount(); ++k) {
        if (QCPLayoutElement* e = grid->elementAt(k)) {
            // take() leaves the element alive and its cell empty, so elementCount does not change
            // while this loop runs.
            grid->take(e);
        }
    }
    // simplify drops the emptied rows, so the lanes are added back from row 0 in lane order.
    grid->simplify();
    for (int i = 0; i < count(); ++i) {
        grid->addElement(i, 0, rect(i));
    }
    QList<double> stretch;
    for (int i = 0; i < count(); ++i) {
        stretch << model_.lane(i).share;
        // A minimum height applies only when there are several lanes, so that one lane cannot be
        // squeezed away.
        rect(i)->setMinimumSize(0, count() > 1 ? LaneModel::kMinLaneHeight : 0);
    }
    grid->setRowStretchFactors(stretch);
    // Only the lowest time lane shows the time labels.
    const int bottom = bottomTimeLane();
    for (int i = 0; i < count(); ++i) {
        if (sharesTime(i)) {
            keyAxis(i)->setTickLabels(i == bottom);
        }
    }
    for (int i = 0; i < series_->count(); ++i) {
        // Every series is clamped into the range of time-lane indices, so none points past the
        // lanes left.
        series_->setLane(i, std::clamp(series_->lane(i), 0, std::max(0, model_.timeLaneCount() - 1)));
    }
    syncTime();
    updateLegends();
    updateAccess();
    chart_->replot(QCustomPlot::rpQueuedReplot);
    emit changed();
}

void ChartLanes::syncTime()
{
    const QCPRange t = chart_->xAxis->range();
    // Lane 0's key axis is the chart's xAxis itself, so copying starts at lane 1.
    for (int i = 1; i < count(); ++i) {
        if (sharesTime(i)) {
            keyAxis(i)->setRange(t);
        }
    }
}

void ChartLanes::updateLegends()
{
    for (int i = 0; i < count(); ++i) {
        View& v = views_[std::size_t(i)];
        if (kind(i) == LaneModel::Kind::Spectrum) {
            // A spectrum lane's legend belongs to keepSpectrum and clearKeptSpectra.
            continue; // its legend lists the kept spectra
        }
        if (v.legend) {
            v.rect->insetLayout()->remove(v.legend);
            v.legend = nullptr;
        }
        // A legend appears only on time lanes holding series, and with a single lane only when
        // legendAlways is set.
        if (!isTime(i) || (count() < 2 && !legendAlways)) {
            continue;
        }
        const std::vector<int> in = series_->seriesInLane(i);
        if (in.empty()) {
            continue;
        }
        auto* legend = new QCPLegend;
        v.rect->insetLayout()->addElement(legend, Qt::AlignTop | Qt::AlignLeft);
        legend->setLayer(QStringLiteral("legend"));
        QFont f = chart_->font();
        // One point smaller than the chart's font, but never below 6.
        f.setPointSizeF(std::max(6.0, f.pointSizeF() - 1));
        legend->setFont(f);
        legend->setBrush(QBrush(QColor(255, 255, 255, 200)));
        legend->setBorderPen(QPen(QColor(180, 180, 180)));
        legend->setIconSize(12, 8);
        legend->setRowSpacing(0);
        legend->setMargins(QMargins(3, 2, 3, 2));
        legend->setSelectableParts(QCPLegend::spNone);
        for (int k : in) {
            auto* item = new QCPPlottableLegendItem(legend, series_->series(k));
            item->setSelectable(false);
            legend->addItem(item);
        }
        v.legend = legend;
    }
}

void ChartLanes::updateAccess()
{
    for (int i = 0; i < count(); ++i) {
        View& v = views_[std::size_t(i)];
        if (!v.access) {
            // No widget stands for a lane: an invisible child does, so that the
            // lanes can be read over the accessibility bus.
            v.access = new QWidget(chart_);
            v.access->setAttribute(Qt::WA_TransparentForMouseEvents);
            v.access->setFocusPolicy(Qt::NoFocus);
            // A zero-sized widget that takes no mouse events or focus; it only carries the lane's
            // accessible name and description.
            v.access->resize(0, 0);
            v.access->show();
        }
        // Set only when they change: this runs before every replot.
        const QString name = QStringLiteral("lane %1").arg(i + 1);
        const QString text = description(i);
        // Lanes are numbered from 1 in these names.
        if (v.access->accessibleName() != name) {
            v.access->setObjectName(QStringLiteral("Lane%1").arg(i + 1));
            v.access->setAccessibleName(name);
        }
        if (v.access->accessibleDescription() != text) {
            v.access->setAccessibleDescription(text);
        }
    }
}

// ------------------------------------------------------------ XY plots

void ChartLanes::updateXy()
{
    // With no xyTimeRange set, every point counts.
    const ViewRange time = xyTimeRange ? xyTimeRange() : ViewRange{-HUGE_VAL, HUGE_VAL};
    for (int lane = 0; lane < count(); ++lane) {
        if (kind(lane) != LaneModel::Kind::Xy) {
            continue;
        }
        View& v = views_[std::size_t(lane)];
        const GraphSeries::PairPoints& p = series_->pair(xyOrdinal(lane));
        // The binary searches need p.t in rising order. They select the points whose times lie
        // within the range, ends included.
        const auto from = std::lower_bound(p.t.begin(), p.t.end(), time.lower) - p.t.begin();
        const auto to = std::upper_bound(p.t.begin(), p.t.end(), time.upper) - p.t.begin();
        v.any = false;
        for (auto k = from; k < to; ++k) {
            const double x = p.x[std::size_t(k)];
            const double y = p.y[std::size_t(k)];
            // Only finite points widen the ranges; the XY axes then follow these ranges through
            // their dataRange.
            if (!std::isfinite(x) || !std::isfinite(y)) {
                continue;
            }
            if (!v.any) {
                v.xr[0] = v.xr[1] = x;
                v.yr[0] = v.yr[1] = y;
                v.any = true;
            } else {
                v.xr[0] = std::min(v.xr[0], x);
                v.xr[1] = std::max(v.xr[1], x);
                v.yr[0] = std::min(v.yr[0], y);
                v.yr[1] = std::max(v.yr[1], y);
            }
        }
        // Many points (a long flight): the line is drawn through fewer of
        // them, none of those left out lying more than half a pixel off it.
        // The axes' ranges as they will be shown (automatic ends follow the
        // ranges just found) give the pixel.
        const std::ptrdiff_t n = std::max<std::ptrdiff_t>(0, to - from);
        double cell[2] = {0, 0};
        double origin[2] = {0, 0};
        // Thinning applies only above kXyDecimateFrom points and once the rect has a size. `cell`
        // is the data units per pixel of the axes' shown ranges.
        if (n > kXyDecimateFrom && v.rect->width() > 0 && v.rect->height() > 0) {
            origin[0] = v.x->minimum();
            origin[1] = v.value->minimum();
            cell[0] = (v.x->maximum() - origin[0]) / v.rect->width();
            cell[1] = (v.value->maximum() - origin[1]) / v.rect->height();
        }
        // A zero or non-finite cell (an empty range on an axis) turns thinning off, and every
        // point is drawn.
        const bool decimate = cell[0] > 0 && cell[1] > 0 && std::isfinite(cell[0]) && std::isfinite(cell[1]);
        // Smoothing the edges of that many short segments costs more than
        // the whole rest of a replot, and on so dense a line it shows little.
        v.curve->setAntialiased(n <= kXyDecimateFrom);
        QVector<QCPCurveData> data;
        if (!decimate) {
            data.reserve(qsizetype(n));
            for (auto k = from; k < to; ++k) {
                // The sample index is the curve's sort key, so the curve follows the samples in
                // time order, not in x order.
                data.append(QCPCurveData(double(k), p.x[std::size_t(k)], p.y[std::size_t(k)]));
            }
        } else {
            XySimplifier line(data, origin, cell);
            for (auto k = from; k < to; ++k) {
                line.add(k, p.x[std::size_t(k)], p.y[std::size_t(k)]);
            }
            line.finish();
        }
        v.curve->data()->set(data, true);
        for (int m = 0; m < 2; ++m) {
            QVector<QCPCurveData> mark;
            if (marks_[m] && !p.t.empty()) {
                // The mark sits on the last sample at or before its time. A mark time before the
                // first sample shows no mark.
                const auto at = std::upper_bound(p.t.begin(), p.t.end(), *marks_[m]) - p.t.begin();
                if (at > 0) {
                    const std::size_t k = std::size_t(at - 1);
                    mark.append(QCPCurveData(0, p.x[k], p.y[k]));
                }
            }
            v.marks[m]->data()->set(mark, true);
        }
    }
}

void ChartLanes::setXyMarks(std::optional<double> crosshair, std::optional<double> shown)
{
    if (marks_[0] == crosshair && marks_[1] == shown) {
        return;
    }
    marks_[0] = crosshair;
    marks_[1] = shown;
    // Replots only when some lane is not a time lane; the marks change nothing in time lanes.
    if (model_.timeLaneCount() < count()) {
        chart_->replot(QCustomPlot::rpQueuedReplot);
    }
}

int ChartLanes::xyPointCount(int lane) const
{
    // This counts the points left after thinning, not the samples in the time range.
    return kind(lane) != LaneModel::Kind::Xy ? 0 : views_.at(std::size_t(lane)).curve->dataCount();
}

std::pair<double, double> ChartLanes::xyPoint(int lane, int k) const
{
    const auto d = views_.at(std::size_t(lane)).curve->data()->at(k);
    return {d->key, d->value};
}

// ------------------------------------------------------------ spectra

bool ChartLanes::sourcePoints(const std::string& key, std::vector<double>& times, std::vector<double>& values,
                              uint64_t& revision) const
{
    const QString k = QString::fromStdString(key);
    for (int i = 0; i < series_->count(); ++i) {
        // The first series with the key is used. Its points revision lets updateSpectra tell
        // whether the data changed.
        if (series_->key(i) != k) {
            continue;
        }
        SeriesSamples(series_->series(i), times, values);
        revision = series_->pointsRevision(i);
        return true;
    }
    return false;
}

QString ChartLanes::spectrumUnit(const View& v) const
{
    if (v.decibels) {
        return QStringLiteral("dB");
    }
    // Decibels take precedence over the amplitude choice in the unit label.
    return v.amplitude ? QStringLiteral("units") : QStringLiteral("units\u00b2/Hz");
}

void ChartLanes::updateSpectra()
{
    const ViewRange spectrumTime = xyTimeRange ? xyTimeRange() : ViewRange{-HUGE_VAL, HUGE_VAL};
    bool pending = false;
    for (int lane = 0; lane < count(); ++lane) {
        View& v = views_[std::size_t(lane)];
        const LaneModel::Kind k = kind(lane);
        if (k != LaneModel::Kind::Spectrum && k != LaneModel::Kind::Spectrogram) {
            continue;
        }
        std::vector<double> times;
        std::vector<double> values;
        uint64_t revision = 0;
        const bool found = sourcePoints(model_.lane(lane).xKey, times, values, revision);
        // A spectrogram lies on the time axis: it shows the visible time; a
        // spectrum the cursors' interval, else the visible time.
        const ViewRange time = k == LaneModel::Kind::Spectrogram
                                   ? ViewRange{chart_->xAxis->range().lower, chart_->xAxis->range().upper}
                                   : spectrumTime;
        // A spectrogram gets one column per two pixels of lane width, at least 16; a lane 600
        // pixels wide gets 300. Spectra do not use columns.
        const int columns = k == LaneModel::Kind::Spectrogram ? std::max(16, rect(lane)->width() / 2) : 0;
        // Nothing is computed again while the range, the points revision and the column count all
        // match the last run. A computedAt of -1 forces a new run.
        if (v.computedAt >= 0 && v.from == time.lower && v.to == time.upper && v.revision == revision &&
            v.columns == columns) {
            continue;
        }
        // Live: at most a few spectra a second; the next replot after the
        // pause brings it up to date.
        if (live() && v.computedAt >= 0 && LiveClockMs() - v.computedAt < kLiveSpectrumMs) {
            pending = true;
            continue;
        }
        v.from = time.lower;
        v.to = time.upper;
        v.revision = revision;
        v.columns = columns;
        v.computedAt = LiveClockMs();
        SpectrumOptions options;
        options.scale = v.amplitude ? SpectrumScale::Amplitude : SpectrumScale::Density;
        options.decibels = v.decibels;
        if (k == LaneModel::Kind::Spectrum) {
            v.result = std::make_shared<Spectrum>(found ? SeriesSpectrum(times, values, time.lower, time.upper, options)
                                                        : Spectrum{});
            v.peaks = FindPeaks(*v.result, 5);
            QVector<double> f(v.result->frequencies.begin(), v.result->frequencies.end());
            QVector<double> l(v.result->values.begin(), v.result->values.end());
            v.spectrum->setData(f, l, true);
            v.spectrum->setName(QString::fromStdString(model_.lane(lane).xKey));
            v.rect->axis(QCPAxis::atLeft)->setLabel(spectrumUnit(v));
            v.rect->axis(QCPAxis::atBottom)->setLabel(QStringLiteral("Hz   ") + peakLine(lane));
        } else {
            // Short segments: a column every 0.64 s at 200 Hz, where the
            // default would blur 5 s into one.
            options.decibels = true;
            // kMinSegment sets the short segment described above; decibels are forced, whatever
            // the lane's own setting.
            options.segment = kMinSegment;
            v.grid = std::make_shared<Spectrogram>(
                found ? SeriesSpectrogram(times, values, time.lower, time.upper, options, std::size_t(columns))
                      : Spectrogram{});
            const Spectrogram& g = *v.grid;
            const int nx = int(g.columns());
            const int ny = int(g.frequencies.size());
            if (nx > 0 && ny > 0) {
                v.map->data()->setSize(nx, ny);
                v.map->data()->setRange(QCPRange(g.times.front(), g.times.back()),
                                        QCPRange(g.frequencies.front(), g.frequencies.back()));
                for (int c = 0; c < nx; ++c) {
                    for (int b = 0; b < ny; ++b) {
                        // Values are stored column by column: cell (c, b) is at c times the number
                        // of frequencies, plus b.
                        v.map->data()->setCell(c, b, g.values[std::size_t(c) * std::size_t(ny) + std::size_t(b)]);
                    }
                }
                // The colours span the 80 dB below the loudest cell: a bin of
                // exactly zero (the floor, -3000 dB) would wash out the rest.
                double top = -HUGE_VAL;
                for (double x : g.values) {
                    if (std::isfinite(x)) {
                        top = std::max(top, x);
                    }
                }
                if (std::isfinite(top)) {
                    // With no finite cell the previous colour range stays.
                    v.map->setDataRange(QCPRange(top - 80, top));
                }
            } else {
                v.map->data()->clear();
            }
        }
    }
    // The descriptions quote the new ranges and peaks.
    updateAccess();
    if (pending && !spectraDue_->isActive()) {
        spectraDue_->start(kLiveSpectrumMs); // one replot then, however many came meanwhile
    }
}

void ChartLanes::setSpectrumScale(int lane, bool amplitude, bool decibels)
{
    View& v = views_.at(std::size_t(lane));
    v.amplitude = amplitude;
    v.decibels = decibels;
    // Forces the next replot to compute the spectrum again in the new unit.
    v.computedAt = -1;
    clearKeptSpectra(lane); // kept spectra of another unit would mislead
    chart_->replot(QCustomPlot::rpQueuedReplot);
}

bool ChartLanes::spectrumAmplitude(int lane) const
{
    return views_.at(std::size_t(lane)).amplitude;
}

bool ChartLanes::spectrumDecibels(int lane) const
{
    return views_.at(std::size_t(lane)).decibels;
}

bool ChartLanes::keepSpectrum(int lane)
{
    if (kind(lane) != LaneModel::Kind::Spectrum) {
        return false;
    }
    View& v = views_[std::size_t(lane)];
    // Refused when nothing has been computed yet, when the spectrum is empty, or when kMaxKept
    // spectra are already kept. The colour comes from the number already kept.
    if (!v.result || v.result->frequencies.empty() || int(v.kept.size()) >= kMaxKept) {
        return false;
    }
    static const QColor colours[kMaxKept] = {QColor(0, 110, 0),   QColor(200, 90, 0), QColor(0, 90, 200),
                                             QColor(150, 150, 0), QColor(0, 150, 150), QColor(120, 120, 120)};
    auto* g = new QCPGraph(v.rect->axis(QCPAxis::atBottom), v.rect->axis(QCPAxis::atLeft));
    g->setPen(QPen(colours[v.kept.size()], 1, Qt::DashLine));
    g->setName(QStringLiteral("%1, %2 to %3 s")
                   .arg(QString::fromStdString(model_.lane(lane).xKey), QString::number(v.from, 'f', 1),
                        QString::number(v.to, 'f', 1)));
    // A copy of the points, not a share: the live spectrum moves on.
    g->data()->set(*v.spectrum->data());
    v.kept.push_back(g);
    // The legend is made with the first kept spectrum and lists the live spectrum first.
    if (!v.legend) {
        v.legend = new QCPLegend;
        v.rect->insetLayout()->addElement(v.legend, Qt::AlignTop | Qt::AlignRight);
        v.legend->setLayer(QStringLiteral("legend"));
        v.legend->setBrush(QBrush(QColor(255, 255, 255, 200)));
        v.legend->setBorderPen(QPen(QColor(180, 180, 180)));
        v.legend->setIconSize(12, 8);
        v.legend->setSelectableParts(QCPLegend::spNone);
        auto* item = new QCPPlottableLegendItem(v.legend, v.spectrum);
        item->setSelectable(false);
        v.legend->addItem(item);
    }
    auto* item = new QCPPlottableLegendItem(v.legend, g);
    item->setSelectable(false);
    v.legend->addItem(item);
    chart_->replot(QCustomPlot::rpQueuedReplot);
    return true;
}

void ChartLanes::clearKeptSpectra(int lane)
{
    View& v = views_.at(std::size_t(lane));
    // The legend is dropped only in spectrum lanes; in other lanes it lists series and belongs to
    // updateLegends.
    if (v.legend && kind(lane) == LaneModel::Kind::Spectrum) {
        v.rect->insetLayout()->remove(v.legend);
        v.legend = nullptr;
    }
    for (QCPGraph* g : v.kept) {
        chart_->removePlottable(g);
    }
    v.kept.clear();
    chart_->replot(QCustomPlot::rpQueuedReplot);
}

int ChartLanes::keptCount(int lane) const
{
    return int(views_.at(std::size_t(lane)).kept.size());
}

const Spectrum& ChartLanes::spectrum(int lane) const
{
    const View& v = views_.at(std::size_t(lane));
    // Lanes not yet computed, or of another kind, give the shared empty spectrum.
    return v.result ? *v.result : NoSpectrum();
}

const std::vector<SpectrumPeak>& ChartLanes::peaks(int lane) const
{
    return views_.at(std::size_t(lane)).peaks;
}

const Spectrogram& ChartLanes::spectrogram(int lane) const
{
    static const Spectrogram none;
    const View& v = views_.at(std::size_t(lane));
    // A function-local static empty grid plays the same part for spectrograms.
    return v.grid ? *v.grid : none;
}

QString ChartLanes::peakLine(int lane) const
{
    const View& v = views_.at(std::size_t(lane));
    QStringList items;
    for (const SpectrumPeak& p : v.peaks) {
        items << QStringLiteral("%1 Hz %2%3")
                     .arg(QString::number(p.frequency, 'f', 1),
                          v.decibels ? QString::number(p.level, 'f', 1) : QString::number(p.level, 'g', 4),
                          v.decibels ? QStringLiteral(" dB") : QString());
    }
    return items.isEmpty() ? QStringLiteral("peaks: none") : QStringLiteral("peaks: ") + items.join(QStringLiteral(", "));
}

QString ChartLanes::readoutAt(QPoint pos) const
{
    const int lane = laneAt(pos);
    if (lane < 0) {
        return {};
    }
    const View& v = views_[std::size_t(lane)];
    if (kind(lane) == LaneModel::Kind::Spectrum && v.result && !v.result->frequencies.empty()) {
        const double f = keyAxis(lane)->pixelToCoord(pos.x());
        const auto& fs = v.result->frequencies;
        auto it = std::lower_bound(fs.begin(), fs.end(), f);
        // Picks the nearest frequency bin. With bins 0, 1, 2 and f = 1.4, lower_bound finds 2, but
        // 1.4 - 1 < 2 - 1.4, so bin 1 is chosen; an f past the last bin gives the last.
        if (it == fs.end() || (it != fs.begin() && f - *(it - 1) < *it - f)) {
            --it;
        }
        const std::size_t k = std::size_t(it - fs.begin());
        return QStringLiteral("frequency %1 Hz   level %2 %3")
            .arg(QString::number(fs[k], 'f', 2), QString::number(v.result->values[k], 'g', 4), spectrumUnit(v));
    }
    if (kind(lane) == LaneModel::Kind::Spectrogram && v.grid && v.map->data()->keySize() > 0) {
        const double t = keyAxis(lane)->pixelToCoord(pos.x());
        const double f = valueAxis(lane)->pixelToCoord(pos.y());
        int c = 0;
        int b = 0;
        v.map->data()->coordToCell(t, f, &c, &b);
        // coordToCell can return a cell outside the grid for a point beyond the map's range, so
        // the indices are checked before the cell is read.
        if (c >= 0 && b >= 0 && c < v.map->data()->keySize() && b < v.map->data()->valueSize()) {
            return QStringLiteral("time %1 s   frequency %2 Hz   level %3 dB")
                .arg(QString::number(t, 'f', 3), QString::number(f, 'f', 2),
                     QString::number(v.map->data()->cell(c, b), 'f', 1));
        }
    }
    return {};
}

QString ChartLanes::description(int lane) const
{
    const View& v = views_.at(std::size_t(lane));
    const QString head = QStringLiteral("lane %1: ").arg(lane + 1);
    if (kind(lane) == LaneModel::Kind::Spectrum) {
        QString text = QStringLiteral("spectrum %1, %2 to %3 s")
                           .arg(QString::fromStdString(model_.lane(lane).xKey), QString::number(v.from, 'f', 1),
                                QString::number(v.to, 'f', 1));
        if (!v.peaks.empty()) {
            text += QStringLiteral(", peak %1 Hz").arg(QString::number(v.peaks.front().frequency, 'f', 1));
        }
        return head + text;
    }
    if (kind(lane) == LaneModel::Kind::Spectrogram) {
        return head + QStringLiteral("spectrogram %1").arg(QString::fromStdString(model_.lane(lane).xKey));
    }
    if (!isTime(lane)) {
        const LaneModel::Lane& l = model_.lane(lane);
        // XY lanes are read as y against x, with the axes' shown ranges.
        return head + QStringLiteral("%1 against %2; x %3 to %4, y %5 to %6")
                          .arg(QString::fromStdString(l.yKey), QString::fromStdString(l.xKey),
                               Number(v.x->minimum()), Number(v.x->maximum()), Number(v.value->minimum()),
                               Number(v.value->maximum()));
    }
    QStringList keys;
    for (int i : series_->seriesInLane(lane)) {
        keys << series_->key(i);
    }
    const QCPRange r = valueAxis(lane)->range();
    // Time lanes list their series keys and the value axis's current range.
    return head + (keys.isEmpty() ? QStringLiteral("no series") : keys.join(QStringLiteral(", ")))
           + QStringLiteral("; value %1 to %2").arg(Number(r.lower), Number(r.upper));
}

} // namespace kestrix::gui
