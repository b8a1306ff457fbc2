// The host services' controls this program steers the driver's log and listener with. A host's own
// process library lends a driver only err, ZubMkClient, ZubWaitMsg and ZubRmClient; the controls are
// libzubpro's alone. On Windows they are looked up at run time in the zubpro.dll the driver loaded, so
// that beside a host's DLL the program says what is missing instead of failing in the loader.
#pragma once

#include <cstdint>
#include <string>

namespace kesmzn::tool {

// Finds the controls in the host services that the driver at driverPath loaded (call once it is
// loaded). False with error naming every missing control and what to do about it.
bool FindHostControls(const std::string& driverPath, std::string& error);

// The controls, as zubpro.h describes them. Until FindHostControls has found them they do nothing
// (SetHostLogFile fails).
int SetHostLogFile(const char* path);
void SetHostLogMask(std::uint32_t mask);
void SetHostTickMs(std::uint32_t ms);

// Tells the listener of the client of that name to stop, when there is one.
void StopHostClient(const char* name);

}  // namespace kesmzn::tool
