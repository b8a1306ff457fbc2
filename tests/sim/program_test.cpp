// The kesmzn-panel program as a script would use it: read the device from its first line, talk to
// it, stop it with a signal, read its summary.
#include "line_client.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace kesmzn::sim {
namespace {

using namespace std::chrono_literals;
using client::LineClient;
using kesmzn::testing::ChildProcess;

// kesmzn-panel with arguments.
std::vector<std::string> PanelCommand(std::vector<std::string> args) {
    // The program's path goes in as argv[0], and ChildProcess spawns argv[0] by path without a
    // PATH search, so KESMZN_PANEL_PROGRAM must name the file itself.
    args.insert(args.begin(), KESMZN_PANEL_PROGRAM);
    return args;
}

TEST(PanelProgram, PrintsItsDeviceAnswersAndSummarisesOnSigterm) {
    const kesmzn::testing::TempFolder folder("kesmzn-panel-test");
    const std::filesystem::path& dir = folder.path();
    const std::string link = (dir / "link").string();
    const std::string logFile = (dir / "panel.log").string();
    ChildProcess program(PanelCommand({"--zones", "4", "--password", "1234", "--modes", "5,42", "--link", link, "--log", logFile, "--quiet"}));
    ASSERT_TRUE(program.started());
    // ReadLine keeps the LF, which is why the link target gets "\n" added before comparing; an
    // empty line means nothing came within the default five seconds.
    const std::string device = program.ReadLine();
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(std::filesystem::read_symlink(link).string() + "\n", device);

    {
        LineClient client(link);
        ASSERT_TRUE(client.ok());
        client.send(":05081234680248\r\n");  // mode 2
        // The acknowledgement is ":" plus the query's LRC as one raw byte; this frame's LRC is
        // 0x48, which is the character H.
        EXPECT_EQ(client.readLine(), ":H\r\n");
        // 2A is 42 in hex, the value given after --modes.
        EXPECT_EQ(client.readLine().substr(13, 2), "2A");
        // A frame with the wrong password gets neither acknowledgement nor reply, and it is not
        // counted as received, so the summary below still says 1.
        client.send(":0508432168022A\r\n");  // wrong password: ignored
        EXPECT_EQ(client.readUntilQuiet(150ms), "");
    }

    // SIGTERM makes the program print its summary as the next line of standard output.
    program.Signal(SIGTERM);
    const std::string summary = program.ReadLine();
    EXPECT_NE(summary.find("commands received 1, answered 1"), std::string::npos) << summary;
    // Zero means the program ended through its own exit after the signal; a death by the signal
    // would make Finish return 128 + SIGTERM.
    EXPECT_EQ(program.Finish(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));

    std::ifstream log(logFile);
    std::stringstream text;
    text << log.rdbuf();
    // Each log line carries RX or TX after a space, then the bytes with CR and LF written as the
    // two-character escapes.
    EXPECT_NE(text.str().find(" RX :05081234680248\\r\\n\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find(" TX :H\\r\\n\n"), std::string::npos) << text.str();
}

// The line's options: the frame comes back first, then the acknowledgement led by ASCII ACK; split
// lines still come whole.
TEST(PanelProgram, EchoesAndLeadsItsAcknowledgementAsAsked) {
    const kesmzn::testing::TempFolder folder("kesmzn-panel-test");
    const std::string link = (folder.path() / "link").string();
    // With --ack-lead ack the acknowledgement starts with ASCII ACK (0x06) instead of ":"; --split
    // 1 splits every line, with gaps of up to 5 ms.
    ChildProcess program(PanelCommand({"--password", "1234", "--modes", "5,42", "--link", link, "--quiet", "--echo",
                                       "--ack-lead", "ack", "--split", "1", "--split-gap", "5"}));
    ASSERT_TRUE(program.started());
    ASSERT_FALSE(program.ReadLine().empty());
    LineClient client(link);
    ASSERT_TRUE(client.ok());
    client.send(":05081234680248\r\n");  // mode 2
    EXPECT_EQ(client.readLine(), ":05081234680248\r\n");
    EXPECT_EQ(client.readLine(), "\x06H\r\n");
    EXPECT_EQ(client.readLine().substr(13, 2), "2A");
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Finish(), 0);
}

TEST(PanelProgram, EndsByItselfAfterItsDuration) {
    ChildProcess program(PanelCommand({"--duration", "0.2", "--quiet", "--events", "0.05", "--drop-ack", "n2", "--bad-lrc", "0.5"}));
    ASSERT_TRUE(program.started());
    EXPECT_FALSE(program.ReadLine().empty());
    // The line after the device is the summary, printed when --duration runs out without any
    // signal.
    EXPECT_NE(program.ReadLine().find("events emitted"), std::string::npos);
    EXPECT_EQ(program.Finish(), 0);
}

TEST(PanelProgram, RefusesBadOptions) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--zones", "300"}, {"--zones", "0"}, {"--drop-ack", "2"}, {"--silent", "nx"}, {"--modes", "1,300"},
             {"--password", "70000"}, {"--device", "/nonexistent/tty"}, {"--ack-lead", "semicolon"},
             {"--split", "1.5"}, {"--split-gap", "0"}, {"--foreign-reply", "x"}}) {
        ChildProcess program(PanelCommand(args));
        ASSERT_TRUE(program.started());
        // The spawn itself succeeds for every case, so only the nonzero exit status shows the
        // refusal; each case has two elements, so args[1] exists.
        EXPECT_NE(program.Finish(), 0) << args[0] << " " << args[1];
    }
}

TEST(PanelProgram, HelpNamesTheFaultOptions) {
    ChildProcess program(PanelCommand({"--help"}));
    ASSERT_TRUE(program.started());
    std::string help;
    // The first wait uses ReadLine's default five seconds and later ones one second; the loop ends
    // on the first empty read, when nothing more came or the pipe ended.
    for (std::string line = program.ReadLine(); !line.empty(); line = program.ReadLine(1000ms)) help += line;
    EXPECT_EQ(program.Finish(), 0);
    for (const char* option : {"--drop-ack", "--bad-lrc", "--silent", "--unsolicited-before-ack", "--foreign-reply",
                               "--pace", "--link", "--echo", "--ack-lead", "--split"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace kesmzn::sim
