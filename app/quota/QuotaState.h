// The figures behind the tab list's quota label and bar: the account's quota cache, the record database's
// listing state, the replies of the rsync quota script and of the upgrade-token request, the hourly retry
// of a failed quota request and the once-per-run quota-exceeded warning. Percentages are 0 for a total of 0
// or less; the upgrade page opens only over https on a configured service host, its token percent-encoded.
// Only from the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/apphelpers/RecordDatabaseRequests.h"
#include "common/foundation/QuotaCache.h"
#include "app/quota/QuotaStateHost.h"
#include "platform/Clock.h"

namespace velmor::app {

class QuotaState {
 public:
  using Figures = QuotaCache::Figures;
  static constexpr std::chrono::seconds kRetryAfter{3600};
  static constexpr std::chrono::seconds kRedrawInterval{30};

  struct Paths {
    std::string quotaCache;        // the account's quota cache
    std::string ldbDetails;        // the record database's details file
  };
  // The host is held weakly; requests queue the account for the daemon's record-database poll.
  QuotaState(Paths paths, std::weak_ptr<QuotaStateHost> host, std::shared_ptr<RecordDatabaseRequests> requests,
             std::shared_ptr<platform::Clock> clock);
  ~QuotaState();

  // The cache's figures, or those sent last while the daemon's cache does not hold them yet.
  Figures getQuotaDetails() const;
  // The figures when the cache (or what was sent last) holds any; nullopt otherwise.
  std::optional<Figures> cachedFigures() const;
  // The cache is root's: the figures go to the daemon, which stores them (nothing for a total of 0 or less,
  // so a failed reply never overwrites good figures).
  void updateQuotaDetails(const Figures& figures) const;
  // Keeps a cached used value that is not 0, with the given total.
  void updateQuotaDetailsForRsync(const Figures& figures) const;
  // Redraws the label and bar (nothing during a job; "Recalculating Quota..." while the record database is
  // still being listed).
  void updateQuotaOfRsyncAcc(const std::optional<Figures>& figures);
  void loadQuotaDetails();
  void recalculateQuota();
  // The redraw of an older account's figures every 30 seconds from now on (replacing an earlier timer);
  // stopRedrawTimer ends it.
  void startRedrawTimer();
  void stopRedrawTimer();
  // After a backup: the record database's bytes in use become the cached used value and are drawn.
  void updateQuotaAfterBackupUsingLDB();
  // Draws the figures (the cache's when none), as the storage utility's answer for a storage-service
  // account; nothing for a total of 0.
  void updateQuotaUIWithInfo(const std::optional<Figures>& figures);
  void hideUpgradeButton();
  void displayUpgradeButton();

  std::optional<bool> ldbDetailForKey(const std::string& key) const;
  // Only when the details file exists (the daemon makes it).
  void setLDBDetail(bool value, const std::string& key) const;

  void setBackupOrDeleteInProgress(bool value) { isJobInProgress_ = value; }
  bool isJobInProgress() const { return isJobInProgress_; }
  void setshouldDisplayQuotaMessageOnce(bool value) { shouldDisplayQuotaMessageOnce_ = value; }

  // The replies of the two requests, and the quota request's failure.
  void rsyncQuotaReply(std::string_view text);
  void rsyncQuotaFailed();
  void upgradeTokenReply(std::string_view text) const;

  void displayQuotaExceedMessage();
  bool isPeronalUser() const;
  bool isBusinessUser() const;

  static int barPercentage(double usedMB, double totalMB);
  // The localized "%@ of %@ used" with both sizes.
  static std::string usedLabel(const Figures& figures);
  // https://host + path + "?token=" + the token percent-encoded; nullopt for a host that is no service host.
  std::optional<std::string> upgradeAddress(const std::string& host, std::string_view path,
                                            std::string_view token) const;

 private:
  void draw(const Figures& figures);
  void scheduleRedraw();

  Paths paths_;
  std::weak_ptr<QuotaStateHost> host_;
  std::shared_ptr<RecordDatabaseRequests> requests_;
  std::shared_ptr<platform::Clock> clock_;
  bool isJobInProgress_ = false;
  bool shouldDisplayQuotaMessageOnce_ = true;
  std::optional<platform::Clock::WakeupId> retry_;
  std::optional<platform::Clock::WakeupId> redraw_;
  // The figures sent last, in the cache's precision, until the cache holds the same.
  mutable std::optional<Figures> sent_;
  // Lets a retry that fires after the state has gone do nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmor::app
