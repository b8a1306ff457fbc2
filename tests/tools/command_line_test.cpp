// The command line before CLI11 parses it, in-process: the did-you-mean matcher on near and far typos,
// and the arrangement of options given before the command, on a small program of two commands with
// the port options every command shares.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/port_option_parser.h"

namespace kesmzn::tool {
namespace {

// The order matters: where two names tie, ClosestName gives the first of them in this list. This
// is why "po" gives "poll" and not "ports".
const std::vector<std::string> kCommands = {"info", "check", "read", "write", "poll", "watch", "events",
                                            "serve", "sim", "ports", "doctor", "demo"};

// name becomes the generated test's name through the lambda at instantiation.
struct TypoCase {
    const char* name;
    const char* typed;
    std::optional<std::string> meant;  // nothing: no suggestion
};

class DidYouMean : public ::testing::TestWithParam<TypoCase> {};

TEST_P(DidYouMean, NamesTheCommandMeantOrNone) {
    const TypoCase& c = GetParam();
    EXPECT_EQ(ClosestName(c.typed, kCommands), c.meant) << c.typed;
}

// The cases mark the limits. One slip is found even in a three-letter word, two slips only in a
// long one ("dcotr"). A prefix counts. Two slips in "rede", three in "doctorrrr", or an empty word
// give nothing.
INSTANTIATE_TEST_SUITE_P(
    Commands, DidYouMean,
    ::testing::Values(
        TypoCase{"TwoLettersSwapped", "raed", "read"},
        TypoCase{"SwappedInALongerWord", "evnets", "events"},
        TypoCase{"OneLetterWrong", "docter", "doctor"},
        TypoCase{"OneLetterMissing", "wrte", "write"},
        TypoCase{"OneLetterMissingInAShortWord", "sm", "sim"},
        TypoCase{"OneLetterTooMany", "demoo", "demo"},
        TypoCase{"TwoSlipsInALongWord", "dcotr", "doctor"},
        TypoCase{"APrefix", "wat", "watch"},
        // A prefix of two commands: the first of them in the list.
        TypoCase{"APrefixOfTwo", "po", "poll"},
        TypoCase{"TheCommandItself", "serve", "serve"},
        TypoCase{"TwoSlipsInAShortWord", "rede", std::nullopt},
        TypoCase{"ThreeSlipsInALongWord", "doctorrrr", std::nullopt},
        TypoCase{"FarFromAll", "xyzzy", std::nullopt},
        TypoCase{"Empty", "", std::nullopt}),
    [](const auto& testCase) { return testCase.param.name; });

// Long options are matched with their dashes: "--stopbits" lacks one character of "--stop-bits",
// while "--speed" is near none of them.
TEST(DidYouMeanOptions, NamesTheLongOptionMeant) {
    const std::vector<std::string> options = {"--port", "--baud", "--data-bits", "--parity", "--stop-bits", "--timeout"};
    EXPECT_EQ(ClosestName("--prot", options), "--port");
    EXPECT_EQ(ClosestName("--paritty", options), "--parity");
    EXPECT_EQ(ClosestName("--stopbits", options), "--stop-bits");
    EXPECT_EQ(ClosestName("--speed", options), std::nullopt);
}

// kesmzn with read and poll, as the program builds them (the port options shared), and check, without a port.
struct SmallProgram {
    CLI::App app{"test"};
    // Each subcommand binds its own PortOptions, so read and poll each get their own copy of the
    // shared port options.
    PortOptions readPort;
    PortOptions pollPort;
    std::vector<std::string> addresses;
    unsigned count = 0;

    SmallProgram() {
        app.name("kesmzn");
        app.set_version_flag("--version", "kesmzn test");
        CLI::App* read = app.add_subcommand("read", "read");
        read->add_option("address", addresses);
        AddPortOptions(*read, readPort);
        CLI::App* poll = app.add_subcommand("poll", "poll");
        // The AtLeast(1) check is what makes the wording in the Bounds test.
        poll->add_option("-c,--count", count)->check(AtLeast(1));
        AddPortOptions(*poll, pollPort);
        // check is built without AddPortOptions: it is the command that "takes no port" in the
        // refusals below.
        CLI::App* check = app.add_subcommand("check", "check");
        check->add_option("address", addresses);
    }

