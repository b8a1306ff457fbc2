// The commands of the kesmzn program: each adds its subcommand with its options, and runs it.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/port_option_parser.h"

namespace kesmzn::tool {

struct InfoOptions {
    bool json = false;
};
CLI::App* AddInfoCommand(CLI::App& app, InfoOptions& options);
int RunInfo(const InfoOptions& options);

struct CheckOptions {
    std::string address;
    std::optional<int> block;
    bool json = false;
};
CLI::App* AddCheckCommand(CLI::App& app, CheckOptions& options);
int RunCheck(const CheckOptions& options);

struct ReadOptions {
    PortOptions port;
    std::vector<std::string> addresses;
    std::optional<int> block;  // 0: --block without a count, the panel's zone count
    std::optional<int> mode;
    bool json = false;
    bool keepGoing = false;  // try every address even after the panel has shown it answers nothing
};
CLI::App* AddReadCommand(CLI::App& app, ReadOptions& options);
int RunRead(const ReadOptions& options);

struct WriteOptions {
    PortOptions port;
    std::string address;
    long value = 0;
    std::optional<int> mode;
};
CLI::App* AddWriteCommand(CLI::App& app, WriteOptions& options);
int RunWrite(const WriteOptions& options);

struct PollOptions {
    PortOptions port;
    std::vector<std::string> addresses;
    std::optional<int> mode;
    unsigned intervalMs = 1000;
    std::optional<unsigned> count;
    bool json = false;
};
CLI::App* AddPollCommand(CLI::App& app, PollOptions& options);
int RunPoll(const PollOptions& options);

struct WatchOptions {
    PortOptions port;
    std::optional<int> zones;
    unsigned intervalMs = 1000;
    bool readOnly = false;  // the keys never write
};
CLI::App* AddWatchCommand(CLI::App& app, WatchOptions& options);
int RunWatch(const WatchOptions& options);

struct EventsOptions {
    PortOptions port;
    std::optional<unsigned> count;
    bool json = false;
    bool csv = false;
};
CLI::App* AddEventsCommand(CLI::App& app, EventsOptions& options);
int RunEvents(const EventsOptions& options);

struct PortsOptions {
    bool json = false;
};
CLI::App* AddPortsCommand(CLI::App& app, PortsOptions& options);
int RunPorts(const PortsOptions& options);

struct DoctorOptions {
    PortOptions port;
};
CLI::App* AddDoctorCommand(CLI::App& app, DoctorOptions& options);
int RunDoctor(const DoctorOptions& options);

struct DemoOptions {
    PortOptions port;
};
CLI::App* AddDemoCommand(CLI::App& app, DemoOptions& options);
int RunDemo(const DemoOptions& options);

struct ServeOptions {
    PortOptions port;
    unsigned intervalMs = 1000;
    std::string mqtt;    // mqtt://HOST[:PORT], mqtts://HOST[:PORT] or HOST:PORT of the broker; empty: no MQTT
    std::string mqttUser;
    std::string mqttPasswordFile;  // else KESMZN_MQTT_PASSWORD
    std::string mqttCafile;
    std::string mqttCert;
    std::string mqttKey;
    bool mqttInsecure = false;
    std::string mqttClientId;
    std::string journal;  // empty: the default place (serve's --help)
    std::string topic;   // empty: kesmzn/ and the station as two digits
    std::string modbus;  // HOST:PORT to listen on; empty: no Modbus TCP
    bool modbusReadOnly = false;
    int modbusMaxClients = 16;
    int modbusIdleSeconds = 60;
    std::optional<int> zones;
    bool haDiscovery = false;
    bool json = false;
    int statsIntervalSeconds = 60;  // PREFIX/stats; 0: never
    std::string config;  // the configuration file (YAML); empty: the command line alone
    bool check = false;  // check the configuration and end
    // The options given on the command line, by name with their values: they win over the file's.
    std::vector<std::pair<std::string, std::vector<std::string>>> given;
};
// kesmzn serve, where the build has MQTT and Modbus TCP (libmosquitto, libmodbus): null where it has none.
CLI::App* AddServeCommand(CLI::App& app, ServeOptions& options);
int RunServe(const ServeOptions& options);

// kesmzn sim, where the build has the simulator (pseudo-terminals): null where it has none. Its options
// are its own.
CLI::App* AddSimCommand(CLI::App& app);
int RunSim();

}  // namespace kesmzn::tool
