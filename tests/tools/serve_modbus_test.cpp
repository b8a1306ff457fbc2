// kesmzn serve's Modbus TCP side and its writes against real masters: mbpoll, and plain sockets for what
// mbpoll cannot do (hold a connection open, send a broken header, hang up while a write waits), on a
// simulated panel in the test's process that can be made slow or silent. Every test has its own broker,
// ports and folder, so they run side by side.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "kesmzn_sim/frame.h"
#include "serve_peers.h"

namespace kesmzn::tool::testing {
namespace {

using Frame = std::vector<std::uint8_t>;

// A Modbus TCP master on a plain socket.
class RawMaster {
public:
    explicit RawMaster(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
    }
    ~RawMaster() { Close(); }
    RawMaster(const RawMaster&) = delete;
    RawMaster& operator=(const RawMaster&) = delete;

    bool connected() const { return fd_ >= 0; }

    bool Send(const Frame& frame) {
        return fd_ >= 0 && ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }

    // The next whole frame the server sends; nothing when it closed or sent none before the time-out.
    std::optional<Frame> Receive(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = Clock::now() + timeout;
        Frame frame;
        std::size_t want = 7;
        while (frame.size() < want) {
            if (!Wait(deadline)) return std::nullopt;
            std::uint8_t byte = 0;
            if (::recv(fd_, &byte, 1, 0) != 1) return std::nullopt;
            frame.push_back(byte);
            if (frame.size() == 7) want = 6u + static_cast<std::size_t>((frame[4] << 8) | frame[5]);
        }
        return frame;
    }

    // Whether the server closed the connection within the time-out (what it sent before is skipped).
    bool ClosedWithin(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Wait(deadline)) {
            std::uint8_t bytes[64];
            const ssize_t got = ::recv(fd_, bytes, sizeof bytes, 0);
            if (got <= 0) return true;
        }
        return false;
    }

    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    bool Wait(Clock::time_point deadline) const {
        if (fd_ < 0) return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd ready{fd_, POLLIN, 0};
        return ::poll(&ready, 1, static_cast<int>(left)) > 0;
    }

    int fd_ = -1;
};

// Read count holding registers from the protocol address (register address + 1) on unit 1.
Frame ReadRequest(int address, int count) {
    return {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address), 0x00, static_cast<std::uint8_t>(count)};
}

// Write one holding register (function 06).
Frame WriteRequest(int address, int value) {
    return {0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 0x01, 0x06, static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// The exception code of a reply; 0 for a normal one.
int ExceptionOf(const Frame& reply) { return reply.size() >= 9 && (reply[7] & 0x80) != 0 ? reply[8] : 0; }

// Whether mbpoll printed the text (its failures go to either stream).
bool Says(const Result& result, const std::string& text) {
    return result.out.find(text) != std::string::npos || result.err.find(text) != std::string::npos;
}

// A panel, a broker, and kesmzn serve between them, each test its own.
class ToolServeModbus : public ::testing::Test {
protected:
    void Serve(std::vector<std::string> options = {}, sim::PanelConfig config = PanelConfig(12)) {
        panel = StartPanel(folder, std::move(config));
        StartGateway(gateway, folder, std::move(options));
        ASSERT_TRUE(gateway.serve->WaitForError("the panel answers", 20s)) << gateway.serve->err();
    }

    TestFolder folder;
    std::unique_ptr<sim::Panel> panel;
    Gateway gateway;
};

TEST_F(ToolServeModbus, ReadOnlyRefusesEveryWriteWithIllegalFunctionAndStillAnswersReads) {
    ASSERT_NO_FATAL_FAILURE(Serve({"--modbus-read-only"}));
    const struct {
        std::vector<std::string> options;
        const char* what;
    } writes[] = {
        {{"-r", "3", "--", "2"}, "function 06"},
        {{"-r", "3", "--", "2", "2"}, "function 16"},
        {{"-r", "1004", "--", "7"}, "a mode, function 06"},
        {{"-t", "0", "-r", "3", "--", "1"}, "a coil, function 05"},
    };
    for (const auto& each : writes) {
        const Result result = Mbpoll(gateway.modbus, each.options);
        EXPECT_TRUE(Says(result, "Illegal function")) << each.what << "\n" << result.out << result.err;
    }
    EXPECT_EQ(panel->ZoneState(3), 1);
    EXPECT_EQ(panel->ZoneState(4), 1);
    EXPECT_EQ(panel->Mode(4), 14);
    EXPECT_EQ(panel->Stats().perKind[static_cast<std::size_t>(sim::CommandKind::ZoneSet)], 0u);

    const Result read = Mbpoll(gateway.modbus, {"-r", "1", "-c", "4"});
    EXPECT_EQ(MbpollValues(read.out), (std::map<int, long>{{1, 1}, {2, 1}, {3, 1}, {4, 1}})) << read.out << read.err;
}

TEST_F(ToolServeModbus, TheMasterBeyondMaxClientsIsClosedAtOnceAndOneMoreComesInWhenOneLeaves) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    std::vector<std::unique_ptr<RawMaster>> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(std::make_unique<RawMaster>(gateway.modbus));
        ASSERT_TRUE(held.back()->Send(ReadRequest(0, 1)));
        const auto reply = held.back()->Receive();
        ASSERT_TRUE(reply) << "master " << i + 1 << " is served";
        EXPECT_EQ(ExceptionOf(*reply), 0);
    }
    RawMaster seventeenth(gateway.modbus);
    ASSERT_TRUE(seventeenth.connected()) << "the system takes the connection; the gateway closes it";
    EXPECT_TRUE(seventeenth.ClosedWithin(3s));
    EXPECT_TRUE(gateway.serve->WaitForError("refused: 16 masters are connected, as many as --modbus-max-clients allows", 5s))
        << gateway.serve->err();
    EXPECT_FALSE(Says(Mbpoll(gateway.modbus, {"-r", "1"}), "[1]:")) << "mbpoll is turned away too";

    held.front()->Close();
    EXPECT_TRUE(WaitUntil([&] { return MbpollValues(Mbpoll(gateway.modbus, {"-r", "1"}).out).size() == 1; }, 10s))
        << gateway.serve->err();
    for (std::size_t i = 1; i < held.size(); ++i) {
        ASSERT_TRUE(held[i]->Send(ReadRequest(0, 1)));
        EXPECT_TRUE(held[i]->Receive()) << "master " << i + 1 << " still served";
    }
}

TEST_F(ToolServeModbus, AMasterSilentForModbusIdleIsClosedAndOneThatKeepsAskingIsNot) {
    ASSERT_NO_FATAL_FAILURE(Serve({"--modbus-idle", "1"}));
    // One master asks every 300 ms meanwhile: never idle for a second.
    int busyAnswered = 0;
    std::thread busy([&] {
        RawMaster master(gateway.modbus);
        for (int round = 0; round < 10; ++round) {
            if (!master.Send(ReadRequest(0, 1)) || !master.Receive(3s)) return;
            ++busyAnswered;
            std::this_thread::sleep_for(300ms);
        }
    });
    RawMaster quiet(gateway.modbus);
    ASSERT_TRUE(quiet.Send(ReadRequest(0, 1)));
    ASSERT_TRUE(quiet.Receive());
    const auto lastAsked = Clock::now();
    EXPECT_TRUE(quiet.ClosedWithin(5s));
    EXPECT_GE(Clock::now() - lastAsked, 900ms) << "closed before it was idle for a second";
    EXPECT_TRUE(gateway.serve->WaitForError("closed: nothing heard from it for 1 s (--modbus-idle)", 5s)) << gateway.serve->err();
    busy.join();
    EXPECT_EQ(busyAnswered, 10) << gateway.serve->err();
}

