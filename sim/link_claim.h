// The name a simulated panel is reached by: a symbolic link that one running panel holds at a time.
// The hold is an abstract socket named after the link's folder and name, so it ends with the process
// however the process ends, and leaves no file behind.
#pragma once

#include <string>

namespace kesmzn::sim {

// Takes the name for this process: a descriptor to keep while the panel runs, closed to let go.
// Throws std::runtime_error when another running panel holds the name, std::system_error when the
// link's folder cannot be reached.
int ClaimLinkName(const std::string& link);

}  // namespace kesmzn::sim
