// The link as one object, without a window: probing and the identity
// settings, the watchdog, a lost link, Start and Stop with their waits and
// datagrams, the per-datagram watchdog, the counts and the re-wake of a silent
// drone. On the in-process fake link, with its failure switches; no ports.
#include "kestrix/link/drone_link.h"

#include "kestrix/at_commands.h"
#include "kestrix/link/navdata_watch.h"
#include "kestrix/packet_builder.h"

#include "fake_link.h"
#include "suite_main.h"

#include <QSignalSpy>
#include <QtTest>

#include <stdexcept>

using namespace kestrix;
using kestrix::link::DroneLink;
using kestrix::test::FakeLink;
using kestrix::test::LinkDatagram;
using namespace std::chrono_literals;

namespace {

QByteArray Bytes(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

QByteArray Numbered(std::string_view templ, int32_t after)
{
    at::AtSequence seq;
    seq.set(after);
    return Bytes(at::NumberedDatagram(templ, seq));
}

QByteArray WithConfigIds(std::string_view second, int32_t after)
{
    at::AtSequence seq;
    seq.set(after);
    return Bytes(at::ConfigIdsDatagram(second, seq));
}

QByteArray Packet(uint32_t number)
{
    const std::vector<uint8_t> p = PacketBuilder(0, number).checksum().take();
    return QByteArray(reinterpret_cast<const char*>(p.data()), qsizetype(p.size()));
}

link::LinkConfig Config()
{
    link::LinkConfig c;
    c.droneAddress = QHostAddress(QStringLiteral("127.0.0.2"));
    c.bindAddress = QHostAddress(QStringLiteral("127.0.0.1"));
    return c;
}

} // namespace

class TestDroneLink : public QObject {
    Q_OBJECT

    // A link on `fake` that is up, with the probe and identity settings
    // forgotten and the watchdog stopped: what follows comes from the test.
    static void connectLink(DroneLink& l, FakeLink& fake)
    {
        QString error;
        QVERIFY2(l.open(&error), qPrintable(error));
        l.startProbing();
        QTRY_VERIFY_WITH_TIMEOUT(l.isConnected(), 2000);
        l.watchdogTimer()->stop();
        fake.clear();
    }

private slots:
    // The probe goes out once the AT socket is bound; the link is then up:
    // probing stops, the watchdog runs, and the three identity settings
    // follow the probe, numbered from 1, each 100 ms after the one before.
    void probeBringsTheLinkUp()
    {
        FakeLink fake;
        DroneLink l(Config(), fake);
        QCOMPARE(l.probeTimer()->interval(), 300);
        QCOMPARE(l.watchdogTimer()->interval(), 300);
        QSignalSpy up(&l, &DroneLink::connected);
        QString error;
        QVERIFY2(l.open(&error), qPrintable(error));
        QVERIFY(!l.probeTimer()->isActive());
        l.startProbing();
        QVERIFY(l.probeTimer()->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(up.count(), 1, 2000);
        QVERIFY(l.isConnected());
        QVERIFY(!l.probeTimer()->isActive());
        QVERIFY(l.watchdogTimer()->isActive());

        const std::vector<LinkDatagram> sent = fake.matching(link::AtPort);
        QVERIFY(sent.size() >= 4);
        const QByteArray expected[] = {QByteArray(at::kProbe.data(), qsizetype(at::kProbe.size())),
                                       Numbered(at::kSessionId, 0), Numbered(at::kApplicationId, 1),
                                       Numbered(at::kProfileId, 2)};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(sent[i].data, expected[i]);
            QCOMPARE(sent[i].sourcePort, link::AtPort);
        }
        QVERIFY2(sent[2].ms - sent[1].ms >= 95, qPrintable(QString::number(sent[2].ms - sent[1].ms)));
        QVERIFY2(sent[3].ms - sent[2].ms >= 95, qPrintable(QString::number(sent[3].ms - sent[2].ms)));
        // Then the watchdog, every 300 ms.
        QTRY_VERIFY_WITH_TIMEOUT(fake.matching(link::AtPort, "AT*COMWDG=4\r").size() == 1, 2000);
    }

