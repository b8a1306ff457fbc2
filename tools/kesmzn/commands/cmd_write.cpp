// kesmzn write: set a mode or a zone.
#include <cstdio>

#include "cli/command_line.h"
#include "commands/commands.h"
#include "session/connection.h"
#include "session/no_answer.h"
#include "session/panel_io.h"
#include "session/signals.h"
#include "text/address_text.h"
#include "text/exit_status.h"

namespace kesmzn::tool {
namespace {

// Said when a signal ends the write: its frames may have gone out, so the user is told how to look.
std::string InterruptedWriteText(const WriteOptions& options, const Tag& tag, int value) {
    std::string read = "kesmzn read " + options.address;
    if (options.mode) read += " --mode " + std::to_string(*options.mode);
    if (!options.port.portName.empty()) read += " --port " + options.port.portName;
    if (options.port.baud) read += " --baud " + std::to_string(*options.port.baud);
    if (options.port.station != 1) read += " --station " + std::to_string(options.port.station);
    return "kesmzn: interrupted: the write of " + std::to_string(value) + " to " + TagLabel(tag) +
           " may have reached the panel; check with " + read + "\n";
}

}  // namespace

CLI::App* AddWriteCommand(CLI::App& app, WriteOptions& options) {
    auto* command = app.add_subcommand("write", "set a mode (one digit, 0 to 9) or a zone (state 1 or 2)");
    command->add_option("address", options.address, "S, S01..S19 (S1..S9 too), or a zone 001..999")->required();
    command->add_option("value", options.value, "the value to write")->required();
    command->add_option("--mode", options.mode, "the mode number for the address S")->check(Between(1, 19));
    AddPortOptions(*command, options.port);
    return command;
}

int RunWrite(const WriteOptions& options) {
    Connection connection;
    if (const int status = LoadForCommand(connection, options.port); status != kExitOk) return status;
    Tag tag;
    if (const int status = MakeTag(connection.driver, options.address, std::nullopt, options.mode, tag); status != kExitOk) {
        return status;
    }
    // The driver would cut a mode value to its first digit, and make ten silent attempts with a zone
    // state it cannot send: say so before anything goes out.
    if (const std::string reason = ExplainBadValue(tag, options.value); !reason.empty()) {
        PrintError("cannot write " + std::to_string(options.value) + " to " + TagLabel(tag) + ": " + reason);
        return kExitInvalidAddress;
    }
    if (const int status = OpenForCommand(connection, options.port, OpenMode{.progress = true, .sharing = true}); status != kExitOk) {
        CloseConnection(connection);
        return status;
    }
    FailureClues clues;
    const int value = static_cast<int>(options.value);
    int status = kExitOk;
    SayIfInterrupted(InterruptedWriteText(options, tag, value));
    const bool written = WriteTag(connection, tag, value, clues);
    SayIfInterrupted({});
    if (written) {
        std::printf("%s written\n", ValueText(tag, value).c_str());
    } else {
        status = ReportFailedRequest(connection, tag, clues, "write");
    }
    std::fflush(stdout);
    CloseConnection(connection);
    return status;
}

}  // namespace kesmzn::tool
