#pragma once
// One orvane per user: the first launch listens on a local socket in the user's runtime folder
// (<runtime>/orvane/instance, socket 0600 in a 0700 folder); a later launch connects, sends its
// command as one line and exits once the running instance has answered. Each side checks that
// the other end belongs to the same user. A lock file serialises launches that start together,
// and a socket left by a crashed instance is replaced. The running instance holds only a few
// connections at once and closes one that has not sent its command in time, so idle connections
// cannot use up its descriptors; should its server stop all the same, it listens again.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app/InstanceCommand.h"
#include "async/Scheduler.h"

class QLocalServer;
class QLocalSocket;

namespace orvane::app {

class InstanceChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class InstanceChannel : public QObject {
    Q_OBJECT
public:
    // Carries a command out; false when it could not be done now.
    using Handler = std::function<bool(InstanceCommand)>;
    enum class Outcome { primary, handedOver };

    // A later launch sends its command as soon as it is connected.
    static constexpr std::chrono::seconds kCommandDeadline{5};
    // Connections held at once; a new one beyond them closes the oldest.
    static constexpr int kMaximumConnections = 8;
    // How often the running instance checks that its server still listens.
    static constexpr std::chrono::seconds kListenCheckInterval{5};

    // <$XDG_RUNTIME_DIR or Qt's private runtime folder>/orvane
    static std::filesystem::path defaultFolder();

    // `scheduler` times the running instance's deadlines and checks; main thread only.
    explicit InstanceChannel(Scheduler& scheduler, std::filesystem::path folder = defaultFolder(),
                             QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Hands `command` to a running instance (handedOver), or becomes the running instance and
    // from now on passes the commands of later launches to `handler` (primary). Blocks for at
    // most a few seconds. Throws InstanceChannelError, saying which path is wrong and what to do
    // about it, when the folder is not private to this user, something else stands where the
    // socket goes, the socket cannot be made, or a running instance refused or did not answer.
    Outcome claimOrHandOver(InstanceCommand command, Handler handler);

    const std::filesystem::path& socketPath() const { return socketPath_; }

private:
    void prepareFolder();
    // True when an instance answered; throws when it answered with a refusal or not at all.
    bool handOver(InstanceCommand command);
    void listen();
    void checkListening();
    void armListenCheck();
    void acceptConnection();
    void readCommand(QLocalSocket* socket);

    Scheduler& scheduler_;
    std::filesystem::path folder_;
    std::filesystem::path socketPath_;
    std::unique_ptr<QLocalServer> server_;
    std::unique_ptr<Scheduler::Timer> listenCheck_;
    std::deque<QPointer<QLocalSocket>> held_;  // oldest first
    Handler handler_;
};

// The user id of the process at the other end of a connected local socket; -1 when unknown.
long peerUserId(int socketDescriptor);

}  // namespace orvane::app
