// The randomized check: thousands of requests through KesMain, as a host makes them, against simulated
// panels drawn at random (password, zone count, states, station, reply shapes, acknowledgement lead,
// an echoing line, lines split by a slow sender, events and listener passes at random moments, a
// command the panel does not hear, another panel's reply on the line), each result held against what
// the panel holds, read through the simulator:
// - a read that succeeds returns the panel's value (every slot of a block);
// - a write that succeeds has changed the panel;
// - no request fails: every fault drawn leaves the panel able to answer within the ten attempts.
//
// A fixed seed in the test command; every finding names its case's number, which replays it.
//   KESMZN_MODEL_SEED=N        the run's seed (decimal or 0x hexadecimal)
//   KESMZN_MODEL_CASES=N       cases per shard (each a panel and 10 to 40 requests)
//   KESMZN_MODEL_SCALE=F       shortens each case's requests (the sanitizer builds set it)
//   KESMZN_MODEL_SECONDS=S     draw new cases until S seconds have passed in each shard (the long run)
//   KESMZN_MODEL_REPLAY=0x...  only the case with this number (shard 0 runs it)
//   KESMZN_MODEL_TRACE=FILE    the driver's whole log (exchange trace included) to FILE
//   KESMZN_MODEL_SHOWN=N       how many findings are printed whole (default 40; each kind is counted)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kesmzn.h"
#include "kesmzn_sim/panel.h"
#include "model_case.h"
#include "support/host_fixture.h"
#include "zubpro.h"

namespace kesmzn::testing {
namespace {

using namespace std::chrono_literals;
using namespace model;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFixedSeed = 33;
constexpr unsigned kShards = 4;
// Panels played at once in a shard, each with its own instance: the exchanges mostly wait on the
// driver's fixed pauses.
constexpr unsigned kWorkers = 4;
// About 25 requests of about a third of a second each per case (an echo, an event or a split line
// adds lines and pauses): a shard of the test command takes about a minute in the plain build.
constexpr unsigned kCasesPerShard = 20;
constexpr std::uint16_t kUntouched = 0xBEEF;  // no panel value is above 255
// A shard that takes this long stops starting requests, so that it still reports what it found before
// ctest's time-out (300 s) ends it: requests that fail all ten attempts take seconds each.
constexpr auto kShardBound = 200s;

std::optional<std::uint64_t> EnvironmentNumber(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (*end != '\0') return std::nullopt;
    return value;
}

struct Settings {
    std::uint64_t seed = kFixedSeed;
    unsigned cases = kCasesPerShard;
    double scale = 1.0;
    double seconds = 0.0;
    std::optional<std::uint64_t> replay;
    std::string trace;
};

Settings ReadSettings() {
    Settings settings;
    if (const auto seed = EnvironmentNumber("KESMZN_MODEL_SEED")) settings.seed = *seed;
    if (const auto cases = EnvironmentNumber("KESMZN_MODEL_CASES")) settings.cases = static_cast<unsigned>(*cases);
    if (const char* scale = std::getenv("KESMZN_MODEL_SCALE"); scale != nullptr && *scale != '\0') {
        settings.scale = std::clamp(std::atof(scale), 0.01, 1.0);
    }
    if (const char* seconds = std::getenv("KESMZN_MODEL_SECONDS"); seconds != nullptr && *seconds != '\0') {
        settings.seconds = std::max(0.0, std::atof(seconds));
    }
    settings.replay = EnvironmentNumber("KESMZN_MODEL_REPLAY");
    if (const char* trace = std::getenv("KESMZN_MODEL_TRACE"); trace != nullptr) settings.trace = trace;
    return settings;
}

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

struct Finding {
    std::string kind;  // what went wrong, for the tally
    std::string text;
};

// One shard: its cases on kWorkers panels at once, under one host (one current folder, one set of
// station numbers).
class Shard {
public:
    Shard(unsigned index, const Settings& settings) : index_(index), settings_(settings) {}

    void Run() {
        start_ = Clock::now();
        stopAt_ = start_ + (settings_.seconds > 0 ? std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(settings_.seconds))
                                                  : std::chrono::duration_cast<Clock::duration>(kShardBound));
        std::vector<std::thread> workers;
        for (unsigned w = 0; w < kWorkers; ++w) workers.emplace_back([this] { Work(); });
        for (auto& worker : workers) worker.join();
    }

