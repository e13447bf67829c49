// Welch's power spectral density, peaks and the spectrogram (see signal.h),
// with FFTW's real-to-complex transform.
#include "kestrix/signal.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>

namespace kestrix {

namespace {

// FFTW's planner is not thread-safe; its plans run on any thread. Plans are
// made under the lock and kept per length until the program ends, up to
// kKeptPlans lengths (the powers of two and the lengths of short ranges met
// first); a further length gets a plan of its own for the one call.
constexpr std::size_t kKeptPlans = 64;

std::mutex& PlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

class Plan {
public:
    explicit Plan(int n)
    {
        // Destroyed with the program's statics, the plans with them.
        static struct Kept : std::map<int, fftw_plan> {
            ~Kept()
            {
                for (const auto& [n, plan] : *this)
                    fftw_destroy_plan(plan);
            }
        } kept;
        std::lock_guard lock(PlannerMutex());
        if (const auto it = kept.find(n); it != kept.end()) {
            plan_ = it->second;
            return;
        }
        // The planner needs arrays of the alignment the plan will run on:
        // fftw_malloc gives the same alignment to the buffers of each call.
        double* in = fftw_alloc_real(std::size_t(n));
        fftw_complex* out = fftw_alloc_complex(std::size_t(n / 2 + 1));
        plan_ = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
        fftw_free(in);
        fftw_free(out);
        if (kept.size() < kKeptPlans)
            kept.emplace(n, plan_);
        else
            owned_ = true;
    }
    ~Plan()
    {
        if (owned_) {
            std::lock_guard lock(PlannerMutex());
            fftw_destroy_plan(plan_);
        }
    }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    fftw_plan get() const { return plan_; }

private:
    fftw_plan plan_ = nullptr;
    bool owned_ = false;
};

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};

// One segment's transform: the mean removed, the window applied, |X|^2
// scaled and folded to one side. Buffers belong to the caller's thread.
class SegmentTransform {
public:
    SegmentTransform(int n, double sampleRate, SpectrumScale scale)
        : n_(n), bins_(std::size_t(n / 2 + 1)), plan_(n), in_(fftw_alloc_real(std::size_t(n))),
          out_(fftw_alloc_complex(bins_)), window_(std::size_t(n))
    {
        // The periodic Hann window (scipy.signal.get_window("hann", n)).
        double sum = 0.0, sumSquares = 0.0;
        for (int i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n));
            window_[std::size_t(i)] = w;
            sum += w;
            sumSquares += w * w;
        }
        scale_ = scale == SpectrumScale::Density ? 1.0 / (sampleRate * sumSquares) : 1.0 / (sum * sum);
    }

    std::size_t bins() const { return bins_; }

    // Adds the one-sided power of samples[0, n) to acc[0, bins).
    void add(const double* samples, double* acc)
    {
        double mean = 0.0;
        for (int i = 0; i < n_; ++i)
            mean += samples[i];
        mean /= double(n_);
        double* in = in_.get();
        for (int i = 0; i < n_; ++i)
            in[i] = (samples[i] - mean) * window_[std::size_t(i)];
        fftw_execute_dft_r2c(plan_.get(), in, out_.get());
        const fftw_complex* out = out_.get();
        // Every bin but 0 and (for an even length) the last is doubled.
        const std::size_t lastDoubled = n_ % 2 == 0 ? bins_ - 1 : bins_;
        for (std::size_t k = 0; k < bins_; ++k) {
            double p = (out[k][0] * out[k][0] + out[k][1] * out[k][1]) * scale_;
            if (k > 0 && k < lastDoubled)
                p *= 2.0;
            acc[k] += p;
        }
    }

private:
    int n_;
    std::size_t bins_;
    Plan plan_;
    std::unique_ptr<double, FftwFree> in_;
    std::unique_ptr<fftw_complex, FftwFree> out_;
    std::vector<double> window_;
    double scale_ = 1.0;
};

