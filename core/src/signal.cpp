// The uniform grid and the derived series (see signal.h). The spectra are in
// spectrum.cpp.
#include "kestrix/signal.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace kestrix {

namespace {

// The indices of the points with a finite time and value within [from, to],
// in order; of points sharing one time only the first is kept (`dedupe`).
// Where every point counts (the usual case) no list is made.
class PointIndices {
public:
    PointIndices(std::span<const double> times, std::span<const double> values, double from, double to,
                 bool dedupe)
    {
        const std::size_t n = std::min(times.size(), values.size());
        if (n > std::numeric_limits<uint32_t>::max())
            throw std::length_error("a series of more than 2^32 points");
        // Whether point i counts, the last point that counted being `last`
        // (n: none).
        auto counts = [&](std::size_t i, std::size_t last) {
            const double t = times[i];
            return std::isfinite(t) && std::isfinite(values[i]) && t >= from && t <= to &&
                   !(dedupe && last < n && times[last] == t);
        };
        std::size_t i = 0;
        while (i < n && counts(i, i > 0 ? i - 1 : n))
            ++i;
        size_ = n;
        if (i == n)
            return;
        all_ = false;
        list_.reserve(n);
        for (std::size_t k = 0; k < i; ++k)
            list_.push_back(uint32_t(k));
        for (; i < n; ++i)
            if (counts(i, list_.empty() ? n : list_.back()))
                list_.push_back(uint32_t(i));
        size_ = list_.size();
    }

    std::size_t size() const { return size_; }
    std::size_t operator[](std::size_t k) const { return all_ ? k : list_[k]; }

private:
    bool all_ = true;
    std::size_t size_ = 0;
    std::vector<uint32_t> list_;
};

// The k-th smallest of positive doubles (destroys the order of `v`): a
// radix selection on their bit patterns, which order like the numbers. Each
// pass sorts the values into 2,048 buckets by the 11 bits below the bits
// they all share and keeps the bucket of the k-th, until few are left for
// nth_element. Several times faster than nth_element alone on 200,000
// sample steps, which lie close together.
double SelectPositive(std::vector<double>& v, std::size_t k)
{
    constexpr int kBits = 11;
    constexpr std::size_t kBuckets = std::size_t(1) << kBits;
    std::size_t size = v.size();
    uint64_t lo = ~uint64_t(0), hi = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const uint64_t b = std::bit_cast<uint64_t>(v[i]);
        lo = std::min(lo, b);
        hi = std::max(hi, b);
    }
    while (size > 1024) {
        if (lo == hi)
            return std::bit_cast<double>(lo);
        const int top = 63 - std::countl_zero(lo ^ hi); // highest bit not shared
        const int shift = std::max(0, top + 1 - kBits);
        // Four histograms in turn: equal values do not wait on one counter.
        uint32_t counts[4][kBuckets] = {};
        for (std::size_t i = 0; i < size; ++i)
            ++counts[i & 3][(std::bit_cast<uint64_t>(v[i]) >> shift) & (kBuckets - 1)];
        std::size_t bucket = 0;
        for (;; ++bucket) {
            const std::size_t c = std::size_t(counts[0][bucket]) + counts[1][bucket] + counts[2][bucket] +
                                  counts[3][bucket];
            if (k < c)
                break;
            k -= c;
        }
        std::size_t kept = 0;
        lo = ~uint64_t(0);
        hi = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const uint64_t b = std::bit_cast<uint64_t>(v[i]);
            if (((b >> shift) & (kBuckets - 1)) == bucket) {
                v[kept++] = v[i];
                lo = std::min(lo, b);
                hi = std::max(hi, b);
            }
        }
        size = kept;
    }
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.begin() + std::ptrdiff_t(size));
    return v[k];
}

// The median of the positive steps between successive indexed points (the
// mean of the two middle ones for an even count); 0 when there is none.
double MedianStep(std::span<const double> times, const PointIndices& idx)
{
    // Kept from call to call: no fresh pages for every spectrum.
    thread_local std::vector<double> steps;
    steps.clear();
    steps.reserve(idx.size());
    for (std::size_t k = 1; k < idx.size(); ++k) {
        const double d = times[idx[k]] - times[idx[k - 1]];
        if (d > 0.0 && d < kUnbounded) // a step past the largest double is no step
            steps.push_back(d);
    }
    const std::size_t n = steps.size();
    if (n == 0)
        return 0.0;
    const double upper = SelectPositive(steps, n / 2);
    if (steps.capacity() > (std::size_t(1) << 22))
        std::vector<double>().swap(steps); // 32 MB and more are given back
    if (n % 2 == 1)
        return upper;
    // The lower middle: the upper one again unless exactly n/2 steps lie
    // below it, then the largest of those.
    std::size_t below = 0;
    double lower = 0.0;
    for (std::size_t k = 1; k < idx.size(); ++k) {
        const double d = times[idx[k]] - times[idx[k - 1]];
        if (d > 0.0 && d < upper) {
            ++below;
            lower = std::max(lower, d);
        }
    }
    if (below < n / 2)
        lower = upper;
    return lower + (upper - lower) / 2.0;
}

