#include "plot/chart_tools.h"

#include "plot/chart_axis.h"
#include "plot/chart_lanes.h"
#include "plot/chart_export.h"
#include "plot/chart_stats.h"
#include "plot/graph_series.h"
#include "kit/messages.h"
#include "kit/widgets.h"
#include "kit/window_events.h"
#include "session/recording_session.h"
#include "session/app_context.h"

#include <QAction>
#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <qcustomplot.h>

#include <cmath>

namespace kestrix::gui {

namespace {

// A press and release closer than this (Manhattan, pixels) is a click, as the
// chart itself counts it.
constexpr int kClickSlop = 3;
// A box smaller than this on either side is not a zoom.
constexpr int kMinBox = 4;
// One Shift+Left/Right step of the keyboard crosshair, as a share of the
// visible time.
constexpr double kCrosshairStep = 0.01;

// Fixes `axis` to `r`, in the order its refusal rules accept.
void SetFixedRange(ChartAxis& axis, ViewRange r)
{
    axis.setAutomatic(false);
    // Example: the axis shows 0..10 and r is 20..30; setting the minimum to 20 first would put it
    // above the maximum 10, so the maximum goes to 30 first. Going the other way (20..30 to 0..10)
    // the minimum moves first and the order is again never crossed.
    if (r.lower > axis.maximum()) {
        axis.setMaximum(r.upper);
        axis.setMinimum(r.lower);
    } else {
        axis.setMinimum(r.lower);
        axis.setMaximum(r.upper);
    }
}

// An item of the overlay: drawn over the series, but never under the mouse.
// QCustomPlot gives a press to the topmost layerable at the point, selectable
// or not; the crosshair that follows the pointer would otherwise take every
// click meant for the point or the axis below it.
template <class Item>
class OverlayItem : public Item {
public:
    using Item::Item;
    // -1 is QCustomPlot's "not hit" distance, returned for every point and selection mode.
    double selectTest(const QPointF&, bool, QVariant* = nullptr) const override { return -1; }
};

// The line's x is a time in plot coordinates, and its y ends are ratios 0 and 1 of the axis rect,
// so it always spans the full height whatever the value range. It starts hidden at time 0, and the
// caller moves it with PlaceLine and shows it.
QCPItemStraightLine* VerticalLine(QCustomPlot* chart, QCPLayer* layer, const QPen& pen)
{
    auto* line = new OverlayItem<QCPItemStraightLine>(chart);
    line->setLayer(layer);
    line->setPen(pen);
    line->setSelectable(false);
    // Both ends get the same kinds of coordinates, so a straight line through them is vertical.
    for (QCPItemPosition* p : {line->point1, line->point2}) {
        p->setTypeX(QCPItemPosition::ptPlotCoords);
        p->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    line->point1->setCoords(0, 0);
    line->point2->setCoords(0, 1);
    line->setVisible(false);
    return line;
}

// Only the x of both ends changes; the y ratios 0 and 1 given by VerticalLine are kept.
void PlaceLine(QCPItemStraightLine* line, double t)
{
    line->point1->setCoords(t, 0);
    line->point2->setCoords(t, 1);
}

// The time axis' ticks and labels, counted from an origin: with origin 0 it
// is the chart's own ticker; with flight time on, the ticks fall on round
// numbers of seconds since the origin.
class FlightTicker : public QCPAxisTicker {
public:
    // Seconds subtracted from every time before the ticks are chosen and labelled; with 0 the base
    // ticker's behaviour is unchanged.
    double origin = 0;

protected:
    // Example: origin 1000 and a range of 1003.2..1010.7; the base ticker chooses ticks for
    // 3.2..10.7, say 4, 6, 8 and 10, and these go back onto the axis as 1004..1010, so they are
    // round in flight seconds rather than in raw time.
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override
    {
        QVector<double> ticks = QCPAxisTicker::createTickVector(tickStep, QCPRange(range.lower - origin, range.upper - origin));
        for (double& t : ticks) {
            t += origin;
        }
        return ticks;
    }
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override
    {
        // The label is the tick less the origin, matching the ticks shifted in createTickVector,
        // so tick 1004 reads as 4.
        return QCPAxisTicker::getTickLabel(tick - origin, locale, formatChar, precision);
    }
};

// Asks for cursors A and B (seconds, as the chart shows time), with buttons
// for the last and the first N seconds of the data; false when cancelled.
bool AskCursors(QWidget* owner, double& a, double& b, double first, double last)
{
    // Modal dialog on the stack; its widgets are children and go with it when the function
    // returns.
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("CursorsDialog"));
    dialog.setWindowTitle(QStringLiteral("Set cursors"));
    dialog.setAccessibleName(QStringLiteral("Set cursors"));
    auto* form = new QFormLayout(&dialog);
    const auto edit = [&](const char* name, const QString& label, double value) {
        auto* e = new QDoubleSpinBox(&dialog);
        e->setObjectName(QString::fromLatin1(name));
        e->setAccessibleName(label);
        // The tooltip shows the range with 3 decimals; the spin boxes keep 6, and setRange makes
        // them clamp any typed or set value to first..last.
        e->setToolTip(QStringLiteral("seconds, from %1 to %2").arg(first, 0, 'f', 3).arg(last, 0, 'f', 3));
        e->setDecimals(6);
        e->setRange(first, last);
        e->setValue(value);
        e->setSuffix(QStringLiteral(" s"));
        form->addRow(label, e);
        return e;
    };
    QDoubleSpinBox* ea = edit("CursorA", QStringLiteral("A"), a);
    QDoubleSpinBox* eb = edit("CursorB", QStringLiteral("B"), b);
    auto* n = new QDoubleSpinBox(&dialog);
    n->setObjectName(QStringLiteral("Seconds"));
    n->setAccessibleName(QStringLiteral("N (s)"));
    n->setToolTip(QStringLiteral("seconds for \"last N s\" and \"first N s\""));
    n->setDecimals(3);
    // The 0.001 floor keeps N's range valid when the data span is zero. Example: first 10 and last
    // 10.5 give N the range 0.001..0.5 and a default of min(1, 0.5) = 0.5.
    n->setRange(0.001, std::max(0.001, last - first));
    n->setValue(std::min(1.0, std::max(0.001, last - first)));
    auto* lastButton = new QPushButton(QStringLiteral("last N s"), &dialog);
    lastButton->setObjectName(QStringLiteral("LastSeconds"));
    lastButton->setToolTip(QStringLiteral("A and B around the last N seconds of the data"));
    auto* firstButton = new QPushButton(QStringLiteral("first N s"), &dialog);
    firstButton->setObjectName(QStringLiteral("FirstSeconds"));
    firstButton->setToolTip(QStringLiteral("A and B around the first N seconds of the data"));
    // The lambdas hold copies of the widget pointers and of first and last; with the dialog as
    // context object the connection goes away with the dialog.
    QObject::connect(lastButton, &QPushButton::clicked, &dialog, [=] {
        // Example: data from 0 to 100 s and N = 1 give A = 99 and B = 100; the max keeps A at
        // first when N exceeds the data span.
        ea->setValue(std::max(first, last - n->value()));
        eb->setValue(last);
    });
    QObject::connect(firstButton, &QPushButton::clicked, &dialog, [=] {
        ea->setValue(first);
        // Mirror of the last-N button: A at the first point, B N seconds later but never past
        // last.
        eb->setValue(std::min(last, first + n->value()));
    });
    auto* row = new QHBoxLayout;
    row->addWidget(n);
    row->addWidget(lastButton);
    row->addWidget(firstButton);
    form->addRow(QStringLiteral("N (s)"), row);
    AddOkCancel(&dialog, form);
    // On cancel a and b are left as the caller passed them.
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // Read only after acceptance; the spin boxes have already held the values inside first..last.
    a = ea->value();
    b = eb->value();
    return true;
}

// Series i of the chart, or null when there is none.
QCPGraph* SeriesAt(const GraphSeries& series, int i)
{
    // Checked against count() so that a negative or stale index yields null rather than reaching
    // series().
    return i >= 0 && i < series.count() ? series.series(i) : nullptr;
}

QString Seconds(const QLocale& l, double t)
{
    // Fixed three decimals, e.g. 12.3456 becomes "12.346 s".
    return l.toString(t, 'f', 3) + QStringLiteral(" s");
}

QString Number(const QLocale& l, double v)
{
    // NaN gets a fixed text instead of whatever the locale would print for it.
    if (std::isnan(v)) {
        return QStringLiteral("nan");
    }
    // Six significant digits, switching to exponent form for large or small values, e.g. 1234567
    // becomes "1.23457e+06".
    return l.toString(v, 'g', 6);
}

QString Number(const QLocale& l, const std::optional<double>& v)
{
    // An absent value (before the first point, or a null point) reads "-", which keeps it apart
    // from a NaN value.
    return v ? Number(l, *v) : QStringLiteral("-");
}

} // namespace

// The QObject parent is the chart, so these tools are deleted with it.
ChartTools::ChartTools(AppContext& context, QCustomPlot* chart, ChartAxis* bottomAxis, ChartAxis* leftAxis,
                       GraphSeries* series, QLabel* readout)
    : QObject(chart), context_(context), chart_(chart), bottom_(bottomAxis), left_(leftAxis), series_(series),
      readout_(readout)
{
    // The overlay layer is placed directly above "main", so the lines and marks are drawn over the
    // series.
    chart_->addLayer(QStringLiteral("chart tools"), chart_->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    overlay_ = chart_->layer(QStringLiteral("chart tools"));
    // A buffered layer has its own paint buffer; that is what lets repaintOverlay redraw only the
    // overlay.
    overlay_->setMode(QCPLayer::lmBuffered);

    // Pen width 0 is Qt's cosmetic one-pixel line, whatever the scaling.
    crosshairLine_ = VerticalLine(chart_, overlay_, QPen(QColor(150, 150, 150), 0));
    QPen dashed(QColor(0, 0, 0), 1, Qt::DashLine);
    markerLine_ = VerticalLine(chart_, overlay_, dashed);
    // Index 0 is cursor A and 1 is cursor B; each gets a line and a label placed at the top of the
    // plot (y ratio 0), aligned left-top so the text sits just right of its line.
    for (int i = 0; i < 2; ++i) {
        cursorLine_[i] = VerticalLine(chart_, overlay_, QPen(QColor(0, 0, 0), 1.5));
        auto* label = new OverlayItem<QCPItemText>(chart_);
        label->setLayer(overlay_);
        label->setSelectable(false);
        label->position->setTypeX(QCPItemPosition::ptPlotCoords);
        label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        label->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setText(i == 0 ? QStringLiteral("A") : QStringLiteral("B"));
        label->setPadding(QMargins(3, 1, 3, 1));
        label->setBrush(QBrush(QColor(255, 255, 255, 220)));
        label->setVisible(false);
        cursorLabel_[i] = label;
    }
    // Placed at the top-right corner of the axis rect by ratio, so it stays there through any
    // zoom; updateOverlay shows it while the view is paused.
    pausedMark_ = new OverlayItem<QCPItemText>(chart_);
    pausedMark_->setLayer(overlay_);
    pausedMark_->setSelectable(false);
    pausedMark_->position->setType(QCPItemPosition::ptAxisRectRatio);
    pausedMark_->position->setCoords(1, 0);
    pausedMark_->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
    pausedMark_->setText(QStringLiteral("paused"));
    pausedMark_->setColor(QColor(160, 0, 0));
    pausedMark_->setPadding(QMargins(4, 2, 4, 2));
    pausedMark_->setVisible(false);
    // The Ctrl+drag zoom box; its axes and clip rect are set on each drag move, since the box may
    // be drawn in any lane.
    box_ = new OverlayItem<QCPItemRect>(chart_);
    box_->setLayer(overlay_);
    box_->setSelectable(false);
    box_->setPen(QPen(QColor(0, 0, 160), 1, Qt::DotLine));
    box_->setBrush(QBrush(QColor(0, 0, 160, 30)));
    box_->setVisible(false);

    menu_ = new QMenu(chart_);
    menu_->setObjectName(QStringLiteral("ChartMenu"));
    // Each menu action gets an object name and has its slot connected through Guarded with the
    // chart.
    const auto addAction = [this](const char* name, const QString& text, auto slot) {
        QAction* a = menu_->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, Guarded(chart_, slot));
        return a;
    };
    resetAction_ = addAction("ResetView", QStringLiteral("Reset view"), [this] { resetView(); });
    menu_->addSeparator();
    // menuTime_ is the time under the pointer when the menu was opened, so the cursor lands at the
    // right click, not where the mouse is when the entry is chosen.
    cursorAAction_ = addAction("SetCursorA", QStringLiteral("Set cursor A"), [this] { setCursorA(menuTime_); });
    cursorBAction_ = addAction("SetCursorB", QStringLiteral("Set cursor B"), [this] { setCursorB(menuTime_); });
    clearAction_ = addAction("ClearCursors", QStringLiteral("Clear cursors"), [this] { clearCursors(); });
    setCursorsAction_ = addAction("SetCursors", QStringLiteral("Set cursors..."), [this] { setCursorsByDialog(); });
    // The action is checkable, so when it triggers isChecked already holds the new state.
    flightTimeAction_ = addAction("FlightTime", QStringLiteral("flight time"), [this] {
        setFlightTime(flightTimeAction_->isChecked());
    });
    flightTimeAction_->setCheckable(true);
    flightTimeAction_->setToolTip(QStringLiteral("time as seconds since the first record"));
    menu_->addSeparator();
    imageAction_ = addAction("ExportImage", QStringLiteral("Export image..."), [this] { exportImageByDialog(); });
    csvAction_ = addAction("ExportCsv", QStringLiteral("Export CSV..."), [this] { exportCsvByDialog(); });
    // The lanes, and the set-up kept in a file.
    menu_->addSeparator();
    // The lane entries act on menuLane_, the lane under the menu's position; while a callback is
    // unset the entry does nothing.
    newLaneAction_ = addAction("NewLaneBelow", QStringLiteral("New lane below"), [this] {
        if (newLaneBelow) {
            newLaneBelow(menuLane_);
        }
    });
    removeLaneAction_ = addAction("RemoveLane", QStringLiteral("Remove lane"), [this] {
        if (removeLane) {
            removeLane(menuLane_);
        }
    });
    xyAction_ = addAction("NewXyPlot", QStringLiteral("New XY plot..."), [this] {
        if (newXyPlot) {
            newXyPlot(menuLane_);
        }
    });
    menu_->addSeparator();
    saveLayoutAction_ = addAction("SaveLayout", QStringLiteral("Save layout..."), [this] {
        if (saveLayout) {
            saveLayout();
        }
    });
    openLayoutAction_ = addAction("OpenLayout", QStringLiteral("Open layout..."), [this] {
        if (openLayout) {
            openLayout();
        }
    });
    // The separator, the two go-to actions and their submenus are made here but put into the menu
    // by offerGoToExtremes, and only while there is an interval between the cursors.
    goSeparator_ = new QAction(menu_);
    goSeparator_->setSeparator(true);
    const QString goText[2] = {QStringLiteral("Go to minimum"), QStringLiteral("Go to maximum")};
    const char* goName[2] = {"GoToMinimum", "GoToMaximum"};
    for (int m = 0; m < 2; ++m) {
        goAction_[m] = new QAction(goText[m], menu_);
        goAction_[m]->setObjectName(QString::fromLatin1(goName[m]));
        goAction_[m]->setToolTip(m == 0 ? QStringLiteral("the NavData window goes to the lowest value between A and B")
                                        : QStringLiteral("the NavData window goes to the highest value between A and B"));
        // One series: the action itself goes there; several: its list.
        connect(goAction_[m], &QAction::triggered, this, Guarded(chart_, [this, m] { goToExtreme(0, m == 1); }));
        goMenu_[m] = new QMenu(menu_);
        goMenu_[m]->setObjectName(QString::fromLatin1(goName[m]) + QStringLiteral("Series"));
    }

    // A replaceable member, so the file name can be supplied without the dialog.
    saveFileName = [this](const QString& caption, const QString& filter) {
        return AskSaveFileName(chart_->window(), caption, filter);
    };

    readout_->setObjectName(QStringLiteral("ChartReadout"));
    // Rich text so each series' line can be drawn in its pen colour.
    readout_->setTextFormat(Qt::RichText);
    readout_->setFocusPolicy(Qt::TabFocus);
    readout_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    readout_->setContentsMargins(4, 1, 4, 1);
    // Long lines are cut at the window's edge rather than widening it.
    readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    readout_->setMinimumWidth(1);
    readout_->setVisible(false);
    // The statistics line under the readout, in the same layout.
    statistics_ = new QLabel(readout_->parentWidget());
    statistics_->setObjectName(QStringLiteral("ChartStatistics"));
    statistics_->setTextFormat(Qt::RichText);
    statistics_->setToolTip(QStringLiteral("between A and B: the standard deviation (RMS about the mean) and the "
                                           "times of the minimum and the maximum"));
    statistics_->setFocusPolicy(Qt::TabFocus);
    statistics_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    statistics_->setContentsMargins(4, 0, 4, 1);
    statistics_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statistics_->setMinimumWidth(1);
    statistics_->setVisible(false);
    // Only when the readout's parent uses a box layout: the statistics label goes just after the
    // readout, or at the end when the readout is not in that layout (insertWidget with -1
    // appends).
    if (auto* box = readout_->parentWidget() ? qobject_cast<QBoxLayout*>(readout_->parentWidget()->layout()) : nullptr) {
        const int at = box->indexOf(readout_);
        box->insertWidget(at < 0 ? -1 : at + 1, statistics_);
    }

    // The ticker starts with origin 0, so time labels look as with the default ticker until flight
    // time is turned on.
    chart_->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new FlightTicker));
    // A replaceable member as saveFileName is; it works in shown seconds, see setCursorsByDialog.
    askCursors = [this](double& a, double& b, double first, double last) {
        return AskCursors(chart_->window(), a, b, first, last);
    };
    // Tracking makes MouseMove arrive without a button held, which is what drives the crosshair;
    // strong focus lets the chart take the keys handled in eventFilter.
    chart_->setMouseTracking(true);
    chart_->setFocusPolicy(Qt::StrongFocus);
    chart_->setToolTip(QStringLiteral("wheel: zoom time (Ctrl: value); drag: pan; Ctrl+drag: zoom to box; "
                                      "Shift+click: cursors A and B; right click: menu"));
    chart_->installEventFilter(this);

    // The automatic value range fits the points inside the visible time.
    left_->dataRange = [this](double& lower, double& upper) { return valueRangeInView(lower, upper); };
    // The series ask this to know whether the live view is paused.
    series_->scrollPaused = [this] { return view_.paused(); };

    // The axes are brought up to date first (connected earlier); then the
    // overlay follows them, and the description the new range.
    connect(chart_, &QCustomPlot::beforeReplot, this, [this] { updateOverlay(); });
    // After a replot the axes hold their final ranges, so everything derived from them is
    // refreshed here.
    connect(chart_, &QCustomPlot::afterReplot, this, [this] {
        // A still mouse over a view that moved (the live scroll, a key):
        // the crosshair stays under the mouse, at the time now there.
        if (mouse_ && inPlotArea(*mouse_)) {
            // setCrosshair returns at once when the time under the mouse has not changed.
            setCrosshair(timeAt(*mouse_));
        }
        updateDescription();
        updateReadout();
    });
    // The description is set once before any replot, so the chart has one from the start.
    updateDescription();
}

