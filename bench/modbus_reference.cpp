// The reference rows: a libmodbus RTU client on the benchmark's thread reads holding registers from a
// libmodbus RTU server on a thread of its own, through pseudo-terminals, and is measured exactly as
// the driver's exchanges are (the same probes, the same alternation of CPU time and system-call counts,
// the same bare waits taken off). The server's replies are paced as the simulated panel paces its own.
#include "modbus_reference.h"

#include <benchmark/benchmark.h>
#include <modbus.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "plan.h"
#include "probes.h"
#include "row_samples.h"
#include "tables.h"

namespace kesmzn::bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSlave = 1;
constexpr int kRegisters = 256;
// Long enough for any hand-over between the relay and libmodbus on a busy machine; only a broken
// pair ever waits that long.
constexpr int kHandOverTimeoutMs = 1000;

struct Pty {
    int master = -1;
    int slave = -1;
    std::string slavePath;
};

// A raw pseudo-terminal pair; the master non-blocking. False with errno set on failure.
bool OpenPty(Pty& pty) {
    char name[PATH_MAX] = {};
    if (openpty(&pty.master, &pty.slave, name, nullptr, nullptr) != 0) return false;
    pty.slavePath = name;
    termios settings{};
    if (tcgetattr(pty.slave, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(pty.slave, TCSANOW, &settings);
    }
    fcntl(pty.master, F_SETFD, FD_CLOEXEC);
    fcntl(pty.slave, F_SETFD, FD_CLOEXEC);
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    return true;
}

void ClosePty(Pty& pty) {
    if (pty.master >= 0) close(pty.master);
    if (pty.slave >= 0) close(pty.slave);
    pty = Pty{};
}

// The length of the RTU request at the front of bytes, 0 while that is not known yet. The client
// writes a request in one piece, but a pseudo-terminal may hand it over in parts, and libmodbus must
// be given a whole one: the relay shares its thread and cannot feed it the rest while it waits.
std::size_t RequestLength(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 2) return 0;
    switch (bytes[1]) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06: return 8;  // address, function, two 16-bit fields, CRC
    case 0x0F:
    case 0x10: return bytes.size() < 7 ? 0 : 9 + std::size_t{bytes[6]};
    default: return bytes.size();  // not one this client sends: libmodbus answers it as it can
    }
}

bool WaitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    while (true) {
        const int ready = poll(&entry, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0 && (entry.revents & POLLIN) != 0;
    }
}

bool WaitWritable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLOUT, 0};
    while (true) {
        const int ready = poll(&entry, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0 && (entry.revents & POLLOUT) != 0;
    }
}

// Writes every byte to a non-blocking descriptor.
bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitWritable(fd, kHandOverTimeoutMs)) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

struct ModbusReferenceServer::State {
    Clock::duration byteTime{};  // zero: unpaced
    Pty clientLine;  // the client opens its slave; the relay holds its master
    Pty serverLine;  // libmodbus's server opens its slave; the relay holds its master
    int wake = -1;
    modbus_t* server = nullptr;
    modbus_mapping_t* mapping = nullptr;
    std::string clientPath;
    std::string error;
    Clock::time_point wireFreeAt{};  // when the last byte written had fully crossed the line
    std::atomic<std::size_t> requestBytes{0};
    std::atomic<std::size_t> replyBytes{0};
    std::thread thread;

