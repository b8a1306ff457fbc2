// The lifecycle requests as a host makes them: ColdStart, the port requests, and what each leaves
// behind, against scripted panels reached by port names through KESMZN_DEVICES.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/instance.h"
#include "serial/port.h"
#include "support/host_fixture.h"
#include "support/log_capture.h"
#include "support/panel_text.h"
#include "support/scripted_panel.h"

namespace {

using kesmzn::testing::AckLine;
using kesmzn::testing::LrcOf;
using Instance = kesmzn::testing::HostFixture::Instance;

constexpr const char* kPointQuery7 = ":06091234660070DB\r\n";  // zone 7, password 1234

std::string PointReply(const std::string& state) {
    const std::string data = "0912346600" "70" + state + "00";
    return ":08" + data + LrcOf(data) + "\r\n";
}

kesmzn::core::InstanceData& Data(Instance& instance) {
    return *reinterpret_cast<kesmzn::core::InstanceData*>(instance.block);
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// How many descriptors of this process are open on the device.
int OpenDescriptors(const std::string& device) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code failure;
        if (std::filesystem::read_symlink(entry.path(), failure) == device) ++count;
    }
    return count;
}

// Whether another program could take the device now: an exclusive open of it succeeds.
bool DeviceIsFree(const std::string& device) {
    const kesmzn::serial::PortParams params{4800, 8, 0, 0};
    kesmzn::serial::PortHandle handle = kesmzn::serial::kNoPort;
    if (kesmzn::serial::OpenComm(device.c_str(), &params, 0x0202, &handle) != kesmzn::core::Status::kOk) return false;
    kesmzn::serial::CloseComm(handle);
    return true;
}

class LifecycleTest : public ::testing::Test {
protected:
    kesmzn::testing::HostFixture host;
    kesmzn::testing::ScriptedPanel panel;
    kesmzn::testing::LogCapture log;
    std::uint16_t values[4] = {};
    TagIoData zone7{};

    void SetUp() override {
        host.WriteInitFile(3, "PASSWORD=1234\n");
        host.Link("COM7", panel.path());
        zone7.name = "zone7";
        zone7.kind = 2;
        zone7.number = 7;
        zone7.values = values;
    }

    // One zone read that the panel answers with the given state.
    int ReadAnswered(Instance& instance, const std::string& state) {
        panel.On(kPointQuery7, {AckLine(0xDB), PointReply(state)});
        return host.Request(instance, KES_REQUEST_SINGLE_READ, &zone7);
    }
};

TEST_F(LifecycleTest, ColdStartBringsTheInstanceUp) {
    Instance& instance = host.NewInstance(3);
    EXPECT_EQ(host.ColdStart(instance, "COM7", 1, 150), 0);
    auto& data = Data(instance);
    EXPECT_TRUE(kesmzn::serial::HasPort(data.port));
    EXPECT_STREQ(data.portConfig.name, "COM7");
    EXPECT_EQ(data.portConfig.controlFlags, 0x0202);
    EXPECT_EQ(data.portConfig.params.baud, 4800);
    EXPECT_EQ(data.timeout, 150);
    EXPECT_EQ(data.password, 1234) << "read from KESMZN03.int";
    std::uint8_t id = 0;
    EXPECT_EQ(ZubFindClient("KesMZN No_03", &id), 0);
    EXPECT_EQ(data.clientId, id);
    EXPECT_EQ(ReadAnswered(instance, "02"), 0);
    EXPECT_EQ(values[1], 2);
}

TEST_F(LifecycleTest, ColdStartDisabledRegistersTheClientOnly) {
    Instance& instance = host.NewInstance(3);
    EXPECT_EQ(host.ColdStart(instance, "COM7", 0), 0);
    std::uint8_t id = 0;
    EXPECT_EQ(ZubFindClient("KesMZN No_03", &id), 0);
    EXPECT_FALSE(kesmzn::serial::HasPort(Data(instance).port));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto texts = log.Texts();
    EXPECT_FALSE(Contains(texts, "KesMZN : PassWord is 1234")) << "no initialization file is read";
    EXPECT_FALSE(Contains(texts, "KesMZN : Start Unsoliceted Thread")) << "no listener is started";
    EXPECT_EQ(host.Request(instance, KES_REQUEST_SINGLE_READ, &zone7), 1);
    EXPECT_TRUE(panel.Received().empty());
}

TEST_F(LifecycleTest, APortThatCannotBeOpenedIsNamedInTheMessage) {
    Instance& instance = host.NewInstance(4);
    EXPECT_EQ(host.ColdStart(instance, "COM99"), 2);
    EXPECT_TRUE(Contains(log.Texts(), "KesMZN - MINTZ : Fail to open COM99"));
    std::uint8_t id = 0;
    EXPECT_EQ(ZubFindClient("KesMZN No_04", &id), 0) << "the client stays registered";
}

TEST_F(LifecycleTest, ARefusedClientFailsTheColdStart) {
    std::uint8_t taken = 0;
    ASSERT_EQ(ZubMkClient("KesMZN No_05", 1, 0, &taken), 0);
    Instance& instance = host.NewInstance(5);
    EXPECT_EQ(host.ColdStart(instance, "COM7"), 1);
    EXPECT_FALSE(kesmzn::serial::HasPort(Data(instance).port));
    ZubRmClient(taken);
}

TEST_F(LifecycleTest, PortNamesLongerThanTheFieldAreRefused) {
    Instance& instance = host.NewInstance(6);
    ColdStartData data{};
    std::memcpy(data.name, "COM123456789", 12);  // twelve characters, no terminator
    data.enabled = 1;
    data.timeout = 100;
    data.baud = 4800;
    data.dataBits = 8;
    EXPECT_EQ(host.Request(instance, KES_REQUEST_COLD_START, &data), 2);

    Instance& running = host.NewInstance(3);
    ASSERT_EQ(host.ColdStart(running, "COM7"), 0);
    ChangePortData change{};
    std::strcpy(change.name, "COM123456789");  // twelve characters
    EXPECT_EQ(host.Request(running, KES_REQUEST_CHANGE_PORT, &change), 2);
    EXPECT_STREQ(Data(running).portConfig.name, "COM7");
    EXPECT_EQ(ReadAnswered(running, "01"), 0) << "the old port is kept";
}

TEST_F(LifecycleTest, ClosePortThenReopenPort) {
    Instance& instance = host.NewInstance(3);
    ASSERT_EQ(host.ColdStart(instance, "COM7"), 0);
    EXPECT_EQ(host.Request(instance, KES_REQUEST_CLOSE_PORT, nullptr), 0);
    EXPECT_FALSE(kesmzn::serial::HasPort(Data(instance).port));
    EXPECT_EQ(host.Request(instance, KES_REQUEST_CLOSE_PORT, nullptr), 0) << "closing without a port";
    EXPECT_EQ(host.Request(instance, KES_REQUEST_FLUSH_PORT, nullptr), 0);
    EXPECT_EQ(host.Request(instance, KES_REQUEST_SINGLE_READ, &zone7), 1);
    EXPECT_TRUE(panel.Received().empty());

    // The listener keeps running: a pass reads nothing and logs the failed RTS drop.
    std::uint8_t id = 0;
    ASSERT_EQ(ZubFindClient("KesMZN No_03", &id), 0);
    ZubPostMsg(id);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Contains(log.Texts(), "KesMZN: CheckUnsolicetedMessages() -> Exit from Critical Section ") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(Contains(log.Texts(), " KesMZN: Fail to set RTS to off"));

    EXPECT_EQ(host.Request(instance, KES_REQUEST_REOPEN_PORT, nullptr), 0);
    EXPECT_EQ(ReadAnswered(instance, "02"), 0);
    EXPECT_EQ(values[1], 2);
}

TEST_F(LifecycleTest, ChangePortMovesTheInstance) {
    kesmzn::testing::ScriptedPanel other;
    host.Link("COM8", other.path());
    Instance& instance = host.NewInstance(3);
    ASSERT_EQ(host.ColdStart(instance, "COM7"), 0);
    const auto before = Data(instance).portConfig.params;

    // Baud 0 keeps speed and framing and only moves the port name.
    ChangePortData change{};
    std::strcpy(change.name, "COM8");
    EXPECT_EQ(host.Request(instance, KES_REQUEST_CHANGE_PORT, &change), 0);
    const auto& config = Data(instance).portConfig;
    EXPECT_STREQ(config.name, "COM8");
    EXPECT_EQ(config.params.baud, before.baud);
    EXPECT_EQ(config.params.dataBits, before.dataBits);
    other.On(kPointQuery7, {AckLine(0xDB), PointReply("01")});
    EXPECT_EQ(host.Request(instance, KES_REQUEST_SINGLE_READ, &zone7), 0);
    EXPECT_EQ(values[1], 1);
    EXPECT_TRUE(panel.Received().empty());

    // With a baud rate the four values replace the settings.
    std::strcpy(change.name, "COM7");
    change.baud = 9600;
    change.dataBits = 7;
    change.parity = 2;
    EXPECT_EQ(host.Request(instance, KES_REQUEST_CHANGE_PORT, &change), 0);
    EXPECT_EQ(config.params.baud, 9600);
    EXPECT_EQ(config.params.dataBits, 7);
    EXPECT_EQ(config.params.parity, 2);
}

TEST_F(LifecycleTest, ChangePortToTheSameOpenNameKeepsTheOldHandle) {
    Instance& instance = host.NewInstance(3);
    ASSERT_EQ(host.ColdStart(instance, "COM7"), 0);
    const auto port = Data(instance).port;
    ChangePortData change{};
    std::strcpy(change.name, "COM7");
    EXPECT_EQ(host.Request(instance, KES_REQUEST_CHANGE_PORT, &change), 2);
    EXPECT_EQ(Data(instance).port.id, port.id);
    EXPECT_EQ(ReadAnswered(instance, "02"), 0);
}

// An adapter plugged in after the host started: ColdStart fails to open the port but stores the
// settings, reads the file and starts the listener, so that a ReopenPort brings it fully up.
TEST_F(LifecycleTest, AnAdapterPluggedInLateIsBroughtUpByReopenPort) {
    Instance& instance = host.NewInstance(3);
    EXPECT_EQ(host.ColdStart(instance, "COM9", 1, 150), 2);
    EXPECT_STREQ(Data(instance).portConfig.name, "COM9");
    EXPECT_EQ(Data(instance).timeout, 150);
    EXPECT_TRUE(Contains(log.Texts(), "KesMZN : PassWord is 1234"));
    EXPECT_EQ(host.Request(instance, KES_REQUEST_REOPEN_PORT, nullptr), 2) << "still no adapter";

    host.Link("COM9", panel.path());
    EXPECT_EQ(host.Request(instance, KES_REQUEST_REOPEN_PORT, nullptr), 0);
    EXPECT_EQ(ReadAnswered(instance, "02"), 0) << "the password from the file is in the frame";
    EXPECT_EQ(values[1], 2);

    // The listener runs: an event is acknowledged at the next host message.
    panel.Send(kesmzn::testing::PanelLine("A3" "0001"));
    std::uint8_t id = 0;
    ASSERT_EQ(ZubFindClient("KesMZN No_03", &id), 0);
    ZubPostMsg(id);
    ASSERT_TRUE(panel.WaitForLines(2, std::chrono::seconds(10)));
    EXPECT_EQ(panel.Received().back(), ":01A35D\r\n");
}

TEST_F(LifecycleTest, AColdStartRetriedAfterAFailedOpenBringsTheInstanceUpWithOneListener) {
    Instance& instance = host.NewInstance(3);
    EXPECT_EQ(host.ColdStart(instance, "COM9"), 2);
    host.Link("COM9", panel.path());
    EXPECT_EQ(host.ColdStart(instance, "COM9"), 0);
    EXPECT_EQ(ReadAnswered(instance, "01"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto texts = log.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "KesMZN : Start Unsoliceted Thread"), 1);
}

