// Option values of kestrix_navdata read as numbers. A value that cannot be
// taken gets a refusal that says what is wrong with it: not a number, or out
// of range (naming the range). Quoted values are escaped for the terminal.
#pragma once

#include "kestrix/stream_reader.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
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

// The recording named by a FILE argument: a regular file (a FIFO or device is
// refused: it could be read for ever), or "-" for standard input read as a
// stream. Null with `error` set when it cannot be opened.
std::shared_ptr<StreamFile> OpenRecordingArgument(std::string_view path, std::string& error);

// --help and --version: `text` to `out`, done only once it is written; else
// "PROGRAM: could not write the output" to `err` and exit code 2.
int PrintText(std::ostream& out, std::ostream& err, std::string_view text, std::string_view program = "kestrix_navdata");

} // namespace kestrix
