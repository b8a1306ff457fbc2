// Faults end to end, as a host meets them: a panel that is silent, unplugged in the middle of an
// exchange, refuses the password, talks noise, or floods the line. Every request returns a failure
// within its time-outs and never a wrong value, the listener goes on, and once the panel is back
// (after ReopenPort or ChangePort where it was pulled out) the reads are right again.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "panel_host.h"
#include "support/log_capture.h"
#include "support/panel_text.h"

namespace kesmzn::testing {
namespace {

template <typename Case>
std::string NameOf(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Requests of every kind, each failing within the bound.
void ExpectEveryRequestFails(PanelHost& host) {
    std::uint16_t value = 0;
    std::vector<std::uint16_t> values;
    const Outcome outcomes[] = {host.ReadZone(5, value), host.ReadMode(3, value), host.ReadBlock(values),
                                host.WriteZone(5, 2), host.WriteMode(3, 4)};
    const char* names[] = {"zone read", "mode read", "block read", "zone write", "mode write"};
    for (std::size_t i = 0; i < std::size(outcomes); ++i) {
        EXPECT_NE(outcomes[i].result, 0) << names[i];
        EXPECT_LT(outcomes[i].took, kRequestBound) << names[i];
    }
}

TEST(PanelFaults, ASilentPanelFailsEveryRequestAndIsReadAgainWhenItAnswers) {
    PanelHost host;
    ASSERT_EQ(host.ColdStart(), 0);
    host.panel->SetFault(sim::Fault::Silent, {1.0, 0});
    ExpectEveryRequestFails(host);
    EXPECT_EQ(host.panel->Stats().commandsAnswered, 0u);

    host.panel->SetFault(sim::Fault::Silent, {0.0, 0});
    EXPECT_TRUE(host.ReadsAreRight());
}

TEST(PanelFaults, AWrongPasswordIsNeverAnswered) {
    PanelHost host(DefaultPanel(), 31, 4321);
    ASSERT_EQ(host.ColdStart(), 0);
    ExpectEveryRequestFails(host);
    const auto stats = host.panel->Stats();
    EXPECT_GT(stats.rejectedPassword, 0u);
    EXPECT_EQ(stats.commandsAnswered, 0u);
}

// How the instance gets its panel back after the old one was pulled out.
struct Return {
    const char* name;
    const char* portName;  // where the new panel is linked
    bool changePort;       // ChangePort to that name, else ReopenPort
};

void PrintTo(const Return& r, std::ostream* out) { *out << r.name; }

class UnpluggedPanel : public ::testing::TestWithParam<Return> {};

TEST_P(UnpluggedPanel, MidExchangeFailsAtOnceAndReadsRecoverWhenThePanelIsBack) {
    PanelHost host;
    ASSERT_EQ(host.ColdStart(), 0);
    ZubSetTickMs(150);  // the listener keeps making passes on the dead line too
    ASSERT_TRUE(host.ReadsAreRight());

    // The panel hears the command and says nothing, so the driver is inside the exchange, waiting,
    // when the line goes.
    host.panel->SetFault(sim::Fault::Silent, {1.0, 0});
    const auto heardBefore = host.panel->Stats().commandsReceived;
    Outcome pulled;
    std::thread reader([&] {
        std::uint16_t value = 0;
        pulled = host.ReadZone(5, value);
    });
    ASSERT_TRUE(host.panel->WaitFor([&](const sim::Stats& s) { return s.commandsReceived > heardBefore; }, 10s));
    host.panel->Stop();
    reader.join();
    EXPECT_NE(pulled.result, 0);
    EXPECT_LT(pulled.took, kRequestBound);

    // Nothing there: every request fails, and quickly, since the line reports its hang-up.
    ExpectEveryRequestFails(host);

    const Return& back = GetParam();
    host.panel = host.StartPanel(back.portName);
    const int moved = back.changePort ? host.ChangePort(back.portName) : host.PortRequest(KES_REQUEST_REOPEN_PORT);
    ASSERT_EQ(moved, 0);
    EXPECT_TRUE(host.ReadsAreRight());
}

INSTANTIATE_TEST_SUITE_P(Returns, UnpluggedPanel,
                         ::testing::Values(Return{"ReopenPort", "COM1", false}, Return{"ChangePort", "COM2", true}),
                         NameOf<Return>);

// Each loss of the port is said once in the host's log, by whichever turn meets it first: a host read
// on a dead port says it (no listener pass has to come), later reads and passes do not say it again,
// and a port reopened and lost again before any good read is a second loss, said again.
TEST(PanelFaults, EachLossOfThePortIsSaidOnceByReadsAndPassesAlike) {
    LogCapture log;
    auto portLines = [&] {
        std::vector<std::string> lines;
        for (const auto& text : log.Texts())
            if (text.find("-> port COM1 ") != std::string::npos) lines.push_back(text);
        return lines;
    };
    auto saidLost = [](const std::string& line, const std::string& caller) {
        return line.rfind("KesMZN: " + caller + " -> port COM1 lost (error ", 0) == 0;
    };
    PanelHost host;
    ASSERT_EQ(host.ColdStart(), 0);
    ASSERT_TRUE(host.ReadsAreRight());
    EXPECT_TRUE(portLines().empty());

    host.panel->Stop();
    std::uint16_t value = 0;
    for (int read = 0; read < 3; ++read) EXPECT_NE(host.ReadZone(5, value).result, 0);
    host.WakeListener();
    std::this_thread::sleep_for(1500ms);  // the listener's first pause, and a pass on the dead port
    auto lines = portLines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(saidLost(lines[0], "SingleRead()")) << lines[0];

    // Reopened onto a panel that goes before any read works: another loss.
    host.panel = host.StartPanel("COM1");
    ASSERT_EQ(host.PortRequest(KES_REQUEST_REOPEN_PORT), 0);
    host.panel->Stop();
    EXPECT_NE(host.ReadZone(5, value).result, 0);
    lines = portLines();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(saidLost(lines[1], "SingleRead()")) << lines[1];

    // Back for good: said once, by the read that works.
    host.panel = host.StartPanel("COM1");
    ASSERT_EQ(host.PortRequest(KES_REQUEST_REOPEN_PORT), 0);
    EXPECT_TRUE(host.ReadsAreRight());
    lines = portLines();
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[2], "KesMZN: SingleRead() -> port COM1 reads again");
}

TEST(PanelFaults, EveryReopenOntoAnotherDeviceReleasesTheHandleItReplaces) {
    // A host that answers trouble with ReopenPort without ClosePort first, while the name moves from
    // one device to another (an adapter plugged in again, a virtual port made anew). Were the replaced
    // handle kept, the next reopen of its device would find it still held, and the port table would
    // fill up after 256 reopens.
    PanelHost host;
    ASSERT_EQ(host.ColdStart(), 0);
    auto other = host.StartPanel("COM9");
    const std::string devices[] = {host.panel->DevicePath(), other->DevicePath()};
    for (int i = 1; i <= 300; ++i) {
        host.host.Link("COM1", devices[i % 2]);
        ASSERT_EQ(host.PortRequest(KES_REQUEST_REOPEN_PORT), 0) << "reopen " << i;
    }
    // The last reopen went back to the first panel.
    EXPECT_TRUE(host.ReadsAreRight());
    other->Stop();
}

TEST(PanelFaults, AChangePortToTheSameNameOnAnotherDeviceReleasesTheOldHandle) {
    PanelHost host;
    ASSERT_EQ(host.ColdStart(), 0);
    auto other = host.StartPanel("COM9");
    const std::string devices[] = {host.panel->DevicePath(), other->DevicePath()};
    for (int i = 1; i <= 4; ++i) {
        host.host.Link("COM1", devices[i % 2]);
        ASSERT_EQ(host.ChangePort("COM1"), 0) << "change " << i;
    }
    EXPECT_TRUE(host.ReadsAreRight());
    other->Stop();
}

struct Hostile {
    const char* name;
    std::string bytes;
};

std::string AllBytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
}

std::string LongLine(std::size_t length) { return ":" + std::string(length - 3, 'A') + "\r\n"; }

void PrintTo(const Hostile& h, std::ostream* out) { *out << h.name; }

class HostileBytes : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileBytes, InTheMiddleOfExchangesAndOfAPassTheyFailNothingForEver) {
    PanelHost host;
    ASSERT_EQ(host.ColdStart(), 0);
    const std::string& bytes = GetParam().bytes;

