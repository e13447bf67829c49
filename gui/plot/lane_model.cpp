/*
 * Keeps the Graph window's lane stack (kind, height share and XY keys per lane), with no widget
 * involved. Time lanes are inserted among the time lanes, XY lanes at the end, and each new lane
 * gets the average share. heights turns shares into whole pixels, and moveBoundary turns a pixel
 * drag back into the shares of two neighbouring lanes.
 */
#include "plot/lane_model.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kestrix::gui {

int LaneModel::timeLaneCount() const
{
    return int(std::count_if(lanes_.begin(), lanes_.end(), [](const Lane& l) { return l.kind == Kind::Time; }));
}

namespace {

double AverageShare(const std::vector<LaneModel::Lane>& lanes)
{
    double sum = 0;
    for (const auto& l : lanes) {
        sum += l.share;
    }
    // An empty stack gives share 1.
    return lanes.empty() ? 1.0 : sum / double(lanes.size());
}

} // namespace

int LaneModel::addTimeLane(int after)
{
    if (!canAdd()) {
        return -1;
    }
    const int times = timeLaneCount();
    // With 3 time lanes and after = 5, at = 3, just above the first XY lane; with after = -1, at =
    // 1, so lane 0 stays first.
    const int at = std::clamp(after + 1, 1, times);
    Lane l;
    l.share = AverageShare(lanes_);
    lanes_.insert(lanes_.begin() + at, l);
    return at;
}

int LaneModel::addXyLane(const std::string& xKey, const std::string& yKey)
{
    if (!canAdd()) {
        return -1;
    }
    Lane l;
    l.kind = Kind::Xy;
    l.share = AverageShare(lanes_);
    l.xKey = xKey;
    l.yKey = yKey;
    lanes_.push_back(l);
    return count() - 1;
}

bool LaneModel::remove(int i)
{
    if (i < 0 || i >= count()) {
        return false;
    }
    // Refused so that at least one time lane is always left.
    if (isTime(i) && timeLaneCount() <= 1) {
        return false;
    }
    lanes_.erase(lanes_.begin() + i);
    return true;
}

int LaneModel::laneAfterRemoval(int lane, int removed)
{
    if (lane == removed) {
        return -1;
    }
    // With removed = 1, lane 3 becomes 2 and lane 0 stays 0.
    return lane > removed ? lane - 1 : lane;
}

int LaneModel::laneAfterInsertion(int lane, int inserted)
{
    // With inserted = 2, lane 2 becomes 3 because the new lane takes its place.
    return lane >= inserted ? lane + 1 : lane;
}

void LaneModel::reset()
{
    lanes_.assign(1, Lane{});
}

void LaneModel::equalise()
{
    for (Lane& l : lanes_) {
        l.share = 1;
    }
}

std::vector<int> LaneModel::heights(int total) const
{
    std::vector<int> out(lanes_.size(), 0);
    double sum = 0;
    for (const Lane& l : lanes_) {
        sum += l.share;
    }
    if (sum <= 0 || total <= 0) {
        return out;
    }
    // Largest remainder: the heights add up to `total` exactly.
    int given = 0;
    std::vector<std::pair<double, std::size_t>> rest;
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        const double exact = total * lanes_[i].share / sum;
        out[i] = int(std::floor(exact));
        given += out[i];
        rest.push_back({exact - out[i], i});
    }
    // The stable sort breaks equal remainders by lane order: total 100 with shares 1, 1, 1 gives
    // 33 each plus 99 given, and lane 0 takes the last pixel (34, 33, 33).
    std::stable_sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t k = 0; given < total && k < rest.size(); ++k, ++given) {
        ++out[rest[k].second];
    }
    return out;
}

int LaneModel::moveBoundary(int i, int delta, int total)
{
    if (i < 0 || i + 1 >= count() || total <= 0) {
        return 0;
    }
    std::vector<int> h = heights(total);
    const int a = h[std::size_t(i)];
    const int b = h[std::size_t(i) + 1];
    // Neither lane below the minimum (unless it already was).
    const int lo = -std::max(0, a - kMinLaneHeight);
    const int hi = std::max(0, b - kMinLaneHeight);
    // With a = 100, b = 70 and the 60-pixel minimum, lo = -40 and hi = 10, so a delta of 25 moves
    // 10.
    const int moved = std::clamp(delta, lo, hi);
    if (moved == 0) {
        return 0;
    }
    double sum = 0;
    for (const Lane& l : lanes_) {
        sum += l.share;
    }
    // Both shares are rewritten from their new pixel heights at the stack's current scale, so the
    // next heights() call puts the boundary where it was dragged.
    const double perPixel = sum / total;
    lanes_[std::size_t(i)].share = (a + moved) * perPixel;
    lanes_[std::size_t(i) + 1].share = (b - moved) * perPixel;
    return moved;
}

} // namespace kestrix::gui
