#include "daemon/legacy/ZTSRestoreRun.h"

#include <unistd.h>

#include "daemon/engine/EngineCommandLine.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/ServerListingLines.h"
#include "daemon/legacy/ZTSCompletion.h"
#include "daemon/legacy/ZTSListWriter.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "daemon/legacy/LegacyLocalSearch.h"
#include "daemon/legacy/LegacyRemoteSearch.h"
#include "daemon/legacy/LegacyRestoreLists.h"
#include "common/apphelpers/StoredVersionName.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/SearchData.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "common/logging/UtilitySecretFiles.h"
#include "platform/Format.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <future>
#include <mutex>

namespace velmor::daemon {

bool ZTSRestoreRun::isListablePath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    // A trailing "/" names a folder, which is no file of a list either.
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

namespace {

// One folder search (of the service or of the drive's index), waited for on the run thread. It answers the
// remote search's questions about the restore with the manager's device and trash choice.
class SearchWait : public LegacyRemoteSearchDelegate, public LegacyLocalSearchDelegate {
 public:
  SearchWait(std::string deviceId, bool fromTrash, std::string mpcName, std::optional<std::int64_t> folderVersion,
             std::optional<std::string> snapshotEndDate = std::nullopt)
      : deviceId_(std::move(deviceId)),
        fromTrash_(fromTrash),
        mpcName_(std::move(mpcName)),
        folderVersion_(folderVersion),
        snapshotEndDate_(std::move(snapshotEndDate)) {}

  void searchDidReceiveData(const std::vector<RestoreSearchEntry>& files, LegacyRemoteSearch&) override {
    if (!folderVersion_) return take(files);
    std::vector<RestoreSearchEntry> named = files;
    for (auto& entry : named)
      if (const auto name = entry.find("FileName"); name != entry.end()) name->second = versioned(entry, name->second);
    take(named);
  }
  // A hit of the drive's index is named by where the local backup stored it: machine, folder and stored name.
  void searchDidReceiveData(const std::vector<RestoreSearchEntry>& files, LegacyLocalSearch&) override {
    std::vector<RestoreSearchEntry> named;
    for (const auto& file : files) {
      std::string name = ZTSRestoreRun::localStoredName(file, mpcName_);
      if (name.empty()) continue;
      RestoreSearchEntry entry = file;
      entry["FileName"] = folderVersion_ ? versioned(file, name) : name;
      named.push_back(std::move(entry));
    }
    take(named);
  }
  void searchDidFinishSuccessfully(LegacyRemoteSearch&) override { end(std::nullopt); }
  void searchDidFinishSuccessfully(LegacyLocalSearch&) override { end(std::nullopt); }
  void searchDidFailWithError(const std::string& error, LegacyRemoteSearch&) override { end(error); }
  void searchDidFailWithError(const std::string& error, LegacyLocalSearch&) override { end(error); }
  void searchDidCancel(LegacyRemoteSearch&) override { end(std::nullopt); }
  void searchDidCancel(LegacyLocalSearch&) override { end(std::nullopt); }
  std::string deviceId() override { return deviceId_; }
  bool isDedupTrashRestore() override { return fromTrash_; }
  bool isSnapShot() override { return snapshotEndDate_.has_value(); }
  std::string snapShotEndDate() override { return snapshotEndDate_.value_or(""); }

  // Waits for the end (or the cancel); the error of a failed search.
  std::optional<std::string> wait(const std::atomic<bool>& cancelled) {
    std::unique_lock lock(mutex_);
    while (!ended_ && !cancelled.load()) changed_.wait_for(lock, std::chrono::milliseconds(50));
    return error_;
  }
  std::vector<LegacyRestoreLists::Hit> hits() {
    std::lock_guard lock(mutex_);
    return hits_;
  }

