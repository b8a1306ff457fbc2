// The Linux port on real pseudo-terminal pairs and the null device: settings, exclusive access, total
// read time-outs, the drain of queued input, a far end that goes away, and concurrent use of the table.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pty_pair.h"
#include "serial/port.h"
#include "support/previous_timeout.h"
#include "support/status_print.h"
#include "termios2_probe.h"

namespace kesmzn::serial {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::PreviousTimeout;

// The elapsed time since start, in whole milliseconds of the steady clock.
std::int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// TIOCGEXCL reports whether the terminal is in exclusive mode. A failing ioctl also yields false.
bool Exclusive(int fd) {
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

class PtyPort : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pty.ok()); }
    // handle stays kNoPort unless a test leaves a port open. Tests that close their port
    // themselves reset it, so TearDown never closes a handle twice.
    void TearDown() override {
        if (HasPort(handle)) CloseComm(handle);
    }
    Status Open(const PortParams& params, std::uint16_t flags = PORT_RTS_ON) {
        return OpenComm(pty.path().c_str(), &params, flags, &handle);
    }
    // The settings are read through the test's own terminal descriptor, not through the port
    // layer.
    termios Settings() const {
        termios settings{};
        tcgetattr(pty.terminal(), &settings);
        return settings;
    }

    testing::PtyPair pty;
    PortHandle handle = kNoPort;
};

TEST_F(PtyPort, OpenAppliesRawSettingsAndTakesExclusiveAccess) {
    // PortParams are speed, data bits, a stop-bit code and a parity code. Here stop code 2 is
    // expected as CSTOPB and parity code 1 as PARODD.
    ASSERT_EQ(Open({9600, 8, 2, 1}), Status::kOk);
    const termios settings = Settings();
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B9600));
    // A pseudo-terminal keeps these framing bits (it forces 8 data bits and no parity itself).
    EXPECT_EQ(settings.c_cflag & (CSTOPB | PARODD), static_cast<tcflag_t>(CSTOPB | PARODD));
    // HUPCL is cleared, so the last close does not hang the line up.
    EXPECT_EQ(settings.c_cflag & HUPCL, 0u);
    // Raw mode: no line editing, echo or signal characters, no CR-to-NL translation or software
    // flow control on input, and no output processing.
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(settings.c_iflag & (ICRNL | IXON | IXOFF), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    EXPECT_TRUE(Exclusive(pty.terminal()));
}

TEST_F(PtyPort, MarkAndSpaceParityUseCmspar) {
    ASSERT_EQ(Open({4800, 8, 0, 3}), Status::kOk);
    // Parity code 3 becomes CMSPAR with PARODD, and code 4 becomes CMSPAR alone. In termios these
    // are mark and space parity.
    EXPECT_EQ(Settings().c_cflag & (CMSPAR | PARODD), static_cast<tcflag_t>(CMSPAR | PARODD));
    ASSERT_EQ(CloseComm(handle), Status::kOk);
    ASSERT_EQ(Open({4800, 8, 0, 4}), Status::kOk);
    EXPECT_EQ(Settings().c_cflag & (CMSPAR | PARODD), static_cast<tcflag_t>(CMSPAR));
}

TEST_F(PtyPort, ASpeedWithoutBConstantGoesThroughTermios2) {
    // 12345 has no B constant. The probe must report a custom speed with the same value in both
    // directions.
    ASSERT_EQ(Open({12345, 8, 0, 0}), Status::kOk);
    const testing::SpeedProbe speed = testing::ProbeSpeed(pty.terminal());
    ASSERT_TRUE(speed.ok);
    EXPECT_TRUE(speed.custom);
    EXPECT_EQ(speed.outputSpeed, 12345u);
    EXPECT_EQ(speed.inputSpeed, 12345u);
}

