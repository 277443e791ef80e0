#include "daemon/remote/WebSocketChannel.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "common/http/HttpContext.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/ConsoleSocketTls.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"

namespace velmor::daemon {
namespace channel_socket_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A connection that stayed open this long counts as a success: the back-off starts again from its first step.
constexpr auto kSteadyConnection = std::chrono::seconds(60);

}  // namespace channel_socket_detail

using namespace channel_socket_detail;

struct WebSocketChannel::Loop {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread;
};

// One connection attempt and, once open, its reads; every callback on the loop's thread.
class WebSocketChannel::Link : public std::enable_shared_from_this<Link> {
 public:
  Link(WebSocketChannel& owner, asio::io_context& io, std::uint64_t generation)
      : owner_(owner), io_(io), generation_(generation) {}

  void start(const std::string& url, const Headers& headers) {
    const auto address = ConsoleSocketTls::parseAddress(url);
    if (!address) return fail("not a secure WebSocket address");
    address_ = *address;
    if (const auto why = ConsoleSocketTls::configure(tls_, address_.host, pinnedDer_)) return fail(*why);
    ws_.emplace(io_, tls_);
    ConsoleSocketTls::setPeerName(ws_->next_layer().native_handle(), address_.host);
    ws_->read_message_max(kMaxMessageBytes);
    ws_->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    ws_->set_option(websocket::stream_base::decorator(
        [headers, origin = HttpContext::current().serviceWebSite](websocket::request_type& req) {
          if (!origin.empty()) req.set(beast::http::field::origin, origin);
          for (const auto& [name, value] : headers) req.set(name, value);
        }));
    auto self = shared_from_this();
    resolver_.async_resolve(address_.host, address_.port,
                            [self](boost::system::error_code ec, tcp::resolver::results_type results) {
                              if (ec) return self->fail(ec.message());
                              beast::get_lowest_layer(*self->ws_).expires_after(std::chrono::seconds(30));
                              beast::get_lowest_layer(*self->ws_).async_connect(
                                  results, [self](boost::system::error_code ec2, const tcp::endpoint&) {
                                    if (ec2) return self->fail(ec2.message());
                                    self->handshake();
                                  });
                            });
  }

