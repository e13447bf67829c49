// kestrix_navdata (info, show, csv) and kestrix_make_sample. Most cases call the
// command library in-process; exit codes, standard error and crashes are
// checked on the real binaries.

#include "cli.h"

#include "kestrix/decoder.h"
#include "kestrix/field_text.h"
#include "kestrix/packet_builder.h"
#include "kestrix/records.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include "link_fixtures.h"
#include "suite_main.h"

#include <QtTest>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace kestrix;

namespace {

using Bytes = std::vector<uint8_t>;

// The outcome of one run, in-process or through a real binary: exit code, whether it ended
// abnormally, and everything written to standard output and standard error.
struct Result {
    // Stays -1 when a binary never started or had to be killed, so such a run can never pass as
    // exit 0, 1 or 2.
    int code = -1;
    // Only RunProgram sets this; an in-process run has no process that could crash.
    bool crashed = false;
    std::string out;
    std::string err;
};

// Runs the command library in the test's own process with string streams in place of the real
// outputs. readChunk is the read block size handed to RunNavdataCli, 1 << 20 = 1048576 bytes by
// default; hostileStreams passes blocks of 1, 2 or a few hundred bytes and expects every output to
// stay the same.
Result RunInProcess(const std::vector<std::string>& args, std::size_t readChunk = std::size_t(1) << 20)
{
    std::ostringstream out, err;
    Result r;
    // The library's return value is the exit code the binary would report; both outputs are
    // collected in full before the strings are read.
    r.code = RunNavdataCli(args, out, err, readChunk);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Starts a real binary and waits for it. A start that fails within 10 s, or a run that is still
// going after 60 s, is reported as crashed with code -1. A run that does finish counts as crashed
// only when it did not exit normally.
Result RunProgram(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    Result r;
    // A program that cannot be started has no output to collect, so the run returns at once.
    if (!p.waitForStarted(10000)) {
        r.crashed = true;
        return r;
    }
    // A hung binary must not stall the suite: after 60 s it is killed and given 5 s more to go
    // away before the run is reported as crashed.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        r.crashed = true;
        return r;
    }
    // A signal or abort gives an abnormal exit status; exitCode is then not meaningful, but it is
    // kept together with whatever output was produced.
    r.crashed = p.exitStatus() != QProcess::NormalExit;
    r.code = p.exitCode();
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

// kestrix_navdata as built, for the cases that need the real exit path, real standard streams or
// files the process opens itself.
Result RunTool(const QStringList& args)
{
    return RunProgram(QStringLiteral(KESTRIX_NAVDATA_EXE), args);
}

// QString to UTF-8 std::string, one by one and in order, to build argument vectors for
// RunInProcess.
std::vector<std::string> ToArgs(const QStringList& list)
{
    std::vector<std::string> v;
    for (const QString& s : list)
        v.push_back(s.toStdString());
    return v;
}

// Joins byte blocks end to end in the order given, for example a few noise bytes followed by
// several whole packets.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A QByteArray copy of the bytes, so the streams can travel through QTest data columns and be
// written by writeStream.
QByteArray Q(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

// Bytes that contain no packet start. With seed 1 they run 1, 38, 75, 112, 21 (149 % 128) and so
// on, never reaching 0x80 or above.
Bytes Noise(std::size_t n, uint8_t seed)
{
    // n may be 0, which gives an empty block.
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = uint8_t((i * 37 + seed) % 0x80); // never 0x88: no magic can start here
    return b;
}

// Splits text at '\n' with the newlines removed. A final newline gives no empty last element:
// "a\nb\n" gives {"a", "b"}, "a\n\nb" gives {"a", "", "b"}, and "" gives no lines at all.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        // Text without a final newline still keeps its last piece.
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        // Continues right after the newline, so two newlines in a row give an empty line.
        start = nl + 1;
    }
    return lines;
}

// Shows every field edit exactly once, in the window's order.
bool ShowOutputIsComplete(const std::string& out, QString* why)
{
    // The output of show is a "record: N" line followed by one line per field edit.
    const std::vector<std::string> lines = Lines(out);
    const auto edits = FieldEdits();
    // One more line than there are edits: the header line. An edit that is missing or printed
    // twice changes the count.
    if (lines.size() != edits.size() + 1) {
        *why = QStringLiteral("%1 lines for %2 edits").arg(lines.size()).arg(edits.size());
        return false;
    }
    for (std::size_t i = 0; i < edits.size(); ++i) {
        // Each line must start with TAB.EDIT= in the order FieldEdits returns; the value after '='
        // is not checked here, and it may be empty.
        const std::string prefix = std::string(edits[i].tab) + "." + std::string(edits[i].edit) + "=";
        // lines[0] is the record header, so edit i sits on line i + 1.
        if (!lines[i + 1].starts_with(prefix)) {
            *why = QString::fromStdString("line " + std::to_string(i + 1) + " is " + lines[i + 1]
                                          + ", expected " + prefix + "...");
            return false;
        }
    }
    return true;
}

// The stream of the show cases:
//   packet 0: no time (not a record): Demo and Raw_meas
//   record 0: Time 5.123456 s, Magneto
//   record 1: Time 6 s, then Vision 6.5 s (the later option decides), Demo
//   record 2: Time 7.25 s, Magneto
//   record 3: Time 7.25 s again
Bytes ShowStream()
{
    // s starts zeroed and is reused from packet to packet. Each packet writes only the records it
    // names, but it writes them with all the values set so far, so for example r1's Demo record
    // still carries altitude -12 and theta 0.1.
    NavdataState s{};
    s.Demo.ctrl_state = 0x1F;
    s.Demo.altitude = -12;
    s.Demo.theta = 0.1f;
    s.Raw_meas.raw_accs[0] = 0xFFFF;
    s.Raw_meas.raw_gyros[0] = -1;
    // Holds no Time option, so it is not a record of its own. Its Demo and Raw_meas values are
    // still decoded before record 0, which is why record 0 shows Demo.ctrl_state=001F.
    const Bytes p0 = PacketBuilder().record(s, kDemoTag).record(s, kRawMeasTag).checksum().take();

    // MakeTimeWord(5, 123456) appears in show as Time.time=A1E240: 5 in the bits from bit 21
    // upward (0xA00000) plus 123456 microseconds (0x1E240).
    s.Time.time = MakeTimeWord(5, 123456);
    s.Magneto.magneto_calibration_ok = '1';
    const Bytes r0 = PacketBuilder().record(s, kTimeTag).record(s, kMagnetoTag).checksum().take();

    // The Vision capture time 6.5 s comes after this Time option in r1, so record 1 is found at
    // 6.5 s: --time 6.4 gives record 1 while Time.SCFrameEdit2 still reads 6.
    s.Time.time = MakeTimeWord(6, 0);
    s.Vision.time_capture = MakeTimeWord(6, 500000);
    // Only the top bit is set, so show must print the value as 80000000 without treating it as
    // signed.
    s.Demo.ctrl_state = 0x80000000u;
    s.Magneto.magneto_calibration_ok = char(0x7F);
    // 0x7F is DEL, printed as \x7f, while r2's 0xC3 shows how a byte above 0x7F is escaped.
    const Bytes r1 = PacketBuilder().record(s, kDemoTag).record(s, kTimeTag).record(s, kVisionTag)
        .record(s, kMagnetoTag).checksum().take();

    s.Time.time = MakeTimeWord(7, 250000);
    s.Magneto.magneto_calibration_ok = char(0xC3);
    const Bytes r2 = PacketBuilder().record(s, kTimeTag).record(s, kMagnetoTag).checksum().take();
    // Carries the same Time as r2 and nothing else, so a --time of 7.25 has two records to choose
    // from and the expected choice is record 2.
    const Bytes r3 = PacketBuilder().record(s, kTimeTag).checksum().take();
    return Cat({p0, r0, r1, r2, r3});
}

// The stream of the csv cases: no row before the Time record holds a time;
// a packet without Time still gives a row at the time kept.
Bytes CsvStream()
{
    // As in ShowStream, s keeps its values from packet to packet; every later Demo record repeats
    // the fields that were not changed since.
    NavdataState s{};
    s.Demo.altitude = 100;
    s.Demo.theta = 0.1f;
    s.Demo.ctrl_state = 0xFFFFFFFFu;
    s.Raw_meas.raw_gyros[0] = -1;
    // This packet comes before any Time, so the csv output has no row for it.
    const Bytes p0 = PacketBuilder().record(s, kDemoTag).record(s, kRawMeasTag).checksum().take();

    s.Time.time = MakeTimeWord(5, 123456);
    // From here on the kept time is 5.123456 s, and this packet gives the first row: altitude 100,
    // ctrl_state 4294967295.
    const Bytes p1 = PacketBuilder().record(s, kDemoTag).record(s, kTimeTag).checksum().take();

    // p2 has no Time option, so its row takes the kept 5.123456 s with altitude -12.
    s.Demo.altitude = -12;
    // A NaN with the sign bit set; the expected cell is plain "nan", without a sign.
    s.Demo.theta = std::copysign(std::numeric_limits<float>::quiet_NaN(), -1.0f);
    // Demo only, so Time.time stays at 5.123456 s (10609216, which is 0xA1E240) in this row as
    // well.
    const Bytes p2 = PacketBuilder().record(s, kDemoTag).checksum().take();

    s.Time.time = MakeTimeWord(6, 500000);
    s.Demo.altitude = 3;
    // 1e20f is exactly 100000002004087734272 as a float, and that digit string is what csv must
    // print.
    s.Demo.theta = 1e20f;
    s.Demo.phi = std::numeric_limits<float>::infinity();
    s.Demo.ctrl_state = 7;
    const Bytes p3 = PacketBuilder().record(s, kDemoTag).record(s, kTimeTag).checksum().take();
    return Cat({p0, p1, p2, p3});
}

// The stream of the find and link cases: records 0..5 (packet numbers and
// altitudes below), an untimed packet between records 1 and 2, and the
// numbers: 1 2 [3] 6 (gap of 2) 6 (duplicate) 7 2 (restart).
//   record  0     1     -     2     3     4     5
//   number  1     2     3     6     6     7     2
//   alt     0   500   900  1200  1200   800  1500
//   state  0x20000   0x20000 0x30000 0x30000 0x50000 0x50000
//   time   1.0   1.1   -     1.3   1.4   1.5   1.6
Bytes FindStream()
{
    // The data of one packet of FindStream: its packet number, altitude and Demo.ctrl_state, and a
    // time in milliseconds.
    struct P {
        uint32_t number;
        int32_t altitude;
        uint32_t state;
        uint32_t ms; // 0: no Time option
    };
    // The same rows as the table in the comment above: numbers 1 2 3 6 6 7 2, and the third
    // packet, number 3, has ms 0 and so carries no Time.
    const P packets[] = {{1, 0, 0x20000, 1000},    {2, 500, 0x20000, 1100},  {3, 900, 0x20000, 0},
                         {6, 1200, 0x30000, 1300}, {6, 1200, 0x30000, 1400}, {7, 800, 0x50000, 1500},
                         {2, 1500, 0x50000, 1600}};
    Bytes all;
    NavdataState s{};
    for (const P& p : packets) {
        s.Demo.altitude = p.altitude;
        s.Demo.ctrl_state = p.state;
        // The second argument is the packet number that link counts gaps, duplicates and restarts
        // from.
        PacketBuilder b(0, p.number);
        b.record(s, kDemoTag);
        // The milliseconds are split into seconds and microseconds: 1100 becomes MakeTimeWord(1,
        // 100000), which reads as 1.1 s.
        if (p.ms)
            b.record(kTimeTag, rec::Time{MakeTimeWord(p.ms / 1000, (p.ms % 1000) * 1000)});
        const Bytes packet = b.checksum().take();
        all.insert(all.end(), packet.begin(), packet.end());
    }
    return all;
}

// Parses one JSON document. On a parse error or a value that is not an object it returns an empty
// object and puts the error together with the whole text into *why, so callers test isEmpty() and
// print why.
QJsonObject JsonObject(const std::string& text, QString* why)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    // A JSON array or number on its own parses without error, but it is still refused here.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        *why = error.errorString() + ": " + QString::fromStdString(text);
        return {};
    }
    return doc.object();
}

// Keys in snake_case: lower-case letters, digits and "_".
bool SnakeCase(const QJsonObject& o)
{
    // Only the top-level keys are checked; keys of nested objects such as gap_list entries or
    // options are not visited. Digit-only keys such as "65535" count as snake_case.
    for (const QString& k : o.keys())
        for (const QChar c : k)
            if (!(c.isDigit() || c == '_' || (c >= 'a' && c <= 'z')))
                return false;
    return true;
}

} // namespace

// The cases for kestrix_navdata: info, show, csv, find and link, run through RunInProcess, plus
// the real binaries for exit codes, standard streams, unusual files and the sample generator.
class TestNavdataCli : public QObject {
    Q_OBJECT

private:
    // One temporary directory for the whole test object; it is removed when the object is
    // destroyed, along with every stream written into it.
    QTemporaryDir dir_;
    // Counts the streams written so far, so that each call to writeStream gets a file name of its
    // own.
    int files_ = 0;