TEST_F(PtyPort, CloseGivesTheSettingsAndTheDeviceBack) {
    termios before = Settings();
    // HUPCL is set on the terminal first so that the check after close can tell whether the
    // original flags were restored.
    before.c_cflag |= HUPCL;
    ASSERT_EQ(tcsetattr(pty.terminal(), TCSANOW, &before), 0);
    ASSERT_EQ(Open({9600, 8, 0, 0}), Status::kOk);
    ASSERT_EQ(CloseComm(handle), Status::kOk);
    // The closed id is kept for the comparison below, and handle is reset so that TearDown does
    // not close it again.
    const PortHandle closed = handle;
    handle = kNoPort;
    const termios after = Settings();
    EXPECT_EQ(after.c_cflag & HUPCL, static_cast<tcflag_t>(HUPCL));
    EXPECT_EQ(after.c_lflag & ICANON, before.c_lflag & ICANON);
    EXPECT_FALSE(Exclusive(pty.terminal()));
    ASSERT_EQ(Open({9600, 8, 0, 0}), Status::kOk);
    // Reopening the same device yields an id different from the closed one.
    EXPECT_NE(handle.id, closed.id);
}

TEST_F(PtyPort, ASecondOpenOfAHeldDeviceFails) {
    ASSERT_EQ(Open({9600, 8, 0, 0}), Status::kOk);
    PortHandle second = kNoPort;
    int osError = 0;
    const PortParams params{9600, 8, 0, 0};
    // As root TIOCEXCL lets the open through; the lock turns it away.
    EXPECT_EQ(OpenComm(pty.path().c_str(), &params, PORT_RTS_ON, &second, &osError), Status::kNotOpened);
    EXPECT_FALSE(HasPort(second));
    // Either error is accepted, since the refusal may come from the exclusive mode or from the
    // lock.
    EXPECT_TRUE(osError == EWOULDBLOCK || osError == EBUSY) << osError;
    // The holder is untouched.
    std::uint32_t written = 0;
    EXPECT_EQ(WriteComm(handle, "ok", 2, &written), Status::kOk);
    EXPECT_EQ(pty.Receive(2), "ok");
}

struct RefusedCase {
    const char* what;
    PortParams params;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.what; }

// Each parameter case runs on its own fresh pseudo-terminal pair from the PtyPort fixture.
class RefusedSettings : public PtyPort, public ::testing::WithParamInterface<RefusedCase> {};

// A refused setting gives kBadSettings with EINVAL. No handle is returned, the device is not left
// in exclusive mode, and a valid open of it still succeeds.
TEST_P(RefusedSettings, ReturnFiveAndLeaveTheDeviceFree) {
    int osError = 0;
    EXPECT_EQ(OpenComm(pty.path().c_str(), &GetParam().params, PORT_RTS_ON, &handle, &osError), Status::kBadSettings)
        << GetParam().what;
    EXPECT_FALSE(HasPort(handle));
    EXPECT_EQ(osError, EINVAL);
    EXPECT_FALSE(Exclusive(pty.terminal()));
    EXPECT_EQ(Open({9600, 8, 0, 0}), Status::kOk);
}

INSTANTIATE_TEST_SUITE_P(Values, RefusedSettings, ::testing::Values(
    RefusedCase{"nine data bits", {9600, 9, 0, 0}},
    RefusedCase{"parity 7", {9600, 8, 0, 7}},
    RefusedCase{"one and a half stop bits", {9600, 8, 1, 0}},
    RefusedCase{"speed 0", {0, 8, 0, 0}}));

// A temporary regular file opens as a path but yields no terminal settings, so no port is kept.
TEST(PortOpen, AFileThatIsNotATerminalGivesNoSettings) {
    char pattern[] = "/tmp/kesmzn-plain-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    // The test's own descriptor is closed at once. Only the path is needed.
    close(fd);
    const PortParams params{9600, 8, 0, 0};
    PortHandle handle = kNoPort;
    EXPECT_EQ(OpenComm(pattern, &params, PORT_RTS_ON, &handle), Status::kNoSettings);
    EXPECT_FALSE(HasPort(handle));
    unlink(pattern);
}

TEST(PortOpen, AMissingDeviceOrAFolderDoesNotOpenAndNothingIsCreated) {
    char pattern[] = "/tmp/kesmzn-none-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string missing = std::string(pattern) + "/COM1";
    const PortParams params{9600, 8, 0, 0};
    PortHandle handle = kNoPort;
    int osError = 0;
    // The missing path fails with ENOENT. The existence check then shows that the open did not
    // create the file.
    EXPECT_EQ(OpenComm(missing.c_str(), &params, PORT_RTS_ON, &handle, &osError), Status::kNotOpened);
    EXPECT_EQ(osError, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(missing));
    // A directory path fails with EISDIR, and the empty path fails as well.
    EXPECT_EQ(OpenComm(pattern, &params, PORT_RTS_ON, &handle, &osError), Status::kNotOpened);
    EXPECT_EQ(osError, EISDIR);
    EXPECT_EQ(OpenComm("", &params, PORT_RTS_ON, &handle), Status::kNotOpened);
    rmdir(pattern);
}

