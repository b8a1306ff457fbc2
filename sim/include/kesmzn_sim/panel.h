// A simulated "MINTZ - EAGEL system" panel on a serial line, for tests and for the kesmzn-panel
// program. It runs on its own thread; the handle that starts it stops it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesmzn::sim {

inline constexpr unsigned kMaxZones = 256;
inline constexpr unsigned kModeCount = 19;  // modes 1 to 19

enum class Fault : std::uint8_t {
    DropAck,               // the reply comes without its acknowledgement
    BadLrc,                // the reply's LRC is wrong
    Silent,                // the command is not heard: no acknowledgement, no reply, no change
    UnsolicitedBeforeAck,  // an event line goes out first; the answer waits for its acknowledgement
    // Between the acknowledgement and the reply to a mode or point query, the reply of another panel
    // on a shared line: another password, another value (other commands: no such line).
    ForeignReply,
};
inline constexpr std::size_t kFaultKinds = 5;

// The first byte of an acknowledgement: panels send ':' or ASCII ACK.
inline constexpr char kAckLeadColon = ':';
inline constexpr char kAckLeadAscii = '\x06';

// A fault strikes the next nextCommands commands, and after those each command with the given
// probability (0 to 1). Every valid command addressed to the panel rolls each fault once.
struct FaultRate {
    double probability = 0.0;
    unsigned nextCommands = 0;
};

using Clock = std::chrono::steady_clock;

enum class Direction : std::uint8_t { Received, Sent };

// One line on the wire: a received line up to its LF, or one unit the panel sent.
struct LogEntry {
    Direction direction = Direction::Received;
    std::string bytes;
    Clock::time_point when{};
};

struct PanelConfig {
    unsigned zones = 16;                               // 1 to kMaxZones
    std::optional<unsigned> password;                  // accepted password; none: any password
    std::array<std::uint8_t, kModeCount + 1> modes{};  // initial values of modes 1..19 (index 0 unused)
    std::vector<std::uint8_t> zoneStates;              // initial states of zones 1..; the rest start at 1
    bool d5 = false;                                   // answer queries in the D5 status shapes
    char ackLead = kAckLeadColon;                      // kAckLeadColon or kAckLeadAscii
    // A two-wire RS-485 line: every byte the panel hears goes back to the driver at once, its own
    // frames and its acknowledgements of events included (while the panel is silent too).
    bool echo = false;
    // A slow sender: each line the panel sends (acknowledgement, reply, event line) is split with this
    // probability (0 to 1) at one to three points drawn from the seeded dice, each followed by a pause
    // of 1 ms to splitMaxGap (keep it under the 100 ms pause that ends a line for the driver).
    double splitProbability = 0.0;
    std::chrono::milliseconds splitMaxGap{40};
    double eventIntervalSeconds = 0.0;                 // 0: no spontaneous events
    unsigned maxPendingEvents = 1;                     // unacknowledged events at once, 1 to 17
    unsigned unrecognisedEvery = 0;                    // every Nth event line carries code 5F; 0 never
    unsigned baud = 4800;
    bool pace = false;                                 // hold each byte for its time on the wire
    std::array<FaultRate, kFaultKinds> faults{};
    std::uint64_t seed = 1;                            // of the fault dice, for reproducible runs
    // How long an answer waits for the acknowledgement of an event line that went out before it.
    std::chrono::milliseconds eventAckWait{500};
    std::size_t logCapacity = 4096;                    // entries kept in memory; older ones are dropped
    // Called on the panel's thread for every log entry (the program writes its log file with it).
    std::function<void(const LogEntry&)> onLog;
};

// Empty when the configuration is usable, otherwise what is wrong with it.
std::string Validate(const PanelConfig& config);

