// kesmzn ports: the serial devices of this machine and the port names that KESMZN_DEVICES maps.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/commands.h"
#include "port/port_argument.h"
#include "port/serial_devices.h"
#include "text/exit_status.h"
#include "text/json.h"

namespace kesmzn::tool {

namespace {

// Each item is already JSON text (a quoted string from JsonString or an object from Done) and is
// joined as it stands. The comma test is size() > 1 because the text starts as "[", so {"\"a\"",
// "\"b\""} gives ["a","b"] and no items give [].
std::string JsonArray(const std::vector<std::string>& items) {
    std::string text = "[";
    for (const std::string& item : items) text += (text.size() > 1 ? "," : "") + item;
    return text + "]";
}

// One object: the devices, the folder of port names (null when KESMZN_DEVICES is not set) and its names.
int PrintPortsJson() {
    std::vector<std::string> devices;
    // On a host without a port-name folder the folder stays null even when KESMZN_DEVICES is set,
    // so devicesFolder is null there and portName comes from the device.
    const char* folder = HasPortNameFolder() ? std::getenv("KESMZN_DEVICES") : nullptr;
    // With KESMZN_DEVICES set, COMn is only what the folder holds: an on-board port has no name then.
    const bool onBoardNames = folder == nullptr || *folder == '\0';
    for (const SerialDevice& device : ListSerialDevices()) {
        std::vector<std::string> stable;
        for (const std::string& name : device.stableNames) stable.push_back(JsonString(name));
        JsonObject object;
        object.Add("path", device.path);
        // An empty KESMZN_DEVICES counts as unset, so the device's own COM name is shown.
        // Otherwise portName is JSON null rather than omitted, so every device object has the key.
        if (onBoardNames) {
            object.Add("portName", device.comName);
        } else {
            object.AddNull("portName");
        }
        object.Add("driver", device.driver);
        // An empty description is left out, while driver is always written, even when it is empty.
        if (!device.description.empty()) object.Add("description", device.description);
        // AddRaw because JsonArray returns JSON text that must not be quoted again; Done() gives
        // the finished object's text for the devices array.
        devices.push_back(object.AddRaw("stableNames", JsonArray(stable)).Done());
    }
    JsonObject all;
    all.AddRaw("devices", JsonArray(devices));
    std::vector<std::string> names;
    if (folder == nullptr || *folder == '\0') {
        all.AddNull("devicesFolder");
    } else {
        all.Add("devicesFolder", folder);
        for (const MappedName& mapped : ListMappedNames(folder)) {
            JsonObject object;
            object.Add("name", mapped.name).Add("target", mapped.target).AddBool("present", mapped.present);
            // Every mapped name is listed; hostCanGiveIt only marks whether its length is within
            // kMaxPortNameLength.
            names.push_back(object.AddBool("hostCanGiveIt", mapped.name.size() <= kMaxPortNameLength).Done());
        }
    }
    // With no folder, portNames is [], so the key is always present.
    all.AddRaw("portNames", JsonArray(names));
    std::puts(all.Done().c_str());
    return kExitOk;
}

// Windows: the COM ports, each with the system's name for it and its kernel device.
int PrintComPorts() {
    const auto devices = ListSerialDevices();
    std::printf("COM ports:\n");
    if (devices.empty()) std::printf("  none found (a USB adapter shows up once it is plugged in)\n");
    for (const SerialDevice& device : devices) {
        std::string line = "  " + device.path;
        // Pads to column 10 with at least one space: "  COM3" (6 characters) becomes 10, while a
        // path of 9 or more characters gets one space.
        line.resize(std::max<std::size_t>(line.size() + 1, 10), ' ');
        if (!device.description.empty()) line += device.description + "  ";
        if (!device.driver.empty()) line += "(" + device.driver + ")";
        std::printf("%s\n", line.c_str());
    }
    std::printf("\nGive the name to --port: kesmzn doctor --port %s checks it.\n",
                devices.empty() ? "COM1" : devices.front().path.c_str());
    return kExitOk;
}

}  // namespace

CLI::App* AddPortsCommand(CLI::App& app, PortsOptions& options) {
    // The help text is chosen once, when the command is added, from the same HasPortNameFolder
    // test that RunPorts uses.
    auto* command = app.add_subcommand("ports", HasPortNameFolder()
                                                    ? "the serial devices of this machine and the port names KESMZN_DEVICES maps"
                                                    : "the COM ports of this machine, with the system's names for them");
    command->add_flag("-j,--json", options.json, "one JSON object instead of text");
    return command;
}

int RunPorts(const PortsOptions& options) {
    // --json is tested before the platform, so the JSON form is the same on both kinds of host.
    if (options.json) return PrintPortsJson();
    if (!HasPortNameFolder()) return PrintComPorts();
    const auto devices = ListSerialDevices();
    // With KESMZN_DEVICES set, COMn is only what the folder holds: an on-board port has no name then.
    const char* devicesFolder = std::getenv("KESMZN_DEVICES");
    const bool onBoardNames = devicesFolder == nullptr || *devicesFolder == '\0';
    std::printf("serial devices:\n");
    if (devices.empty()) std::printf("  none found\n");
    for (const SerialDevice& device : devices) {
        std::string line = "  " + device.path;
        // The column is 16 here because these paths are longer than COMn.
        line.resize(std::max<std::size_t>(line.size() + 1, 16), ' ');
        // A port name is printed only when no folder is set and the device has one.
        if (onBoardNames && !device.comName.empty()) line += "port name " + device.comName + "  ";
        if (!device.driver.empty()) line += "(driver " + device.driver + ")";
        std::printf("%s\n", line.c_str());
        // Each stable name goes on its own deeper-indented line under its device.
        for (const std::string& stable : device.stableNames) std::printf("      %s\n", stable.c_str());
    }

    const char* folder = std::getenv("KESMZN_DEVICES");
    if (folder == nullptr || *folder == '\0') {
        // With no folder, FreePortName gets nullptr; the name it gives fills the example symlink
        // command.
        const std::string name = FreePortName(nullptr);
        std::printf("\nKESMZN_DEVICES is not set: COMn opens /dev/ttyS(n-1), NUL the null device, any other name "
                    "/dev/NAME.\nTo give a device a port name: mkdir ~/kesmzn-ports && ln -s /dev/ttyUSB0 "
                    "~/kesmzn-ports/%s && export KESMZN_DEVICES=~/kesmzn-ports\n", name.c_str());
        return kExitOk;
    }
    std::printf("\nport names in KESMZN_DEVICES=%s:\n", folder);
    const auto names = ListMappedNames(folder);
    if (names.empty()) std::printf("  none\n");
    for (const MappedName& mapped : names) {
        std::string line = "  " + mapped.name;
        line.resize(std::max<std::size_t>(line.size() + 1, 16), ' ');
        line += "-> " + mapped.target;
        if (!mapped.present) line += "  (missing)";
        // A name that is too long is still listed and used here; the note only warns.
        if (mapped.name.size() > kMaxPortNameLength) line += "  (longer than 11 characters: kesmzn takes it, other hosts cannot)";
        std::printf("%s\n", line.c_str());
    }
    std::printf("other names: a COMn not listed opens nothing (never /dev/ttyS(n-1) while KESMZN_DEVICES is set), NUL "
                "the null device, any other name /dev/NAME; names are matched without regard to case.\nTo name another "
                "device: ln -s /dev/ttyUSB0 %s/%s\n", folder, FreePortName(folder).c_str());
    return kExitOk;
}

}  // namespace kesmzn::tool
