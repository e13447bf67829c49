// The link to the drone, as one object: the AT channel (port 5556), the
// navdata channel (port 5554), the probe and the watchdog timers (300 ms
// each), Start and Stop of the navdata stream with the wake datagram, the
// watchdog sent from the navdata socket every 100 datagrams, the re-wake of a
// silent drone, and the link counts. Windows are views bound to it.
//
// Threads: a DroneLink lives on the user-interface thread and every call and
// every signal happens there. Its sockets come from a LinkTransport (the real
// UDP one, or a stand-in in tests). The navdata channel's receiving thread
// only fills the channel's queue; `datagram` is emitted on the user-interface
// thread, one datagram at a time, in arrival order. The written waits of
// 100 ms (between the identity settings, before full navdata at Start, before
// reduced navdata at Stop) block the user-interface thread, as they always did.
//
// The link is "connected" once a probe datagram could be sent; a failed AT send
// loses it, and probing starts again.
#pragma once

#include "kestrix/link/at_channel.h"
#include "kestrix/link/link_config.h"
#include "kestrix/link/link_transport.h"
#include "kestrix/link/navdata_channel.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

namespace kestrix::link {

class NavdataWatch;

class DroneLink : public QObject {
    Q_OBJECT
public:
    // The channels' sockets come from `transport`, which must outlive the link.
    explicit DroneLink(const LinkConfig& config, LinkTransport& transport = UdpTransport(),
                       QObject* parent = nullptr);
    ~DroneLink() override;

    AtChannel* at() const { return at_; }                // the AT socket, port 5556
    NavdataChannel* navdata() const { return navdata_; } // the navdata socket, port 5554
    QTimer* probeTimer() const { return probe_; }        // 300 ms, until the link is up
    QTimer* watchdogTimer() const { return watchdog_; }  // 300 ms, once the link is up

    // The start-up: binds the AT socket and numbers from 0 again. False with
    // the reason (naming the port) when it cannot be bound.
    bool open(QString* error);
    // Starts the probe timer unless it runs.
    void startProbing();
    bool isConnected() const { return connected_; }

    // One probe tick: sends the probe; once it is sent, the link is
    // connected: probing stops, the watchdog starts, and the session,
    // application and profile ids follow 100 ms apart. A tick that fails
    // says nothing; the next one tries again.
    void probe();
    // One watchdog tick: the watchdog command; the counts while the
    // navdata socket is open.
    void watchdog();

    enum class StartResult { Started, CannotConnect };
    // Start: opens the navdata socket, waits 100 ms, asks for full navdata and
    // sends the wake datagram from the navdata socket. Throws
    // std::runtime_error when the socket cannot be opened or the wake
    // datagram cannot be sent.
    StartResult start();
    // Stop: sends the stop datagram to port 5556 from the navdata socket
    // (throws std::runtime_error when that fails), emits the counts, closes
    // the navdata socket (every datagram that had arrived is still handed
    // over), waits 100 ms and asks for reduced navdata.
    void stop();

    // After the owner has handled a datagram: `number` is its count since
    // Start (1 for the first). The counts are emitted at the first and every
    // 100th, and every 100th the receive watchdog goes out from the navdata
    // socket (a failed send is left to the next one).
    void datagramHandled(qint64 number);

    // Silence: the link follows `watch` (the live stream's): it reports its
    // silences as `silenceChanged` and, when the watch asks for it while the
    // navdata socket is open, asks for full navdata again and sends the wake
    // datagram again.
    void followSilence(NavdataWatch& watch);

    // Closes the navdata socket without handing anything more over and
    // stops both timers; nothing is emitted afterwards (the owner is going).
    void shutDown();

signals:
    void connected();
    void lost();
    // Every datagram the navdata socket received, on the user-interface thread.
    void datagram(const QByteArray& datagram);
    // The silence of the drone: began or lasts (`seconds` without navdata),
    // or ended (silent false).
    void silenceChanged(bool silent, int seconds);
    // The navdata socket's counts since the last Start.
    void counts(qint64 received, qint64 dropped, qint64 discarded);
    // Stop has closed the navdata socket.
    void streamStopped();

private:
    void linkLost();
    void emitCounts();
    void wakeAgain();

    AtChannel* at_;
    NavdataChannel* navdata_;
    QTimer* probe_;
    QTimer* watchdog_;
    bool connected_ = false;
};

} // namespace kestrix::link
