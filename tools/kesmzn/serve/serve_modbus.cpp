#include "serve/serve_modbus.h"

#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>

#include "serve/serve_registers.h"

namespace kesmzn::tool::serve {
namespace {

// How often the waiting threads look whether the server stops.
constexpr int kLookForStopMs = 200;
constexpr int kReadFunction = 0x03;
constexpr int kWriteOneFunction = 0x06;
constexpr int kWriteManyFunction = 0x10;
constexpr int kMostRegistersRead = 125;
constexpr int kMostRegistersWritten = 123;
// TCP gateways answer for their own unit number and for 255, "this device".
constexpr int kUnit = 1;
constexpr int kThisDevice = 255;

int Word(const std::uint8_t* bytes) { return (bytes[0] << 8) | bytes[1]; }

// The reply that libmodbus builds for the request, over exactly the registers from address on.
void ReplyWith(modbus_t* context, const std::uint8_t* query, int length, int address,
               const std::vector<std::uint16_t>& values) {
    modbus_mapping_t* mapping = modbus_mapping_new_start_address(0, 0, 0, 0, static_cast<unsigned>(address),
                                                                 static_cast<unsigned>(values.size()), 0, 0);
    if (mapping == nullptr) {
        modbus_reply_exception(context, query, kDeviceFailure);
        return;
    }
    std::copy(values.begin(), values.end(), mapping->tab_registers);
    modbus_reply(context, query, length, mapping);
    modbus_mapping_free(mapping);
}

// The writes go to the panel through the driver's thread; the answer waits for its acknowledgement.
void AnswerWrite(ModbusServer& server, modbus_t* context, const std::uint8_t* query, int length, int address,
                 const std::vector<std::uint16_t>& values) {
    RegisterWrite plan = PlanWrites(CopySnapshot(*server.parts.snapshot), address, values);
    if (plan.exception != 0) {
        modbus_reply_exception(context, query, static_cast<unsigned>(plan.exception));
        return;
    }
    auto done = std::make_shared<std::promise<WriteResult>>();
    std::future<WriteResult> result = done->get_future();
    QueueWrite(*server.parts.writes, WriteRequest{std::move(plan.writes), [done](const WriteResult& answer) { done->set_value(answer); }});
    if (result.get().ok) ReplyWith(context, query, length, address, values);
    else modbus_reply_exception(context, query, kDeviceFailure);
}

void Answer(ModbusServer& server, modbus_t* context, const std::uint8_t* query, int length) {
    const int header = modbus_get_header_length(context);
    const int unit = query[header - 1];
    const int function = query[header];
    if (unit != kUnit && unit != kThisDevice) {
        modbus_reply_exception(context, query, MODBUS_EXCEPTION_GATEWAY_TARGET);
        return;
    }
    const std::uint8_t* data = query + header + 1;
    switch (function) {
        case kReadFunction: {
            const int count = Word(data + 2);
            if (count < 1 || count > kMostRegistersRead) {
                modbus_reply_exception(context, query, kIllegalValue);
                return;
            }
            const RegisterRead read = ReadRegisters(CopySnapshot(*server.parts.snapshot), Word(data), count);
            if (read.exception != 0) modbus_reply_exception(context, query, static_cast<unsigned>(read.exception));
            else ReplyWith(context, query, length, Word(data), read.values);
            return;
        }
        case kWriteOneFunction:
            AnswerWrite(server, context, query, length, Word(data), {static_cast<std::uint16_t>(Word(data + 2))});
            return;
        case kWriteManyFunction: {
            const int count = Word(data + 2);
            const int bytes = data[4];
            if (count < 1 || count > kMostRegistersWritten || bytes != 2 * count || length < header + 6 + bytes) {
                modbus_reply_exception(context, query, kIllegalValue);
                return;
            }
            std::vector<std::uint16_t> values;
            for (int i = 0; i < count; ++i) values.push_back(static_cast<std::uint16_t>(Word(data + 5 + 2 * i)));
            AnswerWrite(server, context, query, length, Word(data), values);
            return;
        }
        default: modbus_reply_exception(context, query, kIllegalFunction);
    }
}

// One master's connection, until it hangs up or the server stops.
void ServeMaster(ModbusServer& server, ModbusMaster& master) {
    modbus_t* context = modbus_new_tcp_pi(server.options.host.c_str(), std::to_string(server.options.port).c_str());
    if (context != nullptr) {
        modbus_set_socket(context, master.socket);
        modbus_set_indication_timeout(context, 0, kLookForStopMs * 1000);
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH] = {};
        while (!server.stopping) {
            const int length = modbus_receive(context, query);
            if (length == -1 && errno == ETIMEDOUT) continue;
            if (length <= 0) break;
            Answer(server, context, query, length);
        }
        modbus_free(context);
    }
    close(master.socket);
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

void Accept(ModbusServer& server) {
    while (!server.stopping) {
        pollfd ready{server.listenSocket, POLLIN, 0};
        if (poll(&ready, 1, kLookForStopMs) <= 0) continue;
        const int socket = accept4(server.listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        // Requests and answers are a few bytes each: send them at once.
        const int on = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ForgetEndedMasters(server);
        auto master = std::make_unique<ModbusMaster>();
        master->socket = socket;
        ModbusMaster& each = *master;
        server.masters.push_back(std::move(master));
        each.thread = std::thread([&server, &each] { ServeMaster(server, each); });
    }
    for (auto& master : server.masters) master->thread.join();
    server.masters.clear();
}

}  // namespace

bool StartModbus(ModbusServer& server, std::string& error) {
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
