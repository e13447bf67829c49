// Signal analysis: spectra against scipy.signal (fixtures written by
// fixtures/signal/make_fixtures.py), the uniform grid of a jittered series
// with a hole, peaks, and the derived series against hand-computed values.
#include "kestrix/signal.h"

#include "suite_main.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

using namespace kestrix;

Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(kestrix::SpectrumScale)

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

QJsonObject Fixture(const char* name)
{
    QFile f(QStringLiteral(KESTRIX_SOURCE_DIR "/tests/core/fixtures/signal/%1.json").arg(QLatin1String(name)));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read fixture %s", name);
    return QJsonDocument::fromJson(f.readAll()).object();
}

std::vector<double> Numbers(const QJsonValue& v)
{
    std::vector<double> out;
    for (const QJsonValue& x : v.toArray())
        out.push_back(x.toDouble());
    return out;
}

// Fails unless every value is within `relative` of the expected one (NaN
// only where NaN is expected).
void CompareValues(const std::vector<double>& got, const std::vector<double>& want, double relative,
                   const char* what)
{
    QVERIFY2(got.size() == want.size(),
             qPrintable(QStringLiteral("%1: %2 values, expected %3").arg(what).arg(got.size()).arg(want.size())));
    for (std::size_t i = 0; i < got.size(); ++i) {
        const bool ok = std::isnan(want[i]) ? std::isnan(got[i])
                                            : std::abs(got[i] - want[i]) <= relative * std::abs(want[i]);
        QVERIFY2(ok, qPrintable(QStringLiteral("%1[%2] = %3, expected %4")
                                    .arg(what)
                                    .arg(i)
                                    .arg(got[i], 0, 'g', 17)
                                    .arg(want[i], 0, 'g', 17)));
    }
}

UniformSeries Uniform(const std::vector<double>& x, double rate)
{
    UniformSeries s;
    s.interval = 1.0 / rate;
    s.stretches.push_back({0.0, x});
    return s;
}

} // namespace

