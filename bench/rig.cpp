/*
 * A Rig starts a simulated panel on a pseudo-terminal named after its station. It then cold-starts
 * a driver instance on that port through KesMain and records which threads appeared during the
 * cold start. Requests and ListenerPass both work on one 16-byte-aligned instance block that the
 * Rig allocates. Rigs live in pools keyed by line settings and a pooled flag: SharedRig reuses one
 * rig per key, PoolRigs grows a pool to the count asked for, and ReleaseRigs destroys them all.
 */
#include "rig.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "core/instance.h"
#include "host_env.h"
#include "support/host_request.h"
#include "unsolicited/listener.h"
#include "zubpro.h"

namespace kesmzn::bench {

namespace {
// Station numbers only count up within the process, so each rig gets its own port name "B<n>" and
// its own client name.
int nextStation = 1;
}  // namespace

Rig::Rig(const RigConfig& config) : config_(config), station_(nextStation++) {
    SetUpHost();
    portName_ = "B" + std::to_string(station_);
    kesmzn::sim::PanelConfig panel;
    panel.zones = config.zones;
    panel.baud = config.baud;
    panel.pace = config.pace;
    // Each mode from 1 to kModeCount answers mode % 10; for example, mode 12 answers 2.
    for (unsigned mode = 1; mode <= kesmzn::sim::kModeCount; ++mode) panel.modes[mode] = static_cast<std::uint8_t>(mode % 10);
    panel.logCapacity = 64;
    panel_ = kesmzn::sim::StartOnPty(panel, DevicesFolder() + "/" + portName_);

    // The trailing () zero-fills the block before the cold start, and the 16-byte alignment
    // matches the InstanceData cast in ListenerPass.
    block_ = new (std::align_val_t{16}) unsigned char[core::kInstanceSize]();
    // At 4800 baud: the host record's speed is 16 bits wide, so 115200 cannot be asked for; a
    // pseudo-terminal moves bytes at the simulator's pace whatever speed is set on it.
    ColdStartData data = testing::ColdStartRecord(portName_);
    // Any thread id present only after the cold start counts as a driver thread, so nothing else
    // may start threads meanwhile.
    const std::vector<int> before = ThreadIds();
    // started_ decides whether the destructor sends the close request.
    started_ = Request(KES_REQUEST_COLD_START, &data) == KES_OK;
    for (const int tid : ThreadIds()) {
        if (std::find(before.begin(), before.end(), tid) == before.end()) driverThreads_.push_back(tid);
    }
}

Rig::~Rig() {
    if (started_) Request(KES_REQUEST_CLOSE_PORT, nullptr);
    char name[32];
    std::snprintf(name, sizeof name, "KesMZN No_%.2d", station_);
    // The name carries the station in two digits, so station 3 gives "KesMZN No_03". The client is
    // stopped only when ZubFindClient finds it and returns 0.
    if (std::uint8_t id = 0; ZubFindClient(name, &id) == 0) ZubStopClient(id);
    // The panel stops last, after the driver has closed its side of the pseudo-terminal.
    panel_->Stop();
}

std::vector<int> ThreadIds() {
    std::vector<int> ids;
    // Each entry of /proc/self/task is a thread of this process, named by its id.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.push_back(std::stoi(entry.path().filename().string()));
    }
    return ids;
}

// Wraps code and data in a host request for this rig's block and station, and returns KesMain's
// status.
int Rig::Request(std::uint32_t code, void* data) {
    RequestBlock request = testing::HostRequest(block_, station_, code, data);
    return KesMain(&request);
}

void Rig::ListenerPass() {
    kesmzn::unsolicited::CheckUnsolicetedMessages(*reinterpret_cast<core::InstanceData*>(block_));
}

}  // namespace kesmzn::bench

namespace kesmzn::bench {

namespace {

struct PoolKey {
    unsigned baud;
    bool pace;
    unsigned zones;
    // The pooled flag keeps SharedRig's rigs apart from PoolRigs' rigs, so the two never hand out
    // the same rig.
    bool pooled;
    bool operator==(const PoolKey&) const = default;
};

struct Pool {
    PoolKey key;
    std::vector<std::unique_ptr<Rig>> rigs;
};

std::vector<Pool> pools;

// Lookup is linear, and a new key gets an empty pool. Because pools is a vector, a returned
// reference holds only until a later call adds a pool, while Rig addresses stay put behind their
// unique_ptr.
Pool& PoolFor(const PoolKey& key) {
    for (Pool& pool : pools) {
        if (pool.key == key) return pool;
    }
    pools.push_back(Pool{key, {}});
    return pools.back();
}

}  // namespace

Rig& SharedRig(const RigConfig& config) {
    Pool& pool = PoolFor({config.baud, config.pace, config.zones, false});
    if (pool.rigs.empty()) pool.rigs.push_back(std::make_unique<Rig>(config));
    return *pool.rigs.front();
}

std::vector<Rig*> PoolRigs(const RigConfig& config, int count) {
    Pool& pool = PoolFor({config.baud, config.pace, config.zones, true});
    while (static_cast<int>(pool.rigs.size()) < count) pool.rigs.push_back(std::make_unique<Rig>(config));
    std::vector<Rig*> rigs;
    for (int i = 0; i < count; ++i) rigs.push_back(pool.rigs[static_cast<std::size_t>(i)].get());
    return rigs;
}

// Clearing runs every Rig's destructor, which closes its port and stops its panel.
void ReleaseRigs() { pools.clear(); }

}  // namespace kesmzn::bench