    // Writes content to stream-N.navdata in dir_ and returns the path. A file that cannot be
    // written ends the whole run through qFatal, because every later check would fail for a reason
    // that has nothing to do with the tool.
    std::string writeStream(const QByteArray& content)
    {
        // files_++ gives the name number first and then steps it: stream-0, stream-1, and so on.
        const QString path = dir_.filePath(QStringLiteral("stream-%1.navdata").arg(files_++));
        QFile f(path);
        // A short write is caught as well: write must return exactly content.size().
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path.toStdString();
    }

private slots:
    // If the temporary directory could not be created, every writeStream would stop the run with
    // qFatal, so it is checked once, first.
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // --- info --------------------------------------------------------------

    void info_data()
    {
        // The raw file content to write; info reports its size on the "bytes:" line.
        QTest::addColumn<QByteArray>("stream");
        // The expected text starts with "packets:". The bytes line is built in info() from
        // stream.size(), so a case can change its bytes without changing its expectation.
        QTest::addColumn<QString>("expected"); // everything after the bytes line

        // Only altitude is set, so the Demo record has a non-zero value in it.
        NavdataState s{};
        s.Demo.altitude = 5;
        // One Demo option, one Time option and the checksum. In "two packets behind noise" these
        // three appear as 0=1, 1=1 and 65535=1.
        const Bytes timed = PacketBuilder().record(s, kDemoTag).record(kTimeTag, rec::Time{MakeTimeWord(5, 123456)})
            .checksum().take();
        rec::Vision vision{};
        vision.time_capture = MakeTimeWord(6, 250000);
        const Bytes visionTimed =
            PacketBuilder().record(kTimeTag, rec::Time{MakeTimeWord(6, 500000)}).record(kVisionTag, vision)
                .checksum().take();
        const Bytes untimed = PacketBuilder().record(s, kDemoTag).checksum().take();

        // An empty file gives zero packets and records, "-" for both times, and "options:" with
        // nothing after it.
        QTest::newRow("empty file") << QByteArray()
                                    << "packets: 0\nrecords: 0\nfirst_time: -\nlast_time: -\noptions:\n";
        // 300 noise bytes followed by only the first 3 of the magic bytes, which is too short to
        // be found as a packet start.
        Bytes partialMagic = Noise(300, 1);
        partialMagic.insert(partialMagic.end(), {0x88, 0x77, 0x66});
        QTest::newRow("noise only") << Q(partialMagic)
                                    << "packets: 0\nrecords: 0\nfirst_time: -\nlast_time: -\noptions:\n";
        // Seven noise bytes come in front; both packets are found. last_time is 6.25, the Vision
        // capture time, because it comes after the Time option 6.5 in visionTimed. The options
        // line counts Time twice (1=2) and the checksum twice (65535=2).
        QTest::newRow("two packets behind noise")
            << Q(Cat({Noise(7, 2), timed, visionTimed}))
            << "packets: 2\nrecords: 2\nfirst_time: 5.123456\nlast_time: 6.25\noptions: 0=1 1=2 13=1 65535=2\n";
        // An untimed packet counts under packets, but only the timed one is a record: 3 packets, 1
        // record, three Demo options (0=3).
        QTest::newRow("untimed packets are no records")
            << Q(Cat({untimed, timed, untimed}))
            << "packets: 3\nrecords: 1\nfirst_time: 5.123456\nlast_time: 5.123456\noptions: 0=3 1=1 65535=3\n";
        // A Time option whose word is 0 is counted as an option, but the packet is still not a
        // record.
        QTest::newRow("time word 0 is no record")
            << Q(PacketBuilder().record(kTimeTag, rec::Time{0}).checksum().take())
            << "packets: 1\nrecords: 0\nfirst_time: -\nlast_time: -\noptions: 1=1 65535=1\n";

        // Sixteen zero bytes to use as option payload; the checks here are on tags and sizes, not
        // on the content.
        const uint8_t junk[16] = {};
        const Bytes unknown = PacketBuilder()
                                  .record(kTimeTag, rec::Time{MakeTimeWord(1, 0)})
                                  .option(28, {junk, 0})
                                  .option(200, {junk, 8})
                                  .option(65534, {junk, 4})
                                  .rawOption(kGyrosOffsetsTag, 20, junk) // "wrong size": 16 payload bytes follow
                                  .checksum()
                                  .take();
        // The options with no record behind them are counted all the same: 28 with an empty
        // payload, 200 and 65534, and tag 4 (kGyrosOffsetsTag, as the expected line shows) whose
        // declared size 20 does not match its data.
        QTest::newRow("unknown tags and 65535")
            << Q(unknown)
            << "packets: 1\nrecords: 1\nfirst_time: 1\nlast_time: 1\noptions: 1=1 4=1 28=1 200=1 65534=1 65535=1\n";

        // A packet without its checksum option.
        Bytes truncated = PacketBuilder().record(kTimeTag, rec::Time{MakeTimeWord(2, 5)}).take();
        truncated.insert(truncated.end(), {0xFF, 0xFF, 0x08}); // 3 bytes of a checksum header
        // The three trailing bytes, too few for a whole option header, are not counted: the
        // options line shows only 1=1 and no 65535. MakeTimeWord(2, 5) prints as 2.000005.
        QTest::newRow("truncated option header")
            << Q(truncated)
            << "packets: 1\nrecords: 1\nfirst_time: 2.000005\nlast_time: 2.000005\noptions: 1=1\n";

        // Magic bytes and 2 more at the end of the file with nothing after them: the expected
        // output counts 1 packet and 0 records.
        Bytes magicAtEnd = Noise(20, 3);
        magicAtEnd.insert(magicAtEnd.end(), {0x88, 0x77, 0x66, 0x55, 1, 2});
        QTest::newRow("magic at the very end")
            << Q(magicAtEnd) << "packets: 1\nrecords: 0\nfirst_time: -\nlast_time: -\noptions:\n";

        // An option whose declared size is 2, which is below the 4 bytes of an option header, and
        // no checksum follows it.
        const Bytes tooSmall = PacketBuilder().record(kTimeTag, rec::Time{MakeTimeWord(3, 0)})
            .rawOption(9, 2, {}).take();
        // Option 9 is still counted, and the scan finds the whole timed packet behind it: 2
        // packets, 2 records, first_time 3. The only checksum, 65535=1, is timed's.
        QTest::newRow("option size below 4, then a packet")
            << Q(Cat({tooSmall, timed}))
            << "packets: 2\nrecords: 2\nfirst_time: 3\nlast_time: 5.123456\noptions: 0=1 1=2 9=1 65535=1\n";
    }

