// The line options: what the port cannot take is refused before anything opens, a speed it sets only
// roughly is flagged, and --timeout bounds a request's wait as its help says.
#include <gtest/gtest.h>

#include "text/exit_status.h"
#include "panel_on_link.h"

namespace kesmzn::tool::testing {
namespace {

TEST(ToolLineOptions, WhatThePortCannotTakeIsAUsageErrorWithTheReason) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    const struct {
        std::vector<std::string> options;
        const char* reason;
    } cases[] = {
        {{"--stop-bits", "1.5"}, "1.5 stop bits: serial ports on Linux have no such setting; give 1 or 2"},
        {{"--stop-bits", "3"}, "stop bits are 1 or 2"},
        {{"--data-bits", "9"}, "--data-bits"},
        {{"--baud", "0"}, "--baud"},
        {{"--timeout", "5"}, "--timeout"},
    };
    for (const auto& each : cases) {
        for (const char* command : {"read", "doctor"}) {
            std::vector<std::string> arguments = {command};
            if (std::string(command) == "read") arguments.push_back("007");
            arguments.insert(arguments.end(), {"--port", "PANEL"});
            arguments.insert(arguments.end(), each.options.begin(), each.options.end());
            const Result result = RunProgram(Kesmzn(arguments), folder.Env());
            EXPECT_EQ(result.status, kExitUsage) << command << " " << each.options[0] << " " << each.options[1] << ": " << result.err;
            EXPECT_NE(result.err.find(each.reason), std::string::npos) << each.reason << "\n" << result.err;
            EXPECT_EQ(result.out, "");
        }
    }
    EXPECT_EQ(panel->Stats().bytesReceived, 0u) << "nothing was opened";
    EXPECT_EQ(RunProgram(Kesmzn({"read", "007", "--port", "PANEL", "--stop-bits", "2"}), folder.Env()).status, 0);
}

TEST(ToolLineOptions, ASpeedThePortDoesNotSetByNameIsFlagged) {
    TestFolder folder;
    const auto panel = StartPanel(folder);  // a pseudo-terminal: any speed reads
    const struct {
        const char* baud;
        bool standard;
        const char* nearest;
    } cases[] = {
        {"4801", false, "(the nearest: 4800 and 9600)"},
        {"14400", false, "(the nearest: 9600 and 19200)"},
        {"60000", false, "(the nearest: 57600)"},
        {"9600", true, ""},
        {"1200", true, ""},
    };
    for (const auto& each : cases) {
        const Result doctor = RunProgram(Kesmzn({"doctor", "--port", "PANEL", "--baud", each.baud}), folder.Env());
        EXPECT_EQ(doctor.status, 0) << each.baud << "\n" << doctor.out << doctor.err;
        const std::string settings = "settings     " + std::string(each.baud) + " baud 8N1";
        if (each.standard) {
            EXPECT_NE(doctor.out.find("  ok    " + settings), std::string::npos) << doctor.out;
            EXPECT_NE(doctor.out.find("all checks passed"), std::string::npos) << doctor.out;
        } else {
            EXPECT_NE(doctor.out.find("  WARN  " + settings), std::string::npos) << doctor.out;
            EXPECT_NE(doctor.out.find(std::string("is not a standard speed ") + each.nearest), std::string::npos) << doctor.out;
            EXPECT_NE(doctor.out.find("see WARN above"), std::string::npos) << doctor.out;
        }

        const Result read = RunProgram(Kesmzn({"read", "007", "--port", "PANEL", "--baud", each.baud}), folder.Env());
        EXPECT_EQ(read.status, 0) << each.baud << ": " << read.err;
        EXPECT_EQ(read.out, "007 = 1\n");
        if (each.standard) {
            EXPECT_EQ(read.err, "") << each.baud;
        } else {
            EXPECT_EQ(LineCount(read.err), 1u) << read.err;
            EXPECT_NE(read.err.find("kesmzn: note: " + std::string(each.baud) + " baud is not a standard speed"), std::string::npos)
                << read.err;
        }
    }
}

// --timeout bounds the whole wait of one read or write, all its attempts together: a silent panel's
// request is given up before the driver's ten attempts are over, and the message says so.
TEST(ToolLineOptions, TheTimeoutBoundsTheWholeWaitOfARequest) {
    TestFolder folder;
    sim::PanelConfig config = PanelConfig();
    config.zoneStates = {1, 1, 1, 1, 1, 1, 2};
    const auto panel = StartPanel(folder, config);
    sim::PanelConfig deaf = PanelConfig();
    deaf.faults[static_cast<std::size_t>(sim::Fault::Silent)].probability = 1.0;
    const auto silent = StartPanel(folder, deaf, "QUIET");

    // A panel that answers does so well within a generous bound.
    const Result healthy = RunProgram(Kesmzn({"read", "007", "--port", "PANEL", "--timeout", "20000"}), folder.Env());
    EXPECT_EQ(healthy.status, 0) << healthy.err;
    EXPECT_EQ(healthy.out, "007 = 2\n");

    const struct {
        std::vector<std::string> arguments;
        const char* said;
    } cases[] = {
        {{"read", "007"}, "read 007 on port QUIET ("},
        {{"write", "005", "2"}, "write 005 on port QUIET ("},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.said);
        const std::uint64_t before = silent->Stats().commandsReceived;
        std::vector<std::string> arguments = each.arguments;
        arguments.insert(arguments.end(), {"--port", "QUIET", "--timeout", "400"});
        const Result result = RunProgram(Kesmzn(arguments), folder.Env());
        EXPECT_EQ(result.status, kExitNoAnswer) << result.err;
        EXPECT_EQ(LineCount(result.err), 1u) << result.err;
        for (const char* part : {each.said, "within 400 ms (--timeout), at attempt ", "nothing came back"}) {
            EXPECT_NE(result.err.find(part), std::string::npos) << part << "\n" << result.err;
        }
        // Without the bound the driver makes ten attempts, and the mode query after them ten more.
        EXPECT_LT(silent->Stats().commandsReceived - before, 10u) << "the wait ended before the driver's attempts";
    }

