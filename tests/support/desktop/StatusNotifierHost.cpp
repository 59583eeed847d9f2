#include "support/desktop/StatusNotifierHost.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest/QTest>

#include <stdexcept>

#include "support/common/WaitBudget.h"

namespace orvane::testing {

namespace {
// As the stand-in draws them.
constexpr int kPanelHeight = 28;
constexpr int kIconSize = 22;
constexpr int kIconSlotFromRight = 160;
}

StandInStatusNotifierHost::StandInStatusNotifierHost() {
    process_.setProgram(QStringLiteral(ORVANE_TEST_STATUS_NOTIFIER_HOST));
    // Keeps error text out of the counted lines and available for the exception below.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start();
    if (!process_.waitForStarted(int(kWaitBudget.count()))) throw std::runtime_error("the stand-in tray did not start");
    if (!waitForLines(QStringLiteral("ready"), 1))
        throw std::runtime_error("the stand-in tray did not come up: " +
                                 QString::fromUtf8(process_.readAllStandardError()).toStdString());
}

StandInStatusNotifierHost::~StandInStatusNotifierHost() {
    // Closing its input ends it; the kill is for a stand-in that hangs.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(int(kWaitBudget.count()))) {
        process_.kill();
        process_.waitForFinished();
    }
}

QRect StandInStatusNotifierHost::panel() const {
    return QRect(0, 0, QGuiApplication::primaryScreen()->geometry().width(), kPanelHeight);
}

QRect StandInStatusNotifierHost::icon() const {
    // On a screen 1920 wide: x = 1920 - 160 = 1760, y = (28 - 22) / 2 = 3.
    return QRect(panel().width() - kIconSlotFromRight, (kPanelHeight - kIconSize) / 2, kIconSize, kIconSize);
}

// Takes complete lines only; a partly received one stays buffered for a later call.
QStringList StandInStatusNotifierHost::lines() {
    while (process_.canReadLine()) lines_ << QString::fromUtf8(process_.readLine()).trimmed();
    return lines_;
}

int StandInStatusNotifierHost::count(const QString& prefix) {
    int n = 0;
    for (const QString& line : lines())
        if (line.startsWith(prefix)) ++n;
    return n;
}

bool StandInStatusNotifierHost::waitForLines(const QString& prefix, int n) {
    // qWaitFor runs the event loop between checks, which lets QProcess take in new output.
    return QTest::qWaitFor([&] { return count(prefix) >= n; }, int(kWaitBudget.count()));
}

void StandInStatusNotifierHost::reportAt(QPoint point) {
    // Counted before writing, so an earlier answer cannot end the wait: after two, it waits for a
    // third. The child sets the point before it answers.
    const int before = count(QStringLiteral("reporting"));
    process_.write(QStringLiteral("report-at %1 %2\n").arg(point.x()).arg(point.y()).toUtf8());
    if (!waitForLines(QStringLiteral("reporting"), before + 1)) throw std::runtime_error("the stand-in tray did not answer");
}

void StandInStatusNotifierHost::reportClicks() {
    const int before = count(QStringLiteral("reporting"));
    process_.write("report-click\n");
    if (!waitForLines(QStringLiteral("reporting"), before + 1)) throw std::runtime_error("the stand-in tray did not answer");
}

}  // namespace orvane::testing
