// kestrix._kestrix: the core's walks over a recording, for Python.
//
// Every walk reads the file on demand (as kestrix_navdata does: 1 MB reads,
// the next one read ahead while the current one is decoded) with the
// interpreter's lock released, so threads reading recordings run side by
// side. Columns are filled in place: each is one block of anonymous memory
// that grows without copying and becomes the numpy array's own memory.
// Errors reach Python as exceptions carrying kestrix_navdata's messages.
#include "kestrix/condition.h"
#include "kestrix/decoder.h"
#include "kestrix/field_text.h"
#include "kestrix/find.h"
#include "kestrix/link_counts.h"
#include "kestrix/message_text.h"
#include "kestrix/plot_fields.h"
#include "kestrix/recording_walks.h"
#include "kestrix/stream_nav.h"
#include "kestrix/stream_reader.h"
#include "kestrix/version.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace py = pybind11;
using namespace kestrix;

namespace {

// The message of ValueError for what is not a recording and for bad keys.
struct BadValue {
    std::string message;
};

// A column of doubles in anonymous memory: grown with mremap (the pages move,
// the numbers are not copied), so a column of any length costs its own size
// and nothing beside it. Address space is reserved generously; only the
// pages written take memory.
//
// A column expected to fill huge pages (1 MB or more) is placed on a huge-page
// boundary, asks for them and has its pages made writable in stretches: a
// fault per 2 MB instead of one per 4 kB. A small column takes its pages as
// it writes them, with no further calls that lock the process's memory map
// (threads filling many small columns at once would wait on each other).
class Column {
public:
    Column() = default;
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
    Column(Column&& o) noexcept
        : p_(o.p_), size_(o.size_), capacity_(o.capacity_), prepared_(o.prepared_), huge_(o.huge_)
    {
        o.p_ = nullptr;
        o.size_ = o.capacity_ = o.prepared_ = 0;
    }
    ~Column()
    {
        if (p_)
            munmap(p_, capacity_ * sizeof(double));
    }

    // Room for at least n numbers.
    void reserve(std::size_t n, bool huge)
    {
        if (n <= capacity_)
            return;
        const std::size_t bytes = RoundUp(n * sizeof(double), Page());
        void* q;
        if (p_) {
            q = mremap(p_, capacity_ * sizeof(double), bytes, MREMAP_MAYMOVE);
        } else if (!huge) {
            q = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        } else {
            q = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (q != MAP_FAILED) {
                const auto at = reinterpret_cast<std::uintptr_t>(q);
                const std::size_t head = (kHugePage - at % kHugePage) % kHugePage;
                if (head)
                    munmap(q, head);
                if (kHugePage - head)
                    munmap(static_cast<char*>(q) + head + bytes, kHugePage - head);
                q = static_cast<char*>(q) + head;
#ifdef MADV_HUGEPAGE
                madvise(q, bytes, MADV_HUGEPAGE);
#endif
            }
        }
        if (q == MAP_FAILED)
            throw std::bad_alloc();
        p_ = static_cast<double*>(q);
        capacity_ = bytes / sizeof(double);
        huge_ = huge;
        if (!huge_)
            prepared_ = capacity_;
    }
    void push(double v)
    {
        if (size_ == prepared_)
            prepare();
        p_[size_++] = v;
    }

    // The numbers as a numpy array that owns the memory from here on (a
    // huge column gives back the pages behind its numbers first).
    py::array_t<double> toArray()
    {
        if (size_ == 0)
            return py::array_t<double>(0);
        const std::size_t bytes = RoundUp(size_ * sizeof(double), Page());
        if (huge_ && bytes < capacity_ * sizeof(double)) {
            void* q = mremap(p_, capacity_ * sizeof(double), bytes, 0);
            if (q != MAP_FAILED)
                capacity_ = bytes / sizeof(double);
        }
        auto* block = new Mapping{p_, capacity_ * sizeof(double)};
        py::capsule owner(block, [](void* b) {
            auto* m = static_cast<Mapping*>(b);
            if (m->bytes >= kUnlockedFree && Py_IsInitialized()) {
                // Giving back many pages takes a while: other threads run meanwhile.
                py::gil_scoped_release unlocked;
                munmap(m->p, m->bytes);
            } else {
                munmap(m->p, m->bytes);
            }
            delete m;
        });
        double* data = p_;
        const auto n = py::ssize_t(size_);
        p_ = nullptr;
        size_ = capacity_ = prepared_ = 0;
        return py::array_t<double>({n}, {py::ssize_t(sizeof(double))}, data, owner);
    }

private:
    static constexpr std::size_t kHugePage = std::size_t(2) << 20;
    static constexpr std::size_t kStretch = std::size_t(1) << 16; // numbers (512 kB)
    static constexpr std::size_t kUnlockedFree = std::size_t(1) << 18; // bytes