 private:
  void take(const std::vector<RestoreSearchEntry>& files) {
    std::lock_guard lock(mutex_);
    LegacyRestoreLists::appendHits(files, hits_);
  }
  void end(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    error_ = std::move(error);
    changed_.notify_all();
  }
  std::string versioned(const RestoreSearchEntry& hit, const std::string& name) const {
    const auto version = hit.find("VersionInfo");
    if (version == hit.end()) return name;
    return ZTSRestoreRun::folderVersionName(name, std::strtoll(version->second.c_str(), nullptr, 10), *folderVersion_);
  }
  const std::string deviceId_;
  const bool fromTrash_;
  const std::string mpcName_;
  const std::optional<std::int64_t> folderVersion_;
  const std::optional<std::string> snapshotEndDate_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::optional<std::string> error_;
  std::vector<LegacyRestoreLists::Hit> hits_;
};

}  // namespace

std::string ZTSRestoreRun::folderVersionName(const std::string& name, std::int64_t hitVersion, std::int64_t chosen) {
  const std::int64_t steps = hitVersion - chosen;
  if (steps < 1 || steps > 29) return name;
  return StoredVersionName::nameForVersion(name, steps).value_or(name);
}

std::string ZTSRestoreRun::localStoredName(const RestoreSearchEntry& hit, const std::string& mpcName) {
  const auto part = [&hit](const char* key) {
    const auto found = hit.find(key);
    return found == hit.end() ? std::string() : found->second;
  };
  if (part("encFilename").empty()) return {};
  // The parts join with one "/" each; a ".." among them makes a name no list takes.
  std::string name;
  // A backup to the machine's folder itself names no machine: the row is that folder's.
  const std::string mpc = part("mpcName").empty() ? mpcName : part("mpcName");
  for (const auto& component : {mpc, part("folderID"), part("encFilename")}) {
    const auto first = component.find_first_not_of('/');
    if (first == std::string::npos) continue;
    std::string trimmed = component.substr(first);
    while (trimmed.ends_with('/')) trimmed.pop_back();
    name += "/" + trimmed;
  }
  return name;
}

std::optional<std::string> ZTSRestoreRun::accountFailureOf(const std::string& error) {
  std::string lower = error;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (error.find("account has been blocked") != std::string::npos) return "Account has been blocked";
  if (lower.find("invalid device id") != std::string::npos ||
      lower.find("failed to get the device information") != std::string::npos)
    return "Invalid device id";
  if (error.find("encryption verification failed") != std::string::npos) return "encryption verification failed";
  if (error.find("password mismatch") != std::string::npos) return "password mismatch";
  if (error.find("unauthorized user") != std::string::npos)
    return "Unable to continue the restore operation. Reason : Unexpected error. ";
  if (lower.find("connection timed out") != std::string::npos) return std::string(kUnableToConnect);
  return std::nullopt;
}

bool ZTSRestoreRun::takePath(const std::string& path, std::vector<std::string>& paths) {
  if (!isListablePath(path)) {
    m_.tellDelegate([&](LegacyEngineManagerDelegate& d) {
      d.operationDidReceiveErrors(platform::format("[Skipped] File: %@ Description: The name cannot be restored.", path),
                                  path);
    });
    return false;
  }
  paths.push_back(path);
  return true;
}

bool ZTSRestoreRun::searchFolder(const std::string& folder, std::vector<std::string>& paths, std::string& error) {
  auto wait = std::make_shared<SearchWait>(m_.restoreDeviceId_, m_.restoreFromTrash_, m_.localMpcName_,
                                           m_.isFolderVersionRestore_ ? std::optional<std::int64_t>(m_.folderVersion_)
                                                                      : std::nullopt,
                                           m_.snapshotEndDate_);
  std::shared_ptr<LegacyRemoteSearch> remote;
  std::shared_ptr<LegacyLocalSearch> local;
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.setIsSearchRunning(true); });
  if (m_.isLocalRestore_) {
    // The drive's index of what the local backups put there.
    local = std::make_shared<LegacyLocalSearch>();
    local->setDelegate(wait);
    local->setUserName(m_.user_.UserName());
    local->setProfile(m_.profile_);
    local->setDestinationDrive(m_.localDrive_);
    local->setIsDedupServer(m_.isDedupServer_);
    local->setMIsLocalSearch(true);
    local->setOpType(LegacyLocalSearch::kInsideFolder);
    local->setIsFolderVersionRestore(m_.isFolderVersionRestore_);
    local->setFolderVersion(m_.folderVersion_);
    local->setPathRoot(folder);
    local->setSearchKey("");
    local->startLocalSearch();
  } else {
    remote = std::make_shared<LegacyRemoteSearch>(nullptr, m_.clock_);
    remote->setDelegate(wait);
    remote->setUser(m_.user_, true);
    remote->setProfile(m_.profile_);
    remote->setExecutorPath(m_.executor_);
    if (m_.proxy_) remote->setProxyDetails(*m_.proxy_);
    remote->setIsDedupServer(m_.isDedupServer_);
    remote->setIsFolderVersionRestore(m_.isFolderVersionRestore_);
    remote->setFolderVersion(m_.folderVersion_);
    remote->setPathRoot(folder);
    remote->setSearchKey("/");
    // A refusal comes through the delegate.
    remote->startSearch();
  }
  const auto failed = wait->wait(m_.cancelled_);
  if (m_.cancelled_.load()) {
    if (remote) remote->cancelSearch();
    if (local) local->cancelSearch();
  }
  if (local) local->closeFileSearchDBQuery();
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.setIsSearchRunning(false); });
  std::size_t taken = 0;
  const std::string parent = folder.substr(0, folder.find_last_of('/') + 1);
  for (const auto& [name, size] : wait->hits()) {
    if (name.ends_with('/')) continue;
    // A drive's names go whole, as the local restore's files do; the service's below the folder's parent.
    if (local) {
      if (!takePath(name, paths)) continue;
    } else {
      if (!name.starts_with(folder + "/") || !takePath(name, paths)) continue;
      paths.back() = name.substr(parent.size());
    }
    ++taken;
    std::lock_guard lock(m_.counters_);
    m_.totalBytes_ += static_cast<std::int64_t>(size);
    ++m_.totalFiles_;
  }
  if (failed) {
    error = *failed;
    return false;
  }
  if (taken == 0 && !m_.isFolderVersionRestore_) {
    m_.tellDelegate([&](LegacyEngineManagerDelegate& d) {
      d.operationDidReceiveErrors(platform::format("Empty Folder encountered: %@", folder), std::nullopt);
    });
  }
  return true;
}

