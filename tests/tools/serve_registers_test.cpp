// kesmzn serve's Modbus register map in-process: which address is which register, at the ends of each
// range and one past, and which exception a read or write gets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "serve/serve_registers.h"

namespace kesmzn::tool::serve {
namespace {

using namespace std::chrono_literals;

// The moment the reads below are made at.
const Clock::time_point kNow = Clock::time_point{} + 1000h;

// A panel of 16 zones that has answered: zone z holds z % 3 (zone 3 holds 0), mode m holds m, and
// mode 19 has not been answered yet.
Snapshot KnownPanel() {
    Snapshot snapshot;
    for (int zone = 1; zone <= 16; ++zone) snapshot.zones.push_back(zone % 3);
    for (int mode = 1; mode < kModeCount; ++mode) snapshot.modes[static_cast<std::size_t>(mode)] = mode;
    snapshot.online = true;
    snapshot.freshUntil = kNow + 1s;
    return snapshot;
}

struct ReadCase {
    const char* name;
    bool zonesKnown;
    int address;
    int count;
    int exception;
    std::vector<std::uint16_t> values;
};

class RegisterReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RegisterReads, GiveTheValuesOrTheException) {
    const ReadCase& c = GetParam();
    const Snapshot snapshot = c.zonesKnown ? KnownPanel() : Snapshot{};
    const RegisterRead read = ReadRegisters(snapshot, c.address, c.count, kNow);
    EXPECT_EQ(read.exception, c.exception);
    EXPECT_EQ(read.values, c.values);
}

INSTANTIATE_TEST_SUITE_P(
    Map, RegisterReads,
    ::testing::Values(
        ReadCase{"FirstZone", true, 0, 1, 0, {1}},
        ReadCase{"LastZone", true, 15, 1, 0, {1}},
        ReadCase{"OnePastTheLastZone", true, 16, 1, kIllegalAddress, {}},
        ReadCase{"ARunOverTheLastZone", true, 14, 3, kIllegalAddress, {}},
        ReadCase{"EveryZone", true, 0, 16, 0, {1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1}},
        ReadCase{"JustBeforeTheModes", true, 999, 1, kIllegalAddress, {}},
        ReadCase{"FirstMode", true, 1000, 1, 0, {1}},
        ReadCase{"Mode18", true, 1017, 1, 0, {18}},
        ReadCase{"Mode19NotAnsweredYet", true, 1018, 1, kDeviceFailure, {}},
        ReadCase{"OnePastTheLastMode", true, 1019, 1, kIllegalAddress, {}},
        ReadCase{"StatusOnline", true, 2000, 1, 0, {1}},
        ReadCase{"OnePastTheStatus", true, 2001, 1, kIllegalAddress, {}},
        ReadCase{"JustBeforeTheStatus", true, 1999, 1, kIllegalAddress, {}},
        ReadCase{"TheTopOfTheAddressSpace", true, 65535, 1, kIllegalAddress, {}},
        // A missing value and an address outside the map in one read: the address is named.
        ReadCase{"OutsideTheMapBeforeAMissingValue", true, 1018, 2, kIllegalAddress, {}},
        // Before the first answer any zone up to 999 may exist: no value yet, not a wrong address.
        ReadCase{"ZoneBeforeTheCountIsKnown", false, 0, 1, kDeviceFailure, {}},
        ReadCase{"Zone999BeforeTheCountIsKnown", false, 998, 1, kDeviceFailure, {}},
        ReadCase{"PastZone999BeforeTheCountIsKnown", false, 999, 1, kIllegalAddress, {}},
        ReadCase{"StatusBeforeTheFirstAnswer", false, 2000, 1, 0, {0}}),
    [](const auto& testCase) { return testCase.param.name; });

// Register 2001 reads 1 only while the panel answers and its last read is no older than two intervals:
// judged at the moment of the read, since the driver's thread may be inside a request that takes
// seconds and cannot say so meanwhile.
struct StatusCase {
    const char* name;
    bool online;
    std::chrono::milliseconds pastFreshUntil;  // how long after the values' limit the read comes
    std::uint16_t value;
};

class StatusRegister : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusRegister, SaysFreshOnlyWhileAnsweredAndYoungEnough) {
    const StatusCase& c = GetParam();
    Snapshot snapshot = KnownPanel();
    snapshot.online = c.online;
    const RegisterRead read = ReadRegisters(snapshot, kStatusAddress, 1, snapshot.freshUntil + c.pastFreshUntil);
    EXPECT_EQ(read.exception, 0);
    EXPECT_EQ(read.values, std::vector<std::uint16_t>{c.value});
}

