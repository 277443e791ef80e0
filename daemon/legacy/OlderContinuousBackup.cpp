#include "daemon/legacy/OlderContinuousBackup.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleDates.h"
#include "common/foundation/VDXattrWrapper.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace {

std::string lastComponent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto next = text.find(at, start);
    parts.push_back(text.substr(start, next == std::string::npos ? std::string::npos : next - start));
    if (next == std::string::npos) return parts;
    start = next + 1;
  }
}

bool endsWith(const std::string& text, std::string_view end) { return text.ends_with(end); }

void cdpTrace(const std::string& line) { DKBackupProgressLogger::progressLogger().logScheduleTrace(line, true); }

}  // namespace

OlderContinuousBackup::WatchPlan OlderContinuousBackup::planWatch(const WatchState& previous, const std::string& account,
                                                                   std::int64_t enabled, std::int64_t frequency,
                                                                   bool backupSetEmpty, const std::string& modified) {
  if (backupSetEmpty || enabled == 0) return {WatchAction::stop, 0};
  const std::int64_t interval = intervalFor(frequency);
  if (!previous.account.empty() && previous.account == account) {
    // The same account: a new interval or a changed backup set restarts the watch, within the range only.
    const bool changed = interval != previous.interval || modified != previous.backupSetModified;
    if (changed && intervalAllowed(interval)) return {WatchAction::restart, interval};
    return {WatchAction::keep, previous.interval};
  }
  if (!intervalAllowed(interval)) {
    cdpTrace("The continuous backup of " + account + " is not watched: its interval of " + std::to_string(interval) +
             " seconds is outside 1 to 3600");
    return {WatchAction::stop, 0};
  }
  return {WatchAction::switchAccount, interval};
}

bool OlderContinuousBackup::isInside(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.empty()) return false;
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base == "/") return path.front() == '/';
  return path == base || (path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/');
}

void OlderContinuousBackup::createFileAndFolderlist(const std::vector<std::string>& backupSet) {
  rootSelected_ = std::find(backupSet.begin(), backupSet.end(), "/") != backupSet.end();
  if (!rootSelected_) return;
  files_.clear();
  folders_.clear();
  for (const std::string& path : backupSet) {
    if (path == "/") continue;
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) folders_.insert(path);
    else files_.insert(path);
  }
}

bool OlderContinuousBackup::outsideSelectedVolumes(const std::string& path) const {
  if (!rootSelected_ || !isInside(path, platform::Paths::volumesRoot()) || files_.count(path)) return false;
  // A path inside a selected folder of another volume is kept.
  return std::none_of(folders_.begin(), folders_.end(), [&](const std::string& folder) { return isInside(path, folder); });
}

bool OlderContinuousBackup::checkForVolume(const std::string& path) const { return outsideSelectedVolumes(path); }

bool OlderContinuousBackup::shouldExcludeFile(const std::string& path) const {
  const std::string name = lastComponent(path);
  if (excludeHidden_ && name.starts_with(".")) return true;
  if (!excludeHidden_ && (name.starts_with(".~") || endsWith(path, ".DS_Store") || endsWith(path, "..namedfork/rsrc")))
    return true;
  if (name.find(".sb-") != std::string::npos) return true;
  if (endsWith(path, "Icon\r")) return true;
  // No invisible flag on this system's files.
  if (endsWith(path, "Spotlight")) return true;
  return outsideSelectedVolumes(path);
}

std::optional<std::string> OlderContinuousBackup::pathOf(const Event& event) const {
  if (checkForVolume(event.path1)) {
    cdpTrace("CDP skip others volume " + std::to_string(event.type) + " " + event.path1 + " " + event.path2);
    return std::nullopt;
  }
  switch (event.type) {
    case created:
    case modified:
    case finderInfo:
    case xattr:
      if (shouldExcludeFile(event.path1) || event.path1.find("Backups.backupdb") != std::string::npos ||
          VDXattrWrapper::isTemporaryFile(event.path1, true))
        return std::nullopt;
      return event.path1;
    case renamed:
    case renamedInto: {
      if (shouldExcludeFile(event.path2)) return std::nullopt;
      // A safe save: ".name.ext.tmp.ext" renamed over "name.ext".
      const std::string oldName = lastComponent(event.path1);
      const auto oldParts = split(oldName, '.');
      const auto newParts = split(lastComponent(event.path2), '.');
      if (oldName.starts_with(".") && oldParts.size() >= 4 && oldParts[oldParts.size() - 2] == newParts.back())
        return std::nullopt;
      if (event.path2.find("Backups.backupdb") != std::string::npos) return std::nullopt;
      return event.path2;
    }
    default:
      return std::nullopt;
  }
}

void OlderContinuousBackup::eventOccured(const Event& event) {
  if (auto path = pathOf(event)) {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(*path));
  }
}

std::vector<std::string> OlderContinuousBackup::drain() {
  std::vector<std::string> taken;
  {
    std::lock_guard lock(queueMutex_);
    taken.swap(queue_);
  }
  std::unordered_set<std::string> seen;
  std::erase_if(taken, [&](const std::string& path) { return !seen.insert(path).second; });
  return taken;
}