bool ZTSRestoreRun::searchGroup(const LegacyFileGroup& group, std::vector<std::string>& paths, std::string& error) {
  auto wait = std::make_shared<SearchWait>(m_.restoreDeviceId_, m_.restoreFromTrash_, m_.localMpcName_, std::nullopt);
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.setIsSearchRunning(true); });
  auto local = std::make_shared<LegacyLocalSearch>();
  local->setDelegate(wait);
  local->setUserName(m_.user_.UserName());
  local->setProfile(m_.profile_);
  local->setDestinationDrive(m_.localDrive_);
  local->setIsDedupServer(m_.isDedupServer_);
  local->setMIsLocalSearch(true);
  local->setOpType(LegacyLocalSearch::kOnePath);
  local->setPathRoot(group.parent);
  local->setSearchKey("");
  local->startSearchForFiles(group.parent, group.names);
  const auto failed = wait->wait(m_.cancelled_);
  if (m_.cancelled_.load()) local->cancelSearch();
  local->closeFileSearchDBQuery();
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.setIsSearchRunning(false); });
  std::size_t found = 0;
  for (const auto& [name, size] : wait->hits()) {
    ++found;
    if (!takePath(name, paths)) continue;
    std::lock_guard lock(m_.counters_);
    m_.totalBytes_ += static_cast<std::int64_t>(size);
    ++m_.totalFiles_;
  }
  if (failed) {
    error = *failed;
    return false;
  }
  // The index names no file by its stored copy alone, so the missing ones are told by their number.
  if (found < group.names.size() && !m_.cancelled_.load())
    m_.tellDelegate([&](LegacyEngineManagerDelegate& d) {
      d.operationDidReceiveErrors(platform::format("[Skipped] Folder: %@ Description: %d of its files are not on the drive.",
                                                   group.parent, static_cast<int>(group.names.size() - found)),
                                  std::nullopt);
    });
  return true;
}

void ZTSRestoreRun::writeRestoreSetToOperationFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> lists[2];
  const auto write = [this](std::vector<std::string>& list, int engine) {
    if (list.empty()) return;
    m_.writer_->writeBackupSetList(list, m_.writer_->takeListNumber(false), engine, false);
    list.clear();
  };
  const std::size_t limit = static_cast<std::size_t>(ZTSOperationManager::kOnlineListLimit);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (m_.cancelled_.load()) return;
    auto& list = lists[i % 2];
    list.push_back(paths[i]);
    if (list.size() >= limit) write(list, static_cast<int>(i % 2) + 1);
  }
  write(lists[0], 1);
  write(lists[1], 2);
}

