// kesmzn check: what the driver makes of an address (requests 3 and 4).
#include <cstdio>

#include "commands/commands.h"
#include "session/connection.h"
#include "text/address_text.h"
#include "text/exit_status.h"
#include "text/json.h"

namespace kesmzn::tool {

// Registers the check subcommand; CLI11 writes the parsed values into options by reference, so
// options must outlive parsing and be read only after it.
CLI::App* AddCheckCommand(CLI::App& app, CheckOptions& options) {
    auto* command = app.add_subcommand("check", "the kind and number the driver gives an address, or why it refuses it");
    // required() makes CLI11 refuse a command line without an address, so RunCheck always has one
    // to look at.
    command->add_option("address", options.address, "S, S01..S19 (S1..S9 too), or a zone 001..999")->required();
    // --block stays unset when not given; RunCheck tests it as an optional and prints "block of N"
    // only when it holds a value.
    command->add_option("--block", options.block, "check it as a block tag of N values (request 4)")->type_name("N");
    command->add_flag("-j,--json", options.json, "one JSON object instead of text");
    return command;
}

// Loads only the driver and asks it about the address; no port is opened. Exits with kExitFailure
// when the driver cannot be loaded, kExitInvalidAddress when the address is refused here, kExitOk
// otherwise.
int RunCheck(const CheckOptions& options) {
    std::string error;
    const auto driver = LoadDriver(error);
    if (!driver) {
        PrintError(error);
        return kExitFailure;
    }
    // The driver is asked about its own spelling of the address, while the user's spelling is kept
    // for every message.
    const std::string driverAddress = DriverAddress(options.address);
    AddressCheck check = CheckAddress(*driver, driverAddress, options.block);
    std::string reason;
    // When the driver refuses, the cause comes from the address text and block size; an empty
    // cause falls back to a generic sentence, so an invalid address always has a reason.
    if (!check.valid) {
        reason = ExplainRejection(options.address, options.block);
        if (reason.empty()) reason = "the driver refuses it";
    } else if (reason = ExplainNoSuchZone(check.kind, check.number); !reason.empty()) {
        check.valid = false;  // the commands that take a zone refuse it before the port opens
    }
    if (options.json) {
        JsonObject object;
        object.Add("address", options.address).Add("driverAddress", driverAddress);
        if (options.block) object.Add("block", *options.block);
        else object.AddNull("block");
        object.AddBool("valid", check.valid);
        // A negative kind means the driver gave none, so kind and kindName are written as null
        // rather than as a number.
        if (check.kind >= 0) object.Add("kind", check.kind).Add("kindName", KindName(check.kind));
        else object.AddNull("kind");
        // S alone leaves the number to the host: the driver sets none.
        if (check.kind > kKindModeOfTag) object.Add("number", check.number);
        else object.AddNull("number");
        // reason is written only for an invalid address, so a valid result has no reason field.
        if (!check.valid) object.Add("reason", reason);
        std::puts(object.Done().c_str());
    } else if (check.valid) {
        // The driver's spelling is shown in parentheses only when it differs from what was typed.
        const std::string asGiven = driverAddress == options.address ? options.address
                                                                     : options.address + " (" + driverAddress + " for the driver)";
        std::string text = asGiven + (options.block ? " (block of " + std::to_string(*options.block) + ")" : "") +
                           ": valid, kind " + std::to_string(check.kind) + " (" + KindName(check.kind) + ")";
        // A mode-of-tag address has no number of its own, matching the null number in the JSON
        // form.
        if (check.kind == kKindModeOfTag) {
            text += ": reads and writes use the mode number the host keeps for the tag (--mode N here)";
        } else {
            text += ", number " + std::to_string(check.number);
        }
        std::puts(text.c_str());
    } else {
        // The invalid line shows the address as typed, not the driver's spelling.
        std::printf("%s%s: invalid: %s\n", options.address.c_str(),
                    options.block ? (" (block of " + std::to_string(*options.block) + ")").c_str() : "", reason.c_str());
    }
    return check.valid ? kExitOk : kExitInvalidAddress;
}

}  // namespace kesmzn::tool
