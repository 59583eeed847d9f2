#pragma once
// Makes the views compiled into the binary importable by an engine.

#include <QUrl>

class QQmlEngine;

namespace orvane {
class DesktopPreferences;
}

namespace orvane::app {

// `preferences`: the desktop's reduce motion, contrast and colour scheme, which the design
// tokens hand to the views; none: no preference stated. It must outlive the engine.
void prepareQmlEngine(QQmlEngine& engine, DesktopPreferences* preferences = nullptr);
// The address of a view of the panel's module, e.g. viewUrl("LiveHUDView").
QUrl viewUrl(const char* name);

}  // namespace orvane::app
