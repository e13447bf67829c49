/*
 * Joins the AT channel and the navdata channel into one drone link. A probe timer retries until a
 * probe datagram goes out, then marks the link connected, starts the watchdog and sends the
 * session, application and profile ids. The watchdog keeps sending the watchdog command and
 * reports the navdata counts while the navdata socket is open. start() opens the navdata socket,
 * asks for full navdata and wakes the stream. stop() sends the stop datagram, closes the socket
 * and asks for demo navdata again.
 */
#include "kestrix/link/drone_link.h"

#include "kestrix/at_commands.h"
#include "kestrix/link/navdata_watch.h"

#include <QThread>

#include <stdexcept>
#include <string>

namespace kestrix::link {

namespace {

constexpr int kTimerInterval = 300; // ms, the probe and the watchdog

QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

QByteArray wakeDatagram()
{
    // A one-byte datagram holding at::kWakeByte, sent to the navdata port by start() and
    // wakeAgain().
    return QByteArray(1, char(at::kWakeByte));
}

} // namespace

DroneLink::DroneLink(const LinkConfig& config, LinkTransport& transport, QObject* parent)
    : QObject(parent),
      at_(new AtChannel(config, transport, this)),
      navdata_(new NavdataChannel(config, transport, this)),
      probe_(new QTimer(this)),
      watchdog_(new QTimer(this))
{
    probe_->setInterval(kTimerInterval);
    watchdog_->setInterval(kTimerInterval);
    connect(probe_, &QTimer::timeout, this, &DroneLink::probe);
    connect(watchdog_, &QTimer::timeout, this, &DroneLink::watchdog);
    // Any failed numbered AT send, the watchdog's included, marks the link lost and restarts
    // probing.
    connect(at_, &AtChannel::sendFailed, this, &DroneLink::linkLost);
    // Re-emits each navdata datagram; returning true keeps reception going.
    navdata_->setHandler([this](const QByteArray& d) {
        emit datagram(d);
        return true;
    });
}

DroneLink::~DroneLink()
{
    shutDown();
}

void DroneLink::shutDown()
{
    probe_->stop();
    watchdog_->stop();
    // Cleared before close(): close() still hands the queued datagrams to the handler, and without
    // one they are taken and ignored.
    navdata_->setHandler({});
    navdata_->close();
}

bool DroneLink::open(QString* error)
{
    if (!at_->open(error)) {
        return false;
    }
    // Every successful open() restarts AT numbering at 0, even when the socket was already bound.
    at_->sequence().set(0);
    return true;
}

void DroneLink::startProbing()
{
    // The guard keeps a second lost link from restarting the probe's interval.
    if (!probe_->isActive()) {
        probe_->start();
    }
}

void DroneLink::linkLost()
{
    connected_ = false;
    emit lost();
    startProbing();
}

void DroneLink::probe()
{
    try {
        if (!at_->isOpen()) {
            QString error;
            if (!at_->open(&error)) {
                return;
            }
        }
        if (!at_->sendDirect(bytes(at::kProbe))) {
            return;
        }
        // Reached only after the probe went out. The id commands follow 100 ms apart, and the
        // sleeps block this thread for 200 ms.
        probe_->stop();
        connected_ = true;
        emit connected();
        if (!watchdog_->isActive()) {
            watchdog_->start();
        }
        at_->SendAtCommand(at::kSessionId);
        QThread::msleep(100);
        at_->SendAtCommand(at::kApplicationId);
        QThread::msleep(100);
        at_->SendAtCommand(at::kProfileId);
    } catch (...) {
        // A probe tick never reports; the next tick tries again.
    }
}

void DroneLink::watchdog()
{
    at_->SendAtCommand(at::kWatchdog);
    // Between stop() and the next start() no counts are reported.
    if (navdata_->isOpen()) {
        emitCounts();
    }
}

void DroneLink::emitCounts()
{
    emit counts(navdata_->receivedCount(), navdata_->droppedCount(), navdata_->discardedCount());
}

DroneLink::StartResult DroneLink::start()
{
    // The navdata socket.
    QString error;
    // A bind failure is thrown; only an exception while asking for full navdata becomes
    // CannotConnect.
    if (!navdata_->open(&error)) {
        throw std::runtime_error(error.toStdString());
    }
    // Full navdata.
    try {
        QThread::msleep(100);
        at_->SendWithConfigIds(at::kNavdataDemoFalse);
    } catch (...) {
        return StartResult::CannotConnect;
    }
    // Wake the stream.
    if (!navdata_->sendTo(wakeDatagram(), NavdataPort, &error)) {
        throw std::runtime_error(error.toStdString());
    }
    return StartResult::Started;
}

void DroneLink::stop()
{
    QString error;
    // The stop datagram leaves from the navdata socket, port 5554, for the drone's AT port.
    if (!navdata_->sendTo(bytes(at::kStopFirst), AtPort, &error)) {
        throw std::runtime_error(error.toStdString());
    }
    emitCounts();
    navdata_->close();
    emit streamStopped();
    QThread::msleep(100);
    at_->SendWithConfigIds(at::kNavdataDemoTrue);
}

void DroneLink::datagramHandled(qint64 number)
{
    // Counts go out for datagram 1 and every hundredth; the watchdog datagram goes out for 100,
    // 200 and so on, but not for 1.
    if (number == 1 || number % 100 == 0) {
        emitCounts();
    }
    if (number % 100 == 0) {
        // A failed watchdog send is left to the next one; reception goes on.
        navdata_->sendTo(bytes(at::ReceiveWatchdogDatagram(at_->sequence())), AtPort);
    }
}

void DroneLink::followSilence(NavdataWatch& watch)
{
    // A silence's start is reported as 1 second; silentFor then carries the growing count through
    // the same signal.
    connect(&watch, &NavdataWatch::silenceChanged, this, [this](bool silent) { emit silenceChanged(silent, 1); });
    connect(&watch, &NavdataWatch::silentFor, this, [this](int seconds) { emit silenceChanged(true, seconds); });
    connect(&watch, &NavdataWatch::wakeDue, this, &DroneLink::wakeAgain);
}

void DroneLink::wakeAgain()
{
    // sendTo() would reopen a closed socket, so a wake after stop() is skipped.
    if (!navdata_->isOpen()) {
        return;
    }
    at_->SendWithConfigIds(at::kNavdataDemoFalse);
    navdata_->sendTo(wakeDatagram(), NavdataPort);
}

} // namespace kestrix::link
