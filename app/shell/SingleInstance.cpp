#include "app/shell/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <thread>

namespace velmor::app {

namespace {

// A request is a few bytes; a peer that sends nothing is dropped after this.
constexpr int kRequestLimit = 64;
constexpr int kSilentPeerMs = 5000;

}  // namespace

SingleInstance::SingleInstance(std::string folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::answerOne);
}

SingleInstance::~SingleInstance() {
  server_.close();
  if (lock_ >= 0) ::close(lock_);
}

std::string SingleInstance::runtimeFolder() {
  const std::string folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
  struct stat info {};
  // Only a folder of the user's own that no one else may enter holds the lock and the socket.
  if (folder.empty() || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
    return {};
  return folder;
}

SingleInstance::Role SingleInstance::claim() {
  if (folder_.empty()) {
    problem_ = "no runtime folder of the user's own";
    return Role::Alone;
  }
  const std::string lockPath = folder_ + "/" + kLockName;
  lock_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_ < 0) {
    problem_ = lockPath + ": " + std::strerror(errno);
    return Role::Alone;
  }
  if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock_);
    lock_ = -1;
    if (error == EWOULDBLOCK) return Role::Second;
    problem_ = lockPath + ": " + std::strerror(error);
    return Role::Alone;
  }
  // Holding the lock, this start owns the socket's name: one a crashed start left goes first.
  const QString socketPath = QString::fromStdString(folder_ + "/" + kSocketName);
  QLocalServer::removeServer(socketPath);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(socketPath))
    problem_ = "the socket " + socketPath.toStdString() + ": " + server_.errorString().toStdString();
  return Role::First;
}

void SingleInstance::answerOne() {
  while (QLocalSocket* peer = server_.nextPendingConnection()) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    QTimer::singleShot(kSilentPeerMs, peer, [peer] { peer->abort(); });
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
      const QByteArray request = peer->read(kRequestLimit);
      if (request.startsWith(QByteArray(kRaiseRequest).trimmed()) && raise_) raise_();
      // Closing tells the later start that its request was taken.
      peer->disconnectFromServer();
    });
  }
}

bool SingleInstance::askFirstToRaise(std::chrono::milliseconds limit) {
  const QString socketPath = QString::fromStdString(folder_ + "/" + kSocketName);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (socket.waitForConnected(1000)) {
      socket.write(kRaiseRequest);
      if (socket.waitForBytesWritten(1000) &&
          (socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(2000)))
        return true;
    }
    // The first start may not listen yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  problem_ = "the running VelmorApp did not answer on " + socketPath.toStdString();
  return false;
}

}  // namespace velmor::app
