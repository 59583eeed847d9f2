#pragma once
// The stand-in D-Bus tray (StatusNotifier watcher and host, no XEmbed tray) run as a program of
// its own on the private display and bus, as a desktop's would be. Start it before the first
// tray icon of the process: Qt picks the icon's protocol once.

#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

namespace orvane::testing {

class StandInStatusNotifierHost {
public:
    // Starts it and returns once its host is registered with its watcher; throws
    // std::runtime_error when it does not come up.
    StandInStatusNotifierHost();
    ~StandInStatusNotifierHost();

    // The host's panel across the top of the screen, where its icons are.
    QRect panel() const;
    // Where it shows the item's icon (the first item's; tests run one).
    QRect icon() const;
    // Everything it printed so far, line by line ("item NAME", "activate X Y", ...).
    QStringList lines();
    // Waits until it has printed `count` lines starting with `prefix`; false when the wait
    // budget passes first.
    bool waitForLines(const QString& prefix, int count);
    int count(const QString& prefix);
    // Activate and ContextMenu report this point from now on, whatever was clicked (as hosts do
    // that pass the place for a popup); `reportClicks` goes back to the click's own point.
    void reportAt(QPoint point);
    void reportClicks();

private:
    QProcess process_;
    QStringList lines_;
};

}  // namespace orvane::testing
