/*
 * Converts a chart layout to indented JSON and back, checks every field while reading, and reports
 * the first problem it finds in `why`. It also reads and writes layout files, turns an axis's
 * range rules into a layout's and back, and moves layouts between the model and the live chart.
 * CaptureLayout walks the current lanes and series into a ChartLayout. ApplyLayout clears the
 * chart, rebuilds the lanes in the file's order, adds the series with known keys, and lays out the
 * chart once at the end.
 */
#include "plot/chart_layout.h"

#include "plot/chart_axis.h"
#include "plot/chart_lanes.h"
#include "plot/graph_series.h"

#include "kestrix/expression.h"
#include "kestrix/link_counts.h"
#include "kestrix/plot_fields.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>

namespace kestrix::gui {

namespace {

// The root key whose numeric value is the format version; a document is taken as a layout only
// when this key holds a number.
constexpr char kFormatKey[] = "kestrix_layout";

// An empty optional means an automatic end and is written as the string "auto"; ReadEnd reads both
// forms back.
QJsonValue End(const std::optional<double>& v)
{
    return v ? QJsonValue(*v) : QJsonValue(QStringLiteral("auto"));
}

// One end of an axis: a number or "auto"; false for anything else.
bool ReadEnd(const QJsonObject& o, const char* name, std::optional<double>& out)
{
    const QJsonValue v = o.value(QLatin1String(name));
    // A missing key also counts as automatic, so a hand-written file may leave out either end.
    if (v.isUndefined() || v == QJsonValue(QStringLiteral("auto"))) {
        out.reset();
        return true;
    }
    if (!v.isDouble() || !std::isfinite(v.toDouble())) {
        return false;
    }
    out = v.toDouble();
    return true;
}

// `lane` is the 1-based lane number used in the message. The order check runs only when both ends
// are fixed, and equal ends pass.
bool ReadAxis(const QJsonObject& o, const char* min, const char* max, LayoutAxis& axis, QString& why, int lane)
{
    if (!ReadEnd(o, min, axis.min) || !ReadEnd(o, max, axis.max)) {
        why = QStringLiteral("lane %1: \"%2\" and \"%3\" must be numbers or \"auto\"")
                  .arg(lane)
                  .arg(QLatin1String(min), QLatin1String(max));
        return false;
    }
    if (axis.min && axis.max && *axis.min > *axis.max) {
        why = QStringLiteral("lane %1: \"%2\" is above \"%3\"").arg(lane).arg(QLatin1String(min), QLatin1String(max));
        return false;
    }
    return true;
}

} // namespace

// The kind is chosen in this order: xy, spectrum, spectrogram, then time. Only that kind's fields
// are written, so spectrum and spectrogram lanes carry just a key and a height. A colour appears
// only when the series has one set.
QByteArray LayoutToJson(const ChartLayout& layout)
{
    QJsonArray lanes;
    for (const LayoutLane& l : layout.lanes) {
        QJsonObject o;
        o.insert(QStringLiteral("kind"), l.xy            ? QStringLiteral("xy")
                                         : l.spectrum    ? QStringLiteral("spectrum")
                                         : l.spectrogram ? QStringLiteral("spectrogram")
                                                         : QStringLiteral("time"));
        o.insert(QStringLiteral("height"), l.height);
        if (l.spectrum || l.spectrogram) {
            o.insert(QStringLiteral("key"), l.key);
        } else if (l.xy) {
            o.insert(QStringLiteral("x"), l.xKey);
            o.insert(QStringLiteral("y"), l.yKey);
            o.insert(QStringLiteral("x_min"), End(l.x.min));
            o.insert(QStringLiteral("x_max"), End(l.x.max));
            o.insert(QStringLiteral("y_min"), End(l.value.min));
            o.insert(QStringLiteral("y_max"), End(l.value.max));
        } else {
            o.insert(QStringLiteral("value_min"), End(l.value.min));
            o.insert(QStringLiteral("value_max"), End(l.value.max));
            QJsonArray series;
            for (const LayoutSeries& s : l.series) {
                QJsonObject so;
                so.insert(QStringLiteral("key"), s.key);
                so.insert(QStringLiteral("multiplier"), s.multiplier);
                if (s.colour) {
                    so.insert(QStringLiteral("colour"), s.colour->name());
                }
                series.append(so);
            }
            o.insert(QStringLiteral("series"), series);
        }
        lanes.append(o);
    }
    QJsonObject root;
    root.insert(QLatin1String(kFormatKey), kLayoutVersion);
    root.insert(QStringLiteral("scroll_time"), layout.scrollTime);
    root.insert(QStringLiteral("lanes"), lanes);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// The checks run in a fixed order: JSON syntax, an object with a numeric version, a version that
// is whole and between 1 and kLayoutVersion, an optional scroll time, a non-empty lane list, each
// lane in turn, at least one time lane, and finally the lane count. The first failure returns
// nothing.
std::optional<ChartLayout> LayoutFromJson(const QByteArray& json, QString& why)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        why = QStringLiteral("not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset);
        return std::nullopt;
    }
    if (!doc.isObject() || !doc.object().value(QLatin1String(kFormatKey)).isDouble()) {
        why = QStringLiteral("not a layout file (no \"%1\" version number)").arg(QLatin1String(kFormatKey));
        return std::nullopt;
    }
    const QJsonObject root = doc.object();
    const double version = root.value(QLatin1String(kFormatKey)).toDouble();
    // A version such as 1.5 or 0 is refused here, before the newer-version message, which is kept
    // for whole versions only.
    if (version != std::floor(version) || version < 1) {
        why = QStringLiteral("not a layout file (version %1)").arg(version);
        return std::nullopt;
    }
    if (version > kLayoutVersion) {
        why = QStringLiteral("a layout of version %1; this program reads version %2").arg(version).arg(kLayoutVersion);
        return std::nullopt;
    }
    ChartLayout layout;
    const QJsonValue scroll = root.value(QStringLiteral("scroll_time"));
    if (!scroll.isUndefined()) {
        // Written as !(x > 0) so that NaN is refused along with 0 and negative values; when the
        // key is absent, the default scroll time stays.
        if (!scroll.isDouble() || !(scroll.toDouble() > 0) || !std::isfinite(scroll.toDouble())) {
            why = QStringLiteral("\"scroll_time\" must be a number of seconds above 0");
            return std::nullopt;
        }
        layout.scrollTime = scroll.toDouble();
    }
    const QJsonValue lanes = root.value(QStringLiteral("lanes"));
    if (!lanes.isArray() || lanes.toArray().isEmpty()) {
        why = QStringLiteral("\"lanes\" must be a list of at least one lane");
        return std::nullopt;
    }
    // `shared` counts the lanes on the shared time axis, which are time and spectrogram lanes.
    // Each such lane needs shared == n - 1, so all of them must come before any XY or spectrum
    // lane. For example, time, xy, time is refused at lane 3, because shared is 1, not 2.
    int times = 0;
    int shared = 0; // lanes on the time axis so far
    int n = 0;
    for (const QJsonValue& v : lanes.toArray()) {
        ++n;
        if (!v.isObject()) {
            why = QStringLiteral("lane %1 is not an object").arg(n);
            return std::nullopt;
        }
        const QJsonObject o = v.toObject();
        LayoutLane lane;
        // A missing kind, or one that is not a string, reads as "time", because toString returns
        // its default for any non-string value.
        const QString kind = o.value(QStringLiteral("kind")).toString(QStringLiteral("time"));
        if (kind != QLatin1String("time") && kind != QLatin1String("xy") && kind != QLatin1String("spectrum") &&
            kind != QLatin1String("spectrogram")) {
            why = QStringLiteral("lane %1: unknown kind \"%2\" (time, xy, spectrum or spectrogram)").arg(n).arg(kind);
            return std::nullopt;
        }
        lane.xy = kind == QLatin1String("xy");
        lane.spectrum = kind == QLatin1String("spectrum");
        lane.spectrogram = kind == QLatin1String("spectrogram");
        const QJsonValue height = o.value(QStringLiteral("height"));
        if (!height.isUndefined()) {
            if (!height.isDouble() || !(height.toDouble() > 0) || !std::isfinite(height.toDouble())) {
                why = QStringLiteral("lane %1: \"height\" must be a number above 0").arg(n);
                return std::nullopt;
            }
            lane.height = height.toDouble();
        }
        // A spectrogram sits on the shared time axis, so it obeys the same leading-lane rule as
        // time lanes but does not count toward `times`.
        if (lane.spectrogram) {
            if (shared != n - 1) {
                why = QStringLiteral("lane %1: time lanes come before the XY plots and spectra").arg(n);
                return std::nullopt;
            }
            ++shared;
        }
        if (lane.spectrum || lane.spectrogram) {
            if (!o.value(QStringLiteral("key")).isString()) {
                why = QStringLiteral("lane %1: a %2 needs the key of its series").arg(n).arg(kind);
                return std::nullopt;
            }
            lane.key = o.value(QStringLiteral("key")).toString();
        } else if (lane.xy) {
            if (!o.value(QStringLiteral("x")).isString() || !o.value(QStringLiteral("y")).isString()) {
                why = QStringLiteral("lane %1: an XY plot needs the keys \"x\" and \"y\"").arg(n);
                return std::nullopt;
            }
            lane.xKey = o.value(QStringLiteral("x")).toString();
            lane.yKey = o.value(QStringLiteral("y")).toString();
            // An XY plot keeps a range for X and for Y; either one can refuse the lane.
            if (!ReadAxis(o, "x_min", "x_max", lane.x, why, n) || !ReadAxis(o, "y_min", "y_max", lane.value, why, n)) {
                return std::nullopt;
            }
        } else {
            if (shared != n - 1) {
                why = QStringLiteral("lane %1: time lanes come before the XY plots and spectra").arg(n);
                return std::nullopt;
            }
            ++times;
            ++shared;
            if (!ReadAxis(o, "value_min", "value_max", lane.value, why, n)) {
                return std::nullopt;
            }
            // An absent "series" turns into an empty array below, which gives a time lane with no
            // series.
            const QJsonValue series = o.value(QStringLiteral("series"));
            if (!series.isUndefined() && !series.isArray()) {
                why = QStringLiteral("lane %1: \"series\" must be a list").arg(n);
                return std::nullopt;
            }
            for (const QJsonValue& sv : series.toArray()) {
                // toObject gives an empty object for a non-object, so reading before the isObject
                // check is harmless; the check still refuses that entry.
                const QJsonObject so = sv.toObject();
                if (!sv.isObject() || !so.value(QStringLiteral("key")).isString()) {
                    why = QStringLiteral("lane %1: every series needs a \"key\"").arg(n);
                    return std::nullopt;
                }
                LayoutSeries s;
                s.key = so.value(QStringLiteral("key")).toString();
                // A multiplier may be a JSON number or a numeric string; both go through
                // MultiplierText. When it is absent, the default "1" stays.
                const QJsonValue m = so.value(QStringLiteral("multiplier"));
                if (m.isDouble()) {
                    s.multiplier = MultiplierText(m.toDouble());
                } else if (m.isString()) {
                    bool ok = false;
                    const double value = m.toString().toDouble(&ok);
                    if (!ok || !std::isfinite(value)) {
                        why = QStringLiteral("lane %1: the multiplier of %2 is not a number").arg(n).arg(s.key);
                        return std::nullopt;
                    }
                    s.multiplier = MultiplierText(value);
                } else if (!m.isUndefined()) {
                    why = QStringLiteral("lane %1: the multiplier of %2 is not a number").arg(n).arg(s.key);
                    return std::nullopt;
                }
                const QJsonValue c = so.value(QStringLiteral("colour"));
                if (!c.isUndefined()) {
                    // A non-string value becomes an empty string here, which is not a valid
                    // colour; the isString test refuses it in any case.
                    const QColor colour = QColor::fromString(c.toString());
                    if (!c.isString() || !colour.isValid()) {
                        why = QStringLiteral("lane %1: the colour of %2 is not a colour").arg(n).arg(s.key);
                        return std::nullopt;
                    }
                    s.colour = colour;
                }
                lane.series.push_back(s);
            }
        }
        layout.lanes.push_back(lane);
    }
    // The lane count is checked only after every lane has been read, so a file that is too long
    // but also has a bad lane reports the bad lane first.
    if (times == 0) {
        why = QStringLiteral("a layout needs at least one time lane");
        return std::nullopt;
    }
    if (int(layout.lanes.size()) > LaneModel::kMaxLanes) {
        why = QStringLiteral("%1 lanes; at most %2").arg(layout.lanes.size()).arg(LaneModel::kMaxLanes);
        return std::nullopt;
    }
    return layout;
}

// The regular-file check comes before open so that directories and similar paths get a clear
// reason. The size limit is 1 << 20 bytes, which is 1 MiB, and it is checked before anything is
// read.
std::optional<ChartLayout> ReadLayoutFile(const QString& path, QString& why)
{
    QFile f(path);
    if (!QFileInfo(path).isFile()) {
        why = QStringLiteral("not a regular file");
        return std::nullopt;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        why = f.errorString();
        return std::nullopt;
    }
    // A layout is small; anything much larger is not one.
    constexpr qint64 kMaxLayout = 1 << 20;
    if (f.size() > kMaxLayout) {
        why = QStringLiteral("too large for a layout file");
        return std::nullopt;
    }
    return LayoutFromJson(f.readAll(), why);
}

// QSaveFile writes to a temporary file and replaces the target only on commit. A short write or a
// failed commit leaves any earlier file as it was, and the message then uses the save file's error
// text.
QString WriteLayoutFile(const QString& path, const ChartLayout& layout)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        return QStringLiteral("Cannot write \"%1\": %2").arg(path, f.errorString());
    }
    const QByteArray json = LayoutToJson(layout);
    if (f.write(json) != json.size() || !f.commit()) {
        return QStringLiteral("Cannot write \"%1\": %2").arg(path, f.errorString());
    }
    return {};
}

