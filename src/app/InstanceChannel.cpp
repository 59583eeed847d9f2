/*
 * Makes one process the primary instance and lets later launches pass it a command over a local
 * socket. claimOrHandOver() checks the folder, takes a file lock and tries the socket: if a
 * primary answers, the command goes to it, otherwise this process starts to listen. Each side
 * sends one line, first the command's wire name, then "ok" or "refused". After that the event loop
 * drives the primary: acceptConnection() limits and times the connections, readCommand() runs the
 * handler, and a recurring check reopens a socket that has closed.
 */
#include "app/InstanceChannel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace orvane::app {

namespace {

// Generous: a running instance answers in milliseconds unless the machine is very busy.
constexpr int kAnswerTimeoutMs = 15000;
constexpr qint64 kMaximumLine = 128;

// Holds an exclusive lock on a file for its lifetime.
class LockFile {
public:
    explicit LockFile(const std::filesystem::path& path) {
        // O_NOFOLLOW makes the open fail on a symbolic link. O_CLOEXEC keeps the descriptor out of
        // programs started from here, which would otherwise go on holding the lock.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0)
            throw InstanceChannelError("cannot open the lock file " + path.string() + " (" + std::strerror(errno) +
                                       "); remove it and start orvane again");
        // A signal can break off the wait with EINTR, which is no failure, so the call is
        // repeated. There is no time limit: it blocks until the holder lets go.
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) throw InstanceChannelError("cannot lock " + path.string() + ": " + std::strerror(errno));
    }
    // Closing the descriptor releases the lock. The file stays: if it were removed, two processes
    // could lock different files under the same name.
    ~LockFile() { ::close(fd_); }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

private:
    int fd_ = -1;
};

// Keeps a timer armed for as long as the object it belongs to lives.
class TimerHolder final : public QObject {
public:
    TimerHolder(std::unique_ptr<Scheduler::Timer> timer, QObject* owner) : QObject(owner), timer_(std::move(timer)) {}

private:
    std::unique_ptr<Scheduler::Timer> timer_;
};

}  // namespace

// Asks the kernel who is at the other end of the socket. The -1 of a failed query matches no user,
// so callers that compare it with geteuid() reject the peer.
long peerUserId(int socketDescriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (socketDescriptor < 0 || ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return -1;
    return long(credentials.uid);
}

std::filesystem::path InstanceChannel::defaultFolder() {
    // Only an absolute path is accepted from the variable; unset, empty or relative values fall
    // back to Qt's runtime location.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path base = runtime && *runtime == '/'
                                     ? std::filesystem::path(runtime)
                                     : std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString());
    return base / "orvane";
}

InstanceChannel::InstanceChannel(Scheduler& scheduler, std::filesystem::path folder, QObject* parent)
    : QObject(parent), scheduler_(scheduler), folder_(std::move(folder)), socketPath_(folder_ / "instance") {}

InstanceChannel::~InstanceChannel() {
    listenCheck_.reset();
    if (server_) server_->close();  // removes the socket file
}

void InstanceChannel::prepareFolder() {
    const std::string folder = folder_.string();
    // An existing entry is no error yet; the checks below judge whatever stands at the path.
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
        throw InstanceChannelError("cannot create the folder " + folder + " (" + std::strerror(errno) +
                                   "); check that the folder above it exists and is yours, then start orvane again");
    struct stat info {};
    // lstat() reports a link itself rather than its target, which the link test below depends on.
    if (::lstat(folder_.c_str(), &info) != 0)
        throw InstanceChannelError("cannot look at the folder " + folder + " (" + std::strerror(errno) +
                                   "); check that the folder above it is yours, then start orvane again");
    if (S_ISLNK(info.st_mode))
        throw InstanceChannelError(folder + " is a link, not a folder; remove the link and start orvane again");
    if (!S_ISDIR(info.st_mode))
        throw InstanceChannelError(folder + " is not a folder; remove it and start orvane again");
    if (info.st_uid != ::geteuid())
        throw InstanceChannelError(folder + " belongs to another user; remove it, or set XDG_RUNTIME_DIR to a " +
                                   "folder of your own, and start orvane again");
    // Any permission bit for group or others refuses the folder: 0750 & 077 leaves 050, while 0700
    // leaves 0.
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
        throw InstanceChannelError(folder + " can be opened by other users (mode " + mode + "); run \"chmod 700 " +
                                   folder + "\" and start orvane again");
    }
}

InstanceChannel::Outcome InstanceChannel::claimOrHandOver(InstanceCommand command, Handler handler) {
    prepareFolder();
    // Held across both the attempt and listen(). Of two launches at the same moment, the second
    // waits here and then finds the socket of the first, instead of both becoming primary. The
    // lock ends on return; from then on the socket marks the primary.
    LockFile lock(folder_ / "instance.lock");
    if (handOver(command)) return Outcome::handedOver;
    handler_ = std::move(handler);
    listen();
    return Outcome::primary;
}