std::vector<double> Frequencies(int n, double sampleRate)
{
    std::vector<double> f(std::size_t(n / 2 + 1));
    const double step = sampleRate / double(n);
    for (std::size_t k = 0; k < f.size(); ++k)
        f[k] = double(k) * step;
    return f;
}

double Decibels(double power)
{
    return std::max(10.0 * std::log10(power), kFloorDecibels);
}

// The averaged power (density or power spectrum) into the unit asked for.
void ToUnit(std::span<double> values, const SpectrumOptions& options)
{
    for (double& v : values) {
        if (options.decibels)
            v = Decibels(v);
        else if (options.scale == SpectrumScale::Amplitude)
            v = std::sqrt(v);
    }
}

int RequestedSegment(const SpectrumOptions& options)
{
    return options.segment > 0 ? options.segment : kDefaultSegment;
}

} // namespace

std::optional<std::string> CheckSegment(int segment)
{
    const bool powerOfTwo = segment > 0 && (segment & (segment - 1)) == 0;
    if (segment == 0 || (powerOfTwo && segment >= kMinSegment && segment <= kMaxSegment))
        return std::nullopt;
    return std::string("segment length must be a power of two from 256 to 65536");
}

int EffectiveSegment(const UniformSeries& series, const SpectrumOptions& options)
{
    std::size_t longest = 0;
    for (const UniformStretch& s : series.stretches)
        longest = std::max(longest, s.values.size());
    return int(std::min<std::size_t>(std::size_t(RequestedSegment(options)), longest));
}

namespace {

// Welch's method over uniform runs of samples, all at `sampleRate`.
Spectrum Welch(std::span<const std::span<const double>> runs, double sampleRate, const SpectrumOptions& options)
{
    Spectrum out;
    out.sampleRate = sampleRate;
    out.scale = options.scale;
    out.decibels = options.decibels;
    std::size_t longest = 0;
    for (const std::span<const double> r : runs)
        longest = std::max(longest, r.size());
    const int n = int(std::min<std::size_t>(std::size_t(RequestedSegment(options)), longest));
    if (n < 2 || !(sampleRate > 0.0) || !std::isfinite(sampleRate))
        return out;
    out.segment = n;
    out.frequencies = Frequencies(n, sampleRate);
    out.values.assign(out.frequencies.size(), 0.0);

    SegmentTransform transform(n, sampleRate, options.scale);
    const std::size_t step = std::size_t(n - n / 2);
    for (const std::span<const double> r : runs) {
        for (std::size_t at = 0; at + std::size_t(n) <= r.size(); at += step) {
            transform.add(r.data() + at, out.values.data());
            ++out.segments;
        }
    }
    for (double& v : out.values)
        v /= double(out.segments);
    ToUnit(out.values, options);
    return out;
}

} // namespace

Spectrum WelchSpectrum(const UniformSeries& series, const SpectrumOptions& options)
{
    std::vector<std::span<const double>> runs;
    runs.reserve(series.stretches.size());
    for (const UniformStretch& s : series.stretches)
        runs.emplace_back(s.values);
    return Welch(runs, series.sampleRate(), options);
}

Spectrum WelchSpectrum(std::span<const double> samples, double sampleRate, const SpectrumOptions& options)
{
    return Welch(std::span(&samples, 1), sampleRate, options);
}

Spectrum SeriesSpectrum(std::span<const double> times, std::span<const double> values, double from, double to,
                        const SpectrumOptions& options)
{
    return WelchSpectrum(ResampleUniform(times, values, from, to), options);
}

