// The port operations over an in-memory port: time-out bookkeeping, the drain of the receive queue,
// the read loop, short writes, and handles that are no longer open.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "serial/port.h"
#include "support/port_double.h"
#include "support/previous_timeout.h"
#include "support/status_print.h"

namespace kesmzn::serial {
namespace {

using testing::PortDouble;
using testing::PreviousTimeout;

class PortOps : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(HasPort(port.Open())); }
    void TearDown() override { CloseComm(port.handle); }
    PortDouble port;
};

// PortDouble's time-out fields are in milliseconds, and SetReadTimeout counts units of 10 ms. The
// readTotalConstant of 1000 ms is therefore reported as 100 units, and the requested 10 units are
// stored as 100 ms. The check on timeoutWrites shows the new set is written to the double exactly
// once.
TEST_F(PortOps, SetReadTimeoutReturnsThePreviousUnitsAndWritesOnlyAChange) {
    // The brace order follows the checks below: readInterval 7, readTotalMultiplier 8,
    // readTotalConstant 1000, writeTotalMultiplier 9, writeTotalConstant 11.
    port.timeouts = {7, 8, 1000, 9, 11};
    EXPECT_EQ(PreviousTimeout(port.handle, 10), 100);
    EXPECT_EQ(port.timeoutWrites, 1);
    EXPECT_EQ(port.timeouts.readTotalConstant, 100u);
    // The other four values are written back as read.
    EXPECT_EQ(port.timeouts.readInterval, 7u);
    EXPECT_EQ(port.timeouts.readTotalMultiplier, 8u);
    EXPECT_EQ(port.timeouts.writeTotalMultiplier, 9u);
    EXPECT_EQ(port.timeouts.writeTotalConstant, 11u);

    // Asking again for the 10 units already in force reports 10 as the previous value, and
    // timeoutWrites stays at 1, so an unchanged value is never written.
    EXPECT_EQ(PreviousTimeout(port.handle, 10), 10);
    EXPECT_EQ(port.timeoutWrites, 1);
}

TEST_F(PortOps, SetReadTimeoutTruncatesThePreviousValue) {
    // 1009 ms is 100.9 units, and the fraction is dropped, giving 100. The new 3 units become 30
    // ms.
    port.timeouts.readTotalConstant = 1009;
    EXPECT_EQ(PreviousTimeout(port.handle, 3), 100);
    EXPECT_EQ(port.timeouts.readTotalConstant, 30u);
}

TEST_F(PortOps, SetReadTimeoutFailsWhenTheTimeoutsCannotBeReadOrWritten) {
    // The sentinel 99 shows that neither failure path writes the previous value.
    int previous = 99;
    port.getTimeoutsFails = true;
    EXPECT_EQ(SetReadTimeout(port.handle, 10, &previous), Status::kIoFailed);
    port.getTimeoutsFails = false;
    // The read is allowed to succeed here so that only the write of the new time-outs fails.
    port.setTimeoutsFails = true;
    EXPECT_EQ(SetReadTimeout(port.handle, 10, &previous), Status::kIoFailed);
    // 1000 ms is the double's value after Open. It is still in place after both failures.
    EXPECT_EQ(port.timeouts.readTotalConstant, 1000u);
    EXPECT_EQ(previous, 99) << "nothing reported for a change that failed";
}

// A time-out of 0 (a read returns at once) is a value like any other: reported as the one before, and
// put back after the reads that need a time-out of their own, as any other is.
TEST_F(PortOps, AReadTimeoutOfZeroIsAValueNotAFailure) {
    // Both the double's stored time-out and the requested one are 0, so 0 is reported as the
    // previous value without being mistaken for a failure.
    port.timeouts.readTotalConstant = 0;
    int previous = 99;
    EXPECT_EQ(SetReadTimeout(port.handle, 0, &previous), Status::kOk);
    EXPECT_EQ(previous, 0);

    port.input = "stale";
    EXPECT_EQ(FlushInput(port.handle), Status::kOk);
    // The drain switches to a 50 ms read time-out, reads the 5 queued bytes, and then writes the
    // saved 0 back as the last step.
    EXPECT_EQ(port.calls, (std::vector<std::string>{"status", "timeouts 50", "read 5", "timeouts 0"}));
    EXPECT_EQ(port.timeouts.readTotalConstant, 0u) << "the drain gives the 0 back";

    port.calls.clear();
    port.input = "noise\r\n";
    // This rewinds the double's read position so that the new input is read from its start.
    port.readAt = 0;
    EXPECT_EQ(KeepQueuedLines(port.handle, 100), Status::kOk);
    // KeepQueuedLines also takes the 50 ms time-out once for its own reads before restoring the
    // earlier one.
    EXPECT_EQ(port.Count("timeouts 50"), 1);
    EXPECT_EQ(port.timeouts.readTotalConstant, 0u) << "keeping the queued lines gives the 0 back";
}

