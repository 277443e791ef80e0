#include "daemon/legacy/ZTSProgress.h"

#include <algorithm>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/Format.h"

namespace velmor::daemon {

// One engine's side of the line step: its kind of operation and what it has counted.
class ZTSProgress::EngineLines : public VelmorCoreOperationOutputParserProtocol {
 public:
  EngineLines(ZTSProgress& owner, int engine, bool device = false)
      : owner_(owner), engine_(engine), device_(device), parser_(this) {}

  void parse(std::string_view text) { parser_.parseOutputForEngine(text); }
  void parserDidReceiveProgressForFileData(const VelmorCoreOperationProgressModel& model,
                                           std::optional<bool> syncFile) override {
    owner_.report(model, syncFile, engine_, device_);
  }
  bool containsFileInBackupList(const std::string& path) const override {
    return owner_.transferred_[0].count(path) || (!device_ && owner_.transferred_[1].count(path));
  }
  bool containsFileInSyncList(const std::string& path) const override { return owner_.inSync_.count(path) > 0; }
  std::int32_t engineOperationType() const override {
    const auto& m = owner_.m_;
    if (m.isRestore_) return m.isLocalRestore_ ? 3 : 2;
    return m.isLocalBackup_ ? 1 : 0;
  }
  void addSkippingNonRegularFileLine(std::string_view) override {}

