// kestrix_navdata spectrum on the sample stream: the rows and peaks equal
// the core's SeriesSpectrum and FindPeaks over the series csv prints for the
// same key, to the last digit; the JSON object; refusals.
#include "cli.h"

#include "kestrix/signal.h"

#include "suite_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace kestrix;

namespace {

// Exit status plus everything the CLI wrote to each stream; code stays -1 only if RunNavdataCli is
// never reached.
struct CommandResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the CLI in-process by handing RunNavdataCli string copies of the arguments and two string
// streams, so each test can check stdout and stderr separately.
CommandResult Run(const QStringList& args)
{
    std::vector<std::string> v;
    for (const QString& a : args)
        v.push_back(a.toStdString());
    std::ostringstream out, err;
    CommandResult r;
    r.code = RunNavdataCli(v, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Comma-separated numbers behind a header line, column by column.
std::vector<std::vector<double>> Columns(const std::string& text, std::size_t count)
{
    // Sized up front so every data line adds exactly one value to each column, which keeps all
    // columns the same length.
    std::vector<std::vector<double>> columns(count);
    std::istringstream in(text);
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        const char* p = line.c_str();
        for (std::size_t c = 0; c < count; ++c) {
            char* end = nullptr;
            // When a field is missing, strtod converts nothing and leaves end at p, so 0 is
            // pushed; for example, "0.5,1e-3" gives 0.5 and 0.001.
            columns[c].push_back(std::strtod(p, &end));
            // Steps past the comma so the next strtod starts at the next field; at the line's end
            // p stays put.
            p = *end == ',' ? end + 1 : end;
        }
    }
    return columns;
}

// The sample stream path comes from the build, so every test reads the same file.
const QString kSample = QStringLiteral(KESTRIX_SAMPLE_STREAM);

// The core's spectrum of KEY over [from, to], from csv's series.
Spectrum CoreSpectrum(const QString& key, double from, double to, const SpectrumOptions& options)
{
    // The series comes from the csv command's printed text, not from the file directly, so the
    // core and the spectrum command both start from the same printed digits.
    const CommandResult csv = Run({"csv", kSample, key});
    if (csv.code != 0)
        qFatal("csv failed: %s", csv.err.c_str());
    const std::vector<std::vector<double>> series = Columns(csv.out, 2);
    // The first csv column goes in as SeriesSpectrum's first vector and the second column as its
    // second.
    return SeriesSpectrum(series[0], series[1], from, to, options);
}

} // namespace

// QTest::addColumn and QFETCH need SpectrumScale registered as a metatype before the enum can be a
// data column.
Q_DECLARE_METATYPE(kestrix::SpectrumScale)

class TestSpectrumCommand : public QObject {
    Q_OBJECT
private slots:
    void equalsCore_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<int>("segment");
        QTest::addColumn<SpectrumScale>("scale");
        QTest::addColumn<bool>("decibels");
        // From -kUnbounded to +kUnbounded stands for no --from or --to given; a segment of 0 in a
        // row likewise pairs with no --segment.
        const double all = kUnbounded;
        QTest::newRow("whole file") << "Raw_meas.raw_accs_0" << QStringList{} << -all << all << 0
                                    << SpectrumScale::Density << false;
        QTest::newRow("range, segment 256") << "Demo.altitude" << QStringList{"--from", "3", "--to", "12.5", "--segment", "256"}
                                            << 3.0 << 12.5 << 256 << SpectrumScale::Density << false;
        QTest::newRow("amplitude dB") << "Phys_meas.phys_accs_2" << QStringList{"--amplitude", "--db"} << -all << all << 0
                                      << SpectrumScale::Amplitude << true;
        QTest::newRow("link key") << "Link.rate" << QStringList{"--segment", "512"} << -all << all << 512
                                  << SpectrumScale::Density << false;
    }
    void equalsCore()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, options);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(int, segment);
        QFETCH(SpectrumScale, scale);
        QFETCH(bool, decibels);
        // The options are built from the same row values that the CLI flags express, so a mismatch
        // points at the command rather than the test.
        const Spectrum core = CoreSpectrum(key, from, to, {segment, scale, decibels});
        // Makes sure the core produced at least one segment, so the comparisons below are not
        // between two empty results.
        QVERIFY(core.segments > 0);

        const CommandResult r = Run(QStringList{"spectrum", kSample, key} + options);
        QCOMPARE(r.code, 0);
        // The header names the frequency column and then the key exactly as given.
        QVERIFY(r.out.starts_with("frequency," + key.toStdString() + "\n"));
        const std::vector<std::vector<double>> rows = Columns(r.out, 2);
        // Whole vectors are compared, so the printed rows must parse back to the core's doubles in
        // both count and value.
        QCOMPARE(rows[0], core.frequencies);
        QCOMPARE(rows[1], core.values);

        // The row's options come after --peaks 3, so both runs use the same range, segment and
        // scale.
        const CommandResult top = Run(QStringList{"spectrum", kSample, key, "--peaks", "3"} + options);
        QCOMPARE(top.code, 0);
        // The peak count is checked first, so a list that is too short or too long fails before
        // any element is indexed.
        const std::vector<SpectrumPeak> peaks = FindPeaks(core, 3);
        const std::vector<std::vector<double>> peakRows = Columns(top.out, 2);
        QCOMPARE(peakRows[0].size(), peaks.size());
        for (std::size_t k = 0; k < peaks.size(); ++k) {
            QCOMPARE(peakRows[0][k], peaks[k].frequency);
            QCOMPARE(peakRows[1][k], peaks[k].level);
        }
    }

    void json()
    {
        // Empty options mean the core's defaults, which must match the command run with no
        // --segment or scale flags.
        const Spectrum core = CoreSpectrum("Raw_meas.raw_accs_1", 2.0, kUnbounded, {});
        const CommandResult r = Run({"spectrum", kSample, "Raw_meas.raw_accs_1", "--from", "2", "--json"});
        QCOMPARE(r.code, 0);
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(o["key"].toString(), QStringLiteral("Raw_meas.raw_accs_1"));
        QCOMPARE(o["from"].toDouble(), 2.0);
        // Only --from was given, so the open upper bound is written as JSON null rather than a
        // number.
        QVERIFY(o["to"].isNull());
        QCOMPARE(o["sample_rate"].toDouble(), core.sampleRate);
        QCOMPARE(o["segment"].toInt(), core.segment);
        QCOMPARE(o["segments"].toInt(), int(core.segments));
        QCOMPARE(o["scale"].toString(), QStringLiteral("density"));
        QCOMPARE(o["db"].toBool(), false);
        const QJsonArray rows = o["rows"].toArray();
        QCOMPARE(std::size_t(rows.size()), core.values.size());
        // Spot-checks row 7 against the core; this needs at least eight rows, which the size check
        // above guarantees only if the core has that many.
        QCOMPARE(rows[7].toArray()[0].toDouble(), core.frequencies[7]);
        QCOMPARE(rows[7].toArray()[1].toDouble(), core.values[7]);
        // Five peaks unless --peaks says otherwise.
        const std::vector<SpectrumPeak> peaks = FindPeaks(core, 5);
        // The JSON has no --peaks flag, so its peak list is compared with FindPeaks asked for
        // five.
        const QJsonArray p = o["peaks"].toArray();
        QCOMPARE(std::size_t(p.size()), peaks.size());
        QCOMPARE(p[0].toObject()["frequency"].toDouble(), peaks[0].frequency);
        QCOMPARE(p[0].toObject()["level"].toDouble(), peaks[0].level);
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QString f = kSample;
        // Usage and argument errors return 2; the only row that returns 1 is the empty range,
        // where the arguments parse but the data does not suffice.
        QTest::newRow("no key") << QStringList{"spectrum", f} << 2 << "spectrum takes one FILE and one KEY";
        QTest::newRow("unknown key") << QStringList{"spectrum", f, "Demo.nothing"} << 2 << "no plot key \"Demo.nothing\"";
        QTest::newRow("segment 1000")
            << QStringList{"spectrum", f, "Demo.altitude", "--segment", "1000"} << 2
            << "--segment: segment length must be a power of two from 256 to 65536, not \"1000\"";
        QTest::newRow("segment 0") << QStringList{"spectrum", f, "Demo.altitude", "--segment", "0"} << 2
                                   << "--segment: segment length must be a power of two from 256 to 65536, not \"0\"";
        QTest::newRow("peaks 0") << QStringList{"spectrum", f, "Demo.altitude", "--peaks", "0"} << 2
                                 << "--peaks needs a whole number of 1 or more, not \"0\"";
        QTest::newRow("bad time") << QStringList{"spectrum", f, "Demo.altitude", "--to", "soon"} << 2
                                  << "--to needs a number of seconds, not \"soon\"";
        QTest::newRow("from after to") << QStringList{"spectrum", f, "Demo.altitude", "--from", "9", "--to", "3"} << 2
                                       << "--from is after --to";
        QTest::newRow("unknown option") << QStringList{"spectrum", f, "Demo.altitude", "--all"} << 2
                                        << "unknown option \"--all\" for spectrum";
        // A start of 5000 s leaves fewer than two points of the series inside the range.
        QTest::newRow("empty range") << QStringList{"spectrum", f, "Demo.altitude", "--from", "5000"} << 1
                                     << "Demo.altitude has fewer than two points in the range";
        // For a missing file only the path itself must appear in the message.
        QTest::newRow("no file") << QStringList{"spectrum", f + ".missing", "Demo.altitude"} << 2 << f + ".missing";
        // 1e400 is beyond the range of a double, so it is refused as out of range rather than
        // being treated as infinity.
        QTest::newRow("time out of range") << QStringList{"spectrum", f, "Demo.altitude", "--from", "1e400"} << 2
                                           << "--from \"1e400\" is out of range: give a number of seconds from";
        QTest::newRow("time not finite") << QStringList{"spectrum", f, "Demo.altitude", "--to", "inf"} << 2
                                         << "--to needs a finite number of seconds, not \"inf\"";
        // The ESC byte must come back as the four characters \x1b, not raw, in the echoed value.
        QTest::newRow("control characters escaped")
            << QStringList{"spectrum", f, "Demo.altitude", "--peaks", "\x1b[31m"} << 2
            << "--peaks needs a whole number of 1 or more, not \"\\x1b[31m\"";
        // A device file is refused by its file type before any of it is read.
        QTest::newRow("a device, refused at once") << QStringList{"spectrum", "/dev/zero", "Demo.altitude"} << 2
                                                   << "not a regular file";
    }
    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        const CommandResult r = Run(args);
        QCOMPARE(r.code, code);
        // A refusal writes nothing to stdout, so no partial output can be taken for a result.
        QVERIFY(r.out.empty());
        QVERIFY2(r.err.starts_with("kestrix_navdata: "), r.err.c_str());
        // Matches a substring, so only the stable part of each message is pinned; QVERIFY2 prints
        // the full stderr when it fails.
        QVERIFY2(r.err.find(message.toStdString()) != std::string::npos, r.err.c_str());
    }

    void helpNamesTheCommand()
    {
        const CommandResult r = Run({"--help"});
        QCOMPARE(r.code, 0);
        // The help text must list the spectrum command with its range and segment flags.
        QVERIFY(r.out.find("kestrix_navdata spectrum FILE KEY [--from T] [--to T] [--segment N]") != std::string::npos);
        // The help must also name scipy.signal.welch, so it is checked alongside the usage line.
        QVERIFY(r.out.find("scipy.signal.welch") != std::string::npos);
    }
};

KESTRIX_APPLESS_TEST(TestSpectrumCommand)
#include "test_spectrum_command.moc"
