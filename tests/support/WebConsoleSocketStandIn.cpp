/*
 * Runs a TLS WebSocket server on one background thread and scripts its replies. The server accepts
 * sockets and gives each one a session, which reads the upgrade request, classifies it by path and
 * headers, records it in the owner's lists and then answers messages by kind. Sessions and their
 * streams belong to the server's thread; test calls that touch them are posted there. Recorded
 * connections, table rows and scripted behaviour are shared under the owner's mutex, which must
 * not be held when a close is started, because closing takes it again.
 */
#include "tests/support/WebConsoleSocketStandIn.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <deque>

#include "common/foundation/ConsoleProtocol.h"
#include "common/foundation/ServerTimeToken.h"
#include "common/foundation/urlEncode.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/WebConsoleStandIn.h"

namespace testsupport {
namespace socket_standin_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

std::string encode(const Json& message) { return velmor::urlEncode::base64EncodeData(message.dump()); }

// Text that is not Base64, or whose decoded bytes are not JSON, comes back unchanged as a JSON
// string, so a malformed message is still recorded. Parsing is told not to throw and yields a
// discarded value instead.
Json decode(const std::string& text) {
  const auto bytes = velmor::urlEncode::base64DecodeString(text);
  if (!bytes) return Json(text);
  Json parsed = Json::parse(*bytes, nullptr, false);
  return parsed.is_discarded() ? Json(text) : parsed;
}

std::string lower(std::string text) {
  // The cast matters because tolower() is undefined for negative char values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace socket_standin_detail

using namespace socket_standin_detail;

// A missing header and an empty one both give an empty string; hasHeader() tells them apart.
std::string WebConsoleSocketStandIn::Connection::header(const std::string& name) const {
  const auto it = headers.find(lower(name));
  return it == headers.end() ? std::string() : it->second;
}

bool WebConsoleSocketStandIn::Connection::hasHeader(const std::string& name) const {
  return headers.count(lower(name)) > 0;
}

// Owns the event loop, the listening socket and the thread that runs them. Sessions are held
// weakly: a session lives as long as one of its pending operations holds it, and its map entry
// then simply no longer locks.
class WebConsoleSocketStandIn::Server {
 public:
  explicit Server(WebConsoleSocketStandIn& owner) : owner_(owner) {
    const auto& certs = HttpsStandIn::certificates();
    tls_.use_certificate_chain_file(certs.serverCertificatePath);
    tls_.use_private_key_file(certs.serverKeyPath, asio::ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    // Port 0 lets the system pick a free port, which is read back below.
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // The first accept is queued before the thread starts, since run() returns at once when it has
    // no work.
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Server() {
    // stop() makes run() return without waiting for open connections; the join then guarantees
    // that no handler is still running when the members are destroyed.
    io_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  asio::io_context& io() { return io_; }
  std::map<int, std::weak_ptr<Session>>& sessions() { return sessions_; }  // io thread only

 private:
  void accept();

  WebConsoleSocketStandIn& owner_;
  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  tcp::acceptor acceptor_{io_};
  int port_ = 0;
  std::map<int, std::weak_ptr<Session>> sessions_;
  std::thread thread_;
};

// One connection, on the server's thread.
class WebConsoleSocketStandIn::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(WebConsoleSocketStandIn& owner, Server& server, tcp::socket socket, asio::ssl::context& tls)
      : owner_(owner), server_(server), ws_(std::move(socket), tls) {}

  // The upgrade request is read as plain HTTP after the TLS handshake, so its path and headers can
  // be judged before the WebSocket is accepted. Each handler holds a shared pointer, which keeps
  // the session alive between steps.
  void start() {
    auto self = shared_from_this();
    ws_.next_layer().async_handshake(asio::ssl::stream_base::server, [self](boost::system::error_code ec) {
      if (ec) return;
      http::async_read(self->ws_.next_layer(), self->buffer_, self->request_,
                       [self](boost::system::error_code ec2, std::size_t) {
                         if (!ec2) self->upgrade();
                       });
    });
  }

  void sendText(const std::string& text) {
    outbox_.push_back(text);
    flush();
  }
  // Only notes the code; flush() sends the close once the queued texts are out.
  void closeWith(int code) {
    closeCode_ = code;
    flush();
  }

 private:
  enum class Kind { Database, Notify, Adoption };

  // Requires the owner's mutex and a connection already recorded by upgrade(). The record is
  // looked up by id each time because push_back() on the list may move its elements.
  Connection& record() {
    auto& list = kind_ == Kind::Database ? owner_.database_ : owner_.notify_;
    for (auto& c : list)
      if (c.id == id_) return c;
    return list.back();
  }
  void changed() { owner_.changed_.notify_all(); }

  void upgrade() {
    const std::string target(request_.target());
    Connection connection;
    for (const auto& field : request_) connection.headers.emplace(lower(std::string(field.name_string())), std::string(field.value()));
    connection.target = target;
    // The slash after the name keeps the two prefixes apart. A request for another path, or one
    // that is no upgrade, returns without starting an operation, so the session ends and the
    // connection drops unrecorded.
    const bool database = target.rfind("/ws/ztsnotifydb/", 0) == 0;
    const bool notify = !database && target.rfind("/ws/ztsnotify/", 0) == 0;
    if ((!database && !notify) || !websocket::is_upgrade(request_)) return;
    kind_ = database ? Kind::Database : (connection.hasHeader("client") ? Kind::Notify : Kind::Adoption);
    // The console's clock is read before the owner's mutex is taken, so the two locks are not
    // nested here.
    const auto token = velmor::ServerTimeToken::fromEncoded(connection.header("st"));
    connection.tokenAccepted =
        !token.empty() && std::llabs(*token.seconds() - owner_.console_.consoleTime()) <= WebConsoleStandIn::kTokenWindow;
    bool refuse = false;
    {
      std::lock_guard lock(owner_.mutex_);
      id_ = connection.id = owner_.nextId_++;
      connection.open = true;
      if (kind_ == Kind::Database) {
        // After refuseNext(1) the next database connection is refused and lowers the count to 0;
        // the one after it is judged by its own headers. A connection refused for its token uses
        // up a pending refusal too.
        refuse = !connection.tokenAccepted ||
                 connection.header("client") != velmor::console_protocol::kWebSocketClientId || owner_.refusals_ > 0;
        if (owner_.refusals_ > 0) --owner_.refusals_;
        // The manner is copied here, so a later setDatabaseManner() does not affect this
        // connection.
        manner_ = owner_.manner_;
        owner_.database_.push_back(connection);
      } else {
        owner_.notify_.push_back(connection);
      }
    }
    server_.sessions()[id_] = weak_from_this();
    // The callback captures a plain pointer: a shared one stored in the session's own stream would
    // keep the session alive forever. It runs while a read is in progress, so read() must keep
    // going for pings to be noticed.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::ping) return;
      {
        std::lock_guard lock(owner_.mutex_);
        record().pings.emplace_back(payload);
      }
      changed();
      if (waitingForPing_) {
        waitingForPing_ = false;
        answerDatabase();
      }
    });
    auto self = shared_from_this();
    ws_.async_accept(request_, [self, refuse](boost::system::error_code ec) {
      if (ec) return self->closed();
      self->changed();
      // The upgrade is completed even for a refusal, because a close code can only travel over an
      // open WebSocket. No read is started, so the request of a refused client is not recorded.
      if (refuse) return self->closeWith(4009);
      self->read();
    });
  }

  void read() {
    auto self = shared_from_this();
    ws_.async_read(buffer_, [self](boost::system::error_code ec, std::size_t) {
      if (ec) return self->closed();
      const Json message = decode(beast::buffers_to_string(self->buffer_.data()));
      // Without this the next message would be appended to the current one.
      self->buffer_.consume(self->buffer_.size());
      {
        std::lock_guard lock(self->owner_.mutex_);
        self->record().messages.push_back(message);
      }
      self->changed();
      self->onMessage(message);
      self->read();
    });
  }

  // Database and adoption connections are answered once; later messages are recorded but get no
  // reply. Plain notification connections get no automatic reply.
  void onMessage(const Json& message) {
    if (answered_) return;
    if (kind_ == Kind::Adoption) {
      answered_ = true;
      int failure = 0;
      {
        std::lock_guard lock(owner_.mutex_);
        if (owner_.adoptionFailures_ > 0) {
          --owner_.adoptionFailures_;
          failure = owner_.adoptionFailureCode_;
        }
      }
      // The code was copied out under the lock, because closeWith() may take the same
      // non-recursive mutex.
      if (failure) return closeWith(failure);
      sendText(encode({{"channeltype", "adopt"}, {"content", Json::array({{{"output", "success"}}})}}));
      return closeWith(1000);
    }
    if (kind_ != Kind::Database) return;
    answered_ = true;
    // Kept because the answer may be sent later, from the ping callback.
    request_message_ = message;
    if (manner_.silent) return;
    for (const auto& early : manner_.before) sendText(early);
    if (manner_.timeout) sendText(encode({{"channeltype", "timeout"}, {"content", *manner_.timeout}}));
    // Only a ping that arrives after the request releases the answer.
    if (manner_.answerAfterPing) {
      waitingForPing_ = true;
      return;
    }
    answerDatabase();
  }

  void answerDatabase() {
    if (!manner_.answer) return closeWith(1000);
    const Json& message = request_message_;
    const std::string table = message.is_object() ? message.value("table", std::string()) : std::string();
    const std::string type = message.is_object() ? message.value("channeltype", std::string()) : std::string();
    Json answer;
    {
      std::lock_guard lock(owner_.mutex_);
      if (type == "insert") {
        // Each row is stored with its request's identity, an absent field as "". The row is kept
        // even if reads of the table are scripted.
        for (const auto& row : message.value("content", Json::array())) {
          Json stored = {{"row", row}};
          for (const char* key : {"cname", "aname", "pname", "mid"}) stored[key] = message.value(key, Json(""));
          owner_.rows_[table].push_back(stored);
        }
        answer = {{"table", table}, {"channeltype", "insert"}, {"content", Json::array({{{"output", "success"}}})}};
      } else if (const auto scripted = owner_.readAnswers_.find(table); scripted != owner_.readAnswers_.end()) {
        answer = scripted->second;
      } else {
        Json rows = Json::array();
        // A row matches when "cname", "pname" and "mid" all equal the request's; "aname" is stored
        // but not compared.
        for (const auto& stored : owner_.rows_[table])
          if (stored["cname"] == message.value("cname", Json("")) && stored["pname"] == message.value("pname", Json("")) &&
              stored["mid"] == message.value("mid", Json("")))
            rows.push_back(stored["row"]);
        if (rows.empty()) rows.push_back({{"output", "db record not found"}});
        answer = {{"table", table}, {"channeltype", "read"}, {"content", rows}};
      }
    }
    sendText(encode(answer));
    closeWith(1000);
  }

  // Sends one thing at a time, as the stream allows a single write in progress. With a text and
  // then close 1000, the text's write starts, the close finds writing_ set and returns, and the
  // write's completion calls flush() again, which finds the queue empty and closes.
  void flush() {
    if (writing_ || closing_) return;
    if (!outbox_.empty()) {
      writing_ = true;
      // The text moves to a member because the buffer must stay valid until the write completes.
      current_ = outbox_.front();
      outbox_.pop_front();
      ws_.text(true);
      auto self = shared_from_this();
      ws_.async_write(asio::buffer(current_), [self](boost::system::error_code ec, std::size_t) {
        self->writing_ = false;
        if (ec) return;
        self->flush();
      });
      return;
    }
    if (closeCode_ == 0) return;
    closing_ = true;
    {
      std::lock_guard lock(owner_.mutex_);
      record().closeCode = closeCode_;
    }
    auto self = shared_from_this();
    ws_.async_close(websocket::close_reason(static_cast<std::uint16_t>(closeCode_)),
                    [self](boost::system::error_code) { self->closed(); });
  }

  // May run twice, from a failed read and from the finished close; the second run changes nothing.
  // Id 0 means that no record exists yet.
  void closed() {
    if (id_ == 0) return;
    {
      std::lock_guard lock(owner_.mutex_);
      record().open = false;
    }
    changed();
  }

  WebConsoleSocketStandIn& owner_;
  Server& server_;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  Kind kind_ = Kind::Notify;
  int id_ = 0;
  DatabaseManner manner_;
  Json request_message_;
  bool answered_ = false, waitingForPing_ = false, writing_ = false, closing_ = false;
  std::deque<std::string> outbox_;
  std::string current_;
  // 0 means that no close has been asked for.
  int closeCode_ = 0;
};

void WebConsoleSocketStandIn::Server::accept() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    std::make_shared<Session>(owner_, *this, std::move(socket), tls_)->start();
    accept();
  });
}

