/*
 * Runs a D-Bus daemon and a gnome-keyring-daemon in a fresh temporary folder, so tests talk to a
 * real Secret Service apart from the user's own keyring. The first constructor starts the bus,
 * reads its address, starts the keyring daemon on it and only then points this process's
 * environment there; the second starts just a keyring daemon on an existing bus.
 * startKeyringDaemon() returns once the default collection can be found, so callers can use it at
 * once. stop() undoes all of this and also cleans up after a constructor that failed half way. The
 * test environment at the end holds one shared instance for the test program.
 */
#include "support/keychain/PrivateSecretService.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/Hex.h"

extern char** environ;

namespace orvane::testing {

namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";

std::filesystem::path makePrivateRoot() {
    // Unix socket paths are short; keep the directory near the root of the temporary tree.
    std::string pattern = "/tmp/orvane-keyring-XXXXXX";
    // mkdtemp() writes the chosen name over the X characters, so pattern is the real path
    // afterwards. The folder is open to its owner only.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a private temporary directory");
    return pattern;
}

std::string randomPassword() {
    std::array<uint8_t, 16> bytes{};
    // A short read also fails the stream, so a password partly made of the initial zero bytes is
    // not used.
    if (!std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), bytes.size()))
        throw std::runtime_error("cannot read /dev/urandom");
    return lowerHex(bytes);
}

// The caller owns what is in here: it must reap the process and close the descriptors. A
// descriptor is -1 when that pipe was not asked for.
struct Spawned {
    pid_t pid = -1;
    int stdinWrite = -1;
    int stdoutRead = -1;
};

// Starts a program with the given environment; standard error goes to `log`, standard output
// to `log` too unless captured, standard input from a pipe when asked.
Spawned spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
              const std::filesystem::path& log, bool pipeStdin, bool captureStdout) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // Close-on-exec keeps the raw pipe ends out of the started program; the copies made by dup2
    // below do not carry the flag. Otherwise the child would hold the write end of its own
    // standard input and would not see its end.
    if (pipeStdin && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (captureStdout && pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeStdin)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (captureStdout)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);

    // Both arrays only borrow the strings' memory and end with a null pointer, as the call
    // requires. The strings must stay unchanged until posix_spawnp() returns.
    std::vector<char*> argv, envp;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const auto& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    Spawned spawned;
    // The result is an error number, not -1 with errno.
    int result = posix_spawnp(&spawned.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies of these ends. If this process kept the write end of the output
    // pipe, a reader here would wait forever after the child died instead of reaching end of file.
    if (pipeStdin) close(in[0]);
    if (captureStdout) close(out[1]);
    if (result != 0) {
        if (pipeStdin) close(in[1]);
        if (captureStdout) close(out[0]);
        throw std::runtime_error("cannot start " + arguments[0] + " (is it installed?)");
    }
    spawned.stdinWrite = pipeStdin ? in[1] : -1;
    spawned.stdoutRead = captureStdout ? out[0] : -1;
    return spawned;
}

// Asks the process to end, then waits without a limit and reaps it. The pid is set to -1 so that a
// second call does nothing. The guard matters because kill() takes 0 and -1 to mean whole groups
// of processes.
void terminate(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

// True also means that the child has been reaped, so its pid may be reused and the caller must
// forget it. For a child still running, waitpid() gives 0 and the result is false.
bool exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

struct ObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectRelease>;

struct VariantRelease {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantRelease>;

// Opens a connection separate from GLib's shared session connection, so it works for a given
// address whatever the environment says. The message bus flag makes GLib send the Hello call that
// a bus expects first.
ConnectionPtr connectPrivately(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw std::runtime_error("cannot connect to the private bus: " + message);
    }
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return ConnectionPtr(connection);
}

// Waits up to 5 seconds for the reply and throws on an error or a reply of another type; a null
// replyType accepts any reply. Floating parameters are taken over by the call, so callers pass
// g_variant_new() results without freeing them. With auto-start off, a missing service shows as an
// error instead of being launched by the bus.
VariantPtr call(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
                const char* method, GVariant* parameters, const char* replyType) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, destination, path, interface, method, parameters,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
    if (reply == nullptr) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw std::runtime_error(std::string(method) + " failed: " + message);
    }
    return VariantPtr(reply);
}

