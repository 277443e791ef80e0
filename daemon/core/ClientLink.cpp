#include "daemon/core/ClientLink.h"

#include <pwd.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <set>
#include <vector>

#include "common/foundation/ClientLogText.h"
#include "common/foundation/DaemonServices.h"
#include "daemon/core/ClientLinkDispatcher.h"
#include "common/foundation/ClientLinkMessage.h"
#include "common/foundation/ClientLinkPeer.h"
#include "daemon/core/ClientLinkSocket.h"
#include "daemon/core/ClientLinkTrace.h"
#include "daemon/core/ClientLinkTraceSummary.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/ProcessHeap.h"
#include "platform/PropertyList.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace velmor::daemon {

namespace {

// Data keys that name the profile a message acts for.
constexpr std::array<std::string_view, 4> kProfileKeys = {"profileName", "ProfileName", "Profile", "profile"};

std::optional<std::string> userNameOf(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return std::string(found->pw_name);
}

std::int64_t uidNumber(const ClientLinkConnection& connection) {
  const auto uid = connection.peerUid();
  return uid ? static_cast<std::int64_t>(*uid) : -1;
}

std::string mebibytes(std::uint64_t bytes) {
  return platform::format("%lld.%lld MiB", static_cast<std::int64_t>(bytes >> 20),
                          static_cast<std::int64_t>((bytes & ((1u << 20) - 1)) * 10 >> 20));
}

}  // namespace

struct ClientLink::Impl : std::enable_shared_from_this<ClientLink::Impl> {
  using Clock = ClientLinkTraceSummary::Clock;

  Impl(asio::io_context& io, ClientLinkDispatcher& dispatcher)
      : io(io),
        dispatcher(dispatcher),
        context(std::make_shared<ClientLinkContext>()),
        retryTimer(io),
        summaryTimer(io),
        // Long bodies are parsed here one at a time: the loop stays free and one parse's memory is
        // the most the queue adds to the frame budget.
        parseQueue(platform::DispatchQueue::serial("ClientLinkParseQueue")) {
    context->io = &io;
  }

  asio::io_context& io;
  ClientLinkDispatcher& dispatcher;
  std::shared_ptr<ClientLinkContext> context;
  std::optional<tcp::acceptor> acceptor;
  asio::steady_timer retryTimer;
  asio::steady_timer summaryTimer;
  bool summaryTimerArmed = false;
  std::shared_ptr<platform::DispatchQueue> parseQueue;
  std::string portFilePath;
  std::uint16_t port = 0;
  ClientLinkLimits limits;
  PeerUidLookup peerLookup = &ClientLinkPeer::ownerOfTcpSocket;
  BodyParser parser = [](std::string_view body, const ClientLinkBodyParser::Limits& limits) {
    return ClientLinkBodyParser::parse(body, limits);
  };
  struct Connected {
    std::shared_ptr<ClientLinkSocket> socket;
    // Its accept and removal are traced one by one (not summed up).
    bool traced = false;
  };
  std::map<ClientLinkSocket*, Connected> connected;
  std::map<uid_t, std::size_t> connectionsPerUid;
  // Uids refused for too many connections, traced once until they are below the limit again.
  std::set<uid_t> refusedUids;
  std::atomic<std::uint64_t> budgetUsed{0};
  // The frame budget each uid holds now; loop thread only.
  std::map<uid_t, std::uint64_t> budgetPerUid;
  std::optional<ClientLinkTraceSummary> traceSummary;
  bool stopped = false;

  bool listen() {
    boost::system::error_code ec;
    acceptor.emplace(io);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    port = 0;
    if (!ec) {
      const auto local = acceptor->local_endpoint(ec);
      if (!ec) port = local.port();
    }
    writePortFile();
    if (ec || port == 0) {
      ClientLinkTrace::log("Client link could not listen: " + ec.message() + "; trying again");
      acceptor.reset();
      port = 0;
      // A pause instead of a busy loop; the rest of start-up goes on meanwhile.
      retryTimer.expires_after(std::chrono::seconds(1));
      retryTimer.async_wait([weak = weak_from_this()](const boost::system::error_code& e) {
        if (auto self = weak.lock(); self && !e && !self->stopped) self->listen();
      });
      return false;
    }
    accept();
    return true;
  }

