#include "serve/serve_registers.h"

#include "text/address_text.h"

namespace kesmzn::tool::serve {
namespace {

enum class Kind { kNone, kZone, kZoneNotKnownYet, kMode, kStatus };

struct Register {
    Kind kind = Kind::kNone;
    int number = 0;
};

// Before the first answer the panel's zone count is not known: every zone address may be one.
Register RegisterAt(const Snapshot& snapshot, int address) {
    if (address >= kFirstModeAddress && address < kFirstModeAddress + kModeCount) {
        return {Kind::kMode, address - kFirstModeAddress + 1};
    }
    if (address == kStatusAddress) return {Kind::kStatus, 0};
    if (address < static_cast<int>(snapshot.zones.size())) return {Kind::kZone, address + 1};
    if (snapshot.zones.empty() && address < 999) return {Kind::kZoneNotKnownYet, address + 1};
    return {};
}

}  // namespace

RegisterRead ReadRegisters(const Snapshot& snapshot, int address, int count, Clock::time_point now) {
    RegisterRead read;
    int failure = 0;
    for (int at = address; at < address + count; ++at) {
        const Register reg = RegisterAt(snapshot, at);
        std::optional<int> value;
        switch (reg.kind) {
            case Kind::kNone: return {kIllegalAddress, {}};
            case Kind::kZone: value = snapshot.zones[static_cast<std::size_t>(reg.number - 1)]; break;
            case Kind::kZoneNotKnownYet: break;
            case Kind::kMode: value = snapshot.modes[static_cast<std::size_t>(reg.number)]; break;
            case Kind::kStatus: value = Fresh(snapshot, now) ? 1 : 0; break;
        }
        // An address outside the map is the master's mistake and is named before a missing value.
        if (!value) failure = kDeviceFailure;
        read.values.push_back(static_cast<std::uint16_t>(value.value_or(0)));
    }
    if (failure != 0) return {failure, {}};
    return read;
}

RegisterWrite PlanWrites(const Snapshot& snapshot, int address, const std::vector<std::uint16_t>& values) {
    RegisterWrite plan;
    int failure = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Register reg = RegisterAt(snapshot, address + static_cast<int>(i));
        Tag tag;
        PanelWrite write{Target::kZone, reg.number, values[i]};
        switch (reg.kind) {
            case Kind::kNone:
            case Kind::kStatus: return {kIllegalAddress, {}};
            case Kind::kZoneNotKnownYet: failure = kDeviceFailure; break;
            case Kind::kZone: break;
            case Kind::kMode:
                write.target = Target::kMode;
                tag.kind = kKindMode;
                break;
        }
        if (!ExplainBadValue(tag, write.value).empty() && failure == 0) failure = kIllegalValue;
        plan.writes.push_back(write);
    }
    if (failure != 0) return {failure, {}};
    return plan;
}

}  // namespace kesmzn::tool::serve
