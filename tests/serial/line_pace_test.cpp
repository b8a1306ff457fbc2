// The receive side against the pace of a real line, on a pseudo-terminal: bytes slower than the port's
// speed (a panel that leaves a character's time between characters, an adapter that delivers in
// bursts, a port set faster than the panel), a line that drips, bytes faster than any line (a flood),
// and acknowledgements that arrive while a send starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pty_pair.h"
#include "serial/line.h"
#include "serial/port.h"
#include "support/log_capture.h"
#include "support/panel_text.h"
#include "support/status_print.h"

namespace kesmzn::serial {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kEventA0 = ":05A0000100203F\r\n";

std::int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A block reply of 255 zones as the panel sends it: the count field holds the zones less one, the LRC
// follows the values. 519 bytes.
std::string BlockReplyOf255Zones() {
    std::string values;
    for (int zone = 0; zone < 255; ++zone) values += zone % 3 == 0 ? "02" : "01";
    return ":FE06" + values + testing::LrcOf(values) + "\r\n";
}

// A pseudo-terminal whose terminal end the port layer opens at a given speed; the test plays the panel.
class PtyLine {
public:
    explicit PtyLine(std::uint16_t baud) {
        link.params = PortParams{baud, 8, 0, 0};
        if (pty.ok()) OpenComm(pty.path().c_str(), &link.params, PORT_RTS_ON, &link.port);
        link.timeout = 100;
        SetReadTimeout(link.port, link.timeout);
    }
    ~PtyLine() { CloseComm(link.port); }
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    bool ok() const { return HasPort(link.port); }

