/*
 * Turns option values into numbers, opens a command's FILE argument and ends a command with an
 * exit code when its options stop the run. WholeOptionValue and RealOptionValue fill `problem`
 * with a finished sentence, which callers hand to Usage. ReadCommandLine returns a code only when
 * the program must end there, so nullopt means the caller goes on with its options read.
 * OpenRecordingForWalk builds on OpenRecordingArgument and reports its error on `err` itself.
 */
#include "cli_arguments.h"

#include "cli.h"

#include "kestrix/message_text.h"
#include "kestrix/number_text.h"

namespace kestrix {

std::optional<int64_t> WholeOptionValue(std::string_view option, std::string_view value, std::string_view what,
                                        int64_t lowest, int64_t highest, std::string& problem)
{
    int64_t n = 0;
    const NumberReading reading = ReadWholeNumber(value, n);
    // A value is taken only if it reads as a number and lies in the closed range; "7" with bounds
    // 0 to 5 reads but is refused.
    if (reading == NumberReading::Number && n >= lowest && n <= highest)
        return n;
    // Only text that is no number gets "needs"; any other refusal, including a number outside the
    // bounds, names the range.
    if (reading == NumberReading::NotANumber)
        problem = std::string(option) + " needs " + std::string(what) + ", not " + QuotedForMessage(value);
    else
        problem = std::string(option) + " " + QuotedForMessage(value) + " is out of range: give " + std::string(what) +
                  " from " + std::to_string(lowest) + " to " + std::to_string(highest);
    return std::nullopt;
}

std::optional<double> RealOptionValue(std::string_view option, std::string_view value, std::string_view number,
                                      std::string_view what, std::string& problem)
{
    double v = 0;
    // `number` is what is read, but `value` is what is quoted, so a refusal of part of an argument
    // still shows the whole argument.
    switch (ReadRealNumber(number, v)) {
    case NumberReading::Number:
        return v;
    case NumberReading::NotFinite:
        // A time or a multiplier of nan or infinity has no meaning.
        problem = std::string(option) + " needs a finite " + std::string(what) + ", not " + QuotedForMessage(value);
        break;
    case NumberReading::NotANumber:
        problem = std::string(option) + " needs a " + std::string(what) + ", not " + QuotedForMessage(value);
        break;
    case NumberReading::OutOfRange:
        problem = std::string(option) + " " + QuotedForMessage(value) + " is out of range: give a " +
                  std::string(what) + " from -" + std::string(LargestFiniteText()) + " to " +
                  std::string(LargestFiniteText());
        break;
    }
    // Reached only after one of the refusals above has set `problem`.
    return std::nullopt;
}

std::shared_ptr<StreamFile> OpenRecordingArgument(std::string_view path, std::string& error)
{
    // Only the exact path "-" reads descriptor 0.
    return path == "-" ? StreamFile::FromDescriptor(0, "standard input", error)
                       : StreamFile::Open(std::string(path), error, StreamFile::Sources::RegularOnly);
}

std::unique_ptr<StreamReader> OpenRecordingForWalk(std::string_view path, std::size_t readChunk, std::ostream& err)
{
    // The file is read on demand, in chunks, from start to end: memory does
    // not grow with its size. A FIFO or device is refused, as the NavData
    // window refuses it (it could be read for ever); "-" reads standard
    // input as a stream.
    std::string error;
    const std::shared_ptr<StreamFile> opened = OpenRecordingArgument(path, error);
    if (!opened) {
        err << "kestrix_navdata: " << error << '\n';
        return nullptr;
    }
    auto file = std::make_unique<StreamReader>(opened, readChunk);
    // The next chunk is read while the current one is decoded.
    file->setReadAhead(true);
    return file;
}

int Usage(std::ostream& err, std::string_view problem)
{
    err << "kestrix_navdata: " << problem << "\n\n" << NavdataCliUsage();
    return 2;
}

std::optional<int> ReadCommandLine(CommandLine& line, std::span<const std::string> args, std::string_view command,
                                   std::ostream& out, std::ostream& err)
{
    // --help is a stop, so it ends reading wherever it stands among the arguments.
    line.stopAt("--help");
    const std::optional<CommandLine::Stop> stop = line.read(args);
    // No stop means every argument was taken, and the command goes on.
    if (!stop)
        return std::nullopt;
    using Kind = CommandLine::Stop::Kind;
    switch (stop->kind) {
    case Kind::Switch:
        return PrintText(out, err, NavdataCliUsage());
    case Kind::UnknownOption:
    case Kind::UnexpectedArgument:
        return Usage(err, "unknown option " + QuotedForMessage(stop->text) + " for " + std::string(command));
    case Kind::MissingValue:
        return Usage(err, "option " + stop->text + " needs a value");
    case Kind::BadValue:
        // A refused value already carries its full message in `stop->text`, which becomes the
        // problem as it is.
        break;
    }
    return Usage(err, stop->text);
}

int PrintText(std::ostream& out, std::ostream& err, std::string_view text, std::string_view program)
{
    out << text;
    // The flush makes a failed write show in the stream's state before it is checked.
    out.flush();
    if (out)
        return 0;
    err << program << ": could not write the output\n";
    return 2;
}

} // namespace kestrix
