// The older driver's sizes of backup-set items, measured with the profile user's rights and no shell or
// tool: a volume's used space (for "/" less what the account's selected default and user exclusions hold,
// never below 0), a folder's files as the size calculator walks them, a file's own size; whatever the user
// may not read counts 0. The set's table maps each item to its size, the not-yet-known marker left out of
// the total. A folder measured again after a failure is measured on the queue given. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/DispatchQueue.h"
#include "platform/VolumeMonitor.h"

namespace velmor::daemon {

class LegacySizeCalculation {
 public:
  // The size of an item that is not known yet.
  static constexpr std::uint64_t kSizeCalculation = 9999999999999ULL;

  // Where the volumes' facts come from; empty members read the mount table and the file systems.
  struct Volumes {
    std::function<bool(const std::string& path)> isVolume;
    std::function<std::optional<platform::VolumeSpace>(const std::string& path)> space;
  };

  // account: the account user name whose exclusions the profile's preferences hold. running answers
  // whether the job still runs (a walk does not start once it has ended).
  LegacySizeCalculation(std::string profile, std::string account, std::function<bool()> running,
                        std::shared_ptr<platform::DispatchQueue> queue = nullptr, Volumes volumes = {});

  std::uint64_t calculateSizeOfFile(const std::string& path) const;
  std::uint64_t totalSizeOfDefaultExclusion() const;
  std::uint64_t totalSizeOfUserExclusion() const;

  // The job's backup set; every item starts unknown.
  void setBackupSet(std::vector<std::string> items);
  // A size the calculator reports for a folder: stored and added to the total.
  void didCalculateSize(std::uint64_t size, const std::string& folder);
  // Measures the folder again on the queue; `done` (optional) runs there afterwards.
  void sizeCalculationDidFailForFolder(const std::string& folder, std::function<void()> done = {});
  // The total of the known sizes of the set's items.
  void calculateTotalBackupSize();
  std::uint64_t totalBackupSize() const;
  std::optional<std::uint64_t> sizeOf(const std::string& item) const;
  // Folder measurements still pending (never below 0), and whether a walk should give up.
  std::int64_t suspendTime() const;
  bool shouldBreakSizeCalculationFor(const std::string& /*path*/) const { return !running_(); }

 private:
  std::uint64_t exclusionTotal(bool userExclusions) const;
  void recomputeTotal();
  std::uint64_t measure(const std::string& path) const;

  std::string profile_;
  std::string account_;
  std::function<bool()> running_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  Volumes volumes_;
  mutable std::mutex mutex_;
  std::vector<std::string> backupSet_;
  std::map<std::string, std::uint64_t> table_;
  std::uint64_t total_ = 0;
  std::atomic<std::int64_t> pendingFolders_{0};
};

}  // namespace velmor::daemon
