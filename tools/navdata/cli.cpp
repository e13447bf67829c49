/*
 * Runs the kestrix_navdata tool. Run sends help, version and spectrum off early. For the five
 * other commands it reads options with a Separate-style CommandLine and checks the positional
 * count. It parses any condition or csv expression, and only then opens the recording and
 * dispatches to one Run function. Each command writes through a BlockWriter: FactWriter shapes
 * info and link as "key: value" lines or one JSON object, and CsvRows formats csv numbers on a
 * writer thread while decoding goes on. Exit codes are 0 done, 1 not found, and 2 for usage, read
 * or write failures; RunNavdataCli also maps any escaping exception to 2.
 */
#include "cli.h"
#include "spectrum_command.h"

#include "cli_arguments.h"
#include "output_writer.h"

#include "kestrix/condition.h"
#include "kestrix/csv_text.h"
#include "kestrix/decoder.h"
#include "kestrix/expression.h"
#include "kestrix/field_text.h"
#include "kestrix/find.h"
#include "kestrix/link_counts.h"
#include "kestrix/message_text.h"
#include "kestrix/plot_fields.h"
#include "kestrix/recording_walks.h"
#include "kestrix/stream_nav.h"
#include "kestrix/stream_reader.h"
#include "kestrix/version.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kestrix {

