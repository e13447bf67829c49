// Link health from packet numbers.
//
// Every datagram the drone sends carries its packet number in header bytes
// 8..11 (little-endian, one more per datagram). The decoder skips those bytes;
// this unit reads them beside it and counts what the numbers say about the
// link: datagrams missing in front of a packet, restarts (a number that goes
// backwards), duplicates (the same number again), and the rate of arrival
// over the last second.
//
// Every figure is reckoned in the packet's own time: its Time option. A
// Vision option sets the record time to its capture time, which may lie well
// before the packet was sent (a stale frame across an outage), so the record
// time stands in only for a packet without a Time option.
#pragma once

#include "kestrix/decoder.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>

namespace kestrix {

// Bytes 8..11 of the packet whose magic starts at `packetStart`, when all four
// lie inside the stream.
std::optional<uint32_t> ReadPacketNumber(ByteSpan stream, int64_t packetStart);

// The number of the packet that a decode from `decodeFrom` reads: that of the
// first magic at or after it (the decoder's own search).
std::optional<uint32_t> PacketNumberFrom(ByteSpan stream, int32_t decodeFrom);

// The same two over a stream read on demand.
std::optional<uint32_t> ReadPacketNumber(StreamReader& stream, int64_t packetStart);
std::optional<uint32_t> PacketNumberFrom(StreamReader& stream, int64_t decodeFrom);

// The time the link counts reckon the packet just decoded into `d` in: its
// own Time option, else its record time when it is a record (`isRecord`: it
// carried a time), else `previous`, the time of the packet in front.
double LinkTime(const NavdataDecoder& d, bool isRecord, double previous);

// The plottable link keys, each a value of LinkValues.
enum class LinkKey : uint8_t { Packet, Missing, Gap, Rate };
inline constexpr std::string_view kLinkKeyNames[] = {"Link.packet", "Link.missing", "Link.gap",
                                                     "Link.rate"};
inline constexpr int kLinkKeyCount = 4;

// Exact, case-sensitive match of the whole key.
std::optional<LinkKey> FindLinkKey(std::string_view key);

// The link as the latest packet left it.
struct LinkValues {
    double packet = 0;  // Link.packet: the number of the latest numbered packet
    double missing = 0; // Link.missing: datagrams missing so far (sum of the forward gaps)
    double gap = 0;     // Link.gap: datagrams missing just in front of the latest packet
    double rate = 0;    // Link.rate: packets in the last second of time
    // Not a key: the time across the gap in front of the latest packet, in
    // whole microseconds (0 without a gap; never negative).
    double gapSeconds = 0;
};

double LinkValue(const LinkValues& v, LinkKey key);

// Totals over everything counted.
struct LinkSummary {
    uint64_t packets = 0;       // numbered packets counted
    uint32_t firstPacket = 0;   // number of the first (valid when packets > 0)
    uint32_t lastPacket = 0;    // number of the last
    uint64_t missing = 0;       // sum of the forward gaps
    uint64_t gaps = 0;          // forward gaps (each one or more datagrams)
    uint64_t restarts = 0;      // numbers that went backwards
    uint64_t duplicates = 0;    // numbers equal to the previous one
    uint64_t longestGap = 0;    // datagrams of the largest forward gap
    double longestGapSeconds = 0; // time across that gap, whole microseconds (never negative)
    uint64_t silences = 0;        // stretches without any datagram (live only)
    // The steady step of the numbers: 10 or 100 in a recording kept at
    // "1/10" or "1/100", otherwise 1.
    uint32_t stride = 1;
};

// Counts a sequence of packet numbers with their times (LinkTime in a
// recording, the same times read from each datagram live).
//
// The step from one number to the next is taken modulo 2^32: 1 is the normal
// step (0xFFFFFFFF to 0 included), 2 .. 2^31 - 1 a forward gap of step - 1
// datagrams, 0 a duplicate, and anything else -- a number that went
// backwards -- a restart. A duplicate or a restart is never counted as missing
// datagrams; counting carries on from the new number.
//
// A recording kept at "1/10" or "1/100" holds every 10th or 100th datagram
// received. Its first forward step is exactly 10 or 100: that is taken as the
// stride, and from then on only the datagrams missing beyond it count (a step
// of 13 at stride 10 is a gap of 3; steps up to the stride are none). A live
// stream holds every datagram: its counter is made without that rule.
class LinkCounter {
public:
    explicit LinkCounter(bool recognizeStride = true) : recognizeStride_(recognizeStride) {}

    void add(uint32_t number, double seconds);

    // No datagram up to `seconds`: the rate falls to what the last second
    // still holds then. The packets stay in the window: a late `seconds`
    // guessed on another clock never drops one that the next packet's own
    // time keeps. An earlier time than the latest packet's changes nothing.
    void age(double seconds);

    // A stretch without datagrams, seen by a live receiver: counted, no gap
    // stands in front of the latest packet any more, and the rate ages to
    // `seconds` as above.
    void addSilence(double seconds);

    const LinkValues& values() const noexcept { return values_; }
    const LinkSummary& summary() const noexcept { return summary_; }
    // Time of the latest packet counted (0 before any).
    double lastSeconds() const noexcept { return previousSeconds_; }

    void reset();

private:
    void slideWindow(double seconds);

    LinkValues values_;
    LinkSummary summary_;
    double lastSeconds_ = 0;     // latest time given (the window's end)
    double previousSeconds_ = 0; // time of the latest numbered packet
    bool recognizeStride_;
    bool strideSettled_ = false; // the first forward step has been seen
    std::deque<double> window_; // times of the packets of the last second, ascending
};

} // namespace kestrix