ChartTools::~ChartTools()
{
    // The constructor's lambdas capture this; replacing them keeps the series and the axis from
    // calling into destroyed tools. The axis goes back to the series' own full value range.
    series_->scrollPaused = [] { return false; };
    left_->dataRange = [s = series_](double& lower, double& upper) { return s->valueRange(lower, upper); };
}

// ------------------------------------------------------------ geometry

bool ChartTools::inPlotArea(QPoint pos) const
{
    // Inside the plot area means over a lane that shares the time axis, or over the single axis
    // rect when there are no lanes.
    return laneAt(pos) >= 0;
}

int ChartTools::laneAt(QPoint pos) const
{
    if (!lanes_) {
        // Without lanes the chart's one axis rect is lane 0.
        return chart_->axisRect()->rect().contains(pos) ? 0 : -1;
    }
    const int lane = lanes_->laneAt(pos);
    // A lane that does not share the time axis, like a position outside every lane, counts as -1,
    // so time tools ignore it.
    return lanes_->sharesTime(lane) ? lane : -1;
}

ChartAxis* ChartTools::valueAxisOf(int lane) const
{
    // Lane 0, a negative lane or no lanes at all use the main value axis; another lane's axis may
    // be null, which valueIn handles.
    if (lane <= 0 || !lanes_) {
        return left_;
    }
    return lanes_->valueChartAxis(lane);
}