namespace {

// The whole help text: --help prints it and NavdataCliUsage returns it.
constexpr std::string_view kUsage =
    "Usage: kestrix_navdata info FILE [--json]\n"
    "  or:  kestrix_navdata show FILE (--record N | --time T)\n"
    "  or:  kestrix_navdata csv FILE KEY... [--multiplier KEY=M]...\n"
    "  or:  kestrix_navdata find FILE CONDITION [--from N] [--all] [--json]\n"
    "  or:  kestrix_navdata link FILE [--gaps] [--json]\n"
    "  or:  kestrix_navdata spectrum FILE KEY [--from T] [--to T] [--segment N]\n"
    "                                [--amplitude] [--db] [--peaks K] [--json]\n"
    "  or:  kestrix_navdata --help | --version\n"
    "\n"
    "FILE is a recorded navdata stream: datagrams stored back to back, in a\n"
    "regular file (a FIFO or device is refused). FILE - reads the stream from\n"
    "standard input instead, once, as it comes:\n"
    "  cat flight.navdata | kestrix_navdata info -\n"
    "\n"
    "Commands:\n"
    "  info   bytes, packets, records (packets that carry a time), the first and\n"
    "         last record time and the count of every option tag met.\n"
    "  show   goes to record N (counted from 0; -1 shows the initial state) or to\n"
    "         the first record whose time is at least T seconds, and prints every\n"
    "         field edit of the NavData window as Tab.edit=TEXT. T must be above\n"
    "         0: T <= 0 finds no record, as in the NavData window.\n"
    "         Exits 1 with \"Record not found\" when there is no such record.\n"
    "  csv    prints time,KEY... and one row per packet once the Time option has\n"
    "         been seen; KEY is a plot key such as Demo.altitude, and each value\n"
    "         is M x the field's value (M = 1 unless --multiplier KEY=M is given;\n"
    "         the last one given for a key wins). Keys without a field give empty\n"
    "         cells. Use -- before keys that begin with \"--\". The link keys\n"
    "         Link.packet, Link.missing, Link.gap and Link.rate give the link\n"
    "         counts of each packet (see link). A KEY that holds one of\n"
    "         + - * / ^ ( ) < > = ! (and does not begin with --) is an EXPRESSION:\n"
    "         its column holds the expression's value, its header cell its text.\n"
    "  find   prints record,time of the first record at or after N (default 0)\n"
    "         where CONDITION holds, or of every such record with --all.\n"
    "         CONDITION is EXPRESSION OP EXPRESSION (OP one of < <= > >= == !=)\n"
    "         or EXPRESSION changes, joined by and, or, not and parentheses (and\n"
    "         binds closer than or). Exits 1 with \"Record not found\".\n"
    "  link   packets, first and last packet number, missing datagrams, gaps,\n"
    "         restarts, duplicates and the longest gap, from the packet numbers,\n"
    "         in the time of each packet's Time option; stride: S when the\n"
    "         numbers step by 10 or 100 (a recording kept at 1/10 or 1/100), of\n"
    "         which only the datagrams missing beyond the stride count.\n"
    "         --gaps lists every gap instead: record,time,datagrams,seconds (the\n"
    "         record after it, its time, the datagrams lost, the seconds lost);\n"
    "         with --json the object holds them as gap_list.\n"
    "  spectrum prints frequency,KEY: the power spectral density of KEY (a plot\n"
    "         key or a link key) by Welch's method, as scipy.signal.welch computes\n"
    "         it: Hann window, segments overlapping by half, each segment's mean\n"
    "         removed, one-sided, in units^2/Hz. The series (that of csv) is put\n"
    "         on its median sample interval by linear interpolation; a hole of\n"
    "         more than 3 intervals splits it, and the segments of all stretches\n"
    "         are averaged. --from/--to T: from/to T seconds only. --segment N:\n"
    "         samples a segment, a power of two from 256 to 65536 (default 1024,\n"
    "         or the whole range when shorter). --amplitude: the RMS amplitude\n"
    "         per frequency (units) instead. --db: 10 log10 of the power.\n"
    "         --peaks K: only the K highest peaks, highest first, each refined by\n"
    "         a parabola through three bins. --json: one object with the rows and\n"
    "         the peaks (K = 5 unless given). Exits 1 when KEY has fewer than two\n"
    "         points in the range.\n"
    "\n"
    "Expressions:\n"
    "  Numbers (decimal such as -12, 0.5, 1e3, or hexadecimal with 0x), plot\n"
    "  keys and link keys (their values with no multiplier), + - * / ^ (power,\n"
    "  right to left; -2^2 is -4), signs, parentheses and the functions abs,\n"
    "  sqrt, sin, cos (radians), hypot(X, Y), atan2(Y, X), min and max (two or\n"
    "  more arguments). A value is NaN where it is undefined (x/0, sqrt of a\n"
    "  negative number); a comparison with NaN is false, except != which is\n"
    "  true. EXPRESSION changes holds on a record whose value differs from the\n"
    "  record in front. Examples:\n"
    "    kestrix_navdata find FILE 'abs(Demo.theta) > 20000 or Link.gap > 0'\n"
    "    kestrix_navdata csv FILE Demo.altitude 'hypot(Demo.vx, Demo.vy) * 3.6'\n"
    "  A text that cannot be read is refused with one line naming the word and\n"
    "  the character where it goes wrong; nothing is read (exit 2).\n"
    "\n"
    "Options:\n"
    "  --json one JSON object instead of text (find, link, info, spectrum).\n"
    "\n"
    "Exit codes: 0 done, 1 record not found, 2 bad usage, unreadable file or\n"
    "output that could not be written.\n";

// The facts of info and link, one per key: "key: value" lines, or one JSON
// object with the same keys.
class FactWriter {
public:
    // JSON output opens its brace here and end() closes it. Between them, each key() must be
    // followed by exactly one value call; count() does both.
    FactWriter(BlockWriter& w, bool json) : w_(w), json_(json)
    {
        if (json_)
            w_.put('{');
    }
    bool json() const { return json_; }
    BlockWriter& out() { return w_; }

