// kestrix_sim as the tool meets it: the simulator runs on 127.0.0.2, this test
// binds 127.0.0.1:5554 and 127.0.0.1:5556 as the tool does, wakes the stream,
// sends the tool's AT commands and decodes what comes back with the core
// decoder. Every wait is bounded.
#include "at_parser.h"
#include "flight_model.h"
#include "packet_writer.h"
#include "replay_plan.h"
#include "sim_log.h"

#include "kestrix/at_commands.h"
#include "kestrix/decoder.h"
#include "kestrix/packet_builder.h"

#include "sim_test_support.h"
#include "suite_main.h"

#include <QtTest>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <vector>

using namespace kestrix;
using namespace kestrix::sim::test;
using kestrix::sim::FlightState;

namespace {


const QHostAddress kSimHost(qEnvironmentVariable("KESTRIX_DRONE_ADDRESS", "127.0.0.2"));
const QHostAddress kToolHost(qEnvironmentVariable("KESTRIX_BIND_ADDRESS", "127.0.0.1"));
constexpr quint16 kNavPort = 5554;
constexpr quint16 kAtPort = 5556;

// Copies by explicit length rather than as a C string, so embedded NUL bytes survive: the
// seven-byte "AT*\0\0\0\r" garbage datagram and the 256-byte run that holds every byte value
// arrive whole.
QByteArray B(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Reads the four bytes at sim::kPacketNumberOffset in host byte order. memcpy is used because a
// plain read at that offset could be unaligned. A datagram shorter than 12 bytes yields 0.
// Streamed numbers count from 1, so 0 never matches an expected number.
uint32_t packetNumber(const QByteArray& d)
{
    uint32_t n = 0;
    if (d.size() >= 12)
        std::memcpy(&n, d.constData() + sim::kPacketNumberOffset, 4);
    return n;
}

// True when `d` is exactly a well-formed packet of the given options, each of
// its record's size, in order, ending with a correct checksum option.
bool wellFormed(const QByteArray& d, const std::vector<int>& tags)
{
    // Little-endian 16-bit read at `at`. For example, bytes 0x10 0x02 give 0x0210, which is 528.
    auto u16 = [&](qsizetype at) {
        return uint16_t(uint8_t(d[at]) | uint8_t(d[at + 1]) << 8);
    };
    // The first 16 bytes are the header, which must start with kNavdataMagic. Options begin right
    // after it, at offset 16.
    if (d.size() < 16 || std::memcmp(d.constData(), kNavdataMagic, 4) != 0)
        return false;
    qsizetype at = 16;
    for (int tag : tags) {
        // Each option must be the next tag in `tags`, and its size field must be its kRecordSlots
        // entry plus the 4-byte tag and size header. A record that is too short or runs past the
        // end fails at once.
        if (at + 4 > d.size() || u16(at) != tag || u16(at + 2) != kRecordSlots[tag].size + 4)
            return false;
        // The stored size has just been checked against the slot, so this advances exactly one
        // record.
        at += u16(at + 2);
    }
    // After the listed records, only the 8-byte checksum option may follow, and it must end the
    // datagram. Any trailing byte makes the packet malformed.
    if (at + 8 != d.size() || u16(at) != kChecksumTag || u16(at + 2) != 8)
        return false;
    // The checksum is the plain byte sum of everything before the checksum option, header
    // included, wrapping at 32 bits. For example, two bytes 0xFF and 0x01 sum to 256.
    uint32_t sum = 0, stored = 0;
    for (qsizetype i = 0; i < at; ++i)
        sum += uint8_t(d[i]);
    std::memcpy(&stored, d.constData() + at + 4, 4);
    return sum == stored;
}

// Every option tag from 0 to kOptionTagCount - 1 in ascending order, which is the layout a full
// packet must have. Reduced packets are checked against {0, 1} instead.
std::vector<int> allTags()
{
    std::vector<int> t;
    for (int i = 0; i < kOptionTagCount; ++i)
        t.push_back(i);
    return t;
}

// The simulator process.
class Sim {
public:
    // Starts the simulator and waits up to 5 s for "ready on" in its standard error. It returns
    // false at once if the process dies first. Because the check goes through err(), everything
    // read here is kept for later summary() calls.
    bool start(const QStringList& args)
    {
        proc_.setProgram(QStringLiteral(KESTRIX_SIM_PATH));
        proc_.setArguments(args);
        // With standard error as the read channel, waitForReadyRead below wakes on the simulator's
        // messages rather than on its standard output.
        proc_.setReadChannel(QProcess::StandardError); // its messages go there
        proc_.start();
        if (!proc_.waitForStarted(5000))
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            if (err().contains("ready on"))
                return true;
            if (proc_.state() == QProcess::NotRunning)
                return false;
            proc_.waitForReadyRead(100);
        }
        return false;
    }
    // Each call drains whatever standard error holds now into err_ and returns the whole text so
    // far. summary() and the tests therefore always search the accumulated output, never just the
    // latest chunk.
    QString err()
    {
        err_ += QString::fromUtf8(proc_.readAllStandardError());
        return err_;
    }
    // Waits (bounded) for it to end by itself.
    bool waitEnd(int ms = 5000)
    {
        // The state is checked first because QProcess::waitForFinished reports false for a process
        // that has already finished, which would otherwise turn a clean early exit into a failure.
        const bool done = proc_.state() == QProcess::NotRunning || proc_.waitForFinished(ms);
        // Drains standard error once more after the end so the final summary line is in err_.
        err();
        return done;
    }
    bool terminate()
    {
        proc_.terminate(); // SIGTERM
        return waitEnd();
    }
    // Sends any signal by pid. SIGINT has no QProcess method.
    void signal(int sig) { ::kill(pid_t(proc_.processId()), sig); }
    int exitCode() const { return proc_.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return proc_.exitStatus(); }
    // A number from the summary line, e.g. summary("commands parsed").
    qint64 summary(const QString& label)
    {
        // Takes the first occurrence of the label followed by a space and a signed integer. For
        // example, "commands parsed 3, unparsed 0" gives 3 for "commands parsed". The label is
        // escaped, so "(hostile" matches literally.
        const QRegularExpression re(QRegularExpression::escape(label) + " (-?\\d+)");
        const auto m = re.match(err());
        // -999999 stands for "label not found", so a missing summary makes any comparison with a
        // real count fail.
        return m.hasMatch() ? m.captured(1).toLongLong() : -999999;
    }
    // A test that returns early on a failed check still ends its simulator here, so the fixed
    // ports are free for the next test.
    ~Sim()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }

private:
    QProcess proc_;
    QString err_;
};

} // namespace

