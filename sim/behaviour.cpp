/*
 * Keeps the simulated panel's zone states and mode values and turns a parsed command into a
 * verdict and a reply line. A caller builds the state once with InitialState, asks Judge whether a
 * command may be carried out, and only on Answer calls Perform. Perform then indexes the zone and
 * mode arrays without checking the number again. AnsweredValue reads the same slots that Perform's
 * queries read, without changing anything.
 */
#include "behaviour.h"

#include "replies.h"

namespace kesmzn::sim {

PanelState InitialState(const PanelConfig& config) {
    PanelState state;
    // Every zone starts at state 1, and the configured states then overwrite the first ones;
    // states beyond config.zones are dropped, so 4 zones with states {0, 2} give {0, 2, 1, 1}.
    state.zones.assign(config.zones, 1);
    for (std::size_t i = 0; i < config.zoneStates.size() && i < state.zones.size(); ++i) {
        state.zones[i] = config.zoneStates[i];
    }
    state.modes = config.modes;
    // Modes are numbered from 1, so slot 0 stands for no mode and is forced to 0 whatever the
    // configuration holds.
    state.modes[0] = 0;
    return state;
}

Verdict Judge(const PanelState& state, const Command& command,
              const std::optional<std::string>& password) {
    // The password is checked before the range, so a wrong password wins over an out-of-range
    // number.
    if (password && command.password != *password) return Verdict::WrongPassword;
    switch (command.kind) {
    case CommandKind::ModeQuery:
    case CommandKind::ModeSet:
        return command.number >= 1 && command.number <= kModeCount ? Verdict::Answer : Verdict::OutOfRange;
    case CommandKind::PointQuery:
    case CommandKind::ZoneSet:
        return command.number >= 1 && command.number <= state.zones.size() ? Verdict::Answer
                                                                          : Verdict::OutOfRange;
    case CommandKind::BlockQuery:
        return Verdict::Answer;
    }
    return Verdict::OutOfRange;
}

std::uint8_t AnsweredValue(const PanelState& state, const Command& command) {
    switch (command.kind) {
    case CommandKind::ModeQuery: return state.modes[command.number];
    case CommandKind::PointQuery: return state.zones[command.number - 1];
    default: return 0;
    }
}

std::string Perform(PanelState& state, const Command& command, bool d5, bool corruptLrc) {
    switch (command.kind) {
    case CommandKind::ModeQuery:
        return ModeReply(command, state.modes[command.number], d5, corruptLrc);
    case CommandKind::PointQuery:
        return PointReply(command, state.zones[command.number - 1], d5, corruptLrc);
    case CommandKind::BlockQuery:
        return BlockReply(state.zones, d5, corruptLrc);
    case CommandKind::ModeSet:
        state.modes[command.number] = static_cast<std::uint8_t>(command.value);
        return SetReply(command, corruptLrc);
    case CommandKind::ZoneSet:
        state.zones[command.number - 1] = static_cast<std::uint8_t>(command.value);
        return SetReply(command, corruptLrc);
    }
    return {};
}

}  // namespace kesmzn::sim
