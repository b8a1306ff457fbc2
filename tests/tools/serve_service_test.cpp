// kesmzn serve as systemd runs it: the unit's ExecStart line as written (dist/kesmzn-serve@.service),
// its notifications caught on a notify socket of the test's own (READY, the watchdog, the status,
// STOPPING), its status lines with their priorities on the journal's stream, and the unit verified.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "serve_peers.h"
#include "text/exit_status.h"

namespace kesmzn::tool::testing {
namespace {

const fs::path kUnit = fs::path(KESMZN_SOURCE_DIR) / "dist" / "kesmzn-serve@.service";

std::string FileText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
}

// The unit's line for the key ("ExecStart"), without the key.
std::string UnitLine(const std::string& key) {
    std::istringstream unit(FileText(kUnit));
    for (std::string line; std::getline(unit, line);) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
}

// An AF_UNIX datagram socket such as systemd's: every message the gateway sends, kept in order.
class NotifySocket {
public:
    explicit NotifySocket(const fs::path& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    ~NotifySocket() { close(fd_); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // Waits until a message holds the text; counts the messages that do.
    bool WaitFor(const std::string& text, std::size_t times = 1, std::chrono::milliseconds timeout = 15s) {
        const auto deadline = Clock::now() + timeout;
        while (Count(text) < times) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            const ssize_t size = recv(fd_, buffer, sizeof buffer, 0);
            if (size > 0) messages_.emplace_back(buffer, static_cast<std::size_t>(size));
        }
        return true;
    }
    std::size_t Count(const std::string& text) const {
        std::size_t count = 0;
        for (const std::string& message : messages_) {
            if (message.find(text) != std::string::npos) ++count;
        }
        return count;
    }
    std::string All() const {
        std::string all;
        for (const std::string& message : messages_) all += "[" + message + "] ";
        return all;
    }

private:
    fs::path path_;
    int fd_ = -1;
    std::vector<std::string> messages_;
};

TEST(ToolServeService, TheUnitsExecStartNotifiesReadyTheWatchdogTheStateAndStopping) {
    TestFolder folder;
    auto panel = StartPanel(folder);
    const int modbus = FreePort();
    // The instance's file where the unit reads /etc/kesmzn/%i.yaml: the folder stands in for /etc/kesmzn.
    std::ofstream(folder.path() / "site.yaml") << "port: PANEL\ninterval: 200\nmodbus:\n  listen: 127.0.0.1:" << modbus << "\n";
    std::string execStart = UnitLine("ExecStart");
    ASSERT_EQ(execStart.rfind("/usr/bin/kesmzn serve --config /etc/kesmzn/%i.yaml", 0), 0u) << execStart;
    execStart = Replaced(Replaced(Replaced(execStart, "/usr/bin/kesmzn", KESMZN_TOOL_PATH), "/etc/kesmzn/", folder.path().string() + "/"),
                         "%i", "site");

    NotifySocket notify(folder.path() / "notify.sock");
    Environment environment = folder.Env();
    environment["NOTIFY_SOCKET"] = (folder.path() / "notify.sock").string();
    environment["WATCHDOG_USEC"] = "400000";  // a ping every 200 ms
    ChildProcess serve({"/bin/sh", "-c", "exec " + execStart}, environment);

    ASSERT_TRUE(notify.WaitFor("READY=1")) << notify.All() << serve.err();
    EXPECT_NE(notify.All().find("READY=1\nSTATUS=serving"), std::string::npos) << notify.All();
    EXPECT_TRUE(Listening(modbus)) << "ready only once the servers listen";
    EXPECT_TRUE(notify.WaitFor("WATCHDOG=1", 5, 10s)) << notify.All();

    // The panel gone: the state says so, and the watchdog goes on (the loop is alive, only the line is not).
    panel.reset();
    EXPECT_TRUE(notify.WaitFor("STATUS=panel silent", 1, 20s)) << notify.All() << serve.err();
    const std::size_t pings = notify.Count("WATCHDOG=1");
    EXPECT_TRUE(notify.WaitFor("WATCHDOG=1", pings + 3, 10s)) << notify.All();

    serve.Signal(SIGTERM);
    EXPECT_TRUE(notify.WaitFor("STOPPING=1")) << notify.All();
    EXPECT_EQ(serve.Finish(), kExitOk) << serve.err();
}

// A JOURNAL_STREAM inherited from a service's shell while standard error goes elsewhere (a pipe, a file)
// names another stream: the lines stay as on a terminal.
TEST(ToolServeService, AJournalStreamThatIsNotStandardErrorGetsNoPriorities) {
    TestFolder folder;
    auto panel = StartPanel(folder);
    Environment environment = folder.Env();
    environment["NOTIFY_SOCKET"] = std::nullopt;
    environment["JOURNAL_STREAM"] = "8:12345";
    const int modbus = FreePort();
    ChildProcess serve(Kesmzn({"serve", "--port", "PANEL", "--modbus", "127.0.0.1:" + std::to_string(modbus)}), environment);
    ASSERT_TRUE(serve.WaitForError("the panel answers", 20s)) << serve.err();
    for (const std::string& line : Lines(serve.err())) EXPECT_EQ(line.rfind("kesmzn: ", 0), 0u) << line;
    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.Finish(), kExitOk) << serve.err();
}

// Standard error is the journal's when JOURNAL_STREAM names its device and inode, as systemd sets it.
TEST(ToolServeService, OnTheJournalsStreamEachLineCarriesItsPriority) {
    TestFolder folder;
    const fs::path stream = folder.path() / "journal.txt";
    std::ofstream(stream).close();
    struct stat status {};
    ASSERT_EQ(stat(stream.c_str(), &status), 0);
    Environment environment = folder.Env();
    environment["JOURNAL_STREAM"] = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    const auto run = [&](const std::vector<std::string>& arguments) {
        std::string command = "exec";
        for (const std::string& word : Kesmzn(arguments)) command += " '" + word + "'";
        return std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", command + " 2>>'" + stream.string() + "'"},
                                              environment);
    };