  void close() {
    closing_ = true;
    if (!ws_) return;
    if (!opened_) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(*ws_).socket().close(ignored);
      return;
    }
    auto self = shared_from_this();
    ws_->async_close(websocket::close_code::normal, [self](boost::system::error_code) {});
  }

 private:
  void handshake() {
    auto self = shared_from_this();
    ws_->next_layer().async_handshake(asio::ssl::stream_base::client, [self](boost::system::error_code ec) {
      if (ec) return self->fail(ec.message());
      // The websocket layer keeps its own time-outs from here.
      beast::get_lowest_layer(*self->ws_).expires_never();
      const std::string host =
          self->address_.port == "443" ? self->address_.host : self->address_.host + ":" + self->address_.port;
      self->ws_->async_handshake(self->response_, host, self->address_.target, [self](boost::system::error_code ec2) {
        if (ec2) return self->fail(ec2.message());
        self->opened_ = true;
        self->owner_.opened(self->generation_);
        self->read();
      });
    });
  }

  void read() {
    auto self = shared_from_this();
    ws_->async_read(buffer_, [self](boost::system::error_code ec, std::size_t) {
      if (ec == websocket::error::closed) {
        const int code = static_cast<int>(self->ws_->reason().code);
        return self->owner_.closed(self->generation_, code == 0 ? 1000 : code, true);
      }
      if (ec) return self->fail(ec.message());
      if (self->ws_->got_text()) self->owner_.received(beast::buffers_to_string(self->buffer_.data()));
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void fail(const std::string& why) {
    if (closing_) return;
    DaemonTrace::remote(platform::format("Websocket channel error: %@ for user %@ for profile %@", why,
                                         owner_.host_.account, owner_.host_.profile));
    // A connection that broke without a close frame ends abnormally (RFC 6455's 1006).
    owner_.closed(generation_, opened_ ? 1006 : 0, opened_);
  }

  WebSocketChannel& owner_;
  asio::io_context& io_;
  const std::uint64_t generation_;
  ConsoleSocketTls::Address address_;
  asio::ssl::context tls_{asio::ssl::context::tls_client};
  std::string pinnedDer_;
  std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws_;
  tcp::resolver resolver_{io_};
  beast::flat_buffer buffer_;
  websocket::response_type response_;
  bool opened_ = false, closing_ = false;
};

WebSocketChannel::WebSocketChannel(std::string webSockUrl, Host host)
    : webSockUrl_(std::move(webSockUrl)),
      host_(std::move(host)),
      clock_(host_.clock ? host_.clock : platform::Clock::real()),
      websocketProcessingQueue_(platform::DispatchQueue::serial("websocketProcessingQueue")),
      loop_(std::make_shared<Loop>()),
      random_(std::random_device{}()) {
  // The thread keeps its loop: a channel let go on that thread leaves it to end there.
  loop_->thread = std::thread([loop = loop_] { loop->io.run(); });
}

WebSocketChannel::~WebSocketChannel() {
  isDisconnectedFromApp_ = true;
  {
    std::lock_guard lock(wakeMutex_);
    if (wakeup_) clock_->cancel(*wakeup_);
  }
  if (loop_->thread.get_id() == std::this_thread::get_id()) {
    // The last holder let go inside one of this channel's own callbacks: nothing of it runs after this one.
    if (link_) link_->close();
    link_.reset();
    loop_->io.stop();
    loop_->thread.detach();
    return;
  }
  asio::post(loop_->io, [this] {
    if (link_) link_->close();
    link_.reset();
  });
  loop_->work.reset();
  // A close handshake the console never answers is not waited for.
  asio::post(loop_->io, [loop = loop_.get()] { loop->io.stop(); });
  loop_->thread.join();
}

void WebSocketChannel::connect() {
  isDisconnectedFromApp_ = false;
  asio::post(loop_->io, [this] { open(); });
}

void WebSocketChannel::open() {
  if (isDisconnectedFromApp_) return;
  DaemonTrace::remote(platform::format("Websocket channel Connect. \t\t\t User: %@ Profile: %@ Parent:%@",
                                       host_.account, host_.profile, ""));
  if (link_) link_->close();
  connected_ = false;
  link_ = std::make_shared<Link>(*this, loop_->io, ++generation_);
  link_->start(webSockUrl_, host_.headers ? host_.headers() : Headers());
}

void WebSocketChannel::opened(std::uint64_t generation) {
  if (generation != generation_ || isDisconnectedFromApp_) return;
  // A host that lets the channel go from its callback leaves it until this call ends; a channel already
  // going hears nothing more.
  const auto keep = weak_from_this().lock();
  if (!keep) return;
  connected_ = true;
  openedAt_ = clock_->now();
  if (host_.connected) host_.connected();
}

void WebSocketChannel::clearWebsocketConnection() {
  DaemonTrace::remote(platform::format("Websocket disconnected for  User: %@ Profile: %@", host_.account, host_.profile));
  isDisconnectedFromApp_ = true;
  {
    std::lock_guard lock(wakeMutex_);
    if (wakeup_) clock_->cancel(*wakeup_);
    wakeup_.reset();
  }
  asio::post(loop_->io, [this] {
    ++generation_;  // the closing link's callbacks are no longer heard
    if (link_) link_->close();
    link_.reset();
    connected_ = false;
  });
}

void WebSocketChannel::received(const std::string& text) {
  DaemonTrace::remote(platform::format("Websocket channel  Recieved string:%@ User: %@ Profile: %@ ",
                                       ConsoleSocketTls::cutForTrace(text), host_.account, host_.profile));
  if (isIgnoredMessage(text)) return;
  std::weak_ptr<WebSocketChannel> weak = weak_from_this();
  websocketProcessingQueue_->async([weak, text] {
    if (auto self = weak.lock()) self->parseWebsocketResponse(text);
  });
}

bool WebSocketChannel::isIgnoredMessage(const std::string& text) {
  if (text.empty()) return true;
  for (const char* word : {"list", "connected", "closed", "heartbeat"})
    if (text.find(word) != std::string::npos) return true;
  return false;
}

void WebSocketChannel::parseWebsocketResponse(const std::string& message) {
  DaemonTrace::remote(platform::format("Websocket message not acted on: %@ User: %@ Profile: %@",
                                       ConsoleSocketTls::cutForTrace(message), host_.account, host_.profile));
}

void WebSocketChannel::pushDataForChannel(const std::string&, const std::optional<std::string>&) {}

void WebSocketChannel::closed(std::uint64_t generation, int code, bool wasOpen) {
  if (generation != generation_ || isDisconnectedFromApp_) return;
  const auto keep = weak_from_this().lock();
  if (!keep) return;
  connected_ = false;
  link_.reset();
  DaemonTrace::remote(platform::format("(Memory calls connection) websocket is disconnected : %@ for user %@ for profile %@",
                                       std::to_string(code), host_.account, host_.profile));
  if (host_.disconnected) host_.disconnected(code);
  if (wasOpen && openedAt_ && clock_->now() - *openedAt_ >= kSteadyConnection) failures_ = 0;
  openedAt_.reset();
  const bool renewed = code == 4009 && host_.renewToken && host_.renewToken();
  if (isDisconnectedFromApp_ || (host_.mayReconnect && !host_.mayReconnect())) return;
  DaemonTrace::remote(platform::format("Reconnecting websocket for user %@ for profile %@", host_.account, host_.profile));
  if (renewed) {
    open();
    return;
  }
  scheduleReconnect(backoffFor(++failures_, random_));
}

void WebSocketChannel::scheduleReconnect(std::chrono::milliseconds delay) {
  std::lock_guard lock(wakeMutex_);
  if (wakeup_) clock_->cancel(*wakeup_);
  const std::uint64_t generation = generation_;
  // The loop outlives the wake-up; a wake-up after the channel went finds the loop stopped.
  wakeup_ = clock_->callAt(clock_->now() + delay, [loop = loop_, this, generation] {
    asio::post(loop->io, [this, generation] {
      if (generation == generation_) open();
    });
  });
}

std::chrono::milliseconds WebSocketChannel::backoffFor(int failures, std::mt19937& random) {
  std::chrono::milliseconds step = kFirstBackoff;
  for (int i = 1; i < failures && step < kLongestBackoff; ++i) step *= 2;
  step = std::min<std::chrono::milliseconds>(step, kLongestBackoff);
  std::uniform_int_distribution<long long> jitter(step.count() * 3 / 4, step.count());
  return std::chrono::milliseconds(jitter(random));
}

}  // namespace velmor::daemon