    std::vector<Finding> findings;
    unsigned casesRun = 0;
    std::map<std::string, unsigned> requestsRun;
    std::uint64_t commandsAnswered = 0;  // the exchanges, as the panels count them
    bool cut = false;                    // the time ran out in the middle of a case

private:
    // Takes the next case until there are none left (or, in a timed run, until the time is spent).
    void Work() {
        while (true) {
            std::uint64_t seed = 0;
            {
                std::lock_guard lock(mutex_);
                if (settings_.replay) {
                    if (next_ > 0) return;
                    seed = *settings_.replay;
                } else if (settings_.seconds > 0) {
                    if (Clock::now() >= stopAt_) return;
                    seed = CaseSeed(settings_.seed, index_, next_);
                } else {
                    if (next_ >= settings_.cases || Clock::now() >= stopAt_) return;
                    seed = CaseSeed(settings_.seed, index_, next_);
                }
                ++next_;
            }
            RunCase(DrawCase(seed, settings_.scale));
        }
    }

    // A station number no running instance of this process has: it names the host client and the
    // initialization file. Not drawn from the case: it changes nothing on the line.
    int TakeStation(std::uint64_t seed) {
        std::mt19937_64 rng(seed);
        std::unique_lock lock(mutex_);
        while (true) {
            for (int tries = 0; tries < 200; ++tries) {
                const int station = static_cast<int>(rng() % 100);
                std::uint8_t id = 0;
                const std::string name = HostFixture::ClientName(station);
                if (stations_.count(station) == 0 && ZubFindClient(name.c_str(), &id) != 0) {
                    stations_.insert(station);
                    return station;
                }
            }
            lock.unlock();
            std::this_thread::sleep_for(50ms);  // the listeners of ended cases remove their clients
            lock.lock();
        }
    }

    void GiveBackStation(int station) {
        std::lock_guard lock(mutex_);
        stations_.erase(station);
    }

    void Report(const std::string& kind, const std::string& text) {
        std::lock_guard lock(mutex_);
        findings.push_back({kind, text});
    }

    void RunCase(const Case& c) {
        const int station = TakeStation(c.seed);
        const std::string portName = "COM" + std::to_string(station + 1);
        const std::string where = "seed " + std::to_string(settings_.seed) + ", shard " + std::to_string(index_) +
                                  ", " + Describe(c) + "; station " + std::to_string(station) + " on " + portName;

        sim::PanelConfig config;
        config.zones = c.zones;
        config.password = c.password;
        config.zoneStates = c.states;
        for (unsigned m = 1; m <= sim::kModeCount; ++m) config.modes[m] = c.modes[m];
        config.d5 = c.d5;
        config.ackLead = c.ackLead;
        config.echo = c.echo;
        config.splitProbability = c.split;
        config.splitMaxGap = 40ms;
        config.seed = c.seed;
        config.logCapacity = 64;
        std::unique_ptr<sim::Panel> panel;
        HostFixture::Instance* instance = nullptr;
        {
            std::lock_guard lock(mutex_);
            panel = sim::StartOnPty(config, (host_.folder() / "devices" / portName).string());
            std::string init = "PASSWORD=" + std::to_string(c.password) + "\n";
            if (c.crc == CrcLine::On) init += "CRC=ON\n";
            if (c.crc == CrcLine::Off) init += "CRC=NO\n";
            host_.WriteInitFile(station, init);
            instance = &host_.NewInstance(station);
        }
        if (const int result = host_.ColdStart(*instance, portName.c_str()); result != 0) {
            Report("ColdStart failed", where + ": ColdStart returned " + std::to_string(result));
        } else {
            // What a request set going may still be waiting to happen when the next one starts: it then
            // happens during that one, or between the two.
            std::thread meanwhile;
            for (std::size_t i = 0; i < c.requests.size(); ++i) {
                if (Clock::now() >= stopAt_) {
                    std::lock_guard lock(mutex_);
                    cut = true;
                    break;
                }
                RunRequest(c, i, *panel, *instance, where, meanwhile);
            }
            if (meanwhile.joinable()) meanwhile.join();
        }
        // The listener ends by itself a moment later; its station is free once it has removed its
        // client, which TakeStation waits for.
        std::uint8_t id = 0;
        if (ZubFindClient(HostFixture::ClientName(station).c_str(), &id) == 0) ZubStopClient(id);
        host_.Request(*instance, KES_REQUEST_CLOSE_PORT, nullptr);
        panel->Stop();
        GiveBackStation(station);
        const sim::Stats stats = panel->Stats();
        std::lock_guard lock(mutex_);
        ++casesRun;
        commandsAnswered += stats.commandsAnswered;
    }

