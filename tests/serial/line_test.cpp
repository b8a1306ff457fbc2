// Line transfer: the RTS/CTS handshake around a send, RTS cleared after every read, and lines read a
// byte at a time, over an in-memory port and over a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/previous_timeout.h"
#include "link_on_double.h"
#include "support/port_double.h"
#include "pty_pair.h"
#include "serial/line.h"
#include "serial/port.h"

namespace kesmzn::serial {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::LogRecord;

std::int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

class LineOnDouble : public testing::LinkOnDouble {
protected:
    // Returns the double's recorded calls in their order, minus every entry equal to skipped, so a
    // check can ignore a call whose repeat count is checked on its own, such as the CTS polls.
    std::vector<std::string> CallsWithout(const std::string& skipped) const {
        std::vector<std::string> kept;
        for (const auto& call : port.calls) {
            if (call != skipped) kept.push_back(call);
        }
        return kept;
    }
};

// With no input waiting, the one status check finds nothing to drain, so the expected calls go
// straight to raising RTS, waiting for CTS, writing and clearing RTS.
TEST_F(LineOnDouble, SendStrRaisesRtsAroundTheWriteAfterFlushingAndCts) {
    testing::LogCapture log;
    EXPECT_EQ(SendStr(link, "abc", 3), Status::kOk);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"status", "rts on", "cts", "write abc", "rts off"}));
    EXPECT_FALSE(port.rts);
    EXPECT_TRUE(log.Records().empty());
}

// The expected calls show the drain of the 7 stale bytes before RTS goes up: a 50 ms read
// time-out, one read of all 7, then a 1000 ms time-out set back before the handshake.
TEST_F(LineOnDouble, SendStrDrainsStaleInputBeforeRaisingRts) {
    port.input = "stale\r\n";
    EXPECT_EQ(SendStr(link, "abc", 3), Status::kOk);
    EXPECT_EQ(port.Unread(), "");
    EXPECT_EQ(port.calls, (std::vector<std::string>{"status", "timeouts 50", "read 7", "timeouts 1000", "rts on",
                                                    "cts", "write abc", "rts off"}));
}

// CTS is withheld for 5 polls, so the sixth poll finds it and the write goes ahead.
TEST_F(LineOnDouble, SendStrWaitsForCtsWithinItsPolls) {
    port.ctsAfterPolls = 5;
    EXPECT_EQ(SendStr(link, "abc", 3), Status::kOk);
    EXPECT_EQ(port.ctsPolls, 6);
    EXPECT_EQ(port.written, "abc");
}

TEST_F(LineOnDouble, SendStrWithoutCtsWritesNothingAndLeavesRtsCleared) {
    testing::LogCapture log;
    port.ctsAfterPolls = -1;
    const auto start = Clock::now();
    EXPECT_EQ(SendStr(link, "abc", 3), Status::kNoCts);
    EXPECT_GE(MsSince(start), 29);  // 29 polls, 1 ms apart
    EXPECT_EQ(port.ctsPolls, 29);
    EXPECT_EQ(port.written, "");
    EXPECT_FALSE(port.rts);
    // With the poll entries taken out, what is left shows RTS raised and cleared again with no
    // write between them.
    EXPECT_EQ(CallsWithout("cts"), (std::vector<std::string>{"status", "rts on", "rts off"}));
    EXPECT_EQ(log.Records(), (std::vector<LogRecord>{{8, "KesMZN: SendStr -> CTS failed"}}));
}

// The double accepts 2 of the 3 bytes, which gives kShortWrite; a failing write gives kIoFailed
// instead. In both cases RTS is cleared afterwards.
TEST_F(LineOnDouble, SendStrFailsOnAShortOrFailedWrite) {
    port.writeAccepts = 2;
    EXPECT_EQ(SendStr(link, "abc", 3), Status::kShortWrite);
    EXPECT_FALSE(port.rts);
    port.writeAccepts = 100;
    port.writeFails = true;
    EXPECT_EQ(SendStr(link, "abc", 3), Status::kIoFailed);
    EXPECT_FALSE(port.rts);
}

// RTS failures are logged at level 32 and do not stop the write; the logged texts begin with a
// blank, as the expected records show.
TEST_F(LineOnDouble, AFailingRtsCallIsLoggedAndTheSendGoesOn) {
    testing::LogCapture log;
    port.rtsFails = true;
    EXPECT_EQ(SendStr(link, "abc", 3), Status::kOk);
    EXPECT_EQ(port.written, "abc");
    EXPECT_EQ(log.Records(), (std::vector<LogRecord>{{32, " KesMZN: Fail to set RTS to on"},
                                                     {32, " KesMZN: Fail to set RTS to off"}}));
}

