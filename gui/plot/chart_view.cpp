/*
 * Keeps the chart's view state as plain values. The free helpers build new ranges, and each
 * ChartView zoom or pan stores the result, marks the moved axis fixed and calls hold(). In live
 * mode hold() pauses the scroll until reset() clears the pause and both fixed flags. The cursors
 * are two optional times that setNextCursor fills in turn.
 */
#include "plot/chart_view.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <system_error>

namespace kestrix::gui {

ViewRange ZoomedAbout(ViewRange r, double center, double factor)
{
    // The negated comparison also catches NaN, so a zero, negative, NaN or infinite factor returns
    // r unchanged.
    if (!(factor > 0) || !std::isfinite(factor) || !std::isfinite(center)) {
        return r;
    }
    // Each end's distance to the center is scaled by the factor. Example: [0, 10] scaled by 0.8
    // about 5 gives [1, 9].
    return {center + (r.lower - center) * factor, center + (r.upper - center) * factor};
}

ViewRange Shifted(ViewRange r, double delta)
{
    if (!std::isfinite(delta)) {
        return r;
    }
    return {r.lower + delta, r.upper + delta};
}

void ChartView::setLive(bool live)
{
    if (live != live_) {
        live_ = live;
        reset();
    }
}

void ChartView::setShown(ViewRange time, ViewRange value)
{
    time_ = time;
    value_ = value;
}

void ChartView::hold()
{
    // In file mode this clears paused_ rather than setting it, so paused() stays false there.
    paused_ = live_;
}

void ChartView::zoomTime(double center, double factor)
{
    const ViewRange r = ZoomedAbout(time_, center, factor);
    // A zoom that gives back the same range, or one whose size is zero or NaN, changes neither the
    // range nor the flags.
    if (r == time_ || !(r.size() > 0)) {
        return;
    }
    time_ = r;
    timeFixed_ = true;
    hold();
}

void ChartView::zoomValue(double center, double factor)
{
    const ViewRange r = ZoomedAbout(value_, center, factor);
    if (r == value_ || !(r.size() > 0)) {
        return;
    }
    value_ = r;
    valueFixed_ = true;
    hold();
}

void ChartView::pan(double timeDelta, double valueDelta)
{
    // Each axis is handled on its own: a zero or non-finite delta leaves that axis unfixed and
    // does not pause.
    if (timeDelta != 0 && std::isfinite(timeDelta)) {
        time_ = Shifted(time_, timeDelta);
        timeFixed_ = true;
        hold();
    }
    if (valueDelta != 0 && std::isfinite(valueDelta)) {
        value_ = Shifted(value_, valueDelta);
        valueFixed_ = true;
        hold();
    }
}

bool ChartView::zoomTimeTo(double t0, double t1)
{
    const ViewRange t{std::min(t0, t1), std::max(t0, t1)};
    // Bounds may come in either order. Equal bounds, NaN or an infinite span return false and
    // leave the view alone.
    if (!(t.size() > 0) || !std::isfinite(t.size())) {
        return false;
    }
    time_ = t;
    timeFixed_ = true;
    hold();
    return true;
}

bool ChartView::zoomToBox(double t0, double t1, double v0, double v1)
{
    const ViewRange t{std::min(t0, t1), std::max(t0, t1)};
    const ViewRange v{std::min(v0, v1), std::max(v0, v1)};
    if (!(t.size() > 0) || !(v.size() > 0) || !std::isfinite(t.size()) || !std::isfinite(v.size())) {
        return false;
    }
    time_ = t;
    value_ = v;
    timeFixed_ = true;
    valueFixed_ = true;
    hold();
    return true;
}

void ChartView::stepPan(int direction)
{
    // Example: a 10 s time range with direction +1 pans by 1 s. Direction 0 pans by 0, so nothing
    // changes.
    pan(direction * kPanStep * time_.size(), 0);
}

void ChartView::stepZoom(int direction)
{
    // Any positive direction zooms in by 0.8 about the middle. Zero or a negative direction zooms
    // out by 1/0.8 = 1.25.
    const double factor = direction > 0 ? kZoomStep : 1 / kZoomStep;
    zoomTime((time_.lower + time_.upper) / 2, factor);
}

void ChartView::reset()
{
    timeFixed_ = false;
    valueFixed_ = false;
    paused_ = false;
}

void ChartView::setNextCursor(double t)
{
    if (nextIsB_) {
        cursorB_ = t;
    } else {
        cursorA_ = t;
    }
    // setCursorA and setCursorB leave this toggle alone, so shift+click keeps its own A, B order.
    nextIsB_ = !nextIsB_;
}

void ChartView::clearCursors()
{
    cursorA_.reset();
    cursorB_.reset();
    // Clearing starts the shift+click order again at A.
    nextIsB_ = false;
}

std::optional<ViewRange> ChartView::cursorInterval() const
{
    if (!bothCursors()) {
        return std::nullopt;
    }
    // The interval is ordered, so A may lie after B.
    return ViewRange{std::min(*cursorA_, *cursorB_), std::max(*cursorA_, *cursorB_)};
}

namespace {

// Fixed, two decimals, whatever the C locale says.
std::string TwoDecimals(double v, char decimalSeparator)
{
    char buf[64];
    // If the text does not fit in the buffer, the end pointer falls back to buf and the result is
    // an empty string.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    std::string s(buf, r.ec == std::errc{} ? r.ptr : buf);
    // The '.' of the fixed output, if there is one, becomes the given separator.
    std::replace(s.begin(), s.end(), '.', decimalSeparator);
    return s;
}

} // namespace

std::string ChartView::description(int seriesCount, char decimalSeparator) const
{
    return "time " + TwoDecimals(time_.lower, decimalSeparator) + " to " + TwoDecimals(time_.upper, decimalSeparator)
           + " s, " + std::to_string(seriesCount) + " series";
}

} // namespace kestrix::gui
