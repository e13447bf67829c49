/*
 * Searches a navdata stream, held in memory or read through a StreamReader, for records that
 * satisfy a Condition, and counts link statistics over a whole stream. Both FindRecords overloads
 * pass their stream to one template, FindOver. FindOver walks every packet with WalkPackets,
 * decodes only the records the condition reads, and adds a LinkCounter only when the condition
 * uses link keys. It reports matches, progress and cancellation through the caller's callbacks and
 * pointer. CountLink walks with no record fields decoded and can also list each gap, tagged with
 * the index and time of the record that follows it.
 */
#include "kestrix/find.h"

#include <algorithm>

namespace kestrix {

namespace {
// Thrown from inside the packet callback to leave WalkPackets early; `why` is what FindOver
// returns.
struct EndWalk {
    FindEnd why;
};

// `at` no further than the stream's end (unknown, -1, for a pipe).
template <class Offset>
Offset Clamped(Offset at, Offset size)
{
    // For a signed offset a negative size means the length is unknown, so the position passes
    // unchanged: at 500 stays 500 with size -1, and becomes 300 with size 300.
    if constexpr (std::is_signed_v<Offset>)
        if (size < 0)
            return at;
    return std::min(at, size);
}

template <class Stream, class Offset>
FindEnd FindOver(Stream& stream, Offset size, Condition& condition, int32_t from,
                 const std::function<bool(const FindMatch&)>& onMatch, const std::atomic<bool>* cancel,
                 const std::function<void(Offset)>& progress, Offset progressStep)
{
    condition.restart();
    NavdataDecoder d;
    // Only these records are decoded into d.state, which is all the condition evaluates.
    d.recordMask = condition.recordMask(); // the records its keys read
    LinkCounter link;
    // Starts at -1 so that the first record gets index 0.
    int32_t record = -1;
    // Progress fires once the walk reaches this offset, then the threshold moves a full step past
    // that offset. With step 1000, packets at 0, 600, 1100 and 1900 report only at 1100, and the
    // next report waits for 2100.
    Offset nextProgress = progressStep;
    try {
        // The walk takes a callback per packet and has no way out: a search
        // that is done leaves it by an exception of its own.
        WalkPackets(stream, d, condition.usesLink() ? &link : nullptr, [&](bool isRecord, double time, auto next) {
            // Polled once per packet, so a cancel takes effect at the next packet, not mid-packet.
            if (cancel && cancel->load(std::memory_order_relaxed))
                throw EndWalk{FindEnd::Cancelled};
            if (progress && Offset(next) >= nextProgress) {
                progress(Clamped(Offset(next), size));
                nextProgress = Offset(next) + progressStep;
            }
            // Non-record packets still count for cancel and progress, but they are never matched.
            if (!isRecord)
                return;
            ++record;
            const LinkValues& v = link.values();
            // evaluate runs on every record, even those before `from`, and only then is the index
            // compared. onMatch returning false ends the search as Stopped.
            if (condition.evaluate(d.state, v) && record >= from && !onMatch({record, time, v.gap, v.gapSeconds}))
                throw EndWalk{FindEnd::Stopped};
        });
    } catch (const EndWalk& e) {
        return e.why;
    }
    // After a complete walk, progress is reported once more at the full stream size.
    if (progress)
        progress(Offset(stream.size()));
    return FindEnd::Searched;
}

} // namespace

FindEnd FindRecords(ByteSpan stream, Condition& condition, int32_t from,
                    const std::function<bool(const FindMatch&)>& onMatch, const std::atomic<bool>* cancel,
                    const std::function<void(std::size_t)>& progress, std::size_t progressStep)
{
    return FindOver<ByteSpan, std::size_t>(stream, stream.size(), condition, from, onMatch, cancel, progress,
                                            progressStep);
}

FindEnd FindRecords(StreamReader& stream, Condition& condition, int32_t from,
                    const std::function<bool(const FindMatch&)>& onMatch, const std::atomic<bool>* cancel,
                    const std::function<void(int64_t)>& progress, int64_t progressStep)
{
    if (const StreamFile* f = stream.file())
        f->adviseSequential();
    return FindOver<StreamReader, int64_t>(stream, stream.size(), condition, from, onMatch, cancel, progress,
                                            progressStep);
}

LinkSummary CountLink(StreamReader& stream, std::vector<LinkGap>* gaps)
{
    NavdataDecoder d;
    d.recordMask = 0; // packet numbers and times only
    LinkCounter link;
    int32_t record = -1;
    uint64_t gapsSeen = 0;
    // Entries already in `gaps` are never stamped; only those appended by this walk are.
    std::size_t waiting = gaps ? gaps->size() : 0; // gaps that wait for their record
    WalkPackets(stream, d, &link, [&](bool isRecord, double time, auto) {
        if (!gaps)
            return;
        // A changed gap count means the last packet opened a gap. The gap is appended with record
        // -1 until a record claims it.
        if (link.summary().gaps != gapsSeen) {
            gapsSeen = link.summary().gaps;
            gaps->push_back({-1, 0, uint64_t(link.values().gap), link.values().gapSeconds});
        }
        if (!isRecord)
            return;
        ++record;
        // Every gap still waiting takes this record's index and time. Gaps after the last record
        // keep record -1 and time 0.
        for (; waiting < gaps->size(); ++waiting) {
            (*gaps)[waiting].record = record;
            (*gaps)[waiting].time = time;
        }
    });
    return link.summary();
}

} // namespace kestrix