// Building the server starts its thread, so the state its handlers use must already exist; server_
// is declared last for that reason too.
WebConsoleSocketStandIn::WebConsoleSocketStandIn(const WebConsoleStandIn& console)
    : console_(console), server_(std::make_unique<Server>(*this)) {
  port_ = server_->port();
}

WebConsoleSocketStandIn::~WebConsoleSocketStandIn() { server_.reset(); }

std::string WebConsoleSocketStandIn::url(const std::string& path) const {
  return "wss://127.0.0.1:" + std::to_string(port_) + path;
}

void WebConsoleSocketStandIn::setDatabaseManner(DatabaseManner manner) {
  std::lock_guard lock(mutex_);
  manner_ = std::move(manner);
}

void WebConsoleSocketStandIn::refuseNext(int times) {
  std::lock_guard lock(mutex_);
  // Replaces the remaining count instead of adding to it.
  refusals_ = times;
}

void WebConsoleSocketStandIn::setReadAnswer(const std::string& table, const nlohmann::json& answer) {
  std::lock_guard lock(mutex_);
  readAnswers_[table] = answer;
}

std::vector<nlohmann::json> WebConsoleSocketStandIn::rows(const std::string& table) const {
  std::lock_guard lock(mutex_);
  const auto it = rows_.find(table);
  return it == rows_.end() ? std::vector<nlohmann::json>() : it->second;
}

