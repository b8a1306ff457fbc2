// kesmzn serve: the panel as a gateway. One thread polls it through the driver; MQTT subscribers and
// Modbus TCP masters are served from what it read, and their writes wait their turn on that thread.
#include <cstdio>

#include "cli/command_line.h"
#include "commands/commands.h"
#include "serve/serve_endpoint.h"
#include "serve/serve_modbus.h"
#include "serve/serve_mqtt.h"
#include "serve/serve_panel.h"
#include "session/connection.h"
#include "session/panel_io.h"
#include "text/exit_status.h"

namespace kesmzn::tool {
namespace {

using namespace serve;

// The modes change seldom and take one exchange each: a round of them every ten zone reads at most.
constexpr std::chrono::milliseconds kShortestModeInterval{10000};
constexpr int kModeRoundEvery = 10;

std::string CheckEndpoint(const std::string& text) {
    return ParseEndpoint(text) ? std::string() : "expected HOST:PORT (an IPv6 address in brackets: [::1]:1883), not " + text;
}

std::string CheckTopic(const std::string& text) {
    if (text.empty() || text.back() == '/') return "a topic prefix neither empty nor ending in /";
    if (text.find_first_of("+#") != std::string::npos) return "a topic prefix holds no wildcard (+ or #)";
    return {};
}

std::string DefaultTopic(int station) {
    char text[32];
    std::snprintf(text, sizeof text, "kesmzn/%02d", station);
    return text;
}

std::string ServingText(const Connection& connection, const ServeOptions& options, const std::string& topic) {
    std::string text = "serving port " + PortLabel(connection) + " on";
    if (!options.mqtt.empty()) text += " MQTT " + options.mqtt + " under " + topic + "/";
    if (!options.mqtt.empty() && !options.modbus.empty()) text += " and";
    if (!options.modbus.empty()) text += " Modbus TCP " + options.modbus;
    return text + " (Ctrl-C ends)";
}

}  // namespace

CLI::App* AddServeCommand(CLI::App& app, ServeOptions& options) {
    auto* command = app.add_subcommand("serve", "serve the panel on MQTT and Modbus TCP: its zones, modes and events, "
                                                "read and set by any client, until Ctrl-C (SIGHUP opens --log again)");
    command->add_option("--mqtt", options.mqtt, "the MQTT broker to publish to and take sets from")
        ->check(CheckEndpoint)
        ->type_name("HOST:PORT");
    command->add_option("--topic", options.topic, "the topic prefix (default: kesmzn/ and the station as two digits)")
        ->check(CheckTopic)
        ->type_name("PREFIX");
    command->add_option("--modbus", options.modbus, "the address to serve Modbus TCP on (127.0.0.1:1502, 0.0.0.0:502)")
        ->check(CheckEndpoint)
        ->type_name("HOST:PORT");
    command->add_option("-i,--interval", options.intervalMs, "time from one read of the zones to the next")
        ->check(Between(0, 3600000))
        ->capture_default_str()
        ->type_name("MS");
    command->add_option("--zones", options.zones, "the panel's zone count to try first (default: learned from the panel)")
        ->check(Between(1, 255))
        ->type_name("N");
    command->add_flag("--ha-discovery", options.haDiscovery, "publish Home Assistant discovery configs for each zone and mode");
    command->add_flag("-j,--json", options.json, "the gateway's status lines as JSON objects on standard output");
    AddPortOptions(*command, options.port);
    return command;
}

int RunServe(const ServeOptions& options) {
    if (options.mqtt.empty() && options.modbus.empty()) {
        PrintError("serve: give --mqtt HOST:PORT, --modbus HOST:PORT or both");
        return kExitUsage;
    }
    Connection connection;
    if (const int status = LoadForCommand(connection, options.port); status != kExitOk) return status;
    const OpenMode mode{.listener = true, .panelEvents = true, .waitForPort = true};
    if (const int status = OpenForCommand(connection, options.port, mode); status != kExitOk) {
        CloseConnection(connection);
        return status;
    }
    SharedSnapshot shared;
    WriteQueue writes;
    StatusLog log;
    log.json = options.json;
    const std::string topic = options.topic.empty() ? DefaultTopic(options.port.station) : options.topic;

    const GatewayParts parts{&shared, &writes, &log};
    ModbusServer modbus;
    MqttGateway mqtt;
    PanelOutputs outputs;
    std::string error;
    if (const auto endpoint = ParseEndpoint(options.modbus)) {
        modbus.options = {endpoint->host, endpoint->port};
        modbus.parts = parts;
        if (!StartModbus(modbus, error)) {
            PrintError(error);
            CloseConnection(connection);
            return kExitFailure;
        }
    }
    if (const auto endpoint = ParseEndpoint(options.mqtt)) {
        mqtt.options = {endpoint->host, endpoint->port, topic, options.haDiscovery};
        mqtt.parts = parts;
        if (!StartMqtt(mqtt, error)) {
            PrintError(error);
            StopModbus(modbus);
            CloseConnection(connection);
            return kExitFailure;
        }
        outputs.changed = [&mqtt](const Snapshot& before, const Snapshot& now) { PublishChanges(mqtt, before, now); };
        outputs.panelEvent = [&mqtt](const EventRecord& record) { PublishEvent(mqtt, record); };
    }
    JsonObject serving = StatusLine("serving");
    serving.Add("port", connection.portName).Add("mqtt", options.mqtt).Add("topic", topic).Add("modbus", options.modbus);
    Report(log, serving, ServingText(connection, options, topic));

    PanelLoopOptions loopOptions;
    loopOptions.interval = std::chrono::milliseconds(options.intervalMs);
    loopOptions.modeInterval = std::max(kShortestModeInterval, loopOptions.interval * kModeRoundEvery);
    loopOptions.zoneGuess = options.zones.value_or(
        connection.embedded ? static_cast<int>(connection.embedded->zones) : kZoneCountGuess);
    RunPanelLoop(connection, loopOptions, shared, writes, outputs, log);

    // A signal: every waiting write is refused, the clients are told, then the driver shuts down.
    CloseWrites(writes, "the gateway is stopping");
    StopModbus(modbus);
    StopMqtt(mqtt);
    CloseConnection(connection);
    Report(log, StatusLine("stopped"), "stopped");
    return kExitOk;
}

}  // namespace kesmzn::tool
