/*
 * Prepares a QML engine for the views linked into the program and builds their resource addresses.
 * The desktop preferences reach the BrandTokens singleton through a small throwaway QML object
 * whose function assigns them; if that object cannot be created, a warning is logged and the setup
 * ends without them.
 */
#include "app/QmlEngineSetup.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#include "platform/desktop/DesktopPreferences.h"

Q_IMPORT_QML_PLUGIN(Orvane_PanelPlugin)
Q_IMPORT_QML_PLUGIN(Orvane_ActivityPlugin)

namespace orvane::app {

void prepareQmlEngine(QQmlEngine& engine, DesktopPreferences* preferences) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    if (!preferences) return;
    // Keeps the engine's garbage collector from ever deleting an object that C++ owns.
    QJSEngine::setObjectOwnership(preferences, QJSEngine::CppOwnership);
    // The tokens singleton exists once its module is imported: hand the preferences over from QML.
    QQmlComponent handOver(&engine);
    handOver.setData("import QtQml\nimport Orvane.Panel\nQtObject { function give(p) { BrandTokens.desktop = p } }",
                     QUrl());
    const std::unique_ptr<QObject> helper(handOver.create());
    if (!helper) {
        qWarning("orvane: the desktop's preferences do not reach the views: %s", qPrintable(handOver.errorString()));
        return;
    }
    QMetaObject::invokeMethod(helper.get(), "give", Q_ARG(QVariant, QVariant::fromValue<QObject*>(preferences)));
}

QUrl viewUrl(const char* name) {
    return QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Panel/%1.qml").arg(QLatin1String(name)));
}

}  // namespace orvane::app