TEST_F(ToolServeModbus, AFrameWithABrokenHeaderClosesItsConnectionAndSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    const struct {
        const char* name;
        Frame frame;
        const char* cause;
    } cases[] = {
        {"protocol 1", {0x00, 0x07, 0x00, 0x01, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01},
         "its frame has the protocol identifier 1, not 0 (Modbus)"},
        {"length too long", {0x00, 0x07, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01},
         "its frame says in its header that 10 bytes follow, but 6 do"},
        {"length too short", {0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x01, 0x06, 0x00, 0x02, 0x00, 0x02},
         "its frame says in its header that 3 bytes follow, but 6 do"},
    };
    for (const auto& each : cases) {
        RawMaster master(gateway.modbus);
        // A sound request first: the same connection is answered until the broken one.
        ASSERT_TRUE(master.Send(ReadRequest(0, 1)));
        ASSERT_TRUE(master.Receive()) << each.name;
        ASSERT_TRUE(master.Send(each.frame));
        EXPECT_FALSE(master.Receive(3s)) << each.name << ": answered";
        EXPECT_TRUE(master.ClosedWithin(3s)) << each.name;
        EXPECT_TRUE(gateway.serve->WaitForError(each.cause, 5s)) << each.name << "\n" << gateway.serve->err();
    }
    EXPECT_EQ(panel->ZoneState(3), 1) << "the write with the short length was not carried out";
}

TEST_F(ToolServeModbus, WritesBeyondSixtyFourWaitingAreRefusedAtOnceAsBusyOnModbusAndOnMqtt) {
    ASSERT_NO_FATAL_FAILURE(Serve({"--modbus-max-clients", "100"}, PanelConfig(96)));
    auto topics = Subscribe(gateway.mqtt, "kesmzn/01/#");
    ASSERT_TRUE(topics->WaitForOutput("status online\n", 20s)) << topics->out();

    // The panel hears nothing: a write in progress takes seconds to give up, and writes wait meanwhile.
    panel->SetFault(sim::Fault::Silent, sim::FaultRate{1.0, 0});
    std::vector<std::unique_ptr<RawMaster>> masters;
    masters.push_back(std::make_unique<RawMaster>(gateway.modbus));
    ASSERT_TRUE(masters.back()->Send(WriteRequest(80, 2)));  // zone 81
    ASSERT_TRUE(WaitUntil([&] { return panel->Stats().perKind[static_cast<std::size_t>(sim::CommandKind::ZoneSet)] > 0; }));
    for (int zone = 1; zone <= 80; ++zone) {
        masters.push_back(std::make_unique<RawMaster>(gateway.modbus));
        ASSERT_TRUE(masters.back()->Send(WriteRequest(zone - 1, 2))) << "zone " << zone;
    }
    // A set from MQTT meets the same bound.
    ASSERT_EQ(PublishMqtt(gateway.mqtt, "kesmzn/01/zone/090/set", "2").status, 0);
    std::this_thread::sleep_for(500ms);
    int busy = 0;
    int other = 0;
    for (std::size_t i = 1; i < masters.size(); ++i) {
        if (const auto reply = masters[i]->Receive(1ms)) ++(ExceptionOf(*reply) == 6 ? busy : other);
    }
    EXPECT_EQ(busy, 16) << "64 wait, the rest are refused at once";
    EXPECT_EQ(other, 0) << "the waiting ones are not answered before the panel took them";
    EXPECT_TRUE(topics->WaitForOutput(R"("address":"090","value":2,"cause":"the gateway is busy: 64 writes wait")", 10s))
        << topics->out();
    EXPECT_TRUE(gateway.serve->WaitForError("writes refused at once: the gateway was busy, 64 writes waited for the panel", 15s))
        << gateway.serve->err();

    // A stop answers every waiting master.
    panel->SetFault(sim::Fault::Silent, sim::FaultRate{});
    gateway.serve->Signal(SIGTERM);
    EXPECT_EQ(gateway.serve->Finish(), 0) << gateway.serve->err();
    int answered = 0;
    for (auto& master : masters) answered += master->Receive(20ms) ? 1 : 0;
    EXPECT_GE(answered, 60) << "of the 65 that waited";
    const auto states = panel->ZoneStates();
    EXPECT_LE(std::count(states.begin(), states.end(), 2), 2) << "no more than the write in progress and the next reached the panel";
}

