// The daemon's receiver of one size calculator's results: stores each folder's size and file count in the
// console user's size files and, at the end of a run, tells the backup-set watch through the flag file
// whether folders are still waiting. Two live as long as the daemon (online and local channel). Callbacks
// come from the calculator's thread; the setters from the watch's; every member is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/DKSizeCalculationDelegate.h"
#include "daemon/core/SizeResultFiles.h"
#include "daemon/engine/OperationProfile.h"

namespace velmor::daemon {

class DKSizeCalculationDelegate : public velmor::DKSizeCalculationDelegate {
 public:
  // The account's kind (UserDS types), and the local user a console user name stands for.
  using AccountType = std::function<int(std::string_view account)>;
  using ProfileLookup = std::function<std::optional<OperationProfile>(std::string_view name)>;

  // An empty lookup means the password database.
  explicit DKSizeCalculationDelegate(AccountType accountType, ProfileLookup profileLookup = {});

  std::string userName() const;
  void setUserName(std::string_view name);
  std::string consoleUserName() const;
  void setConsoleUserName(std::string_view name);
  bool shouldCalculateSizeForUIDisplay() const { return displayRequested_.load(); }
  void setShouldCalculateSizeForUIDisplay(bool display) { displayRequested_.store(display); }
  bool mIsLocalBackup() const { return isLocal_.load(); }
  void setMIsLocalBackup(bool local) { isLocal_.store(local); }

  void sizeCalculationDidStart(bool) override {}
  void didCalculateSize(std::int64_t size, std::int64_t count, const std::string& forFolder,
                        bool backupType) override;
  void didFinishSizeCalculation(bool backupType) override;
  void Cancel() override {}
  // The flag's "<account>.progress" becomes "<account>" again, so the watch's next check measures the
  // changed set (a run cut short by a change would otherwise leave the request marked running for good).
  void sizeCalculationDidStopForChangedSet(bool backupType) override;

  // One result, where size or count may be missing: the count goes to the new size file, the size to the
  // older size list when the application keeps one.
  void storeResult(std::optional<std::int64_t> size, std::optional<std::int64_t> count,
                   const std::string& forFolder, bool local);
  // Whether the account's dedup enumeration is on.
  bool checkDedupStatusFromPlist() const;

 private:
  std::optional<SizeResultFiles> files() const;

  const AccountType accountType_;
  const ProfileLookup profileLookup_;
  mutable std::mutex mutex_;
  std::string userName_;
  std::string consoleUserName_;
  std::atomic<bool> displayRequested_{false};
  std::atomic<bool> isLocal_{false};
};

}  // namespace velmor::daemon
