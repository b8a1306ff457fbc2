// What a real line does to the receive side: lines already queued when a send starts are held, not
// flushed; NUL bytes are noise that hides nothing; and every read ends within its bound, whatever the
// line does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link_on_double.h"
#include "support/port_double.h"
#include "support/log_capture.h"
#include "pty_pair.h"
#include "serial/line.h"
#include "serial/port.h"

namespace kesmzn::serial {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kEventA0 = ":05A0000100203F\r\n";
const std::string kEventA1 = ":05A1000200302D\r\n";

std::int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class HeldLinesOnDouble : public testing::LinkOnDouble {
protected:
    // The lines the reads after a send return, until one comes back empty.
    std::vector<std::string> LinesAfterSend() {
        EXPECT_EQ(SendStr(link, "abc", 3), Status::kOk);
        std::vector<std::string> lines;
        for (;;) {
            RecvLine(link, rxBuf);
            if (rxBuf[0] == '\0') return lines;
            lines.emplace_back(rxBuf);
        }
    }
};

TEST_F(HeldLinesOnDouble, ASendKeepsTheCompleteLinesQueuedAndDiscardsTheRest) {
    const std::string ackOfColon = std::string("::\r\n");  // an acknowledgement whose LRC byte is ':'
    struct Case {
        const char* name;
        std::string queued;
        std::vector<std::string> kept;
    } cases[] = {
        {"two events in order", kEventA0 + kEventA1, {kEventA0, kEventA1}},
        {"a stale partial line after them", kEventA0 + ":05A2000", {kEventA0}},
        {"noise between lines", std::string("zz\0\x7f", 4) + kEventA0 + "noise\r\n" + kEventA1, {kEventA0, kEventA1}},
        {"a line cut short by the next one", ":05A20" + kEventA1, {kEventA1}},
        {"an acknowledgement whose LRC byte is ':'", ackOfColon, {ackOfColon}},
        {"only a stale reply's tail", "0203\r\n", {}},
    };
    for (const auto& c : cases) {
        port.input = c.queued;
        port.readAt = 0;
        EXPECT_EQ(LinesAfterSend(), c.kept) << c.name;
        EXPECT_EQ(port.written, "abc") << c.name;
        port.written.clear();
    }
}

TEST_F(HeldLinesOnDouble, AFloodKeepsWhatFitsAndDiscardsTheRestSoTheExchangeIsNotBuried) {
    std::string flood;
    for (int i = 0; i < 200; ++i) flood += kEventA0;  // 3400 bytes
    port.input = flood;
    const auto lines = LinesAfterSend();
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(lines.size() * kEventA0.size(), kHeldInputSize);
    for (const auto& line : lines) EXPECT_EQ(line, kEventA0);
    EXPECT_EQ(port.Unread(), "");
}

TEST_F(HeldLinesOnDouble, AHostFlushDiscardsHeldLinesToo) {
    port.input = kEventA0;
    ASSERT_EQ(SendStr(link, "abc", 3), Status::kOk);
    EXPECT_EQ(FlushInput(link.port), Status::kOk);
    RecvLine(link, rxBuf);
    EXPECT_STREQ(rxBuf, "");
}

TEST_F(HeldLinesOnDouble, HeldLinesAreTakenOneAtATimeWithoutWaiting) {
    port.input = kEventA0 + kEventA1 + ":05A2";
    char line[core::kRxBufferSize + 1];
    ASSERT_TRUE(RecvHeldLine(link, line));
    EXPECT_EQ(std::string(line), kEventA0);
    ASSERT_TRUE(RecvHeldLine(link, line));
    EXPECT_EQ(std::string(line), kEventA1);
    EXPECT_FALSE(RecvHeldLine(link, line));
    EXPECT_STREQ(line, "");
}

// In the text a NUL is always noise; the acknowledgement's raw LRC byte, NUL included, is read from the
// second byte RecvLine reports.
TEST_F(HeldLinesOnDouble, NulBytesBecomeNoiseExceptAsTheAcknowledgementsLrcByte) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> lines;  // as the reads return them, one after the other
        int secondByte;                  // of the last line as it came; -1: not checked
    } cases[] = {
        // The noise before a line is a cut line of its own: the line after it comes whole.
        {"a break before a line", std::string("\0\0", 2) + kEventA0, {"\x1A\x1A", kEventA0}, -1},
        {"a NUL inside a line", std::string(":05A0\0", 6) + "00100203F\r\n", {":05A0\x1A" "00100203F\r\n"}, -1},
        {"the acknowledgement of a frame whose LRC is 0", std::string(":\0\r\n", 4), {":\x1A\r\n"}, 0},
    };
    for (const auto& c : cases) {
        FlushInput(link.port);
        port.input = c.input;
        port.readAt = 0;
        ReceivedLine received{};
        for (const auto& line : c.lines) {
            received = RecvLine(link, rxBuf);
            EXPECT_EQ(std::string(rxBuf, line.size()), line) << c.name;
            EXPECT_EQ(received.length, line.size()) << c.name;
        }
        if (c.secondByte >= 0) {
            EXPECT_EQ(received.secondByte, c.secondByte) << c.name;
        }
    }
}