// The received commands of a kind in the panel's log, with their times.
std::vector<std::pair<Clock::time_point, sim::Command>> Received(const sim::Panel& panel, sim::CommandKind kind) {
    std::vector<std::pair<Clock::time_point, sim::Command>> commands;
    for (const sim::LogEntry& entry : panel.Log()) {
        if (entry.direction != sim::Direction::Received) continue;
        const sim::ParsedFrame parsed = sim::ParseFrame(entry.bytes);
        if (parsed.error != sim::FrameError::None) continue;
        const sim::Classified classified = sim::Classify(parsed.frame);
        if (classified.kind == sim::FrameKind::Command && classified.command.kind == kind) {
            commands.emplace_back(entry.when, classified.command);
        }
    }
    return commands;
}

TEST_F(ToolServeModbus, SetsThatKeepComingLeaveTheZonesReadEveryIntervalAndABurstOnOneTopicBecomesAFewWrites) {
    ASSERT_NO_FATAL_FAILURE(Serve({}, PanelConfig(24)));
    auto states = Subscribe(gateway.mqtt, "kesmzn/01/#");
    ASSERT_TRUE(states->WaitForOutput("status online\n", 20s)) << states->out();

    // Eight masters write without a pause, each its own zone, for six seconds: a write is always waiting.
    std::atomic<bool> writing{true};
    std::atomic<int> writesAnswered{0};
    std::vector<std::thread> masters;
    for (int zone = 1; zone <= 8; ++zone) {
        masters.emplace_back([&, zone] {
            RawMaster master(gateway.modbus);
            for (int round = 0; writing; ++round) {
                if (!master.Send(WriteRequest(zone - 1, 1 + round % 2))) return;
                const auto reply = master.Receive(15s);
                if (!reply) return;
                if (ExceptionOf(*reply) == 0) ++writesAnswered;
            }
        });
    }
    const auto burstStart = Clock::now();
    std::this_thread::sleep_for(1s);
    // Meanwhile 200 sets of mode S03 and 200 of zone 20, each from one mosquitto_pub reading lines.
    const struct {
        const char* topic;
        std::string last;
        fs::path lines;
    } bursts[] = {{"kesmzn/01/mode/S03/set", "7", folder.path() / "mode.txt"}, {"kesmzn/01/zone/020/set", "2", folder.path() / "zone.txt"}};
    for (const auto& burst : bursts) {
        std::ofstream lines(burst.lines);
        for (int i = 0; i < 199; ++i) lines << (burst.last == "7" ? i % 10 : 1 + i % 2) << "\n";
        lines << burst.last << "\n";
    }
    std::vector<std::unique_ptr<ChildProcess>> publishers;
    for (const auto& burst : bursts) {
        publishers.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c", "exec /usr/bin/mosquitto_pub -h 127.0.0.1 -p " + std::to_string(gateway.mqtt) + " -t " + burst.topic + " -l < " + burst.lines.string()}));
    }
    // mosquitto_pub -l does not always end at the end of its input (a race in its 2.0 clients): what
    // counts is what the panel got, below; the publishers are stopped with the test.
    // Register 2001 says fresh all along: the zones are read while the writes go on.
    RawMaster reader(gateway.modbus);
    int staleReads = 0;
    while (Clock::now() - burstStart < 6s) {
        ASSERT_TRUE(reader.Send(ReadRequest(2000, 1)));
        const auto reply = reader.Receive(3s);
        ASSERT_TRUE(reply);
        if (reply->size() == 11 && (*reply)[10] == 0) ++staleReads;
        std::this_thread::sleep_for(200ms);
    }
    const auto burstEnd = Clock::now();
    writing = false;
    for (std::thread& master : masters) master.join();
    EXPECT_EQ(staleReads, 0);
    EXPECT_GE(writesAnswered.load(), 8) << "the masters' writes went on";

    // The block reads during the burst came every interval (500 ms), a write or two late at most.
    std::vector<Clock::time_point> reads;
    for (const auto& [when, command] : Received(*panel, sim::CommandKind::BlockQuery)) {
        if (when >= burstStart && when <= burstEnd) reads.push_back(when);
    }
    ASSERT_GE(reads.size(), 2u) << gateway.serve->err();
    Clock::duration longest{};
    for (std::size_t i = 1; i < reads.size(); ++i) longest = std::max(longest, reads[i] - reads[i - 1]);
    longest = std::max({longest, reads.front() - burstStart, burstEnd - reads.back()});
    EXPECT_LT(longest, 1500ms) << reads.size() << " block reads in 6 s";

    // 200 sets of one address waited as one write: a few reached the panel, the last value stayed.
    EXPECT_TRUE(WaitUntil([&] { return panel->Mode(3) == 7 && panel->ZoneState(20) == 2; }, 20s))
        << int{panel->Mode(3)} << " " << int{panel->ZoneState(20)};
    EXPECT_LE(Received(*panel, sim::CommandKind::ModeSet).size(), 10u);
    std::size_t zone20 = 0;
    for (const auto& [when, command] : Received(*panel, sim::CommandKind::ZoneSet)) zone20 += command.number == 20 ? 1 : 0;
    EXPECT_LE(zone20, 10u);
    EXPECT_TRUE(states->WaitFor([&] {
        const std::string& out = states->out();
        return out.rfind("kesmzn/01/mode/S03 ") != std::string::npos && out.find("kesmzn/01/mode/S03 7\n", out.rfind("kesmzn/01/mode/S03 ")) != std::string::npos;
    }, 10s)) << states->out();
}

