#include "cli_arguments.h"

#include "kestrix/message_text.h"
#include "kestrix/number_text.h"

namespace kestrix {

std::optional<int64_t> WholeOptionValue(std::string_view option, std::string_view value, std::string_view what,
                                        int64_t lowest, int64_t highest, std::string& problem)
{
    int64_t n = 0;
    const NumberReading reading = ReadWholeNumber(value, n);
    if (reading == NumberReading::Number && n >= lowest && n <= highest)
        return n;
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
    return std::nullopt;
}

std::shared_ptr<StreamFile> OpenRecordingArgument(std::string_view path, std::string& error)
{
    return path == "-" ? StreamFile::FromDescriptor(0, "standard input", error)
                       : StreamFile::Open(std::string(path), error, StreamFile::Sources::RegularOnly);
}

int PrintText(std::ostream& out, std::ostream& err, std::string_view text, std::string_view program)
{
    out << text;
    out.flush();
    if (out)
        return 0;
    err << program << ": could not write the output\n";
    return 2;
}

} // namespace kestrix
