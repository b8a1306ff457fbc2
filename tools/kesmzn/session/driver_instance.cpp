#include "session/driver_instance.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "session/host_controls.h"

namespace kesmzn::tool {
namespace {

constexpr std::size_t kBlockAlignment = 16;
// Block reads fill as many slots as the panel has zones once the size matches; the low 8 bits of a
// larger block size can match a smaller panel, so the area always has room for the largest panel.
constexpr std::size_t kValueSlots = 257;
// Values are 0 to 255: this one marks a slot the driver did not write.
constexpr std::uint16_t kUntouched = 0xFFFF;

int Request(Instance& instance, std::uint32_t code, void* data) {
    RequestBlock request{};
    request.instance = instance.block;
    request.code = code;
    request.station = instance.station;
    request.data = data;
    return instance.driver->kesMain(&request);
}

std::string ClientName(int station) {
    char name[32];
    std::snprintf(name, sizeof name, KESMZN_CLIENT_NAME_FORMAT, station);
    return name;
}

TagIoData TagRecord(const Tag& tag, std::uint16_t* values) {
    TagIoData data{};
    data.name = tag.address.c_str();
    data.kind = tag.kind;
    data.number = static_cast<std::uint16_t>(tag.number);
    data.blockSize = tag.blockSize;
    data.values = values;
    return data;
}

// Every block stays reachable to the end: a listener may use its block while the process ends, and
// the block must neither be freed nor look lost.
void KeepForever(void* block) {
    static auto* blocks = new std::vector<void*>;
    blocks->push_back(block);
}

}  // namespace

Instance NewInstance(const Driver& driver, int station) {
    Instance instance;
    instance.driver = &driver;
    instance.station = station;
    const std::size_t size = (driver.info.instanceSize + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
    instance.block = ::operator new(size, std::align_val_t{kBlockAlignment}, std::nothrow);
    if (instance.block != nullptr) {
        std::memset(instance.block, 0, size);
        KeepForever(instance.block);
    }
    return instance;
}

int ColdStart(Instance& instance, const std::string& portName, const LineSettings& settings) {
    ColdStartData data{};
    std::memcpy(data.name, portName.data(), std::min(portName.size(), sizeof data.name - 1));
    data.enabled = 1;
    data.timeout = settings.timeoutUnits;
    data.baud = settings.baud;
    data.dataBits = settings.dataBits;
    data.stopBits = settings.stopBits;
    data.parity = settings.parity;
    return Request(instance, KES_REQUEST_COLD_START, &data);
}

int ClosePort(Instance& instance) { return Request(instance, KES_REQUEST_CLOSE_PORT, nullptr); }

int ReopenPort(Instance& instance) { return Request(instance, KES_REQUEST_REOPEN_PORT, nullptr); }

std::optional<int> ReadSingle(Instance& instance, const Tag& tag) {
    std::uint16_t values[2] = {kUntouched, kUntouched};
    TagIoData data = TagRecord(tag, values);
    if (Request(instance, KES_REQUEST_SINGLE_READ, &data) != KES_OK || values[1] == kUntouched) return std::nullopt;
    return values[1];
}

std::optional<std::vector<std::optional<int>>> ReadBlock(Instance& instance, const Tag& tag) {
    std::vector<std::uint16_t> slots(kValueSlots, kUntouched);
    TagIoData data = TagRecord(tag, slots.data());
    if (Request(instance, KES_REQUEST_BLOCK_READ, &data) != KES_OK) return std::nullopt;
    std::vector<std::optional<int>> values;
    const auto count = std::min(static_cast<std::size_t>(tag.blockSize), kValueSlots);
    for (std::size_t i = 0; i < count; ++i) {
        if (slots[i] != kUntouched) values.emplace_back(slots[i]);
        else values.emplace_back();
    }
    return values;
}

bool WriteSingle(Instance& instance, const Tag& tag, int value) {
    std::uint16_t values[2] = {0, static_cast<std::uint16_t>(value)};
    TagIoData data = TagRecord(tag, values);
    return Request(instance, KES_REQUEST_SINGLE_WRITE, &data) == KES_OK;
}

void EndInstance(Instance& instance) {
    if (instance.block == nullptr) return;
    StopHostClient(ClientName(instance.station).c_str());
    Request(instance, KES_REQUEST_SHUT_DOWN, nullptr);
}

void SetListenerTick(unsigned ms) { SetHostTickMs(ms); }

namespace {
unsigned gPreferredTickMs = 500;  // the host services' own default
}  // namespace

void PreferListenerTick(unsigned ms) { gPreferredTickMs = ms; }

unsigned DefaultListenerTick() {
    const char* text = std::getenv("ZUBPRO_TICK_MS");
    if (text == nullptr || *text == '\0') return gPreferredTickMs;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    return (*end == '\0' && value <= 0xFFFFFFFFul) ? static_cast<unsigned>(value) : gPreferredTickMs;
}

}  // namespace kesmzn::tool
