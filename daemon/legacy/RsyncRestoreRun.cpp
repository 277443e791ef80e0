#include "daemon/legacy/RsyncRestoreRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/DKUtilityListings.h"
#include "common/foundation/SearchData.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "common/http/ProxyController.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/RsyncBackupRun.h"
#include "daemon/legacy/RsyncCompletion.h"
#include "daemon/legacy/RsyncEngineStarter.h"
#include "daemon/legacy/RsyncOperationManager.h"
#include "daemon/legacy/ServerListingLines.h"
#include "platform/FileIdentity.h"
#include "platform/Format.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace {

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The server folder of a selected file, with its snapshot label in front; "/" for the top.
std::string folderOf(const std::string& serverPath) {
  const auto [label, inner] = DKUtility::parentFolderAndFilePath(serverPath);
  std::string folder = parentOf(inner.value_or("/"));
  if (!label.empty()) folder = "/" + label + (folder == "/" ? "" : folder);
  return folder.empty() ? "/" : folder;
}

bool containsText(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

RsyncRestoreRun::RsyncRestoreRun(RsyncOperationManager& manager)
    : m_(manager), queue_(platform::DispatchQueue::serial("velmor.legacy.rsync.restore")) {}

RsyncRestoreRun::~RsyncRestoreRun() {
  stop();
  // The listings' last callbacks come on the queue: none may reach a run that is gone. The run may be let
  // go from one of those callbacks itself, when the queue is already ours.
  if (queue_->isCurrent())
    controllers_.clear();
  else
    queue_->sync([this] { controllers_.clear(); });
}

void RsyncRestoreRun::stop() {
  std::vector<std::shared_ptr<RSyncSearchController>> controllers;
  {
    std::lock_guard lock(lock_);
    controllers = controllers_;
  }
  for (const auto& c : controllers) c->cancelSearch();
}

std::vector<std::string> RsyncRestoreRun::takeSelected() {
  std::lock_guard lock(lock_);
  std::vector<std::string> taken;
  taken.swap(selected_);
  return taken;
}

void RsyncRestoreRun::ExecuteRestore() {
  EngineTrace::interactive("In ExecuteRestore", true);
  m_.cleanExecutables();
  if (!m_.shouldEnableSSL()) {
    EngineTrace::interactive("The secure tunnel is switched off (SKeyL); rsync runs only through it", true);
    return m_.completion_->failRun(std::string(RsyncOperationManager::kTunnelRequired));
  }
  if (!m_.launchStunnel()) return m_.completion_->failRun(std::string(VelmorSSLTunnel::kTunnelFailedError));
  m_.enumerationDone_.store(true);
  m_.startRSyncOperation();
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.operationDidStart(); });

  bool anyItem = false;
  std::vector<std::shared_ptr<RSyncSearchController>> started;
  for (const auto& item : items_) {
    if (m_.cancelled_.load()) break;
    if ((item.type == "Folder" || item.type == "File") &&
        !RSyncSearchController::isDeliverableName(item.name)) {
      // A name that would leave its folder or break a list's line is never listed; the restore says so.
      anyItem = true;
      refuseItem(item.name);
      continue;
    }
    if (item.type == "Folder") {
      anyItem = true;
      const std::string first = item.name.substr(item.name.starts_with('/') ? 1 : 0);
      m_.tellDelegate(
          [&](LegacyEngineManagerDelegate& d) { d.addToRestoreSet(first.substr(0, first.find('/'))); });
      const auto [label, inner] = DKUtility::parentFolderAndFilePath(item.name);
      const std::string path = inner.value_or("");
      auto listing = std::make_shared<RSyncSearchController>(queue_, m_.clock_);
      listing->setUser(m_.user_);
      listing->setProfile(m_.profile_);
      listing->setExecutorPath(m_.executor_);
      listing->setTunnelPort(m_.tunnelPort());
      listing->setPathRoot(label.empty() ? path + "/" : label + "/" + path + "/");
      listing->setSnapshotVersion(label);
      listing->setParentFolderPath(path);
      listing->setSearchKey("");
      listing->setDelegate(weak_from_this());
      {
        std::lock_guard lock(lock_);
        controllers_.push_back(listing);
      }
      listings_.fetch_add(1);
      started.push_back(listing);
    } else if (item.type == "File") {
      anyItem = true;
      m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.addToRestoreSet(item.name); });
      {
        std::lock_guard lock(lock_);
        selected_.push_back(item.name);
      }
      std::lock_guard lock(m_.counters_);
      m_.totalBytes_ += static_cast<std::int64_t>(item.size);
      ++m_.filesConsidered_;
    }
  }
  if (m_.cancelled_.load() && started.empty()) return m_.completion_->cancelRun();
  if (!anyItem) return m_.completion_->failRun(std::string(kNoItems));
  // The listings' lists carry the selected files too; without a listing they are written here.
  if (!started.empty()) {
    for (const auto& listing : started)
      queue_->async([listing] {
        if (!listing->startSearch()) return;
      });
    return;
  }
  writeRestoreFiles(takeSelected());
  if (m_.listsWritten() == 0) {
    std::int32_t failures;
    {
      std::lock_guard lock(m_.counters_);
      failures = m_.failureCount_;
    }
    return m_.completion_->failRun(std::string(failures > 0 ? RsyncCompletion::kRestoreFailed : kNoItems));
  }
  auto gate = m_.gate_;
  m_.main_->async([this, gate] {
    std::lock_guard lock(gate->mutex);
    if (gate->alive.load()) m_.completion_->endIfIdle();
  });
}

