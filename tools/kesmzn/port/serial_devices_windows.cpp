// The COM ports of a Windows machine: the registry's SERIALCOMM key (every port a serial driver made,
// as Device Manager shows them), their friendly names from the Ports class of the device set-up, and
// any COMn the device namespace knows besides (redirected or virtual ports without a registry entry).
#include <windows.h>
// Device set-up after windows.h.
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>

#include "port/serial_devices.h"

namespace kesmzn::tool {
namespace {

constexpr unsigned kHighestComNumber = 256;

// COM3 before COM12.
bool ComLess(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// SERIALCOMM: value name the kernel device (\Device\Serial0), data the port name (COM1).
std::map<std::string, std::string> RegisteredPorts() {
    std::map<std::string, std::string> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) return ports;
    for (DWORD index = 0;; ++index) {
        char name[256];
        BYTE data[256];
        DWORD nameLength = sizeof name;
        DWORD dataLength = sizeof data - 1;
        DWORD type = 0;
        if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &dataLength) != ERROR_SUCCESS) break;
        if (type != REG_SZ) continue;
        data[dataLength] = '\0';
        ports[reinterpret_cast<const char*>(data)] = std::string(name, nameLength);
    }
    RegCloseKey(key);
    return ports;
}

// The friendly names of the Ports class, by port name.
std::map<std::string, std::string> FriendlyNames() {
    std::map<std::string, std::string> names;
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return names;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        char port[64];
        DWORD length = sizeof port - 1;
        DWORD type = 0;
        const bool named = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &length) ==
                               ERROR_SUCCESS && type == REG_SZ;
        RegCloseKey(key);
        if (!named) continue;
        port[length] = '\0';
        char friendly[256];
        if (SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(friendly),
                                              sizeof friendly, nullptr)) {
            names[port] = friendly;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return names;
}

}  // namespace

bool HasPortNameFolder() { return false; }

std::vector<SerialDevice> ListSerialDevices() {
    std::map<std::string, std::string> ports = RegisteredPorts();
    // Ports the device namespace knows without a registry entry: COM ports of a driver that does not
    // register, and Wine's mapped ones.
    char target[1024];
    for (unsigned number = 1; number <= kHighestComNumber; ++number) {
        const std::string name = "COM" + std::to_string(number);
        if (ports.count(name) == 0 && QueryDosDeviceA(name.c_str(), target, sizeof target) != 0) ports[name] = target;
    }
    const auto friendly = FriendlyNames();
    std::vector<SerialDevice> devices;
    for (const auto& [name, kernelDevice] : ports) {
        SerialDevice device;
        device.path = name;
        device.comName = name;
        device.driver = kernelDevice;
        if (const auto found = friendly.find(name); found != friendly.end()) device.description = found->second;
        devices.push_back(std::move(device));
    }
    std::sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) { return ComLess(a.path, b.path); });
    return devices;
}

std::vector<MappedName> ListMappedNames(const std::string&) { return {}; }

}  // namespace kesmzn::tool