    static std::size_t Page() { return std::size_t(sysconf(_SC_PAGESIZE)); }
    static std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

    // More room when the column is full; for a huge column, the next stretch
    // of pages made writable in one call (the kernel falls back to faults
    // when it cannot).
    void prepare()
    {
        if (size_ == capacity_)
            reserve(capacity_ ? capacity_ * 2 : kStretch, huge_);
        if (!huge_) {
            prepared_ = capacity_;
            return;
        }
        const std::size_t end = std::min(capacity_, size_ + kStretch);
#ifdef MADV_POPULATE_WRITE
        madvise(p_ + size_, (end - size_) * sizeof(double), MADV_POPULATE_WRITE);
#endif
        prepared_ = end;
    }

    struct Mapping {
        void* p;
        std::size_t bytes;
    };
    double* p_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t prepared_ = 0; // numbers that can be written without further calls
    bool huge_ = false;
};

// Every plot key, then the link keys.
std::vector<std::string> AllKeys()
{
    std::vector<std::string> keys;
    for (const PlotField& f : PlotFields())
        keys.emplace_back(f.key);
    for (const std::string_view k : kLinkKeyNames)
        keys.emplace_back(k);
    return keys;
}

// The keys of a call: one string or a sequence of them.
std::vector<std::string> KeyList(const py::object& keys)
{
    if (py::isinstance<py::str>(keys))
        return {keys.cast<std::string>()};
    return keys.cast<std::vector<std::string>>();
}

// The columns of `keys`; every key must be a plot key, a link key or an
// expression of them.
std::vector<CsvColumn> KnownColumns(const std::vector<std::string>& keys)
{
    std::vector<std::string_view> views(keys.begin(), keys.end());
    std::vector<CsvColumn> columns = CsvColumns(views);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].valued())
            continue;
        ExpressionError error;
        if (IsCsvExpression(keys[i]) && !Expression::Parse(keys[i], error))
            throw BadValue{"bad expression " + QuotedForMessage(keys[i]) + ": " + error.message};
        throw BadValue{"unknown key " + QuotedForMessage(keys[i]) + " at position " + std::to_string(i + 1)
                           + " of the keys: give a plot key such as Demo.altitude or a link key such as "
                             "Link.missing (kestrix.keys() lists them)"};
    }
    return columns;
}

py::object SecondsOrNone(bool known, double v)
{
    if (!known || !std::isfinite(v))
        return py::none();
    return py::float_(v);
}

// A text of the core (ASCII, or one raw byte) as a str, one character per byte.
py::str Latin1(const std::string& s)
{
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeLatin1(s.data(), py::ssize_t(s.size()), nullptr));
}

class Recording {
public:
    explicit Recording(const std::string& path) : path_(path)
    {
        std::string error;
        int system = 0;
        bool notRegular = false;
        // A FIFO or device is refused at once, never waited on.
        file_ = StreamFile::Open(path, error, StreamFile::Sources::RegularOnly, &notRegular, &system);
        if (notRegular)
            throw BadValue{error};
        if (!file_) {
            // OSError(errno, text) is the subclass of the error number
            // (FileNotFoundError, PermissionError, IsADirectoryError...).
            PyErr_SetObject(PyExc_OSError, py::make_tuple(system, error).ptr());
            throw py::error_already_set();
        }
        if (!file_->seekable())
            throw BadValue{QuotedForMessage(path) + " is not a recording: not a regular file"};
        bool found;
        {
            py::gil_scoped_release unlocked;
            StreamReader reader(file_);
            const int64_t start = FindPacketStart(reader, 0);
            found = start >= 0;
            if (found) {
                // Rows to expect: the file in packets the size of the first.
                NavdataDecoder d;
                const int64_t next = DecodeNavdataPacket(reader, start, d);
                const int64_t first = std::max<int64_t>(next - start, 24);
                expectedRows_ = std::size_t(file_->size() / first);
            }
        }
        if (!found)
            throw BadValue{QuotedForMessage(path) + " is not a recording: it holds no navdata packet"};
    }