    // In text, a newline goes in front of every key but the first, so values end unterminated
    // until end(). In JSON, PutJsonKey gets the first flag to place its separator.
    void key(std::string_view k)
    {
        if (json_) {
            PutJsonKey(w_, k, first_);
        } else {
            if (!first_)
                w_.put('\n');
            w_.put(k);
            w_.put(": ");
        }
        first_ = false;
    }
    void count(std::string_view k, uint64_t v)
    {
        key(k);
        w_.number(v);
    }
    // A fact that has no value: "-" in the text, null in JSON.
    void none() { w_.put(json_ ? "null" : "-"); }
    // Seconds: JSON has no nan or inf (null there).
    void seconds(double v) { json_ ? PutJsonNumber(w_, v) : w_.number(v); }
    // In text, this adds the newline the last value still lacks.
    void end() { w_.put(json_ ? "}\n" : "\n"); }

private:
    BlockWriter& w_;
    bool json_;
    // Shared by key() for both formats; it stays true only until the first key.
    bool first_ = true;
};

// ---------------------------------------------------------------------------
// Commands.

int RunInfo(StreamReader& file, bool json, std::ostream& out)
{
    // Walks the whole file once before anything is written.
    const RecordingFacts facts = ReadRecordingFacts(file);

    BlockWriter w(out, 1 << 16);
    FactWriter f(w, json);
    f.count("bytes", facts.bytes);
    f.count("packets", facts.packets);
    f.count("records", facts.records);
    f.key("first_time");
    // A file with no record has no times: "-" in text, null in JSON.
    facts.records ? f.seconds(facts.firstTime) : f.none();
    f.key("last_time");
    facts.records ? f.seconds(facts.lastTime) : f.none();
    // Every tag met: " TAG=COUNT" behind "options:", or an object of them.
    if (json) {
        f.key("options");
        w.put('{');
    } else {
        // The leading newline ends the last_time value, since key() only writes separators before
        // keys.
        w.put("\noptions:");
    }
    bool first = true;
    for (const auto& [tag, count] : facts.options) {
        if (!json) {
            w.put(' ');
            w.number(uint64_t(tag));
            w.put('=');
        } else {
            // JSON object keys must be strings, so each tag number is quoted, with a comma in
            // front of all but the first.
            w.put(first ? "\"" : ",\"");
            w.number(uint64_t(tag));
            w.put("\":");
        }
        w.number(count);
        first = false;
    }
    if (json)
        w.put('}');
    f.end();
    w.flush();
    return 0;
}

// Printable ASCII as it is, any other byte as \xHH.
void PutEscaped(BlockWriter& w, std::string_view text)
{
    // Lower-case hex digits: byte 0x0A prints as \x0a and 0xFF as \xff.
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b <= 0x7E) {
            w.put(ch);
        } else {
            w.put("\\x");
            w.put(kHex[b >> 4]);
            w.put(kHex[b & 0xF]);
        }
    }
}

int RunShow(StreamReader& file, std::optional<int32_t> record, std::optional<double> time,
            std::ostream& out, std::ostream& err)
{
    // The decoder's state is built up by walking from the start of the file. `cursor` is the walk
    // position the seek functions share through `nav`.
    NavdataDecoder d;
    int64_t cursor = 0;
    const RecordNavigation nav{file, d, cursor};

    // The two "go" buttons of the NavData window.
    int32_t index;
    if (record) {
        // The seek returns the index it reached, so any other value means the file has no such
        // record. Per the help text, -1 asks for the initial state.
        index = SeekRecordByIndex(nav, *record);
        if (index != *record) {
            err << "Record not found\n";
            return 1;
        }
    } else {
        // A negative index means no record reaches the time; per the help, T <= 0 never finds one.
        index = SeekRecordByTime(nav, *time);
        if (index < 0) {
            err << "Record not found\n";
            return 1;
        }
    }

    // `texts` is index-aligned with `edits`: texts[k] is the text of edits[k].
    const std::span<const FieldEdit> edits = FieldEdits();
    std::vector<std::string> texts;
    NavdataFieldTexts(d.state, '.', texts);

    BlockWriter w(out, 1 << 16);
    w.put("record: ");
    w.put(std::to_string(index));
    w.put('\n');
    for (std::size_t k = 0; k < edits.size(); ++k) {
        const FieldEdit& e = edits[k];
        w.put(e.tab);
        w.put('.');
        w.put(e.edit);
        w.put('=');
        // A T-format edit shows one raw byte. Its tag and offset are bounds-checked against the
        // tag count and the slot size before the record is indexed; otherwise the decoded text is
        // used.
        if (e.format == FieldFormat::T && e.tag >= 0 && e.tag < kOptionTagCount && e.offset >= 0
            && std::size_t(e.offset) < kRecordSlots[e.tag].size) {
            // The character edit shows one raw byte: take it from the record.
            const char byte = char(RecordBytes(d.state, e.tag)[e.offset]);
            PutEscaped(w, std::string_view(&byte, 1));
        } else if (k < texts.size()) {
            // An edit with no text left in `texts` gets an empty value after '='.
            PutEscaped(w, texts[k]);
        }
        w.put('\n');
    }
    w.flush();
    return 0;
}

