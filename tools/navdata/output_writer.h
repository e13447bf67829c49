// The output of kestrix_navdata: written in large blocks, numbers as csv
// writes them, JSON by hand as it goes (output_writer.cpp says why).
#pragma once

#include "kestrix/csv_text.h"
#include "kestrix/find.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <span>
#include <string_view>

namespace kestrix {

// The output could not be written (a closed pipe, a full disk): the walk
// stops there.
struct OutputFailed {};

// Collects output in large blocks and hands each block to the stream whole.
class BlockWriter {
public:
    explicit BlockWriter(std::ostream& os, std::size_t capacity = std::size_t(1) << 20)
        : os_(os), buf_(std::make_unique_for_overwrite<char[]>(capacity)), cap_(capacity)
    {
    }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    void put(char c)
    {
        if (used_ == cap_)
            flush();
        buf_[used_++] = c;
    }
    void put(std::string_view s)
    {
        while (!s.empty()) {
            if (used_ == cap_)
                flush();
            const std::size_t n = std::min(cap_ - used_, s.size());
            std::memcpy(buf_.get() + used_, s.data(), n);
            used_ += n;
            s.remove_prefix(n);
        }
    }
    void number(double v)
    {
        if (cap_ - used_ < kCsvNumberRoom)
            flush();
        char* p = buf_.get() + used_;
        used_ = std::size_t(WriteCsvNumber(p, p + kCsvNumberRoom, v) - buf_.get());
    }
    void number(uint64_t v)
    {
        if (cap_ - used_ < kCsvNumberRoom)
            flush();
        char* p = buf_.get() + used_;
        used_ = std::size_t(std::to_chars(p, p + kCsvNumberRoom, v).ptr - buf_.get());
    }
    // Hands what is collected to the stream; throws OutputFailed when the
    // stream fails.
    void flush()
    {
        if (used_) {
            os_.write(buf_.get(), std::streamsize(used_));
            used_ = 0;
            if (!os_)
                throw OutputFailed{};
        }
    }

private:
    std::ostream& os_;
    std::unique_ptr<char[]> buf_;
    std::size_t cap_;
    std::size_t used_ = 0;
};

// A JSON string: quotes, backslash and control characters escaped; other
// bytes as they are.
void PutJsonString(BlockWriter& w, std::string_view text);

// A JSON number; null where JSON has no number (nan, inf).
inline void PutJsonNumber(BlockWriter& w, double v)
{
    if (std::isfinite(v))
        w.number(v);
    else
        w.put("null");
}

// "KEY": behind a comma unless it is the object's first.
inline void PutJsonKey(BlockWriter& w, std::string_view key, bool first = false)
{
    if (!first)
        w.put(',');
    w.put('"');
    w.put(key);
    w.put("\":");
}

// What find prints for `matches` of `condition` from record `from`:
// record,time rows, or with `json` one object (condition, from, all, count,
// matches) on one line.
void WriteFindMatches(BlockWriter& w, std::span<const FindMatch> matches, std::string_view condition, int32_t from,
                      bool all, bool json);

} // namespace kestrix
