// The live view's writes in-process: which key writes what on the selection, and the arming that a
// write needs (one write, at most kArmedFor, never with --read-only).
#include <gtest/gtest.h>

#include <optional>

#include "watch/watch_writes.h"

namespace kesmzn::tool {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

WatchScreen Selection(Focus focus, int zones = 20, int modes = 19) {
    WatchScreen screen;
    screen.values.assign(static_cast<std::size_t>(zones), 1);
    screen.modes.assign(static_cast<std::size_t>(modes), 3);
    screen.focus = focus;
    screen.selected = 16;     // 017
    screen.selectedMode = 2;  // S03
    return screen;
}

struct KeyCase {
    const char* name;
    Focus focus;
    int key;
    std::optional<WatchWrite> write;
};

class KeysThatWrite : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeysThatWrite, OnTheSelection) {
    const KeyCase& c = GetParam();
    const auto write = WriteForKey(Selection(c.focus), c.key);
    ASSERT_EQ(write.has_value(), c.write.has_value());
    if (!write) return;
    EXPECT_EQ(write->kind, c.write->kind);
    EXPECT_EQ(write->number, c.write->number);
    EXPECT_EQ(write->value, c.write->value);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeysThatWrite,
    ::testing::Values(KeyCase{"ZoneOne", Focus::kZones, '1', WatchWrite{kKindZone, 17, 1}},
                      KeyCase{"ZoneTwo", Focus::kZones, '2', WatchWrite{kKindZone, 17, 2}},
                      // A zone takes 1 or 2 only: the other digits are no write there.
                      KeyCase{"ZoneZero", Focus::kZones, '0', std::nullopt},
                      KeyCase{"ZoneThree", Focus::kZones, '3', std::nullopt},
                      KeyCase{"ModeZero", Focus::kModes, '0', WatchWrite{kKindMode, 3, 0}},
                      KeyCase{"ModeTwo", Focus::kModes, '2', WatchWrite{kKindMode, 3, 2}},
                      KeyCase{"ModeNine", Focus::kModes, '9', WatchWrite{kKindMode, 3, 9}},
                      KeyCase{"ArmKeyIsNoWrite", Focus::kZones, kArmKey, std::nullopt},
                      KeyCase{"ArrowIsNoWrite", Focus::kModes, kKeyDown, std::nullopt},
                      KeyCase{"LetterIsNoWrite", Focus::kModes, 'x', std::nullopt}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(KeysThatWrite, NothingBeforeTheZonesOrModesAreKnown) {
    EXPECT_FALSE(WriteForKey(Selection(Focus::kZones, 0, 19), '2'));
    EXPECT_FALSE(WriteForKey(Selection(Focus::kModes, 20, 0), '2'));
}

TEST(WriteText, AsTheStatusLineAndTheLogSayIt) {
    EXPECT_EQ(WriteText({kKindZone, 17, 2}), "017 = 2");
    EXPECT_EQ(WriteText({kKindZone, 999, 1}), "999 = 1");
    EXPECT_EQ(WriteText({kKindMode, 3, 7}), "S03 = 7");
    EXPECT_EQ(WriteText({kKindMode, 19, 0}), "S19 = 0");
}

// The outcome leads: a screen too narrow for the whole line still shows it (at 30 columns the arming
// text alone fills the line).
TEST(WriteLine, TheLastWriteFirstThenTheArming) {
    const auto t0 = Clock::now();
    Arming arming;
    EXPECT_EQ(WriteLine(arming, t0, ""), "writes disarmed (a arms them)");
    EXPECT_EQ(WriteLine(arming, t0, "017 = 2 written"), "017 = 2 written   writes disarmed (a arms them)");
    ToggleArming(arming, t0);
    EXPECT_EQ(WriteLine(arming, t0, "S03 = 7 not written: another write is under way").substr(0, 30),
              "S03 = 7 not written: another w");
}

TEST(Arming, DisarmedAtFirst) {
    const Arming arming;
    EXPECT_FALSE(Armed(arming, Clock::now()));
    EXPECT_EQ(ArmingText(arming, Clock::now()), "writes disarmed (a arms them)");
}

TEST(Arming, LastsItsTimeAndNoLonger) {
    const auto t0 = Clock::now();
    Arming arming;
    ASSERT_TRUE(ToggleArming(arming, t0));
    EXPECT_TRUE(Armed(arming, t0));
    EXPECT_EQ(ArmingText(arming, t0), "WRITES ARMED 10 s (one write; a disarms)");
    EXPECT_EQ(ArmingText(arming, t0 + milliseconds(9001)), "WRITES ARMED 1 s (one write; a disarms)");
    EXPECT_TRUE(Armed(arming, t0 + kArmedFor - milliseconds(1)));
    EXPECT_FALSE(Armed(arming, t0 + kArmedFor));
    // A write key once the time is over writes nothing.
    EXPECT_FALSE(TakeArming(arming, t0 + kArmedFor));
}

TEST(Arming, IsForOneWrite) {
    const auto t0 = Clock::now();
    Arming arming;
    ToggleArming(arming, t0);
    EXPECT_TRUE(TakeArming(arming, t0 + milliseconds(100)));
    EXPECT_FALSE(Armed(arming, t0 + milliseconds(101)));
    EXPECT_FALSE(TakeArming(arming, t0 + milliseconds(200)));
}

TEST(Arming, TheKeyAgainDisarms) {
    const auto t0 = Clock::now();
    Arming arming;
    ToggleArming(arming, t0);
    ASSERT_TRUE(ToggleArming(arming, t0 + milliseconds(500)));
    EXPECT_FALSE(Armed(arming, t0 + milliseconds(501)));
    EXPECT_FALSE(TakeArming(arming, t0 + milliseconds(600)));
    // And once more arms again, for the full time from then.
    ToggleArming(arming, t0 + milliseconds(700));
    EXPECT_TRUE(Armed(arming, t0 + milliseconds(700) + kArmedFor - milliseconds(1)));
}

TEST(Arming, ReadOnlyNeverArms) {
    const auto t0 = Clock::now();
    Arming arming{.readOnly = true};
    EXPECT_FALSE(ToggleArming(arming, t0));
    EXPECT_FALSE(Armed(arming, t0));
    EXPECT_FALSE(TakeArming(arming, t0));
    EXPECT_EQ(ArmingText(arming, t0), "read-only: writes are off");
    // Even an arming set by hand does not hold against it.
    arming.until = t0 + kArmedFor;
    EXPECT_FALSE(TakeArming(arming, t0));
}

}  // namespace
}  // namespace kesmzn::tool
