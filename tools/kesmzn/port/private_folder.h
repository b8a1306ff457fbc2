// Folders of the program's own in $TMPDIR, each holding one link that the driver finds through
// KESMZN_DEVICES: the simulated panel's port, and the short name of a long device path. A signal that
// ends the program at once must still remove them, and a signal handler may not touch std::string: so
// their paths are kept again as plain characters.
#pragma once

#include <string>

namespace kesmzn::tool {

// $TMPDIR, or /tmp when it is unset or empty.
std::string TemporaryFolder();

struct FilesForSignals {
    char link[4096];
    char folder[4096];
};

// Keeps the paths for RemoveNow (nothing is kept when one is too long).
void Remember(FilesForSignals& files, const std::string& link, const std::string& folder);

// The files are gone: RemoveNow does nothing any more.
void Forget(FilesForSignals& files);

// Removes the link, then the folder, with nothing but system calls: for a signal handler.
void RemoveNow(const FilesForSignals& files);

}  // namespace kesmzn::tool