    testing::PtyPair pty;
    LineLink link{};
    LineBuffer rxBuf{};
};

// Sends text from its own thread, burst bytes at a time, at bytesPerSecond on average. Each burst
// keeps to a schedule fixed at the start, so a late wake-up does not slow the rest.
class PacedSender {
public:
    PacedSender(testing::PtyPair& pty, std::string text, int bytesPerSecond, std::size_t burst)
        : thread_([&pty, text = std::move(text), bytesPerSecond, burst] {
              const auto start = Clock::now();
              for (std::size_t at = 0; at < text.size(); at += burst) {
                  std::this_thread::sleep_until(start + std::chrono::microseconds(
                                                            static_cast<std::int64_t>(at) * 1000000 / bytesPerSecond));
                  pty.Send(text.substr(at, burst));
              }
          }) {}
    ~PacedSender() { thread_.join(); }
    PacedSender(const PacedSender&) = delete;
    PacedSender& operator=(const PacedSender&) = delete;

private:
    std::thread thread_;
};

struct PaceCase {
    const char* what;
    std::uint16_t configuredBaud;
    int pacedBaud;      // the panel's real pace, 10 bits a character
    std::size_t burst;  // bytes that come together
};

void PrintTo(const PaceCase& c, std::ostream* out) { *out << c.what; }

class BlockReplyAtHalfTheSpeed : public ::testing::TestWithParam<PaceCase> {};

// The longest reply there is, at half the speed the port was given: read whole by one line read, which
// a reply read after an acknowledgement is, so the exchange succeeds at its first attempt.
TEST_P(BlockReplyAtHalfTheSpeed, IsReadWholeByOneLineRead) {
    const PaceCase& c = GetParam();
    PtyLine line(c.configuredBaud);
    ASSERT_TRUE(line.ok());
    const std::string reply = BlockReplyOf255Zones();
    ASSERT_EQ(reply.size(), 519u);
    const auto start = Clock::now();
    ReceivedLine received{};
    {
        PacedSender sender(line.pty, reply, c.pacedBaud / 10, c.burst);
        received = RecvLine(line.link, line.rxBuf);
    }
    const auto took = MsSince(start);
    EXPECT_EQ(received.length, reply.size());
    EXPECT_EQ(std::string(line.rxBuf), reply);
    EXPECT_EQ(received.secondByte, 'F');
    const std::int64_t wireMs = static_cast<std::int64_t>(reply.size()) * 10 * 1000 / c.pacedBaud;
    EXPECT_LT(took, wireMs + 2000) << "held long after its LF";
}

INSTANTIATE_TEST_SUITE_P(Paces, BlockReplyAtHalfTheSpeed, ::testing::Values(
    PaceCase{"port at 4800, bytes at 2400 one by one", 4800, 2400, 1},
    PaceCase{"port at 4800, bytes at 2400 in bursts of 16", 4800, 2400, 16},
    PaceCase{"port at 9600, bytes at 4800 one by one", 9600, 4800, 1},
    PaceCase{"port at 9600, bytes at 4800 in bursts of 16", 9600, 4800, 16}));

// One byte every 90 ms never leaves a 100 ms gap: only the bound ends the read. A line that announces
// a long length is given its longer bound, and no more; one whose count is short keeps the plain one.
TEST(LineBounds, ADrippingLineThatAnnouncesItsLengthEndsWithinTheBoundForThatLength) {
    struct Case {
        const char* start;
        std::size_t announced;
        std::int64_t boundMs;  // at 4800 baud 8N1
    } cases[] = {
        {":05A0", 17, 1350},   // 100 ms + W(600)
        {":FE06", 519, 2364},  // a 255-zone block: 200 ms + 2 W(519)
    };
    for (const auto& c : cases) {
        PtyLine line(4800);
        ASSERT_TRUE(line.ok());
        std::atomic<bool> stop{false};
        std::thread dripper([&] {
            line.pty.Send(c.start);
            while (!stop) {
                std::this_thread::sleep_for(90ms);
                line.pty.Send("x");
            }
        });
        ASSERT_TRUE(line.pty.WaitQueued(5));
        const auto start = Clock::now();
        RecvLine(line.link, line.rxBuf);
        const auto took = MsSince(start);
        stop = true;
        dripper.join();
        EXPECT_EQ(std::string(line.rxBuf, 5), c.start);
        EXPECT_EQ(LineBoundMs(line.link.params, c.announced), c.boundMs) << c.start;
        EXPECT_GE(took, c.boundMs - 50) << c.start;
        EXPECT_LT(took, c.boundMs + 2000) << c.start;
    }
}

// Bytes faster than any line (a pseudo-terminal, socat or ser2net do not pace): a send and a held line
// taken each end within a bound, however long the flood lasts, and what the held input cannot take is
// logged as dropped with the lines among it.
TEST(LineBounds, AFloodFasterThanTheLineKeepsEverySendWithinItsBound) {
    struct Case {
        const char* what;
        int linesPerBurst;  // 0: as fast as the terminal takes them
        std::chrono::microseconds burstEvery;
    } cases[] = {
        {"as fast as the terminal takes them", 0, 0us},
        // About 20 000 bytes a second: a 512-byte read fills within the drain's 50 ms time-out every
        // time, so only a bound in time ends the drain.
        {"about 20 000 bytes a second", 10, 8500us},
    };
    for (const auto& c : cases) {
        PtyLine line(4800);
        ASSERT_TRUE(line.ok());
        testing::LogCapture log;
        std::atomic<bool> stop{false};
        std::thread flood([&] {
            std::string burst;
            for (int i = 0; i < (c.linesPerBurst > 0 ? c.linesPerBurst : 60); ++i) burst += kEventA0;
            auto next = Clock::now();
            std::size_t at = 0;  // a burst the terminal took in part goes on where it stopped: whole lines
            while (!stop) {
                at += line.pty.SendWithin(burst.substr(at), 20ms);
                if (at < burst.size()) continue;
                at = 0;
                if (c.linesPerBurst > 0) {
                    next += c.burstEvery;
                    std::this_thread::sleep_until(next);
                }
            }
        });
        std::this_thread::sleep_for(200ms);  // the flood is under way
        std::int64_t longestSend = 0;
        std::int64_t longestTake = 0;
        for (int i = 0; i < 5; ++i) {
            auto start = Clock::now();
            EXPECT_EQ(SendStr(line.link, "abc", 3), Status::kOk) << c.what;
            longestSend = std::max(longestSend, MsSince(start));
            start = Clock::now();
            RecvHeldLine(line.link, line.rxBuf);
            longestTake = std::max(longestTake, MsSince(start));
        }
        stop = true;
        flood.join();
        // Under 0.5 s each on a quiet machine (a drain's 100 ms, the settling time); 64 KiB drained behind
        // every send took 0.45 s unpaced, over 3 s at the slower pace.
        EXPECT_LT(longestSend, 1500) << c.what;
        EXPECT_LT(longestTake, 1500) << c.what;
        int overflows = 0;
        for (const auto& record : log.Records()) {
            unsigned bytes = 0;
            unsigned lines = 0;
            if (std::sscanf(record.text.c_str(), "KesMZN: input overflow, %u bytes dropped (%u complete lines)", &bytes,
                            &lines) != 2) {
                continue;
            }
            ++overflows;
            EXPECT_EQ(record.level, 32) << c.what;
            // Whole event lines of 17 bytes, with one cut line at either end at most.
            EXPECT_LE(lines, bytes / 17 + 1) << c.what << ": " << record.text;
            EXPECT_GE(lines + 2, bytes / 17) << c.what << ": " << record.text;
        }
        EXPECT_GE(overflows, 1) << c.what;
    }
}

// Events queued beyond the held input's room, through the terminal's own queue: one log line with the
// bytes and lines dropped, and the 70 that fit come back in order.
TEST(LineBounds, EventsBeyondTheHeldInputAreCountedInOneLogLine) {
    PtyLine line(4800);
    ASSERT_TRUE(line.ok());
    std::string events;
    for (int i = 0; i < 90; ++i) events += kEventA0;
    line.pty.Send(events);
    ASSERT_TRUE(line.pty.WaitQueued(static_cast<int>(events.size())));
    testing::LogCapture log;
    ASSERT_EQ(SendStr(line.link, "abc", 3), Status::kOk);
    EXPECT_EQ(log.Records(), (std::vector<testing::LogRecord>{
                                 {32, "KesMZN: input overflow, 340 bytes dropped (20 complete lines)"}}));
    int lines = 0;
    while (RecvLine(line.link, line.rxBuf).length > 0) {
        EXPECT_EQ(std::string(line.rxBuf), kEventA0);
        ++lines;
    }
    EXPECT_EQ(lines, 70);
}

// The panel's acknowledgement whose first byte is its ACK (0x06) and whose second is the frame's LRC,
// raw, complete when a send starts or still arriving: held for the read after the send, with its LRC
// byte as it came (edge values: NUL, the count digit '0', the high bit, LF, which ends the line).
TEST(LineBounds, AnAcknowledgementWithoutAColonSurvivesASendThatStartsAroundIt) {
    for (const char lrc : {'\0', '\x30', '\xFF', '\n'}) {
        const std::string ack = lrc == '\n' ? std::string("\x06\n") : std::string{'\x06', lrc, '\r', '\n'};
        for (const bool stillArriving : {false, true}) {
            const std::string name = "LRC " + std::to_string(static_cast<unsigned char>(lrc)) +
                                     (stillArriving ? ", still arriving" : ", complete");
            PtyLine line(4800);
            ASSERT_TRUE(line.ok());
            line.pty.Send(stillArriving ? ack.substr(0, 1) : ack);
            ASSERT_TRUE(line.pty.WaitQueued(stillArriving ? 1 : static_cast<int>(ack.size()))) << name;
            std::thread far([&] {
                if (!stillArriving) return;
                // The rest at 2400 baud, slower than the port's 4800.
                for (const char c : ack.substr(1)) {
                    std::this_thread::sleep_for(4ms);
                    line.pty.Send(std::string(1, c));
                }
            });
            EXPECT_EQ(SendStr(line.link, "x", 1), Status::kOk) << name;
            far.join();
            const ReceivedLine received = RecvLine(line.link, line.rxBuf);
            EXPECT_EQ(received.length, ack.size()) << name;
            EXPECT_EQ(received.secondByte, static_cast<unsigned char>(lrc)) << name;
            EXPECT_EQ(line.rxBuf[0], '\x06') << name;
        }
    }
}

}  // namespace
}  // namespace kesmzn::serial
