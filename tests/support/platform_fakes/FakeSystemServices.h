#pragma once
// Fakes of the settings, login item, network and power layers.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/login_item/LoginItem.h"
#include "platform/network/NetworkPathMonitor.h"
#include "platform/power/PowerState.h"
#include "platform/settings/UserDefaults.h"

namespace orvane::testing {

// User defaults in memory. `failWrites` makes every write answer false (the value still holds,
// as with the file-backed settings, but for the ...IfSaved writes, which then change nothing).
class InMemoryUserDefaults final : public UserDefaults {
public:
    using Value = std::variant<bool, std::string, double>;

    bool hasValue(std::string_view key) const override { return values.count(std::string(key)) != 0; }
    std::optional<bool> boolValue(std::string_view key) const override;
    std::optional<std::string> stringValue(std::string_view key) const override;
    bool setBool(std::string_view key, bool value) override { return set(key, value); }
    bool setString(std::string_view key, std::string_view value) override { return set(key, std::string(value)); }
    bool remove(std::string_view key) override {
        values.erase(std::string(key));
        return !failWrites;
    }
    bool setBoolIfSaved(std::string_view key, bool value) override { return !failWrites && set(key, value); }
    bool setStringIfSaved(std::string_view key, std::string_view value) override {
        return !failWrites && set(key, std::string(value));
    }

    std::map<std::string, Value> values;
    bool failWrites = false;
    std::vector<std::string> writtenKeys;  // every set, in order

private:
    bool set(std::string_view key, Value value) {
        values[std::string(key)] = std::move(value);
        writtenKeys.emplace_back(key);
        return !failWrites;
    }
};

class FakeLoginItem final : public LoginItem {
public:
    void registerItem() override {
        ++registrations;
        if (failRegister) throw LoginItemError("scripted registration failure");
        currentStatus = LoginItemStatus::enabled;
    }
    void unregisterItem() override {
        ++unregistrations;
        if (failUnregister) throw LoginItemError("scripted unregistration failure");
        currentStatus = LoginItemStatus::notRegistered;
    }
    LoginItemStatus status() const override {
        if (statusUnreadable) throw LoginItemError("scripted unreadable status");
        return currentStatus;
    }

    LoginItemStatus currentStatus = LoginItemStatus::notRegistered;
    bool failRegister = false;
    bool failUnregister = false;
    bool statusUnreadable = false;
    int registrations = 0;
    int unregistrations = 0;
};

// Reports only what the test sends; start() does not report by itself, so a test decides when
// the first path arrives.
class FakeNetworkPathMonitor final : public NetworkPathMonitor {
public:
    void start(Handler handler) override {
        handler_ = std::move(handler);
        ++starts;
    }
    void cancel() override {
        handler_ = nullptr;
        cancelled = true;
    }
    NetworkPathStatus currentStatus() const override { return status; }

    // Delivers `newStatus` to the handler, if started.
    void send(NetworkPathStatus newStatus) {
        status = newStatus;
        if (handler_) handler_(newStatus);
    }
    bool isStarted() const { return static_cast<bool>(handler_); }

    NetworkPathStatus status = NetworkPathStatus::satisfied;
    int starts = 0;
    bool cancelled = false;

private:
    Handler handler_;
};

class FakePowerState final : public PowerState {
public:
    ThermalState thermalState() const override { return thermal; }
    bool isLowPowerModeEnabled() const override { return lowPower; }
    void setChangeHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

    // Changes the values and tells the handler, as a notification would.
    void change(ThermalState newThermal, bool newLowPower) {
        thermal = newThermal;
        lowPower = newLowPower;
        if (handler_) handler_();
    }

    ThermalState thermal = ThermalState::nominal;
    bool lowPower = false;

private:
    std::function<void()> handler_;
};

}  // namespace orvane::testing