std::vector<WebConsoleSocketStandIn::Connection> WebConsoleSocketStandIn::databaseConnections() const {
  std::lock_guard lock(mutex_);
  return database_;
}

std::vector<WebConsoleSocketStandIn::Connection> WebConsoleSocketStandIn::notifyConnections() const {
  std::lock_guard lock(mutex_);
  return notify_;
}

// Returns before anything is sent. An id that is unknown or whose session has ended is ignored.
void WebConsoleSocketStandIn::sendText(int connection, const std::string& text) {
  asio::post(server_->io(), [this, connection, text] {
    if (auto session = server_->sessions()[connection].lock()) session->sendText(text);
  });
}

void WebConsoleSocketStandIn::close(int connection, int code) {
  asio::post(server_->io(), [this, connection, code] {
    if (auto session = server_->sessions()[connection].lock()) session->closeWith(code);
  });
}

void WebConsoleSocketStandIn::failAdoptions(int times, int code) {
  std::lock_guard lock(mutex_);
  adoptionFailures_ = times;
  adoptionFailureCode_ = code;
}

// The condition runs without the mutex, because the getters it calls lock it. A change signalled
// between the check and the wait could be missed, so each wait lasts at most 50 ms before the next
// check. At the limit the condition is checked one last time.
bool WebConsoleSocketStandIn::waitUntil(const std::function<bool(const WebConsoleSocketStandIn&)>& condition,
                                        std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition(*this)) return true;
    std::unique_lock lock(mutex_);
    if (changed_.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= end) {
      lock.unlock();
      return condition(*this);
    }
  }
}

}  // namespace testsupport
