// The host inside the guest: loads libkesmzn.so from its own folder with dlopen, as a host does,
// keeps one driver instance, and serves commands read line by line from the console.
// Each command prints "uart: check NAME ok" or "uart: check NAME FAILED: why" lines and ends with
// "uart: end COMMAND". The ports: COM2 is /dev/ttyS1 (the panel behind QEMU's pty chardev, modem lines
// always raised), COM3 is /dev/ttyS2 (a host pseudo-terminal behind QEMU's serial chardev: CTS low).
//
//   exchange BAUD PARITY STOPBITS   reads, writes and RTS on COM2, then holds COM3 with the same
//                                   settings until the console says "next"
//   nocts                           requests on COM3, whose CTS never rises
//   exclusive                       a second open of COM2 while the driver holds it, and after ClosePort
//   listen SECONDS                  the listener alone on COM2, acknowledging the panel's events
//   ping, poweroff
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/ioctl.h>
#include <sys/wait.h>

#include "kesmzn.h"
#include "port_trace.h"
#include "zubpro.h"

namespace {

using Clock = std::chrono::steady_clock;
using KesMainFn = int (*)(RequestBlock*);

constexpr const char* kDriverLog = "/tmp/driver.log";
constexpr int kPanelPort = 1;  // ttyS1, COM2
constexpr int kSilentPort = 2;  // ttyS2, COM3
constexpr uid_t kOtherUser = 65534;

struct Driver {
    KesMainFn kesMain = nullptr;
    alignas(16) unsigned char block[KESMZN_INSTANCE_SIZE] = {};
};

Driver driver;

int Request(std::uint32_t code, void* data) {
    RequestBlock request{};
    request.instance = driver.block;
    request.code = code;
    request.station = 1;
    request.data = data;
    return driver.kesMain(&request);
}

void Check(const std::string& name, bool ok, const std::string& why = "") {
    std::printf("uart: check %s %s%s\n", name.c_str(), ok ? "ok" : "FAILED: ", ok ? "" : why.c_str());
    std::fflush(stdout);
}

void Note(const std::string& text) {
    std::printf("uart: note %s\n", text.c_str());
    std::fflush(stdout);
}

struct Tag {
    std::int32_t kind = 0;
    std::int32_t number = 0;
};

Tag Address(const char* text) {
    AddressCheckData data{};
    data.text = text;
    data.count = 1;
    Request(KES_REQUEST_CHECK_ADDRESS, &data);
    return {data.kind, data.number};
}

int Read(const char* text, std::uint16_t* value) {
    const Tag tag = Address(text);
    std::uint16_t values[2] = {};
    TagIoData data{};
    data.name = text;
    data.kind = tag.kind;
    data.number = static_cast<std::uint16_t>(tag.number);
    data.values = values;
    const int result = Request(KES_REQUEST_SINGLE_READ, &data);
    *value = values[1];
    return result;
}

int Write(const char* text, std::uint16_t value) {
    const Tag tag = Address(text);
    std::uint16_t values[2] = {0, value};
    TagIoData data{};
    data.name = text;
    data.kind = tag.kind;
    data.number = static_cast<std::uint16_t>(tag.number);
    data.values = values;
    return Request(KES_REQUEST_SINGLE_WRITE, &data);
}

int ReadBlock(std::uint16_t* values, int count) {
    const Tag tag = Address("001");
    TagIoData data{};
    data.name = "001";
    data.kind = tag.kind;
    data.number = static_cast<std::uint16_t>(tag.number);
    data.blockSize = count;
    data.values = values;
    return Request(KES_REQUEST_BLOCK_READ, &data);
}

// A held port is not opened a second time (ChangePort to the name it holds fails, keeping it): the host
// closes it first, as it must to change the speed of the port it holds.
int ChangePort(const char* name, std::uint16_t baud, std::uint16_t parity, std::uint16_t stopBits) {
    Request(KES_REQUEST_CLOSE_PORT, nullptr);
    ChangePortData data{};
    std::snprintf(data.name, sizeof data.name, "%s", name);
    data.baud = baud;
    data.dataBits = 8;
    data.stopBits = stopBits;
    data.parity = parity;
    return Request(KES_REQUEST_CHANGE_PORT, &data);
}

std::vector<PortEvent> TakeTrace() {
    std::vector<PortEvent> events(20000);
    const int count = PortTraceTake(events.data(), static_cast<int>(events.size()));
    events.resize(static_cast<std::size_t>(count) < events.size() ? static_cast<std::size_t>(count) : events.size());
    return events;
}

// The modem-line rules on one port's trace: every write goes out with RTS up at the UART and after
// CTS was polled since RTS was raised; RTS is dropped after every write, before the port is read or
// written again, so no read happens with RTS raised and RTS is low when the trace ends. Empty when
// they held, else what broke first.
std::string BrokenRtsRule(const std::vector<PortEvent>& trace, int port, int* writes) {
    bool raised = false;
    bool polled = false;
    bool dropOwed = false;  // a write happened since RTS was raised
    *writes = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const PortEvent& event = trace[i];
        if (event.port != port) continue;
        const std::string at = " (event " + std::to_string(i) + ")";
        switch (event.kind) {
            case PORT_RTS_RAISED: raised = true; polled = false; break;
            case PORT_LINES_READ: if (raised) polled = true; break;
            case PORT_RTS_DROPPED: raised = false; dropOwed = false; break;
            case PORT_READ:
                if (raised) return "a read while RTS was raised" + at;
                break;
            case PORT_WRITE:
                ++*writes;
                if (event.lines < 0) return "the lines could not be read back at a write" + at;
                if ((event.lines & TIOCM_RTS) == 0) return "a write went out with RTS low at the UART" + at;
                if (!raised || !polled) return "a write went out without a CTS poll after RTS was raised" + at;
                if (dropOwed) return "a write followed another without an RTS drop between them" + at;
                dropOwed = true;
                break;
            default: break;
        }
    }
    if (raised) return "RTS was left raised at the end";
    return "";
}