// Returns false only when no connection came about. Once connected, every failure throws, so a
// primary that is slow or refuses is not replaced by a second one.
bool InstanceChannel::handOver(InstanceCommand command) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath_.string()));
    if (!socket.waitForConnected(kAnswerTimeoutMs)) return false;  // nobody listens: a stale socket or none
    if (peerUserId(int(socket.socketDescriptor())) != long(::geteuid()))
        throw InstanceChannelError("the instance socket belongs to another user");
    socket.write(QByteArray::fromStdString(std::string(wireName(command)) + "\n"));
    socket.flush();
    // The answer may arrive in pieces, so the loop waits for a whole line; the time limit starts
    // afresh with each wait.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kAnswerTimeoutMs))
            throw InstanceChannelError("the running orvane did not answer");
    }
    const QByteArray answer = socket.readLine(kMaximumLine).trimmed();
    if (answer != "ok") throw InstanceChannelError("the running orvane refused the request");
    return true;
}

void InstanceChannel::listen() {
    const QString path = QString::fromStdString(socketPath_.string());
    struct stat info {};
    // Anything but a socket is refused before removeServer() could delete it. A path with nothing
    // there passes.
    if (::lstat(socketPath_.c_str(), &info) == 0 && !S_ISSOCK(info.st_mode))
        throw InstanceChannelError(socketPath_.string() + " stands where orvane's instance socket goes (" +
                                   (S_ISDIR(info.st_mode) ? "a folder" : "not a socket") +
                                   "); remove it and start orvane again");
    QLocalServer::removeServer(path);  // only a stale socket can be left here: nobody answered on it
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path))
        throw InstanceChannelError("cannot make the instance socket " + socketPath_.string() + " (" +
                                   server_->errorString().toStdString() + "); remove it and start orvane again");
    ::chmod(socketPath_.c_str(), 0600);
    connect(server_.get(), &QLocalServer::newConnection, this, &InstanceChannel::acceptConnection);
    // When checkListening() calls this, the next check is normally armed already, and arming again
    // would only replace it.
    if (!listenCheck_) armListenCheck();
}

// The local server closes itself, socket file and all, when an accept fails (no descriptor
// left) and says nothing; without a new socket the next launch would start a second instance.
void InstanceChannel::checkListening() {
    listenCheck_.reset();  // its descriptor is the one the next check needs
    armListenCheck();
    if (server_->isListening()) return;
    try {
        LockFile lock(folder_ / "instance.lock");
        if (::access(socketPath_.c_str(), F_OK) == 0) return;  // another instance's socket by now
        listen();
    } catch (const InstanceChannelError&) {
        // Still short of descriptors: the next check tries again.
    }
}

// Arms a single check; checkListening() calls this again on each run, which keeps the checks
// going. The fallback does no check itself, it only tries to arm one after the same interval.
void InstanceChannel::armListenCheck() {
    try {
        listenCheck_ = scheduler_.startTimer(kListenCheckInterval, [this] { checkListening(); });
    } catch (const std::system_error&) {
        // No descriptor for a timer either; an event loop timer needs none.
        QTimer::singleShot(kListenCheckInterval, this, [this] {
            // listen() may have armed a timer in the meantime.
            if (!listenCheck_) armListenCheck();
        });
    }
}

void InstanceChannel::acceptConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Connected before any abort() below, so that refused sockets are deleted as well.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (peerUserId(int(socket->socketDescriptor())) != long(::geteuid())) {
            socket->abort();
            continue;
        }
        // Connections that never send would otherwise use up the descriptors.
        held_.erase(std::remove_if(held_.begin(), held_.end(), [](const auto& held) { return held.isNull(); }), held_.end());
        // New sockets go to the back, so the front is the oldest; it gives way to the newcomer.
        if (int(held_.size()) >= kMaximumConnections) {
            if (held_.front()) held_.front()->abort();
            held_.pop_front();
        }
        try {
            // The timer is a child of the socket and goes when the socket is deleted, so an early
            // end leaves no deadline behind.
            new TimerHolder(scheduler_.startTimer(kCommandDeadline,
                                                  [socket = QPointer(socket)] {
                                                      if (socket) socket->abort();
                                                  }),
                            socket);
        } catch (const std::system_error&) {
            socket->abort();  // no descriptor for its deadline: it cannot be held
            continue;
        }
        held_.push_back(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readCommand(socket); });
        // A line that came in before readyRead was connected would raise no further signal, so it
        // is read here.
        if (socket->canReadLine()) readCommand(socket);
    }
}

void InstanceChannel::readCommand(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        // An incomplete line waits for the next readyRead, but more than 128 bytes without a line
        // end drop the connection.
        if (socket->bytesAvailable() > kMaximumLine) socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kMaximumLine).trimmed();
    const auto command = parseWireName(line.toStdString());
    // An unknown name, a missing handler and a handler that returns false all answer "refused".
    const bool done = command && handler_ && handler_(*command);
    socket->write(done ? "ok\n" : "refused\n");
    socket->flush();
    // Unlike abort(), this lets the pending answer go out first. The disconnected signal then
    // deletes the socket, so each connection carries one command.
    socket->disconnectFromServer();
}

}  // namespace orvane::app