bool RsyncRestoreRun::writeRestoreSetList(const std::vector<std::string>& names, const std::string& parent,
                                          int engine) {
  EngineTrace::interactive("In writeRestoreSetList", false);
  int number;
  {
    std::lock_guard lock(m_.counters_);
    number = m_.listCount_;
  }
  std::string text = parent;
  for (const auto& name : names) text += "\n" + name;
  const std::string file = m_.listPath(number);
  if (!platform::SecureFile::writeAtomically(file, text, 0600, m_.owner()).ok()) {
    EngineTrace::interactive("The list " + file + " cannot be written", true);
    return false;
  }
  {
    std::lock_guard lock(m_.counters_);
    ++m_.listCount_;
  }
  auto& startedFlag = engine == 2 ? m_.engine2Started_ : m_.engine1Started_;
  if (!startedFlag.exchange(true)) m_.onMainAndWait([&] { m_.starter_->fire(engine, file); });
  EngineTrace::interactive("Exit of writeRestoreSetList", false);
  return true;
}

void RsyncRestoreRun::writeRestoreFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> one, two;
  std::string present;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string name = lastComponent(DKUtility::parentFolderAndFilePath(paths[i]).second.value_or(""));
    if (!RSyncSearchController::isDeliverableName(name)) continue;
    (i % 2 == 0 ? two : one).push_back(name);
    present = folderOf(paths[i]);
    const std::string next = i + 1 < paths.size() ? folderOf(paths[i + 1]) : present;
    if (!one.empty() && (one.size() >= RsyncOperationManager::kListLimit || next != present)) {
      writeRestoreSetList(one, present, 1);
      one.clear();
    }
    if (!two.empty() && (two.size() >= RsyncOperationManager::kListLimit || next != present)) {
      writeRestoreSetList(two, present, 2);
      two.clear();
    }
  }
  if (!one.empty()) writeRestoreSetList(one, present, 1);
  if (!two.empty()) writeRestoreSetList(two, present, 2);
}

void RsyncRestoreRun::writeRestoreSet(const std::vector<std::string>& paths, const std::string& parent) {
  std::vector<std::string> one, two;
  bool toTwo = true;
  for (const auto& path : paths) {
    (toTwo ? two : one).push_back(path);
    toTwo = !toTwo;
    if (one.size() >= RsyncOperationManager::kListLimit) {
      writeRestoreSetList(one, parent, 1);
      one.clear();
    }
    if (two.size() >= RsyncOperationManager::kListLimit) {
      writeRestoreSetList(two, parent, 2);
      two.clear();
    }
  }
  if (!one.empty()) writeRestoreSetList(one, parent, 1);
  if (!two.empty()) writeRestoreSetList(two, parent, 2);
}

void RsyncRestoreRun::searchDidReceiveData(const std::vector<RSyncListedFile>& files,
                                           RSyncSearchController& controller) {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(lock_);
    for (const auto& record : files) {
      const auto name = record.find("FileName");
      if (name == record.end() || name->second.ends_with('/')) continue;
      selected_.push_back(controller.parentFolder() + "/" + name->second);
      const auto size = record.find("FileSize");
      std::lock_guard counters(m_.counters_);
      ++m_.filesConsidered_;
      if (size != record.end()) m_.totalBytes_ += std::strtoll(size->second.c_str(), nullptr, 10);
    }
    if (selected_.size() >= kBatch) batch.swap(selected_);
  }
  if (!batch.empty() && !m_.cancelled_.load()) writeRestoreSet(batch, controller.snapshotVersion());
}

void RsyncRestoreRun::searchDidFinishSuccessfully(RSyncSearchController& controller) {
  const auto batch = takeSelected();
  if (!batch.empty() && !m_.cancelled_.load()) writeRestoreSet(batch, controller.snapshotVersion());
  std::int64_t bytes;
  {
    std::lock_guard lock(m_.counters_);
    bytes = m_.totalBytes_;
  }
  m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.operationDidFinishFileListGeneration(bytes); });
  listingEnded();
}

