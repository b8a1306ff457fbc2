// The words of the command line before CLI11 parses them: options may stand before the command, a
// mistyped command or option gets a suggestion, and every parser message carries the program's name.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kesmzn::tool {

// The name among candidates closest to typed (a letter or two off, two letters swapped, or a prefix
// of it); nothing when none is close.
std::optional<std::string> ClosestName(const std::string& typed, const std::vector<std::string>& candidates);

struct ArrangedLine {
    std::vector<std::string> words;  // argv[0], then the command, then its options and arguments
    std::string error;               // a usage message when the line cannot be arranged
};

// Moves the options given before the command to after it, where the command's parser looks for them,
// and refuses an unknown command or option with a suggestion. The program's own options (--help,
// --version) stay in front.
ArrangedLine ArrangeCommandLine(const CLI::App& app, const std::vector<std::string>& words);

// The message for a parse error: "kesmzn: ..." or "kesmzn read: ...", with a pointer to --help.
std::string ParseErrorText(const CLI::App& app, const CLI::ParseError& error);

// Validators whose messages say the bounds in words, not as the limits of a machine type.
CLI::Validator AtLeast(long minimum);
CLI::Validator Between(long minimum, long maximum);

}  // namespace kesmzn::tool
