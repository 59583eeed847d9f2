#include "support/desktop/DesktopInput.h"

#include <QEventLoop>
#include <QProcess>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QTimer>
#include <QWindow>

#include <stdexcept>

namespace orvane::testing {

ToolResult runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
    ToolResult result;
    process.start();
    if (!process.waitForStarted(10'000)) return result;
    if (process.state() != QProcess::NotRunning) loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return result;
    }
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

std::filesystem::path screenshotFolder() {
    std::filesystem::path folder = ORVANE_TEST_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    return folder;
}

std::filesystem::path renderWindowToPng(QWindow& window, const QString& name) {
    QImage image;
    if (auto* quick = qobject_cast<QQuickWindow*>(&window)) image = quick->grabWindow();
    if (image.isNull()) throw std::runtime_error("the window could not be rendered");
    const auto path = screenshotFolder() / (name.toStdString() + ".png");
    if (!image.save(QString::fromStdString(path.string()), "PNG")) throw std::runtime_error("cannot write " + path.string());
    return path;
}

std::filesystem::path renderItemToPng(QQuickItem& item, const QString& name) {
    auto grab = item.grabToImage();
    if (!grab) throw std::runtime_error("the item could not be rendered");
    QEventLoop loop;
    QObject::connect(grab.data(), &QQuickItemGrabResult::ready, &loop, &QEventLoop::quit);
    QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
    loop.exec();
    if (grab->image().isNull()) throw std::runtime_error("the item could not be rendered");
    const auto path = screenshotFolder() / (name.toStdString() + ".png");
    if (!grab->saveToFile(QString::fromStdString(path.string()))) throw std::runtime_error("cannot write " + path.string());
    return path;
}

}  // namespace orvane::testing
