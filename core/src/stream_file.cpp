#include "kestrix/stream_file.h"

#include "kestrix/message_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace kestrix {

namespace {

// Bytes per read(): large enough that system calls cost nothing, small enough
// that a cancel is seen within a few milliseconds.
constexpr std::size_t kReadChunk = std::size_t(16) << 20;
// First reservation for a source whose size is not known up front.
constexpr std::size_t kUnknownSizeStart = std::size_t(1) << 20;

std::size_t MappingLength(std::size_t bytes)
{
    static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    return (std::max<std::size_t>(bytes, 1) + page - 1) / page * page;
}

// Anonymous read-write memory in plain pages. Huge pages (MADV_HUGEPAGE) were
// measured and left out: on the virtual machines this runs on, free 2 MB
// blocks are handed back to the host, and faulting them in again made a
// 380 MB load take 0.9 s instead of 0.22 s.
uint8_t* MapAnonymous(std::size_t length)
{
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

// Faults in the pages of [p, p + length) before read() fills them: the kernel
// then takes them in one pass instead of one page fault at a time during the
// copy (a 380 MB load: 0.15 s instead of 0.21 s). Advice only; kernels without
// it fault the pages in during the read as before.
void PrepareForWriting([[maybe_unused]] uint8_t* p, [[maybe_unused]] std::size_t length)
{
#ifdef MADV_POPULATE_WRITE
    madvise(p, length, MADV_POPULATE_WRITE);
#endif
}

std::string SystemReason(int e)
{
    return std::generic_category().message(e);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

StreamBuffer::~StreamBuffer()
{
    reset();
}

StreamBuffer::StreamBuffer(StreamBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0))
{
}

StreamBuffer& StreamBuffer::operator=(StreamBuffer&& other) noexcept
{
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

void StreamBuffer::reset() noexcept
{
    if (data_)
        munmap(data_, mapped_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

bool StreamBuffer::reserve(std::size_t bytes) noexcept
{
    if (bytes <= mapped_)
        return true;
    const std::size_t length = MappingLength(bytes);
    if (!data_) {
        data_ = MapAnonymous(length);
        mapped_ = data_ ? length : 0;
        return data_ != nullptr;
    }
#ifdef MREMAP_MAYMOVE
    // Grows in place or moves the pages themselves: no copy, no second buffer.
    void* p = mremap(data_, mapped_, length, MREMAP_MAYMOVE);
    if (p == MAP_FAILED)
        return false;
    data_ = static_cast<uint8_t*>(p);
#else
    uint8_t* p = MapAnonymous(length);
    if (!p)
        return false;
    std::memcpy(p, data_, size_);
    munmap(data_, mapped_);
    data_ = p;
#endif
    mapped_ = length;
    return true;
}

StreamBuffer StreamBuffer::CopyOf(ByteSpan bytes)
{
    StreamBuffer b;
    if (bytes.empty())
        return b;
    if (!b.reserve(bytes.size()))
        throw std::bad_alloc();
    std::memcpy(b.data_, bytes.data(), bytes.size());
    b.size_ = bytes.size();
    return b;
}

bool ReadStreamFile(const std::string& path, StreamBuffer& out, std::string& error,
                    const std::atomic<bool>* cancel)
{
    const std::size_t limit = std::size_t(kMaxStreamSize);
    out.reset();
    error.clear();
    auto fail = [&](std::string message) {
        out.reset();
        error = std::move(message);
        return false;
    };
    auto failWith = [&](int e) { return fail("cannot read " + QuotedForMessage(path) + ": " + SystemReason(e)); };
    auto tooLarge = [&](const std::string& size) {
        return fail(QuotedForMessage(path) + " is too large" + size + "; the largest stream supported is "
                    + std::to_string(kMaxStreamSize) + " bytes");
    };

    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return failWith(errno);
    const FileDescriptor file(fd);

    struct stat st {};
    if (fstat(fd, &st) != 0)
        return failWith(errno);
    if (S_ISDIR(st.st_mode))
        return failWith(EISDIR);

    std::size_t capacity = kUnknownSizeStart;
    if (S_ISREG(st.st_mode)) {
        // Refuse from the size alone, before reading a byte.
        if (uint64_t(st.st_size) > limit)
            return tooLarge(" (" + std::to_string(uint64_t(st.st_size)) + " bytes)");
        // + 1: the end of the file is seen without growing the buffer.
        capacity = std::size_t(st.st_size) + 1;
#ifdef POSIX_FADV_SEQUENTIAL
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); // larger read-ahead from disk
#endif
    }
    if (!out.reserve(capacity))
        return failWith(ENOMEM);

    std::size_t used = 0;
    std::size_t prepared = 0; // bytes from the start already faulted in, whole pages
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return fail("reading " + QuotedForMessage(path) + " was cancelled");
        if (used > limit)
            return tooLarge(""); // grew past the limit while read: its size is unknown
        if (used == out.mapped_) {
            const std::size_t grown = std::min(std::max(used * 2, used + kUnknownSizeStart), limit + 1);
            if (!out.reserve(grown))
                return failWith(ENOMEM);
        }
        // At most one byte past the limit: enough to know the source is too large.
        const std::size_t want = std::min({kReadChunk, out.mapped_ - used, limit + 1 - used});
        if (used + want > prepared) {
            const std::size_t end = std::min(MappingLength(used + want), out.mapped_);
            PrepareForWriting(out.data_ + prepared, end - prepared);
            prepared = end;
        }
        const ssize_t n = read(fd, out.data_ + used, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failWith(errno);
        }
        if (n == 0)
            break;
        used += std::size_t(n);
    }
    out.size_ = used;
    return true;
}

} // namespace kestrix
