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

// A broker with more lines in its configuration (a password file, TLS, persistence), listening on
// 127.0.0.1:port. The lines may hold further listeners of their own.
inline std::unique_ptr<ChildProcess> StartBrokerWith(const TestFolder& folder, int port, const std::string& lines,
                                                     const std::string& name = "broker") {
    const fs::path config = folder.path() / (name + "-" + std::to_string(port) + ".conf");
    // Run by root, Mosquitto would become the user mosquitto, who cannot read the test's private folder.
    std::ofstream(config) << "user root\nlistener " << port << " 127.0.0.1\n" << lines;
    auto broker = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/sbin/mosquitto", "-c", config.string()});
    WaitUntil([&] { return Listening(port); }, 10s);
    return broker;
}

// A Mosquitto password file with one user (mosquitto 2 wants "allow_anonymous false" beside it).
inline fs::path MakePasswordFile(const TestFolder& folder, const std::string& user, const std::string& password) {
    const fs::path file = folder.path() / "broker-passwords";
    RunProgram({"/usr/bin/mosquitto_passwd", "-b", "-c", file.string(), user, password});
    return file;
}

// Certificates made for the test with openssl: a CA, a broker certificate it signed for 127.0.0.1
// and localhost, one for another host name, a client certificate, and a second CA that signed
// nothing the broker shows.
struct TestCertificates {
    fs::path ca;
    fs::path serverCert;
    fs::path serverKey;
    fs::path elsewhereCert;  // for broker.elsewhere.test only
    fs::path elsewhereKey;
    fs::path otherCa;
    fs::path clientCert;  // signed by the CA, for a listener that asks for one
    fs::path clientKey;
};

inline TestCertificates MakeCertificates(const TestFolder& folder) {
    const fs::path dir = folder.path() / "tls";
    fs::create_directories(dir);
    const auto path = [&](const std::string& name) { return (dir / name).string(); };
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    const auto makeCa = [&](const std::string& name) {
        std::vector<std::string> command = {"/usr/bin/openssl", "req", "-x509"};
        command.insert(command.end(), ec.begin(), ec.end());
        command.insert(command.end(), {"-keyout", path(name + ".key"), "-out", path(name + ".pem"), "-days", "2", "-subj",
                                       "/CN=kesmzn test " + name});
        RunProgram(command);
    };
    const auto makeServer = [&](const std::string& name, const std::string& names) {
        std::vector<std::string> request = {"/usr/bin/openssl", "req"};
        request.insert(request.end(), ec.begin(), ec.end());
        request.insert(request.end(), {"-keyout", path(name + ".key"), "-out", path(name + ".csr"), "-subj", "/CN=" + name});
        RunProgram(request);
        std::ofstream(path(name + ".ext")) << "subjectAltName=" << names << "\n";
        RunProgram({"/usr/bin/openssl", "x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
                    "-CAcreateserial", "-out", path(name + ".pem"), "-days", "2", "-extfile", path(name + ".ext")});
    };
    makeCa("ca");
    makeCa("other-ca");
    makeServer("server", "IP:127.0.0.1,DNS:localhost");
    makeServer("elsewhere", "DNS:broker.elsewhere.test");
    makeServer("client", "DNS:kesmzn-gateway");
    return {dir / "ca.pem",       dir / "server.pem",   dir / "server.key", dir / "elsewhere.pem",
            dir / "elsewhere.key", dir / "other-ca.pem", dir / "client.pem", dir / "client.key"};
}

// The configuration lines of a TLS listener (on the listener before them, or on a new one).
inline std::string TlsLines(const TestCertificates& certificates, const fs::path& cert, const fs::path& key) {
    return "cafile " + certificates.ca.string() + "\ncertfile " + cert.string() + "\nkeyfile " + key.string() + "\n";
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