void ZTSRestoreRun::ExecuteRestore() {
  EngineTrace::interactive("In ExecuteRestore", false);
  m_.listLimit_.store(m_.isLocalRestore_ ? ZTSOperationManager::kLocalListLimit : ZTSOperationManager::kOnlineListLimit);
  if (m_.isLocalRestore_ && m_.isWifiDevice_ && !m_.isVelmorWifiDevice_) {
    EngineTrace::interactive("Will not start Engine Two for Local restore", false);
    m_.shouldStartEngineTwo_.store(false);
  }
  m_.startRSyncOperation();
  m_.running_.store(true);
  {
    std::string error;
    m_.secrets_ = std::make_unique<UtilitySecretFiles>(m_.workFolder(), m_.owner());
    const auto password = m_.secrets_->write("password", m_.user_.EncodedPwd(), error);
    const auto key = password ? m_.secrets_->write("key", m_.user_.EncodedPvtKey(), error) : std::nullopt;
    if (!key) return m_.completion_->failRun("The restore cannot start: " + error);
    m_.passwordFile_ = *password;
    m_.keyFile_ = *key;
  }
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.operationDidStart(); });

  std::vector<std::string> paths;
  std::vector<std::string> folders;
  // The lists of single files open with the no-parent marker; those of a folder with the folder's parent.
  const std::string marker(EngineCommandLine::kNoCommonRootMarker);
  for (const auto& entry : entries_) {
    if (entry.isFolder) {
      folders.push_back(entry.path);
      continue;
    }
    if (!takePath(entry.path, paths)) continue;
    std::lock_guard lock(m_.counters_);
    m_.totalBytes_ += static_cast<std::int64_t>(entry.size);
    ++m_.totalFiles_;
  }
  const auto writeLists = [this](const std::string& root, const std::vector<std::string>& list) {
    m_.writer_->setRestoreRootLine(root);
    writeRestoreSetToOperationFiles(list);
  };
  bool took = !paths.empty();
  if (took) writeLists(marker, paths);
  // A local restore's files: each parent folder's group is looked up in the drive's index in turn.
  // The stored copies found wait until both engines' lists can be filled, as a folder's files do.
  std::vector<std::string> waiting;
  const std::size_t fill = 2 * static_cast<std::size_t>(ZTSOperationManager::kOnlineListLimit);
  for (const auto& group : groups_) {
    if (m_.cancelled_.load()) break;
    std::string error;
    const bool searched = searchGroup(group, waiting, error);
    // A drive that cannot be read fails every later lookup too.
    if (!searched) return m_.completion_->failRun(accountFailureOf(error).value_or(error));
    if (waiting.size() >= fill) {
      took = true;
      writeLists(marker, waiting);
      waiting.clear();
    }
  }
  if (!waiting.empty() && !m_.cancelled_.load()) {
    took = true;
    writeLists(marker, waiting);
  }
  // One folder search after another, never two at once.
  std::vector<std::string> failedFolders;
  for (const auto& folder : folders) {
    if (m_.cancelled_.load()) break;
    std::string error;
    std::vector<std::string> found;
    const bool searched = searchFolder(folder, found, error);
    if (!found.empty()) {
      took = true;
      writeLists(m_.isLocalRestore_ ? marker : folder.substr(0, folder.find_last_of('/') + 1), found);
    }
    if (searched) continue;
    if (const auto failure = accountFailureOf(error)) return m_.completion_->failRun(*failure);
    failedFolders.push_back(folder);
  }
  if (m_.cancelled_.load()) {
    m_.listsComplete_.store(true);
    if (!m_.engine1Started_.load() && !m_.engine2Started_.load()) m_.completion_->cancelRun();
    else m_.postToMain([this] { m_.completion_->endIfIdle(); });
    return;
  }
  if (!took && !failedFolders.empty()) {
    std::string names;
    for (const auto& folder : failedFolders) names += (names.empty() ? "" : ", ") + folder;
    return m_.completion_->failRun(std::string(kFoldersNotSearched) + names);
  }
  if (!took) return m_.completion_->failRun(std::string(kNoFiles));
  if (!failedFolders.empty()) {
    // A folder whose search failed may not be restored in full: the run says so and cannot end as a success.
    std::string names;
    for (const auto& folder : failedFolders) {
      names += (names.empty() ? "" : ", ") + folder;
      m_.tellDelegate([&](LegacyEngineManagerDelegate& d) {
        d.operationDidReceiveErrors(
            platform::format("[Skipped] Folder: %@ Description: Its search failed, so its files may not "
                             "all be restored.",
                             folder),
            folder);
      });
    }
    std::lock_guard lock(m_.counters_);
    if (m_.errorText_.empty()) m_.errorText_ = std::string(kFoldersNotSearched) + names;
  }
  m_.enumerationDone_.store(true);
  m_.listsComplete_.store(true);
  if (m_.listsWritten(false) == 0) return m_.completion_->failRun(std::string(kNoList));
  std::int64_t bytes;
  {
    std::lock_guard lock(m_.counters_);
    bytes = m_.totalBytes_;
  }
  m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.operationDidFinishFileListGeneration(bytes); });
  m_.postToMain([this] { m_.completion_->endIfIdle(); });
}