// Only the plot catalogue and the link keys count here, not derived names or expressions. XY lanes
// in ApplyLayout accept only these keys.
bool CatalogueKey(const QString& key)
{
    const std::string k = key.toStdString();
    return FindPlotField(k) || FindLinkKey(k);
}

// A key is accepted in one of three ways: as a catalogue key, as a derived name whose source is
// known (checked recursively until ParseDerivedName fails), or as any text that parses as an
// expression.
bool KnownPlotKey(const QString& key)
{
    if (CatalogueKey(key)) {
        return true;
    }
    if (const std::optional<DerivedRecipe> d = ParseDerivedName(key)) {
        return KnownPlotKey(d->source);
    }
    ExpressionError error;
    return Expression::Parse(key.toStdString(), error).has_value();
}

// Catalogue fields come first, then the link key names, each converted from Latin-1.
QStringList AllPlotKeys()
{
    QStringList keys;
    for (const PlotField& f : PlotFields()) {
        keys << QString::fromLatin1(f.key.data(), qsizetype(f.key.size()));
    }
    for (const std::string_view k : kLinkKeyNames) {
        keys << QString::fromLatin1(k.data(), qsizetype(k.size()));
    }
    return keys;
}

// Only the ends that are not automatic are recorded, so a fully automatic axis gives an empty
// LayoutAxis.
LayoutAxis AxisRange(const ChartAxis& axis)
{
    LayoutAxis r;
    if (!axis.automaticMinimum()) {
        r.min = axis.minimum();
    }
    if (!axis.automaticMaximum()) {
        r.max = axis.maximum();
    }
    return r;
}