// The rows of csv as numbers, turned into text on a thread of their own: the
// shortest text of a double costs more than decoding its packet, and so the
// two overlap. The walk fills batches of rows (the time, then one number per
// column that has values); the writer thread formats each batch in turn, in
// order, into `w`. A write that fails ends the walk at its next batch.
class CsvRows {
public:
    // `valued[i]`: column i has numbers (else its cells stay empty). `w`
    // already holds the header; it belongs to the writer thread from here on
    // until finish().
    CsvRows(BlockWriter& w, std::vector<bool> valued)
        : w_(w), valued_(std::move(valued)),
          stride_(1 + std::size_t(std::count(valued_.begin(), valued_.end(), true))),
          rowsPerBatch_(std::max<std::size_t>(1, kBatchNumbers / stride_))
    {
        // Three batches of rowsPerBatch_ × stride_ doubles start on the free list. With three
        // valued columns, stride_ is 4 and a batch holds 65536 / 4 = 16384 rows. A stride above
        // 65536 still gets one row.
        for (auto& b : batches_) {
            b.resize(rowsPerBatch_ * stride_);
            free_.push_back(b.data());
        }
        // The first batch is taken before the writer starts, so nextRow has room at once.
        fill_ = takeFree();
        // The thread starts last, once every member it reads is set.
        thread_ = std::thread([this] { run(); });
    }
    // Joining here also covers an exception that skips finish(). The writer still writes every
    // batch handed over before it stops.
    ~CsvRows() { stop(); }
    CsvRows(const CsvRows&) = delete;
    CsvRows& operator=(const CsvRows&) = delete;

    // Room for the next row's numbers.
    double* nextRow()
    {
        // A full batch is queued, and the walk waits until the writer returns a buffer. With three
        // buffers, the walk can be at most two batches ahead.
        if (rows_ == rowsPerBatch_) {
            handOver();
            fill_ = takeFree();
        }
        // `rows_` counts the rows already placed in `fill_`.
        return fill_ + rows_++ * stride_;
    }

    // Writes every row given so far and flushes; throws OutputFailed when
    // the output could not be written.
    void finish()
    {
        // A partly filled last batch is queued too.
        if (rows_ > 0)
            handOver();
        // After the join, failed_ is read without the lock and w_ is back in this thread's hands.
        stop();
        if (failed_)
            throw OutputFailed{};
        w_.flush();
    }

private:
    // 512 kB of numbers a batch (4096 rows of 15 numbers), whatever the
    // number of columns.
    static constexpr std::size_t kBatchNumbers = std::size_t(1) << 16;
    // The start of a batch's rows and the number of rows written into it.
    struct Batch {
        double* rows;
        std::size_t count;
    };

    // A write failure on the writer thread surfaces here as OutputFailed, which ends the walk at
    // its next batch.
    double* takeFree()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !free_.empty() || failed_; });
        if (failed_)
            throw OutputFailed{};
        double* b = free_.back();
        free_.pop_back();
        return b;
    }

    // Queues the current batch. The caller must take a new fill_ before the next row, as nextRow
    // does; finish stops instead.
    void handOver()
    {
        {
            std::lock_guard lock(mutex_);
            full_.push_back({fill_, rows_});
        }
        changed_.notify_all();
        rows_ = 0;
    }

    // A second call finds the thread joined and returns, so finish() followed by the destructor is
    // harmless.
    void stop()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // The writer thread: batches in the order given, until stopped with
    // nothing left.
    void run()
    {
        // The loop ends only when stopped with an empty queue, so batches queued before stop()
        // still go out in order.
        for (;;) {
            Batch b;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !full_.empty() || done_; });
                if (full_.empty())
                    return;
                b = full_.front();
                full_.pop_front();
            }
            // After a failure, the queued batches are dropped. The buffer still goes back to the
            // free list so a waiting takeFree wakes and sees failed_.
            try {
                write(b);
            } catch (const OutputFailed&) {
                std::lock_guard lock(mutex_);
                failed_ = true;
                full_.clear();
            }
            {
                std::lock_guard lock(mutex_);
                free_.push_back(b.rows);
            }
            changed_.notify_all();
            if (failed_)
                return;
        }
    }

    // A row holds the time, then one number per valued column, while an empty column only gets its
    // comma. With valued {true, false, true}, the numbers [t, a, b] print as "t,a,,b".
    void write(const Batch& b)
    {
        const std::size_t columns = valued_.size();
        for (std::size_t r = 0; r < b.count; ++r) {
            const double* v = b.rows + r * stride_;
            w_.number(*v++);
            for (std::size_t c = 0; c < columns; ++c) {
                w_.put(',');
                if (valued_[c])
                    w_.number(*v++);
            }
            w_.put('\n');
        }
    }

    BlockWriter& w_;
    const std::vector<bool> valued_;
    const std::size_t stride_;
    const std::size_t rowsPerBatch_;
    std::vector<double> batches_[3];
    double* fill_ = nullptr;
    std::size_t rows_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<double*> free_;
    std::deque<Batch> full_;
    bool done_ = false;
    bool failed_ = false; // read by the walk only under the lock or after stop()
    std::thread thread_;
};

