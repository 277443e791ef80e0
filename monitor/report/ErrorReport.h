// The error report to the support service: a form (reply address, phone, ticket number, message) or a
// request of the web console, turned into one text of facts about this machine and the account and the
// tails of the ten trace and session logs, posted to the support script. The proxy gate, the public
// address lookup and the post run off the main thread; every result comes back on the main queue. Each
// report carries its own "show the result" flag, so a console request never silences the form's result.
// Secrets of the account and of the proxy never reach the text. Main thread.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http/HttpRequest.h"

namespace velmor {
class ScriptURLConnection;
}

namespace velmor::monitor {

// The form window, as the rules see it.
class ErrorReportView {
 public:
  virtual ~ErrorReportView() = default;
  virtual bool isVisible() const = 0;
  // Fills the user name, its label and the subject, empties the other fields, hides the spinner, and
  // shows the window centred and in front.
  virtual void present(const std::string& userName, const std::string& userNameLabel, const std::string& subject) = 0;
  virtual std::string userName() const = 0;
  virtual std::string email() const = 0;
  virtual std::string phone() const = 0;
  virtual std::string ticket() const = 0;
  virtual std::string message() const = 0;
  virtual void setSpinning(bool on) = 0;
  virtual void close() = 0;
};

class ErrorReport {
 public:
  // The last this many characters (UTF-16 units, as the support service counts) of each log.
  static constexpr std::size_t kLogTailCharacters = 13312;
  static constexpr const char* kReportPath = "/cgi-bin/Notify_unicode";
  static constexpr const char* kAddressPath = "/ridodura/jsp/getRemoteIP.jsp";

  // What is reported: the form's fields or the console's "userName", "email", "cno", "tno", "msg".
  struct Request {
    std::string userName, email, phone, ticket, message;
  };
  enum class Source { kForm, kConsole };

  struct Facts {
    std::string productName;  // "ApplicationFullName"
    std::string version, releaseDate;
    std::string osName, osVersion, computerName, architecture;
  };

  struct Options {
    std::string loginDetailsPath;   // "LastUserLoginDetailsFilePath", resolved
    std::string userDetailsFormat;  // "UserDetailsPath", a format of the account
    std::string proxySettingsPath;  // the shared proxy settings file
    // The ten logs in the form's order: daemon session, enumeration, interactive, backup, app interface,
    // daemon, schedule, monitor, remote, interactive session.
    std::array<std::string, 10> logs;
    std::string host;            // the support service's web host ("host" or "host:port")
    std::string supportAddress;  // "EMAIL"
    std::string userAgent;
    Facts facts;
    std::function<bool(const std::string& account)> isDedup, isZTS;
    // Whether a name is the account this monitor is signed in with (any of its sign-in names); the
    // console may only report on it.
    std::function<bool(const std::string& name)> isSignedInAccount;
    // The proxy gate; runs off the main thread.
    std::function<bool()> proxyGate;
    // The account's secrets (password, key) that must not appear in the text.
    std::function<std::vector<std::string>(const std::string& account)> secrets;
    std::function<void(const std::string& message)> alert;
    std::function<void(const std::string& line)> trace;
    std::function<void(const std::string& line)> remoteTrace;
    // Runs a block off the main thread; hands a block to the main queue.
    std::function<void(std::function<void()>)> background;
    std::function<void(std::function<void()>)> main;
  };

  ErrorReport(Options options, ErrorReportView& view);
  ~ErrorReport();

  // `showErrorReport:`: opens the form for the signed-in account; an alert without a sign-in.
  void showErrorReport();
  // `sendErrorReport:`: checks the form and starts its report.
  void sendErrorReport();
  // `sendErrorReportServer:`: the console's request, which the daemon link delivered. Refused with a trace
  // for a malformed request or another account than the signed-in one; an invalid address sends nothing.
  void sendErrorReportServer(const nlohmann::json& request);

  // The report's text and the form's body, for a request whose public address is known.
  std::string reportText(const Request& request, Source source, const std::string& publicAddress) const {
    return reportTextOf(*options_, request, source, publicAddress);
  }
  std::string postBody(const Request& request, Source source, const std::string& publicAddress) const {
    return postBodyOf(*options_, request, source, publicAddress);
  }
  // The file's last `characters` characters as UTF-8, cut at a character boundary; an invalid sequence
  // becomes U+FFFD. Empty when it is not a readable regular file.
  static std::string logTail(const std::string& path, std::size_t characters = kLogTailCharacters);
  // `getRemotePublicIPAddress`: the address the lookup reports; empty without a sign-in, on a refusing gate
  // or a failure. Blocks its thread.
  std::string lookUpPublicAddress() const { return lookUpPublicAddressOf(*options_); }

 private:
  struct Pending;
  void start(Request request, Source source);
  void finished(bool sent, bool showResult);
  // The work off the main thread reads only the options, which it shares.
  static std::string reportTextOf(const Options& o, const Request& request, Source source, const std::string& address);
  static std::string postBodyOf(const Options& o, const Request& request, Source source, const std::string& address);
  static std::string lookUpPublicAddressOf(const Options& o);
  static std::optional<std::pair<std::string, std::string>> proxyCredentials(const Options& o);
  static std::string scrub(const Options& o, std::string text, const std::string& account);

  std::shared_ptr<const Options> options_;
  ErrorReportView& view_;
  // The reports under way; each is dropped when its answer arrived.
  std::vector<std::shared_ptr<Pending>> pending_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmor::monitor