// Each case describes one drain: how many bytes are queued, which double calls fail, the status
// expected, and the exact order of the double's logged calls.
struct FlushCase {
    const char* what;
    std::size_t queued;
    bool statusFails;
    bool readFails;
    bool timeoutsUnreadable;
    Status result;
    std::vector<std::string> calls;
};

// gtest prints a failing parameter through this overload, so each case shows up under its label.
void PrintTo(const FlushCase& c, std::ostream* out) { *out << c.what; }

class FlushInputCases : public ::testing::TestWithParam<FlushCase> {};

// The drain reads 512-byte chunks for as long as every chunk comes back full. For 1300 bytes this
// gives 512, 512 and then 276, and the short chunk ends the loop. For exactly 1024 bytes, one more
// read returning 0 is needed. When the status call reports an empty queue, nothing is read. When
// the status call fails, one read is made anyway. When the time-outs cannot be read, a single read
// is made and no time-out is changed or given back.
TEST_P(FlushInputCases, DrainsAsLongAsFullChunksCome) {
    const FlushCase& c = GetParam();
    PortDouble port;
    // The bytes are queued before Open so that the drain finds them waiting.
    port.input.assign(c.queued, 'x');
    port.statusFails = c.statusFails;
    port.readFails = c.readFails;
    port.getTimeoutsFails = c.timeoutsUnreadable;
    ASSERT_TRUE(HasPort(port.Open()));
    EXPECT_EQ(FlushInput(port.handle), c.result) << c.what;
    EXPECT_EQ(port.calls, c.calls) << c.what;
    // Only when the time-outs can be read does the drain install its own 50 ms time-out. In the
    // other case readTimeouts holds no drain value to check.
    if (!c.timeoutsUnreadable) {
        for (const std::uint32_t timeout : port.readTimeouts) EXPECT_EQ(timeout, 50u) << c.what;  // drain reads wait 50 ms
    }
    // In the unreadable case this 1000 ms was never changed. In every other case it was restored
    // after the drain.
    EXPECT_EQ(port.timeouts.readTotalConstant, 1000u) << c.what;  // given back afterwards
    CloseComm(port.handle);
}

INSTANTIATE_TEST_SUITE_P(Queue, FlushInputCases, ::testing::Values(
    FlushCase{"empty queue", 0, false, false, false, Status::kOk, {"status"}},
    FlushCase{"1300 bytes", 1300, false, false, false, Status::kOk,
              {"status", "timeouts 50", "read 512", "read 512", "read 276", "timeouts 1000"}},
    FlushCase{"exactly two chunks", 1024, false, false, false, Status::kOk,
              {"status", "timeouts 50", "read 512", "read 512", "read 0", "timeouts 1000"}},
    FlushCase{"status fails, read works", 0, true, false, false, Status::kOk,
              {"status", "timeouts 50", "read 0", "timeouts 1000"}},
    FlushCase{"status and read fail", 0, true, true, false, Status::kIoFailed,
              {"status", "timeouts 50", "read failed", "timeouts 1000"}},
    FlushCase{"read fails", 10, false, true, false, Status::kIoFailed,
              {"status", "timeouts 50", "read failed", "timeouts 1000"}},
    FlushCase{"time-outs unreadable: nothing to give back", 10, false, false, true, Status::kOk,
              {"status", "read 10"}}));

// Each case gives the queued input, the most bytes any one double read returns, an optional
// failure, the count asked for, and the expected status, running total and call log.
struct ReadCase {
    const char* what;
    std::string input;
    std::size_t maxPerRead;
    bool readFails;
    std::uint32_t count;
    Status result;
    std::uint32_t received;
    std::vector<std::string> calls;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.what; }

class ReadCommCases : public ::testing::TestWithParam<ReadCase> {};

