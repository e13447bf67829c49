// The network below the link's channels: the one seam between the link and
// the sockets. The AT channel and the navdata channel take their sockets from
// a LinkTransport; UdpTransport() gives the real UDP sockets, and tests hand
// in an in-process stand-in (with failure switches) instead, so that nothing
// above the channels can tell the difference.
//
// Threads: a DatagramSocket is created, bound, sent on and closed on one
// thread (the user-interface thread). Its receiver is called on a thread of
// the socket's choosing (the real navdata socket: its own receiving thread),
// never after stopReceiving() has returned.
#pragma once

#include "kestrix/link/link_config.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QUdpSocket;

namespace kestrix::link {

class DatagramSocket {
public:
    // One datagram received: `length` is its true size, which may exceed the
    // `kMaxDatagramSize` bytes `data` then holds (an oversized datagram is
    // recognised, never handed on cut short). Must be safe from any thread.
    using Receiver = std::function<void(const char* data, qint64 length)>;

    virtual ~DatagramSocket() = default;

    // Binds the socket's local address and port. False with the system's
    // reason (naming the failing step where there are several).
    virtual bool bind(QString* reason) = 0;
    virtual bool isBound() const = 0;
    // Sends `datagram` to the drone's `port` from the bound port. Returns the
    // bytes sent, -1 with the system's reason on failure.
    virtual qint64 sendTo(const QByteArray& datagram, quint16 port, QString* reason) = 0;
    // Starts handing every datagram that arrives to `receiver`.
    virtual void startReceiving(Receiver receiver) = 0;
    // Stops receiving. Every datagram that had arrived is handed to the
    // receiver before this returns; none is handed afterwards.
    virtual void stopReceiving() = 0;
    // Unbinds (after stopReceiving()).
    virtual void close() = 0;
    // The receive buffer as the system reports it (0 when unknown).
    virtual int receiveBufferSize() const { return 0; }
    // The Qt socket underneath, when there is one (the real AT socket).
    virtual QUdpSocket* udpSocket() { return nullptr; }
};

class LinkTransport {
public:
    virtual ~LinkTransport() = default;
    // The AT socket: bindAddress:5556, sends only.
    virtual std::unique_ptr<DatagramSocket> makeAtSocket(const LinkConfig& config) = 0;
    // The navdata socket: bindAddress:5554, sends and receives.
    virtual std::unique_ptr<DatagramSocket> makeNavdataSocket(const LinkConfig& config) = 0;
};

// The real UDP sockets (one for the whole program; it holds no state).
LinkTransport& UdpTransport();

} // namespace kestrix::link
