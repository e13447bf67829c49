/*
 * Turns good navdata packets into hostile datagrams, with every choice drawn from one seeded
 * 64-bit Mersenne Twister so a seed repeats the same run. corrupt picks a kind uniformly, damages
 * the buffer in place and returns the new length. roll, below and noise all advance the same
 * generator, so changing the number or order of draws changes every later choice.
 */
#include "packet_writer.h"

#include "kestrix/decoder.h"

#include <algorithm>
#include <cstring>

namespace kestrix::sim {

const char* HostileKindName(HostileKind k)
{
    switch (k) {
    case HostileKind::Noise: return "noise";
    case HostileKind::WrongSize: return "wrong size";
    case HostileKind::Truncated: return "truncated";
    case HostileKind::NoChecksum: return "no checksum";
    case HostileKind::Oversize: return "oversize";
    }
    return "?";
}

bool HostileMaker::roll(double p)
{
    // The negated test makes a NaN probability false, as it does zero and negatives. Any call that
    // gets past it draws exactly one value.
    if (!(p > 0.0))
        return false;
    // 53 random bits as a real in [0, 1).
    const double u = double(rng_() >> 11) * (1.0 / 9007199254740992.0);
    return u < p;
}

void HostileMaker::noise(uint8_t* p, std::size_t n)
{
    // Each draw fills eight bytes and the last chunk takes only what remains: n = 13 uses two
    // draws, copying 8 bytes and then 5.
    for (std::size_t i = 0; i < n; i += 8) {
        const uint64_t r = rng_();
        std::memcpy(p + i, &r, std::min<std::size_t>(8, n - i));
    }
}

std::size_t HostileMaker::corrupt(uint8_t* buf, std::size_t len, std::size_t cap,
                                  uint32_t packetNumber, HostileKind& kind)
{
    kind = HostileKind(below(kHostileKindCount));
    switch (kind) {
    case HostileKind::Noise: {
        len = std::min<std::size_t>(12 + below(1500 - 12 + 1), cap);
        noise(buf, len);
        // Flipping the first byte stops a random datagram from starting with the navdata magic.
        if (std::memcmp(buf, kNavdataMagic, 4) == 0)
            buf[0] ^= 0xFF;
        break;
    }
    case HostileKind::WrongSize: {
        // Pick one option of the packet and spoil its size field.
        std::size_t offsets[kOptionTagCount + 1];
        std::size_t count = 0;
        // Walks the options after the header by their little-endian size fields. A size below 4
        // ends the walk, since it could not move past the option's own four bytes. The array bound
        // caps the count.
        for (std::size_t at = kPacketHeaderSize; at + 4 <= len && count < std::size(offsets);) {
            offsets[count++] = at;
            const std::size_t size = std::size_t(buf[at + 2]) | std::size_t(buf[at + 3]) << 8;
            if (size < 4)
                break;
            at += size;
        }
        if (count == 0)
            break;
        const std::size_t at = offsets[below(count)];
        const unsigned size = unsigned(buf[at + 2]) | unsigned(buf[at + 3]) << 8;
        unsigned wrong = 0;
        switch (below(4)) {
        case 0: wrong = unsigned(below(4)); break;                              // below a header
        // For size 20, case 1 gives 4..18 and case 2 gives 21..84. A size of 5 or less gives 0.
        case 1: wrong = size > 5 ? 4 + unsigned(below(size - 5)) : 0; break;    // shorter
        case 2: wrong = size + 1 + unsigned(below(64)); break;                  // longer
        default: wrong = 0xFFFF; break;                                         // far beyond
        }
        buf[at + 2] = uint8_t(wrong);
        buf[at + 3] = uint8_t(wrong >> 8);
        break;
    }
    case HostileKind::Truncated:
        if (len > 12)
            len = 12 + below(len - 12);
        break;
    case HostileKind::NoChecksum:
        if (len >= 16 + 8)
            len -= 8;
        break;
    case HostileKind::Oversize: {
        // The target is clamped to cap, and a packet already at least that long keeps its length.
        const std::size_t target = std::min<std::size_t>(8193 + below(kHostileMaxSize - 8193 + 1), cap);
        if (target > len) {
            noise(buf + len, target - len);
            len = target;
        }
        break;
    }
    }
    // Keep the packet number readable whatever happened above.
    buf[kPacketNumberOffset + 0] = uint8_t(packetNumber);
    buf[kPacketNumberOffset + 1] = uint8_t(packetNumber >> 8);
    buf[kPacketNumberOffset + 2] = uint8_t(packetNumber >> 16);
    buf[kPacketNumberOffset + 3] = uint8_t(packetNumber >> 24);
    return len;
}

} // namespace kestrix::sim
