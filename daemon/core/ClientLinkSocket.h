// One accepted connection of the client link server: reads frames with the server's budgets (a frame's
// buffer draws on the shared byte budget as it grows, a started frame must finish within the time-out),
// hands each body to the server and reads nothing more until the server says the body is done with, and
// writes frames in order. Reading, closing and the handlers run on the server's loop thread; send() is
// safe from any thread. Requires: the handlers stay callable while the socket is open.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/ClientLinkConnection.h"
#include "common/foundation/ClientLinkFrameReader.h"

namespace velmor::daemon {

// The io_context the sockets post to, cleared when the server goes so late sends are dropped.
struct ClientLinkContext {
  std::mutex mutex;
  boost::asio::io_context* io = nullptr;
};

class ClientLinkSocket : public ClientLinkConnection, public std::enable_shared_from_this<ClientLinkSocket> {
 public:
  struct Handlers {
    // Budget of the bytes all sockets' unfinished frames hold beyond their allowance: `bytes` more for a
    // frame of `length` bytes. Answers nothing when granted, else why not.
    std::function<std::optional<std::string>(std::uint64_t bytes, std::uint64_t length)> takeBudget;
    std::function<void(std::uint64_t bytes)> giveBudget;
    // A whole body; the server calls bodyDone() once it has been dispatched (at once or later).
    std::function<void(const std::shared_ptr<ClientLinkSocket>&, ClientLinkFrameBuffer body)> onBody;
    std::function<void(const std::shared_ptr<ClientLinkSocket>&, std::string_view why)> onClose;
    // A handler refused a message of this client (traceRefusal), on the loop thread.
    std::function<void(const ClientLinkSocket&, std::string_view line)> onRefusal;
  };
  struct Settings {
    std::uint64_t maxBodyLength = 0;
    // Memory of an unfinished frame that does not count against the budget.
    std::size_t allowance = 0;
    std::chrono::milliseconds frameTimeout{0};
  };

  ClientLinkSocket(std::shared_ptr<ClientLinkContext> context, boost::asio::ip::tcp::socket socket,
                   std::optional<uid_t> uid, std::optional<std::string> userName, const Settings& settings);

  void send(std::string frame) override;
  bool isOpen() const override { return open_.load(); }
  std::uint16_t localPort() const override { return localPort_; }
  std::optional<uid_t> peerUid() const override { return uid_; }
  std::optional<std::string> peerUserName() const override { return userName_; }
  void traceRefusal(std::string_view line) override;
  // Port of the client's end of the socket.
  std::uint16_t peerPort() const { return peerPort_; }

  // Loop thread only.
  void start(Handlers handlers);
  // The body last handed out has been dispatched: its budget is given back and reading goes on.
  void bodyDone();
  // Destroys the socket now so no asio object outlives the loop in a registry.
  void close(std::string_view why);

 private:
  void readMore();
  void onRead(const boost::system::error_code& ec, std::size_t n);
  void processPending();
  bool mayGrow(std::size_t from, std::size_t to);
  std::uint64_t chargeable(std::size_t bytes) const;
  void armFrameTimer();
  void cancelFrameTimer();
  void enqueue(std::string frame);
  void writeQueued();

  std::shared_ptr<ClientLinkContext> context_;
  std::optional<boost::asio::ip::tcp::socket> socket_;
  std::optional<boost::asio::steady_timer> frameTimer_;
  const std::optional<uid_t> uid_;
  const std::optional<std::string> userName_;
  const Settings settings_;
  std::uint16_t localPort_ = 0;
  std::uint16_t peerPort_ = 0;
  std::atomic<bool> open_{true};
  Handlers handlers_;

  ClientLinkFrameReader reader_;
  std::array<char, 64 * 1024> readBuffer_{};
  std::size_t readOffset_ = 0;
  std::size_t readFill_ = 0;
  bool reading_ = false;
  bool processing_ = false;
  bool waitingForDispatch_ = false;
  std::uint64_t charged_ = 0;
  std::string budgetRefusal_;
  bool timerArmed_ = false;
  std::uint64_t timerGeneration_ = 0;

  std::deque<std::string> queue_;
  std::vector<std::string> inFlight_;
  std::size_t queuedBytes_ = 0;
  bool overflowTraced_ = false;
};

}  // namespace velmor::daemon