INSTANTIATE_TEST_SUITE_P(
    Age, StatusRegister,
    ::testing::Values(StatusCase{"WellWithinTheLimit", true, -1500ms, 1}, StatusCase{"AtTheLimit", true, 0ms, 1},
                      StatusCase{"JustPastTheLimit", true, 1ms, 0}, StatusCase{"LongPastTheLimit", true, 3600s, 0},
                      // The panel stopped answering: stale at once, however young the values.
                      StatusCase{"OfflineWithinTheLimit", false, -1500ms, 0}),
    [](const auto& testCase) { return testCase.param.name; });

// The values turn stale once, at the first look past their time: the clients are told once.
TEST(StaleSnapshot, TurnsStaleOnceAtTheFirstLookPastItsTime) {
    Snapshot snapshot = KnownPanel();
    EXPECT_FALSE(TurnStale(snapshot, snapshot.freshUntil));
    EXPECT_TRUE(snapshot.online);
    EXPECT_TRUE(TurnStale(snapshot, snapshot.freshUntil + 1ms));
    EXPECT_FALSE(snapshot.online);
    EXPECT_FALSE(TurnStale(snapshot, snapshot.freshUntil + 2ms));
}

struct WriteCase {
    const char* name;
    bool zonesKnown;
    int address;
    std::vector<std::uint16_t> values;
    int exception;
    std::vector<PanelWrite> writes;
};

bool operator==(const PanelWrite& a, const PanelWrite& b) {
    return a.target == b.target && a.number == b.number && a.value == b.value;
}

class RegisterWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(RegisterWrites, BecomePanelWritesOrTheException) {
    const WriteCase& c = GetParam();
    const Snapshot snapshot = c.zonesKnown ? KnownPanel() : Snapshot{};
    const RegisterWrite plan = PlanWrites(snapshot, c.address, c.values);
    EXPECT_EQ(plan.exception, c.exception);
    ASSERT_EQ(plan.writes.size(), c.writes.size());
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
        EXPECT_TRUE(plan.writes[i] == c.writes[i]) << "write " << i << ": " << AddressText(plan.writes[i]) << " = " << plan.writes[i].value;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Map, RegisterWrites,
    ::testing::Values(
        WriteCase{"FirstZoneState2", true, 0, {2}, 0, {{Target::kZone, 1, 2}}},
        WriteCase{"LastZoneState1", true, 15, {1}, 0, {{Target::kZone, 16, 1}}},
        WriteCase{"TwoZonesInARow", true, 6, {1, 2}, 0, {{Target::kZone, 7, 1}, {Target::kZone, 8, 2}}},
        WriteCase{"OnePastTheLastZone", true, 16, {1}, kIllegalAddress, {}},
        WriteCase{"ZoneState0", true, 0, {0}, kIllegalValue, {}},
        WriteCase{"ZoneState3", true, 0, {3}, kIllegalValue, {}},
        WriteCase{"FirstModeValue0", true, 1000, {0}, 0, {{Target::kMode, 1, 0}}},
        WriteCase{"LastModeValue9", true, 1018, {9}, 0, {{Target::kMode, 19, 9}}},
        WriteCase{"ModeValue10", true, 1000, {10}, kIllegalValue, {}},
        WriteCase{"OnePastTheLastMode", true, 1019, {1}, kIllegalAddress, {}},
        WriteCase{"TheStatusIsReadOnly", true, 2000, {1}, kIllegalAddress, {}},
        WriteCase{"ARunIntoTheStatus", true, 1999, {1, 1}, kIllegalAddress, {}},
        // Which zones the panel has is not known yet: the write cannot be judged.
        WriteCase{"ZoneBeforeTheCountIsKnown", false, 0, {1}, kDeviceFailure, {}},
        WriteCase{"ModeBeforeTheFirstAnswer", false, 1004, {3}, 0, {{Target::kMode, 5, 3}}}),
    [](const auto& testCase) { return testCase.param.name; });