// A partial line pushed back by one listener pass is read first by the next one, before the queue.
TEST_F(HeldLinesOnDouble, AnUnreadLineStartComesBeforeWhatIsQueued) {
    port.input = "00100203F\r\n";
    ASSERT_EQ(UnreadLineStart(link.port, ":05A0", 5), Status::kOk);
    char text[core::kRxBufferSize + 1];
    const std::size_t length = RecvPending(link, text, core::kRxBufferSize);
    EXPECT_EQ(std::string(text, length), ":05A000100203F\r\n");
}

TEST_F(HeldLinesOnDouble, PendingTextIsBoundedByItsBufferAndTheRestStaysQueued) {
    std::string burst;
    for (int i = 0; i < 40; ++i) burst += kEventA0;  // 680 bytes
    port.input = burst;
    char text[core::kRxBufferSize + 1];
    EXPECT_EQ(RecvPending(link, text, core::kRxBufferSize), core::kRxBufferSize);
    EXPECT_EQ(port.Unread().size(), burst.size() - core::kRxBufferSize);
    port.input = std::string(700, '\0');
    port.readAt = 0;
    EXPECT_EQ(RecvPending(link, text, core::kRxBufferSize), core::kRxBufferSize);
    EXPECT_EQ(std::strlen(text), core::kRxBufferSize) << "NUL bytes count and hide nothing";
}

// The same on a pseudo-terminal, where time passes as on a line.
class HeldLinesOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        const PortParams params{4800, 8, 0, 0};
        link.params = params;
        ASSERT_EQ(OpenComm(pty.path().c_str(), &params, PORT_RTS_ON, &link.port), Status::kOk);
        link.timeout = 100;
        SetReadTimeout(link.port, link.timeout);
    }
    void TearDown() override { CloseComm(link.port); }

    // Writes one byte every interval from its own thread until stopped.
    void Drip(std::chrono::milliseconds interval, char byte) {
        dripper = std::thread([this, interval, byte] {
            while (!stop) {
                pty.Send(std::string(1, byte));
                std::this_thread::sleep_for(interval);
            }
        });
    }
    void StopDrip() {
        stop = true;
        if (dripper.joinable()) dripper.join();
    }

    testing::PtyPair pty;
    LineLink link{};
    LineBuffer rxBuf{};
    std::atomic<bool> stop{false};
    std::thread dripper;
};

TEST_F(HeldLinesOnPty, ALineStillArrivingWhenASendStartsIsGivenTimeToEnd) {
    pty.Send(":05A0000");
    ASSERT_TRUE(pty.WaitQueued(8));
    std::thread far([&] {
        std::this_thread::sleep_for(15ms);
        pty.Send("100203F\r\n");
    });
    EXPECT_EQ(SendStr(link, "x", 1), Status::kOk);
    far.join();
    RecvLine(link, rxBuf);
    EXPECT_EQ(std::string(rxBuf), kEventA0);
}

