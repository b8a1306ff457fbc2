// Port names on Linux. Hosts give Windows names (COM1, NUL); a folder of links named by KESMZN_DEVICES
// maps them to devices the way Wine's dosdevices folder does, and plain COMn falls back to the
// matching on-board port.
#include "portname/port_name.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kesmzn::portname {
namespace {

constexpr unsigned kMaxComNumber = 9999;

bool Copy(const char* text, char* path, std::size_t size) {
    const std::size_t length = std::strlen(text);
    if (length >= size) return false;
    std::memcpy(path, text, length + 1);
    return true;
}

bool Join(const char* folder, const char* separator, const char* name, char* path, std::size_t size) {
    const int length = std::snprintf(path, size, "%s%s%s", folder, separator, name);
    return length >= 0 && static_cast<std::size_t>(length) < size;
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// COMn, COMn: and \\.\COMn in any case, n from 1 without leading zeros.
bool ParseComNumber(const char* name, unsigned* number) {
    if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
    if (Upper(name[0]) != 'C' || Upper(name[1]) != 'O' || Upper(name[2]) != 'M') return false;
    const char* digit = name + 3;
    if (*digit < '1' || *digit > '9') return false;
    unsigned value = 0;
    for (; *digit >= '0' && *digit <= '9'; ++digit) {
        value = value * 10 + static_cast<unsigned>(*digit - '0');
        if (value > kMaxComNumber) return false;
    }
    if (*digit == ':') ++digit;
    if (*digit != '\0') return false;
    *number = value;
    return true;
}


bool Found(Rule found, Rule* rule) {
    if (rule != nullptr) *rule = found;
    return true;
}

}  // namespace

bool IsFolderEntryName(const char* name) {
    return std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

bool Resolve(const char* name, const char* devicesFolder, char* path, std::size_t size, Rule* rule) {
    if (name == nullptr || path == nullptr || size == 0 || name[0] == '\0') return false;
    if (std::strcmp(name, "NUL") == 0) return Copy("/dev/null", path, size) && Found(Rule::kNullDevice, rule);

    if (devicesFolder != nullptr && devicesFolder[0] != '\0' && IsFolderEntryName(name)) {
        // A name the folder may map is resolved there or not at all: an entry path too long for the
        // buffer, or a folder that cannot be searched, must never lead to another device than the one
        // the user linked.
        if (!Join(devicesFolder, "/", name, path, size)) return false;
        // lstat: a link that points nowhere is still the entry the user made; its open then fails.
        struct stat entry {};
        if (lstat(path, &entry) == 0) return Found(Rule::kDevicesEntry, rule);
        if (errno != ENOENT) return false;
    }

    if (name[0] == '/') return Copy(name, path, size) && Found(Rule::kAbsolutePath, rule);
    unsigned number = 0;
    if (ParseComNumber(name, &number)) {
        const int length = std::snprintf(path, size, "/dev/ttyS%u", number - 1);
        return length >= 0 && static_cast<std::size_t>(length) < size && Found(Rule::kComNumber, rule);
    }
    return Join("/dev", "/", name, path, size) && Found(Rule::kDevFolder, rule);
}

}  // namespace kesmzn::portname
