/*
 * Lists this machine's serial devices from /sys/class/tty. Only terminals with a device link are
 * kept, and a UART whose type file reads 0 is dropped. Each device gets its driver's name from the
 * device/driver link, the by-id and by-path links that StableNames gathered beforehand, and a COM
 * name when its name is ttyS plus digits. The list is sorted with NaturalLess. Folders are read
 * with error codes, so a missing or unreadable folder gives an empty list rather than an
 * exception.
 */
#include "port/serial_devices.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace kesmzn::tool {
namespace {

namespace fs = std::filesystem;

// The first whitespace-delimited word of a sysfs file; empty when the file cannot be opened or
// holds nothing.
std::string ReadWord(const fs::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

// Stable links (by-id, by-path) by the device they point to.
std::map<std::string, std::vector<std::string>> StableNames() {
    std::map<std::string, std::vector<std::string>> names;
    for (const char* folder : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
        std::error_code failure;
        // The error-code form ends the loop quietly, so a missing /dev/serial folder just leaves
        // the map empty.
        for (fs::directory_iterator entry(folder, failure), last; !failure && entry != last; entry.increment(failure)) {
            std::error_code resolveFailure;
            const fs::path target = fs::canonical(entry->path(), resolveFailure);
            // Keyed by the resolved target, such as /dev/ttyUSB0, which ListSerialDevices matches
            // against "/dev/" plus the sysfs name; links that do not resolve are left out.
            if (!resolveFailure) names[target.string()].push_back(entry->path().string());
        }
    }
    return names;
}

// ttyS2 before ttyS10: the trailing number compares as a number.
bool NaturalLess(const std::string& a, const std::string& b) {
    // Index just past the last non-digit: 4 for ttyS10. With no digits it is the full length; for
    // a name of digits only, npos plus one wraps to 0.
    const std::size_t aDigits = a.find_last_not_of("0123456789") + 1;
    const std::size_t bDigits = b.find_last_not_of("0123456789") + 1;
    const std::string aStem = a.substr(0, aDigits);
    const std::string bStem = b.substr(0, bDigits);
    if (aStem != bStem) return aStem < bStem;
    // Same stem: fewer digits sorts first, so ttyS2 (1 digit) precedes ttyS10 (2); equal digit
    // counts fall back to plain text order.
    if (a.size() - aDigits != b.size() - bDigits) return a.size() - aDigits < b.size() - bDigits;
    return a < b;
}

}  // namespace

bool HasPortNameFolder() { return true; }

std::vector<SerialDevice> ListSerialDevices() {
    std::vector<SerialDevice> devices;
    const auto stable = StableNames();
    std::error_code failure;
    for (fs::directory_iterator entry("/sys/class/tty", failure), last; !failure && entry != last; entry.increment(failure)) {
        const std::string name = entry->path().filename().string();
        std::error_code linkFailure;
        // Virtual consoles and pseudo-terminals have no device behind them.
        if (!fs::exists(entry->path() / "device", linkFailure)) continue;
        // On-board UARTs are listed whether or not a port was found; type 0 means none was.
        if (fs::exists(entry->path() / "type", linkFailure) && ReadWord(entry->path() / "type") == "0") continue;
        SerialDevice device;
        device.path = "/dev/" + name;
        const fs::path driver = fs::read_symlink(entry->path() / "device" / "driver", linkFailure);
        if (!linkFailure) device.driver = driver.filename().string();
        if (const auto found = stable.find(device.path); found != stable.end()) device.stableNames = found->second;
        if (name.rfind("ttyS", 0) == 0 && name.size() > 4 && name.find_first_not_of("0123456789", 4) == std::string::npos) {
            // ttyS0 gives COM1, ttyS2 gives COM3.
            device.comName = "COM" + std::to_string(std::stoul(name.substr(4)) + 1);
        }
        devices.push_back(std::move(device));
    }
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice& a, const SerialDevice& b) { return NaturalLess(a.path, b.path); });
    return devices;
}

std::vector<MappedName> ListMappedNames(const std::string& folder) {
    std::vector<MappedName> names;
    std::error_code failure;
    for (fs::directory_iterator entry(folder, failure), last; !failure && entry != last; entry.increment(failure)) {
        MappedName mapped;
        mapped.name = entry->path().filename().string();
        std::error_code linkFailure;
        const fs::path target = fs::read_symlink(entry->path(), linkFailure);
        mapped.target = linkFailure ? entry->path().string() : target.string();
        struct stat status {};
        // stat follows the link, so a link whose device is gone is still listed with its target
        // but has present false.
        mapped.present = stat(entry->path().c_str(), &status) == 0;
        names.push_back(std::move(mapped));
    }
    std::sort(names.begin(), names.end(), [](const MappedName& a, const MappedName& b) { return a.name < b.name; });
    return names;
}

}  // namespace kesmzn::tool