// Ready means that the secrets name has an owner and that the alias "default" leads to a
// collection. The Secret Service answers "/" for an alias without one, which counts as not ready.
// Errors count the same way, so the caller can simply poll while the daemon starts.
bool secretsReady(GDBusConnection* connection) {
    try {
        auto owner = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", g_variant_new("(s)", kSecretsName), "(b)");
        gboolean hasOwner = FALSE;
        g_variant_get(owner.get(), "(b)", &hasOwner);
        if (!hasOwner) return false;
        auto alias = call(connection, kSecretsName, kSecretsPath, "org.freedesktop.Secret.Service", "ReadAlias",
                          g_variant_new("(s)", "default"), "(o)");
        const char* path = nullptr;
        g_variant_get(alias.get(), "(&o)", &path);
        return std::string(path) != "/";
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::string defaultCollection(GDBusConnection* connection) {
    auto alias = call(connection, kSecretsName, kSecretsPath, "org.freedesktop.Secret.Service", "ReadAlias",
                      g_variant_new("(s)", "default"), "(o)");
    const char* path = nullptr;
    // The & makes this a borrowed pointer into alias; the returned string is copied from it before
    // alias is released.
    g_variant_get(alias.get(), "(&o)", &path);
    return path;
}

// The keyring daemon's home and runtime folders under `root`, made here, and its environment.
std::vector<std::string> keyringEnvironment(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "runtime");
    // The XDG rules want the runtime folder to be accessible to its owner alone.
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // This is the daemons' whole environment apart from the bus address added later; of this
    // process's variables only PATH is passed on.
    return {
        "HOME=" + (root / "home").string(),
        "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
        "XDG_DATA_HOME=" + (root / "home/.local/share").string(),
        "XDG_CONFIG_HOME=" + (root / "home/.config").string(),
        "XDG_CACHE_HOME=" + (root / "home/.cache").string(),
        "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
        "LANG=C.UTF-8",
    };
}

}  // namespace

PrivateSecretService::PrivateSecretService(ProcessBus processBus)
    : root_(makePrivateRoot()), keyringPassword_(randomPassword()), processBus_(processBus) {
    try {
        {
            // The inner block closes the stream, so the whole configuration is on disk before
            // dbus-daemon reads it.
            std::ofstream config(root_ / "bus.conf");
            // The policy must allow owning names, or the bus would refuse the keyring daemon its
            // well-known name. No service folders are listed, so the bus has nothing to start by
            // itself.
            config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig>\n  <type>session</type>\n"
                   << "  <listen>unix:path=" << (root_ / "bus").string() << "</listen>\n"
                   << "  <auth>EXTERNAL</auth>\n"
                      "  <policy context=\"default\">\n"
                      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                      "    <allow eavesdrop=\"true\"/>\n"
                      "    <allow own=\"*\"/>\n"
                      "  </policy>\n</busconfig>\n";
        }
        // Kept in the member because a later restart of the keyring daemon uses the same
        // environment.
        std::vector<std::string>& environment = environment_;
        environment = keyringEnvironment(root_);

        // Without forking, the pid from spawn() is the daemon itself, which stop() can signal and
        // reap. The address is printed on descriptor 1, the captured output.
        Spawned bus = spawn({"dbus-daemon", "--config-file=" + (root_ / "bus.conf").string(), "--nofork",
                             "--nopidfile", "--print-address=1"},
                            environment, root_ / "dbus.log", false, true);
        busPid_ = bus.pid;
        // The address is the first line of output. If the daemon dies early, the read meets end of
        // file, the address stays empty and the check below throws.
        std::string address;
        char c = 0;
        while (read(bus.stdoutRead, &c, 1) == 1 && c != '\n') address += c;
        close(bus.stdoutRead);
        if (address.empty()) throw std::runtime_error("dbus-daemon printed no address");
        busAddress_ = address;

        // Must come before the keyring daemon starts, since that is how it finds this bus.
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
        startKeyringDaemon(true);

        // This process's own address changes only after both daemons are up. The old value is
        // saved first, and addressSet_ tells stop() that there is something to put back.
        if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previousAddress_ = previous;
        setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
        addressSet_ = true;
        // With AddressOnly this constructor opens no shared connection; the changed variable still
        // reaches child processes that inherit the environment.
        if (processBus_ == ProcessBus::AddressOnly) return;
        // The shared session connection would end the process when the bus goes away at the end.
        GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (shared == nullptr) throw std::runtime_error("cannot connect to the private session bus");
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
    } catch (const std::exception& error) {
        // The logs are read first because stop() deletes their folder. stop() is called here
        // because no destructor runs for an object whose constructor threw.
        std::string output = logs();
        stop();
        throw std::runtime_error(std::string(error.what()) + "\n" + output);
    }
}