  void writePortFile() {
    if (portFilePath.empty()) return;
    velmor::createDirectoryHierarchyAtPath(platform::Paths::parent(portFilePath));
    platform::PlistDict dict{{"port", platform::PlistValue(static_cast<std::int64_t>(port))}};
    // Clients of every user read it; it holds no secret.
    if (!platform::PropertyList::writeFile(portFilePath, platform::PlistValue(std::move(dict)), 0644)) {
      ClientLinkTrace::log("Could not write the port file " + portFilePath);
    }
  }

  void accept() {
    if (!acceptor || stopped) return;
    acceptor->async_accept(
        [weak = weak_from_this()](const boost::system::error_code& ec, tcp::socket socket) {
          auto self = weak.lock();
          if (!self || self->stopped) return;
          if (ec == asio::error::operation_aborted) return;
          if (ec) {
            // Out of descriptors and the like: wait a little rather than spin.
            self->retryTimer.expires_after(std::chrono::milliseconds(100));
            self->retryTimer.async_wait([weak](const boost::system::error_code& e) {
              if (auto s = weak.lock(); s && !e) s->accept();
            });
            return;
          }
          self->adopt(std::move(socket));
          self->accept();
        });
  }

  void adopt(tcp::socket socket) {
    boost::system::error_code ec1, ec2;
    const auto local = socket.local_endpoint(ec1);
    const auto remote = socket.remote_endpoint(ec2);
    std::optional<uid_t> uid;
    if (!ec1 && !ec2 && local.address().is_v4() && remote.address().is_v4()) {
      // The client's socket is the one whose own end is our remote end.
      uid = peerLookup(htonl(remote.address().to_v4().to_uint()), remote.port(),
                       htonl(local.address().to_v4().to_uint()), local.port());
    }
    if (!uid) {
      summary().refused(std::nullopt, "Refused a client connection whose owner could not be found", Clock::now());
      armSummaryTimer();
      boost::system::error_code ec;
      socket.close(ec);
      return;
    }
    std::size_t& count = connectionsPerUid[*uid];
    if (count >= limits.maxConnectionsPerUid) {
      if (refusedUids.insert(*uid).second) {
        ClientLinkTrace::log(
            platform::format("Refused connections of uid %lld: it has %lld open, the most one user may have",
                             static_cast<std::int64_t>(*uid), static_cast<std::int64_t>(count)));
      }
      boost::system::error_code ec;
      socket.close(ec);
      return;
    }
    ++count;
    ClientLinkSocket::Settings settings;
    settings.maxBodyLength = limits.maxBodyLength;
    settings.allowance = limits.smallFrameBytes;
    settings.frameTimeout = limits.frameTimeout;
    auto connection =
        std::make_shared<ClientLinkSocket>(context, std::move(socket), uid, userNameOf(*uid), settings);
    const bool traced = summary().accepted(*uid, connection->peerPort(), Clock::now());
    connected[connection.get()] = Connected{connection, traced};
    if (!traced) armSummaryTimer();
    auto weak = weak_from_this();
    ClientLinkSocket::Handlers handlers;
    handlers.takeBudget = [weak, uid = *uid](std::uint64_t bytes, std::uint64_t length) {
      auto self = weak.lock();
      return self ? self->takeBudget(uid, bytes, length) : std::optional<std::string>("the server has gone");
    };
    handlers.giveBudget = [weak, uid = *uid](std::uint64_t bytes) {
      if (auto self = weak.lock()) self->giveBudget(uid, bytes);
    };
    handlers.onBody = [weak](const std::shared_ptr<ClientLinkSocket>& c, ClientLinkFrameBuffer body) {
      if (auto self = weak.lock()) {
        self->receivedBody(c, std::move(body));
      } else {
        c->bodyDone();
      }
    };
    handlers.onClose = [weak](const std::shared_ptr<ClientLinkSocket>& c, std::string_view why) {
      auto self = weak.lock();
      if (!self) return;
      const bool traced = self->forget(*c);
      if (const auto uid = c->peerUid()) {
        self->summary().removed(*uid, c->peerPort(), why, traced, Clock::now());
        if (!traced) self->armSummaryTimer();
      }
    };
    handlers.onRefusal = [weak](const ClientLinkSocket& c, std::string_view line) {
      if (auto self = weak.lock()) self->traceDropped(c, line);
    };
    connection->start(std::move(handlers));
  }