TEST(PortOpen, NulOpensWithoutSettingsAndAnswersLikeANullDevice) {
    // The name "NUL" skips the settings, so even these parameters open.
    const PortParams nonsense{0, 99, 9, 9};  // never looked at
    PortHandle first = kNoPort;
    PortHandle second = kNoPort;
    ASSERT_EQ(OpenComm("NUL", &nonsense, PORT_RTS_ON, &first), Status::kOk);
    ASSERT_EQ(OpenComm("NUL", &nonsense, PORT_RTS_ON, &second), Status::kOk);  // not exclusive
    // The null device has no time-outs, so setting one fails, and it fails the same way a second
    // time.
    EXPECT_EQ(SetReadTimeout(first, 10), Status::kIoFailed);  // no time-outs to read
    EXPECT_EQ(SetReadTimeout(first, 10), Status::kIoFailed);
    std::uint32_t count = 0;
    EXPECT_EQ(WriteComm(first, "abcde", 5, &count), Status::kOk);
    EXPECT_EQ(count, 5u);
    char buffer[10];
    const auto start = Clock::now();
    // The read returns at once with nothing. Elapsed time under 500 ms shows it did not wait.
    EXPECT_EQ(ReadComm(first, buffer, 10, &count), Status::kIoFailed);
    EXPECT_LT(MsSince(start), 500);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(FlushInput(first), Status::kOk);
    EXPECT_EQ(SetRts(first, true), Status::kOk);
    bool cts = false;
    EXPECT_EQ(GetCts(first, &cts), Status::kOk);
    // The null device reports CTS as set.
    EXPECT_TRUE(cts);
    EXPECT_EQ(CloseComm(first), Status::kOk);
    EXPECT_EQ(CloseComm(second), Status::kOk);
}

TEST_F(PtyPort, SetReadTimeoutReturnsTheOpeningTimeoutThenTheNewOne) {
    ASSERT_EQ(Open({9600, 8, 0, 0}), Status::kOk);
    // The opening 1000 ms is reported as 100 units. After that, each call returns the value set by
    // the call before it.
    EXPECT_EQ(PreviousTimeout(handle, 10), 100);
    EXPECT_EQ(PreviousTimeout(handle, 10), 10);
    EXPECT_EQ(PreviousTimeout(handle, 25), 10);
    EXPECT_EQ(PreviousTimeout(handle, 10), 25);
}

TEST_F(PtyPort, AReadShortOfItsCountEndsAfterTwoTimeoutPeriods) {
    ASSERT_EQ(Open({9600, 8, 0, 0}), Status::kOk);
    // 10 units is 100 ms, so two periods take at least 200 ms. The 190 ms bound leaves 10 ms of
    // slack.
    SetReadTimeout(handle, 10);
    pty.Send(std::string(20, 'z'));
    char buffer[300];
    std::uint32_t received = 0;
    const auto start = Clock::now();
    EXPECT_EQ(ReadComm(handle, buffer, 300, &received), Status::kIoFailed);
    const auto elapsed = MsSince(start);
    EXPECT_EQ(received, 20u);
    EXPECT_EQ(std::string(buffer, 20), std::string(20, 'z'));
    EXPECT_GE(elapsed, 190);
    EXPECT_LT(elapsed, 2000);
}

TEST_F(PtyPort, AReadEndsAsSoonAsItsCountHasArrived) {
    ASSERT_EQ(Open({9600, 8, 0, 0}), Status::kOk);
    // The far end sends "abc" and then "de" 50 ms later, so the read must join both parts.
    // Finishing under 5 s shows it ended when the fifth byte arrived rather than at the 10 s
    // limit.
    SetReadTimeout(handle, 1000);  // 10 s
    std::thread far([&] {
        pty.Send("abc");
        std::this_thread::sleep_for(milliseconds(50));
        pty.Send("de");
    });
    char buffer[5];
    std::uint32_t received = 0;
    const auto start = Clock::now();
    EXPECT_EQ(ReadComm(handle, buffer, 5, &received), Status::kOk);
    EXPECT_LT(MsSince(start), 5000);
    far.join();
    EXPECT_EQ(std::string(buffer, received), "abcde");
}

