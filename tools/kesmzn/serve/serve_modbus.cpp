#include "serve/serve_modbus.h"

#include <modbus/modbus.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <span>

#include "serve/serve_mbap.h"
#include "serve/serve_registers.h"
#include "serve/serve_stats.h"

namespace kesmzn::tool::serve {
namespace {

// How often the waiting threads look whether the server stops.
constexpr int kLookForStopMs = 200;
// How often a master's thread that waits for the panel looks whether its master hung up: its write is
// left out if the panel has not reached it by then.
constexpr std::chrono::milliseconds kLookForHangUp{50};
// A failing accept (no descriptor left) is tried again after a pause that grows to a second.
constexpr std::chrono::milliseconds kFirstAcceptPause{10};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};
constexpr int kReadFunction = 0x03;
constexpr int kReadInputFunction = 0x04;
constexpr int kWriteOneFunction = 0x06;
constexpr int kWriteManyFunction = 0x10;
constexpr int kMostRegistersRead = 125;
constexpr int kMostRegistersWritten = 123;
// TCP gateways answer for their own unit number and for 255, "this device".
constexpr int kUnit = 1;
constexpr int kThisDevice = 255;

int Word(const std::uint8_t* bytes) { return (bytes[0] << 8) | bytes[1]; }

void ReportMaster(ModbusServer& server, const char* event, const std::string& peer, const std::string& cause,
                  const std::string& text) {
    JsonObject object = StatusLine(event);
    object.Add("master", peer).Add("cause", cause);
    Report(*server.parts.log, object, text);
}

enum class Table { kHolding, kInput };

// The reply that libmodbus builds for the request, over exactly the registers from address on.
void ReplyWith(modbus_t* context, const std::uint8_t* query, int length, int address,
               const std::vector<std::uint16_t>& values, Table table = Table::kHolding) {
    const auto start = static_cast<unsigned>(address);
    const auto count = static_cast<unsigned>(values.size());
    modbus_mapping_t* mapping = table == Table::kHolding ? modbus_mapping_new_start_address(0, 0, 0, 0, start, count, 0, 0)
                                                         : modbus_mapping_new_start_address(0, 0, 0, 0, 0, 0, start, count);
    if (mapping == nullptr) {
        modbus_reply_exception(context, query, kDeviceFailure);
        return;
    }
    std::copy(values.begin(), values.end(), table == Table::kHolding ? mapping->tab_registers : mapping->tab_input_registers);
    modbus_reply(context, query, length, mapping);
    modbus_mapping_free(mapping);
}

// Whether the master closed its side (or its connection broke). Bytes it sent meanwhile are a request
// to come, not a hang-up.
bool HungUp(int socket) {
    pollfd ready{socket, POLLIN | POLLRDHUP, 0};
    if (poll(&ready, 1, 0) <= 0) return false;
    return (ready.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void CountWriteOf(ModbusServer& server, bool done) {
    if (server.parts.statistics != nullptr) CountWrite(*server.parts.statistics, done);
}

// A write request refused before it went anywhere.
void RefuseWrite(ModbusServer& server, modbus_t* context, const std::uint8_t* query, int exception) {
    CountWriteOf(server, false);
    modbus_reply_exception(context, query, static_cast<unsigned>(exception));
}

// The writes go to the panel through the driver's thread; the answer waits for its acknowledgement.
// False when the master hung up meanwhile: its connection is done with.
bool AnswerWrite(ModbusServer& server, ModbusMaster& master, modbus_t* context, const std::uint8_t* query, int length,
                 int address, const std::vector<std::uint16_t>& values) {
    RegisterWrite plan = PlanWrites(CopySnapshot(*server.parts.snapshot), address, values);
    if (plan.exception != 0) {
        RefuseWrite(server, context, query, plan.exception);
        return true;
    }
    auto done = std::make_shared<std::promise<WriteResult>>();
    auto gone = std::make_shared<std::atomic<bool>>(false);
    std::future<WriteResult> result = done->get_future();
    // Counted where it is answered: a write left out for a master that hung up is refused too.
    const auto answered = [done, &server](const WriteResult& answer) {
        CountWriteOf(server, answer.ok);
        done->set_value(answer);
    };
    QueueWrite(*server.parts.writes, WriteRequest{std::move(plan.writes), answered, [gone] { return !gone->load(); }});
    while (result.wait_for(kLookForHangUp) != std::future_status::ready) {
        if (HungUp(master.socket)) {
            *gone = true;
            return false;
        }
    }
    const WriteResult answer = result.get();
    if (answer.ok) ReplyWith(context, query, length, address, values);
    else modbus_reply_exception(context, query, answer.busy ? kServerBusy : kDeviceFailure);
    return true;
}

// Answers one request; false when the connection is done with.
bool Answer(ModbusServer& server, ModbusMaster& master, modbus_t* context, const std::uint8_t* query, int length) {
    const int header = modbus_get_header_length(context);
    const int unit = query[header - 1];
    const int function = query[header];
    if (unit != kUnit && unit != kThisDevice) {
        modbus_reply_exception(context, query, MODBUS_EXCEPTION_GATEWAY_TARGET);
        return true;
    }
    const std::uint8_t* data = query + header + 1;
    const bool write = function == kWriteOneFunction || function == kWriteManyFunction;
    if (write && server.readOnlyNow) {
        RefuseWrite(server, context, query, kIllegalFunction);
        return true;
    }
    switch (function) {
        case kReadFunction: {
            const int count = Word(data + 2);
            if (count < 1 || count > kMostRegistersRead) {
                modbus_reply_exception(context, query, kIllegalValue);
                return true;
            }
            const RegisterRead read = ReadRegisters(CopySnapshot(*server.parts.snapshot), Word(data), count, Clock::now());
            if (read.exception != 0) modbus_reply_exception(context, query, static_cast<unsigned>(read.exception));
            else ReplyWith(context, query, length, Word(data), read.values);
            return true;
        }
        case kReadInputFunction: {
            if (server.parts.statistics == nullptr) break;
            const int count = Word(data + 2);
            if (count < 1 || count > kMostRegistersRead) {
                modbus_reply_exception(context, query, kIllegalValue);
                return true;
            }
            const GatewayFigures figures = TakeFigures(*server.parts.statistics, Clock::now());
            const RegisterRead read = ReadInputRegisters(figures, Word(data), count);
            if (read.exception != 0) modbus_reply_exception(context, query, static_cast<unsigned>(read.exception));
            else ReplyWith(context, query, length, Word(data), read.values, Table::kInput);
            return true;
        }
        case kWriteOneFunction:
            return AnswerWrite(server, master, context, query, length, Word(data), {static_cast<std::uint16_t>(Word(data + 2))});
        case kWriteManyFunction: {
            const int count = Word(data + 2);
            const int bytes = data[4];
            if (count < 1 || count > kMostRegistersWritten || bytes != 2 * count || length < header + 6 + bytes) {
                RefuseWrite(server, context, query, kIllegalValue);
                return true;
            }
            std::vector<std::uint16_t> values;
            for (int i = 0; i < count; ++i) values.push_back(static_cast<std::uint16_t>(Word(data + 5 + 2 * i)));
            return AnswerWrite(server, master, context, query, length, Word(data), values);
        }
        // Every other function, writes of coils and files among them: this server has none of them.
        default: break;
    }
    modbus_reply_exception(context, query, kIllegalFunction);
    return true;
}

// One master's connection, until it hangs up, falls silent for too long, sends a broken frame, or the
// server stops.
void ServeMaster(ModbusServer& server, ModbusMaster& master) {
    modbus_t* context = modbus_new_tcp_pi(server.options.host.c_str(), std::to_string(server.options.port).c_str());
    if (context != nullptr) {
        modbus_set_socket(context, master.socket);
        modbus_set_indication_timeout(context, 0, kLookForStopMs * 1000);
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH] = {};
        auto heard = Clock::now();
        while (!server.stopping) {
            const int length = modbus_receive(context, query);
            if (length == -1 && errno == ETIMEDOUT) {
                if (Clock::now() - heard < server.options.idle) continue;
                const std::string idle = std::to_string(server.options.idle.count());
                ReportMaster(server, "modbus master closed", master.peer, "idle for " + idle + " s",
                             "Modbus master " + master.peer + " closed: nothing heard from it for " + idle + " s (--modbus-idle)");
                break;
            }
            // libmodbus refuses a frame too long for what its function code announces.
            if (length == -1 && (errno == EMBBADDATA || errno == EMBMDATA)) {
                const std::string cause = std::string("its frame cannot be read (") + modbus_strerror(errno) + ")";
                ReportMaster(server, "modbus master closed", master.peer, cause, "Modbus master " + master.peer + " closed: " + cause);
                break;
            }
            if (length <= 0) break;
            const std::string problem = MbapProblem(std::span<const std::uint8_t>(query, static_cast<std::size_t>(length)));
            if (!problem.empty()) {
                ReportMaster(server, "modbus master closed", master.peer, "its frame " + problem,
                             "Modbus master " + master.peer + " closed: its frame " + problem);
                break;
            }
            if (!Answer(server, master, context, query, length)) break;
            heard = Clock::now();
        }
        modbus_free(context);
    }
    close(master.socket);
    if (server.parts.statistics != nullptr) CountMaster(*server.parts.statistics, false);
    master.done = true;
}

void ForgetEndedMasters(ModbusServer& server) {
    for (auto it = server.masters.begin(); it != server.masters.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = server.masters.erase(it);
        } else {
            ++it;
        }
    }
}

// "127.0.0.1:40312", "[::1]:40312".
std::string PeerText(const sockaddr_storage& peer, socklen_t size) {
    char host[NI_MAXHOST] = "?";
    char service[NI_MAXSERV] = "?";
    getnameinfo(reinterpret_cast<const sockaddr*>(&peer), size, host, sizeof host, service, sizeof service,
                NI_NUMERICHOST | NI_NUMERICSERV);
    const std::string address = peer.ss_family == AF_INET6 ? "[" + std::string(host) + "]" : std::string(host);
    return address + ":" + service;
}

// What a failing accept means: a lack of descriptors or memory lasts, and polling again at once would
// only spin; anything else belongs to the one connection it refused.
bool OutOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

void Accept(ModbusServer& server) {
    auto pause = kFirstAcceptPause;
    bool saidFailing = false;  // said that accepting fails for want of resources
    while (!server.stopping) {
        pollfd ready{server.listenSocket, POLLIN, 0};
        if (poll(&ready, 1, kLookForStopMs) <= 0) continue;
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int socket = accept4(server.listenSocket, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
        if (socket < 0) {
            const int cause = errno;
            if (!OutOfResources(cause)) continue;
            if (!saidFailing) {
                JsonObject object = StatusLine("modbus accept failing");
                object.Add("cause", std::strerror(cause)).Add("longestPauseMs", static_cast<std::int64_t>(kLongestAcceptPause.count()));
                Report(*server.parts.log, object, std::string("cannot accept Modbus masters: ") + std::strerror(cause) +
                                                      ": trying again with a growing pause (up to 1 s)");
                saidFailing = true;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, kLongestAcceptPause);
            continue;
        }
        pause = kFirstAcceptPause;
        if (saidFailing) {
            Report(*server.parts.log, StatusLine("modbus accept again"), "Modbus masters are accepted again");
            saidFailing = false;
        }
        ForgetEndedMasters(server);
        const std::string peerText = PeerText(peer, size);
        if (static_cast<int>(server.masters.size()) >= server.options.mostMasters) {
            close(socket);
            const std::string most = std::to_string(server.options.mostMasters);
            ReportMaster(server, "modbus master refused", peerText, most + " masters connected",
                         "Modbus master " + peerText + " refused: " + most +
                             " masters are connected, as many as --modbus-max-clients allows");
            continue;
        }
        // Requests and answers are a few bytes each: send them at once.
        const int on = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto master = std::make_unique<ModbusMaster>();
        master->socket = socket;
        master->peer = peerText;
        ModbusMaster& each = *master;
        server.masters.push_back(std::move(master));
        if (server.parts.statistics != nullptr) CountMaster(*server.parts.statistics, true);
        each.thread = std::thread([&server, &each] { ServeMaster(server, each); });
    }
    for (auto& master : server.masters) master->thread.join();
    server.masters.clear();
}

}  // namespace

bool StartModbus(ModbusServer& server, std::string& error) {
    server.readOnlyNow = server.options.readOnly;
    const std::string service = std::to_string(server.options.port);
    const char* node = server.options.host.empty() ? nullptr : server.options.host.c_str();
    modbus_t* context = modbus_new_tcp_pi(node, service.c_str());
    if (context == nullptr) {
        error = "cannot listen for Modbus TCP on " + server.options.host + ":" + service + ": " + modbus_strerror(errno);
        return false;
    }
    server.listenSocket = modbus_tcp_pi_listen(context, 16);
    const int cause = errno;
    modbus_free(context);
    if (server.listenSocket < 0) {
        error = "cannot listen for Modbus TCP on " + server.options.host + ":" + service + ": " + std::strerror(cause);
        return false;
    }
    server.acceptor = std::thread([&server] { Accept(server); });
    return true;
}

void StopModbus(ModbusServer& server) {
    if (server.listenSocket < 0) return;
    server.stopping = true;
    server.acceptor.join();
    close(server.listenSocket);
    server.listenSocket = -1;
}

}  // namespace kesmzn::tool::serve