double ChartTools::valueIn(int lane, QPoint pos) const
{
    const ChartAxis* a = valueAxisOf(lane);
    // With no ChartAxis for the lane, the chart's own y axis converts the pixel.
    return a ? a->axis()->pixelToCoord(pos.y()) : chart_->yAxis->pixelToCoord(pos.y());
}

void ChartTools::setLanes(ChartLanes* lanes)
{
    // lanes must not be null: it is used at once. The lanes then take their value ranges, XY time
    // range and live state from these tools.
    lanes_ = lanes;
    lanes_->valueRangeOf = [this](int lane, double& lower, double& upper) {
        return valueRangeInLane(lane, lower, upper);
    };
    lanes_->xyTimeRange = [this] { return exportRange(); };
    lanes_->live = [this] { return liveSource(); };
    // Any change in the lanes rebuilds the mirrored lines and refreshes the texts that count or
    // read them.
    connect(lanes_, &ChartLanes::changed, this, [this] {
        rebuildLaneLines();
        updateDescription();
        updateReadout();
    });
    rebuildLaneLines();
}

void ChartTools::rebuildLaneLines()
{
    // Previous copies are removed from the chart before new ones are made, so lines never pile up
    // across rebuilds.
    for (const auto& lines : laneLines_) {
        for (QCPItemStraightLine* l : lines) {
            chart_->removeItem(l);
        }
    }
    laneLines_.clear();
    if (!lanes_) {
        return;
    }
    // Lane 0 uses the original lines; only later lanes that share time get copies.
    for (int lane = 1; lane < lanes_->count(); ++lane) {
        if (!lanes_->sharesTime(lane)) {
            continue;
        }
        std::array<QCPItemStraightLine*, 4> lines{};
        // The order crosshair, marker, A, B must match the from array in mirrorLines, which copies
        // by the same index.
        const QCPItemStraightLine* from[4] = {crosshairLine_, markerLine_, cursorLine_[0], cursorLine_[1]};
        for (int k = 0; k < 4; ++k) {
            lines[std::size_t(k)] = VerticalLine(chart_, overlay_, from[k]->pen());
            // Clipped to the lane's rect and tied to its axes, so a copy draws only inside its own
            // lane at the lane's time scale.
            lines[std::size_t(k)]->setClipAxisRect(lanes_->rect(lane));
            for (QCPItemPosition* p : {lines[std::size_t(k)]->point1, lines[std::size_t(k)]->point2}) {
                p->setAxes(lanes_->keyAxis(lane), lanes_->valueAxis(lane));
                p->setAxisRect(lanes_->rect(lane));
            }
        }
        laneLines_.push_back(lines);
    }
    // The new copies are placed and shown at once; they would otherwise sit hidden at time 0 until
    // the next change.
    mirrorLines();
    repaintOverlay();
}

void ChartTools::mirrorLines()
{
    // Same order as the copies built in rebuildLaneLines.
    const QCPItemStraightLine* from[4] = {crosshairLine_, markerLine_, cursorLine_[0], cursorLine_[1]};
    for (const auto& lines : laneLines_) {
        for (int k = 0; k < 4; ++k) {
            QCPItemStraightLine* to = lines[std::size_t(k)];
            to->setVisible(from[k]->visible());
            // Only point1's x is read: the time; the y ends stay at the ratios 0 and 1.
            PlaceLine(to, from[k]->point1->coords().x());
        }
    }
    if (lanes_) {
        // The XY lanes get the crosshair time and the marker only while the marker is shown on the
        // time axis.
        lanes_->setXyMarks(crosshair_, markerVisible() ? marker_ : std::nullopt);
    }
}

double ChartTools::timeAt(QPoint pos) const
{
    // The main time axis converts the x pixel for every lane; the time-sharing lanes draw with the
    // same ticker.
    return chart_->xAxis->pixelToCoord(pos.x());
}

double ChartTools::valueAt(QPoint pos) const
{
    // A position outside every lane is read on lane 0's value axis.
    return valueIn(std::max(0, laneAt(pos)), pos);
}

bool ChartTools::valueRangeInView(double& lower, double& upper) const
{
    return valueRangeInLane(0, lower, upper);
}