TEST_F(PtyPort, AZeroTimeoutReadsOnlyWhatIsThere) {
    ASSERT_EQ(Open({9600, 8, 0, 0}), Status::kOk);
    // With a 0 time-out, a read of an empty queue returns at once. Once 2 bytes are queued, a read
    // of 4 returns those 2 and reports kIoFailed.
    SetReadTimeout(handle, 0);
    char buffer[4];
    std::uint32_t received = 0;
    const auto start = Clock::now();
    EXPECT_EQ(ReadComm(handle, buffer, 4, &received), Status::kIoFailed);
    EXPECT_LT(MsSince(start), 500);
    pty.Send("ab");
    // The wait ensures both bytes sit in the terminal's input queue before the read.
    ASSERT_TRUE(pty.WaitQueued(2));
    EXPECT_EQ(ReadComm(handle, buffer, 4, &received), Status::kIoFailed);
    EXPECT_EQ(received, 2u);
}

TEST_F(PtyPort, FlushInputDiscardsQueuedInputAndRestoresTheTimeout) {
    ASSERT_EQ(Open({9600, 8, 0, 0}), Status::kOk);
    pty.Send(std::string(2000, 'q'));
    // All 2000 bytes must be queued on the terminal before the drain, or later arrivals would slip
    // past it.
    ASSERT_TRUE(pty.WaitQueued(2000));
    EXPECT_EQ(FlushInput(handle), Status::kOk);
    // This also sets a 100 ms time-out, so the empty read below fails after that time.
    EXPECT_EQ(PreviousTimeout(handle, 10), 100);  // the opening 1000 ms came back
    char byte = 0;
    std::uint32_t received = 0;
    EXPECT_EQ(ReadComm(handle, &byte, 1, &received), Status::kIoFailed);
    pty.Send("z");
    EXPECT_EQ(ReadComm(handle, &byte, 1, &received), Status::kOk);
    EXPECT_EQ(byte, 'z');
}

// Reads of single bytes may be served from one larger read; callers must not see the difference.
TEST_F(PtyPort, BytesTakenInAheadStillBelongToTheQueue) {
    ASSERT_EQ(Open({9600, 8, 0, 0}), Status::kOk);
    SetReadTimeout(handle, 10);
    pty.Send("abcdef");
    ASSERT_TRUE(pty.WaitQueued(6));
    char byte = 0;
    std::string got;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(ReadComm(handle, &byte, 1, nullptr), Status::kOk);
        got += byte;
    }
    EXPECT_EQ(got, "abc");
    // The remaining "def" may already be held by the port layer after the single-byte reads. It
    // must still come back first and in order.
    char rest[8];
    std::uint32_t received = 0;
    EXPECT_EQ(ReadComm(handle, rest, 3, &received), Status::kOk);
    EXPECT_EQ(std::string(rest, received), "def");

    pty.Send("ghij");
    ASSERT_TRUE(pty.WaitQueued(4));
    ASSERT_EQ(ReadComm(handle, &byte, 1, nullptr), Status::kOk);
    EXPECT_EQ(byte, 'g');
    EXPECT_EQ(FlushInput(handle), Status::kOk);  // "hij" waits, whichever buffer holds it
    // Failing here shows the drain also discarded what the port layer had already taken in ahead.
    EXPECT_EQ(ReadComm(handle, &byte, 1, nullptr), Status::kIoFailed);
}

TEST_F(PtyPort, WritesReachTheFarEnd) {
    ASSERT_EQ(Open({9600, 8, 0, 0}), Status::kOk);
    const std::string frame = ":0A1234567890ABCD\r\n";
    std::uint32_t written = 0;
    EXPECT_EQ(WriteComm(handle, frame.data(), static_cast<std::uint32_t>(frame.size()), &written), Status::kOk);
    // written must equal the whole frame length, and the master must receive the same bytes.
    EXPECT_EQ(written, frame.size());
    EXPECT_EQ(pty.Receive(frame.size()), frame);
}