    const std::string& path() const { return path_; }
    void close() { file_.reset(); }
    bool closed() const { return !file_; }

    py::dict info()
    {
        const RecordingFacts f = walk([](StreamReader& reader) { return ReadRecordingFacts(reader); });
        records_ = int64_t(f.records);
        py::dict d;
        d["bytes"] = f.bytes;
        d["packets"] = f.packets;
        d["records"] = f.records;
        d["first_time"] = SecondsOrNone(f.records > 0, f.firstTime);
        d["last_time"] = SecondsOrNone(f.records > 0, f.lastTime);
        py::dict options;
        for (const auto& [tag, count] : f.options)
            options[py::str(std::to_string(tag))] = count;
        d["options"] = options;
        return d;
    }

    int64_t records()
    {
        if (!records_)
            info();
        return *records_;
    }

    py::dict link()
    {
        const LinkSummary s = walk([](StreamReader& reader) { return ReadLinkSummary(reader); });
        py::dict d;
        d["packets"] = s.packets;
        d["first_packet"] = s.packets ? py::object(py::int_(s.firstPacket)) : py::none();
        d["last_packet"] = s.packets ? py::object(py::int_(s.lastPacket)) : py::none();
        d["missing"] = s.missing;
        d["gaps"] = s.gaps;
        d["restarts"] = s.restarts;
        d["duplicates"] = s.duplicates;
        d["longest_gap"] = s.longestGap;
        d["longest_gap_seconds"] = SecondsOrNone(true, s.longestGapSeconds);
        return d;
    }

    py::dict columns(const py::object& keyArg, const std::optional<int64_t>& start,
                     const std::optional<int64_t>& stop)
    {
        const std::vector<std::string> keys = KeyList(keyArg);
        const std::vector<CsvColumn> cols = KnownColumns(keys);
        const int64_t from = start ? recordIndex(*start) : 0;
        const int64_t to = stop ? recordIndex(*stop) : std::numeric_limits<int64_t>::max();
        const std::shared_ptr<StreamFile> file = open();

        // Address space for a row per 24 bytes of file (a packet header and
        // a Time option), taken only as rows are written; more is mapped on
        // when a stream of smaller packets needs it.
        std::vector<Column> out(1 + cols.size());
        const std::size_t rows = std::min<std::size_t>(std::size_t(file->size()) / 24 + 1, std::size_t(1) << 25);
        const bool huge = expectedRows_ * sizeof(double) >= (std::size_t(1) << 20);
        for (Column& c : out)
            c.reserve(rows, huge);
        {
            py::gil_scoped_release unlocked;
            StreamReader reader(file);
            LinkCounter link;
            int64_t record = -1; // index of the latest record
            const std::size_t n = out.size();
            WalkCsvRows(reader, cols, CsvUsesLink(cols) ? &link : nullptr,
                        [&](bool isRecord, double, const double* row) {
                            record += isRecord ? 1 : 0;
                            if (record >= to)
                                return false;
                            if (row && record >= from)
                                for (std::size_t c = 0; c < n; ++c)
                                    out[c].push(row[c]);
                            return true;
                        });
        }
        py::dict d;
        d["time"] = out[0].toArray();
        for (std::size_t c = 0; c < keys.size(); ++c)
            d[py::str(keys[c])] = out[1 + c].toArray();
        return d;
    }

