// The chart tools of the Graph window: zoom and pan by wheel, drag, box and
// keys; a crosshair with a readout line under the chart; the time marker of
// the record the NavData window shows; A/B cursors with statistics; export of
// the plotted points and of the chart; the context menu that offers them.
//
// Everything here runs on the user-interface thread. The crosshair, marker,
// cursors, zoom box and "paused" mark draw on a layer of their own, which is
// repainted alone when only they change.
#pragma once

#include "plot/chart_stats.h"
#include "plot/chart_view.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QAction;
class QCPAxis;
class QCPItemRect;
class QCPItemStraightLine;
class QCPItemText;
class QCPLayer;
class QCustomPlot;
class QLabel;
class QMenu;
class QWidget;

namespace kestrix::gui {

class AppContext;
class ChartAxis;
class ChartLanes;
class GraphSeries;

class ChartTools : public QObject {
    Q_OBJECT
public:
    // `readout` is the label under the chart; the tools write it. The flight
    // time origin and the requests to go to a time go to `context`.
    ChartTools(AppContext& context, QCustomPlot* chart, ChartAxis* bottomAxis, ChartAxis* leftAxis,
               GraphSeries* series, QLabel* readout);
    ~ChartTools() override;

    // Read when needed: whether the stream source is "live", the width of the
    // live scroll window, the time of the newest live packet.
    std::function<bool()> liveSource = [] { return false; };
    std::function<double()> scrollTime = [] { return 10.0; };
    std::function<double()> latestTime = [] { return 0.0; };
    // Asks for a file name to export to; empty when cancelled. Stands in for
    // the save dialog in tests.
    std::function<QString(const QString& caption, const QString& filter)> saveFileName;

    // The lanes the tools act on (set once by the window; without lanes the
    // chart is one plot).
    void setLanes(ChartLanes* lanes);
    ChartLanes* lanes() const { return lanes_; }
    // The lane entries of the context menu, carried out by the window; each
    // gets the lane the menu was opened on.
    std::function<void(int lane)> newLaneBelow;
    std::function<void(int lane)> removeLane;
    std::function<void(int lane)> newXyPlot;
    std::function<void()> saveLayout;
    std::function<void()> openLayout;
    // Where flight time counts from (drone time, seconds): the first record
    // of the loaded file, or of the live session; none when not known.
    std::function<std::optional<double>()> flightOrigin = [] { return std::optional<double>(); };
    // "flight time": the time axis, the readout and the cursors count from
    // flightOrigin(); the drone's own time stays in the readout beside it.
    void setFlightTime(bool on);
    bool flightTime() const { return flightTime_; }
    // A drone time as the chart shows it now, and back.
    double shownTime(double t) const;
    double droneTime(double shown) const;
    // Asks for the cursors in shown time (a stand-in for the dialog in
    // tests): `a`, `b` come in as the current or suggested values, with the
    // data's time range `first`..`last`.
    std::function<bool(double& a, double& b, double first, double last)> askCursors;
    // "Set cursors...".
    void setCursorsByDialog();
    // The time range of the plotted points (drone time); false without any.
    bool dataTimeRange(double& first, double& last) const;
    // The analysis entries of the context menu, carried out by the window:
    // for series i (the one under the mouse) "Spectrum of KEY", "Spectrogram
    // of KEY", "Derivative", "Integral", "Moving average...", "Low-pass...",
    // "Absolute value" (named by the entry's object name); and "New
    // expression series..." for the lane the menu was opened on.
    std::function<void(int series, const QString& action)> seriesAction;
    std::function<void(int lane)> newExpressionSeries;
    // The series under `pos` (its curve or its legend entry), -1 for none.
    int seriesAt(QPoint pos) const;
    // A legend entry (series i) dragged onto time lane `lane`.
    std::function<void(int series, int lane)> moveSeriesToLane;
    // The lane the context menu was last opened on.
    int menuLane() const { return menuLane_; }
    // The value axis of `lane` zoomed by `factor` about `center`, or moved by
    // `delta` (lane 0: as zoomValueAbout and pan).
    void zoomLaneValueAbout(int lane, double center, double factor);
    void panLaneValue(int lane, double delta);
    const ChartView& view() const { return view_; }
    QCPLayer* overlay() const { return overlay_; }
    QMenu* contextMenu() const { return menu_; }

    // The stream source changed.
    void setLive(bool live);

    // Zoom and pan, as the mouse and keys do them (times and values in axis
    // units).
    void zoomTimeAbout(double center, double factor);
    void zoomValueAbout(double center, double factor);
    void pan(double timeDelta, double valueDelta);
    void zoomToBox(double t0, double t1, double v0, double v1);
    // "Reset view".
    void resetView();

    // The crosshair at time t, as the mouse over the plot area puts it; none
    // hides it.
    void setCrosshair(std::optional<double> t);
    std::optional<double> crosshair() const { return crosshair_; }

