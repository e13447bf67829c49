// bench_json: the JSON of find --all --json written by kestrix_navdata's own
// writer (WriteFindMatches) against nlohmann::json (the same object built,
// then dumped), for the matches of a long recording: 160,000 (a 306 MB
// recording where every record matches, 5.6 MB of JSON) and 1,600,000.
//
// Target: the library's time / the writer's > 1 (the writer is kept only
// while it is measurably faster; the figures stand in output_writer.cpp).
// Both write to a null stream; median of 15 rounds, the two in turn.
#include "output_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using namespace kestrix;

namespace {

constexpr int kRounds = 15;
constexpr const char* kCondition = "Link.packet > 0";

// A stream that drops what it is given, as /dev/null does, without a system
// call per block.
class NullBuffer : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int overflow(int c) override { return c; }
};

// Matches of a recording at about 200 packets a second: record k at a time
// in whole microseconds, as the drone's time words give them.
std::vector<FindMatch> Matches(int count)
{
    std::vector<FindMatch> m(std::size_t(count), FindMatch{});
    for (int k = 0; k < count; ++k) {
        const int64_t us = 10538000 + int64_t(k) * 5031 + (int64_t(k) * 7919) % 400;
        m[std::size_t(k)].record = k;
        m[std::size_t(k)].time = double(us) / 1e6;
    }
    return m;
}

void Writer(std::ostream& os, const std::vector<FindMatch>& matches)
{
    BlockWriter w(os, 1 << 16);
    WriteFindMatches(w, matches, kCondition, 0, true, true);
    w.flush();
}

void Library(std::ostream& os, const std::vector<FindMatch>& matches)
{
    nlohmann::ordered_json j;
    j["condition"] = kCondition;
    j["from"] = 0;
    j["all"] = true;
    j["count"] = matches.size();
    nlohmann::ordered_json& list = j["matches"] = nlohmann::ordered_json::array();
    for (const FindMatch& m : matches)
        list.push_back(nlohmann::ordered_json{{"record", m.record}, {"time", m.time}});
    os << j.dump() << '\n';
}

template <class F>
double Ms(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main()
{
    NullBuffer nullBuffer;
    std::ostream null(&nullBuffer);
    std::printf("find --all --json, median of %d rounds, to a null stream\n\n", kRounds);
    bool faster = true;
    for (const int count : {160000, 1600000}) {
        const std::vector<FindMatch> matches = Matches(count);
        std::ostringstream mine, theirs;
        Writer(mine, matches);
        Library(theirs, matches);
        std::vector<double> writer, library;
        for (int r = 0; r < kRounds; ++r) {
            writer.push_back(Ms([&] { Writer(null, matches); }));
            library.push_back(Ms([&] { Library(null, matches); }));
        }
        const double w = Median(writer);
        const double l = Median(library);
        faster = faster && l > w;
        std::printf("  %7d matches, %5.1f MB of JSON\n", count, double(mine.str().size()) / 1e6);
        std::printf("    WriteFindMatches  %8.1f ms     (reference)\n", w);
        std::printf("    nlohmann::json    %8.1f ms     %.1f x the writer, target > 1: %s; same bytes: %s\n", l, l / w,
                    l > w ? "met" : "MISSED", mine.str() == theirs.str() ? "yes" : "no");
    }
    return faster ? 0 : 1;
}
