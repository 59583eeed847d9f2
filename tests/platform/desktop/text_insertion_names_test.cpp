/*
 * Table-driven checks of the name shown for a delivery target and of the recognition of terminal
 * windows by their class name.
 */
#include <gtest/gtest.h>

#include "platform/desktop/TextInsertion.h"
#include "platform/desktop/X11TextInsertion.h"

namespace orvane {
namespace {

TEST(DeliveryTargetDisplayName, FallsBackForMissingBlankAndOwnNames) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "the app you were typing in"},
        {std::string(""), "the app you were typing in"},
        {std::string(" \t\n "), "the app you were typing in"},
        {std::string("orvane"), "the app you were typing in"},
        {std::string("Text Editor"), "Text Editor"},
        {std::string("  Text Editor "), "  Text Editor "},  // returned with its blanks
        {std::string("Orvane"), "Orvane"},                   // only the exact own name
        {std::string("orvane "), "orvane "},
    };
    // The message prints "none" for an empty optional, because dereferencing it would be undefined
    // behaviour.
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(deliveryTargetDisplayName(name), expected) << (name ? '"' + *name + '"' : "none");
}

TEST(TerminalWindowClass, KnownTerminalsInAnyCase) {
    for (const char* name : {"XTerm", "xterm", "URxvt", "Alacritty", "kitty", "konsole", "Gnome-terminal",
                             "gnome-terminal-server", "Xfce4-terminal", "foot", "org.wezfurlong.wezterm"})
        EXPECT_TRUE(isTerminalWindowClass(name)) << name;
    // "xterminal" and "term" show that neither a longer name that begins with a known terminal's
    // nor a fragment of one counts as a match, and the empty string is no terminal either.
    for (const char* name : {"", "Gedit", "firefox", "xterminal", "term", "Code", "orvane-test-editor"})
        EXPECT_FALSE(isTerminalWindowClass(name)) << name;
}

}  // namespace
}  // namespace orvane
