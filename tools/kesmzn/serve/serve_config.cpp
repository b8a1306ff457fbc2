#include "serve/serve_config.h"

#include <sys/stat.h>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

namespace kesmzn::tool::serve {
namespace {

std::string At(const ConfigFile& file, int line) { return file.path + ":" + std::to_string(line) + ": "; }

int LineOf(const YAML::Node& node) { return node.Mark().line + 1; }

// Opens the block into values under prefix; false with file.error set at the first fault of shape.
bool Flatten(const YAML::Node& block, const std::string& prefix, ConfigFile& file) {
    std::set<std::string> seen;
    for (const auto& entry : block) {
        const YAML::Node& name = entry.first;
        const YAML::Node& node = entry.second;
        if (!name.IsScalar()) {
            file.error = At(file, LineOf(name)) + "a key is a single word, such as port: or mqtt:";
            return false;
        }
        const std::string key = prefix + name.Scalar();
        if (!seen.insert(key).second) {
            file.error = At(file, LineOf(name)) + "key '" + key + "' is given twice";
            return false;
        }
        ConfigValue value{key, {}, LineOf(name)};
        // A block opens into its keys where the key names one of the file's blocks (mqtt:, modbus:);
        // anywhere else it is a value of the wrong kind, named as such.
        const bool isBlock = std::any_of(kConfigKeys.begin(), kConfigKeys.end(), [&](const ConfigKey& known) {
            return known.key.size() > key.size() && known.key.substr(0, key.size()) == key && known.key[key.size()] == '.';
        });
        if (node.IsMap() && isBlock) {
            if (!Flatten(node, key + ".", file)) return false;
            continue;
        }
        if (node.IsNull()) value.empty = true;
        else if (node.IsScalar()) value.text = node.Scalar();
        else value.scalar = false;
        file.values.push_back(std::move(value));
    }
    return true;
}

}  // namespace

std::string_view OptionOfKey(std::string_view key) {
    for (const ConfigKey& known : kConfigKeys) {
        if (known.key == key) return known.option;
    }
    return {};
}

std::vector<std::string> ConfigKeyNames() {
    std::vector<std::string> names;
    for (const ConfigKey& known : kConfigKeys) names.emplace_back(known.key);
    names.emplace_back(kPasswordKey);
    return names;
}

ConfigFile ReadConfigFile(const std::string& path) {
    ConfigFile file;
    file.path = path;
    std::ifstream stream(path);
    if (!stream) {
        file.error = "cannot read the configuration file " + path + ": " + std::strerror(errno);
        return file;
    }
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) file.readableByOthers = (status.st_mode & S_IROTH) != 0;
    YAML::Node root;
    try {
        root = YAML::Load(stream);
    } catch (const YAML::Exception& error) {
        // yaml-cpp's own words, without the position it puts in front: the position is said our way.
        file.error = At(file, error.mark.line + 1) + error.msg;
        return file;
    }
    if (root.IsNull()) return file;  // nothing but comments: every option at its default
    if (!root.IsMap()) {
        file.error = At(file, LineOf(root)) + "expected keys with values (port: /dev/ttyUSB0), one a line";
        return file;
    }
    Flatten(root, "", file);
    return file;
}

std::string SettingError(const ConfigFile& file, const ConfigValue& value, const std::string& text) {
    return At(file, value.line) + "key '" + value.key + "' " + text;
}

}  // namespace kesmzn::tool::serve
