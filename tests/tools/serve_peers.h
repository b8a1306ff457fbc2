// The peers kesmzn serve is tested against, each a real program started by the test: a Mosquitto broker
// on 127.0.0.1 on a free port, mosquitto_sub and mosquitto_pub, and mbpoll as a Modbus TCP master.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>

#include "panel_on_link.h"
#include "support/free_port.h"

namespace kesmzn::tool::testing {

using kesmzn::testing::FreePort;

inline bool Listening(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(socket);
    return connected;
}

inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A broker without persistence: what it retains dies with it.
inline std::unique_ptr<ChildProcess> StartBroker(const TestFolder& folder, int port) {
    const fs::path config = folder.path() / ("mosquitto-" + std::to_string(port) + ".conf");
    std::ofstream(config) << "listener " << port << " 127.0.0.1\nallow_anonymous true\n";
    auto broker = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/sbin/mosquitto", "-c", config.string()});
    WaitUntil([&] { return Listening(port); }, 10s);
    return broker;
}

// mosquitto_sub printing "RETAIN TOPIC PAYLOAD" per message (RETAIN 1 for a retained one).
inline std::unique_ptr<ChildProcess> Subscribe(int port, const std::string& topic, std::vector<std::string> more = {}) {
    std::vector<std::string> command = {"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t",
                                        topic, "-F", "%r %t %p"};
    command.insert(command.end(), more.begin(), more.end());
    return std::make_unique<ChildProcess>(command);
}

inline Result PublishMqtt(int port, const std::string& topic, const std::string& payload) {
    return RunProgram({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", topic, "-m", payload});
}

// mbpoll once against 127.0.0.1:port on unit 1: the options, then values to write (none: a read). A
// write is answered once the panel took every value, a few hundred milliseconds each: the time-out is
// 5 s, not mbpoll's 1 s.
inline Result Mbpoll(int port, std::vector<std::string> options, std::chrono::milliseconds timeout = 30s) {
    std::vector<std::string> command = {"/usr/bin/mbpoll", "-m", "tcp", "-p", std::to_string(port), "-1", "-o", "5"};
    const auto values = std::find(options.begin(), options.end(), "--");
    command.insert(command.end(), options.begin(), values);
    command.push_back("127.0.0.1");
    if (values != options.end()) command.insert(command.end(), values + 1, options.end());
    return RunProgram(command, {}, {}, timeout);
}

// The registers an mbpoll read printed, "[7]: \t2" each, by reference.
inline std::map<int, long> MbpollValues(const std::string& out) {
    std::map<int, long> values;
    for (const std::string& line : Lines(out)) {
        int reference = 0;
        long value = 0;
        if (std::sscanf(line.c_str(), "[%d]: %ld", &reference, &value) == 2) values[reference] = value;
    }
    return values;
}

// kesmzn serve on the panel linked as PANEL, with a broker and a Modbus port of the test's own.
struct Gateway {
    int mqtt = FreePort();
    int modbus = FreePort();
    std::unique_ptr<ChildProcess> broker;
    std::unique_ptr<ChildProcess> serve;
};

inline void StartGateway(Gateway& gateway, const TestFolder& folder, std::vector<std::string> more = {}) {
    gateway.broker = StartBroker(folder, gateway.mqtt);
    std::vector<std::string> arguments = {"serve", "--port", "PANEL", "--interval", "500", "--mqtt",
                                          "127.0.0.1:" + std::to_string(gateway.mqtt), "--modbus",
                                          "127.0.0.1:" + std::to_string(gateway.modbus)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    Environment environment = folder.Env();
    environment["ZUBPRO_TICK_MS"] = "50";  // the listener looks often: events are acknowledged at once
    gateway.serve = std::make_unique<ChildProcess>(Kesmzn(arguments), environment);
}

}  // namespace kesmzn::tool::testing