// Uses a bus that someone else runs and leaves this process's environment alone. AddressOnly also
// keeps stop() from disconnecting libsecret.
PrivateSecretService::PrivateSecretService(const std::string& busAddress)
    : root_(makePrivateRoot()), busAddress_(busAddress), keyringPassword_(randomPassword()),
      processBus_(ProcessBus::AddressOnly) {
    try {
        environment_ = keyringEnvironment(root_);
        environment_.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
        startKeyringDaemon(true);
    } catch (const std::exception& error) {
        std::string output = logs();
        stop();
        throw std::runtime_error(std::string(error.what()) + "\n" + output);
    }
}

PrivateSecretService::~PrivateSecretService() { stop(); }

void PrivateSecretService::startKeyringDaemon(bool unlock) {
    std::vector<std::string> arguments = {"gnome-keyring-daemon", "--foreground", "--components=secrets"};
    // Position 2 puts the option after --foreground. Without it, standard input is /dev/null and
    // the daemon is given no password.
    if (unlock) arguments.insert(arguments.begin() + 2, "--unlock");
    Spawned keyring = spawn(arguments, environment_, root_ / "keyring.log", unlock, false);
    // Stored before anything below can throw, so that stop() can still end the daemon.
    keyringPid_ = keyring.pid;
    if (unlock) {
        // The password on standard input creates and unlocks the login keyring without a prompt.
        ssize_t written = write(keyring.stdinWrite, keyringPassword_.data(), keyringPassword_.size());
        // Closing the pipe marks the end of the password. It comes before the check so that a
        // failed write does not leave the descriptor open.
        close(keyring.stdinWrite);
        if (written != static_cast<ssize_t>(keyringPassword_.size()))
            throw std::runtime_error("cannot hand the password to gnome-keyring-daemon");
    }

    ConnectionPtr probe = connectPrivately(busAddress_);
    // Start-up takes a moment; the limit only guards against a daemon that never answers.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!secretsReady(probe.get())) {
        // Noticing an early exit saves waiting out the limit. exited() has reaped the child by
        // then, so the pid is cleared; otherwise stop() could signal an unrelated process with the
        // same number.
        if (exited(keyringPid_)) {
            keyringPid_ = -1;
            throw std::runtime_error("gnome-keyring-daemon exited");
        }
        // Looked at only between polls. One poll makes up to two calls of at most 5 seconds each,
        // so the error can come about 10 seconds after the 60 are over.
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("gnome-keyring-daemon did not come up");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Replaces the daemon with one that has the same home folder but gets no password. A failure
// throws with the logs and leaves the bus and the folder to stop().
void PrivateSecretService::restartKeyringDaemonLocked() {
    // libsecret keeps the service proxy and its session with the old daemon: drop them.
    secret_service_disconnect();
    // The old daemon must be gone first: both would want the same bus name and the same keyring
    // files.
    terminate(keyringPid_);
    try {
        startKeyringDaemon(false);
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string(error.what()) + "\n" + logs());
    }
}