// The health figures of a gateway that has run a while: 70000 reads sent (0x0001 0x1170 in two
// registers), response times 48.1/50.3/61.0 ms, and more time without an answer than two registers hold.
GatewayFigures RunningGateway() {
    GatewayFigures figures;
    PollStatistics& reads = figures.reads;
    reads.sent = 70000;
    reads.answered = 69998;
    reads.failed = 2;
    reads.fastest = 48100us;
    reads.slowest = 61ms;
    reads.answering = 69998 * 50300us;
    reads.reconnects = 1;
    reads.withoutAnswer = std::chrono::milliseconds(0x1'0000'0005);
    reads.longestWithoutAnswer = 4100ms;
    figures.lines = {12, 1, 2, 3};
    figures.eventsJournaled = 11;
    figures.eventsWaiting = 4;
    figures.writesDone = 6;
    figures.writesRefused = 5;
    figures.modbusMasters = 2;
    figures.uptime = 86400s;  // 0x0001 0x5180
    return figures;
}

struct InputCase {
    const char* name;
    bool answered;  // some read was answered: response times to give
    int address;
    int count;
    int exception;
    std::vector<std::uint16_t> values;
};

class InputRegisters : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputRegisters, GiveTheFiguresOrTheException) {
    const InputCase& c = GetParam();
    GatewayFigures figures = RunningGateway();
    if (!c.answered) figures.reads = {};
    const RegisterRead read = ReadInputRegisters(figures, c.address, c.count);
    EXPECT_EQ(read.exception, c.exception);
    EXPECT_EQ(read.values, c.values);
}

INSTANTIATE_TEST_SUITE_P(
    Figures, InputRegisters,
    ::testing::Values(
        InputCase{"LayoutVersion", true, 0, 1, 0, {kFiguresLayout}},
        InputCase{"ReadsHighWordFirst", true, 1, 6, 0, {0x0001, 0x1170, 0x0001, 0x116E, 0, 2}},
        InputCase{"TheLowWordAlone", true, 2, 1, 0, {0x1170}},
        InputCase{"ResponseTimesInTenthsOfAMillisecond", true, 7, 6, 0, {0, 481, 0, 503, 0, 610}},
        InputCase{"NoResponseTimesBeforeAnAnswer", false, 7, 6, 0, {0, 0, 0, 0, 0, 0}},
        InputCase{"ReconnectsThenTimeWithoutAnswerSaturated", true, 13, 6, 0, {0, 1, 0xFFFF, 0xFFFF, 0, 4100}},
        InputCase{"EventsJournaledWaitingThenTheOtherLines", true, 19, 12, 0, {0, 12, 0, 11, 0, 4, 0, 1, 0, 2, 0, 3}},
        InputCase{"WritesMastersUptime", true, 31, 8, 0, {0, 6, 0, 5, 0, 2, 0x0001, 0x5180}},
        InputCase{"TheWholeMapInOneRead", true, 0, kInputRegisterCount, 0,
                  {1,      0x0001, 0x1170, 0x0001, 0x116E, 0, 2, 0, 481, 0, 503, 0, 610, 0, 1, 0xFFFF, 0xFFFF, 0, 4100, 0,
                   12,     0,      11,     0,      4,      0, 1, 0, 2,   0, 3,   0, 6,   0, 5, 0,      2,      1, 0x5180}},
        InputCase{"OnePastTheMap", true, kInputRegisterCount, 1, kIllegalAddress, {}},
        InputCase{"ARunOverTheEnd", true, kInputRegisterCount - 1, 2, kIllegalAddress, {}},
        InputCase{"TheTopOfTheAddressSpace", true, 65535, 1, kIllegalAddress, {}}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(RegisterAddressText, NamesZonesAndModesAsTheDriverDoes) {
    EXPECT_EQ(AddressText({Target::kZone, 7, 1}), "007");
    EXPECT_EQ(AddressText({Target::kZone, 999, 1}), "999");
    EXPECT_EQ(AddressText({Target::kMode, 5, 0}), "S05");
    EXPECT_EQ(AddressText({Target::kMode, 19, 0}), "S19");
}

}  // namespace
}  // namespace kesmzn::tool::serve
