// A program run beside a test (the kesmzn program, kesmzn-panel, socat, ser2net, tmux, mosquitto): its
// own environment and folder, its standard output and error kept (or written to a log file), and its
// exit status. Every wait is bounded, and the program is stopped by its own process id when the test is
// done with it: SIGTERM first, so that it can clean up, SIGKILL after a grace period.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kesmzn::testing {

// Environment changes for a child: a value sets the variable, nullopt removes it.
using Environment = std::map<std::string, std::optional<std::string>>;

// Where the child's standard output and error go instead of the pipes that out() and err() read: one
// file, for a program that talks on for as long as it runs and is read only when something failed.
struct LogFile {
    std::filesystem::path path;
};

// The program's path from PATH and the system folders; empty when it is not installed.
inline std::string FindProgram(const std::string& name) {
    std::string folders = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    folders += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream list(folders);
    for (std::string folder; std::getline(list, folder, ':');) {
        if (folder.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

inline std::vector<std::string> ChildEnvironment(const Environment& changes) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        if (changes.count(name) == 0) variables.push_back(variable);
    }
    for (const auto& [name, value] : changes) {
        if (value) variables.push_back(name + "=" + *value);
    }
    return variables;
}

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Standard output and error on pipes, read by Pump and the waits below.
    explicit ChildProcess(const std::vector<std::string>& command, const Environment& environment = {},
                          const std::string& folder = {}) {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        if (pipe2(err, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        Spawn(command, environment, folder, actions);
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }

    // Standard output and error into one log file, read with Log().
    ChildProcess(const std::vector<std::string>& command, const LogFile& log) : log_(log.path) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        Spawn(command, {}, {}, actions);
    }

    // The pipes are closed first: a child blocked on a full one, or writing its summary on SIGTERM,
    // then ends at once instead of at the end of the grace period.
    ~ChildProcess() {
        if (outFd_ >= 0) close(outFd_);
        if (errFd_ >= 0) close(errFd_);
        Stop();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }

    void Signal(int signal) const {
        if (pid_ > 0) kill(pid_, signal);
    }

    // True while the program runs (its exit status is then lost: Finish is the way to learn it).
    bool Running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // SIGTERM, then SIGKILL when it has not ended within the grace period.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5)) {
        if (!Running()) return;
        kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + grace;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
    }

    // Reads what is there within wait; false when both pipes have ended.
    bool Pump(std::chrono::milliseconds wait) {
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        if (outFd_ < 0 && errFd_ < 0) return false;
        if (poll(fds, 2, static_cast<int>(wait.count())) <= 0) return true;
        ReadFrom(fds[0], outFd_, out_);
        ReadFrom(fds[1], errFd_, err_);
        return outFd_ >= 0 || errFd_ >= 0;
    }

    // Waits until the condition holds on what was read, or the time-out passes.
    bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!condition()) {
            if (Clock::now() >= deadline || !Pump(std::chrono::milliseconds(50))) return condition();
        }
        return true;
    }
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return WaitFor([&] { return out_.find(text) != std::string::npos; }, timeout);
    }
    bool WaitForError(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return WaitFor([&] { return err_.find(text) != std::string::npos; }, timeout);
    }

    // The next line of standard output with its LF, or what came of it before the time-out or the end.
    std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        WaitFor([&] { return out_.find('\n', lineStart_) != std::string::npos; }, timeout);
        const std::size_t end = out_.find('\n', lineStart_);
        const std::size_t next = end == std::string::npos ? out_.size() : end + 1;
        std::string line = out_.substr(lineStart_, next - lineStart_);
        lineStart_ = next;
        return line;
    }

    // Reads to the end and waits for the exit; the exit status, 128 + signal, or -1 after the time-out
    // (the child is then killed).
    int Finish(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline && Pump(std::chrono::milliseconds(50))) {
        }
        if (pid_ <= 0) return -1;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

    // The log file's text so far (LogFile only).
    std::string Log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    // Standard input from /dev/null: a test's child never waits for a key.
    void Spawn(const std::vector<std::string>& command, const Environment& environment, const std::string& folder,
               posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        std::vector<std::string> arguments = command;
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = ChildEnvironment(environment);
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    static void ReadFrom(const pollfd& ready, int& fd, std::string& text) {
        if (fd < 0 || (ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    std::size_t lineStart_ = 0;  // where ReadLine's next line starts in out_
    std::filesystem::path log_;
};

}  // namespace kesmzn::testing