void CheckRtsRules(const std::string& name, int port) {
    int writes = 0;
    const std::string broken = BrokenRtsRule(TakeTrace(), port, &writes);
    Check(name + ".rts_around_every_send", broken.empty() && writes > 0,
          broken.empty() ? "nothing was written" : broken);
    const int lines = PortLines(port);
    Check(name + ".rts_low_after", lines >= 0 && (lines & TIOCM_RTS) == 0,
          "modem lines read back " + std::to_string(lines));
}

const char* ParityName(int parity) {
    static const char* const names[] = {"none", "odd", "even", "mark", "space"};
    return parity >= 0 && parity <= 4 ? names[parity] : "?";
}

void Exchange(std::uint16_t baud, std::uint16_t parity, std::uint16_t stopBits) {
    static std::uint16_t round = 0;
    ++round;
    const int opened = ChangePort("COM2", baud, parity, stopBits);
    Check("open", opened == 0, "ChangePort returned " + std::to_string(opened));
    if (opened != 0) return;

    PortSettings settings{};
    const int settingsError = PortSettingsOf(kPanelPort, &settings);
    const bool standard = baud == 4800 || baud == 19200 || baud == 57600;
    std::ostringstream seen;
    seen << settings.baud << " baud " << settings.dataBits << " data bits, parity " << ParityName(settings.parity)
         << ", " << settings.stopBits << " stop bits" << (settings.customSpeed ? " (BOTHER)" : "");
    Check("kernel_settings",
          settingsError == 0 && settings.baud == baud && settings.dataBits == 8 && settings.parity == parity &&
              settings.stopBits == (stopBits == 2 ? 2 : 1) && settings.customSpeed == !standard,
          "the 8250 port holds " + seen.str() + (settingsError ? " (error " + std::to_string(settingsError) + ")" : ""));
    const int lines = PortLines(kPanelPort);
    // Modem lines detected: the open drives them as its control flags ask (RTS on, DTR off), and
    // QEMU's pty chardev holds CTS up.
    Check("modem_lines",
          lines >= 0 && (lines & TIOCM_CTS) != 0 && (lines & TIOCM_RTS) != 0 && (lines & TIOCM_DTR) == 0,
          "TIOCMGET on the 8250 port gave " + std::to_string(lines));

    // Each request's trace on its own, so a rule broken shows which request broke it.
    std::uint16_t value = 0;
    PortTraceReset();
    int result = Read("007", &value);
    Check("zone_read", result == 0 && value == 1, "rc " + std::to_string(result) + ", 007 = " + std::to_string(value));
    CheckRtsRules("zone_read", kPanelPort);

    const std::uint16_t zoneState = round % 2 == 0 ? 1 : 2;
    PortTraceReset();
    result = Write("005", zoneState);
    Check("zone_write", result == 0, "rc " + std::to_string(result));
    CheckRtsRules("zone_write", kPanelPort);

    const std::uint16_t modeValue = static_cast<std::uint16_t>(round % 10);
    PortTraceReset();
    result = Write("S02", modeValue);
    Check("mode_write", result == 0, "rc " + std::to_string(result));
    CheckRtsRules("mode_write", kPanelPort);

    PortTraceReset();
    result = Read("S02", &value);
    Check("mode_read", result == 0 && value == modeValue,
          "rc " + std::to_string(result) + ", S2 = " + std::to_string(value) + ", written " + std::to_string(modeValue));
    CheckRtsRules("mode_read", kPanelPort);

    std::uint16_t block[16] = {};
    PortTraceReset();
    result = ReadBlock(block, 16);
    bool blockRight = result == 0;
    std::string blockText;
    for (int i = 0; i < 16; ++i) {
        blockRight = blockRight && block[i] == (i == 4 ? zoneState : 1);
        blockText += std::to_string(block[i]) + " ";
    }
    Check("block_read", blockRight, "rc " + std::to_string(result) + ", zones " + blockText);
    CheckRtsRules("block_read", kPanelPort);

    // The same settings on the port whose far end shows them to the host: held until it has looked.
    const int held = ChangePort("COM3", baud, parity, stopBits);
    Check("open_ttyS2", held == 0, "ChangePort returned " + std::to_string(held));
    std::printf("uart: hold ttyS2\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
}

std::size_t FileSize(const char* path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return file ? static_cast<std::size_t>(file.tellg()) : 0;
}

int CountSince(const char* path, std::size_t offset, const std::string& text) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    int count = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.find(text) != std::string::npos) ++count;
    }
    return count;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void NoCts() {
    const int opened = ChangePort("COM3", 4800, 0, 0);
    Check("open", opened == 0, "ChangePort returned " + std::to_string(opened));
    const int lines = PortLines(kSilentPort);
    Check("cts_low", lines >= 0 && (lines & TIOCM_CTS) == 0, "TIOCMGET gave " + std::to_string(lines));

    struct Case {
        const char* name;
        int (*run)();
    };
    static const Case cases[] = {
        {"zone_read", [] { std::uint16_t value = 0; return Read("007", &value); }},
        {"mode_write", [] { return Write("S04", 4); }},
        {"block_read", [] { std::uint16_t block[16] = {}; return ReadBlock(block, 16); }},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        const std::size_t logStart = FileSize(kDriverLog);
        PortTraceReset();
        const auto start = Clock::now();
        const int result = c.run();
        const double seconds = SecondsSince(start);
        // Ten attempts of pauses and 29 CTS polls 1 ms apart: seconds at most, with room for TCG.
        Check(name + ".fails", result == 1, "rc " + std::to_string(result));
        Check(name + ".ends", seconds < 30, "took " + std::to_string(seconds) + " s");
        Note(name + " failed after " + std::to_string(seconds) + " s");
        const int ctsMessages = CountSince(kDriverLog, logStart, "SendStr -> CTS failed");
        Check(name + ".cts_message_each_attempt", ctsMessages == 10,
              std::to_string(ctsMessages) + " 'SendStr -> CTS failed' lines in the log");

        int writes = 0, raises = 0, drops = 0, polls = 0;
        for (const PortEvent& event : TakeTrace()) {
            if (event.port != kSilentPort) continue;
            writes += event.kind == PORT_WRITE;
            raises += event.kind == PORT_RTS_RAISED;
            drops += event.kind == PORT_RTS_DROPPED;
            polls += event.kind == PORT_LINES_READ;
        }
        Check(name + ".nothing_written", writes == 0, std::to_string(writes) + " writes to the port");
        Check(name + ".rts_raised_then_dropped", raises == 10 && drops >= raises,
              std::to_string(raises) + " raises, " + std::to_string(drops) + " drops");
        Check(name + ".cts_polled", polls >= 10 * 29, std::to_string(polls) + " TIOCMGET polls");
        const int after = PortLines(kSilentPort);
        Check(name + ".rts_low_after", after >= 0 && (after & TIOCM_RTS) == 0, "TIOCMGET gave " + std::to_string(after));
    }
}