    // Right after every command the panel hears. The first attempt of each read is not answered, so
    // the bytes meet the driver while it waits for the acknowledgement.
    std::atomic<bool> reading{true};
    std::thread talker([&] {
        while (reading) {
            const auto heard = host.panel->Stats().commandsReceived;
            while (reading && !host.panel->WaitFor([&](const sim::Stats& s) { return s.commandsReceived > heard; }, 100ms)) {
            }
            if (reading) host.panel->SendRaw(bytes);
        }
    });
    int wrong = 0;
    for (int round = 0; round < 2; ++round) {
        std::uint16_t value = 0;
        host.panel->SetFault(sim::Fault::Silent, {0.0, 1});
        const Outcome zone = host.ReadZone(3, value);
        EXPECT_LT(zone.took, kRequestBound);
        if (zone.result == 0 && value != StateOf(3)) ++wrong;
        std::vector<std::uint16_t> values;
        host.panel->SetFault(sim::Fault::Silent, {0.0, 1});
        const Outcome block = host.ReadBlock(values);
        EXPECT_LT(block.took, kRequestBound);
        for (unsigned z = 1; block.result == 0 && z <= kZones; ++z) wrong += values[z - 1] != StateOf(z) ? 1 : 0;
    }
    reading = false;
    talker.join();
    EXPECT_EQ(wrong, 0) << "a read succeeded with a value the panel does not hold";