// Calls f(begin, end) for each run idx[begin, end) not split by a hole or a
// time that goes back.
template <class F>
void ForEachStretch(std::span<const double> times, const PointIndices& idx, double interval, F&& f)
{
    const double longest = kHoleIntervals * interval;
    std::size_t begin = 0;
    for (std::size_t k = 1; k <= idx.size(); ++k) {
        if (k == idx.size()) {
            f(begin, k);
            break;
        }
        const double d = times[idx[k]] - times[idx[k - 1]];
        if (d < 0.0 || d > longest) {
            f(begin, k);
            begin = k;
        }
    }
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
    return MedianStep(times, PointIndices(times, values, from, to, true));
}

UniformSeries ResampleUniform(std::span<const double> times, std::span<const double> values, double from,
                              double to)
{
    const PointIndices idx(times, values, from, to, true);
    UniformSeries out;
    out.interval = MedianStep(times, idx);
    if (out.interval <= 0.0)
        return out;
    const double dt = out.interval;
    ForEachStretch(times, idx, dt, [&](std::size_t begin, std::size_t end) {
        if (end - begin < 2)
            return;
        const double t0 = times[idx[begin]];
        const double t1 = times[idx[end - 1]];
        // Times at both ends of the doubles' range: their difference
        // overflows, their quotients by the interval do not.
        const double span = t1 - t0 < kUnbounded ? (t1 - t0) / dt : t1 / dt - t0 / dt;
        if (!(span < kUnbounded))
            return;
        // A grid point within a billionth of an interval of the last point
        // still belongs to the stretch.
        const auto count = std::size_t(std::floor(span + 1e-9)) + 1;
        UniformStretch s;
        s.start = t0;
        s.values.resize(count);
        std::size_t j = begin;
        for (std::size_t k = 0; k < count; ++k) {
            const double t = t0 + double(k) * dt;
            while (j + 2 < end && times[idx[j + 1]] <= t)
                ++j;
            const double ta = times[idx[j]], tb = times[idx[j + 1]];
            const double va = values[idx[j]], vb = values[idx[j + 1]];
            if (t >= tb)
                s.values[k] = vb;
            else if (t <= ta)
                s.values[k] = va;
            else
                s.values[k] = va + (vb - va) * ((t - ta) / (tb - ta));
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
    const PointIndices idx(times, values, -kUnbounded, kUnbounded, false);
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
    const PointIndices idx(times, values, -kUnbounded, kUnbounded, false);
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
    x1_ = x2_ = x;
    y1_ = y2_ = gain * x;
}

std::vector<double> LowPass(std::span<const double> times, std::span<const double> values, double cutoffHz,
                            bool forwardBackward)
{
    const std::size_t n = std::min(times.size(), values.size());
    std::vector<double> out(values.begin(), values.begin() + std::ptrdiff_t(n));
    const PointIndices idx(times, values, -kUnbounded, kUnbounded, false);
    const double interval = MedianStep(times, idx);
    if (interval <= 0.0)
        return out; // fewer than two times: each point is its own steady state
    const double rate = 1.0 / interval;
    if (const auto problem = LowPassProblem(cutoffHz, rate))
        throw std::invalid_argument(*problem);

    // The filter's state in locals, so that it stays in registers.
    const LowPassFilter design(cutoffHz, rate);
    const double b0 = design.b()[0], b1 = design.b()[1], b2 = design.b()[2];
    const double a1 = design.a()[1], a2 = design.a()[2];
    const double gain = (b0 + b1 + b2) / (1.0 + a1 + a2);
    // Direct form I (as LowPassFilter::step), each pass from the steady
    // state of its first value.
    struct State {
        double x1, x2, y1, y2;
    };
    auto start = [&](double x) { return State{x, x, gain * x, gain * x}; };
    auto step = [&](State& st, double x) {
        const double y = (b0 * x + b1 * st.x1 + b2 * st.x2 - a2 * st.y2) - a1 * st.y1;
        st = {x, st.x1, y, st.y1};
        return y;
    };
    ForEachStretch(times, idx, interval, [&](std::size_t begin, std::size_t end) {
        State st = start(values[idx[begin]]);
        for (std::size_t k = begin; k < end; ++k)
            out[idx[k]] = step(st, values[idx[k]]);
        if (!forwardBackward)
            return;
        st = start(out[idx[end - 1]]);
        for (std::size_t k = end; k-- > begin;)
            out[idx[k]] = step(st, out[idx[k]]);
    });
    return out;
}

} // namespace kestrix