    // Runs info on each stream and compares the whole output: exit 0, nothing on standard error,
    // the bytes line and then the expected text.
    void info()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QString, expected);
        const Result r = RunInProcess({"info", writeStream(stream)});
        QCOMPARE(r.code, 0);
        QCOMPARE(QString::fromStdString(r.err), QString());
        // QString::arg on the byte count gives the size in decimal, 0 for the empty file.
        QCOMPARE(QString::fromStdString(r.out), QStringLiteral("bytes: %1\n").arg(stream.size()) + expected);
    }

    // --- show --------------------------------------------------------------

    void show_data()
    {
        QTest::addColumn<QStringList>("options");
        // The record show is expected to print as "record: N"; -1 is the state before any record;
        // -2 means show must fail with "Record not found" and exit 1.
        QTest::addColumn<int>("record"); // -2: "Record not found"
        QTest::addColumn<QStringList>("lines");

        const QStringList none;
        // Only the lines listed are looked for; ShowOutputIsComplete checks the count and order of
        // all the others. The values show the formats: ctrl_state as hex 001F, theta as
        // 0.100000001490116 (15 significant digits of 0.1f), raw_accs_0 as unsigned 65535, and
        // empty values for Altitude.obs_x_V0 and Raw_meas.gradient.
        QTest::newRow("record 0")
            << QStringList{"--record", "0"} << 0
            << QStringList{"Demo.ctrl_state=001F", "Demo.altitude=-12", "Demo.theta=0.100000001490116",
                           "Raw_meas.raw_accs_0=65535", "Raw_meas.raw_gyros_0=-1", "Time.time=A1E240",
                           "Time.SCFrameEdit2=5.123456", "Magneto.magneto_calibration_ok=1",
                           "Vision.SCFrameEdit1=0", "Altitude.obs_x_V0=", "Raw_meas.gradient="};
        // Record 1 keeps Raw_meas from packet 0 (65535), although its own packet has no Raw_meas
        // option, because the state builds up from packet to packet.
        QTest::newRow("record 1 is cumulative")
            << QStringList{"--record", "1"} << 1
            << QStringList{"Demo.ctrl_state=80000000", "Raw_meas.raw_accs_0=65535", "Time.time=C00000",
                           "Time.SCFrameEdit2=6", "Vision.SCFrameEdit1=6.5",
                           "Magneto.magneto_calibration_ok=\\x7f"};
        QTest::newRow("record 2") << QStringList{"--record", "2"} << 2
                                  << QStringList{"Time.SCFrameEdit2=7.25", "Magneto.magneto_calibration_ok=\\xc3"};
        QTest::newRow("last record") << QStringList{"--record", "3"} << 3 << none;
        // ShowStream has records 0 to 3, so 4 is already one past the last.
        QTest::newRow("record beyond the last") << QStringList{"--record", "4"} << -2 << none;
        QTest::newRow("record far beyond") << QStringList{"--record", "2147483647"} << -2 << none;
        QTest::newRow("record below -1") << QStringList{"--record", "-2"} << -2 << none;
        // Even packet 0's Demo is not applied here: ctrl_state reads 0000 and the Magneto
        // character reads \x00.
        QTest::newRow("record -1: initial state, nothing decoded")
            << QStringList{"--record", "-1"} << -1
            << QStringList{"Demo.ctrl_state=0000", "Demo.altitude=0", "Demo.theta=0", "Time.time=0000",
                           "Time.SCFrameEdit2=0", "Magneto.magneto_calibration_ok=\\x00",
                           "Kalman_pressure.bool_effet_sol=0", "Altitude.obs_x_V1="};
        // A --time equal to a record's time finds that record.
        QTest::newRow("time equal to record 0") << QStringList{"--time", "5.123456"} << 0 << none;
        // The first record whose time is at or above 5.2 is record 1, at 6.5 s.
        QTest::newRow("time between records 0 and 1")
            << QStringList{"--time", "5.2"} << 1 << QStringList{"Time.SCFrameEdit2=6"};
        QTest::newRow("Vision time decides") << QStringList{"--time", "6.4"} << 1 << none;
        QTest::newRow("time behind Vision time") << QStringList{"--time", "6.6"} << 2 << none;
        QTest::newRow("time shared by two records") << QStringList{"--time", "7.25"} << 2 << none;
        QTest::newRow("tiny time") << QStringList{"--time", "1e-300"} << 0 << none;
        // The expected results show that time 0 and negative times find no record, while 1e-300
        // finds record 0.
        QTest::newRow("time 0") << QStringList{"--time", "0"} << -2 << none;
        QTest::newRow("negative time") << QStringList{"--time", "-3"} << -2 << none;
        QTest::newRow("time above every record") << QStringList{"--time", "7.2500001"} << -2 << none;
    }

    void show()
    {
        QFETCH(QStringList, options);
        QFETCH(int, record);
        QFETCH(QStringList, lines);
        // Function-local static: the stream is written on the first row only, and every later row
        // reads the same file, which stays in dir_ as long as the test object lives.
        static const std::string path = writeStream(Q(ShowStream()));
        std::vector<std::string> args{"show", path};
        for (const std::string& o : ToArgs(options))
            args.push_back(o);
        const Result r = RunInProcess(args);
        // The failure case is checked in full: exit 1, empty standard output, and exactly one line
        // on standard error.
        if (record == -2) {
            QCOMPARE(r.code, 1);
            QCOMPARE(QString::fromStdString(r.out), QString());
            QCOMPARE(QString::fromStdString(r.err), QStringLiteral("Record not found\n"));
            return;
        }
        QCOMPARE(r.code, 0);
        QCOMPARE(QString::fromStdString(r.err), QString());
        // The header names the record that was found, for example "record: 1" for --time 6.4.
        QVERIFY(r.out.starts_with("record: " + std::to_string(record) + "\n"));
        QString why;
        QVERIFY2(ShowOutputIsComplete(r.out, &why), qPrintable(why));
        const std::vector<std::string> got = Lines(r.out);
        // Each expected line must appear as a whole line somewhere in the output; the order is
        // already covered by ShowOutputIsComplete.
        for (const QString& line : lines)
            QVERIFY2(std::find(got.begin(), got.end(), line.toStdString()) != got.end(), qPrintable(line));
    }

    // The character edit and the time edits of one record.
    void showFormats_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<uint>("timeWord");
        QTest::addColumn<QStringList>("lines");
        // The character edit shows printable ASCII as it is, so 0x31 prints as "1".
        QTest::newRow("digit, 5.123456 s")
            << 0x31 << uint(MakeTimeWord(5, 123456))
            << QStringList{"Magneto.magneto_calibration_ok=1", "Time.time=A1E240", "Time.SCFrameEdit2=5.123456"};
        // The all-ones word reads as 2049.097151: the bits from 21 upward give 2047 s and the low
        // 21 bits give 2097151 µs = 2.097151 s, and together they make 2049.097151.
        QTest::newRow("zero byte, all-ones word")
            << 0x00 << 0xFFFFFFFFu
            << QStringList{"Magneto.magneto_calibration_ok=\\x00", "Time.time=FFFFFFFF",
                           "Time.SCFrameEdit2=2049.097151"};
        // One microsecond is printed as 1E-6, with an upper-case exponent; the blank 0x20 is
        // printed as itself, so the line ends in a space.
        QTest::newRow("blank, one microsecond")
            << 0x20 << uint(MakeTimeWord(0, 1))
            << QStringList{"Magneto.magneto_calibration_ok= ", "Time.time=0001", "Time.SCFrameEdit2=1E-6"};
        QTest::newRow("tilde, one second")
            << 0x7E << uint(MakeTimeWord(1, 0))
            << QStringList{"Magneto.magneto_calibration_ok=~", "Time.time=200000", "Time.SCFrameEdit2=1"};
        // The expected line ends in a single backslash: a backslash is printed as it is and is not
        // doubled.
        QTest::newRow("backslash") << 0x5C << uint(MakeTimeWord(1, 0))
                                   << QStringList{"Magneto.magneto_calibration_ok=\\"};
        QTest::newRow("line feed") << 0x0A << uint(MakeTimeWord(1, 0))
                                   << QStringList{"Magneto.magneto_calibration_ok=\\x0a"};
        // Bytes above 0x7E and control bytes are printed as \x with two lower-case hex digits.
        QTest::newRow("0xFF") << 0xFF << uint(MakeTimeWord(1, 0))
                              << QStringList{"Magneto.magneto_calibration_ok=\\xff"};
    }

    void showFormats()
    {
        QFETCH(int, byte);
        QFETCH(uint, timeWord);
        QFETCH(QStringList, lines);
        // Zeroed, so only the character edit differs from a blank Magneto record.
        rec::Magneto m{};
        m.magneto_calibration_ok = char(byte);
        // Time comes first, so the packet is record 0 and shows both the character and the time
        // word given in the row.
        const Bytes p = PacketBuilder().record(kTimeTag, rec::Time{timeWord}).record(kMagnetoTag, m).checksum().take();
        const Result r = RunInProcess({"show", writeStream(Q(p)), "--record", "0"});
        QCOMPARE(r.code, 0);
        QString why;
        QVERIFY2(ShowOutputIsComplete(r.out, &why), qPrintable(why));
        const std::vector<std::string> got = Lines(r.out);
        for (const QString& line : lines)
            QVERIFY2(std::find(got.begin(), got.end(), line.toStdString()) != got.end(), qPrintable(line));
    }

    // --- csv ---------------------------------------------------------------

    void csv_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");

        // The same CsvStream bytes serve every row except the empty-file and single-packet cases.
        const QByteArray s = Q(CsvStream());
        // Three rows from four packets: p0 comes before any Time, p2 repeats the kept 5.123456 s,
        // and p3's Time gives 6.5.
        QTest::newRow("rows only once Time is set") << s << QStringList{"Demo.altitude"}
                                                    << "time,Demo.altitude\n5.123456,100\n5.123456,-12\n6.5,3\n";
        // Reals are printed with as few digits as give back the same double: 0.1f widened to
        // double is 0.10000000149011612, the negative NaN is written as nan, and 1e20f is written
        // out in full without an exponent.
        QTest::newRow("shortest round-trip reals, nan")
            << s << QStringList{"Demo.theta"}
            << "time,Demo.theta\n5.123456,0.10000000149011612\n5.123456,nan\n6.5,100000002004087734272\n";
        // Integers are printed in decimal without scaling, the unsigned all-ones ctrl_state as
        // 4294967295, and Time.time as the raw word: 10609216 is 0xA1E240, 13082912 is 0xC7A120,
        // which is MakeTimeWord(6, 500000).
        QTest::newRow("integers and the time word")
            << s << QStringList{"Demo.ctrl_state", "Raw_meas.raw_gyros_0", "Time.time"}
            << "time,Demo.ctrl_state,Raw_meas.raw_gyros_0,Time.time\n"
               "5.123456,4294967295,-1,10609216\n5.123456,4294967295,-1,10609216\n6.5,7,-1,13082912\n";
        // Unknown plain keys are no error: a key with the wrong case, a trailing blank, a name
        // that is not a column, or Time.SCFrameEdit2 (a show edit) each give an empty cell in
        // every row.
        QTest::newRow("keys without an entry give empty cells")
            << s
            << QStringList{"Demo.altitude", "Time.SCFrameEdit2", "demo.altitude", "Demo.altitude ",
                           "Trackers_send.locked_0"}
            << "time,Demo.altitude,Time.SCFrameEdit2,demo.altitude,Demo.altitude ,Trackers_send.locked_0\n"
               "5.123456,100,,,,\n5.123456,-12,,,,\n6.5,3,,,,\n";
        // The last --multiplier for a key replaces the one before it, and the product is printed
        // in double precision: 100 × 0.1 = 10, -12 × 0.1 = -1.2000000000000002, 3 × 0.1 =
        // 0.30000000000000004.
        QTest::newRow("last multiplier wins")
            << s
            << QStringList{"Demo.altitude", "--multiplier", "Demo.altitude=2", "--multiplier", "Demo.altitude=0.1"}
            << "time,Demo.altitude\n5.123456,10\n5.123456,-1.2000000000000002\n6.5,0.30000000000000004\n";
        QTest::newRow("multiplier before the keys, others keep 1")
            << s << QStringList{"--multiplier", "Demo.altitude=-0.5", "Demo.altitude", "Demo.ctrl_state"}
            << "time,Demo.altitude,Demo.ctrl_state\n5.123456,-50,4294967295\n5.123456,6,4294967295\n6.5,-1.5,7\n";
        QTest::newRow("same key twice") << s << QStringList{"Demo.altitude", "Demo.altitude"}
                                        << "time,Demo.altitude,Demo.altitude\n5.123456,100,100\n5.123456,-12,-12\n6.5,3,3\n";
        // Products beyond the double range become inf or -inf: 100 × -1e308 gives -inf and -12 ×
        // -1e308 gives inf. Demo.vx is 0 and stays 0 after 0 × 1e308; phi is inf only in p3.
        QTest::newRow("non-finite values")
            << s
            << QStringList{"Demo.altitude", "Demo.phi", "Demo.vx", "--multiplier", "Demo.altitude=-1e308",
                           "--multiplier", "Demo.vx=1e308"}
            << "time,Demo.altitude,Demo.phi,Demo.vx\n5.123456,-inf,0,0\n5.123456,inf,0,0\n6.5,-inf,inf,0\n";
        // Header cells that hold a comma, a quote or a newline are put in quotes, with a quote
        // doubled inside, as usual in CSV; "plain" needs no quotes.
        QTest::newRow("header cells quoted where needed")
            << s << QStringList{"a,b", "say \"hi\"", "x\ny", "plain"}
            << "time,\"a,b\",\"say \"\"hi\"\"\",\"x\ny\",plain\n5.123456,,,,\n5.123456,,,,\n6.5,,,,\n";
        // After "--" even "--multiplier" is taken as a key; as an unknown key it gives empty
        // cells.
        QTest::newRow("keys after --") << s << QStringList{"--", "--multiplier", "Demo.altitude"}
                                       << "time,--multiplier,Demo.altitude\n5.123456,,100\n5.123456,,-12\n6.5,,3\n";
        QTest::newRow("empty file") << QByteArray() << QStringList{"Demo.altitude"} << "time,Demo.altitude\n";
        // A column holding an operator or a function is an expression, headed by its own text. For
        // 100 the row gives 100 × 2 + 1 = 201, -100 and max(100, 0) = 100; for -12 it gives -23,
        // 12 and 0.
        QTest::newRow("expression columns, headed by their text")
            << s << QStringList{"Demo.altitude", "Demo.altitude * 2 + 1", "-Demo.altitude", "max(Demo.altitude, 0)"}
            << "time,Demo.altitude,Demo.altitude * 2 + 1,-Demo.altitude,\"max(Demo.altitude, 0)\"\n"
               "5.123456,100,201,-100,100\n5.123456,-12,-23,12,0\n6.5,3,7,-3,3\n";
        // 100 / (4294967295 - 7) - 1 gives -0.9999999767169356; in p3 ctrl_state is 7, so the
        // division is by zero and the cell is nan rather than inf.
        QTest::newRow("expression of three keys, NaN where undefined")
            << s << QStringList{"Demo.altitude / (Demo.ctrl_state - 7) + Raw_meas.raw_gyros_0"}
            << "time,Demo.altitude / (Demo.ctrl_state - 7) + Raw_meas.raw_gyros_0\n"
               "5.123456,-0.9999999767169356\n5.123456,-1.0000000027939677\n6.5,nan\n";
        // A multiplier is matched to the column's exact text, here an expression: 100 / 4 × 2 =
        // 50, -12 / 4 × 2 = -6, 3 / 4 × 2 = 1.5.
        QTest::newRow("multiplier of an expression")
            << s << QStringList{"Demo.altitude/4", "--multiplier", "Demo.altitude/4=2"}
            << "time,Demo.altitude/4\n5.123456,50\n5.123456,-6\n6.5,1.5\n";
        QTest::newRow("after --, a name beginning with -- is a key") << s << QStringList{"--", "--a+b"}
                                                                   << "time,--a+b\n5.123456,\n5.123456,\n6.5,\n";
        // A Time option whose word is 0 gives no kept time, so only the header is printed.
        QTest::newRow("time word 0 gives no row")
            << Q(PacketBuilder().record(kTimeTag, rec::Time{0}).record(kDemoTag, rec::Demo{}).checksum().take())
            << QStringList{"Demo.altitude"} << "time,Demo.altitude\n";
        rec::Vision vision{};
        vision.time_capture = MakeTimeWord(9, 0);
        // Only a Time option starts rows; a Vision capture time alone does not, although in show
        // and info it can decide a record's time.
        QTest::newRow("Vision time alone gives no row")
            << Q(PacketBuilder().record(kVisionTag, vision).checksum().take()) << QStringList{"Vision.time_capture"}
            << "time,Vision.time_capture\n";
    }

    void csv()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        std::vector<std::string> a{"csv", writeStream(stream)};
        for (const std::string& s : ToArgs(args))
            a.push_back(s);
        const Result r = RunInProcess(a);
        // Standard error is compared before the exit code, so that a failing row reports the
        // tool's message instead of a bare code.
        QCOMPARE(QString::fromStdString(r.err), QString());
        QCOMPARE(r.code, 0);
        QCOMPARE(QString::fromStdString(r.out), expected);
    }

    // Output far beyond one output block arrives whole and in order.
    // --- hostile input -----------------------------------------------------

    // Random and mutated streams from a fixed seed: every command ends
    // normally with a sound result.
    void hostileStreams()
    {
        // mt19937 produces the same sequence for a given seed on every standard library. Going
        // through a distribution type could differ between libraries, which is why only rng() and
        // % are used.
        std::mt19937 rng(20240611u); // raw engine output only: the same everywhere
        // Returns a value from 0 to n - 1, or 0 when n is 0, so an empty buffer never leads to a
        // modulo by zero.
        auto below = [&rng](uint32_t n) { return n ? uint32_t(rng() % n) : 0u; };

        NavdataState s{};
        // The whole state is filled byte by byte, so every record built from it holds arbitrary
        // field values.
        auto* raw = reinterpret_cast<uint8_t*>(&s);
        for (std::size_t i = 0; i < sizeof s; ++i)
            raw[i] = uint8_t(rng()); // NaNs, denormals, huge values, any byte
        // Setting the time word after the fill makes the unmutated base packets records with a
        // known time of 3.000001 s.
        s.Time.time = MakeTimeWord(3, 1);
        // Two full packets with a Demo packet between them, numbered 1, 2 and 3, form the starting
        // point for most rounds.
        const Bytes base = Cat({BuildFullPacket(s, 0, 1), BuildDemoPacket(s, 0, 2), BuildFullPacket(s, 0, 3)});
        const std::string path = dir_.filePath(QStringLiteral("hostile.navdata")).toStdString();

        QElapsedTimer timer;
        timer.start();
        const int rounds = 300;
        for (int round = 0; round < rounds; ++round) {
            Bytes b;
            // Rounds 9, 19, 29 and so on start from up to 4095 random bytes instead of the base
            // stream.
            if (round % 10 == 9) {
                b.resize(below(4096));
                for (uint8_t& x : b)
                    x = uint8_t(rng());
            } else {
                b = base;
            }
            // Each round applies between 1 and 8 mutations, one after the other.
            const int mutations = 1 + int(below(8));
            for (int m = 0; m < mutations; ++m) {
                // at can equal b.size(), so an insert may go at the very end and a truncation may
                // keep everything.
                const uint32_t at = below(uint32_t(b.size()) + 1);
                switch (below(6)) {
                // Flips one bit; at % b.size() keeps the index inside the buffer.
                case 0:
                    if (!b.empty())
                        b[at % b.size()] ^= uint8_t(1u << below(8));
                    break;
                // Writes a 16-bit little-endian value: three times in four from the list of sizes
                // around the edges, otherwise a random one.
                case 1: { // a size field of any value
                    static const uint16_t sizes[] = {0, 1, 2, 3, 4, 5, 16, 20, 100, 0xFFFF};
                    // below(4) is non-zero three times out of four.
                    const uint16_t v = below(4) ? sizes[below(10)] : uint16_t(rng());
                    if (b.size() >= 2) {
                        // p is at most b.size() - 2, so both bytes of the value fit in the buffer.
                        const std::size_t p = at % (b.size() - 1);
                        b[p] = uint8_t(v);
                        b[p + 1] = uint8_t(v >> 8);
                    }
                    break;
                }
                case 2:
                    // Adds a packet start at any place, also in the middle of an option.
                    b.insert(b.begin() + at, std::begin(kNavdataMagic), std::end(kNavdataMagic));
                    break;
                case 3:
                    // Truncates at any place, which may also leave the buffer empty.
                    b.resize(at);
                    break;
                // Inserts 1 to 32 random bytes at at.
                case 4: {
                    const uint32_t n = 1 + below(32);
                    for (uint32_t k = 0; k < n; ++k)
                        b.insert(b.begin() + at, uint8_t(rng()));
                    break;
                }
                // Appends a copy of the tail from at onward, but only while the buffer is under
                // 8192 bytes, so streams can grow without running away.
                default:
                    if (b.size() < 8192) {
                        const Bytes slice(b.begin() + at, b.end());
                        b.insert(b.end(), slice.begin(), slice.end());
                    }
                    break;
                }
            }
            // Keeps each round at most 16384 bytes long, so the 300 rounds fit in the time budget.
            if (b.size() > 16384)
                b.resize(16384);
            {
                // trunc so that a shorter round does not keep the tail of a longer one; the inner
                // block closes the file before the commands read it.
                std::ofstream f(path, std::ios::binary | std::ios::trunc);
                f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
                QVERIFY(f.good());
            }
            const QByteArray tag = "round " + QByteArray::number(round);

            // info must succeed on any bytes and report their exact size.
            const Result info = RunInProcess({"info", path});
            QVERIFY2(info.code == 0 && info.out.starts_with("bytes: " + std::to_string(b.size()) + "\n"),
                     tag.constData());
            // The file is read in chunks: chunk boundaries anywhere, inside
            // packets and option headers, change no byte of any output.
            const std::size_t chunk = round % 7 == 0 ? 1 : round % 7 == 1 ? 2 : 3 + below(200);
            // Every command and option path is run twice, once with the default 1 MiB reads and
            // once with the chunk size set above: 1 byte in rounds where round % 7 is 0, 2 bytes
            // where it is 1, otherwise 3 to 202 bytes. The record and time for show are drawn
            // once, so both runs get the same arguments.
            const std::vector<std::vector<std::string>> all = {
                {"info", path},
                {"csv", path, "Demo.theta", "Time.time", "Magneto.magneto_state"},
                {"show", path, "--record", std::to_string(int(below(6)) - 1)},
                {"show", path, "--time", std::to_string(below(5000) / 1000.0)},
                {"info", path, "--json"},
                {"link", path, "--json"},
                {"csv", path, "Link.packet", "Demo.theta", "Link.missing", "Link.gap", "Link.rate"},
                {"find", path, "Demo.theta changes and Link.gap >= 0", "--all"},
            };
            // QVERIFY2 returns from the test at its first failure, so the message names the round,
            // the command and the chunk size.
            for (const auto& args : all) {
                // Exit code and both outputs must be identical byte for byte: where the reads end
                // must not change anything.
                const Result whole = RunInProcess(args);
                const Result chunked = RunInProcess(args, chunk);
                QVERIFY2(whole.code == chunked.code && whole.out == chunked.out && whole.err == chunked.err,
                         qPrintable(tag + " " + QByteArray::fromStdString(args[0]) + ", chunk "
                                    + QByteArray::number(qulonglong(chunk))));
            }

            // link must accept any stream.
            const Result link = RunInProcess({"link", path});
            QVERIFY2(link.code == 0, tag.constData());
            // A value starting with "-" is allowed only as the "-" of a stream without packets,
            // where first_packet and last_packet have no value.
            for (const std::string& line : Lines(link.out)) // never a negative count
                QVERIFY2(line.find(": -") == std::string::npos ||
                             (line.ends_with(": -") && link.out.starts_with("packets: 0\n")),
                         (tag + ": " + QByteArray::fromStdString(line)).constData());
            // find may or may not match: exit 0 or 1, but the header line is always printed.
            const Result found = RunInProcess({"find", path, "Demo.theta changes and Link.gap >= 0", "--all"});
            // Exit 2 would mean the condition itself was refused, and it is the same valid text in
            // every round.
            QVERIFY2((found.code == 0 || found.code == 1) && found.out.starts_with("record,time\n"), tag.constData());

            // "none" is no known key, so its column is empty in every row.
            const Result csv = RunInProcess({"csv", path, "Demo.theta", "Time.time", "Magneto.magneto_state", "none"});
            QVERIFY2(csv.code == 0, tag.constData());
            // Time plus four columns gives exactly four commas on each line, header included: no
            // value may carry a comma or a line break.
            for (const std::string& line : Lines(csv.out))
                QVERIFY2(std::count(line.begin(), line.end(), ',') == 4, tag.constData());

            // The record ranges from -1 to 4, and the time from 0 to 4.999 s.
            const std::vector<std::vector<std::string>> shows = {
                {"show", path, "--record", std::to_string(int(below(6)) - 1)},
                {"show", path, "--time", std::to_string(below(5000) / 1000.0)},
            };
            // Either a complete show output or a clean "Record not found", nothing else.
            for (const auto& args : shows) {
                const Result r = RunInProcess(args);
                // Exit 2 would mean the arguments were refused, which these values should never
                // cause.
                QVERIFY2(r.code == 0 || r.code == 1, tag.constData());
                if (r.code == 1) {
                    QVERIFY2(r.out.empty() && r.err == "Record not found\n", tag.constData());
                } else {
                    QString why;
                    QVERIFY2(r.out.starts_with("record: ") && ShowOutputIsComplete(r.out, &why),
                             qPrintable(tag + ": " + why.toUtf8()));
                }
            }
            // Checked in each round, so a slow run stops at the round that went over 120 s.
            QVERIFY2(timer.elapsed() < 120000, "hostile rounds took too long");
        }
    }

    // The generator's hostile streams through the real binary: no crash, and
    // the generator gives the same bytes for the same seed.
    void hostileSampleThroughTheBinary()
    {
        // Seeds 5, 5 and 6: the two files with seed 5 must be identical, and the seed 6 file must
        // differ from them.
        const QString a = dir_.filePath(QStringLiteral("hostile-a.navdata"));
        const QString b = dir_.filePath(QStringLiteral("hostile-b.navdata"));
        const QString c = dir_.filePath(QStringLiteral("hostile-c.navdata"));
        const QString gen = QStringLiteral(KESTRIX_MAKE_SAMPLE_EXE);
        // Each pair holds the output path and the seed text, passed as the generator's arguments
        // in that order.
        for (const auto& [out, seed] : {std::pair{a, "5"}, std::pair{b, "5"}, std::pair{c, "6"}}) {
            // RunProgram waits up to 60 s for each generator run of 2000 packets.
            const Result r = RunProgram(gen, {out, "--packets", "2000", "--seed", seed, "--hostile"});
            QVERIFY(!r.crashed);
            QCOMPARE(r.code, 0);
        }
        // Reads a whole file, or gives an empty array when it cannot be opened, so a missing file
        // shows up as the isEmpty check failing.
        auto content = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        // Without this check, two files that are both missing or both empty would compare equal.
        QVERIFY(!content(a).isEmpty());
        QCOMPARE(content(a), content(b));
        QVERIFY(content(a) != content(c));

        // Both seeds go through the tool, in case one seed's stream happens to miss a case the
        // other hits.
        for (const QString& path : {a, c}) {
            const Result info = RunTool({"info", path});
            QVERIFY(!info.crashed);
            QCOMPARE(info.code, 0);
            // A hostile stream is expected to contain at least one of options 200, 28 or 4, which
            // the regular sample has not; the leading space keeps, for example, " 4=" from
            // matching inside "14=".
            QVERIFY(info.out.find(" 200=") != std::string::npos || info.out.find(" 28=") != std::string::npos
                    || info.out.find(" 4=") != std::string::npos);
            // Record 1500 and 15 s lie inside or past a stream of 2000 packets; either answer is
            // allowed, but no crash.
            for (const QStringList& args : {QStringList{"show", path, "--record", "1500"},
                                            QStringList{"show", path, "--time", "15"},
                                            QStringList{"csv", path, "Demo.theta", "Demo.phi", "Kalman_pressure.est_z",
                                                        "Phys_meas.phys_accs_2", "Magneto.magneto_state"}}) {
                const Result r = RunTool(args);
                QVERIFY2(!r.crashed, qPrintable(args.join(' ')));
                // Only show may exit 1, for "Record not found"; csv must always succeed.
                QVERIFY2(r.code == 0 || (r.code == 1 && args[0] == "show"), qPrintable(args.join(' ')));
            }
        }
    }


    // --- find, link, JSON ---------------------------------------------------

    void find_data()
    {
        // The arguments after the file; the stream is always FindStream.
        QTest::addColumn<QStringList>("args"); // behind "find FILE"
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out");
        // Without --all only the first match is printed: record 2, altitude 1200, at 1.3 s.
        QTest::newRow("first") << QStringList{"Demo.altitude > 1000"} << 0 << "record,time\n2,1.3\n";
        // --from is a record number; the search starts there, so record 2 is skipped and record 3
        // is the first match.
        QTest::newRow("first from 3") << QStringList{"Demo.altitude > 1000", "--from", "3"} << 0
                                      << "record,time\n3,1.4\n";
        // Altitudes above 1000 are records 2, 3 and 5. The condition also works without blanks
        // around the operator.
        QTest::newRow("all") << QStringList{"Demo.altitude>1000", "--all"} << 0 << "record,time\n2,1.3\n3,1.4\n5,1.6\n";
        // changes compares each record with the record in front of it, even when that record lies
        // before --from: record 2 (0x30000 after 0x20000) and record 4 (0x50000 after 0x30000)
        // match, while records 3 and 5 repeat their predecessor.
        QTest::newRow("changes, from the record in front") << QStringList{"Demo.ctrl_state changes", "--all", "--from", "2"}
                                                          << 0 << "record,time\n2,1.3\n4,1.5\n";
        // Numbers in hex are allowed; only record 4 has 0x50000 together with an altitude below
        // 1000.
        QTest::newRow("hex and and") << QStringList{"Demo.ctrl_state == 0x50000 and Demo.altitude < 1000"} << 0
                                     << "record,time\n4,1.5\n";
        // The untimed packet 3 lies between records 1 and 2, and packets 4 and 5 are missing
        // before packet 6, so the gap of 2 is seen at record 2.
        QTest::newRow("link gap") << QStringList{"Link.gap > 0", "--all"} << 0 << "record,time\n2,1.3\n";
        // Link.missing adds up: after record 2 it stays at 2 for every later record.
        QTest::newRow("link missing") << QStringList{"Link.missing >= 2", "--all"} << 0
                                      << "record,time\n2,1.3\n3,1.4\n4,1.5\n5,1.6\n";
        // Packet number 2 occurs twice: record 1, and record 5 after the restart from 7 back to 2.
        QTest::newRow("link packet after a restart") << QStringList{"Link.packet == 2", "--all"} << 0
                                                     << "record,time\n1,1.1\n5,1.6\n";
        // No match: exit 1, with the header line still printed.
        QTest::newRow("none") << QStringList{"Demo.altitude > 5000"} << 1 << "record,time\n";
        // Record 0 is the only altitude of 0, and --from 1 starts behind it.
        QTest::newRow("none at or after --from") << QStringList{"Demo.altitude == 0", "--from", "1"} << 1
                                                 << "record,time\n";
        QTest::newRow("--from beyond the records") << QStringList{"Demo.altitude >= 0", "--from", "99"} << 1
                                                   << "record,time\n";
        // A condition that cannot be read gives exit 2 and no output at all, not even the header.
        QTest::newRow("bad condition") << QStringList{"Demo.altitude >"} << 2 << "";
        // Altitudes 0, 500, 1200, 1200, 800, 1500: only 500 (record 1) and 800 (record 4) are
        // neither at least 1000 nor 0.
        QTest::newRow("or, not, parentheses")
            << QStringList{"not (Demo.altitude >= 1000 or Demo.altitude == 0)", "--all"} << 0
            << "record,time\n1,1.1\n4,1.5\n";
        // Record 1: 500 / 100 = 5 > 0 × 5 + 3 = 3. Record 2: 12 > 2 × 5 + 3 = 13 fails. Record 5:
        // 15 > 13 holds, so records 1 and 5 match.
        QTest::newRow("arithmetic on both sides, a link key")
            << QStringList{"Demo.altitude / 100 > Link.missing * 5 + 3", "--all"} << 0 << "record,time\n1,1.1\n5,1.6\n";
        // abs(altitude - 1000) <= 200 holds for records 2, 3 and 4; of these only records 2 and 4
        // have a new ctrl_state.
        QTest::newRow("function and changes")
            << QStringList{"abs(Demo.altitude - 1000) <= 200 and Demo.ctrl_state changes", "--all"} << 0
            << "record,time\n2,1.3\n4,1.5\n";
    }
    // Runs find on a new copy of FindStream. Each exit code has its own kind of standard error:
    // none for 0, "Record not found" for 1, and a single message for 2.
    void find()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, out);
        // The expected output is compared as a whole, header line included.
        std::vector<std::string> all = {"find", writeStream(Q(FindStream()))};
        for (const QString& a : args)
            all.push_back(a.toStdString());
        const Result r = RunInProcess(all);
        QCOMPARE(r.code, code);
        QCOMPARE(QString::fromStdString(r.out), out);
        // A match prints nothing on standard error.
        if (code == 0)
            QVERIFY(r.err.empty());
        else if (code == 1)
            QCOMPARE(QString::fromStdString(r.err), QStringLiteral("Record not found\n"));
        else // one line naming the word and where it is, no usage text
            QCOMPARE(QString::fromStdString(r.err),
                     QStringLiteral("kestrix_navdata: bad condition: a number is missing after \">\" at the end\n"));
    }

    // A condition or an expression column that cannot be read: one line with
    // the input escaped and the place where it goes wrong, exit 2, and the
    // file is not even opened.
    void refusedTexts_data()
    {
        // "find" puts the text in as the condition, "csv" as a column after a plain key.
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        // The range named in each out-of-range message: the largest finite double, on both sides.
        const QString range = QStringLiteral(": numbers lie between -1.7976931348623157e308 and 1.7976931348623157e308");
        // Positions count characters from 1: "Demo.altitude > 0" has 17, so \x01 is the 18th. The
        // control byte is quoted escaped.
        QTest::newRow("control character") << QByteArray("find") << QByteArray("Demo.altitude > 0\x01")
                                           << "bad condition: unexpected character \"\\x01\" at character 18";
        QTest::newRow("escape sequence") << QByteArray("find") << QByteArray("Demo.altitude > \x1b[31mRED")
                                         << "bad condition: unexpected character \"\\x1b\" at character 17";
        // 1e999 overflows a double and is refused, not read as infinity.
        QTest::newRow("1e999") << QByteArray("find") << QByteArray("Demo.altitude > 1e999")
                               << "bad condition: number out of range, found \"1e999\" at character 17" + range;
        QTest::newRow("-1e999") << QByteArray("find") << QByteArray("Demo.altitude > -1e999")
                                << "bad condition: number out of range, found \"-1e999\" at character 17" + range;
        // A non-zero number that would round to 0 is refused as well; the message names the
        // smallest non-zero double.
        QTest::newRow("1e-999") << QByteArray("find") << QByteArray("Demo.altitude > 1e-999")
                                << "bad condition: number out of range, found \"1e-999\" at character 17: a number "
                                   "other than 0 is at least 4.9406564584124654e-324 in size";
        // The number is quoted by its first 60 characters followed by "...", so the message stays
        // one short line.
        QTest::newRow("100,000 digits") << QByteArray("find") << "Demo.altitude > " + QByteArray(100000, '9')
                                        << "bad condition: number out of range, found \"" + QString(60, '9') +
                                               "...\" at character 17" + range;
        // In an expression an unknown key is an error, while a plain unknown key gives only empty
        // cells; the message lists the link keys as alternatives.
        QTest::newRow("column with an unknown key")
            << QByteArray("csv") << QByteArray("Demo.altitud * 2")
            << "bad expression \"Demo.altitud * 2\": unknown key \"Demo.altitud\" at character 1 (give a plot key "
               "such as Demo.altitude, or Link.packet, Link.missing, Link.gap, Link.rate)";
        // The expression is quoted whole and escaped, and the bad character again:
        // "Demo.altitude+" has 14 characters, so \x01 is at 15.
        QTest::newRow("column with a control character")
            << QByteArray("csv") << QByteArray("Demo.altitude+\x01")
            << "bad expression \"Demo.altitude+\\x01\": unexpected character \"\\x01\" at character 15";
        QTest::newRow("column with broken UTF-8")
            << QByteArray("csv") << QByteArray("(Demo.altitude \xff")
            << "bad expression \"(Demo.altitude \\xff\": unexpected character \"\\xff\" at character 16";
        // A comparison gives a condition, not a number, so it cannot be a column.
        QTest::newRow("condition as a column")
            << QByteArray("csv") << QByteArray("Demo.altitude > 5")
            << "bad expression \"Demo.altitude > 5\": expected a number, found the condition \"Demo.altitude > 5\" "
               "at character 1";
    }
    // Each text must be refused before the file is touched: the file does not exist, and the
    // expected message is the parse error rather than "cannot read".
    void refusedTexts()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        // This path is never written, so any attempt to open it would give a different error.
        const std::string never = dir_.filePath(QStringLiteral("never-read.navdata")).toStdString();
        const Result r = RunInProcess(command == "find"
                                          ? std::vector<std::string>{"find", never, text.toStdString()}
                                          : std::vector<std::string>{"csv", never, "Demo.altitude", text.toStdString()});
        // Exit 2, nothing on standard output, and the whole of standard error is one line.
        QCOMPARE(r.code, 2);
        QVERIFY(r.out.empty());
        QCOMPARE(QString::fromStdString(r.err), "kestrix_navdata: " + message + "\n");
    }

    // Through the real program: the escape sequence reaches the terminal as
    // text, and a condition of the whole language searches.
    void languageThroughTheBinary()
    {
        // The tool is run as a program here, so what reaches standard error is the bytes the
        // process wrote.
        const QString path = QString::fromStdString(writeStream(Q(FindStream())));
        const Result bad = RunTool({"find", path, QStringLiteral("Demo.altitude > \x1b[31mRED")});
        QCOMPARE(bad.code, 2);
        QCOMPARE(QString::fromStdString(bad.err),
                 QStringLiteral("kestrix_navdata: bad condition: unexpected character \"\\x1b\" at character 17\n"));
        // The escape byte itself must not get through, only its \x1b text, so a terminal cannot
        // act on it.
        QVERIFY(bad.err.find('\x1b') == std::string::npos);
        // Altitude above 1000 means records 2, 3 and 5; record 2 has a gap, which leaves 3 and 5.
        const Result ok = RunTool({"find", path, "Demo.altitude > 1000 and not Link.gap > 0", "--all"});
        QCOMPARE(ok.code, 0);
        QCOMPARE(QString::fromStdString(ok.out), QStringLiteral("record,time\n3,1.4\n5,1.6\n"));
    }

    // Streams with the full link summary they must give.
    void link_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("expected");
        // Numbers 1 2 3 6 6 7 2: 4 and 5 are missing (2, in one gap), 6 repeats once, and 7 back
        // to 2 is a restart. The longest gap, between the times 1.1 and 1.3, lasts 0.2 s.
        QTest::newRow("gap, duplicate, restart")
            << Q(FindStream())
            << "packets: 7\nfirst_packet: 1\nlast_packet: 2\nmissing: 2\ngaps: 1\nrestarts: 1\nduplicates: 1\n"
               "longest_gap: 2\nlongest_gap_seconds: 0.2\n";
        // An empty stream gives "-" for the first and last packet and zeros for all the counts.
        QTest::newRow("empty") << QByteArray()
                               << "packets: 0\nfirst_packet: -\nlast_packet: -\nmissing: 0\ngaps: 0\nrestarts: 0\n"
                                  "duplicates: 0\nlongest_gap: 0\nlongest_gap_seconds: 0\n";
        // The numbers 0xFFFFFFFE and 0xFFFFFFFF, then 0 and 4: going on from 0xFFFFFFFF to 0
        // counts as no restart and no gap.
        const Bytes a = PacketBuilder(0, 0xFFFFFFFEu).checksum().take();
        const Bytes b = PacketBuilder(0, 0xFFFFFFFFu).checksum().take();
        const Bytes c = PacketBuilder(0, 0).checksum().take();
        const Bytes d = PacketBuilder(0, 4).checksum().take();
        // A packet with number 9 that will be cut short.
        Bytes cut = PacketBuilder(0, 9).checksum().take();
        // 11 bytes end inside the packet number, so this packet is not counted: packets stays at
        // 4.
        cut.resize(11); // the number cut short: not counted
        // From 0 to 4, packets 1, 2 and 3 are missing: missing 3 and longest_gap 3. No packet has
        // a Time, so longest_gap_seconds is 0. The 9 noise bytes between a and b do not count.
        QTest::newRow("wrap, noise, a cut number")
            << Q(Cat({a, Noise(9, 4), b, c, d, cut}))
            << "packets: 4\nfirst_packet: 4294967294\nlast_packet: 4\nmissing: 3\ngaps: 1\nrestarts: 0\n"
               "duplicates: 0\nlongest_gap: 3\nlongest_gap_seconds: 0\n";
        // The gap's seconds in the packets' Time, not in the stale Vision
        // capture time that the records carry across the outage.
        QTest::newRow("outage with a stale Vision time")
            << Q(fixtures::OutageStream())
            << "packets: 250\nfirst_packet: 1\nlast_packet: 567\nmissing: 317\ngaps: 1\nrestarts: 0\n"
               "duplicates: 0\nlongest_gap: 317\nlongest_gap_seconds: 1.59\n";
    }
    // Runs link as text and then with --json and checks that both forms say the same.
    void link()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QString, expected);
        const std::string path = writeStream(stream);
        const Result r = RunInProcess({"link", path});
        QCOMPARE(r.code, 0);
        QVERIFY(r.err.empty());
        QCOMPARE(QString::fromStdString(r.out), expected);

        // The same facts as one JSON object.
        const Result j = RunInProcess({"link", path, "--json"});
        // The JSON form must succeed for the same stream as well.
        QCOMPARE(j.code, 0);
        QString why;
        // An empty object here means the output was not one JSON object; why then holds the
        // parser's message and the text.
        const QJsonObject o = JsonObject(j.out, &why);
        QVERIFY2(!o.isEmpty(), qPrintable(why));
        QVERIFY(SnakeCase(o));
        // Nine keys, the same number as the text lines; the loop below checks each line against
        // its key.
        QCOMPARE(o.size(), 9);
        // Each text line is "key: value"; the same key must be in the object.
        for (const std::string& line : Lines(r.out)) {
            const std::size_t colon = line.find(": ");
            const QString key = QString::fromStdString(line.substr(0, colon));
            const QString value = QString::fromStdString(line.substr(colon + 2));
            QVERIFY2(o.contains(key), qPrintable(key));
            // "-" in the text is null in the JSON, and every other value is compared as a number.
            if (value == "-")
                QVERIFY(o.value(key).isNull());
            else
                QCOMPARE(o.value(key).toDouble(), value.toDouble());
        }
    }

    // link --gaps: every gap with the record behind it, that record's time,
    // the datagrams and the seconds lost; a recording kept at 1/10 counts
    // only what is missing beyond its stride, and says so.
    void linkGaps_data()
    {
        // The stream, the expected link summary, and the expected link --gaps table.
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("gaps");
        // An empty summary means this row does not check the summary; stride must then be missing
        // from the JSON as well.
        QTest::newRow("outage") << Q(fixtures::OutageStream()) << QString()
                                << "record,time,datagrams,seconds\n200,10.975,317,1.59\n";
        // Kept at 1/10, 3 datagrams more lost in front of packet 25 (1.25 s):
        // the gap's seconds are the one step of 50 ms.
        QTest::newRow("kept at 1/10")
            << Q(fixtures::ThinnedStream(10, 40, 25, 3))
            << "packets: 40\nfirst_packet: 10\nlast_packet: 403\nmissing: 3\ngaps: 1\nrestarts: 0\n"
               "duplicates: 0\nlongest_gap: 3\nlongest_gap_seconds: 0.05\nstride: 10\n"
            << "record,time,datagrams,seconds\n25,2.25,3,0.05\n";
        // Kept at 1/100 with nothing extra lost: the stride is reported, but no gap.
        QTest::newRow("kept at 1/100, nothing lost")
            << Q(fixtures::ThinnedStream(100, 5, 99, 0))
            << "packets: 5\nfirst_packet: 100\nlast_packet: 500\nmissing: 0\ngaps: 0\nrestarts: 0\n"
               "duplicates: 0\nlongest_gap: 0\nlongest_gap_seconds: 0\nstride: 100\n"
            << "record,time,datagrams,seconds\n";
        // The gap behind the untimed packet 3 lies in front of record 2.
        QTest::newRow("gap behind an untimed packet")
            << Q(FindStream()) << QString() << "record,time,datagrams,seconds\n2,1.3,2,0.2\n";
        // A gap behind the last record: no record follows.
        QTest::newRow("gap at the end")
            << Q(Cat({PacketBuilder(0, 1).record(kTimeTag, rec::Time{MakeTimeWord(1, 0)}).checksum().take(),
                      PacketBuilder(0, 5).checksum().take()}))
            << QString() << "record,time,datagrams,seconds\n,,3,0\n";
    }
    // Checks link --gaps as text, then its JSON form against the text row by row.
    void linkGaps()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QString, summary);
        QFETCH(QString, gaps);
        const std::string path = writeStream(stream);
        // The summary is checked only where the row gives one.
        if (!summary.isEmpty()) {
            const Result r = RunInProcess({"link", path});
            QCOMPARE(r.code, 0);
            QCOMPARE(QString::fromStdString(r.out), summary);
        }
        // The gaps table has a header and one line per gap: record, time, datagrams, seconds.
        const Result r = RunInProcess({"link", path, "--gaps"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.err.empty());
        QCOMPARE(QString::fromStdString(r.out), gaps);

        // JSON: the summary's keys and the same rows as gap_list.
        const Result j = RunInProcess({"link", path, "--gaps", "--json"});
        // The JSON holds the summary's keys and a gap_list array in the order of the text rows.
        QCOMPARE(j.code, 0);
        QString why;
        const QJsonObject o = JsonObject(j.out, &why);
        QVERIFY2(!o.isEmpty(), qPrintable(why));
        QVERIFY(SnakeCase(o));
        // A missing gap_list gives an empty array, which then fails the size check unless the text
        // has no gaps either.
        const QJsonArray list = o.value("gap_list").toArray();
        // Split keeps no empty strings, and mid(1) drops the header, so what is left are the gap
        // rows.
        const QStringList rows = gaps.split('\n', Qt::SkipEmptyParts).mid(1);
        QCOMPARE(list.size(), rows.size());
        QCOMPARE(qsizetype(o.value("gaps").toInteger()), rows.size());
        for (qsizetype k = 0; k < rows.size(); ++k) {
            const QStringList cells = rows[k].split(',');
            const QJsonObject g = list[k].toObject();
            QCOMPARE(g.size(), 4);
            // An empty record cell, as for a gap behind the last record, is null for both record
            // and time in the JSON.
            if (cells[0].isEmpty()) {
                QVERIFY(g.value("record").isNull());
                QVERIFY(g.value("time").isNull());
            } else {
                QCOMPARE(g.value("record").toInteger(), cells[0].toLongLong());
                QCOMPARE(g.value("time").toDouble(), cells[1].toDouble());
            }
            QCOMPARE(g.value("datagrams").toInteger(), cells[2].toLongLong());
            QCOMPARE(g.value("seconds").toDouble(), cells[3].toDouble());
        }
        // The stride key is in the JSON exactly when the text summary has a stride line.
        QCOMPARE(o.contains("stride"), summary.contains("stride"));
    }

    // info --json: the facts of the text, which stays as it is.
    void infoJson()
    {
        // Five noise bytes in front of ShowStream: they are counted under bytes, and the five
        // packets are still found.
        const std::string path = writeStream(Q(Cat({Noise(5, 1), ShowStream()})));
        const Result text = RunInProcess({"info", path});
        const Result j = RunInProcess({"info", path, "--json"});
        QCOMPARE(j.code, 0);
        QVERIFY(j.err.empty());
        QString why;
        const QJsonObject o = JsonObject(j.out, &why);
        QVERIFY2(!o.isEmpty(), qPrintable(why));
        QVERIFY(SnakeCase(o));
        // Packet 0 and r1 hold Demo (0=2), r0, r1, r2 and r3 hold Time (1=4), packet 0 holds
        // Raw_meas, r1 Vision, and three packets hold Magneto (22=3); every packet has a checksum
        // (65535=5). The bytes value is taken from the JSON, so both forms must agree on it.
        QCOMPARE(QString::fromStdString(text.out),
                 QStringLiteral("bytes: %1\npackets: 5\nrecords: 4\nfirst_time: 5.123456\nlast_time: 7.25\n"
                                "options: 0=2 1=4 2=1 13=1 22=3 65535=5\n")
                     .arg(o.value("bytes").toInteger()));
        QCOMPARE(o.value("packets").toInteger(), 5);
        QCOMPARE(o.value("records").toInteger(), 4);
        QCOMPARE(o.value("first_time").toDouble(), 5.123456);
        QCOMPARE(o.value("last_time").toDouble(), 7.25);
        // options is an object whose keys are the tag numbers as text and whose values are counts.
        const QJsonObject options = o.value("options").toObject();
        QCOMPARE(options.size(), 6);
        QCOMPARE(options.value("22").toInteger(), 3);
        QCOMPARE(options.value("65535").toInteger(), 5);

        // Checked as exact text: compact JSON on one line, keys in this order, null times and an
        // empty options object.
        const Result empty = RunInProcess({"info", writeStream({}), "--json"});
        QCOMPARE(QString::fromStdString(empty.out),
                 QStringLiteral("{\"bytes\":0,\"packets\":0,\"records\":0,\"first_time\":null,\"last_time\":null,"
                                "\"options\":{}}\n"));
    }

    // find --json repeats its arguments (the condition, the from record, and whether all matches
    // were asked for) next to the matches.
    void findJson()
    {
        const std::string path = writeStream(Q(FindStream()));
        // Records 2, 3 and 5 have altitude above 1000; record 2 has a gap of 2, which leaves 3 and
        // 5.
        const Result r = RunInProcess({"find", path, "Demo.altitude > 1000 and Link.gap == 0", "--all", "--json"});
        QCOMPARE(r.code, 0);
        QString why;
        const QJsonObject o = JsonObject(r.out, &why);
        QVERIFY2(!o.isEmpty(), qPrintable(why));
        QVERIFY(SnakeCase(o));
        // The condition comes back exactly as given.
        QCOMPARE(o.value("condition").toString(), QStringLiteral("Demo.altitude > 1000 and Link.gap == 0"));
        QCOMPARE(o.value("from").toInteger(), 0);
        QCOMPARE(o.value("all").toBool(), true);
        QCOMPARE(o.value("count").toInteger(), 2);
        const QJsonArray m = o.value("matches").toArray();
        QCOMPARE(m.size(), 2);
        QCOMPARE(m[0].toObject().value("record").toInteger(), 3);
        QCOMPARE(m[0].toObject().value("time").toDouble(), 1.4);
        QCOMPARE(m[1].toObject().value("record").toInteger(), 5);

        // Without matches the JSON is still written to standard output, while "Record not found"
        // goes to standard error with exit 1.
        const Result none = RunInProcess({"find", path, "Demo.altitude < 0", "--json"});
        QCOMPARE(none.code, 1);
        QCOMPARE(QString::fromStdString(none.err), QStringLiteral("Record not found\n"));
        // The JSON object of the failed search has an empty matches array.
        QVERIFY(JsonObject(none.out, &why).value("matches").toArray().isEmpty());
    }

    // csv takes the link keys beside the plot keys: one row per packet.
    void csvWithLinkKeys()
    {
        // With a link key the rows follow packets, so the untimed packet 3 gets a row at the time
        // kept, 1.1.
        const std::string path = writeStream(Q(FindStream()));
        const Result r = RunInProcess({"csv", path, "Link.packet", "Demo.altitude", "Link.gap", "Link.missing",
                                       "Link.rate", "--multiplier", "Link.missing=10"});
        QCOMPARE(r.code, 0);
        // Link.gap is 2 only at packet 6; Link.missing stays at 2 from there on, which the
        // multiplier of 10 turns into 20. Link.rate simply rises from 1 to 7 in this stream.
        QCOMPARE(QString::fromStdString(r.out),
                 QStringLiteral("time,Link.packet,Demo.altitude,Link.gap,Link.missing,Link.rate\n"
                                "1,1,0,0,0,1\n"
                                "1.1,2,500,0,0,2\n"
                                "1.1,3,900,0,0,3\n"
                                "1.3,6,1200,2,20,4\n"
                                "1.4,6,1200,0,20,5\n"
                                "1.5,7,800,0,20,6\n"
                                "1.6,2,1500,0,20,7\n"));
        // Link keys in expressions: the same counts.
        const Result e = RunInProcess({"csv", path, "Link.missing * 10", "Link.gap + Demo.altitude"});
        // Link keys in expressions use the same numbers: at packet 6, 2 + 1200 = 1202.
        QCOMPARE(e.code, 0);
        QCOMPARE(QString::fromStdString(e.out),
                 QStringLiteral("time,Link.missing * 10,Link.gap + Demo.altitude\n"
                                "1,0,0\n1.1,0,500\n1.1,0,900\n1.3,20,1202\n1.4,20,1200\n1.5,20,800\n1.6,20,1500\n"));
        // Without link keys the output is that of the plain export.
        const Result plain = RunInProcess({"csv", path, "Demo.altitude", "Link.packet"});
        // Without link keys the untimed packet 3 still gives a row, because it follows a timed
        // one, so both outputs have a header and 7 rows.
        const Result only = RunInProcess({"csv", path, "Demo.altitude"});
        // Only the line counts are compared, because the extra Link.packet column changes the
        // content of each line.
        QCOMPARE(Lines(plain.out).size(), Lines(only.out).size());
    }

    // find through the real binary: a match, no match, a bad condition and link.
    void findThroughTheBinary()
    {
        const QString path = QString::fromStdString(writeStream(Q(FindStream())));
        const Result ok = RunTool({"find", path, "Demo.altitude > 1000"});
        QVERIFY(!ok.crashed);
        QCOMPARE(ok.code, 0);
        // Only the first match without --all, the same as in find_data.
        QCOMPARE(QString::fromStdString(ok.out), QStringLiteral("record,time\n2,1.3\n"));
        const Result none = RunTool({"find", path, "Demo.altitude > 1e6"});
        QCOMPARE(none.code, 1);
        QCOMPARE(QString::fromStdString(none.err), QStringLiteral("Record not found\n"));
        // A bad condition: one message, nothing searched (not even the file read).
        const Result bad = RunTool({"find", dir_.filePath("never-read.navdata"), "Demo.altitude => 1"});
        // The bad condition is reported before the file, which does not exist, is ever opened.
        QCOMPARE(bad.code, 2);
        QVERIFY(bad.out.empty());
        // "Demo.altitude " has 14 characters, so "=>" starts at character 15.
        QCOMPARE(QString::fromStdString(bad.err),
                 QStringLiteral("kestrix_navdata: bad condition: unknown operator \"=>\" at character 15\n"));
        const Result link = RunTool({"link", path});
        QCOMPARE(link.code, 0);
        QVERIFY(link.out.starts_with("packets: 7\n"));
    }

    // --- the real binary: exit codes and messages ---------------------------

    void binaryExitCodes()
    {
        // The binary and the in-process library must print the same for the same command.
        const QString path = QString::fromStdString(writeStream(Q(ShowStream())));
        const Result ok = RunTool({"show", path, "--record", "1"});
        QVERIFY(!ok.crashed);
        QCOMPARE(ok.code, 0);
        QVERIFY(ok.err.empty());
        // The in-process run is the reference, so anything that differs in the binary's own path
        // shows up here.
        QCOMPARE(QString::fromStdString(ok.out),
                 QString::fromStdString(RunInProcess({"show", path.toStdString(), "--record", "1"}).out));

        // ShowStream has records 0 to 3, so record 9 cannot be found.
        const Result missing = RunTool({"show", path, "--record", "9"});
        QCOMPARE(missing.code, 1);
        QVERIFY(missing.out.empty());
        QCOMPARE(QString::fromStdString(missing.err), QStringLiteral("Record not found\n"));

        const Result info = RunTool({"info", path});
        QCOMPARE(info.code, 0);
        // info through both paths must give identical text.
        QCOMPARE(QString::fromStdString(info.out), QString::fromStdString(RunInProcess({"info", path.toStdString()}).out));

        // Output that cannot be written is a failure, not success.
        if (QFile::exists(QStringLiteral("/dev/full"))) {
            // The check is made only where /dev/full exists; writing to it always fails because
            // the device is full.
            QProcess p;
            // Standard output goes to the full device, so every write of csv fails.
            p.setStandardOutputFile(QStringLiteral("/dev/full"));
            p.start(QStringLiteral(KESTRIX_NAVDATA_EXE), {"csv", path, "Demo.altitude"});
            QVERIFY(p.waitForFinished(30000));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            // A write error gives exit 2, the same code as other refusals, not 0.
            QCOMPARE(p.exitCode(), 2);
            QVERIFY(p.readAllStandardError().contains("could not write"));
        }

        // --help without a command prints the usage to standard output and exits 0.
        const Result help = RunTool({"--help"});
        QCOMPARE(help.code, 0);
        QVERIFY(help.err.empty());
        // The text must be the NavdataCliUsage string exactly, with nothing added.
        QCOMPARE(QString::fromStdString(help.out), QString::fromStdString(std::string(NavdataCliUsage())));
    }

    // Each of info, show and csv, once with a file that does not exist and once with the temporary
    // directory itself as the path.
    void unreadableFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("command");
        const QString missing = dir_.filePath(QStringLiteral("no-such-file.navdata"));
        // The loop variable is a QString built from each C string literal.
        for (const QString command : {"info", "show", "csv"}) {
            QTest::addRow("missing file, %s", qPrintable(command)) << missing << command;
            // A directory can be opened on some systems, but it is not a stream that can be read.
            QTest::addRow("directory, %s", qPrintable(command)) << dir_.path() << command;
        }
    }

    // Exit 2, no output, and an error message that names the path.
    void unreadableFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, command);
        QStringList args{command, path};
        // show and csv get the arguments they need, so the failure can come only from the file.
        if (command == "show")
            args << "--record" << "0";
        if (command == "csv")
            args << "Demo.altitude";
        const Result r = RunTool(args);
        QVERIFY(!r.crashed);
        QCOMPARE(r.code, 2);
        QVERIFY(r.out.empty());
        // The message must hold the path as given, so the user can see which file failed.
        QVERIFY2(QString::fromStdString(r.err).contains(path), r.err.c_str());
    }

    // A file above 4 GiB (sparse: no disk used) with a packet at its start
    // and one at its end: every command reads it through, with positions
    // beyond 32 bits, and finds both.
    void fileAboveFourGiB()
    {
        // This file goes in dir_ as well, but it is removed at the end so that several GiB of
        // space are not held while the other cases run.
        const std::string path = dir_.filePath(QStringLiteral("huge.navdata")).toStdString();
        NavdataState s{};
        s.Time.time = MakeTimeWord(1, 500000);
        s.Demo.altitude = 11;
        const Bytes first = PacketBuilder().record(s, kDemoTag).record(s, kTimeTag).checksum().take();
        s.Time.time = MakeTimeWord(2, 250000);
        s.Demo.altitude = 22;
        const Bytes last = PacketBuilder().record(s, kDemoTag).record(s, kTimeTag).checksum().take();
        // 2^32 + 4097 = 4294971393: the second packet starts beyond what a 32-bit offset can hold.
        const uint64_t lastAt = (uint64_t(1) << 32) + 4097;
        {
            std::ofstream f(path, std::ios::binary);
            f.write(reinterpret_cast<const char*>(first.data()), std::streamsize(first.size()));
        }
        std::error_code ec;
        // Extends the file with zero bytes up to lastAt; on file systems that allow it these do
        // not take up disk space.
        std::filesystem::resize_file(path, lastAt, ec);
        // Where the file cannot be grown to this size, the case is skipped instead of failing.
        if (ec)
            QSKIP("cannot create a sparse file here");
        {
            // Appended after the zero bytes, so it starts exactly at lastAt.
            std::ofstream f(path, std::ios::binary | std::ios::app);
            f.write(reinterpret_cast<const char*>(last.data()), std::streamsize(last.size()));
            QVERIFY(f.good());
        }
        const QString file = QString::fromStdString(path);
        QElapsedTimer timer;
        timer.start();
        const Result info = RunTool({"info", file});
        QVERIFY2(!info.crashed && info.code == 0, info.err.c_str());
        // bytes must equal lastAt plus the second packet's size, and both packets must be found:
        // the zero run between them holds no packet.
        QVERIFY2(info.out.starts_with("bytes: " + std::to_string(lastAt + last.size())
                                      + "\npackets: 2\nrecords: 2\nfirst_time: 1.5\nlast_time: 2.25\n"),
                 info.out.c_str());
        const Result show = RunTool({"show", file, "--record", "1"});
        QVERIFY2(!show.crashed && show.code == 0, show.err.c_str());
        QVERIFY(show.out.starts_with("record: 1\n"));
        const Result csv = RunTool({"csv", file, "Demo.altitude"});
        QVERIFY2(!csv.crashed && csv.code == 0, csv.err.c_str());
        // Both rows, 1.5 s and 2.25 s, so the packet past 4 GiB was decoded, not only counted.
        QCOMPARE(QString::fromStdString(csv.out), QStringLiteral("time,Demo.altitude\n1.5,11\n2.25,22\n"));
        // The error_code form means a failed remove does not throw.
        std::filesystem::remove(path, ec);
        QVERIFY(timer.elapsed() < 120000);
    }

    // Each row is wrong usage and must end in exit 2 with the usage text, before any file is read.
    void badUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        // This file never exists: exit 2 with the usage, and not "cannot read", shows that the
        // arguments were checked first.
        const QString f = QStringLiteral("stream.navdata"); // never opened: usage is checked first
        QTest::newRow("no arguments") << QStringList{};
        QTest::newRow("unknown command") << QStringList{"frobnicate", f};
        QTest::newRow("info without file") << QStringList{"info"};
        QTest::newRow("info with two files") << QStringList{"info", f, f};
        QTest::newRow("info with an option") << QStringList{"info", f, "--record", "1"};
        QTest::newRow("show without seek") << QStringList{"show", f};
        QTest::newRow("show without file") << QStringList{"show", "--record", "1"};
        QTest::newRow("show with both seeks") << QStringList{"show", f, "--record", "1", "--time", "2"};
        QTest::newRow("--record without value") << QStringList{"show", f, "--record"};
        QTest::newRow("--record abc") << QStringList{"show", f, "--record", "abc"};
        QTest::newRow("--record 1.5") << QStringList{"show", f, "--record", "1.5"};
        // 2147483648 is one above the int32 maximum and is refused, while 2147483647 is accepted
        // elsewhere.
        QTest::newRow("--record beyond int32") << QStringList{"show", f, "--record", "2147483648"};
        QTest::newRow("--time abc") << QStringList{"show", f, "--time", "abc"};
        // The whole value must be a number; "5s" with a unit after it is refused.
        QTest::newRow("--time with trailing text") << QStringList{"show", f, "--time", "5s"};
        QTest::newRow("csv without key") << QStringList{"csv", f};
        QTest::newRow("csv without file") << QStringList{"csv"};
        QTest::newRow("--multiplier without =") << QStringList{"csv", f, "Demo.altitude", "--multiplier", "Demo.altitude"};
        QTest::newRow("--multiplier not a number") << QStringList{"csv", f, "Demo.altitude", "--multiplier", "Demo.altitude=x"};
        // "KEY=" with nothing after the '=' is no number.
        QTest::newRow("--multiplier empty number") << QStringList{"csv", f, "Demo.altitude", "--multiplier", "Demo.altitude="};
        QTest::newRow("--multiplier without value") << QStringList{"csv", f, "Demo.altitude", "--multiplier"};
        QTest::newRow("unknown option") << QStringList{"csv", f, "Demo.altitude", "--bogus"};
        QTest::newRow("find without condition") << QStringList{"find", f};
        QTest::newRow("find with two conditions") << QStringList{"find", f, "Demo.altitude > 1", "Demo.theta > 1"};
        QTest::newRow("--from -1") << QStringList{"find", f, "Demo.altitude > 1", "--from", "-1"};
        QTest::newRow("--from without value") << QStringList{"find", f, "Demo.altitude > 1", "--from"};
        // --all belongs to find; link does not accept it.
        QTest::newRow("--all for link") << QStringList{"link", f, "--all"};
        QTest::newRow("link with two files") << QStringList{"link", f, f};
        QTest::newRow("link without file") << QStringList{"link", "--json"};
        // --json is allowed for info, but --record is not, even in that company.
        QTest::newRow("info --json with --record") << QStringList{"info", f, "--json", "--record", "1"};
    }

    // Runs the binary and expects exit 2, empty standard output, and the full usage somewhere on
    // standard error.
    void badUsage()
    {
        QFETCH(QStringList, args);
        const Result r = RunTool(args);
        QVERIFY(!r.crashed);
        QCOMPARE(r.code, 2);
        QVERIFY(r.out.empty());
        // Only that the usage is contained is checked; the message in front of it is checked in
        // argumentRefusals.
        QVERIFY2(r.err.find(std::string(NavdataCliUsage())) != std::string::npos, r.err.c_str());
    }

    // A number the option cannot take says what is wrong with it: not a
    // number, or out of range (naming the range); values at the edges of
    // the range are taken.
    void argumentRefusals_data()
    {
        // The arguments after "COMMAND FILE".
        QTest::addColumn<QStringList>("args"); // behind the command and FILE
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message"); // the line in front of the usage, or the whole error
        QTest::addColumn<int>("code");
        // Written out with the bounds of int32.
        const QString whole = QStringLiteral("is out of range: give a whole number from -2147483648 to 2147483647");
        // In these messages the bounds appear as e+308, while the condition messages in
        // refusedTexts use e308.
        const QString real = QStringLiteral("from -1.7976931348623157e+308 to 1.7976931348623157e+308");
        // --from allows only 0 and up, not the negative half of int32 that --record allows.
        const QString records = QStringLiteral("is out of range: give a record number from 0 to 2147483647");
        const QString notFound = QStringLiteral("Record not found");
        QTest::newRow("--record 2^31") << QStringList{"--record", "2147483648"} << "show"
                                       << "--record \"2147483648\" " + whole << 2;
        QTest::newRow("--record 2^32") << QStringList{"--record", "4294967296"} << "show"
                                       << "--record \"4294967296\" " + whole << 2;
        QTest::newRow("--record 2^63") << QStringList{"--record", "9223372036854775808"} << "show"
                                       << "--record \"9223372036854775808\" " + whole << 2;
        QTest::newRow("--record -2^31 - 1") << QStringList{"--record", "-2147483649"} << "show"
                                            << "--record \"-2147483649\" " + whole << 2;
        // Only the first 10 digits of the quote are checked; the line must still start with the
        // message.
        QTest::newRow("--record 100,000 digits")
            << QStringList{"--record", QString(100000, '7')} << "show" << "--record \"7777777777" << 2;
        QTest::newRow("--record not a number") << QStringList{"--record", "12abc"} << "show"
                                               << "--record needs a whole number, not \"12abc\"" << 2;
        // The bounds themselves are accepted; the stream has no such record, so the answer is
        // "Record not found" and exit 1.
        QTest::newRow("--record highest") << QStringList{"--record", "2147483647"} << "show" << notFound << 1;
        // -2147483648 passes the argument check and then is below -1, so no record is found.
        QTest::newRow("--record lowest") << QStringList{"--record", "-2147483648"} << "show" << notFound << 1;
        QTest::newRow("--time nan") << QStringList{"--time", "nan"} << "show"
                                    << "--time needs a finite number of seconds, not \"nan\"" << 2;
        QTest::newRow("--time inf") << QStringList{"--time", "inf"} << "show"
                                    << "--time needs a finite number of seconds, not \"inf\"" << 2;
        QTest::newRow("--multiplier -inf") << QStringList{"Demo.altitude", "--multiplier", "Demo.altitude=-inf"}
                                           << "csv" << "--multiplier needs a finite number, not \"Demo.altitude=-inf\"" << 2;
        QTest::newRow("--multiplier nan") << QStringList{"Demo.altitude", "--multiplier", "Demo.altitude=nan"}
                                          << "csv" << "--multiplier needs a finite number, not \"Demo.altitude=nan\"" << 2;
        // 1e400 overflows a double and is refused with the range, not read as infinity.
        QTest::newRow("--time 1e400") << QStringList{"--time", "1e400"} << "show"
                                      << "--time \"1e400\" is out of range: give a number of seconds " + real << 2;
        QTest::newRow("--time -1e400") << QStringList{"--time", "-1e400"} << "show"
                                       << "--time \"-1e400\" is out of range: give a number of seconds " + real << 2;
        // Only the start is checked: a 400-digit number is out of the double range.
        QTest::newRow("--time 400-digit integer")
            << QStringList{"--time", QString(400, '9')} << "show" << "--time \"9999" << 2;
        // Hex like "0x10" is not taken as a number of seconds.
        QTest::newRow("--time not a number") << QStringList{"--time", "0x10"} << "show"
                                             << "--time needs a number of seconds, not \"0x10\"" << 2;
        // 1e-400 reads as 0 here instead of being refused, and time 0 finds no record, as in
        // show_data.
        QTest::newRow("--time 1e-400 is 0: no record") << QStringList{"--time", "1e-400"} << "show" << notFound << 1;
        // The largest finite double is accepted and lies above every record.
        QTest::newRow("--time largest") << QStringList{"--time", "1.7976931348623157e308"} << "show" << notFound << 1;
        QTest::newRow("--multiplier 1e400")
            << QStringList{"Demo.altitude", "--multiplier", "Demo.altitude=1e400"} << "csv"
            << "--multiplier \"Demo.altitude=1e400\" is out of range: give a number " + real << 2;
        QTest::newRow("--multiplier not a number")
            << QStringList{"Demo.altitude", "--multiplier", "Demo.altitude=1,5"} << "csv"
            << "--multiplier needs a number, not \"Demo.altitude=1,5\"" << 2;
        QTest::newRow("--multiplier without a number")
            << QStringList{"Demo.altitude", "--multiplier", "Demo.altitude"} << "csv"
            << "--multiplier needs KEY=NUMBER, not \"Demo.altitude\"" << 2;
        // -1 is refused for --from, although --record allows it.
        QTest::newRow("--from -1") << QStringList{"Demo.altitude > 0", "--from", "-1"} << "find"
                                   << "--from \"-1\" " + records << 2;
        QTest::newRow("--from 2^31") << QStringList{"Demo.altitude > 0", "--from", "2147483648"} << "find"
                                     << "--from \"2147483648\" " + records << 2;
        QTest::newRow("--from nan") << QStringList{"Demo.altitude > 0", "--from", "nan"} << "find"
                                    << "--from needs a record number, not \"nan\"" << 2;
        QTest::newRow("--from highest") << QStringList{"Demo.altitude > 0", "--from", "2147483647"} << "find"
                                        << notFound << 1;
    }

    // Exit 1 rows expect only "Record not found"; refusals expect the program name, the message, a
    // blank line and the usage.
    void argumentRefusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, command);
        QFETCH(QString, message);
        QFETCH(int, code);
        // Written once and shared by all rows, as in show().
        static const std::string path = writeStream(Q(ShowStream()));
        std::vector<std::string> a{command.toStdString(), path};
        for (const std::string& s : ToArgs(args))
            a.push_back(s);
        const Result r = RunInProcess(a);
        QCOMPARE(r.code, code);
        const QString err = QString::fromStdString(r.err);
        // For "Record not found" the whole of standard error is the message and a newline.
        if (code == 1) {
            QCOMPARE(err, message + '\n');
            return;
        }
        // A refusal writes nothing to standard output.
        QVERIFY(r.out.empty());
        // The form of every refusal: program, problem, usage.
        QVERIFY2(err.startsWith("kestrix_navdata: " + message), qPrintable(err.left(300)));
        // The usage text comes last, after one blank line.
        QVERIFY(err.endsWith("\n\n" + QString::fromStdString(std::string(NavdataCliUsage()))));
        // The only newlines beyond those of the usage are the message line's and the blank line's,
        // so the message itself is one line: with a usage of 20 newlines, standard error holds 22.
        QCOMPARE(err.count('\n'), 2 + QString::fromStdString(std::string(NavdataCliUsage())).count('\n'));
    }

    // A message that quotes what was typed escapes control characters and
    // bytes that are not UTF-8: nothing reaches the terminal raw.
    void messagesEscapeTheirInput_data()
    {
        // Raw byte arguments, so that bytes which are not UTF-8 reach the tool unchanged.
        QTest::addColumn<QByteArrayList>("args");
        QTest::addColumn<QByteArray>("message");
        // A path in dir_ that does not exist, with control bytes still to be added to it.
        const QByteArray missing = QFile::encodeName(dir_.filePath(QStringLiteral("a")));
        // An unknown command is quoted in the message with its ESC byte written as \x1b.
        QTest::newRow("command") << QByteArrayList{"\x1b[31mRED"} << QByteArray("unknown command \"\\x1b[31mRED\"");
        QTest::newRow("option") << QByteArrayList{"info", "f", "--x\x01"}
                                << QByteArray("unknown option \"--x\\x01\" for info");
        // DEL (0x7F) and the stray byte 0xFF are each escaped as \x and two hex digits.
        QTest::newRow("number") << QByteArrayList{"show", "f", "--record", "1\x7f\xff"}
                                << QByteArray("--record needs a whole number, not \"1\\x7f\\xff\"");
        // A quote is escaped as \" and a newline as \x0a.
        QTest::newRow("multiplier") << QByteArrayList{"csv", "f", "K", "--multiplier", "K\"=\n"}
                                    << QByteArray("--multiplier needs a number, not \"K\\\"=\\x0a\"");
        // ESC and BEL are escaped, but the valid UTF-8 pair 0xC3 0xA9 stays as it is; the system
        // message is added after the colon.
        QTest::newRow("file name") << QByteArrayList{"info", missing + "\x1b]0;x\x07\xc3\xa9"}
                                   << "cannot read \"" + missing + "\\x1b]0;x\\x07\xc3\xa9\": No such file or directory";
    }

    // Runs in-process with the raw arguments and checks both the text of the message and that no
    // byte of standard error is raw.
    void messagesEscapeTheirInput()
    {
        QFETCH(QByteArrayList, args);
        QFETCH(QByteArray, message);
        // QByteArray::toStdString keeps every byte, including those that are not UTF-8.
        std::vector<std::string> a;
        for (const QByteArray& arg : args)
            a.push_back(arg.toStdString());
        const Result r = RunInProcess(a);
        QCOMPARE(r.code, 2);
        const QByteArray err = QByteArray::fromStdString(r.err);
        QVERIFY2(err.startsWith("kestrix_navdata: " + message + '\n'), err.left(300).constData());
        // The only control byte allowed is the newline; DEL counts as a control byte too. Bytes
        // from 0x80 up are left to the UTF-8 check below.
        for (const char c : err)
            QVERIFY2(c == '\n' || (uchar(c) >= 0x20 && uchar(c) != 0x7f), err.left(300).constData());
        // Decoding and encoding again gives the same bytes only when they are valid UTF-8, so a
        // raw 0xFF would fail here.
        QVERIFY(QString::fromUtf8(err).toUtf8() == err); // valid UTF-8 throughout
    }

    // Only regular files are read: a device or a FIFO could be read (or
    // waited on) for ever, and is refused at once. "-" reads standard input.
    void nonRegularFilesAndStandardInput()
    {
        // A FIFO that nobody writes to: reading it would wait until a writer comes.
        const QString fifo = dir_.filePath(QStringLiteral("stream.fifo"));
        // mkfifo creates the named pipe with read and write rights for the owner only.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        // Both a FIFO and a character device must be refused at once.
        for (const QString& path : {fifo, QStringLiteral("/dev/zero")}) {
            QElapsedTimer t;
            t.start();
            // The binary runs in a process of its own, so a hang would show up as the 60 s timeout
            // in RunProgram.
            const Result r = RunTool({"info", path}); // nobody writes the FIFO
            QVERIFY(!r.crashed);
            QCOMPARE(r.code, 2);
            QVERIFY(r.out.empty());
            QCOMPARE(QString::fromStdString(r.err),
                     "kestrix_navdata: cannot read \"" + path + "\": not a regular file\n");
            // Refused within 10 s, so it was not waiting on the FIFO or reading the device.
            QVERIFY(t.elapsed() < 10000);
        }

        // A regular file, used to compare reading from "-" with reading the same bytes from a
        // path.
        const QString path = QString::fromStdString(writeStream(Q(ShowStream())));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // info, csv and show each read "-" in place of the file.
        for (const QStringList& args : {QStringList{"info"}, QStringList{"csv", "Demo.altitude"},
                                        QStringList{"show", "--record", "2"}}) {
            QProcess p;
            // "-" takes the place of the file argument; any further arguments follow it.
            p.start(QStringLiteral(KESTRIX_NAVDATA_EXE), QStringList{args[0], "-"} + args.mid(1));
            QVERIFY(p.waitForStarted(10000));
            // All bytes are written before the input is closed; the tool reads until end of file.
            p.write(bytes);
            // Closing the write channel gives the tool its end of file; without it the tool would
            // wait for more input until the timeout.
            p.closeWriteChannel();
            QVERIFY(p.waitForFinished(30000));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 0);
            QCOMPARE(p.readAllStandardError(), QByteArray());
            const Result fromFile = RunTool(QStringList{args[0], path} + args.mid(1));
            QCOMPARE(fromFile.code, 0);
            // The output from standard input must equal the output from the file, byte for byte.
            QCOMPARE(p.readAllStandardOutput().toStdString(), fromFile.out);
        }
    }

    // --help and --version are output like any other: into a full device or
    // a closed standard output they fail.
    void helpIntoAnOutputThatFails_data()
    {
        // --help and --version on their own, and help for a command, each with a closed and with a
        // full standard output.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("closed"); // standard output closed, else /dev/full
        // false sends standard output to /dev/full, true closes it.
        for (const bool closed : {false, true}) {
            const char* how = closed ? "closed" : "full";
            QTest::addRow("--help, %s", how) << QStringList{"--help"} << closed;
            QTest::addRow("--version, %s", how) << QStringList{"--version"} << closed;
            QTest::addRow("show --help, %s", how) << QStringList{"show", "--help"} << closed;
        }
    }

    // Help and version text that cannot be written must give exit 2 and the write error on
    // standard error.
    void helpIntoAnOutputThatFails()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, closed);
        const QString program = QStringLiteral(KESTRIX_NAVDATA_EXE);
        QProcess p;
        // The standard output of the tool is closed by the shell before exec, so the tool starts
        // without a file descriptor 1.
        if (closed) {
            // With sh -c, the word after the script is $0, here the program, and the rest are $@;
            // ">&-" closes standard output before exec.
            p.start(QStringLiteral("/bin/sh"), QStringList{"-c", "exec \"$0\" \"$@\" >&-", program} + args);
        } else {
            // Skipped where the device does not exist.
            if (!QFile::exists(QStringLiteral("/dev/full")))
                QSKIP("no /dev/full here");
            // Every write to /dev/full fails with "no space left".
            p.setStandardOutputFile(QStringLiteral("/dev/full"));
            p.start(program, args);
        }
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // Exit 2, the same as for other write failures, not 0.
        QCOMPARE(p.exitCode(), 2);
        // The message is exact, one line, with no usage after it.
        QCOMPARE(p.readAllStandardError(), QByteArray("kestrix_navdata: could not write the output\n"));
    }

    // --- the generated sample -------------------------------------------------

    void generatedSample()
    {
        // The sample written during the build, the same file whose SHA-256 test_make_sample_bytes
        // pins.
        const std::string path = KESTRIX_SAMPLE_STREAM;
        QVERIFY2(QFile::exists(QString::fromStdString(path)), path.c_str());
        const Result info = RunInProcess({"info", path});
        QCOMPARE(info.code, 0);
        const std::vector<std::string> lines = Lines(info.out);
        // Six lines: bytes, packets, records, first_time, last_time, options.
        QCOMPARE(lines.size(), std::size_t(6));
        // The packet count is the text after "packets: ", kept as a string so it can be compared
        // as text below.
        const std::string packets = lines[1].substr(std::string("packets: ").size());
        QVERIFY(std::stoi(packets) >= 1000);
        // Every packet of the sample is a full packet of kFullPacketSize bytes with nothing
        // between them, so bytes = packets × kFullPacketSize.
        QCOMPARE(QString::fromStdString(lines[0]),
                 QStringLiteral("bytes: %1").arg(std::stoull(packets) * kFullPacketSize));
        QCOMPARE(QString::fromStdString(lines[2]), QString::fromStdString("records: " + packets));
        std::string options = "options:";
        // Each tag from 0 to kOptionTagCount - 1 occurs once per packet, followed by the checksum
        // 65535 once per packet.
        for (int tag = 0; tag < kOptionTagCount; ++tag)
            options += " " + std::to_string(tag) + "=" + packets;
        // The checksum tag comes last in the list.
        options += " 65535=" + packets;
        QCOMPARE(QString::fromStdString(lines[5]), QString::fromStdString(options));

        // Time rises from packet to packet and every field varies.
        const Result csv = RunInProcess({"csv", path, "Demo.altitude", "Demo.theta", "Demo.vbat_flying_percentage"});
        // Three fields, each of which must vary across the sample.
        QCOMPARE(csv.code, 0);
        const std::vector<std::string> rows = Lines(csv.out);
        // One row per packet plus the header: every packet of the sample has a time.
        QCOMPARE(rows.size(), std::size_t(std::stoull(packets) + 1));
        // Time must be above 0 from the first row and rise strictly from each row to the next.
        double last = 0;
        const QStringList first = QString::fromStdString(rows[1]).split(',');
        // One flag per column, set once a row differs from the first data row.
        bool varies[3] = {};
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const QStringList cells = QString::fromStdString(rows[i]).split(',');
            QCOMPARE(cells.size(), 4);
            const double t = cells[0].toDouble();
            // Equal times in two rows would fail here as well.
            QVERIFY2(t > last, rows[i].c_str());
            last = t;
            for (int k = 0; k < 3; ++k)
                varies[k] = varies[k] || cells[k + 1] != first[k + 1];
        }
        // A field with the same value in every row would leave its flag unset.
        QVERIFY(varies[0] && varies[1] && varies[2]);

        // Records are counted from 0, so the record equal to the packet count is one past the last
        // and gives exit 1.
        const Result show = RunInProcess({"show", path, "--record", packets});
        QCOMPARE(show.code, 1);
        // packets - 1 is the last record, which must be found.
        const Result lastRecord = RunInProcess({"show", path, "--record", std::to_string(std::stoi(packets) - 1)});
        QCOMPARE(lastRecord.code, 0);
    }
};

KESTRIX_GUILESS_TEST(TestNavdataCli)
#include "test_navdata_cli.moc"
