// How the console settings store carries records to the web console: REST calls whose answers are Base64
// JSON, reads and writes of the console database, and pushes of one record to a channel. Every operation
// makes at most three attempts (retry counts 0 to 2), each after the first 2 s later; a refused token is
// renewed for the call's account and profile and the next attempt carries the new token (after 900 s once
// the console has refused it twice). Waits are waits on the clock: the synchronous forms block their caller,
// the asynchronous ones schedule the next attempt and never sleep in a handler. HTTPS only, to a console
// server only. No trace holds a token. Safe to call from any thread; requires: the object outlives its
// asynchronous calls (the store lives as long as the process).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/foundation/ServerTimeToken.h"
#include "common/http/HttpRequest.h"
#include "common/http/HttpResult.h"
#include "daemon/remote/ConsoleDatabaseConnector.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class ConsoleStoreTransport {
 public:
  using Json = nlohmann::json;
  using Post = std::function<velmor::HttpResult(const velmor::HttpRequest& request)>;
  using Renew = std::function<std::optional<velmor::ServerTimeToken>(const std::string& account,
                                                                     const std::string& profile)>;
  using Runner = std::function<void(std::function<void()> work)>;

  struct Services {
    // Empty: the real clock.
    std::shared_ptr<platform::Clock> clock;
    // One attempt of a request; empty: the proxy-aware connection, its own re-sends off, pinned, only to a
    // console server.
    Post post;
    // The console-database connection; without one every database attempt fails.
    std::shared_ptr<ConsoleDatabaseConnector> connector;
    Renew renew;
    // Where asynchronous attempts run; empty: the background global queue.
    Runner background;
  };

  static constexpr int kLastRetry = 2;
  static constexpr std::chrono::seconds kRetryWait{2};
  static constexpr std::chrono::seconds kRefusedWait{900};
  static constexpr std::chrono::milliseconds kTimeout{100000};

  explicit ConsoleStoreTransport(Services services);

  // "https://<server>:443/<operation>".
  static std::string fetchURLForRestCallsWithServerIp(const std::string& serverIp,
                                                      const std::string& operation);
  // Base64 of the compact JSON {"table", "channeltype", "cname", "aname", "pname", "mid", "content"
  // (always an array) [, "operation" for reads]}.
  static std::string fetchDataForRestCallsWithContent(const Json& content, const std::string& tableName,
                                                      const std::string& channelType,
                                                      const std::string& operationType);

  // The parsed answer (object or array) or nullopt. Blocks, waits included.
  std::optional<Json> synchronousRestCallWithURL(const std::string& url, const std::string& httpBody,
                                                 const std::string& user, const std::string& profile,
                                                 const velmor::ServerTimeToken& serverTime,
                                                 int withRetry = 0);
  // Returns at once; done (when given) receives the answer or nullopt once the attempts end.
  void aSynchronousRestCallWithURL(const std::string& url, const std::string& httpBody,
                                   const std::string& user, const std::string& profile,
                                   const velmor::ServerTimeToken& serverTime, int withRetry = 0,
                                   std::function<void(std::optional<Json>)> done = {});

  // Database forms: content holds the record and "cname", "pname" (a read may carry "profile"). With
  // isSynchronous false the call runs in the background and nullopt comes back at once.
  std::optional<Json> writeToDBwithURLIsSynchronous(const std::string& url, const Json& content,
                                                    const std::string& channel,
                                                    const velmor::ServerTimeToken& token, bool isSynchronous);
  std::optional<Json> readFromDBwithURLIsSynchronous(const std::string& url, const Json& content,
                                                     const std::string& channel,
                                                     const velmor::ServerTimeToken& token,
                                                     bool isSynchronous);
  std::optional<Json> writeToDBwithURLWithRetry(const std::string& url, const Json& content,
                                                const std::string& channel, velmor::ServerTimeToken token,
                                                int withRetry);
  std::optional<Json> readFromDBwithURLWithRetry(const std::string& url, const Json& content,
                                                 const std::string& channel, velmor::ServerTimeToken token,
                                                 int withRetry);

  // Pushes one record (text as the caller gives it) to the channel; an empty token sends nothing. done
  // (when given) learns whether the console took it, so the caller can push again later.
  void writeToServer(const std::string& server, const std::string& port, const std::string& channel,
                     const std::string& content, const velmor::ServerTimeToken& serverTime, int withRetry = 0,
                     std::function<void(bool)> done = {});
  // A channel read whose answer is dropped; always nullopt.
  std::optional<Json> readFromServer(const std::string& server, const std::string& port,
                                     const std::string& channel);

 private:
  velmor::HttpResult send(const velmor::HttpRequest& request) const;
  // Blocks the caller for the wait on the clock.
  void wait(std::chrono::seconds length) const;
  // Runs work in the background once the wait has passed.
  void after(std::chrono::seconds length, std::function<void()> work) const;
  velmor::ServerTimeToken renewed(const std::string& account, const std::string& profile,
                                  const velmor::ServerTimeToken& old) const;
  std::optional<Json> databaseCall(bool write, const std::string& url, const Json& content,
                                   const std::string& channel, velmor::ServerTimeToken token, int withRetry);

  Services services_;
};

}  // namespace velmor::daemon
