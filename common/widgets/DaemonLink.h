// A desktop program's one connection to the daemon: loopback TCP to the port named in the daemon's port
// file, kept open for the whole run by connecting again, with a back-off, after every loss. The port file
// counts only when the trusted owner (root) owns it and no one else may write it, and a connection counts
// only when that owner holds its listening end; anything else is refused as a daemon stand-in. Every
// request goes through sendData; every message read is handed to the receiver one at a time: while a
// handler runs (a modal alert spins its own loop), bytes are still read but the next message waits. Only
// an answer a request waits for is taken at once, as it is read (DaemonLinkReceiver::takesAtOnce).
// Lives on the main thread; sendData may be called from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <nlohmann/json.hpp>

#include "common/widgets/DaemonLinkReader.h"
#include "common/widgets/DaemonLinkReceiver.h"
#include "platform/Clock.h"
#include "platform/DispatchTimer.h"

namespace velmor {

class DaemonLink : public QObject {
  Q_OBJECT

 public:
  // The tag of the length field; the senders' own tags label the body.
  static constexpr int kLengthTag = 76565;
  static constexpr auto kConnectTimeout = std::chrono::seconds(5);
  static constexpr auto kFirstRetryDelay = std::chrono::milliseconds(500);
  static constexpr auto kLongestRetryDelay = std::chrono::seconds(5);

  struct Options {
    // The port file ("TCPPortFile"); empty: looked up in the resource.
    std::string portFilePath;
    // Who must own the port file and the listening end: root, tests their own uid.
    uid_t trustedOwner = 0;
    // `LoggedInprofileName`: the user recorded at the program's start, the ping's "profileName".
    std::string profileName;
    // The signed-in account's user name, the ping's "velmorUserName".
    std::function<std::string()> accountUserName;
    // The first message of each connection; empty: the application's "PingMessage" of the two names above.
    std::function<nlohmann::json()> ping;
    // The keys after "type" and "data" in the fields of each message read; empty: the application's.
    std::vector<std::string> messageFieldKeys;
    // Timers of the retries and the connect time-out; the real clock when empty.
    std::shared_ptr<platform::Clock> clock;
    // The app-interface trace; DKLogger's when empty.
    std::function<void(const std::string&)> trace;
    // Who holds the listening end of a connected socket; the kernel's socket table when empty.
    std::function<std::optional<uid_t>(const QTcpSocket&)> listenerOwner;
    // Called on every connection, right after the first message has been written.
    std::function<void()> connected;
  };

  // Requires: receiver outlives the link (the main controller owns both).
  DaemonLink(Options options, DaemonLinkReceiver& receiver, QObject* parent = nullptr);
  ~DaemonLink() override;

  // Starts an attempt now (a new socket, the port file read again), dropping any connection there was.
  void connectToDaemon();
  // Frames the message and writes it; false, with a trace line naming its type, when there is no
  // connection (the message is dropped). From another thread the write is posted to the main thread.
  bool sendData(const nlohmann::json& message, int tag);
  // Waits until what was handed over has left the process, or the time-out passes (at quit, so a last
  // message is not lost with the process). True when nothing is left to write.
  bool flush(std::chrono::milliseconds timeout);
  QTcpSocket* TCPwithDaemon() const { return socket_; }
  bool isConnected() const { return connected_.load(); }
  // Messages read and waiting for the current handler to return.
  std::size_t pendingCount() const { return pending_.size(); }
  // The delay before the next attempt after a loss.
  std::chrono::milliseconds retryDelay() const { return retryDelay_; }

  // The port of the port file: nullopt when missing, unreadable, not a port, or refused for its owner or
  // mode (the reason in *why).
  static std::optional<std::uint16_t> readPortFile(const std::string& path, uid_t trustedOwner,
                                                   std::string* why = nullptr);

 private:
  void startAttempt();
  void onConnected(QTcpSocket* socket);
  void onReadyRead(QTcpSocket* socket);
  void onEnded(QTcpSocket* socket);
  void scheduleRetry();
  void dropSocket();
  void drain();
  void writeNow(const nlohmann::json& message);
  void trace(const std::string& line) const;

  Options options_;
  DaemonLinkReceiver& receiver_;
  QPointer<QTcpSocket> socket_;
  std::unique_ptr<DaemonLinkReader> reader_;
  std::atomic<bool> connected_{false};
  // Nothing to reset before the first connection.
  bool resetUICalledonce_ = true;
  std::chrono::milliseconds retryDelay_ = kFirstRetryDelay;
  std::unique_ptr<platform::DispatchTimer> retryTimer_;
  std::unique_ptr<platform::DispatchTimer> connectTimer_;
  // Messages read and not yet handed on; one handler runs at a time.
  std::deque<std::variant<nlohmann::json, DaemonMessageFields>> pending_;
  bool dispatching_ = false;
  bool drainPosted_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmor
