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
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Paths.h"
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

}  // namespace

struct ClientLink::Impl : std::enable_shared_from_this<ClientLink::Impl> {
  Impl(asio::io_context& io, ClientLinkDispatcher& dispatcher)
      : io(io),
        dispatcher(dispatcher),
        context(std::make_shared<ClientLinkContext>()),
        retryTimer(io),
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
  std::shared_ptr<platform::DispatchQueue> parseQueue;
  std::string portFilePath;
  std::uint16_t port = 0;
  ClientLinkLimits limits;
  PeerUidLookup peerLookup = &ClientLinkPeer::ownerOfTcpSocket;
  BodyParser parser = [](std::string_view body, const ClientLinkBodyParser::Limits& limits) {
    return ClientLinkBodyParser::parse(body, limits);
  };
  std::map<ClientLinkSocket*, std::shared_ptr<ClientLinkSocket>> connected;
  std::map<uid_t, std::size_t> connectionsPerUid;
  // Uids refused for too many connections, traced once until they are below the limit again.
  std::set<uid_t> refusedUids;
  std::atomic<std::uint64_t> budgetUsed{0};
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
      ClientLinkTrace::log("Refused a client connection whose owner could not be found");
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
    settings.frameBudgetBytes = limits.frameBudgetBytes;
    auto connection =
        std::make_shared<ClientLinkSocket>(context, std::move(socket), uid, userNameOf(*uid), settings);
    connected[connection.get()] = connection;
    ClientLinkTrace::log(platform::format("Accepted new socket with port %u from uid %lld",
                                          static_cast<std::int64_t>(connection->peerPort()),
                                          static_cast<std::int64_t>(*uid)));
    auto weak = weak_from_this();
    ClientLinkSocket::Handlers handlers;
    handlers.takeBudget = [weak](std::uint64_t bytes) {
      auto self = weak.lock();
      if (!self) return false;
      const std::uint64_t used = self->budgetUsed.load();
      if (bytes > self->limits.frameBudgetBytes || used > self->limits.frameBudgetBytes - bytes) return false;
      self->budgetUsed.store(used + bytes);
      return true;
    };
    handlers.giveBudget = [weak](std::uint64_t bytes) {
      if (auto self = weak.lock()) self->budgetUsed.fetch_sub(std::min(bytes, self->budgetUsed.load()));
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
      self->forget(*c);
      ClientLinkTrace::log(platform::format("Removed socket with port %u of uid %lld (%@)",
                                            static_cast<std::int64_t>(c->peerPort()), uidNumber(*c),
                                            std::string(why)));
    };
    connection->start(std::move(handlers));
  }

  void forget(ClientLinkSocket& connection) {
    connected.erase(&connection);
    if (const auto uid = connection.peerUid()) {
      auto it = connectionsPerUid.find(*uid);
      if (it != connectionsPerUid.end() && --it->second == 0) connectionsPerUid.erase(it);
      refusedUids.erase(*uid);
    }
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
      std::lock_guard lock(context->mutex);
      if (!context->io) return;
      asio::post(*context->io, [weak, connection, result, size] {
        auto self = weak.lock();
        if (self && !self->stopped) self->handleParsed(connection, *result, size);
        connection->bodyDone();
        // A large message is freed off the loop as well.
        if (self && result->message) self->parseQueue->async([result] { result->message.reset(); });
      });
    });
  }

  void handleParsed(const std::shared_ptr<ClientLinkSocket>& connection,
                    const ClientLinkBodyParser::Result& result, std::size_t bodySize) {
    if (!connection->isOpen()) return;
    if (!result.message) {
      ClientLinkTrace::log(platform::format("Dropped a client message of %lld bytes from uid %lld: %@",
                                            static_cast<std::int64_t>(bodySize), uidNumber(*connection),
                                            std::string(ClientLinkBodyParser::describe(result.outcome))));
      return;
    }
    const ClientLinkMessage& message = *result.message;
    if (!mayAct(*connection, message)) return;
    try {
      dispatcher.didReceiveIPCMessage(message, connection);
    } catch (const std::exception& e) {
      ClientLinkTrace::log("Handling of message " + ClientLogText::quoted(message.type) +
                           " failed: " + e.what());
    } catch (...) {
      ClientLinkTrace::log("Handling of message " + ClientLogText::quoted(message.type) + " failed");
    }
  }

  // A message may name only the profile of the user who owns the client (root names any).
  static bool mayAct(const ClientLinkConnection& connection, const ClientLinkMessage& message) {
    if (!message.data.is_object()) return true;
    for (auto key : kProfileKeys) {
      auto it = message.data.find(key);
      if (it == message.data.end() || it->is_null()) continue;
      const bool allowed =
          it->is_string() && (it->get_ref<const std::string&>().empty() ||
                              connection.mayActForProfile(it->get_ref<const std::string&>()));
      if (!allowed) {
        ClientLinkTrace::log(platform::format("Refused message %@ from uid %lld: it names profile %@",
                                              ClientLogText::quoted(message.type), uidNumber(connection),
                                              ClientLogText::json(*it)));
        return false;
      }
    }
    return true;
  }

  void shutdown() {
    stopped = true;
    boost::system::error_code ec;
    retryTimer.cancel();
    if (acceptor) acceptor->close(ec);
    acceptor.reset();
    auto all = std::move(connected);
    connected.clear();
    for (auto& [_, c] : all) c->close("server closed");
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
