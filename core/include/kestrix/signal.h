// Signal analysis of plotted series: a uniform grid from a timed series,
// Welch's power spectral density, peaks, the spectrogram, and series derived
// from a timed series. Standard library and FFTW only.
//
// A timed series is two spans of equal length: times in seconds (rising; a
// time that goes back starts a new stretch) and values. A value that is not
// finite (NaN) is a hole: the point is left out.
//
// The spectra follow scipy.signal.welch and scipy.signal.spectrogram with a
// periodic Hann window, 50 % overlap, the mean of each segment removed
// (constant detrend), one-sided spectra and density scaling (units^2/Hz).
// The Graph window, kestrix_navdata spectrum and the Python module call these
// same functions, so their figures agree to the last digit.
//
// Every function may be called from any thread at once: FFTW plans are made
// once per length under a lock and then run on buffers of the call.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrix {

// ---------------------------------------------------------------------------
// A uniform grid.

// One stretch of a uniform grid: values at start, start + interval, ...
struct UniformStretch {
    double start = 0.0;
    std::vector<double> values;
};

// A timed series on its median sample interval, split at holes.
struct UniformSeries {
    double interval = 0.0; // seconds; 0 when the series has fewer than two points
    std::vector<UniformStretch> stretches;

    double sampleRate() const { return interval > 0.0 ? 1.0 / interval : 0.0; }
    std::size_t points() const;
};

// An open end of a time range.
inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// A hole longer than this many intervals splits the series.
inline constexpr double kHoleIntervals = 3.0;

// The median of the positive steps between successive points that hold a
// value within [from, to]; 0 when there is none.
double MedianInterval(std::span<const double> times, std::span<const double> values,
                      double from = -kUnbounded, double to = kUnbounded);

// The points with from <= time <= to and a finite value, resampled onto
// their median interval by linear interpolation. Each stretch starts at its
// first point; a step longer than kHoleIntervals intervals, or a time that
// goes back, starts a new stretch. Stretches of one point are left out.
UniformSeries ResampleUniform(std::span<const double> times, std::span<const double> values,
                              double from = -kUnbounded, double to = kUnbounded);

// ---------------------------------------------------------------------------
// Spectra.

enum class SpectrumScale {
    Density,   // power spectral density, units^2/Hz (scipy scaling="density")
    Amplitude, // RMS amplitude per bin, units: sqrt of scipy scaling="spectrum";
               // a sine of amplitude A shows about A/sqrt(2)
};

struct SpectrumOptions {
    // Samples per segment: 0 (or less) for the default (1,024); user input
    // is a power of two from 256 to 65,536 (CheckSegment), though any length
    // computes. A range shorter than the segment is taken whole.
    int segment = 0;
    SpectrumScale scale = SpectrumScale::Density;
    bool decibels = false; // 10 log10 of the power (density or amplitude^2)
};

inline constexpr int kDefaultSegment = 1024;
inline constexpr int kMinSegment = 256;
inline constexpr int kMaxSegment = 65536;
// Levels in dB never fall below this (a bin of exactly 0).
inline constexpr double kFloorDecibels = -3000.0;

// nullopt when `segment` is 0 or a power of two within 256..65,536; else the
// message "segment length must be a power of two from 256 to 65536".
std::optional<std::string> CheckSegment(int segment);

// The segment length used for a grid: the requested (or default) length, or
// the longest stretch when that is shorter. 0 when there is nothing.
int EffectiveSegment(const UniformSeries& series, const SpectrumOptions& options);

struct Spectrum {
    double sampleRate = 0.0;
    int segment = 0;            // samples per segment actually used
    std::size_t segments = 0;   // segments averaged; 0: nothing to show
    std::vector<double> frequencies; // Hz, 0 .. sampleRate/2, segment/2 + 1 bins
    std::vector<double> values;      // in the unit of the options
    SpectrumScale scale = SpectrumScale::Density;
    bool decibels = false;
};

// Welch's method over every stretch: the segments of all stretches are
// averaged together. Stretches shorter than the segment add nothing.
Spectrum WelchSpectrum(const UniformSeries& series, const SpectrumOptions& options = {});

// The same over one uniform run of samples.
Spectrum WelchSpectrum(std::span<const double> samples, double sampleRate,
                       const SpectrumOptions& options = {});

// ResampleUniform then WelchSpectrum: what the chart, the command line and
// the Python module compute for a series over [from, to].
Spectrum SeriesSpectrum(std::span<const double> times, std::span<const double> values, double from,
                        double to, const SpectrumOptions& options = {});

