/*
 * Answers questions about a QCPGraph's points over a time window: the value held at a time, the
 * points between two times, interval statistics, and the value range. These functions rely on the
 * points being sorted by key for their binary searches. BlockValueRanges keeps a minimum and
 * maximum for each fixed block of points, so a range over a long window reads a few points singly
 * and each whole block once. It must first be built from the same points it is later asked about.
 */
#include "plot/chart_stats.h"

#include "plot/graph_series.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace kestrix::gui {

// Gives an empty span when there are no points; otherwise the span points straight into the
// graph's data.
ChartPoints SeriesPoints(const QCPGraph* series)
{
    const QCPGraphDataContainer& d = *series->data();
    if (d.isEmpty()) {
        return {};
    }
    // The container keeps its points in one contiguous vector.
    return {&*d.constBegin(), std::size_t(d.size())};
}

// upper_bound finds the first key after t, so the point before it is the last one at or before t.
// For keys 1, 2 and 3, both t = 2 and t = 2.5 give the value at 2. A time before the first point,
// or a null point, gives nothing.
std::optional<double> ValueAt(ChartPoints points, double t)
{
    const auto after =
        std::upper_bound(points.begin(), points.end(), t, [](double v, const QCPGraphData& p) { return v < p.key; });
    if (after == points.begin()) {
        return std::nullopt;
    }
    const double v = (after - 1)->value;
    if (IsNullPoint(v)) {
        return std::nullopt;
    }
    return v;
}

// Both ends are inclusive. If lower is above upper, the second search starts at lo and finds
// nothing beyond it, so the span is empty.
ChartPoints PointsBetween(ChartPoints points, ViewRange time)
{
    const auto lo =
        std::lower_bound(points.begin(), points.end(), time.lower, [](const QCPGraphData& p, double v) { return p.key < v; });
    const auto hi =
        std::upper_bound(lo, points.end(), time.upper, [](double v, const QCPGraphData& p) { return v < p.key; });
    return points.subspan(std::size_t(lo - points.begin()), std::size_t(hi - lo));
}

// Non-finite values are skipped. The standard deviation divides by n. For ties, the first minimum
// and the first maximum keep their times.
IntervalStatistics StatisticsBetween(ChartPoints points, ViewRange time)
{
    IntervalStatistics s;
    double sum = 0;
    double squares = 0;
    // The deviations are summed about the first value, which lies within
    // the swing: a small swing on a large offset keeps its digits, which the
    // sum of squares less the squared mean would lose. One pass, no division.
    double shift = 0;
    double shifted = 0;
    double shiftedSquares = 0;
    for (const QCPGraphData& p : PointsBetween(points, time)) {
        const double v = p.value;
        if (!std::isfinite(v)) {
            continue; // null points and gaps
        }
        if (s.count == 0) {
            s.min = s.max = shift = v;
            s.minTime = s.maxTime = p.key;
        } else if (v < s.min) {
            s.min = v;
            s.minTime = p.key;
        } else if (v > s.max) {
            s.max = v;
            s.maxTime = p.key;
        }
        ++s.count;
        sum += v;
        squares += v * v;
        const double d = v - shift;
        shifted += d;
        shiftedSquares += d * d;
    }
    if (s.count > 0) {
        const double n = double(s.count);
        s.mean = sum / n;
        s.rms = std::sqrt(squares / n);
        const double offset = shifted / n;
        // For example, with values 1000001, 1000002 and 1000003, the offsets are 0, 1 and 2, so
        // offset = 1 and sd = sqrt(5/3 - 1) ≈ 0.816. max(0, ...) keeps rounding from producing a
        // negative value under the square root.
        s.sd = std::sqrt(std::max(0.0, shiftedSquares / n - offset * offset));
    }
    return s;
}

// lower and upper are written only when a finite value exists; otherwise the function returns
// false and leaves them as they were.
bool ValueRangeBetween(ChartPoints points, ViewRange time, double& lower, double& upper)
{
    bool any = false;
    for (const QCPGraphData& p : PointsBetween(points, time)) {
        const double v = p.value;
        if (!std::isfinite(v)) {
            continue;
        }
        if (!any) {
            lower = upper = v;
            any = true;
        } else {
            lower = std::min(lower, v);
            upper = std::max(upper, v);
        }
    }
    return any;
}

// The block count is rounded up, so the last block may be partial, and empty points give no
// blocks. A block with no finite value holds NaN, which range() skips.
void BlockValueRanges::build(ChartPoints points, uint64_t revision)
{
    const std::size_t blocks = (points.size() + kBlock - 1) / kBlock;
    lower_.assign(blocks, std::nan(""));
    upper_.assign(blocks, std::nan(""));
    for (std::size_t b = 0; b < blocks; ++b) {
        const ChartPoints part = points.subspan(b * kBlock, std::min(kBlock, points.size() - b * kBlock));
        double lo = 0;
        double hi = 0;
        if (ValueRangeBetween(part, {part.front().key, part.back().key}, lo, hi)) {
            lower_[b] = lo;
            upper_[b] = hi;
        }
    }
    revision_ = revision;
    built_ = true;
}

// The time window is first turned into point indices. For example, with a block of 4 points and
// indices 2 to 13, points 2 and 3 are read singly, then blocks 4–7 and 8–11 come from the cache,
// then points 12 and 13 are read singly.
bool BlockValueRanges::range(ChartPoints points, ViewRange time, double& lower, double& upper) const
{
    const ChartPoints in = PointsBetween(points, time);
    std::size_t first = std::size_t(in.data() - points.data());
    const std::size_t end = first + in.size();
    bool any = false;
    const auto take = [&](double lo, double hi) {
        if (std::isnan(lo)) {
            return;
        }
        lower = any ? std::min(lower, lo) : lo;
        upper = any ? std::max(upper, hi) : hi;
        any = true;
    };
    // Points one by one up to a block boundary, whole blocks, the rest.
    const auto single = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            const double v = points[k].value;
            if (std::isfinite(v)) {
                take(v, v);
            }
        }
    };
    const std::size_t headEnd = std::min(end, (first + kBlock - 1) / kBlock * kBlock);
    single(first, headEnd);
    first = headEnd;
    for (; first + kBlock <= end; first += kBlock) {
        take(lower_[first / kBlock], upper_[first / kBlock]);
    }
    single(first, end);
    return any;
}

} // namespace kestrix::gui
