/*
 * Simulates a datagram link in memory for tests. FakeLink hands out Socket objects for the AT and
 * navdata ports, keeps a map from port to the socket bound there, and logs every datagram a bound
 * socket sends with its time since construction and both ports. Traffic the other way, from send()
 * or inject(), is delivered synchronously to the receiver registered on the target port. One mutex
 * guards the map, the log, the receivers and the failure switches that tests flip with
 * setSendsFail, setBindFails and setDroneSilent.
 */
#include "fake_link.h"

#include <cerrno>
#include <cstring>

namespace kestrix::test {

namespace {

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

// One of the tool's sockets on the fake link. Its receiver is called with the
// link's mutex held, so stopReceiving() (which takes it) returns only once no
// call is running.
class FakeLink::Socket final : public link::DatagramSocket {
public:
    Socket(FakeLink& link, quint16 port, bool navdata) : link_(link), port_(port), navdata_(navdata) {}
    ~Socket() override { close(); }

    // A socket that is already bound succeeds without touching the link; otherwise FakeLink::bind
    // decides, and it fails when another socket holds the port or the port is marked as failing.
    bool bind(QString* reason) override { return isBound() || link_.bind(this, reason); }
    bool isBound() const override
    {
        std::lock_guard lock(link_.mutex_);
        const auto it = link_.bound_.find(port_);
        // If a different Socket holds the same port, this one does not count as bound.
        return it != link_.bound_.end() && it->second == this;
    }
    qint64 sendTo(const QByteArray& datagram, quint16 port, QString* reason) override
    {
        return link_.sent(this, datagram, port, reason);
    }
    void startReceiving(Receiver receiver) override
    {
        std::lock_guard lock(link_.mutex_);
        // Only the navdata socket keeps its receiver; an AT socket drops it, so nothing is ever
        // delivered to an AT socket.
        if (navdata_)
            receiver_ = std::move(receiver);
    }
    void stopReceiving() override
    {
        std::lock_guard lock(link_.mutex_);
        receiver_ = {};
    }
    void close() override
    {
        // The receiver is cleared before the socket is unbound, so after close() no delivery
        // reaches this socket. Each of the two steps takes the mutex on its own.
        stopReceiving();
        link_.unbind(this);
    }
    // The navdata socket reports 4 << 20 bytes (4 MiB); the AT socket reports 0.
    int receiveBufferSize() const override { return navdata_ ? (4 << 20) : 0; }

    quint16 port() const { return port_; }
    // This member is public so FakeLink::send and navdataOpen can test it and call it directly.
    Receiver receiver_; // guarded by the link's mutex

private:
    FakeLink& link_;
    const quint16 port_;
    const bool navdata_;
};

FakeLink::FakeLink() : t0_(std::chrono::steady_clock::now()) {}

FakeLink::~FakeLink() = default;

std::unique_ptr<link::DatagramSocket> FakeLink::makeAtSocket(const link::LinkConfig&)
{
    return std::make_unique<Socket>(*this, link::AtPort, false);
}

std::unique_ptr<link::DatagramSocket> FakeLink::makeNavdataSocket(const link::LinkConfig&)
{
    return std::make_unique<Socket>(*this, link::NavdataPort, true);
}

bool FakeLink::bind(Socket* socket, QString* reason)
{
    std::lock_guard lock(mutex_);
    // A port listed in bindFails_ fails the same way as a port in use, with "bind: " and the
    // EADDRINUSE text.
    if (bindFails_.count(socket->port()) != 0 || bound_.count(socket->port()) != 0) {
        if (reason)
            *reason = QStringLiteral("bind: ") + systemError(EADDRINUSE);
        return false;
    }
    bound_[socket->port()] = socket;
    return true;
}

void FakeLink::unbind(Socket* socket)
{
    std::lock_guard lock(mutex_);
    const auto it = bound_.find(socket->port());
    // The entry is erased only if this socket owns it, so closing a socket whose bind failed
    // leaves the holder of the port bound.
    if (it != bound_.end() && it->second == socket)
        bound_.erase(it);
}

qint64 FakeLink::sent(const Socket* socket, const QByteArray& datagram, quint16 port, QString* reason)
{
    std::lock_guard lock(mutex_);
    const auto it = bound_.find(socket->port());
    // A send from an unbound or closed socket returns -1 with the EBADF text and is not logged.
    // This check runs first, so such a socket reports EBADF even while sends are set to fail.
    if (it == bound_.end() || it->second != socket) {
        if (reason)
            *reason = systemError(EBADF);
        return -1;
    }
    if (sendsFail_) {
        if (reason)
            *reason = systemError(ENETUNREACH);
        return -1;
    }
    // Each entry holds the milliseconds since construction, the destination port, the sender's
    // local port and the payload; Matching filters on the local port and the payload.
    received_.push_back({std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0_).count(),
                         port, socket->port(), datagram});
    return datagram.size();
}

std::vector<LinkDatagram> Matching(const std::vector<LinkDatagram>& all, quint16 localPort, const QByteArray& prefix)
{
    std::vector<LinkDatagram> out;
    for (const LinkDatagram& d : all) {
        // For example, passing link::AtPort with a prefix keeps only the datagrams sent from the
        // AT socket whose bytes start with that prefix, in the order they were sent.
        if (d.localPort == localPort && d.data.startsWith(prefix)) {
            out.push_back(d);
        }
    }
    return out;
}

std::vector<LinkDatagram> FakeLink::received() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so callers can iterate over it while sockets keep
    // sending.
    return received_;
}

std::vector<LinkDatagram> FakeLink::matching(quint16 localPort, const QByteArray& prefix) const
{
    // Filters a snapshot from received(), so the filtering itself runs without holding the mutex.
    return Matching(received(), localPort, prefix);
}

void FakeLink::clear()
{
    std::lock_guard lock(mutex_);
    received_.clear();
}

double FakeLink::nowMs() const
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0_).count();
}

bool FakeLink::send(quint16 /*fromPort*/, const QByteArray& data, const QString& /*toAddress*/, quint16 toPort)
{
    std::lock_guard lock(mutex_);
    // While silent, the datagram is dropped but the call still reports success.
    if (silent_)
        return true;
    // fromPort and toAddress are ignored; only toPort selects the socket. If no socket is bound
    // there or it has no receiver, the data is dropped and the call still returns true.
    const auto it = bound_.find(toPort);
    if (it != bound_.end() && it->second->receiver_)
        it->second->receiver_(data.constData(), data.size());
    return true;
}

bool FakeLink::inject(const QByteArray& datagram)
{
    // Unlike send, inject reports false when nothing would be delivered, because no navdata
    // receiver is registered or the link is silent.
    if (!navdataOpen() || silent_)
        return false;
    return send(link::NavdataPort, datagram, QString(), link::NavdataPort);
}

bool FakeLink::navdataOpen() const
{
    std::lock_guard lock(mutex_);
    const auto it = bound_.find(link::NavdataPort);
    return it != bound_.end() && it->second->receiver_;
}

void FakeLink::setSendsFail(bool fail)
{
    std::lock_guard lock(mutex_);
    sendsFail_ = fail;
}

void FakeLink::setBindFails(quint16 port, bool fail)
{
    std::lock_guard lock(mutex_);
    // A port stays failing until it is cleared with fail=false, and sockets already bound are not
    // affected.
    if (fail)
        bindFails_.insert(port);
    else
        bindFails_.erase(port);
}

void FakeLink::setDroneSilent(bool silent)
{
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

} // namespace kestrix::test
