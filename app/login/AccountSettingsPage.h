// The account panel's "Account Settings": asks the account's web server for a one-time page token with the
// stored name and password and opens the account's settings page with it in the browser. The password
// goes only into the body of the https request, never into a trace or an address; the token only into
// the opened page's address and no trace. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/foundation/LoginSecrets.h"
#include "platform/DispatchTimer.h"
#include "platform/PlistValue.h"

namespace velmor::app {

class AccountSettingsPage {
 public:
  static constexpr const char* kTokenPath = "/rurodirize/desktop/getToken";
  static constexpr const char* kOlderTokenPath = "/ridodura/desktop/getToken";
  static constexpr const char* kPagePath = "/rurodirize/desktop/Auto?token=";
  static constexpr const char* kOlderPagePath = "/ridodura/desktop/Auto?token=";

  // The token request's host for a web host: a leading "www" becomes "app"; the rest of the name is kept
  // (a later "www" in it is part of another name).
  static std::string appHost(std::string host);

  struct Options {
    std::string lastLoginDetailsPath;
    std::shared_ptr<const LoginSecrets> secrets;
    std::string localUser;
    // Hosts ("host[:port]"): the service's main web host, its storage-account host, its alternative web
    // host and the account host of older accounts.
    std::string mainWebHost, storageAccountHost, alternativeWebHost, olderAccountHost;
    // The signed-in account's user-details record.
    std::function<platform::PlistDict()> userDetails;
    std::function<bool()> proxyCheck;  // DomainResponseHandler::isValidResponse when unset
    std::function<void(const std::string&)> openUrl;
    std::function<void(const std::string&)> trace;
    platform::DispatchTimer::Poster post;  // the main queue when unset
  };

  explicit AccountSettingsPage(Options options);
  ~AccountSettingsPage();

  // The panel's action; false when no request was sent.
  bool showAccountSettings();
  bool isWaiting() const { return request_ != nullptr; }

 private:
  struct Request;
  void answered(const std::optional<std::string>& body);
  std::string tokenHost(const platform::PlistDict& user, bool page) const;

  Options options_;
  std::shared_ptr<Request> request_;
  bool zts_ = false;
  platform::PlistDict user_;
};

}  // namespace velmor::app