  ClientLinkTraceSummary& summary() {
    if (!traceSummary)
      traceSummary.emplace(limits.traceInterval, [](std::string_view line) { ClientLinkTrace::log(line); });
    return *traceSummary;
  }

  // The sums of a busy uid are written when its interval ends, whether or not it connects again.
  void armSummaryTimer() {
    if (summaryTimerArmed || stopped) return;
    const auto next = summary().writeEnded(Clock::now());
    if (!next) return;
    summaryTimerArmed = true;
    summaryTimer.expires_at(*next);
    summaryTimer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (!self || ec) return;
      self->summaryTimerArmed = false;
      self->armSummaryTimer();
    });
  }

  // A message of the connection's uid was dropped or refused.
  void traceDropped(const ClientLinkConnection& connection, std::string_view line) {
    const auto uid = connection.peerUid();
    if (!uid) {
      ClientLinkTrace::log(line);
      return;
    }
    summary().dropped(*uid, line, Clock::now());
    armSummaryTimer();
  }

  // Loop thread. A frame of at most the short length may use the whole budget; a longer one stops short of
  // the reserve from its first byte. No uid may hold more than its share.
  std::optional<std::string> takeBudget(uid_t uid, std::uint64_t bytes, std::uint64_t length) {
    const std::uint64_t used = budgetUsed.load();
    const std::uint64_t reserve = std::min(limits.frameReserveBytes, limits.frameBudgetBytes);
    const bool shortFrame = length <= limits.parser.maxShortBodyBytes;
    const std::uint64_t total = shortFrame ? limits.frameBudgetBytes : limits.frameBudgetBytes - reserve;
    std::uint64_t& ofUid = budgetPerUid[uid];
    const auto refusal = [&] {
      const std::uint64_t held = ofUid;
      if (held == 0) budgetPerUid.erase(uid);
      return platform::format("uid %lld holds %@ of its %@, all frames %@ of %@ (%@ kept for short frames)",
                              static_cast<std::int64_t>(uid), mebibytes(held),
                              mebibytes(limits.frameBudgetPerUidBytes), mebibytes(used),
                              mebibytes(limits.frameBudgetBytes), mebibytes(reserve));
    };
    if (bytes > total || used > total - bytes) return refusal();
    if (bytes > limits.frameBudgetPerUidBytes || ofUid > limits.frameBudgetPerUidBytes - bytes) return refusal();
    ofUid += bytes;
    budgetUsed.store(used + bytes);
    return std::nullopt;
  }

  void giveBudget(uid_t uid, std::uint64_t bytes) {
    budgetUsed.fetch_sub(std::min(bytes, budgetUsed.load()));
    auto it = budgetPerUid.find(uid);
    if (it == budgetPerUid.end()) return;
    it->second -= std::min(bytes, it->second);
    if (it->second == 0) budgetPerUid.erase(it);
  }

  // Answers whether the connection's lines were traced one by one.
  bool forget(ClientLinkSocket& connection) {
    bool traced = false;
    if (auto it = connected.find(&connection); it != connected.end()) {
      traced = it->second.traced;
      connected.erase(it);
    }
    if (const auto uid = connection.peerUid()) {
      auto it = connectionsPerUid.find(*uid);
      if (it != connectionsPerUid.end() && --it->second == 0) connectionsPerUid.erase(it);
      refusedUids.erase(*uid);
    }
    return traced;
  }

  // Loop thread. Short bodies are parsed here; long ones on the parse queue, the connection reading
  // nothing more meanwhile, so its messages still go out one at a time in order.
  void receivedBody(const std::shared_ptr<ClientLinkSocket>& connection, ClientLinkFrameBuffer body) {
    if (body.size() <= limits.smallFrameBytes) {
      const std::size_t size = body.size();
      const auto result = parser(body.view(), limits.parser);
      body.release();
      handleParsed(connection, result, size);
      connection->bodyDone();
      return;
    }
    auto job = std::make_shared<ClientLinkFrameBuffer>(std::move(body));
    parseQueue->async([weak = weak_from_this(), connection, job, parser = parser, limits = limits.parser,
                       context = context] {
      const std::size_t size = job->size();
      auto result = std::make_shared<ClientLinkBodyParser::Result>();
      try {
        *result = parser(job->view(), limits);
      } catch (...) {
        result->outcome = ClientLinkBodyParser::Outcome::NotJson;
      }
      job->release();
      // What a refused parse built is freed by now; its pages go back at once.
      if (!result->message) platform::ProcessHeap::giveBackFreeMemory();
      std::lock_guard lock(context->mutex);
      if (!context->io) return;
      asio::post(*context->io, [weak, connection, result, size] {
        auto self = weak.lock();
        if (self && !self->stopped) self->handleParsed(connection, *result, size);
        connection->bodyDone();
        // A large message is freed off the loop as well, and its pages given back: the allocator keeps
        // freed memory in the arena of the thread that allocated it, and the next body may well be parsed
        // on another thread of the queue.
        if (self && result->message) {
          self->parseQueue->async([result] {
            result->message.reset();
            platform::ProcessHeap::giveBackFreeMemory();
          });
        }
      });
    });
  }

  void handleParsed(const std::shared_ptr<ClientLinkSocket>& connection,
                    const ClientLinkBodyParser::Result& result, std::size_t bodySize) {
    if (!connection->isOpen()) return;
    if (!result.message) {
      traceDropped(*connection, platform::format("Dropped a client message of %lld bytes from uid %lld: %@",
                                                 static_cast<std::int64_t>(bodySize), uidNumber(*connection),
                                                 std::string(ClientLinkBodyParser::describe(result.outcome))));
      return;
    }
    const ClientLinkMessage& message = *result.message;
    if (const auto refusal = mayAct(*connection, message)) {
      traceDropped(*connection, *refusal);
      return;
    }
    try {
      dispatcher.didReceiveIPCMessage(message, connection);
    } catch (const std::exception& e) {
      ClientLinkTrace::log("Handling of message " + ClientLogText::quoted(message.type) +
                           " failed: " + e.what());
    } catch (...) {
      ClientLinkTrace::log("Handling of message " + ClientLogText::quoted(message.type) + " failed");
    }
  }

  // A message may name only the profile of the user who owns the client (root names any). Answers the
  // refusal's trace line when it names another.
  static std::optional<std::string> mayAct(const ClientLinkConnection& connection, const ClientLinkMessage& message) {
    if (!message.data.is_object()) return std::nullopt;
    for (auto key : kProfileKeys) {
      auto it = message.data.find(key);
      if (it == message.data.end() || it->is_null()) continue;
      const bool allowed =
          it->is_string() && (it->get_ref<const std::string&>().empty() ||
                              connection.mayActForProfile(it->get_ref<const std::string&>()));
      if (!allowed) {
        return platform::format("Refused message %@ from uid %lld: it names profile %@",
                                ClientLogText::quoted(message.type), uidNumber(connection), ClientLogText::json(*it));
      }
    }
    return std::nullopt;
  }

  void shutdown() {
    stopped = true;
    boost::system::error_code ec;
    retryTimer.cancel();
    summaryTimer.cancel();
    // What busy uids did in their last interval is written now rather than lost.
    if (traceSummary) traceSummary->writeEnded(Clock::time_point::max());
    if (acceptor) acceptor->close(ec);
    acceptor.reset();
    auto all = std::move(connected);
    connected.clear();
    for (auto& [_, c] : all) c.socket->close("server closed");
    std::lock_guard lock(context->mutex);
    context->io = nullptr;
  }
};

ClientLink::ClientLink(asio::io_context& io, ClientLinkDispatcher& dispatcher)
    : impl_(std::make_shared<Impl>(io, dispatcher)) {}

ClientLink::~ClientLink() { impl_->shutdown(); }

bool ClientLink::initializeTCPServer(const std::string& portFilePath) {
  impl_->portFilePath = portFilePath.empty() ? std::string() : platform::Paths::standardize(portFilePath);
  return impl_->listen();
}

std::uint16_t ClientLink::port() const { return impl_->port; }

std::size_t ClientLink::connectedSocketCount() const { return impl_->connected.size(); }

void ClientLink::setLimits(const ClientLinkLimits& limits) { impl_->limits = limits; }

void ClientLink::setMaxBodyLength(std::uint64_t length) { impl_->limits.maxBodyLength = length; }

std::uint64_t ClientLink::frameBudgetUsed() const { return impl_->budgetUsed.load(); }

void ClientLink::setPeerUidLookupForTesting(PeerUidLookup lookup) { impl_->peerLookup = std::move(lookup); }

void ClientLink::setBodyParserForTesting(BodyParser parser) { impl_->parser = std::move(parser); }

}  // namespace velmor::daemon