// Joins the value ranges of the lane's series within the visible time, choosing per series the
// cheapest source. Without lanes every series counts, since the lane filter is skipped. Example
// for a series of 10000 points: all in view uses the series' own range; 3000 in view (more than
// 10000 / 8 = 1250) uses the block ranges; 500 in view scans those points directly.
bool ChartTools::valueRangeInLane(int lane, double& lower, double& upper) const
{
    // The visible time: the bottom axis' own limits, automatic ends included.
    const ViewRange time{bottom_->minimum(), bottom_->maximum()};
    bool any = false;
    for (int i = 0; i < series_->count(); ++i) {
        const QCPGraph* g = SeriesAt(*series_, i);
        if (!g || (lanes_ && series_->lane(i) != lane)) {
            continue;
        }
        const ChartPoints points = SeriesPoints(g);
        if (points.empty()) {
            continue;
        }
        double lo = 0;
        double hi = 0;
        // The points are sorted by time, so the front and back keys inside the range mean the
        // whole series is in view.
        if (time.contains(points.front().key) && time.contains(points.back().key)) {
            // All of it in view: the range kept up to date as points arrive.
            if (!series_->valueRange(i, lo, hi)) {
                continue;
            }
        } else if (PointsBetween(points, time).size() > points.size() / 8) {
            // A large part of a long series (a zoom into a recording): its
            // block ranges, kept until its points change.
            if (blocks_.size() < std::size_t(series_->count())) {
                // One block cache per series index, grown as series are added.
                blocks_.resize(std::size_t(series_->count()));
            }
            BlockValueRanges& blocks = blocks_[std::size_t(i)];
            const uint64_t revision = series_->pointsRevision(i);
            // The blocks are rebuilt only when the series' points revision changed since they were
            // built.
            if (!blocks.current(revision)) {
                blocks.build(points, revision);
            }
            if (!blocks.range(points, time, lo, hi)) {
                continue;
            }
        } else if (!ValueRangeBetween(points, time, lo, hi)) {
            continue;
        }
        // The first series that has values sets both ends and later ones only widen them; when
        // none has values, lower and upper are left untouched and false is returned.
        lower = any ? std::min(lower, lo) : lo;
        upper = any ? std::max(upper, hi) : hi;
        any = true;
    }
    return any;
}

// ------------------------------------------------------------ view

void ChartTools::takeShownRanges()
{
    // The view starts each change from what the axes show, automatic ranges included, so a zoom or
    // pan is relative to the visible picture.
    view_.setLive(liveSource());
    const QCPRange t = chart_->xAxis->range();
    const QCPRange v = chart_->yAxis->range();
    view_.setShown({t.lower, t.upper}, {v.lower, v.upper});
}

void ChartTools::applyView(bool time, bool value)
{
    if (time) {
        // Each chosen direction is either fixed to the view's range, or, for time, following the
        // newest data over the scroll span, or left automatic.
        if (view_.timeFixed()) {
            SetFixedRange(*bottom_, view_.time());
        } else if (view_.following()) {
            const double latest = latestTime();
            // A latest time of 0, or no series, leaves the time axis as it is. Example: latest 120
            // and a scroll time of 10 give 110..120.
            if (latest != 0 && series_->count() > 0) {
                SetFixedRange(*bottom_, {latest - scrollTime(), latest});
            }
        } else {
            bottom_->setAutomatic(true);
        }
    }
    if (value) {
        if (view_.valueFixed()) {
            SetFixedRange(*left_, view_.value());
        } else {
            left_->setAutomatic(true);
        }
    }
    // A queued replot, merged with any other queued one in the same event-loop pass.
    chart_->replot(QCustomPlot::rpQueuedReplot);
}

void ChartTools::changed()
{
    // The ranges are read again after applyView, so the overlay, the description and the readout
    // reflect the ranges now on the axes.
    takeShownRanges();
    updateOverlay();
    updateDescription();
    updateReadout();
    emit viewChanged();
}

void ChartTools::setLive(bool live)
{
    view_.setLive(live);
    updateOverlay();
    // Live mode hides the marker (markerVisible), so the overlay is repositioned and repainted.
    repaintOverlay();
}

void ChartTools::zoomTimeAbout(double center, double factor)
{
    takeShownRanges();
    view_.zoomTime(center, factor);
    applyView(true, false);
    changed();
}

void ChartTools::zoomValueAbout(double center, double factor)
{
    takeShownRanges();
    view_.zoomValue(center, factor);
    applyView(false, true);
    changed();
}

void ChartTools::pan(double timeDelta, double valueDelta)
{
    takeShownRanges();
    view_.pan(timeDelta, valueDelta);
    // Only a direction with a nonzero delta is applied, so a pure time pan leaves an automatic
    // value axis automatic.
    applyView(timeDelta != 0, valueDelta != 0);
    changed();
}

void ChartTools::zoomToBox(double t0, double t1, double v0, double v1)
{
    takeShownRanges();
    // A box the view refuses leaves the axes alone; changed() still runs so the state read back
    // matches the screen.
    if (view_.zoomToBox(t0, t1, v0, v1)) {
        applyView(true, true);
    }
    changed();
}

void ChartTools::resetView()
{
    takeShownRanges();
    view_.reset();
    // The value and x axes of the other lanes go automatic; lane 0's axes are reset through view_
    // and applyView.
    if (lanes_) {
        for (int lane = 1; lane < lanes_->count(); ++lane) {
            for (ChartAxis* a : {lanes_->valueChartAxis(lane), lanes_->xChartAxis(lane)}) {
                if (a) {
                    a->setAutomatic(true);
                }
            }
        }
    }
    applyView(true, true);
    changed();
}

void ChartTools::zoomLaneValueAbout(int lane, double center, double factor)
{
    ChartAxis* a = valueAxisOf(lane);
    // Lane 0, or a lane without its own value axis, zooms the main value axis through the view.
    if (lane <= 0 || !a) {
        zoomValueAbout(center, factor);
        return;
    }
    const ViewRange r = ZoomedAbout({a->minimum(), a->maximum()}, center, factor);
    // An empty or non-finite result (e.g. after many zoom steps) leaves the lane's axis as it was.
    if (r.size() > 0 && std::isfinite(r.size())) {
        SetFixedRange(*a, r);
    }
    chart_->replot(QCustomPlot::rpQueuedReplot);
    changed();
}

void ChartTools::panLaneValue(int lane, double delta)
{
    ChartAxis* a = valueAxisOf(lane);
    // As in zoomLaneValueAbout: lane 0 and lanes without an axis pan through the view.
    if (lane <= 0 || !a) {
        pan(0, delta);
        return;
    }
    // A zero or non-finite delta does not move the axis, but changed() still refreshes the state.
    if (delta != 0 && std::isfinite(delta)) {
        SetFixedRange(*a, Shifted({a->minimum(), a->maximum()}, delta));
        chart_->replot(QCustomPlot::rpQueuedReplot);
    }
    changed();
}

// ------------------------------------------------------------ overlay

void ChartTools::setCrosshair(std::optional<double> t)
{
    // Moving the mouse vertically keeps the same time, and this return skips the repaint and the
    // readout rebuild for it.
    if (t == crosshair_) {
        return;
    }
    crosshair_ = t;
    if (t) {
        PlaceLine(crosshairLine_, *t);
    }
    // While hidden the line keeps its old position; it is placed again when shown.
    crosshairLine_->setVisible(t.has_value());
    mirrorLines();
    repaintOverlay();
    updateReadout();
}

void ChartTools::setMarkerTime(std::optional<double> t)
{
    // Visibility before the change; the overlay is repainted only if the marker was or becomes
    // visible.
    const bool shown = markerLine_->visible();
    marker_ = t;
    updateOverlay();
    if (shown || markerLine_->visible()) {
        repaintOverlay();
    }
}

bool ChartTools::markerVisible() const
{
    // The marker is shown only outside live mode and only while its time is inside the visible
    // time range.
    return marker_ && !liveSource() && ViewRange{bottom_->minimum(), bottom_->maximum()}.contains(*marker_);
}

void ChartTools::setCursorA(double t)
{
    // A cursor is kept inside the data's time span. Example: data from 5 to 50 s and a request at
    // 60 puts the cursor at 50.
    view_.setCursorA(clampToData(t));
    changed();
    // changed() only positions the overlay items; the repaint shows them.
    repaintOverlay();
}

void ChartTools::setCursorB(double t)
{
    view_.setCursorB(clampToData(t));
    changed();
    repaintOverlay();
}