// The tool's side: navdata socket on 5554, AT socket on 5556.
class SimPeer {
public:
    // Binds the navdata and AT sockets on kToolHost at the fixed ports. On failure it stores a
    // message in `error` for QVERIFY2 and stops at the first socket that fails.
    bool bind()
    {
        for (auto [socket, port] : {std::pair{&nav, kNavPort}, std::pair{&at, kAtPort}}) {
            if (!socket->bind(kToolHost, port)) {
                error = QString("cannot bind %1:%2 (%3); is another test using the fixed ports?")
                            .arg(kToolHost.toString()).arg(port).arg(socket->errorString());
                return false;
            }
        }
        // A 4 MiB receive buffer, so bursts of full navdata (and 1000 datagrams a second in the
        // hostile run) are held while the test is busy sending or checking.
        nav.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 << 20);
        return true;
    }
    // One byte from the navdata socket to the simulator's navdata port. The tests show that no
    // navdata arrives before it. QCOMPARE here returns only from wake(), not from the calling
    // test.
    void wake() { QCOMPARE(nav.writeDatagram(QByteArray(1, char(at::kWakeByte)), kSimHost, kNavPort), 1); }
    // Sends from the AT socket (or the navdata socket) to the AT port and
    // remembers the datagram for the log check.
    void send(const std::string& datagram, bool fromNavdataSocket = false)
    {
        const QByteArray d = B(datagram);
        QUdpSocket& s = fromNavdataSocket ? nav : at;
        QCOMPARE(s.writeDatagram(d, kSimHost, kAtPort), qint64(d.size()));
        // Kept with its source port, in sending order. The log checks compare line by line against
        // this list.
        sent.push_back({d, fromNavdataSocket ? kNavPort : kAtPort});
    }
    // The numbered and composite paths of the tool; `commands` counts the
    // commands they carry.
    void numbered(std::string_view templ)
    {
        // One AT command numbered from `seq`, counted as one parsed command.
        send(at::NumberedDatagram(templ, seq));
        ++commands;
    }
    void composite(std::string_view second)
    {
        // The composite datagram counts 2 when `second` holds a command and 1 when it is empty.
        // For example, composite("") adds 1 and composite(kNavdataDemoFalse) adds 2.
        send(at::ConfigIdsDatagram(second, seq));
        commands += second.empty() ? 1 : 2;
    }

    // Next navdata datagram within `ms`, or false.
    bool next(QByteArray& d, int ms = 2000)
    {
        // Waits until a datagram is pending or `ms` runs out. After a timeout or a failed wait,
        // the pending check is repeated, so a datagram that arrived at the last moment is still
        // taken.
        QElapsedTimer t;
        t.start();
        while (!nav.hasPendingDatagrams()) {
            const int left = ms - int(t.elapsed());
            if (left <= 0 || !nav.waitForReadyRead(left))
                if (!nav.hasPendingDatagrams())
                    return false;
        }
        // pendingDatagramSize can be negative when nothing is readable, so it is clamped to 0. A
        // zero-length datagram is then read as an empty array.
        const qint64 size = nav.pendingDatagramSize();
        d.resize(qsizetype(std::max<qint64>(size, 0)));
        nav.readDatagram(d.data(), d.size());
        return true;
    }

    // Reads navdata until a well-decoded full packet satisfies `pred`, within
    // `ms`. The decoded records stay in `dec`.
    bool until(const std::function<bool(const NavdataState&)>& pred, int ms = 5000)
    {
        // Only datagrams that are well-formed full packets are decoded. Reduced or malformed ones
        // are skipped, and `dec` keeps the last decoded full packet. The deadline covers skipped
        // datagrams too.
        QElapsedTimer t;
        t.start();
        QByteArray d;
        while (t.elapsed() < ms) {
            if (!next(d, int(ms - t.elapsed())))
                return false;
            if (!wellFormed(d, allTags()))
                continue;
            const auto* p = reinterpret_cast<const uint8_t*>(d.constData());
            // The decoder must consume exactly the whole datagram. Any other return value ends the
            // wait as a failure instead of being skipped.
            if (DecodeNavdataPacket({p, std::size_t(d.size())}, 0, dec) != int32_t(d.size()))
                return false;
            if (pred(dec.state))
                return true;
        }
        return false;
    }
    // The state of the most recently decoded full packet, i.e. the one that satisfied the last
    // until().
    const NavdataState& st() const { return dec.state; }

    struct Sent {
        QByteArray bytes;
        quint16 sourcePort;
    };
    // `seq` is the tool's command counter, shared by every numbered and composite send. `commands`
    // is the number of parsed commands the simulator should report. `sent` lists every AT-port
    // datagram for the log check.
    QUdpSocket nav, at;
    QString error;
    at::AtSequence seq;
    int commands = 0;
    NavdataDecoder dec;
    std::vector<Sent> sent;
};

namespace {

// One parsed log line: time in milliseconds, local port, source port, and the unescaped datagram
// bytes.
struct LogLine {
    double ms;
    int local, source;
    QByteArray bytes;
};

// A missing or unreadable log gives an empty list, so the polling check keeps waiting. A line with
// fewer than four fields, or bytes that fail to unescape, also gives an empty list, so the count
// check fails.
std::vector<LogLine> readLog(const QString& path)
{
    std::vector<LogLine> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray all = f.readAll();
    for (const QByteArray& line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 4)
            return {};
        LogLine l;
        l.ms = parts[0].toDouble();
        l.local = parts[1].toInt();
        l.source = parts[2].toInt();
        // The bytes field is everything after the first three fields and their three spaces, so an
        // escaped payload holding spaces stays whole. For "12.345 5556 5556 AT*COMWDG=4\r" it
        // starts at 6 + 4 + 4 + 3 = 17.
        const QByteArray rest = line.mid(parts[0].size() + parts[1].size() + parts[2].size() + 3);
        std::string raw;
        if (!sim::UnescapeLogBytes(rest.toStdString(), raw))
            return {};
        l.bytes = B(raw);
        out.push_back(l);
    }
    return out;
}

// Shortcut used by the flight checks: the control state of the Demo record.
uint32_t state(const NavdataState& s)
{
    return s.Demo.ctrl_state;
}

// A recording for the replay: `noise` bytes in front, then `count` packets
// numbered from 1, packet k timed at 1 s + k * stepMs (every third one
// without a time), a few stray bytes behind packet 2.
QByteArray replayFile(int count, int stepMs, int noise)
{
    // `noise` bytes of 0x21 in front, which carry no packet.
    QByteArray f(noise, char(0x21));
    for (int k = 0; k < count; ++k) {
        PacketBuilder b(0, uint32_t(k + 1));
        // Packets with k = 1, 4, 7, … get no Time record. All others do.
        if (k % 3 != 1) {
            // Packet k is timed at 1000 + k * stepMs milliseconds. For example, k = 2 with stepMs
            // 5 gives 1010 ms, which becomes MakeTimeWord(1, 10000): whole seconds and
            // microseconds.
            const uint32_t ms = 1000u + uint32_t(k * stepMs);
            const uint32_t word = MakeTimeWord(ms / 1000u, (ms % 1000u) * 1000u);
            b.option(kTimeTag, {reinterpret_cast<const uint8_t*>(&word), 4});
        }
        // Every packet carries a watchdog record holding k, and ends with a checksum.
        const uint32_t watchdog = uint32_t(k);
        b.option(kWatchdogTag, {reinterpret_cast<const uint8_t*>(&watchdog), 4}).checksum();
        f += QByteArray(reinterpret_cast<const char*>(b.data().data()), qsizetype(b.data().size()));
        // The five 0x42 bytes follow k = 2, i.e. the packet numbered 3.
        if (k == 2)
            f += QByteArray(5, char(0x42));
    }
    return f;
}

// Returns an empty path when the file cannot be opened or is written short. Callers test it with
// isEmpty().
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

} // namespace

class TestSim : public QObject {
    Q_OBJECT
private:
    // One temporary directory for the whole suite. Logs, traces and recordings each get a distinct
    // name inside it.
    QTemporaryDir dir_;

private slots:
    void initTestCase()
    {
        // Plain loopback sockets: no system proxy lookup (and no helper thread for it).
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        // KESTRIX_SIM_PATH is the simulator binary every test starts. Without it, nothing further
        // can run.
        QVERIFY(QFile::exists(QStringLiteral(KESTRIX_SIM_PATH)));
        QVERIFY(dir_.isValid());
        // The environment may override both addresses, but only to these same values. Any other
        // value stops the suite here.
        QCOMPARE(kSimHost, QHostAddress("127.0.0.2"));
        QCOMPARE(kToolHost, QHostAddress("127.0.0.1"));
    }

    // --- refusals ---------------------------------------------------------