int RunCsv(StreamReader& file, std::span<const std::string_view> keys,
           std::span<const std::pair<std::string_view, double>> multipliers, std::ostream& out)
{
    // Each key becomes a column that carries its multiplier, the last one given for that key.
    const std::vector<CsvColumn> columns = CsvColumns(keys, multipliers);

    // Blocks of 64 kB: rows reach a pipe as the walk goes.
    BlockWriter w(out, std::size_t(1) << 16);
    // Header cells go through AppendCsvCell, so keys holding commas or quotes stay one cell.
    w.put("time");
    for (const std::string_view key : keys) {
        w.put(',');
        std::string cell;
        AppendCsvCell(cell, key);
        w.put(cell);
    }
    w.put('\n');

    // A row for every decoded packet once the Time record holds a time. The
    // packet numbers are read only when a link key asks for them.
    std::vector<bool> valued;
    for (const CsvColumn& c : columns)
        valued.push_back(c.valued());
    // Computed the same way as CsvRows' stride: the time plus one number per valued column. That
    // is the count each walk row holds.
    const std::size_t stride = 1 + std::size_t(std::count(valued.begin(), valued.end(), true));
    // The link counter is passed only when a column uses a link key, so packet numbers are tracked
    // only then.
    LinkCounter link;
    CsvRows rows(w, std::move(valued));
    try {
        WalkCsvRows(file, columns, CsvUsesLink(columns) ? &link : nullptr,
                    [&](bool, double, const double* row) {
                        if (row)
                            std::memcpy(rows.nextRow(), row, stride * sizeof(double));
                    });
    } catch (const StreamReadError&) {
        // The rows in front of the failure are sound: they go out before the
        // message.
        try {
            // A write failure during this flush is ignored, so the read error is what gets
            // reported.
            rows.finish();
        } catch (const OutputFailed&) {
        }
        throw;
    }
    rows.finish();
    return 0;
}

int RunFind(StreamReader& file, Condition& condition, std::string_view text, int32_t from, bool all,
            bool json, std::ostream& out, std::ostream& err)
{
    std::vector<FindMatch> matches;
    // Returning `all` keeps the search going; without --all it stops at the first match.
    FindRecords(file, condition, from, [&](const FindMatch& m) {
        matches.push_back(m);
        return all;
    });

    BlockWriter w(out, 1 << 16);
    WriteFindMatches(w, matches, text, from, all, json);
    w.flush();
    // The output, even an empty result, is written before the message and exit code 1.
    if (matches.empty()) {
        err << "Record not found\n";
        return 1;
    }
    return 0;
}

// The gaps of `link --gaps`: record,time,datagrams,seconds rows, or a JSON
// array of objects with those keys (a gap behind the last record has no
// record: empty cells, null).
void PutGapList(BlockWriter& w, const std::vector<LinkGap>& gaps, bool json)
{
    // Text gets a CSV header and rows, JSON one array of objects.
    if (!json)
        w.put("record,time,datagrams,seconds\n");
    else
        w.put('[');
    for (std::size_t k = 0; k < gaps.size(); ++k) {
        const LinkGap& g = gaps[k];
        if (json) {
            w.put(k ? ",{\"record\":" : "{\"record\":");
            // A negative record marks a gap behind the last record: null record and time in JSON.
            // In text, the row starts with two empty cells, for example ",,12,0.5".
            g.record < 0 ? w.put("null") : w.number(uint64_t(g.record));
            w.put(",\"time\":");
            g.record < 0 ? w.put("null") : PutJsonNumber(w, g.time);
            w.put(",\"datagrams\":");
            w.number(g.datagrams);
            w.put(",\"seconds\":");
            PutJsonNumber(w, g.seconds);
            w.put('}');
            continue;
        }
        if (g.record >= 0) {
            w.number(uint64_t(g.record));
            w.put(',');
            w.number(g.time);
        } else {
            w.put(',');
        }
        w.put(',');
        w.number(g.datagrams);
        w.put(',');
        w.number(g.seconds);
        w.put('\n');
    }
    if (json)
        w.put(']');
}

