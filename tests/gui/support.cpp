/*
 * Implements the shared window-test helpers: the loopback link settings, a main window built the
 * way start-up builds it, and the environment set-up for an offscreen platform with a private
 * runtime directory and a fixed screen. MessageRecorder captures message boxes through the global
 * message hook for its lifetime. UdpPeer binds one socket per port and drains them on its own
 * polling thread into a locked list. SimProcess starts the simulator and waits for its ready line
 * on stderr. A file lock and a bind probe keep programs sharing ports 5554/5556 apart, and small
 * helpers build and read navdata packets.
 */
#include "support.h"

#include "app/window_switches.h"
#include "kit/shared_state.h"
#include "session/loaded_stream.h"

#include "kit/messages.h"

#include "kestrix/decoder.h"
#include "kestrix/packet_builder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestrix::gui::test {

link::LinkConfig LoopbackConfig()
{
    link::LinkConfig c;
    // Tool and drone sit on different loopback addresses, so each side can bind 5554 and 5556
    // without colliding.
    c.droneAddress = QHostAddress(QStringLiteral("127.0.0.2"));
    c.bindAddress = QHostAddress(QStringLiteral("127.0.0.1"));
    return c;
}

std::unique_ptr<TForm1> MainWindow(AppContext& context, const link::LinkConfig& config,
                                   link::LinkTransport& transport)
{
    auto main = std::make_unique<TForm1>(context, config, transport);
    ConnectWindowSwitches(*main);
    return main;
}

void LoadRecordingBytes(const std::vector<uint8_t>& bytes)
{
    auto rec = std::make_shared<LoadedRecording>();
    rec->buffer = StreamBuffer::CopyOf(bytes);
    // The index is built only after the buffer is filled, because it is built over the recording's
    // bytes.
    rec->index = StreamIndex::Build(rec->bytes());
    LoadedStream = std::move(rec);
}

void PrepareEnvironment()
{
    // A platform already chosen, for example a real display, is kept; only an unset variable
    // becomes offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A private runtime directory of mode 0700, removed by the system's /tmp
    // cleaning; one per test process.
    static QTemporaryDir runtime(QDir::tempPath() + QStringLiteral("/kestrix-xdg-XXXXXX"));
    // The directory is a function-level static, so it lives until the process exits and repeated
    // calls reuse it.
    if (runtime.isValid()) {
        QFile::setPermissions(runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    // The offscreen screen is the smallest the tool is made for, 1280 x 800,
    // or KESTRIX_TEST_SCREEN ("1366x768"); the platform reads it from a
    // configuration file.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && runtime.isValid()) {
        const QSize size = TestScreenSize();
        const QString config = runtime.filePath(QStringLiteral("screen.json"));
        QFile f(config);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QStringLiteral("{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": %1, "
                                   "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                        .arg(size.width())
                        .arg(size.height())
                        .toUtf8());
            f.close();
            // The config file is passed only when it could be written; otherwise the plain
            // offscreen platform keeps its default screen.
            qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen:configfile=") + QFile::encodeName(config));
        }
    }
}

QSize TestScreenSize()
{
    const QStringList wh =
        qEnvironmentVariable("KESTRIX_TEST_SCREEN", QStringLiteral("1280x800")).split(QLatin1Char('x'));
    const QSize size = wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
    // "1366x768" gives 1366 x 768. "abc" splits into one part and falls back to 1280 x 800, and so
    // does "0x800", which is empty.
    return size.isValid() && !size.isEmpty() ? size : QSize(1280, 800);
}

// ------------------------------------------------------------ MessageRecorder

MessageRecorder::MessageRecorder()
{
    // The hook captures this; the destructor clears the hook, so it never calls a destroyed
    // recorder. The mutex guards calls_ against readers on other threads.
    SetMessageHook([this](QWidget*, const QString& title, const QString& text) {
        std::lock_guard lock(mutex_);
        calls_.push_back({title, text});
    });
}