// A second ColdStart on a running block used to drop the open port (its descriptor and lock leaked),
// clear the password and initialise the lock the listener may hold.
TEST_F(LifecycleTest, AColdStartOnARunningInstanceIsRefusedAndTouchesNothing) {
    kesmzn::testing::ScriptedPanel other;
    host.Link("COM8", other.path());
    Instance& instance = host.NewInstance(3);
    ASSERT_EQ(host.ColdStart(instance, "COM7"), 0);
    const auto port = Data(instance).port;
    host.WriteInitFile(3, "PASSWORD=4321\n");
    EXPECT_EQ(host.ColdStart(instance, "COM8"), 1);
    EXPECT_TRUE(Contains(log.Texts(), "KesMZN : ColdStart() refused: the instance is already running"));
    EXPECT_EQ(Data(instance).port.id, port.id);
    EXPECT_STREQ(Data(instance).portConfig.name, "COM7");
    EXPECT_EQ(Data(instance).password, 1234);
    EXPECT_EQ(ReadAnswered(instance, "02"), 0);
    EXPECT_TRUE(other.Received().empty());
    // The port is still this instance's own: a reopen after a close finds the device free.
    EXPECT_EQ(host.Request(instance, KES_REQUEST_CLOSE_PORT, nullptr), 0);
    EXPECT_EQ(host.Request(instance, KES_REQUEST_REOPEN_PORT, nullptr), 0);
}

// An adapter pulled out and its link removed: with KESMZN_DEVICES set its COM name must not land on the
// on-board port of the same number (/dev/ttyS0 here), neither at a reopen nor at a ColdStart.
TEST_F(LifecycleTest, AComNameWhoseLinkIsGoneOpensNothing) {
    host.Link("COM1", panel.path());
    Instance& instance = host.NewInstance(3);
    ASSERT_EQ(host.ColdStart(instance, "COM1"), 0);
    ASSERT_EQ(host.Request(instance, KES_REQUEST_CLOSE_PORT, nullptr), 0);
    std::filesystem::remove(host.folder() / "devices" / "COM1");

    EXPECT_EQ(host.Request(instance, KES_REQUEST_REOPEN_PORT, nullptr), 2);
    EXPECT_FALSE(kesmzn::serial::HasPort(Data(instance).port));
    const std::string notInFolder =
        "KesMZN : COM1 is not in the KESMZN_DEVICES folder " + (host.folder() / "devices").string() + ": not opened";
    EXPECT_TRUE(Contains(log.Texts(), notInFolder));

    Instance& other = host.NewInstance(4);
    EXPECT_EQ(host.ColdStart(other, "com1"), 2);
    EXPECT_FALSE(kesmzn::serial::HasPort(Data(other).port));
    EXPECT_TRUE(Contains(log.Texts(), "KesMZN - MINTZ : Fail to open com1"));
    EXPECT_TRUE(Contains(log.Texts(), "KesMZN : com1 is not in the KESMZN_DEVICES folder " +
                                          (host.folder() / "devices").string() + ": not opened"));

    // The adapter back under its link: the same name reaches it again.
    host.Link("COM1", panel.path());
    EXPECT_EQ(host.Request(instance, KES_REQUEST_REOPEN_PORT, nullptr), 0);
    EXPECT_EQ(ReadAnswered(instance, "02"), 0);
}

// A host writes the COM name as its own system takes it: any case, with a colon or the device prefix.
TEST_F(LifecycleTest, AComNameReachesItsLinkInAnyForm) {
    Instance& instance = host.NewInstance(3);
    ASSERT_EQ(host.ColdStart(instance, "com7"), 0);
    EXPECT_EQ(ReadAnswered(instance, "01"), 0);
    for (const char* name : {"\\\\.\\Com7", "COM7:"}) {
        ChangePortData change{};
        std::strcpy(change.name, name);
        EXPECT_EQ(host.Request(instance, KES_REQUEST_CHANGE_PORT, &change), 0) << name;
        EXPECT_EQ(ReadAnswered(instance, "02"), 0) << name;
    }
}

// A name that is COM and digits but not a COMn (leading zeros, the number 0, trailing blanks) is not a
// device path when the folder is set: the folder holds no entry of that name, so it opens nothing, and
// the log says why, as for a COMn the folder lacks.
TEST_F(LifecycleTest, AComLikeNameTheFolderLacksOpensNothingAndIsSaid) {
    int station = 10;
    for (const char* name : {"COM07", "COM0", "COM7 ", "com007:"}) {
        Instance& instance = host.NewInstance(station++);
        EXPECT_EQ(host.ColdStart(instance, name), 2) << '"' << name << '"';
        EXPECT_FALSE(kesmzn::serial::HasPort(Data(instance).port)) << '"' << name << '"';
        EXPECT_TRUE(Contains(log.Texts(), std::string("KesMZN : ") + name + " is not in the KESMZN_DEVICES folder " +
                                              (host.folder() / "devices").string() + ": not opened"))
            << '"' << name << '"';
    }
}

