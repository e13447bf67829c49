// The real UDP sockets of the link.
//
// The AT socket is a QUdpSocket that only sends. The navdata socket is a plain
// POSIX UDP socket shared by two threads: its receiving thread only reads from
// it (poll + recv), the thread that owns it only sends on it and closes it
// after the receiving thread has ended. The kernel makes concurrent recv and
// sendto on one socket safe, so sends go out at once from the bound port 5554
// without waiting for the receiving thread. The receiving thread is stopped
// through a pipe and joined; nothing is handed across threads through the
// event loop, so every hand-over is visible to ThreadSanitizer.

#include "kestrix/link/link_transport.h"
#include "system_error.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace kestrix::link {

namespace {

// Socket receive buffer asked for: room for seconds of full navdata while the
// receiving thread is not scheduled.
constexpr int kReceiveBufferSize = 4 << 20;

bool toSockaddr(const QHostAddress& address, quint16 port, sockaddr_in* out, bool allowAny)
{
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    if (allowAny && (address == QHostAddress(QHostAddress::Any) ||
                     address == QHostAddress(QHostAddress::AnyIPv4))) {
        out->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    out->sin_addr.s_addr = htonl(address.toIPv4Address());
    return true;
}

// The link never goes through a proxy; asking the system for its proxy
// settings would only start a lookup thread for nothing.
void disableSystemProxyLookup()
{
    static std::once_flag once;
    std::call_once(once, [] { QNetworkProxyFactory::setUseSystemConfiguration(false); });
}

class UdpAtSocket final : public DatagramSocket {
public:
    explicit UdpAtSocket(const LinkConfig& config) : config_(config)
    {
        disableSystemProxyLookup();
        socket_.setProxy(QNetworkProxy::NoProxy);
    }

    bool bind(QString* reason) override
    {
        // No address sharing: a second program on port 5556 must make this fail.
        if (socket_.bind(config_.bindAddress, AtPort, QAbstractSocket::DontShareAddress))
            return true;
        if (reason)
            *reason = socket_.errorString();
        socket_.abort();
        return false;
    }
    bool isBound() const override { return socket_.state() == QAbstractSocket::BoundState; }
    qint64 sendTo(const QByteArray& datagram, quint16 port, QString* reason) override
    {
        const qint64 written = socket_.writeDatagram(datagram, config_.droneAddress, port);
        if (written < 0 && reason)
            *reason = socket_.errorString();
        return written;
    }
    // The AT socket is never read.
    void startReceiving(Receiver) override {}
    void stopReceiving() override {}
    void close() override { socket_.abort(); }
    QUdpSocket* udpSocket() override { return &socket_; }

private:
    LinkConfig config_;
    QUdpSocket socket_;
};

class UdpNavdataSocket final : public DatagramSocket {
public:
    explicit UdpNavdataSocket(const LinkConfig& config) : config_(config) {}
    ~UdpNavdataSocket() override
    {
        stopReceiving();
        close();
    }

    bool bind(QString* reason) override;
    bool isBound() const override { return fd_ >= 0; }
    qint64 sendTo(const QByteArray& datagram, quint16 port, QString* reason) override;
    void startReceiving(Receiver receiver) override;
    void stopReceiving() override;
    void close() override;
    int receiveBufferSize() const override { return receiveBuffer_; }

private:
    void readerLoop();
    void drain(char* buffer);

    LinkConfig config_;
    int fd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread reader_;
    Receiver receiver_; // set before the receiving thread starts, cleared after it ended
    int receiveBuffer_ = 0;
};

bool UdpNavdataSocket::bind(QString* reason)
{
    if (fd_ >= 0)
        return true;
    auto fail = [&](const QString& what, int err) {
        if (reason)
            *reason = QStringLiteral("%1: %2").arg(what, SystemErrorText(err));
        return false;
    };
    sockaddr_in local;
    if (!toSockaddr(config_.bindAddress, NavdataPort, &local, true))
        return fail(QStringLiteral("bind"), EAFNOSUPPORT);

    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return fail(QStringLiteral("socket"), errno);
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
    // Best effort: the kernel may cap the size (net.core.rmem_max).
    int size = kReceiveBufferSize;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // No SO_REUSEADDR: another program on port 5554 must make this fail.
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int err = errno;
        ::close(s);
        return fail(QStringLiteral("bind"), err);
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        const int err = errno;
        ::close(s);
        return fail(QStringLiteral("pipe"), err);
    }
    for (int p : pipeFds)
        ::fcntl(p, F_SETFD, FD_CLOEXEC);
    socklen_t len = sizeof size;
    receiveBuffer_ = ::getsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, &len) == 0 ? size : 0;
    fd_ = s;
    stopPipe_[0] = pipeFds[0];
    stopPipe_[1] = pipeFds[1];
    return true;
}

qint64 UdpNavdataSocket::sendTo(const QByteArray& datagram, quint16 port, QString* reason)
{
    sockaddr_in to;
    if (!toSockaddr(config_.droneAddress, port, &to, false)) {
        if (reason)
            *reason = QStringLiteral("not an IPv4 address");
        return -1;
    }
    ssize_t n;
    do {
        n = ::sendto(fd_, datagram.constData(), size_t(datagram.size()), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && reason)
        *reason = SystemErrorText(errno);
    return qint64(n);
}

void UdpNavdataSocket::startReceiving(Receiver receiver)
{
    if (fd_ < 0 || reader_.joinable())
        return;
    receiver_ = std::move(receiver);
    reader_ = std::thread([this] { readerLoop(); });
}

void UdpNavdataSocket::stopReceiving()
{
    if (!reader_.joinable())
        return;
    const char byte = 0;
    while (::write(stopPipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    reader_.join();
    // What arrived before the stop is still handed over.
    char buffer[kMaxDatagramSize];
    drain(buffer);
    receiver_ = {};
}

void UdpNavdataSocket::close()
{
    for (int* p : {&fd_, &stopPipe_[0], &stopPipe_[1]}) {
        if (*p >= 0)
            ::close(*p);
        *p = -1;
    }
}

void UdpNavdataSocket::readerLoop()
{
    char buffer[kMaxDatagramSize];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents & POLLNVAL)
            return;
        if (fds[0].revents != 0)
            drain(buffer);
    }
}

// Reads every datagram the socket holds now. A datagram longer than the
// buffer is still reported with its full length (MSG_TRUNC).
void UdpNavdataSocket::drain(char* buffer)
{
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, kMaxDatagramSize, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // EAGAIN: nothing left. Anything else is a pending socket error
            // (reading it clears it); try again at the next wake-up.
            return;
        }
        receiver_(buffer, qint64(n));
    }
}

class Udp final : public LinkTransport {
public:
    std::unique_ptr<DatagramSocket> makeAtSocket(const LinkConfig& config) override
    {
        return std::make_unique<UdpAtSocket>(config);
    }
    std::unique_ptr<DatagramSocket> makeNavdataSocket(const LinkConfig& config) override
    {
        return std::make_unique<UdpNavdataSocket>(config);
    }
};

} // namespace

LinkTransport& UdpTransport()
{
    static Udp transport;
    return transport;
}

} // namespace kestrix::link
