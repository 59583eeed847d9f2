#pragma once
// Which renderer draws the Qt Quick windows. Qt Quick draws through OpenGL by default; where the
// X server offers no direct rendering (a virtual framebuffer, many remote desktops), Mesa then
// rasterises every frame on the processor, through a render thread and a pool of rasteriser
// threads. Qt Quick's own software renderer draws the same scene with the raster painter for
// about half the processor time, and the heads-up panel redraws many times a second while the
// user speaks. A choice the user made (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is kept.

namespace orvane::app {

struct RenderingFacts {
    bool backendChosenByUser = false;  // QT_QUICK_BACKEND or QSG_RHI_BACKEND set
    bool softwareGlForced = false;     // LIBGL_ALWAYS_SOFTWARE set (and not 0)
    bool x11 = false;                  // the X11 platform plug-in is in use
    bool glx = false;                  // the X server offers OpenGL at all
    bool directRendering = false;      // the X server offers direct rendering (DRI2 or DRI3)
};

enum class SceneGraphRenderer { platformDefault, software };

SceneGraphRenderer sceneGraphRenderer(const RenderingFacts& facts);

// Reads the facts of this process and display and sets the renderer; for the software renderer,
// chosen here or by the user, the global thread pool gets one thread. Call after the
// application object exists and before the first Qt Quick window.
void chooseSceneGraphRenderer();

}  // namespace orvane::app