void ChartTools::clearCursors()
{
    view_.clearCursors();
    changed();
    repaintOverlay();
}

void ChartTools::updateOverlay()
{
    // The marker line is moved even when it will be hidden, so it is in place when it comes into
    // view.
    if (marker_) {
        PlaceLine(markerLine_, *marker_);
    }
    markerLine_->setVisible(markerVisible());
    const std::optional<double> cursors[2] = {view_.cursorA(), view_.cursorB()};
    for (int i = 0; i < 2; ++i) {
        if (cursors[i]) {
            PlaceLine(cursorLine_[i], *cursors[i]);
            // The label sits at the cursor's time at the top of the plot (y ratio 0).
            cursorLabel_[i]->position->setCoords(*cursors[i], 0);
        }
        cursorLine_[i]->setVisible(cursors[i].has_value());
        cursorLabel_[i]->setVisible(cursors[i].has_value());
    }
    // Items only change here; the caller replots or repaints the overlay afterwards.
    pausedMark_->setVisible(view_.paused());
    mirrorLines();
}

void ChartTools::repaintOverlay()
{
    // The layer's own buffer only; the series are not drawn again.
    overlay_->replot();
}

// ------------------------------------------------------------ time

bool ChartTools::dataTimeRange(double& first, double& last) const
{
    // Joins the first and last times over every series; points are sorted, so front and back are
    // each series' ends.
    bool any = false;
    for (int i = 0; i < series_->count(); ++i) {
        const QCPGraph* g = SeriesAt(*series_, i);
        const ChartPoints points = g ? SeriesPoints(g) : ChartPoints();
        // Empty series and series with a non-finite end do not count.
        if (points.empty() || !std::isfinite(points.front().key) || !std::isfinite(points.back().key)) {
            continue;
        }
        first = any ? std::min(first, points.front().key) : points.front().key;
        last = any ? std::max(last, points.back().key) : points.back().key;
        any = true;
    }
    return any;
}

double ChartTools::clampToData(double t) const
{
    double first = 0;
    double last = 0;
    // A non-finite time, or no data at all, is returned unchanged.
    if (!std::isfinite(t) || !dataTimeRange(first, last)) {
        return t;
    }
    return std::clamp(t, first, last);
}

double ChartTools::shownTime(double t) const
{
    // shownTime and droneTime are inverses. Example: origin 1000 s, drone time 1012.5 shows as
    // 12.5, and 12.5 goes back to 1012.5.
    return flightTime_ ? t - origin_ : t;
}

double ChartTools::droneTime(double shown) const
{
    return flightTime_ ? shown + origin_ : shown;
}

void ChartTools::setFlightTime(bool on)
{
    flightTime_ = on;
    // Keeps the action in step when flight time is set from elsewhere than the menu.
    if (flightTimeAction_->isChecked() != on) {
        flightTimeAction_->setChecked(on);
    }
    applyFlightTime();
}

void ChartTools::applyFlightTime()
{
    // Off, or without an origin, gives origin 0, which makes the ticker label raw time.
    const std::optional<double> origin = flightTime_ ? flightOrigin() : std::nullopt;
    origin_ = origin.value_or(0);
    if (auto ticker = chart_->xAxis->ticker().dynamicCast<FlightTicker>()) {
        ticker->origin = origin_;
    }
    if (lanes_) {
        // Every lane's time axis (the lowest shows the labels).
        for (int lane = 0; lane < lanes_->count(); ++lane) {
            // The lanes that share time get the same ticker object, so a later origin change
            // reaches all of them through this one ticker.
            if (lanes_->sharesTime(lane) && lanes_->keyAxis(lane)->ticker() != chart_->xAxis->ticker()) {
                lanes_->keyAxis(lane)->setTicker(chart_->xAxis->ticker());
            }
        }
    }
    // The other windows are told the origin, or that flight time is off.
    context_.windows().setFlightOrigin(flightTime_ ? std::optional<double>(origin_) : std::nullopt);
    chart_->replot(QCustomPlot::rpQueuedReplot);
    updateReadout();
}

void ChartTools::setCursorsByDialog()
{
    double first = 0;
    double last = 0;
    // Nothing happens without data or without a dialog callback.
    if (!dataTimeRange(first, last) || !askCursors) {
        return;
    }
    // Unset cursors start at the data's ends; the dialog works in shown seconds.
    double a = shownTime(view_.cursorA().value_or(first));
    double b = shownTime(view_.cursorB().value_or(last));
    if (!askCursors(a, b, shownTime(first), shownTime(last))) {
        return;
    }
    // Answers are turned back into drone time and clamped. Example: origin 1000 and data
    // 1000..1100 give a dialog range of 0..100; A set to 10 becomes 1010.
    view_.setCursorA(clampToData(droneTime(a)));
    view_.setCursorB(clampToData(droneTime(b)));
    changed();
    repaintOverlay();
}

// ------------------------------------------------------------ readout

void ChartTools::updateReadout()
{
    // Group separators would read like the commas between the items.
    QLocale l;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    // Each line is built twice: plain text for the accessible name and the change checks, and HTML
    // for the labels; the stats lists feed the second label.
    QStringList plain;
    QStringList rich;
    QStringList statsPlain;
    QStringList statsRich;
    const int n = series_->count();
    // The series' pen colour as #rrggbb; black when the series index has no graph.
    const auto colour = [this](int i) {
        const QCPGraph* g = SeriesAt(*series_, i);
        return g ? g->pen().color().name() : QStringLiteral("#000000");
    };
    const auto span = [](const QString& c, const QString& text) {
        // Text is escaped before it is wrapped, so keys holding < or & show as typed.
        return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(c, text.toHtmlEscaped());
    };
    if (flightTime_) {
        // The origin follows the data (a new file, a new live session).
        const double origin = flightOrigin().value_or(0);
        // Touched only when the origin moved, so the ticker and the other windows are not updated
        // on every readout.
        if (origin != origin_) {
            origin_ = origin;
            if (auto ticker = chart_->xAxis->ticker().dynamicCast<FlightTicker>()) {
                ticker->origin = origin_;
            }
            context_.windows().setFlightOrigin(origin_);
        }
    }
    // Crosshair line, e.g. "time 12.346 s (drone 1012.346 s)   key value ...", each value being
    // the last point at or before the crosshair time.
    if (n > 0 && crosshair_) {
        QString p = QStringLiteral("time ") + Seconds(l, shownTime(*crosshair_));
        if (flightTime_) {
            p += QStringLiteral(" (drone ") + Seconds(l, *crosshair_) + QLatin1Char(')');
        }
        QString r = p.toHtmlEscaped();
        for (int i = 0; i < n; ++i) {
            const QCPGraph* g = SeriesAt(*series_, i);
            const QString item =
                series_->key(i) + QLatin1Char(' ') + Number(l, g ? ValueAt(SeriesPoints(g), *crosshair_) : std::nullopt);
            p += QStringLiteral("   ") + item;
            r += QStringLiteral("&nbsp;&nbsp; ") + span(colour(i), item);
        }
        plain << p;
        rich << r;
    }
    if (n > 0 && (view_.cursorA() || view_.cursorB())) {
        QStringList head;
        if (view_.cursorA()) {
            head << QStringLiteral("A ") + Seconds(l, shownTime(*view_.cursorA()));
        }
        if (view_.cursorB()) {
            head << QStringLiteral("B ") + Seconds(l, shownTime(*view_.cursorB()));
        }
        if (view_.bothCursors()) {
            // Δt is B − A; a difference, so the flight-time origin does not enter it.
            head << QStringLiteral("\u0394t ") + Seconds(l, *view_.cursorB() - *view_.cursorA());
        }
        plain << head.join(QStringLiteral(", "));
        rich << head.join(QStringLiteral(", ")).toHtmlEscaped();
        // For each series: the values at A and B, their difference, and statistics over the points
        // between them.
        if (const auto between = view_.cursorInterval()) {
            for (int i = 0; i < n; ++i) {
                const QCPGraph* g = SeriesAt(*series_, i);
                const ChartPoints points = g ? SeriesPoints(g) : ChartPoints();
                const auto a = ValueAt(points, *view_.cursorA());
                const auto b = ValueAt(points, *view_.cursorB());
                // Δ is given only when both values exist; otherwise it reads "-".
                const std::optional<double> d = a && b ? std::optional<double>(*b - *a) : std::nullopt;
                const IntervalStatistics s = StatisticsBetween(points, *between);
                QString item = series_->key(i) + QStringLiteral(": A ") + Number(l, a) + QStringLiteral(", B ")
                               + Number(l, b) + QStringLiteral(", \u0394 ") + Number(l, d);
                // Statistics and the second-label line appear only when there are drawn points
                // between A and B.
                if (s.count > 0) {
                    item += QStringLiteral(", min ") + Number(l, s.min) + QStringLiteral(", max ") + Number(l, s.max)
                            + QStringLiteral(", mean ") + Number(l, s.mean) + QStringLiteral(", RMS ")
                            + Number(l, s.rms);
                    const QString more = series_->key(i) + QStringLiteral(": SD ") + Number(l, s.sd)
                                         + QStringLiteral(", min at ") + Seconds(l, s.minTime)
                                         + QStringLiteral(", max at ") + Seconds(l, s.maxTime);
                    statsPlain << more;
                    statsRich << span(colour(i), more);
                } else {
                    item += QStringLiteral(", no points between A and B");
                }
                plain << item;
                rich << span(colour(i), item);
            }
        }
    }
    // The lane readout is used only when there is no crosshair, i.e. the pointer is over a lane
    // that does not share time.
    if (!laneReadout_.isEmpty()) {
        // Over a spectrum: its frequency and level instead of a time.
        if (n > 0 && !crosshair_) {
            plain.prepend(laneReadout_);
            rich.prepend(laneReadout_.toHtmlEscaped());
        }
    }
    // The first line stays while there are series, blank away from the
    // plot area, so that the chart does not change its height under the mouse.
    else if (n > 0 && !crosshair_) {
        // A blank first line keeps the readout's height steady while the pointer is outside the
        // plot area; trimmed() below drops it from the plain text.
        plain.prepend(QString());
        rich.prepend(QStringLiteral("&nbsp;"));
    }
    const QString text = plain.join(QLatin1Char('\n')).trimmed();
    const QString html = rich.join(QStringLiteral("<br>"));
    // Visibility and text change only when they differ, so the window is not laid out again on
    // every mouse move.
    if (readout_->isVisibleTo(readout_->parentWidget()) != (n > 0)) {
        readout_->setVisible(n > 0);
    }
    if (html != readout_->text()) {
        readout_->setText(html);
    }
    if (text != readoutPlain_) {
        readoutPlain_ = text;
        readout_->setAccessibleName(text);
    }
    const QString stats = statsPlain.join(QLatin1Char('\n'));
    // The statistics label is shown only while it has text.
    if (statistics_->isVisibleTo(statistics_->parentWidget()) != !stats.isEmpty()) {
        statistics_->setVisible(!stats.isEmpty());
    }
    // Compared on the plain text, and the rich text is set only when it changed.
    if (stats != statisticsPlain_) {
        statisticsPlain_ = stats;
        statistics_->setText(statsRich.join(QStringLiteral("<br>")));
        statistics_->setAccessibleName(stats);
    }
}

