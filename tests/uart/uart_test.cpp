// The driver's modem-line path on a real kernel serial driver: the guest's host program (guest_host.cpp)
// runs each case through the driver on the 8250 UARTs of a small Linux under QEMU and reports every
// check; these tests send it the cases, look at the host side of the chardevs, and fail on any check
// that failed or is missing. The guest is started by the ctest fixture (guest.sh).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "guest_console.h"

namespace kesmzn::uart {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

fs::path RunFolder() { return KESMZN_UART_RUN; }

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class Guest : public ::testing::Test {
protected:
    void SetUp() override {
        if (fs::exists(RunFolder() / "skipped")) GTEST_SKIP() << "SKIPPED: " << ReadFile(RunFolder() / "skipped");
        ASSERT_TRUE(console_.Connected()) << "no guest console at " << RunFolder() / "console.sock";
    }

    // Runs a command; every check it reports must hold, and each of expected must be among them.
    std::vector<std::string> RunChecked(const std::string& command, const std::vector<std::string>& expected,
                                        const std::function<void(const std::string&)>& onLine = {}) {
        const auto lines = console_.Run(command, seconds(240), onLine);
        EXPECT_TRUE(lines.has_value()) << "the guest did not end '" << command << "' within 240 s";
        if (!lines) return {};
        std::vector<std::string> passed;
        for (const std::string& line : *lines) {
            if (line.rfind("note ", 0) == 0) std::printf("  guest: %s\n", line.c_str() + 5);
            if (line.rfind("check ", 0) != 0) continue;
            const std::string check = line.substr(6);
            const auto space = check.find(' ');
            const std::string name = check.substr(0, space);
            EXPECT_EQ(check.substr(space + 1), "ok") << command << ": " << name;
            if (check.substr(space + 1) == "ok") passed.push_back(name);
        }
        for (const std::string& name : expected) {
            EXPECT_NE(std::find(passed.begin(), passed.end(), name), passed.end())
                << command << ": the check " << name << " did not pass";
        }
        return *lines;
    }

    GuestConsole console_{(RunFolder() / "console.sock").string()};
};

// ---- Speed and framing --------------------------------------------------------------------------------

struct LineCase {
    const char* name;
    unsigned baud;
    unsigned parity;    // the host's codes: 0 none, 1 odd, 2 even, 3 mark, 4 space
    unsigned stopBits;  // 0 one, 2 two
    // What reaches the host side: QEMU's serial chardev applies the standard speed at or above 10/11 of
    // the speed the UART's divisor gives (31250 baud: divisor 4, 28800 baud, shown as 38400) and no
    // stick parity (mark goes as odd, space as even); the pseudo-terminal then keeps CS8 and clears
    // PARENB itself. So the host sees the speed, the stop bits and whether the parity is odd.
    speed_t hostSpeed;
    bool hostOdd;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

const LineCase kLineCases[] = {
    {"b4800_8N1", 4800, 0, 0, B4800, false},
    {"b4800_8E1", 4800, 2, 0, B4800, false},
    {"b19200_8O1", 19200, 1, 0, B19200, true},
    {"b19200_8M2", 19200, 3, 2, B19200, true},
    {"b57600_8S1", 57600, 4, 0, B57600, false},
    {"b57600_8N2", 57600, 0, 2, B57600, false},
    {"b31250_8E2_termios2", 31250, 2, 2, B38400, false},
    {"b31250_8M1_termios2", 31250, 3, 0, B38400, true},
};

class LineSettings : public Guest, public ::testing::WithParamInterface<LineCase> {};

// Reads, writes and block reads through the driver on the 8250 port at each speed and framing, with RTS
// raised around every send (read back from the UART) and low after each request; the kernel holds the
// settings asked for, and the host end of the serial chardev shows the speed and framing it received.
TEST_P(LineSettings, ExchangesWithRtsAroundEachSendAndTheSettingsOnBothEnds) {
    const LineCase& c = GetParam();
    termios host{};
    bool hostRead = false;
    std::vector<std::string> expected = {"open", "kernel_settings", "modem_lines", "open_ttyS2"};
    for (const char* request : {"zone_read", "zone_write", "mode_write", "mode_read", "block_read"}) {
        expected.push_back(request);
        expected.push_back(std::string(request) + ".rts_around_every_send");
        expected.push_back(std::string(request) + ".rts_low_after");
    }
    RunChecked("exchange " + std::to_string(c.baud) + " " + std::to_string(c.parity) + " " + std::to_string(c.stopBits),
               expected, [&](const std::string& line) {
                   if (line != "hold ttyS2") return;
                   const int fd = open((RunFolder() / "ttyS2-pty").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                   hostRead = fd >= 0 && tcgetattr(fd, &host) == 0;
                   if (fd >= 0) close(fd);
                   console_.Send("next");
               });
    ASSERT_TRUE(hostRead) << "the host end of ttyS2 could not be read";
    EXPECT_EQ(cfgetospeed(&host), c.hostSpeed);
    EXPECT_EQ((host.c_cflag & PARODD) != 0, c.hostOdd);
    EXPECT_EQ((host.c_cflag & CSTOPB) != 0, c.stopBits == 2);
}

INSTANTIATE_TEST_SUITE_P(Guest8250, LineSettings, ::testing::ValuesIn(kLineCases),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- CTS never raised, exclusive hold, events ---------------------------------------------------------

// On ttyS2 CTS stays low: each request fails after ten attempts, each with its 29 polls and its message,
// nothing reaches the line, and RTS is left low; the panel behind it hears nothing.
TEST_F(Guest, CtsNeverRaisedFailsEveryRequestWithoutWriting) {
    const auto before = ReadFile(RunFolder() / "panel-ttyS2.log");
    std::vector<std::string> expected = {"open", "cts_low"};
    for (const char* request : {"zone_read", "mode_write", "block_read"}) {
        for (const char* check : {".fails", ".ends", ".cts_message_each_attempt", ".nothing_written",
                                  ".rts_raised_then_dropped", ".cts_polled", ".rts_low_after"}) {
            expected.push_back(std::string(request) + check);
        }
    }
    RunChecked("nocts", expected);
    const auto after = ReadFile(RunFolder() / "panel-ttyS2.log");
    EXPECT_EQ(after.find(" RX ", before.size()), std::string::npos) << "the panel on ttyS2 received:\n"
                                                                    << after.substr(before.size());
}

// The driver holds its port exclusively: another user's open is refused while it is held, and succeeds
// after ClosePort; ReopenPort takes it back.
TEST_F(Guest, ThePortIsHeldExclusivelyAndReleasedOnClosePort) {
    RunChecked("exclusive", {"open", "held.other_user_refused", "held.flock_refused", "close_port",
                             "released.other_user_opens", "released.flock_taken", "reopen_port",
                             "reopened.other_user_refused", "reopened.zone_read"});
}

// Events the panel sends over the 8250 port are acknowledged by the listener, in order, each ack under
// the same RTS rules as a request.
TEST_F(Guest, EventsAreAcknowledgedOverTheUart) {
    const std::size_t start = ReadFile(RunFolder() / "panel.log").size();
    RunChecked("listen 6", {"open", "listener.rts_around_every_send", "listener.rts_low_after"});
    const std::string log = ReadFile(RunFolder() / "panel.log").substr(start);
    // Event lines are ':05' code ...; acknowledgements ':01' code LRC.
    const std::regex eventLine(R"(TX :05([0-9A-F]{2}))");
    const std::regex ackLine(R"(RX :01([0-9A-F]{2})[0-9A-F]{2}\\r\\n)");
    std::vector<std::string> events, acks;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, eventLine) && (events.empty() || events.back() != match[1])) {
            events.push_back(match[1]);
        }
        if (std::regex_search(line, match, ackLine)) acks.push_back(match[1]);
    }
    EXPECT_GE(acks.size(), 3u) << log;
    // The last event may still wait for its acknowledgement when the listening ends.
    EXPECT_GE(acks.size() + 1, events.size()) << log;
    for (std::size_t i = 0; i < acks.size() && i < events.size(); ++i) EXPECT_EQ(acks[i], events[i]) << log;
}

}  // namespace
}  // namespace kesmzn::uart