TEST_F(PtyPort, ModemLineCallsSucceedWithoutEffectOnAPseudoTerminal) {
    ASSERT_EQ(Open({9600, 8, 0, 0}), Status::kOk);
    // A pseudo-terminal has no modem lines. RTS changes succeed and CTS is reported as set.
    EXPECT_EQ(SetRts(handle, true), Status::kOk);
    EXPECT_EQ(SetRts(handle, false), Status::kOk);
    bool cts = false;
    EXPECT_EQ(GetCts(handle, &cts), Status::kOk);
    EXPECT_TRUE(cts);
    // Every control mode opens: there is no line to drive.
    for (const int flags : {0x0000, 0x0101, 0x8000, 0x1000, 0x2000}) {
        ASSERT_EQ(CloseComm(handle), Status::kOk);
        EXPECT_EQ(Open({9600, 8, 0, 0}, static_cast<std::uint16_t>(flags)), Status::kOk) << flags;
    }
}

// The master closes 100 ms after sending "abc". The read must end long before its 5 s time-out,
// keep the 3 bytes, and record EIO.
TEST_F(PtyPort, AFarEndThatGoesAwayEndsAReadAtOnceAndFailsWhatFollows) {
    ASSERT_EQ(Open({9600, 8, 0, 0}), Status::kOk);
    SetReadTimeout(handle, 500);  // 5 s
    std::thread far([&] {
        pty.Send("abc");
        std::this_thread::sleep_for(milliseconds(100));
        pty.CloseMaster();
    });
    char buffer[10];
    std::uint32_t received = 0;
    const auto start = Clock::now();
    EXPECT_EQ(ReadComm(handle, buffer, 10, &received), Status::kIoFailed);
    EXPECT_LT(MsSince(start), 2500);
    far.join();
    EXPECT_EQ(received, 3u);  // what arrived before the hang-up is delivered
    EXPECT_EQ(LastPortError(handle), EIO);

    std::uint32_t written = 0;
    const auto later = Clock::now();
    // After the hang-up, write, drain and read all fail without waiting out the time-out, while
    // close still succeeds.
    EXPECT_EQ(WriteComm(handle, "x", 1, &written), Status::kIoFailed);
    EXPECT_EQ(FlushInput(handle), Status::kIoFailed);
    EXPECT_EQ(ReadComm(handle, buffer, 1, &received), Status::kIoFailed);
    EXPECT_LT(MsSince(later), 2500);
    EXPECT_EQ(CloseComm(handle), Status::kOk);
    // The port is already closed, so TearDown must not close it again.
    handle = kNoPort;
}

TEST_F(PtyPort, ACloseWaitsForAReadInProgressOnAnotherThread) {
    ASSERT_EQ(Open({9600, 8, 0, 0}), Status::kOk);
    // A 300 ms time-out keeps the reader blocked while the main thread closes after 50 ms.
    SetReadTimeout(handle, 30);
    // Atomic because the reader thread writes the result and the main thread reads it after join.
    std::atomic<Status> readResult{Status::kOk};
    std::thread reader([&] {
        char buffer[4];
        readResult = ReadComm(handle, buffer, 4, nullptr);
    });
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(CloseComm(handle), Status::kOk);
    reader.join();
    // Nothing was ever sent, so the read fails. Afterwards the closed handle refuses any further
    // read.
    EXPECT_EQ(readResult.load(), Status::kIoFailed);
    char byte = 0;
    EXPECT_EQ(ReadComm(handle, &byte, 1, nullptr), Status::kIoFailed);
    handle = kNoPort;
}

// Four threads each run 300 rounds of open, write, drain and a double close on the null device.
// Any unexpected status from any step is counted as a failure.
TEST(PortTable, ThreadsOpeningUsingAndClosingAtOnceNeverMixPortsUp) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const PortParams params{9600, 8, 0, 0};
            for (int round = 0; round < kRounds; ++round) {
                PortHandle handle = kNoPort;
                if (OpenComm("NUL", &params, PORT_RTS_ON, &handle) != Status::kOk) {
                    ++failures;
                    continue;
                }
                std::uint32_t written = 0;
                if (WriteComm(handle, "abc", 3, &written) != Status::kOk || written != 3) ++failures;
                if (FlushInput(handle) != Status::kOk) ++failures;
                if (CloseComm(handle) != Status::kOk) ++failures;
                if (CloseComm(handle) != Status::kIoFailed) ++failures;  // a second close never hits another port
                (void)t;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace kesmzn::serial
