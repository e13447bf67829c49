// The navdata channel hands datagrams from its socket (link_transport.h) to
// the user-interface thread. The socket's receiver runs on the socket's own
// thread and only queues; the user-interface thread is woken through a pipe
// and takes them from the queue. All coordination between the threads is the
// datagram queue's mutex, the wake-up pipe and the socket's stopReceiving();
// no object is handed across threads through the event loop, so every
// hand-over is visible to ThreadSanitizer.

#include "kestrix/link/navdata_channel.h"
#include "system_error.h"

#include "datagram_queue.h"

#include <QPointer>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kestrix::link {

namespace {

// One turn of the user-interface thread hands over at most this many
// datagrams, or stops once this much time has gone, whichever comes first;
// then the rest waits for the next turn of the event loop.
constexpr int kSliceDatagrams = 512;
constexpr std::chrono::microseconds kSliceTime{5000};

bool makePipe(int fds[2])
{
    if (::pipe(fds) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
        ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    }
    return true;
}

void writeByte(int fd)
{
    const char byte = 0;
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

void drainPipe(int fd)
{
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

} // namespace

struct NavdataChannel::Impl {
    NavdataChannel* q = nullptr;
    LinkConfig config;
    std::shared_ptr<const Handler> handler;
    // Wake-ups of the user-interface thread: one byte in this pipe per
    // pending wake-up, watched by a socket notifier of that thread. Nothing
    // but the byte crosses threads here; datagrams go through the queue.
    int wakePipe[2] = {-1, -1};
    QSocketNotifier* wakeNotifier = nullptr;

    std::unique_ptr<DatagramSocket> socket;
    bool bound() const { return socket->isBound(); }

    detail::DatagramQueue queue;
    // Cleared when the handler stops reception: the receiving thread then
    // discards what it reads instead of queueing it.
    std::atomic<bool> accepting{false};
    std::atomic<qint64> received{0};
    std::atomic<qint64> dropped{0};
    std::atomic<qint64> discarded{0};

    // User-interface thread only.
    bool stopped = false;  // the handler ended reception
    bool handling = false; // a handler call is running (guards nested event loops)
    bool closing = false;

    bool open(QString* error);
    void close(bool handleRest);
    void take(const char* data, qint64 length);
    void turn();
    bool handleOne(const QByteArray& datagram, bool* destroyed);
    void release();
    void stopReception();
};

bool NavdataChannel::Impl::open(QString* error)
{
    if (bound())
        return true;
    auto fail = [&](const QString& reason) {
        if (error)
            *error = QStringLiteral("Cannot open the navdata socket on %1 port %2: %3")
                         .arg(config.bindAddress.toString())
                         .arg(NavdataPort)
                         .arg(reason);
        return false;
    };
    if (closing)
        return fail(QStringLiteral("open: ") + SystemErrorText(EBUSY));
    if (!wakeNotifier)
        return fail(QStringLiteral("pipe: ") + SystemErrorText(EMFILE));
    QString reason;
    if (!socket->bind(&reason))
        return fail(reason);
    queue.reset();
    received = 0;
    dropped = 0;
    discarded = 0;
    stopped = false;
    accepting = true;
    socket->startReceiving([this](const char* data, qint64 length) { take(data, length); });
    return true;
}

void NavdataChannel::Impl::take(const char* data, qint64 length)
{
    if (length == 0 || length > kMaxDatagramSize) {
        dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!accepting.load(std::memory_order_relaxed)) {
        discarded.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Counted before it is queued, so the count is never behind what the
    // handler has seen.
    received.fetch_add(1, std::memory_order_relaxed);
    switch (queue.push(QByteArray(data, qsizetype(length)))) {
    case detail::DatagramQueue::PushResult::Full:
        received.fetch_sub(1, std::memory_order_relaxed);
        discarded.fetch_add(1, std::memory_order_relaxed);
        break;
    case detail::DatagramQueue::PushResult::QueuedNotify:
        writeByte(wakePipe[1]);
        break;
    case detail::DatagramQueue::PushResult::Queued:
        break;
    }
}

// Runs the handler on one datagram. False: reception is to stop. Sets
// `*destroyed` (and touches nothing more) when the handler destroyed the
// channel.
bool NavdataChannel::Impl::handleOne(const QByteArray& datagram, bool* destroyed)
{
    *destroyed = false;
    const std::shared_ptr<const Handler> h = handler; // survives a setHandler() inside the call
    if (!h || !*h)
        return true;
    const QPointer<NavdataChannel> guard(q);
    handling = true;
    bool ok = false;
    try {
        ok = (*h)(datagram);
    } catch (...) {
        // An error the handler did not absorb ends reception like a false.
        ok = false;
    }
    if (!guard) {
        *destroyed = true;
        return false;
    }
    handling = false;
    return ok;
}

void NavdataChannel::Impl::stopReception()
{
    stopped = true;
    accepting = false;
    discarded.fetch_add(qint64(queue.clear()), std::memory_order_relaxed);
    emit q->receptionStopped();
}

// One turn of the user-interface thread: hand over datagrams in arrival order
// until the queue is empty or the slice is used up, then let the event loop run.
void NavdataChannel::Impl::turn()
{
    // Empty the wake-up pipe before the queue forgets its pending wake-up, so
    // a wake-up written from then on is never swallowed here.
    drainPipe(wakePipe[0]);
    queue.beginTurn();
    // Woken from a nested event loop inside the handler: the running turn
    // carries on once the handler returns, so datagrams stay one at a time.
    if (handling)
        return;
    const auto start = std::chrono::steady_clock::now();
    QByteArray datagram;
    for (int n = 0; n < kSliceDatagrams; ++n) {
        if (!bound() || stopped || closing || !queue.pop(&datagram))
            break;
        bool destroyed = false;
        const bool ok = handleOne(datagram, &destroyed);
        if (destroyed)
            return;
        if (!ok) {
            stopReception();
            return;
        }
        if (std::chrono::steady_clock::now() - start >= kSliceTime)
            break;
    }
    if (bound() && !stopped && !closing && queue.endTurn())
        writeByte(wakePipe[1]); // the rest in a later turn of the event loop
}

void NavdataChannel::Impl::close(bool handleRest)
{
    if (!bound() || closing)
        return;
    closing = true;
    // What arrived before the close is still handed over.
    socket->stopReceiving();
    if (handleRest && !handling && !stopped) {
        QByteArray datagram;
        while (queue.pop(&datagram)) {
            bool destroyed = false;
            const bool ok = handleOne(datagram, &destroyed);
            if (destroyed)
                return; // the destructor has released everything
            if (!ok) {
                stopReception();
                break;
            }
        }
    }
    release();
}

// Closes the sockets and forgets the backlog (left over after a close from
// inside the handler or by the destructor). The receiving thread has ended.
void NavdataChannel::Impl::release()
{
    discarded.fetch_add(qint64(queue.clear()), std::memory_order_relaxed);
    accepting = false;
    socket->close();
    closing = false;
}

NavdataChannel::NavdataChannel(const LinkConfig& config, QObject* parent)
    : NavdataChannel(config, UdpTransport(), parent)
{
}

NavdataChannel::NavdataChannel(const LinkConfig& config, LinkTransport& transport, QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>())
{
    d->q = this;
    d->config = config;
    d->socket = transport.makeNavdataSocket(config);
    if (makePipe(d->wakePipe)) {
        d->wakeNotifier = new QSocketNotifier(d->wakePipe[0], QSocketNotifier::Read, this);
        connect(d->wakeNotifier, &QSocketNotifier::activated, this, [impl = d.get()] { impl->turn(); });
    }
}

NavdataChannel::~NavdataChannel()
{
    // The owner is going away: nothing more is handed to its handler. (When
    // the handler destroys the channel during close(), the receiving thread
    // has already ended.)
    if (d->closing)
        d->release();
    else
        d->close(false);
    d->socket.reset();
    delete d->wakeNotifier;
    for (int p : d->wakePipe)
        if (p >= 0)
            ::close(p);
}

void NavdataChannel::setHandler(Handler handler)
{
    d->handler = std::make_shared<const Handler>(std::move(handler));
}

bool NavdataChannel::open(QString* error)
{
    return d->open(error);
}

bool NavdataChannel::isOpen() const
{
    return d->bound();
}

void NavdataChannel::close()
{
    d->close(true);
}

bool NavdataChannel::sendTo(const QByteArray& datagram, quint16 port, QString* error)
{
    if (!d->bound() && !d->open(error))
        return false;
    QString reason;
    const qint64 n = d->socket->sendTo(datagram, port, &reason);
    if (n == datagram.size())
        return true;
    if (error) {
        *error = n < 0 ? QStringLiteral("Cannot send to %1 port %2: %3")
                             .arg(d->config.droneAddress.toString())
                             .arg(port)
                             .arg(reason)
                       : QStringLiteral("Cannot send to %1 port %2: only %3 of %4 bytes sent")
                             .arg(d->config.droneAddress.toString())
                             .arg(port)
                             .arg(n)
                             .arg(datagram.size());
    }
    return false;
}

qint64 NavdataChannel::receivedCount() const
{
    return d->received.load();
}

qint64 NavdataChannel::droppedCount() const
{
    return d->dropped.load();
}

qint64 NavdataChannel::discardedCount() const
{
    return d->discarded.load();
}

int NavdataChannel::peakQueueLength() const
{
    return d->queue.peak();
}

int NavdataChannel::queueLength() const
{
    return d->queue.size();
}

int NavdataChannel::receiveBufferSize() const
{
    return d->socket->receiveBufferSize();
}

} // namespace kestrix::link
