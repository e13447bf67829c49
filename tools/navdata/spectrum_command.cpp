/*
 * Runs the spectrum command. It reads the command line, then walks the recording for one plot
 * key's csv column and keeps the points between --from and --to. SeriesSpectrum turns those points
 * into a spectrum, which is written as csv rows (bins, or peaks with --peaks) or as one JSON
 * object. The key is checked before the file is opened, so a bad key fails without reading
 * anything. Read errors, an empty spectrum and failed output each end with their own message and
 * exit code.
 */
#include "spectrum_command.h"

#include "cli.h"
#include "cli_arguments.h"
#include "output_writer.h"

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

// Two parallel vectors: index k of times and of values is one point, and both grow together in
// ReadSeries.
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
    // A LinkCounter is passed only when the column needs it; otherwise the walk gets nullptr.
    WalkCsvRows(file, column, CsvUsesLink(column) ? &counter : nullptr, [&](bool, double, const double* row) {
        // Rows without data are skipped. row[0] is the time and row[1] the value. Both ends of the
        // range are kept: with from 2 and to 5, a point at 5 is kept and one at 5.1 is dropped.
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
    // Left empty when --peaks is not given; RunSpectrumCommand then asks for 5 peaks with --json
    // and 0 otherwise.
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
    // Rejects inf and nan here, so only finite seconds reach from and to.
    if (!std::isfinite(*t))
        return std::string(option) + " needs a finite number of seconds, not " + QuotedForMessage(value);
    seconds = *t;
    return "";
}

std::string TakeSegment(std::string_view value, int& segment)
{
    const std::optional<int> n = ParseNumber<int>(value);
    // Zero is refused, and so is any value CheckSegment objects to. The message comes from
    // CheckSegment(-1), so it depends on CheckSegment returning one for -1.
    if (!n || *n == 0 || CheckSegment(*n))
        return "--segment: " + *CheckSegment(-1) + ", not " + QuotedForMessage(value);
    segment = *n;
    return "";
}

std::string TakePeaks(std::string_view value, std::optional<std::size_t>& peakCount)
{
    const std::optional<std::size_t> k = ParseNumber<std::size_t>(value);
    // Zero is refused, so a given --peaks always asks for at least one peak.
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
    // A returned code means the command ends here, for example after help or a bad option.
    if (const std::optional<int> code = ReadCommandLine(line, args, "spectrum", out, err))
        return code;
    a.positional = line.positional();
    if (a.positional.size() != 2)
        return Usage(err, "spectrum takes one FILE and one KEY");
    // Equal --from and --to pass this check.
    if (a.from > a.to)
        return Usage(err, "--from is after --to");
    const std::string_view key = a.positional[1];
    // Either a plot field or a link key is accepted as KEY.
    if (!FindPlotField(key) && !FindLinkKey(key))
        return Usage(err, "no plot key " + QuotedForMessage(key));
    return std::nullopt;
}

// One object: the key, the range, the rate, the segments, the scale, the
// rows as [frequency, value] and the peaks.
void WriteSpectrumJson(BlockWriter& w, std::string_view key, const SpectrumArguments& a, const Spectrum& spectrum,
                       std::span<const SpectrumPeak> peaks)
{
    w.put("{\"key\":");
    PutJsonString(w, key);
    w.put(",\"from\":");
    PutJsonNumber(w, a.from);
    w.put(",\"to\":");
    PutJsonNumber(w, a.to);
    w.put(",\"sample_rate\":");
    PutJsonNumber(w, spectrum.sampleRate);
    w.put(",\"segment\":");
    w.number(double(spectrum.segment));
    w.put(",\"segments\":");
    w.number(double(spectrum.segments));
    w.put(a.options.scale == SpectrumScale::Amplitude ? ",\"scale\":\"amplitude\"" : ",\"scale\":\"density\"");
    w.put(a.options.decibels ? ",\"db\":true" : ",\"db\":false");
    w.put(",\"rows\":[");
    for (std::size_t k = 0; k < spectrum.values.size(); ++k) {
        // Every row except the first gets a leading comma, which keeps the array valid JSON.
        w.put(k ? ",[" : "[");
        PutJsonNumber(w, spectrum.frequencies[k]);
        w.put(',');
        PutJsonNumber(w, spectrum.values[k]);
        w.put(']');
    }
    w.put("],\"peaks\":[");
    for (std::size_t k = 0; k < peaks.size(); ++k) {
        w.put(k ? ",{\"frequency\":" : "{\"frequency\":");
        PutJsonNumber(w, peaks[k].frequency);
        w.put(",\"level\":");
        PutJsonNumber(w, peaks[k].level);
        w.put('}');
    }
    w.put("]}\n");
}

// frequency,KEY and a row per bin, or per peak with --peaks.
void WriteSpectrumRows(BlockWriter& w, std::string_view key, const SpectrumArguments& a, const Spectrum& spectrum,
                       std::span<const SpectrumPeak> peaks)
{
    std::string header = "frequency,";
    // The key goes through AppendCsvCell, so it is written as a proper csv cell rather than raw
    // text.
    AppendCsvCell(header, key);
    w.put(header);
    w.put('\n');
    const auto row = [&w](double f, double v) {
        w.number(f);
        w.put(',');
        w.number(v);
        w.put('\n');
    };
    // With --peaks only the peak rows are printed; without it, every bin is printed.
    if (a.peakCount) {
        for (const SpectrumPeak& p : peaks)
            row(p.frequency, p.level);
    } else {
        for (std::size_t k = 0; k < spectrum.values.size(); ++k)
            row(spectrum.frequencies[k], spectrum.values[k]);
    }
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

    // As every command opens its FILE: a FIFO or device is refused, "-" is
    // standard input.
    const std::unique_ptr<StreamReader> file = OpenRecordingForWalk(a.positional[0], readChunk, err);
    if (!file)
        return 2;
    Series series;
    try {
        // Only StreamReadError is caught here and reported with exit 2; other exceptions pass up.
        series = ReadSeries(*file, column, a.from, a.to);
    } catch (const StreamReadError& e) {
        err << kProgram << ": " << e.what() << '\n';
        return 2;
    }

    const Spectrum spectrum = SeriesSpectrum(series.times, series.values, a.from, a.to, a.options);
    // No segments is reported as fewer than two points in the range, with exit 1, which sets it
    // apart from the I/O failures that return 2.
    if (spectrum.segments == 0) {
        err << kProgram << ": " << key << " has fewer than two points in the range\n";
        return 1;
    }
    // JSON always carries a peaks list (5 by default), while csv without --peaks passes 0.
    const std::vector<SpectrumPeak> peaks = FindPeaks(spectrum, a.peakCount.value_or(a.json ? 5 : 0));

    try {
        // A 64 KiB block is used here instead of the 1 MiB default.
        BlockWriter w(out, 1 << 16);
        a.json ? WriteSpectrumJson(w, key, a, spectrum, peaks) : WriteSpectrumRows(w, key, a, spectrum, peaks);
        w.flush();
        out.flush();
    } catch (const OutputFailed&) {
    }
    // OutputFailed is swallowed above. The failed state of the stream, whether from a write or
    // from the final out.flush(), is what gets reported here with exit 2.
    if (!out) {
        err << kProgram << ": could not write the output\n";
        return 2;
    }
    return 0;
}

} // namespace kestrix
