// kesmzn serve: the panel as a gateway. One thread polls it through the driver; MQTT subscribers and
// Modbus TCP masters are served from what it read, and their writes wait their turn on that thread.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string_view>

#include "cli/command_line.h"
#include "commands/commands.h"
#include "commands/serve_settings.h"
#include "port/port_environment.h"
#include "serve/serve_endpoint.h"
#include "serve/serve_journal.h"
#include "serve/serve_modbus.h"
#include "serve/serve_mqtt.h"
#include "serve/serve_notify.h"
#include "serve/serve_panel.h"
#include "serve/serve_stats.h"
#include "session/connection.h"
#include "session/driver_instance.h"
#include "session/panel_io.h"
#include "text/exit_status.h"

#ifndef KESMZN_TOOL_VERSION
// A string literal, because it is spliced by literal concatenation into ServingText and stored as
// the version in statistics and MQTT options.
#define KESMZN_TOOL_VERSION "unknown"
#endif

namespace kesmzn::tool {
namespace {

using namespace serve;

// The modes change seldom and take one exchange each: a round of them every ten zone reads at most.
constexpr std::chrono::milliseconds kShortestModeInterval{10000};
// With SetInterval: a 2000 ms interval gives a mode round every 20000 ms, and 500 ms gives 5000,
// which is raised to the 10000 ms floor.
constexpr int kModeRoundEvery = 10;
// The listener looks at an idle line this often: an event waits for its next look before it is read,
// acknowledged and published, and a site's clients want it within a quarter of a second.
constexpr unsigned kListenerTickMs = 50;

// Like the other Check functions, this is a CLI11 check: an empty string accepts the value, and
// any other text is the error shown.
std::string CheckEndpoint(const std::string& text) {
    return ParseEndpoint(text) ? std::string() : "expected HOST:PORT (an IPv6 address in brackets: [::1]:1883), not " + text;
}

std::string CheckBroker(const std::string& text) {
    return ParseBrokerAddress(text) ? std::string()
                                    : "expected HOST:PORT, mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (an IPv6 address in brackets: "
                                      "[::1]:1883), not " + text;
}

std::string CheckNotEmpty(const std::string& text) {
    return text.empty() ? "must not be empty" : std::string();
}

// The MQTT options that only go together; empty when they do.
std::string MqttOptionsClash(const ServeOptions& options) {
    // The checks run in order and the first clash found is the only one reported.
    const auto broker = ParseBrokerAddress(options.mqtt);
    const bool tlsAsked = !options.mqttCafile.empty() || !options.mqttCert.empty() || !options.mqttKey.empty() || options.mqttInsecure;
    if (tlsAsked && (!broker || !broker->tls)) {
        return "serve: --mqtt-cafile, --mqtt-cert, --mqtt-key and --mqtt-insecure are for a TLS broker: give --mqtt mqtts://HOST[:PORT]";
    }
    if (options.mqttCert.empty() != options.mqttKey.empty()) return "serve: give --mqtt-cert and --mqtt-key together";
    if (!options.mqttPasswordFile.empty() && options.mqttUser.empty()) return "serve: --mqtt-password-file needs --mqtt-user";
    return {};
}

// The password: the password file's first line, else the configuration file's mqtt.password, else
// KESMZN_MQTT_PASSWORD; nothing without a user.
bool ReadPassword(const ServeOptions& options, const std::optional<std::string>& filePassword,
                  std::optional<std::string>& password, std::string& error) {
    // Without a user no password is read, even if a file, the configuration or the variable holds
    // one.
    if (options.mqttUser.empty()) return true;
    // An explicit --mqtt-password-file wins over the configuration file's password, which wins
    // over the environment.
    if (options.mqttPasswordFile.empty() && filePassword) {
        password = filePassword;
        return true;
    }
    if (options.mqttPasswordFile.empty()) {
        // An unset variable leaves the password empty (nullopt); a variable set to "" gives an
        // empty password.
        if (const char* variable = std::getenv("KESMZN_MQTT_PASSWORD"); variable != nullptr) password = variable;
        return true;
    }
    std::ifstream file(options.mqttPasswordFile);
    if (!file) {
        // errno still holds the reason the open failed, since nothing else runs between the failed
        // open and this line.
        error = "cannot read the password file " + options.mqttPasswordFile + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    // Only the first line is read, so an empty file gives an empty password, not an error.
    std::getline(file, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // written on Windows
    password = line;
    return true;
}

std::string CheckTopic(const std::string& text) {
    // The prefix gets "/" and a suffix appended, so an empty prefix or a trailing slash would give
    // an empty level or a doubled "/".
    if (text.empty() || text.back() == '/') return "a topic prefix neither empty nor ending in /";
    if (text.find_first_of("+#") != std::string::npos) return "a topic prefix holds no wildcard (+ or #)";
    return {};
}

std::string DefaultTopic(int station) {
    char text[32];
    // %02d is a minimum width: station 5 gives kesmzn/05, and station 123 gives kesmzn/123.
    std::snprintf(text, sizeof text, "kesmzn/%02d", station);
    return text;
}

std::string ServingText(const Connection& connection, const ServeOptions& options, const std::string& topic) {
    std::string text = "kesmzn " KESMZN_TOOL_VERSION " serving port " + PortLabel(connection) + OriginText(options.port) + " on";
    if (!options.mqtt.empty()) text += " MQTT " + options.mqtt + " under " + topic + "/";
    // "and" appears only when both MQTT and Modbus are served.
    if (!options.mqtt.empty() && !options.modbus.empty()) text += " and";
    if (!options.modbus.empty()) text += " Modbus TCP " + options.modbus;
    return text + " (Ctrl-C ends)";
}


// Why these settings cannot serve (nothing to serve, options that clash); empty when they can.
std::string SettingsProblem(const ServeOptions& options) {
    if (options.mqtt.empty() && options.modbus.empty()) {
        // With --config the hint also names the file's keys, because the settings may have come
        // from there.
        return options.config.empty() ? "serve: give --mqtt HOST:PORT, --modbus HOST:PORT or both"
                                      : "serve: give --mqtt HOST:PORT, --modbus HOST:PORT or both (in " + options.config +
                                            ": mqtt: url: or modbus: listen:)";
    }
    return MqttOptionsClash(options);
}

// A message before the gateway serves, with the error's priority when standard error is the journal.
void SayError(bool journal, const std::string& text) {
    // When standard error is the journal, "<3>" marks the line with error priority. stdout is
    // flushed first so that earlier output is not interleaved after the error.
    if (journal) {
        std::fflush(stdout);
        std::fputs("<3>", stderr);
    }
    PrintError(text);
}

// Empty parts are still joined, and no parts give an empty string.
std::string Joined(const std::vector<std::string>& parts, const char* between) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : between) + part;
    return text;
}

// The settings a hang-up changes at once: the loop's pace and whether Modbus masters may write. Every
// other needs the port, the broker or the listener opened anew: the next start.
constexpr auto kReloadedAtOnce = std::to_array<std::string_view>({"interval", "modbus.read-only"});

void SetInterval(PanelLoopOptions& loopOptions, unsigned intervalMs) {
    loopOptions.interval = std::chrono::milliseconds(intervalMs);
    // The mode interval is ten intervals but never less than 10 s; an interval of 0 gives 10000
    // ms.
    loopOptions.modeInterval = std::max(kShortestModeInterval, loopOptions.interval * kModeRoundEvery);
}

struct Reloader {
    // Kept so that a reload merges the file with the same command line again, and options given
    // there still win.
    ServeOptions commandLine;
    // The values in force, key by key; those that need a restart stay as the gateway started with them.
    std::map<std::string, std::vector<std::string>> running;
    // Null when no Modbus server runs; then modbus.read-only changes only the stored value.
    ModbusServer* modbus = nullptr;
    // Not owned: it points at the StatusLog of RunServe, which outlives the panel loop that calls
    // Reload.
    StatusLog* log = nullptr;
};

// After a hang-up: the file read again; what can change at once does, the rest is named.
void Reload(Reloader& reloader, PanelLoopOptions& loopOptions) {
    const std::string& file = reloader.commandLine.config;
    // The configuration is read again with the original command line, so a value given on the
    // command line still overrides the file.
    ServeSettings settings = LoadServeSettings(reloader.commandLine);
    if (settings.errors.empty()) {
        // The SettingsProblem check runs only when the file parsed cleanly, so parse errors are
        // reported alone.
        if (std::string problem = SettingsProblem(settings.options); !problem.empty()) settings.errors.push_back(problem);
    }
    // A failed reload changes nothing: the running settings, interval and Modbus mode stay as they
    // were.
    if (!settings.errors.empty()) {
        const std::string cause = Joined(settings.errors, "; ");
        JsonObject object = StatusLine("configuration not reloaded");
        object.Add("file", file).Add("cause", cause);
        Report(*reloader.log, object, "hang-up signal: " + file + " not reloaded: " + cause + "; the running settings stay");
        return;
    }
    std::vector<std::string> atOnce;
    std::vector<std::string> later;
    std::set<std::string> keys;
    // The union of the old and new keys, so a key added to or removed from the file counts as a
    // change.
    for (const auto& [key, values] : reloader.running) keys.insert(key);
    for (const auto& [key, values] : settings.values) keys.insert(key);
    for (const std::string& key : keys) {
        const auto before = reloader.running.find(key);
        const auto now = settings.values.find(key);
        // The key is in at least one map, so it counts as the same only when it is in both with
        // equal values.
        const bool same = (before == reloader.running.end()) == (now == settings.values.end()) &&
                          (before == reloader.running.end() || before->second == now->second);
        if (same) continue;
        if (std::find(kReloadedAtOnce.begin(), kReloadedAtOnce.end(), key) == kReloadedAtOnce.end()) {
            later.push_back(key);
            continue;
        }
        atOnce.push_back(key);
        // A removed at-once key leaves running, and a changed one takes its new values.
        if (now == settings.values.end()) reloader.running.erase(key);
        else reloader.running[key] = now->second;
    }
    // Both live settings are applied from the new options even when unchanged, which does no harm
    // because the values are the same then.
    SetInterval(loopOptions, settings.options.intervalMs);
    // readOnlyNow is set directly, so it reaches the Modbus server without a restart.
    if (reloader.modbus != nullptr) reloader.modbus->readOnlyNow = settings.options.modbusReadOnly;

    JsonObject object = StatusLine("configuration reloaded");
    object.Add("file", file).Add("changed", Joined(atOnce, ", "));
    Report(*reloader.log, object, "hang-up signal: " + file + " read again: " +
                                      (atOnce.empty() ? std::string("nothing to change at once")
                                                      : Joined(atOnce, ", ") + " changed at once"));
    // Settings that need a restart get a separate status line, so that line appears only when some
    // exist.
    if (!later.empty()) {
        JsonObject restart = StatusLine("configuration needs restart");
        restart.Add("file", file).Add("changed", Joined(later, ", "));
        Report(*reloader.log, restart, Joined(later, ", ") + " changed in " + file + "; takes effect at the next start");
    }
}

}  // namespace

// Registers serve's options. Several options go through CLI11 checks, so bad values stop parsing
// before RunServe.
CLI::App* AddServeCommand(CLI::App& app, ServeOptions& options) {
    auto* command = app.add_subcommand("serve", "serve the panel on MQTT and Modbus TCP: its zones, modes and events, "
                                                "read and set by any client, until Ctrl-C; the panel's lines that "
                                                "are no event (late replies, stray acknowledgements) are counted, "
                                                "never published; SIGHUP opens --log again and reads --config again");
    command->add_option("--mqtt", options.mqtt, "the MQTT broker to publish to and take sets from: mqtt://HOST[:PORT] (1883), "
                                                "mqtts://HOST[:PORT] with TLS (8883), or HOST:PORT")
        ->check(CheckBroker)
        ->type_name("URL");
    command->add_option("--mqtt-user", options.mqttUser, "the user name to log in to the broker with")
        ->check(CheckNotEmpty)
        ->type_name("NAME");
    command->add_option("--mqtt-password-file", options.mqttPasswordFile,
                        "the file whose first line is the broker password (default: the environment variable "
                        "KESMZN_MQTT_PASSWORD; never on the command line)")
        ->type_name("FILE");
    command->add_option("--mqtt-cafile", options.mqttCafile,
                        "the certificate authority (PEM) that signed the broker's certificate (default for mqtts://: "
                        "the system's certificate store)")
        ->type_name("FILE");
    command->add_option("--mqtt-cert", options.mqttCert, "a client certificate (PEM) for a broker that asks for one, with --mqtt-key")
        ->type_name("FILE");
    command->add_option("--mqtt-key", options.mqttKey, "the client certificate's private key (PEM, without a passphrase)")
        ->type_name("FILE");
    command->add_flag("--mqtt-insecure", options.mqttInsecure,
                      "with mqtts://: accept a broker certificate made out for another host name (warned at start)");
    // The default id includes the process id, so two gateways on one broker do not share an id.
    command->add_option("--mqtt-client-id", options.mqttClientId, "the MQTT client id (default: kesmzn-PID-PREFIX)")
        ->check(CheckNotEmpty)
        ->type_name("ID");
    // The limit in the help text comes from kJournalLimit, so the text matches the code.
    command->add_option("--journal", options.journal,
                        "the file (SQLite) that keeps events and errors until the broker has them, across a broker "
                        "outage and a restart; at most " + std::to_string(kJournalLimit) + " messages, the oldest "
                        "dropped beyond (default: PREFIX with / as - and .journal, in $STATE_DIRECTORY, else "
                        "$XDG_STATE_HOME/kesmzn, else ~/.local/state/kesmzn)")
        ->type_name("FILE");
    command->add_option("--topic", options.topic, "the topic prefix (default: kesmzn/ and the station as two digits)")
        ->check(CheckTopic)
        ->type_name("PREFIX");
    command->add_option("--modbus", options.modbus,
                        "the address to serve Modbus TCP on, such as 127.0.0.1:1502 (0.0.0.0:502 serves every network the "
                        "machine is on: all of them can read the panel and, without --modbus-read-only, write it)")
        ->check(CheckEndpoint)
        ->type_name("HOST:PORT");
    command->add_flag("--modbus-read-only", options.modbusReadOnly,
                      "answer every Modbus write with exception 01 (illegal function): masters only read");
    command->add_option("--modbus-max-clients", options.modbusMaxClients,
                        "Modbus masters connected at once; one more is closed at once")
        ->check(Between(1, 1024))
        ->capture_default_str()
        ->type_name("N");
    command->add_option("--modbus-idle", options.modbusIdleSeconds, "close a Modbus master that has sent nothing for this long")
        ->check(Between(1, 86400))
        ->capture_default_str()
        ->type_name("SECONDS");
    // An interval of 0 is allowed: the zones are read again at once, and the mode round falls back
    // to the 10 s floor.
    command->add_option("-i,--interval", options.intervalMs, "time from one read of the zones to the next")
        ->check(Between(0, 3600000))
        ->capture_default_str()
        ->type_name("MS");
    command->add_option("--zones", options.zones, "the panel's zone count to try first (default: learned from the panel)")
        ->check(Between(1, 255))
        ->type_name("N");
    command->add_flag("--ha-discovery", options.haDiscovery, "publish Home Assistant discovery configs for each zone and mode");
    command->add_option("--stats-interval", options.statsIntervalSeconds,
                        "publish the gateway's health figures on PREFIX/stats (retained) this often, and at each "
                        "connection and the stop; 0: never (an earlier run's are removed); on Modbus they are input "
                        "registers either way")
        ->check(Between(0, 86400))
        ->capture_default_str()
        ->type_name("SECONDS");
    command->add_flag("-j,--json", options.json, "the gateway's status lines as JSON objects on standard output");
    AddPortOptions(*command, options.port);
    command->add_option("--config", options.config,
                        "read the settings from FILE (YAML, a key for each option: docs/KESMZN.md); an option "
                        "given on the command line wins over the file's")
        ->type_name("FILE");
    // needs("--config") makes CLI11 reject --check without a file.
    command->add_flag("--check", options.check, "check the --config file and the options with it, and end: 0 when they "
                                                "hold, 2 with each fault; opens no port and reaches no broker")
        ->needs("--config");
    // What the command line gave, kept apart from the file's values (which fill the same options).
    command->parse_complete_callback([command, &options] { options.given = GivenOptions(*command); });
    // The returned subcommand lets the caller see whether serve was chosen.
    return command;
}

int RunServe(const ServeOptions& commandLine) {
    const bool journal = StandardErrorIsJournal();
    ServeSettings settings;
    // Without --config the command line is taken as the whole settings, and settings.values stays
    // empty for a later reload.
    if (commandLine.config.empty()) settings.options = commandLine;
    else settings = LoadServeSettings(commandLine);
    if (!settings.options.port.portName.empty()) {
        const bool onCommandLine = std::any_of(commandLine.given.begin(), commandLine.given.end(),
                                               [](const auto& option) { return option.first == "--port"; });
        // The origin is "--port" when the command line gave it, otherwise the configuration file's
        // path.
        settings.options.port.portOrigin = onCommandLine ? "--port" : commandLine.config;
    }
    if (settings.options.port.baud && !commandLine.config.empty() &&
        std::none_of(commandLine.given.begin(), commandLine.given.end(), [](const auto& option) { return option.first == "--baud"; })) {
        settings.options.port.baudOrigin = commandLine.config;
    }
    // The port environment is applied after the origins are set, and its error joins the others so
    // that all are reported together.
    if (const std::string error = ApplyPortEnvironment(settings.options.port); !error.empty()) settings.errors.push_back(error);
    const ServeOptions& options = settings.options;
    // Every collected error is printed before the exit, not just the first.
    if (!settings.errors.empty()) {
        for (const std::string& error : settings.errors) SayError(journal, error);
        return kExitUsage;
    }
    if (const std::string problem = SettingsProblem(options); !problem.empty()) {
        SayError(journal, problem);
        return kExitUsage;
    }
    // --sim serves without a port name; any other run needs one.
    if (options.port.portName.empty() && !options.port.sim) {
        SayError(journal, NoPortText() + (options.config.empty() ? "" : " (in " + options.config + ": port:)"));
        return kExitUsage;
    }
    // --check ends before the password file is read and before any port, notifier or network use.
    if (options.check) {
        std::printf("%s: ok\n", options.config.c_str());
        return kExitOk;
    }
    std::optional<std::string> password;
    if (std::string error; !ReadPassword(options, settings.filePassword, password, error)) {
        SayError(journal, error);
        return kExitFailure;
    }
    Notifier notifier;
    // The notifier starts before the port is opened, so readiness and liveness can be reported
    // once serving begins.
    StartNotifier(notifier);
    Connection connection;
    // Set before LoadForCommand, so the loaded driver already has the listener's short tick.
    PreferListenerTick(kListenerTickMs);
    if (const int status = LoadForCommand(connection, options.port); status != kExitOk) return status;
    // waitForPort lets the gateway wait for a port that is absent at start instead of failing.
    const OpenMode mode{.listener = true, .panelEvents = true, .waitForPort = true};
    if (const int status = OpenForCommand(connection, options.port, mode); status != kExitOk) {
        CloseConnection(connection);
        return status;
    }
    SharedSnapshot shared;
    WriteQueue writes;
    StatusLog log;
    log.json = options.json;
    log.priorities = journal;
    // Status events are passed to the notifier only when it is enabled.
    if (notifier.enabled) log.observer = [&notifier](const std::string& event) { NotifyEvent(notifier, event); };
    // Without --topic the prefix comes from the station, for example kesmzn/05.
    const std::string topic = options.topic.empty() ? DefaultTopic(options.port.station) : options.topic;

    SharedLineCounts lineCounts;
    SharedStatistics statistics;
    statistics.version = KESMZN_TOOL_VERSION;
    statistics.lineCounts = &lineCounts;
    // Modbus, MQTT and the panel loop share these four objects by pointer; they live on this stack
    // until RunServe returns, after both servers are stopped.
    const GatewayParts parts{&shared, &writes, &log, &statistics};
    ModbusServer modbus;
    MqttGateway mqtt;
    // Before any thread starts: the Modbus masters and the MQTT client take snapshots from the start.
    if (!options.mqtt.empty()) statistics.journalWaiting = [&mqtt] { return JournalCount(mqtt.journal); };
    PanelOutputs outputs;
    outputs.lineCounts = &lineCounts;
    outputs.statistics = &statistics;
    std::string error;
    // Modbus starts only when the --modbus address parses, and it starts before MQTT.
    if (const auto endpoint = ParseEndpoint(options.modbus)) {
        modbus.options = {endpoint->host, endpoint->port, options.modbusReadOnly, options.modbusMaxClients,
                          std::chrono::seconds(options.modbusIdleSeconds)};
        modbus.parts = parts;
        if (!StartModbus(modbus, error)) {
            SayError(journal, error);
            CloseConnection(connection);
            return kExitFailure;
        }
    }
    if (const auto broker = ParseBrokerAddress(options.mqtt)) {
        mqtt.options.host = broker->endpoint.host;
        mqtt.options.port = broker->endpoint.port;
        mqtt.options.prefix = topic;
        mqtt.options.version = KESMZN_TOOL_VERSION;
        mqtt.options.haDiscovery = options.haDiscovery;
        mqtt.options.tls = broker->tls;
        mqtt.options.user = options.mqttUser;
        mqtt.options.password = password;
        mqtt.options.cafile = options.mqttCafile;
        mqtt.options.cert = options.mqttCert;
        mqtt.options.key = options.mqttKey;
        mqtt.options.insecure = options.mqttInsecure;
        mqtt.options.clientId = options.mqttClientId;
        mqtt.options.journal = options.journal.empty() ? DefaultJournalPath(topic) : options.journal;
        mqtt.options.statsInterval = std::chrono::seconds(options.statsIntervalSeconds);
        mqtt.parts = parts;
        // A failed MQTT start also stops the Modbus server that is already running and closes the
        // port.
        if (!StartMqtt(mqtt, error)) {
            SayError(journal, error);
            StopModbus(modbus);
            CloseConnection(connection);
            return kExitFailure;
        }
        // Changes and panel events are published only with MQTT; Modbus masters read the shared
        // snapshot instead.
        outputs.changed = [&mqtt](const Snapshot& before, const Snapshot& now) { PublishChanges(mqtt, before, now); };
        outputs.panelEvent = [&mqtt](const EventRecord& record) { PublishEvent(mqtt, record); };
    }
    JsonObject serving = StatusLine("serving");
    // portFrom is "--sim" for a simulated panel, otherwise where the port name came from.
    serving.Add("port", connection.portName).Add("portFrom", options.port.sim ? "--sim" : options.port.portOrigin).Add("mqtt", options.mqtt).Add("topic", topic).Add("modbus", options.modbus);
    if (!options.mqtt.empty()) serving.Add("journal", mqtt.options.journal);
    serving.Add("version", KESMZN_TOOL_VERSION);
    if (!options.config.empty()) serving.Add("config", options.config);
    Report(log, serving, ServingText(connection, options, topic));
    // Readiness is signalled only after the serving line is reported.
    NotifyReady(notifier);

    PanelLoopOptions loopOptions;
    SetInterval(loopOptions, options.intervalMs);
    // The first zone count to try is --zones, otherwise the embedded panel's count, otherwise
    // kZoneCountGuess.
    loopOptions.zoneGuess = options.zones.value_or(
        connection.embedded ? static_cast<int>(connection.embedded->zones) : kZoneCountGuess);
    outputs.alive = [&notifier] { NotifyAlive(notifier); };
    // The reloader starts from the values that are running now, and it gets the Modbus server only
    // when one was started.
    Reloader reloader{commandLine, settings.values, options.modbus.empty() ? nullptr : &modbus, &log};
    // A hang-up reloads settings only when a configuration file is in use.
    if (!options.config.empty()) outputs.hangUp = [&reloader](PanelLoopOptions& next) { Reload(reloader, next); };
    // Blocks until the loop ends, and Reload runs on this thread from inside it.
    RunPanelLoop(connection, loopOptions, shared, writes, outputs, log);
    NotifyStopping(notifier);

    // A signal: every waiting write is refused, the clients are told, then the driver shuts down.
    CloseWrites(writes, "the gateway is stopping");
    // Modbus and MQTT are stopped before the port closes, so no client is served from a closed
    // driver.
    StopModbus(modbus);
    StopMqtt(mqtt);
    CloseConnection(connection);
    // What came from the panel in the whole run, the lines that were no event included.
    const LineCounts counts = CopyLineCounts(lineCounts);
    JsonObject stopped = StatusLine("stopped");
    AddLineCounts(stopped, counts);
    Report(log, stopped, "stopped: " + LineCountsText(counts) + " from the panel");
    // A stop by signal ends with exit code 0.
    return kExitOk;
}

}  // namespace kesmzn::tool