    py::list find(const std::string& text, bool all, int64_t from)
    {
        ConditionError error;
        std::optional<Condition> condition = Condition::Parse(text, error);
        if (!condition)
            throw BadValue{"bad condition: " + error.message};
        if (from < 0 || from > std::numeric_limits<int32_t>::max())
            throw BadValue{"start needs a record number of 0 or more, not " + std::to_string(from)};
        const std::shared_ptr<StreamFile> file = open();
        std::vector<FindMatch> matches;
        {
            py::gil_scoped_release unlocked;
            StreamReader reader(file);
            reader.setReadAhead(true);
            FindRecords(reader, *condition, int32_t(from), [&](const FindMatch& m) {
                matches.push_back(m);
                return all;
            });
        }
        py::list result;
        for (const FindMatch& m : matches)
            result.append(py::make_tuple(m.record, m.time));
        return result;
    }

    py::dict record(int64_t i)
    {
        NavdataDecoder d = seek(i);
        py::dict values;
        for (const PlotField& f : PlotFields())
            values[py::str(std::string(f.key))] = PlotFieldValue(f, d.state);
        return values;
    }

    py::dict texts(int64_t i)
    {
        NavdataDecoder d = seek(i);
        const std::span<const FieldEdit> edits = FieldEdits();
        std::vector<std::string> texts;
        NavdataFieldTexts(d.state, '.', texts);
        py::dict out;
        for (std::size_t k = 0; k < edits.size(); ++k) {
            const FieldEdit& e = edits[k];
            std::string text;
            if (e.format == FieldFormat::T && e.tag >= 0 && e.tag < kOptionTagCount && e.offset >= 0
                && std::size_t(e.offset) < kRecordSlots[e.tag].size)
                text.assign(1, char(RecordBytes(d.state, e.tag)[e.offset])); // the raw byte
            else if (k < texts.size())
                text = texts[k];
            out[py::str(std::string(e.tab) + "." + std::string(e.edit))] = Latin1(text);
        }
        return out;
    }

    // One row of the fleet table: the counts of info and link and the least,
    // greatest and mean value of each key over the csv rows (NaN values left
    // out), from one walk.
    py::dict summary(const py::object& keyArg)
    {
        const std::vector<std::string> keys = KeyList(keyArg);
        const std::vector<CsvColumn> cols = KnownColumns(keys);
        const std::shared_ptr<StreamFile> file = open();
        struct Stat {
            double min = INFINITY, max = -INFINITY, sum = 0;
            uint64_t count = 0;
        };
        std::vector<Stat> stats(cols.size());
        uint64_t packets = 0, records = 0;
        double first = 0, last = 0;
        LinkSummary link;
        {
            py::gil_scoped_release unlocked;
            StreamReader reader(file);
            LinkCounter counter;
            WalkCsvRows(reader, cols, &counter, [&](bool isRecord, double time, const double* row) {
                ++packets;
                if (isRecord) {
                    if (records == 0)
                        first = time;
                    last = time;
                    ++records;
                }
                if (!row)
                    return;
                for (std::size_t c = 0; c < stats.size(); ++c) {
                    const double v = row[1 + c];
                    if (std::isnan(v))
                        continue;
                    Stat& s = stats[c];
                    s.min = std::min(s.min, v);
                    s.max = std::max(s.max, v);
                    s.sum += v;
                    ++s.count;
                }
            });
            link = counter.summary();
        }
        py::dict d;
        d["file"] = path_;
        d["packets"] = packets;
        d["records"] = records;
        d["duration"] = records ? last - first : NAN;
        d["lost"] = link.missing;
        for (std::size_t c = 0; c < keys.size(); ++c) {
            const Stat& s = stats[c];
            d[py::str(keys[c] + ".min")] = s.count ? s.min : NAN;
            d[py::str(keys[c] + ".max")] = s.count ? s.max : NAN;
            d[py::str(keys[c] + ".mean")] = s.count ? s.sum / double(s.count) : NAN;
        }
        return d;
    }

private:
    // f(reader) over a reader of its own, with the interpreter's lock released.
    template <class F>
    auto walk(F&& f) const -> std::invoke_result_t<F&, StreamReader&>
    {
        const std::shared_ptr<StreamFile> file = open();
        py::gil_scoped_release unlocked;
        StreamReader reader(file);
        return f(reader);
    }

