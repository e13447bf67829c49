// The walks over a whole recording that kestrix_navdata and the Python module
// share: the facts of info, the link summary and the csv rows as numbers,
// over a small stream of full and reduced packets read through a reader.
#include "kestrix/packet_builder.h"
#include "kestrix/recording_walks.h"

#include "suite_main.h"

#include <QtTest>

#include <cmath>
#include <string_view>
#include <vector>

using namespace kestrix;
using Bytes = std::vector<uint8_t>;

namespace {

// A packet without a time (Time.time 0), then `timed` packets numbered from
// 10 with one datagram missing in front of packet 3, alternately full and
// reduced, 5 ms apart from t = 1 s, the altitude rising by 7 a packet.
Bytes MakeStream(int timed)
{
    Bytes s;
    NavdataState st{};
    st.Demo.altitude = -1;
    const Bytes untimed = BuildDemoPacket(st, 0, 9);
    s.insert(s.end(), untimed.begin(), untimed.end());
    for (int i = 0; i < timed; ++i) {
        st.Time.time = MakeTimeWord(1, uint32_t(5000 * i));
        st.Vision.time_capture = st.Time.time;
        st.Demo.altitude = 7 * i;
        const uint32_t number = uint32_t(10 + i + (i >= 3 ? 1 : 0));
        const Bytes p = i % 2 ? BuildDemoPacket(st, 0, number) : BuildFullPacket(st, 0, number);
        s.insert(s.end(), p.begin(), p.end());
    }
    return s;
}

} // namespace

class TestRecordingWalks : public QObject {
    Q_OBJECT

private slots:
    void factsCountPacketsRecordsAndOptions()
    {
        const Bytes s = MakeStream(6);
        StreamReader reader{ByteSpan(s)};
        const RecordingFacts f = ReadRecordingFacts(reader);
        QCOMPARE(f.bytes, uint64_t(s.size()));
        QCOMPARE(f.packets, uint64_t(7));
        QCOMPARE(f.records, uint64_t(6));
        QCOMPARE(f.firstTime, NavdataTimeToSeconds(MakeTimeWord(1, 0)));
        QCOMPARE(f.lastTime, NavdataTimeToSeconds(MakeTimeWord(1, 25000)));
        // Demo and Time in every packet, Vision in the three full ones.
        auto count = [&](uint16_t tag) {
            for (const auto& [t, n] : f.options)
                if (t == tag)
                    return n;
            return uint64_t(0);
        };
        QCOMPARE(count(0), uint64_t(7));
        QCOMPARE(count(1), uint64_t(7));
        QCOMPARE(count(13), uint64_t(3));
        for (std::size_t k = 1; k < f.options.size(); ++k)
            QVERIFY(f.options[k - 1].first < f.options[k].first);

        const LinkSummary link = ReadLinkSummary(reader);
        QCOMPARE(link.packets, uint64_t(7));
        QCOMPARE(link.missing, uint64_t(1));
        QCOMPARE(link.gaps, uint64_t(1));
    }

    void csvRowsFromTheFirstTimeWithValuedColumnsOnly()
    {
        const Bytes s = MakeStream(6);
        StreamReader reader{ByteSpan(s)};
        const std::string_view keys[] = {"Demo.altitude", "No.such_key", "Link.missing", "Demo.altitude"};
        const std::pair<std::string_view, double> multipliers[] = {{"Demo.altitude", 3}, {"Demo.altitude", 0.5}};
        const std::vector<CsvColumn> columns = CsvColumns(keys, multipliers);
        QCOMPARE(columns.size(), std::size_t(4));
        QVERIFY(!columns[1].valued());
        QVERIFY(CsvUsesLink(columns));
        QCOMPARE(columns[0].multiplier, 0.5); // the last one given

        LinkCounter link;
        std::vector<std::vector<double>> rows;
        int packets = 0;
        WalkCsvRows(reader, columns, &link, [&](bool isRecord, double, const double* row) {
            ++packets;
            QCOMPARE(isRecord, row != nullptr); // every timed packet here is a record
            if (row)
                rows.emplace_back(row, row + 4); // time and three valued columns
        });
        QCOMPARE(packets, 7);
        QCOMPARE(rows.size(), std::size_t(6));
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(rows[i][0], NavdataTimeToSeconds(MakeTimeWord(1, uint32_t(5000 * i))));
            QCOMPARE(rows[i][1], 0.5 * 7 * i);
            QCOMPARE(rows[i][2], i >= 3 ? 1.0 : 0.0);
            QCOMPARE(rows[i][3], 0.5 * 7 * i);
        }
    }

    void aWalkEndsWhenItsCallSaysSo()
    {
        const Bytes s = MakeStream(50);
        StreamReader reader{ByteSpan(s)};
        const std::vector<CsvColumn> columns = CsvColumns(std::vector<std::string_view>{"Demo.altitude"});
        int calls = 0;
        WalkCsvRows(reader, columns, nullptr, [&](bool, double, const double*) { return ++calls < 4; });
        QCOMPARE(calls, 4);
    }
};

KESTRIX_APPLESS_TEST(TestRecordingWalks)
#include "test_recording_walks.moc"
