#pragma once
// Tells the person that orvane could not start, where a desktop user sees it: a desktop
// notification through the session bus's notification server. Started from a menu, orvane has
// no terminal for its stderr. Without a session bus or a notification server nothing more
// happens (stderr has said it already).

#include <QString>

namespace orvane::app {

// `message` names what is wrong and what to do about it. Waits a few seconds at most.
void notifyStartFailure(const QString& message);

}  // namespace orvane::app
