/*
 * Turns the kestrix_sim command line into SimOptions and holds its help text. ParseSimOptions
 * resets the options and registers every flag and option with a CommandLine through AddOptions.
 * Each value handler parses its text with the Take helpers and returns an empty string when the
 * value is taken, or a one-line refusal. The reader's first stop becomes the error through
 * StopMessage. Only after every argument is read does CombinationProblem check the options that go
 * only together, using Given to know which replay options were set explicitly. ParseIpv4 is also
 * offered on its own for the address check.
 */
#include "sim_options.h"

#include "command_line.h"

#include "kestrix/message_text.h"
#include "kestrix/number_text.h"

#include <algorithm>
#include <vector>

namespace kestrix::sim {

namespace {

// Upper bound shared by --rate and --demo-rate, the "at most 100000" of their range text.
constexpr double kMaxRate = 100000.0;

// What is wrong with a value that was not taken, in front of the range it
// must be in: "not a number; ", "not a finite number; ", "out of range; ".
std::string Wrong(NumberReading reading)
{
    // Number is grouped with OutOfRange because both callers turn a Number they refuse into
    // OutOfRange before calling, so either one reads as "out of range; ".
    switch (reading) {
    case NumberReading::NotANumber:
        return "not a number; ";
    case NumberReading::NotFinite:
        return "not a finite number; ";
    case NumberReading::Number:
    case NumberReading::OutOfRange:
        break;
    }
    // Also reached for any enum value outside the listed cases, which then reads as out of range.
    return "out of range; ";
}

// A finite number from `lowest` to `highest` (each excluded when its flag
// says so); false with `error` set to
//   invalid OPTION "VALUE": <what is wrong>; give <range>
bool ParseReal(std::string_view name, std::string_view value, double lowest, bool lowestIn, double highest,
               std::string_view range, double& out, std::string& error)
{
    double v = 0;
    NumberReading reading = ReadRealNumber(value, v);
    // The lower bound is included or excluded by lowestIn, and the upper bound is always included.
    // With lowest 0 excluded, --rate 0 is refused. With lowest 0 included, --hostile 0 is taken.
    // `out` is written only here, so a refused value leaves it as it was.
    if (reading == NumberReading::Number && (lowestIn ? v >= lowest : v > lowest) && v <= highest) {
        out = v;
        return true;
    }
    // A value that reads as a number but misses the range is reported as out of range, so --speed
    // 2000 gives invalid --speed, the quoted value, then "out of range; give a factor from 0.001
    // to 1000".
    if (reading == NumberReading::Number)
        reading = NumberReading::OutOfRange;
    error = "invalid " + std::string(name) + " " + QuotedForMessage(value) + ": " + Wrong(reading) + "give " +
            std::string(range);
    return false;
}

// A whole number of at least `lowest`, as ParseReal.
bool ParseWhole(std::string_view name, std::string_view value, uint64_t lowest, std::string_view range,
                uint64_t& out, std::string& error)
{
    uint64_t v = 0;
    NumberReading reading = ReadWholeNumber(value, v);
    if (reading == NumberReading::Number && v >= lowest) {
        out = v;
        return true;
    }
    // A text the unsigned reader refuses is read again as signed. If that read finds a number or a
    // near-number, the refusal says out of range rather than not a number. So "-5" for --packets
    // becomes "out of range; give a whole number from 1 to ...". "0" reads as Number but is below
    // 1 and gets the same message.
    int64_t negative = 0;
    if (reading == NumberReading::Number || ReadWholeNumber(value, negative) != NumberReading::NotANumber)
        reading = NumberReading::OutOfRange; // below the lowest, or negative
    error = "invalid " + std::string(name) + " " + QuotedForMessage(value) + ": " + Wrong(reading) + "give " +
            std::string(range);
    return false;
}

} // namespace

bool ParseIpv4(std::string_view text, uint32_t& out)
{
    uint32_t value = 0;
    int parts = 0;
    while (parts < 4) {
        std::size_t len = 0;
        // The scan stops at four digits, so an overlong part shows as len 4 and is refused just
        // below. "1234.0.0.1" fails here without reading further.
        while (len < text.size() && len < 4 && text[len] >= '0' && text[len] <= '9')
            ++len;
        // The leading-zero test refuses "01" and "007" but lets a lone "0" through.
        if (len == 0 || len > 3 || (len > 1 && text[0] == '0'))
            return false;
        unsigned part = 0;
        for (std::size_t i = 0; i < len; ++i)
            part = part * 10 + unsigned(text[i] - '0');
        if (part > 255)
            return false;
        // Earlier parts move up one byte per part: 127, 0, 0, 2 end as 0x7F, 0x7F00, 0x7F0000,
        // 0x7F000002.
        value = (value << 8) | part;
        text.remove_prefix(len);
        ++parts;
        if (parts < 4) {
            if (text.empty() || text.front() != '.')
                return false;
            text.remove_prefix(1);
        }
    }
    // Anything after the fourth part is refused, whether a fifth part as in "1.2.3.4.5" or
    // trailing text such as a space.
    if (!text.empty())
        return false;
    // `out` is written only on success, so a failed parse leaves the caller's value untouched.
    out = value;
    return true;
}

namespace {

// Returns an empty string when the address is taken and sets both the text and the numeric form.
// Otherwise it returns the refusal and leaves `out` unchanged.
std::string TakeAddress(std::string_view value, SimOptions& out)
{
    uint32_t a = 0;
    if (!ParseIpv4(value, a))
        return "invalid address " + QuotedForMessage(value) + ": give an IPv4 loopback address such as 127.0.0.2";
    if ((a >> 24) != 127)
        return "refusing address " + std::string(value) +
               ": the simulator serves loopback addresses only (127.0.0.0/8)";
    out.address = std::string(value);
    out.addressValue = a;
    return "";
}

// A file name that must not be empty; `refusal` when it is.
std::string TakePath(std::string_view value, std::string_view refusal, std::string& path)
{
    // An empty value is refused with the option's own message instead of keeping an empty path,
    // which would mean "no log" or "no replay" in SimOptions.
    if (value.empty())
        return std::string(refusal);
    path = std::string(value);
    return "";
}

// HZ or HZ:AMPLITUDE
std::string TakeVibration(std::string_view value, SimOptions& out)
{
    // Without a colon, find gives npos, so substr(0, npos) is the whole value. The amplitude then
    // keeps its current setting, 0.2 g by default.
    const std::size_t colon = value.find(':');
    double hz = 0.0;
    double amplitude = out.vibrationAmplitude;
    // The frequency must be above 0 and at most 100000. "50:0.5" gives 50 Hz at 0.5 g, "50" gives
    // 50 Hz at the current amplitude, and "0:1" is refused for its frequency.
    const bool hzOk = ReadRealNumber(value.substr(0, colon), hz) == NumberReading::Number && hz > 0.0 && hz <= 1e5;
    const bool amplitudeOk =
        colon == std::string_view::npos ||
        (ReadRealNumber(value.substr(colon + 1), amplitude) == NumberReading::Number && amplitude > 0.0 &&
         amplitude <= 16.0);
    // Both parts are checked before either field is stored, so a refused value never leaves half
    // of the setting changed.
    if (!hzOk || !amplitudeOk)
        return "invalid --vibration " + EscapedForMessage(value) +
               ": give HZ or HZ:AMPLITUDE, a frequency above 0 and at most 100000 and an amplitude "
               "above 0 and at most 16 (g)";
    out.vibrationHz = hz;
    out.vibrationAmplitude = amplitude;
    return "";
}

// The refusal of a real number (ParseReal's), empty when taken.
std::string TakeReal(std::string_view name, std::string_view value, double lowest, bool lowestIn, double highest,
                     std::string_view range, double& out)
{
    // Adapts ParseReal to the handler convention of CommandLine options: an empty string means
    // taken, anything else is the refusal.
    std::string error;
    ParseReal(name, value, lowest, lowestIn, highest, range, out, error);
    return error;
}

// ParseWhole in the same handler convention as TakeReal: an empty string when taken, the refusal
// otherwise.
std::string TakeWhole(std::string_view name, std::string_view value, uint64_t lowest, std::string_view range,
                      uint64_t& out)
{
    std::string error;
    ParseWhole(name, value, lowest, range, out, error);
    return error;
}

// Which options were given, for the checks between them.
struct Given {
    bool speed = false;
    bool maxGap = false;
};

// Each handler captures `out`, and some capture `given`, by reference, so both must outlive the
// line.read call that runs them. ParseSimOptions keeps them on its stack for that.
void AddOptions(CommandLine& line, SimOptions& out, Given& given)
{
    using Value = const std::string&;
    line.flag("--help", [&out] { out.help = true; });
    line.alias("-h", "--help");
    line.flag("--version", [&out] { out.version = true; });
    line.flag("--loop", [&out] { out.loop = true; });
    line.option("--address", [&out](Value v) { return TakeAddress(v, out); });
    // One range text serves both rates and is copied into each lambda. It views a string literal,
    // so it stays valid after AddOptions returns.
    const std::string_view rates = "datagrams per second, above 0 and at most 100000";
    line.option("--rate", [&out, rates](Value v) { return TakeReal("--rate", v, 0.0, false, kMaxRate, rates, out.rate); });
    line.option("--demo-rate",
                [&out, rates](Value v) { return TakeReal("--demo-rate", v, 0.0, false, kMaxRate, rates, out.demoRate); });
    line.option("--packets", [&out](Value v) {
        return TakeWhole("--packets", v, 1, "a whole number from 1 to 18446744073709551615", out.packets);
    });
    line.option("--duration", [&out](Value v) {
        return TakeReal("--duration", v, 0.0, false, 1e7, "seconds, above 0 and at most 10000000", out.duration);
    });
    line.option("--seed", [&out](Value v) {
        return TakeWhole("--seed", v, 0, "a whole number from 0 to 18446744073709551615", out.seed);
    });
    line.option("--hostile", [&out](Value v) {
        return TakeReal("--hostile", v, 0.0, true, 1.0, "a probability from 0 to 1", out.hostile);
    });
    line.option("--log", [&out](Value v) { return TakePath(v, "option --log needs a file name", out.logPath); });
    line.option("--replay",
                [&out](Value v) { return TakePath(v, "option --replay needs a recording file", out.replayPath); });
    // The option is marked as given before its value is checked, so even a refused --speed counts
    // as given.
    line.option("--speed", [&out, &given](Value v) {
        given.speed = true;
        return TakeReal("--speed", v, kMinSpeed, true, kMaxSpeed, "a factor from 0.001 to 1000", out.speed);
    });
    line.option("--max-gap", [&out, &given](Value v) {
        given.maxGap = true;
        return TakeReal("--max-gap", v, kMinMaxGap, true, kMaxMaxGap, "seconds from 0.001 to 3600", out.maxGap);
    });
    line.option("--vibration", [&out](Value v) { return TakeVibration(v, out); });
}

// What the command line stopped at, as a message.
std::string StopMessage(const CommandLine::Stop& stop)
{
    using Kind = CommandLine::Stop::Kind;
    // Turns the stop into the one-line error that ParseSimOptions returns.
    switch (stop.kind) {
    case Kind::UnexpectedArgument:
        return "unexpected argument " + QuotedForMessage(stop.text);
    case Kind::UnknownOption:
        // The text is cut at the first '=', so "--foo=bar" is reported as unknown option --foo.
        // Without '=', find gives npos and the whole text is kept.
        return "unknown option " + QuotedForMessage(std::string_view(stop.text).substr(0, stop.text.find('=')));
    case Kind::MissingValue:
        return "option " + stop.text + " needs a value";
    case Kind::BadValue:
    case Kind::Switch:
        break;
    }
    // BadValue and Switch fall through to here and pass the stop's text out unchanged.
    return stop.text;
}

// The options that go only with others; empty when they do.
std::string CombinationProblem(const SimOptions& out, const Given& given)
{
    // Checked in this order, so when several conflicts are present only the first one found is
    // reported.
    if (!out.replayPath.empty() && out.vibrationHz > 0.0)
        return "--vibration does not apply to --replay: a replay sends the recording as it is";
    if (!out.replayPath.empty() && out.hostile > 0.0)
        return "--hostile does not apply to --replay: a replay sends the recording as it is";
    // Without --replay, the name reported prefers --speed, then --max-gap, then --loop. "--loop
    // --max-gap 3" gives "--max-gap needs --replay FILE".
    if (out.replayPath.empty() && (given.speed || given.maxGap || out.loop))
        return std::string(given.speed ? "--speed" : given.maxGap ? "--max-gap" : "--loop") + " needs --replay FILE";
    return "";
}

} // namespace

// `out` is reset first, so nothing from an earlier call or from the caller survives. On success
// `error` is left empty.
bool ParseSimOptions(int argc, const char* const* argv, SimOptions& out, std::string& error)
{
    out = SimOptions{};
    Given given;
    CommandLine line(CommandLine::Style::Joined);
    AddOptions(line, out, given);
    // argv[0] is skipped when it exists. With argc 0, std::min makes the range argv..argv, an
    // empty vector, instead of starting past the end.
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    // The first stop ends the parse, and the combination checks are then skipped.
    if (const std::optional<CommandLine::Stop> stop = line.read(args)) {
        error = StopMessage(*stop);
        return false;
    }
    // Run only after every argument is read, so the order of options on the command line does not
    // matter. This assignment also clears `error` on success.
    error = CombinationProblem(out, given);
    return error.empty();
}

// Returns a pointer to a string literal with static storage, so the caller keeps it as long as
// needed and frees nothing. The raw string lets \\, \r and \xHH appear in the text as written.
const char* SimHelpText()
{
    return R"(Usage: kestrix_sim [options]

A simulated Kestrix on loopback, standing in for the drone: it takes AT
commands on UDP port 5556 and sends navdata from UDP port 5554, both bound on
one loopback address. Point the tool at it with KESTRIX_DRONE_ADDRESS=127.0.0.2
and KESTRIX_BIND_ADDRESS=127.0.0.1.

Options:
  --address A     bind both ports on A (default 127.0.0.2); only addresses in
                  127.0.0.0/8 are accepted
  --rate R        full navdata, datagrams per second (default 200)
  --demo-rate R   reduced navdata, datagrams per second (default 15)
  --packets N     stop after sending N navdata datagrams
  --duration S    stop after S seconds
  --seed N        seed of the hostile datagrams (default 1)
  --hostile P     replace each navdata datagram by a malformed one with
                  probability P (default 0)
  --log FILE      log every datagram received (format below)
  --replay FILE   send the datagrams of a recording (the recorder's file
                  format) instead of the synthetic flight (see Replay below);
                  --rate and --demo-rate then have no effect
  --speed X       replay: record times divided by X, from 0.001 to 1000
                  (default 1)
  --max-gap S     replay: wait at most S seconds of record time (before
                  --speed) between two datagrams, from 0.001 to 3600
                  (default 2)
  --loop          replay: start over at the end instead of exiting
  --vibration HZ[:AMPLITUDE]
                  while the motors turn in the air, add a sine of HZ to the
                  accelerometers (AMPLITUDE g, default 0.2: Raw_meas.raw_accs
                  512 per g, Phys_meas.phys_accs 1000 mg per g) and the gyros
                  (AMPLITUDE x 10 deg/s: Raw_meas.raw_gyros in 0.1 deg/s,
                  Phys_meas.phys_gyros in deg/s), on all three axes
  -h, --help      this text
  --version       the version number
SIGINT and SIGTERM end it cleanly (exit status 0). On exit it prints one
summary line to stderr: packets sent, commands parsed, unparsed, last sequence.
Exit status 2: bad command line, refused address or replay file, or --help
or --version output that could not be written; 3: a port or the log file
could not be opened; 4: the sockets failed while running.

Navdata. Any datagram arriving on port 5554 (the wake datagram is the single
byte 0x01) starts the stream to that datagram's source address and port; a
later one moves the stream to its source (sources outside 127.0.0.0/8 are
ignored). One packet per datagram, until the simulator stops. Reduced navdata
at the start and after AT*CONFIG=n,"general:navdata_demo","TRUE": Demo, Time
and the checksum option, 180 bytes, at --demo-rate. After
..."general:navdata_demo","FALSE": all 28 options in tag order with their
exact sizes, then the checksum option, 1914 bytes, at --rate. Time.time and
Vision.time_capture hold the time since the simulator started (upper 11 bits
seconds, modulo 2048; lower 21 bits microseconds).
Header: bytes 4..7, the header word, hold state bits: 0 motors on, 1 reduced
navdata, 2 emergency, 3 outdoor, 4 flight without shell, 5 battery below 20 %.
Bytes 8..11 hold the packet number, little-endian: 1 for the first datagram
sent, one more for each further datagram, hostile ones included. Every
datagram the simulator sends is at least 12 bytes long and carries its number
there, so a receiver sees any loss as a gap. Bytes 12..15 are 0.

Replay (--replay FILE). When the stream starts, the datagrams of the
recording go out from its first one, each byte for byte as recorded (a
datagram runs from one packet to the next; bytes in front of the first packet
go out on their own; a stretch longer than the largest datagram, 65507
bytes, in several), paced by their record times divided by X. A wait longer
than --max-gap S of record time (a corrupt time word, a pause in the
recording) is shortened to S. A datagram whose time is not later than the
one in front (no time, the same time, time going backwards, the start of the
next pass with --loop) goes out 5 ms after it (the drone's full rate),
divided by X. A piece of the file that holds no packet and nothing but zero
bytes (the hole of a sparse file) is skipped, not sent. Commands are still
parsed and logged, but "general:navdata_demo" does not change what is sent
(a notice says so once). Without --loop the simulator exits 0 after the last
datagram. A file that is missing, not a regular file (a FIFO, socket or
device is refused at once, never waited on), empty or holds no packet is
refused (exit status 2); only its first packet is looked for then. The
recording is read as the replay goes, never held whole in memory; a file
that changes or cannot be read during the replay ends it (exit status 2).
The second summary line of a replay counts the datagrams of the pass sent,
the loops completed, the waits shortened by --max-gap and the bytes
skipped.

Hostile datagrams (--hostile P), chosen evenly from: noise (12..1500 random
bytes, not starting with the magic), wrong size (one option's size field set
to 0..3, shorter, longer or 0xFFFF; this may hit Gyros_offsets), truncated (cut
to 12 bytes or more), no checksum (the checksum option left off), oversize (a
good packet followed by random bytes, 8193..9216 bytes in all). Each one takes
the packet number of the datagram it replaces and keeps it in bytes 8..11.

Commands (port 5556). Several per datagram, each ended by a carriage return.
Every command text of the tool is understood; anything else is counted as
unparsed and ignored. The last sequence number seen is kept.
  AT*REF word     bit 8 (0x100): emergency, motors stop, an airborne drone
                  falls; bit 9 (0x200): take off, climb to about 1000 mm;
                  neither: land (down to 0 mm), or clear an emergency on the
                  ground. Ends a motor override of AT*PWM.
  AT*PCMD=n,f,roll,pitch,gaz,yaw   f bit 0 set: movement, held until the next
                  AT*PCMD; in flight roll and pitch tilt the drone (up to
                  20000 mdeg at 1) and drive the speeds (0.25 mm/s per mdeg),
                  gaz moves the altitude set point (1000 mm/s at 1, kept in
                  200..5000 mm), yaw turns it (100000 mdeg/s at 1). f = 0:
                  hold position (level, speeds to 0, altitude kept).
  AT*FTRIM        the three Trims fields become 0 (they start non-zero).
  AT*PWM=1,a,b,c,d   Navdata_pwm.motor1..4 show a..d until the next AT*REF.
  AT*LED=1,t,f,d  the animation type t shows in Video_stream.data5 (-1 before).
  AT*CONFIG "control:outdoor" / "control:flight_without_shell" "TRUE"/"FALSE":
                  kept, shown in Video_stream.data1 / data2 (1 = TRUE) and in
                  the header word; outdoors Wind_speed shows 2 m/s from 45 deg.
  AT*CONFIG "general:navdata_demo": reduced ("TRUE") or full ("FALSE").
  AT*CONFIG_IDS, the custom:* keys: accepted and kept.
  AT*COMWDG (all forms): counted in Watchdog.watchdog.

Navdata fields worth watching:
  Demo.ctrl_state   1 landed, 2 taking off, 3 flying, 4 landing, 5 emergency
  Demo.altitude (mm); Demo.theta/phi/psi (mdeg; theta < 0 nose down, phi > 0
                    right roll, psi > 0 turned right, in -180000..180000);
  Demo.vx/vy/vz (mm/s; forward, right, up);
  Altitude.altitude_vision (mm), Altitude.altitude_ref (set point, mm)
  Demo.vbat_flying_percentage   100 at start, -0.01 %/s with motors off,
                    -0.25 %/s with motors on; empty in flight: it lands
  Video_stream.atcmd_ref_seq    last AT sequence number seen
  Video_stream.data3 / data4    commands parsed / unparsed so far
  References.ui_seq             AT*PCMD commands received
  Rc_references.rc_ref_*        last movement (value x 1000), rc_ref_ag = flag

Log (--log FILE): one line per datagram received on either port, written
and flushed at once:
  TIME LOCALPORT SOURCEPORT BYTES
TIME: the monotonic clock (CLOCK_MONOTONIC) in milliseconds, three decimals;
LOCALPORT: 5554 or 5556; SOURCEPORT: the sender's port; BYTES: the datagram,
printable ASCII as is, backslash as \\, carriage return as \r, any other byte
as \xHH (upper-case hex). Example:
  12345.678 5556 5556 AT*COMWDG=4\r
)";
}

} // namespace kestrix::sim
