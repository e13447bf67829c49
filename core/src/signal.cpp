// The uniform grid and the derived series (see signal.h). The spectra are in
// spectrum.cpp.
#include "kestrix/signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace kestrix {

namespace {

struct Point {
    double t;
    double v;
};

// The points with a finite time and value within [from, to], in order; of
// points sharing one time only the first is kept.
std::vector<Point> ValidPoints(std::span<const double> times, std::span<const double> values,
                               double from, double to)
{
    const std::size_t n = std::min(times.size(), values.size());
    std::vector<Point> points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = times[i];
        const double v = values[i];
        if (!std::isfinite(t) || !std::isfinite(v) || t < from || t > to)
            continue;
        if (!points.empty() && points.back().t == t)
            continue;
        points.push_back({t, v});
    }
    return points;
}

double MedianStep(const std::vector<Point>& points)
{
    std::vector<double> steps;
    steps.reserve(points.size());
    for (std::size_t i = 1; i < points.size(); ++i) {
        const double d = points[i].t - points[i - 1].t;
        if (d > 0.0)
            steps.push_back(d);
    }
    if (steps.empty())
        return 0.0;
    const auto mid = steps.begin() + std::ptrdiff_t(steps.size() / 2);
    std::nth_element(steps.begin(), mid, steps.end());
    if (steps.size() % 2 == 1)
        return *mid;
    // An even count: the mean of the two middle steps.
    const double upper = *mid;
    const double lower = *std::max_element(steps.begin(), mid);
    return lower + (upper - lower) / 2.0;
}

// Calls f(begin, end) for each run of points [begin, end) not split by a
// hole or a time that goes back.
template <class F>
void ForEachStretch(const std::vector<Point>& points, double interval, F&& f)
{
    const double longest = kHoleIntervals * interval;
    std::size_t begin = 0;
    for (std::size_t i = 1; i <= points.size(); ++i) {
        if (i == points.size() || points[i].t < points[i - 1].t || points[i].t - points[i - 1].t > longest) {
            f(begin, i);
            begin = i;
        }
    }
}

// The indices of the finite values.
std::vector<std::size_t> ValidIndices(std::span<const double> values)
{
    std::vector<std::size_t> idx;
    idx.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        if (std::isfinite(values[i]))
            idx.push_back(i);
    return idx;
}

std::vector<double> NanLike(std::size_t n)
{
    return std::vector<double>(n, std::numeric_limits<double>::quiet_NaN());
}

} // namespace

std::size_t UniformSeries::points() const
{
    std::size_t n = 0;
    for (const UniformStretch& s : stretches)
        n += s.values.size();
    return n;
}

double MedianInterval(std::span<const double> times, std::span<const double> values, double from, double to)
{
    return MedianStep(ValidPoints(times, values, from, to));
}

UniformSeries ResampleUniform(std::span<const double> times, std::span<const double> values, double from,
                              double to)
{
    const std::vector<Point> points = ValidPoints(times, values, from, to);
    UniformSeries out;
    out.interval = MedianStep(points);
    if (out.interval <= 0.0)
        return out;
    const double dt = out.interval;
    ForEachStretch(points, dt, [&](std::size_t begin, std::size_t end) {
        if (end - begin < 2)
            return;
        const double t0 = points[begin].t;
        const double span = points[end - 1].t - t0;
        // A grid point within a billionth of an interval of the last point
        // still belongs to the stretch.
        const auto count = std::size_t(std::floor(span / dt + 1e-9)) + 1;
        UniformStretch s;
        s.start = t0;
        s.values.resize(count);
        std::size_t j = begin;
        for (std::size_t k = 0; k < count; ++k) {
            const double t = t0 + double(k) * dt;
            while (j + 2 < end && points[j + 1].t <= t)
                ++j;
            const Point& a = points[j];
            const Point& b = points[j + 1];
            if (t >= b.t) {
                s.values[k] = b.v;
            } else if (t <= a.t) {
                s.values[k] = a.v;
            } else {
                s.values[k] = a.v + (b.v - a.v) * ((t - a.t) / (b.t - a.t));
            }
        }
        out.stretches.push_back(std::move(s));
    });
    return out;
}

// ---------------------------------------------------------------------------
// Derived series.

std::vector<double> Derivative(std::span<const double> times, std::span<const double> values)
{
    const std::size_t n = std::min(times.size(), values.size());
    std::vector<double> out = NanLike(n);
    const std::vector<std::size_t> idx = ValidIndices(values.first(n));
    if (idx.size() < 2)
        return out;
    for (std::size_t k = 0; k < idx.size(); ++k) {
        const std::size_t lo = idx[k == 0 ? 0 : k - 1];
        const std::size_t hi = idx[k + 1 == idx.size() ? k : k + 1];
        const double dt = times[hi] - times[lo];
        if (dt > 0.0)
            out[idx[k]] = (values[hi] - values[lo]) / dt;
    }
    return out;
}

