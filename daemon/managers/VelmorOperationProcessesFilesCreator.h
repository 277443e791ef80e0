// The base of every engine input-file writer: writes one list of paths as "<base>_<index>" in the
// operation's work folder (UTF-8, one path a line, no line feed after the last, replaced atomically and
// owned by the profile user), keeps the run's counters and the backup-set items found missing before the
// run, and carries the run's exclusion rules. A path the list format cannot carry never enters a list; the
// delegate hears of it. A list that cannot be written stops the writer and is not announced.
// For backups every call comes on the operation's thread; stop and the missing-item lists are safe from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/engine/EngineInputFileWriter.h"
#include "daemon/managers/VelmorOperationFileExcludeController.h"
#include "daemon/managers/VelmorOperationProcessesFilesCreatorProtocol.h"
#include "platform/FileIdentity.h"

namespace velmor::daemon {

class VelmorOperationProcessesFilesCreator : public EngineInputFileWriter {
 public:
  // The most paths one list holds.
  static constexpr std::size_t kMaximumPathsPerList = 1000;
  static constexpr std::string_view kEngineFileName = "File";
  // Resource key of the per-account sizes of the backup set that the dedup enumeration writes.
  static constexpr std::string_view kDedupBackupsetSizeKey = "DedupBackupsetSize";

  // What writing one list came to: in place and announced; no path it could carry; not written after a
  // stop; failed (the writer is stopped, the delegate told).
  enum class ListWrite { written, nothingToWrite, stopped, failed };

  using TraceWriter = std::function<void(std::string_view line, bool flush)>;

  // Lines a restore list carries around its paths: first the root its paths are relative to and, for rsync
  // accounts, last the snapshot they come from. They are no paths and are written as given, unless they
  // hold a line break or a NUL (then the list cannot be written).
  struct ListFrame {
    std::string firstLine;
    std::optional<std::string> lastLine;
  };

  VelmorOperationProcessesFilesCreator();
  ~VelmorOperationProcessesFilesCreator() override;

  // Not owned: the manager owns the writer and outlives it.
  void setDelegate(VelmorOperationProcessesFilesCreatorProtocol* delegate) { delegate_ = delegate; }
  VelmorOperationProcessesFilesCreatorProtocol* delegate() const { return delegate_; }
  void setTraceWriter(TraceWriter writer) { trace_ = std::move(writer); }

  const std::string& userName() const { return userName_; }
  void setUserName(std::string_view name) { userName_ = name; }
  const std::string& profileName() const { return profileName_; }
  void setProfileName(std::string_view name) { profileName_ = name; }
  // Whose the lists are and whose rights the writer reads and writes with; the profile's user from the
  // password database when not set.
  void setProfileUser(platform::FileIdentity::User user) { profileUser_ = std::move(user); }
  const std::vector<std::string>& operationSet() const { return operationSet_; }
  void setOperationSet(std::vector<std::string> paths) { operationSet_ = std::move(paths); }
  const std::string& pathForOperationFolder() const { return pathForOperationFolder_; }
  void setPathForOperationFolder(std::string folder) { pathForOperationFolder_ = std::move(folder); }
  const std::shared_ptr<VelmorOperationFileExcludeController>& excludeController() const {
    return excludeController_;
  }
  void setExcludeController(std::shared_ptr<VelmorOperationFileExcludeController> rules);

  std::uint64_t totalFilesConsidered() const { return totalFilesConsidered_.load(); }
  void setTotalFilesConsidered(std::uint64_t count) { totalFilesConsidered_.store(count); }
  std::uint64_t totalFileSizeConsidered() const { return totalFileSizeConsidered_.load(); }
  void setTotalFileSizeConsidered(std::uint64_t bytes) { totalFileSizeConsidered_.store(bytes); }
  std::uint64_t processFilesCreatedCount() const { return processFilesCreatedCount_.load(); }
  void setProcessFilesCreatedCount(std::uint64_t index) { processFilesCreatedCount_.store(index); }
  std::uint64_t totalFilesWriteIntoInputFile() const { return totalFilesWriteIntoInputFile_.load(); }
  bool shouldStopProcessFilesCreation() const { return shouldStop_.load(); }
  void setShouldStopProcessFilesCreation(bool stop) { shouldStop_.store(stop); }