TEST_F(HeldLinesOnPty, AStalePartialLineIsDiscardedWithinTheSettlingTime) {
    pty.Send(":05A0000");
    ASSERT_TRUE(pty.WaitQueued(8));
    const auto start = Clock::now();
    EXPECT_EQ(SendStr(link, "x", 1), Status::kOk);
    EXPECT_LT(MsSince(start), 1000);
    pty.Send(kEventA1);
    RecvLine(link, rxBuf);
    EXPECT_EQ(std::string(rxBuf), kEventA1);
}

TEST_F(HeldLinesOnPty, ADrippingLineEndsALineReadAndACollectionWithinTheirBound) {
    // One byte every 90 ms never leaves a 100 ms gap: only the bound ends the read.
    Drip(90ms, 'x');
    const std::int64_t bound = LineBoundMs(link.params);
    EXPECT_EQ(bound, 100 + 1250);  // 600 characters of 10 bits at 4800 baud
    auto start = Clock::now();
    RecvLine(link, rxBuf);
    const auto lineMs = MsSince(start);
    start = Clock::now();
    char text[core::kRxBufferSize + 1];
    RecvPending(link, text, core::kRxBufferSize);
    const auto pendingMs = MsSince(start);
    StopDrip();
    EXPECT_GT(std::strlen(rxBuf), 5u);
    EXPECT_LT(lineMs, bound + 2000);
    EXPECT_GE(lineMs, bound - 50);
    EXPECT_LT(pendingMs, bound + 2000);
}

// A flood faster than the port (a network bridge catching up, about 200 kB/s here): every send finds
// more waiting than the held input takes. The sends of one turn (a listener pass acknowledging its
// events) drain it for 100 ms in all; sends in turns of their own drain 100 ms each. The second case is
// the control: it shows that each drain here does last its bound.
TEST_F(HeldLinesOnPty, TheSendsOfOneTurnShareOneDrainOfAFlood) {
    std::string chunk;
    while (chunk.size() < 1024) chunk += kEventA0;
    std::thread writer([&] {
        while (!stop) {
            pty.SendWithin(chunk, 50ms);
            std::this_thread::sleep_for(5ms);
        }
    });
    std::this_thread::sleep_for(100ms);
    auto tenSends = [&](bool oneTurn) {
        const auto start = Clock::now();
        for (int send = 0; send < 10; ++send) {
            link.turn = static_cast<std::uint16_t>(oneTurn ? 7 : 100 + send);
            SendStr(link, "x", 1);
        }
        return MsSince(start);
    };
    const auto oneTurnMs = tenSends(true);
    const auto turnsOfTheirOwnMs = tenSends(false);
    stop = true;
    writer.join();
    EXPECT_LT(oneTurnMs, 600) << "ten sends in one turn";
    EXPECT_GE(turnsOfTheirOwnMs, 400) << "ten sends in turns of their own";
}

// A reply's count field says how long it is: the read sleeps through the rest instead of waking for
// every byte. Whatever the line's real pace against the speed the port was given, the whole reply
// comes back, cut neither by a nap that ended early nor held long after its LF.
TEST_F(HeldLinesOnPty, ABlockReplyIsReadWholeWhateverThePaceOfItsBytes) {
    std::string values;
    for (int zone = 0; zone < 100; ++zone) values += zone % 3 == 0 ? "02" : "01";
    const std::string reply = ":6306" + values + "4A\r\n";  // 100 zones, the count field 63 (99)
    for (const int bytesPerSecond : {240, 480, 1920}) {  // 2400, 4800 and 19200 baud; the port is at 4800
        std::thread far([&] {
            const auto gap = std::chrono::microseconds(1000000 / bytesPerSecond);
            for (const char c : reply) {
                pty.Send(std::string(1, c));
                std::this_thread::sleep_for(gap);
            }
        });
        const auto start = Clock::now();
        RecvLine(link, rxBuf);
        const auto took = MsSince(start);
        far.join();
        EXPECT_EQ(std::string(rxBuf), reply) << bytesPerSecond << " bytes a second";
        const std::int64_t wireMs = static_cast<std::int64_t>(reply.size()) * 1000 / bytesPerSecond;
        EXPECT_LT(took, wireMs + 2000) << bytesPerSecond << " bytes a second";
    }
}