std::vector<double> RunningIntegral(std::span<const double> times, std::span<const double> values)
{
    const std::size_t n = std::min(times.size(), values.size());
    std::vector<double> out = NanLike(n);
    double sum = 0.0;
    std::size_t prev = n;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(values[i]))
            continue;
        if (prev != n)
            sum += (times[i] - times[prev]) * (values[i] + values[prev]) / 2.0;
        out[i] = sum;
        prev = i;
    }
    return out;
}

std::vector<double> MovingAverage(std::span<const double> times, std::span<const double> values,
                                  double windowSeconds)
{
    const std::size_t n = std::min(times.size(), values.size());
    std::vector<double> out = NanLike(n);
    const std::vector<std::size_t> idx = ValidIndices(values.first(n));
    // The sum of the window, compensated (Neumaier) so that a long series
    // does not drift.
    double sum = 0.0, carry = 0.0;
    auto add = [&](double x) {
        const double t = sum + x;
        carry += std::abs(sum) >= std::abs(x) ? (sum - t) + x : (x - t) + sum;
        sum = t;
    };
    std::size_t first = 0; // first index of idx inside the window
    for (std::size_t k = 0; k < idx.size(); ++k) {
        add(values[idx[k]]);
        const double t = times[idx[k]];
        while (first < k && !(times[idx[first]] > t - windowSeconds)) {
            add(-values[idx[first]]);
            ++first;
        }
        out[idx[k]] = (sum + carry) / double(k - first + 1);
    }
    return out;
}

std::vector<double> AbsoluteValue(std::span<const double> values)
{
    std::vector<double> out(values.size());
    std::transform(values.begin(), values.end(), out.begin(), [](double v) { return std::abs(v); });
    return out;
}

// ---------------------------------------------------------------------------
// Low-pass.

std::optional<std::string> LowPassProblem(double cutoffHz, double sampleRate)
{
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        return std::string("the sample rate is unknown");
    if (!(cutoffHz > 0.0) || !(cutoffHz < sampleRate / 2.0)) {
        char text[160];
        std::snprintf(text, sizeof text, "the cut-off must be above 0 and below %.6g Hz (half the sample rate)",
                      sampleRate / 2.0);
        return std::string(text);
    }
    return std::nullopt;
}

LowPassFilter::LowPassFilter(double cutoffHz, double sampleRate)
{
    const double k = std::tan(std::numbers::pi * cutoffHz / sampleRate);
    const double k2 = k * k;
    const double norm = 1.0 / (1.0 + std::numbers::sqrt2 * k + k2);
    b_[0] = k2 * norm;
    b_[1] = 2.0 * b_[0];
    b_[2] = b_[0];
    a_[0] = 1.0;
    a_[1] = 2.0 * (k2 - 1.0) * norm;
    a_[2] = (1.0 - std::numbers::sqrt2 * k + k2) * norm;
}

void LowPassFilter::reset(double x)
{
    // Steady state of a constant input: the output is gain * x.
    const double gain = (b_[0] + b_[1] + b_[2]) / (a_[0] + a_[1] + a_[2]);
    const double y = gain * x;
    z1_ = y - b_[0] * x;
    z2_ = b_[2] * x - a_[2] * y;
}

std::vector<double> LowPass(std::span<const double> times, std::span<const double> values, double cutoffHz,
                            bool forwardBackward)
{
    const std::size_t n = std::min(times.size(), values.size());
    std::vector<double> out(values.begin(), values.begin() + std::ptrdiff_t(n));
    std::vector<Point> points;
    std::vector<std::size_t> where; // the source index of each point
    points.reserve(n);
    where.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(values[i]))
            continue;
        points.push_back({times[i], values[i]});
        where.push_back(i);
    }
    const double interval = MedianStep(points);
    if (interval <= 0.0)
        return out; // fewer than two points: each is its own steady state
    const double rate = 1.0 / interval;
    if (const auto problem = LowPassProblem(cutoffHz, rate))
        throw std::invalid_argument(*problem);

    LowPassFilter filter(cutoffHz, rate);
    ForEachStretch(points, interval, [&](std::size_t begin, std::size_t end) {
        filter.reset(points[begin].v);
        for (std::size_t k = begin; k < end; ++k)
            out[where[k]] = filter.step(points[k].v);
        if (!forwardBackward)
            return;
        filter.reset(out[where[end - 1]]);
        for (std::size_t k = end; k-- > begin;)
            out[where[k]] = filter.step(out[where[k]]);
    });
    return out;
}

} // namespace kestrix