  // Filling the lists is the subclasses' work; the base only raises the stop flag.
  virtual void startProcessFileCreation() {}
  void stopProcessFileCreation() override;

  // Gives the rules the account and profile and loads them. Requires: the names are set.
  void initializeExcludeController();

  // Writes the list as "<withFileName>_<withFileIndex>" and, once it is in place, tells the delegate. The
  // caller advances its own index after a written list and empties its list. Paths with a line break, a
  // NUL, no leading "/" or bytes that are not UTF-8 are left out and reported; a list left with no path is
  // not written.
  ListWrite writeFileForEngineWithFileList(const std::vector<std::string>& list, std::uint64_t withFileIndex,
                                           std::string_view withFileName);
  // The same with the frame's lines around the paths; a list left with no path is not written.
  ListWrite writeFileForEngineWithFileList(const std::vector<std::string>& list, std::uint64_t withFileIndex,
                                           std::string_view withFileName, const ListFrame& frame);
  // One line of the interactive trace: "[<operation>] <text> ".
  void writeTraceWithString(std::string_view text, bool shouldWriteImmediately);
  // Fills the missing-file and missing-folder lists from the backup set as it is on disk now.
  void checkForMissingBackupsetContent();

  std::vector<std::string> missingFileBackupsetContent() const override;
  std::vector<std::string> missingFolderBackupsetContent() const override;
  std::vector<nlohmann::json> missingSyncFileBackupsetContentDetails() const override;

  // Why a path cannot go into a list; nullopt when it can.
  static std::optional<std::string> reasonPathCannotBeListed(std::string_view path);
  // A path as a trace line can carry it (control bytes, and every byte of a name that is not UTF-8, as
  // \xNN), and a list of such paths as "(a, b)".
  static std::string printablePath(std::string_view path);
  static std::string printablePathList(const std::vector<std::string>& paths);

 protected:
  // Where the trace lines go when set; the interactive trace otherwise.
  const TraceWriter& traceWriter() const { return trace_; }
  // A missing file that turned up after all.
  void removeMissingFile(std::string_view path);
  void setMissingSyncFileBackupsetContentDetails(std::vector<nlohmann::json> details);
  // The profile user's identity; nullopt when the profile is unknown (nothing is then read or written).
  std::optional<platform::FileIdentity::User> profileUser() const;
  // An item exists at the path for the profile user (one the user may not reach counts as existing).
  bool existsForProfileUser(const std::string& path) const;

 private:
  std::shared_ptr<VelmorOperationDataModel> model() const;
  ListWrite writeList(const std::vector<std::string>& list, std::uint64_t withFileIndex,
                      std::string_view withFileName, const ListFrame* frame);
  void setExtraDataFlag(const std::string& key);
  std::optional<platform::PlistDict> readBackupsetSizes() const;

  VelmorOperationProcessesFilesCreatorProtocol* delegate_ = nullptr;
  TraceWriter trace_;
  std::atomic<std::uint64_t> totalFilesConsidered_{0};
  std::atomic<std::uint64_t> totalFileSizeConsidered_{0};
  std::atomic<bool> shouldStop_{false};
  std::atomic<std::uint64_t> processFilesCreatedCount_{0};
  std::vector<std::string> operationSet_;
  std::string pathForOperationFolder_;
  std::string userName_;
  std::string profileName_;
  std::optional<platform::FileIdentity::User> profileUser_;
  std::shared_ptr<VelmorOperationFileExcludeController> excludeController_;
  std::atomic<std::uint64_t> totalFilesWriteIntoInputFile_{0};
  // Held while a list is written, so a stop waits for it.
  std::mutex writeMutex_;

  mutable std::mutex missingMutex_;
  std::vector<std::string> missingFileBackupsetContent_;
  std::vector<std::string> missingFolderBackupsetContent_;
  std::vector<nlohmann::json> missingSyncFileBackupsetContentDetails_;
};

}  // namespace velmor::daemon
