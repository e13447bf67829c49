// Option values of kestrix_navdata read as numbers. A value that cannot be
// taken gets a refusal that says what is wrong with it: not a number, or out
// of range (naming the range). Quoted values are escaped for the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

// `value` of `option` as a whole number from `lowest` to `highest`; nullopt
// with `problem` set otherwise:
//   OPTION needs WHAT, not "VALUE"
//   OPTION "VALUE" is out of range: give WHAT from LOWEST to HIGHEST
std::optional<int64_t> WholeOptionValue(std::string_view option, std::string_view value, std::string_view what,
                                        int64_t lowest, int64_t highest, std::string& problem);

// `number` (all or part of `value`, the argument quoted in a refusal) as a
// real number: finite, or nan, inf and -inf written as such; nullopt with
// `problem` set otherwise. `what` begins with "number" ("number of
// seconds"):
//   OPTION needs a WHAT, not "VALUE"
//   OPTION "VALUE" is out of range: give a WHAT from -MAX to MAX
std::optional<double> RealOptionValue(std::string_view option, std::string_view value, std::string_view number,
                                      std::string_view what, std::string& problem);

} // namespace kestrix
