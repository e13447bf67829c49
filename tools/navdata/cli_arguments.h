// Option values of kestrix_navdata read as numbers. A value that cannot be
// taken gets a refusal that says what is wrong with it: not a number, or out
// of range (naming the range). Quoted values are escaped for the terminal.
#pragma once

#include "command_line.h"
#include "kestrix/stream_reader.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace kestrix {

// The program's name, in front of its messages.
inline constexpr std::string_view kProgram = "kestrix_navdata";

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

// Bad usage: "kestrix_navdata: PROBLEM", a blank line and the usage text to
// `err`; exit code 2.
int Usage(std::ostream& err, std::string_view problem);

// Reads the options of `command` (its name in messages) from `args` with
// `line`. A value when the program ends there, with that exit code: --help
// printed, or bad usage (an unknown option, an option without its value, a
// value refused) told as Usage() tells it.
std::optional<int> ReadCommandLine(CommandLine& line, std::span<const std::string> args, std::string_view command,
                                   std::ostream& out, std::ostream& err);

// The recording named by FILE opened for a walk from its start, read in
// chunks of `readChunk` bytes, the next chunk read while the current one is
// decoded; null with "kestrix_navdata: WHY" told on `err` when it cannot be
// opened.
std::unique_ptr<StreamReader> OpenRecordingForWalk(std::string_view path, std::size_t readChunk, std::ostream& err);

} // namespace kestrix
