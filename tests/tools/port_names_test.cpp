// Any device path and any case of a port name: the program is the host, so the driver's room of 11
// characters and its exact-case lookup are the program's to bridge.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "text/exit_status.h"
#include "panel_on_link.h"

namespace kesmzn::tool::testing {
namespace {

using nlohmann::json;

// The program's private folders left in the temporary folder.
std::vector<std::string> PrivateFolders(const fs::path& temporary) {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temporary)) {
        if (entry.path().filename().string().rfind("kesmzn-port-", 0) == 0) left.push_back(entry.path().string());
    }
    return left;
}

TEST(ToolPortNames, ADevicePathLongerThanElevenCharactersIsOpenedAndNothingIsLeftBehind) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    // As /dev/serial/by-id names a device: a long link to it.
    const fs::path longPath = folder.path() / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    fs::create_symlink(panel->DevicePath(), longPath);
    const fs::path temporary = folder.path() / "tmp";
    fs::create_directories(temporary);
    Environment environment = folder.Env();
    environment["TMPDIR"] = temporary.string();

    const Result read = RunProgram(Kesmzn({"read", "S03", "--json", "--port", longPath.string()}), environment);
    EXPECT_EQ(read.status, 0) << read.err;
    const json value = json::parse(read.out);
    EXPECT_EQ(value["port"], longPath.string());
    EXPECT_EQ(value["device"], panel->DevicePath());
    EXPECT_EQ(value["value"], 13);

    const Result doctor = RunProgram(Kesmzn({"doctor", "--port", longPath.string()}), environment);
    EXPECT_EQ(doctor.status, 0) << doctor.out << doctor.err;
    EXPECT_NE(doctor.out.find("longer than 11 characters, so the driver is handed PORT"), std::string::npos) << doctor.out;

    // A poll ended by Ctrl-C reopens through the same short name and removes it at the end.
    ChildProcess poll(Kesmzn({"poll", "007", "--interval", "100", "--port", longPath.string()}), environment);
    ASSERT_TRUE(poll.WaitFor([&] { return LineCount(poll.out()) >= 2; }, 10s)) << poll.out() << poll.err();
    EXPECT_EQ(PrivateFolders(temporary).size(), 1u) << "while it runs";
    poll.Signal(SIGINT);
    poll.Finish(10s);
    EXPECT_NE(poll.out().find("--- " + longPath.string() + " (" + panel->DevicePath() + ") poll statistics"), std::string::npos)
        << poll.out();
    EXPECT_EQ(PrivateFolders(temporary), std::vector<std::string>{});
}

TEST(ToolPortNames, AnEntryOfKesmznDevicesIsFoundInAnyCase) {
    TestFolder folder;
    const auto panel = StartPanel(folder, PanelConfig(), "COM3");
    for (const char* name : {"COM3", "com3", "Com3"}) {
        const Result result = RunProgram(Kesmzn({"read", "007", "--port", name}), folder.Env());
        EXPECT_EQ(result.status, 0) << name << ": " << result.err;
        EXPECT_EQ(result.out, "007 = 1\n") << name;
        EXPECT_EQ(result.err, "") << name;
    }
    const Result doctor = RunProgram(Kesmzn({"doctor", "--port", "com3"}), folder.Env());
    EXPECT_NE(doctor.out.find("(entry COM3 of KESMZN_DEVICES=" + folder.devices().string() + ", matched without regard to case)"),
              std::string::npos)
        << doctor.out;
    // A name that matches no entry in any case is still not found, and never another device.
    const Result other = RunProgram(Kesmzn({"read", "007", "--port", "com33"}), folder.Env());
    EXPECT_EQ(other.status, kExitPortNotOpened) << other.err;
    EXPECT_NE(other.err.find("has no entry com33"), std::string::npos) << other.err;
}

// An adapter pulled out from under a COM name: the outage is said, never bridged by the on-board port
// of the same number (/dev/ttyS0 for COM1), and the name reaches the adapter again once it is back.
TEST(ToolPortNames, AComNameWhoseLinkIsGoneIsLostNotReplaced) {
    TestFolder folder;
    auto panel = StartPanel(folder, PanelConfig(), "COM1");
    ChildProcess poll(Kesmzn({"poll", "007", "--interval", "100", "--port", "com1"}), folder.Env());
    ASSERT_TRUE(poll.started());
    ASSERT_TRUE(poll.WaitForOutput("007 = 1")) << poll.err();

    panel->Stop();  // the line hangs up and its link goes with it
    ASSERT_TRUE(poll.WaitForError("lost", 15s)) << poll.out() << poll.err();
    EXPECT_NE(poll.err().find("port lost: com1 (no device): "), std::string::npos) << poll.err();

    panel = StartPanel(folder, PanelConfig(), "COM1");
    ASSERT_TRUE(poll.WaitForError("back after", 20s)) << poll.err();
    poll.Signal(SIGINT);
    poll.Finish(10s);
}

TEST(ToolPortNames, TheNameAHintProposesIsFree) {
    TestFolder folder;
    const auto panel = StartPanel(folder, PanelConfig(), "COM2");
    fs::create_symlink("/dev/null", folder.devices() / "com3");
    fs::create_symlink("/dev/null", folder.devices() / "Com4");
    const Result ports = RunProgram(Kesmzn({"ports"}), folder.Env());
    const std::string hint = "To name another device: ln -s /dev/ttyUSB0 " + folder.devices().string() + "/COM";
    const std::size_t at = ports.out.find(hint);
    ASSERT_NE(at, std::string::npos) << ports.out;
    const int number = std::stoi(ports.out.substr(at + hint.size()));
    EXPECT_GE(number, 5) << "COM2 to COM4 are taken, in whatever case\n" << ports.out;
    EXPECT_FALSE(fs::exists("/dev/ttyS" + std::to_string(number - 1))) << "an on-board port answers to COM" << number;

    // A missing COMn is named in the folder the user has, not in another one.
    const Result missing = RunProgram(Kesmzn({"read", "007", "--port", "COM99"}), folder.Env());
    EXPECT_EQ(missing.status, kExitPortNotOpened) << missing.err;
    EXPECT_NE(missing.err.find("ln -s /dev/ttyUSB0 " + folder.devices().string() + "/COM99"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace kesmzn::tool::testing
