/*
 * Sends AT command datagrams to the drone's AT port from a socket that a LinkTransport makes and
 * that is bound to the local AT port. Every send goes through send(), which binds on demand,
 * treats anything short of the whole datagram as failure, and emits sent() only on success.
 * SendAtCommand and SendWithConfigIds build numbered datagrams from sequence_ and report failure
 * only through sendFailed().
 */
#include "kestrix/link/at_channel.h"


namespace kestrix::link {

namespace {

// The size is passed in, so embedded zero bytes are copied too.
QByteArray toDatagram(const std::string& text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

AtChannel::AtChannel(const LinkConfig& config, QObject* parent) : AtChannel(config, UdpTransport(), parent) {}

AtChannel::AtChannel(const LinkConfig& config, LinkTransport& transport, QObject* parent)
    : QObject(parent), config_(config), socket_(transport.makeAtSocket(config))
{
}

AtChannel::~AtChannel() = default;

bool AtChannel::open(QString* error)
{
    // The socket is bound at most once; a second open() leaves it as it is.
    if (isOpen())
        return true;
    QString reason;
    if (!socket_->bind(&reason)) {
        if (error)
            *error = QStringLiteral("Cannot bind the AT socket to %1 port %2: %3")
                         .arg(config_.bindAddress.toString())
                         .arg(AtPort)
                         .arg(reason);
        return false;
    }
    return true;
}

bool AtChannel::isOpen() const
{
    return socket_->isBound();
}

void AtChannel::SendAtCommand(std::string_view templ)
{
    // No error text is collected here: the owner learns of a failure only through sendFailed().
    if (!send(toDatagram(at::NumberedDatagram(templ, sequence_)), nullptr))
        emit sendFailed();
}

void AtChannel::SendWithConfigIds(std::string_view second)
{
    if (!send(toDatagram(at::ConfigIdsDatagram(second, sequence_)), nullptr))
        emit sendFailed();
}

bool AtChannel::sendDirect(const QByteArray& datagram, QString* error)
{
    return send(datagram, error);
}

bool AtChannel::send(const QByteArray& datagram, QString* error)
{
    // An unbound socket would send from a random port; the drone expects 5556.
    if (!isOpen() && !open(error))
        return false;
    QString reason;
    const qint64 written = socket_->sendTo(datagram, AtPort, &reason);
    // A short write fails just as -1 does, with its own message, e.g. "only 20 of 24 bytes sent".
    if (written != datagram.size()) {
        if (error) {
            *error = written < 0
                         ? QStringLiteral("Cannot send to %1 port %2: %3")
                               .arg(config_.droneAddress.toString())
                               .arg(AtPort)
                               .arg(reason)
                         : QStringLiteral("Cannot send to %1 port %2: only %3 of %4 bytes sent")
                               .arg(config_.droneAddress.toString())
                               .arg(AtPort)
                               .arg(written)
                               .arg(datagram.size());
        }
        return false;
    }
    emit sent(datagram);
    return true;
}

} // namespace kestrix::link
