#include "serve/serve_registers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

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

// A figure beyond what two registers hold reads as the most they do, never as a small number: only the
// time without an answer gets there, after 49 days of it.
std::uint32_t Saturated(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t WholeMs(Clock::duration span) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

std::uint64_t TenthsOfMs(double ms) { return static_cast<std::uint64_t>(std::llround(ms * 10.0)); }

// The figures in the order of the map, from register 2 on. Response times in tenths of a millisecond,
// as PREFIX/stats gives them to one decimal; 0 before the first answer (answered reads 0 too).
std::array<std::uint64_t, (kInputRegisterCount - 1) / 2> FigureRegisters(const GatewayFigures& figures) {
    const PollStatistics& reads = figures.reads;
    const ResponseTimes times = ResponseTimesMs(reads).value_or(ResponseTimes{});
    return {reads.sent,
            reads.answered,
            reads.failed,
            TenthsOfMs(times.fastestMs),
            TenthsOfMs(times.averageMs),
            TenthsOfMs(times.slowestMs),
            reads.reconnects,
            WholeMs(reads.withoutAnswer),
            WholeMs(reads.longestWithoutAnswer),
            figures.lines.events,
            figures.eventsJournaled,
            figures.eventsWaiting,
            figures.lines.replies,
            figures.lines.acks,
            figures.lines.other,
            figures.writesDone,
            figures.writesRefused,
            figures.modbusMasters,
            static_cast<std::uint64_t>(figures.uptime.count())};
}

}  // namespace

RegisterRead ReadInputRegisters(const GatewayFigures& figures, int address, int count) {
    if (address < 0 || count < 1 || address + count > kInputRegisterCount) return {kIllegalAddress, {}};
    std::vector<std::uint16_t> map{kFiguresLayout};
    for (const std::uint64_t figure : FigureRegisters(figures)) {
        const std::uint32_t value = Saturated(figure);
        map.push_back(static_cast<std::uint16_t>(value >> 16));
        map.push_back(static_cast<std::uint16_t>(value & 0xFFFF));
    }
    return {0, std::vector<std::uint16_t>(map.begin() + address, map.begin() + address + count)};
}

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
