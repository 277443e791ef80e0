#include "daemon/legacy/LegacySizeCalculation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/foundation/PathExclusionRules.h"
#include "common/foundation/VDSizeCalculator.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/managers/VelmorOperationFileExcludeController.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace legacy_size_detail {

// The profile user's identity for the calling thread while it lives; the caller's own when that user is
// root or unknown, or the process may not switch.
class ProfileIdentity {
 public:
  explicit ProfileIdentity(const std::string& profile) {
    if (::geteuid() != 0 || profile.empty()) return;
    const auto user = platform::FileIdentity::User::forName(profile);
    if (!user) {
      refused_ = true;
      return;
    }
    if (user->uid == 0) return;
    identity_.emplace(*user);
    refused_ = !identity_->ok();
  }
  bool refused() const { return refused_; }

 private:
  std::optional<platform::FileIdentity> identity_;
  bool refused_ = false;
};

}  // namespace legacy_size_detail

using legacy_size_detail::ProfileIdentity;

LegacySizeCalculation::LegacySizeCalculation(std::string profile, std::string account, std::function<bool()> running,
                                             std::shared_ptr<platform::DispatchQueue> queue, Volumes volumes)
    : profile_(std::move(profile)),
      account_(std::move(account)),
      running_(running ? std::move(running) : [] { return true; }),
      queue_(queue ? std::move(queue) : platform::DispatchQueue::serial("legacy.sizes")),
      volumes_(std::move(volumes)) {
  if (!volumes_.isVolume)
    volumes_.isVolume = [](const std::string& path) {
      // The start-up volume is "/"; the others are mounted below the volumes root.
      if (path == "/") return true;
      const platform::VolumeMonitor monitor;
      return platform::Paths::isInside(path, platform::Paths::volumesRoot()) && monitor.isMountPoint(path);
    };
  if (!volumes_.space) volumes_.space = [](const std::string& path) { return platform::VolumeMonitor::space(path); };
}

std::uint64_t LegacySizeCalculation::measure(const std::string& path) const {
  struct stat st {};
  if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  if (!running_()) return 0;
  VDSizeCalculator calculator{std::weak_ptr<DKSizeCalculationDelegate>()};
  calculator.setExcludeController(std::make_shared<PathExclusionRules>());
  const VDSizeCalculator::SizeResult result = calculator.sizeOfFolder(path);
  return result.size > 0 ? static_cast<std::uint64_t>(result.size) : 0;
}

std::uint64_t LegacySizeCalculation::calculateSizeOfFile(const std::string& path) const {
  if (volumes_.isVolume(path)) {
    const auto space = volumes_.space(path);
    if (!space || space->freeBytes > space->totalBytes) return 0;
    std::uint64_t used = space->usedBytes();
    if (path == "/") {
      // What the exclusions hold is never more than the volume uses: the size stays at 0 or above.
      const std::uint64_t excluded = totalSizeOfDefaultExclusion() + totalSizeOfUserExclusion();
      used = excluded >= used ? 0 : used - excluded;
    }
    return used;
  }
  const ProfileIdentity identity(profile_);
  if (identity.refused()) return 0;
  return measure(path);
}

std::uint64_t LegacySizeCalculation::exclusionTotal(bool userExclusions) const {
  const ProfileIdentity identity(profile_);
  if (identity.refused()) return 0;
  // The account's exclusions in the profile's own preferences, read as the profile's user.
  VelmorOperationFileExcludeController rules;
  rules.setUserName(account_);
  rules.setProfileName(profile_);
  rules.initializeExcludeDictionary();
  std::uint64_t total = 0;
  // Only absolute paths: standardizing another key would make a "~" someone's home.
  for (const auto& [path, selected] : userExclusions ? rules.mUserDict() : rules.mDefaultDict())
    if (selected.boolValue(false) && path.starts_with('/')) total += measure(platform::Paths::standardize(path));
  return total;
}

std::uint64_t LegacySizeCalculation::totalSizeOfDefaultExclusion() const { return exclusionTotal(false); }

std::uint64_t LegacySizeCalculation::totalSizeOfUserExclusion() const { return exclusionTotal(true); }

void LegacySizeCalculation::setBackupSet(std::vector<std::string> items) {
  std::lock_guard lock(mutex_);
  backupSet_ = std::move(items);
  table_.clear();
  for (const std::string& item : backupSet_) table_[item] = kSizeCalculation;
  total_ = 0;
}

void LegacySizeCalculation::didCalculateSize(std::uint64_t size, const std::string& folder) {
  if (folder.empty()) return;
  {
    std::lock_guard lock(mutex_);
    table_[folder] = size;
  }
  recomputeTotal();
  DKBackupProgressLogger::progressLogger().logDaemonTrace("didCalculateSize completed for local backup", true);
}

void LegacySizeCalculation::sizeCalculationDidFailForFolder(const std::string& folder, std::function<void()> done) {
  ++pendingFolders_;
  queue_->async([this, folder, done = std::move(done)] {
    if (running_()) {
      const std::uint64_t size = calculateSizeOfFile(folder);
      {
        std::lock_guard lock(mutex_);
        if (!folder.empty()) table_[folder] = size;
      }
      calculateTotalBackupSize();
    }
    --pendingFolders_;
    if (done) done();
  });
}

void LegacySizeCalculation::calculateTotalBackupSize() {
  if (running_()) recomputeTotal();
}

void LegacySizeCalculation::recomputeTotal() {
  // Summed from the table each time: a size reported twice counts once.
  std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  for (const std::string& item : backupSet_)
    if (const auto it = table_.find(item); it != table_.end() && it->second != kSizeCalculation) total += it->second;
  total_ = total;
}

std::uint64_t LegacySizeCalculation::totalBackupSize() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::optional<std::uint64_t> LegacySizeCalculation::sizeOf(const std::string& item) const {
  std::lock_guard lock(mutex_);
  const auto it = table_.find(item);
  if (it == table_.end()) return std::nullopt;
  return it->second;
}

std::int64_t LegacySizeCalculation::suspendTime() const { return std::max<std::int64_t>(0, pendingFolders_.load()); }

}  // namespace velmor::daemon