// The axis first goes fully automatic, and a range with no fixed end stops there. Otherwise both
// ends are set by hand and then each end's automatic flag is restored on its own. A missing min
// takes the axis's current minimum. A missing max takes the larger of lo and the current maximum,
// so hi is never below lo in that case.
void SetAxisRange(ChartAxis& axis, const LayoutAxis& range)
{
    axis.setAutomatic(true);
    if (!range.min && !range.max) {
        return;
    }
    axis.setAutomatic(false);
    // In the order the axis' refusal rules accept.
    const double lo = range.min.value_or(axis.minimum());
    const double hi = range.max.value_or(std::max(lo, axis.maximum()));
    // If the new minimum is above the current maximum, the maximum is raised first, so the minimum
    // never passes it at any step. For example, on an axis at 0..10 with range 20..30, the order
    // is setMaximum(30) then setMinimum(20). For 0..10 with range -5..5, the minimum is set first.
    if (lo > axis.maximum()) {
        axis.setMaximum(hi);
        axis.setMinimum(lo);
    } else {
        axis.setMinimum(lo);
        axis.setMaximum(hi);
    }
    axis.setAutomaticMinimum(!range.min);
    axis.setAutomaticMaximum(!range.max);
}

// Each lane's share becomes its height. Spectrum and spectrogram lanes store their key from the
// model's xKey. A lane stores a value range only when it has a value axis. XY lanes store their
// two keys and their X range, and every other lane lists the series the series model has in it.
ChartLayout CaptureLayout(const ChartLanes& lanes, const GraphSeries& series, double scrollTime)
{
    ChartLayout layout;
    layout.scrollTime = scrollTime;
    for (int i = 0; i < lanes.count(); ++i) {
        LayoutLane l;
        const LaneModel::Lane& m = lanes.model().lane(i);
        l.height = m.share;
        l.xy = lanes.kind(i) == LaneModel::Kind::Xy;
        l.spectrum = lanes.kind(i) == LaneModel::Kind::Spectrum;
        l.spectrogram = lanes.kind(i) == LaneModel::Kind::Spectrogram;
        if (l.spectrum || l.spectrogram) {
            l.key = QString::fromStdString(m.xKey);
        }
        if (const ChartAxis* v = lanes.valueChartAxis(i)) {
            l.value = AxisRange(*v);
        }
        if (l.xy) {
            l.xKey = QString::fromStdString(m.xKey);
            l.yKey = QString::fromStdString(m.yKey);
            if (const ChartAxis* x = lanes.xChartAxis(i)) {
                l.x = AxisRange(*x);
            }
        } else {
            for (int k : series.seriesInLane(i)) {
                l.series.push_back({series.key(k), series.multiplierText(k), series.colour(k)});
            }
        }
        layout.lanes.push_back(l);
    }
    return layout;
}

