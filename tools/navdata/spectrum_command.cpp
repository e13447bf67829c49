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

int Usage(std::ostream& err, std::string_view problem)
{
    err << kProgram << ": " << problem << "\n\n" << NavdataCliUsage();
    return 2;
}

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

} // namespace

int RunSpectrumCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                       std::size_t readChunk)
{
    std::vector<std::string_view> positional;
    double from = -kUnbounded;
    double to = kUnbounded;
    SpectrumOptions options;
    std::optional<std::size_t> peakCount;
    bool json = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (optionsEnded || !a.starts_with("--")) {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help") {
            return PrintText(out, err, NavdataCliUsage());
        } else if (a == "--amplitude") {
            options.scale = SpectrumScale::Amplitude;
        } else if (a == "--db") {
            options.decibels = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--from" || a == "--to" || a == "--segment" || a == "--peaks") {
            if (i + 1 >= args.size())
                return Usage(err, "option " + std::string(a) + " needs a value");
            const std::string_view value = args[++i];
            if (a == "--from" || a == "--to") {
                std::string problem;
                const std::optional<double> t = RealOptionValue(a, value, value, "number of seconds", problem);
                if (!t)
                    return Usage(err, problem);
                if (!std::isfinite(*t))
                    return Usage(err, std::string(a) + " needs a finite number of seconds, not " + QuotedForMessage(value));
                (a == "--from" ? from : to) = *t;
            } else if (a == "--segment") {
                const std::optional<int> n = ParseNumber<int>(value);
                if (!n || *n == 0 || CheckSegment(*n))
                    return Usage(err, "--segment: " + *CheckSegment(-1) + ", not " + QuotedForMessage(value));
                options.segment = *n;
            } else {
                const std::optional<std::size_t> k = ParseNumber<std::size_t>(value);
                if (!k || *k == 0)
                    return Usage(err, "--peaks needs a whole number of 1 or more, not " + QuotedForMessage(value));
                peakCount = *k;
            }
        } else {
            return Usage(err, "unknown option " + QuotedForMessage(a) + " for spectrum");
        }
    }
    if (positional.size() != 2)
        return Usage(err, "spectrum takes one FILE and one KEY");
    if (from > to)
        return Usage(err, "--from is after --to");
    const std::string_view key = positional[1];
    const std::vector<CsvColumn> column = CsvColumns(std::span(&key, 1));
    if (!FindPlotField(key) && !FindLinkKey(key))
        return Usage(err, "no plot key " + QuotedForMessage(key));

    // As every command opens its FILE: a FIFO or device is refused, "-" is
    // standard input.
    std::string error;
    const std::shared_ptr<StreamFile> opened = OpenRecordingArgument(positional[0], error);
    if (!opened) {
        err << kProgram << ": " << error << '\n';
        return 2;
    }
    StreamReader file(opened, readChunk);
    file.setReadAhead(true);
    Series series;
    try {
        series = ReadSeries(file, column, from, to);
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
