// Small recordings for the link counts, shared by the core and command-line
// suites.
#pragma once

#include "kestrix/packet_builder.h"

#include <cstdint>
#include <vector>

namespace kestrix::fixtures {

// A flight with an outage: packets 1..200 every 5 ms from 10 s, then 317
// datagrams lost (201..517) and packets 518..567 every 5 ms from 12.585 s.
// Each packet holds Time, then Vision, whose capture time (20 ms behind)
// is the record time. Across the outage the camera's frame is stale: the
// first 10 packets behind it repeat the capture time of packet 200, 10.975 s,
// so that the record times run on as if nothing had happened.
inline std::vector<uint8_t> OutageStream()
{
    std::vector<uint8_t> all;
    NavdataState s{};
    auto add = [&](uint32_t number, uint32_t micros, uint32_t captureMicros) {
        s.Time.time = MakeTimeWord(micros / 1000000, micros % 1000000);
        s.Vision.time_capture = MakeTimeWord(captureMicros / 1000000, captureMicros % 1000000);
        const std::vector<uint8_t> p = PacketBuilder(0, number).record(s, kTimeTag).record(s, kVisionTag).checksum().take();
        all.insert(all.end(), p.begin(), p.end());
    };
    for (uint32_t k = 0; k < 200; ++k) {
        const uint32_t t = 10000000 + 5000 * k;
        add(1 + k, t, t - 20000);
    }
    for (uint32_t k = 0; k < 50; ++k) {
        const uint32_t t = 12585000 + 5000 * k;
        add(518 + k, t, k < 10 ? 10975000 : t - 20000);
    }
    return all;
}

// A recording kept at 1/`stride`: `packets` packets whose numbers step by
// `stride` from `stride`, every 50 ms of Time from 1 s, except that in front
// of the packet at `lossAt` the link lost `lost` datagrams more.
inline std::vector<uint8_t> ThinnedStream(uint32_t stride, uint32_t packets, uint32_t lossAt, uint32_t lost)
{
    std::vector<uint8_t> all;
    NavdataState s{};
    uint32_t number = 0;
    for (uint32_t k = 0; k < packets; ++k) {
        number += stride + (k == lossAt ? lost : 0);
        const uint32_t t = 1000000 + 50000 * k;
        s.Time.time = MakeTimeWord(t / 1000000, t % 1000000);
        const std::vector<uint8_t> p = PacketBuilder(0, number).record(s, kDemoTag).record(s, kTimeTag).checksum().take();
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

} // namespace kestrix::fixtures
