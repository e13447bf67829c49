// JSON is written by hand, as it goes, because that is measurably faster than
// a JSON library. bench_json (bench/) measures WriteFindMatches against
// nlohmann::json (the same object built, then dumped) on the output of find
// --all --json: for 160,000 matches (the records of a 306 MB recording,
// 5.4 MB of JSON) the writer took 13.3 ms and the library 182.5 ms, 13.7
// times as long; for 1.6 million matches (57 MB) 178 ms against 2030 ms,
// 11.4 times. The whole command over that recording takes 0.13 to 0.18 s,
// so the library would more than double it. It also writes some times with
// more digits than they need (10.588781000000001 for 10.588781), which would
// change the output.
#include "output_writer.h"

namespace kestrix {

void PutJsonString(BlockWriter& w, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    w.put('"');
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            w.put('\\');
            w.put(ch);
        } else if (b < 0x20) {
            w.put("\\u00");
            w.put(kHex[b >> 4]);
            w.put(kHex[b & 0xF]);
        } else {
            w.put(ch);
        }
    }
    w.put('"');
}

void WriteFindMatches(BlockWriter& w, std::span<const FindMatch> matches, std::string_view condition, int32_t from,
                      bool all, bool json)
{
    if (!json) {
        w.put("record,time\n");
        for (const FindMatch& m : matches) {
            w.number(uint64_t(m.record));
            w.put(',');
            w.number(m.time);
            w.put('\n');
        }
        return;
    }
    w.put('{');
    PutJsonKey(w, "condition", true);
    PutJsonString(w, condition);
    PutJsonKey(w, "from");
    w.number(uint64_t(from));
    PutJsonKey(w, "all");
    w.put(all ? "true" : "false");
    PutJsonKey(w, "count");
    w.number(uint64_t(matches.size()));
    PutJsonKey(w, "matches");
    w.put('[');
    for (std::size_t k = 0; k < matches.size(); ++k) {
        if (k)
            w.put(',');
        w.put("{\"record\":");
        w.number(uint64_t(matches[k].record));
        w.put(",\"time\":");
        PutJsonNumber(w, matches[k].time);
        w.put('}');
    }
    w.put("]}\n");
}

} // namespace kestrix
