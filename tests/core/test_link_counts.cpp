// Link counts from packet numbers: a hand-made stream with a gap, a
// duplicate, a restart and a wrap, hostile numbers, recordings kept at 1/10
// and 1/100, and an outage whose Vision capture time is stale.
#include "kestrix/find.h"
#include "kestrix/link_counts.h"
#include "kestrix/packet_builder.h"
#include "kestrix/stream_index.h"

#include "link_fixtures.h"
#include "suite_main.h"

#include <QtTest>

#include <vector>

using namespace kestrix;

namespace {

struct Step {
    uint32_t number;
    double seconds;
    double gap;     // Link.gap after it
    double missing; // Link.missing after it
    double rate;    // Link.rate after it
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Step>)

class TestLinkCounts : public QObject {
    Q_OBJECT
private slots:
    void counts_data()
    {
        QTest::addColumn<std::vector<Step>>("steps");
        QTest::addColumn<qulonglong>("gaps");
        QTest::addColumn<qulonglong>("restarts");
        QTest::addColumn<qulonglong>("duplicates");
        QTest::addColumn<qulonglong>("longestGap");
        QTest::addColumn<double>("longestGapSeconds");
        QTest::addColumn<uint>("stride");

        QTest::newRow("gap, duplicate, restart, wrap")
            << std::vector<Step>{
                   {10, 1.0, 0, 0, 1},
                   {11, 1.1, 0, 0, 2},
                   {14, 1.4, 2, 2, 3},          // 12, 13 missing
                   {14, 1.4, 0, 2, 4},          // duplicate
                   {15, 1.5, 0, 2, 5},
                   {3, 1.6, 0, 2, 6},           // restart: backwards, no gap
                   {4, 2.55, 0, 2, 2},          // all but 1.6 left the last second
                   {0xFFFFFFFEu, 2.56, 0, 2, 3}, // backwards by 6: a restart too
                   {0xFFFFFFFFu, 2.57, 0, 2, 4},
                   {0, 2.58, 0, 2, 5},          // wrap: no gap
                   {3, 3.0, 2, 4, 5},           // 1, 2 missing across the wrap; 1.6 left
               }
            << qulonglong(2) << qulonglong(2) << qulonglong(1) << qulonglong(2) << 0.3 // the first of two equal gaps
            << 1u;
        QTest::newRow("one packet") << std::vector<Step>{{7, 0.5, 0, 0, 1}} << qulonglong(0) << qulonglong(0)
                                    << qulonglong(0) << qulonglong(0) << 0.0 << 1u;
        // Kept at 1/10: only what is missing beyond the stride counts; a
        // restart keeps the stride.
        QTest::newRow("kept at 1/10")
            << std::vector<Step>{{10, 1.0, 0, 0, 1},
                                 {20, 1.05, 0, 0, 2},
                                 {30, 1.1, 0, 0, 3},
                                 {43, 1.15, 3, 3, 4}, // 3 lost beyond the stride
                                 {53, 1.2, 0, 3, 5},
                                 {58, 1.25, 0, 3, 6}, // short of the stride: none lost
                                 {10, 1.3, 0, 3, 7},  // restart
                                 {40, 1.35, 20, 23, 8}}
            << qulonglong(2) << qulonglong(1) << qulonglong(0) << qulonglong(20) << 0.05 << 10u;
        QTest::newRow("kept at 1/100")
            << std::vector<Step>{{100, 1.0, 0, 0, 1}, {200, 1.5, 0, 0, 2}, {350, 2.2, 50, 50, 2}}
            << qulonglong(1) << qulonglong(0) << qulonglong(0) << qulonglong(50) << 0.7 << 100u;
        // A stride is the first step only: a gap of 9 later is a gap.
        QTest::newRow("a step of 10 later")
            << std::vector<Step>{{1, 1.0, 0, 0, 1}, {2, 1.005, 0, 0, 2}, {12, 1.01, 9, 9, 3}, {22, 1.015, 9, 18, 4}}
            << qulonglong(2) << qulonglong(0) << qulonglong(0) << qulonglong(9) << 0.005 << 1u;
        // Largest forward step still a gap; one more is a number that went
        // backwards. Time that goes backwards gives no negative seconds.
        QTest::newRow("jumps")
            << std::vector<Step>{{0, 5.0, 0, 0, 1},
                                 {0x80000000u, 4.0, 0, 0, 1},    // 2^31 ahead = behind: restart
                                 {0xFFFFFFFEu, 3.0, 2147483645.0, 2147483645.0, 1}}
            << qulonglong(1) << qulonglong(1) << qulonglong(0) << qulonglong(2147483645) << 0.0 << 1u;
    }
    void counts()
    {
        QFETCH(std::vector<Step>, steps);
        QFETCH(qulonglong, gaps);
        QFETCH(qulonglong, restarts);
        QFETCH(qulonglong, duplicates);
        QFETCH(qulonglong, longestGap);
        QFETCH(double, longestGapSeconds);
        QFETCH(uint, stride);
        LinkCounter c;
        for (std::size_t k = 0; k < steps.size(); ++k) {
            const Step& s = steps[k];
            c.add(s.number, s.seconds);
            const LinkValues& v = c.values();
            QVERIFY2(v.packet == double(s.number) && v.gap == s.gap && v.missing == s.missing && v.rate == s.rate,
                     qPrintable(QString("step %1: packet %2 gap %3 missing %4 rate %5")
                                    .arg(k).arg(v.packet).arg(v.gap).arg(v.missing).arg(v.rate)));
        }
        const LinkSummary& sum = c.summary();
        QCOMPARE(sum.packets, uint64_t(steps.size()));
        QCOMPARE(sum.firstPacket, steps.front().number);
        QCOMPARE(sum.lastPacket, steps.back().number);
        QCOMPARE(sum.missing, uint64_t(steps.back().missing));
        QCOMPARE(sum.gaps, uint64_t(gaps));
        QCOMPARE(sum.restarts, uint64_t(restarts));
        QCOMPARE(sum.duplicates, uint64_t(duplicates));
        QCOMPARE(sum.longestGap, uint64_t(longestGap));
        QVERIFY(std::abs(sum.longestGapSeconds - longestGapSeconds) < 1e-9);
        QVERIFY(sum.longestGapSeconds >= 0);
        QCOMPARE(sum.stride, uint32_t(stride));
        // A live stream holds every datagram: a first step of 10 is a gap.
        LinkCounter live(false);
        for (const Step& st : steps)
            live.add(st.number, st.seconds);
        QCOMPARE(live.summary().stride, 1u);
        if (stride == 1)
            QCOMPARE(live.summary().missing, sum.missing);
        else
            QVERIFY(live.summary().missing > sum.missing);
        live.reset();
        live.add(1, 0);
        live.add(11, 0);
        QCOMPARE(live.values().gap, 10.0 - 1.0);
        c.reset();
        QCOMPARE(c.summary().packets, uint64_t(0));
        QCOMPARE(c.values().missing, 0.0);
    }

