// kesmzn read: modes and zones, one line each, or every zone as a block.
#include <cstdio>

#include "cli/command_line.h"
#include "commands/commands.h"
#include "session/connection.h"
#include "session/no_answer.h"
#include "session/panel_io.h"
#include "text/address_text.h"
#include "text/exit_status.h"

namespace kesmzn::tool {
namespace {

// --block alone stands for "as many as the panel has", kept as 0; a count given must be 1 or more.
constexpr const char* kPanelsCount = "panel";
CLI::Validator BlockCount() {
    const CLI::Validator atLeastOne = AtLeast(1);
    return CLI::Validator(
        [atLeastOne](std::string& input) -> std::string {
            if (input == kPanelsCount) {
                input = "0";
                return {};
            }
            std::string copy = input;
            return atLeastOne(copy);
        },
        "N");
}

void PrintOutcome(const Connection& connection, const Tag& tag, const ReadOutcome& outcome, bool json) {
    if (json) {
        std::puts(ReadJson(connection, tag, outcome).c_str());
    } else if (tag.blockSize > 0) {
        std::fputs(BlockTable(outcome.values).c_str(), stdout);
    } else {
        std::puts(ValueText(tag, outcome.value).c_str());
    }
    std::fflush(stdout);
}

// The panel answered nothing, not even the mode query: the addresses left would each wait their ten
// attempts in vain. They are named in one line, and with --json each still has its line.
void ReportUntried(const Connection& connection, const std::vector<Tag>& untried, bool json) {
    const std::string reason = "not tried: the panel on port " + PortLabel(connection) +
                               " answers nothing (--keep-going tries each address)";
    std::string labels;
    for (const Tag& tag : untried) labels += (labels.empty() ? "" : ", ") + TagLabel(tag);
    PrintError("read " + labels + ": " + reason);
    if (!json) return;
    for (const Tag& tag : untried) std::puts(ReadJson(connection, tag, ReadOutcome{}, reason).c_str());
    std::fflush(stdout);
}

}  // namespace

CLI::App* AddReadCommand(CLI::App& app, ReadOptions& options) {
    auto* command = app.add_subcommand("read", "read modes (S01..S19, or S with --mode N) and zones (001..999), one "
                                               "line each, or with 001 --block every zone");
    command->add_option("address", options.addresses, "S, S01..S19 (S1..S9 too), or a zone 001..999; several are read in turn")
        ->required();
    command->add_option("--block", options.block, "read N zones from 001 at once; without N, as many as the panel has")
        ->expected(0, 1)
        ->default_str(kPanelsCount)
        ->transform(BlockCount())
        ->option_text("[N]");
    command->add_option("--mode", options.mode, "the mode number for the address S")->check(Between(1, 19));
    command->add_flag("-j,--json", options.json, "one JSON object per address instead of text");
    command->add_flag("--keep-going", options.keepGoing,
                      "try every address even when the panel has answered nothing at all (by default the rest are "
                      "reported untried: each would only wait its ten attempts)");
    AddPortOptions(*command, options.port);
    return command;
}

int RunRead(const ReadOptions& options) {
    if (options.block && options.addresses.size() > 1) {
        PrintError("read: --block reads every zone from one address: give 001 alone");
        return kExitUsage;
    }
    const bool countUnknown = options.block && *options.block == 0;
    Connection connection;
    if (const int status = LoadForCommand(connection, options.port); status != kExitOk) return status;
    // Every address is checked before the port opens: a typing error costs no exchange.
    std::vector<Tag> tags(options.addresses.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const std::optional<int> checkedBlock = countUnknown ? std::optional(kZoneCountGuess) : options.block;
        if (const int status = MakeTag(connection.driver, options.addresses[i], checkedBlock, options.mode, tags[i]);
            status != kExitOk) {
            return status;
        }
    }
    if (const int status = NamePortForCommand(connection, options.port, false); status != kExitOk) {
        CloseConnection(connection);
        return status;
    }
    SayPortOrigin(connection, options.port);
    if (const int status = OpenForCommand(connection, options.port, OpenMode{.progress = true, .sharing = true}); status != kExitOk) {
        CloseConnection(connection);
        return status;
    }
    int status = kExitOk;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        Tag& tag = tags[i];
        const ReadOutcome outcome = countUnknown ? ReadEveryZone(connection, tag, kZoneCountGuess) : ReadTag(connection, tag);
        if (outcome.ok) {
            PrintOutcome(connection, tag, outcome, options.json);
            continue;
        }
        // The other addresses are still read: one missing zone hides nothing else. With --json the
        // failed address is a line of its own too, so that a reader of the output sees every address.
        const FailedRequest failed = ExplainFailedRequest(connection, tag, outcome.clues, "read");
        PrintError(failed.text);
        if (options.json) {
            std::puts(ReadJson(connection, tag, outcome, failed.text).c_str());
            std::fflush(stdout);
        }
        if (status == kExitOk) status = failed.status;
        if (failed.panelSilent && !options.keepGoing && i + 1 < tags.size()) {
            ReportUntried(connection, std::vector<Tag>(tags.begin() + static_cast<std::ptrdiff_t>(i) + 1, tags.end()),
                          options.json);
            break;
        }
    }
    CloseConnection(connection);
    return status;
}

}  // namespace kesmzn::tool
