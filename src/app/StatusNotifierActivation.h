#pragma once
// Where a StatusNotifier host (the D-Bus trays of the common desktops) says its item was
// clicked. Such a host calls Activate(x, y) or ContextMenu(x, y) on the item and never tells
// where the icon is; Qt's item hands on only that the call came. The coordinates are read here
// from the call itself as it arrives, on the main thread, just before Qt handles it.

#include <QPoint>

#include <optional>

namespace orvane::app {

// True when a StatusNotifier watcher with a registered host is on the session bus: the tray icon
// is then shown by that host over D-Bus (Qt makes the same choice, once, for its first icon).
// A blocking call on the session bus.
bool statusNotifierHostRegistered();

// Starts reading the calls to this process's StatusNotifier item; once per process, later
// calls do nothing. Main thread only.
void watchStatusNotifierActivations();

// The screen point of the Activate or ContextMenu call to our item that came since the last
// time this was asked; none when none came.
std::optional<QPoint> takeStatusNotifierActivation();

}  // namespace orvane::app
