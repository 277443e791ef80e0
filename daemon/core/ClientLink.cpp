#include "daemon/core/ClientLink.h"

#include <pwd.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "common/foundation/DaemonServices.h"
#include "daemon/core/ClientLinkConnection.h"
#include "daemon/core/ClientLinkDispatcher.h"
#include "daemon/core/ClientLinkFrameReader.h"
#include "daemon/core/ClientLinkMessage.h"
#include "daemon/core/ClientLinkPeer.h"
#include "daemon/core/ClientLinkTrace.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace velmor::daemon {

namespace {

// Frames waiting for a client that does not read are capped; later ones are dropped.
constexpr std::size_t kMaxQueuedBytes = 64u * 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
// Data keys that name the profile a message acts for.
constexpr std::array<std::string_view, 4> kProfileKeys = {"profileName", "ProfileName", "Profile", "profile"};

std::optional<std::string> userNameOf(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return std::string(found->pw_name);
}

// The io_context the connections post to, cleared when the server goes so late sends are dropped.
struct LinkContext {
  std::mutex mutex;
  asio::io_context* io = nullptr;
};

class AsioConnection : public ClientLinkConnection, public std::enable_shared_from_this<AsioConnection> {
 public:
  AsioConnection(std::shared_ptr<LinkContext> context, tcp::socket socket, std::optional<uid_t> uid,
                 std::optional<std::string> userName, std::uint64_t maxBody)
      : context_(std::move(context)),
        socket_(std::move(socket)),
        uid_(uid),
        userName_(std::move(userName)),
        reader_(maxBody) {
    boost::system::error_code ec;
    const auto local = socket_->local_endpoint(ec);
    localPort_ = ec ? 0 : local.port();
    socket_->set_option(tcp::no_delay(true), ec);
  }

  void send(std::string frame) override {
    if (!open_.load()) return;
    {
      std::lock_guard lock(context_->mutex);
      if (!context_->io) return;
      if (!context_->io->get_executor().running_in_this_thread()) {
        asio::post(*context_->io, [self = shared_from_this(), frame = std::move(frame)]() mutable {
          self->enqueue(std::move(frame));
        });
        return;
      }
    }
    enqueue(std::move(frame));
  }
  bool isOpen() const override { return open_.load(); }
  std::uint16_t localPort() const override { return localPort_; }
  std::optional<uid_t> peerUid() const override { return uid_; }
  std::optional<std::string> peerUserName() const override { return userName_; }

  using BodyHandler = std::function<void(const std::shared_ptr<AsioConnection>&, std::string_view)>;
  using CloseHandler = std::function<void(const std::shared_ptr<AsioConnection>&, std::string_view why)>;

  // Loop thread only.
  void start(BodyHandler onBody, CloseHandler onClose) {
    onBody_ = std::move(onBody);
    onClose_ = std::move(onClose);
    readMore();
  }

  // Loop thread only. Destroys the socket now so no asio object outlives the loop in a registry.
  void close(std::string_view why) {
    if (!open_.exchange(false)) return;
    boost::system::error_code ec;
    socket_->shutdown(tcp::socket::shutdown_both, ec);
    socket_.reset();
    auto onClose = std::move(onClose_);
    onBody_ = nullptr;
    if (onClose) onClose(shared_from_this(), why);
  }

 private:
  void readMore() {
    if (!open_.load()) return;
    socket_->async_read_some(asio::buffer(readBuffer_),
                             [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                               self->onRead(ec, n);
                             });
  }

  void onRead(const boost::system::error_code& ec, std::size_t n) {
    if (!open_.load()) return;
    if (ec) {
      close(ec == asio::error::eof ? "closed by the client" : ec.message());
      return;
    }
    auto self = shared_from_this();
    const bool ok = reader_.feed(std::string_view(readBuffer_.data(), n), [&](std::string_view body) {
      if (open_.load() && onBody_) onBody_(self, body);
    });
    if (!ok) {
      close("a frame is longer than the limit");
      return;
    }
    readMore();
  }

  void enqueue(std::string frame) {
    if (!open_.load()) return;
    if (queuedBytes_ + frame.size() > kMaxQueuedBytes) {
      if (!overflowTraced_) {
        overflowTraced_ = true;
        ClientLinkTrace::log(platform::format("Client on port %u reads too slowly; dropping messages to it",
                                              static_cast<std::int64_t>(localPort_)));
      }
      return;
    }
    overflowTraced_ = false;
    queuedBytes_ += frame.size();
    queue_.push_back(std::move(frame));
    if (inFlight_.empty()) writeQueued();
  }

