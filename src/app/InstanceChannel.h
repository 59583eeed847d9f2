#pragma once
// One orvane per user: the first launch listens on a local socket in the user's runtime folder
// (<runtime>/orvane/instance, socket 0600 in a 0700 folder); a later launch connects, sends its
// command as one line and exits once the running instance has answered. Each side checks that
// the other end belongs to the same user. A lock file serialises launches that start together,
// and a socket left by a crashed instance is replaced.

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app/InstanceCommand.h"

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

    // <$XDG_RUNTIME_DIR or Qt's private runtime folder>/orvane
    static std::filesystem::path defaultFolder();

    explicit InstanceChannel(std::filesystem::path folder = defaultFolder(), QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Hands `command` to a running instance (handedOver), or becomes the running instance and
    // from now on passes the commands of later launches to `handler` (primary). Blocks for at
    // most a few seconds. Throws InstanceChannelError when the folder is not private to this
    // user, the socket cannot be made, or a running instance refused or did not answer.
    Outcome claimOrHandOver(InstanceCommand command, Handler handler);

    const std::filesystem::path& socketPath() const { return socketPath_; }

private:
    void prepareFolder();
    // True when an instance answered; throws when it answered with a refusal or not at all.
    bool handOver(InstanceCommand command);
    void listen();
    void acceptConnection();
    void readCommand(QLocalSocket* socket);

    std::filesystem::path folder_;
    std::filesystem::path socketPath_;
    std::unique_ptr<QLocalServer> server_;
    Handler handler_;
};

// The user id of the process at the other end of a connected local socket; -1 when unknown.
long peerUserId(int socketDescriptor);

}  // namespace orvane::app
