/*
 * Runs command-line tools under a local event loop and turns the screen, a window or an item into
 * pictures. xdotool() builds on runTool() and makes a failed run an exception, while runTool()
 * itself reports failure as exit code -1. The two render functions write PNG files into the
 * screenshot folder under the caller's name, so a repeated name overwrites the earlier picture.
 */
#include "support/desktop/DesktopInput.h"

#include <QEventLoop>
#include <QProcess>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QSysInfo>
#include <QTimer>
#include <QWindow>

#include <cstdint>
#include <memory>
#include <stdexcept>

// Last: Xlib defines macros that clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvane::testing {

ToolResult runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // The time is counted from before the start, so a slow start uses up part of the 30 s.
    QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
    ToolResult result;
    process.start();
    // A tool that cannot be started, for example because it is not installed, comes back as -1
    // with both outputs empty.
    if (!process.waitForStarted(10'000)) return result;
    // A short tool may already have ended inside waitForStarted(). Its finished signal is then
    // past, and entering the loop would wait for the timer for nothing.
    if (process.state() != QProcess::NotRunning) loop.exec();
    // Still running means that the timer ended the loop. The result keeps its -1, and what the
    // tool had printed is dropped.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A tool ended by a signal has no meaningful exit code, so it counts as -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    result.standardError = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString xdotool(const QStringList& arguments) {
    const auto result = runTool(QStringLiteral("xdotool"), arguments);
    if (result.exitCode != 0)
        throw std::runtime_error("xdotool " + arguments.join(' ').toStdString() + " failed: " +
                                 result.standardError.toStdString());
    return result.standardOutput.trimmed();
}

QImage screenPicture() {
    // A connection of its own, apart from Qt's; the pointer closes it on each way out.
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return {};
    const int screen = DefaultScreen(display.get());
    const int width = DisplayWidth(display.get(), screen), height = DisplayHeight(display.get(), screen);
    XImage* image = XGetImage(display.get(), RootWindow(display.get(), screen), 0, 0, unsigned(width),
                              unsigned(height), AllPlanes, ZPixmap);
    if (!image) return {};
    // A channel of a TrueColor pixel, scaled to 0..255.
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        // Without this, the search for the lowest set bit would never end on an empty mask.
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1) == 0) ++shift;
        // The shifted mask is the channel's largest value. With mask 0xf800 the shift is 11 and
        // the maximum 31, so a channel value of 16 becomes 16 * 255 / 31 = 131.
        return int(((pixel & mask) >> shift) * 255 / (mask >> shift));
    };
    QImage picture(width, height, QImage::Format_RGB32);
    // The usual 24-bit screen in this machine's byte order is QImage's own layout.
    const bool asIs = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      QSysInfo::ByteOrder == QSysInfo::LittleEndian && image->red_mask == 0xff0000 &&
                      image->green_mask == 0xff00 && image->blue_mask == 0xff;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        if (asIs) {
            // Rows are found through bytes_per_line, since the server may pad them beyond width *
            // 4 bytes.
            const auto* from = reinterpret_cast<const uint32_t*>(image->data + qsizetype(y) * image->bytes_per_line);
            // The top byte of the server's pixel is not colour and may hold anything; Format_RGB32
            // wants it to be 0xff.
            for (int x = 0; x < width; ++x) row[x] = 0xff000000u | from[x];
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            row[x] = qRgb(channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                          channel(pixel, image->blue_mask));
        }
    }
    XDestroyImage(image);
    return picture;
}

std::filesystem::path screenshotFolder() {
    std::filesystem::path folder = ORVANE_TEST_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    return folder;
}

std::filesystem::path renderWindowToPng(QWindow& window, const QString& name) {
    QImage image;
    // A window that is not a QQuickWindow leaves the image null and ends in the exception below.
    if (auto* quick = qobject_cast<QQuickWindow*>(&window)) image = quick->grabWindow();
    if (image.isNull()) throw std::runtime_error("the window could not be rendered");
    const auto path = screenshotFolder() / (name.toStdString() + ".png");
    if (!image.save(QString::fromStdString(path.string()), "PNG")) throw std::runtime_error("cannot write " + path.string());
    return path;
}

std::filesystem::path renderItemToPng(QQuickItem& item, const QString& name) {
    auto grab = item.grabToImage();
    if (!grab) throw std::runtime_error("the item could not be rendered");
    // The grab completes during a later rendered frame, so the event loop has to turn until it
    // reports ready or the timer gives up.
    QEventLoop loop;
    QObject::connect(grab.data(), &QQuickItemGrabResult::ready, &loop, &QEventLoop::quit);
    QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
    loop.exec();
    // Covers both a grab that failed and one that was not ready in time.
    if (grab->image().isNull()) throw std::runtime_error("the item could not be rendered");
    const auto path = screenshotFolder() / (name.toStdString() + ".png");
    if (!grab->saveToFile(QString::fromStdString(path.string()))) throw std::runtime_error("cannot write " + path.string());
    return path;
}

}  // namespace orvane::testing
