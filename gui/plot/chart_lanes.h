// The lanes of a chart: one QCustomPlot holding a vertical stack of plots,
// each an axis rect, whose time axes line up (a margin group) and share the
// range of the first lane's time axis. Time lanes draw the series the series
// model puts in them, each with its own value axis (automatic or fixed), and
// show a small legend when there is more than one lane; only the lowest time
// lane shows the time labels. XY lanes draw one key against another at the
// same records over a time range, on axes of their own.
//
// Used by the Graph window and by headless rendering alike. User-interface
// thread only (it touches the chart).
#pragma once

#include "plot/chart_view.h"
#include "plot/lane_model.h"

#include "kestrix/signal.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCPAxis;
class QCPAxisRect;
class QCPColorMap;
class QCPColorScale;
class QCPGraph;
class QCPCurve;
class QCPLegend;
class QCPMarginGroup;
class QCustomPlot;
class QTimer;
class QWidget;

namespace kestrix::gui {

class ChartAxis;
class GraphSeries;

// A steady clock in milliseconds for the pace of live work on the chart
// (spectra, derived series).
qint64 LiveClockMs();

class ChartLanes : public QObject {
    Q_OBJECT
public:
    // `timeAxis` and `valueAxis` are the chart's own axes (lane 0).
    ChartLanes(QCustomPlot* chart, GraphSeries* series, ChartAxis* timeAxis, ChartAxis* firstValueAxis);
    ~ChartLanes() override;

    const LaneModel& model() const { return model_; }
    int count() const { return model_.count(); }
    bool isTime(int lane) const { return model_.isTime(lane); }
    bool sharesTime(int lane) const { return model_.sharesTime(lane); }
    LaneModel::Kind kind(int lane) const { return model_.lane(lane).kind; }

    QCPAxisRect* rect(int lane) const;
    // Time lanes: the shared time axis's copy in this lane; XY lanes: X.
    QCPAxis* keyAxis(int lane) const;
    QCPAxis* valueAxis(int lane) const;
    // The range rules of a lane's value axis (Y for an XY lane) and of an XY
    // lane's X axis (null for time lanes).
    ChartAxis* valueChartAxis(int lane) const;
    ChartAxis* xChartAxis(int lane) const;
    // The lane whose plot area holds `pos`, -1 for none.
    int laneAt(QPoint pos) const;
    // The lane an axis belongs to, -1 for none.
    int laneOfAxis(const QCPAxis* axis) const;
    // The lowest time lane (the one that shows the time labels).
    int bottomTimeLane() const;

    // Lane operations. Each lays the chart out again and emits changed().
    int addTimeLane(int after);
    int addXyLane(const QString& xKey, const QString& yKey);
    // The spectrum of series `key` (a lane of its own at the bottom: level
    // against frequency over the cursors' interval, else the visible time),
    // or its spectrogram (a lane on the shared time axis). -1 when full.
    int addSpectrumLane(const QString& key);
    int addSpectrogramLane(const QString& key);
    // A spectrum lane: density (or amplitude) and dB.
    void setSpectrumScale(int lane, bool amplitude, bool decibels);
    bool spectrumAmplitude(int lane) const;
    bool spectrumDecibels(int lane) const;
    // Freezes the lane's spectrum as a dashed copy labelled with its key and
    // range (at most kMaxKept); false when there is none or the lane is full.
    static constexpr int kMaxKept = 6;
    bool keepSpectrum(int lane);
    void clearKeptSpectra(int lane);
    int keptCount(int lane) const;
    // What a spectrum lane shows now: the spectrum, its range and its peaks.
    const Spectrum& spectrum(int lane) const;
    const std::vector<SpectrumPeak>& peaks(int lane) const;
    // "peaks: 43.7 Hz 31.2 dB, 87.4 Hz 12.0 dB, ..."
    QString peakLine(int lane) const;
    // A spectrogram lane's grid as drawn.
    const Spectrogram& spectrogram(int lane) const;
    // The readout over a spectrum lane at `pos` ("frequency 43.70 Hz   level
    // 31.2 dB"); empty elsewhere.
    QString readoutAt(QPoint pos) const;
    // Live spectra are computed at most this often.
    static constexpr int kLiveSpectrumMs = 200;
    std::function<bool()> live = [] { return false; };
    // Removes the lane and its series (refused for the last time lane).
    // Returns the indices of the series removed with it, highest first, or
    // nothing when refused.
    std::optional<std::vector<int>> removeLane(int lane);
    // Moves series i into time lane `lane`.
    void moveSeries(int i, int lane);
    // Back to one lane; every XY plot goes.
    void reset();
    // A lane's relative height (takes effect at the next layOut()).
    void setShare(int lane, double share) { model_.lane(lane).share = share; }
    // Moves the boundary below `lane` by `delta` pixels.
    int moveBoundary(int lane, int delta);
    // The lane whose lower edge lies within a few pixels of `pos`, -1 for
    // none (the last lane has no boundary below it).
    int boundaryAt(QPoint pos) const;

