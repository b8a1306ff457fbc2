// The simulator's parts that need no line: state, events, input bounds, pacing arithmetic, fault dice,
// log escaping and the program's option values.
#include "behaviour.h"
#include "kesmzn_sim/escape.h"
#include "events.h"
#include "faults.h"
#include "kesmzn_sim/frame.h"
#include "line_assembler.h"
#include "kesmzn_sim/panel_options.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kesmzn::sim {
namespace {

using namespace std::chrono_literals;

// Builds a valid frame around the data first, so ParseFrame has nothing to reject.
Command commandOf(const std::string& data) { return Classify(ParseFrame(BuildFrame(data)).frame).command; }

TEST(SimBehaviour, JudgesPasswordAndRanges) {
    PanelConfig config;
    config.zones = 16;
    const PanelState state = InitialState(config);
    // An empty optional accepts any password. One holding "1234" accepts only that password.
    const std::optional<std::string> any;
    const std::optional<std::string> only1234 = std::string("1234");
    struct Case {
        const char* data;
        // A reference member bound to any or only1234, both of which outlive the loop.
        const std::optional<std::string>& password;
        Verdict verdict;
    } cases[] = {
        {"091234660070", any, Verdict::Answer},
        {"094321660070", any, Verdict::Answer},
        {"091234660070", only1234, Verdict::Answer},
        {"094321660070", only1234, Verdict::WrongPassword},
        {"091234660160", any, Verdict::Answer},        // zone 16, the last
        {"091234660170", any, Verdict::OutOfRange},    // zone 17 of 16
        {"091234660000", any, Verdict::OutOfRange},    // zone 0
        {"091234720170", any, Verdict::OutOfRange},
        {"0812346819", any, Verdict::Answer},          // mode 19
        {"0812346820", any, Verdict::OutOfRange},      // mode 20
        {"0812346800", any, Verdict::OutOfRange},
        {"0712343200", any, Verdict::OutOfRange},      // mode set of mode 20
        {"06123466", any, Verdict::Answer},
    };
    // Judge answers zones 1 to 16 and modes 1 to 19, for queries and sets alike. The block query
    // has no number to check.
    for (const auto& c : cases) EXPECT_EQ(Judge(state, commandOf(c.data), c.password), c.verdict) << c.data;
}

TEST(SimBehaviour, SetCommandsChangeTheStateThatQueriesReport) {
    PanelConfig config;
    config.zones = 8;
    config.zoneStates = {5, 6};
    config.modes[5] = 9;
    PanelState state = InitialState(config);
    // Zones beyond those in zoneStates start at 1, so the two given states are filled out to
    // eight.
    EXPECT_EQ(state.zones, (std::vector<std::uint8_t>{5, 6, 1, 1, 1, 1, 1, 1}));

    Perform(state, commandOf("091234720070"), false, false);  // zone 7 to state 2
    // zones is zero-based, so zone 7 is index 6. modes is indexed by the mode number itself:
    // modes[5] = 9 is what the mode 5 query reports.
    EXPECT_EQ(state.zones[6], 2);
    // Perform returns the reply. The point reply's value sits at offset 15 and the mode reply's at
    // 13.
    EXPECT_EQ(Perform(state, commandOf("091234660070"), false, false).substr(15, 2), "02");

    EXPECT_EQ(Perform(state, commandOf("0812346805"), false, false).substr(13, 2), "09");
    Perform(state, commandOf("0712343050"), false, false);  // mode 5 to 3
    EXPECT_EQ(state.modes[5], 3);
    EXPECT_EQ(Perform(state, commandOf("0812346805"), false, false).substr(13, 2), "03");
}

TEST(SimEvents, AnEventIsSentAgainUntilItsAcknowledgementArrives) {
    EventSource source;
    source.zones = 16;
    EventCounts counts;
    const auto t0 = Clock::now();
    // EventTick sends a pending line again once it is older than the minimum age, here 50 ms. The
    // ticks below come 100 ms apart, so every one of them resends.
    auto lines = EventTick(source, true, t0, 50ms, counts);
    ASSERT_EQ(lines.size(), 1u);
    const std::string code = lines[0].substr(3, 2);

    for (int i = 1; i <= 3; ++i) {
        lines = EventTick(source, true, t0 + i * 100ms, 50ms, counts);
        ASSERT_EQ(lines.size(), 1u);  // the window of one is full: only the same line again
        EXPECT_EQ(lines[0].substr(3, 2), code);
    }
    EXPECT_EQ(counts.emitted, 1u);
    // The three resends count as repeats, not as emissions.
    EXPECT_EQ(counts.repeats, 3u);

    // An acknowledgement for a code that is not pending, or a second one for the same code, counts
    // as stray and returns false.
    EXPECT_FALSE(AcknowledgeEvent(source, "5F", counts));
    EXPECT_TRUE(AcknowledgeEvent(source, code, counts));
    EXPECT_FALSE(AcknowledgeEvent(source, code, counts));  // a second acknowledgement is stray
    EXPECT_EQ(counts.acknowledged, 1u);
    EXPECT_EQ(counts.stray, 2u);

    // With the window free again, a new event is made with another code.
    lines = EventTick(source, true, t0 + 400ms, 50ms, counts);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].substr(3, 2), code);  // the next event, with another code
    EXPECT_EQ(counts.emitted, 2u);
}

