// kestrix_sim --vibration: the option, and the sine it adds to the
// accelerometers and gyros in flight, found again by the core's spectrum.
#include "flight_model.h"
#include "sim_options.h"

#include "kestrix/at_commands.h"
#include "kestrix/decoder.h"
#include "kestrix/signal.h"

#include "sim_test_support.h"
#include "suite_main.h"

#include <QtTest>

#include <functional>
#include <string>
#include <vector>

using namespace kestrix;
using namespace kestrix::sim::test;
using namespace kestrix::sim;

namespace {


// A field of the records read as double.
using Read = std::function<double(const NavdataState&)>;

// `seconds` of navdata at 200 packets/s from `m`: the time of each packet
// and the fields read.
void Record(FlightModel& m, double seconds, const std::vector<Read>& fields, std::vector<double>& times,
            std::vector<std::vector<double>>& values)
{
    // Every column is reset here, but `times` is only appended to, so a caller that records twice
    // must clear `times` itself, as the flight part does.
    values.assign(fields.size(), {});
    NavdataState s{};
    // One packet per 5 ms step: 2.0 s gives 400 packets and 20.0 s gives 4000.
    for (int k = 0; k < int(seconds * 200.0); ++k) {
        m.advance(0.005);
        m.fill(s, {});
        // Each sample is stamped with the time the packet's Time option carries, not its index, so
        // the spectrum sees the model's own clock.
        times.push_back(NavdataTimeToSeconds(s.Time.time));
        for (std::size_t f = 0; f < fields.size(); ++f)
            values[f].push_back(fields[f](s));
    }
}

} // namespace

// A data-driven test of how --vibration is parsed, then a spectral test that the configured sine
// reaches the sensor fields only in flight.
class TestSimVibration : public QObject {
    Q_OBJECT
private slots:
    void option_data()
    {
        // Each row gives the arguments, a text the parser's message must contain, and, for
        // accepted rows, the expected frequency and amplitude.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("amplitude");
        // With no option, the frequency stays 0 and the amplitude stays 0.2. The other accepted
        // rows keep 0.2 when no amplitude is given.
        QTest::newRow("none") << QStringList{} << "" << 0.0 << 0.2;
        QTest::newRow("frequency") << QStringList{"--vibration", "43.7"} << "" << 43.7 << 0.2;
        // The joined form carries the frequency and the amplitude split by a colon.
        QTest::newRow("with amplitude") << QStringList{"--vibration=80:0.5"} << "" << 80.0 << 0.5;
        QTest::newRow("zero") << QStringList{"--vibration", "0"} << "invalid --vibration 0" << 0.0 << 0.2;
        QTest::newRow("text") << QStringList{"--vibration", "fast"} << "invalid --vibration fast" << 0.0 << 0.2;
        QTest::newRow("empty amplitude") << QStringList{"--vibration", "40:"} << "invalid --vibration 40:" << 0.0 << 0.2;
        // Amplitude 20 is refused by its upper bound, so the message only has to mention the
        // limit.
        QTest::newRow("amplitude too big") << QStringList{"--vibration", "40:20"} << "at most 16" << 0.0 << 0.2;
        QTest::newRow("negative amplitude") << QStringList{"--vibration", "40:-1"} << "invalid" << 0.0 << 0.2;
        QTest::newRow("missing value") << QStringList{"--vibration"} << "needs a value" << 0.0 << 0.2;
        // --vibration is refused together with --replay.
        QTest::newRow("with replay") << QStringList{"--replay", "f", "--vibration", "40"} << "does not apply" << 0.0 << 0.2;
    }
    void option()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QFETCH(double, hz);
        QFETCH(double, amplitude);
        SimOptions o;
        std::string message;
        // Parse must succeed exactly when no error text is expected, and its message must hold the
        // expected text.
        QCOMPARE(Parse(args, o, message), error.isEmpty());
        QVERIFY2(QString::fromStdString(message).contains(error), message.c_str());
        if (error.isEmpty()) {
            // The parsed doubles must equal the literals exactly.
            QCOMPARE(o.vibrationHz, hz);
            QCOMPARE(o.vibrationAmplitude, amplitude);
        }
    }

    // In flight every accelerometer and gyro field carries the sine: the
    // highest peak of its spectrum is within 0.2 Hz of it. On the ground,
    // motors off, nothing shakes.
    void spectrumShowsThePeak()
    {
        // Five fields cover raw and physical values of both accelerometers and gyros on different
        // axes, so each sensor path is checked.
        const std::vector<Read> fields = {
            [](const NavdataState& s) { return double(s.Raw_meas.raw_accs[0]); },
            [](const NavdataState& s) { return double(s.Raw_meas.raw_accs[2]); },
            [](const NavdataState& s) { return double(s.Phys_meas.phys_accs[1]); },
            [](const NavdataState& s) { return double(s.Raw_meas.raw_gyros[1]); },
            [](const NavdataState& s) { return double(s.Phys_meas.phys_gyros[2]); },
        };
        // The vibration is set but there is no take-off. Over 2 s every field must stay constant
        // (min == max), showing that a grounded model adds no shake.
        FlightModel ground;
        ground.setVibration(43.7, 0.3);
        std::vector<double> times;
        std::vector<std::vector<double>> values;
        Record(ground, 2.0, fields, times, values);
        for (const std::vector<double>& v : values)
            QCOMPARE(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));

        FlightModel m;
        m.setVibration(43.7, 0.3);
        // Take-off, then 5 s of model time must reach Flying, so all 20 recorded seconds are in
        // flight.
        m.ref(at::kRefWordTakeOff);
        m.advance(5.0);
        QCOMPARE(m.state(), FlightState::Flying);
        // Record appends to `times`, so the ground samples must go first.
        times.clear();
        // 4000 samples at 200/s put the Nyquist limit at 100 Hz, well above 43.7 Hz.
        Record(m, 20.0, fields, times, values);
        for (std::size_t f = 0; f < fields.size(); ++f) {
            // The unbounded limits take the whole recorded range.
            const Spectrum s = SeriesSpectrum(times, values[f], -kUnbounded, kUnbounded);
            // Only the single highest peak is asked for, and it must be the sine.
            const std::vector<SpectrumPeak> peaks = FindPeaks(s, 1);
            QVERIFY(!peaks.empty());
            // The failure message names the field's index and the peak it found.
            QVERIFY2(std::abs(peaks[0].frequency - 43.7) < 0.2,
                     qPrintable(QStringLiteral("field %1: %2 Hz").arg(f).arg(peaks[0].frequency)));
        }
    }
};

// Registers the class with the suite main without building a QCoreApplication.
KESTRIX_APPLESS_TEST(TestSimVibration)
#include "test_sim_vibration.moc"
