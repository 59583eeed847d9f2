#include "platform/desktop/AccessibilityTrust.h"

#include <QGuiApplication>

#include "platform/desktop/X11Display.h"

namespace orvane {

bool DisplayAccessibilityTrust::isTrusted() {
    // Pasting needs the X server: XTest for the keystroke and the active-window hints.
    if (qGuiApp && qGuiApp->platformName() != QLatin1String("xcb")) return false;
    return X11Display::shared() != nullptr;
}

}  // namespace orvane
