#include "app/InstanceChannel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvane::app {

namespace {

// Generous: a running instance answers in milliseconds unless the machine is very busy.
constexpr int kAnswerTimeoutMs = 15000;
constexpr qint64 kMaximumLine = 128;

// Holds an exclusive lock on a file for its lifetime.
class LockFile {
public:
    explicit LockFile(const std::filesystem::path& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) throw InstanceChannelError("cannot open " + path.string() + ": " + std::strerror(errno));
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) throw InstanceChannelError("cannot lock " + path.string() + ": " + std::strerror(errno));
    }
    ~LockFile() { ::close(fd_); }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

long peerUserId(int socketDescriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (socketDescriptor < 0 || ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return -1;
    return long(credentials.uid);
}

std::filesystem::path InstanceChannel::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path base = runtime && *runtime == '/'
                                     ? std::filesystem::path(runtime)
                                     : std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString());
    return base / "orvane";
}

InstanceChannel::InstanceChannel(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), socketPath_(folder_ / "instance") {}

InstanceChannel::~InstanceChannel() {
    if (server_) server_->close();  // removes the socket file
}

void InstanceChannel::prepareFolder() {
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
        throw InstanceChannelError("cannot create " + folder_.string() + ": " + std::strerror(errno));
    struct stat info {};
    if (::lstat(folder_.c_str(), &info) != 0)
        throw InstanceChannelError("cannot inspect " + folder_.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        throw InstanceChannelError(folder_.string() + " is not a private folder of this user");
}

InstanceChannel::Outcome InstanceChannel::claimOrHandOver(InstanceCommand command, Handler handler) {
    prepareFolder();
    LockFile lock(folder_ / "instance.lock");
    if (handOver(command)) return Outcome::handedOver;
    handler_ = std::move(handler);
    listen();
    return Outcome::primary;
}

bool InstanceChannel::handOver(InstanceCommand command) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath_.string()));
    if (!socket.waitForConnected(kAnswerTimeoutMs)) return false;  // nobody listens: a stale socket or none
    if (peerUserId(int(socket.socketDescriptor())) != long(::geteuid()))
        throw InstanceChannelError("the instance socket belongs to another user");
    socket.write(QByteArray::fromStdString(std::string(wireName(command)) + "\n"));
    socket.flush();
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
    QLocalServer::removeServer(path);  // only a stale socket can be left here: nobody answered on it
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path))
        throw InstanceChannelError("cannot listen on " + socketPath_.string() + ": " + server_->errorString().toStdString());
    ::chmod(socketPath_.c_str(), 0600);
    connect(server_.get(), &QLocalServer::newConnection, this, &InstanceChannel::acceptConnection);
}

void InstanceChannel::acceptConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (peerUserId(int(socket->socketDescriptor())) != long(::geteuid())) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readCommand(socket); });
        if (socket->canReadLine()) readCommand(socket);
    }
}

void InstanceChannel::readCommand(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaximumLine) socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kMaximumLine).trimmed();
    const auto command = parseWireName(line.toStdString());
    const bool done = command && handler_ && handler_(*command);
    socket->write(done ? "ok\n" : "refused\n");
    socket->flush();
    socket->disconnectFromServer();
}

}  // namespace orvane::app