MessageRecorder::~MessageRecorder()
{
    SetMessageHook({});
}

std::vector<MessageCall> MessageRecorder::calls() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so callers never see the list change under them.
    return calls_;
}

int MessageRecorder::count() const
{
    std::lock_guard lock(mutex_);
    return int(calls_.size());
}

void MessageRecorder::clear()
{
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// -------------------------------------------------------------------- UdpPeer

UdpPeer::UdpPeer(const QString& address, std::vector<quint16> ports)
    : ports_(std::move(ports)), t0_(std::chrono::steady_clock::now())
{
    for (quint16 port : ports_) {
        // Sockets are made in port order, so fds_[i] always belongs to ports_[i]. The first
        // failure sets error_ and stops; sockets bound before it stay open until the destructor.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error_ = QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        // A large receive buffer lets bursts wait in the kernel until the polling thread drains
        // them.
        const int buf = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            error_ = QStringLiteral("bind %1:%2: %3")
                         .arg(address)
                         .arg(port)
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
            ::close(fd);
            break;
        }
        fds_.push_back(fd);
    }
    if (ok()) {
        // The receiving thread runs only when every port was bound.
        thread_ = std::thread([this] { run(); });
    }
}

UdpPeer::~UdpPeer()
{
    // run() polls with a 20 ms timeout, so it sees stop_ soon. The sockets are closed only after
    // the join, so the thread never reads a closed descriptor.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    for (int fd : fds_) {
        ::close(fd);
    }
}

double UdpPeer::nowMs() const
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0_).count();
}

void UdpPeer::run()
{
    std::vector<pollfd> pfds;
    for (int fd : fds_) {
        pfds.push_back({fd, POLLIN, 0});
    }
    // Larger than any IPv4 UDP payload, so no datagram is cut short.
    std::vector<char> buf(70000);
    while (!stop_) {
        const int r = ::poll(pfds.data(), nfds_t(pfds.size()), 20);
        if (r <= 0) {
            continue;
        }
        for (std::size_t i = 0; i < pfds.size(); ++i) {
            if (!(pfds[i].revents & POLLIN)) {
                continue;
            }
            // Drains without blocking until recvfrom fails (queue empty), so one wake-up reads
            // every queued datagram.
            for (;;) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = ::recvfrom(fds_[i], buf.data(), buf.size(), MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&from), &len);
                if (n < 0) {
                    break;
                }
                // The time stamp is taken here on this thread, so it stays true while the
                // user-interface thread blocks.
                PeerDatagram d{nowMs(), ports_[i], ntohs(from.sin_port), QByteArray(buf.data(), n)};
                std::lock_guard lock(mutex_);
                received_.push_back(std::move(d));
            }
        }
    }
}

std::vector<PeerDatagram> UdpPeer::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<PeerDatagram> UdpPeer::matching(quint16 localPort, const QByteArray& prefix) const
{
    return Matching(received(), localPort, prefix);
}

void UdpPeer::clear()
{
    std::lock_guard lock(mutex_);
    received_.clear();
}

bool UdpPeer::send(quint16 fromPort, const QByteArray& data, const QString& toAddress, quint16 toPort)
{
    // Looks up the socket bound to fromPort; a port the peer does not hold returns false.
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        if (ports_[i] != fromPort) {
            continue;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(toPort);
        ::inet_pton(AF_INET, toAddress.toLatin1().constData(), &a.sin_addr);
        // True only when the whole datagram went out.
        return ::sendto(fds_[i], data.constData(), std::size_t(data.size()), 0,
                        reinterpret_cast<sockaddr*>(&a), sizeof a) == data.size();
    }
    return false;
}

// ----------------------------------------------------------------- SimProcess

QString SimPath()
{
#ifdef KESTRIX_SIM_PATH
    return QStringLiteral(KESTRIX_SIM_PATH);
#else
    return {};
#endif
}

