/*
 * Checks UTF-8 sequences and escapes text for messages. Backslash and double quote get a
 * backslash. Control characters (C0, DEL, C1) and bytes that are not well-formed UTF-8 become \xHH
 * per byte. Other valid UTF-8 passes unchanged, and QuotedForMessage wraps the result in quotes.
 */
#include "kestrix/message_text.h"

namespace kestrix {

// Returns the length of the well-formed sequence at the start of `text`, or 0 when it is empty,
// truncated or ill-formed.
std::size_t Utf8SequenceLength(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80)
        return 1;
    std::size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF; // allowed range of the second byte
    // Lead bytes 0xC0 and 0xC1 would only make overlong forms, so two-byte sequences start at
    // 0xC2.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0)
            lo = 0xA0; // no overlong forms
        if (b0 == 0xED)
            hi = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F; // nothing past U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as ill-formed.
    if (text.size() < n)
        return 0;
    const auto b1 = static_cast<unsigned char>(text[1]);
    if (b1 < lo || b1 > hi)
        return 0;
    for (std::size_t i = 2; i < n; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80 || b > 0xBF)
            return 0;
    }
    return n;
}

std::string EscapedForMessage(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\\' || b == '"') {
            out += '\\';
            out += char(b);
            ++i;
            continue;
        }
        const std::size_t n = Utf8SequenceLength(text.substr(i));
        // C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F, hence the second-byte test.
        // For example, C2 85 becomes \xc2\x85.
        if (n == 0 || b < 0x20 || b == 0x7F || (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
            // A control character (C0, DEL or C1) or a byte that is not UTF-8.
            const std::size_t count = n == 0 ? 1 : n;
            for (std::size_t k = 0; k < count; ++k) {
                const auto c = static_cast<unsigned char>(text[i + k]);
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            }
            i += count;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

std::string QuotedForMessage(std::string_view text)
{
    return "\"" + EscapedForMessage(text) + "\"";
}

} // namespace kestrix
