// The link object on the real UDP sockets, end to end on loopback: the probe
// and the identity settings from port 5556, Start's wake datagram from port
// 5554, a navdata datagram back through the receiving thread, and Stop's
// datagram from port 5554. Binds the fixed ports (port lock).
#include "kestrix/link/drone_link.h"

#include "kestrix/at_commands.h"

#include "suite_main.h"
#include "udp_peer.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kestrix;
using kestrix::link::DroneLink;
using kestrix::test::UdpPeer;

class TestDroneLinkUdp : public QObject {
    Q_OBJECT

    link::LinkConfig config_;

    static QByteArray Bytes(std::string_view s) { return QByteArray(s.data(), qsizetype(s.size())); }

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(kestrix::test::loopbackConfig(&config_, &why), qPrintable(why));
    }

    void probeStartAndStopOverUdp()
    {
        UdpPeer atPeer(config_.droneAddress, link::AtPort);
        QVERIFY2(atPeer.isOk(), qPrintable(atPeer.error()));
        UdpPeer navPeer(config_.droneAddress, link::NavdataPort);
        QVERIFY2(navPeer.isOk(), qPrintable(navPeer.error()));

        DroneLink l(config_);
        QString error;
        QVERIFY2(l.open(&error), qPrintable(error));
        l.startProbing();
        // Polls isConnected for up to 2000 ms, which gives the probe time to reach the peer and
        // the link time to react.
        QTRY_VERIFY_WITH_TIMEOUT(l.isConnected(), 2000);
        // Stopping the watchdog timer keeps it from firing during the rest of the test.
        l.watchdogTimer()->stop();
        // The probe comes first, then the three identity settings with sequence numbers 1, 2 and
        // 3, all sent from the AT port.
        const QByteArray expected[] = {Bytes(at::kProbe), "AT*CONFIG=1,\"custom:session_id\",\"a0000aa1\"\r",
                                       "AT*CONFIG=2,\"custom:application_id\",\"a0000aa2\"\r",
                                       "AT*CONFIG=3,\"custom:profile_id\",\"a0000aa3\"\r"};
        for (const QByteArray& e : expected) {
            const auto d = atPeer.receive();
            QVERIFY(d);
            QCOMPARE(d->data, e);
            QCOMPARE(d->fromPort, link::AtPort);
        }
        // Waits 50 ms, then drops anything else that arrived, so later receives see only the
        // datagrams from Start and Stop.
        QTest::qWait(50);
        atPeer.flush();

        // The spy is attached before start() so that a datagram emitted early is still counted.
        QSignalSpy datagrams(&l, &DroneLink::datagram);
        QCOMPARE(l.start(), DroneLink::StartResult::Started);
        const auto wake = navPeer.receive();
        QVERIFY(wake);
        QCOMPARE(wake->data, QByteArray(1, char(at::kWakeByte)));
        QCOMPARE(wake->fromPort, link::NavdataPort);
        // The navdata peer acts as the drone and sends to the link's bind address on the navdata
        // port.
        QVERIFY(navPeer.send("navdata", config_.bindAddress, link::NavdataPort));
        QTRY_COMPARE_WITH_TIMEOUT(datagrams.count(), 1, 2000);
        QCOMPARE(datagrams[0][0].toByteArray(), QByteArray("navdata"));

        // Flushing again clears anything that reached the AT peer since the last flush, so the
        // next receive reads Stop's datagram.
        atPeer.flush();
        l.stop();
        QVERIFY(!l.navdata()->isOpen());
        // Stop's first datagram leaves from the navdata port; the next one comes from the AT port
        // and turns navdata_demo on.
        const auto first = atPeer.receive();
        QVERIFY(first);
        QCOMPARE(first->data, Bytes(at::kStopFirst));
        QCOMPARE(first->fromPort, link::NavdataPort);
        const auto reduced = atPeer.receive();
        QVERIFY(reduced);
        QVERIFY(reduced->data.contains("\"general:navdata_demo\",\"TRUE\""));
        QCOMPARE(reduced->fromPort, link::AtPort);
    }
};

KESTRIX_GUILESS_TEST(TestDroneLinkUdp)
#include "test_drone_link_udp.moc"