std::vector<std::string> ZTSRestoreRun::remoteListingArguments(const std::string& passwordFile,
                                                               const std::string& keyFile) const {
  std::string user = m_.user_.UserName();
  std::transform(user.begin(), user.end(), user.begin(), [](unsigned char c) { return std::tolower(c); });
  std::vector<std::string> arguments{"--search", "--encode", "--case", "--timeout=200", m_.user_.Port()};
  // No proxy: no option at all.
  const std::string proxy = m_.proxy_ ? m_.proxy_->proxyArgument() : std::string();
  if (!proxy.empty() && proxy != "--proxy=") arguments.push_back(proxy);
  arguments.insert(arguments.end(), {"--pvt-key=" + keyFile, "--password-file=" + passwordFile,
                                     user + "@" + m_.user_.ZTSServerIP() + "::home/Lib6/"});
  return arguments;
}

std::map<std::string, std::string> ZTSRestoreRun::remoteRestoreEnumeratorAtPathZTS(std::optional<std::string>& error) {
  error.reset();
  const auto contains = [](const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
  };
  const auto fail = [&](const std::string& text) {
    EngineTrace::interactive(platform::format("Error in remoteRestoreEnumeratorAtPath: %@", text), true);
    if (contains(text, "account is under maintenance")) {
      std::lock_guard lock(m_.counters_);
      m_.errors_.maintenance = true;
    }
    error = text;
    return std::map<std::string, std::string>{};
  };
  // Values that would change what the utility is asked are never passed on.
  const auto unsafe = [](const std::string& value) {
    return value.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos;
  };
  if (!isValidAccountName(m_.user_.UserName()) || m_.user_.ZTSServerIP().empty() || unsafe(m_.user_.ZTSServerIP()) ||
      unsafe(m_.user_.Port()))
    return fail("The account cannot be listed.");
  // The secrets reach the utility as files of the profile's user, never as argument text.
  UtilitySecretFiles secrets(m_.workFolder(), m_.owner());
  std::string why;
  const auto passwordFile = secrets.write("password", m_.user_.EncodedPwd(), why);
  const auto keyFile = passwordFile ? secrets.write("key", m_.user_.EncodedPvtKey(), why) : std::nullopt;
  if (!keyFile) return fail("The listing cannot run: " + why);
  const bool asProfile = ::geteuid() == 0 && !m_.profile_.name.empty() && m_.profile_.uid != 0;

  std::string output;
  for (int run = 1;; ++run) {
    VDCommandExcecuter runner;
    runner.setCommandString(m_.executor_);
    runner.setCommandArguments(remoteListingArguments(*passwordFile, *keyFile));
    if (m_.proxy_)
      runner.setEnvironment(asProfile ? m_.proxy_->proxyEnvironmentFor(m_.profile_.name) : m_.proxy_->proxyEnvironment());
    if (asProfile) runner.setUser(m_.profile_.name);
    std::optional<std::string> errorText;
    pid_t pid = 0;
    const auto result = runner.excecute(errorText, pid);
    // A utility that never ran lists nothing: that is no empty store.
    if (!result) return fail(errorText.value_or("The storage utility could not be started."));
    const std::string text = errorText.value_or("");
    if (contains(text, "account is under maintenance")) return fail(text);
    if (contains(text, "failed to retrieve the information. try later")) {
      if (run >= 3) {
        EngineTrace::interactive("Failed to retrieve the information.", true);
        return fail(text);
      }
      waitOnRunClock(*m_.clock_, std::chrono::seconds(120));
      continue;
    }
    // Other error text leaves the listing as it came.
    output = *result;
    break;
  }

  return serverListingSizes(output, m_.sourceFolder_, m_.performRelative_);
}

}  // namespace velmor::daemon
