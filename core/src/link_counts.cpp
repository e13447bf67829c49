/*
 * Reads packet numbers from navdata packets, maps link key names to values, and keeps a
 * LinkCounter over a stream. LinkCounter::add takes each packet's number and time. It counts
 * duplicates, restarts, gaps and missing packets against a stride, and keeps a one-second window
 * of packet times for the rate. age and addSilence refresh the rate when time passes without a
 * packet, and addSilence also clears the gap values.
 */
#include "kestrix/link_counts.h"

#include "kestrix/stream_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrix {

std::optional<uint32_t> ReadPacketNumber(ByteSpan stream, int64_t packetStart)
{
    // The number is bytes 8 to 11 of the packet, so 12 bytes must lie inside the stream.
    if (packetStart < 0 || packetStart + 12 > int64_t(stream.size()))
        return std::nullopt;
    const uint8_t* p = stream.data() + packetStart + 8;
    // Little-endian: bytes 01 00 00 00 give 1.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::optional<uint32_t> PacketNumberFrom(ByteSpan stream, int32_t decodeFrom)
{
    const int32_t start = FindPacketStart(stream, decodeFrom);
    if (start < 0)
        return std::nullopt;
    return ReadPacketNumber(stream, start);
}

std::optional<uint32_t> ReadPacketNumber(StreamReader& stream, int64_t packetStart)
{
    if (packetStart < 0)
        return std::nullopt;
    int64_t got = 0;
    const uint8_t* p = stream.at(packetStart, 12, got);
    // The reader can return fewer bytes than asked near the stream's end.
    if (got < 12)
        return std::nullopt;
    p += 8;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::optional<uint32_t> PacketNumberFrom(StreamReader& stream, int64_t decodeFrom)
{
    const int64_t start = FindPacketStart(stream, decodeFrom);
    if (start < 0)
        return std::nullopt;
    return ReadPacketNumber(stream, start);
}

std::optional<LinkKey> FindLinkKey(std::string_view key)
{
    // Linear search; a name's index in kLinkKeyNames is its LinkKey value.
    for (int k = 0; k < kLinkKeyCount; ++k)
        if (kLinkKeyNames[k] == key)
            return LinkKey(k);
    return std::nullopt;
}

double LinkValue(const LinkValues& v, LinkKey key)
{
    switch (key) {
    case LinkKey::Packet: return v.packet;
    case LinkKey::Missing: return v.missing;
    case LinkKey::Gap: return v.gap;
    case LinkKey::Rate: return v.rate;
    }
    return 0;
}

double LinkTime(const NavdataDecoder& d, bool isRecord, double previous)
{
    // A packet time, when present (non-negative), wins. Otherwise a record uses its record time,
    // and any other packet carries the previous time forward.
    if (d.packetTime >= 0)
        return d.packetTime;
    return isRecord ? d.recordTime : previous;
}

void LinkCounter::slideWindow(double seconds)
{
    // Time that went backwards (a restarted drone, the time word's wrap at
    // 2048 s) starts the window afresh.
    if (seconds < lastSeconds_)
        window_.clear();
    lastSeconds_ = seconds;
    // Only times strictly within the last second stay. At 5.0 a time of 4.0 is dropped and 4.01 is
    // kept.
    while (!window_.empty() && window_.front() <= seconds - 1.0)
        window_.pop_front();
}

namespace {
// Whole microseconds, never negative: the span between two packet times.
double SpanSeconds(double from, double to)
{
    return std::max(0.0, std::round((to - from) * 1e6) / 1e6);
}
} // namespace

void LinkCounter::add(uint32_t number, double seconds)
{
    slideWindow(seconds);
    window_.push_back(seconds);

    uint32_t gap = 0;
    if (summary_.packets == 0) {
        summary_.firstPacket = number;
    } else {
        // Unsigned subtraction wraps: last 0xFFFFFFFF and number 2 give a step of 3.
        const uint32_t step = number - summary_.lastPacket; // modulo 2^32
        if (step == 0) {
            ++summary_.duplicates;
        } else if (step >= 0x80000000u) {
            ++summary_.restarts;
        } else {
            // Only the first forward step decides the stride. When recognizeStride_ is set and
            // that step is 10 or 100, it becomes the stride.
            if (!strideSettled_) {
                strideSettled_ = true;
                if (recognizeStride_ && (step == 10 || step == 100))
                    summary_.stride = step;
            }
            // Missing packets are the excess over the stride: with stride 10, a step of 30 gives a
            // gap of 20.
            if (step > summary_.stride)
                gap = step - summary_.stride;
        }
    }
    // Cleared on every packet so that gapSeconds only describes this packet's gap.
    values_.gapSeconds = 0;
    if (gap > 0) {
        summary_.missing += gap;
        ++summary_.gaps;
        values_.gapSeconds = SpanSeconds(previousSeconds_, seconds);
        if (gap > summary_.longestGap) {
            summary_.longestGap = gap;
            summary_.longestGapSeconds = values_.gapSeconds;
        }
    }
    ++summary_.packets;
    summary_.lastPacket = number;
    previousSeconds_ = seconds;

    values_.packet = double(number);
    values_.gap = double(gap);
    values_.missing = double(summary_.missing);
    // The rate is the number of packets in the last second, this one included.
    values_.rate = double(window_.size());
}

void LinkCounter::age(double seconds)
{
    // A time earlier than the last add leaves the rate as it was.
    if (seconds < lastSeconds_)
        return;
    // The window is ascending: the packets still inside are those after the
    // first one later than seconds - 1.
    const auto inside = std::upper_bound(window_.begin(), window_.end(), seconds - 1.0);
    values_.rate = double(window_.end() - inside);
}

void LinkCounter::addSilence(double seconds)
{
    ++summary_.silences;
    values_.gap = 0;
    values_.gapSeconds = 0;
    age(seconds);
}

// Rebuilds the counter from scratch, keeping only the stride setting.
void LinkCounter::reset()
{
    *this = LinkCounter(recognizeStride_);
}

} // namespace kestrix