// Another user's open, in a child that gives up root: TIOCEXCL refuses it with EBUSY; root would pass.
int OpenAsOtherUser(int port) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(255);
        _exit(PortTryOpen(port, 0));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

void Exclusive() {
    const int opened = ChangePort("COM2", 4800, 0, 0);
    Check("open", opened == 0, "ChangePort returned " + std::to_string(opened));
    int error = OpenAsOtherUser(kPanelPort);
    Check("held.other_user_refused", error == EBUSY, "the other user's open gave " + std::string(std::strerror(error)));
    error = PortTryOpen(kPanelPort, 1);
    Check("held.flock_refused", error == EWOULDBLOCK, "flock by another open gave " + std::string(std::strerror(error)));

    int result = Request(KES_REQUEST_CLOSE_PORT, nullptr);
    Check("close_port", result == 0, "rc " + std::to_string(result));
    error = OpenAsOtherUser(kPanelPort);
    Check("released.other_user_opens", error == 0, "the other user's open gave " + std::string(std::strerror(error)));
    error = PortTryOpen(kPanelPort, 1);
    Check("released.flock_taken", error == 0, "flock gave " + std::string(std::strerror(error)));

    result = Request(KES_REQUEST_REOPEN_PORT, nullptr);
    Check("reopen_port", result == 0, "rc " + std::to_string(result));
    error = OpenAsOtherUser(kPanelPort);
    Check("reopened.other_user_refused", error == EBUSY, "the other user's open gave " + std::string(std::strerror(error)));
    std::uint16_t value = 0;
    result = Read("007", &value);
    Check("reopened.zone_read", result == 0 && value == 1, "rc " + std::to_string(result));
}