    // While nothing can be sent the probe keeps trying quietly; the link comes
    // up at the first probe that goes out.
    void probeRetriesUntilASendSucceeds()
    {
        FakeLink fake;
        fake.setSendsFail(true);
        DroneLink l(Config(), fake);
        QSignalSpy up(&l, &DroneLink::connected);
        QSignalSpy lost(&l, &DroneLink::lost);
        QString error;
        QVERIFY(l.open(&error));
        l.startProbing();
        QTest::qWait(700);
        QCOMPARE(up.count(), 0);
        QCOMPARE(lost.count(), 0);
        QVERIFY(l.probeTimer()->isActive());
        QVERIFY(fake.received().empty());
        fake.setSendsFail(false);
        QTRY_COMPARE_WITH_TIMEOUT(up.count(), 1, 2000);
    }

    // The AT socket's port taken: the start-up fails, naming the port.
    void openFailsWhenThePortIsTaken()
    {
        FakeLink fake;
        fake.setBindFails(link::AtPort, true);
        DroneLink l(Config(), fake);
        QString error;
        QVERIFY(!l.open(&error));
        QVERIFY2(error.contains(QStringLiteral("5556")), qPrintable(error));
        // A second link on the same network cannot take the port either.
        fake.setBindFails(link::AtPort, false);
        QVERIFY2(l.open(&error), qPrintable(error));
        DroneLink second(Config(), fake);
        QVERIFY(!second.open(&error));
    }

    // A failed AT send loses the link: `lost`, and probing starts again; the
    // watchdog keeps trying.
    void failedSendLosesTheLink()
    {
        FakeLink fake;
        DroneLink l(Config(), fake);
        connectLink(l, fake);
        QSignalSpy lost(&l, &DroneLink::lost);
        fake.setSendsFail(true);
        l.watchdog();
        QCOMPARE(lost.count(), 1);
        QVERIFY(!l.isConnected());
        QVERIFY(l.probeTimer()->isActive());
        fake.setSendsFail(false);
        QTRY_VERIFY_WITH_TIMEOUT(l.isConnected(), 2000);
    }

    // Start: the navdata socket opens, full navdata 100 ms later, then the
    // wake datagram from port 5554 to the drone's 5554. Every datagram the
    // drone sends then comes out of `datagram`, in order. Stop: the stop
    // datagram from 5554 to 5556, the counts, the socket closed, and 100 ms
    // later reduced navdata.
    void startStreamsAndStopEnds()
    {
        FakeLink fake;
        DroneLink l(Config(), fake);
        connectLink(l, fake);
        QSignalSpy datagrams(&l, &DroneLink::datagram);
        QSignalSpy counts(&l, &DroneLink::counts);
        QSignalSpy stopped(&l, &DroneLink::streamStopped);

        const int32_t n = l.at()->sequence().value();
        const double before = fake.nowMs();
        QVERIFY(!fake.inject(Packet(0))); // nobody listens yet: lost
        QCOMPARE(l.start(), DroneLink::StartResult::Started);
        QVERIFY(l.navdata()->isOpen());
        std::vector<LinkDatagram> sent = fake.received();
        QCOMPARE(sent.size(), std::size_t(2));
        QCOMPARE(sent[0].data, WithConfigIds(at::kNavdataDemoFalse, n));
        QCOMPARE(sent[0].localPort, link::AtPort);
        QCOMPARE(sent[0].sourcePort, link::AtPort);
        QVERIFY(sent[0].ms - before >= 95);
        QCOMPARE(sent[1].data, QByteArray(1, char(at::kWakeByte)));
        QCOMPARE(sent[1].localPort, link::NavdataPort);
        QCOMPARE(sent[1].sourcePort, link::NavdataPort);

        for (uint32_t i = 1; i <= 5; ++i) {
            QVERIFY(fake.inject(Packet(i)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(datagrams.count(), 5, 2000);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(datagrams[i][0].toByteArray(), Packet(uint32_t(i + 1)));
        }

        fake.clear();
        for (uint32_t i = 6; i <= 8; ++i) {
            QVERIFY(fake.inject(Packet(i)));
        }
        const double stopAt = fake.nowMs();
        l.stop();
        // What had arrived before the close is still handed over.
        QCOMPARE(datagrams.count(), 8);
        QVERIFY(!l.navdata()->isOpen());
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(counts.count(), 1);
        QCOMPARE(counts[0][0].toLongLong(), qint64(8));
        sent = fake.received();
        QCOMPARE(sent.size(), std::size_t(2));
        QCOMPARE(sent[0].data, QByteArray(at::kStopFirst.data(), qsizetype(at::kStopFirst.size())));
        QCOMPARE(sent[0].localPort, link::AtPort);
        QCOMPARE(sent[0].sourcePort, link::NavdataPort);
        QCOMPARE(sent[1].data, WithConfigIds(at::kNavdataDemoTrue, n + 2));
        QVERIFY(sent[1].ms - stopAt >= 95);
        QVERIFY(!fake.inject(Packet(9)));
    }

    void startFails_data()
    {
        QTest::addColumn<bool>("bindFails");
        QTest::addColumn<QString>("named");
        QTest::newRow("navdata port taken") << true << QStringLiteral("5554");
        QTest::newRow("no route") << false << QStringLiteral("Network is unreachable");
    }
    // Start throws when the navdata socket cannot be opened or the wake
    // datagram cannot be sent; the reason names what failed.
    void startFails()
    {
        QFETCH(bool, bindFails);
        QFETCH(QString, named);
        FakeLink fake;
        DroneLink l(Config(), fake);
        connectLink(l, fake);
        QSignalSpy lost(&l, &DroneLink::lost);
        if (bindFails) {
            fake.setBindFails(link::NavdataPort, true);
        } else {
            fake.setSendsFail(true);
        }
        try {
            l.start();
            QFAIL("Start did not fail");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(named), e.what());
        }
        QVERIFY(fake.received().empty());
        // Full navdata could not be asked for either: the link is lost.
        QCOMPARE(lost.count(), bindFails ? 0 : 1);
    }

    // The counts at the first datagram and every 100th; the receive watchdog
    // from the navdata socket every 100th, numbered on the AT sequence.
    void perDatagramWatchdog()
    {
        FakeLink fake;
        DroneLink l(Config(), fake);
        connectLink(l, fake);
        QCOMPARE(l.start(), DroneLink::StartResult::Started);
        fake.clear();
        QSignalSpy counts(&l, &DroneLink::counts);
        const int32_t n = l.at()->sequence().value();
        for (qint64 i = 1; i <= 250; ++i) {
            l.datagramHandled(i);
        }
        QCOMPARE(counts.count(), 3); // 1, 100, 200
        const std::vector<LinkDatagram> sent = fake.received();
        QCOMPARE(sent.size(), std::size_t(2));
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(sent[i].data, Numbered(at::kWatchdog, n + i));
            QCOMPARE(sent[i].localPort, link::AtPort);
            QCOMPARE(sent[i].sourcePort, link::NavdataPort);
        }
        // A failed one is left to the next; nothing is lost.
        fake.setSendsFail(true);
        QSignalSpy lost(&l, &DroneLink::lost);
        l.datagramHandled(300);
        QCOMPARE(lost.count(), 0);
    }

