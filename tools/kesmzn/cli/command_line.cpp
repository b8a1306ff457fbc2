/*
 * Prepares the raw argument words before CLI11 parses them, and shapes CLI11's own messages.
 * ArrangeCommandLine scans the words up to the first one that is not an option. It keeps the
 * program's own options in front and moves every other option, with the value ValuesTaken says it
 * takes, to just after the command. CheckOptionWords then checks those words against the chosen
 * command and suggests a name through ClosestName, which accepts a prefix or an
 * optimal-string-alignment distance of one or two. ParseErrorText adds the program and command
 * name to a parse error, and AtLeast and Between give validators that state their bounds in words.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace kesmzn::tool {
namespace {

std::vector<const CLI::App*> Commands(const CLI::App& app) {
    // A filter that accepts every subcommand returns all registered commands. The no-argument form
    // used in ParseErrorText returns only the ones a parse selected.
    return app.get_subcommands([](const CLI::App*) { return true; });
}

const CLI::App* FindCommand(const CLI::App& app, const std::string& name) {
    for (const CLI::App* command : Commands(app)) {
        if (command->get_name() == name) return command;
    }
    return nullptr;
}

// strtod reads only a prefix, so the word counts as a number only when all of it was consumed.
// "-5" and "1e3" pass, "-5x" does not. The empty check is needed because, for "", end equals the
// start, which is also the end.
bool IsNumber(const std::string& word) {
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    return !word.empty() && end == word.c_str() + word.size();
}

// A negative number such as "-5" is a value, not an option, so it is never refused as an unknown
// option. A lone "-" and the separator "--" are not options either.
bool IsOption(const std::string& word) { return word.size() > 1 && word[0] == '-' && word != "--" && !IsNumber(word); }

// "--port=COM3" names --port.
std::string OptionName(const std::string& word) { return word.substr(0, word.find('=')); }

const CLI::Option* FindOption(const CLI::App& command, const std::string& name) {
    return command.get_option_no_throw(name);
}

// How many of the following words an option takes from the line: a value unless it came with "=" or
// glued to a short name; an optional value (read --block) only when the next word is a number.
std::size_t ValuesTaken(const CLI::Option* option, const std::string& word, const std::string* next) {
    // An unknown option, a flag, or an option that expects nothing takes no following word.
    if (option == nullptr || option->get_type_size_max() == 0 || option->get_expected_max() == 0) return 0;
    if (word.find('=') != std::string::npos) return 0;
    // A short name with its value glued on (more than two characters, second not '-') has nothing
    // left to take.
    if (word.size() > 2 && word[1] != '-') return 0;  // -p/dev/ttyS0
    if (next == nullptr) return 0;
    // An optional value is taken only if it looks like a number: "--block 20" takes 20, while
    // "--block --json" takes nothing.
    if (option->get_expected_min() == 0) return IsNumber(*next) ? 1 : 0;
    return 1;
}

const CLI::Option* FindInAnyCommand(const CLI::App& app, const std::string& name) {
    for (const CLI::App* command : Commands(app)) {
        if (const CLI::Option* option = FindOption(*command, name)) return option;
    }
    return nullptr;
}

std::vector<std::string> CommandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : Commands(app)) names.push_back(command->get_name());
    return names;
}

std::vector<std::string> LongOptionNames(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
    return names;
}

std::string Join(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The words after the command: an option it does not have is refused here, with the one meant.
std::string CheckOptionWords(const CLI::App& command, const std::vector<std::string>& words, std::size_t from) {
    if (command.get_allow_extras()) return {};  // a command that takes any words (serve in a build without it)
    for (std::size_t i = from; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Everything after "--" is positional, so nothing there is checked as an option.
        if (word == "--") break;
        if (!IsOption(word)) continue;
        const std::string name = OptionName(word);
        const CLI::Option* option = FindOption(command, name);
        // -h and --help are let through even though the lookup does not find them on the command.
        if (option == nullptr && name != "-h" && name != "--help") {
            const std::string start = "kesmzn " + command.get_name() + ": unknown option " + name;
            // A command without a port (info, check, ports, sim) is told apart from a typing error.
            if (name == "-p" || name == "--port") return start + ": " + command.get_name() + " takes no port";
            // For example "--baut" is one edit from "--baud", and "--bl" is a prefix of "--block".
            if (const auto meant = ClosestName(name, LongOptionNames(command))) return start + ": did you mean " + *meant + "?";
            return start + " (kesmzn " + command.get_name() + " --help lists its options)";
        }
        // Skipping the option's value keeps a value that starts with '-' from being judged as an
        // option itself.
        const std::string* next = i + 1 < words.size() ? &words[i + 1] : nullptr;
        i += ValuesTaken(option, word, next);
    }
    return {};
}

// Optimal string alignment distance: a swap of two neighbours counts as one edit, as in "raed".
std::size_t EditDistance(const std::string& a, const std::string& b) {
    // d[i][j] holds the distance between the first i characters of a and the first j of b. The
    // first row and column count pure insertions and deletions. For "raed" against "read", the
    // swap check gives 1 where plain edits would give 2.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// from_chars takes a leading '-' but no '+' or spaces. It refuses trailing text such as "12x" and
// values beyond long, whose error is result_out_of_range.
std::optional<long> WholeNumber(const std::string& text) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> ClosestName(const std::string& typed, const std::vector<std::string>& candidates) {
    // An empty word would be a prefix of every candidate.
    if (typed.empty()) return std::nullopt;
    std::optional<std::string> best;
    std::size_t bestDistance = 0;
    // Short names tolerate one slip, longer ones two.
    const std::size_t allowed = typed.size() <= 4 ? 1 : 2;
    for (const std::string& candidate : candidates) {
        // A candidate that starts with the typed text counts as distance 0, so "--bl" finds
        // "--block" however long the rest is.
        const std::size_t distance = candidate.rfind(typed, 0) == 0 ? 0 : EditDistance(typed, candidate);
        // Only a strictly smaller distance replaces the best, so on a tie the earlier candidate
        // wins. "raed" (4 characters, one edit allowed) is 1 from "read" and is suggested.
        if (distance <= allowed && (!best || distance < bestDistance)) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

ArrangedLine ArrangeCommandLine(const CLI::App& app, const std::vector<std::string>& words) {
    ArrangedLine arranged;
    // With no words at all the result is empty and carries no error.
    if (words.empty()) return arranged;
    std::vector<std::string> front;  // the program's own options, and everything when no command comes
    std::vector<std::string> moved;  // the command's options given before it
    // Scanning starts at 1 because words[0] is the program's own name.
    std::size_t at = 1;
    const CLI::App* command = nullptr;
    for (; at < words.size(); ++at) {
        const std::string& word = words[at];
        if (word == "--") break;
        // The first word that is not an option is taken as the command. A word matching no command
        // ends the scan with an error and a suggestion or the full list.
        if (!IsOption(word)) {
            command = FindCommand(app, word);
            if (command == nullptr) {
                arranged.error = "kesmzn: unknown command " + word;
                if (const auto meant = ClosestName(word, CommandNames(app))) arranged.error += ": did you mean " + *meant + "?";
                else arranged.error += " (the commands: " + Join(CommandNames(app)) + ")";
            }
            break;
        }
        const std::string name = OptionName(word);
        // An option the program itself owns stays in front of the command, in its original order.
        if (app.get_option_no_throw(name) != nullptr) {
            front.push_back(word);
            continue;
        }
        // Any other option is moved, whether or not the chosen command has it. The first command
        // that does have it decides whether a value goes along, and CheckOptionWords later refuses
        // it if the chosen command lacks it.
        const CLI::Option* option = FindInAnyCommand(app, name);
        const std::string* next = at + 1 < words.size() ? &words[at + 1] : nullptr;
        moved.push_back(word);
        // The value moves together with its option: "kesmzn --port COM3 read 001" becomes "kesmzn
        // read --port COM3 001".
        if (ValuesTaken(option, word, next) == 1) moved.push_back(words[++at]);
    }
    if (!arranged.error.empty()) return arranged;
    arranged.words.push_back(words[0]);
    arranged.words.insert(arranged.words.end(), front.begin(), front.end());
    if (command == nullptr) {
        // No command: the parser says what is missing; options meant for one are left where they were.
        arranged.words.insert(arranged.words.end(), moved.begin(), moved.end());
        // at points at "--" or past the end here, so those remaining words follow unchanged.
        arranged.words.insert(arranged.words.end(), words.begin() + static_cast<std::ptrdiff_t>(at), words.end());
        return arranged;
    }
    arranged.words.push_back(words[at]);
    arranged.words.insert(arranged.words.end(), moved.begin(), moved.end());
    arranged.words.insert(arranged.words.end(), words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.end());
    // Checking starts after argv[0], the front options and the command, so the moved options are
    // checked together with those typed after the command.
    arranged.error = CheckOptionWords(*command, arranged.words, 1 + front.size() + 1);
    return arranged;
}

std::string ParseErrorText(const CLI::App& app, const CLI::ParseError& error) {
    std::string prefix = "kesmzn";
    std::string help = "kesmzn --help";
    // Only the command the parse selected is named in the prefix and the help pointer.
    const auto selected = app.get_subcommands();
    if (!selected.empty()) {
        prefix += " " + selected.front()->get_name();
        help = "kesmzn " + selected.front()->get_name() + " --help";
    }
    std::string text = error.what();
    // A RequiredError while no command was selected is reported as a missing command, listing all
    // command names.
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && selected.empty()) {
        text = "a command is needed: " + Join(CommandNames(app));
    }
    return prefix + ": " + text + " (" + help + " says more)";
}

// A validator accepts when it returns an empty string. The second argument, such as ">=1", is the
// text help shows for the option.
CLI::Validator AtLeast(long minimum) {
    return CLI::Validator(
        [minimum](std::string& input) -> std::string {
            const auto value = WholeNumber(input);
            if (!value) return "needs a whole number, not " + input;
            if (*value < minimum) return "must be at least " + std::to_string(minimum) + ", not " + input;
            return {};
        },
        ">=" + std::to_string(minimum));
}

// Both bounds are inclusive: Between(10, 600000) accepts 10 and 600000, and help shows
// "10..600000".
CLI::Validator Between(long minimum, long maximum) {
    return CLI::Validator(
        [minimum, maximum](std::string& input) -> std::string {
            const auto value = WholeNumber(input);
            if (!value) return "needs a whole number, not " + input;
            if (*value < minimum || *value > maximum) {
                return "must be from " + std::to_string(minimum) + " to " + std::to_string(maximum) + ", not " + input;
            }
            return {};
        },
        std::to_string(minimum) + ".." + std::to_string(maximum));
}

}  // namespace kesmzn::tool
