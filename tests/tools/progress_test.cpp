// The progress line while a request waits for a panel: on a terminal it tells the attempt, and it is
// wiped before the lines that stay, so that nothing of it is left among them; redirected, nothing of
// it is written at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "text/exit_status.h"
#include "panel_on_link.h"

namespace kesmzn::tool::testing {
namespace {

// A pseudo-terminal whose terminal end the program's standard error is opened on, and all that
// arrives on its other end, read while the program runs (a full terminal would stop it).
class TerminalForStandardError {
public:
    TerminalForStandardError() {
        char name[128] = {};
        if (openpty(&master_, &terminal_, name, nullptr, nullptr) == 0) path_ = name;
        reader_ = std::thread([this] {
            for (;;) {
                pollfd fd{master_, POLLIN, 0};
                if (poll(&fd, 1, 50) > 0 && (fd.revents & POLLIN) != 0) {
                    char buffer[512];
                    const ssize_t got = read(master_, buffer, sizeof buffer);
                    if (got > 0) {
                        const std::lock_guard lock(mutex_);
                        text_.append(buffer, static_cast<std::size_t>(got));
                    }
                } else if (stop_) {
                    return;
                }
            }
        });
    }
    ~TerminalForStandardError() {
        Finish();
        close(master_);
        close(terminal_);
    }

    // The program with its standard error on the terminal (standard output stays a pipe).
    std::vector<std::string> Command(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>" + path_};
        for (const std::string& word : Kesmzn(arguments)) command.push_back(word);
        return command;
    }

    // What arrived so far.
    std::string Now() const {
        const std::lock_guard lock(mutex_);
        return text_;
    }

    // Everything the program wrote there, once it has ended.
    const std::string& Finish() {
        if (reader_.joinable()) {
            stop_ = true;
            reader_.join();
        }
        return text_;
    }

private:
    int master_ = -1;
    int terminal_ = -1;
    std::string path_;
    mutable std::mutex mutex_;
    std::string text_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// What a person sees: each line as the terminal shows it once carriage returns and backspaces have
// moved the cursor back over it, blanks at its end left out.
std::vector<std::string> Screen(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t cursor = 0;
    const auto finish = [&] {
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
        line.clear();
        cursor = 0;
    };
    for (const char c : text) {
        if (c == '\n') {
            finish();
        } else if (c == '\r') {
            cursor = 0;
        } else if (c == '\b') {
            if (cursor > 0) --cursor;
        } else {
            if (cursor < line.size()) line[cursor] = c;
            else line.push_back(c);
            ++cursor;
        }
    }
    if (!line.empty()) finish();
    return lines;
}

std::unique_ptr<sim::Panel> SilentPanel(const TestFolder& folder) {
    sim::PanelConfig config = PanelConfig();
    config.faults[static_cast<std::size_t>(sim::Fault::Silent)].probability = 1.0;
    return StartPanel(folder, config, "QUIET");
}

TEST(ToolProgressLine, OnATerminalItTellsTheAttemptAndIsGoneBeforeTheMessage) {
    TestFolder folder;
    const auto panel = SilentPanel(folder);
    TerminalForStandardError terminal;
    ChildProcess program(terminal.Command({"read", "007", "--port", "QUIET"}), folder.Env());
    EXPECT_EQ(program.Finish(30s), kExitNoAnswer);
    const std::string& text = terminal.Finish();
    EXPECT_NE(text.find("waiting for the panel: attempt "), std::string::npos) << text;
    EXPECT_NE(text.find(" of 10"), std::string::npos) << text;
    EXPECT_EQ(text.find("attempt 11"), std::string::npos) << text;
    EXPECT_EQ(program.out(), "") << "standard output has none of it";

    // Wiped: the one line left on the screen is the message, whole, from its first column.
    const auto screen = Screen(text);
    ASSERT_EQ(screen.size(), 1u) << text;
    EXPECT_EQ(screen[0].rfind("kesmzn: read 007 on port QUIET (", 0), 0u) << screen[0];
    EXPECT_EQ(screen[0].find("waiting"), std::string::npos) << screen[0];
}

// Ctrl-C ends a write at once, with a line of its own: the progress line is wiped before it.
TEST(ToolProgressLine, AnInterruptionWipesItBeforeItsOwnLine) {
    TestFolder folder;
    const auto panel = SilentPanel(folder);
    TerminalForStandardError terminal;
    ChildProcess program(terminal.Command({"write", "005", "2", "--port", "QUIET"}), folder.Env());
    const auto deadline = Clock::now() + 20s;
    while (terminal.Now().find("waiting for the panel") == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    program.Signal(SIGINT);
    EXPECT_EQ(program.Finish(30s), kExitInterrupted);
    const std::string& text = terminal.Finish();
    ASSERT_NE(text.find("waiting for the panel"), std::string::npos) << "interrupted while the line stood\n" << text;
    const auto screen = Screen(text);
    ASSERT_EQ(screen.size(), 1u) << text;
    EXPECT_EQ(screen[0].rfind("kesmzn: interrupted: the write of 2 to 005", 0), 0u) << screen[0];
}

TEST(ToolProgressLine, RedirectedNothingOfItIsWritten) {
    TestFolder folder;
    const auto panel = SilentPanel(folder);
    const std::vector<std::vector<std::string>> commands = {{"read", "007", "--port", "QUIET"},
                                                            {"write", "005", "2", "--port", "QUIET"}};
    for (const auto& arguments : commands) {
        const Result result = RunProgram(Kesmzn(arguments), folder.Env());
        EXPECT_EQ(result.status, kExitNoAnswer) << result.err;
        EXPECT_EQ(result.err.find("waiting for the panel"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find('\r'), std::string::npos) << result.err;
        EXPECT_EQ(LineCount(result.err), 1u) << result.err;
    }
}

}  // namespace
}  // namespace kesmzn::tool::testing