void Listen(int seconds) {
    const int opened = ChangePort("COM2", 19200, 0, 0);
    Check("open", opened == 0, "ChangePort returned " + std::to_string(opened));
    PortTraceReset();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The listener sends acknowledgements under the same RTS rules as the requests.
    CheckRtsRules("listener", kPanelPort);
}

// The driver is loaded from this program's folder; libzubpro, the host's process library, is linked.
bool LoadDriver() {
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : "./x";
    path.erase(path.rfind('/'));
    path += "/libkesmzn.so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::printf("uart: check load FAILED: %s\n", dlerror());
        return false;
    }
    void* symbol = dlsym(handle, "KesMain");
    std::memcpy(&driver.kesMain, &symbol, sizeof driver.kesMain);
    return driver.kesMain != nullptr;
}

bool ColdStart() {
    ZubSetLogFile(kDriverLog);
    ZubSetLogMask(ZUB_LEVEL_TRACE | ZUB_LEVEL_EVENT | ZUB_LEVEL_VERSION);
    DriverInfoData info{};
    Request(KES_REQUEST_DRIVER_INFO, &info);
    ColdStartData data{};
    std::snprintf(data.name, sizeof data.name, "COM2");
    data.enabled = 1;
    data.timeout = 100;
    data.baud = 4800;
    data.dataBits = 8;
    return Request(KES_REQUEST_COLD_START, &data) == 0;
}

}  // namespace

int main() {
    const int probes = PortProbesOpen(kSilentPort);
    if (probes != 0) Note(std::string("the ports cannot be opened: ") + std::strerror(probes));
    const bool ready = probes == 0 && LoadDriver() && ColdStart();
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command.empty()) continue;
        if (!ready) {
            Check("driver_started", false, "the driver did not load or its ColdStart failed");
        } else if (command == "exchange") {
            unsigned baud = 0, parity = 0, stopBits = 0;
            words >> baud >> parity >> stopBits;
            Exchange(static_cast<std::uint16_t>(baud), static_cast<std::uint16_t>(parity), static_cast<std::uint16_t>(stopBits));
        } else if (command == "nocts") {
            NoCts();
        } else if (command == "exclusive") {
            Exclusive();
        } else if (command == "listen") {
            int seconds = 1;
            words >> seconds;
            Listen(seconds);
        } else if (command == "poweroff") {
            std::printf("uart: end %s\n", command.c_str());
            std::fflush(stdout);
            return 0;
        }
        std::printf("uart: end %s\n", command.c_str());
        std::fflush(stdout);
    }
    return 0;
}