int RunLink(StreamReader& file, bool json, bool listGaps, std::ostream& out)
{
    std::vector<LinkGap> gaps;
    const LinkSummary s = CountLink(file, listGaps ? &gaps : nullptr);

    BlockWriter w(out, 1 << 16);
    // --gaps without --json prints only the gap list and none of the facts.
    if (listGaps && !json) {
        PutGapList(w, gaps, false);
        w.flush();
        return 0;
    }
    FactWriter f(w, json);
    f.count("packets", s.packets);
    f.key("first_packet");
    // First and last packet exist only when some packet was counted; otherwise they print as "-"
    // or null.
    s.packets ? w.number(uint64_t(s.firstPacket)) : f.none();
    f.key("last_packet");
    s.packets ? w.number(uint64_t(s.lastPacket)) : f.none();
    f.count("missing", s.missing);
    f.count("gaps", s.gaps);
    f.count("restarts", s.restarts);
    f.count("duplicates", s.duplicates);
    f.count("longest_gap", s.longestGap);
    f.key("longest_gap_seconds");
    f.seconds(s.longestGapSeconds);
    // A recording kept at 1/10 or 1/100: the stride its numbers step by.
    if (s.stride > 1)
        f.count("stride", s.stride);
    // With --json, the gap list is nested as the value of the gap_list key.
    if (listGaps) {
        f.key("gap_list");
        PutGapList(w, gaps, true);
    }
    f.end();
    w.flush();
    return 0;
}

// ---------------------------------------------------------------------------
// Arguments.

enum class Command { Info, Show, Csv, Find, Link };

// spectrum is not listed: Run hands it off before this lookup.
std::optional<Command> FindCommand(std::string_view name)
{
    static constexpr std::pair<std::string_view, Command> kCommands[] = {
        {"info", Command::Info}, {"show", Command::Show}, {"csv", Command::Csv},
        {"find", Command::Find}, {"link", Command::Link}};
    for (const auto& [n, c] : kCommands)
        if (n == name)
            return c;
    return std::nullopt;
}

// What the command line of one command says.
struct Arguments {
    Command command;
    // A view of the command word in the caller's arguments.
    std::string_view name;
    // Copied from the CommandLine after reading. [0] is FILE; csv keys and the find condition
    // follow.
    std::vector<std::string> positional;
    std::optional<int32_t> record;
    std::optional<double> time;
    std::vector<std::pair<std::string, double>> multipliers;
    bool json = false;
    bool all = false;
    bool gaps = false;
    int32_t from = 0;
};

// The int32 limits widened to int64 as WholeOptionValue's bounds. --record takes any int32,
// negatives included.
constexpr int64_t kLowestRecord = std::numeric_limits<int32_t>::min();
constexpr int64_t kHighestRecord = std::numeric_limits<int32_t>::max();

// The takers of the option values: each keeps a value it takes, and returns
// the refusal of one it does not (empty when taken).

std::string TakeRecord(std::string_view value, std::optional<int32_t>& record)
{
    std::string problem;
    // `record` changes only when the value is read. Otherwise `problem` holds the refusal.
    if (const auto n = WholeOptionValue("--record", value, "a whole number", kLowestRecord, kHighestRecord, problem))
        record = int32_t(*n);
    return problem;
}

std::string TakeTime(std::string_view value, std::optional<double>& time)
{
    std::string problem;
    time = RealOptionValue("--time", value, value, "number of seconds", problem);
    return problem;
}

