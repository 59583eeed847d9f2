#pragma once
// What one launch of orvane asks of the running instance. A launch that finds orvane already
// running hands its command over the instance channel and exits; the first launch carries the
// command out itself once it has started. One table names every command: the command-line
// argument that asks for it and the word that travels over the channel.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::app {

enum class InstanceCommand {
    openPanel,  // a plain second launch: the running instance opens its panel
    // A press of one of the global shortcuts, for desktops where the application cannot take
    // keys itself (a Wayland session binds these in its own keyboard settings).
    toggle,
    toggleReduce,
    toggleIncognito,
};

struct InstanceCommandName {
    InstanceCommand command;
    std::string_view argument;  // empty: no argument asks for it
    std::string_view wire;      // the line sent over the channel
    std::string_view help;      // what the argument does, for --help
};

// Every command, in declaration order.
const std::vector<InstanceCommandName>& instanceCommandNames();

struct LaunchRequest {
    // What the user asked for; none for a plain launch.
    std::optional<InstanceCommand> command;
    // --help: print what every argument does and exit; nothing starts.
    bool help = false;
    // What a plain launch asks of a running instance.
    InstanceCommand handover() const { return command.value_or(InstanceCommand::openPanel); }
};

// The request of a launch with these arguments (without the program name); nullopt when an
// argument is not one of ours or more than one command was given.
std::optional<LaunchRequest> parseLaunchArguments(const std::vector<std::string>& arguments);
// What is wrong with arguments parseLaunchArguments refuses, naming the argument ("orvane:
// unknown option '--bogus'"); empty when they are accepted.
std::string launchArgumentsProblem(const std::vector<std::string>& arguments);
// The usage line printed after the problem, every argument in it.
std::string launchUsage();
// What --help prints: the usage, each argument and how a Wayland session binds the toggles.
std::string launchHelp();

std::string_view wireName(InstanceCommand command);
// Exact match of a wire word; anything else is no command.
std::optional<InstanceCommand> parseWireName(std::string_view line);

}  // namespace orvane::app