void RsyncRestoreRun::searchDidFailWithError(const std::string& error, RSyncSearchController& controller) {
  // What the listing found is restored; its folder is reported as failed.
  const auto batch = takeSelected();
  if (!batch.empty() && !m_.cancelled_.load()) writeRestoreSet(batch, controller.snapshotVersion());
  std::string text = error;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::string line = platform::format("Error: %@ %@", controller.parentFolder(), text);
  {
    std::lock_guard lock(m_.counters_);
    ++m_.failureCount_;
  }
  m_.tellDelegate(
      [&](LegacyEngineManagerDelegate& d) { d.operationDidReceiveErrors(line, controller.parentFolder()); });
  listingEnded();
}

void RsyncRestoreRun::searchDidCancel(RSyncSearchController&) { listingEnded(); }

void RsyncRestoreRun::refuseItem(const std::string& name) {
  EngineTrace::interactive("A restore item whose name cannot be restored was left out", true);
  {
    std::lock_guard lock(m_.counters_);
    ++m_.failureCount_;
  }
  const std::string line = platform::format("Error: %@ %@", name, std::string(kUnsafeName));
  m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.operationDidReceiveErrors(line, name); });
}

void RsyncRestoreRun::listingEnded() {
  listings_.fetch_sub(1);
  auto gate = m_.gate_;
  m_.main_->async([this, gate] {
    std::lock_guard lock(gate->mutex);
    if (!gate->alive.load()) return;
    if (m_.cancelled_.load()) {
      if (listings_.load() == 0 && !m_.starter_->busy(1) && !m_.starter_->busy(2))
        m_.completion_->cancelRun();
      return;
    }
    if (listings_.load() == 0 && m_.listsWritten() == 0) {
      std::int32_t failures;
      {
        std::lock_guard counters(m_.counters_);
        failures = m_.failureCount_;
      }
      return m_.completion_->failRun(failures > 0 ? std::string(RsyncCompletion::kRestoreFailed)
                                                  : std::string(kNoList));
    }
    m_.completion_->endIfIdle();
  });
}

}  // namespace velmor::daemon

namespace velmor::daemon {

// ---- operations no caller uses ----

void RsyncRestoreRun::writeRestoreObjectsToFile(const std::vector<std::string>& paths) {
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.operationDidStart(); });
  m_.enumerationDone_.store(false);
  m_.engine1Started_.store(false);
  std::int32_t failures;
  {
    std::lock_guard lock(m_.counters_);
    m_.totalFileCount_ = 0;
    m_.listCount_ = 0;
    m_.onTheFly_ = -1;
    m_.totalFileCount_ = static_cast<std::int32_t>(std::min<std::size_t>(paths.size(), INT32_MAX));
    failures = m_.failureCount_;
  }
  if (paths.empty()) {
    EngineTrace::interactive(failures > 0 ? "Sync down could not be completed" : "Sync down completed",
                             false);
    EngineTrace::interactive(
        "Set to retry counts zero called from write restore set objects to file1 function", false);
    m_.completion_->clearRetry(1);
  }
  m_.enumerationDone_.store(true);
  EngineTrace::interactive("Exit of writeBackupsetObjectsToFile", false);
}

void RsyncRestoreRun::writeBackupsetObjectsToFile(const std::vector<std::string>& paths) {
  EngineTrace::interactive("In writeBackupsetObjectsToFile", false);
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.operationDidStart(); });
  m_.backupRunning_.store(true);
  std::vector<std::string> skipped;
  std::int64_t count = 0;
  std::uint64_t bytes = 0;
  {
    // The walk sees what the profile's user may see, nothing more; without that identity it does not go.
    std::optional<platform::FileIdentity> identity;
    bool mayWalk = true;
    if (::geteuid() == 0 && m_.profile_.uid != 0) {
      const auto user = platform::FileIdentity::User::forName(m_.profile_.name);
      if (user) identity.emplace(*user);
      mayWalk = identity && identity->ok();
    }
    const auto take = [&](const std::string& path, std::uint64_t size) {
      if (path.find('\r') != std::string::npos) return skipped.push_back(path);
      ++count;
      bytes += size;
    };
    for (const auto& item : mayWalk ? paths : std::vector<std::string>{}) {
      const std::string path =
          item.starts_with('/')
              ? item
              : (m_.sourceFolder_.ends_with('/') ? m_.sourceFolder_ : m_.sourceFolder_ + "/") + item;
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) continue;
      if (!S_ISDIR(info.st_mode)) {
        take(path, static_cast<std::uint64_t>(info.st_size));
        continue;
      }
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(
               path, std::filesystem::directory_options::skip_permission_denied, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat entry {};
        if (::lstat(it->path().c_str(), &entry) != 0 || S_ISDIR(entry.st_mode)) continue;
        take(it->path().string(), static_cast<std::uint64_t>(entry.st_size));
      }
      if (m_.completion_->retryCount(1) >= 10 && m_.completion_->retryCount(2) >= 10)
        m_.enumerationDone_.store(true);
    }
    if (!mayWalk)
      EngineTrace::interactive("The set was not counted: the profile's rights could not be taken", true);
  }
  int lists;
  {
    std::lock_guard lock(m_.counters_);
    m_.skipped_ = skipped;
    m_.totalBackupSize_ += bytes;
    m_.totalFileCount_ = static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX));
    lists = m_.listCount_;
  }
  m_.enumerationDone_.store(true);
  if (lists == 0) m_.backupRunning_.store(false);
  EngineTrace::interactive("Exit of writeBackupsetObjectsToFile", false);
  if (count == 0)
    m_.tellDelegate([](LegacyEngineManagerDelegate& d) {
      d.operationDidFailWithError(std::string(RsyncBackupRun::kNoFiles));
    });
}

