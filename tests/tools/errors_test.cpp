// What goes wrong most often, each with one clear line on standard error (the port as given, the
// device it resolved to, the cause, a hint) and an exit status of its own.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/file.h>
#include <fcntl.h>

#include <fstream>

#include "text/exit_status.h"
#include "panel_on_link.h"
#include "support/free_port.h"
#include "support/scripted_panel.h"

namespace kesmzn::tool::testing {
namespace {

TEST(ToolOpenErrors, NameThePortTheDeviceTheCauseAndAHint) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    fs::create_symlink(folder.path() / "unplugged", folder.devices() / "GONE");
    std::ofstream(folder.path() / "plain.txt") << "not a device\n";
    fs::create_symlink(folder.path() / "plain.txt", folder.devices() / "FILE");
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> expected;  // each part must be in the line
    } cases[] = {
        {{"--port", "NOPE"}, {"port NOPE (/dev/NOPE)", "not found", "has no entry NOPE", "kesmzn ports"}},
        {{"--port", "GONE"}, {"port GONE (", "not found", "points to " + (folder.path() / "unplugged").string()}},
        {{"--port", "FILE"}, {"port FILE (" + (folder.path() / "plain.txt").string() + ")", "not a terminal", "regular file"}},
        {{"--port", "/dev/serial/by-id/usb-0403"}, {"port /dev/serial/by-id/usb-0403 (/dev/serial/by-id/usb-0403)", "not found"}},
    };
    for (const auto& each : cases) {
        std::vector<std::string> arguments = {"read", "007"};
        arguments.insert(arguments.end(), each.arguments.begin(), each.arguments.end());
        const Result result = RunProgram(Kesmzn(arguments), folder.Env());
        EXPECT_EQ(result.status, kExitPortNotOpened) << each.arguments[1] << ": " << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(LineCount(result.err), 1u) << result.err;
        for (const std::string& part : each.expected) EXPECT_NE(result.err.find(part), std::string::npos) << part << "\n" << result.err;
    }
    EXPECT_EQ(panel->Stats().bytesReceived, 0u);
}

