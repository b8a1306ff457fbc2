// What a user is told about a write whose outcome is not known, a port lost under a one-shot request,
// and what the --log audit keeps of each run: its command line, version and exit status, a refused
// write, a write cut short by a signal, and a file that takes nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "text/exit_status.h"
#include "panel_on_link.h"

namespace kesmzn::tool::testing {
namespace {

std::string FileText(const fs::path& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lines of the tool's own in a --log file, without their date: "write 005 = 2 on port PANEL: sending".
std::vector<std::string> OwnLines(const fs::path& log) {
    std::vector<std::string> own;
    for (const std::string& line : Lines(FileText(log))) {
        const std::size_t at = line.find(" [kesmzn] ");
        if (at != std::string::npos) own.push_back(line.substr(at + 10));
    }
    return own;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The panel carries out a write but its acknowledgements are lost: the frame went out ten times, so
// the write is never called unwritten; the value is read back once and shown, and the audit keeps it.
TEST(ToolWriteUnconfirmed, AWriteWithoutAcknowledgementIsReadBackAndNeverCalledUnwritten) {
    const struct {
        const char* label;
        std::vector<std::string> write;
        unsigned droppedAcks;  // the acknowledgements lost: the write's ten, or every one
        std::string readBack;  // the second line on standard error
        std::string audit;     // the audit's line after the outcome
    } cases[] = {
        {"a zone, read back", {"write", "006", "2"}, 10, "kesmzn: read back: 006 = 2, the value written\n",
         "write 006 = 2 on port PANEL: read back: 006 = 2, the value written"},
        {"a mode, read back", {"write", "S04", "7"}, 10, "kesmzn: read back: S04 = 7, the value written\n",
         "write S04 = 7 on port PANEL: read back: S04 = 7, the value written"},
        {"no acknowledgement to the read back either", {"write", "006", "2"}, 1000,
         "kesmzn: read back 006: no answer after ten attempts either; kesmzn read 006 --port PANEL tells once the panel answers\n",
         "write 006 = 2 on port PANEL: read back 006: no answer after ten attempts either"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.label);
        TestFolder folder;
        const auto panel = StartPanel(folder);
        panel->SetFault(sim::Fault::DropAck, {0.0, each.droppedAcks});
        const fs::path log = folder.path() / "audit.log";
        std::vector<std::string> arguments = each.write;
        arguments.insert(arguments.end(), {"--port", "PANEL", "--log", log.string()});
        const Result result = RunProgram(Kesmzn(arguments), folder.Env());

        EXPECT_EQ(result.status, kExitNoAnswer) << result.err;
        EXPECT_EQ(result.out, "");
        const auto lines = Lines(result.err);
        ASSERT_EQ(lines.size(), 2u) << result.err;
        const std::string address = each.write[1];
        EXPECT_EQ(lines[0].rfind("kesmzn: write " + address + " on port PANEL (" + panel->DevicePath() +
                                     "): not confirmed: the panel may have carried it out: no acknowledgement after ten attempts",
                                 0),
                  0u)
            << lines[0];
        EXPECT_EQ(lines[1] + "\n", each.readBack);
        EXPECT_FALSE(Has(result.err, "try again")) << "a write that may be done is not to be sent again blindly";

        const std::string audit = Joined(OwnLines(log));
        EXPECT_TRUE(Has(audit, "write " + address + " = " + each.write[2] +
                                   " on port PANEL: not confirmed: the panel may have carried it out (no acknowledgement after ten attempts)\n"))
            << audit;
        EXPECT_TRUE(Has(audit, each.audit)) << audit;
        EXPECT_FALSE(Has(audit, "not written")) << audit;
    }
}

// With a bound shorter than the panel's answer on a slow line, the frame goes out before the wait
// ends: that write too is unconfirmed, and the message points at the bound, not at the cable.
TEST(ToolWriteUnconfirmed, ABoundShorterThanThePanelsAnswerLeavesTheWriteUnconfirmed) {
    TestFolder folder;
    sim::PanelConfig slow = PanelConfig();
    slow.baud = 1200;
    slow.pace = true;
    const auto panel = StartPanel(folder, slow);
    const fs::path log = folder.path() / "audit.log";
    const Result result =
        RunProgram(Kesmzn({"write", "006", "2", "--port", "PANEL", "--baud", "1200", "--timeout", "150", "--log", log.string()}),
                   folder.Env());
    EXPECT_EQ(result.status, kExitNoAnswer) << result.err;
    EXPECT_TRUE(Has(result.err, "write 006 on port PANEL (" + panel->DevicePath() +
                                    "): not confirmed: the panel may have carried it out: ")) << result.err;
    EXPECT_TRUE(Has(result.err, "within 150 ms (--timeout)")) << result.err;
    EXPECT_TRUE(Has(result.err, "kesmzn read 006 --port PANEL --baud 1200")) << result.err;
    EXPECT_FALSE(Has(result.err, "check the cable")) << result.err;
    const std::string audit = Joined(OwnLines(log));
    EXPECT_TRUE(Has(audit, "write 006 = 2 on port PANEL: not confirmed: the panel may have carried it out (no acknowledgement within 150 ms (--timeout)"))
        << audit;
    EXPECT_FALSE(Has(audit, "not written")) << audit;
}

// A port whose device goes away while a one-shot read or write waits for the panel is said to be lost,
// with the device that went, as poll says it: not blamed on the cable.
TEST(ToolPortLost, AOneShotRequestWhosePortGoesAwaySaysSoWithTheDevice) {
    const struct {
        std::vector<std::string> arguments;
        std::string head;
    } cases[] = {
        {{"read", "007"}, "kesmzn: read 007 on port GOING: port lost: "},
        {{"write", "005", "2"}, "kesmzn: write 005 on port GOING: not confirmed: the panel may have carried it out: port lost: "},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.arguments[0]);
        TestFolder folder;
        sim::PanelConfig silent = PanelConfig();
        silent.faults[static_cast<std::size_t>(sim::Fault::Silent)].probability = 1.0;  // the request waits its attempts
        auto panel = StartPanel(folder, silent, "GOING");
        const std::string device = panel->DevicePath();
        std::vector<std::string> arguments = each.arguments;
        arguments.insert(arguments.end(), {"--port", "GOING"});
        ChildProcess process(Kesmzn(arguments), folder.Env());
        ASSERT_TRUE(process.started());
        ASSERT_TRUE(process.WaitFor([&] { return panel->Stats().commandsReceived > 0; }, 10s)) << process.err();
        panel.reset();  // the device and its link go, as an adapter pulled out

        EXPECT_EQ(process.Finish(30s), kExitPortNotOpened) << process.err();
        EXPECT_EQ(process.out(), "");
        ASSERT_EQ(LineCount(process.err()), 1u) << process.err();
        EXPECT_EQ(process.err().rfind(each.head + device + " went away during the request: ", 0), 0u) << process.err();
        EXPECT_FALSE(Has(process.err(), "check the cable")) << process.err();
    }
}

// Each run says in the file what it was, which version ran it and how it ended; a write refused before
// anything went out is on record too.
TEST(ToolAuditRuns, EachRunSaysItsCommandLineVersionAndExitStatusAndARefusedWrite) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    const fs::path log = folder.path() / "audit.log";
    const std::string version = Lines(RunProgram(Kesmzn({"--version"})).out).at(0);  // "kesmzn 1.0.0"

    EXPECT_EQ(RunProgram(Kesmzn({"read", "007", "--port", "PANEL", "--log", log.string()}), folder.Env()).status, 0);
    const std::uint64_t received = panel->Stats().bytesReceived;
    EXPECT_EQ(RunProgram(Kesmzn({"write", "005", "3", "--port", "PANEL", "--log", log.string()}), folder.Env()).status,
              kExitInvalidAddress);
    EXPECT_EQ(RunProgram(Kesmzn({"write", "S4", "12", "--log", log.string(), "--port", "PANEL"}), folder.Env()).status,
              kExitInvalidAddress);
    EXPECT_EQ(panel->Stats().bytesReceived, received) << "refused before anything went out";

    const std::vector<std::string> expected = {
        version + ", command line: read 007 --port PANEL --log " + log.string(),
        "port PANEL (" + panel->DevicePath() + ") opened, 4800 baud 8N1",
        "read 007 = 1 on port PANEL",
        "exit status 0",
        version + ", command line: write 005 3 --port PANEL --log " + log.string(),
        "write 005 = 3 refused: cannot write 3 to 005: a zone takes the state 1 or 2",
        "exit status 5",
        version + ", command line: write S4 12 --log " + log.string() + " --port PANEL",
        "write S4 = 12 refused: cannot write 12 to S04: a mode is written as one digit, 0 to 9",
        "exit status 5",
    };
    EXPECT_EQ(OwnLines(log), expected) << FileText(log);
}

// A write cut short by a signal says so in the audit, where before its "sending" line stood alone.
TEST(ToolAuditRuns, AWriteCutShortBySignalIsInterruptedInTheLog) {
    TestFolder folder;
    sim::PanelConfig silent = PanelConfig();
    silent.faults[static_cast<std::size_t>(sim::Fault::Silent)].probability = 1.0;
    const auto panel = StartPanel(folder, silent);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const fs::path log = folder.path() / ("audit" + std::to_string(signal) + ".log");
        ChildProcess process(Kesmzn({"write", "005", "2", "--port", "PANEL", "--log", log.string()}), folder.Env());
        const std::uint64_t heard = panel->Stats().commandsReceived;
        ASSERT_TRUE(process.WaitFor([&] { return panel->Stats().commandsReceived > heard; }, 10s)) << process.err();
        process.Signal(signal);
        EXPECT_EQ(process.Finish(20s), kExitInterrupted) << process.err();
        const std::vector<std::string> own = OwnLines(log);
        ASSERT_GE(own.size(), 3u) << FileText(log);
        EXPECT_EQ(own[own.size() - 3], "write 005 = 2 on port PANEL: sending") << FileText(log);
        EXPECT_EQ(own[own.size() - 2], "write 005 = 2 on port PANEL: interrupted: the panel may have carried it out");
        EXPECT_EQ(own.back(), "exit status 130");
        // Dated as every other line of the tool's: today, to the millisecond.
        const std::string last = Lines(FileText(log)).back();
        EXPECT_TRUE(Shaped(last.substr(0, 24), "9999-99-99 99:99:99.999 ")) << last;
        EXPECT_EQ(last.substr(0, 10), Lines(FileText(log)).front().substr(0, 10)) << FileText(log);
    }
}

// A --log file that takes nothing is an error before the port opens, not an audit silently lost.
TEST(ToolAuditRuns, ALogThatCannotBeWrittenEndsTheCommandBeforeThePortOpens) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    const struct {
        std::string file;
        std::string cause;
    } cases[] = {
        {"/dev/full", "No space left on device"},  // opens, takes nothing
        {folder.path().string(), "Is a directory"},
        {(folder.path() / "none" / "audit.log").string(), "No such file or directory"},
    };
    for (const auto& each : cases) {
        for (const std::vector<std::string>& command : {std::vector<std::string>{"read", "007"}, {"write", "005", "2"}}) {
            SCOPED_TRACE(each.file + " " + command[0]);
            std::vector<std::string> arguments = command;
            arguments.insert(arguments.end(), {"--port", "PANEL", "--log", each.file});
            const Result result = RunProgram(Kesmzn(arguments), folder.Env());
            EXPECT_EQ(result.status, kExitUsage) << result.err;
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "kesmzn: cannot write the log file " + each.file + ": " + each.cause + "\n");
        }
    }
    EXPECT_EQ(panel->Stats().bytesReceived, 0u);
    EXPECT_EQ(panel->ZoneState(5), 1);
}

}  // namespace
}  // namespace kesmzn::tool::testing
