#pragma once
// Makes the views compiled into the binary importable by an engine.

#include <QUrl>

class QQmlEngine;

namespace orvane::app {

void prepareQmlEngine(QQmlEngine& engine);
// The address of a view of the panel's module, e.g. viewUrl("LiveHUDView").
QUrl viewUrl(const char* name);

}  // namespace orvane::app
