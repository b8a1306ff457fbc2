// The listener: one pass drains and acknowledges what the panel sent on its own; the thread runs a
// pass per host message and ends, removing its client, when the host stops it.
#include "unsolicited/listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/open_instance.h"
#include "support/panel_text.h"
#include "support/scripted_panel.h"
#include "zubpro.h"

namespace kesmzn::unsolicited {
namespace {

using Clock = std::chrono::steady_clock;
using testing::PanelLine;

const std::string kEnter = "KesMZN: CheckUnsolicetedMessages() -> Enter to Critical Section ";
const std::string kExit = "KesMZN: CheckUnsolicetedMessages() -> Exit from Critical Section ";

std::string AckOf(const std::string& code) { return ":01" + code + testing::LrcOf(code) + "\r\n"; }

// As the logger writes a line: CR and LF escaped.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return out;
}

class ListenerTest : public ::testing::Test {
protected:
    testing::ScriptedPanel panel;
    testing::OpenInstance port{panel.path()};
    core::InstanceData& instance = port.instance;
    testing::LogCapture log;

    void SetUp() override { ASSERT_EQ(port.openResult, core::Status::kOk); }
};

TEST_F(ListenerTest, APassAcknowledgesTwoEventsInOrder) {
    const std::string events = PanelLine("A3" "0001") + PanelLine("BE" "0102");
    panel.Send(events);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CheckUnsolicetedMessages(instance);
    ASSERT_TRUE(panel.WaitForLines(2));
    EXPECT_EQ(panel.Received(), (std::vector<std::string>{AckOf("A3"), AckOf("BE")}));
    const auto texts = log.Texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.front(), kEnter);
    EXPECT_EQ(texts.back(), kExit);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "KesMZN: Unsolisted Msg-> " + Escaped(events)), texts.end());
}