struct Stats {
    std::uint64_t bytesReceived = 0;
    std::uint64_t bytesSent = 0;
    std::uint64_t linesReceived = 0;      // every LF-terminated line, frames and noise alike
    std::uint64_t noiseBytes = 0;         // received bytes outside any frame
    std::uint64_t overlongLines = 0;      // lines dropped for exceeding the receive buffer
    std::uint64_t rejectedMalformed = 0;  // not a frame, or a count that does not fit its data
    std::uint64_t rejectedLrc = 0;
    std::uint64_t rejectedPassword = 0;
    std::uint64_t rejectedUnknown = 0;    // a well-formed frame the panel has no answer for
    std::uint64_t commandsReceived = 0;   // valid commands addressed to the panel
    std::uint64_t commandsAnswered = 0;   // replies sent
    std::array<std::uint64_t, 5> perKind{};  // commands received, by CommandKind
    std::array<std::uint64_t, kFaultKinds> faultsApplied{};
    std::uint64_t eventsEmitted = 0;         // distinct recognised events sent at least once
    std::uint64_t eventRepeats = 0;          // sends of an event again, for want of its acknowledgement
    std::uint64_t eventsAcknowledged = 0;
    std::uint64_t unrecognisedEmitted = 0;   // event lines with an unrecognised code (sent once)
    std::uint64_t strayAcks = 0;             // acknowledgements matching no pending event
    std::uint64_t answersHeld = 0;           // answers that waited for an event acknowledgement
    std::uint64_t writeDrops = 0;            // bytes that could not be written to the line
    std::uint64_t hangups = 0;               // times the other side went away
    std::uint64_t linesUnheard = 0;          // lines that arrived while the panel was silent
    std::uint64_t garbledAnswers = 0;        // commands answered with garbage on request
    std::uint64_t bytesEchoed = 0;           // bytes sent back as they were heard (config echo)
    std::uint64_t linesSplit = 0;            // lines sent with pauses inside (config splitProbability)
};

// Inside this class Stats() and Fault() are methods, so the types of those names are written
// sim::Stats and sim::Fault here.
class Panel {
public:
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // Ends the panel's thread, closes its line and removes its link. Idempotent; returns promptly.
    void Stop();

    // The device the driver should open (the pseudo-terminal's slave, or the given path).
    const std::string& DevicePath() const;

    std::uint8_t Mode(unsigned number) const;  // 1..kModeCount, else std::out_of_range
    void SetMode(unsigned number, std::uint8_t value);
    std::uint8_t ZoneState(unsigned zone) const;  // 1..zones, else std::out_of_range
    void SetZoneState(unsigned zone, std::uint8_t state);
    std::vector<std::uint8_t> ZoneStates() const;

    sim::Stats Stats() const;
    // Waits until the predicate holds for the statistics or the time-out passes; returns the
    // predicate's last result.
    bool WaitFor(const std::function<bool(const sim::Stats&)>& predicate,
                 std::chrono::milliseconds timeout) const;

    std::vector<LogEntry> Log() const;
    void ClearLog();

    // Puts bytes on the line as they are (paced like everything the panel sends).
    void SendRaw(std::string_view bytes);

    void SetFault(sim::Fault fault, FaultRate rate);
    FaultRate Fault(sim::Fault fault) const;
    // Whether new events are made at each interval (resends of pending ones go on regardless).
    void SetEventGeneration(bool on);

    // Sends an event line at once, behind what is already on its way: a new one with the next free
    // recognised code, or one with the given code (two upper-case hexadecimal digits). A recognised
    // code waits for its acknowledgement and is sent again like any event (already pending: sent
    // again now); any other code is sent once. std::invalid_argument for a code of another shape.
    void SendEventNow(std::string_view code = {});
    // For the given time the panel is deaf and mute: the lines it hears are dropped (counted in
    // linesUnheard), no event line goes out, and one asked for meanwhile waits for the end. A new
    // call replaces the time left; zero ends the silence.
    void SilentFor(std::chrono::milliseconds duration);
    // The next count commands addressed to the panel get garbage for an answer (bytes that are no
    // frame, ended by CR LF) and are not carried out. A new call replaces the count left.
    void GarbleNext(unsigned count);

    struct Impl;
    explicit Panel(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Each throws std::invalid_argument for a bad configuration and std::system_error when the line
// cannot be set up.

// Plays the panel on an open descriptor, which the panel takes over and closes at stop.
std::unique_ptr<Panel> StartOnFd(int fd, PanelConfig config);

// Opens the device (a serial port, or one end of a pair that socat made) in raw mode. When the
// other side goes away the panel closes it and opens it again until it succeeds.
std::unique_ptr<Panel> StartOnDevice(const std::string& path, PanelConfig config);

// Opens a pseudo-terminal of its own and plays the panel on its master; DevicePath() is its slave.
// With a link path, a symbolic link there points to the slave and is removed at stop. A link already
// there is replaced, unless another running panel holds it; anything but a link is left alone. Both
// refusals throw std::runtime_error.
std::unique_ptr<Panel> StartOnPty(PanelConfig config, const std::string& linkPath = {});

}  // namespace kesmzn::sim
