// Tag addresses for the user: the driver decides (requests 3 and 4); these words say why it refused,
// by the rules it applies.
#pragma once

#include <optional>
#include <string>

#include "instance.h"

namespace kesmzn::tool {

// The address as the driver takes it. The driver reads a lone digit after S only as the first of two
// (S1 is mode 1, S5 is refused), so a one-digit mode S1..S9 gets its leading zero: S2 becomes S02.
// Any other text is handed on as it is, for the driver to judge.
std::string DriverAddress(const std::string& text);

// "mode of the tag", "mode", "zone"
std::string KindName(int kind);

// Why the driver refuses the address (with a block count: as a block tag). Empty when these rules see
// nothing wrong.
std::string ExplainRejection(const std::string& text, std::optional<int> blockCount);

// Why a value cannot be written to the tag (zones take 1 or 2, modes one digit); empty when it can.
std::string ExplainBadValue(const Tag& tag, long value);

}  // namespace kesmzn::tool
