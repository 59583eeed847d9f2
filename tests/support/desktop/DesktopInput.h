#pragma once
// Input and inspection through the command-line X tools, run with an argument list while the
// Qt event loop keeps turning (the application must go on answering the X server meanwhile).

#include <QImage>
#include <QString>
#include <QStringList>

#include <filesystem>

class QQuickItem;
class QWindow;

namespace orvane::testing {

struct ToolResult {
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
};

// Runs `program` with `arguments`; the event loop runs until it ends (at most 30 s).
ToolResult runTool(const QString& program, const QStringList& arguments);
// xdotool; throws std::runtime_error when it fails.
QString xdotool(const QStringList& arguments);

// What the whole screen of the display shows now, read from the X server as `import -window
// root` reads it, without a file: for a test that looks at pixels. Null when it cannot be read.
QImage screenPicture();

// Where the review screenshots go: <build folder>/test-screens. Each test writes names of its
// own there: tests run side by side.
std::filesystem::path screenshotFolder();
// Renders a window or an item to <screenshotFolder>/<name>.png and returns the path; throws
// std::runtime_error when nothing could be rendered.
std::filesystem::path renderWindowToPng(QWindow& window, const QString& name);
std::filesystem::path renderItemToPng(QQuickItem& item, const QString& name);

}  // namespace orvane::testing
