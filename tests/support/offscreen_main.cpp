// Test programs that touch Qt's GUI layer (the clipboard included) run on the offscreen platform,
// whose clipboard lives in the process.

#include <QGuiApplication>
#include <gtest/gtest.h>

#include "support/common/TemporaryDirectory.h"

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Qt's runtime folder inside the test's own, never a shared one in /tmp.
    orvane::testing::TemporaryDirectory runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
