#include "daemon/remote/DBReadWriteWebSocketConnection.h"


#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <memory>

#include "common/foundation/ConsoleProtocol.h"
#include "common/foundation/urlEncode.h"
#include "common/http/HttpContext.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/ConsoleSocketTls.h"
#include "daemon/remote/RemoteText.h"
#include "platform/Format.h"

namespace velmor::daemon {
namespace dbsocket_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

using Address = ConsoleSocketTls::Address;
std::string cutForTrace(const std::string& text) { return ConsoleSocketTls::cutForTrace(text); }

std::string encodeMessage(const Json& message) {
  return velmor::urlEncode::base64EncodeData(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace dbsocket_detail

using namespace dbsocket_detail;

// The state of one exchange, all on one io_context run by the caller's thread.
class DBReadWriteWebSocketConnection::Exchange {
 public:
  Exchange(const Address& address, std::chrono::milliseconds deadline, const std::string& table,
           const std::string& cname, const std::string& pname)
      : address_(address), deadline_(deadline), table_(table), cname_(cname), pname_(pname) {}

  // False when the TLS context could not be made as the trust rules ask.
  bool prepare(std::string& error) {
    if (auto why = ConsoleSocketTls::configure(tls_, address_.host, pinnedDer_)) {
      error = *why;
      return false;
    }
    origin_ = HttpContext::current().serviceWebSite;
    socket_.emplace(io_, tls_);
    ConsoleSocketTls::setPeerName(socket_->next_layer().native_handle(), address_.host);
    socket_->read_message_max(kMaxMessageBytes);
    return true;
  }

  ConsoleDatabaseReply run(std::vector<std::pair<std::string, std::string>> headers, std::string request) {
    headers_ = std::move(headers);
    request_ = std::move(request);
    deadlineTimer_.expires_after(deadline_);
    deadlineTimer_.async_wait([this](boost::system::error_code ec) {
      if (ec || finished_) return;
      fail("no close from the console within " + std::to_string(deadline_.count() / 1000) + " s");
    });
    resolver_.async_resolve(address_.host, address_.port,
                            [this](boost::system::error_code ec, tcp::resolver::results_type results) {
                              if (ec) return fail("cannot resolve the console: " + ec.message());
                              beast::get_lowest_layer(*socket_).async_connect(
                                  results, [this](boost::system::error_code ec2, const tcp::endpoint&) {
                                    if (ec2) return fail("cannot connect to the console: " + ec2.message());
                                    tlsHandshake();
                                  });
                            });
    io_.run();
    return reply_;
  }

  std::optional<double> pingInterval() const { return pingInterval_; }

 private:
  void tlsHandshake() {
    socket_->next_layer().async_handshake(asio::ssl::stream_base::client, [this](boost::system::error_code ec) {
      if (ec) return fail("TLS with the console failed: " + ec.message());
      upgrade();
    });
  }

  void upgrade() {
    socket_->set_option(websocket::stream_base::decorator(
        [headers = headers_, origin = origin_](websocket::request_type& req) {
          if (!origin.empty()) req.set(beast::http::field::origin, origin);
          for (const auto& [name, value] : headers) req.set(name, value);
        }));
    const std::string host = address_.port == "443" ? address_.host : address_.host + ":" + address_.port;
    socket_->async_handshake(upgradeResponse_, host, address_.target, [this](boost::system::error_code ec) {
      if (ec)
        return fail("the console refused the upgrade: " +
                    (upgradeResponse_.result_int() ? std::to_string(upgradeResponse_.result_int()) : ec.message()));
      opened_ = true;
      DaemonTrace::remote(platform::format("(DB calls)websocketDidConnect %@", table_));
      if (request_.empty()) return read();
      socket_->text(true);
      socket_->async_write(asio::buffer(request_), [this](boost::system::error_code ec2, std::size_t) {
        if (ec2 && !finished_) fail("cannot send the request: " + ec2.message());
      });
      read();
    });
  }

  void read() {
    socket_->async_read(buffer_, [this](boost::system::error_code ec, std::size_t) {
      if (ec == websocket::error::closed) {
        const auto code = static_cast<int>(socket_->reason().code);
        return finish(code == 0 ? 1000 : code, {});
      }
      if (ec) return fail("the console connection broke: " + ec.message());
      received(beast::buffers_to_string(buffer_.data()));
      buffer_.consume(buffer_.size());
      read();
    });
  }

  void received(const std::string& text) {
    // Table rows may carry session tokens (the dashboard's row does): only the size is traced.
    DaemonTrace::remote(platform::format(
        "(DBReadWriteWebSocketConnection) Recieved string %@ For channel %@  User: %@ profile:%@",
        "(" + std::to_string(text.size()) + " characters)", table_, cname_, pname_));
    if (!velmor::urlEncode::base64DecodeString(text)) {
      DaemonTrace::remote("Error parsing websock string(DB calls)");
      return;
    }
    if (const auto interval = pingIntervalOfMessage(text)) {
      pingInterval_ = *interval;
      DaemonTrace::remote(platform::format("(DBcalls) Ping interval recieved from server:%@ ", std::to_string(*interval)));
      if (!pinging_) {
        pinging_ = true;
        schedulePing();
      }
    }
    reply_.answer = text;
  }

  void schedulePing() {
    pingTimer_.expires_after(std::chrono::milliseconds(static_cast<long long>(*pingInterval_ * 1000)));
    pingTimer_.async_wait([this](boost::system::error_code ec) {
      if (ec || finished_) return;
      DaemonTrace::remote("(DB calls)Sending Ping message");
      socket_->async_ping(websocket::ping_data("heartbeatB"), [this](boost::system::error_code ec2) {
        if (!ec2 && !finished_) schedulePing();
      });
    });
  }

  void fail(const std::string& why) {
    if (finished_) return;
    reply_.answer.reset();
    // A connection that was open and broke without a close frame ends abnormally (RFC 6455's 1006).
    finish(opened_ ? 1006 : 0, why);
  }

  void finish(int code, const std::string& error) {
    if (finished_) return;
    finished_ = true;
    reply_.closeCode = code;
    reply_.error = error;
    DaemonTrace::remote(platform::format("(DB calls)websocketDidDisconnect %@", error.empty() ? std::to_string(code) : error));
    deadlineTimer_.cancel();
    pingTimer_.cancel();
    resolver_.cancel();
    boost::system::error_code ignored;
    beast::get_lowest_layer(*socket_).socket().close(ignored);
  }

  const Address address_;
  const std::chrono::milliseconds deadline_;
  const std::string table_, cname_, pname_;
  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_client};
  std::string pinnedDer_;
  std::string origin_;
  std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> socket_;
  tcp::resolver resolver_{io_};
  asio::steady_timer deadlineTimer_{io_};
  asio::steady_timer pingTimer_{io_};
  beast::flat_buffer buffer_;
  websocket::response_type upgradeResponse_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string request_;
  ConsoleDatabaseReply reply_;
  std::optional<double> pingInterval_;
  bool opened_ = false, finished_ = false, pinging_ = false;
};

std::optional<double> DBReadWriteWebSocketConnection::pingIntervalForTimeout(const std::string& content) {
  if (content.empty()) return std::nullopt;
  char* end = nullptr;
  const double seconds = std::strtod(content.c_str(), &end);
  if (end == content.c_str() || !(seconds > 0) || seconds > 86400.0 * 365) return std::nullopt;
  return std::max(seconds - 2.0, kMinimumPingInterval);
}

std::optional<Json> DBReadWriteWebSocketConnection::parsedAnswer(const std::string& text) {
  auto decoded = velmor::urlEncode::base64DecodeString(text);
  if (!decoded) return std::nullopt;
  velmor::BoundedJson::Result parsed = velmor::BoundedJson::parse(*decoded, kAnswerLimits);
  if (parsed.parsed()) return std::move(parsed.value);
  // Plain text is an answer too (the console's own words); anything past the bounds is none.
  if (parsed.outcome == velmor::BoundedJson::Outcome::NotJson || parsed.outcome == velmor::BoundedJson::Outcome::Empty)
    return Json(std::move(*decoded));
  return std::nullopt;
}

std::optional<double> DBReadWriteWebSocketConnection::pingIntervalOfMessage(const std::string& text) {
  const auto message = parsedAnswer(text);
  if (!message || !message->is_object() || remote_text::jsonText(*message, "channeltype") != "timeout") return std::nullopt;
  const auto content = message->find("content");
  if (content == message->end()) return std::nullopt;
  // The console sends the seconds as text; a number is taken as well.
  if (content->is_number()) return pingIntervalForTimeout(std::to_string(content->get<double>()));
  return pingIntervalForTimeout(remote_text::jsonText(*message, "content"));
}

std::optional<Json> DBReadWriteWebSocketConnection::requestMessage() const {
  if (!operationType_) return std::nullopt;
  auto asArray = [](const Json& value) { return value.is_array() ? value : Json::array({value}); };
  if (*operationType_ == ConsoleDatabaseOperation::Adopt)
    return Json{{"channeltype", "adopt"}, {"content", asArray(content_)}};
  Json rest = content_.is_object() ? content_ : Json::object();
  Json identity = Json::object();
  for (const char* key : {"cname", "aname", "pname", "mid"}) {
    const auto it = rest.find(key);
    identity[key] = it == rest.end() ? Json("") : *it;
    if (it != rest.end()) rest.erase(it);
  }
  Json message = {{"table", dbTableName_}};
  if (*operationType_ == ConsoleDatabaseOperation::Write) {
    message["channeltype"] = "insert";
    const auto content = rest.find("content");
    message["content"] = asArray(content != rest.end() ? *content : rest);
  } else {
    message["channeltype"] = "read";
    message["operation"] = rest.contains("operation") ? rest["operation"] : Json("");
  }
  for (auto& [key, value] : identity.items()) message[key] = value;
  return message;
}

ConsoleDatabaseReply DBReadWriteWebSocketConnection::sendSynchronousRequestWithURL(
    const std::string& url, const velmor::ServerTimeToken& serverTime) {
  return send(url, serverTime, nullptr);
}

ConsoleDatabaseReply DBReadWriteWebSocketConnection::sendSynchronousRequestWithURL(
    const std::string& url, const velmor::ServerTimeToken& serverTime, const nlohmann::json& headerData) {
  return send(url, serverTime, headerData.is_object() ? headerData : Json::object());
}

ConsoleDatabaseReply DBReadWriteWebSocketConnection::send(const std::string& url,
                                                          const velmor::ServerTimeToken& serverTime,
                                                          const nlohmann::json& headerData) {
  const bool adopt = operationType_ == ConsoleDatabaseOperation::Adopt;
  // An adoption record carries no identity: its header data does.
  cname_ = remote_text::jsonText(adopt ? headerData : content_, "cname");
  pname_ = remote_text::jsonText(adopt ? headerData : content_, "pname");
  DaemonTrace::remote(platform::format(
      "DBReadWriteWebSocketConnection Connect. \t\t\t channel: %@ User: %@ profile:%@", dbTableName_, cname_, pname_));
  ConsoleDatabaseReply reply;
  const auto address = ConsoleSocketTls::parseAddress(url);
  if (!address) {
    reply.error = "not a secure WebSocket address";
    return reply;
  }
  std::vector<std::pair<std::string, std::string>> headers;
  if (adopt) {
    // The adoption's identity comes from the header data alone.
    const std::string cname = remote_text::jsonText(headerData, "cname");
    const std::string aname = remote_text::jsonText(headerData, "aname");
    headers = {{"cname", cname},
               {"pname", remote_text::jsonText(headerData, "pname")},
               {"aname", aname},
               {"mid", remote_text::jsonText(headerData, "deviceID")},
               {"anameb64", velmor::urlEncode::base64EncodeData(aname)}};
    if (!serverTime.empty()) headers.emplace_back("st", serverTime.encoded());
    if (!aname.empty() && aname != cname) headers.emplace_back("cnameb64", velmor::urlEncode::base64EncodeData(cname));
  } else {
    headers = {{"client", std::string(velmor::console_protocol::kWebSocketClientId)}};
    if (!serverTime.empty()) headers.emplace_back("st", serverTime.encoded());
  }
  const auto message = requestMessage();
  if (adopt && message)
    DaemonTrace::remote(platform::format("Adopt Message sent :%@ ", cutForTrace(message->dump())));
  Exchange exchange(*address, deadline_, dbTableName_, cname_, pname_);
  if (!exchange.prepare(reply.error)) return reply;
  reply = exchange.run(std::move(headers), message ? encodeMessage(*message) : std::string());
  pingIntervalForDB_ = exchange.pingInterval();
  return reply;
}

ConsoleDatabaseReply WebSocketDatabaseConnector::send(const std::string& url, const velmor::ServerTimeToken& token,
                                                      ConsoleDatabaseOperation operation, const std::string& table,
                                                      nlohmann::json request, const nlohmann::json& headers) {
  DBReadWriteWebSocketConnection connection;
  connection.setContent(std::move(request));
  connection.setDbTableName(table);
  connection.setOperationType(operation);
  if (operation == ConsoleDatabaseOperation::Adopt) return connection.sendSynchronousRequestWithURL(url, token, headers);
  return connection.sendSynchronousRequestWithURL(url, token);
}

}  // namespace velmor::daemon