std::string TakeFrom(std::string_view value, int32_t& from)
{
    std::string problem;
    // --from accepts only 0 up to the int32 maximum.
    if (const auto n = WholeOptionValue("--from", value, "a record number", 0, kHighestRecord, problem))
        from = int32_t(*n);
    return problem;
}

// KEY=M; a multiplier never holds "=", so the last one separates.
std::string TakeMultiplier(std::string_view value, std::vector<std::pair<std::string, double>>& multipliers)
{
    // Searching from the end lets the key hold '=': "a==b=2" gives key "a==b" and 2. No '=' at
    // all, or nothing after the last one, is refused.
    const std::size_t eq = value.rfind('=');
    if (eq == std::string_view::npos || eq + 1 == value.size())
        return "--multiplier needs KEY=NUMBER, not " + QuotedForMessage(value);
    std::string problem;
    if (const auto m = RealOptionValue("--multiplier", value, value.substr(eq + 1), "number", problem))
        multipliers.emplace_back(value.substr(0, eq), *m);
    return problem;
}

// The options each command takes. --json, --all and --gaps stand alone; the
// others take the next argument as their value.
void AddOptions(CommandLine& line, Arguments& a)
{
    // One setter shared by every command that takes --json.
    const auto json = [&a] { a.json = true; };
    // Each command registers only its own options, so the others are unknown options to it.
    switch (a.command) {
    case Command::Info:
        line.flag("--json", json);
        break;
    case Command::Link:
        line.flag("--json", json);
        line.flag("--gaps", [&a] { a.gaps = true; });
        break;
    case Command::Show:
        line.option("--record", [&a](const std::string& v) { return TakeRecord(v, a.record); });
        line.option("--time", [&a](const std::string& v) { return TakeTime(v, a.time); });
        break;
    case Command::Csv:
        line.option("--multiplier", [&a](const std::string& v) { return TakeMultiplier(v, a.multipliers); });
        break;
    case Command::Find:
        line.option("--from", [&a](const std::string& v) { return TakeFrom(v, a.from); });
        line.flag("--all", [&a] { a.all = true; });
        line.flag("--json", json);
        break;
    }
}

// What is wrong with the positional arguments of `a` (and its seek, for
// show); empty when nothing is.
std::string PositionalProblem(const Arguments& a)
{
    const std::size_t count = a.positional.size();
    // Each case counts FILE in the total: csv needs FILE plus at least one KEY, find exactly FILE
    // plus CONDITION.
    if (count == 0)
        return "no FILE given";
    switch (a.command) {
    case Command::Info:
    case Command::Link:
        return count == 1 ? "" : std::string(a.name) + " takes one FILE";
    case Command::Show:
        if (count != 1)
            return "show takes one FILE";
        // Exactly one of --record and --time: both, or neither, is refused.
        return a.record.has_value() == a.time.has_value() ? "show needs either --record N or --time T" : "";
    case Command::Csv:
        return count < 2 ? "csv needs at least one KEY" : "";
    case Command::Find:
        return count != 2 ? "find takes one FILE and one CONDITION (quote the condition)" : "";
    }
    return "";
}

// Reads the options and positional arguments of `a.command`; a value when
// the program ends there, with that exit code.
std::optional<int> ReadArguments(Arguments& a, std::span<const std::string> args, std::ostream& out,
                                 std::ostream& err)
{
    // Separate style: "--NAME=VALUE" is an unknown option, "--" ends the options, and other words
    // are positional.
    CommandLine line(CommandLine::Style::Separate);
    AddOptions(line, a);
    // A code from ReadCommandLine ends the program with it.
    if (const std::optional<int> code = ReadCommandLine(line, args, a.name, out, err))
        return code;
    a.positional = line.positional();
    if (const std::string problem = PositionalProblem(a); !problem.empty())
        return Usage(err, problem);
    return std::nullopt;
}

