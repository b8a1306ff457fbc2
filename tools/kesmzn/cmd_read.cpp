// kesmzn read: one mode, one zone, or every zone as a block.
#include <cstdio>

#include "address_text.h"
#include "commands.h"
#include "connection.h"
#include "exit_status.h"
#include "no_answer.h"
#include "tag_io.h"

namespace kesmzn::tool {

CLI::App* AddReadCommand(CLI::App& app, ReadOptions& options) {
    auto* command = app.add_subcommand("read", "read a mode (S01..S19, or S with --mode N), a zone (001..999), or with "
                                               "001 --block N every zone");
    command->add_option("address", options.address, "S, S01..S19 (S1..S9 too), or a zone 000..999")->required();
    // A block size must be positive; the zones read are 001 through N.
    command->add_option("--block", options.block, "read N zones from 001 at once (the panel's zone count)")
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    // The bounds match poll's --mode, but the message comes from CLI11's own Range check.
    command->add_option("--mode", options.mode, "the mode number for the address S")->check(CLI::Range(1, 19));
    command->add_flag("--json", options.json, "one JSON object instead of text");
    AddPortOptions(*command, options.port);
    return command;
}

int RunRead(const ReadOptions& options) {
    Connection connection;
    if (const int status = LoadForCommand(connection, options.port); status != kExitOk) return status;
    Tag tag;
    // The address and any block size become a tag before the port is opened, so a bad address
    // stops before the port is touched.
    if (const int status = MakeTag(connection.driver, options.address, options.block, options.mode, tag); status != kExitOk) {
        return status;
    }
    if (const int status = OpenForCommand(connection, options.port, OpenMode{}); status != kExitOk) {
        CloseConnection(connection);
        return status;
    }
    const ReadOutcome outcome = ReadTag(connection, tag);
    int status = kExitOk;
    // A failed read is reported first. Otherwise the output is JSON if asked for, a table for a
    // block tag, or a single value.
    if (!outcome.ok) {
        status = ReportFailedRequest(connection, tag, outcome.clues, "read");
    } else if (options.json) {
        std::puts(ReadJson(connection, tag, outcome).c_str());
    } else if (tag.blockSize > 0) {
        std::fputs(BlockTable(outcome.values).c_str(), stdout);
    } else {
        std::puts(ValueText(tag, outcome.value).c_str());
    }
    std::fflush(stdout);
    // The port is closed on every path after a successful open, failed read included.
    CloseConnection(connection);
    return status;
}

}  // namespace kesmzn::tool
