// The lines of `kesmzn events` in-process: one record in each format, with its date added, and the
// CSV quoting of texts that hold commas, quotes or line ends.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "session/event_lines.h"

namespace kesmzn::tool {
namespace {

// A time of day just after midnight, so that it is today's whenever the test runs.
const EventRecord kPanel{"00:00:00.001", EventKind::kPanel, "A3", ":03A300015C"};
const EventRecord kDriver{"00:00:00.001", EventKind::kDriver, "", "KesMZN: BlockRead() failed. Tag 'x, \"y\"'. rc = 1"};
const EventRecord kPort{"00:00:00.001", EventKind::kPort, "", "port COM3 lost"};

struct FormatCase {
    const char* name;
    EventRecord record;
    EventFormat format;
    std::string pattern;  // the whole line; DATE stands for the date added
};

class EventFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EventFormats, OneRecordOneLine) {
    const FormatCase& c = GetParam();
    std::string pattern = std::regex_replace(c.pattern, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    pattern = std::regex_replace(pattern, std::regex("DATE"), "[0-9]{4}-[0-9]{2}-[0-9]{2}");
    pattern = std::regex_replace(pattern, std::regex("ZONE"), "[+-][0-9]{2}:[0-9]{2}");
    const std::string line = FormatEvent(c.record, c.format);
    EXPECT_TRUE(std::regex_match(line, std::regex(pattern))) << line << "\n" << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(
    Records, EventFormats,
    ::testing::Values(
        FormatCase{"PanelAsText", kPanel, EventFormat::kText, "DATE 00:00:00.001  event   A3  :03A300015C"},
        FormatCase{"DriverAsText", kDriver, EventFormat::kText, "DATE 00:00:00.001  driver  " + kDriver.text},
        FormatCase{"PortAsText", kPort, EventFormat::kText, "DATE 00:00:00.001  port    port COM3 lost"},
        FormatCase{"PanelAsCsv", kPanel, EventFormat::kCsv, "DATE 00:00:00.001,event,A3,:03A300015C"},
        FormatCase{"QuotesAndCommasAsCsv", kDriver, EventFormat::kCsv,
                   "DATE 00:00:00.001,driver,,\"KesMZN: BlockRead() failed. Tag 'x, \"\"y\"\"'. rc = 1\""},
        FormatCase{"PanelAsJson", kPanel, EventFormat::kJson,
                   "{\"time\":\"DATET00:00:00.001ZONE\",\"kind\":\"event\",\"code\":\"A3\",\"line\":\":03A300015C\"}"},
        FormatCase{"DriverAsJson", kDriver, EventFormat::kJson,
                   "{\"time\":\"DATET00:00:00.001ZONE\",\"kind\":\"driver\",\"text\":\"KesMZN: BlockRead() failed. Tag 'x, \\\"y\\\"'. rc = 1\"}"}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(EventHeading, OnlyCsvHasOne) {
    EXPECT_EQ(EventHeading(EventFormat::kCsv), "time,kind,code,text");
    EXPECT_FALSE(EventHeading(EventFormat::kText));
    EXPECT_FALSE(EventHeading(EventFormat::kJson));
}

}  // namespace
}  // namespace kesmzn::tool
