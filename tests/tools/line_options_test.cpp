// The line options: what the port cannot take is refused before anything opens, a speed it sets only
// roughly is flagged, and --timeout does what its help says.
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

TEST(ToolLineOptions, TheTimeoutIsHandedToTheDriverAndDoesNotStretchAReadOfASilentPanel) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    // The driver takes it in 10 ms units: a part of one counts as a whole.
    const Result doctor = RunProgram(Kesmzn({"doctor", "--port", "PANEL", "--timeout", "255"}), folder.Env());
    EXPECT_NE(doctor.out.find("4800 baud 8N1, read time-out 260 ms"), std::string::npos) << doctor.out;

    // As the help says, replies are timed by the line: a long time-out leaves a silent panel's read as
    // short as ever (ten attempts and the mode query after them, a few seconds), nowhere near it.
    sim::PanelConfig config = PanelConfig();
    config.faults[static_cast<std::size_t>(sim::Fault::Silent)].probability = 1.0;
    const auto silent = StartPanel(folder, config, "QUIET");
    const auto start = Clock::now();
    const Result read = RunProgram(Kesmzn({"read", "007", "--port", "QUIET", "--timeout", "600000"}), folder.Env(), {}, 60s);
    EXPECT_EQ(read.status, kExitNoAnswer) << read.err;
    EXPECT_LT(Clock::now() - start, 45s);
    const Result help = RunProgram(Kesmzn({"read", "--help"}));
    EXPECT_NE(help.out.find("does not change how long a read waits"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace kesmzn::tool::testing