    bool Start(unsigned baud) {
        if (baud > 0) byteTime = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000LL / baud));
        if (!OpenPty(clientLine) || !OpenPty(serverLine)) return Fail("openpty");
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) return Fail("eventfd");
        mapping = modbus_mapping_new(0, 0, kRegisters, 0);
        if (mapping == nullptr) return Fail("modbus_mapping_new");
        for (int i = 0; i < kRegisters; ++i) mapping->tab_registers[i] = static_cast<std::uint16_t>(1000 + i);
        // The speed is only the terminal's setting: the relay paces the line.
        server = modbus_new_rtu(serverLine.slavePath.c_str(), baud > 0 ? static_cast<int>(baud) : 115200, 'N', 8, 1);
        if (server == nullptr) return Fail("modbus_new_rtu");
        modbus_set_slave(server, kSlave);
        // A request is handed over whole before modbus_receive is called: this bounds only a broken pair.
        modbus_set_indication_timeout(server, 1, 0);
        if (modbus_connect(server) != 0) return Fail("modbus_connect (server)");
        thread = std::thread([this] { Run(); });
        clientPath = clientLine.slavePath;
        return true;
    }

    bool Fail(const char* what) {
        error = std::string(what) + ": " + modbus_strerror(errno);
        return false;
    }

    void Stop() {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = write(wake, &one, sizeof one);
            thread.join();
        }
        if (server != nullptr) {
            modbus_close(server);
            modbus_free(server);
        }
        if (mapping != nullptr) modbus_mapping_free(mapping);
        if (wake >= 0) close(wake);
        ClosePty(clientLine);
        ClosePty(serverLine);
    }

    void Run() {
        // Paced bytes at 115200 baud are 87 microseconds apart: the default timer slack of 50
        // microseconds would smear them (the simulated panel sets the same).
        prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
        std::vector<std::uint8_t> pending;
        std::uint8_t buffer[512];
        while (true) {
            pollfd fds[2] = {{wake, POLLIN, 0}, {clientLine.master, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if ((fds[0].revents & POLLIN) != 0) return;
            if ((fds[1].revents & POLLIN) == 0) continue;
            const ssize_t n = read(clientLine.master, buffer, sizeof buffer);
            if (n <= 0) continue;
            pending.insert(pending.end(), buffer, buffer + n);
            for (std::size_t length = RequestLength(pending); length > 0 && pending.size() >= length;
                 length = RequestLength(pending)) {
                Serve(pending.data(), length);
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
            }
        }
    }

    // libmodbus takes the request from its own terminal and writes its reply there; the relay takes
    // that reply and puts it on the client's line.
    void Serve(const std::uint8_t* request, std::size_t length) {
        requestBytes = length;
        if (!WriteAll(serverLine.master, request, length)) return;
        std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        const int received = modbus_receive(server, query);
        if (received <= 0) return;
        const int sent = modbus_reply(server, query, received, mapping);
        if (sent <= 0) return;
        std::vector<std::uint8_t> reply;
        while (reply.size() < static_cast<std::size_t>(sent)) {
            if (!WaitReadable(serverLine.master, kHandOverTimeoutMs)) return;
            std::uint8_t chunk[MODBUS_RTU_MAX_ADU_LENGTH];
            const ssize_t n = read(serverLine.master, chunk, sizeof chunk);
            if (n > 0) reply.insert(reply.end(), chunk, chunk + n);
        }
        replyBytes = reply.size();
        Transmit(reply);
    }

    // As the simulated panel sends: each byte is written once its 10 bits would have crossed the line,
    // the first one byte's time after the reply is ready (or after the line is free); a late wake-up
    // writes every byte that has come due since.
    void Transmit(const std::vector<std::uint8_t>& reply) {
        if (byteTime == Clock::duration::zero()) {
            WriteAll(clientLine.master, reply.data(), reply.size());
            return;
        }
        Clock::time_point next = std::max(Clock::now(), wireFreeAt) + byteTime;
        std::size_t done = 0;
        while (done < reply.size()) {
            std::this_thread::sleep_until(next);
            const auto late = (Clock::now() - next) / byteTime;
            const std::size_t due = std::min(reply.size() - done, static_cast<std::size_t>(std::max<Clock::rep>(late, 0)) + 1);
            if (!WriteAll(clientLine.master, reply.data() + done, due)) return;
            done += due;
            wireFreeAt = next + byteTime * static_cast<Clock::rep>(due - 1);
            next += byteTime * static_cast<Clock::rep>(due);
        }
    }
};

ModbusReferenceServer::ModbusReferenceServer(unsigned baud) : state_(std::make_unique<State>()) {
    if (!state_->Start(baud)) state_->clientPath.clear();
}

ModbusReferenceServer::~ModbusReferenceServer() { state_->Stop(); }

const std::string& ModbusReferenceServer::clientPath() const { return state_->clientPath; }
const std::string& ModbusReferenceServer::error() const { return state_->error; }
std::size_t ModbusReferenceServer::lastRequestBytes() const { return state_->requestBytes; }
std::size_t ModbusReferenceServer::lastReplyBytes() const { return state_->replyBytes; }

namespace {

// The client as an application opens a serial port with libmodbus.
class Client {
public:
    Client(const std::string& path, unsigned baud) {
        ctx_ = modbus_new_rtu(path.c_str(), static_cast<int>(baud), 'N', 8, 1);
        if (ctx_ == nullptr) {
            error_ = std::string("modbus_new_rtu: ") + modbus_strerror(errno);
            return;
        }
        modbus_set_slave(ctx_, kSlave);
        if (modbus_connect(ctx_) != 0) {
            error_ = std::string("modbus_connect (client): ") + modbus_strerror(errno);
            modbus_free(ctx_);
            ctx_ = nullptr;
        }
    }
    ~Client() {
        if (ctx_ == nullptr) return;
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    modbus_t* get() const { return ctx_; }
    const std::string& error() const { return error_; }

private:
    modbus_t* ctx_ = nullptr;
    std::string error_;
};

void RunReference(benchmark::State& state, Line line, int registers) {
    ModbusReferenceServer server(line.paced ? line.baud : 0);
    if (server.clientPath().empty()) {
        state.SkipWithError(("the libmodbus server did not start: " + server.error()).c_str());
        return;
    }
    Client client(server.clientPath(), line.baud);
    if (client.get() == nullptr) {
        state.SkipWithError(client.error().c_str());
        return;
    }
    // Register 6 for the single value, as the zone read asks for zone 7; the block from the first.
    const int address = registers == 1 ? 6 : 0;
    std::uint16_t values[MODBUS_MAX_READ_REGISTERS] = {};
    // One exchange before the measured ones, to show that the pair answers at all.
    if (modbus_read_registers(client.get(), address, registers, values) != registers) {
        state.SkipWithError((std::string("the libmodbus exchange failed: ") + modbus_strerror(errno)).c_str());
        return;
    }

    RowSamples samples;
    const bool counting = SyscallCounting();
    const double byteMs = line.paced ? 10.0 * 1000.0 / static_cast<double>(line.baud) : 0.0;
    ExchangeRow row;
    row.line = LineName(line);
    row.exchange = registers == 1 ? kReferenceSingle : kReferenceBlock;
    double floorMs = 0;
    int iteration = 0;
    for (auto _ : state) {
        // Odd iterations count system calls, even ones measure CPU time, as for the driver's rows.
        const bool countThisOne = counting && iteration % 2 == 1;
        const ThreadMark begin = Begin(countThisOne);
        const int result = modbus_read_registers(client.get(), address, registers, values);
        const ThreadMark end = End();
        const ThreadCost cost = Cost(begin, end);
        state.SetIterationTime(cost.wallMs / 1000.0);
        if (result != registers) {
            state.SkipWithError((std::string("the libmodbus exchange failed: ") + modbus_strerror(errno)).c_str());
            break;
        }
        // The request takes no time on a pseudo-terminal and the server answers at once: the floor is
        // the reply's time on the line.
        row.bytesOut = server.lastRequestBytes();
        row.bytesIn = server.lastReplyBytes();
        floorMs = static_cast<double>(row.bytesIn) * byteMs;
        samples.Add(cost, floorMs, countThisOne);
        ++iteration;
    }
    if (!samples.Summarize(row, floorMs)) return;
    AddReferenceRow(row);
    SetCounters(state, row);
}

}  // namespace

void RegisterModbusReference(const Plan& plan) {
    for (const Line& line : plan.lines) {
        for (const int registers : {1, MODBUS_MAX_READ_REGISTERS}) {
            const std::string name = "reference/" + LineName(line) + "/libmodbus_read_" + std::to_string(registers);
            benchmark::RegisterBenchmark(name.c_str(), RunReference, line, registers)
                ->Iterations(plan.iterations)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace kesmzn::bench
