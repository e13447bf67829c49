// The walks over a whole recording that kestrix_navdata and the Python module
// share: the facts of "info", the link summary of "link", and the rows of
// "csv" as numbers. Each reads the file once, from start to end, decoding
// only the records it needs.
#pragma once

#include "kestrix/decoder.h"
#include "kestrix/expression.h"
#include "kestrix/find.h"
#include "kestrix/link_counts.h"
#include "kestrix/plot_fields.h"
#include "kestrix/stream_reader.h"

#include <cstdint>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrix {

// What "info" tells about a recording.
struct RecordingFacts {
    uint64_t bytes = 0;   // of the file, known once the walk reached its end
    uint64_t packets = 0; // decoded packets
    uint64_t records = 0; // packets that carry a time
    double firstTime = 0; // of the first record (valid when records > 0)
    double lastTime = 0;  // of the last record
    std::vector<std::pair<uint16_t, uint64_t>> options; // every tag met, ascending, with its count
};

// Walks the whole recording with no record copied (times and option counts
// only). Throws StreamReadError.
RecordingFacts ReadRecordingFacts(StreamReader& file);

// Walks the whole recording with the packet numbers counted (no record
// copied). Throws StreamReadError.
LinkSummary ReadLinkSummary(StreamReader& file);

// A column of csv: a plot field, a link count, an expression, or none of
// them (empty cells).
struct CsvColumn {
    const PlotField* field = nullptr;
    std::optional<LinkKey> link;
    std::optional<Expression> expression;
    double multiplier = 1.0;
    bool valued() const noexcept { return field || link || expression; }
};

// A column that is not a key is an expression when it holds an operator or
// a parenthesis; a name beginning with "--" is a key (after --).
bool IsCsvExpression(std::string_view key);

// The column of each key: a plot key, else a link key, else an expression
// that parses, else none of them. The multiplier is the last one given for
// the key (1 when none is).
std::vector<CsvColumn> CsvColumns(std::span<const std::string_view> keys,
                                  std::span<const std::pair<std::string_view, double>> multipliers = {});

// The rows of csv as numbers: one row for every decoded packet once the Time
// record holds a time, its time word in seconds first, then one number per
// valued column, in column order (columns without values give none). The
// walk copies only the records of its columns (and the time), and counts the
// packet numbers only when `link` is given (it must be when a column is a
// link key, or when the caller wants the counts).
//
// perPacket(isRecord, recordTime, row) is called for every packet, `row`
// null for a packet before the first time and the row's numbers otherwise
// (valid during the call only). It may return bool: false ends the walk.
// Throws StreamReadError.
template <class F>
void WalkCsvRows(StreamReader& file, std::span<const CsvColumn> columns, LinkCounter* link, F&& perPacket)
{
    NavdataDecoder d;
    d.recordMask = 0; // the records of the columns (and the time) only
    std::size_t valued = 0;
    for (const CsvColumn& c : columns) {
        if (c.field)
            d.recordMask |= RecordBit(c.field->tag);
        if (c.expression)
            d.recordMask |= c.expression->recordMask();
        valued += c.valued() ? 1 : 0;
    }
    std::vector<double> row(1 + valued);
    WalkPackets(file, d, link, [&](bool isRecord, double time, auto) {
        const uint32_t timeWord = d.state.Time.time;
        const double* values = nullptr;
        if (timeWord != 0) {
            double* v = row.data();
            *v++ = NavdataTimeToSeconds(timeWord);
            for (const CsvColumn& c : columns) {
                if (c.field)
                    *v++ = c.multiplier * PlotFieldValue(*c.field, d.state);
                else if (c.link)
                    *v++ = c.multiplier * LinkValue(link->values(), *c.link);
                else if (c.expression)
                    *v++ = c.multiplier * c.expression->evaluate(d.state, link ? link->values() : LinkValues{});
            }
            values = row.data();
        }
        if constexpr (std::is_same_v<decltype(perPacket(isRecord, time, values)), bool>)
            return bool(perPacket(isRecord, time, values));
        else
            perPacket(isRecord, time, values);
    });
}

// Whether any column reads the link counts (a link key, or an expression
// that reads one).
bool CsvUsesLink(std::span<const CsvColumn> columns);

} // namespace kestrix
