// A silent line said once when it has lasted, its end said only after it was said, and a restart (the
// port opened again) that starts a new silence without a word; times chosen by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "session/line_silence.h"

namespace kesmzn::tool {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// kLook asks SilenceToSay whether the silence should be said, kHeard tells PanelHeard that the
// panel spoke, and kRestart calls RestartSilence, which returns nothing, so a restart row always
// expects an empty result.
enum class Step { kLook, kHeard, kRestart };

struct At {
    // An offset added to a fixed start point, so the test decides every time and never reads a
    // real clock.
    std::chrono::milliseconds when;  // from the start
    Step step;
    // Empty means the step must say nothing at all.
    std::optional<std::string> said;  // what the step says, if anything
};

struct SilenceCase {
    const char* name;
    std::chrono::milliseconds limit;
    std::vector<At> steps;
};

// Names the same port label that the kLook step passes to SilenceToSay, and the 60 s limit that
// every case using it sets.
const std::string kSilent = "nothing heard from the panel on COM3 (/dev/ttyUSB0) for 60 s: a panel with nothing to report "
                            "is quiet, and so is one that is off or cut off";

class Silence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(Silence, SaidOnceAndItsEndAfterIt) {
    // A default time_point serves as zero: each step runs at start plus its offset.
    const Clock::time_point start{};
    LineSilence silence;
    silence.limit = GetParam().limit;
    // The first silence begins at 0 ms, so with a 60 s limit a look at 60000 ms falls exactly on
    // the limit and is said.
    RestartSilence(silence, start);
    for (const At& at : GetParam().steps) {
        std::optional<std::string> said;
        switch (at.step) {
            case Step::kLook: said = SilenceToSay(silence, start + at.when, "COM3 (/dev/ttyUSB0)"); break;
            case Step::kHeard: said = PanelHeard(silence, start + at.when); break;
            case Step::kRestart: RestartSilence(silence, start + at.when); break;
        }
        // Compared on every step, so a restart that said something would fail here too.
        EXPECT_EQ(said, at.said) << "at " << at.when.count() << " ms";
    }
}

// A heard step also starts a new count. In EachSilenceIsSaidOnceAgain the panel is heard at 61000
// ms, so a look at 120000 ms is 59 s of quiet (nothing) and one at 121000 ms is 60 s (said again).
// After a restart at 90000 ms the heard step at 91000 ms says nothing and starts the count again,
// so the message comes at 151000 ms.
INSTANTIATE_TEST_SUITE_P(
    Steps, Silence,
    ::testing::Values(
        SilenceCase{"QuietShorterThanTheLimitIsNothing", 60s,
                    {{59999ms, Step::kLook, {}}, {59999ms, Step::kHeard, {}}, {119998ms, Step::kLook, {}}}},
        SilenceCase{"SaidOnceAtTheLimitNotAtEveryLook", 60s,
                    {{60000ms, Step::kLook, kSilent}, {60100ms, Step::kLook, {}}, {600000ms, Step::kLook, {}}}},
        SilenceCase{"ItsEndIsSaidWithItsLength", 60s,
                    {{60000ms, Step::kLook, kSilent},
                     {75300ms, Step::kHeard, "the panel is heard again after 75.3 s of silence"},
                     {75400ms, Step::kHeard, {}}}},
        SilenceCase{"EachSilenceIsSaidOnceAgain", 60s,
                    {{60000ms, Step::kLook, kSilent},
                     {61000ms, Step::kHeard, "the panel is heard again after 61.0 s of silence"},
                     {120000ms, Step::kLook, {}},
                     {121000ms, Step::kLook, kSilent}}},
        SilenceCase{"ARestartStartsAgainWithoutAWord", 60s,
                    {{60000ms, Step::kLook, kSilent},
                     {90000ms, Step::kRestart, {}},
                     {91000ms, Step::kHeard, {}},
                     {150000ms, Step::kLook, {}},
                     {151000ms, Step::kLook, kSilent}}},
        SilenceCase{"ALimitOfZeroIsNeverSaid", 0s, {{0ms, Step::kLook, {}}, {86400000ms, Step::kLook, {}}}}),
    [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace kesmzn::tool
