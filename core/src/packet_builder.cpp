/*
 * Writes navdata packets in little-endian order. Each packet has a header (magic, header word,
 * sequence, four zero bytes), then tag-and-size options, and closes with a checksum option holding
 * the byte sum of everything before it. PacketBuilder appends these pieces to a growing vector in
 * the order they are called, so checksum must come last to cover the rest. WriteFullPacket and
 * WriteDemoPacket fill a caller's buffer, which must be large enough. The Build functions allocate
 * kFullPacketSize or kDemoPacketSize bytes and shrink the vector to what was written.
 */
#include "kestrix/packet_builder.h"

#include "kestrix/decoder.h"

namespace kestrix {

namespace {

// Each writes at `p` and returns the end of what it wrote.
uint8_t* Put16(uint8_t* p, uint16_t x)
{
    // Low byte first: 0x1234 is written as 34 12.
    p[0] = uint8_t(x);
    p[1] = uint8_t(x >> 8);
    return p + 2;
}

uint8_t* Put32(uint8_t* p, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(x >> (8 * i));
    return p + 4;
}

uint8_t* PutBytes(uint8_t* p, std::span<const uint8_t> bytes)
{
    // An empty span may have a null data pointer, so memcpy is skipped.
    if (!bytes.empty())
        std::memcpy(p, bytes.data(), bytes.size());
    return p + bytes.size();
}

// Magic, header word, then the 8 skipped bytes (the first four hold `sequence`).
uint8_t* PutPacketHeader(uint8_t* p, uint32_t headerWord, uint32_t sequence)
{
    p = PutBytes(p, kNavdataMagic);
    p = Put32(p, headerWord);
    p = Put32(p, sequence);
    // The four bytes after the sequence are always zero here.
    return Put32(p, 0);
}

uint8_t* PutOption(uint8_t* p, uint16_t tag, uint16_t sizeField, std::span<const uint8_t> payload)
{
    p = Put16(p, tag);
    p = Put16(p, sizeField);
    return PutBytes(p, payload);
}

std::span<const uint8_t> RecordPayload(const NavdataState& state, int tag)
{
    return {RecordBytes(state, tag), kRecordSlots[tag].size};
}

uint8_t* PutRecord(uint8_t* p, const NavdataState& state, int tag)
{
    // The size field counts the option header as well as the payload.
    return PutOption(p, uint16_t(tag), uint16_t(kRecordSlots[tag].size + kOptionHeaderSize),
                     RecordPayload(state, tag));
}

// A 2-byte tag, a 2-byte size and a 4-byte sum.
constexpr std::size_t kChecksumOptionSize = 8;

// The checksum option behind the packet that starts at `start` and ends at `p`:
// the byte sum of everything before it.
uint8_t* PutChecksum(const uint8_t* start, uint8_t* p)
{
    uint32_t sum = 0;
    // The sum wraps modulo 2^32.
    for (const uint8_t* q = start; q < p; ++q)
        sum += *q;
    p = Put16(p, kChecksumTag);
    p = Put16(p, uint16_t(kChecksumOptionSize));
    return Put32(p, sum);
}

} // namespace

// The returned pointer is valid only until the next resize, so each caller writes through it at
// once.
uint8_t* PacketBuilder::grow(std::size_t n)
{
    const std::size_t at = data_.size();
    data_.resize(at + n);
    return data_.data() + at;
}

PacketBuilder::PacketBuilder(uint32_t headerWord, uint32_t sequence)
{
    data_.reserve(kFullPacketSize);
    PutPacketHeader(grow(kPacketHeaderSize), headerWord, sequence);
}

// sizeField is written as given, even if it disagrees with the payload length.
PacketBuilder& PacketBuilder::rawOption(uint16_t tag, uint16_t sizeField,
                                        std::span<const uint8_t> payload)
{
    PutOption(grow(kOptionHeaderSize + payload.size()), tag, sizeField, payload);
    return *this;
}

PacketBuilder& PacketBuilder::option(uint16_t tag, std::span<const uint8_t> payload)
{
    return rawOption(tag, uint16_t(payload.size() + kOptionHeaderSize), payload);
}

PacketBuilder& PacketBuilder::record(const NavdataState& state, int tag)
{
    return option(uint16_t(tag), RecordPayload(state, tag));
}

PacketBuilder& PacketBuilder::bytes(std::span<const uint8_t> raw)
{
    PutBytes(grow(raw.size()), raw);
    return *this;
}

PacketBuilder& PacketBuilder::checksum()
{
    // The end offset is taken before grow, which may reallocate; pointers are formed only
    // afterwards.
    const std::size_t end = data_.size();
    grow(kChecksumOptionSize);
    // The sum covers bytes [0, end), which excludes the new checksum option itself.
    PutChecksum(data_.data(), data_.data() + end);
    return *this;
}

std::size_t WriteFullPacket(const NavdataState& state, uint32_t headerWord, uint32_t sequence, uint8_t* out)
{
    uint8_t* p = PutPacketHeader(out, headerWord, sequence);
    for (int tag = 0; tag < kOptionTagCount; ++tag)
        p = PutRecord(p, state, tag);
    return std::size_t(PutChecksum(out, p) - out);
}

std::size_t WriteDemoPacket(const NavdataState& state, uint32_t headerWord, uint32_t sequence, uint8_t* out)
{
    uint8_t* p = PutPacketHeader(out, headerWord, sequence);
    // A demo packet carries only the demo and time records.
    p = PutRecord(p, state, kDemoTag);
    p = PutRecord(p, state, kTimeTag);
    return std::size_t(PutChecksum(out, p) - out);
}

std::vector<uint8_t> BuildFullPacket(const NavdataState& state, uint32_t headerWord,
                                     uint32_t sequence)
{
    std::vector<uint8_t> p(kFullPacketSize);
    // The vector shrinks to the bytes actually written.
    p.resize(WriteFullPacket(state, headerWord, sequence, p.data()));
    return p;
}

std::vector<uint8_t> BuildDemoPacket(const NavdataState& state, uint32_t headerWord,
                                     uint32_t sequence)
{
    std::vector<uint8_t> p(kDemoPacketSize);
    p.resize(WriteDemoPacket(state, headerWord, sequence, p.data()));
    return p;
}

} // namespace kestrix
