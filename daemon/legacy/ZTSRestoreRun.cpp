#include "daemon/legacy/ZTSRestoreRun.h"

#include "daemon/engine/EngineCommandLine.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/ZTSCompletion.h"
#include "daemon/legacy/ZTSListWriter.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/Format.h"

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

void ZTSRestoreRun::writeRestoreSetToOperationFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> lists[2];
  const auto write = [this](std::vector<std::string>& list, int engine) {
    if (list.empty()) return;
    int number;
    {
      std::lock_guard lock(m_.counters_);
      number = m_.listCount_++;
    }
    m_.writer_->writeBackupSetList(list, number, engine, false);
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
  for (const auto& entry : entries_) {
    if (entry.isFolder) return m_.completion_->failRun(std::string(kNoFolderSearch));
    if (!isListablePath(entry.path)) {
      const std::string path = entry.path;
      m_.tellDelegate([&](LegacyEngineManagerDelegate& d) {
        d.operationDidReceiveErrors(platform::format("[Skipped] File: %@ Description: The name cannot be restored.", path),
                                    path);
      });
      continue;
    }
    paths.push_back(entry.path);
    std::lock_guard lock(m_.counters_);
    m_.totalBytes_ += static_cast<std::int64_t>(entry.size);
    ++m_.totalFiles_;
  }
  if (paths.empty()) return m_.completion_->failRun(std::string(kNoFiles));
  // Server paths from the account's root: no common parent folder.
  m_.writer_->setRestoreRootLine(std::string(EngineCommandLine::kNoCommonRootMarker));
  writeRestoreSetToOperationFiles(paths);
  m_.enumerationDone_.store(true);
  m_.listsComplete_.store(true);
  if (m_.cancelled_.load()) {
    if (!m_.engine1Started_.load() && !m_.engine2Started_.load()) m_.completion_->cancelRun();
    return;
  }
  if (m_.listsWritten(false) == 0) return m_.completion_->failRun(std::string(kNoList));
  std::int64_t bytes;
  {
    std::lock_guard lock(m_.counters_);
    bytes = m_.totalBytes_;
  }
  m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.operationDidFinishFileListGeneration(bytes); });
  m_.main_->async([this] { m_.completion_->endIfIdle(); });
}

}  // namespace velmor::daemon
