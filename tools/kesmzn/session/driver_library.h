// The driver's library (libkesmzn.so, kesmzn.dll), loaded as the host loads it.
#pragma once

#include <string>

#include "kesmzn.h"

namespace kesmzn::tool {

using KesMainFunction = int (*)(RequestBlock*);

// Loads the library from this program's own folder (a build tree, kesmzn.exe's folder) or, on Linux,
// from the installed private library folder, and finds KesMain; path is set to the library's path
// either way. Null with error set when it cannot. The library stays loaded until the process
// ends: its listener threads may outlive every request.
KesMainFunction LoadKesMain(std::string& path, std::string& error);

}  // namespace kesmzn::tool
