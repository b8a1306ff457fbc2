// kesmzn write: set a mode or a zone.
#include <cstdio>

#include "cli/command_line.h"
#include "commands/commands.h"
#include "session/connection.h"
#include "session/driver_log.h"
#include "session/no_answer.h"
#include "session/panel_io.h"
#include "session/signals.h"
#include "text/address_text.h"
#include "text/exit_status.h"

namespace kesmzn::tool {
namespace {

// The read that shows what the panel holds after a write whose outcome is not known.
std::string ReadCommand(const WriteOptions& options) {
    std::string read = "kesmzn read " + options.address;
    if (options.mode) read += " --mode " + std::to_string(*options.mode);
    if (!options.port.portName.empty()) read += " --port " + options.port.portName;
    if (options.port.baud) read += " --baud " + std::to_string(*options.port.baud);
    if (options.port.station != 1) read += " --station " + std::to_string(options.port.station);
    return read;
}

// Said when a signal ends the write: its frames may have gone out, so the user is told how to look.
std::string InterruptedWriteText(const WriteOptions& options, const Tag& tag, int value) {
    return "kesmzn: interrupted: the write of " + std::to_string(value) + " to " + TagLabel(tag) +
           " may have reached the panel; check with " + ReadCommand(options) + "\n";
}

// The value read back once after a write that was not confirmed, said and kept in the --log audit.
void ReadBack(Connection& connection, const WriteOptions& options, const Tag& tag, int value) {
    const ReadOutcome read = ReadTag(connection, tag);
    std::string text;
    if (!read.ok) {
        text = "read back " + TagLabel(tag) + ": " + ShortFailure(connection, read.clues) + " either; " +
               ReadCommand(options) + " tells once the panel answers";
    } else if (read.value == value) {
        text = "read back: " + ValueText(tag, read.value) + ", the value written";
    } else {
        text = "read back: " + ValueText(tag, read.value) + ", not the " + std::to_string(value) + " written";
    }
    PrintError(text);
    LogAction(connection.log, WriteAuditText(connection, tag, value) + ": " + text);
}

// A write that failed. One whose frame went out may have been carried out all the same (only the
// acknowledgement lost): it is said to be unconfirmed, never unwritten, and when the line answers the
// value is read back once, so that the user sees what the panel holds.
int ReportFailedWrite(Connection& connection, const WriteOptions& options, const Tag& tag, int value,
                      const FailureClues& clues) {
    if (!FrameWentOut(clues)) return ReportFailedRequest(connection, tag, clues, "write");
    // The panel's lines came (replies without their acknowledgement): the line answers, and asking
    // it whether it answers would only cost the attempts of a silent line.
    const bool linesCame = clues.frameCame && !clues.cutShort;
    const FailedRequest failed =
        linesCame ? FailedRequest{{}, RequestHead(connection, tag, "write"),
                                  "no acknowledgement after ten attempts, though the panel's lines came", kExitNoAnswer, false}
                  : ExplainFailedRequest(connection, tag, clues, "write");
    if (failed.status == kExitInvalidAddress) {
        PrintError(failed.text);  // the panel has no such zone: nothing to carry out, nothing to read back
        return failed.status;
    }
    const std::string text = failed.head + UnwrittenVerdict(clues) + ": " + failed.reason;
    const bool lineAnswers = failed.status == kExitNoAnswer && !LineGarbled(clues) && (clues.frameCame || !failed.panelSilent);
    if (!lineAnswers) {
        PrintError(text + "; " + ReadCommand(options) + " shows what the panel holds once it answers");
        return failed.status;
    }
    PrintError(text);
    ReadBack(connection, options, tag, value);
    return failed.status;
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
    // A write refused before anything goes out is on record too: the audit shows it was asked for.
    const auto refuse = [&connection, &options](int status, const std::string& why) {
        PrintError(why);
        LogAction(connection.log, "write " + options.address + " = " + std::to_string(options.value) + " refused: " + why);
        return status;
    };
    Tag tag;
    std::string refusal;
    if (const int status = CheckTag(connection.driver, options.address, std::nullopt, options.mode, tag, refusal);
        status != kExitOk) {
        return refuse(status, refusal);
    }
    // The driver would cut a mode value to its first digit, and make ten silent attempts with a zone
    // state it cannot send: say so before anything goes out.
    if (const std::string reason = ExplainBadValue(tag, options.value); !reason.empty()) {
        return refuse(kExitInvalidAddress, "cannot write " + std::to_string(options.value) + " to " + TagLabel(tag) + ": " + reason);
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
    FailureClues clues;
    const int value = static_cast<int>(options.value);
    int status = kExitOk;
    SayIfInterrupted(InterruptedWriteText(options, tag, value));
    const bool written = WriteTag(connection, tag, value, clues);
    SayIfInterrupted({});
    if (written) {
        std::printf("%s written\n", ValueText(tag, value).c_str());
    } else {
        status = ReportFailedWrite(connection, options, tag, value, clues);
    }
    std::fflush(stdout);
    CloseConnection(connection);
    return status;
}

}  // namespace kesmzn::tool