void RsyncRestoreRun::writeRestoreSetToOperationFiles(const std::vector<std::string>& paths) {
  m_.backupRun_->writeRestoreSetToOperationFiles(paths);
}

std::vector<std::string> RsyncRestoreRun::remoteListingArguments(const std::string& passwordFile,
                                                                 const std::string& keyFile) const {
  std::string user = m_.user_.UserName();
  std::transform(user.begin(), user.end(), user.begin(), [](unsigned char c) { return std::tolower(c); });
  const ProxyController proxy = ProxyController::initWithProxyDetailsFilePath(m_.proxySettingsFile());
  return {"--search",
          "--case",
          "--timeout=200",
          m_.user_.Port(),
          proxy.proxyArgument(),
          "--pvt-key=" + keyFile,
          "--password-file=" + passwordFile,
          user + "@" + m_.user_.ZTSServerIP() + "::dunmeer/Lib6/"};
}

std::map<std::string, std::string> RsyncRestoreRun::remoteRestoreEnumeratorAtPathZTS(
    std::optional<std::string>& error) {
  error.reset();
  const auto fail = [&](const std::string& text) {
    EngineTrace::interactive(platform::format("Error in remoteRestoreEnumeratorAtPath: %@", text), true);
    if (containsText(text, "account is under maintenance")) m_.completion_->setUnderMaintenance();
    error = text;
    return std::map<std::string, std::string>{};
  };
  // Values that would change what the utility is asked are never passed on.
  const auto unsafe = [](const std::string& value) {
    return std::any_of(value.begin(), value.end(),
                       [](char c) { return c == '\0' || c == '\n' || c == '\r'; });
  };
  if (!isValidAccountName(m_.user_.UserName()) || unsafe(m_.user_.ZTSServerIP()) || unsafe(m_.user_.Port()) ||
      m_.user_.ZTSServerIP().empty())
    return fail("The account cannot be listed.");
  // The secrets reach the utility as files of the profile's user, never as argument text.
  UtilitySecretFiles secrets(m_.workFolder(), m_.owner());
  std::string why;
  const auto passwordFile = secrets.write("password", m_.user_.EncodedPwd(), why);
  const auto keyFile = passwordFile ? secrets.write("key", m_.user_.EncodedPvtKey(), why) : std::nullopt;
  if (!keyFile) return fail("The listing cannot run: " + why);
  const ProxyController proxy = ProxyController::initWithProxyDetailsFilePath(m_.proxySettingsFile());

  std::string output;
  for (int run = 1;; ++run) {
    VDCommandExcecuter runner;
    runner.setCommandString(m_.executor_);
    runner.setCommandArguments(remoteListingArguments(*passwordFile, *keyFile));
    runner.setEnvironment(proxy.proxyEnvironment());
    if (::geteuid() == 0 && !m_.profile_.name.empty() && m_.profile_.uid != 0)
      runner.setUser(m_.profile_.name);
    std::optional<std::string> errorText;
    pid_t pid = 0;
    const auto result = runner.excecute(errorText, pid);
    if (!result) return fail(errorText.value_or("The storage utility could not be started."));
    const std::string text = errorText.value_or("");
    if (containsText(text, "failed to retrieve the information. try later")) {
      if (run >= 3) {
        EngineTrace::interactive("Failed to retrieve the information.", true);
        return fail(text);
      }
      waitOnRunClock(*m_.clock_, std::chrono::seconds(120));
      continue;
    }
    if (!text.empty()) return fail(text);
    output = *result;
    break;
  }

  return serverListingSizes(output, m_.sourceFolder_, m_.performRelative_);
}

}  // namespace velmor::daemon