TEST(SimEvents, PendingEventsHaveDistinctCodesAndUnrecognisedOnesAreSentOnce) {
    EventSource source;
    // The window is widened to kMaxPendingEvents, and unrecognisedEvery 4 mixes unrecognised
    // events in among the recognised ones.
    source.maxPending = kMaxPendingEvents;
    source.unrecognisedEvery = 4;
    EventCounts counts;
    const auto t0 = Clock::now();
    std::set<std::string> codes;
    int unrecognised = 0;
    for (int i = 0; i < 40; ++i) {
        // A minimum age no tick reaches: only new lines come out.
        for (const std::string& line : EventTick(source, true, t0, 1h, counts)) {
            const std::string code = line.substr(3, 2);
            if (code == kUnrecognisedCode) {
                ++unrecognised;
                continue;
            }
            // insert fails on a duplicate, so every recognised code made while the others were
            // still pending must be new.
            EXPECT_TRUE(codes.insert(code).second) << code;
        }
    }
    EXPECT_EQ(codes.size(), kMaxPendingEvents);
    // Forty ticks fill the window. pending then holds exactly as many events as there are distinct
    // recognised codes, so the unrecognised ones are not kept pending.
    EXPECT_EQ(source.pending.size(), kMaxPendingEvents);
    EXPECT_EQ(counts.unrecognised, static_cast<std::uint64_t>(unrecognised));
    EXPECT_GT(unrecognised, 0);
    // Each code must appear in the string of recognised codes.
    for (const std::string& code : codes) EXPECT_TRUE(std::string_view("A0A1A2A3A4A5A6A7A827AAABB4BEBFC0C1").find(code) != std::string_view::npos);
}

TEST(SimEvents, GenerationOffStillSendsPendingAgain) {
    EventSource source;
    EventCounts counts;
    const auto t0 = Clock::now();
    ASSERT_EQ(EventTick(source, true, t0, 10ms, counts).size(), 1u);
    // With generation off no new event is made, but a pending one past its age is still sent
    // again. After its acknowledgement, the tick gives nothing.
    EXPECT_EQ(EventTick(source, false, t0 + 20ms, 10ms, counts).size(), 1u);
    AcknowledgeEvent(source, source.pending.front().code, counts);
    EXPECT_TRUE(EventTick(source, false, t0 + 40ms, 10ms, counts).empty());
}

// Collects each complete line that FeedBytes hands to the callback.
std::vector<std::string> feedAll(LineAssembler& assembler, const std::string& bytes) {
    std::vector<std::string> lines;
    FeedBytes(assembler, bytes, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

TEST(SimLineAssembler, SplitsAtLfAcrossChunks) {
    LineAssembler assembler;
    // A chunk without an LF yields nothing, and its bytes wait for the rest of the line.
    EXPECT_TRUE(feedAll(assembler, ":0609").empty());
    // Lines keep their CR LF, and the trailing ":06" stays buffered.
    const auto lines = feedAll(assembler, "1234660070DB\r\n:01A35D\r\n:06");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], ":06091234660070DB\r\n");
    EXPECT_EQ(lines[1], ":01A35D\r\n");
    // FrameOf drops whatever comes before the colon, and gives an empty string when there is no
    // colon.
    EXPECT_EQ(FrameOf("\x01\xFFnoise:01A35D\r\n"), ":01A35D\r\n");
    EXPECT_EQ(FrameOf("noise only\r\n"), "");
}