  void writeQueued() {
    if (!open_.load() || queue_.empty()) return;
    inFlight_.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(inFlight_.size());
    for (const auto& f : inFlight_) buffers.emplace_back(asio::buffer(f));
    asio::async_write(*socket_, buffers,
                      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                        for (const auto& f : self->inFlight_) self->queuedBytes_ -= f.size();
                        self->inFlight_.clear();
                        if (ec) {
                          self->queue_.clear();
                          self->queuedBytes_ = 0;
                          self->close(ec.message());
                          return;
                        }
                        self->writeQueued();
                      });
  }

  std::shared_ptr<LinkContext> context_;
  std::optional<tcp::socket> socket_;
  const std::optional<uid_t> uid_;
  const std::optional<std::string> userName_;
  std::uint16_t localPort_ = 0;
  std::atomic<bool> open_{true};
  ClientLinkFrameReader reader_;
  std::array<char, kReadChunk> readBuffer_{};
  std::deque<std::string> queue_;
  std::vector<std::string> inFlight_;
  std::size_t queuedBytes_ = 0;
  bool overflowTraced_ = false;
  BodyHandler onBody_;
  CloseHandler onClose_;
};

}  // namespace

struct ClientLink::Impl : std::enable_shared_from_this<ClientLink::Impl> {
  Impl(asio::io_context& io, ClientLinkDispatcher& dispatcher)
      : io(io), dispatcher(dispatcher), context(std::make_shared<LinkContext>()), retryTimer(io) {
    context->io = &io;
  }

  asio::io_context& io;
  ClientLinkDispatcher& dispatcher;
  std::shared_ptr<LinkContext> context;
  std::optional<tcp::acceptor> acceptor;
  asio::steady_timer retryTimer;
  std::string portFilePath;
  std::uint16_t port = 0;
  std::uint64_t maxBodyLength = ClientLinkMessage::kMaxBodyLength;
  PeerUidLookup peerLookup = &ClientLinkPeer::ownerOfTcpSocket;
  std::map<AsioConnection*, std::shared_ptr<AsioConnection>> connected;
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
    acceptor->async_accept([weak = weak_from_this()](const boost::system::error_code& ec, tcp::socket socket) {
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
    auto connection = std::make_shared<AsioConnection>(context, std::move(socket), uid, userNameOf(*uid),
                                                       maxBodyLength);
    connected[connection.get()] = connection;
    ClientLinkTrace::log(platform::format("Accepted new socket with port %u",
                                          static_cast<std::int64_t>(connection->localPort())));
    auto weak = weak_from_this();
    connection->start(
        [weak](const std::shared_ptr<AsioConnection>& c, std::string_view body) {
          if (auto self = weak.lock()) self->handleBody(c, body);
        },
        [weak](const std::shared_ptr<AsioConnection>& c, std::string_view why) {
          auto self = weak.lock();
          if (!self) return;
          self->connected.erase(c.get());
          ClientLinkTrace::log(platform::format("Removed socket with port %u (%@)",
                                                static_cast<std::int64_t>(c->localPort()), std::string(why)));
        });
  }

  void handleBody(const std::shared_ptr<AsioConnection>& connection, std::string_view body) {
    auto message = ClientLinkMessage::parse(body);
    if (!message) {
      ClientLinkTrace::log("Dropped a client message that is not a JSON object with a \"type\"");
      return;
    }
    if (!mayAct(*connection, *message)) return;
    try {
      dispatcher.didReceiveIPCMessage(*message, connection);
    } catch (const std::exception& e) {
      ClientLinkTrace::log("Handling of message " + message->type + " failed: " + e.what());
    } catch (...) {
      ClientLinkTrace::log("Handling of message " + message->type + " failed");
    }
  }

  // A message may name only the profile of the user who owns the client (root names any).
  static bool mayAct(const ClientLinkConnection& connection, const ClientLinkMessage& message) {
    if (!message.data.is_object()) return true;
    for (auto key : kProfileKeys) {
      auto it = message.data.find(key);
      if (it == message.data.end() || it->is_null()) continue;
      const bool allowed = it->is_string() && (it->get_ref<const std::string&>().empty() ||
                                               connection.mayActForProfile(it->get_ref<const std::string&>()));
      if (!allowed) {
        const auto uid = connection.peerUid();
        ClientLinkTrace::log(platform::format(
            "Refused message %@ from uid %lld: it names profile %@",
            nlohmann::json(message.type).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            static_cast<std::int64_t>(uid ? static_cast<long long>(*uid) : -1),
            it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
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

void ClientLink::setMaxBodyLength(std::uint64_t length) { impl_->maxBodyLength = length; }

void ClientLink::setPeerUidLookupForTesting(PeerUidLookup lookup) { impl_->peerLookup = std::move(lookup); }

}  // namespace velmor::daemon
