#include "spectrum_command.h"

#include "cli.h"
#include "cli_arguments.h"

#include "kestrix/csv_text.h"
#include "kestrix/decoder.h"
#include "kestrix/find.h"
#include "kestrix/message_text.h"
#include "kestrix/recording_walks.h"
#include "kestrix/link_counts.h"
#include "kestrix/plot_fields.h"
#include "kestrix/signal.h"
#include "kestrix/stream_file.h"
#include "kestrix/stream_nav.h"
#include "kestrix/stream_reader.h"

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace kestrix {

namespace {

constexpr std::string_view kProgram = "kestrix_navdata";

void PutNumber(std::string& out, double v)
{
    char text[kCsvNumberRoom];
    out.append(text, WriteCsvNumber(text, text + sizeof text, v));
}

// JSON has no nan or inf: null there.
void PutJsonNumber(std::string& out, double v)
{
    if (std::isfinite(v))
        PutNumber(out, v);
    else
        out += "null";
}

void PutJsonString(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (b < 0x20) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        } else {
            out += ch;
        }
    }
    out += '"';
}

struct Series {
    std::vector<double> times;
    std::vector<double> values;
};

// The csv column `column` from csv's own walk, the points from `from` to `to`
// seconds only.
Series ReadSeries(StreamReader& file, std::span<const CsvColumn> column, double from, double to)
{
    LinkCounter counter;
    Series s;
    WalkCsvRows(file, column, CsvUsesLink(column) ? &counter : nullptr, [&](bool, double, const double* row) {
        if (!row || row[0] < from || row[0] > to)
            return;
        s.times.push_back(row[0]);
        s.values.push_back(row[1]);
    });
    return s;
}

// What the command line of spectrum says.
struct SpectrumArguments {
    std::vector<std::string> positional;
    double from = -kUnbounded;
    double to = kUnbounded;
    SpectrumOptions options;
    std::optional<std::size_t> peakCount;
    bool json = false;
};

// --from and --to: a finite number of seconds.
std::string TakeSeconds(std::string_view option, std::string_view value, double& seconds)
{
    std::string problem;
    const std::optional<double> t = RealOptionValue(option, value, value, "number of seconds", problem);
    if (!t)
        return problem;
    if (!std::isfinite(*t))
        return std::string(option) + " needs a finite number of seconds, not " + QuotedForMessage(value);
    seconds = *t;
    return "";
}

std::string TakeSegment(std::string_view value, int& segment)
{
    const std::optional<int> n = ParseNumber<int>(value);
    if (!n || *n == 0 || CheckSegment(*n))
        return "--segment: " + *CheckSegment(-1) + ", not " + QuotedForMessage(value);
    segment = *n;
    return "";
}

std::string TakePeaks(std::string_view value, std::optional<std::size_t>& peakCount)
{
    const std::optional<std::size_t> k = ParseNumber<std::size_t>(value);
    if (!k || *k == 0)
        return "--peaks needs a whole number of 1 or more, not " + QuotedForMessage(value);
    peakCount = *k;
    return "";
}

// Reads the command line of spectrum; a value when the program ends there,
// with that exit code.
std::optional<int> ReadSpectrumArguments(SpectrumArguments& a, std::span<const std::string> args,
                                         std::ostream& out, std::ostream& err)
{
    CommandLine line(CommandLine::Style::Separate);
    line.flag("--amplitude", [&a] { a.options.scale = SpectrumScale::Amplitude; });
    line.flag("--db", [&a] { a.options.decibels = true; });
    line.flag("--json", [&a] { a.json = true; });
    line.option("--from", [&a](const std::string& v) { return TakeSeconds("--from", v, a.from); });
    line.option("--to", [&a](const std::string& v) { return TakeSeconds("--to", v, a.to); });
    line.option("--segment", [&a](const std::string& v) { return TakeSegment(v, a.options.segment); });
    line.option("--peaks", [&a](const std::string& v) { return TakePeaks(v, a.peakCount); });
    if (const std::optional<int> code = ReadCommandLine(line, args, "spectrum", out, err))
        return code;
    a.positional = line.positional();
    if (a.positional.size() != 2)
        return Usage(err, "spectrum takes one FILE and one KEY");
    if (a.from > a.to)
        return Usage(err, "--from is after --to");
    const std::string_view key = a.positional[1];
    if (!FindPlotField(key) && !FindLinkKey(key))
        return Usage(err, "no plot key " + QuotedForMessage(key));
    return std::nullopt;
}

} // namespace

int RunSpectrumCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                       std::size_t readChunk)
{
    SpectrumArguments a;
    if (const std::optional<int> code = ReadSpectrumArguments(a, args, out, err))
        return *code;
    const std::string_view key = a.positional[1];
    const std::vector<CsvColumn> column = CsvColumns(std::span(&key, 1));
    const double from = a.from;
    const double to = a.to;
    const SpectrumOptions& options = a.options;
    const std::optional<std::size_t>& peakCount = a.peakCount;
    const bool json = a.json;

    // As every command opens its FILE: a FIFO or device is refused, "-" is
    // standard input.
    const std::unique_ptr<StreamReader> file = OpenRecordingForWalk(a.positional[0], readChunk, err);
    if (!file)
        return 2;
    Series series;
    try {
        series = ReadSeries(*file, column, from, to);
    } catch (const StreamReadError& e) {
        err << kProgram << ": " << e.what() << '\n';
        return 2;
    }

    const Spectrum spectrum = SeriesSpectrum(series.times, series.values, from, to, options);
    if (spectrum.segments == 0) {
        err << kProgram << ": " << key << " has fewer than two points in the range\n";
        return 1;
    }
    const std::vector<SpectrumPeak> peaks = FindPeaks(spectrum, peakCount.value_or(json ? 5 : 0));

    std::string text;
    if (json) {
        text += "{\"key\":";
        PutJsonString(text, key);
        text += ",\"from\":";
        PutJsonNumber(text, from);
        text += ",\"to\":";
        PutJsonNumber(text, to);
        text += ",\"sample_rate\":";
        PutJsonNumber(text, spectrum.sampleRate);
        text += ",\"segment\":";
        PutNumber(text, spectrum.segment);
        text += ",\"segments\":";
        PutNumber(text, double(spectrum.segments));
        text += options.scale == SpectrumScale::Amplitude ? ",\"scale\":\"amplitude\"" : ",\"scale\":\"density\"";
        text += options.decibels ? ",\"db\":true" : ",\"db\":false";
        text += ",\"rows\":[";
        for (std::size_t k = 0; k < spectrum.values.size(); ++k) {
            text += k ? ",[" : "[";
            PutJsonNumber(text, spectrum.frequencies[k]);
            text += ',';
            PutJsonNumber(text, spectrum.values[k]);
            text += ']';
        }
        text += "],\"peaks\":[";
        for (std::size_t k = 0; k < peaks.size(); ++k) {
            text += k ? ",{\"frequency\":" : "{\"frequency\":";
            PutJsonNumber(text, peaks[k].frequency);
            text += ",\"level\":";
            PutJsonNumber(text, peaks[k].level);
            text += '}';
        }
        text += "]}\n";
    } else {
        text += "frequency,";
        AppendCsvCell(text, key);
        text += '\n';
        auto row = [&](double f, double v) {
            PutNumber(text, f);
            text += ',';
            PutNumber(text, v);
            text += '\n';
        };
        if (peakCount) {
            for (const SpectrumPeak& p : peaks)
                row(p.frequency, p.level);
        } else {
            for (std::size_t k = 0; k < spectrum.values.size(); ++k)
                row(spectrum.frequencies[k], spectrum.values[k]);
        }
    }
    out.write(text.data(), std::streamsize(text.size()));
    out.flush();
    if (!out) {
        err << kProgram << ": could not write the output\n";
        return 2;
    }
    return 0;
}

} // namespace kestrix