TEST(SimLineAssembler, DropsAnOverlongLineAndHearsTheFrameAfterIt) {
    LineAssembler assembler;
    const std::string noise(2000, 'x');
    auto lines = feedAll(assembler, noise);
    EXPECT_TRUE(lines.empty());
    // 2000 bytes without an LF count as one overlong line, and the buffer stays within kMaxLine.
    EXPECT_EQ(assembler.overlong, 1u);
    EXPECT_LE(assembler.buffer.size(), kMaxLine);
    // A frame straight after the noise, without a LF between them, still comes through.
    lines = feedAll(assembler, ":06091234660070DB\r\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], ":06091234660070DB\r\n");
    // The rest of an over-long line up to its LF is dropped with it.
    lines = feedAll(assembler, std::string(kMaxLine + 10, 'y') + "tail\r\n:01A35D\r\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], ":01A35D\r\n");
}

TEST(SimWire, PacedBytesBecomeDueOneByteTimeApart) {
    Wire wire;
    wire.paced = true;
    // ByteTimeAt(4800) is ten bit times: 10 / 4800 s ≈ 2083.3 µs.
    wire.byteTime = ByteTimeAt(4800);
    const double micros = std::chrono::duration<double, std::micro>(wire.byteTime).count();
    EXPECT_NEAR(micros, 2083.3, 0.5);
    const auto t0 = Clock::now();
    ASSERT_TRUE(Enqueue(wire, std::string(100, 'a'), t0));
    // Byte k of a paced line falls due k byte times after the enqueue: none at t0, one at t0 +
    // byteTime, ten at ten byte times.
    EXPECT_EQ(DueBytes(wire, t0), 0u);
    EXPECT_EQ(DueBytes(wire, t0 + wire.byteTime), 1u);
    EXPECT_EQ(DueBytes(wire, t0 + wire.byteTime * 10), 10u);
    MarkWritten(wire, 10);
    // Once ten bytes are marked written, nothing is due at that same moment, and the next byte
    // falls due at eleven byte times.
    EXPECT_EQ(DueBytes(wire, t0 + wire.byteTime * 10), 0u);
    EXPECT_EQ(*NextDue(wire), t0 + wire.byteTime * 11);
    // Far in the future, only the 90 bytes left are due.
    EXPECT_EQ(DueBytes(wire, t0 + wire.byteTime * 1000), 90u);
    MarkWritten(wire, 90);
    // A line queued after the wire fell idle starts from the moment it is queued.
    const auto later = t0 + 10s;
    ASSERT_TRUE(Enqueue(wire, "b", later));
    // After an idle spell, timing starts from the enqueue, not from where the earlier line ended.
    EXPECT_EQ(*NextDue(wire), later + wire.byteTime);
}

// A slow sender: the bytes after a cut wait for its pause, counted from when the bytes before it went
// out, and the line comes whole in the end.
TEST(SimWire, ASplitLineStopsAtEachCutForItsPause) {
    using namespace std::chrono_literals;
    Wire wire;
    const auto t0 = Clock::now();
    ASSERT_TRUE(Enqueue(wire, "ab", t0));
    // The wire is not paced here, so the plain "ab" is due at once. The split line is cut after 2
    // and 5 of its own bytes, with pauses of 20 ms and 30 ms.
    ASSERT_TRUE(EnqueueSplit(wire, ":0F06AB\r\n", {2, 5}, {20ms, 30ms}, t0));
    EXPECT_EQ(DueBytes(wire, t0), 4u);  // what was queued before, and the line up to its first cut
    MarkWritten(wire, 4, t0);
    EXPECT_EQ(DueBytes(wire, t0 + 19ms), 0u);
    EXPECT_EQ(*NextDue(wire), t0 + 20ms);
    EXPECT_EQ(DueBytes(wire, t0 + 20ms), 3u);
    MarkWritten(wire, 3, t0 + 21ms);
    EXPECT_EQ(DueBytes(wire, t0 + 50ms), 0u);
    // The pause counts from when the bytes before the cut were marked written, at 21 ms. So the
    // last four bytes are due at 21 + 30 = 51 ms, not at 50.
    EXPECT_EQ(DueBytes(wire, t0 + 51ms), 4u);
    MarkWritten(wire, 4, t0 + 51ms);
    // All 11 bytes were written, so asking for 11 unread bytes gives them all back in order.
    EXPECT_EQ(AheadOfReader(wire, 11), "ab:0F06AB\r\n");
    // Dropped bytes take their pauses with them.
    ASSERT_TRUE(EnqueueSplit(wire, "xyz", {1}, {1s}, t0 + 60ms));
    // DropQueued empties the queue together with its pending 1 s pause, so "next" is due at once.
    DropQueued(wire);
    ASSERT_TRUE(Enqueue(wire, "next", t0 + 70ms));
    EXPECT_EQ(DueBytes(wire, t0 + 70ms), 4u);
}

TEST(SimWire, KnowsWhatTheReaderHasStillToRead) {
    Wire wire;
    const auto t0 = Clock::now();
    Enqueue(wire, "0123456789", t0);
    MarkWritten(wire, 6);
    // AheadOfReader(n) gives the last n written bytes followed by what is still queued, capped at
    // what the wire holds: 100 yields all ten.
    EXPECT_EQ(AheadOfReader(wire, 0), "6789");
    EXPECT_EQ(AheadOfReader(wire, 2), "456789");
    EXPECT_EQ(AheadOfReader(wire, 100), "0123456789");
    // With four bytes still queued, kMaxQueued more do not fit, and Enqueue returns false.
    EXPECT_FALSE(Enqueue(wire, std::string(kMaxQueued, 'x'), t0));
}

TEST(SimFaults, CountersComeFirstThenTheSeededDie) {
    FaultDice dice;
    // Silent has probability 0 but a count of 2, so it hits on the first two rolls only. BadLrc at
    // probability 1 hits on every roll. DropAck is left unset and does not hit here.
    dice.rates[static_cast<std::size_t>(Fault::Silent)] = FaultRate{0.0, 2};
    dice.rates[static_cast<std::size_t>(Fault::BadLrc)] = FaultRate{1.0, 0};
    for (int i = 0; i < 3; ++i) {
        const FaultSet set = RollFaults(dice);
        EXPECT_EQ(Has(set, Fault::Silent), i < 2);
        EXPECT_TRUE(Has(set, Fault::BadLrc));
        EXPECT_FALSE(Has(set, Fault::DropAck));
    }

    const auto pattern = [](std::uint64_t seed) {
        FaultDice d;
        // Seeding the generator makes the roll pattern repeat exactly, while another seed gives
        // another pattern.
        d.rng.seed(seed);
        d.rates[static_cast<std::size_t>(Fault::DropAck)].probability = 0.5;
        std::string hits;
        for (int i = 0; i < 200; ++i) hits += Has(RollFaults(d), Fault::DropAck) ? '1' : '0';
        return hits;
    };
    const std::string first = pattern(42);
    EXPECT_EQ(first, pattern(42));  // reproducible
    EXPECT_NE(first, pattern(43));
    const auto ones = std::count(first.begin(), first.end(), '1');
    // 200 rolls at 0.5 expect about 100 hits, and the bounds 60 to 140 allow a wide spread.
    EXPECT_GT(ones, 60);
    EXPECT_LT(ones, 140);
}

TEST(SimEscape, KeepsEachLineOnOneLine) {
    // CR and LF become \r and \n, so that a logged line stays on one line.
    EXPECT_EQ(EscapeBytes(":01A35D\r\n"), ":01A35D\\r\\n");
    // Other non-printable bytes become \x followed by two upper-case hex digits, and a backslash
    // is doubled. The explicit length keeps the NUL byte.
    EXPECT_EQ(EscapeBytes(std::string(":\xDB\0\\", 4)), ":\\xDB\\x00\\\\");
}

TEST(SimOptions, FaultRatesAndModes) {
    EXPECT_EQ(ParseFaultRate("0.25")->probability, 0.25);
    EXPECT_EQ(ParseFaultRate("1")->probability, 1.0);
    EXPECT_EQ(ParseFaultRate("n3")->nextCommands, 3u);
    EXPECT_EQ(ParseFaultRate("n3")->probability, 0.0);
    // A rate is either a probability from 0 to 1, or n followed by a count of next commands with
    // probability 0. Anything else, including trailing text, gives nullopt.
    for (const char* bad : {"", "1.5", "-0.1", "n", "n-1", "x", "0.5x"}) EXPECT_FALSE(ParseFaultRate(bad)) << bad;

    const auto modes = ParseModes("5,42,255");
    ASSERT_TRUE(modes);
    // Modes are indexed from 1 like the mode numbers, and modes that are not listed stay 0.
    EXPECT_EQ((*modes)[1], 5);
    EXPECT_EQ((*modes)[2], 42);
    EXPECT_EQ((*modes)[3], 255);
    EXPECT_EQ((*modes)[4], 0);
    // Nineteen values are accepted and twenty rejected, matching modes 1 to 19. Values above 255,
    // empty fields and letters are also rejected.
    EXPECT_TRUE(ParseModes("1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"));
    for (const char* bad : {"", "256", "1,,2", "1,2,", "a", "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"}) {
        EXPECT_FALSE(ParseModes(bad)) << bad;
    }
}

TEST(SimConfig, ValidateNamesWhatIsWrong) {
    // An empty string means the config is valid. Any other string names what is wrong.
    EXPECT_EQ(Validate(PanelConfig{}), "");
    PanelConfig config;
    // Each step leaves the earlier fields valid, so every failure comes from the one field just
    // changed. Zones must be 1 to 256, 18 pending events is refused, and a probability of 1.5 is
    // out of range.
    config.zones = 0;
    EXPECT_NE(Validate(config), "");
    config.zones = 257;
    EXPECT_NE(Validate(config), "");
    config.zones = 256;
    EXPECT_EQ(Validate(config), "");
    config.maxPendingEvents = 18;
    EXPECT_NE(Validate(config), "");
    config.maxPendingEvents = 1;
    config.faults[0].probability = 1.5;
    EXPECT_NE(Validate(config), "");
}

}  // namespace
}  // namespace kesmzn::sim