std::vector<SpectrumPeak> FindPeaks(const Spectrum& spectrum, std::size_t count)
{
    const std::vector<double>& v = spectrum.values;
    std::vector<std::size_t> maxima;
    for (std::size_t i = 1; i + 1 < v.size(); ++i)
        if (v[i] > v[i - 1] && v[i] >= v[i + 1])
            maxima.push_back(i);
    // The parabola goes through the levels in dB: a Hann window's main lobe
    // is close to a parabola there.
    const bool amplitude = spectrum.scale == SpectrumScale::Amplitude;
    auto toDb = [&](double x) {
        if (spectrum.decibels)
            return x;
        return std::max(amplitude ? 20.0 * std::log10(x) : 10.0 * std::log10(x), kFloorDecibels);
    };
    std::vector<SpectrumPeak> peaks;
    const double df = spectrum.frequencies.size() > 1 ? spectrum.frequencies[1] : 0.0;
    for (const std::size_t i : maxima) {
        const double a = toDb(v[i - 1]);
        const double b = toDb(v[i]);
        const double c = toDb(v[i + 1]);
        const double den = a - 2.0 * b + c;
        const double p = den < 0.0 ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
        const double level = b - 0.25 * (a - c) * p;
        SpectrumPeak peak;
        peak.bin = i;
        peak.frequency = spectrum.frequencies[i] + p * df;
        if (spectrum.decibels)
            peak.level = level;
        else
            peak.level = std::pow(10.0, level / (amplitude ? 20.0 : 10.0));
        peaks.push_back(peak);
    }
    // Highest refined level first; of equal levels the lower frequency.
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const SpectrumPeak& a, const SpectrumPeak& b) { return a.level > b.level; });
    if (peaks.size() > count)
        peaks.resize(count);
    return peaks;
}

Spectrogram ComputeSpectrogram(const UniformSeries& series, const SpectrumOptions& options, std::size_t columns)
{
    Spectrogram out;
    out.sampleRate = series.sampleRate();
    out.scale = options.scale;
    out.decibels = options.decibels;
    const int n = EffectiveSegment(series, options);
    if (n < 2 || out.sampleRate <= 0.0)
        return out;
    out.segment = n;
    out.frequencies = Frequencies(n, out.sampleRate);
    const std::size_t bins = out.frequencies.size();
    const double dt = series.interval;
    SegmentTransform transform(n, out.sampleRate, options.scale);

    auto addColumn = [&](double time, const double* samples) {
        out.times.push_back(time);
        const std::size_t at = out.values.size();
        out.values.resize(at + bins, 0.0);
        if (samples) {
            transform.add(samples, out.values.data() + at);
            ToUnit(std::span(out.values).subspan(at, bins), options);
        } else {
            std::fill(out.values.begin() + std::ptrdiff_t(at), out.values.end(),
                      std::numeric_limits<double>::quiet_NaN());
        }
    };

    if (columns == 0) {
        const std::size_t step = std::size_t(n - n / 2);
        for (const UniformStretch& s : series.stretches) {
            for (std::size_t at = 0; at + std::size_t(n) <= s.values.size(); at += step)
                addColumn(s.start + (double(at) + double(n) / 2.0) * dt, s.values.data() + at);
        }
        return out;
    }

    // The span of all stretches (in any order: time that went back starts
    // a stretch of its own).
    double first = kUnbounded, last = -kUnbounded;
    for (const UniformStretch& s : series.stretches) {
        if (s.values.empty())
            continue;
        first = std::min(first, s.start);
        last = std::max(last, s.start + double(s.values.size() - 1) * dt);
    }
    out.times.reserve(columns);
    out.values.reserve(columns * bins);
    const double width = (last - first) / double(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        const double t = first + (double(c) + 0.5) * width;
        const double* samples = nullptr;
        for (const UniformStretch& s : series.stretches) {
            if (s.values.empty())
                continue;
            const double end = s.start + double(s.values.size() - 1) * dt;
            if (t < s.start || t > end)
                continue;
            if (s.values.size() >= std::size_t(n)) {
                const double centre = (t - s.start) / dt - double(n) / 2.0;
                const double latest = double(s.values.size() - std::size_t(n));
                samples = s.values.data() + std::size_t(std::clamp(std::round(centre), 0.0, latest));
            }
            break;
        }
        addColumn(t, samples);
    }
    return out;
}

Spectrogram SeriesSpectrogram(std::span<const double> times, std::span<const double> values, double from,
                              double to, const SpectrumOptions& options, std::size_t columns)
{
    return ComputeSpectrogram(ResampleUniform(times, values, from, to), options, columns);
}

} // namespace kestrix