// The host stops the client, the listener ends, and the block keeps its open port: whatever comes next
// must give the port back, or the device stays locked against every program until the process ends.
class StoppedInstanceTest : public LifecycleTest {
protected:
    void StartAndStop(Instance& instance) {
        baseline = OpenDescriptors(panel.path());  // the panel holds the terminal end itself
        ASSERT_EQ(host.ColdStart(instance, "COM7"), 0);
        ASSERT_EQ(OpenDescriptors(panel.path()), baseline + 1);
        // Back once the listener has removed the client, after its last touch of the block.
        ASSERT_TRUE(kesmzn::testing::HostFixture::StopListener(instance));
    }
    int baseline = 0;
};

TEST_F(StoppedInstanceTest, AColdStartAgainClosesTheHeldPortFirst) {
    Instance& instance = host.NewInstance(3);
    StartAndStop(instance);
    EXPECT_EQ(host.ColdStart(instance, "COM7"), 0);
    EXPECT_EQ(OpenDescriptors(panel.path()), baseline + 1) << "the old descriptor is closed";
    EXPECT_EQ(ReadAnswered(instance, "02"), 0);
    EXPECT_EQ(host.Request(instance, KES_REQUEST_CLOSE_PORT, nullptr), 0);
    EXPECT_EQ(OpenDescriptors(panel.path()), baseline);
    EXPECT_TRUE(DeviceIsFree(panel.path()));
}

TEST_F(StoppedInstanceTest, ThePortRequestsStillWorkOnIt) {
    Instance& instance = host.NewInstance(3);
    StartAndStop(instance);
    EXPECT_EQ(host.Request(instance, KES_REQUEST_FLUSH_PORT, nullptr), 0);
    EXPECT_EQ(host.Request(instance, KES_REQUEST_CLOSE_PORT, nullptr), 0);
    EXPECT_FALSE(kesmzn::serial::HasPort(Data(instance).port));
    EXPECT_EQ(OpenDescriptors(panel.path()), baseline);
    EXPECT_TRUE(DeviceIsFree(panel.path()));
    EXPECT_EQ(host.Request(instance, KES_REQUEST_REOPEN_PORT, nullptr), 0);
    EXPECT_EQ(OpenDescriptors(panel.path()), baseline + 1);
}

// Two instances shut down one after the other: the second's port must be closed as well.
bool EachShutDownClosesItsPort() {
    kesmzn::testing::HostFixture host;
    kesmzn::testing::ScriptedPanel first;
    kesmzn::testing::ScriptedPanel second;
    host.Link("COM7", first.path());
    host.Link("COM8", second.path());
    Instance& a = host.NewInstance(3);
    Instance& b = host.NewInstance(4);
    bool ok = host.ColdStart(a, "COM7") == 0 && host.ColdStart(b, "COM8") == 0;
    ok = ok && host.Request(a, KES_REQUEST_SHUT_DOWN, nullptr) == 0;
    ok = ok && host.Request(b, KES_REQUEST_SHUT_DOWN, nullptr) == 0;
    ok = ok && !kesmzn::serial::HasPort(Data(b).port);
    // The device is free again: another program (here a plain open) may take it.
    const kesmzn::serial::PortParams params{4800, 8, 0, 0};
    kesmzn::serial::PortHandle reopened = kesmzn::serial::kNoPort;
    ok = ok && kesmzn::serial::OpenComm(second.path().c_str(), &params, 0x0202, &reopened) == kesmzn::core::Status::kOk;
    // Every other request still does nothing.
    ok = ok && host.ColdStart(b, "COM8") == 0 && !kesmzn::serial::HasPort(Data(b).port);
    std::fprintf(stderr, ok ? "closed\n" : "not closed\n");
    return ok;
}

// ShutDown sets the process-wide closing flag: in a process of its own.
TEST(LifecycleShutDown, EachInstancesOwnShutDownStillClosesItsPort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT({ std::_Exit(EachShutDownClosesItsPort() ? 0 : 1); }, ::testing::ExitedWithCode(0), "closed");
}

}  // namespace