    // A refused start: an error.
    std::ofstream(folder.path() / "bad.yaml") << "modbus:\n  listen: 127.0.0.1:1502\n  read-onyl: true\n";
    EXPECT_EQ(run({"serve", "--config", (folder.path() / "bad.yaml").string()})->Finish(), kExitUsage);
    EXPECT_NE(FileText(stream).find("<3>kesmzn: " + (folder.path() / "bad.yaml").string() + ":3: key 'modbus.read-onyl'"),
              std::string::npos)
        << FileText(stream);

    // Serving: information; the panel gone: a warning.
    auto panel = StartPanel(folder);
    const int modbus = FreePort();
    auto serve = run({"serve", "--port", "PANEL", "--interval", "200", "--modbus", "127.0.0.1:" + std::to_string(modbus)});
    EXPECT_TRUE(WaitUntil([&] { return FileText(stream).find("<6>kesmzn: the panel answers") != std::string::npos; }, 20s))
        << FileText(stream);
    EXPECT_NE(FileText(stream).find("<6>kesmzn: kesmzn "), std::string::npos) << "the serving line, with the version\n" << FileText(stream);
    panel.reset();
    EXPECT_TRUE(WaitUntil([&] { return FileText(stream).find("<4>kesmzn: ") != std::string::npos; }, 20s)) << FileText(stream);
    serve->Signal(SIGTERM);
    EXPECT_EQ(serve->Finish(), kExitOk);
    for (const std::string& line : Lines(FileText(stream))) EXPECT_EQ(line.front(), '<') << line;
}

TEST(ToolServeService, TheUnitVerifies) {
    const std::string analyze = kesmzn::testing::FindProgram("systemd-analyze");
    if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
    TestFolder folder;
    // The unit as an instance, its program the one built here (verify wants ExecStart's program to
    // exist), its manual page where man finds it (verify looks Documentation= up).
    std::ofstream(folder.path() / "kesmzn-serve@site.service") << Replaced(FileText(kUnit), "/usr/bin/kesmzn", KESMZN_TOOL_PATH);
    fs::create_directories(folder.path() / "man" / "man1");
    fs::copy_file(fs::path(KESMZN_SOURCE_DIR) / "tools" / "kesmzn" / "cli" / "kesmzn.1", folder.path() / "man" / "man1" / "kesmzn.1");
    const Result result = RunProgram({analyze, "verify", (folder.path() / "kesmzn-serve@site.service").string()},
                                     {{"MANPATH", (folder.path() / "man").string()}});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out + result.err, "");
}

}  // namespace
}  // namespace kesmzn::tool::testing