TEST_F(ToolServeModbus, ValuesUnreadForTwoIntervalsAreStaleOnRegister2001AndTheStatusTopicWhileTheDriverStillWaits) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    auto status = Subscribe(gateway.mqtt, "kesmzn/01/status");
    ASSERT_TRUE(status->WaitForOutput("status online\n", 20s)) << status->out();
    RawMaster master(gateway.modbus);
    const auto flag = [&] {
        master.Send(ReadRequest(2000, 1));
        const auto reply = master.Receive(3s);
        return reply && reply->size() == 11 ? (*reply)[10] : -1;
    };
    ASSERT_EQ(flag(), 1);

    // The line goes silent: the driver gives up on a request only after seconds (ten tries), but the
    // values are older than two intervals (1 s) well before that.
    panel->SetFault(sim::Fault::Silent, sim::FaultRate{1.0, 0});
    const auto silent = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return flag() == 0; }, 10s));
    EXPECT_LT(Clock::now() - silent, 2000ms);
    EXPECT_TRUE(status->WaitForOutput("status offline\n", 10s)) << status->out();
    EXPECT_LT(Clock::now() - silent, 2000ms);
    ASSERT_TRUE(gateway.serve->WaitForError("the panel does not answer", 20s)) << gateway.serve->err();
    // The status lines' times: stale was said while the driver still waited for the silent panel.
    std::string staleAt;
    std::string giveUpAt;
    for (const std::string& line : Lines(gateway.serve->err())) {
        const std::string at = line.substr(8, 23);  // "kesmzn: 2026-12-13 09:36:35.233 ..."
        if (line.find("more than two intervals: their values are stale until the next read") != std::string::npos) staleAt = at;
        if (line.find("the panel does not answer") != std::string::npos) giveUpAt = at;
    }
    EXPECT_FALSE(staleAt.empty()) << gateway.serve->err();
    EXPECT_LT(staleAt, giveUpAt) << gateway.serve->err();

    panel->SetFault(sim::Fault::Silent, sim::FaultRate{});
    EXPECT_TRUE(status->WaitFor([&] { return status->out().find("online", status->out().find("offline")) != std::string::npos; }, 20s))
        << status->out() << gateway.serve->err();
    EXPECT_TRUE(WaitUntil([&] { return flag() == 1; }, 10s));
}

