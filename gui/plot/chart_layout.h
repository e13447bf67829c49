// A set-up of the Graph window's lanes kept in a file: the lanes in order
// with their keys, multipliers, colours and value ranges (or automatic), the
// XY plots, and the live scroll time. The file is JSON (see the README for
// its shape); reading refuses anything that is not such a file, saying why.
// Used by the window ("Save layout...", "Open layout...") and by headless
// rendering alike.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kestrix::gui {

class ChartAxis;
class ChartLanes;
class GraphSeries;

// The version this program writes and the latest it reads.
inline constexpr int kLayoutVersion = 1;

struct LayoutAxis {
    std::optional<double> min; // none: automatic
    std::optional<double> max;
};

struct LayoutSeries {
    QString key;
    QString multiplier = QStringLiteral("1");
    std::optional<QColor> colour;
};

struct LayoutLane {
    bool xy = false;
    double height = 1; // relative
    // Time lanes.
    std::vector<LayoutSeries> series;
    LayoutAxis value;
    // XY plots.
    QString xKey;
    QString yKey;
    LayoutAxis x;
};

struct ChartLayout {
    double scrollTime = 10;
    std::vector<LayoutLane> lanes;
};

QByteArray LayoutToJson(const ChartLayout& layout);
// The layout in `json`, or nothing with the reason in `why`.
std::optional<ChartLayout> LayoutFromJson(const QByteArray& json, QString& why);
// The same from a file; `why` also names a file that cannot be read.
std::optional<ChartLayout> ReadLayoutFile(const QString& path, QString& why);
// Writes the file whole or not at all; returns an empty text when done.
QString WriteLayoutFile(const QString& path, const ChartLayout& layout);

// Whether the plot catalogue (or the link counts) knows `key`.
bool KnownPlotKey(const QString& key);
// Every key the catalogue and the link counts know, in catalogue order.
QStringList AllPlotKeys();

// The layout the lanes and series show now.
ChartLayout CaptureLayout(const ChartLanes& lanes, const GraphSeries& series, double scrollTime);
// Replaces the lanes and series with `layout`'s (no points yet). Keys the
// catalogue does not know are left out and listed in `unknown`.
void ApplyLayout(const ChartLayout& layout, ChartLanes& lanes, GraphSeries& series, QStringList& unknown);

// An axis' range rules as a layout keeps them, and back.
LayoutAxis AxisRange(const ChartAxis& axis);
void SetAxisRange(ChartAxis& axis, const LayoutAxis& range);

} // namespace kestrix::gui
