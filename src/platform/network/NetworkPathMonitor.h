#pragma once
// Is there a usable network path? The controller runs a processing pass whenever the answer
// becomes satisfied. The production monitor reads Qt's network information (NetworkManager or
// GLib backend); an unknown state, or no backend at all, counts as satisfied, and the HTTP
// layer's offline errors have the last word.

#include <QNetworkInformation>

#include <functional>
#include <memory>

class QObject;

namespace orvane {

enum class NetworkPathStatus { satisfied, unsatisfied };

class NetworkPathMonitor {
public:
    using Handler = std::function<void(NetworkPathStatus)>;
    virtual ~NetworkPathMonitor() = default;
    // Reports the current status once, then every change, on the main thread, until cancel().
    virtual void start(Handler handler) = 0;
    virtual void cancel() = 0;
    virtual NetworkPathStatus currentStatus() const = 0;
};

// Only "disconnected" and "local network only" count as unusable.
NetworkPathStatus pathStatusFor(QNetworkInformation::Reachability reachability);

class QtNetworkPathMonitor final : public NetworkPathMonitor {
public:
    QtNetworkPathMonitor();
    ~QtNetworkPathMonitor() override;
    void start(Handler handler) override;
    void cancel() override;
    NetworkPathStatus currentStatus() const override;

private:
    std::unique_ptr<QObject> context_;  // owns the signal connection while started
};

}  // namespace orvane