    void silence()
    {
        LinkCounter c;
        c.add(1, 10.0);
        c.add(2, 10.5);
        c.addSilence(11.2);
        QCOMPARE(c.summary().silences, uint64_t(1));
        QCOMPARE(c.values().rate, 1.0); // only 10.5 is within the last second
        c.addSilence(12.0);
        QCOMPARE(c.values().rate, 0.0);
        c.add(3, 12.1);
        QCOMPARE(c.values().gap, 0.0);
        QCOMPARE(c.summary().silences, uint64_t(2));
    }

    // A quiet link ages the rate on a guessed time; the packets stay, so a
    // guess later than the next packet's own time drops none of them.
    void ageing()
    {
        LinkCounter c;
        c.add(1, 10.0);
        c.add(2, 10.5);
        c.age(10.9);
        QCOMPARE(c.values().rate, 2.0);
        c.age(11.2);
        QCOMPARE(c.values().rate, 1.0);
        c.age(9.0); // before the latest packet: nothing
        QCOMPARE(c.values().rate, 1.0);
        c.age(11.5);
        QCOMPARE(c.values().rate, 0.0);
        c.add(3, 10.6);
        QCOMPARE(c.values().rate, 3.0);
        QCOMPARE(c.lastSeconds(), 10.6);
    }

