#include "app/SceneGraphChoice.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdlib>
#include <cstring>

// Last: Xlib defines macros that clash with Qt's names.
#include <X11/Xlib.h>

namespace orvane::app {

namespace {

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

bool hasExtension(Display* display, const char* name) {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(display, name, &opcode, &event, &error) != 0;
}

}  // namespace

SceneGraphRenderer sceneGraphRenderer(const RenderingFacts& facts) {
    if (facts.backendChosenByUser) return SceneGraphRenderer::platformDefault;
    if (facts.softwareGlForced) return SceneGraphRenderer::software;
    if (facts.x11 && (!facts.glx || !facts.directRendering)) return SceneGraphRenderer::software;
    return SceneGraphRenderer::platformDefault;
}

void chooseSceneGraphRenderer() {
    RenderingFacts facts;
    facts.backendChosenByUser = set("QT_QUICK_BACKEND") || set("QSG_RHI_BACKEND");
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    facts.softwareGlForced = forced && *forced && std::strcmp(forced, "0") != 0;
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->display()) {
        facts.x11 = true;
        facts.glx = hasExtension(x11->display(), "GLX");
        facts.directRendering = hasExtension(x11->display(), "DRI3") || hasExtension(x11->display(), "DRI2");
    }
    if (sceneGraphRenderer(facts) == SceneGraphRenderer::software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace orvane::app
