#include "commands/serve_settings.h"

#include "cli/command_line.h"
#include "serve/serve_config.h"

namespace kesmzn::tool {
namespace {

using serve::ConfigFile;
using serve::ConfigValue;

// Options that say how to run serve, not what to serve: no key stands for them.
bool AboutTheRun(const std::string& option) { return option == "--config" || option == "--check" || option == "--help"; }

// Sets the option from one value as the command line would, its checks and conversion included.
// Empty when it took it, else the check's words.
std::string SetOption(CLI::Option& option, const std::vector<std::string>& results) {
    try {
        option.clear();
        option.add_result(results);
        option.run_callback();
    } catch (const CLI::Error& error) {
        std::string text = error.what();
        // CLI11 names the option in front of its check's words ("--baud: must be ..."): the key is named instead.
        if (const auto colon = text.find(": "); colon != std::string::npos && text.rfind("--", 0) == 0) text.erase(0, colon + 2);
        return text;
    }
    return {};
}

bool IsFlag(const CLI::Option& option) { return option.get_expected_min() == 0; }

std::string KindError(const CLI::Option& option, const ConfigValue& value) {
    if (value.empty) return "has no value";
    if (!value.scalar) return IsFlag(option) ? "takes true or false, not a list or a block" : "takes one value, not a list or a block";
    if (IsFlag(option) && value.text != "true" && value.text != "false") return "takes true or false, not " + value.text;
    return {};
}

void ApplyPassword(const ConfigFile& file, const ConfigValue& value, ServeSettings& settings) {
    if (value.empty || !value.scalar) {
        settings.errors.push_back(SettingError(file, value, value.empty ? "has no value" : "takes one value, not a list or a block"));
        return;
    }
    // The file is the password's only other place than a file of its own: it must not be readable by
    // every user of the machine, as a password on a command line would be.
    if (file.readableByOthers) {
        settings.errors.push_back(SettingError(file, value, "holds a password in a file every user can read: make it "
                                                            "unreadable to others (chmod o-r " + file.path +
                                                            ") or keep the password in mqtt.password-file"));
        return;
    }
    settings.filePassword = value.text;
}

}  // namespace

std::vector<std::pair<std::string, std::vector<std::string>>> GivenOptions(const CLI::App& command) {
    std::vector<std::pair<std::string, std::vector<std::string>>> given;
    for (const CLI::Option* option : command.get_options()) {
        if (option->count() > 0 && !AboutTheRun(option->get_name())) given.emplace_back(option->get_name(), option->results());
    }
    return given;
}

ServeSettings LoadServeSettings(const ServeOptions& commandLine) {
    ServeSettings settings;
    CLI::App app;
    CLI::App* command = AddServeCommand(app, settings.options);
    for (const auto& [name, results] : commandLine.given) {
        if (CLI::Option* option = command->get_option_no_throw(name); option != nullptr) SetOption(*option, results);
    }
    settings.options.config = commandLine.config;
    settings.options.check = commandLine.check;
    settings.options.given = commandLine.given;

    const ConfigFile file = serve::ReadConfigFile(commandLine.config);
    if (!file.error.empty()) {
        settings.errors.push_back(file.error);
        return settings;
    }
    bool passwordFileGiven = false;
    const ConfigValue* password = nullptr;
    for (const ConfigValue& value : file.values) {
        if (value.key == serve::kPasswordKey) {
            password = &value;
            continue;
        }
        const std::string_view name = serve::OptionOfKey(value.key);
        CLI::Option* option = name.empty() ? nullptr : command->get_option_no_throw(std::string(name));
        if (option == nullptr) {
            std::string text = "is not a setting";
            if (const auto meant = ClosestName(value.key, serve::ConfigKeyNames())) text += "; did you mean '" + *meant + "'?";
            else text += " (kesmzn serve --help names the settings)";
            settings.errors.push_back(SettingError(file, value, text));
            continue;
        }
        if (value.key == "mqtt.password-file") passwordFileGiven = true;
        if (option->count() > 0) continue;  // the command line's value stands
        if (const std::string kind = KindError(*option, value); !kind.empty()) {
            settings.errors.push_back(SettingError(file, value, kind));
            continue;
        }
        if (const std::string error = SetOption(*option, {value.text}); !error.empty()) {
            settings.errors.push_back(SettingError(file, value, error));
        }
    }
    if (password != nullptr) {
        if (passwordFileGiven) {
            settings.errors.push_back(SettingError(file, *password, "and mqtt.password-file both give the password: keep one"));
        } else if (settings.options.mqttPasswordFile.empty()) {
            ApplyPassword(file, *password, settings);
        }
    }
    for (const serve::ConfigKey& key : serve::kConfigKeys) {
        const CLI::Option* option = command->get_option_no_throw(std::string(key.option));
        if (option != nullptr && option->count() > 0) settings.values[std::string(key.key)] = option->results();
    }
    if (settings.filePassword) settings.values[std::string(serve::kPasswordKey)] = {*settings.filePassword};
    return settings;
}

}  // namespace kesmzn::tool
