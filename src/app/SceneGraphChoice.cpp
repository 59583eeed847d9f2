#include "app/SceneGraphChoice.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThreadPool>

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
    const bool software = sceneGraphRenderer(facts) == SceneGraphRenderer::software;
    if (software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (!software && qgetenv("QT_QUICK_BACKEND") != "software") return;
    // The raster painter splits every larger fill into pieces for the global thread pool and
    // waits for them; for windows of this size the hand-offs between threads cost more than
    // the pieces save. One pool thread keeps a fill to one hand-off per piece.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
}

}  // namespace orvane::app