    // What the panel is made to do while a request runs: an event line, a listener pass.
    static std::thread Meanwhile(const Request& request, sim::Panel& panel, int station) {
        if (!request.event && !request.listenerPass) return {};
        return std::thread([&request, &panel, station, start = Clock::now()] {
            struct Step {
                unsigned afterMs;
                bool event;
            };
            std::vector<Step> steps;
            if (request.event) steps.push_back({request.event->afterMs, true});
            if (request.listenerPass) steps.push_back({request.listenerPass->afterMs, false});
            std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.afterMs < b.afterMs; });
            for (const Step& step : steps) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(step.afterMs));
                if (step.event) {
                    panel.SendEventNow(request.event->code);
                } else if (std::uint8_t id = 0; ZubFindClient(HostFixture::ClientName(station).c_str(), &id) == 0) {
                    ZubPostMsg(id);
                }
            }
        });
    }

    int Tag(HostFixture::Instance& instance, std::uint32_t code, std::int32_t kind, unsigned number,
            std::int32_t blockSize, std::uint16_t* values) {
        TagIoData tag{};
        tag.name = "model";
        tag.kind = kind;
        tag.number = static_cast<std::uint16_t>(number);
        tag.blockSize = blockSize;
        tag.values = values;
        return host_.Request(instance, code, &tag);
    }

    void RunRequest(const Case& c, std::size_t at, sim::Panel& panel, HostFixture::Instance& instance,
                    const std::string& where, std::thread& meanwhile) {
        const Request& request = c.requests[at];
        // A zone write sets the state the zone does not have, so that a write that never happened shows.
        const unsigned zoneState =
            request.kind == RequestKind::WriteZone && panel.ZoneState(request.number) == 1 ? 2u : 1u;
        if (request.firstUnheard) panel.SetFault(sim::Fault::Silent, {0.0, 1});
        if (request.foreignReply) panel.SetFault(sim::Fault::ForeignReply, {0.0, 1});

        if (meanwhile.joinable()) meanwhile.join();
        meanwhile = Meanwhile(request, panel, instance.station);
        const auto started = Clock::now();
        std::uint16_t single[2] = {0, kUntouched};
        std::vector<std::uint16_t> block;
        int result = -1;
        switch (request.kind) {
        case RequestKind::ReadZone:
            result = Tag(instance, KES_REQUEST_SINGLE_READ, 2, request.number, 0, single);
            break;
        case RequestKind::ReadMode:
            result = Tag(instance, KES_REQUEST_SINGLE_READ, 1, request.number, 0, single);
            break;
        case RequestKind::ReadBlock:
            block.assign(c.zones, kUntouched);
            result = Tag(instance, KES_REQUEST_BLOCK_READ, 2, 1, static_cast<std::int32_t>(c.zones), block.data());
            break;
        case RequestKind::WriteZone:
            single[1] = static_cast<std::uint16_t>(zoneState);
            result = Tag(instance, KES_REQUEST_SINGLE_WRITE, 2, request.number, 0, single);
            break;
        case RequestKind::WriteMode:
            single[1] = static_cast<std::uint16_t>(request.modeDigit);
            result = Tag(instance, KES_REQUEST_SINGLE_WRITE, 1, request.number, 0, single);
            break;
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        panel.SetFault(sim::Fault::Silent, {});
        panel.SetFault(sim::Fault::ForeignReply, {});

        const std::string what = where + "; request " + std::to_string(at + 1) + " of " +
                                 std::to_string(c.requests.size()) + ", " + Describe(c, request, zoneState) + ": ";
        const std::string after = " (after " + std::to_string(took) + " ms)";
        {
            std::lock_guard lock(mutex_);
            ++requestsRun[KindName(request.kind)];
        }
        if (result != 0) {
            Report("a request the panel answered failed",
                   what + "failed with " + std::to_string(result) + " though the panel answers it" + after);
            return;
        }
        switch (request.kind) {
        case RequestKind::ReadZone:
        case RequestKind::ReadMode: {
            const unsigned held = request.kind == RequestKind::ReadZone ? panel.ZoneState(request.number)
                                                                        : panel.Mode(request.number);
            if (single[1] != held) {
                Report("a read succeeded with a value the panel does not hold",
                       what + "succeeded with " + std::to_string(single[1]) + ", the panel holds " +
                           std::to_string(held) + after);
            }
            break;
        }
        case RequestKind::ReadBlock: {
            const std::vector<std::uint8_t> states = panel.ZoneStates();
            for (unsigned z = 0; z < c.zones; ++z) {
                if (block[z] == states[z]) continue;
                Report("a block read succeeded with values the panel does not hold",
                       what + "succeeded, but zone " + std::to_string(z + 1) + " reads " + std::to_string(block[z]) +
                           (block[z] == kUntouched ? " (slot never written)" : "") + " and the panel holds " +
                           std::to_string(states[z]) + after);
                break;
            }
            break;
        }
        case RequestKind::WriteZone:
        case RequestKind::WriteMode: {
            const unsigned wanted = single[1];
            const unsigned held = request.kind == RequestKind::WriteZone ? panel.ZoneState(request.number)
                                                                         : panel.Mode(request.number);
            if (held != wanted) {
                Report("a write succeeded that the panel never carried out",
                       what + "succeeded, but the panel holds " + std::to_string(held) + after);
            }
            break;
        }
        }
    }

    const unsigned index_;
    const Settings& settings_;
    HostFixture host_;
    std::mutex mutex_;
    unsigned next_ = 0;
    std::set<int> stations_;
    Clock::time_point start_{};
    Clock::time_point stopAt_{};
};

