// The main controller's quota requests: the storage utility's ("FromFile" or a fresh count) or the web
// service's for a private cloud, the login script's, the rsync quota script of older accounts and the
// upgrade token. The answers go to the quota area and to the quota state. The requests' account and hosts
// come from the options, read at each request. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/quota/CGIQuotaController.h"
#include "app/quota/QuotaBar.h"
#include "app/quota/QuotaScriptRequest.h"
#include "app/quota/QuotaState.h"
#include "app/quota/ZTSQuotaCalculation.h"
#include "app/remote/ZTSQuotaController.h"

namespace velmor::app {

class QuotaRequests {
 public:
  static constexpr std::chrono::seconds kRsyncQuotaTimeout{900};
  static constexpr std::chrono::seconds kTokenTimeout{20};

  struct Account {
    std::string userName;
    std::string password;
    bool storageService = false;
    bool privateCloud = false;
    // The web server of a private cloud ("address:port" or the address).
    std::string webHost;
    // The account record's web server address (older accounts' quota script) and storage web server.
    std::string webServerIP;
    std::string server1;
  };
  struct Options {
    std::function<Account()> account;
    // The login script's server ("https://host").
    std::string scriptServer;
    // The storage-service main web host, the fixed application host that replaces it, and the older
    // service's application host.
    std::string mainWebHost;
    std::string applicationHost;
    std::string olderApplicationHost;
    std::string utilityPath;
    std::string proxySettingsFile;
    std::function<bool()> proxyGate;
    std::function<void(const std::string&)> trace;
    QuotaScriptRequest::Executor executor;
  };

  QuotaRequests(Options options, QuotaBar& bar, QuotaState& state);

  // A storage-service request; the tab list's stored used figure (and, but for a private cloud, the total)
  // cleared first.
  void calQuota(const std::string& commandType);
  void CGIQUotaCall();
  void callRsyncQuotaCalcultaion();
  void upgrade();
  // "www..." or "web..." as "app...": only the leading label changes.
  static std::string applicationHostOf(const std::string& host);

 private:
  Options options_;
  QuotaBar& bar_;
  QuotaState& state_;
  std::shared_ptr<ZTSQuotaController> utility_;
  ZTSQuotaCalculation rest_;
  CGIQuotaController script_;
  QuotaScriptRequest rsync_;
  QuotaScriptRequest token_;
};

}  // namespace velmor::app