    void refusesAddressesOutsideLoopback_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");
        QTest::newRow("private") << "10.1.2.3" << "refusing address 10.1.2.3";
        QTest::newRow("link-local") << "169.254.1.1" << "refusing address 169.254.1.1";
        QTest::newRow("public") << "8.8.8.8" << "refusing address 8.8.8.8";
        QTest::newRow("any") << "0.0.0.0" << "refusing address 0.0.0.0";
        QTest::newRow("name") << "localhost" << "invalid address";
    }
    void refusesAddressesOutsideLoopback()
    {
        QFETCH(QString, address);
        QFETCH(QString, message);
        SimPeer peer;
        // With the tool's ports bound, any datagram the refused run sent to loopback would queue
        // here. The checks at the end rely on that.
        QVERIFY2(peer.bind(), qPrintable(peer.error)); // anything it sent to loopback would land here
        const QString log = dir_.filePath("refused-" + QString(QTest::currentDataTag()) + ".log");

        // Under strace when there is one: the run must not make a single
        // socket call, so nothing can leave for the refused address.
        const QString strace = QStandardPaths::findExecutable("strace");
        const QString trace = dir_.filePath("refused.trace");
        QProcess p;
        const QStringList simArgs{"--address", address, "--log", log, "--rate", "5000"};
        if (!strace.isEmpty()) {
            QFile::remove(trace);
            // LeakSanitizer cannot run under ptrace: off for the traced run
            // of a sanitizer build (nothing changes in a normal build).
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Appends to any existing ASAN_OPTIONS, colon-separated, rather than replacing them.
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
            p.setProcessEnvironment(env);
            // -f follows child processes, -qq suppresses strace's own notes, -e limits tracing to
            // socket creation and sending calls, and -o writes them to the trace file. An empty
            // file therefore means none of those calls happened.
            p.start(strace, QStringList{"-f", "-qq", "-e",
                                        "trace=socket,bind,connect,sendto,sendmsg,sendmmsg", "-o",
                                        trace, QStringLiteral(KESTRIX_SIM_PATH)} + simArgs);
        } else {
            p.start(QStringLiteral(KESTRIX_SIM_PATH), simArgs);
        }
        QVERIFY(p.waitForFinished(10000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // Exit code 2 is used for a refused address. The replay refusals and the output-failure
        // tests also expect 2.
        QCOMPARE(p.exitCode(), 2);
        QVERIFY2(err.contains(message), qPrintable(err));
        QVERIFY2(err.contains("127.0.0.0/8") || err.contains("loopback"), qPrintable(err));
        QVERIFY(!err.contains("ready on"));
        // The log file must not exist: the refusal comes before the log is opened.
        QVERIFY(!QFile::exists(log));
        if (!strace.isEmpty()) {
            QFile f(trace);
            // If strace could not attach, no trace file exists, and only the socket-call check is
            // skipped. The exit-code and message checks have already run.
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray calls = f.readAll();
                QVERIFY2(calls.trimmed().isEmpty(), calls.constData());
            } else {
                qInfo("strace could not trace here; syscall check skipped");
            }
        }
        // Gives any stray datagram 100 ms to arrive before the sockets are checked.
        QTest::qWait(100);
        QVERIFY(!peer.nav.hasPendingDatagrams());
        QVERIFY(!peer.at.hasPendingDatagrams());
    }

    void reportsABusyPort_data()
    {
        QTest::addColumn<int>("port");
        QTest::newRow("AT port") << int(kAtPort);
        QTest::newRow("navdata port") << int(kNavPort);
    }
    void reportsABusyPort()
    {
        QFETCH(int, port);
        QUdpSocket squatter;
        // Occupies one of the simulator's ports on its own address. The simulator then starts with
        // no arguments, i.e. on its defaults.
        QVERIFY(squatter.bind(kSimHost, quint16(port)));
        QProcess p;
        p.start(QStringLiteral(KESTRIX_SIM_PATH), QStringList{});
        QVERIFY(p.waitForFinished(10000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // Exit code 3 is used for a port that cannot be bound. The message must name the exact
        // address and port.
        QCOMPARE(p.exitCode(), 3);
        QVERIFY2(err.contains(QString("cannot bind 127.0.0.2:%1").arg(port)), qPrintable(err));
        QVERIFY(!err.contains("ready on"));
    }

    // --- navdata ----------------------------------------------------------

    void streamsReducedThenFull()
    {
        Sim sim;
        SimPeer peer;
        QVERIFY2(peer.bind(), qPrintable(peer.error));
        QVERIFY(sim.start({"--demo-rate", "40"}));
        // 300 ms of silence before the wake byte shows that the stream waits for it.
        QTest::qWait(300);
        QVERIFY(!peer.nav.hasPendingDatagrams()); // nothing before the wake datagram
        peer.wake();

        // Reduced navdata: Demo, Time, checksum; at most 500 bytes.
        QByteArray d;
        uint32_t lastNumber = 0;
        double lastTime = -1;
        // Six reduced packets, each at most 500 bytes, holding exactly Demo and Time. They must be
        // numbered 1 to 6 with strictly rising record times, report Landed with a full battery,
        // and set the reduced flag in the header.
        for (int i = 0; i < 6; ++i) {
            QVERIFY(peer.next(d));
            QVERIFY(d.size() <= 500);
            QVERIFY(wellFormed(d, {0, 1}));
            NavdataDecoder dec;
            QCOMPARE(DecodeNavdataPacket({reinterpret_cast<const uint8_t*>(d.constData()),
                                          std::size_t(d.size())}, 0, dec), int32_t(d.size()));
            QCOMPARE(val(dec.state.Demo.ctrl_state), uint32_t(FlightState::Landed));
            QCOMPARE(val(dec.state.Demo.vbat_flying_percentage), 100u);
            QVERIFY(dec.headerWord & sim::kHeaderReducedNavdata);
            QCOMPARE(packetNumber(d), lastNumber + 1);
            QVERIFY(dec.recordTime > lastTime);
            lastNumber = packetNumber(d);
            lastTime = dec.recordTime;
        }
        QCOMPARE(lastNumber, 6u); // counted from 1

        // "FALSE" behind ConfigIdsPrefix: full navdata.
        peer.composite(at::kNavdataDemoFalse);
        QElapsedTimer t;
        t.start();
        int reducedAfter = 0;
        // Packet numbers stay consecutive across the switch. Up to four reduced packets may still
        // arrive before the first full one; a fifth fails.
        for (;;) {
            QVERIFY(peer.next(d));
            QCOMPARE(packetNumber(d), lastNumber + 1);
            lastNumber = packetNumber(d);
            if (d.size() > 500)
                break;
            QVERIFY(++reducedAfter < 5);
        }
        int full = 0;
        t.restart();
        // The first iteration checks the full packet that ended the loop above. Each iteration
        // reads the next datagram at its end, so every one read is checked at the top of the loop.
        while (full < 100) {
            QVERIFY(d.size() > 500);
            QCOMPARE(std::size_t(d.size()), kFullPacketSize);
            QVERIFY(wellFormed(d, allTags()));
            NavdataDecoder dec;
            QCOMPARE(DecodeNavdataPacket({reinterpret_cast<const uint8_t*>(d.constData()),
                                          std::size_t(d.size())}, 0, dec), int32_t(d.size()));
            QVERIFY(!(dec.headerWord & sim::kHeaderReducedNavdata));
            QCOMPARE(val(dec.state.Vision.time_capture), val(dec.state.Time.time));
            QVERIFY(dec.recordTime > lastTime);
            // atcmd_ref_seq carries the last sequence number the simulator parsed, which must
            // equal the tool's counter after the composite datagram.
            QCOMPARE(val(dec.state.Video_stream.atcmd_ref_seq), uint32_t(peer.seq.value()));
            lastTime = dec.recordTime;
            ++full;
            QVERIFY(peer.next(d));
            QCOMPARE(packetNumber(d), lastNumber + 1);
            lastNumber = packetNumber(d);
        }
        // 100 packets at 200 a second: about half a second, allow a loaded machine.
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));

        // Back to reduced with "TRUE", the tool's Stop: its first datagram
        // comes from the navdata socket with the fixed number 1.
        peer.send(std::string(at::kStopFirst), true);
        t.restart();
        for (;;) {
            QVERIFY(peer.next(d));
            QCOMPARE(packetNumber(d), lastNumber + 1);
            lastNumber = packetNumber(d);
            // Ends at the first reduced packet, which must arrive within 2 s, and must again hold
            // exactly Demo and Time.
            if (d.size() <= 500)
                break;
            QVERIFY(t.elapsed() < 2000);
        }
        QVERIFY(wellFormed(d, {0, 1}));

        QVERIFY(sim.terminate());
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        QVERIFY2(sim.summary("packets sent") >= lastNumber, qPrintable(sim.err()));
        // Three commands in all: the composite datagram counts 2 and the Stop datagram 1. The last
        // sequence is the Stop's fixed 1, not the tool's counter.
        QCOMPARE(sim.summary("commands parsed"), 3);
        QCOMPARE(sim.summary("unparsed"), 0);
        QCOMPARE(sim.summary("last sequence"), 1);
    }

    void commandsShowInNavdata()
    {
        Sim sim;
        SimPeer peer;
        QVERIFY2(peer.bind(), qPrintable(peer.error));
        QVERIFY(sim.start({}));
        // The switch to full navdata is sent before the wake, so the stream starts full.
        peer.composite(at::kNavdataDemoFalse);
        peer.wake();
        // Waits for the first full packet whose raw control state is 1.
        QVERIFY(peer.until([](const NavdataState& s) { return s.Demo.ctrl_state == 1; }));
        QCOMPARE(val(peer.st().Demo.altitude), 0);
        // Trims start nonzero. The FTRIM check further down expects them to reach zero.
        QVERIFY(peer.st().Trims.euler_angles_trim_theta != 0.0f);

        // Take-off: taking off, climbing, then flying at about 1 m.
        peer.numbered(at::kRefTakeOff);
        // The altitude and vz checks need a taking-off packet above 100. The hover check then
        // allows 30 either side of 1000 in both the Demo and Altitude records.
        QVERIFY(peer.until([](const NavdataState& s) {
            return state(s) == uint32_t(FlightState::TakingOff) && s.Demo.altitude > 100;
        }));
        QVERIFY(peer.st().Demo.vz > 0);
        QVERIFY(peer.st().Navdata_pwm.motor1 > 0);
        QVERIFY(peer.until([](const NavdataState& s) {
            return state(s) == uint32_t(FlightState::Flying) && std::abs(s.Demo.altitude - 1000) < 30;
        }));
        QVERIFY(std::abs(peer.st().Altitude.altitude_vision - 1000) < 30);

        // Forward: nose down, forward speed; the release levels it again.
        peer.numbered(at::kPcmdForward);
        // Nose down shows as theta below -3000 together with vx above 300. The command's pitch
        // reference must read exactly -300.
        QVERIFY(peer.until([](const NavdataState& s) { return s.Demo.theta < -3000 && s.Demo.vx > 300; }));
        QCOMPARE(val(peer.st().Rc_references.rc_ref_pitch), -300);
        peer.numbered(at::kPcmdRelease);
        QVERIFY(peer.until([](const NavdataState& s) {
            return std::abs(s.Demo.theta) < 100 && std::abs(s.Demo.vx) < 50;
        }));
        QCOMPARE(state(peer.st()), uint32_t(FlightState::Flying));

        // Up, then right turn: altitude and heading.
        peer.numbered(at::kPcmdUp);
        QVERIFY(peer.until([](const NavdataState& s) { return s.Demo.altitude > 1300 && s.Demo.vz > 200; }));
        peer.numbered(at::kPcmdYawRight);
        QVERIFY(peer.until([](const NavdataState& s) { return s.Demo.psi > 5000; }));
        peer.numbered(at::kPcmdRelease);
        // Once vz settles after the release, the altitude reached on the climb must be held above
        // 1300.
        QVERIFY(peer.until([](const NavdataState& s) { return std::abs(s.Demo.vz) < 20; }));
        const int32_t held = peer.st().Demo.altitude;
        QVERIFY(held > 1300);

        // Land: landing, then landed on the ground with the motors off.
        peer.numbered(at::kRefLand);
        QVERIFY(peer.until([](const NavdataState& s) { return state(s) == uint32_t(FlightState::Landing); }));
        // Landing may take up to 8 s. It must end Landed at altitude 0 with motor 1 at zero.
        QVERIFY(peer.until([](const NavdataState& s) {
            return state(s) == uint32_t(FlightState::Landed) && s.Demo.altitude == 0;
        }, 8000));
        QCOMPARE(int(peer.st().Navdata_pwm.motor1), 0);

        // Emergency in flight: motors stop at once, it drops to the ground.
        peer.numbered(at::kRefTakeOff);
        QVERIFY(peer.until([](const NavdataState& s) { return state(s) == uint32_t(FlightState::Flying); }));
        peer.numbered(at::kRefEmergency);
        QVERIFY(peer.until([](const NavdataState& s) { return state(s) == uint32_t(FlightState::Emergency); }));
        // The first packet in Emergency must already show all four motors at zero. Only then may
        // the altitude fall, within 3 s.
        const auto& pwm = peer.st().Navdata_pwm;
        QCOMPARE(int(pwm.motor1) + pwm.motor2 + pwm.motor3 + pwm.motor4, 0);
        QVERIFY(peer.until([](const NavdataState& s) {
            return state(s) == uint32_t(FlightState::Emergency) && s.Demo.altitude == 0;
        }, 3000));
        QVERIFY(peer.dec.headerWord & sim::kHeaderEmergency);

        // The AT samples window: PWM values show, Stop All stops them.
        peer.seq.set(1);
        peer.numbered(at::PwmCommand(10, 20, 30, 40));
        QVERIFY(peer.until([](const NavdataState& s) {
            return s.Navdata_pwm.motor1 == 10 && s.Navdata_pwm.motor2 == 20 &&
                   s.Navdata_pwm.motor3 == 30 && s.Navdata_pwm.motor4 == 40;
        }));
        peer.numbered(at::LedCommand(12, 5.0, 3));
        // The first LED argument, 12, shows in data5.
        QVERIFY(peer.until([](const NavdataState& s) { return s.Video_stream.data5 == 12; }));
        peer.numbered(at::kPwmStopAll);
        peer.numbered(at::kRefStopAll);
        QVERIFY(peer.until([](const NavdataState& s) {
            return s.Navdata_pwm.motor1 == 0 && s.Navdata_pwm.motor4 == 0;
        }));

        // Trim and the two settings of the main window.
        peer.numbered(at::kFtrim);
        peer.numbered(at::kOutdoorTrue);
        peer.numbered(at::kHullTrue);
        // FTRIM zeroes all three trims, and outdoor and hull set data1 and data2 to 1. The outdoor
        // flag must also show in the header word.
        QVERIFY(peer.until([](const NavdataState& s) {
            return s.Trims.euler_angles_trim_theta == 0.0f && s.Trims.euler_angles_trim_phi == 0.0f &&
                   s.Trims.angular_rates_trim_r == 0.0f && s.Video_stream.data1 == 1 &&
                   s.Video_stream.data2 == 1;
        }));
        QVERIFY(peer.dec.headerWord & sim::kHeaderOutdoor);
        peer.numbered(at::kOutdoorFalse);
        QVERIFY(peer.until([](const NavdataState& s) { return s.Video_stream.data1 == 0; }));

        // Counters: every command parsed, the last number seen.
        const int32_t last = peer.seq.value();
        // Nineteen commands: the composite datagram counts 2 and each of the 17 numbered sends
        // counts 1.
        QCOMPARE(peer.commands, 19);
        // Captures peer by reference so it compares with the current count. data4, the unparsed
        // count, must stay 0.
        QVERIFY(peer.until([&](const NavdataState& s) {
            return int32_t(s.Video_stream.atcmd_ref_seq) == last && s.Video_stream.data4 == 0 &&
                   s.Video_stream.data3 == peer.commands;
        }));
        // The battery may drain only a little over the whole flight: between 95 and 100 percent.
        QVERIFY(peer.st().Demo.vbat_flying_percentage <= 100 && peer.st().Demo.vbat_flying_percentage >= 95);

        QVERIFY(sim.terminate());
        QCOMPARE(sim.exitCode(), 0);
        QCOMPARE(sim.summary("commands parsed"), peer.commands);
        QCOMPARE(sim.summary("unparsed"), 0);
        QCOMPARE(sim.summary("last sequence"), last);
    }

    // --- the whole catalogue, and the log ---------------------------------

    void logHoldsTheExactBytes()
    {
        const QString log = dir_.filePath("catalogue.log");
        Sim sim;
        SimPeer peer;
        QVERIFY2(peer.bind(), qPrintable(peer.error));
        QVERIFY(sim.start({"--log", log}));

        // In the order the tool would send them: link up, start, flying,
        // settings, AT samples, stop.
        peer.send(std::string(at::kProbe));
        ++peer.commands;
        peer.numbered(at::kSessionId);
        peer.numbered(at::kApplicationId);
        peer.numbered(at::kProfileId);
        peer.numbered(at::kWatchdog);
        peer.composite(at::kNavdataDemoFalse);
        peer.wake();
        for (auto t : {at::kRefTakeOff, at::kPcmdUp, at::kPcmdDown, at::kPcmdYawLeft, at::kPcmdYawRight,
                       at::kPcmdForward, at::kPcmdBackward, at::kPcmdLeft, at::kPcmdRight,
                       at::kPcmdRelease, at::kFtrim, at::kRefLand, at::kRefEmergency,
                       at::kOutdoorFalse, at::kOutdoorTrue, at::kHullFalse, at::kHullTrue})
            peer.numbered(t);
        // The receive watchdog goes out from the navdata socket and counts as one command.
        peer.send(at::ReceiveWatchdogDatagram(peer.seq), true);
        ++peer.commands;
        peer.composite("AT*REF=#,290718208"); // "Send" with a typed command
        peer.composite("");                   // "Send" with an empty edit: a second carriage return
        peer.composite(at::LedCommand(3, 5.0, 2)); // "Send" after the AT samples "Copy"
        peer.numbered(at::LedCommand(3, 5.0, 2));
        peer.seq.set(1);
        peer.numbered(at::PwmCommand(1, 2, 3, 255));
        peer.seq.set(1);
        peer.numbered(at::kPwmStopAll);
        peer.numbered(at::kRefStopAll);
        // A byte of every value, to see the escapes: its one carriage return
        // leaves two broken pieces.
        std::string every;
        for (int i = 0; i < 256; ++i)
            every += char(i);
        peer.send(every);
        // The single carriage return (byte 13) in the 256-byte run splits it into two pieces,
        // neither of them a command.
        const int unparsed = 2;
        // Thirty-four commands: probe 1, four ids 4, composite FALSE 2, seventeen flight and
        // settings commands 17, watchdog 1, composites with a typed command and with the LED
        // command 2 each, the empty composite 1, and LED, PWM and the two Stop All commands 4.
        QCOMPARE(peer.commands, 34);
        // The last command seen is "AT*REF=1,290717952": its fixed 1, although
        // the tool's counter has moved on to 3.
        QCOMPARE(peer.seq.value(), 3);
        const int lastSeen = 1;

        // The counters travel in full navdata: wait until all arrived.
        QVERIFY2(peer.until([&](const NavdataState& s) {
            return s.Video_stream.data3 == peer.commands && s.Video_stream.data4 == unparsed &&
                   int32_t(s.Video_stream.atcmd_ref_seq) == lastSeen;
        }), qPrintable(QString("parsed %1 unparsed %2 last %3")
                           .arg(peer.st().Video_stream.data3)
                           .arg(peer.st().Video_stream.data4)
                           .arg(int32_t(peer.st().Video_stream.atcmd_ref_seq))));

        // Stop, as the tool does it: back to reduced navdata.
        peer.send(std::string(at::kStopFirst), true);
        ++peer.commands;
        peer.composite(at::kNavdataDemoTrue);
        QByteArray d;
        QElapsedTimer t;
        t.start();
        do {
            QVERIFY(peer.next(d));
            QVERIFY(t.elapsed() < 3000);
        } while (d.size() > 500);

        // Reduced navdata shows the stop was read, not the datagram behind
        // it: wait until the log, written at once, holds every datagram.
        QTRY_VERIFY_WITH_TIMEOUT(readLog(log).size() == peer.sent.size() + 1, 5000);
        QVERIFY(sim.terminate());
        QCOMPARE(sim.exitCode(), 0);
        QCOMPARE(sim.summary("commands parsed"), peer.commands);
        QCOMPARE(sim.summary("unparsed"), unparsed);
        // By now the last sequence number parsed is the tool's counter, since the TRUE composite
        // came last.
        QCOMPARE(sim.summary("last sequence"), peer.seq.value());

        // The log: the wake datagram and every AT datagram, exactly, in order.
        const std::vector<LogLine> lines = readLog(log);
        QCOMPARE(lines.size(), peer.sent.size() + 1);
        std::size_t atLine = 0;
        bool sawWake = false;
        double lastMs = 0;
        // Times must never decrease. The only line on the navdata port is the wake byte 0x01 from
        // port 5554. Every other line must match the next sent datagram, bytes and source port, in
        // order.
        for (const LogLine& l : lines) {
            QVERIFY(l.ms >= lastMs);
            lastMs = l.ms;
            if (l.local == kNavPort) {
                QVERIFY(!sawWake);
                sawWake = true;
                QCOMPARE(l.source, int(kNavPort));
                QCOMPARE(l.bytes, QByteArray(1, '\x01'));
                continue;
            }
            QCOMPARE(l.local, int(kAtPort));
            QVERIFY(atLine < peer.sent.size());
            QCOMPARE(l.source, int(peer.sent[atLine].sourcePort));
            QCOMPARE(l.bytes, peer.sent[atLine].bytes);
            ++atLine;
        }
        QVERIFY(sawWake);
        QCOMPARE(atLine, peer.sent.size());

        // And literally, for one line: the watchdog numbered 4.
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // The regular expression requires a line start, a time with exactly three decimals, local
        // and source port 5556, the watchdog text, and the carriage return logged as a backslash
        // and "r" just before the line's end.
        QVERIFY(QRegularExpression("\\n\\d+\\.\\d{3} 5556 5556 AT\\*COMWDG=4\\\\r\\n")
                    .match(QString::fromLatin1(text)).hasMatch());
        // The wake byte is logged as the escape \x01.
        QVERIFY(text.contains(" 5554 5554 \\x01\n"));
        // Bytes 0 and 1 of the 256-byte run appear as hex escapes.
        QVERIFY(text.contains("\\x00\\x01"));
        // Bytes '[', '\' and ']' of the run are logged with the backslash doubled.
        QVERIFY(text.contains("[\\\\]"));
    }

    // --- robustness -------------------------------------------------------

    void garbageIsCountedNeverCrashes()
    {
        const QString log = dir_.filePath("garbage.log");
        Sim sim;
        SimPeer peer;
        QVERIFY2(peer.bind(), qPrintable(peer.error));
        QVERIFY(sim.start({"--log", log}));
        peer.composite(at::kNavdataDemoFalse);
        peer.wake();
        QVERIFY(peer.until([](const NavdataState&) { return true; }));

        // Hand-made faults, then random bytes; the pure parser tells how many
        // pieces each holds that are not commands.
        std::vector<std::string> garbage = {
            "", "\r", "AT*REF=1,290718208", "at*ref=1,2\r", "AT*PCMD=1,1,0,0\r",
            "AT*REF=99999999999,1\r", "AT*CONFIG=1,\"a\r", std::string("AT*\0\0\0\r", 7),
            "AT*COMWDG=5\rAT*NOPE\rAT*COMWDG=6\r", std::string(60000, 'A'),
            std::string(8000, '\r'), "\xff\xfe\xfd",
        };
        // A fixed seed makes the 300 random datagrams the same on every run. Each is 1 to 1499
        // bytes, since the upper bound is excluded.
        QRandomGenerator rng(1234);
        for (int i = 0; i < 300; ++i) {
            std::string d(rng.bounded(1, 1500), '\0');
            for (char& c : d)
                c = char(rng.bounded(256));
            garbage.push_back(d);
        }
        // A local parser fed the same datagrams in the same order, starting with the composite
        // FALSE that is first in `sent`, gives the counts the simulator must report.
        sim::AtParser reference;
        std::vector<sim::AtCommand> cmds;
        reference.feed(peer.sent.front().bytes.toStdString(), cmds); // the "FALSE" datagram
        for (const std::string& g : garbage) {
            peer.send(g);
            reference.feed(g, cmds);
            // A 5 ms pause after every 50 sends.
            if (peer.sent.size() % 50 == 0)
                QTest::qWait(5); // keep well inside the receive buffer
        }
        // Datagrams on the navdata port only steer the stream.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(peer.nav.writeDatagram(QByteArray(i * 37, char(i)), kSimHost, kNavPort), qint64(i * 37));
        // Over 200 unparsed pieces confirms the garbage exercised the parser's error paths.
        QVERIFY(reference.unparsed() > 200);

        // Still alive and streaming full navdata, with the counts.
        const auto unparsed = int32_t(reference.unparsed());
        const auto parsed = int32_t(reference.parsed());
        // Full navdata must carry the reference counts exactly. The twenty packets after it must
        // all be well-formed.
        QVERIFY(peer.until([&](const NavdataState& s) {
            return s.Video_stream.data4 == unparsed && s.Video_stream.data3 == parsed;
        }));
        QByteArray d;
        for (int i = 0; i < 20; ++i) {
            QVERIFY(peer.next(d));
            QVERIFY(wellFormed(d, allTags()));
        }
        QVERIFY(sim.terminate());
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        QCOMPARE(sim.summary("unparsed"), unparsed);
        QCOMPARE(sim.summary("commands parsed"), parsed);
        QCOMPARE(sim.summary("last sequence"), reference.lastSequence());
        // One log line per datagram, the empty and the largest included.
        const std::vector<LogLine> lines = readLog(log);
        // The sent AT datagrams, plus the wake byte, plus the twenty navdata-port datagrams.
        QCOMPARE(lines.size(), peer.sent.size() + 1 + 20);
        bool sawEmpty = false, saw60k = false;
        for (const LogLine& l : lines) {
            // The empty AT datagram still gets a line, with no bytes. The 60000-byte one is logged
            // whole.
            sawEmpty |= l.local == kAtPort && l.bytes.isEmpty();
            saw60k |= l.bytes.size() == 60000;
        }
        QVERIFY(sawEmpty && saw60k);
    }

    void hostileStreamKeepsEveryNumber()
    {
        constexpr int kPackets = 800;
        Sim sim;
        SimPeer peer;
        QVERIFY2(peer.bind(), qPrintable(peer.error));
        // Stops after 800 packets at 1000 a second. --hostile 0.3 with seed 5 makes about three in
        // ten malformed; the accepted band below is 160 to 320.
        QVERIFY(sim.start({"--hostile", "0.3", "--seed", "5", "--rate", "1000", "--packets",
                           QString::number(kPackets)}));
        peer.composite(at::kNavdataDemoFalse);
        // Gives the switch to full navdata 50 ms before the wake.
        QTest::qWait(50);
        peer.wake();
        std::set<uint32_t> numbers;
        int good = 0, bad = 0;
        QByteArray d;
        QElapsedTimer t;
        t.start();
        // Reads until 800 distinct packet numbers arrive, 10 s pass, or a second goes by with no
        // datagram.
        while (int(numbers.size()) < kPackets && t.elapsed() < 10000) {
            if (!peer.next(d, 1000))
                break;
            // Even a malformed datagram must be long enough to carry its packet number, and no
            // number may repeat.
            QVERIFY(d.size() >= 12);
            const uint32_t n = packetNumber(d);
            QVERIFY2(numbers.insert(n).second, "a packet number came twice");
            if (wellFormed(d, allTags()))
                ++good;
            else
                ++bad;
            // The decoder takes hostile datagrams without harm.
            NavdataDecoder dec;
            DecodeNavdataPacket({reinterpret_cast<const uint8_t*>(d.constData()), std::size_t(d.size())},
                                0, dec);
        }
        QCOMPARE(int(numbers.size()), kPackets);
        QCOMPARE(*numbers.begin(), 1u);
        // The numbers 1 to 800 all arrived, with none missing.
        QCOMPARE(*numbers.rbegin(), uint32_t(kPackets));
        QVERIFY2(bad > kPackets * 0.2 && bad < kPackets * 0.4, qPrintable(QString::number(bad)));
        QVERIFY(sim.waitEnd());
        QCOMPARE(sim.exitCode(), 0);
        QVERIFY(sim.err().contains("packet count reached"));
        QCOMPARE(sim.summary("packets sent"), kPackets);
        // The summary's hostile count, matched from "(hostile" literally, must equal the malformed
        // datagrams seen.
        QCOMPARE(sim.summary("(hostile"), bad);
        QCOMPARE(good + bad, kPackets);
    }

    // --- ending -----------------------------------------------------------

    void stopsCleanly_data()
    {
        QTest::addColumn<QStringList>("args");
        // Rows with 0 end on their own through --duration or --packets. The other rows send the
        // named signal.
        QTest::addColumn<int>("signal"); // 0: ends by itself
        QTest::addColumn<QString>("reason");
        QTest::newRow("duration") << QStringList{"--duration", "0.5"} << 0 << "duration reached";
        QTest::newRow("packets") << QStringList{"--packets", "5", "--demo-rate", "50"} << 0
                                 << "packet count reached";
        QTest::newRow("SIGINT") << QStringList{} << int(SIGINT) << "SIGINT";
        QTest::newRow("SIGTERM") << QStringList{} << int(SIGTERM) << "SIGTERM";
    }
    void stopsCleanly()
    {
        QFETCH(QStringList, args);
        QFETCH(int, signal);
        QFETCH(QString, reason);
        Sim sim;
        SimPeer peer;
        QVERIFY2(peer.bind(), qPrintable(peer.error));
        QElapsedTimer t;
        t.start();
        QVERIFY(sim.start(args));
        // Waking and reading one datagram makes sure the simulator is streaming before any signal
        // is sent.
        peer.wake();
        QByteArray d;
        QVERIFY(peer.next(d));
        if (signal)
            sim.signal(signal);
        QVERIFY(sim.waitEnd(5000));
        // Measured from before start(), so start-up and shutdown together take under 5 s.
        QVERIFY(t.elapsed() < 5000);
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        const QString err = sim.err();
        // The summary line begins with the reason followed by ": packets sent ". With no commands
        // sent, every counter is 0.
        QVERIFY2(err.contains(reason + ": packets sent "), qPrintable(err));
        QVERIFY(err.contains("commands parsed 0, unparsed 0, last sequence 0"));
        if (reason == "packet count reached") {
            QCOMPARE(sim.summary("packets sent"), 5);
            // One packet was already read. The rest come until 300 ms of silence, and exactly 5
            // must arrive in all.
            int n = 1;
            while (peer.next(d, 300))
                ++n;
            QCOMPARE(n, 5);
        }
    }

    // --- replay of a recording ---------------------------------------------

    void replaySendsTheRecordingUnchanged()
    {
        // 40 packets 5 ms apart behind 17 noise bytes.
        const QByteArray file = replayFile(40, 5, 17);
        const QString path = writeFile(dir_, "replay.navdata", file);
        QVERIFY(!path.isEmpty());
        const std::vector<sim::ReplayDatagram> plan =
            sim::PlanReplay({reinterpret_cast<const uint8_t*>(file.constData()), std::size_t(file.size())});
        // 41 datagrams: one for the noise in front, then one per packet.
        QCOMPARE(plan.size(), std::size_t(41)); // the noise in front, then one per packet

        Sim sim;
        SimPeer peer;
        QVERIFY2(peer.bind(), qPrintable(peer.error));
        QVERIFY(sim.start({"--replay", path, "--speed", "10"}));
        QTest::qWait(200);
        // As with the live stream, nothing is sent before the wake byte.
        QVERIFY(!peer.nav.hasPendingDatagrams()); // nothing before the wake datagram
        peer.wake();
        // Reduced/full switches are taken, logged and ignored, with one notice.
        peer.composite(at::kNavdataDemoFalse);
        peer.composite(at::kNavdataDemoTrue);

        QByteArray all;
        QByteArray d;
        std::size_t k = 0;
        // Every datagram must equal its planned slice of the file. The final check that their
        // concatenation equals the file shows every byte was sent, the stray bytes included.
        while (peer.next(d, 3000)) {
            QVERIFY2(k < plan.size(), "more datagrams than the recording holds");
            QCOMPARE(d, file.mid(qsizetype(plan[k].offset), qsizetype(plan[k].size)));
            all += d;
            ++k;
            if (k == plan.size())
                break;
        }
        QCOMPARE(k, plan.size());
        QCOMPARE(all, file);
        QVERIFY(sim.waitEnd(5000));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        const QString err = sim.err();
        QVERIFY2(err.contains("replay finished: packets sent 41"), qPrintable(err));
        // Both switches are parsed as commands, 2 each, which gives 4, yet only one notice is
        // printed.
        QCOMPARE(err.count("reduced/full navdata switches are ignored"), 1);
        QVERIFY2(err.contains("commands parsed 4"), qPrintable(err));
        // Nothing may follow the last datagram.
        QVERIFY(!peer.next(d, 200));
    }

    // Paced by the record times divided by the speed: 8 packets 100 ms apart
    // at speed 2 take 350 ms from the first datagram to the last.
    void replayKeepsTheRecordedPace()
    {
        // Packets with times at 1000, 1200, 1300, 1500 and 1600 ms, with numbers 2, 5 and 8
        // untimed. The clock starts at the first datagram.
        const QByteArray file = replayFile(8, 100, 0);
        const QString path = writeFile(dir_, "pace.navdata", file);
        Sim sim;
        SimPeer peer;
        QVERIFY2(peer.bind(), qPrintable(peer.error));
        QVERIFY(sim.start({"--replay", path, "--speed", "2"}));
        peer.wake();
        QByteArray d;
        QVERIFY(peer.next(d));
        QElapsedTimer t;
        t.start();
        for (int k = 1; k < 8; ++k)
            QVERIFY(peer.next(d));
        const qint64 ms = t.elapsed();
        // Accepts 250 ms to 3 s for the seven datagrams after the first.
        QVERIFY2(ms >= 250 && ms < 3000, qPrintable(QString::number(ms)));
        QVERIFY(sim.waitEnd(5000));
        QCOMPARE(sim.exitCode(), 0);
    }

    void replayLoops()
    {
        const QByteArray file = replayFile(3, 5, 0);
        const QString path = writeFile(dir_, "loop.navdata", file);
        Sim sim;
        SimPeer peer;
        QVERIFY2(peer.bind(), qPrintable(peer.error));
        // Speed 100 keeps the loop fast.
        QVERIFY(sim.start({"--replay", path, "--loop", "--speed", "100"}));
        peer.wake();
        QByteArray d;
        for (int k = 0; k < 10; ++k) {
            QVERIFY(peer.next(d));
            // The three packets repeat as 1, 2, 3, 1, … across ten datagrams.
            QCOMPARE(packetNumber(d), uint32_t(k % 3 + 1));
        }
        QVERIFY(sim.terminate());
        QCOMPARE(sim.exitCode(), 0);
    }

    void replayRefusesFile_data()
    {
        // A null array means no file is written. The empty row writes a file of zero bytes, and
        // the last is 3000 bytes of 0x33 with no packet.
        QTest::addColumn<QByteArray>("bytes"); // null: no file at all
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QByteArray() << "cannot read";
        QTest::newRow("empty") << QByteArray("") << "is empty";
        QTest::newRow("no packet") << QByteArray(3000, char(0x33)) << "holds no navdata packet";
    }
    void replayRefusesFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const QString path = bytes.isNull() ? dir_.filePath("absent.navdata")
                                            : writeFile(dir_, "refused.navdata", bytes);
        QVERIFY(!path.isEmpty());
        QProcess p;
        p.start(QStringLiteral(KESTRIX_SIM_PATH), {"--replay", path});
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // Every refused recording exits with 2 before "ready on".
        QCOMPARE(p.exitCode(), 2);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains("cannot replay") && err.contains(message) && !err.contains("ready on"),
                 qPrintable(err));
    }

    // A FIFO (nobody writing it), a socket or a device is refused at once,
    // never opened and waited on.
    void replayRefusesANonRegularFileAtOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("socket") << "socket";
        QTest::newRow("device") << "/dev/zero";
    }
    void replayRefusesANonRegularFileAtOnce()
    {
        QFETCH(QString, kind);
        QString path = kind;
        int listener = -1;
        if (kind == "fifo") {
            path = dir_.filePath("replay.fifo");
            QFile::remove(path);
            // A FIFO with no writer, so opening it for reading would block. The 5 s bound catches
            // that.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "socket") {
            path = dir_.filePath("replay.socket");
            QFile::remove(path);
            listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(listener >= 0);
            sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(path);
            // sa is zero-filled, so a shorter name keeps its terminating NUL.
            QVERIFY(std::size_t(name.size()) < sizeof sa.sun_path);
            std::memcpy(sa.sun_path, name.constData(), std::size_t(name.size()));
            // Binding creates the socket file at `path`. The listener stays open until the
            // simulator has ended.
            QCOMPARE(::bind(listener, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
        }
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start(QStringLiteral(KESTRIX_SIM_PATH), {"--replay", path});
        const bool ended = p.waitForFinished(5000);
        if (listener >= 0)
            ::close(listener);
        // A hung simulator is killed before the check fails, so the test does not wait on it.
        if (!ended)
            p.kill();
        QVERIFY(ended);
        QVERIFY(t.elapsed() < 5000);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 2);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains("cannot replay: \"" + path + "\" is not a regular file") && !err.contains("ready on"),
                 qPrintable(err));
    }

    // A wild time word (a jump of 1000 s) waits at most --max-gap, divided
    // by the speed, and the summary counts the wait shortened.
    void replayBoundsAGap_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<double>("seconds"); // from the first datagram to the last
        // With the default limit of 2 s at speed 4: (2 + 0.005) / 4, about 0.50 s.
        QTest::newRow("default 2 s at speed 4") << QStringList{"--speed", "4"} << (2 + 0.005) / 4;
        QTest::newRow("0.5 s at speed 2") << QStringList{"--max-gap", "0.5", "--speed", "2"} << (0.5 + 0.005) / 2;
    }
    void replayBoundsAGap()
    {
        QFETCH(QStringList, args);
        QFETCH(double, seconds);
        QByteArray file;
        // Packets numbered by their times: 1 s, 1001 s, then 5 ms later. The 1000 s jump is cut to
        // the gap limit.
        for (const uint32_t ms : {1000u, 1001000u, 1001005u}) {
            PacketBuilder b(0, ms);
            const uint32_t word = MakeTimeWord(ms / 1000u, (ms % 1000u) * 1000u);
            b.option(kTimeTag, {reinterpret_cast<const uint8_t*>(&word), 4}).checksum();
            file += QByteArray(reinterpret_cast<const char*>(b.data().data()), qsizetype(b.data().size()));
        }
        const QString path = writeFile(dir_, "jump.navdata", file);
        Sim sim;
        SimPeer peer;
        QVERIFY2(peer.bind(), qPrintable(peer.error));
        QVERIFY(sim.start(QStringList{"--replay", path} + args));
        peer.wake();
        QByteArray d;
        QVERIFY(peer.next(d));
        QElapsedTimer t;
        t.start();
        QVERIFY(peer.next(d, 3000));
        QVERIFY(peer.next(d, 3000));
        const double took = double(t.nsecsElapsed()) / 1e9;
        // Accepts 90 percent of the expected time up to 0.7 s over it, and exactly one shortened
        // wait.
        QVERIFY2(took >= seconds * 0.9 && took < seconds + 0.7, qPrintable(QString::number(took)));
        QVERIFY(sim.waitEnd(5000));
        QCOMPARE(sim.exitCode(), 0);
        QCOMPARE(sim.summary("waits shortened"), 1);
        QCOMPARE(sim.summary("packets sent"), 3);
    }

    // A recording whose time does not advance (one packet, looped) goes out
    // at the drone's full rate, 200 datagrams a second, times the speed.
    void replayLoopOfOnePacketKeepsThePace_data()
    {
        QTest::addColumn<double>("speed");
        QTest::newRow("speed 1") << 1.0;
        QTest::newRow("speed 4") << 4.0;
    }
    void replayLoopOfOnePacketKeepsThePace()
    {
        QFETCH(double, speed);
        // One timed packet, looped, so its time never advances.
        const QString path = writeFile(dir_, "one.navdata", replayFile(1, 5, 0));
        Sim sim;
        SimPeer peer;
        QVERIFY2(peer.bind(), qPrintable(peer.error));
        QVERIFY(sim.start({"--replay", path, "--loop", "--speed", QString::number(speed)}));
        peer.wake();
        QByteArray d;
        QVERIFY(peer.next(d));
        QElapsedTimer t;
        t.start();
        int received = 0;
        // Counts datagrams for one second, stopping early on a 500 ms silence.
        while (t.elapsed() < 1000 && received < 100000 && peer.next(d, 500))
            ++received;
        const double rate = received / (double(t.nsecsElapsed()) / 1e9);
        const double expected = 200 * speed;
        // Accepts 40 to 120 percent of 200 * speed. At speed 4 that is 320 to 960 a second.
        QVERIFY2(rate > expected * 0.4 && rate < expected * 1.2, qPrintable(QString::number(rate)));
        QVERIFY(sim.terminate());
        QCOMPARE(sim.exitCode(), 0);
    }

    // Runs of zero bytes without a packet (the holes of a sparse file) are
    // skipped, never sent, and counted apart in the summary.
    void replaySkipsZeros()
    {
        const QByteArray packets = replayFile(3, 5, 0);
        const std::vector<sim::ReplayDatagram> plan = sim::PlanReplay(
            {reinterpret_cast<const uint8_t*>(packets.constData()), std::size_t(packets.size())});
        QCOMPARE(plan.size(), std::size_t(3));
        // Zeros ahead of the packets, three full datagrams and ten bytes long, plus 70000 zeros
        // behind them.
        const qsizetype front = 3 * qsizetype(sim::kMaxDatagramSize) + 10;
        const qsizetype behind = 70000;
        const QByteArray file = QByteArray(front, '\0') + packets + QByteArray(behind, '\0');
        const QString path = writeFile(dir_, "holes.navdata", file);
        Sim sim;
        SimPeer peer;
        QVERIFY2(peer.bind(), qPrintable(peer.error));
        QVERIFY(sim.start({"--replay", path, "--speed", "10"}));
        peer.wake();
        // The two packets as recorded, the last one with as many zeros behind
        // it as one datagram holds.
        const qsizetype last = qsizetype(plan[2].offset);
        // The third datagram is its packet, the five stray bytes and then zeros, filling
        // kMaxDatagramSize bytes in all.
        const QByteArray lastDatagram = file.mid(front + last, qsizetype(sim::kMaxDatagramSize));
        QByteArray d;
        for (int k = 0; k < 3; ++k) {
            QVERIFY(peer.next(d, 3000));
            QCOMPARE(packetNumber(d), uint32_t(k + 1));
            if (k == 2)
                QCOMPARE(d, lastDatagram);
            else
                QCOMPARE(d, packets.mid(qsizetype(plan[std::size_t(k)].offset), qsizetype(plan[std::size_t(k)].size)));
        }
        QVERIFY(sim.waitEnd(5000));
        QCOMPARE(sim.exitCode(), 0);
        QVERIFY(!peer.next(d, 200));
        QCOMPARE(sim.summary("packets sent"), 3);
        // Skipped bytes are all the zeros in front plus whatever the trailing zeros leave after
        // the third datagram's kMaxDatagramSize bytes.
        QCOMPARE(sim.summary("bytes skipped"), front + (packets.size() - last + behind - qsizetype(sim::kMaxDatagramSize)));
    }

    // --help and --version into a full device or a closed standard output
    // fail like any output that cannot be written.
    void helpIntoAnOutputThatFails_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("closed"); // standard output closed, else /dev/full
        for (const bool closed : {false, true}) {
            QTest::addRow("--help, %s", closed ? "closed" : "full") << "--help" << closed;
            QTest::addRow("--version, %s", closed ? "closed" : "full") << "--version" << closed;
        }
    }
    void helpIntoAnOutputThatFails()
    {
        QFETCH(QString, option);
        QFETCH(bool, closed);
        const QString program = QStringLiteral(KESTRIX_SIM_PATH);
        QProcess p;
        if (closed) {
            // The shell closes standard output and then execs the simulator, with the program as
            // $0 and the option as $1.
            p.start(QStringLiteral("/bin/sh"), {"-c", "exec \"$0\" \"$1\" >&-", program, option});
        } else {
            if (!QFile::exists(QStringLiteral("/dev/full")))
                QSKIP("no /dev/full here");
            // Writes to /dev/full fail for lack of space.
            p.setStandardOutputFile(QStringLiteral("/dev/full"));
            p.start(program, {option});
        }
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 2);
        // Standard error must hold exactly this one line, and the exit code must be 2.
        QCOMPARE(p.readAllStandardError(), QByteArray("kestrix_sim: could not write the output\n"));
    }
};

KESTRIX_GUILESS_TEST(TestSim)
#include "test_sim.moc"
