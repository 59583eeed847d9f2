#include "app/QmlEngineSetup.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Orvane_PanelPlugin)
Q_IMPORT_QML_PLUGIN(Orvane_ActivityPlugin)

namespace orvane::app {

void prepareQmlEngine(QQmlEngine& engine) { engine.addImportPath(QStringLiteral("qrc:/qt/qml")); }

QUrl viewUrl(const char* name) {
    return QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Panel/%1.qml").arg(QLatin1String(name)));
}

}  // namespace orvane::app
