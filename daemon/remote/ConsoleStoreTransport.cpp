#include "daemon/remote/ConsoleStoreTransport.h"

#include <future>
#include <utility>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/urlEncode.h"
#include "common/http/HttpContext.h"
#include "common/http/ProxySettings.h"
#include "common/http/ProxySupportURLConnection.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/DBReadWriteWebSocketConnection.h"
#include "daemon/remote/ConsoleRequest.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"

namespace velmor::daemon {
namespace store_transport_detail {

using Json = nlohmann::json;

// Answers are the console's text: traces keep a bounded start of them.
std::string cut(const std::string& text) {
  constexpr std::size_t kMax = 512;
  return text.size() <= kMax ? text : text.substr(0, kMax) + "...";
}

std::string textOf(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The host of an "https://host:port/..." URL; empty for any other form.
std::string httpsHost(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  if (url.rfind(kScheme, 0) != 0) return {};
  const std::size_t start = kScheme.size();
  const std::size_t end = url.find_first_of(":/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

velmor::HttpRequest consolePost(const std::string& url, std::string body) {
  velmor::HttpRequest request;
  request.method = "POST";
  request.url = url;
  // Reload, ignoring any cache: the request carries no cache validators and the answer is not kept.
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.setHeader("Cache-Control", "no-cache");
  request.body = std::move(body);
  request.timeout = ConsoleStoreTransport::kTimeout;
  // The console's records come as Base64 of their JSON, as large as its database messages.
  request.maxReplyBytes = DBReadWriteWebSocketConnection::kMaxMessageBytes;
  return request;
}

bool isRefusal(const Json& answer) {
  return answer.is_object() && textOf(answer, "type") == "user authentication failed";
}

// A console answer as an object or array; nullopt for anything else, and for nesting deeper than the
// database connection allows (the traces write answers out again, recursively).
std::optional<Json> parsedObject(const std::string& text) {
  auto value = velmor::BoundedJson::value(text, DBReadWriteWebSocketConnection::kAnswerLimits);
  if (!value || !(value->is_object() || value->is_array())) return std::nullopt;
  return value;
}

}  // namespace store_transport_detail

ConsoleStoreTransport::ConsoleStoreTransport(Services services) : services_(std::move(services)) {
  if (!services_.clock) services_.clock = platform::Clock::real();
  if (!services_.background)
    services_.background = [](std::function<void()> work) {
      platform::DispatchQueue::global()->async(std::move(work));
    };
}

std::string ConsoleStoreTransport::fetchURLForRestCallsWithServerIp(const std::string& serverIp,
                                                                    const std::string& operation) {
  return platform::format("https://%@:%@/%@", serverIp, std::string("443"), operation);
}

std::string ConsoleStoreTransport::fetchDataForRestCallsWithContent(const nlohmann::json& content,
                                                                    const std::string& tableName,
                                                                    const std::string& channelType,
                                                                    const std::string& operationType) {
  nlohmann::json data = nlohmann::json::object();
  data["table"] = tableName;
  data["channeltype"] = channelType;
  nlohmann::json rest = content.is_object() ? content : nlohmann::json::object();
  for (const char* key : {"cname", "aname", "pname", "mid"}) {
    const auto it = rest.find(key);
    data[key] = it != rest.end() ? *it : nlohmann::json();
    if (it != rest.end()) rest.erase(it);
  }
  nlohmann::json inner = rest.contains("content") ? rest["content"] : rest;
  data["content"] = inner.is_array() ? inner : nlohmann::json::array({inner});
  if (channelType == "read") data["operation"] = operationType;
  return velmor::DKUtility::getBase64EncodedStringFromString(
      velmor::DKUtility::getJSONstringFromObject(data));
}

velmor::HttpResult ConsoleStoreTransport::send(const velmor::HttpRequest& request) const {
  if (services_.post) return services_.post(request);
  velmor::HttpResult refused;
  if (!ConsoleRequest::isConsoleServer(store_transport_detail::httpsHost(request.url))) {
    refused.error = velmor::HttpError{velmor::HttpError::Kind::InvalidRequest, 0, 0, "not a console server"};
    return refused;
  }
  // Each attempt has its own connection; the attempts here are the only re-sends.
  velmor::ProxySupportURLConnection connection(request);
  connection.setShouldRetry(false);
  connection.setShouldHAndleServerTrust(true);
  const velmor::ProxySettings proxy =
      velmor::ProxySettings::load(velmor::HttpContext::current().proxySettingsPath);
  if (proxy.hasCredentials()) connection.setUserName(proxy.userName, proxy.password);
  return connection.sendSynchronousRequest(request);
}

void ConsoleStoreTransport::wait(std::chrono::seconds length) const {
  if (length.count() <= 0) return;
  auto reached = std::make_shared<std::promise<void>>();
  auto future = reached->get_future();
  services_.clock->callAt(services_.clock->now() + length, [reached] { reached->set_value(); });
  future.wait();
}

void ConsoleStoreTransport::after(std::chrono::seconds length, std::function<void()> work) const {
  if (length.count() <= 0) {
    services_.background(std::move(work));
    return;
  }
  Runner background = services_.background;
  services_.clock->callAt(services_.clock->now() + length,
                          [background, work = std::move(work)]() mutable { background(std::move(work)); });
}

velmor::ServerTimeToken ConsoleStoreTransport::renewed(const std::string& account, const std::string& profile,
                                                       const velmor::ServerTimeToken& old) const {
  const auto token = services_.renew ? services_.renew(account, profile) : std::nullopt;
  if (!token || token->empty()) {
    DaemonTrace::remote(platform::format("No new session token for user %@ profile %@", account, profile));
    return old;
  }
  DaemonTrace::remote(platform::format("Session token renewed for user %@ profile %@", account, profile));
  return *token;
}

std::optional<nlohmann::json> ConsoleStoreTransport::synchronousRestCallWithURL(
    const std::string& url, const std::string& httpBody, const std::string& user, const std::string& profile,
    const velmor::ServerTimeToken& serverTime, int withRetry) {
  if (withRetry > kLastRetry) return std::nullopt;
  if (withRetry != 0) wait(kRetryWait);
  const auto result = send(
      store_transport_detail::consolePost(url, platform::format("%@&st=%@", httpBody, serverTime.encoded())));
  if (!result.ok() || !result.data) {
    DaemonTrace::remote(platform::format("Retrying %ld synchronousRestCallWithURL error %@", withRetry,
                                         result.error ? result.error->description : std::string("no data")));
    return synchronousRestCallWithURL(url, httpBody, user, profile, serverTime, withRetry + 1);
  }
  const auto decoded = velmor::DKUtility::base64Decode(*result.data);
  if (!decoded) {
    DaemonTrace::remote(
        platform::format("JSON parsing failed, response received(synchronousRestCallWithURL) %@ retry %ld",
                         store_transport_detail::cut(*result.data), withRetry));
    return synchronousRestCallWithURL(url, httpBody, user, profile, serverTime, withRetry + 1);
  }
  const auto answer = store_transport_detail::parsedObject(*decoded);
  if (answer && store_transport_detail::isRefusal(*answer)) {
    DaemonTrace::remote(
        platform::format("Retrying Remote script call for user :%@ due to user authentication failed with "
                         "retry count %ld while "
                         "moniotring browsers : %@",
                         user, withRetry + 1, store_transport_detail::cut(answer->dump())));
    if (withRetry > 1) wait(kRefusedWait);
    return synchronousRestCallWithURL(url, httpBody, user, profile, renewed(user, profile, serverTime),
                                      withRetry + 1);
  }
  if (answer)
    DaemonTrace::remote(platform::format("(synchronousRestCallWithURL) Websocket Data : %@ \n retry %ld",
                                         store_transport_detail::cut(answer->dump()), withRetry));
  return answer;
}

void ConsoleStoreTransport::aSynchronousRestCallWithURL(
    const std::string& url, const std::string& httpBody, const std::string& user, const std::string& profile,
    const velmor::ServerTimeToken& serverTime, int withRetry,
    std::function<void(std::optional<nlohmann::json>)> done) {
  if (withRetry > kLastRetry) {
    if (done) done(std::nullopt);
    return;
  }
  auto attempt = [this, url, httpBody, user, profile, serverTime, withRetry, done]() {
    const auto result = send(store_transport_detail::consolePost(
        url, platform::format("%@&st=%@", httpBody, serverTime.encoded())));
    auto again = [&](const velmor::ServerTimeToken& token) {
      aSynchronousRestCallWithURL(url, httpBody, user, profile, token, withRetry + 1, done);
    };
    if (!result.ok() || !result.data) {
      DaemonTrace::remote(
          platform::format("Retrying %ld aSynchronousRestCallWithURL error %@", withRetry,
                           result.error ? result.error->description : std::string("no data")));
      return again(serverTime);
    }
    const auto decoded = velmor::DKUtility::base64Decode(*result.data);
    if (!decoded) {
      DaemonTrace::remote(
          platform::format("JSON parsing failed, response received(aSynchronousRestCallWithURL) %@ retry %ld",
                           store_transport_detail::cut(*result.data), withRetry));
      return again(serverTime);
    }
    const auto answer = store_transport_detail::parsedObject(*decoded);
    if (answer && store_transport_detail::isRefusal(*answer)) {
      DaemonTrace::remote(
          platform::format("Retrying Remote script call for user :%@ due to user authentication failed with "
                           "retry count %ld while "
                           "moniotring browsers : %@",
                           user, withRetry + 1, store_transport_detail::cut(answer->dump())));
      if (withRetry == 0) return again(renewed(user, profile, serverTime));
      // The long wait is scheduled, not slept: the handler's thread goes back at once.
      after(kRefusedWait, [this, url, httpBody, user, profile, serverTime, withRetry, done] {
        aSynchronousRestCallWithURL(url, httpBody, user, profile, renewed(user, profile, serverTime),
                                    withRetry + 1, done);
      });
      return;
    }
    if (answer)
      DaemonTrace::remote(platform::format("(aSynchronousRestCallWithURL) Websocket Data : %@ \n retry %ld",
                                           store_transport_detail::cut(answer->dump()), withRetry));
    if (done) done(answer);
  };
  after(withRetry != 0 ? kRetryWait : std::chrono::seconds(0), std::move(attempt));
}

std::optional<nlohmann::json> ConsoleStoreTransport::writeToDBwithURLIsSynchronous(
    const std::string& url, const nlohmann::json& content, const std::string& channel,
    const velmor::ServerTimeToken& token, bool isSynchronous) {
  if (isSynchronous) return writeToDBwithURLWithRetry(url, content, channel, token, 0);
  services_.background(
      [this, url, content, channel, token] { writeToDBwithURLWithRetry(url, content, channel, token, 0); });
  return std::nullopt;
}

std::optional<nlohmann::json> ConsoleStoreTransport::readFromDBwithURLIsSynchronous(
    const std::string& url, const nlohmann::json& content, const std::string& channel,
    const velmor::ServerTimeToken& token, bool isSynchronous) {
  if (isSynchronous) return readFromDBwithURLWithRetry(url, content, channel, token, 0);
  services_.background(
      [this, url, content, channel, token] { readFromDBwithURLWithRetry(url, content, channel, token, 0); });
  return std::nullopt;
}

std::optional<nlohmann::json> ConsoleStoreTransport::writeToDBwithURLWithRetry(const std::string& url,
                                                                               const nlohmann::json& content,
                                                                               const std::string& channel,
                                                                               velmor::ServerTimeToken token,
                                                                               int withRetry) {
  return databaseCall(true, url, content, channel, std::move(token), withRetry);
}

std::optional<nlohmann::json> ConsoleStoreTransport::readFromDBwithURLWithRetry(const std::string& url,
                                                                                const nlohmann::json& content,
                                                                                const std::string& channel,
                                                                                velmor::ServerTimeToken token,
                                                                                int withRetry) {
  return databaseCall(false, url, content, channel, std::move(token), withRetry);
}

std::optional<nlohmann::json> ConsoleStoreTransport::databaseCall(bool write, const std::string& url,
                                                                  const nlohmann::json& content,
                                                                  const std::string& channel,
                                                                  velmor::ServerTimeToken token,
                                                                  int withRetry) {
  if (withRetry > kLastRetry) return std::nullopt;
  if (withRetry != 0) wait(kRetryWait);
  const std::string name = write ? "writeToDBwithURL" : "readFromDBwithURL";
  const std::string cname = store_transport_detail::textOf(content, "cname");
  const std::string pname = store_transport_detail::textOf(content, "pname");
  ConsoleDatabaseReply reply;
  if (token.empty()) {
    reply.error = "no session token";
  } else if (!services_.connector) {
    reply.error = "no console-database connection";
  } else {
    reply = services_.connector->send(
        url, token, write ? ConsoleDatabaseOperation::Write : ConsoleDatabaseOperation::Read, channel,
        content);
  }
  if (!reply.answer) {
    if (reply.closeCode == 4009) {
      const std::string profile = !write && !store_transport_detail::textOf(content, "profile").empty()
                                      ? store_transport_detail::textOf(content, "profile")
                                      : pname;
      if (withRetry > (write ? 0 : 1)) wait(kRefusedWait);
      token = renewed(cname, profile, token);
    }
    DaemonTrace::remote(platform::format(
        "(%@) Websocket error : %@ \n For channel : %@ User: %@ profile:%@", name,
        reply.error.empty() ? std::to_string(reply.closeCode) : reply.error, channel, cname, pname));
    return databaseCall(write, url, content, channel, std::move(token), withRetry + 1);
  }
  const auto decoded = velmor::DKUtility::base64Decode(*reply.answer);
  if (!decoded) {
    DaemonTrace::remote(platform::format(
        write ? "JSON parsing failed, response received(%@) %@ For channel : %@ User: %@ profile:%@ retry %ld"
              : "(%@) Error parsing data %@ For channel : %@ User: %@ profile:%@ retry %ld",
        name, store_transport_detail::cut(*reply.answer), channel, cname, pname, withRetry));
    // The token stays: an answer the console garbled says nothing about the token.
    return databaseCall(write, url, content, channel, std::move(token), withRetry + 1);
  }
  auto answer = store_transport_detail::parsedObject(*decoded);
  if (answer)
    DaemonTrace::remote(
        platform::format("(%@) Websocket Data : %@ \n For channel : %@ User: %@ profile:%@ retry %ld", name,
                         store_transport_detail::cut(answer->dump()), channel, cname, pname, withRetry));
  return answer;
}

void ConsoleStoreTransport::writeToServer(const std::string& server, const std::string& port,
                                          const std::string& channel, const std::string& content,
                                          const velmor::ServerTimeToken& serverTime, int withRetry,
                                          std::function<void(bool)> done) {
  if (serverTime.empty() || withRetry > kLastRetry) {
    if (done) done(false);
    return;
  }
  auto attempt = [this, server, port, channel, content, serverTime, withRetry, done] {
    const std::string url = platform::format("https://%@:%@/%@", server, port, std::string("push"));
    const std::string body =
        platform::format("?cname=%@&content=%@&ps=1&st=%@",
                         velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channel), content,
                         serverTime.encoded());
    const auto result = send(store_transport_detail::consolePost(url, body));
    if (!result.ok() || !result.data || result.data->empty()) {
      DaemonTrace::remote(
          platform::format("Retrying %ld record push to channel %@ error %@", withRetry, channel,
                           result.error ? result.error->description : std::string("no data")));
      writeToServer(server, port, channel, content, serverTime, withRetry + 1, done);
      return;
    }
    // The answer is not looked at: a push never renews the token.
    if (done) done(true);
  };
  after(withRetry != 0 ? kRetryWait : std::chrono::seconds(0), std::move(attempt));
}

std::optional<nlohmann::json> ConsoleStoreTransport::readFromServer(const std::string& server,
                                                                    const std::string& port,
                                                                    const std::string& channel) {
  services_.background([this, server, port, channel] {
    velmor::HttpRequest request;
    request.url = platform::format("https://%@:%@/sub?cname=%@&seq=1&ps=1", server, port,
                                   velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(
                                       velmor::urlEncode::encodePerRequirement(channel)));
    request.timeout = kTimeout;
    request.maxReplyBytes = DBReadWriteWebSocketConnection::kMaxMessageBytes;
    const auto result = send(request);
    if (result.ok() && result.data) (void)store_transport_detail::parsedObject(*result.data);
  });
  return std::nullopt;
}

}  // namespace velmor::daemon