// ReadComm keeps reading until count bytes have arrived or a read returns 0. Ending short of the
// count gives kIoFailed, but received still holds what came in. A count of 0 makes no call at all.
// The starting 99 proves that received is always overwritten.
TEST_P(ReadCommCases, ReadsUntilTheCountOrAnEmptyRead) {
    const ReadCase& c = GetParam();
    PortDouble port;
    port.input = c.input;
    port.maxPerRead = c.maxPerRead;
    port.readFails = c.readFails;
    ASSERT_TRUE(HasPort(port.Open()));
    // 32 bytes leave room for the largest count among the cases, which is 10.
    char buffer[32] = {};
    std::uint32_t received = 99;
    EXPECT_EQ(ReadComm(port.handle, buffer, c.count, &received), c.result) << c.what;
    EXPECT_EQ(received, c.received) << c.what;
    // The pieces must land in order at the front of the buffer.
    EXPECT_EQ(std::string(buffer, received), c.input.substr(0, received)) << c.what;
    EXPECT_EQ(port.calls, c.calls) << c.what;
    CloseComm(port.handle);
}

// In "in pieces", 3 + 3 + 1 reaches the count of 7, so no fourth read is made. In "fewer than
// asked", the same 7 bytes fall short of 10, and the read returning 0 ends the loop.
INSTANTIATE_TEST_SUITE_P(Loop, ReadCommCases, ::testing::Values(
    ReadCase{"in pieces", "abcdefg", 3, false, 7, Status::kOk, 7, {"read 3", "read 3", "read 1"}},
    ReadCase{"fewer than asked", "abcdefg", 3, false, 10, Status::kIoFailed, 7, {"read 3", "read 3", "read 1", "read 0"}},
    ReadCase{"nothing", "", 3, false, 5, Status::kIoFailed, 0, {"read 0"}},
    ReadCase{"failing call", "abc", 3, true, 5, Status::kIoFailed, 0, {"read failed"}},
    ReadCase{"nothing asked", "abc", 3, false, 0, Status::kOk, 0, {}}));

