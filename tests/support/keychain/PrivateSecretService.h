#pragma once
// A Secret Service of the test's own: a private D-Bus session bus (dbus-daemon with a minimal
// configuration and no service activation) and a gnome-keyring-daemon under a fresh HOME whose
// login keyring is created and unlocked from a password on standard input. Nothing has to run
// beforehand, so it works on a fresh machine, as root or not.
//
// While it lives, this process's session-bus address points at the private bus. The process's
// session-bus connection is cached by GLib, so there is one instance per process, created
// before anything touches D-Bus: use PrivateSecretServiceEnvironment.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

class PrivateSecretService {
public:
    // Joined also readies GLib's shared connection of this process for libsecret. AddressOnly
    // sets only the address, for a process that merely starts the programs which use the bus: it
    // then runs no GLib D-Bus thread that could read the environment while a later test bed sets
    // its variables, which a setenv beside a reading thread can crash.
    enum class ProcessBus { Joined, AddressOnly };
    // Throws std::runtime_error, with the daemons' output, when either daemon does not come up.
    explicit PrivateSecretService(ProcessBus bus = ProcessBus::Joined);
    // The keyring alone, on the session bus at `busAddress` (a test desktop's, which the
    // programs of that session use); this process's environment is left alone.
    explicit PrivateSecretService(const std::string& busAddress);
    ~PrivateSecretService();
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;

    // Locks and unlocks the default (login) keyring, as a screen lock or the user would.
    void lockDefaultKeyring();
    void unlockDefaultKeyring();
    // Stops the keyring daemon and starts it again without the password, as after a log-in
    // that did not unlock the keyring: the login keyring is then locked since the daemon
    // started, and gnome-keyring shows its items with hashed attributes only.
    // unlockDefaultKeyring() opens it again.
    void restartKeyringDaemonLocked();

    const std::string& busAddress() const { return busAddress_; }
    // The folder every daemon of this service lives in.
    const std::filesystem::path& folder() const { return root_; }

private:
    std::string logs() const;
    void stop();
    // Starts gnome-keyring-daemon, handing it the password when `unlock`, and waits until it
    // serves the default keyring.
    void startKeyringDaemon(bool unlock);

    std::filesystem::path root_;
    std::string busAddress_;
    std::string keyringPassword_;
    std::vector<std::string> environment_;
    std::optional<std::string> previousAddress_;
    bool addressSet_ = false;
    ProcessBus processBus_;
    pid_t busPid_ = -1;
    pid_t keyringPid_ = -1;
};

class PrivateSecretServiceEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    // The running service; valid between SetUp and TearDown.
    static PrivateSecretService& service();

private:
    static std::unique_ptr<PrivateSecretService>& instance();
};

}  // namespace orvane::testing
