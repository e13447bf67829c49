/*
 * Summarises recordings and sets up CSV columns. ReadRecordingFacts walks every packet without
 * decoding record fields. It counts packets and records, notes the first and last record times,
 * and tallies each option tag. ReadLinkSummary uses CountLink. CsvColumns resolves each key, in
 * order, to a plot field, a link key or a parsed expression.
 */
#include "kestrix/recording_walks.h"

#include "kestrix/find.h"

#include <algorithm>

namespace kestrix {

RecordingFacts ReadRecordingFacts(StreamReader& file)
{
    NavdataDecoder d;
    d.recordMask = 0; // times and option counts only
    // One counter for every possible 16-bit tag, indexed by tag value.
    std::vector<uint64_t> tagCounts(65536, 0);
    d.optionHeaderCounts = tagCounts.data();

    RecordingFacts f;
    WalkPackets(file, d, nullptr, [&](bool isRecord, double time, auto) {
        ++f.packets;
        if (isRecord) {
            if (f.records == 0)
                f.firstTime = time;
            f.lastTime = time;
            ++f.records;
        }
    });
    // A negative size, meaning unknown, is reported as 0 bytes.
    f.bytes = uint64_t(std::max<int64_t>(file.size(), 0));
    // Only tags that appeared are listed, in ascending tag order.
    for (std::size_t tag = 0; tag < tagCounts.size(); ++tag)
        if (tagCounts[tag] != 0)
            f.options.emplace_back(uint16_t(tag), tagCounts[tag]);
    return f;
}

LinkSummary ReadLinkSummary(StreamReader& file)
{
    return CountLink(file); // as `kestrix_navdata link` counts
}

std::vector<CsvColumn> CsvColumns(std::span<const std::string_view> keys,
                                  std::span<const std::pair<std::string_view, double>> multipliers)
{
    std::vector<CsvColumn> columns;
    columns.reserve(keys.size());
    for (const std::string_view key : keys) {
        CsvColumn c;
        for (const auto& [mkey, value] : multipliers)
            if (mkey == key)
                c.multiplier = value; // the last one given wins
        // The first match wins: a plot field, then a link key, then an expression.
        c.field = FindPlotField(key);
        if (!c.field)
            c.link = FindLinkKey(key);
        if (!c.field && !c.link && IsCsvExpression(key)) {
            ExpressionError error; // callers that report it parse it themselves
            c.expression = Expression::Parse(key, error);
        }
        columns.push_back(std::move(c));
    }
    return columns;
}

bool IsCsvExpression(std::string_view key)
{
    // Keys starting with "--" are never expressions; otherwise any operator character makes one.
    // "alt*2" qualifies, "alt" does not.
    return !key.starts_with("--") && key.find_first_of("+-*/^()<>=!") != std::string_view::npos;
}

bool CsvUsesLink(std::span<const CsvColumn> columns)
{
    // True if any column reads a link key, directly or inside its expression.
    for (const CsvColumn& c : columns)
        if (c.link || (c.expression && c.expression->usesLink()))
            return true;
    return false;
}

} // namespace kestrix
