// libFuzzer target: the signal analysis over hostile timed series. The input
// is one byte of options, then (time, value) pairs as raw doubles, so NaN,
// infinities, denormals, repeated and falling times all come up. Every
// function must return sizes that match its input and never read or write
// out of bounds.
#include "kestrix/signal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

using namespace kestrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 + 2 * sizeof(double))
        return 0;
    const uint8_t flags = data[0];
    ++data;
    --size;
    const std::size_t n = std::min<std::size_t>(size / (2 * sizeof(double)), 4096);
    std::vector<double> times(n), values(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(&times[i], data + 2 * i * sizeof(double), sizeof(double));
        std::memcpy(&values[i], data + (2 * i + 1) * sizeof(double), sizeof(double));
    }

    SpectrumOptions options;
    options.segment = (flags & 3) == 0 ? 0 : 128 << (flags & 3); // default, 256, 512, 1024
    options.scale = (flags & 4) ? SpectrumScale::Amplitude : SpectrumScale::Density;
    options.decibels = (flags & 8) != 0;

    const UniformSeries grid = ResampleUniform(times, values);
    if (grid.points() > 3 * n + grid.stretches.size())
        __builtin_trap(); // the grid never outgrows its points
    const Spectrum s = WelchSpectrum(grid, options);
    if (s.values.size() != s.frequencies.size())
        __builtin_trap();
    for (const SpectrumPeak& p : FindPeaks(s, 5))
        if (p.bin == 0 || p.bin + 1 >= s.values.size())
            __builtin_trap();
    const Spectrogram g = ComputeSpectrogram(grid, options, flags >> 4);
    if (g.values.size() != g.times.size() * g.frequencies.size())
        __builtin_trap();

    const double window = n ? values[0] : 1.0;
    for (const std::vector<double>& d :
         {Derivative(times, values), RunningIntegral(times, values), MovingAverage(times, values, window),
          AbsoluteValue(values)})
        if (d.size() != n)
            __builtin_trap();
    for (const bool both : {false, true}) {
        try {
            if (LowPass(times, values, n > 1 ? times[1] : 5.0, both).size() != n)
                __builtin_trap();
        } catch (const std::invalid_argument&) {
        }
    }
    return 0;
}
