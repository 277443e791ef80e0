// The web console as tests see it: an HTTPS server on 127.0.0.1 (the HttpsStandIn's test CA) with the
// console's APIs "/sub", "/push", "/clear", "/websockr", "/websock" and "/cdpush" (dashboard registrations).
// Bodies are read as the console reads them ("?" stripped, key=value pairs percent-decoded, "+" kept).
// Each channel keeps a content and a sequence number: a stored record answers "file", channel content
// "data", a quiet channel "noop", an unknown one "ok"; pushes with content store it and answer "ok" (a push
// without content is a poll, answered as "sub" answers; only "ps=1" keeps it as the stored record). A token that
// does not decode to a time near the console's clock is refused ("user authentication failed"). A request in
// the REST form (fields "endpoint" and "data") gets the same answers as Base64 of their JSON. Faults can be
// scripted per API. Every request is recorded decoded. The encodings are the product's own. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/HttpsStandIn.h"

namespace testsupport {

class WebConsoleStandIn {
 public:
  // Tokens more than this far from the console's clock are refused.
  static constexpr std::int64_t kTokenWindow = 300;

  WebConsoleStandIn();

  int port() const { return server_.port(); }
  static std::string host() { return "127.0.0.1"; }

  std::int64_t consoleTime() const;
  void setConsoleTime(std::int64_t seconds);
  // The token of the console's clock, as the account service hands it out.
  std::string currentToken() const;

  // A stored record read once by "sub" ("file"), channel content ("data"; each change moves its seq), or a
  // channel with nothing to say ("noop").
  void setFile(const std::string& channel, const std::string& plainContent);
  void setData(const std::string& channel, const std::string& plainContent);
  void setNoop(const std::string& channel);

  // Browsers watching an account's computers, listed on the account's "_browsers" channel in the current
  // form. A browser's time follows the console's clock, less its age. Returns the browser id.
  std::string openBrowser(const std::string& account, const std::string& machineId, const std::string& profile);
  void ageBrowser(const std::string& bid, std::int64_t seconds);
  // The account's "_browsers" channel in the older form: a text of scrambled browser records joined by
  // "###". A "clear" of that channel empties its list, as the console clears it.
  void listBrowsersInOlderForm(const std::string& account);
  void closeBrowser(const std::string& bid);
  // A device entry ({"did", "dtime", "pname", "mid"}) listed on the account's "_browsers" channel beside
  // its browsers, as the console lists computers whose backup another one adopted.
  void addDevice(const std::string& account, const nlohmann::json& entry);

  // A browser's page command: the record is written to the browser's "_websock" channel with a new
  // sequence number, and the daemon's next "websock" post on that channel (answered "ok" with that number)
  // is returned; nullopt when none came within the wait.
  std::optional<std::string> pageCommand(const std::string& bid, const std::string& record,
                                         std::chrono::milliseconds wait = std::chrono::seconds(60));
  // The "_websock" channel of a browser ("" for an unknown one).
  std::string pageChannel(const std::string& bid) const;

  enum class Fault { ServerError, NotJson, Refuse };
  // The next `times` requests of the API fail that way.
  void failNext(const std::string& api, Fault fault, int times = 1);
  // Requests of the API wait this long before their answer (cut short when the server stops).
  void delay(const std::string& api, std::chrono::milliseconds wait);
  // While unreachable, every request (still recorded) loses its connection before its answer, as when the
  // way to the console is cut.
  void setReachable(bool reachable);

  struct Request {
    std::string api;
    std::map<std::string, std::string> fields;  // decoded
    std::string channel;                       // the decoded "cname"
    std::string content;                       // the unscrambled "content"
    bool tokenAccepted = false;
    std::multimap<std::string, std::string> headers;
  };
  std::vector<Request> requests() const;
  // The last record a push stored on the channel ("ps=1"); nullopt when none did.
  std::optional<std::string> storedRecord(const std::string& channel) const;
  int count(const std::string& api, const std::string& channel) const;

 private:
  struct Channel {
    enum class Kind { File, Data, Noop } kind = Kind::Data;
    std::string content;  // plain
    std::int64_t seq = 0;
  };
  struct Browser {
    std::string channel;  // the account's "_browsers" channel
    std::string stage;
    std::int64_t age = 0;
  };
  HttpsStandIn::Reply answer(const std::string& api, const HttpsStandIn::Recorded& recorded);

  mutable std::mutex mutex_;
  std::int64_t consoleTime_;
  std::map<std::string, Channel> channels_;
  std::map<std::string, std::string> stored_;  // the unscrambled stored record by channel
  std::map<std::string, Browser> browsers_;
  std::map<std::string, std::vector<nlohmann::json>> devices_;  // by "_browsers" channel
  std::set<std::string> olderForm_;                              // "_browsers" channels listed so
  int nextBrowser_ = 1;
  std::map<std::string, std::vector<Fault>> faults_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  bool reachable_ = true;
  std::vector<Request> requests_;
  HttpsStandIn server_;  // last: its threads end before the state above goes
};

// The account web service's remote-login page: {"token": the console's current token} for a known account
// and password, {"status": "fail"} otherwise; failures can be scripted. Its token page answers the same for
// a sub-account signing in under its parent ("uid", "pwd", "parent"). Thread-safe.
class AccountServiceStandIn {
 public:
  // With options.requireClientCertificate, a client that presents no certificate of the stand-in's CA is
  // refused at the handshake, as a service that demands the installation's certificate refuses it.
  explicit AccountServiceStandIn(const WebConsoleStandIn& console, HttpsStandIn::Options options = {});

  // "127.0.0.1:<port>", the form of the "AccountServiceHost" setting.
  std::string host() const;
  void addAccount(const std::string& account, const std::string& password);
  // The next `times` sign-ins answer 500.
  void failNext(int times = 1);

  struct SignIn {
    std::string account;
    std::string password;
    bool accepted = false;
    std::string parent;  // the token page's; "" for the remote-login page
  };
  std::vector<SignIn> signIns() const;

  // The user-groups page: "pwd" and "auth" are read as the service reads them, decrypted with the key
  // alone (the first 16 bytes dropped); a matching account and password answer {"grps": groups}.
  void setUserGroups(const std::string& key, const std::string& groups);
  struct GroupsRequest {
    std::string uname, auth, pwd;  // auth and pwd decrypted ("" when they did not decrypt)
  };
  std::vector<GroupsRequest> groupsRequests() const;

 private:
  const WebConsoleStandIn& console_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> accounts_;
  int failures_ = 0;
  std::vector<SignIn> signIns_;
  std::string groupsKey_, groups_;
  std::vector<GroupsRequest> groupsRequests_;
  HttpsStandIn server_;
};

}  // namespace testsupport
