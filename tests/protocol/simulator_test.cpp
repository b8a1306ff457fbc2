// The exchanges against the simulated panel, whose frame codec shares nothing with the driver's: both
// reply shapes, the writes as the panel's state sees them, and the panel's faults.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kesmzn_sim/panel.h"
#include "protocol/block_query.h"
#include "protocol/exchange.h"
#include "support/log_capture.h"
#include "support/status_print.h"
#include "support/open_instance.h"

namespace kesmzn::protocol {
namespace {

using core::Status;

using namespace std::chrono_literals;

// One reply shape of the simulated panel: d5 is copied into the panel config, and name becomes the
// test's suffix.
struct Shape {
    const char* name;
    bool d5;
};

// Gives gtest the shape's name as the instance suffix, so each test shows up once as plain and
// once as d5.
std::string ShapeName(const ::testing::TestParamInfo<Shape>& shape) { return shape.param.name; }

class SimulatorTest : public ::testing::TestWithParam<Shape> {
protected:
    std::unique_ptr<sim::Panel> panel;
    std::unique_ptr<testing::OpenInstance> port;

    // Zone z holds z % 2 + 1, so odd zones hold 2 and even zones hold 1 (zone 7 holds 2, zone 12
    // holds 1). Mode 5 holds 0x2A. The driver instance is opened on the panel's device path, and
    // that open must succeed before any test body runs.
    void SetUp() override {
        sim::PanelConfig config;
        config.zones = 16;
        config.password = 1234;
        config.d5 = GetParam().d5;
        for (unsigned z = 1; z <= 16; ++z) config.zoneStates.push_back(static_cast<std::uint8_t>(z % 2 + 1));
        config.modes[5] = 0x2A;
        panel = sim::StartOnPty(config);
        port = std::make_unique<testing::OpenInstance>(panel->DevicePath());
        ASSERT_EQ(port->openResult, core::Status::kOk);
    }
    // The driver's port is released before the panel is stopped.
    void TearDown() override {
        port.reset();
        panel->Stop();
    }
    core::InstanceData& instance() { return port->instance; }

    // The tag and GetBlock share one array, which must have room for at least blockSize values.
    core::Status ReadBlock(std::uint16_t* values, int blockSize) {
        TagIoData tag{};
        tag.blockSize = blockSize;
        tag.values = values;
        RequestBlock request = port->Request(KES_REQUEST_BLOCK_READ, &tag);
        return GetBlock(&request, values);
    }
};

TEST_P(SimulatorTest, ReadsWhatThePanelHolds) {
    std::uint16_t value = 0;
    EXPECT_EQ(GetMode(instance(), 5, &value), Status::kOk);
    EXPECT_EQ(value, 0x2A);
    EXPECT_EQ(GetPoint(instance(), 7, &value), Status::kOk);
    EXPECT_EQ(value, 2);
    std::uint16_t values[17] = {};
    EXPECT_EQ(ReadBlock(values, 16), Status::kOk);
    // Zone z lands at values[z - 1]: zone 1 reads 2, and zone 2 reads 1.
    for (unsigned z = 1; z <= 16; ++z) EXPECT_EQ(values[z - 1], z % 2 + 1) << "zone " << z;
}

// Each write is checked against the panel's own state rather than the driver's, and the zone write
// is then read back through the driver.
TEST_P(SimulatorTest, WritesChangeThePanel) {
    EXPECT_EQ(SetMode(instance(), 5, 3), Status::kOk);
    EXPECT_EQ(panel->Mode(5), 3);
    EXPECT_EQ(SetZone(instance(), 12, 1), Status::kOk);
    EXPECT_EQ(panel->ZoneState(12), 1);
    std::uint16_t value = 0;
    EXPECT_EQ(GetPoint(instance(), 12, &value), Status::kOk);
    EXPECT_EQ(value, 1);
}

// Every SimulatorTest case runs against both reply shapes.
INSTANTIATE_TEST_SUITE_P(ReplyShapes, SimulatorTest, ::testing::Values(Shape{"plain", false}, Shape{"d5", true}),
                         ShapeName);

// Reuses the same fixture, so the fault cases also run for both shapes.
class SimulatorFaultTest : public SimulatorTest {};

TEST_P(SimulatorFaultTest, FaultsFailTheAttemptAndTheNextOneSucceeds) {
    struct Case {
        sim::Fault fault;
        const char* name;
        Status status;
    } cases[] = {
        {sim::Fault::BadLrc, "bad LRC", Status::kBadReply},
        {sim::Fault::DropAck, "dropped acknowledgement", Status::kNoAck},
        {sim::Fault::Silent, "silence", Status::kNoAck},
    };
    for (const auto& c : cases) {
        // A D5 status reply is found by its echoed key; its LRC is not part of the decoding.
        if (GetParam().d5 && c.fault == sim::Fault::BadLrc) continue;
        // The fault is armed before the first read, which must fail with the case's status. The
        // second read of zone 7 must then succeed with 2, so a fault fails only that one attempt.
        panel->SetFault(c.fault, {0.0, 1});
        std::uint16_t value = 0;
        EXPECT_EQ(GetPoint(instance(), 7, &value), c.status) << c.name;
        EXPECT_EQ(GetPoint(instance(), 7, &value), Status::kOk) << c.name;
        EXPECT_EQ(value, 2) << c.name;
    }
}

TEST_P(SimulatorFaultTest, AnEventBeforeTheAcknowledgementIsAcknowledgedAndTheReadCompletes) {
    panel->SetFault(sim::Fault::UnsolicitedBeforeAck, {0.0, 1});
    std::uint16_t value = 0;
    EXPECT_EQ(GetMode(instance(), 5, &value), Status::kOk);
    EXPECT_EQ(value, 0x2A);
    // The read alone does not prove that the event was acknowledged, so the panel must count
    // exactly one acknowledged event within two seconds.
    EXPECT_TRUE(panel->WaitFor([](const sim::Stats& s) { return s.eventsAcknowledged == 1; }, 2s));
}

TEST_P(SimulatorFaultTest, AWrongPasswordIsNotAnswered) {
    instance().password = 4321;
    std::uint16_t value = 0;
    testing::LogCapture log;
    // The panel stays silent, so the read ends as kNoAck, and the panel counts exactly one
    // rejected password.
    EXPECT_EQ(GetMode(instance(), 5, &value), Status::kNoAck);
    EXPECT_EQ(panel->Stats().rejectedPassword, 1u);
}

INSTANTIATE_TEST_SUITE_P(ReplyShapes, SimulatorFaultTest, ::testing::Values(Shape{"plain", false}, Shape{"d5", true}),
                         ShapeName);

}  // namespace
}  // namespace kesmzn::protocol
