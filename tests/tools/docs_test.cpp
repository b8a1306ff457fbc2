// The manual page and the bash completion that the build puts beside the program: each names every
// command and every option that the program's own --help lists, so neither falls behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "panel_on_link.h"

namespace kesmzn::tool::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kBuilt = fs::path(KESMZN_TOOL_PATH).parent_path();

// The commands listed by kesmzn --help.
std::vector<std::string> Commands() {
    const Result help = RunProgram(Kesmzn({"--help"}));
    std::vector<std::string> commands;
    bool listed = false;
    for (const std::string& line : Lines(help.out)) {
        if (line == "Subcommands:") listed = true;
        else if (listed && line.empty()) break;
        else if (listed) commands.push_back(Words(line).front());
    }
    return commands;
}

// The options (long and short) that a program's --help lists (its whole command line given).
std::set<std::string> ListedOptions(const std::vector<std::string>& helpCommand) {
    const Result help = RunProgram(helpCommand);
    std::set<std::string> options;
    static const std::regex kName("(?:^|,)(--?[a-z0-9][a-z0-9-]*)");
    for (const std::string& line : Lines(help.out)) {
        if (line.rfind("  -", 0) != 0) continue;
        const std::string names = Words(line).front();
        for (std::sregex_iterator it(names.begin(), names.end(), kName), end; it != end; ++it) options.insert((*it)[1]);
    }
    return options;
}

// The options that kesmzn COMMAND --help lists.
std::set<std::string> Options(const std::string& command) { return ListedOptions(Kesmzn({command, "--help"})); }

// A manual page as man formats it, hyphens plain; groff's warnings fail the test.
std::string FormattedPage(const fs::path& page) {
    const Result man = RunProgram({"/usr/bin/man", "--warnings", "-P", "cat", "-l", page.string()},
                                  {{"MANWIDTH", "200"}, {"LC_ALL", "C.UTF-8"}, {"MAN_KEEP_FORMATTING", std::nullopt}});
    EXPECT_EQ(man.status, 0) << man.err;
    EXPECT_EQ(man.err, "") << "groff's warnings in " << page;
    // Hyphens come out as U+2010 where groff may break a line; compare with plain ones.
    return std::regex_replace(man.out, std::regex("\xE2\x80\x90|\xE2\x88\x92"), "-");
}

bool NamesOption(const std::string& text, const std::string& option) {
    return std::regex_search(text, std::regex("(^|[^-a-z])" + option + "([^-a-z]|$)"));
}

TEST(ToolDocs, TheManualPageFormatsCleanlyAndNamesEveryCommandAndOption) {
    const fs::path page = kBuilt / "kesmzn.1";
    ASSERT_TRUE(fs::exists(page)) << page;
    const std::string text = FormattedPage(page);
    const auto commands = Commands();
    ASSERT_GE(commands.size(), 10u);
    for (const std::string& command : commands) {
        EXPECT_NE(text.find(command), std::string::npos) << command;
        for (const std::string& option : Options(command)) {
            EXPECT_TRUE(NamesOption(text, option)) << command << " " << option;
        }
    }
    for (const char* section : {"EXIT STATUS", "ENVIRONMENT", "KESMZN_DEVICES", "NO_COLOR", "130"}) {
        EXPECT_NE(text.find(section), std::string::npos) << section;
    }
}

// kesmzn-panel's page, installed with the program: every option and every control command its --help
// lists.
TEST(ToolDocs, ThePanelsManualPageFormatsCleanlyAndNamesEveryOptionAndControlCommand) {
    const std::string text = FormattedPage(fs::path(KESMZN_SOURCE_DIR) / "sim" / "kesmzn-panel.1");
    const std::set<std::string> options = ListedOptions({KESMZN_PANEL_PATH, "--help"});
    ASSERT_GE(options.size(), 15u);
    for (const std::string& option : options) EXPECT_TRUE(NamesOption(text, option)) << option;
    // The control commands: after --control, the help's lines "WORD [ARGUMENT ...]  what it does".
    const Result help = RunProgram({KESMZN_PANEL_PATH, "--help"});
    static const std::regex kControlCommand("^ +([a-z]+)(?: [A-Z\\[][^ ]*)* {2,}[a-z].*");
    std::size_t commands = 0;
    for (const std::string& line : Lines(help.out.substr(help.out.find("--control")))) {
        std::smatch match;
        if (!std::regex_match(line, match, kControlCommand) || line.find("--") != std::string::npos) continue;
        ++commands;
        EXPECT_TRUE(std::regex_search(text, std::regex("\\n *" + match[1].str() + "( |\\n)"))) << match[1];
    }
    EXPECT_GE(commands, 8u) << help.out;
}

// What the completion offers for the words typed so far (the last one being completed).
std::vector<std::string> Complete(const std::vector<std::string>& words, const Environment& environment = {}) {
    std::string array;
    for (const std::string& word : words) array += " '" + word + "'";
    const std::string script = "source '" + (kBuilt / "completions" / "kesmzn").string() + "'; COMP_WORDS=(kesmzn" + array +
                               "); COMP_CWORD=" + std::to_string(words.size()) + "; _kesmzn; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const Result result = RunProgram({"/bin/bash", "--norc", "-c", script}, environment);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> offered;
    for (const std::string& line : Lines(result.out)) {
        if (!line.empty()) offered.push_back(line);
    }
    return offered;
}

bool Offers(const std::vector<std::string>& offered, const std::string& word) {
    return std::find(offered.begin(), offered.end(), word) != offered.end();
}

TEST(ToolDocs, BashCompletionOffersEveryCommandAndEachCommandsOptions) {
    const auto commands = Commands();
    const auto first = Complete({""});
    for (const std::string& command : commands) EXPECT_TRUE(Offers(first, command)) << command;
    EXPECT_EQ(Complete({"ev"}), std::vector<std::string>{"events"});

    for (const std::string& command : commands) {
        const auto offered = Complete({command, "-"});
        for (const std::string& option : Options(command)) EXPECT_TRUE(Offers(offered, option)) << command << " " << option;
    }
    // Options before the command: the command after them still counts.
    EXPECT_TRUE(Offers(Complete({"-p", "COM3", "poll", "001", "--c"}), "--count"));
}

TEST(ToolDocs, BashCompletionOffersTheValuesOptionsTake) {
    TestFolder folder;
    fs::create_symlink("/dev/null", folder.devices() / "COM7");
    const auto ports = Complete({"read", "007", "--port", ""}, folder.Env());
    EXPECT_TRUE(Offers(ports, "COM7")) << "a name of KESMZN_DEVICES";
    EXPECT_TRUE(Offers(ports, "NUL"));
    EXPECT_EQ(Complete({"read", "007", "-p", "CO"}, folder.Env()), std::vector<std::string>{"COM7"});
    EXPECT_EQ(Complete({"read", "007", "--parity", "e"}), std::vector<std::string>{"even"});
}

}  // namespace
}  // namespace kesmzn::tool::testing
