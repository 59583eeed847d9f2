// Qt Quick's software renderer is chosen only where OpenGL would be rasterised on the processor
// anyway, and never over the user's own choice.

#include <gtest/gtest.h>

#include "app/SceneGraphChoice.h"

namespace orvane::app {
namespace {

TEST(SceneGraphRenderer, SoftwareOnlyWhereOpenGlRunsOnTheProcessor) {
    struct Case {
        const char* name;
        RenderingFacts facts;
        SceneGraphRenderer expected;
    };
    using enum SceneGraphRenderer;
    const Case cases[] = {
        {"X server with direct rendering", {false, false, true, true, true}, platformDefault},
        {"X server without direct rendering (virtual framebuffer)", {false, false, true, true, false}, software},
        {"X server without OpenGL", {false, false, true, false, false}, software},
        {"software OpenGL forced by the user", {false, true, true, true, true}, software},
        {"a backend the user chose, on a virtual framebuffer", {true, false, true, true, false}, platformDefault},
        {"a backend the user chose, with software OpenGL forced", {true, true, true, true, true}, platformDefault},
        {"not X11 (a Wayland session): its own default", {false, false, false, false, false}, platformDefault},
    };
    for (const Case& c : cases) EXPECT_EQ(sceneGraphRenderer(c.facts), c.expected) << c.name;
}

}  // namespace
}  // namespace orvane::app