// maxPerRead of 3 splits "abcd" into reads of 3 and 1, and a read of 0 ends the loop; each read is
// followed by "rts off". The status starts as kNoAck so the check proves RecvPending overwrites
// it.
TEST_F(LineOnDouble, RecvPendingDropsRtsAfterEveryRead) {
    port.input = "abcd";
    port.maxPerRead = 3;
    char buffer[8] = {};
    Status read = Status::kNoAck;
    EXPECT_EQ(RecvPending(link, buffer, 7, &read), 4u);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(read, Status::kOk);  // the last read found nothing more: a time-out, not a failure
    EXPECT_EQ(port.calls,
              (std::vector<std::string>{"timeouts 100", "read 3", "rts off", "read 1", "rts off", "read 0", "rts off"}));
}

// The buffer starts full of 'Z', so EXPECT_STREQ passing shows a terminator was written after the
// 2 bytes that came. A failed read then returns 0, reports kIoFailed and still leaves RTS cleared.
TEST_F(LineOnDouble, RecvPendingReturnsWhatArrivedWhenFewerBytesCome) {
    port.input = "ab";
    char buffer[5] = {'Z', 'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(RecvPending(link, buffer, 4), 2u);
    EXPECT_STREQ(buffer, "ab");
    port.readFails = true;
    Status read = Status::kOk;
    EXPECT_EQ(RecvPending(link, buffer, 4, &read), 0u);
    EXPECT_EQ(read, Status::kIoFailed);
    EXPECT_FALSE(port.rts);
}

// Five bytes wait, so a single read of 5 takes the line and the "X" after it; the "X" is kept for
// the next call rather than lost.
TEST_F(LineOnDouble, RecvLineTakesWhatHasArrivedInOneReadAndKeepsTheRestForTheNextLine) {
    port.input = "ab\r\nX";
    RecvLine(link, rxBuf);
    EXPECT_STREQ(rxBuf, "ab\r\n");
    // One read of everything that waits, and one RTS clear after it: not one of each per byte.
    EXPECT_EQ(port.calls, (std::vector<std::string>{"timeouts 100", "status", "read 5", "rts off", "timeouts 370"}));
    EXPECT_EQ(port.timeouts.readTotalConstant, 370u) << "the instance's own time-out is back";
    RecvLine(link, rxBuf);
    EXPECT_STREQ(rxBuf, "X") << "what came after the LF is the next line's start";
}

// Every byte after the 3-byte line must be zero, so nothing of the 'Z' fill may survive the call.
TEST_F(LineOnDouble, RecvLineClearsTheWholeBufferFirst) {
    std::memset(rxBuf, 'Z', sizeof rxBuf);
    port.input = "ok\n";
    RecvLine(link, rxBuf);
    EXPECT_STREQ(rxBuf, "ok\n");
    for (std::size_t i = 3; i < sizeof rxBuf; ++i) ASSERT_EQ(rxBuf[i], 0) << i;
}

// Traced: 700 bytes without an LF give a first line of kRxBufferSize bytes with its terminator at
// index kRxBufferSize, and 100 bytes for the next call.
TEST_F(LineOnDouble, ALineOfSixHundredBytesOrMoreKeepsItsTerminator) {
    port.input = std::string(700, 'a');
    RecvLine(link, rxBuf);
    EXPECT_EQ(std::strlen(rxBuf), core::kRxBufferSize);
    EXPECT_EQ(rxBuf[core::kRxBufferSize], '\0');
    RecvLine(link, rxBuf);
    EXPECT_EQ(std::strlen(rxBuf), 100u) << "the rest of the long line is the next line";
    // A line whose LF is its 600th byte is whole as well.
    port.input = std::string(599, 'b') + "\n";
    // The new input replaces a string that has been read through, so the double's read position is
    // reset to its first byte.
    port.readAt = 0;
    RecvLine(link, rxBuf);
    EXPECT_EQ(std::strlen(rxBuf), core::kRxBufferSize);
    EXPECT_EQ(rxBuf[599], '\n');
}

// A silent line shows two status checks before the read of 0, and the usual RTS clear and time-out
// restore follow even though nothing came.
TEST_F(LineOnDouble, RecvLineOnASilentLineLeavesTheBufferEmpty) {
    RecvLine(link, rxBuf);
    EXPECT_EQ(rxBuf[0], '\0');
    EXPECT_EQ(port.calls, (std::vector<std::string>{"timeouts 100", "status", "status", "read 0", "rts off", "timeouts 370"}));
}

// The port is closed before use, so each RTS change fails: one when SendStr raises RTS, one when
// it clears RTS after CTS fails, and one for RecvLine's clear, in that order of records.
TEST(LineWithoutPort, EveryCallFailsAndDroppingRtsIsLogged) {
    testing::LogCapture log;
    testing::PortDouble port;
    LineLink link{};
    LineBuffer rxBuf{};
    link.port = port.Open();
    ASSERT_EQ(CloseComm(link.port), Status::kOk);

    EXPECT_EQ(SendStr(link, "abc", 3), Status::kNoCts);
    std::memset(rxBuf, 'Z', sizeof rxBuf);
    RecvLine(link, rxBuf);
    EXPECT_EQ(rxBuf[0], '\0');
    EXPECT_EQ(log.Records(), (std::vector<LogRecord>{{32, " KesMZN: Fail to set RTS to on"},
                                                     {8, "KesMZN: SendStr -> CTS failed"},
                                                     {32, " KesMZN: Fail to set RTS to off"},
                                                     {32, " KesMZN: Fail to set RTS to off"}}));
}

// The same primitives against a pseudo-terminal, with the far end played by the test.
class LineOnPty : public ::testing::Test {
protected:
    // The pseudo-terminal is opened at 4800 baud, 8 data bits, and the link's 37 ms time-out is
    // set on the port, so the tests can see it restored after a read.
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        const PortParams params{4800, 8, 0, 0};
        ASSERT_EQ(OpenComm(pty.path().c_str(), &params, PORT_RTS_ON, &link.port), Status::kOk);
        link.timeout = 37;
        SetReadTimeout(link.port, link.timeout);
    }
    void TearDown() override { CloseComm(link.port); }

    testing::PtyPair pty;
    LineLink link{};
    LineBuffer rxBuf{};
};

