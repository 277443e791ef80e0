/*
 * Runs the daemon connection as a cycle: an attempt reads the port file and connects, a success
 * checks who owns the listening end and writes the first message, and a failure or loss drops the
 * socket and schedules the next attempt. Bytes read pass through the reader into a queue, which a
 * posted call drains to the receiver. socket_ marks the current connection, and handlers given
 * another socket return at once. Timers and calls posted to the main queue hold a weak reference
 * to alive_, since the link may be gone when they run.
 */
#include "common/widgets/DaemonLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QThread>
#include <algorithm>
#include <utility>

#include "common/apphelpers/DKLogger.h"
#include "common/foundation/ClientLinkMessage.h"
#include "common/foundation/ClientLinkPeer.h"
#include "common/foundation/DKLocalizedString.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor {
namespace link_detail {

constexpr std::size_t kLongestPortFile = 64 * 1024;

// Serves trace lines, so a message of another shape gives a placeholder instead of an exception.
std::string typeOf(const nlohmann::json& message) {
  if (message.is_object()) {
    if (auto it = message.find("type"); it != message.end() && it->is_string()) return it->get<std::string>();
  }
  return "(no type)";
}

}  // namespace link_detail

DaemonLink::DaemonLink(Options options, DaemonLinkReceiver& receiver, QObject* parent)
    : QObject(parent), options_(std::move(options)), receiver_(receiver) {
  if (!options_.clock) options_.clock = platform::Clock::real();
  if (options_.portFilePath.empty())
    options_.portFilePath = platform::Paths::standardize(velmor::DKLocalizedString("TCPPortFile"));
}

DaemonLink::~DaemonLink() {
  *alive_ = false;
  if (retryTimer_) retryTimer_->cancel();
  if (connectTimer_) connectTimer_->cancel();
  if (socket_) {
    // Signals are cut first because abort can emit disconnected, which would run onEnded on a link
    // being destroyed.
    socket_->disconnect(this);
    socket_->abort();
    delete socket_.data();
  }
}

void DaemonLink::trace(const std::string& line) const {
  if (options_.trace)
    options_.trace(line);
  else
    app::DKLogger::logAppInterfaceTrace(line);
}

// The checks after opening use the descriptor rather than the path, so the file judged is the file
// read even if the path is replaced meanwhile.
std::optional<std::uint16_t> DaemonLink::readPortFile(const std::string& path, uid_t trustedOwner,
                                                      std::string* why) {
  auto refuse = [&](std::string reason) -> std::optional<std::uint16_t> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  // O_NOFOLLOW refuses a symbolic link as the last path component; O_NONBLOCK keeps a FIFO from
  // blocking the open before the file type is checked.
  platform::SecureFile::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return refuse("cannot be opened");
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return refuse("is not a file");
  if (info.st_uid != trustedOwner) return refuse("belongs to another owner");
  // Mode 0644 passes, while 0664 is refused for its group write bit.
  if (info.st_mode & (S_IWGRP | S_IWOTH)) return refuse("may be written by others");
  if (info.st_size > static_cast<off_t>(link_detail::kLongestPortFile)) return refuse("is too long");
  auto bytes = platform::SecureFile::readAll(fd.get(), link_detail::kLongestPortFile);
  if (!bytes) return refuse("cannot be read");
  auto value = platform::PropertyList::parse(*bytes);
  const platform::PlistDict* dict = value ? value->asDict() : nullptr;
  auto port = dict ? dict->find("port") : platform::PlistDict::const_iterator();
  if (!dict || port == dict->end() || !port->second.isInteger()) return refuse("names no port");
  const std::int64_t number = port->second.intValue();
  // The range is checked before narrowing: 65536 would otherwise become port 0.
  if (number <= 0 || number > 65535) return refuse("names no port");
  return static_cast<std::uint16_t>(number);
}

void DaemonLink::connectToDaemon() {
  if (retryTimer_) retryTimer_->cancel();
  dropSocket();
  startAttempt();
}

// Leaves pending_ alone, so messages already read are still handed on after a loss. The reader
// goes with its socket, so half a frame cannot run into the next connection's bytes.
void DaemonLink::dropSocket() {
  if (connectTimer_) connectTimer_->cancel();
  connected_ = false;
  reader_.reset();
  if (!socket_) return;
  QTcpSocket* old = socket_;
  // socket_ is cleared and the signals are cut before abort, so ending the old socket cannot come
  // back through onEnded. Deletion is deferred because this may run inside one of that socket's
  // own signals.
  socket_ = nullptr;
  old->disconnect(this);
  old->abort();
  old->deleteLater();
}

void DaemonLink::startAttempt() {
  std::string why;
  const auto port = readPortFile(options_.portFilePath, options_.trustedOwner, &why);
  if (!port) {
    trace(platform::format("Unable to connect to daemon: the port file %@ %@\n", options_.portFilePath, why));
    scheduleRetry();
    return;
  }
  auto* socket = new QTcpSocket(this);
  socket_ = socket;
  reader_ = options_.messageFieldKeys.empty() ? std::make_unique<DaemonLinkReader>()
                                             : std::make_unique<DaemonLinkReader>(options_.messageFieldKeys);
  connect(socket, &QTcpSocket::connected, this, [this, socket] { onConnected(socket); });
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onEnded(socket); });
  connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
    // A refused connection emits no disconnected signal, so it has to end here. If both signals do
    // arrive, the second finds socket_ changed and does nothing.
    if (socket->state() != QAbstractSocket::ConnectedState) onEnded(socket);
  });
  connectTimer_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), options_.clock);
  std::weak_ptr<bool> alive = alive_;
  QPointer<QTcpSocket> guarded(socket);
  const long attemptedPort = *port;
  connectTimer_->setEventHandler([this, alive, guarded, attemptedPort] {
    // A time-out that runs after its attempt has succeeded, ended or been replaced must not touch
    // the current connection.
    if (alive.expired() || !guarded || guarded != socket_ || connected_) return;
    trace(platform::format("Unable to connect to daemon port %ld err %@\n", attemptedPort,
                           std::string("connect timed out")));
    onEnded(guarded);
  });
  connectTimer_->setTimer(kConnectTimeout);
  connectTimer_->resume();
  // Connecting comes last, when the signal handlers and the time-out are already in place.
  socket->connectToHost(QHostAddress(QHostAddress::LocalHost), *port);
}

// For the owner lookup, htonl turns Qt's host-order addresses into network order, while the ports
// are passed as Qt gives them.
void DaemonLink::onConnected(QTcpSocket* socket) {
  if (socket != socket_) return;
  if (connectTimer_) connectTimer_->cancel();
  // The daemon's accepted socket: its own address is the port we reached, its peer is our end.
  const auto owner = options_.listenerOwner
                         ? options_.listenerOwner(*socket)
                         : ClientLinkPeer::ownerOfTcpSocket(htonl(socket->peerAddress().toIPv4Address()),
                                                            socket->peerPort(),
                                                            htonl(socket->localAddress().toIPv4Address()),
                                                            socket->localPort());
  // An owner that cannot be determined is refused like a wrong one and traced as -1.
  if (!owner || *owner != options_.trustedOwner) {
    trace(platform::format("Refused the daemon link on port %hu: its listening end belongs to uid %lld\n",
                           static_cast<unsigned short>(socket->peerPort()),
                           owner ? static_cast<long long>(*owner) : -1LL));
    onEnded(socket);
    return;
  }
  trace(platform::format("Socket connected with port %hu", static_cast<unsigned short>(socket->peerPort())));
  connected_ = true;
  resetUICalledonce_ = false;
  // The back-off starts over only after the owner check, so a refused listener keeps lengthening
  // the delay.
  retryDelay_ = kFirstRetryDelay;
  if (options_.ping) {
    writeNow(options_.ping());
  } else {
    const std::string account = options_.accountUserName ? options_.accountUserName() : std::string();
    writeNow(ClientLinkMessage::make(
        "PingMessage", nlohmann::json{{"profileName", options_.profileName}, {"velmorUserName", account}}));
  }
  // The callback may drop this connection or the link itself.
  std::weak_ptr<bool> alive = alive_;
  if (options_.connected) options_.connected();
  if (alive.expired() || socket != socket_) return;
  // Picks up bytes that may already be buffered; with none the call returns at once.
  onReadyRead(socket);
}

void DaemonLink::onReadyRead(QTcpSocket* socket) {
  // Until the owner check has set connected_, nothing is read from the socket.
  if (socket != socket_ || !connected_ || !reader_) return;
  const QByteArray bytes = socket->readAll();
  if (bytes.isEmpty()) return;
  const DaemonLinkReader::Handlers handlers{
      [this](nlohmann::json progress) { pending_.emplace_back(std::move(progress)); },
      [this](DaemonMessageFields fields) {
        if (!receiver_.takesAtOnce(fields)) pending_.emplace_back(std::move(fields));
      }};
  const bool ok = reader_->feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                handlers);
  if (!ok) {
    trace("The daemon sent a frame longer than the link allows; the link is closed\n");
    onEnded(socket);
  }
  // Handlers run from the loop, not inside readyRead: Qt does not emit readyRead again while its slot
  // runs, so an alert's own loop would otherwise read nothing.
  if (!pending_.empty() && !drainPosted_) {
    // One posted call is enough, since drain empties the whole queue. The flag is cleared before
    // draining so that messages read in a handler's nested loop can post again; that inner drain
    // returns at once and the outer loop takes them.
    drainPosted_ = true;
    QMetaObject::invokeMethod(this, [this] {
      drainPosted_ = false;
      drain();
    }, Qt::QueuedConnection);
  }
}