    // And in the buffer of a listener pass.
    host.panel->SendRaw(bytes);
    host.WakeListener();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(host.ReadsAreRight());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HostileBytes,
    ::testing::Values(Hostile{"Noise", "\x13\x11 garbage ~~~ \x7f\r"},
                      Hostile{"PartialLines", ":06091234660070\r:08091234\n:0"},
                      Hostile{"Line600", LongLine(600)},
                      Hostile{"Line1000", LongLine(1000)},
                      Hostile{"Line5000OfEvents", [] {
                                  std::string line = ":";
                                  while (line.size() < 5000) line += "A3";
                                  return line + "\r\n";
                              }()},
                      Hostile{"BinaryBytes", AllBytes()}),
    NameOf<Hostile>);

TEST(PanelFaults, AFloodOfSpontaneousLinesHoldsNoRequestPastItsBoundAndIsSurvived) {
    PanelHost host;
    ASSERT_EQ(host.ColdStart(), 0);
    ZubSetTickMs(100);
    // Recognised and unrecognised event lines back to back, far faster than an exchange reads lines
    // (one per 50 ms pause): the panel's own queue overflows and drops what does not fit.
    const std::string burst = PanelLine("A3" "0001") + PanelLine("5F" "00") + PanelLine("BE" "0102");
    std::atomic<bool> flooding{true};
    std::atomic<long> bursts{0};
    std::thread flood([&] {
        while (flooding) {
            host.panel->SendRaw(burst);
            ++bursts;
            std::this_thread::sleep_for(1ms);
        }
    });
    std::uint16_t value = 0;
    Outcome during;
    std::thread reader([&] { during = host.ReadZone(3, value); });
    std::this_thread::sleep_for(3s);
    flooding = false;
    flood.join();
    reader.join();
    EXPECT_LT(during.took, kRequestBound);
    EXPECT_TRUE(during.result != 0 || value == StateOf(3));
    const auto stats = host.panel->Stats();
    std::cout << "[reliability] flood: " << bursts * 3 << " lines in 3 s (" << stats.writeDrops
              << " bytes the panel could not queue); the read during it took " << Milliseconds(during.took)
              << " ms and returned " << during.result << "\n";
    EXPECT_TRUE(host.ReadsAreRight());
}

}  // namespace
}  // namespace kesmzn::testing