 private:
  ZTSProgress& owner_;
  int engine_;
  bool device_;
  VelmorCoreOperationOutputParserController parser_;
};

ZTSProgress::ZTSProgress(ZTSOperationManager& manager) : m_(manager) {
  lines_[0] = std::make_unique<EngineLines>(*this, 1);
  lines_[1] = std::make_unique<EngineLines>(*this, 2);
  deviceLines_ = std::make_unique<EngineLines>(*this, 1, true);
}

ZTSProgress::~ZTSProgress() = default;

void ZTSProgress::reset() {
  std::lock_guard lock(m_.counters_);
  transferred_[0].clear();
  transferred_[1].clear();
  inSync_.clear();
  transferredBytes_ = syncBytes_ = 0;
  syncCount_ = 0;
  blockCount_ = 0;
}

int ZTSProgress::percentageOf(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  const std::uint64_t capped = std::min(done, total);
  // Whole percents only, and 100 only when everything is done.
  const double percent = static_cast<double>(capped) * 100.0 / static_cast<double>(total);
  if (capped == total) return 100;
  return std::min(99, static_cast<int>(percent));
}

std::string ZTSProgress::clockText(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(0, seconds);
  return platform::format("%02ld:%02ld:%02ld", static_cast<long>(seconds / 3600),
                          static_cast<long>((seconds % 3600) / 60), static_cast<long>(seconds % 60));
}

std::uint64_t ZTSProgress::transferredBytes() const {
  std::lock_guard lock(m_.counters_);
  return transferredBytes_;
}
std::uint64_t ZTSProgress::syncBytes() const {
  std::lock_guard lock(m_.counters_);
  return syncBytes_;
}
std::int32_t ZTSProgress::syncCount() const {
  std::lock_guard lock(m_.counters_);
  return syncCount_;
}

void ZTSProgress::updateProgress(std::string_view lines, int engine) {
  if (lines.empty() || engine < 1 || engine > 2) return;
  std::lock_guard lock(m_.counters_);
  lines_[engine - 1]->parse(lines);
}

void ZTSProgress::updateWifrArididProgress(std::string_view lines) {
  if (lines.empty()) return;
  std::lock_guard lock(m_.counters_);
  deviceLines_->parse(lines);
}

void ZTSProgress::report(const VelmorCoreOperationProgressModel& model, std::optional<bool> syncFile, int engine,
                         bool device) {
  const std::string path = model.filename();
  const auto size = static_cast<std::uint64_t>(std::max(0.0, model.filesize()));
  // A file the device received means engine one's list is getting through.
  if (device) m_.retryFlag_[0] = false;
  const bool counted = transferred_[0].count(path) || (!device && transferred_[1].count(path));
  // Each finished file is counted once, whichever engine or retry reports it again; a device's file in sync
  // is counted each time the device tells it.
  if (syncFile && *syncFile && !counted && (device || !inSync_.count(path))) {
    inSync_.insert(path);
    syncBytes_ += size;
    ++syncCount_;
  } else if (syncFile && !*syncFile && !counted) {
    transferred_[engine - 1].insert(path);
    transferredBytes_ += size;
    ++m_.successCount_;
  }
  const bool finished = model.percentageStr() == "100";
  if (!finished && blockCount_++ % 3 != 0) return;
  blockCount_ = 1;
  const std::uint64_t total = static_cast<std::uint64_t>(std::max<std::int64_t>(0, m_.totalBytes_));
  const std::uint64_t done = std::min(total, syncBytes_ + transferredBytes_ + m_.dedupInSyncBytes_);
  const int percent = percentageOf(done, total);
  const double elapsed = std::max(1.0, std::chrono::duration<double>(m_.clock_->now() - m_.runStarted_).count() -
                                           m_.pausedSeconds_);
  const std::int32_t estimate = ZTSOperationManager::calculateEstimatedTime(
      static_cast<double>(total - done), static_cast<double>(done), static_cast<std::int32_t>(elapsed));
  nlohmann::json record = {
      {"totalFileCount", platform::format("%lld", static_cast<long long>(m_.totalFiles_))},
      {"fileTransferedStatus", finished || (syncFile && *syncFile) ? "Done" : "Inprogress"},
      {"filename", path},
      {"filesize", DKUtility::formatedFileSizeAsString(size)},
      {"Remotefilesize", platform::format("%llu", static_cast<unsigned long long>(size))},
      {"tansferMode", model.tansferMode()},
      {"percentage", std::to_string(percent)},
      {"RemotePercentage", std::to_string(percent)},
      {"cumulativetransfersize", DKUtility::formatedFileSizeAsString(done)},
      {"RemoteCumulativeSize", std::to_string(done)},
      {"totalsize", static_cast<std::int64_t>(total)},
      {"RemoteTotalSize", std::to_string(total)},
      // What the application shows as its size line: "<done> out of <total>".
      {"transferSpeed",
       DKUtility::formatedFileSizeAsString(done) + " out of " + DKUtility::formatedFileSizeAsString(total)},
      // The rate as the utility printed it, "0.00kB/s" included.
      {"speed", model.transferSpeed()},
      {"RemoteTransferSpeed", model.transferSpeed()},
      {"estimatedTime", clockText(done == 0 ? 5 : estimate)},
      {"elapsedtime", clockText(static_cast<std::int64_t>(elapsed))},
      {"VersionNumber", model.fileVersionNumber().empty() ? (m_.isLocalBackup_ ? "1" : "-1") : model.fileVersionNumber()},
  };
  if (!device) record["currentFilePercent"] = model.percentageStr();
  // A dedup account's panel counts files: those done (sent or already held) and those still to go.
  if (m_.userType_ == 2) {
    const std::int64_t completed =
        static_cast<std::int64_t>(m_.successCount_) + syncCount_ + static_cast<std::int64_t>(m_.dedupInSync_);
    record["dedupCompletedFiles"] = std::to_string(completed);
    record["dedupRemainingFiles"] = std::to_string(std::max<std::int64_t>(0, m_.totalFiles_ - completed));
  }
  // A local backup's finished file tells where the drive keeps it, which the drive's index records.
  if (m_.isLocalBackup_ && !m_.isRestore_ && record["fileTransferedStatus"] == "Done") {
    record["encFilename"] = model.encFilename();
    record["mpcName"] = model.mpcName();
    record["folderID"] = model.folderID();
    if (!model.checkSum().empty()) record["checkSum"] = model.checkSum();
  }
  if (device) {
    if (m_.cancelled_.load()) return;
    m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.operationDidReceiveDataForWifrAridid(record); });
    m_.consoleProgress(record);
    return;
  }
  if (m_.paused_.load()) return;
  m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.operationDidReceiveData(record); });
  m_.consoleProgress(record);
}

}  // namespace velmor::daemon