    // The time of the record the NavData window shows; none hides the marker.
    void setMarkerTime(std::optional<double> t);
    // Shown: a time is set, the source is "file" and the time lies in view.
    bool markerVisible() const;

    void setCursorA(double t);
    void setCursorB(double t);
    void clearCursors();

    // The readout line as plain text (also the label's accessible name).
    QString readoutText() const { return readoutPlain_; }
    // Between A and B, under the readout: per series its standard deviation
    // and the times of its minimum and maximum (also the label's accessible
    // name); empty without both cursors.
    QString statisticsText() const { return statisticsPlain_; }

    // The time of series i's minimum (or maximum) between A and B; none
    // without both cursors or points between them.
    std::optional<double> extremeTime(int series, bool maximum) const;
    // "Go to minimum" / "Go to maximum": the NavData window goes to that
    // time, as a click on a point does.
    void goToExtreme(int series, bool maximum);

    // The exports of the context menu, to `path`; on failure the reason is
    // shown in the error box and returned.
    QString exportCsvTo(const QString& path);
    QString exportImageTo(const QString& path);
    // The time range "Export CSV..." writes: the cursors' interval when both
    // are set, else the visible one.
    ViewRange exportRange() const;

    // Opens the context menu for chart position `pos` (its cursor actions
    // then use the time there).
    void openContextMenu(QPoint pos);

    // Redraws the overlay alone.
    void repaintOverlay();

signals:
    // A zoom, pan, reset or other change of what the chart shows.
    void viewChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    bool inPlotArea(QPoint pos) const;
    // The time lane whose plot area holds `pos`, -1 for none.
    int laneAt(QPoint pos) const;
    double valueIn(int lane, QPoint pos) const;
    ChartAxis* valueAxisOf(int lane) const;
    void rebuildLaneLines();
    void mirrorLines();
    bool valueRangeInLane(int lane, double& lower, double& upper) const;
    double timeAt(QPoint pos) const;
    double valueAt(QPoint pos) const;
    void takeShownRanges();
    void applyView(bool time, bool value);
    void changed();
    void updateOverlay();
    void updateReadout();
    void updateDescription();
    bool valueRangeInView(double& lower, double& upper) const;
    void exportCsvByDialog();
    void exportImageByDialog();
    void offerGoToExtremes();

    AppContext& context_;
    QCustomPlot* chart_;
    ChartAxis* bottom_;
    ChartAxis* left_;
    GraphSeries* series_;
    QLabel* readout_;
    ChartView view_;

    QCPLayer* overlay_;
    QCPItemStraightLine* crosshairLine_;
    QCPItemStraightLine* markerLine_;
    QCPItemStraightLine* cursorLine_[2];
    QCPItemText* cursorLabel_[2];
    QCPItemText* pausedMark_;
    QCPItemRect* box_;

    QMenu* menu_;
    QAction* resetAction_;
    QAction* cursorAAction_;
    QAction* cursorBAction_;
    QAction* clearAction_;
    QAction* imageAction_;
    QAction* csvAction_;
    // In the menu only while both cursors are set; with several series each
    // opens a list of them.
    // The analysis entries, offered as the menu opens.
    void offerAnalysis(QPoint pos);
    std::vector<QAction*> analysisActions_;
    QString laneReadout_; // over a spectrum or spectrogram lane
    QAction* goSeparator_;
    QAction* goAction_[2]; // minimum, maximum
    QMenu* goMenu_[2];
    QLabel* statistics_;

    // Per series: block ranges for the automatic value axis.
    mutable std::vector<BlockValueRanges> blocks_;

    std::optional<double> crosshair_;
    std::optional<double> marker_;
    double menuTime_ = 0;
    QString readoutPlain_;
    QString statisticsPlain_;

    ChartLanes* lanes_ = nullptr;
    // The crosshair, marker and cursor lines of the lanes below the first.
    std::vector<std::array<QCPItemStraightLine*, 4>> laneLines_;
    QAction* newLaneAction_ = nullptr;
    QAction* flightTimeAction_ = nullptr;
    QAction* setCursorsAction_ = nullptr;
    bool flightTime_ = false;
    double origin_ = 0; // of the flight time shown now
    double clampToData(double t) const;
    void applyFlightTime();
    QAction* removeLaneAction_ = nullptr;
    QAction* xyAction_ = nullptr;
    QAction* saveLayoutAction_ = nullptr;
    QAction* openLayoutAction_ = nullptr;
    int menuLane_ = 0;
    int pressLane_ = 0;
    int boundary_ = -1;
    int legendSeries_ = -1;
    // Where the mouse is over the chart (the crosshair follows it when the
    // view moves under a still mouse, as a live view does).
    std::optional<QPoint> mouse_;
    // Mouse gestures.
    enum class Drag { None, Pending, Pan, Box, Boundary, Legend };
    Drag drag_ = Drag::None;
    QPoint pressPos_;
    QPoint lastPos_;
};

} // namespace kestrix::gui