// First every series is removed and the chart is reset to one lane, so nothing from before
// survives. Heights and axis ranges are set lane by lane, and layOut runs once at the end.
void ApplyLayout(const ChartLayout& layout, ChartLanes& lanes, GraphSeries& series, QStringList& unknown)
{
    series.removeAll();
    lanes.reset();
    int lane = 0;
    // The first time lane in the file maps onto the existing lane 0. Each later one is inserted
    // after the last lane on the shared time axis, so time lanes stay ahead of XY and spectrum
    // lanes.
    bool first = true; // the first time lane is the one every chart has
    for (const LayoutLane& l : layout.lanes) {
        if (l.spectrum || l.spectrogram) {
            lane = l.spectrum ? lanes.addSpectrumLane(l.key) : lanes.addSpectrogramLane(l.key);
        } else if (l.xy) {
            // Each unknown key is listed once, even when several lanes use it.
            for (const QString& k : {l.xKey, l.yKey}) {
                if (!CatalogueKey(k) && !unknown.contains(k)) {
                    unknown << k;
                }
            }
            // An XY lane with either key missing from the catalogue is left out entirely, and
            // `lane` keeps its previous value until the next lane.
            if (!CatalogueKey(l.xKey) || !CatalogueKey(l.yKey)) {
                continue;
            }
            lane = lanes.addXyLane(l.xKey, l.yKey);
        } else if (first) {
            lane = 0;
            first = false;
        } else {
            lane = lanes.addTimeLane(lanes.model().sharedTimeCount() - 1);
        }
        // A negative index means the lane could not be added, for example because the chart is
        // full. The remaining lanes are then dropped without being listed.
        if (lane < 0) {
            break;
        }
        if (!l.xy && !l.spectrum && !l.spectrogram) {
            for (const LayoutSeries& s : l.series) {
                if (!KnownPlotKey(s.key)) {
                    if (!unknown.contains(s.key)) {
                        unknown << s.key;
                    }
                    continue;
                }
                // Series are added to the lane just created, and their multiplier and colour are
                // applied after they exist.
                const int i = series.add(s.key, lane);
                series.setMultiplierText(i, s.multiplier);
                if (s.colour) {
                    series.setColour(i, *s.colour);
                }
            }
        }
        if (ChartAxis* v = lanes.valueChartAxis(lane)) {
            SetAxisRange(*v, l.value);
        }
        if (ChartAxis* x = lanes.xChartAxis(lane)) {
            SetAxisRange(*x, l.x);
        }
        lanes.setShare(lane, l.height);
    }
    lanes.layOut();
}

} // namespace kestrix::gui
