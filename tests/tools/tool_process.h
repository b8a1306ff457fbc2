// The kesmzn program (or any other) run as a user runs it, to its end or beside the test
// (support/child_process.h), and what its output says.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace kesmzn::tool::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program runs as any child of a test does (support/child_process.h).
using kesmzn::testing::ChildProcess;
using kesmzn::testing::Environment;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a command to its end.
inline Result RunProgram(const std::vector<std::string>& command, const Environment& environment = {},
                  const std::string& folder = {}, std::chrono::milliseconds timeout = 30s) {
    ChildProcess process(command, environment, folder);
    Result result;
    result.status = process.Finish(timeout);
    result.out = process.out();
    result.err = process.err();
    return result;
}

// The kesmzn program with arguments.
inline std::vector<std::string> Kesmzn(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), KESMZN_TOOL_PATH);
    return arguments;
}

inline std::size_t LineCount(const std::string& text) {
    std::size_t lines = 0;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
}

// The words of a line, split at blanks.
inline std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = text.find_first_not_of(' ');
    while (at != std::string::npos) {
        const std::size_t end = text.find(' ', at);
        words.push_back(text.substr(at, end - at));
        at = text.find_first_not_of(' ', end);
    }
    return words;
}

// Whether text has the shape of pattern, where '9' stands for any digit and '+' for + or -.
inline bool Shaped(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (pattern[i] == '9' ? (c < '0' || c > '9') : pattern[i] == '+' ? (c != '+' && c != '-') : c != pattern[i]) return false;
    }
    return true;
}

// The numbers of the statistics line "N reads sent, N answered, N failed ...": sent, answered, failed.
inline std::vector<long> Statistics(const std::string& out) {
    const std::size_t end = out.find(" reads sent, ");
    if (end == std::string::npos) return {};
    const std::size_t start = out.rfind('\n', end) + 1;
    long sent = 0;
    long answered = 0;
    long failed = 0;
    if (std::sscanf(out.c_str() + start, "%ld reads sent, %ld answered, %ld failed", &sent, &answered, &failed) != 3) return {};
    return {sent, answered, failed};
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace kesmzn::tool::testing
