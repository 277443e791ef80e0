#include "daemon/legacy/RsyncRestoreRun.h"

#include <cstdlib>
#include <filesystem>

#include "common/foundation/DKUtilityListings.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/RsyncCompletion.h"
#include "daemon/legacy/RsyncEngineStarter.h"
#include "daemon/legacy/RsyncOperationManager.h"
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

}  // namespace

RsyncRestoreRun::RsyncRestoreRun(RsyncOperationManager& manager)
    : m_(manager), queue_(platform::DispatchQueue::serial("velmor.legacy.rsync.restore")) {}

RsyncRestoreRun::~RsyncRestoreRun() {
  stop();
  // The listings' last callbacks come on the queue: none may reach a run that is gone.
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
    if ((item.type == "Folder" || item.type == "File") && !RSyncSearchController::isDeliverableName(item.name)) {
      // A name that would leave its folder or break a list's line is never listed; the restore says so.
      anyItem = true;
      refuseItem(item.name);
      continue;
    }
    if (item.type == "Folder") {
      anyItem = true;
      const std::string first = item.name.substr(item.name.starts_with('/') ? 1 : 0);
      m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.addToRestoreSet(first.substr(0, first.find('/'))); });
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

bool RsyncRestoreRun::writeRestoreSetList(const std::vector<std::string>& names, const std::string& parent, int engine) {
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

void RsyncRestoreRun::searchDidReceiveData(const std::vector<RSyncListedFile>& files, RSyncSearchController& controller) {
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
  m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.operationDidReceiveErrors(line, controller.parentFolder()); });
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
      if (listings_.load() == 0 && !m_.starter_->busy(1) && !m_.starter_->busy(2)) m_.completion_->cancelRun();
      return;
    }
    if (listings_.load() == 0 && m_.listsWritten() == 0) {
      std::int32_t failures;
      {
        std::lock_guard counters(m_.counters_);
        failures = m_.failureCount_;
      }
      return m_.completion_->failRun(failures > 0 ? std::string(RsyncCompletion::kRestoreFailed) : std::string(kNoList));
    }
    m_.completion_->endIfIdle();
  });
}

}  // namespace velmor::daemon
