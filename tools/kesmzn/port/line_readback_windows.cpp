// Windows gives a COM port to one program at a time: while the driver holds it, nothing else can open
// it to ask for its settings, so there is nothing to read back.
#include "port/line_readback.h"

namespace kesmzn::tool {

std::optional<LineSettings> ReadBackLineSettings(const std::string&) { return std::nullopt; }

}  // namespace kesmzn::tool
