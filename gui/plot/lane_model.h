// The lanes of the Graph window, apart from any widget: a vertical stack of
// plots that share one time axis (time lanes, each with its own value axis)
// and XY plots (one field against another at the same records, with axes of
// their own). Which lane a series is in is kept by the series model, one
// entry per field; this model keeps what belongs to the lanes themselves:
// their order and kind, their height shares and the keys of the XY plots.
// (The axes keep their own ranges.)
//
// Lane 0 always exists and is a time lane (it is the chart the window has
// always had); XY lanes come after the time lanes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kestrix::gui {

class LaneModel {
public:
    static constexpr int kMaxLanes = 8;
    static constexpr int kMinLaneHeight = 60; // pixels

    enum class Kind { Time, Xy };

    struct Lane {
        Kind kind = Kind::Time;
        double share = 1; // relative height
        // XY plots only.
        std::string xKey;
        std::string yKey;
    };

    LaneModel() { lanes_.push_back({}); }

    int count() const { return int(lanes_.size()); }
    int timeLaneCount() const;
    const Lane& lane(int i) const { return lanes_.at(std::size_t(i)); }
    Lane& lane(int i) { return lanes_.at(std::size_t(i)); }
    bool isTime(int i) const { return i >= 0 && i < count() && lane(i).kind == Kind::Time; }
    bool canAdd() const { return count() < kMaxLanes; }

    // A new time lane right below time lane `after` (XY lanes stay last);
    // its share is the average of the others, so that all start equal.
    // Returns its index, or -1 when the stack is full.
    int addTimeLane(int after);
    // A new XY lane at the bottom; -1 when the stack is full.
    int addXyLane(const std::string& xKey, const std::string& yKey);
    // Removes lane `i` unless it is the last time lane left. Returns false
    // when refused. The series model moves lane numbers with `laneRemoved`.
    bool remove(int i);
    // A series' lane number after lane `removed` has gone (-1: it went with
    // its lane).
    static int laneAfterRemoval(int lane, int removed);
    // A series' lane number after a time lane was inserted at `inserted`.
    static int laneAfterInsertion(int lane, int inserted);

    // Back to one automatic time lane.
    void reset();

    // Equal shares for every lane.
    void equalise();
    // The pixel heights of the lanes for a total of `total` pixels, by their
    // shares (rounded, summing to `total`).
    std::vector<int> heights(int total) const;
    // Moves the boundary below lane `i` by `delta` pixels for a stack of
    // `total` pixels: lane i grows and lane i+1 shrinks (or the reverse),
    // neither below kMinLaneHeight (the move is cut short there). Returns the
    // pixels actually moved.
    int moveBoundary(int i, int delta, int total);

private:
    std::vector<Lane> lanes_;
};

} // namespace kestrix::gui
