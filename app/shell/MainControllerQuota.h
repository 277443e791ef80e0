// The main controller's quota: the quota state and requests of the signed-in account over the tab list's
// quota area, the sizes the sign-in hands over, the account's plan files and the record-database request
// file. It answers both what the quota state and what the quota area ask of the application. Made with
// make_shared (the quota state holds it weakly). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/quota/QuotaBarHost.h"
#include "app/quota/QuotaRequests.h"
#include "app/quota/QuotaState.h"
#include "app/quota/QuotaStateHost.h"
#include "app/shell/AccountRecord.h"
#include "app/shell/QuotaDisplay.h"
#include "common/apphelpers/RecordDatabaseRequests.h"
#include "platform/Clock.h"

namespace velmor::app {

class QuotaBar;

class MainControllerQuota : public QuotaDisplay,
                            public QuotaStateHost,
                            public QuotaBarHost,
                            public std::enable_shared_from_this<MainControllerQuota> {
 public:
  struct Hooks {
    std::function<const AccountRecord&()> account;
    // The sign-in's account details (the account's kind).
    std::function<platform::PlistDict()> accountDetails;
    // The tab list's quota area; null before the window is made.
    std::function<QuotaBar*()> bar;
    std::function<bool()> settingsRowSelected;
    std::function<bool()> closeEnableAllPopup;
    std::function<int(const std::string&, const std::vector<std::string>&)> ask;
    // Set when questions go elsewhere than the alert panel (tests): the storage-full warning goes there too.
    std::function<int(const std::string&, const std::vector<std::string>&)> askWithoutPanel;
    // A file id's path for the signed-in account, "" when unknown.
    std::function<std::string(int)> filePath;
    std::function<void(const std::string&)> trace;
    std::function<void(const std::string&)> openURL;
    // Sends a message to the daemon; the profile it speaks for.
    std::function<void(const nlohmann::json&)> sendToDaemon;
    std::function<std::string()> profileName;
  };
  // The quota script, token and storage-utility settings; from the settings and the resource when empty.
  using Requests = QuotaRequests::Options;

  MainControllerQuota(Hooks hooks, std::optional<Requests> requests, std::shared_ptr<RecordDatabaseRequests> queue,
                      std::shared_ptr<platform::Clock> clock);
  ~MainControllerQuota() override;

  QuotaState* state() const { return state_.get(); }
  QuotaRequests* requests() const { return requests_.get(); }

  // QuotaDisplay
  void setQuotaLabel(const std::string& text) override;
  void setQuotaBar(double percent) override;
  void updateQuotaDetails(const platform::PlistDict& sizes) override;
  void updateQuotaDetailsForRsync(const platform::PlistDict& sizes) override;
  void startQuotaDisplay(bool storageService) override;
  void stopQuotaDisplay() override;
  // A backup ended: a storage-service account's figures are asked again, so the area follows what the
  // backup stored (an older account's come from its record database after the backup).
  void refreshAfterBackup();

  // QuotaStateHost
  void setQuotaPercentage(int percent) override;
  void setQuotaSpinnerVisible(bool visible) override;
  void setLDBDownloadingFromServer(bool downloading) override;
  void startRsyncQuotaRequest() override;
  void openURL(const std::string& url) override { hooks_.openURL(url); }
  void storeQuotaFigures(const QuotaCache::Figures& figures) override;
  bool showQuotaExceededAlert() override;
  void upgrade() override;
  bool isStorageServiceAccount() const override { return hooks_.account().isZTS; }
  std::string accountWebServer() const override;
  std::string accountWebServiceHost() const override { return requestOptions_.olderApplicationHost; }
  bool isServiceHost(const std::string& host) const override;
  void drawUtilityFigures(const std::string& totalBytes, const std::string& usedBytes) override;
  void setUpgradeButtonEnabled(bool enabled, const std::string& toolTip) override;
  std::optional<double> recordDatabaseUsedBytes(const std::optional<std::string>& subaccountPath) override;
  std::string planText() const override;
  std::string accountTypeText() const override;

  // QuotaBarHost
  void calQuota(const std::string& commandType) override;
  void CGIQUotaCall() override;
  void updateQuotaDetails(const QuotaCache::Figures& figures) override;
  std::optional<QuotaCache::Figures> cachedQuotaDetails() const override;
  void displayQuotaExceedMessage() override;
  QuotaAccountKind quotaAccountKind() const override;
  bool settingsRowSelected() const override { return hooks_.settingsRowSelected(); }
  bool closeEnableAllPopup() override { return hooks_.closeEnableAllPopup(); }
  bool isJobInProgress() const override;
  bool isLDBOperationInProgress() const override;
  void setLDBDetail(bool value, const std::string& key) override;
  void notifyDaemonOfRecalculation() override;
  int ask(const std::string& message, const std::vector<std::string>& buttons) override {
    return hooks_.ask(message, buttons);
  }

 private:
  // The state and requests of the signed-in account, made again when another account signs in.
  void ensureAccount();
  QuotaRequests::Account requestAccount() const;
  static QuotaCache::Figures figuresOf(const platform::PlistDict& sizes);

  Hooks hooks_;
  Requests requestOptions_;
  std::shared_ptr<RecordDatabaseRequests> queue_;
  std::shared_ptr<platform::Clock> clock_;
  std::string accountName_;
  std::unique_ptr<QuotaState> state_;
  std::unique_ptr<QuotaRequests> requests_;
};

}  // namespace velmor::app