    std::shared_ptr<StreamFile> open() const
    {
        if (!file_)
            throw BadValue{"the recording " + QuotedForMessage(path_) + " is closed"};
        return file_;
    }

    // A record index as Python counts it: negative from the end.
    int64_t recordIndex(int64_t i)
    {
        if (i >= 0)
            return i;
        return std::max<int64_t>(0, records() + i);
    }

    // The decoder as the seek to record i leaves it; IndexError when there is
    // no such record.
    NavdataDecoder seek(int64_t i)
    {
        const int64_t n = i < 0 ? records() + i : i;
        if (n < 0 || n > std::numeric_limits<int32_t>::max())
            throw py::index_error("Record not found");
        const std::shared_ptr<StreamFile> file = open();
        NavdataDecoder d;
        int32_t reached;
        {
            py::gil_scoped_release unlocked;
            StreamReader reader(file);
            reader.setReadAhead(true);
            int64_t cursor = 0;
            reached = SeekRecordByIndex(RecordNavigation{reader, d, cursor}, int32_t(n));
        }
        if (reached != n)
            throw py::index_error("Record not found");
        return d;
    }

    std::string path_;
    std::shared_ptr<StreamFile> file_;
    std::optional<int64_t> records_;
    std::size_t expectedRows_ = 0;
};

} // namespace

PYBIND11_MODULE(_kestrix, m)
{
    m.doc() = "Recorded Kestrix navdata streams: the core's walks over a recording.";
    m.attr("__version__") = std::string(kVersion);

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const BadValue& e) {
            PyErr_SetString(PyExc_ValueError, e.message.c_str());
        } catch (const StreamReadError& e) {
            PyErr_SetString(PyExc_OSError, e.what());
        }
    });

    m.def("keys", &AllKeys, "Every plot key of the catalogue, then the link keys (Link.*).");

    py::class_<Recording>(m, "Recording", R"(A recorded navdata stream, read on demand.

Recording(path) opens the file; nothing of it is copied into memory. Each
method walks the file from its start, as kestrix_navdata does, with the
interpreter's lock released.)")
        .def(py::init<const std::string&>(), py::arg("path"))
        .def_property_readonly("path", &Recording::path)
        .def_property_readonly("closed", &Recording::closed)
        .def("close", &Recording::close, "Closes the file; further calls raise ValueError.")
        .def("info", &Recording::info, "The facts of `kestrix_navdata info --json`, as a dict.")
        .def("link", &Recording::link, "The link counts of `kestrix_navdata link --json`, as a dict.")
        .def("columns", &Recording::columns, py::arg("keys"), py::arg("start") = py::none(),
             py::arg("stop") = py::none(),
             R"(The csv of `keys` as numpy arrays: "time" and one float64 array per key.

start and stop are record indices (negative ones count from the end): the
rows of the packets from record `start` up to record `stop`, stop excluded.)")
        .def("find", &Recording::find, py::arg("condition"), py::arg("all") = false, py::arg("start") = 0,
             "[(record, time)] of the first record at or after `start` where the condition holds, "
             "or of every such record with all=True (as `kestrix_navdata find`).")
        .def("record", &Recording::record, py::arg("i"), "{key: value} of every plot field at record i.")
        .def("texts", &Recording::texts, py::arg("i"),
             "{\"Tab.edit\": text} of every field edit of the NavData window at record i.")
        .def("summary", &Recording::summary, py::arg("keys"),
             "One row of the fleet table: packets, records, duration, lost datagrams and "
             "KEY.min, KEY.max, KEY.mean of each key.")
        .def("__len__", &Recording::records)
        .def("__enter__", [](Recording& r) -> Recording& { return r; }, py::return_value_policy::reference)
        .def("__exit__", [](Recording& r, const py::args&) { r.close(); })
        .def("__repr__", [](const Recording& r) { return "kestrix.Recording(" + py::repr(py::str(r.path())).cast<std::string>() + ")"; });
}