// A reply that stalls and is followed by the panel's next line: the line read ends where the next line
// begins, so that line is read on its own and is not lost inside a garbled reply.
TEST_F(HeldLinesOnDouble, ALineCutShortEndsWhereTheNextLineBegins) {
    port.input = ":6306010102" + kEventA0;
    RecvLine(link, rxBuf);
    EXPECT_STREQ(rxBuf, ":6306010102");
    RecvLine(link, rxBuf);
    EXPECT_EQ(std::string(rxBuf), kEventA0);
    // The acknowledgement's raw LRC byte may be ':' itself.
    port.input = "::\r\n";
    port.readAt = 0;
    RecvLine(link, rxBuf);
    EXPECT_STREQ(rxBuf, "::\r\n");
}


// A panel may acknowledge with a first byte other than ':' (its ACK, 0x06) and the frame's LRC as a raw
// byte. Such a line queued when a send starts is held like the panel's ':' lines and read back with
// its LRC byte as it came; only at a line's start, so noise and the tails of longer lines stay out.
TEST_F(HeldLinesOnDouble, AnAcknowledgementThatDoesNotBeginWithAColonIsHeldAtALineStart) {
    struct Line {
        std::string text;  // as the read returns it (a NUL stored as noise)
        int secondByte;
    };
    const auto ack = [](const char lrc) { return std::string{'\x06', lrc, '\r', '\n'}; };
    struct Case {
        const char* name;
        std::string queued;
        std::vector<Line> lines;
    } cases[] = {
        {"LRC 0x30", ack('\x30'), {{ack('\x30'), 0x30}}},
        {"LRC 0x00", ack('\0'), {{ack('\x1A'), 0x00}}},
        {"LRC 0xFF", ack('\xFF'), {{ack('\xFF'), 0xFF}}},
        {"LRC 0x80", ack('\x80'), {{ack('\x80'), 0x80}}},
        {"LRC 0x0D", ack('\r'), {{ack('\r'), 0x0D}}},
        {"LRC ':'", ack(':'), {{ack(':'), 0x3A}}},
        // An LRC of LF ends the line itself; the panel sends no CR LF after it.
        {"LRC 0x0A", "\x06\n", {{"\x06\n", 0x0A}}},
        {"after an event", kEventA0 + ack('\x30'), {{kEventA0, '0'}, {ack('\x30'), 0x30}}},
        {"before an event", ack('\0') + kEventA0, {{ack('\x1A'), 0x00}, {kEventA0, '0'}}},
        {"after noise that ended with its LF", "noise\r\n" + ack('\x30'), {{ack('\x30'), 0x30}}},
        {"inside noise", "zz" + ack('\x30'), {}},
        {"an empty line", "\r\n", {}},
        {"three bytes and CR LF", "\x06\x30\x30\r\n", {}},
        {"a stale partial acknowledgement", "\x06\x30\r", {}},
    };
    for (const auto& c : cases) {
        port.input = c.queued;
        port.readAt = 0;
        ASSERT_EQ(SendStr(link, "abc", 3), Status::kOk) << c.name;
        for (const auto& line : c.lines) {
            const ReceivedLine received = RecvLine(link, rxBuf);
            EXPECT_EQ(std::string(rxBuf, received.length), line.text) << c.name;
            EXPECT_EQ(received.secondByte, line.secondByte) << c.name;
        }
        const ReceivedLine after = RecvLine(link, rxBuf);
        EXPECT_EQ(after.length, 0u) << c.name << ": " << rxBuf;
    }
}