void ChartTools::updateDescription()
{
    // The ranges are read first, so the description tells what the axes now show.
    takeShownRanges();
    QString text = QString::fromStdString(
        view_.description(series_->count(), QLocale().decimalPoint().isEmpty() ? '.' : QLocale().decimalPoint()[0].toLatin1()));
    if (lanes_ && lanes_->count() > 1) {
        text += QStringLiteral(", %1 lanes").arg(lanes_->count());
    }
    if (chart_->accessibleDescription() != text) {
        chart_->setAccessibleDescription(text);
    }
}

// ------------------------------------------------------------ exports

ViewRange ChartTools::exportRange() const
{
    // Between the cursors when they form an interval, else the visible time; the CSV export and
    // the XY lanes both use this.
    if (const auto between = view_.cursorInterval()) {
        return *between;
    }
    return {bottom_->minimum(), bottom_->maximum()};
}

QString ChartTools::exportCsvTo(const QString& path)
{
    std::vector<CsvColumnPoints> columns;
    for (int i = 0; i < series_->count(); ++i) {
        const QCPGraph* g = SeriesAt(*series_, i);
        // One column per series, empty for a missing graph, so columns keep the series order.
        columns.push_back({series_->key(i), g ? SeriesPoints(g) : ChartPoints()});
    }
    const QString error = ExportCsv(path, columns, exportRange());
    // An empty error means success; a failure is shown to the user and returned to the caller.
    if (!error.isEmpty()) {
        ShowErrorBox(chart_->window(), error);
    }
    return error;
}

QString ChartTools::exportImageTo(const QString& path)
{
    // The chart at its on-screen size with cursors and marker, without the
    // crosshair of the mouse that chose the menu entry.
    const bool crosshair = crosshairLine_->visible();
    // The crosshair is restored afterwards to what it was, visible or not.
    crosshairLine_->setVisible(false);
    const QString error = ExportImage(chart_, path);
    crosshairLine_->setVisible(crosshair);
    if (!error.isEmpty()) {
        ShowErrorBox(chart_->window(), error);
    }
    return error;
}

void ChartTools::exportCsvByDialog()
{
    const QString path = saveFileName(QStringLiteral("Export CSV"), QStringLiteral("CSV files (*.csv)"));
    // An empty path means the user cancelled; nothing is written.
    if (!path.isEmpty()) {
        exportCsvTo(path);
    }
}

void ChartTools::exportImageByDialog()
{
    const QString path =
        saveFileName(QStringLiteral("Export image"),
                     QStringLiteral("Images (*.png *.svg *.pdf);;PNG image (*.png);;SVG image (*.svg);;"
                                    "PDF document (*.pdf)"));
    if (!path.isEmpty()) {
        exportImageTo(path);
    }
}

// ------------------------------------------------------------ input

void ChartTools::openContextMenu(QPoint pos)
{
    // Time and lane under the menu's position are kept for the entries chosen later; outside every
    // lane counts as lane 0.
    menuTime_ = timeAt(pos);
    menuLane_ = lanes_ ? std::max(0, lanes_->laneAt(pos)) : 0;
    if (lanes_) {
        const bool time = lanes_->isTime(menuLane_);
        newLaneAction_->setEnabled(lanes_->model().canAdd() && time);
        // A lane that is not a time lane can always be removed; a time lane only while another
        // time lane remains.
        removeLaneAction_->setEnabled(!time || lanes_->model().timeLaneCount() > 1);
        xyAction_->setEnabled(lanes_->model().canAdd());
    }
    for (QAction* a : {newLaneAction_, removeLaneAction_, xyAction_, saveLayoutAction_, openLayoutAction_}) {
        // The lane and layout entries exist only with lanes.
        a->setVisible(lanes_ != nullptr);
    }
    const bool series = series_->count() > 0;
    cursorAAction_->setEnabled(series);
    cursorBAction_->setEnabled(series);
    clearAction_->setEnabled(view_.cursorA() || view_.cursorB());
    setCursorsAction_->setEnabled(series);
    // Both append to the end of the menu, rebuilt on every opening.
    offerGoToExtremes();
    offerAnalysis(pos);
    menu_->popup(chart_->mapToGlobal(pos));
}

int ChartTools::seriesAt(QPoint pos) const
{
    const QCPAbstractPlottable* p = nullptr;
    // A legend entry names its series; elsewhere the plottable under the point does.
    if (auto* item = qobject_cast<QCPPlottableLegendItem*>(chart_->layoutElementAt(pos))) {
        p = item->plottable();
    } else {
        p = chart_->plottableAt(pos);
    }
    // Only plottables that belong to series_ count; any other, or none, gives -1.
    for (int i = 0; p && i < series_->count(); ++i) {
        if (series_->series(i) == p) {
            return i;
        }
    }
    return -1;
}

