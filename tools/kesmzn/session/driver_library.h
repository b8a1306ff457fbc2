// The driver's library beside this program (libkesmzn.so, kesmzn.dll), loaded as the host loads it.
#pragma once

#include <string>

#include "kesmzn.h"

namespace kesmzn::tool {

using KesMainFunction = int (*)(RequestBlock*);

// Loads the library from this program's own folder and finds KesMain; path is set to the library's
// path either way. Null with error set when it cannot. The library stays loaded until the process
// ends: its listener threads may outlive every request.
KesMainFunction LoadKesMain(std::string& path, std::string& error);

}  // namespace kesmzn::tool
