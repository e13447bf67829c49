// Numbers typed by a user (a command-line value): read whole, and when one
// cannot be taken, what is wrong with it, so that a refusal can say so.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace kestrix {

enum class NumberReading {
    Number,     // read; the value is given
    NotANumber, // not the whole text is a number
    OutOfRange, // a number, beyond what the type holds
    NotFinite,  // nan or inf where a finite number is needed
};

// `text` as a whole number of type T: decimal digits with "-" in front for
// signed types, nothing else before or behind.
template <class T>
NumberReading ReadWholeNumber(std::string_view text, T& out)
{
    const char* end = text.data() + text.size();
    T v{};
    const auto r = std::from_chars(text.data(), end, v);
    if (text.empty() || r.ptr != end || (r.ec != std::errc{} && r.ec != std::errc::result_out_of_range))
        return NumberReading::NotANumber;
    if (r.ec == std::errc::result_out_of_range)
        return NumberReading::OutOfRange;
    out = v;
    return NumberReading::Number;
}

// `text` as a real number: decimal, with a fraction and an exponent if
// wanted ("-12", "0.5", "1e3"). Beyond the largest double it is out of
// range; a number closer to 0 than the smallest double becomes the nearest
// one (0 or a subnormal), as any reading of a decimal rounds. "nan", "inf"
// and "infinity" (any case, with a sign) are NotFinite, their value given:
// the caller decides whether it takes them.
NumberReading ReadRealNumber(std::string_view text, double& out);

// The largest finite double as text ("1.7976931348623157e+308"), for
// messages that name the range.
std::string_view LargestFiniteText();

} // namespace kestrix