SimProcess::SimProcess(const QStringList& args)
{
    const QString path = SimPath();
    // Empty when the build did not define the simulator's path.
    if (path.isEmpty() || !QFile::exists(path)) {
        error_ = QStringLiteral("kestrix_sim not built");
        return;
    }
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // Reading stderr makes waitForReadyRead wake on the simulator's log lines.
    process_.setReadChannel(QProcess::StandardError);
    process_.start(path, args);
    if (!process_.waitForStarted(5000)) {
        error_ = QStringLiteral("kestrix_sim did not start: %1").arg(process_.errorString());
        return;
    }
    QElapsedTimer t;
    t.start();
    // Waits up to 5 s in 100 ms steps, collecting stderr, until "ready on" appears. It stops early
    // if the process has exited, and the error text then carries everything it wrote.
    while (t.elapsed() < 5000) {
        process_.waitForReadyRead(100);
        stderr_ += QString::fromLocal8Bit(process_.readAllStandardError());
        if (stderr_.contains(QLatin1String("ready on"))) {
            started_ = true;
            return;
        }
        if (process_.state() == QProcess::NotRunning) {
            break;
        }
    }
    error_ = QStringLiteral("kestrix_sim not ready: %1").arg(stderr_);
}

SimProcess::~SimProcess()
{
    // Asks politely first and kills only if the process is still running after 3 s.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
}

QString SimProcess::finish()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    // Collects what the process wrote while exiting, where the summary line is.
    stderr_ += QString::fromLocal8Bit(process_.readAllStandardError());
    return stderr_;
}

qint64 SimProcess::PacketsSent(const QString& summary)
{
    // "packets sent 1234" gives 1234; a summary without that phrase gives -1.
    static const QRegularExpression re(QStringLiteral("packets sent (\\d+)"));
    const auto m = re.match(summary);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// ---------------------------------------------------------------------- ports

void HoldPortLock()
{
    // The descriptor is static and never closed, so the lock is taken once and held until the
    // process exits. flock blocks while another program holds it.
    static int fd = -1;
    if (fd >= 0) {
        return;
    }
    fd = ::open("/tmp/kestrix-udp-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);
    }
}

bool WaitForFreePorts(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        bool free = true;
        // Probes all four address/port pairs and retries every 100 ms until all bind or the
        // timeout passes. After the first failure the && skips further binds, but each socket is
        // still closed.
        for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
            for (quint16 port : {quint16(5554), quint16(5556)}) {
                const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(port);
                ::inet_pton(AF_INET, address, &a.sin_addr);
                free = free && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
                ::close(fd);
            }
        }
        if (free) {
            return true;
        }
        if (t.elapsed() > timeoutMs) {
            return false;
        }
        QThread::msleep(100);
    }
}

// -------------------------------------------------------------------- helpers

quint32 PacketNumber(const QByteArray& d)
{
    // Shorter datagrams hold no packet number.
    if (d.size() < 12) {
        return 0;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(d.constData());
    // Little-endian: bytes 8..11 of 01 02 00 00 give 0x0201 = 513.
    return quint32(p[8]) | quint32(p[9]) << 8 | quint32(p[10]) << 16 | quint32(p[11]) << 24;
}

QByteArray DemoPacketOfSize(int size, int32_t altitude, uint32_t number)
{
    rec::Demo demo{};
    demo.altitude = altitude;
    const int fixed = kPacketHeaderSize + 4 + int(sizeof demo) + 4 + 8;
    // Padding fills the packet up to size. A size below the fixed overhead gives no padding, so
    // the packet is the minimal one and longer than asked.
    const int pad = std::max(0, size - fixed);
    std::vector<uint8_t> padding(std::size_t(pad), 0xAB);
    PacketBuilder b(0, number);
    b.record(kDemoTag, demo).option(0x4321, padding).checksum();
    const auto& data = b.data();
    return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    // An unreadable file returns empty bytes, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

} // namespace kestrix::gui::test