TEST_F(PortOps, ReadCommKeepsTheRunningTotalWhenALaterCallFails) {
    port.input = "abcdef";
    port.maxPerRead = 2;
    // With two bytes per read, the first two reads deliver "ab" and "cd", and the third one fails.
    port.readsBeforeFailure = 2;
    char buffer[8] = {};
    std::uint32_t received = 0;
    EXPECT_EQ(ReadComm(port.handle, buffer, 6, &received), Status::kIoFailed);
    EXPECT_EQ(received, 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST_F(PortOps, AShortWriteReturnsTwoWithTheBytesWritten) {
    // The double takes only 5 of the 10 bytes offered.
    port.writeAccepts = 5;
    std::uint32_t written = 0;
    EXPECT_EQ(WriteComm(port.handle, "0123456789", 10, &written), Status::kShortWrite);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(port.written, "01234");
}

TEST_F(PortOps, AFailingWriteReturnsSevenAndAFullWriteZero) {
    std::uint32_t written = 99;
    EXPECT_EQ(WriteComm(port.handle, "abc", 3, &written), Status::kOk);
    EXPECT_EQ(written, 3u);
    // A null count pointer is accepted on a successful write.
    EXPECT_EQ(WriteComm(port.handle, "abc", 3, nullptr), Status::kOk);  // the count is optional
    port.writeFails = true;
    EXPECT_EQ(WriteComm(port.handle, "abc", 3, &written), Status::kIoFailed);
    // On a failed write the count is set to 0 rather than left at its earlier 3.
    EXPECT_EQ(written, 0u);
}

// The handle's slot is released even though the port's own close failed. The second close is
// therefore turned away before it reaches the double, and the close count stays at 1.
TEST_F(PortOps, AFailingCloseReturnsSevenAndStillReleasesTheHandle) {
    port.closeFails = true;
    EXPECT_EQ(CloseComm(port.handle), Status::kIoFailed);
    EXPECT_EQ(port.Count("close"), 1);
    EXPECT_EQ(CloseComm(port.handle), Status::kIoFailed);
    EXPECT_EQ(port.Count("close"), 1);  // the stale handle never reaches the port again
}

// Once a handle is closed, its time-out, drain and modem-line calls return kNotOpened, while
// write, read and close return kIoFailed. Every output argument is still reset: both counts drop
// to 0 and cts becomes false. The empty call log proves the double was never reached.
TEST_F(PortOps, EveryCallOnAClosedHandleFailsWithoutReachingThePort) {
    ASSERT_EQ(CloseComm(port.handle), Status::kOk);
    port.calls.clear();
    char buffer[4];
    std::uint32_t count = 99;
    bool cts = true;
    EXPECT_EQ(SetReadTimeout(port.handle, 10), Status::kNotOpened);
    EXPECT_EQ(FlushInput(port.handle), Status::kNotOpened);
    EXPECT_EQ(WriteComm(port.handle, "ab", 2, &count), Status::kIoFailed);
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_EQ(ReadComm(port.handle, buffer, 2, &count), Status::kIoFailed);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(SetRts(port.handle, true), Status::kNotOpened);
    EXPECT_EQ(GetCts(port.handle, &cts), Status::kNotOpened);
    EXPECT_FALSE(cts);
    EXPECT_EQ(CloseComm(port.handle), Status::kIoFailed);
    EXPECT_TRUE(port.calls.empty());
}

TEST(PortHandles, NoPortAndForgedHandlesFail) {
    char buffer[4];
    // kNoPort and ids that no Open returned are both refused, whatever their bits.
    for (const PortHandle handle : {kNoPort, PortHandle{0xFFu}, PortHandle{0xFFFFFFFFu}, PortHandle{0x100u}}) {
        EXPECT_EQ(SetReadTimeout(handle, 10), Status::kNotOpened) << handle.id;
        EXPECT_EQ(FlushInput(handle), Status::kNotOpened) << handle.id;
        EXPECT_EQ(ReadComm(handle, buffer, 1, nullptr), Status::kIoFailed) << handle.id;
        EXPECT_EQ(CloseComm(handle), Status::kIoFailed) << handle.id;
    }
}

// Opening other ports eventually hands out the closed handle's slot again. The reused slot is
// recognised by the low 8 bits of the id. The upper bits must still differ, so that the old handle
// cannot act on the new port.
TEST(PortHandles, AHandleKeptAfterItsCloseDoesNotReachTheSlotsNextPort) {
    PortDouble first;
    const PortHandle old = first.Open();
    ASSERT_EQ(CloseComm(old), Status::kOk);
    // Reopen until the old slot serves a new port.
    std::vector<PortDouble> others(300);
    PortHandle reused = kNoPort;
    std::size_t opened = 0;
    for (; opened < others.size(); ++opened) {
        const PortHandle handle = others[opened].Open();
        // If an open is refused before the slot comes round, reused stays kNoPort and the
        // assertion below stops the test.
        if (!HasPort(handle)) break;
        if ((handle.id & 0xFFu) == (old.id & 0xFFu)) {
            reused = handle;
            // The matching port is counted before the break so that the cleanup loop closes it as
            // well.
            ++opened;
            break;
        }
    }
    ASSERT_TRUE(HasPort(reused));
    EXPECT_NE(reused.id, old.id);
    char byte = 0;
    EXPECT_EQ(ReadComm(old, &byte, 1, nullptr), Status::kIoFailed);
    EXPECT_EQ(CloseComm(old), Status::kIoFailed);
    // A reported 100 units means the new port still has its opening 1000 ms time-out, which shows
    // the stale calls never touched it.
    EXPECT_EQ(PreviousTimeout(reused, 10), 100);  // the new port is untouched
    // Only the ports actually opened are closed.
    for (std::size_t i = 0; i < opened; ++i) CloseComm(others[i].handle);
}

// 256 opens succeed and the 257th is refused. Once the table has been emptied, that same port
// opens normally.
TEST(PortHandles, TheTableHoldsTwoHundredFiftySixPortsAndThenRefuses) {
    std::vector<PortDouble> ports(257);
    for (std::size_t i = 0; i < 256; ++i) ASSERT_TRUE(HasPort(ports[i].Open())) << i;
    EXPECT_FALSE(HasPort(ports[256].Open()));
    for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(CloseComm(ports[i].handle), Status::kOk) << i;
    EXPECT_TRUE(HasPort(ports[256].Open()));
    CloseComm(ports[256].handle);
}

}  // namespace
}  // namespace kesmzn::serial