    // A silent drone: the link reports the silence with its seconds and asks
    // for full navdata and wakes the stream again while the navdata socket is
    // open; the first datagram ends the silence. After Stop nothing is sent.
    void silenceWakesAgain()
    {
        FakeLink fake;
        DroneLink l(Config(), fake);
        link::NavdataWatch watch(nullptr, 200ms);
        l.followSilence(watch);
        connect(&l, &DroneLink::datagram, &watch, &link::NavdataWatch::datagram);
        connect(&l, &DroneLink::streamStopped, &watch, &link::NavdataWatch::stop);
        connectLink(l, fake);
        QSignalSpy silence(&l, &DroneLink::silenceChanged);
        QCOMPARE(l.start(), DroneLink::StartResult::Started);
        watch.start();
        fake.clear();
        fake.setDroneSilent(true);
        QTRY_VERIFY_WITH_TIMEOUT(fake.matching(link::NavdataPort).size() >= 1, 3000);
        QVERIFY(!silence.isEmpty());
        QCOMPARE(silence[0][0].toBool(), true);
        const std::vector<LinkDatagram> sent = fake.received();
        QVERIFY(sent.size() >= 2);
        QVERIFY(sent[0].data.startsWith("AT*CONFIG_IDS="));
        QVERIFY(sent[0].data.contains("\"general:navdata_demo\",\"FALSE\""));
        QCOMPARE(sent[1].data, QByteArray(1, char(at::kWakeByte)));
        QCOMPARE(sent[1].sourcePort, link::NavdataPort);

        fake.setDroneSilent(false);
        QVERIFY(fake.inject(Packet(1)));
        QTRY_VERIFY_WITH_TIMEOUT(!silence.isEmpty() && !silence.last()[0].toBool(), 2000);

        l.stop();
        fake.clear();
        QTest::qWait(500);
        QCOMPARE(fake.matching(link::NavdataPort).size(), std::size_t(0));
    }
};

KESTRIX_GUILESS_TEST(TestDroneLink)
#include "test_drone_link.moc"
