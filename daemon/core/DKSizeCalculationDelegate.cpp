/*
 * Writes calculated folder sizes into the console user's result files and keeps the flag that
 * tells whose calculation is under way. Each result goes through storeResult; the end of a run,
 * finished or stopped, then rewrites the flag. The mutex guards only the two names: methods take
 * copies through the getters and look the files up afresh, so no file work happens under the lock.
 */
#include "daemon/core/DKSizeCalculationDelegate.h"

#include <utility>

namespace velmor::daemon {
namespace size_delegate_detail {

// Follows the user name in the flag while that user's calculation runs.
constexpr std::string_view kProgressSuffix = ".progress";

}  // namespace size_delegate_detail

DKSizeCalculationDelegate::DKSizeCalculationDelegate(AccountType accountType, ProfileLookup profileLookup)
    : accountType_(std::move(accountType)),
      profileLookup_(profileLookup ? std::move(profileLookup) : ProfileLookup([](std::string_view name) {
        return OperationProfile::forName(name);
      })) {}

std::string DKSizeCalculationDelegate::userName() const {
  std::lock_guard lock(mutex_);
  return userName_;
}

void DKSizeCalculationDelegate::setUserName(std::string_view name) {
  std::lock_guard lock(mutex_);
  userName_ = name;
}

std::string DKSizeCalculationDelegate::consoleUserName() const {
  std::lock_guard lock(mutex_);
  return consoleUserName_;
}

void DKSizeCalculationDelegate::setConsoleUserName(std::string_view name) {
  std::lock_guard lock(mutex_);
  consoleUserName_ = name;
}

std::optional<SizeResultFiles> DKSizeCalculationDelegate::files() const {
  // The getter locks and releases the mutex itself, so the lookup runs unlocked. Holding the lock
  // around this call would deadlock, as std::mutex is not recursive.
  const std::string console = consoleUserName();
  if (console.empty()) return std::nullopt;
  auto profile = profileLookup_(console);
  if (!profile) return std::nullopt;
  return SizeResultFiles(std::move(*profile));
}

void DKSizeCalculationDelegate::didCalculateSize(std::int64_t size, std::int64_t count,
                                                 const std::string& forFolder, bool backupType) {
  storeResult(size, count, forFolder, backupType);
}

void DKSizeCalculationDelegate::storeResult(std::optional<std::int64_t> size,
                                            std::optional<std::int64_t> count, const std::string& forFolder,
                                            bool local) {
  const std::string user = userName();
  // A missing size drops the result altogether, while a missing count only skips the newer file
  // below.
  if (user.empty() || !size || forFolder.empty()) return;
  const auto files = this->files();
  if (!files) return;
  const auto newPath = files->newSizeFilePath(local, user);
  const auto olderPath = local ? files->sizeListPath(true, user)
                               : files->onlineSizeListPath(user, accountType_ ? accountType_(user) : 0);

  if (count && newPath) {
    // Read, changed and written back whole, so the other folders keep their entries; a file not
    // there yet starts empty. Three files of 1200 bytes in total are stored as fileCount 3 and
    // fileSize 1200, and in the older list as the text "1200".
    platform::PlistDict sizes = files->readDictionary(*newPath).value_or(platform::PlistDict());
    sizes[forFolder] = platform::PlistDict{{"fileCount", *count}, {"fileSize", *size}};
    files->writeDictionary(*newPath, sizes);
  }
  // The older list is the application's: it is updated, never created here.
  if (olderPath) {
    if (auto older = files->readDictionary(*olderPath)) {
      (*older)[forFolder] = std::to_string(*size);
      files->writeDictionary(*olderPath, *older);
    }
  }
}

void DKSizeCalculationDelegate::didFinishSizeCalculation(bool backupType) {
  using size_delegate_detail::kProgressSuffix;
  // Comes before the early returns, so it is switched off even when no user or profile is known.
  setShouldCalculateSizeForUIDisplay(false);
  const std::string user = userName();
  const auto files = this->files();
  if (user.empty() || !files) return;
  const std::string flag = files->readFlag(backupType);
  // Only this user's running flag is touched: for user "anna", "anna.progress" passes, while
  // "anna", ".progress" and "ben.progress" leave the flag as it is.
  if (flag.size() <= kProgressSuffix.size() || !flag.ends_with(kProgressSuffix) ||
      flag.substr(0, flag.size() - kProgressSuffix.size()) != user)
    return;
  bool waiting = false;
  if (const auto path = files->sizeListPath(backupType, user)) {
    if (const auto sizes = files->readDictionary(*path)) {
      for (const auto& [folder, value] : *sizes) {
        // One folder still without a size is enough to put the bare user name back in the flag.
        if (value.stringValue() == "--") {
          waiting = true;
          break;
        }
      }
    }
  }
  files->writeFlag(backupType, waiting ? user : std::string());
}

void DKSizeCalculationDelegate::sizeCalculationDidStopForChangedSet(bool backupType) {
  using size_delegate_detail::kProgressSuffix;
  const std::string user = userName();
  const auto files = this->files();
  if (user.empty() || !files) return;
  if (files->readFlag(backupType) != user + std::string(kProgressSuffix)) return;
  // Dropping the suffix leaves the same flag as a finished run with folders still waiting.
  files->writeFlag(backupType, user);
}

bool DKSizeCalculationDelegate::checkDedupStatusFromPlist() const {
  const auto files = this->files();
  // Answers true when no profile files can be found.
  return !files || files->isDedupEnumerationOn(userName());
}

}  // namespace velmor::daemon