void DaemonLink::drain() {
  // A handler that spins a nested loop (a modal alert) lets bytes in, but the next message waits for it.
  if (dispatching_) return;
  std::weak_ptr<bool> alive = alive_;
  while (!pending_.empty()) {
    // Taken off the queue before the handler runs, because a nested loop may append to pending_
    // meanwhile.
    auto next = std::move(pending_.front());
    pending_.pop_front();
    dispatching_ = true;
    // A standard exception from one handler is traced here, so dispatching_ is still cleared and
    // the following messages are delivered.
    try {
      if (auto* progress = std::get_if<nlohmann::json>(&next))
        receiver_.didReceiveIPCMessageOperationForProgress(*progress);
      else
        receiver_.didReceiveIPCMessage(std::get<DaemonMessageFields>(next));
    } catch (const std::exception& error) {
      trace(platform::format("A daemon message's handler failed: %@\n", std::string(error.what())));
    }
    // The handler may have destroyed the link; after that no member may be touched.
    if (alive.expired()) return;
    dispatching_ = false;
  }
}

void DaemonLink::onEnded(QTcpSocket* socket) {
  if (socket != socket_) return;
  dropSocket();
  // The receiver hears of a loss once per accepted connection: onConnected clears the flag, and
  // failed attempts in between stay silent.
  if (!resetUICalledonce_) {
    resetUICalledonce_ = true;
    receiver_.daemonLinkWasLost();
  }
  scheduleRetry();
}

void DaemonLink::scheduleRetry() {
  // Every attempt reads the port file again, so a daemon started anew on another port is found.
  const auto delay = retryDelay_;
  trace(platform::format("No link to the daemon; the next attempt in %lld ms\n", static_cast<long long>(delay.count())));
  // Doubles up to the cap: 500, 1000, 2000, 4000, then 5000 ms for each further attempt until a
  // connection is accepted.
  retryDelay_ = std::min<std::chrono::milliseconds>(retryDelay_ * 2, kLongestRetryDelay);
  retryTimer_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), options_.clock);
  std::weak_ptr<bool> alive = alive_;
  retryTimer_->setEventHandler([this, alive] {
    // connectToDaemon may have opened a socket in the meantime; a second attempt would replace it.
    if (alive.expired() || socket_) return;
    startAttempt();
  });
  retryTimer_->setTimer(delay);
  retryTimer_->resume();
}

bool DaemonLink::sendData(const nlohmann::json& message, int /*tag*/) {
  if (QThread::currentThread() != thread()) {
    // Off the main thread the result is only the state at this moment: true means posted, and the
    // message is still dropped if the link is lost before the posted call runs.
    const bool connected = connected_.load();
    std::weak_ptr<bool> alive = alive_;
    platform::DispatchQueue::main()->async([this, alive, message] {
      if (!alive.expired()) sendData(message, 0);
    });
    return connected;
  }
  if (!connected_ || !socket_) {
    trace(platform::format("Not sent, no connection to the daemon: %@\n", link_detail::typeOf(message)));
    return false;
  }
  writeNow(message);
  return true;
}

bool DaemonLink::flush(std::chrono::milliseconds timeout) {
  if (!socket_ || !connected_) return true;
  QDeadlineTimer deadline(timeout);
  while (socket_ && socket_->bytesToWrite() > 0 && !deadline.hasExpired()) {
    // Waiting can emit signals that drop the socket, so socket_ is tested again on each pass. The
    // minimum of 1 ms keeps a remainder of 0 from becoming a wait of no length.
    if (!socket_->waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) break;
  }
  // A connection lost during the wait also gives true, so the result does not prove delivery.
  return !socket_ || socket_->bytesToWrite() == 0;
}

// Requires a current socket_. The write only hands the frame to Qt's buffer; the event loop or
// flush sends it out.
void DaemonLink::writeNow(const nlohmann::json& message) {
  const std::string frame = ClientLinkMessage::frame(message);
  socket_->write(frame.data(), static_cast<qint64>(frame.size()));
}

}  // namespace velmor