    // The addresses after one cut short with nothing come back would each wait in vain: they are untried.
    const Result many = RunProgram(Kesmzn({"read", "007", "S03", "--port", "QUIET", "-t", "400"}), folder.Env());
    EXPECT_EQ(many.status, kExitNoAnswer) << many.err;
    EXPECT_NE(many.err.find("read S03: not tried"), std::string::npos) << many.err;

    const Result poll = RunProgram(Kesmzn({"poll", "007", "-c", "1", "--port", "QUIET", "--timeout", "400"}), folder.Env());
    EXPECT_NE(poll.out.find("007: no answer within 400 ms (--timeout)"), std::string::npos) << poll.out;

    const Result doctor = RunProgram(Kesmzn({"doctor", "--port", "QUIET", "--timeout", "400"}), folder.Env());
    EXPECT_EQ(doctor.status, kExitNoAnswer) << doctor.out;
    EXPECT_NE(doctor.out.find("no answer to the mode query S01 within 400 ms (--timeout)"), std::string::npos) << doctor.out;

    // A panel still sending its reply when the bound passes is not sent to the cable: a block of 250
    // zones takes over a second on the wire at 4800 baud, its acknowledgement a fraction of that.
    sim::PanelConfig big = PanelConfig(250);
    big.pace = true;
    const auto slow = StartPanel(folder, big, "SLOW");
    const Result block = RunProgram(Kesmzn({"read", "001", "--block", "250", "--port", "SLOW", "-t", "700"}), folder.Env());
    EXPECT_EQ(block.status, kExitNoAnswer) << block.err;
    EXPECT_NE(block.err.find("no reply within 700 ms (--timeout), at attempt 1 of 10, but the panel's lines were coming"),
              std::string::npos) << block.err;
    EXPECT_EQ(block.err.find("check the cable"), std::string::npos) << block.err;

    const Result help = RunProgram(Kesmzn({"read", "--help"}));
    EXPECT_NE(help.out.find("all its attempts together"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace kesmzn::tool::testing
