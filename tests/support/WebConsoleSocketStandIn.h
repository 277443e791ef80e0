// The web console's secure WebSocket endpoints as tests see them, beside the HTTPS console stand-in whose
// clock judges the tokens: a Boost.Beast server on 127.0.0.1 with the HttpsStandIn's test CA.
// "/ws/ztsnotifydb/<seg>/[prop/]" is the record database: it checks "client" and "st" (closing 4009 for a
// refused token), reads one request, may first send a "timeout" message or other messages, answers from a
// table store ("userinformation", "settings", "scheduler", "backupset", "logs", "config", "all"; reads may be
// scripted) and closes 1000; in silent mode it answers nothing and never closes. "/ws/ztsnotify/..." is the
// notification endpoint: it records every connection's upgrade headers and messages; the test sends texts
// and closes a connection with a code. A connection there without "client" is an adoption push: its one
// message is recorded and answered, then closed 1000 (or with a scripted failure code). Messages are Base64 of
// compact JSON both ways. The server runs on one thread of its own; every method is thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

class WebConsoleStandIn;

class WebConsoleSocketStandIn {
 public:
  // Requires: the console outlives this object.
  explicit WebConsoleSocketStandIn(const WebConsoleStandIn& console);
  ~WebConsoleSocketStandIn();
  WebConsoleSocketStandIn(const WebConsoleSocketStandIn&) = delete;
  WebConsoleSocketStandIn& operator=(const WebConsoleSocketStandIn&) = delete;

  int port() const { return port_; }
  // "wss://127.0.0.1:<port>" followed by the path.
  std::string url(const std::string& path) const;

  // The database endpoint's manner.
  struct DatabaseManner {
    std::vector<std::string> before;          // texts sent as given ahead of the answer
    std::optional<std::string> timeout;       // a "timeout" message with this content first
    bool answerAfterPing = false;             // the answer waits for the client's first ping
    bool silent = false;                      // no answer, no close
    bool answer = true;                       // false: closes 1000 without answering
  };
  void setDatabaseManner(DatabaseManner manner);
  // The next `times` database requests are refused with 4009, whatever their token.
  void refuseNext(int times = 1);
  // A read of the table answers this object (the whole message) instead of the stored rows.
  void setReadAnswer(const std::string& table, const nlohmann::json& answer);
  // The rows written to a table, oldest first, each with the identity of its request.
  std::vector<nlohmann::json> rows(const std::string& table) const;

  struct Connection {
    int id = 0;
    std::string target;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::vector<nlohmann::json> messages;             // decoded; a text that is no Base64 JSON as a string
    std::vector<std::string> pings;                   // ping payloads
    bool tokenAccepted = false;
    bool open = false;
    int closeCode = 0;  // the close this endpoint sent
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
  };
  std::vector<Connection> databaseConnections() const;
  std::vector<Connection> notifyConnections() const;

  // On the notification endpoint: a text frame (sent as given) or a close with this code.
  void sendText(int connection, const std::string& text);
  void close(int connection, int code);
  // The next `times` adoption pushes are closed with this code and no answer.
  void failAdoptions(int times, int code = 1011);

  // Waits until the condition holds of the endpoint's state, at most `limit`; the condition is checked after
  // every change. Returns whether it held.
  bool waitUntil(const std::function<bool(const WebConsoleSocketStandIn&)>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  class Server;
  class Session;
  friend class Session;

  const WebConsoleStandIn& console_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  DatabaseManner manner_;
  int refusals_ = 0;
  int adoptionFailures_ = 0, adoptionFailureCode_ = 1011;
  std::map<std::string, nlohmann::json> readAnswers_;
  std::map<std::string, std::vector<nlohmann::json>> rows_;
  std::vector<Connection> database_, notify_;
  int nextId_ = 1;
  int port_ = 0;
  std::unique_ptr<Server> server_;  // last: its thread ends before the state above goes
};

}  // namespace testsupport