TEST_F(LineOnPty, SendStrWritesTheFrame) {
    EXPECT_EQ(SendStr(link, ":0312AB\r\n", 9), Status::kOk);
    EXPECT_EQ(pty.Receive(9), ":0312AB\r\n");
}

TEST_F(LineOnPty, SendStrDiscardsStaleInput) {
    pty.Send("stale\r\n");
    // The wait makes sure the stale bytes are queued before SendStr starts; otherwise they could
    // arrive after the drain and be read as the line that follows.
    ASSERT_TRUE(pty.WaitQueued(7));
    EXPECT_EQ(SendStr(link, "x", 1), Status::kOk);
    pty.Send("fresh\r\n");
    RecvLine(link, rxBuf);
    EXPECT_STREQ(rxBuf, "fresh\r\n");
}

TEST_F(LineOnPty, RecvLineTakesOneLineAtATime) {
    pty.Send("ab\r\ncd\r\n");
    RecvLine(link, rxBuf);
    EXPECT_STREQ(rxBuf, "ab\r\n");
    RecvLine(link, rxBuf);
    EXPECT_STREQ(rxBuf, "cd\r\n");
}

// The 40 ms pause is shorter than the 100 ms gap that ends a line, so both parts must join into
// one line, which returns when the LF comes.
TEST_F(LineOnPty, RecvLineReturnsWhenTheLineFeedArrives) {
    std::thread far([&] {
        pty.Send("ab");
        std::this_thread::sleep_for(milliseconds(40));
        pty.Send("c\r\n");
    });
    const auto start = Clock::now();
    RecvLine(link, rxBuf);
    const auto elapsed = MsSince(start);
    far.join();
    EXPECT_STREQ(rxBuf, "abc\r\n");
    EXPECT_LT(elapsed, 1000);
}

// Without an LF, only 100 ms of silence ends the line; the 95 ms lower bound leaves room for timer
// slack.
TEST_F(LineOnPty, AGapOfAHundredMillisecondsEndsALine) {
    pty.Send("abc");
    const auto start = Clock::now();
    RecvLine(link, rxBuf);
    const auto elapsed = MsSince(start);
    EXPECT_STREQ(rxBuf, "abc");
    EXPECT_GE(elapsed, 95);
    EXPECT_LT(elapsed, 1000);
}

TEST_F(LineOnPty, RecvLineOnASilentPanelReturnsEmptyAfterAboutAHundredMilliseconds) {
    const auto start = Clock::now();
    RecvLine(link, rxBuf);
    const auto elapsed = MsSince(start);
    EXPECT_EQ(rxBuf[0], '\0');
    EXPECT_GE(elapsed, 95);
    EXPECT_LT(elapsed, 1000);
    EXPECT_EQ(testing::PreviousTimeout(link.port, 1), 37);  // the instance's own time-out is back
}

}  // namespace
}  // namespace kesmzn::serial
