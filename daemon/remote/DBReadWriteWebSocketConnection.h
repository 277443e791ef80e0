// One request to the web console's record database over a secure WebSocket: one connection, one request
// message sent as soon as it opens, pings at the interval the console announces, and the last message before
// the console's close as the answer. The exchange runs on the caller's thread (its own io_context) and is
// bounded by a deadline, so a console that neither answers nor closes cannot hold the caller. TLS is always
// verified (chain, host name, and the pinned root for the service's hosts). One object serves one request.
// Not thread-safe: set up and send from one thread, which must not be the main thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/foundation/BoundedJson.h"

#include "common/foundation/ServerTimeToken.h"
#include "daemon/remote/ConsoleDatabaseConnector.h"

namespace velmor::daemon {

class DBReadWriteWebSocketConnection {
 public:
  static constexpr std::chrono::seconds kDeadline{120};
  // A console's "timeout" of s seconds gives pings every s - 2 seconds, never more often than this.
  static constexpr double kMinimumPingInterval = 3.0;
  // The largest console message taken.
  static constexpr std::size_t kMaxMessageBytes = 32 * 1024 * 1024;

  DBReadWriteWebSocketConnection() = default;

  // The request dictionary: identity keys "cname", "aname", "pname", "mid" and "content" or "operation"
  // (reads and writes), or the adoption record.
  void setContent(nlohmann::json content) { content_ = std::move(content); }
  void setDbTableName(std::string table) { dbTableName_ = std::move(table); }
  void setOperationType(ConsoleDatabaseOperation type) { operationType_ = type; }
  // For tests: a shorter bound on the whole exchange.
  void setDeadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }

  // Reads and writes: the "client" and "st" headers.
  ConsoleDatabaseReply sendSynchronousRequestWithURL(const std::string& url, const velmor::ServerTimeToken& serverTime);
  // The adoption message: the headers from "cname", "pname", "aname" and "deviceID" of headerData.
  ConsoleDatabaseReply sendSynchronousRequestWithURL(const std::string& url, const velmor::ServerTimeToken& serverTime,
                                                    const nlohmann::json& headerData);

  // The request message of the operation type (the plain JSON, before Base64); nullopt for no type.
  std::optional<nlohmann::json> requestMessage() const;
  // The heartbeat interval a console "timeout" text gives; nullopt for a text that is no positive number.
  static std::optional<double> pingIntervalForTimeout(const std::string& content);
  // A console message (Base64 of JSON): the heartbeat interval when it is a "timeout" message; nullopt for
  // any other message, one that does not decode, or JSON past kAnswerLimits.
  static std::optional<double> pingIntervalOfMessage(const std::string& text);
  // A console answer as the callers read it: its decoded JSON, or the decoded text when it is no JSON;
  // nullopt when it is no Base64 or its JSON passes kAnswerLimits.
  static std::optional<nlohmann::json> parsedAnswer(const std::string& text);
  static constexpr std::size_t kMaxDepth = 32;
  // The bounds of the JSON of a console answer, and of the JSON texts its values carry.
  static constexpr velmor::BoundedJson::Limits kAnswerLimits{.maxBytes = kMaxMessageBytes, .maxDepth = kMaxDepth};
  // The interval in force after the exchange; nullopt when the console announced none.
  std::optional<double> pingIntervalForDB() const { return pingIntervalForDB_; }

 private:
  class Exchange;

  ConsoleDatabaseReply send(const std::string& url, const velmor::ServerTimeToken& serverTime,
                            const nlohmann::json& headerData);

  nlohmann::json content_ = nlohmann::json::object();
  std::string dbTableName_;
  std::optional<ConsoleDatabaseOperation> operationType_;
  std::chrono::milliseconds deadline_ = kDeadline;
  std::optional<double> pingIntervalForDB_;
  std::string cname_, pname_;
};

// The console-database connector of the daemon: a fresh connection per call.
class WebSocketDatabaseConnector : public ConsoleDatabaseConnector {
 public:
  ConsoleDatabaseReply send(const std::string& url, const velmor::ServerTimeToken& token,
                            ConsoleDatabaseOperation operation, const std::string& table, nlohmann::json request,
                            const nlohmann::json& headers = {}) override;
};

}  // namespace velmor::daemon
