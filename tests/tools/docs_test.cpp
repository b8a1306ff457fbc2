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

// The options (long and short) that kesmzn COMMAND --help lists.
std::set<std::string> Options(const std::string& command) {
    const Result help = RunProgram(Kesmzn({command, "--help"}));
    std::set<std::string> options;
    static const std::regex kName("(?:^|,)(--?[a-z0-9][a-z0-9-]*)");
    for (const std::string& line : Lines(help.out)) {
        if (line.rfind("  -", 0) != 0) continue;
        const std::string names = Words(line).front();
        for (std::sregex_iterator it(names.begin(), names.end(), kName), end; it != end; ++it) options.insert((*it)[1]);
    }
    return options;
}

TEST(ToolDocs, TheManualPageFormatsCleanlyAndNamesEveryCommandAndOption) {
    const fs::path page = kBuilt / "kesmzn.1";
    ASSERT_TRUE(fs::exists(page)) << page;
    const Result man = RunProgram({"/usr/bin/man", "--warnings", "-P", "cat", "-l", page.string()},
                                  {{"MANWIDTH", "200"}, {"LC_ALL", "C.UTF-8"}, {"MAN_KEEP_FORMATTING", std::nullopt}});
    ASSERT_EQ(man.status, 0) << man.err;
    EXPECT_EQ(man.err, "") << "groff's warnings";
    // Hyphens come out as U+2010 where groff may break a line; compare with plain ones.
    std::string text = std::regex_replace(man.out, std::regex("\xE2\x80\x90|\xE2\x88\x92"), "-");
    const auto commands = Commands();
    ASSERT_GE(commands.size(), 10u);
    for (const std::string& command : commands) {
        EXPECT_NE(text.find(command), std::string::npos) << command;
        for (const std::string& option : Options(command)) {
            EXPECT_TRUE(std::regex_search(text, std::regex("(^|[^-a-z])" + option + "([^-a-z]|$)"))) << command << " " << option;
        }
    }
    for (const char* section : {"EXIT STATUS", "ENVIRONMENT", "KESMZN_DEVICES", "NO_COLOR", "130"}) {
        EXPECT_NE(text.find(section), std::string::npos) << section;
    }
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
