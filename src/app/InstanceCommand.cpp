/*
 * Turns launch arguments into a request, and commands into channel words and back. Parsing, usage,
 * help and both wire lookups walk the one static table, so a row added there reaches them
 * together; only the help switch stands apart. The two public argument functions run the same
 * private parse, one returning its request and the other its problem, so they agree on what is
 * accepted.
 */
#include "app/InstanceCommand.h"

#include <algorithm>

namespace orvane::app {

namespace {
constexpr std::string_view kHelpArgument = "--help";
}  // namespace

const std::vector<InstanceCommandName>& instanceCommandNames() {
    // Built on first use and kept until the program ends, so the returned reference stays valid.
    static const std::vector<InstanceCommandName> names{
        {InstanceCommand::openPanel, "", "open-panel", ""},
        {InstanceCommand::toggle, "--toggle", "toggle", "start or stop a recording, as the main shortcut does"},
        {InstanceCommand::toggleReduce, "--toggle-reduce", "toggle-reduce",
         "start or stop a recording whose text is reduced, as the Reduce shortcut does"},
        {InstanceCommand::toggleIncognito, "--toggle-incognito", "toggle-incognito",
         "start or stop an Incognito recording, as the Incognito shortcut does"},
    };
    return names;
}

namespace {

struct ParsedArguments {
    LaunchRequest request;
    std::string problem;  // empty: accepted
};

// Stops at the first argument it refuses and leaves the request as filled so far, so a caller must
// look at the problem first. Help may be repeated and may accompany one command, but a second
// command is refused even when it equals the first, as in "--toggle --toggle".
ParsedArguments parse(const std::vector<std::string>& arguments) {
    ParsedArguments parsed;
    for (const std::string& argument : arguments) {
        if (argument == kHelpArgument) {
            parsed.request.help = true;
            continue;
        }
        std::optional<InstanceCommand> found;
        // Without the empty check, an empty argument string would match openPanel, which has no
        // argument of its own.
        for (const auto& name : instanceCommandNames())
            if (!name.argument.empty() && name.argument == argument) found = name.command;
        if (!found) {
            parsed.problem = "orvane: unknown option '" + argument + "'";
            return parsed;
        }
        if (parsed.request.command) {
            parsed.problem = "orvane: '" + argument + "' cannot be given with another command: give one at a time";
            return parsed;
        }
        parsed.request.command = found;
    }
    return parsed;
}

}  // namespace

std::optional<LaunchRequest> parseLaunchArguments(const std::vector<std::string>& arguments) {
    ParsedArguments parsed = parse(arguments);
    if (!parsed.problem.empty()) return std::nullopt;
    return parsed.request;
}

std::string launchArgumentsProblem(const std::vector<std::string>& arguments) { return parse(arguments).problem; }

std::string launchUsage() {
    std::string usage = "usage: orvane";
    for (const auto& name : instanceCommandNames())
        if (!name.argument.empty()) usage += " [" + std::string(name.argument) + "]";
    return usage + " [" + std::string(kHelpArgument) + "]";
}

std::string launchHelp() {
    std::string help = launchUsage() +
                       "\n\n"
                       "orvane lives in the desktop's tray. Started again while it runs, it opens its panel.\n\n";
    const auto line = [&](std::string_view argument, std::string_view what) {
        std::string padded = "  " + std::string(argument);
        // Descriptions start at column 24: "--toggle" takes 10 characters with its indent and gets
        // 14 spaces. An argument too long for that still keeps two spaces before its description.
        padded.resize(std::max<size_t>(padded.size() + 2, 24), ' ');
        help += padded + std::string(what) + "\n";
    };
    for (const auto& name : instanceCommandNames())
        if (!name.argument.empty()) line(name.argument, name.help);
    line(kHelpArgument, "print this help and exit");
    help +=
        "\nA toggle starts orvane first when it is not running. In a Wayland session, where\n"
        "applications cannot take global keys, bind the toggles as custom shortcuts in the\n"
        "desktop's keyboard settings (on GNOME: Settings > Keyboard > Keyboard Shortcuts >\n"
        "Custom Shortcuts), for example the command \"orvane --toggle\" on Alt+Space.\n";
    return help;
}

std::string_view wireName(InstanceCommand command) {
    for (const auto& name : instanceCommandNames())
        if (name.command == command) return name.wire;
    // Reached only by a value that has no row in the table.
    return {};
}

std::optional<InstanceCommand> parseWireName(std::string_view line) {
    for (const auto& name : instanceCommandNames())
        if (name.wire == line) return name.command;
    return std::nullopt;
}

}  // namespace orvane::app
