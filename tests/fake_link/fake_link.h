// An in-process stand-in for the network under the link (a LinkTransport):
// the tool's sockets talk to it instead of UDP. It records every datagram the
// tool sends (to which port of the drone, from which port, when), lets a test
// hand the tool datagrams as the drone would, and has failure switches: sends
// fail (as with no route), a port cannot be bound (as when another program
// holds it), the drone's stream stays silent. Tests only: the program always
// runs on the real UDP sockets.
//
// Threads: the sockets are used on the thread that owns the link; a test may
// call send()/inject() and read what was sent from any thread. Received
// datagrams are handed to the tool's navdata socket on the caller's thread,
// which only queues them, as the real receiving thread does.
#pragma once

#include "kestrix/link/link_transport.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace kestrix::test {

// One datagram the tool sent, as the drone saw it.
struct LinkDatagram {
    double ms;          // steady clock, milliseconds since the fake link was made
    quint16 localPort;  // the drone's port it was sent to
    quint16 sourcePort; // the tool's port it left from
    QByteArray data;
};

// The datagrams of `all` sent to `localPort` whose bytes start with `prefix`.
std::vector<LinkDatagram> Matching(const std::vector<LinkDatagram>& all, quint16 localPort, const QByteArray& prefix);

class FakeLink final : public link::LinkTransport {
public:
    FakeLink();
    ~FakeLink() override;
    FakeLink(const FakeLink&) = delete;
    FakeLink& operator=(const FakeLink&) = delete;

    std::unique_ptr<link::DatagramSocket> makeAtSocket(const link::LinkConfig& config) override;
    std::unique_ptr<link::DatagramSocket> makeNavdataSocket(const link::LinkConfig& config) override;

    // ---- What the drone received from the tool.
    std::vector<LinkDatagram> received() const;
    // Those sent to the drone's `localPort` whose bytes start with `prefix`.
    std::vector<LinkDatagram> matching(quint16 localPort, const QByteArray& prefix = {}) const;
    void clear();
    double nowMs() const;

    // ---- The drone's side.
    // A datagram from the drone's `fromPort` to the tool's `toPort`: handed to
    // the tool's socket on that port when it is open and receiving, else lost
    // (as UDP loses it). Always true, as a UDP send is. (`toAddress` is where
    // the tool is; every datagram reaches it.)
    bool send(quint16 fromPort, const QByteArray& data, const QString& toAddress, quint16 toPort);
    // Navdata from the drone (5554 to 5554). False when it was lost.
    bool inject(const QByteArray& datagram);
    // Whether the tool's navdata socket is open and receiving.
    bool navdataOpen() const;

    // ---- Failure switches.
    // Every send of the tool fails with the system's "no route" reason.
    void setSendsFail(bool fail);
    // Binding the tool's `port` fails with "address in use".
    void setBindFails(quint16 port, bool fail);
    // The drone stays silent: inject() and send() lose every datagram.
    void setDroneSilent(bool silent);

    // For compatibility with the stand-in UDP drone of the socket tests.
    bool ok() const { return true; }
    QString error() const { return {}; }

private:
    class Socket;
    friend class Socket;

    bool bind(Socket* socket, QString* reason);
    void unbind(Socket* socket);
    qint64 sent(const Socket* socket, const QByteArray& datagram, quint16 port, QString* reason);

    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point t0_;
    std::vector<LinkDatagram> received_;
    std::map<quint16, Socket*> bound_;
    std::set<quint16> bindFails_;
    bool sendsFail_ = false;
    bool silent_ = false;
};

} // namespace kestrix::test