class TestSignal : public QObject {
    Q_OBJECT
private slots:
    // Welch's PSD (density, amplitude, dB) of uniform runs against
    // scipy.signal.welch.
    void welchMatchesScipy_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<SpectrumScale>("scale");
        QTest::addColumn<bool>("decibels");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("segmentUsed");
        QTest::addColumn<int>("segments");
        // 2500 samples, segments of 1024 by half: 3 segments.
        QTest::newRow("default density") << "welch_default" << SpectrumScale::Density << false << "density" << 1024 << 3;
        QTest::newRow("default amplitude") << "welch_default" << SpectrumScale::Amplitude << false << "amplitude" << 1024 << 3;
        QTest::newRow("default dB") << "welch_default" << SpectrumScale::Density << true << "density_db" << 1024 << 3;
        // 700 samples: one segment of the whole run.
        QTest::newRow("shorter than a segment") << "welch_short" << SpectrumScale::Density << false << "density" << 700 << 1;
        // 3001 samples, segments of 256 by 128: 22 segments, 57 samples unused.
        QTest::newRow("segment 256") << "welch_256" << SpectrumScale::Density << false << "density" << 256 << 22;
        QTest::newRow("segment 256 amplitude") << "welch_256" << SpectrumScale::Amplitude << false << "amplitude" << 256 << 22;
    }
    void welchMatchesScipy()
    {
        QFETCH(QString, fixture);
        QFETCH(SpectrumScale, scale);
        QFETCH(bool, decibels);
        QFETCH(QString, expected);
        QFETCH(int, segmentUsed);
        QFETCH(int, segments);
        const QJsonObject f = Fixture(qPrintable(fixture));
        const std::vector<double> x = Numbers(f["x"]);
        const double rate = f["sample_rate"].toDouble();
        SpectrumOptions options;
        options.segment = f["segment"].toInt();
        options.scale = scale;
        options.decibels = decibels;

        const Spectrum s = WelchSpectrum(x, rate, options);
        QCOMPARE(s.segment, segmentUsed);
        QCOMPARE(s.segments, std::size_t(segments));
        CompareValues(s.frequencies, Numbers(f["frequencies"]), 1e-12, "frequency");
        CompareValues(s.values, Numbers(f[expected]), 1e-9, qPrintable(expected));

        // The same run as a uniform series gives the same figures.
        const Spectrum viaSeries = WelchSpectrum(Uniform(x, rate), options);
        CompareValues(viaSeries.values, s.values, 1e-12, "via series");
    }

    void spectrogramMatchesScipy()
    {
        const QJsonObject f = Fixture("spectrogram_256");
        const double rate = f["sample_rate"].toDouble();
        SpectrumOptions options;
        options.segment = f["segment"].toInt();
        const Spectrogram g = ComputeSpectrogram(Uniform(Numbers(f["x"]), rate), options);
        CompareValues(g.times, Numbers(f["times"]), 1e-12, "time");
        CompareValues(g.frequencies, Numbers(f["frequencies"]), 1e-12, "frequency");
        std::vector<double> want;
        for (const QJsonValue& column : f["values"].toArray())
            for (const double v : Numbers(column))
                want.push_back(v);
        CompareValues(g.values, want, 1e-9, "psd");

        // Columns evenly over the time span: one in the middle of the run is
        // the segment centred there, whole columns of the right length.
        const Spectrogram even = ComputeSpectrogram(Uniform(Numbers(f["x"]), rate), options, 7);
        QCOMPARE(even.columns(), std::size_t(7));
        QCOMPARE(even.values.size(), 7 * even.frequencies.size());
        for (const double v : even.values)
            QVERIFY(std::isfinite(v) && v >= 0.0);
        // Column 3 of 7 is centred on the run's middle: its segment is the
        // one centred there, as a spectrogram of every segment has it.
        const double middle = 1499.0 / rate / 2.0;
        QCOMPARE(even.times[3], middle);
        const std::vector<double> x = Numbers(f["x"]);
        const std::vector<double> centred(x.begin() + 622, x.begin() + 622 + 256); // 749.5 - 128, rounded
        const Spectrum alone = WelchSpectrum(centred, rate, options);
        CompareValues(std::vector<double>(even.values.begin() + 3 * std::ptrdiff_t(even.frequencies.size()),
                                          even.values.begin() + 4 * std::ptrdiff_t(even.frequencies.size())),
                      alone.values, 1e-12, "column 3");

        // A hole in the middle: its columns are NaN, the others are not.
        std::vector<double> t(x.size());
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = double(i) / rate;
        std::vector<double> holed = x;
        std::fill(holed.begin() + 500, holed.begin() + 1000, kNan);
        const Spectrogram gap = SeriesSpectrogram(t, holed, -kUnbounded, kUnbounded, options, 15);
        QCOMPARE(gap.columns(), std::size_t(15));
        const std::size_t bins = gap.frequencies.size();
        QVERIFY(std::isfinite(gap.values[0]));
        QVERIFY(std::isnan(gap.values[7 * bins])); // 3.75 s: in the hole
        QVERIFY(std::isfinite(gap.values[14 * bins]));
    }

    // A 43.7 Hz sine at 200 Hz with +/-2 % time jitter and a 2 s hole: the
    // grid splits at the hole and the highest peak is within 0.2 Hz.
    void jitteredSineWithHole()
    {
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> jitter(-0.02, 0.02);
        const double dt = 1.0 / 200.0;
        std::vector<double> times, values;
        for (int k = 0; k < 6000; ++k) {
            const double t = k * dt + jitter(rng) * dt;
            if (t > 10.0 && t < 12.0)
                continue;
            times.push_back(t);
            values.push_back(512.0 + 40.0 * std::sin(2.0 * std::numbers::pi * 43.7 * t));
        }
        const UniformSeries grid = ResampleUniform(times, values);
        QCOMPARE(grid.stretches.size(), std::size_t(2));
        QVERIFY(std::abs(grid.interval - dt) < 0.01 * dt);
        const std::vector<SpectrumPeak> peaks = FindPeaks(WelchSpectrum(grid), 3);
        QVERIFY(!peaks.empty());
        QVERIFY2(std::abs(peaks[0].frequency - 43.7) < 0.2, qPrintable(QString::number(peaks[0].frequency)));
        // The two stretches' segments are averaged together.
        const Spectrum s = SeriesSpectrum(times, values, -kUnbounded, kUnbounded);
        // 0 to 10 s: 2000 samples, 2 segments; 12 to 30 s: 3600, 6 segments.
        QCOMPARE(s.segments, std::size_t(8));
    }

    // The grid by hand: the median step, linear interpolation, holes of
    // more than three steps (NaN points are holes), the time range.
    void resample()
    {
        const std::vector<double> t = {0, 1, 2, 3.5, 4, 5, 6, 7, 8, 9, 10, 11};
        std::vector<double> v = {0, 10, 20, 35, 40, 50, kNan, kNan, kNan, 90, 100, 110};
        const UniformSeries g = ResampleUniform(t, v);
        QCOMPARE(g.interval, 1.0);
        QCOMPARE(g.stretches.size(), std::size_t(2)); // 5 -> 9 is a hole of 4 steps
        QCOMPARE(g.stretches[0].start, 0.0);
        QCOMPARE(g.stretches[0].values, (std::vector<double>{0, 10, 20, 30, 40, 50}));
        QCOMPARE(g.stretches[1].start, 9.0);
        QCOMPARE(g.stretches[1].values, (std::vector<double>{90, 100, 110}));

        v[7] = 70; // holes of 2 steps are bridged
        const UniformSeries bridged = ResampleUniform(t, v);
        QCOMPARE(bridged.stretches.size(), std::size_t(1));
        QCOMPARE(bridged.stretches[0].values[6], 60.0);

        const UniformSeries ranged = ResampleUniform(t, v, 2.0, 4.0);
        QCOMPARE(ranged.stretches.size(), std::size_t(1));
        QCOMPARE(ranged.stretches[0].start, 2.0);
        QCOMPARE(ranged.stretches[0].values, (std::vector<double>{20, 30, 40}));
        QCOMPARE(ranged.interval, 1.0); // steps 1.5 and 0.5: their mean
        QVERIFY(ResampleUniform(t, v, 20.0, 30.0).stretches.empty());

        // Times at both ends of the doubles' range: a step that overflows is
        // no step, and a stretch whose span overflows still gets its grid.
        const double huge = 1.6e308;
        QCOMPARE(ResampleUniform(std::vector<double>{-huge, huge}, std::vector<double>{1, 2}).interval, 0.0);
        std::vector<double> wide, ones;
        for (int k = 0; k <= 4; ++k) {
            wide.push_back((k - 2) * (huge / 2));
            ones.push_back(1.0);
        }
        const UniformSeries across = ResampleUniform(wide, ones);
        QCOMPARE(across.interval, huge / 2);
        QCOMPARE(across.points(), std::size_t(5));
    }

    // The median interval of many steps, exactly as a full sort gives it:
    // steps spread evenly, steps of whole microseconds (many equal), odd
    // and even counts.
    void medianInterval_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("microseconds");
        QTest::newRow("jittered, odd count of steps") << 20000 << false;
        QTest::newRow("jittered, even count of steps") << 20001 << false;
        QTest::newRow("whole microseconds, odd") << 30000 << true;
        QTest::newRow("whole microseconds, even") << 30001 << true;
        QTest::newRow("few") << 9 << false;
    }
    void medianInterval()
    {
        QFETCH(int, points);
        QFETCH(bool, microseconds);
        std::mt19937_64 rng(points);
        std::uniform_real_distribution<double> jitter(-0.02, 0.02);
        std::vector<double> t, v(std::size_t(points), 1.0);
        for (int k = 0; k < points; ++k) {
            const double time = (k + jitter(rng)) / 200.0;
            t.push_back(microseconds ? std::round(time * 1e6) / 1e6 : time);
        }
        std::vector<double> steps;
        for (std::size_t i = 1; i < t.size(); ++i)
            if (t[i] > t[i - 1])
                steps.push_back(t[i] - t[i - 1]);
        std::sort(steps.begin(), steps.end());
        const std::size_t n = steps.size();
        const double want = n % 2 ? steps[n / 2] : steps[n / 2 - 1] + (steps[n / 2] - steps[n / 2 - 1]) / 2.0;
        QCOMPARE(MedianInterval(t, v), want);
    }

    void peaks()
    {
        // Bins 3 and 7 are maxima; the parabola through 7's neighbours,
        // symmetric in dB, keeps its frequency.
        Spectrum s;
        s.frequencies = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        s.values = {5, 1, 2, 8, 2, 1, 10, 100, 10, 4};
        const std::vector<SpectrumPeak> p = FindPeaks(s, 5);
        QCOMPARE(p.size(), std::size_t(2));
        QCOMPARE(p[0].bin, std::size_t(7));
        QCOMPARE(p[0].frequency, 7.0);
        QCOMPARE(p[0].level, 100.0);
        QCOMPARE(p[1].bin, std::size_t(3));
        // dB 3.0103, 9.0309, 3.0103 -> symmetric again.
        QCOMPARE(p[1].frequency, 3.0);
        QCOMPARE(FindPeaks(s, 1).size(), std::size_t(1));

        // An asymmetric peak in dB: 0, 10, 5 dB -> offset 0.5*(0-5)/(0-20+5) = 1/6.
        s.decibels = true;
        s.values = {-20, 0, 10, 5, -20};
        s.frequencies = {0, 2, 4, 6, 8};
        const std::vector<SpectrumPeak> q = FindPeaks(s, 1);
        QCOMPARE(q.size(), std::size_t(1));
        QCOMPARE(q[0].frequency, 4.0 + 2.0 / 6.0);
        QCOMPARE(q[0].level, 10.0 + 0.25 * 5.0 / 6.0);
    }

    void segmentLengths_data()
    {
        QTest::addColumn<int>("segment");
        QTest::addColumn<bool>("valid");
        QTest::newRow("default") << 0 << true;
        QTest::newRow("256") << 256 << true;
        QTest::newRow("4096") << 4096 << true;
        QTest::newRow("65536") << 65536 << true;
        QTest::newRow("128") << 128 << false;
        QTest::newRow("1000") << 1000 << false;
        QTest::newRow("131072") << 131072 << false;
        QTest::newRow("negative") << -1024 << false;
    }
    void segmentLengths()
    {
        QFETCH(int, segment);
        QFETCH(bool, valid);
        const std::optional<std::string> problem = CheckSegment(segment);
        QCOMPARE(!problem.has_value(), valid);
        if (problem)
            QCOMPARE(*problem, std::string("segment length must be a power of two from 256 to 65536"));
    }

    // Derived series on an uneven series with a hole (NaN at t = 3).
    void derived_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("window");
        QTest::addColumn<std::vector<double>>("expected");
        QTest::newRow("derivative") << "derivative" << 0.0
                                    << std::vector<double>{2, 1.5, kNan, -0.4, -2, 0};
        QTest::newRow("integral") << "integral" << 0.0 << std::vector<double>{0, 2, kNan, 17, 25, 26};
        QTest::newRow("average 2.5 s") << "average" << 2.5 << std::vector<double>{1, 2, kNan, 7, 4, 1};
        // (1, 4]: the point at exactly t - window is out.
        QTest::newRow("average 3 s") << "average" << 3.0 << std::vector<double>{1, 2, kNan, 7, 4, 1};
        QTest::newRow("average 4 s") << "average" << 4.0 << std::vector<double>{1, 2, kNan, 5, 4, 3};
        QTest::newRow("average 0.1 s") << "average" << 0.1 << std::vector<double>{1, 3, kNan, 7, 1, 1};
    }
    void derived()
    {
        QFETCH(QString, kind);
        QFETCH(double, window);
        QFETCH(std::vector<double>, expected);
        const std::vector<double> t = {0, 1, 3, 4, 6, 7};
        const std::vector<double> v = {1, 3, kNan, 7, 1, 1};
        const std::vector<double> got = kind == "derivative" ? Derivative(t, v)
                                        : kind == "integral" ? RunningIntegral(t, v)
                                                             : MovingAverage(t, v, window);
        CompareValues(got, expected, 1e-15, qPrintable(kind));
    }

    void absoluteValue()
    {
        const std::vector<double> got = AbsoluteValue(std::vector<double>{-2, 0, kNan, 3.5, -0.0});
        CompareValues(got, {2, 0, kNan, 3.5, 0}, 0.0, "abs");
        QVERIFY(!std::signbit(got[4]));
    }

    // The Butterworth low-pass against scipy: butter(2, 5, fs=100),
    // lfilter from lfilter_zi * x[0], and filtfilt with padlen=0.
    void lowPassMatchesScipy()
    {
        const QJsonObject f = Fixture("lowpass_5hz");
        const double rate = f["sample_rate"].toDouble();
        const double cutoff = f["cutoff"].toDouble();
        const LowPassFilter filter(cutoff, rate);
        CompareValues(std::vector<double>(filter.b(), filter.b() + 3), Numbers(f["b"]), 1e-12, "b");
        CompareValues(std::vector<double>(filter.a(), filter.a() + 3), Numbers(f["a"]), 1e-12, "a");

        const std::vector<double> x = Numbers(f["x"]);
        std::vector<double> t(x.size());
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = double(i) / rate;
        CompareValues(LowPass(t, x, cutoff, false), Numbers(f["forward"]), 1e-9, "forward");
        CompareValues(LowPass(t, x, cutoff, true), Numbers(f["forward_backward"]), 1e-9, "forward-backward");

        // Live, point by point, the filter gives the forward run exactly.
        LowPassFilter live(cutoff, 1.0 / MedianInterval(t, x));
        live.reset(x[0]);
        std::vector<double> stepped;
        for (const double v : x)
            stepped.push_back(live.step(v));
        QCOMPARE(stepped, LowPass(t, x, cutoff, false));

        QVERIFY(LowPassProblem(50.0, rate).has_value());
        QVERIFY(LowPassProblem(0.0, rate).has_value());
        QVERIFY(!LowPassProblem(49.0, rate).has_value());
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, LowPass(t, x, 60.0, true));

        // A NaN point stays NaN and the filter runs on over it.
        std::vector<double> holed = x;
        holed[100] = kNan;
        const std::vector<double> y = LowPass(t, holed, cutoff, false);
        QVERIFY(std::isnan(y[100]));
        QVERIFY(std::isfinite(y[101]));
        QCOMPARE(y[99], LowPass(t, x, cutoff, false)[99]);
    }

    // Several threads at once, some asking for new lengths: every result
    // equals the one computed alone.
    void concurrentSpectra()
    {
        const std::vector<double> x = Numbers(Fixture("welch_default")["x"]);
        const int lengths[] = {256, 512, 1024, 2048};
        std::vector<Spectrum> alone;
        for (const int n : lengths)
            alone.push_back(WelchSpectrum(x, 200.0, {n}));
        std::vector<Spectrum> together(8);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < together.size(); ++i)
            threads.emplace_back([&, i] { together[i] = WelchSpectrum(x, 200.0, {lengths[i % 4]}); });
        for (std::thread& th : threads)
            th.join();
        for (std::size_t i = 0; i < together.size(); ++i)
            QCOMPARE(together[i].values, alone[i % 4].values);

        // Ranges shorter than a segment, of 100 lengths: more than are kept,
        // the rest planned for their call alone, on two threads at once.
        auto shortSpectra = [&](int first, std::vector<Spectrum>& out) {
            for (int n = first; n < first + 100; n += 2)
                out.push_back(WelchSpectrum(std::span(x).first(std::size_t(n)), 200.0));
        };
        std::vector<Spectrum> even, odd, evenAgain;
        std::thread a([&] { shortSpectra(300, even); });
        std::thread b([&] { shortSpectra(301, odd); });
        a.join();
        b.join();
        shortSpectra(300, evenAgain);
        QCOMPARE(even.size(), std::size_t(50));
        for (std::size_t i = 0; i < even.size(); ++i) {
            QCOMPARE(even[i].segment, 300 + 2 * int(i));
            QCOMPARE(odd[i].frequencies.size(), std::size_t((301 + 2 * i) / 2 + 1));
            QCOMPARE(even[i].values, evenAgain[i].values);
        }
    }
};

KESTRIX_APPLESS_TEST(TestSignal)
#include "test_signal.moc"
