// kesmzn serve's settings from its command line and its configuration file together: the command line
// wins, option by option, and every value of the file passes the option's own checks, so that a file
// accepts what the command line accepts and refuses it in the same words, with the file's line.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"

namespace kesmzn::tool {

struct ServeSettings {
    ServeOptions options;  // the command line's with the file's for the options it did not give
    std::optional<std::string> filePassword;  // the file's mqtt.password, where the command line names no password file
    // Each key's value as set (empty: left at its default): what a reload compares.
    std::map<std::string, std::vector<std::string>> values;
    std::vector<std::string> errors;  // "FILE:LINE: key '...' ..." each; empty when the settings hold
};

// Reads commandLine.config (which must name a file) over the options the command line gave
// (commandLine.given).
ServeSettings LoadServeSettings(const ServeOptions& commandLine);

// The options as the command line gave them: their names and values, for LoadServeSettings.
std::vector<std::pair<std::string, std::vector<std::string>>> GivenOptions(const CLI::App& command);

}  // namespace kesmzn::tool