// On a line that echoes what the driver sends, the acknowledgement of an event comes back with the
// event's code: taken as an event, it would be acknowledged again, and its echo again, without end.
TEST_F(ListenerTest, TheEchoOfTheLastAcknowledgementIsNotAcknowledgedAgain) {
    panel.On(AckOf("A3"), {AckOf("A3")});  // the echo of the acknowledgement
    panel.Send(PanelLine("A3" "0001"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CheckUnsolicetedMessages(instance);
    ASSERT_TRUE(panel.WaitForLines(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CheckUnsolicetedMessages(instance);  // finds the echo
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(panel.Received(), std::vector<std::string>{AckOf("A3")});

    // The same line once more is not an echo of anything sent since: a panel's line, acknowledged.
    panel.Send(AckOf("A3"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CheckUnsolicetedMessages(instance);
    ASSERT_TRUE(panel.WaitForLines(2));
    EXPECT_EQ(panel.Received(), (std::vector<std::string>{AckOf("A3"), AckOf("A3")}));
}

TEST_F(ListenerTest, ASilentPassLogsOnlyTheLockLines) {
    const auto start = Clock::now();
    CheckUnsolicetedMessages(instance);
    const auto took = Clock::now() - start;
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{kEnter, kExit}));
    EXPECT_GE(took, std::chrono::milliseconds(90));
    EXPECT_LT(took, std::chrono::seconds(2));
}

TEST_F(ListenerTest, TwoCharactersOrFewerAreNotAMessage) {
    panel.Send("\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CheckUnsolicetedMessages(instance);
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{kEnter, kExit}));
    EXPECT_TRUE(panel.Received().empty());
}

TEST_F(ListenerTest, APanelThatNeverStopsTalkingCannotOverrunTheBuffer) {
    instance.rxLrc = 0x77;
    instance.clientId = 0x66;
    instance.password = 4321;
    std::atomic<bool> talking{true};
    std::thread talker([&] {
        const std::string noise(64, 'x');
        while (talking) {
            panel.Send(noise);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto start = Clock::now();
    CheckUnsolicetedMessages(instance);
    const auto took = Clock::now() - start;
    talking = false;
    talker.join();
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(std::strlen(instance.rxBuf), core::kRxBufferSize);
    EXPECT_EQ(instance.rxBuf[core::kRxBufferSize], '\0');
    EXPECT_EQ(instance.rxLrc, 0x77);
    EXPECT_EQ(instance.clientId, 0x66);
    EXPECT_EQ(instance.password, 4321);
}

TEST_F(ListenerTest, TheThreadRunsAPassPerMessageAndEndsWhenTheHostStopsIt) {
    ZubSetTickMs(0);
    ASSERT_EQ(ZubMkClient("KesMZN No_91", 1, 0, &instance.clientId), 0);
    ASSERT_EQ(StartListener(instance), core::Status::kOk);

    panel.Send(PanelLine("A0" "11"));
    // The thread starts with a one-second pause; a message posted meanwhile waits for it.
    ASSERT_EQ(ZubPostMsg(instance.clientId), 0);
    ASSERT_TRUE(panel.WaitForLines(1, std::chrono::seconds(10)));
    EXPECT_EQ(panel.Received(), std::vector<std::string>{AckOf("A0")});

    ASSERT_EQ(ZubStopClient(instance.clientId), 0);
    std::uint8_t id = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (ZubFindClient("KesMZN No_91", &id) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(ZubFindClient("KesMZN No_91", &id), 0) << "the listener removes its client when it ends";
    // The thread logs its end after removing the client.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto texts = log.Texts();
    EXPECT_EQ(texts.front(), "KesMZN : Start Unsoliceted Thread");
    EXPECT_EQ(texts.back(), "KesMZN : ShutDown - End Unsoliceted Thread");
}

// Lines a pass cannot take whole are not lost.
TEST_F(ListenerTest, ABurstLongerThanTheBufferIsAcknowledgedWholeAndInOrderByTwoPasses) {
    const char* codes[] = {"A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "27", "AA", "AB", "B4", "BE", "BF", "C0", "C1"};
    std::string burst;
    std::vector<std::string> acks;
    for (int i = 0; i < 40; ++i) {
        const std::string code = codes[i % 17];
        char fields[12];
        std::snprintf(fields, sizeof fields, "%08d", i);
        burst += PanelLine(code + fields);
        acks.push_back(AckOf(code));
    }
    ASSERT_GT(burst.size(), core::kRxBufferSize);
    panel.Send(burst);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CheckUnsolicetedMessages(instance);
    CheckUnsolicetedMessages(instance);
    ASSERT_TRUE(panel.WaitForLines(40));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(panel.Received(), acks);
}

TEST_F(ListenerTest, ALineSplitAcrossTwoPassesIsAcknowledgedOnce) {
    const std::string event = PanelLine("A3" "0001");
    panel.Send(event.substr(0, 6));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CheckUnsolicetedMessages(instance);
    EXPECT_TRUE(panel.Received().empty());
    panel.Send(event.substr(6));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CheckUnsolicetedMessages(instance);
    ASSERT_TRUE(panel.WaitForLines(1));
    CheckUnsolicetedMessages(instance);
    EXPECT_EQ(panel.Received(), std::vector<std::string>{AckOf("A3")});
}

TEST_F(ListenerTest, NulBytesHideNothingAndALineWithOneIsNotAcknowledged) {
    const std::string noisy = PanelLine("A4" "0002");
    const std::string text = std::string(3, '\0') + PanelLine("A3" "0001") + noisy.substr(0, 5) + std::string(1, '\0') +
                             noisy.substr(5) + std::string(1, '\0') + PanelLine("BE" "0102");
    panel.Send(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CheckUnsolicetedMessages(instance);
    ASSERT_TRUE(panel.WaitForLines(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(panel.Received(), (std::vector<std::string>{AckOf("A3"), AckOf("BE")}));
}

// A port whose other end hangs up (a pseudo-terminal, socat or ser2net gone) fails every read: the
// listener says so once, not at every pass, and once more when reads work again on a new port.
TEST(ListenerPortTest, ALostPortIsSaidOnceAndItsReturnOnce) {
    testing::LogCapture log;
    auto lossLines = [&] {
        std::vector<std::string> lines;
        for (const auto& text : log.Texts())
            if (text.find("-> port ") != std::string::npos) lines.push_back(text);
        return lines;
    };
    auto gone = std::make_unique<testing::ScriptedPanel>();
    testing::OpenInstance port{gone->path()};
    ASSERT_EQ(port.openResult, core::Status::kOk);
    std::strcpy(port.instance.portConfig.name, "COM7");
    CheckUnsolicetedMessages(port.instance);
    EXPECT_TRUE(lossLines().empty()) << "a quiet line is not a lost port";

    gone.reset();  // the other end closes
    for (int pass = 0; pass < 3; ++pass) CheckUnsolicetedMessages(port.instance);
    const auto lost = lossLines();
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].rfind("KesMZN: CheckUnsolicetedMessages() -> port COM7 lost (error ", 0), 0u) << lost[0];

    // The host reopens the name, now on a live device.
    testing::ScriptedPanel back;
    serial::CloseComm(port.instance.port);
    const serial::PortParams params{4800, 8, 0, 0};
    ASSERT_EQ(serial::OpenComm(back.path().c_str(), &params, serial::PORT_RTS_ON, &port.instance.port),
              core::Status::kOk);
    back.Send(PanelLine("A3" "0001"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int pass = 0; pass < 2; ++pass) CheckUnsolicetedMessages(port.instance);
    EXPECT_EQ(lossLines(), (std::vector<std::string>{lost[0], "KesMZN: CheckUnsolicetedMessages() -> port COM7 reads again"}));
    ASSERT_TRUE(back.WaitForLines(1));
    EXPECT_EQ(back.Received(), std::vector<std::string>{AckOf("A3")});

    // A port the host closed is not lost.
    serial::CloseComm(port.instance.port);
    port.instance.port = serial::kNoPort;
    CheckUnsolicetedMessages(port.instance);
    EXPECT_EQ(lossLines().size(), 2u);
}

}  // namespace
}  // namespace kesmzn::unsolicited