    // An outage of 317 datagrams, 1.59 s of Time, whose first records carry
    // a stale Vision capture time: the record times run on as if nothing
    // was lost. The counts go by each packet's Time option.
    void outageWithStaleVisionTime()
    {
        const std::vector<uint8_t> s = fixtures::OutageStream();
        NavdataDecoder d;
        LinkCounter link;
        std::vector<LinkValues> byRecord;
        std::vector<double> recordTimes;
        WalkPackets(ByteSpan(s), d, &link, [&](bool isRecord, double time, auto) {
            if (isRecord) {
                byRecord.push_back(link.values());
                recordTimes.push_back(time);
            }
        });
        QCOMPARE(byRecord.size(), std::size_t(250));
        QCOMPARE(recordTimes[200], recordTimes[199]); // the stale capture time
        const LinkSummary& sum = link.summary();
        QCOMPARE(sum.missing, uint64_t(317));
        QCOMPARE(sum.longestGap, uint64_t(317));
        QCOMPARE(sum.longestGapSeconds, 1.59);
        // The first record behind the outage: a second of silence in front.
        QCOMPARE(byRecord[199].rate, 200.0);
        QCOMPARE(byRecord[200].rate, 1.0);
        QCOMPARE(byRecord[200].gap, 317.0);
        QCOMPARE(byRecord[200].gapSeconds, 1.59);
        QCOMPARE(byRecord[209].rate, 10.0);

        // The record index keeps the same counts for the Link tab.
        const StreamIndex index = StreamIndex::Build(ByteSpan(s));
        for (const int r : {199, 200, 209, 249}) {
            const LinkValues v = index.linkValues(r);
            QCOMPARE(v.rate, byRecord[std::size_t(r)].rate);
            QCOMPARE(v.gap, byRecord[std::size_t(r)].gap);
            QCOMPARE(v.missing, byRecord[std::size_t(r)].missing);
        }
    }

    // A recording kept at 1/10 with 3 datagrams lost once: one gap of 3.
    void keptAtOneInTen()
    {
        const std::vector<uint8_t> s = fixtures::ThinnedStream(10, 40, 25, 3);
        NavdataDecoder d;
        LinkCounter link;
        std::vector<double> missing;
        WalkPackets(ByteSpan(s), d, &link, [&](bool isRecord, double, auto) {
            if (isRecord)
                missing.push_back(link.values().missing);
        });
        QCOMPARE(link.summary().stride, 10u);
        QCOMPARE(link.summary().gaps, uint64_t(1));
        QCOMPARE(link.summary().missing, uint64_t(3));
        QCOMPARE(missing[24], 0.0);
        QCOMPARE(missing[25], 3.0);
        QCOMPARE(StreamIndex::Build(ByteSpan(s)).linkValues(39).missing, 3.0);
    }

    // The number is read beside the decoder, at bytes 8..11 of the packet the
    // decoder would find; short packets have none.
    void readsTheNumber_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("from");
        QTest::addColumn<qlonglong>("number"); // -1: none
        const std::vector<uint8_t> p = PacketBuilder(0x1234, 0xA1B2C3D4u).checksum().take();
        const QByteArray packet(reinterpret_cast<const char*>(p.data()), qsizetype(p.size()));
        QTest::newRow("at 0") << packet << 0 << qlonglong(0xA1B2C3D4u);
        QTest::newRow("behind noise") << QByteArray("\x01\x02\x03", 3) + packet << 0 << qlonglong(0xA1B2C3D4u);
        QTest::newRow("cut inside the number") << packet.left(11) << 0 << qlonglong(-1);
        QTest::newRow("cut behind the number") << packet.left(12) << 0 << qlonglong(0xA1B2C3D4u);
        QTest::newRow("no magic") << QByteArray(40, '\x11') << 0 << qlonglong(-1);
        QTest::newRow("from beyond the end") << packet << 500 << qlonglong(-1);
        QTest::newRow("negative") << packet << -3 << qlonglong(-1);
    }
    void readsTheNumber()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, from);
        QFETCH(qlonglong, number);
        const ByteSpan s(reinterpret_cast<const uint8_t*>(stream.constData()), std::size_t(stream.size()));
        const std::optional<uint32_t> n = PacketNumberFrom(s, from);
        QCOMPARE(n.has_value(), number >= 0);
        if (n)
            QCOMPARE(qlonglong(*n), number);
    }

    void keys()
    {
        for (int k = 0; k < kLinkKeyCount; ++k)
            QCOMPARE(int(*FindLinkKey(kLinkKeyNames[k])), k);
        QVERIFY(!FindLinkKey("Link.Packet"));
        QVERIFY(!FindLinkKey("Link.packet "));
        LinkValues v{1, 2, 3, 4, 5};
        QCOMPARE(LinkValue(v, LinkKey::Packet), 1.0);
        QCOMPARE(LinkValue(v, LinkKey::Missing), 2.0);
        QCOMPARE(LinkValue(v, LinkKey::Gap), 3.0);
        QCOMPARE(LinkValue(v, LinkKey::Rate), 4.0);
    }
};

KESTRIX_APPLESS_TEST(TestLinkCounts)
#include "test_link_counts.moc"
