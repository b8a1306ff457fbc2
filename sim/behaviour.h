// What the panel holds and how it answers a command.
#pragma once

#include "kesmzn_sim/frame.h"
#include "kesmzn_sim/panel.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesmzn::sim {

struct PanelState {
    std::vector<std::uint8_t> zones;                   // zone n at index n - 1
    std::array<std::uint8_t, kModeCount + 1> modes{};  // mode n at index n
};

PanelState InitialState(const PanelConfig& config);

enum class Verdict : std::uint8_t { Answer, WrongPassword, OutOfRange };

// password: the four characters the panel accepts; nullopt accepts any.
Verdict Judge(const PanelState& state, const Command& command,
              const std::optional<std::string>& password);

// The value a query would be answered with (mode value or zone state; 0 for the other commands).
std::uint8_t AnsweredValue(const PanelState& state, const Command& command);

// Carries out a command that Judge() let through and returns its reply line.
std::string Perform(PanelState& state, const Command& command, bool d5, bool corruptLrc);

}  // namespace kesmzn::sim
