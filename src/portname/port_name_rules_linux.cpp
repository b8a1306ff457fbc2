// Port names on Linux. Hosts give Windows names (COM1, NUL); a folder of links named by KESMZN_DEVICES
// maps them to devices the way Wine's dosdevices folder does. Without the folder, plain COMn means the
// matching on-board port; with it, a COMn means only what the folder holds.
#include "portname/port_name_rules.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kesmzn::portname {
namespace {

constexpr unsigned kMaxComNumber = 9999;
constexpr std::size_t kMaxComDigits = 4;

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

// Where the digits of a COM name stand in the name, and how many there are.
struct ComDigits {
    const char* first;
    std::size_t count;
};

// COMn, COMn: and \\.\COMn in any case, n from 1 without leading zeros.
bool ParseComNumber(const char* name, unsigned* number, ComDigits* digits) {
    if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
    if (Upper(name[0]) != 'C' || Upper(name[1]) != 'O' || Upper(name[2]) != 'M') return false;
    const char* digit = name + 3;
    if (*digit < '1' || *digit > '9') return false;
    unsigned value = 0;
    for (; *digit >= '0' && *digit <= '9'; ++digit) {
        value = value * 10 + static_cast<unsigned>(*digit - '0');
        if (value > kMaxComNumber) return false;
    }
    const ComDigits found{name + 3, static_cast<std::size_t>(digit - (name + 3))};
    if (*digit == ':') ++digit;
    if (*digit != '\0') return false;
    *number = value;
    if (digits != nullptr) *digits = found;
    return true;
}

// COM followed by digits, the way a host may get a COM name slightly wrong: leading zeros (COM03), the
// number 0 (COM0), or blanks after it (a name padded in a fixed-width field, "COM3 "), with the forms of
// ParseComNumber around it. Only where the folder is set does this matter: such a name is the folder's
// to map (an entry named exactly so), and opens nothing else, never /dev/COM03.
bool IsComLike(const char* name) {
    if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
    if (Upper(name[0]) != 'C' || Upper(name[1]) != 'O' || Upper(name[2]) != 'M') return false;
    const char* c = name + 3;
    if (*c < '0' || *c > '9') return false;
    while (*c >= '0' && *c <= '9') ++c;
    if (*c == ':') ++c;
    while (*c == ' ' || *c == '\t') ++c;
    return *c == '\0';
}

// Whether the entry exists. lstat: a link that points nowhere is still the entry the user made; its
// open then fails. errno tells why not.
bool HasEntry(const char* path) {
    struct stat entry {};
    return lstat(path, &entry) == 0;
}

// A COMn looked for in the folder as the host's own system would: in any case. Only the three letters
// have a case, so the eight spellings are tried in byte order (COM1, COm1, ..., com1), the order in
// which the kesmzn command picks among entries that differ only in case. No directory listing: that
// would take memory from the heap.
bool FindComEntry(const char* folder, ComDigits digits, char* path, std::size_t size) {
    char entry[3 + kMaxComDigits + 1];
    if (digits.count > kMaxComDigits) {
        errno = ENOENT;
        return false;
    }
    std::memcpy(entry + 3, digits.first, digits.count);
    entry[3 + digits.count] = '\0';
    for (unsigned spelling = 0; spelling < 8; ++spelling) {
        entry[0] = (spelling & 4u) != 0 ? 'c' : 'C';
        entry[1] = (spelling & 2u) != 0 ? 'o' : 'O';
        entry[2] = (spelling & 1u) != 0 ? 'm' : 'M';
        if (!Join(folder, "/", entry, path, size)) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (HasEntry(path)) return true;
        if (errno != ENOENT) return false;
    }
    errno = ENOENT;
    return false;
}


bool Found(Rule found, Rule* rule) {
    if (rule != nullptr) *rule = found;
    return true;
}

}  // namespace

bool IsFolderEntryName(const char* name) {
    return std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

bool IsComName(const char* name) {
    unsigned number = 0;
    return name != nullptr && ParseComNumber(name, &number, nullptr);
}

bool IsComLikeName(const char* name) { return name != nullptr && IsComLike(name); }

bool Resolve(const char* name, const char* devicesFolder, char* path, std::size_t size, Rule* rule) {
    if (name == nullptr || path == nullptr || size == 0 || name[0] == '\0') {
        errno = EINVAL;
        return false;
    }
    if (std::strcmp(name, "NUL") == 0) {
        if (Copy("/dev/null", path, size)) return Found(Rule::kNullDevice, rule);
        errno = ENAMETOOLONG;
        return false;
    }

    const bool folderSet = devicesFolder != nullptr && devicesFolder[0] != '\0';
    if (folderSet && IsFolderEntryName(name)) {
        // A name the folder may map is resolved there or not at all: an entry path too long for the
        // buffer, or a folder that cannot be searched, must never lead to another device than the one
        // the user linked.
        if (!Join(devicesFolder, "/", name, path, size)) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (HasEntry(path)) return Found(Rule::kDevicesEntry, rule);
        if (errno != ENOENT) return false;
    }

    if (folderSet && IsComLike(name) && !IsComName(name)) {
        // The folder has no entry of this exact name (looked up above): it opens nothing.
        errno = ENOENT;
        return false;
    }
    if (name[0] == '/') {
        if (Copy(name, path, size)) return Found(Rule::kAbsolutePath, rule);
        errno = ENAMETOOLONG;
        return false;
    }
    unsigned number = 0;
    ComDigits digits{};
    if (ParseComNumber(name, &number, &digits)) {
        // With the folder set, a COMn is the folder's alone: an adapter whose link is gone must not
        // turn into the on-board port of the same number, at a start or at any reopen.
        if (folderSet) return FindComEntry(devicesFolder, digits, path, size) && Found(Rule::kDevicesEntry, rule);
        const int length = std::snprintf(path, size, "/dev/ttyS%u", number - 1);
        if (length >= 0 && static_cast<std::size_t>(length) < size) return Found(Rule::kComNumber, rule);
        errno = ENAMETOOLONG;
        return false;
    }
    if (Join("/dev", "/", name, path, size)) return Found(Rule::kDevFolder, rule);
    errno = ENAMETOOLONG;
    return false;
}

}  // namespace kesmzn::portname
