#pragma once
// Low Power Mode and the thermal state, which set the level meter's frame rate. Low Power
// Mode is power-profiles-daemon's "power-saver" profile where that daemon runs; the thermal
// state is always nominal (Linux desktops publish no such summary).

#include <functional>

namespace orvane {

enum class ThermalState { nominal, fair, serious, critical };

class PowerState {
public:
    virtual ~PowerState() = default;
    virtual ThermalState thermalState() const = 0;
    virtual bool isLowPowerModeEnabled() const = 0;
    // Called on the main thread after either value changed.
    virtual void setChangeHandler(std::function<void()> handler) = 0;
};

}  // namespace orvane
