// kesmzn serve --config: a YAML file for every option, checked as the command line is (each fault named
// by the file's line and key), the command line winning over it, --check, and a hang-up reading it
// again while the gateway serves on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <regex>

#include "serve_peers.h"
#include "text/exit_status.h"

namespace kesmzn::tool::testing {
namespace {

fs::path WriteFile(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(path) << text;
    fs::permissions(path, perms);
    return path;
}

Result Check(const TestFolder& folder, const fs::path& file, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"serve", "--config", file.string(), "--check"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return RunProgram(Kesmzn(arguments), folder.Env());
}

TEST(ToolServeConfig, AFileThatDoesNotHoldIsRefusedNamingItsLineAndKey) {
    TestFolder folder;
    const struct {
        const char* what;
        const char* yaml;
        const char* says;  // after "FILE:"
    } cases[] = {
        {"a mistyped key", "modbus:\n  listen: 127.0.0.1:1502\nmqtt:\n  url: 127.0.0.1:1883\n  usr: kesmzn\n",
         "5: key 'mqtt.usr' is not a setting; did you mean 'mqtt.user'?"},
        {"a key of no block", "modbus:\n  listen: 127.0.0.1:1502\nbogus-setting: 1\n", "3: key 'bogus-setting' is not a setting"},
        {"a list for a flag", "modbus:\n  listen: 127.0.0.1:1502\n  read-only: [true]\n",
         "3: key 'modbus.read-only' takes true or false, not a list or a block"},
        {"a word for a flag", "modbus:\n  listen: 127.0.0.1:1502\n  read-only: maybe\n",
         "3: key 'modbus.read-only' takes true or false, not maybe"},
        {"a block for a value", "port:\n  name: PANEL\nmodbus:\n  listen: 127.0.0.1:1502\n",
         "1: key 'port' takes one value, not a list or a block"},
        {"no value", "modbus:\n  listen: 127.0.0.1:1502\ntopic:\n", "3: key 'topic' has no value"},
        {"a number out of bounds", "modbus:\n  listen: 127.0.0.1:1502\n  max-clients: 0\n",
         "3: key 'modbus.max-clients' must be from 1 to 1024, not 0"},
        {"a word for a number", "interval: soon\nmodbus:\n  listen: 127.0.0.1:1502\n", "1: key 'interval' needs a whole number, not soon"},
        {"a broker that is no address", "mqtt:\n  url: ftp://broker\n", "2: key 'mqtt.url' expected HOST:PORT"},
        {"a topic with a wildcard", "topic: site/#\nmodbus:\n  listen: 127.0.0.1:1502\n", "1: key 'topic' a topic prefix holds no wildcard"},
        {"a key given twice", "modbus:\n  listen: 127.0.0.1:1502\ninterval: 500\ninterval: 900\n", "4: key 'interval' is given twice"},
        {"a YAML syntax error", "modbus:\n  listen: [127.0.0.1:1502\ninterval: 500\n", "3: "},
        {"no block of keys", "- port\n- modbus\n", "1: expected keys with values"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        const fs::path file = WriteFile(folder.path() / "site.yaml", each.yaml);
        const Result result = Check(folder, file);
        EXPECT_EQ(result.status, kExitUsage) << result.err;
        EXPECT_NE(result.err.find("kesmzn: " + file.string() + ":" + each.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("ok"), std::string::npos) << result.out;
    }
}

// The key of each option, as the manual names them: the long name without its dashes, the broker's and the
// Modbus server's in their blocks.
std::string KeyOf(const std::string& option) {
    const std::string name = option.substr(2);
    if (name == "mqtt") return "mqtt:\n  url";
    if (name == "modbus") return "modbus:\n  listen";
    for (const char* block : {"mqtt", "modbus"}) {
        const std::string prefix = std::string(block) + "-";
        if (name.rfind(prefix, 0) == 0) return std::string(block) + ":\n  " + name.substr(prefix.size());
    }
    return name;
}

// An option that serve gains without a key in the file is caught here: each long option that --help
// lists, given as its key, is a setting (its value may be refused, never the key).
TEST(ToolServeConfig, EveryOptionOfServeHasAKey) {
    TestFolder folder;
    const Result help = RunProgram(Kesmzn({"serve", "--help"}));
    static const std::regex kLongName("^  (?:-[a-z], ?)?(--[a-z][a-z0-9-]*)");
    std::vector<std::string> options;
    for (const std::string& line : Lines(help.out)) {
        std::smatch match;
        if (std::regex_search(line, match, kLongName)) options.push_back(match[1]);
    }
    ASSERT_GE(options.size(), 25u) << help.out;
    for (const std::string& option : options) {
        if (option == "--help" || option == "--config" || option == "--check") continue;
        SCOPED_TRACE(option);
        const fs::path file = WriteFile(folder.path() / "site.yaml", KeyOf(option) + ": 1\n");
        const Result result = Check(folder, file);
        EXPECT_EQ(result.err.find("is not a setting"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(file.string() + ":"), std::string::npos) << "the key reached the checks" << result.err;
    }
}

TEST(ToolServeConfig, EveryFaultOfAFileIsNamedAtOnce) {
    TestFolder folder;
    const fs::path file = WriteFile(folder.path() / "site.yaml", "baud: fast\nmodbus:\n  listen: 127.0.0.1:1502\n  idel: 30\n");
    const Result result = Check(folder, file);
    EXPECT_EQ(result.status, kExitUsage);
    EXPECT_NE(result.err.find(file.string() + ":1: key 'baud'"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(file.string() + ":4: key 'modbus.idel' is not a setting; did you mean 'modbus.idle'?"), std::string::npos)
        << result.err;
}

TEST(ToolServeConfig, CheckPassesTheExampleAndRefusesOptionsThatClash) {
    TestFolder folder;
    const fs::path example = fs::path(KESMZN_SOURCE_DIR) / "dist" / "example.yaml";
    Result result = Check(folder, example);
    EXPECT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.out, example.string() + ": ok\n");
    EXPECT_EQ(result.err, "");

    const struct {
        const char* what;
        const char* yaml;
        std::vector<std::string> more;
        const char* says;
    } cases[] = {
        {"a certificate without its key", "mqtt:\n  url: mqtts://127.0.0.1\n  cert: c.pem\n", {}, "give --mqtt-cert and --mqtt-key together"},
        {"TLS settings for a plain broker", "mqtt:\n  url: 127.0.0.1:1883\n  cafile: ca.pem\n", {}, "are for a TLS broker"},
        {"nothing to serve", "port: PANEL\n", {}, "give --mqtt HOST:PORT, --modbus HOST:PORT or both (in "},
        {"a clash made by the command line", "mqtt:\n  url: mqtts://127.0.0.1\n  cert: c.pem\n  key: k.pem\n", {"--mqtt", "127.0.0.1:1883"},
         "are for a TLS broker"},
        {"a password beside its file", "mqtt:\n  url: 127.0.0.1:1883\n  user: u\n  password: p\n  password-file: p.txt\n", {},
         "4: key 'mqtt.password' and mqtt.password-file both give the password"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        const fs::path file = WriteFile(folder.path() / "site.yaml", each.yaml);
        result = Check(folder, file, each.more);
        EXPECT_EQ(result.status, kExitUsage) << result.err;
        EXPECT_NE(result.err.find(each.says), std::string::npos) << result.err;
    }
}

TEST(ToolServeConfig, APasswordInTheFileIsTakenOnlyWhereOtherUsersCannotReadIt) {
    TestFolder folder;
    const std::string yaml = "port: NUL\nmqtt:\n  url: 127.0.0.1:1883\n  user: kesmzn\n  password: secret\n";
    const fs::path file = WriteFile(folder.path() / "site.yaml", yaml, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Check(folder, file).status, kExitOk);
    fs::permissions(file, fs::perms::others_read, fs::perm_options::add);
    const Result result = Check(folder, file);
    EXPECT_EQ(result.status, kExitUsage);
    EXPECT_NE(result.err.find(file.string() + ":5: key 'mqtt.password' holds a password in a file every user can read"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("secret"), std::string::npos) << "the password is never shown";
}

// The serving line says what the gateway took: the file's settings, the command line's where both give one.
TEST(ToolServeConfig, TheCommandLineWinsOverTheFileOptionByOption) {
    TestFolder folder;
    auto panel = StartPanel(folder);
    const int fileModbus = FreePort();
    const int lineModbus = FreePort();
    const fs::path file = WriteFile(folder.path() / "site.yaml", "port: PANEL\ninterval: 500\ntopic: site/file\nmodbus:\n  listen: 127.0.0.1:" +
                                                                     std::to_string(fileModbus) + "\n  read-only: true\n");
    ChildProcess serve(Kesmzn({"serve", "--config", file.string(), "--modbus", "127.0.0.1:" + std::to_string(lineModbus), "--json"}),
                       folder.Env());
    ASSERT_TRUE(serve.WaitForOutput("\"event\":\"serving\"", 20s)) << serve.err();
    EXPECT_NE(serve.out().find("\"modbus\":\"127.0.0.1:" + std::to_string(lineModbus) + "\""), std::string::npos) << serve.out();
    EXPECT_NE(serve.out().find("\"topic\":\"site/file\""), std::string::npos) << serve.out();
    EXPECT_NE(serve.out().find("\"version\":\""), std::string::npos) << serve.out();
    EXPECT_NE(serve.out().find("\"config\":\"" + file.string() + "\""), std::string::npos) << serve.out();
    ASSERT_TRUE(WaitUntil([&] { return Listening(lineModbus); }, 10s));
    EXPECT_FALSE(Listening(fileModbus));
    // The file's read-only stands beside the command line's address.
    const Result write = Mbpoll(lineModbus, {"-r", "3", "--", "2"});
    EXPECT_NE((write.out + write.err).find("Illegal function"), std::string::npos) << write.out << write.err;
    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.Finish(), kExitOk) << serve.err();
}

// The port comes from the command line, else the file, else KESMZN_PORT; the first line names which.
// With none of them the gateway refuses to start rather than serve a simulated panel's values.
TEST(ToolServeConfig, ThePortComesFromTheCommandLineTheFileOrTheEnvironmentAndTheFirstLineSaysWhich) {
    TestFolder folder;
    auto panel = StartPanel(folder);
    const std::string listen = "127.0.0.1:" + std::to_string(FreePort());
    const fs::path withPort = WriteFile(folder.path() / "with-port.yaml", "port: PANEL\nmodbus:\n  listen: " + listen + "\n");
    const fs::path without = WriteFile(folder.path() / "without.yaml", "modbus:\n  listen: " + listen + "\n");

    const Result refused = Check(folder, without);
    EXPECT_EQ(refused.status, kExitUsage);
    EXPECT_NE(refused.err.find("no port named"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("(in " + without.string() + ": port:)"), std::string::npos) << refused.err;

    const struct {
        std::vector<std::string> arguments;
        std::optional<std::string> environmentPort;
        std::string port;
        std::string from;
    } cases[] = {
        {{"--config", withPort.string()}, "NUL", "PANEL", withPort.string()},
        {{"--config", without.string()}, "PANEL", "PANEL", "KESMZN_PORT"},
        {{"--config", withPort.string(), "--port", "NUL"}, "PANEL", "NUL", "--port"},
        {{"--modbus", listen}, "PANEL", "PANEL", "KESMZN_PORT"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.from);
        Environment environment = folder.Env();
        environment["KESMZN_PORT"] = each.environmentPort;
        std::vector<std::string> arguments = {"serve", "--json"};
        arguments.insert(arguments.end(), each.arguments.begin(), each.arguments.end());
        ChildProcess serve(Kesmzn(arguments), environment);
        ASSERT_TRUE(serve.WaitForOutput("\"event\":\"serving\"", 20s)) << serve.err();
        EXPECT_NE(serve.out().find("\"port\":\"" + each.port + "\",\"portFrom\":\"" + each.from + "\""), std::string::npos)
            << serve.out();
        serve.Signal(SIGTERM);
        EXPECT_EQ(serve.Finish(), kExitOk) << serve.err();
    }
    // In words: the environment's port is named as such.
    Environment environment = folder.Env();
    environment["KESMZN_PORT"] = "PANEL";
    ChildProcess serve(Kesmzn({"serve", "--modbus", listen}), environment);
    ASSERT_TRUE(serve.WaitForError("serving port PANEL", 20s)) << serve.err();
    EXPECT_TRUE(serve.WaitForError("(from KESMZN_PORT) on Modbus TCP", 5s)) << serve.err();
    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.Finish(), kExitOk) << serve.err();
}

TEST(ToolServeConfig, AHangUpAppliesWhatItCanNamesWhatNeedsARestartAndKeepsTheSettingsOfABrokenFile) {
    TestFolder folder;
    auto panel = StartPanel(folder);
    const int modbus = FreePort();
    const std::string listen = "modbus:\n  listen: 127.0.0.1:" + std::to_string(modbus) + "\n";
    const fs::path file = WriteFile(folder.path() / "site.yaml", "port: PANEL\ninterval: 500\n" + listen);
    ChildProcess serve(Kesmzn({"serve", "--config", file.string()}), folder.Env());
    ASSERT_TRUE(serve.WaitForError("the panel answers", 20s)) << serve.err();
    ASSERT_TRUE(WaitUntil([&] { return Listening(modbus); }, 10s));
    Result write = Mbpoll(modbus, {"-r", "3", "--", "2"});
    EXPECT_EQ(write.status, 0) << write.out << write.err;

    // At once: the pace, and Modbus turns read-only. At the next start: a new topic.
    WriteFile(file, "port: PANEL\ninterval: 300\ntopic: site/b\n" + listen + "  read-only: true\n");
    serve.Signal(SIGHUP);
    ASSERT_TRUE(serve.WaitForError(file.string() + " read again: interval, modbus.read-only changed at once", 10s)) << serve.err();
    EXPECT_TRUE(serve.WaitForError("topic changed in " + file.string() + "; takes effect at the next start", 10s)) << serve.err();
    write = Mbpoll(modbus, {"-r", "3", "--", "1"});
    EXPECT_NE((write.out + write.err).find("Illegal function"), std::string::npos) << write.out << write.err;

    // A file that no longer holds: named, and the running settings stay.
    WriteFile(file, "port: PANEL\ninterval: 300\n" + listen + "  read-only: true\n  max-clients: lots\n");
    serve.Signal(SIGHUP);
    EXPECT_TRUE(serve.WaitForError("hang-up signal: " + file.string() + " not reloaded: " + file.string() +
                                       ":6: key 'modbus.max-clients' needs a whole number, not lots; the running settings stay",
                                   10s))
        << serve.err();
    write = Mbpoll(modbus, {"-r", "3", "--", "1"});
    EXPECT_NE((write.out + write.err).find("Illegal function"), std::string::npos) << write.out << write.err;
    const Result read = Mbpoll(modbus, {"-r", "3", "-c", "1"});
    EXPECT_NE(read.out.find("[3]:"), std::string::npos) << read.out << read.err;
    EXPECT_TRUE(serve.Running());

    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.Finish(), kExitOk) << serve.err();
}

}  // namespace
}  // namespace kesmzn::tool::testing