// The condition of find and the expression columns of csv, read before the
// file is: a bad one reads nothing. A value when the program ends there.
std::optional<int> ReadTexts(const Arguments& a, std::optional<Condition>& condition, std::ostream& err)
{
    if (a.command == Command::Find) {
        ConditionError error;
        // positional[1] exists because PositionalProblem required exactly two for find.
        condition = Condition::Parse(a.positional[1], error);
        if (!condition) {
            err << kProgram << ": bad condition: " << error.message << '\n';
            return 2;
        }
    }
    if (a.command == Command::Csv) {
        for (const std::string_view key : std::span(a.positional).subspan(1)) {
            ExpressionError error;
            // Only a key that is neither a plot field nor a link key, yet looks like an
            // expression, must parse. Other unknown keys just give empty cells.
            if (!FindPlotField(key) && !FindLinkKey(key) && IsCsvExpression(key) && !Expression::Parse(key, error)) {
                err << kProgram << ": bad expression " << QuotedForMessage(key) << ": " << error.message << '\n';
                return 2;
            }
        }
    }
    return std::nullopt;
}

int RunCsvCommand(const Arguments& a, StreamReader& file, std::ostream& out)
{
    // The views point into a.positional and a.multipliers, which outlive RunCsv.
    const std::vector<std::string_view> keys(a.positional.begin() + 1, a.positional.end());
    const std::vector<std::pair<std::string_view, double>> multipliers(a.multipliers.begin(), a.multipliers.end());
    return RunCsv(file, keys, multipliers, out);
}

int OutputFailedMessage(std::ostream& err)
{
    err << kProgram << ": could not write the output\n";
    return 2;
}

// Runs the command on the opened file: its exit code, or 2 when the file
// could not be read or the output not written.
int RunCommand(const Arguments& a, StreamReader& file, std::optional<Condition>& condition, std::ostream& out,
               std::ostream& err)
{
    int code = 0;
    try {
        switch (a.command) {
        case Command::Info:
            code = RunInfo(file, a.json, out);
            break;
        case Command::Show:
            code = RunShow(file, a.record, a.time, out, err);
            break;
        case Command::Csv:
            code = RunCsvCommand(a, file, out);
            break;
        case Command::Find:
            // ReadTexts set the condition for find, so it holds a value here.
            code = RunFind(file, *condition, a.positional[1], a.from, a.all, a.json, out, err);
            break;
        case Command::Link:
            code = RunLink(file, a.json, a.gaps, out);
            break;
        }
    } catch (const StreamReadError& e) {
        // Output written before the read error goes out first, then the message.
        out.flush();
        err << kProgram << ": " << e.what() << '\n';
        return 2;
    } catch (const OutputFailed&) {
        return OutputFailedMessage(err);
    }
    // A failed earlier write leaves the stream bad, which the check after the flush catches.
    out.flush();
    if (!out)
        return OutputFailedMessage(err);
    return code;
}

int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err, std::size_t readChunk)
{
    if (args.empty())
        return Usage(err, "no command given");
    const std::string_view name = args[0];
    // The help spellings count only as the command word.
    if (name == "--help" || name == "-h" || name == "help")
        return PrintText(out, err, kUsage);
    if (name == "--version")
        return PrintText(out, err, std::string(kProgram) + ' ' + kVersion + '\n');
    // spectrum reads its own arguments, those after its name.
    if (name == "spectrum")
        return RunSpectrumCommand(args.subspan(1), out, err, readChunk);
    const std::optional<Command> command = FindCommand(name);
    if (!command)
        return Usage(err, "unknown command " + QuotedForMessage(name));

    // `name` is a view of args[0], alive as long as `args`.
    Arguments a{*command, name};
    if (const std::optional<int> code = ReadArguments(a, args.subspan(1), out, err))
        return *code;
    std::optional<Condition> condition;
    if (const std::optional<int> code = ReadTexts(a, condition, err))
        return *code;
    // Every command walks the file from its start.
    const std::unique_ptr<StreamReader> file = OpenRecordingForWalk(a.positional[0], readChunk, err);
    if (!file)
        return 2;
    return RunCommand(a, *file, condition, out, err);
}

} // namespace

// The help text, also available to callers outside this tool.
std::string_view NavdataCliUsage()
{
    return kUsage;
}

// Any std::exception not handled inside Run prints its message, anything else a fixed one; both
// exit with 2.
int RunNavdataCli(std::span<const std::string> args, std::ostream& out, std::ostream& err, std::size_t readChunk)
{
    try {
        return Run(args, out, err, readChunk);
    } catch (const std::exception& e) {
        err << kProgram << ": " << e.what() << '\n';
    } catch (...) {
        err << kProgram << ": unexpected error\n";
    }
    return 2;
}

} // namespace kestrix