    // words is taken by value so that argv[0] can be put in front without touching the caller's
    // vector.
    ArrangedLine Arrange(std::vector<std::string> words) {
        words.insert(words.begin(), "kesmzn");
        return ArrangeCommandLine(app, words);
    }
};

// An empty error means success is expected; arranged is then the expected line, and it is unused
// otherwise.
struct ArrangeCase {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> arranged;  // without argv[0]
    std::string error;
};

class Arrangement : public ::testing::TestWithParam<ArrangeCase> {};

TEST_P(Arrangement, MovesOptionsAfterTheCommandOrRefuses) {
    const ArrangeCase& c = GetParam();
    SmallProgram program;
    const ArrangedLine line = program.Arrange(c.words);
    EXPECT_EQ(line.error, c.error);
    if (!c.error.empty()) return;
    ASSERT_FALSE(line.words.empty());
    // Skips words[0], the program name put in front by Arrange.
    EXPECT_EQ(std::vector<std::string>(line.words.begin() + 1, line.words.end()), c.arranged);
}

// In these cases, options given before the command are moved after it, except the program's own
// --version. Nothing after "--" moves. Unknown commands and options are refused with a suggestion,
// or with a pointer to the list when nothing is near. A port option given to check is refused,
// wherever it stands.
INSTANTIATE_TEST_SUITE_P(
    Lines, Arrangement,
    ::testing::Values(
        ArrangeCase{"AlreadyInOrder", {"read", "007", "--port", "COM3"}, {"read", "007", "--port", "COM3"}, ""},
        ArrangeCase{"PortBeforeTheCommand", {"-p", "COM3", "read", "007"}, {"read", "-p", "COM3", "007"}, ""},
        ArrangeCase{"GluedValueBeforeTheCommand", {"--port=COM3", "read", "S01"}, {"read", "--port=COM3", "S01"}, ""},
        ArrangeCase{"TheProgramsOwnOptionStaysInFront", {"--version", "read"}, {"--version", "read"}, ""},
        ArrangeCase{"AfterDoubleDashNothingMoves", {"read", "--", "-p"}, {"read", "--", "-p"}, ""},
        ArrangeCase{"MistypedCommand", {"raed", "007"}, {}, "kesmzn: unknown command raed: did you mean read?"},
        ArrangeCase{"UnknownCommandFarFromAll", {"xyzzy"}, {}, "kesmzn: unknown command xyzzy (the commands: read, poll, check)"},
        ArrangeCase{"PortToACommandWithoutOne", {"check", "S3", "-p", "COM3"}, {}, "kesmzn check: unknown option -p: check takes no port"},
        ArrangeCase{"LongPortToACommandWithoutOne", {"--port", "COM3", "check", "S3"}, {},
                    "kesmzn check: unknown option --port: check takes no port"},
        ArrangeCase{"MistypedOption", {"read", "007", "--prot", "COM3"}, {},
                    "kesmzn read: unknown option --prot: did you mean --port?"},
        ArrangeCase{"MistypedOptionBeforeTheCommand", {"--prot", "read", "007"}, {},
                    "kesmzn read: unknown option --prot: did you mean --port?"},
        ArrangeCase{"UnknownOptionFarFromAll", {"poll", "--zzzzzz"}, {},
                    "kesmzn poll: unknown option --zzzzzz (kesmzn poll --help lists its options)"}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(Bounds, SayTheLimitInWords) {
    SmallProgram program;
    // Arranging does not check values, so "--count 0" passes here; it is refused only when CLI11
    // parses.
    const ArrangedLine line = program.Arrange({"poll", "--count", "0"});
    ASSERT_EQ(line.error, "");
    // CLI11's vector form of parse takes the arguments in reverse order; the range stops at rend()
    // - 1, so argv[0] is left out.
    std::vector<std::string> reversed(line.words.rbegin(), line.words.rend() - 1);
    try {
        program.app.parse(reversed);
        // Reached only if parse accepted the count.
        FAIL() << "--count 0 was taken";
    } catch (const CLI::ParseError& error) {
        EXPECT_EQ(ParseErrorText(program.app, error),
                  "kesmzn poll: --count: must be at least 1, not 0 (kesmzn poll --help says more)");
    }
}

}  // namespace
}  // namespace kesmzn::tool