void ChartTools::offerAnalysis(QPoint pos)
{
    for (QAction* a : analysisActions_) {
        menu_->removeAction(a);
        // The previous opening's entries are removed from the menu and deleted later, so new ones
        // do not pile up.
        a->deleteLater();
    }
    analysisActions_.clear();
    if (!lanes_) {
        return;
    }
    const auto add = [this](const char* name, const QString& text, std::function<void()> f) {
        auto* a = new QAction(text, menu_);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, Guarded(chart_, std::move(f)));
        menu_->addAction(a);
        analysisActions_.push_back(a);
        return a;
    };
    const auto separator = [this] {
        auto* a = new QAction(menu_);
        a->setSeparator(true);
        menu_->addAction(a);
        analysisActions_.push_back(a);
    };
    const int lane = menuLane_;
    const int i = seriesAt(pos);
    // Series entries are offered only over a series and with seriesAction set.
    if (i >= 0 && seriesAction) {
        separator();
        const QString key = series_->key(i);
        const struct {
            const char* name;
            QString text;
        } entries[] = {{"SpectrumOf", QStringLiteral("Spectrum of %1").arg(key)},
                       {"SpectrogramOf", QStringLiteral("Spectrogram of %1").arg(key)},
                       {"Derivative", QStringLiteral("Derivative")},
                       {"Integral", QStringLiteral("Integral")},
                       {"MovingAverage", QStringLiteral("Moving average...")},
                       {"LowPass", QStringLiteral("Low-pass...")},
                       {"AbsoluteValue", QStringLiteral("Absolute value")}};
        for (const auto& e : entries) {
            const QString action = QString::fromLatin1(e.name);
            // Entries whose names end in "Of" (spectrum, spectrogram) need room for a new lane;
            // the others are enabled whatever canAdd says.
            add(e.name, e.text, [this, i, action] { seriesAction(i, action); })->setEnabled(lanes_->model().canAdd() ||
                                                                                      !action.endsWith(QLatin1String("Of")));
        }
    }
    // Entries for a spectrum lane under the pointer.
    if (lanes_->kind(lane) == LaneModel::Kind::Spectrum) {
        separator();
        add("KeepSpectrum", QStringLiteral("Keep for comparison"), [this, lane] { lanes_->keepSpectrum(lane); })
            ->setEnabled(lanes_->keptCount(lane) < ChartLanes::kMaxKept);
        add("ClearKeptSpectra", QStringLiteral("Clear kept spectra"), [this, lane] { lanes_->clearKeptSpectra(lane); })
            ->setEnabled(lanes_->keptCount(lane) > 0);
        QAction* amplitude = add("AmplitudeSpectrum", QStringLiteral("Amplitude spectrum"), [this, lane] {
            // Each entry flips its own setting and passes the other one unchanged.
            lanes_->setSpectrumScale(lane, !lanes_->spectrumAmplitude(lane), lanes_->spectrumDecibels(lane));
        });
        amplitude->setCheckable(true);
        amplitude->setChecked(lanes_->spectrumAmplitude(lane));
        QAction* db = add("SpectrumDecibels", QStringLiteral("dB"), [this, lane] {
            lanes_->setSpectrumScale(lane, lanes_->spectrumAmplitude(lane), !lanes_->spectrumDecibels(lane));
        });
        db->setCheckable(true);
        db->setChecked(lanes_->spectrumDecibels(lane));
    }
    // Offered only on a time lane, and only with newExpressionSeries set.
    if (lanes_->isTime(lane) && newExpressionSeries) {
        separator();
        add("NewExpressionSeries", QStringLiteral("New expression series..."), [this, lane] { newExpressionSeries(lane); });
    }
}

void ChartTools::offerGoToExtremes()
{
    // Taken out on every opening; QMenu::clear deletes the old per-series actions it owns,
    // together with their connections.
    menu_->removeAction(goSeparator_);
    for (int m = 0; m < 2; ++m) {
        menu_->removeAction(goAction_[m]);
        // Without a submenu the action triggers itself, the one-series case.
        goAction_[m]->setMenu(static_cast<QMenu*>(nullptr));
        goMenu_[m]->clear();
    }
    const int n = series_->count();
    // Nothing is offered without series or without an interval between A and B.
    if (n == 0 || !view_.cursorInterval()) {
        return;
    }
    menu_->addAction(goSeparator_);
    for (int m = 0; m < 2; ++m) {
        bool any = false;
        for (int i = 0; i < n; ++i) {
            const bool has = extremeTime(i, m == 1).has_value();
            any = any || has;
            // A submenu entry per series, disabled when that series has no drawn point between A
            // and B.
            if (n > 1) {
                QAction* a = goMenu_[m]->addAction(series_->key(i));
                a->setEnabled(has);
                connect(a, &QAction::triggered, this, Guarded(chart_, [this, i, m] { goToExtreme(i, m == 1); }));
            }
        }
        if (n > 1) {
            goAction_[m]->setMenu(goMenu_[m]);
        }
        // The whole action is enabled if any series has an extreme.
        goAction_[m]->setEnabled(any);
        menu_->addAction(goAction_[m]);
    }
}

std::optional<double> ChartTools::extremeTime(int series, bool maximum) const
{
    const QCPGraph* g = SeriesAt(*series_, series);
    const auto between = view_.cursorInterval();
    if (!g || !between) {
        return std::nullopt;
    }
    // The time of the first point holding the extreme between A and B; none when no drawn point
    // lies there.
    const IntervalStatistics s = StatisticsBetween(SeriesPoints(g), *between);
    if (s.count == 0) {
        return std::nullopt;
    }
    return maximum ? s.maxTime : s.minTime;
}

void ChartTools::goToExtreme(int series, bool maximum)
{
    if (const std::optional<double> t = extremeTime(series, maximum)) {
        // The recording session is asked to go to that time.
        context_.recording().requestTime(*t);
    }
}

