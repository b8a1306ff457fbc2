// A read or write that gets no answer: a zone the panel does not have, a wrong password and a dead line
// each come out as what the program found, not as one guess for all.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "text/exit_status.h"
#include "panel_on_link.h"

namespace kesmzn::tool::testing {
namespace {

TEST(ToolNoAnswer, SaysWhetherThePanelAnswersItsZoneCountAndWhereThePasswordComesFrom) {
    TestFolder folder;
    sim::PanelConfig config = PanelConfig(8);
    config.password = 1234;  // frames with another password go unanswered
    const auto panel = StartPanel(folder, config);
    const std::string where = "KESMZN01.int in " + folder.path().string();
    const struct {
        const char* label;
        std::optional<std::string> file;  // KESMZN01.int, none when absent
        std::vector<std::string> command;
        int status;
        std::vector<std::string> expected;  // each part must be in the one line
    } cases[] = {
        {"a zone beyond the panel's", "PASSWORD=1234\n", {"read", "020"}, kExitInvalidAddress,
         {"read 020 on port PANEL (", "answers the mode query (S01 = 11)", "it reports 8 zones, so it has no zone 020"}},
        {"a write to it", "PASSWORD=1234\n", {"write", "009", "2"}, kExitInvalidAddress, {"write 009 on port PANEL (", "no zone 009"}},
        {"a zone it has, password wrong", "PASSWORD=99\n", {"read", "003"}, kExitNoAnswer,
         {"nor to the mode query S01", "the panel answers nothing", where + " was read; it gives a password of 2 digits"}},
        {"no password file", std::nullopt, {"read", "003"}, kExitNoAnswer,
         {"no " + where + " (the current folder", "sends password 0"}},
        {"a password line the driver refuses", "PASSWORD=X\n", {"read", "S02"}, kExitNoAnswer,
         {"read S02 on port PANEL", "refused a line of it: Bad password line - PASSWORD=X"}},
    };
    for (const auto& each : cases) {
        std::filesystem::remove(folder.path() / "KESMZN01.int");
        if (each.file) std::ofstream(folder.path() / "KESMZN01.int") << *each.file;
        std::vector<std::string> arguments = each.command;
        arguments.insert(arguments.end(), {"--port", "PANEL"});
        const Result result = RunProgram(Kesmzn(arguments), folder.Env(), folder.path());
        EXPECT_EQ(result.status, each.status) << each.label << ": " << result.err;
        EXPECT_EQ(result.out, "") << each.label;
        // The refused line is also shown as the port opens; the failure is one line of its own.
        const auto lines = Lines(result.err);
        ASSERT_FALSE(lines.empty()) << each.label;
        for (const std::string& part : each.expected) {
            EXPECT_NE(lines.back().find(part), std::string::npos) << each.label << ": " << part << "\n" << result.err;
        }
        // Output people paste into tickets never shows the password. The test's folder and the
        // panel's device are named in it and may hold those digits by chance: they are left out.
        std::string shown = std::regex_replace(result.err, std::regex("/dev/pts/[0-9]+"), "/dev/pts/N");
        for (std::size_t at = shown.find(folder.path().string()); at != std::string::npos; at = shown.find(folder.path().string())) {
            shown.replace(at, folder.path().string().size(), "FOLDER");
        }
        for (const char* secret : {"1234", "99"}) EXPECT_EQ(shown.find(secret), std::string::npos) << each.label << ": " << shown;
    }
    EXPECT_EQ(panel->ZoneState(8), 1) << "nothing was written";
}

TEST(ToolNoAnswer, ALineOfThePasswordFileTheDriverRefusesIsShownWithoutTrace) {
    TestFolder folder;
    const auto panel = StartPanel(folder);  // any password
    std::ofstream(folder.path() / "KESMZN01.int") << "PASSWORD=\nCRC=NO\n";
    const Result result = RunProgram(Kesmzn({"read", "007", "--port", "PANEL"}), folder.Env(), folder.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "007 = 1\n");
    EXPECT_EQ(LineCount(result.err), 1u) << result.err;
    for (const char* part : {"KESMZN01.int in ", "refused a line of it: Bad password line - PASSWORD", "sends password 0"}) {
        EXPECT_NE(result.err.find(part), std::string::npos) << part << "\n" << result.err;
    }

    // doctor says the same among its findings.
    const Result doctor = RunProgram(Kesmzn({"doctor", "--port", "PANEL"}), folder.Env(), folder.path());
    EXPECT_EQ(doctor.status, 0) << doctor.out << doctor.err;
    EXPECT_NE(doctor.out.find("  WARN  password     KESMZN01.int in "), std::string::npos) << doctor.out;
    EXPECT_NE(doctor.out.find("see WARN above"), std::string::npos) << doctor.out;
}

}  // namespace
}  // namespace kesmzn::tool::testing