struct SpectrumPeak {
    double frequency = 0.0; // Hz, refined
    double level = 0.0;     // in the unit of the spectrum
    std::size_t bin = 0;    // the highest bin
};

// The `count` highest local maxima (a bin above its left neighbour and not
// below its right one; the first and the last bin are never peaks), highest
// first. The frequency and the level of each come from a parabola through
// its three bins' levels in dB (the level given back in the spectrum's own
// unit, told by spectrum.scale and spectrum.decibels); the peaks are ranked
// by that refined level.
std::vector<SpectrumPeak> FindPeaks(const Spectrum& spectrum, std::size_t count);

// A short-time Fourier transform: one column of PSD per segment, in the unit
// of the options. Values are stored column by column:
// values[column * frequencies.size() + bin].
struct Spectrogram {
    double sampleRate = 0.0;
    int segment = 0;
    std::vector<double> times;       // seconds: each column's segment centre, or with
                                     // `columns` given each column's own time
    std::vector<double> frequencies; // Hz
    std::vector<double> values;      // NaN for a column without a segment
    SpectrumScale scale = SpectrumScale::Density;
    bool decibels = false;

    std::size_t columns() const { return times.size(); }
};

// columns == 0: a column for every segment of every stretch (hop of half a
// segment, as scipy.signal.spectrogram with noverlap = segment/2).
// columns > 0: that many columns evenly over the grid's time span, each the
// segment of its stretch centred nearest its time (kept within the stretch);
// a column in a hole, or in a stretch shorter than the segment, is NaN.
Spectrogram ComputeSpectrogram(const UniformSeries& series, const SpectrumOptions& options = {},
                               std::size_t columns = 0);

// ResampleUniform over [from, to] then ComputeSpectrogram.
Spectrogram SeriesSpectrogram(std::span<const double> times, std::span<const double> values, double from,
                              double to, const SpectrumOptions& options = {}, std::size_t columns = 0);

// ---------------------------------------------------------------------------
// Derived series. Each returns one value per source point, at the source's
// time stamps; a point without a value (NaN, or a time that is not finite)
// stays NaN and the others skip it.

// d/dt by central differences over the real times of the neighbours with a
// value; one-sided at the ends. NaN where the neighbours share one time.
std::vector<double> Derivative(std::span<const double> times, std::span<const double> values);

// The running integral by the trapezoid rule, 0 at the first point with a
// value.
std::vector<double> RunningIntegral(std::span<const double> times, std::span<const double> values);

// The mean of the values within (t - window, t] at each time t.
std::vector<double> MovingAverage(std::span<const double> times, std::span<const double> values,
                                  double windowSeconds);

// abs of every value.
std::vector<double> AbsoluteValue(std::span<const double> values);

// A 2nd-order Butterworth low-pass (bilinear transform with a pre-warped
// cut-off, as scipy.signal.butter(2, cutoff, fs=rate)), in direct form I:
// the previous output enters through one multiply-add, the shortest chain
// from sample to sample. reset(x) puts it in the steady state of a constant
// x (as scipy's lfilter_zi times x does).
class LowPassFilter {
public:
    // Requires 0 < cutoff < sampleRate / 2 (see LowPassProblem).
    LowPassFilter(double cutoffHz, double sampleRate);

    void reset(double x);
    double step(double x)
    {
        const double y = (b_[0] * x + b_[1] * x1_ + b_[2] * x2_ - a_[2] * y2_) - a_[1] * y1_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

    const double* b() const { return b_; }
    const double* a() const { return a_; } // a[0] == 1

private:
    double b_[3];
    double a_[3];
    double x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0;
};

// A message when a low-pass of `cutoffHz` cannot run at `sampleRate`;
// nullopt when it can.
std::optional<std::string> LowPassProblem(double cutoffHz, double sampleRate);

// The low-pass of a timed series at its median interval. Each stretch (split
// as ResampleUniform splits) starts in the steady state of its first value.
// forwardBackward: run forward, then backward over the result from the steady
// state of its last value (no phase lag; scipy.signal.filtfilt with
// padlen=0); otherwise forward only, as live data must be. Throws
// std::invalid_argument with LowPassProblem's message.
std::vector<double> LowPass(std::span<const double> times, std::span<const double> values,
                            double cutoffHz, bool forwardBackward);

} // namespace kestrix
