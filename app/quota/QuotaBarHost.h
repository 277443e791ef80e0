// What the quota area asks of the application: the quota requests, the account's kind, the record
// database's state, the questions and the caches. The main controller implements it. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/quota/QuotaBarLabels.h"
#include "common/foundation/QuotaCache.h"

namespace velmor::app {

class QuotaBarHost {
 public:
  virtual ~QuotaBarHost() = default;
  // A storage-utility quota request ("FromFile" or "").
  virtual void calQuota(const std::string& /*commandType*/) {}
  // The login script's quota request, unless one runs.
  virtual void CGIQUotaCall() {}
  // Keeps the figures (MB) in the account's quota cache.
  virtual void updateQuotaDetails(const QuotaCache::Figures& /*figures*/) {}
  // The account's quota cache; nullopt when it is missing.
  virtual std::optional<QuotaCache::Figures> cachedQuotaDetails() const { return std::nullopt; }
  virtual void displayQuotaExceedMessage() {}
  virtual void upgrade() {}
  virtual QuotaAccountKind quotaAccountKind() const { return {}; }
  // The Settings row of the tab list is chosen.
  virtual bool settingsRowSelected() const { return false; }
  // Closes the "Enable all scheduled jobs" pop-up; true when it was open.
  virtual bool closeEnableAllPopup() { return false; }
  // A backup or a deletion runs, or the record database says an operation on it runs.
  virtual bool isJobInProgress() const { return false; }
  virtual bool isLDBOperationInProgress() const { return false; }
  virtual void setLDBDetail(bool /*value*/, const std::string& /*key*/) {}
  // Queues the account's quota recalculation for the daemon.
  virtual void notifyDaemonOfRecalculation() {}
  // A modal question with the given button titles (the first the default); 1 for the first button.
  virtual int ask(const std::string& /*message*/, const std::vector<std::string>& /*buttons*/) { return 0; }
};

}  // namespace velmor::app