TEST_F(ToolServeModbus, AWriteWhoseMasterHungUpBeforeItReachedThePanelIsLeftOutAndSaidSo) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    panel->SetFault(sim::Fault::Silent, sim::FaultRate{1.0, 0});
    ASSERT_TRUE(WaitUntil([&] { return panel->Stats().faultsApplied[static_cast<std::size_t>(sim::Fault::Silent)] > 0; }));
    // Both wait behind the request the panel does not hear; one master stays, the other gives up.
    RawMaster staying(gateway.modbus);
    RawMaster leaving(gateway.modbus);
    ASSERT_TRUE(staying.Send(WriteRequest(4, 2)));  // zone 5
    ASSERT_TRUE(leaving.Send(WriteRequest(3, 2)));  // zone 4
    std::this_thread::sleep_for(300ms);
    leaving.Close();
    std::this_thread::sleep_for(300ms);
    panel->SetFault(sim::Fault::Silent, sim::FaultRate{});

    EXPECT_TRUE(gateway.serve->WaitForError("write 004 = 2 dropped: the Modbus master that sent it hung up before it reached the panel", 20s))
        << gateway.serve->err();
    const auto reply = staying.Receive(20s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ExceptionOf(*reply), 0);
    EXPECT_EQ(panel->ZoneState(5), 2) << "the master that waited had its write";
    EXPECT_EQ(panel->ZoneState(4), 1);
    for (const auto& [when, command] : Received(*panel, sim::CommandKind::ZoneSet)) EXPECT_NE(command.number, 4u);
}

// Seconds of processor time the process has used, user and system.
double ProcessorSeconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields = Words(text.substr(text.rfind(')') + 2));
    // utime and stime are fields 14 and 15, the 12th and 13th after the name.
    return (std::stod(fields.at(11)) + std::stod(fields.at(12))) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Whether the program runs under the sanitizers' runtimes (the AddressSanitizer build).
constexpr bool kSanitized = KESMZN_SANITIZED;

TEST_F(ToolServeModbus, OutOfDescriptorsTheGatewayBacksOffSaysSoOnceAndAcceptsAgainLater) {
    if (kSanitized) {
        // Their checks open a pipe of their own to probe memory: without a descriptor left they take
        // sound memory for bad and end the process. The plain build runs this test.
        GTEST_SKIP() << "the sanitizers' runtimes need descriptors of their own";
    }
    panel = StartPanel(folder, PanelConfig(12));
    // Few descriptors: the gateway's own take about a dozen.
    std::vector<std::string> command = {"/bin/sh", "-c",
                                        "echo $$; exec /usr/bin/prlimit --nofile=24:24 \"$0\" \"$@\"", KESMZN_TOOL_PATH, "serve",
                                        "--port", "PANEL", "--interval", "500", "--modbus-max-clients", "100",
                                        "--modbus", "127.0.0.1:" + std::to_string(gateway.modbus)};
    gateway.serve = std::make_unique<ChildProcess>(command, folder.Env());
    const int pid = std::stoi(gateway.serve->ReadLine());
    ASSERT_TRUE(gateway.serve->WaitForError("the panel answers", 20s)) << gateway.serve->err();

    std::vector<std::unique_ptr<RawMaster>> masters;
    for (int i = 0; i < 20; ++i) masters.push_back(std::make_unique<RawMaster>(gateway.modbus));
    ASSERT_TRUE(gateway.serve->WaitForError("cannot accept Modbus masters: Too many open files", 10s)) << gateway.serve->err();
    const double before = ProcessorSeconds(pid);
    std::this_thread::sleep_for(3s);
    const double used = ProcessorSeconds(pid) - before;
    EXPECT_LT(used, 0.5) << "seconds of processor time in 3 s without descriptors";
    const std::string& err = gateway.serve->err();
    EXPECT_EQ(err.find("cannot accept"), err.rfind("cannot accept")) << "said once: " << err;

    // Masters that leave give their descriptors back: those that waited are served.
    for (std::size_t i = 0; i < 8; ++i) masters[i]->Close();
    EXPECT_TRUE(gateway.serve->WaitForError("Modbus masters are accepted again", 10s)) << gateway.serve->err();
    ASSERT_TRUE(masters.back()->Send(ReadRequest(0, 1)));
    EXPECT_TRUE(masters.back()->Receive(10s)) << gateway.serve->err();
    gateway.serve->Signal(SIGTERM);
    EXPECT_EQ(gateway.serve->Finish(), 0) << gateway.serve->err();
}

}  // namespace
}  // namespace kesmzn::tool::testing