    // The XY plots' time range follows this (the cursors' interval, else the
    // visible time), read before every replot.
    std::function<ViewRange()> xyTimeRange;

    // The records the XY lanes mark: the one under the crosshair, the one the
    // NavData window shows (by time).
    void setXyMarks(std::optional<double> crosshair, std::optional<double> shown);
    // The points an XY lane draws now (time order).
    int xyPointCount(int lane) const;
    std::pair<double, double> xyPoint(int lane, int k) const;

    // The value range of the series of a time lane; by default every point
    // of them (the chart tools narrow it to the visible time).
    std::function<bool(int lane, double& lower, double& upper)> valueRangeOf;

    // Shows each lane's legend also when there is only one lane (an image
    // drawn without the window has no field list beside it). Set before
    // series are added.
    bool legendAlways = false;

    // "lane 2: Demo.theta, Demo.phi; value -1520 to 1498".
    QString description(int lane) const;

    // Sets every lane's axes, legends and heights from the model, and the
    // series onto their lanes' axes.
    void layOut();

signals:
    void changed();

private:
    struct View {
        QCPAxisRect* rect = nullptr;
        ChartAxis* value = nullptr; // owned by the chart
        ChartAxis* x = nullptr;     // XY lanes
        QCPLegend* legend = nullptr;
        QCPCurve* curve = nullptr;  // XY lanes
        QCPCurve* marks[2] = {nullptr, nullptr};
        QWidget* access = nullptr;  // stands for the lane on the accessibility bus
        // XY lanes: the range of the points drawn.
        bool any = false;
        double xr[2] = {0, 0};
        double yr[2] = {0, 0};
        // Spectrum lanes.
        QCPGraph* spectrum = nullptr;
        std::vector<QCPGraph*> kept;
        bool amplitude = false;
        bool decibels = true;
        std::shared_ptr<Spectrum> result;
        std::vector<SpectrumPeak> peaks;
        // Spectrogram lanes.
        QCPColorMap* map = nullptr;
        QCPColorScale* scale = nullptr;
        std::shared_ptr<Spectrogram> grid;
        // What the last computation was made of.
        double from = 0;
        double to = 0;
        uint64_t revision = 0;
        int columns = 0;
        qint64 computedAt = -1;
    };
    View makeSpectrumView();
    View makeSpectrogramView();
    void updateSpectra();
    // The points of the first series with `key` (times, values; null points
    // as NaN) and their revision; false when no series has that key.
    bool sourcePoints(const std::string& key, std::vector<double>& times, std::vector<double>& values,
                      uint64_t& revision) const;
    QString spectrumUnit(const View& v) const;
    QCPAxisRect* newRect();
    View makeTimeView();
    View makeXyView();
    int laneOfRect(const QCPAxisRect* rect) const;
    void updateAccess();
    void dropView(View& v);
    void syncTime();
    void updateLegends();
    void updateXy();
    int xyOrdinal(int lane) const;

    QCustomPlot* chart_;
    GraphSeries* series_;
    ChartAxis* timeAxis_;
    ChartAxis* valueAxis0_;
    QCPMarginGroup* margins_;
    LaneModel model_;
    std::vector<View> views_;
    std::optional<double> marks_[2];
    QTimer* spectraDue_ = nullptr; // the replot that brings a paused live spectrum up to date
};

} // namespace kestrix::gui
