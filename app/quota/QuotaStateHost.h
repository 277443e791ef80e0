// What the quota state needs of the application: the tab list's quota label, bar and spinner, the signed-in
// account, the rsync quota request, the browser and the alert panel. The main controller implements it.
// Called on the main thread.
#pragma once

#include <optional>
#include <string>

#include "common/foundation/QuotaCache.h"

namespace velmor::app {

class QuotaStateHost {
 public:
  virtual ~QuotaStateHost() = default;
  virtual void setQuotaPercentage(int /*percent*/) {}
  virtual void setQuotaLabel(const std::string& /*text*/) {}
  virtual void setQuotaSpinnerVisible(bool /*visible*/) {}
  // Tells the tab list whether the record database is still being listed from the server.
  virtual void setLDBDownloadingFromServer(bool /*downloading*/) {}
  // Starts the rsync quota request (replacing an earlier one); its reply comes to rsyncQuotaReply.
  virtual void startRsyncQuotaRequest() {}
  // Opens an address with the default browser.
  virtual void openURL(const std::string& /*url*/) {}
  // Shows the quota-exceeded warning; true when the user chose "Upgrade".
  virtual bool showQuotaExceededAlert() { return false; }
  virtual void upgrade() {}
  virtual bool isStorageServiceAccount() const { return false; }
  // The host of the upgrade page: the account's web server for a storage-service account, the account web
  // service's otherwise; and whether a host is one of the configured service hosts.
  virtual std::string accountWebServer() const { return {}; }
  virtual std::string accountWebServiceHost() const { return {}; }
  virtual bool isServiceHost(const std::string& /*host*/) const { return false; }
  // A storage-service account's figures ({"totalquota", "usedquota"}, bytes) handed to the quota area as the
  // storage utility's answer.
  virtual void drawUtilityFigures(const std::string& /*totalBytes*/, const std::string& /*usedBytes*/) {}
  // The upgrade button enabled with its tool tip, or disabled without one.
  virtual void setUpgradeButtonEnabled(bool /*enabled*/, const std::string& /*toolTip*/) {}
  // The record database's bytes in use for the account, from its folder and the sub-account path.
  virtual std::optional<double> recordDatabaseUsedBytes(const std::optional<std::string>& /*subaccountPath*/) {
    return std::nullopt;
  }
  // Has the daemon store the account's quota figures in its cache (the cache is root's).
  virtual void storeQuotaFigures(const QuotaCache::Figures& /*figures*/) {}
  // The texts of the account's plan and account-type files.
  virtual std::string planText() const { return {}; }
  virtual std::string accountTypeText() const { return {}; }
};

}  // namespace velmor::app
