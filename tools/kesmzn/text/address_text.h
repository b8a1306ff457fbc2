// Tag addresses for the user: the driver decides (requests 3 and 4); these words say why it refused,
// by the rules it applies.
#pragma once

#include <optional>
#include <string>

namespace kesmzn::tool {

// Address kinds that request 3 returns.
inline constexpr int kKindModeOfTag = 0;  // S alone: the host keeps the mode number
inline constexpr int kKindMode = 1;       // S1..S19
inline constexpr int kKindZone = 2;       // 000..999

// A checked address, as the host keeps it for a tag.
struct Tag {
    std::string address;  // as the driver takes it (S2 given is S02 here)
    int kind = kKindZone;
    int number = 0;        // the mode for kind 0 comes from --mode
    int blockSize = 0;     // 0: a single value
};

// "S07", "S (mode 3)", "007", "001..016": each as it can be typed again
std::string TagLabel(const Tag& tag);

// The address as the driver takes it. The driver reads a lone digit after S only as the first of two
// (S1 is mode 1, S5 is refused), so a one-digit mode S1..S9 gets its leading zero: S2 becomes S02.
// Any other text is handed on as it is, for the driver to judge.
std::string DriverAddress(const std::string& text);

// "mode of the tag", "mode", "zone"
std::string KindName(int kind);

// Why the driver refuses the address (with a block count: as a block tag). Empty when these rules see
// nothing wrong.
std::string ExplainRejection(const std::string& text, std::optional<int> blockCount);

// Why this program refuses an address the driver accepts: zone 000, which no panel has (the driver
// takes any three digits and would send frames for it). Empty for every other kind and number.
std::string ExplainNoSuchZone(int kind, int number);

// Why a value cannot be written to the tag (zones take 1 or 2, modes one digit); empty when it can.
std::string ExplainBadValue(const Tag& tag, long value);

}  // namespace kesmzn::tool
