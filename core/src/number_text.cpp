#include "kestrix/number_text.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace kestrix {

NumberReading ReadRealNumber(std::string_view text, double& out)
{
    const char* end = text.data() + text.size();
    double v = 0;
    const auto r = std::from_chars(text.data(), end, v, std::chars_format::general);
    if (text.empty() || r.ptr != end || (r.ec != std::errc{} && r.ec != std::errc::result_out_of_range))
        return NumberReading::NotANumber;
    if (r.ec == std::errc::result_out_of_range) {
        // Too large, or too close to 0: strtod tells them apart (a huge value
        // on overflow, the rounded one on underflow).
        const std::string copy(text);
        const double rounded = std::strtod(copy.c_str(), nullptr);
        if (!std::isfinite(rounded) || std::abs(rounded) >= HUGE_VAL)
            return NumberReading::OutOfRange;
        out = rounded;
        return NumberReading::Number;
    }
    out = v;
    return std::isfinite(v) ? NumberReading::Number : NumberReading::NotFinite;
}

std::string_view LargestFiniteText()
{
    return "1.7976931348623157e+308";
}

} // namespace kestrix