TEST(ToolOpenErrors, ADeviceHeldByAnotherProgramIsInUseAndTheHolderIsNamed) {
    TestFolder folder;
    // The panel plays its end of the pseudo-terminal in this process, which holds the other end too:
    // it is the line's other end, never named as the one that holds the port.
    const auto panel = StartPanel(folder);
    const std::string panelEnd = "pid " + std::to_string(getpid()) + " ";
    const struct {
        const char* holder;
        std::vector<std::string> arguments;
        const char* ready;  // on the holder's standard output or error
        std::string said;
    } cases[] = {
        {"a poll", {"poll", "007", "--interval", "100", "--port", "PANEL"}, "007 = ", "close that program first"},
        {"a gateway", {"serve", "--port", "PANEL", "--interval", "200", "--modbus", "127.0.0.1:" + std::to_string(kesmzn::testing::FreePort())},
         "serving", ") serves this panel: read it through the gateway's MQTT topics or Modbus registers, or stop the gateway first"},
    };
    for (const auto& each : cases) {
        ChildProcess holder(Kesmzn(each.arguments), folder.Env());
        ASSERT_TRUE(holder.WaitFor([&] {
            return holder.out().find(each.ready) != std::string::npos || holder.err().find(each.ready) != std::string::npos;
        }, 10s)) << each.holder << "\n" << holder.out() << holder.err();
        const Result result = RunProgram(Kesmzn({"read", "007", "--port", "PANEL"}), folder.Env());
        EXPECT_EQ(result.status, kExitPortNotOpened) << each.holder << ": " << result.err;
        EXPECT_EQ(LineCount(result.err), 1u) << result.err;
        EXPECT_NE(result.err.find("in use"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("pid " + std::to_string(holder.pid()) + " ("), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find(panelEnd), std::string::npos) << "the panel's own end is no holder: " << result.err;
        EXPECT_NE(result.err.find(each.said), std::string::npos) << result.err;
        holder.Signal(SIGTERM);
        holder.Finish(10s);
    }
    EXPECT_EQ(RunProgram(Kesmzn({"read", "007", "--port", "PANEL"}), folder.Env()).status, 0) << "free again";
}

// A program that opens the device without locking it (a cat, a shell's redirection) does not stop the
// driver, and takes the panel's bytes whenever it reads: read, write and poll go on, and warn of it.
TEST(ToolOpenErrors, AProgramThatHoldsTheDeviceWithoutLockingItIsNamedInAWarning) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    ChildProcess holder({"/bin/sh", "-c", "exec 3<>" + panel->DevicePath() + "; echo holding; exec sleep 60"}, folder.Env());
    ASSERT_TRUE(holder.WaitForOutput("holding")) << holder.err();
    const std::string named = "warning: PANEL (" + panel->DevicePath() + ") is also open in pid " + std::to_string(holder.pid()) + " (sleep)";
    const std::vector<std::string> commands[] = {
        {"read", "007", "--port", "PANEL"},
        {"write", "007", "2", "--port", "PANEL"},
        {"poll", "007", "--count", "1", "--port", "PANEL"},
    };
    for (const auto& arguments : commands) {
        const Result result = RunProgram(Kesmzn(arguments), folder.Env());
        EXPECT_EQ(result.status, 0) << arguments[0] << ": a warning, not a failure\n" << result.err;
        EXPECT_NE(result.err.find(named), std::string::npos) << arguments[0] << ": " << result.err;
        EXPECT_NE(result.err.find("close that program first"), std::string::npos) << result.err;
    }
    holder.Signal(SIGTERM);
    holder.Finish(10s);
    const Result alone = RunProgram(Kesmzn({"read", "007", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(alone.err.find("warning"), std::string::npos) << "nobody else holds it now: " << alone.err;
}

std::string GroupName(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

TEST(ToolOpenErrors, ADeviceThisUserMayNotOpenSaysWhichGroupToJoin) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    TestFolder folder;
    const auto panel = StartPanel(folder);
    // The device as a real port is set up: owned by root and a group, no access for others.
    ASSERT_EQ(chown(panel->DevicePath().c_str(), 0, 20), 0);  // group 20: dialout on Debian
    ASSERT_EQ(chmod(panel->DevicePath().c_str(), 0660), 0);
    fs::permissions(folder.path(), fs::perms::all);
    fs::permissions(folder.devices(), fs::perms::all);

    // As nobody, who is in no group: a child that drops root before it runs the program. A build
    // folder that other users may not enter (a checkout in a private temporary folder) cannot show it.
    const std::string asNobody = std::string("exec setpriv --reuid=65534 --regid=65534 --clear-groups ") + KESMZN_TOOL_PATH;
    const Result probe = RunProgram({"/bin/sh", "-c", asNobody + " --version"}, folder.Env());
    if (probe.status != 0) GTEST_SKIP() << "cannot run the program as nobody here: " << probe.err;
    const Result result = RunProgram({"/bin/sh", "-c", asNobody + " read 007 --port PANEL"}, folder.Env());
    EXPECT_EQ(result.status, kExitPortNotOpened) << result.err;
    EXPECT_EQ(LineCount(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find("no permission"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("is not in group " + GroupName(20)), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("usermod -aG"), std::string::npos) << result.err;
}

TEST(ToolPanelErrors, ASilentPanelIsNoAnswerAfterTenAttempts) {
    TestFolder folder;
    sim::PanelConfig config = PanelConfig();
    config.faults[static_cast<std::size_t>(sim::Fault::Silent)].probability = 1.0;
    const auto panel = StartPanel(folder, config);

    const Result read = RunProgram(Kesmzn({"read", "007", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(read.status, kExitNoAnswer) << read.err;
    EXPECT_EQ(read.out, "");
    EXPECT_EQ(LineCount(read.err), 1u) << read.err;
    for (const char* part : {"read 007 on port PANEL (", "no answer after ten attempts", "nor to the mode query S01",
                             "the panel answers nothing"}) {
        EXPECT_NE(read.err.find(part), std::string::npos) << part << "\n" << read.err;
    }
    EXPECT_EQ(panel->Stats().commandsReceived, 20u) << "ten attempts and ten of the mode query, each heard once";

    const Result write = RunProgram(Kesmzn({"write", "005", "2", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(write.status, kExitNoAnswer) << write.err;
    EXPECT_NE(write.err.find("write 005"), std::string::npos) << write.err;
}

// A line at the wrong speed, parity or data bits brings bytes that never make a reply; a dead line
// brings none. Each is named for what it is, by read and by doctor alike.
TEST(ToolPanelErrors, GarbageIsNamedForTheLineSettingsAndSilenceForTheCable) {
    TestFolder folder;
    // Bytes without a line end, as a panel at another speed gives them.
    kesmzn::testing::ScriptedPanel wrongSpeed;
    for (int request = 0; request < 100; ++request) wrongSpeed.OnNext({"\xF0\x8E\x3C\x99\x13\xFE\x7A\x80"});
    fs::create_symlink(wrongSpeed.path(), folder.devices() / "WRONGSPEED");
    // The simulated panel's own garbage: lines of noise ended by CR LF.
    const auto noisy = StartPanel(folder, PanelConfig(), "NOISY");
    noisy->GarbleNext(1000);
    // A pseudo-terminal that nobody answers on.
    kesmzn::testing::ScriptedPanel dead;
    fs::create_symlink(dead.path(), folder.devices() / "DEAD");

    const std::vector<std::string> garbled = {"bytes came back but never a valid reply", "the line settings in use are 4800 baud 8N1",
                                              "baud rate, parity or data bits", "--trace shows the bytes"};
    const std::vector<std::string> silent = {"nothing came back", "check the cable"};
    const struct {
        const char* port;
        const std::vector<std::string>& said;
        const std::vector<std::string>& unsaid;
    } cases[] = {
        {"WRONGSPEED", garbled, silent},
        {"NOISY", garbled, silent},
        {"DEAD", silent, garbled},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.port);
        const Result read = RunProgram(Kesmzn({"read", "007", "--port", each.port}), folder.Env());
        EXPECT_EQ(read.status, kExitNoAnswer) << read.err;
        EXPECT_EQ(LineCount(read.err), 1u) << read.err;
        const Result doctor = RunProgram(Kesmzn({"doctor", "--port", each.port}), folder.Env());
        EXPECT_EQ(doctor.status, kExitNoAnswer) << doctor.out << doctor.err;
        for (const std::string& part : each.said) {
            EXPECT_NE(read.err.find(part), std::string::npos) << part << "\n" << read.err;
            EXPECT_NE(doctor.out.find(part), std::string::npos) << part << "\n" << doctor.out;
        }
        for (const std::string& part : each.unsaid) {
            EXPECT_EQ(read.err.find(part), std::string::npos) << part << "\n" << read.err;
            EXPECT_EQ(doctor.out.find(part), std::string::npos) << part << "\n" << doctor.out;
        }
    }
    // Where the message points: the bytes as they came, escaped, among the driver's lines.
    const Result traced = RunProgram(Kesmzn({"read", "S01", "--port", "WRONGSPEED", "--trace"}), folder.Env());
    EXPECT_NE(traced.err.find("RecvBuf -> \\xF0\\x8E<\\x99"), std::string::npos) << traced.err;
}

TEST(ToolPanelErrors, AWrongBlockSizeTellsThePanelsZoneCount) {
    TestFolder folder;
    const auto panel = StartPanel(folder, PanelConfig(12));
    const Result result = RunProgram(Kesmzn({"read", "001", "--block", "8", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(result.status, kExitInvalidAddress) << result.err;
    EXPECT_EQ(LineCount(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find("the panel has 12 zones: give --block 12"), std::string::npos) << result.err;
}

TEST(ToolPanelErrors, AnInvalidAddressIsRefusedBeforeAnyPortIsOpened) {
    const Result result = RunProgram(Kesmzn({"read", "S20", "--port", "NOPE"}), {{"KESMZN_DEVICES", std::nullopt}});
    EXPECT_EQ(result.status, kExitInvalidAddress);
    EXPECT_EQ(LineCount(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find("invalid address S20: the mode number is 20: modes are 1 to 19"), std::string::npos) << result.err;
}

TEST(ToolPanelErrors, TheNullDeviceRunsTheDriverButNoPanelAnswers) {
    const Result result = RunProgram(Kesmzn({"read", "S01", "--port", "NUL"}), {{"KESMZN_DEVICES", std::nullopt}});
    EXPECT_EQ(result.status, kExitNoAnswer);
    EXPECT_NE(result.err.find("NUL is the null device"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace kesmzn::tool::testing
