// The reference rows: a libmodbus RTU client reading holding registers from a libmodbus RTU server
// over a pseudo-terminal, measured as the driver's exchanges are. The server's replies are paced as the
// simulated panel paces its own (each byte written when its 10 bits would have crossed the line), so
// the client sees its bytes arrive as the driver does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kesmzn::bench {

// A libmodbus RTU server (slave 1, 256 holding registers) on a thread of its own. The client opens
// clientPath() as it would open a serial port. Between the two sits a relay on the server's thread:
// it hands the client's request to libmodbus (a second pseudo-terminal, where modbus_receive and
// modbus_reply do their own reads and writes) and writes the reply to the client byte-timed.
class ModbusReferenceServer {
public:
    // baud 0: the reply is written at once (unpaced).
    explicit ModbusReferenceServer(unsigned baud);
    ~ModbusReferenceServer();
    ModbusReferenceServer(const ModbusReferenceServer&) = delete;
    ModbusReferenceServer& operator=(const ModbusReferenceServer&) = delete;

    // Empty when the server could not start; error() says why.
    const std::string& clientPath() const;
    const std::string& error() const;

    // The bytes of the last request and reply the relay passed on (0 before the first). Read after
    // the client has its reply: the relay has counted them before the reply's last byte is written.
    std::size_t lastRequestBytes() const;
    std::size_t lastReplyBytes() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace kesmzn::bench
