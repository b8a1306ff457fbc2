// kesmzn serve's configuration file (YAML): its keys, each standing for one of serve's options, and the
// file read into key, value and line, so that every setting that is wrong can be named where it stands.
// The values are checked by the options' own checks (commands/serve_settings.h), not here.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kesmzn::tool::serve {

struct ConfigKey {
    std::string_view key;     // "mqtt.user": a key under the mqtt: block
    std::string_view option;  // "--mqtt-user"
};

// Every key of the file. The port's settings and the gateway's own stand at the top; the broker's and
// the Modbus server's are blocks of their own, as their options share a prefix.
inline constexpr auto kConfigKeys = std::to_array<ConfigKey>({
    {"port", "--port"},
    {"sim", "--sim"},
    {"baud", "--baud"},
    {"data-bits", "--data-bits"},
    {"parity", "--parity"},
    {"stop-bits", "--stop-bits"},
    {"timeout", "--timeout"},
    {"station", "--station"},
    {"trace", "--trace"},
    {"show-password", "--show-password"},
    {"log", "--log"},
    {"interval", "--interval"},
    {"zones", "--zones"},
    {"topic", "--topic"},
    {"ha-discovery", "--ha-discovery"},
    {"json", "--json"},
    {"journal", "--journal"},
    {"stats-interval", "--stats-interval"},
    {"mqtt.url", "--mqtt"},
    {"mqtt.user", "--mqtt-user"},
    {"mqtt.password-file", "--mqtt-password-file"},
    {"mqtt.cafile", "--mqtt-cafile"},
    {"mqtt.cert", "--mqtt-cert"},
    {"mqtt.key", "--mqtt-key"},
    {"mqtt.insecure", "--mqtt-insecure"},
    {"mqtt.client-id", "--mqtt-client-id"},
    {"modbus.listen", "--modbus"},
    {"modbus.read-only", "--modbus-read-only"},
    {"modbus.max-clients", "--modbus-max-clients"},
    {"modbus.idle", "--modbus-idle"},
});

// The broker's password written in the file itself: a key with no option, as a password is never
// given on the command line.
inline constexpr std::string_view kPasswordKey = "mqtt.password";

// The option a key stands for; empty for a key that is no setting (and for kPasswordKey).
std::string_view OptionOfKey(std::string_view key);

// Every key, kPasswordKey included: the candidates for a mistyped one.
std::vector<std::string> ConfigKeyNames();

struct ConfigValue {
    std::string key;   // dotted: "mqtt.user"
    std::string text;  // the scalar as written ("true", "1502", "/dev/ttyUSB0")
    int line = 0;      // from 1
    bool scalar = true;  // false: a list or a block where one value belongs
    bool empty = false;  // the key with nothing after it
};

struct ConfigFile {
    std::string path;
    std::vector<ConfigValue> values;  // in the file's order
    std::string error;  // "FILE:LINE: ..." when the file cannot be read or is no YAML block of keys
    bool readableByOthers = false;  // any user of the machine may read it
};

// Reads the file. Blocks (mqtt:, modbus:) are opened into dotted keys; a key given twice is an error,
// as YAML has it.
ConfigFile ReadConfigFile(const std::string& path);

// "FILE:LINE: key 'KEY' TEXT", the form of every complaint about a setting.
std::string SettingError(const ConfigFile& file, const ConfigValue& value, const std::string& text);

}  // namespace kesmzn::tool::serve