// The order matters: libsecret lets go of the service first, the keyring daemon ends while its bus
// still runs, and the folder goes last. A repeated call finds the pids and the address flag
// already reset.
void PrivateSecretService::stop() {
    if (processBus_ == ProcessBus::Joined) secret_service_disconnect();
    terminate(keyringPid_);
    terminate(busPid_);
    if (addressSet_) {
        // A variable that was not set before is removed again, which is not the same as setting it
        // to an empty value.
        if (previousAddress_)
            setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_->c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        addressSet_ = false;
    }
    // The error code keeps remove_all() from throwing on a file system error, which would end the
    // program when called from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string PrivateSecretService::logs() const {
    std::ostringstream out;
    for (const char* name : {"dbus.log", "keyring.log"}) {
        std::ifstream in(root_ / name);
        if (in) out << name << ":\n" << in.rdbuf() << "\n";
    }
    return out.str();
}

void PrivateSecretService::lockDefaultKeyring() {
    ConnectionPtr connection = connectPrivately(busAddress_);
    std::string collection = defaultCollection(connection.get());
    // Lock takes an array of object paths, here with one entry. g_variant_new() uses up the
    // builder, so it needs no clearing.
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&objects, "o", collection.c_str());
    call(connection.get(), kSecretsName, kSecretsPath, "org.freedesktop.Secret.Service", "Lock",
         g_variant_new("(ao)", &objects), "(aoo)");
}

void PrivateSecretService::unlockDefaultKeyring() {
    ConnectionPtr connection = connectPrivately(busAddress_);
    std::string collection = defaultCollection(connection.get());
    // "plain" means that secrets cross the bus unencrypted. The session belongs to this
    // connection, so the unlock call below has to use the same one.
    auto session = call(connection.get(), kSecretsName, kSecretsPath, "org.freedesktop.Secret.Service", "OpenSession",
                        g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    GVariant* output = nullptr;
    const char* sessionPath = nullptr;
    // output is a new reference and is released below, while sessionPath is borrowed from session,
    // which must outlive the building of the secret.
    g_variant_get(session.get(), "(v&o)", &output, &sessionPath);
    g_variant_unref(output);
    // gnome-keyring's own interface for unlocking with the keyring password, without a prompt.
    GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, keyringPassword_.data(), keyringPassword_.size(), 1);
    // A secret consists of the session path, the algorithm's parameters, the value and its content
    // type. The @ entries take over the arrays built for them, so value needs no release of its
    // own.
    GVariant* secret = g_variant_new("(o@ay@ays)", sessionPath, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                     value, "text/plain");
    call(connection.get(), kSecretsName, kSecretsPath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
         "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.c_str(), secret), nullptr);
}

void PrivateSecretServiceEnvironment::SetUp() {
    try {
        // If this throws, the instance stays empty and the failure reported below makes GoogleTest
        // skip the tests.
        instance() = std::make_unique<PrivateSecretService>();
    } catch (const std::exception& error) {
        FAIL() << "no private Secret Service: " << error.what();
    }
}

// Stops the daemons here rather than during static destruction. After a failed SetUp() the pointer
// is empty and the reset does nothing.
void PrivateSecretServiceEnvironment::TearDown() { instance().reset(); }

// Valid only between a successful SetUp() and TearDown(), since the pointer is not checked.
PrivateSecretService& PrivateSecretServiceEnvironment::service() { return *instance(); }

// The local static is created on first use, so it does not depend on the order in which globals
// are initialized.
std::unique_ptr<PrivateSecretService>& PrivateSecretServiceEnvironment::instance() {
    static std::unique_ptr<PrivateSecretService> service;
    return service;
}

}  // namespace orvane::testing
