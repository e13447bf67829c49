// The packet writer: full and reduced packets written into a buffer, their
// vector forms, and the builder that takes options one at a time. The layout
// is read back here byte by byte, independently of the writer.
#include "kestrix/decoder.h"
#include "kestrix/packet_builder.h"

#include "suite_main.h"

#include <QtTest>

#include <cstring>
#include <vector>

using namespace kestrix;
using Bytes = std::vector<uint8_t>;

namespace {

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// A state whose every byte differs from its neighbours, or all zero.
NavdataState StateWith(uint8_t seed)
{
    NavdataState s{};
    auto* raw = reinterpret_cast<uint8_t*>(&s);
    for (std::size_t i = 0; seed != 0 && i < sizeof s; ++i)
        raw[i] = uint8_t(i * seed + 3);
    return s;
}

constexpr uint8_t kGuard = 0xA5;

} // namespace

class TestPacketBuilder : public QObject {
    Q_OBJECT
private slots:
    void writtenPackets_data()
    {
        QTest::addColumn<bool>("full");
        QTest::addColumn<int>("seed");
        QTest::addColumn<uint>("headerWord");
        QTest::addColumn<uint>("sequence");
        QTest::newRow("full, varied") << true << 7 << 0x0F800004u << 1u;
        QTest::newRow("full, zero state, zero words") << true << 0 << 0u << 0u;
        QTest::newRow("full, every header bit") << true << 13 << 0xFFFFFFFFu << 0xFFFFFFFFu;
        QTest::newRow("reduced, varied") << false << 7 << 0x0F800006u << 123456u;
        QTest::newRow("reduced, zero state") << false << 0 << 0u << 0u;
    }

    // Magic, header word, sequence, four zero bytes; each record behind its
    // tag and size (4 + record size) in tag order; the checksum option last,
    // the byte sum of all before it. Nothing written beyond the packet.
    void writtenPackets()
    {
        QFETCH(bool, full);
        QFETCH(int, seed);
        QFETCH(uint, headerWord);
        QFETCH(uint, sequence);
        const NavdataState s = StateWith(uint8_t(seed));
        const std::size_t expected = full ? kFullPacketSize : kDemoPacketSize;

        Bytes buf(kFullPacketSize + 64, kGuard);
        const std::size_t n = full ? WriteFullPacket(s, headerWord, sequence, buf.data())
                                   : WriteDemoPacket(s, headerWord, sequence, buf.data());
        QCOMPARE(n, expected);
        for (std::size_t i = n; i < buf.size(); ++i)
            QCOMPARE(buf[i], kGuard);

        const uint8_t* p = buf.data();
        QVERIFY(std::memcmp(p, kNavdataMagic, 4) == 0);
        QCOMPARE(Le32(p + 4), headerWord);
        QCOMPARE(Le32(p + 8), sequence);
        QCOMPARE(Le32(p + 12), 0u);
        std::size_t at = kPacketHeaderSize;
        const std::vector<int> tags = full ? std::vector<int>{} : std::vector<int>{kDemoTag, kTimeTag};
        const int count = full ? kOptionTagCount : int(tags.size());
        for (int k = 0; k < count; ++k) {
            const int tag = full ? k : tags[std::size_t(k)];
            QCOMPARE(int(Le16(p + at)), tag);
            QCOMPARE(std::size_t(Le16(p + at + 2)), kRecordSlots[tag].size + kOptionHeaderSize);
            QVERIFY2(std::memcmp(p + at + 4, RecordBytes(s, tag), kRecordSlots[tag].size) == 0,
                     kRecordSlots[tag].name);
            at += kOptionHeaderSize + kRecordSlots[tag].size;
        }
        uint32_t sum = 0;
        for (std::size_t i = 0; i < at; ++i)
            sum += p[i];
        QCOMPARE(Le16(p + at), kChecksumTag);
        QCOMPARE(Le16(p + at + 2), uint16_t(8));
        QCOMPARE(Le32(p + at + 4), sum);
        QCOMPARE(at + 8, n);

        // The vector forms and the option-by-option builder give the same bytes.
        const Bytes written(buf.begin(), buf.begin() + long(n));
        QVERIFY(written == (full ? BuildFullPacket(s, headerWord, sequence)
                                 : BuildDemoPacket(s, headerWord, sequence)));
        PacketBuilder b(headerWord, sequence);
        for (int k = 0; k < count; ++k)
            b.record(s, full ? k : tags[std::size_t(k)]);
        QVERIFY(written == b.checksum().take());

        // And the decoder reads the records back.
        NavdataDecoder d;
        QCOMPARE(DecodeNavdataPacket(written, 0, d), int32_t(n));
        QCOMPARE(d.headerWord, headerWord);
        for (int k = 0; k < count; ++k) {
            const int tag = full ? k : tags[std::size_t(k)];
            QVERIFY2(std::memcmp(RecordBytes(d.state, tag), RecordBytes(s, tag), kRecordSlots[tag].size) == 0,
                     kRecordSlots[tag].name);
        }
    }

    // Options of the caller's making: sizes as given, raw bytes, the checksum
    // over everything before it.
    void builderOptions()
    {
        const uint8_t payload[3] = {0x10, 0x20, 0x30};
        const uint8_t raw[2] = {0xEE, 0xFF};
        PacketBuilder b(0x01020304u, 5);
        b.option(300, payload).rawOption(kGyrosOffsetsTag, 20, {payload, 2}).bytes(raw).rawOption(7, 2, {});
        b.checksum();
        const Bytes p = b.take();
        const Bytes expectedHead = {0x88, 0x77, 0x66, 0x55, 0x04, 0x03, 0x02, 0x01, 5, 0, 0, 0, 0, 0, 0, 0,
                                    0x2C, 0x01, 7, 0, 0x10, 0x20, 0x30,
                                    4, 0, 20, 0, 0x10, 0x20,
                                    0xEE, 0xFF,
                                    7, 0, 2, 0};
        QCOMPARE(p.size(), expectedHead.size() + 8);
        QVERIFY(Bytes(p.begin(), p.begin() + long(expectedHead.size())) == expectedHead);
        uint32_t sum = 0;
        for (uint8_t x : expectedHead)
            sum += x;
        const uint8_t* c = p.data() + expectedHead.size();
        QCOMPARE(Le16(c), kChecksumTag);
        QCOMPARE(Le16(c + 2), uint16_t(8));
        QCOMPARE(Le32(c + 4), sum);
    }

    void timeWordAt_data()
    {
        QTest::addColumn<qulonglong>("micros");
        QTest::addColumn<uint>("word");
        QTest::newRow("boot") << 0ull << 0u;
        QTest::newRow("10.25 s") << 10'250'000ull << ((10u << 21) | 250000u);
        QTest::newRow("last microsecond of 2047 s") << 2'047'999'999ull << ((2047u << 21) | 999999u);
        QTest::newRow("2048 s counts from 0 again") << 2'048'000'001ull << 1u;
        QTest::newRow("far on") << 5'000'123'456ull << (((5000u % 2048u) << 21) | 123456u);
    }

    void timeWordAt()
    {
        QFETCH(qulonglong, micros);
        QFETCH(uint, word);
        QCOMPARE(TimeWordAt(micros), word);
    }
};

KESTRIX_APPLESS_TEST(TestPacketBuilder)
#include "test_packet_builder.moc"
