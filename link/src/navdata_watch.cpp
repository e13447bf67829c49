/*
 * Counts the live link from each datagram's packet number and time, and watches for silence.
 * timer_ runs check(), which ages the rate and starts, reports and repeats a silence. zeroRate_
 * fires once when the rate's fall to 0, a second after the last datagram, would come before the
 * next check. datagram() records the arrival and the count, and can only end a silence.
 */
#include "kestrix/link/navdata_watch.h"

#include <cmath>

namespace kestrix::link {

NavdataWatch::NavdataWatch(QObject* parent, std::chrono::milliseconds silenceAfter)
    : QObject(parent), silenceAfter_(silenceAfter)
{
    clock_.start();
    // A tenth of the silence, so that it is seen within 10 % of its length.
    timer_.setInterval(std::max<int>(10, int(silenceAfter.count() / 10)));
    connect(&timer_, &QTimer::timeout, this, &NavdataWatch::check);
    zeroRate_.setSingleShot(true);
    zeroRate_.setTimerType(Qt::PreciseTimer);
    connect(&zeroRate_, &QTimer::timeout, this, &NavdataWatch::age);
    times_.recordMask = 0;
}

void NavdataWatch::start()
{
    watching_ = true;
    counter_.reset();
    endSilence();
    lastArrival_ = now();
    if (!timer_.isActive())
        timer_.start();
}

void NavdataWatch::stop()
{
    watching_ = false;
    timer_.stop();
    zeroRate_.stop();
    endSilence();
}

void NavdataWatch::datagram(const QByteArray& bytes)
{
    const double t = now();
    lastArrival_ = t;
    const ByteSpan span(reinterpret_cast<const uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    // A datagram without a readable packet number is not counted, but it still ends a silence.
    if (const std::optional<uint32_t> number = PacketNumberFrom(span, 0)) {
        // The decode finds the packet the number was read from.
        times_.recordTime = 0;
        DecodeNavdataPacket(span, 0, times_);
        // Because recordTime is reset to 0 first, recordTime > 0 means this datagram's decode set
        // it.
        counter_.add(*number, LinkTime(times_, times_.recordTime > 0, counter_.lastSeconds()));
    }
    if (silent_)
        endSilence();
}

int NavdataWatch::silentSeconds() const
{
    // E.g. 2.7 s since the last arrival gives 2.
    return int(std::floor(now() - lastArrival_));
}

void NavdataWatch::reset()
{
    counter_.reset();
}

void NavdataWatch::endSilence()
{
    if (!silent_)
        return;
    silent_ = false;
    emit silenceChanged(false);
}

void NavdataWatch::age()
{
    if (!watching_ || counter_.summary().packets == 0)
        return;
    const double quiet = now() - lastArrival_;
    // While datagrams flow, each one sets the rate.
    if (quiet * 1000.0 < double(timer_.interval()))
        return;
    const double before = counter_.values().rate;
    // E.g. with the last packet at 12.0 s and 0.4 s of quiet, the counter ages to 12.4 s.
    counter_.age(counter_.lastSeconds() + quiet);
    if (counter_.values().rate != before)
        emit countsAged();
    // The last packets leave the second between two checks: the rate's
    // fall to 0 is not left to the next one.
    const double rest = 1.0 - quiet;
    if (counter_.values().rate > 0 && rest * 1000.0 < double(timer_.interval()) && !zeroRate_.isActive())
        zeroRate_.start(int(std::ceil(rest * 1000.0)) + 1);
}

void NavdataWatch::check()
{
    if (!watching_)
        return;
    age();
    const double t = now();
    const double quiet = t - lastArrival_;
    if (!silent_) {
        if (quiet * 1000.0 < double(silenceAfter_.count()))
            return;
        silent_ = true;
        counter_.addSilence(counter_.lastSeconds() + quiet);
        emit countsAged();
        lastWake_ = t;
        // The count is at least 1, since silenceAfter may be under a second.
        lastReported_ = std::max(1, int(std::floor(quiet)));
        emit silenceChanged(true);
        emit silentFor(lastReported_);
        emit wakeDue();
        return;
    }
    const int seconds = std::max(1, int(std::floor(quiet)));
    // Only a change in the whole-second count is reported, so silentFor comes at most once a
    // second.
    if (seconds != lastReported_) {
        lastReported_ = seconds;
        emit silentFor(seconds);
    }
    // Wakes repeat every silenceAfter, counted from the last wake.
    if ((t - lastWake_) * 1000.0 >= double(silenceAfter_.count())) {
        lastWake_ = t;
        emit wakeDue();
    }
}

} // namespace kestrix::link
