/*
 * Picks the folder for temporary files, and keeps a link path and a folder path where a signal
 * handler can remove them with unlink and rmdir alone.
 */
#include "port/private_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kesmzn::tool {

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

void Remember(FilesForSignals& files, const std::string& link, const std::string& folder) {
    // A path that does not fit together with its terminator is not recorded, and the record stays
    // as it was.
    if (link.size() >= sizeof files.link || folder.size() >= sizeof files.folder) return;
    std::memcpy(files.folder, folder.c_str(), folder.size() + 1);
    std::memcpy(files.link, link.c_str(), link.size() + 1);
}

void Forget(FilesForSignals& files) { files.link[0] = files.folder[0] = '\0'; }

void RemoveNow(const FilesForSignals& files) {
    if (files.link[0] != '\0') unlink(files.link);
    if (files.folder[0] != '\0') rmdir(files.folder);
}

}  // namespace kesmzn::tool