bool ChartTools::eventFilter(QObject* watched, QEvent* e)
{
    // Events of other objects are passed to the base filter; returning true consumes a chart
    // event.
    if (watched != chart_) {
        return QObject::eventFilter(watched, e);
    }
    switch (e->type()) {
    case QEvent::Wheel: {
        auto* w = static_cast<QWheelEvent*>(e);
        const QPoint pos = w->position().toPoint();
        // Outside a time lane the chart handles the wheel itself.
        if (!inPlotArea(pos)) {
            return false;
        }
        const QPoint angle = w->angleDelta();
        // 120 units per notch, vertical first, else horizontal. Example: y = 240 gives 2 steps and
        // kZoomStep squared; a negative delta gives the inverse; small touchpad deltas give
        // fractional steps.
        const double steps = (angle.y() != 0 ? angle.y() : angle.x()) / 120.0;
        if (steps == 0) {
            // A zero delta is consumed without zooming.
            return true;
        }
        const double factor = std::pow(ChartView::kZoomStep, steps);
        if (w->modifiers() & Qt::ControlModifier) {
            // With Ctrl the value axis of the lane under the pointer is zoomed about the value
            // there.
            zoomLaneValueAbout(laneAt(pos), valueAt(pos), factor);
        } else {
            zoomTimeAbout(timeAt(pos), factor);
        }
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(e);
        const QPoint pos = m->position().toPoint();
        // Each press starts from no drag.
        drag_ = Drag::None;
        if (m->button() == Qt::LeftButton && lanes_) {
            // A boundary between two lanes, or a legend entry to move.
            const int boundary = lanes_->boundaryAt(pos);
            // A boundary counts only outside the plot areas, so a press inside a lane still pans.
            if (boundary >= 0 && !inPlotArea(pos)) {
                drag_ = Drag::Boundary;
                boundary_ = boundary;
                // lastPos_ is moved with each step of the drag, so moves are applied as
                // increments.
                pressPos_ = lastPos_ = pos;
                return true;
            }
            if (auto* item = qobject_cast<QCPPlottableLegendItem*>(chart_->layoutElementAt(pos))) {
                for (int i = 0; i < series_->count(); ++i) {
                    if (series_->series(i) == item->plottable()) {
                        drag_ = Drag::Legend;
                        legendSeries_ = i;
                        // Consumed so that the chart does not act on the press; the release
                        // decides where the series goes.
                        chart_->setCursor(Qt::DragMoveCursor);
                        return true;
                    }
                }
            }
        }
        if (m->button() == Qt::LeftButton && inPlotArea(pos)) {
            // Pending until the pointer moves past kClickSlop; a release before that is a click.
            drag_ = Drag::Pending;
            pressPos_ = lastPos_ = pos;
            pressLane_ = laneAt(pos);
        }
        return false; // the chart still sees it: a click stays a click
    }
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        const QPoint pos = m->position().toPoint();
        // Kept for afterReplot, which puts the crosshair under a still mouse after the view moves.
        mouse_ = pos;
        if (lanes_) {
            // The lanes' text for the position is checked on every move, and the readout rebuilt
            // when it changes.
            const QString over = lanes_->readoutAt(pos);
            if (over != laneReadout_) {
                laneReadout_ = over;
                updateReadout();
            }
        }
        if (drag_ == Drag::Boundary) {
            if (m->buttons() & Qt::LeftButton) {
                // moveBoundary returns how far the boundary actually moved, and lastPos_ advances
                // only by that. Example: the pointer moves 10 px but the boundary only 6; the next
                // step is measured from 6 px down.
                lastPos_.setY(lastPos_.y() + lanes_->moveBoundary(boundary_, pos.y() - lastPos_.y()));
            }
            return true;
        }
        if (drag_ == Drag::Legend) {
            return true;
        }
        // The cursor shape is set only while no button is held.
        if (lanes_ && !(m->buttons() & Qt::LeftButton)) {
            const bool onBoundary = lanes_->boundaryAt(pos) >= 0 && !inPlotArea(pos);
            if (onBoundary) {
                chart_->setCursor(Qt::SplitVCursor);
            } else {
                chart_->unsetCursor();
            }
        }
        if (drag_ != Drag::None && (m->buttons() & Qt::LeftButton)) {
            if (drag_ == Drag::Pending && (pos - pressPos_).manhattanLength() > kClickSlop) {
                // Example: press at (100, 50), move to (102, 52); the Manhattan length 4 is over
                // 3, so the drag becomes a box with Ctrl held, else a pan.
                drag_ = (m->modifiers() & Qt::ControlModifier) ? Drag::Box : Drag::Pan;
            }
            if (drag_ == Drag::Pan) {
                // Last position minus current, so the picture follows the pointer: dragging right
                // gives a negative dt and brings earlier times into view.
                const double dt = timeAt(lastPos_) - timeAt(pos);
                const double dv = valueIn(pressLane_, lastPos_) - valueIn(pressLane_, pos);
                // Lane 0 pans time and value together; in another lane time pans for all lanes and
                // the value on that lane's own axis.
                if (pressLane_ <= 0) {
                    pan(dt, dv);
                } else {
                    pan(dt, 0);
                    panLaneValue(pressLane_, dv);
                }
                lastPos_ = pos;
            } else if (drag_ == Drag::Box) {
                // The box takes the pressed lane's axes and rect, so its corners sit on that
                // lane's value scale.
                if (lanes_ && pressLane_ > 0) {
                    for (QCPItemPosition* p : {box_->topLeft, box_->bottomRight}) {
                        p->setAxes(lanes_->keyAxis(pressLane_), lanes_->valueAxis(pressLane_));
                    }
                    box_->setClipAxisRect(lanes_->rect(pressLane_));
                } else {
                    for (QCPItemPosition* p : {box_->topLeft, box_->bottomRight}) {
                        p->setAxes(chart_->xAxis, chart_->yAxis);
                    }
                    box_->setClipAxisRect(chart_->axisRect());
                }
                box_->topLeft->setCoords(timeAt(pressPos_), valueIn(pressLane_, pressPos_));
                box_->bottomRight->setCoords(timeAt(pos), valueIn(pressLane_, pos));
                box_->setVisible(true);
                repaintOverlay();
            }
        }
        // The crosshair follows every move, drags included; the event goes on to the chart.
        setCrosshair(inPlotArea(pos) ? std::optional<double>(timeAt(pos)) : std::nullopt);
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(e);
        const QPoint pos = m->position().toPoint();
        if (m->button() == Qt::LeftButton) {
            // A boundary or legend drag ends here and is consumed.
            if (drag_ == Drag::Boundary) {
                drag_ = Drag::None;
                return true;
            }
            if (drag_ == Drag::Legend) {
                drag_ = Drag::None;
                chart_->unsetCursor();
                // Dropped on a time lane other than the series' own, and only with
                // moveSeriesToLane set.
                const int to = laneAt(pos);
                if (to >= 0 && legendSeries_ >= 0 && legendSeries_ < series_->count()
                    && series_->lane(legendSeries_) != to && moveSeriesToLane) {
                    moveSeriesToLane(legendSeries_, to);
                }
                legendSeries_ = -1;
                return true;
            }
            if (drag_ == Drag::Box) {
                box_->setVisible(false);
                const QPoint size = pos - pressPos_;
                // A box under kMinBox pixels on either side is only hidden. Example: 30 by 2
                // pixels gives no zoom.
                if (std::abs(size.x()) >= kMinBox && std::abs(size.y()) >= kMinBox) {
                    if (pressLane_ <= 0) {
                        zoomToBox(timeAt(pressPos_), timeAt(pos), valueAt(pressPos_), valueAt(pos));
                    } else {
                        // The time of every lane, the value of the lane drawn in.
                        takeShownRanges();
                        // The time zooms to the box's span for every lane; the value range is
                        // sorted and set only on the pressed lane's axis, and skipped when flat or
                        // non-finite.
                        if (view_.zoomTimeTo(timeAt(pressPos_), timeAt(pos))) {
                            applyView(true, false);
                        }
                        ChartAxis* a = valueAxisOf(pressLane_);
                        const double v0 = valueIn(pressLane_, pressPos_);
                        const double v1 = valueIn(pressLane_, pos);
                        if (a && v0 != v1 && std::isfinite(v0) && std::isfinite(v1)) {
                            SetFixedRange(*a, {std::min(v0, v1), std::max(v0, v1)});
                        }
                        changed();
                    }
                }
                repaintOverlay();
            } else if (drag_ == Drag::Pending && (m->modifiers() & Qt::ShiftModifier) && inPlotArea(pos)
                       && series_->count() > 0) {
                // Shift+click places the next cursor at the clicked time, clamped to the data.
                view_.setNextCursor(clampToData(timeAt(pos)));
                changed();
                repaintOverlay();
            }
            drag_ = Drag::None;
        }
        // The chart still sees every release.
        return false;
    }
    case QEvent::Leave:
        // Forgetting the mouse stops afterReplot from bringing the crosshair back.
        mouse_.reset();
        laneReadout_.clear();
        setCrosshair(std::nullopt);
        return false;
    case QEvent::Resize:
        // A resize that arrives during a replot (the readout line appearing
        // under the chart after a replot lays the window out at once) finds
        // QCustomPlot still replotting, and it drops the replot of the new
        // size: the old picture would be shown cut, its time axis numbers
        // under the readout. One more replot, coalesced with any other.
        chart_->replot(QCustomPlot::rpQueuedReplot);
        return false;
    case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(e);
        const bool shift = k->modifiers() & Qt::ShiftModifier;
        switch (k->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right: {
            const int direction = k->key() == Qt::Key_Left ? -1 : 1;
            if (shift) {
                // The keyboard crosshair, for the readout and the menu.
                const QCPRange t = chart_->xAxis->range();
                // Steps from the crosshair, or from the visible centre, by 1% of the visible time.
                // Example: view 0..200 s, crosshair at 50, Shift+Right puts it at 52.
                const double from = crosshair_ ? *crosshair_ : t.center();
                setCrosshair(from + direction * kCrosshairStep * t.size());
            } else {
                takeShownRanges();
                // The view's time is refreshed first so the step is a share of the visible span.
                pan(direction * ChartView::kPanStep * view_.time().size(), 0);
            }
            return true;
        }
        case Qt::Key_Plus:
        case Qt::Key_Equal:
        case Qt::Key_Minus: {
            const QCPRange t = chart_->xAxis->range();
            // Plus and Equal apply kZoomStep about the visible centre, Minus its inverse.
            zoomTimeAbout(t.center(), k->key() == Qt::Key_Minus ? 1 / ChartView::kZoomStep : ChartView::kZoomStep);
            return true;
        }
        case Qt::Key_Home:
            resetView();
            return true;
        default:
            return false;
        }
    }
    case QEvent::ContextMenu: {
        auto* c = static_cast<QContextMenuEvent*>(e);
        QPoint pos = c->pos();
        if (c->reason() != QContextMenuEvent::Mouse) {
            // From the keyboard: at the crosshair, else the middle.
            const QRect r = chart_->axisRect()->rect();
            // menuLane_ here is the lane from the last menu opening; its centre height is used
            // when it shares time.
            pos = r.center();
            if (lanes_ && lanes_->sharesTime(menuLane_)) {
                pos.setY(lanes_->rect(menuLane_)->rect().center().y());
            }
            if (crosshair_) {
                // The x of the crosshair, when there is one, replaces the centre.
                pos.setX(int(chart_->xAxis->coordToPixel(*crosshair_)));
            }
        } else if (!inPlotArea(pos) && !(lanes_ && lanes_->laneAt(pos) >= 0)) {
            // A mouse menu away from every lane is left to the chart.
            return false;
        }
        openContextMenu(pos);
        return true;
    }
    default:
        return false;
    }
}

} // namespace kestrix::gui