bool OlderContinuousBackup::holdWhileJobRuns(std::vector<std::string>& collected, const std::string& spillFile) const {
  if (collected.size() < kSpillAt) return true;
  std::string text;
  {
    std::ifstream in(spillFile, std::ios::binary);
    if (in) {
      std::ostringstream old;
      old << in.rdbuf();
      text = old.str();
    }
  }
  for (const std::string& path : collected) {
    if (!text.empty()) text += "\n";
    text += path;
  }
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(spillFile).parent_path(), ignored);
  // Root's alone, and whole: the list is emptied only once the file holds it.
  if (!platform::SecureFile::writeAtomically(spillFile, text, 0600).ok()) {
    cdpTrace("The continuous backup's waiting paths could not be written; they stay for the next tick");
    return false;
  }
  collected.clear();
  return true;
}

std::vector<std::string> OlderContinuousBackup::takeSpilled(const std::string& spillFile) {
  std::vector<std::string> paths;
  struct stat st {};
  if (::lstat(spillFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return paths;
  std::ifstream in(spillFile, std::ios::binary);
  if (!in) return paths;
  for (std::string line; std::getline(in, line, '\n');)
    if (!line.empty()) paths.push_back(line);
  std::error_code ignored;
  std::filesystem::remove(spillFile, ignored);
  return paths;
}

std::vector<std::string> OlderContinuousBackup::filterBackupSetForCDP(const std::vector<std::string>& paths) {
  const std::unordered_set<std::string> given(paths.begin(), paths.end());
  std::vector<std::string> kept;
  for (const std::string& path : paths) {
    const auto slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (!parent.empty() && given.count(parent)) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (static_cast<std::uint64_t>(st.st_size) > kSizeLimit) {
      cdpTrace("The continuous backup leaves out " + path + ": it is larger than " + std::to_string(kSizeLimit) + " bytes");
      continue;
    }
    kept.push_back(path);
  }
  return kept;
}

bool OlderContinuousBackup::checkAnyScheduleJobNow(const std::string& archivePath, Time now) {
  const auto entries = ScheduleArchive::read(archivePath);
  if (!entries) return false;
  for (const auto& item : ScheduleArchive::items(*entries)) {
    if (item.status() == 1) return true;
    const auto minutes = ScheduleDates::wholeMinutes(now, item.scheduleTime());
    if (minutes >= 1 && minutes <= 4) return true;
  }
  return false;
}

namespace {

class WatchDelegate : public FSWatcherDelegate {
 public:
  explicit WatchDelegate(OlderContinuousBackup& owner) : owner_(owner) {}
  void eventOccured(const FSData& data) override { owner_.eventOccured({data.type(), data.path1(), data.path2()}); }

 private:
  OlderContinuousBackup& owner_;
};

}  // namespace

std::shared_ptr<FSWatcherDelegate> OlderContinuousBackup::watcherDelegate() { return std::make_shared<WatchDelegate>(*this); }

OlderContinuousBackup::Tick OlderContinuousBackup::startCDPBackup(Host& host, const std::string& archivePath,
                                                                  const std::string& spillFile, Time now) {
  const auto details = host.lastLoginDetails();
  const std::string account = [&] {
    if (!details) return std::string();
    const auto found = details->find("VelmorUsername");
    return found == details->end() ? std::string() : found->second.stringValue();
  }();
  if (account.empty() || !host.isStorageServiceAccount(account)) return Tick::nothing;
  for (std::string& path : drain())
    if (std::find(collected_.begin(), collected_.end(), path) == collected_.end()) collected_.push_back(std::move(path));
  if (host.jobRunning()) {
    holdWhileJobRuns(collected_, spillFile);
    return Tick::waiting;
  }
  if (checkAnyScheduleJobNow(archivePath, now)) {
    host.continuousBackupHeld();
    return Tick::held;
  }
  for (std::string& path : takeSpilled(spillFile)) collected_.push_back(std::move(path));
  if (collected_.empty()) return Tick::nothing;
  const auto selected = filterBackupSetForCDP(collected_);
  if (selected.empty()) {
    cdpTrace("NO Item in mSelectedFilePaths");
    collected_.clear();
    return Tick::nothing;
  }
  if (!host.shouldExecuteBackupForUser(account)) {
    cdpTrace("shouldExecuteBackup: NO");
    return Tick::waiting;
  }
  host.setUserData(details);
  if (host.isValidZtsUser(account)) {
    collected_.clear();
    cdpTrace("From startCDPBackup - ExecuteBackup");
    return host.executeContinuousBackup(account, selected) ? Tick::started : Tick::refused;
  }
  // The account check failed: its reason is logged; an older protocol version never ends the daemon.
  if (const auto text = host.loginCheckText()) {
    const auto holds = [&](std::string_view part) { return text->find(part) != std::string::npos; };
    std::string line;
    if (holds("account is under maintenance"))
      line = "Failed to login to '" + account + "' account. Reason: Your account is under maintenance";
    else if (holds("@ERROR: protocol version mismatch"))
      line = "You are currently using an older version of the application. Download and install the latest version "
             "from " + host.siteHost();
    else if (holds("@ERROR: account has been cancelled"))
      line = "Failed to login to '" + account + "' account. Reason: Your account has been cancelled";
    else
      line = "Failed to login to '" + account +
             "' account. Possible reason: Ensure that you do not have an intermittent internet connection.";
    cdpTrace(line);
    host.logSession(line);
    collected_.clear();
  }
  return Tick::refused;
}

}  // namespace velmor::daemon
