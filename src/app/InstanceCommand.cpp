#include "app/InstanceCommand.h"

namespace orvane::app {

const std::vector<InstanceCommandName>& instanceCommandNames() {
    static const std::vector<InstanceCommandName> names{
        {InstanceCommand::openPanel, "", "open-panel"},
        {InstanceCommand::toggle, "--toggle", "toggle"},
        {InstanceCommand::toggleReduce, "--toggle-reduce", "toggle-reduce"},
        {InstanceCommand::toggleIncognito, "--toggle-incognito", "toggle-incognito"},
    };
    return names;
}

std::optional<LaunchRequest> parseLaunchArguments(const std::vector<std::string>& arguments) {
    LaunchRequest request;
    for (const std::string& argument : arguments) {
        std::optional<InstanceCommand> found;
        for (const auto& name : instanceCommandNames())
            if (!name.argument.empty() && name.argument == argument) found = name.command;
        if (!found || request.command) return std::nullopt;
        request.command = found;
    }
    return request;
}

std::string launchUsage() {
    std::string usage = "usage: orvane";
    for (const auto& name : instanceCommandNames())
        if (!name.argument.empty()) usage += " [" + std::string(name.argument) + "]";
    return usage;
}

std::string_view wireName(InstanceCommand command) {
    for (const auto& name : instanceCommandNames())
        if (name.command == command) return name.wire;
    return {};
}

std::optional<InstanceCommand> parseWireName(std::string_view line) {
    for (const auto& name : instanceCommandNames())
        if (name.wire == line) return name.command;
    return std::nullopt;
}

}  // namespace orvane::app
