// The message and exit status after a request that got no answer, in-process: what the probes found
// (the mode query answered or not, the panel's zone count) decides between a dead line, a zone the
// panel lacks and a request worth trying again; the driver's clues decide whether to probe at all.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "session/no_answer.h"
#include "session/panel_io.h"
#include "text/exit_status.h"

namespace kesmzn::tool {
namespace {

// TagLabel shows a zone as three digits, for example ZoneTag(7) as 007, and a mode as S01, as the
// expected messages below show.
Tag ZoneTag(int number) {
    Tag tag;
    tag.kind = kKindZone;
    tag.number = number;
    return tag;
}

Tag ModeTag(int number) {
    Tag tag;
    tag.kind = kKindMode;
    tag.number = number;
    return tag;
}

// Findings as after probing, always with S01 as the mode query. An empty modeValue means the query
// went unanswered, and an empty zoneCount means the panel gave no zone count.
NoAnswerFindings Found(std::optional<int> modeValue, std::optional<int> zoneCount) {
    NoAnswerFindings findings;
    findings.probed = true;
    findings.modeQuery = ModeTag(1);
    findings.modeValue = modeValue;
    findings.zoneCount = zoneCount;
    return findings;
}

struct NoAnswerCase {
    const char* name;
    Tag tag;
    NoAnswerFindings findings;
    // Appended to the start line built from TagLabel and PortLabel, so each case lists only what
    // differs.
    std::string ending;  // after "read ... on port ...: no answer after ten attempts"
    int status;
};

class NoAnswerMessages : public ::testing::TestWithParam<NoAnswerCase> {};

// A port that cannot exist and a password file reported as not found in /site. The dead-line
// message must therefore end with where the driver looked and the password it sends.
TEST_P(NoAnswerMessages, SayWhatTheProbesFound) {
    const NoAnswerCase& c = GetParam();
    Connection connection;
    connection.portName = "/nonexistent/ttyKESMZN";
    connection.initFile.state = InitFileReport::State::kNotFound;
    connection.initFile.fileName = "KESMZN01.int";
    connection.initFile.folder = "/site";
    // Built from the same label functions the code under test uses, so only the ending is checked
    // literally.
    const std::string start = "read " + TagLabel(c.tag) + " on port " + PortLabel(connection) + ": no answer after ten attempts";
    EXPECT_EQ(DescribeNoAnswer(connection, c.tag, c.findings, "read"), start + c.ending);
    // The status follows the same findings: kExitInvalidAddress only where the zone count rules
    // the zone out, kExitNoAnswer otherwise.
    EXPECT_EQ(NoAnswerStatus(c.tag, c.findings), c.status);
}

// Said only when the mode query went unanswered too. Nothing answered at all, so the line, the
// speed or the password is suspect.
const std::string kDeadLine =
    ": nothing came back, the panel answers nothing; check the cable, the line settings (4800 baud 8N1) and the password: "
    "no KESMZN01.int "
    "in /site (the current folder, where the driver looks for it): the driver sends password 0";
// The 4 is the modeValue passed as Found(4, ...); it is shown back to prove the panel answers.
const std::string kModeAnswered = ", but the panel answers the mode query (S01 = 4), so the line and the password are right";

// Traced with a count of 16: zone 17 is above 016 and zone 0 is below 001, so both end "has no
// zone" with kExitInvalidAddress. Zone 16 lies inside the count, so the verdict is to try again
// with kExitNoAnswer. A mode request never uses a zone count.
INSTANTIATE_TEST_SUITE_P(
    Findings, NoAnswerMessages,
    ::testing::Values(
        NoAnswerCase{"NothingAnswersAZone", ZoneTag(7), Found(std::nullopt, std::nullopt), ", nor to the mode query S01" + kDeadLine, kExitNoAnswer},
        // The request was the mode query itself: it is not named twice.
        NoAnswerCase{"NothingAnswersTheModeQueryItself", ModeTag(1), Found(std::nullopt, std::nullopt), kDeadLine, kExitNoAnswer},
        NoAnswerCase{"NothingAnswersAnotherMode", ModeTag(5), Found(std::nullopt, std::nullopt), ", nor to the mode query S01" + kDeadLine, kExitNoAnswer},
        NoAnswerCase{"AModeWhileTheQueryIsAnswered", ModeTag(5), Found(4, std::nullopt),
                     kModeAnswered + ": try again; --trace shows the exchange", kExitNoAnswer},
        NoAnswerCase{"AZoneWithoutACount", ZoneTag(7), Found(4, std::nullopt),
                     kModeAnswered + ": the panel may not have zone 007", kExitNoAnswer},
        NoAnswerCase{"AZonePastTheCount", ZoneTag(17), Found(4, 16),
                     kModeAnswered + "; it reports 16 zones, so it has no zone 017 (001 to 016)", kExitInvalidAddress},
        NoAnswerCase{"TheLastZoneOfTheCount", ZoneTag(16), Found(4, 16),
                     kModeAnswered + "; it reports 16 zones, 016 among them: try again; --trace shows the exchange", kExitNoAnswer},
        NoAnswerCase{"ZoneNought", ZoneTag(0), Found(4, 16),
                     kModeAnswered + "; it reports 16 zones, so it has no zone 000 (001 to 016)", kExitInvalidAddress},
        NoAnswerCase{"AZoneOfTheLargestPanel", ZoneTag(999), Found(4, 256),
                     kModeAnswered + "; it reports 256 zones, so it has no zone 999 (001 to 256)", kExitInvalidAddress}),
    [](const auto& testCase) { return testCase.param.name; });

// nothingCameBack is the expected answer of NothingCameBack: true means the cause is still open,
// so probing is worth it.
struct CluesCase {
    const char* name;
    const char* port;
    FailureClues clues;
    bool nothingCameBack;
};

class ProbeOrNot : public ::testing::TestWithParam<CluesCase> {};

// NothingCameBack gets the port name as well, so the same clues can give a different answer on
// another port.
TEST_P(ProbeOrNot, OnlyWhenTheCluesLeaveTheCauseOpen) {
    const CluesCase& c = GetParam();
    Connection connection;
    connection.portName = c.port;
    EXPECT_EQ(NothingCameBack(connection, c.clues), c.nothingCameBack);
}

// The arguments go in the order noAcknowledgement, badBlockLrc, noCts, portFailed, then an
// optional zone count.
FailureClues Clues(bool noAck, bool lrc, bool cts, bool port, std::optional<int> zones = std::nullopt) {
    FailureClues clues;
    clues.noAcknowledgement = noAck;
    clues.badBlockLrc = lrc;
    clues.noCts = cts;
    clues.portFailed = port;
    clues.panelZones = zones;
    return clues;
}

// Only no clues, or a missing acknowledgement alone, leave the cause open. A bad block LRC,
// missing CTS, a failed port or a zone count the panel named each already explain the failure. On
// NUL even a lone missing acknowledgement gives false.
INSTANTIATE_TEST_SUITE_P(
    Clues, ProbeOrNot,
    ::testing::Values(CluesCase{"NoClues", "/nonexistent/ttyKESMZN", Clues(false, false, false, false), true},
                      CluesCase{"OnlyNoAcknowledgement", "/nonexistent/ttyKESMZN", Clues(true, false, false, false), true},
                      CluesCase{"BadBlockLrc", "/nonexistent/ttyKESMZN", Clues(true, true, false, false), false},
                      CluesCase{"NoCts", "/nonexistent/ttyKESMZN", Clues(false, false, true, false), false},
                      CluesCase{"PortFailed", "/nonexistent/ttyKESMZN", Clues(false, false, false, true), false},
                      CluesCase{"ThePanelNamedItsZoneCount", "/nonexistent/ttyKESMZN", Clues(false, false, false, false, 16), false},
                      // Nothing can answer on the null device: no question is worth asking.
                      CluesCase{"TheNullDevice", "NUL", Clues(true, false, false, false), false}),
    [](const auto& testCase) { return testCase.param.name; });

// A write that failed is "not written" only when none of its frames went out: a frame sent without an
// acknowledgement, or a request --timeout left going on, may have been carried out.
TEST(UnwrittenVerdict, NotWrittenOnlyWhenNoFrameWentOut) {
    // A frame that went out but got no acknowledgement. The next two lines are frames that never
    // left, one for lack of CTS and one refused by the port.
    const std::string unacknowledged = "10:00:00.000 [8] KesMZN: SetZone() Failed with Command Ack";
    const std::string noCts = "10:00:00.000 [8] KesMZN: SendStr -> CTS failed";
    const std::string refused = "10:00:00.000 [8] KesMZN: SendStr -> write failed: port input/output failed, 0 of 19 bytes sent";
    // attempts(sent, unsent, notSent) gives sent lone unacknowledged lines, then notSent pairs of
    // an unsent line and an unacknowledged line. For example, attempts(3, refused, 7) gives 3 + 14
    // = 17 lines, three of them frames that went out.
    const auto attempts = [&](int sent, const std::string& unsent, int notSent) {
        std::vector<std::string> lines;
        for (int i = 0; i < sent; ++i) lines.push_back(unacknowledged);
        for (int i = 0; i < notSent; ++i) lines.insert(lines.end(), {unsent, unacknowledged});
        return lines;
    };
    // cutShort is set after FindClues, as when --timeout stops a request still going on. wentOut
    // is the expected answer of FrameWentOut.
    const struct {
        const char* name;
        std::vector<std::string> lines;
        bool cutShort;
        bool wentOut;
    } cases[] = {
        {"ten frames unacknowledged", attempts(10, refused, 0), false, true},
        {"CTS never came", attempts(0, noCts, 10), false, false},
        {"the port refused every frame", attempts(0, refused, 10), false, false},
        {"the port lost after three frames", attempts(3, refused, 7), false, true},
        {"cut short before the first attempt ended", {}, true, true},
        {"cut short after refused frames", attempts(0, refused, 2), true, true},
        {"the driver sent nothing", {}, false, false},
    };
    // "not written" must appear exactly when no frame went out. Any frame sent, or any cut-short
    // request, even with no lines or only refused frames, gives the "may have carried it out"
    // verdict.
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        FailureClues clues = FindClues(each.lines);
        clues.cutShort = each.cutShort;
        EXPECT_EQ(FrameWentOut(clues), each.wentOut);
        EXPECT_EQ(UnwrittenVerdict(clues), each.wentOut ? "not confirmed: the panel may have carried it out" : "not written");
    }
}

}  // namespace
}  // namespace kesmzn::tool
