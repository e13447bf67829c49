// Input quoted in a message for a terminal or a window.
//
// A message that quotes what the user typed (an argument, a word of a
// condition, a file name) must not pass control characters or broken UTF-8
// to the terminal: an escape sequence would be acted on, and a \x01 would be
// invisible. Quoted text keeps printable ASCII and valid UTF-8 as they are and
// writes every other byte as \xNN (a backslash as \\, a double quote as \").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrix {

// `text` in double quotes, escaped as above.
std::string QuotedForMessage(std::string_view text);

// `text` escaped as above, without the quotes.
std::string EscapedForMessage(std::string_view text);

// The length of the valid UTF-8 sequence at the start of `text` (1 to 4), or 0
// when it starts with a byte that is not one (a lone continuation byte, an
// overlong form, a surrogate, past U+10FFFF, or cut short).
std::size_t Utf8SequenceLength(std::string_view text);

} // namespace kestrix