class ModelCheck : public ::testing::TestWithParam<unsigned> {};

TEST_P(ModelCheck, EveryResultAgreesWithThePanel) {
    const Settings settings = ReadSettings();
    const unsigned shard = GetParam();
    if (settings.replay && shard != 0) GTEST_SKIP() << "KESMZN_MODEL_REPLAY: shard 0 replays the case";

    const std::uint32_t mask = ZubGetLogMask();
    if (!settings.trace.empty()) {
        ZubSetLogFile(settings.trace.c_str());
        ZubSetLogMask(ZUB_LEVEL_TRACE | ZUB_LEVEL_EVENT | ZUB_LEVEL_VERSION);
    } else {
        ZubSetLogMask(0);  // thousands of exchanges: the findings say what matters
    }
    const auto started = Clock::now();
    auto run = std::make_unique<Shard>(shard, settings);
    run->Run();
    const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const std::vector<Finding> findings = std::move(run->findings);
    const unsigned casesRun = run->casesRun;
    const std::map<std::string, unsigned> requestsRun = run->requestsRun;
    const std::uint64_t exchanges = run->commandsAnswered;
    const bool cut = run->cut;
    run.reset();  // the listeners of the last cases end quietly too
    ZubSetLogMask(mask);
    if (!settings.trace.empty()) ZubSetLogFile(nullptr);

    unsigned requests = 0;
    std::ostringstream tally;
    for (const auto& [kind, count] : requestsRun) {
        requests += count;
        tally << ' ' << kind << ' ' << count << ';';
    }
    std::cout << "model check, seed " << settings.seed << ", shard " << shard << ": " << casesRun << " cases, "
              << requests << " requests (" << tally.str() << " ), " << exchanges << " commands answered, in "
              << static_cast<int>(seconds) << " s, "
              << findings.size() << " findings" << (cut ? "; the time ran out before the last cases ended" : "")
              << std::endl;

    std::map<std::string, unsigned> kinds;
    for (const Finding& finding : findings) ++kinds[finding.kind];
    for (const auto& [kind, count] : kinds) ADD_FAILURE() << count << " x " << kind;
    const std::size_t kShown = EnvironmentNumber("KESMZN_MODEL_SHOWN").value_or(40);
    for (std::size_t i = 0; i < findings.size() && i < kShown; ++i) ADD_FAILURE() << findings[i].text;
    if (!findings.empty()) {
        ADD_FAILURE() << "replay one case: KESMZN_MODEL_REPLAY=<its case number> "
                      << "build/model_check_tests --gtest_filter='*/0' "
                      << "(add KESMZN_MODEL_TRACE=FILE for the driver's exchange trace); first case of this shard: "
                      << Hex(CaseSeed(settings.seed, shard, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, ModelCheck, ::testing::Range(0u, kShards));

}  // namespace
}  // namespace kesmzn::testing