// The held input takes 1200 bytes: 70 event lines of 17 bytes and 10 bytes of the 71st. What a flood
// brings beyond that is discarded; one log line says how much, whichever read met it. (The first drop
// on a port is said at once: each case has a port of its own.)
TEST_F(HeldLinesOnDouble, WhatAFloodBringsBeyondTheHeldInputIsLoggedOnce) {
    std::string seventyEvents;
    for (int i = 0; i < 70; ++i) seventyEvents += kEventA0;
    std::string ninetyEvents = seventyEvents;
    for (int i = 0; i < 20; ++i) ninetyEvents += kEventA1;
    struct Case {
        const char* name;
        std::string queued;
        std::vector<std::string> logged;
    } cases[] = {
        {"70 events: all held", seventyEvents, {}},
        {"71 events", seventyEvents + kEventA1, {"KesMZN: input overflow, 17 bytes dropped (1 complete lines)"}},
        {"90 events", ninetyEvents, {"KesMZN: input overflow, 340 bytes dropped (20 complete lines)"}},
        // Only lines that ended are counted as lines; noise among the lines that fit is not counted.
        {"70 events and a partial line", seventyEvents + ":05A2000100", {"KesMZN: input overflow, 11 bytes dropped (0 complete lines)"}},
        {"noise and 71 events", "noise\r\n" + seventyEvents + kEventA1,
         {"KesMZN: input overflow, 17 bytes dropped (1 complete lines)"}},
    };
    for (const auto& c : cases) {
        for (const bool throughSend : {true, false}) {
            const std::string name = std::string(c.name) + (throughSend ? ", a send" : ", a held line taken");
            serial::CloseComm(link.port);
            link.port = port.Open();
            port.input = c.queued;
            port.readAt = 0;
            testing::LogCapture log;
            std::size_t lines = 0;
            if (throughSend) {
                ASSERT_EQ(SendStr(link, "abc", 3), Status::kOk) << name;
                while (RecvLine(link, rxBuf).length > 0) {
                    EXPECT_EQ(std::string(rxBuf), kEventA0) << name;
                    ++lines;
                }
            } else {
                char line[core::kRxBufferSize + 1];
                while (RecvHeldLine(link, line)) {
                    EXPECT_EQ(std::string(line), kEventA0) << name;
                    ++lines;
                }
            }
            EXPECT_EQ(lines, 70u) << name;
            std::vector<std::string> logged;
            for (const auto& record : log.Records()) {
                EXPECT_EQ(record.level, 32) << name;
                logged.push_back(record.text);
            }
            EXPECT_EQ(logged, c.logged) << name;
            EXPECT_EQ(port.Unread(), "") << name;
        }
    }
}

// A flood goes on: the drops are said in one line at most every 10 s per port, the first at once and
// the later ones added up, so a log is not filled with a line per acknowledgement.
TEST_F(HeldLinesOnDouble, TheDropsOfAFloodAreSaidOncePerPeriodWithTheirSum) {
    std::string seventyOne;
    for (int i = 0; i < 70; ++i) seventyOne += kEventA0;
    seventyOne += kEventA1;  // 17 bytes, one complete line, beyond the held input
    testing::LogCapture log;
    auto overflowLines = [&] {
        std::vector<std::string> lines;
        for (const auto& record : log.Records())
            if (record.text.rfind("KesMZN: input overflow", 0) == 0) lines.push_back(record.text);
        return lines;
    };
    for (int flood = 0; flood < 3; ++flood) {
        FlushInput(link.port);
        port.input = seventyOne;
        port.readAt = 0;
        ASSERT_EQ(SendStr(link, "abc", 3), Status::kOk);
    }
    EXPECT_EQ(overflowLines(), std::vector<std::string>{"KesMZN: input overflow, 17 bytes dropped (1 complete lines)"});
    SayDroppedInputDue(link.port);
    EXPECT_EQ(overflowLines().size(), 1u) << "said again before the period is over";

    std::this_thread::sleep_for(std::chrono::milliseconds(kOverflowPeriodMs + 100));
    SayDroppedInputDue(link.port);
    EXPECT_EQ(overflowLines(), (std::vector<std::string>{"KesMZN: input overflow, 17 bytes dropped (1 complete lines)",
                                                         "KesMZN: input overflow, 34 bytes dropped (2 complete lines)"}));
    SayDroppedInputDue(link.port);
    EXPECT_EQ(overflowLines().size(), 2u) << "nothing dropped since";
}

}  // namespace
}  // namespace kesmzn::serial
