// The lines of `kesmzn events` in-process: the records read from the driver's log as it writes it (each
// event once, the panel's other lines as what they are), one record in each format, with its date
// added, and the CSV quoting of texts that hold commas, quotes or line ends.
#include <gtest/gtest.h>

#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include "session/event_lines.h"

namespace kesmzn::tool {
namespace {

// A time of day just after midnight, so that it is today's whenever the test runs.
const EventRecord kPanel{"00:00:00.001", EventKind::kPanel, "A3", ":03A300015C"};
// Its text holds a comma and double quotes, so the CSV case below must quote the field and double
// each quote, and the JSON case must escape the quotes.
const EventRecord kDriver{"00:00:00.001", EventKind::kDriver, "", "KesMZN: BlockRead() failed. Tag 'x, \"y\"'. rc = 1"};
// A port record has no code; as text its message follows its kind directly, with no code column.
const EventRecord kPort{"00:00:00.001", EventKind::kPort, "", "port COM3 lost"};
// The zone reply worked out by hand further down, here as a record of a reply that came late, with
// its code 09.
const EventRecord kReply{"00:00:00.001", EventKind::kReply, "09", ":08091234660010020039"};
// The acknowledgement's text as the driver writes it, escape and all; it has no code, yet as text
// its empty code column is kept, which makes its gap wider than the port's.
const EventRecord kAck{"00:00:00.001", EventKind::kAck, "", ":\\x9A"};

// One expected line for one record in one format. The name becomes the test's name through the
// lambda at the end of the suite, so it must be unique and made of letters and digits only. ZONE
// in the pattern stands for the local offset that JSON adds after the time.
struct FormatCase {
    const char* name;
    EventRecord record;
    EventFormat format;
    std::string pattern;  // the whole line; DATE stands for the date added
};

class EventFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EventFormats, OneRecordOneLine) {
    const FormatCase& c = GetParam();
    // Every regex metacharacter in the expected line gets a backslash ($& is the whole match), so
    // dots, brackets, parentheses and backslashes in the texts match themselves. This must come
    // before the two replacements below, or their own brackets and braces would be escaped too;
    // DATE and ZONE hold no metacharacters and pass through unchanged.
    std::string pattern = std::regex_replace(c.pattern, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    // DATE becomes four, two and two digits joined by hyphens, and ZONE a sign with hours and
    // minutes, so the test holds on any day and in any time zone.
    pattern = std::regex_replace(pattern, std::regex("DATE"), "[0-9]{4}-[0-9]{2}-[0-9]{2}");
    pattern = std::regex_replace(pattern, std::regex("ZONE"), "[+-][0-9]{2}:[0-9]{2}");
    const std::string line = FormatEvent(c.record, c.format);
    // regex_match needs the whole line to match, so a trailing field or a missing one fails. On
    // failure the line produced and the readable pattern, before its escaping, are printed.
    EXPECT_TRUE(std::regex_match(line, std::regex(pattern))) << line << "\n" << c.pattern;
}

// Text gives the date and time, two spaces, and the kind padded to eight columns; a panel line
// then has its code, two spaces and the line, while a driver or port message comes right after its
// kind. CSV has the columns time, kind, code, line and text: a panel line fills line and leaves
// text empty, and a message leaves code and line empty. JSON joins date and time with T and the
// zone, and gives a message a text field and no code.
INSTANTIATE_TEST_SUITE_P(
    Records, EventFormats,
    ::testing::Values(
        FormatCase{"PanelAsText", kPanel, EventFormat::kText, "DATE 00:00:00.001  event   A3  :03A300015C"},
        FormatCase{"DriverAsText", kDriver, EventFormat::kText, "DATE 00:00:00.001  driver  " + kDriver.text},
        FormatCase{"PortAsText", kPort, EventFormat::kText, "DATE 00:00:00.001  port    port COM3 lost"},
        FormatCase{"LateReplyAsText", kReply, EventFormat::kText, "DATE 00:00:00.001  reply   09  :08091234660010020039"},
        FormatCase{"StrayAckAsText", kAck, EventFormat::kText, "DATE 00:00:00.001  ack         :\\x9A"},
        FormatCase{"EscapedCodeAsText", EventRecord{"00:00:00.001", EventKind::kOther, "\\xC1\\xFF", ":05\\xC1\\xFF00"},
                   EventFormat::kText, "DATE 00:00:00.001  other   \\xC1\\xFF  :05\\xC1\\xFF00"},
        FormatCase{"StrayAckAsCsv", kAck, EventFormat::kCsv, "DATE 00:00:00.001,ack,,:\\x9A,"},
        FormatCase{"LateReplyAsJson", kReply, EventFormat::kJson,
                   "{\"time\":\"DATET00:00:00.001ZONE\",\"kind\":\"reply\",\"code\":\"09\",\"line\":\":08091234660010020039\"}"},
        // A panel's line in the column "line", as its JSON field is named; a message in "text".
        FormatCase{"PanelAsCsv", kPanel, EventFormat::kCsv, "DATE 00:00:00.001,event,A3,:03A300015C,"},
        FormatCase{"QuotesAndCommasAsCsv", kDriver, EventFormat::kCsv,
                   "DATE 00:00:00.001,driver,,,\"KesMZN: BlockRead() failed. Tag 'x, \"\"y\"\"'. rc = 1\""},
        FormatCase{"PanelAsJson", kPanel, EventFormat::kJson,
                   "{\"time\":\"DATET00:00:00.001ZONE\",\"kind\":\"event\",\"code\":\"A3\",\"line\":\":03A300015C\"}"},
        FormatCase{"DriverAsJson", kDriver, EventFormat::kJson,
                   "{\"time\":\"DATET00:00:00.001ZONE\",\"kind\":\"driver\",\"text\":\"KesMZN: BlockRead() failed. Tag 'x, \\\"y\\\"'. rc = 1\"}"}),
    [](const auto& testCase) { return testCase.param.name; });

// A line of the driver's log at the trace level (8), or at the level of its events and faults (32).
std::string Trace(const std::string& text) { return "00:00:00.001 [8] " + text; }
std::string Fault(const std::string& text) { return "00:00:00.001 [32] " + text; }

// A record without its time, which the log cases do not check; the defaulted == compares kind,
// code and text.
struct Expected {
    EventKind kind;
    std::string code;
    std::string text;
    bool operator==(const Expected&) const = default;
};

// Lets gtest print an Expected when EXPECT_EQ fails, as the kind's name, the code in brackets and
// then the text.
std::ostream& operator<<(std::ostream& out, const Expected& record) {
    return out << EventKindName(record.kind) << " [" << record.code << "] " << record.text;
}

// The log lines are fed in order to one reader, and records lists everything it should give, in
// order, across all of them.
struct LogCase {
    const char* name;
    std::vector<std::string> log;    // as the driver writes it, its escapes included
    std::vector<Expected> records;  // in order
};

class RecordsFromTheLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(RecordsFromTheLog, EachLineOnceAsWhatItIs) {
    // One reader serves the whole case because the expected records depend on earlier lines: an
    // "Unsolisted Msg" line is settled as a reply or another line only together with the
    // "Unrecognize Command" line after it, and a "Panel event" line repeats an event that was
    // already received.
    EventLogReader reader;
    std::vector<Expected> records;
    for (const std::string& line : GetParam().log) {
        // A line may give no record, one, or several: a read that holds several panel lines gives
        // one record for each.
        for (const EventRecord& record : EventsFromLogLine(reader, line)) {
            records.push_back({record.kind, record.code, record.text});
        }
    }
    // The whole vectors are compared, so an extra, missing or reordered record fails the case.
    EXPECT_EQ(records, GetParam().records);
}

// Frames worked out by hand: a zone reply ":08" "09 1234 66 001 0 02 00" with the LRC 39 over its data
// pairs (0x09 + 0x12 + 0x34 + 0x66 + 0x00 + 0x10 + 0x02 + 0x00 = 0xC7, 0x100 - 0xC7); a block reply of
// five zones ":04" "06" "01 02 01 01 01" whose LRC FA is over the zones alone.
const std::string kEventA0 = ":05A0000100203F";
// An event with code A1, which a case below receives in the middle of the driver's block read.
const std::string kEventA1 = ":05A1000200302D";
const std::string kZoneReply = ":08091234660010020039";
// Its code 06 is the one the driver's complaint names, and that makes it a late reply rather than
// another line.
const std::string kBlockReply = ":04060102010101FA";
// Code 5F, which the driver refuses with "Unrecognize Command -> 5F"; a line with this code is
// another line, never an event.
const std::string kUnrecognised = ":055F000A003067";
// The driver's trace of the acknowledgement it sent, with its line end escaped; it gives no record
// and does not count as hearing the panel.
const std::string kAckSent = "SendAck() -> :01A060\\r\\n";

// Across these cases, a "Panel event" line adds nothing to the line it repeats, but a second
// received copy is a second event. A reply is known by the code in the complaint and a right LRC;
// a wrong LRC or noise makes it another line. A colon and one byte received unsolicited is an
// acknowledgement, while one received during the driver's own read gives nothing. Escapes stay as
// written, and bytes before a colon form a line of their own. The listener's thread,
// critical-section and port lines give nothing.
INSTANTIATE_TEST_SUITE_P(
    Lines, RecordsFromTheLog,
    ::testing::Values(
        LogCase{"AnEventTheListenerReceivedCountsOnce",
                {Trace("KesMZN: Unsolisted Msg-> " + kEventA0 + R"(\r\n)"), Trace("KesMZN: Panel event -> " + kEventA0),
                 Trace(kAckSent)},
                {{EventKind::kPanel, "A0", kEventA0}}},
        LogCase{"AnEventDuringAReadIsOneToo",
                {Trace("KesMZN: GetBlock(), Send Buf -> :03000F5F\\r\\n"),
                 Trace("KesMZN: GetBlock(), RecvBuf -> " + kEventA1 + R"(\r\n)"), Trace("KesMZN: Panel event -> " + kEventA1),
                 Trace(kAckSent), Trace(R"(KesMZN: GetBlock(), RecvBuf -> :\x9A\r\n)"),
                 Trace("KesMZN: GetBlock() - There is a block data")},
                {{EventKind::kPanel, "A1", kEventA1}}},
        LogCase{"AnEventSentAgainIsASecondEvent",
                {Trace("KesMZN: Unsolisted Msg-> " + kEventA0 + R"(\r\n)"), Trace("KesMZN: Panel event -> " + kEventA0),
                 Trace("KesMZN: Unsolisted Msg-> " + kEventA0 + R"(\r\n)"), Trace("KesMZN: Panel event -> " + kEventA0)},
                {{EventKind::kPanel, "A0", kEventA0}, {EventKind::kPanel, "A0", kEventA0}}},
        LogCase{"ALateReplyIsAReply",
                {Trace("KesMZN: Unsolisted Msg-> " + kZoneReply + R"(\r\n)"),
                 Fault("KesMZN: CheckCommand(), Unrecognize Command -> 09")},
                {{EventKind::kReply, "09", kZoneReply}}},
        LogCase{"ALateBlockReplyIsAReply",
                {Trace("KesMZN: Unsolisted Msg-> " + kBlockReply + R"(\r\n)"),
                 Fault("KesMZN: CheckCommand(), Unrecognize Command -> 06")},
                {{EventKind::kReply, "06", kBlockReply}}},
        LogCase{"AReplyWithAWrongLrcIsAnotherLine",
                {Trace("KesMZN: Unsolisted Msg-> :0809123466001002003A\\r\\n"),
                 Fault("KesMZN: CheckCommand(), Unrecognize Command -> 09")},
                {{EventKind::kOther, "09", ":0809123466001002003A"}}},
        LogCase{"AColonAndOneByteIsAStrayAcknowledgement",
                {Trace(R"(KesMZN: Unsolisted Msg-> :\x9A\r\n)"), Fault("KesMZN: CheckCommand(), Unrecognize Command -> ")},
                {{EventKind::kAck, "", R"(:\x9A)"}}},
        LogCase{"TheAcknowledgementsByteMayBeAColonOrABackslash",
                {Trace(R"(KesMZN: Unsolisted Msg-> ::\r\n:\\r\n)"), Fault("KesMZN: CheckCommand(), Unrecognize Command -> "),
                 Fault("KesMZN: CheckCommand(), Unrecognize Command -> ")},
                {{EventKind::kAck, "", "::"}, {EventKind::kAck, "", R"(:\)"}}},
        LogCase{"AnUnrecognisedCodeIsAnotherLineShownOnce",
                {Trace("KesMZN: Unsolisted Msg-> " + kUnrecognised + R"(\r\n)"),
                 Fault("KesMZN: CheckCommand(), Unrecognize Command -> 5F")},
                {{EventKind::kOther, "5F", kUnrecognised}}},
        LogCase{"BytesWithTheHighBitSetStayEscaped",
                {Trace(R"(KesMZN: Unsolisted Msg-> :05\xC1\xFF000100203F\r\n)"),
                 Fault(R"(KesMZN: CheckCommand(), Unrecognize Command -> \xC1\xFF)")},
                {{EventKind::kOther, R"(\xC1\xFF)", R"(:05\xC1\xFF000100203F)"}}},
        LogCase{"AnEventCodeWithNoiseInItsLineIsNoEvent",
                {Trace(R"(KesMZN: Unsolisted Msg-> :05A0\x1A00100203F\r\n)"),
                 Fault(R"(KesMZN: CheckCommand(), Noise in line, not acknowledged -> :05A0\x1A00100203F\r)")},
                {{EventKind::kOther, "A0", R"(:05A0\x1A00100203F)"}}},
        LogCase{"BytesBeforeALineAreAnotherLine",
                {Trace(R"(KesMZN: Unsolisted Msg-> \xFF\xFE)" + kEventA0 + R"(\r\n)"),
                 Trace("KesMZN: Panel event -> " + kEventA0)},
                {{EventKind::kOther, "", R"(\xFF\xFE)"}, {EventKind::kPanel, "A0", kEventA0}}},
        LogCase{"SeveralLinesInOnePassEachAsWhatItIs",
                {Trace("KesMZN: Unsolisted Msg-> " + kEventA0 + R"(\r\n)" + kZoneReply + R"(\r\n:7\r\n)"),
                 Trace("KesMZN: Panel event -> " + kEventA0), Trace(kAckSent),
                 Fault("KesMZN: CheckCommand(), Unrecognize Command -> 09"),
                 Fault("KesMZN: CheckCommand(), Unrecognize Command -> "),
                 Trace("KesMZN: CheckUnsolicetedMessages() -> Exit from Critical Section ")},
                {{EventKind::kPanel, "A0", kEventA0}, {EventKind::kReply, "09", kZoneReply}, {EventKind::kAck, "", ":7"}}},
        LogCase{"ALateReplyBeforeAnAcknowledgementIsAReply",
                {Trace("KesMZN: GetMode(), Send Buf -> :0800123468050748\\r\\n"),
                 Trace("KesMZN: GetMode(), RecvBuf -> " + kZoneReply + R"(\r\n)"),
                 Fault("KesMZN: CheckCommand(), Unrecognize Command -> 09"),
                 Trace(R"(KesMZN: GetMode(), RecvBuf -> :H\r\n)"),
                 Trace("KesMZN: GetMode(), Recv Buf -> :060812346805073E\\r\\n")},
                {{EventKind::kReply, "09", kZoneReply}}},
        LogCase{"ALongLineAnnouncedOnlyIsKnownByItsCode",
                {Trace("KesMZN: GetBlock() - There is a block data"),
                 Fault("KesMZN: CheckCommand(), Unrecognize Command -> 06")},
                {{EventKind::kReply, "06", "KesMZN: CheckCommand(), Unrecognize Command -> 06"}}},
        // The program says the port's loss and return itself, with the device and what it did; the
        // listener's own lines would say the loss twice. A failed RTS stays a failure of the driver's.
        LogCase{"TheListenersPortLossAndReturnAreTheProgramsToSay",
                {Fault("KesMZN: CheckUnsolicetedMessages() -> port COM3 lost (error 5)"),
                 Fault(" KesMZN: Fail to set RTS to off"),
                 Fault("KesMZN: CheckUnsolicetedMessages() -> port COM3 reads again")},
                {{EventKind::kDriver, "", " KesMZN: Fail to set RTS to off"}}},
        LogCase{"TheDriversOwnMessagesStayItsOwn",
                {Fault("KesMZN: BlockRead() failed. Tag '001'. rc = 1"), Trace("SendAck() -> Fail to send Ack"),
                 Fault("KesMZN : Start Unsoliceted Thread"), Trace("KesMZN: CheckUnsolicetedMessages() -> Enter to Critical Section ")},
                {{EventKind::kDriver, "", "KesMZN: BlockRead() failed. Tag '001'. rc = 1"},
                 {EventKind::kDriver, "", "SendAck() -> Fail to send Ack"}}}),
    [](const auto& testCase) { return testCase.param.name; });

// Whatever the panel sent shows in the driver's trace of what it received, an event, a reply or noise;
// nothing else in the log is a sign of the panel's.
TEST(HeardThePanel, OnlyTheTraceOfReceivedBytes) {
    // Each line is judged on its own, with no reader: true for the trace of bytes received,
    // unsolicited or during a read, even bytes that form no line; false for what the driver sent,
    // its notices, and text not shaped as a log line.
    const struct {
        std::string line;
        bool heard;
    } cases[] = {
        {Trace("KesMZN: Unsolisted Msg-> " + kEventA0 + R"(\r\n)"), true},
        {Trace(R"(KesMZN: Unsolisted Msg-> \xFF\xFE)"), true},
        {Trace("KesMZN: GetBlock(), RecvBuf -> " + kEventA1 + R"(\r\n)"), true},
        {Trace("KesMZN: CheckUnsolicetedMessages() -> Enter to Critical Section "), false},
        {Trace(kAckSent), false},
        {Fault("KesMZN: CheckUnsolicetedMessages() -> port COM3 lost (error 5)"), false},
        {Fault("KesMZN : Start Unsoliceted Thread"), false},
        {"not a line of the driver's log", false},
    };
    // The line itself is printed with a failure, because these cases have no names.
    for (const auto& c : cases) EXPECT_EQ(HeardThePanel(c.line), c.heard) << c.line;
}

TEST(EventHeading, OnlyCsvHasOne) {
    // The heading names the same five columns that the CSV rows of the format cases fill, with
    // line before text.
    EXPECT_EQ(EventHeading(EventFormat::kCsv), "time,kind,code,line,text");
    // For text and JSON, EventHeading gives a value that tests false: those formats have no
    // heading.
    EXPECT_FALSE(EventHeading(EventFormat::kText));
    EXPECT_FALSE(EventHeading(EventFormat::kJson));
}

}  // namespace
}  // namespace kesmzn::tool
