// Archive cleanup of one profile: has the profile's file database write the list files of the server
// paths under the backup set (and of those gone from this machine), and removes from the cleanup table
// what the application reports deleted on the server. One per profile, kept by the registry and bound to
// the account that last asked. The list builds run one at a time on the controller's own serial queue,
// never on the client-dispatch thread; the other calls are safe from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DispatchQueue.h"
#include "platform/PlistValue.h"

namespace velmor {
class DataBaseController;
}

namespace velmor::daemon {

// What the controller needs of the daemon: the reply to the profile's applications and account facts.
class ArchiveCleanupHost {
 public:
  virtual ~ArchiveCleanupHost() = default;
  // {"type": "archiveCleanup", "data": {"profile", "UserName", "backuptype": "Online", "state"}}.
  virtual void sendArchiveCleanupState(const std::string& profile, const std::string& userName,
                                       const std::string& state) = 0;
  virtual int typeOfUser(std::string_view userName) = 0;
  virtual std::string currentMPCNameForUser(std::string_view userName) = 0;
};

class ArchiveCleanupController {
 public:
  // A deletion report larger than this is refused.
  static constexpr std::size_t kMaxReportBytes = 64u << 20;

  // host outlives the controller (the registry owns both).
  ArchiveCleanupController(std::string profileName, std::string userName, ArchiveCleanupHost& host);
  ~ArchiveCleanupController();
  ArchiveCleanupController(const ArchiveCleanupController&) = delete;
  ArchiveCleanupController& operator=(const ArchiveCleanupController&) = delete;

  // The backup-set keys as the list build sees them: folders end with "/" ("/" stays "/"); with items only
  // those keys; an item on another volume is dropped when the system-disk partition list names partitions
  // and none of them holds it.
  static std::vector<std::string> normalizedBackupSet(const platform::PlistDict& sizeFile,
                                                      const std::optional<std::vector<std::string>>& items,
                                                      const std::optional<std::vector<std::string>>& partitions,
                                                      std::string_view volumesRoot);

  std::vector<std::string> backupSetForCleanup();
  std::vector<std::string> filterBackupSet(const std::vector<std::string>& items);

  // Synchronous list builds (the caller's thread).
  void performCleanupForArchiveCleanup(bool shouldReply);
  void performSelectiveCleanupForArchiveCleanup(const std::vector<std::string>& items);
  // Queues a list build on the controller's queue: selective with items, else the whole set with a reply.
  // While a build waits for the queue, a later request replaces it rather than queue another.
  void startListBuild(std::optional<std::vector<std::string>> items);
  // Waits until the queued builds have run.
  void waitForListBuilds();

  // The application's report of the server paths it deleted. Accepted only for a regular file (no link on
  // the way below the home, nor at the file) directly in the folder of the profile's own list files,
  // owned by the profile's user or root; refused with a trace otherwise.
  void completeCleanupOperationForFilePath(const std::optional<std::string>& path);

  const std::string& profileName() const { return profileName_; }
  const std::string& userName() const { return userName_; }
  bool shouldStopCleanupOperation() const { return shouldStopCleanupOperation_; }
  void setShouldStopCleanupOperation(bool stop) { shouldStopCleanupOperation_ = stop; }
  bool isCleanupInProgress() const { return isCleanupInProgress_; }
  void setIsCleanupInProgress(bool value) { isCleanupInProgress_ = value; }
  std::shared_ptr<DataBaseController> dbController() const;
  void setDbController(std::shared_ptr<DataBaseController> db);

 private:
  std::vector<std::string> backupSet(const std::optional<std::vector<std::string>>& items, bool traced);
  bool listBuild(const std::vector<std::string>& set);
  void reply(bool success);
  // The report's lines, read as described at completeCleanupOperationForFilePath; the file is removed.
  std::optional<std::string> takeReport(const std::string& path);

  const std::string profileName_;
  const std::string userName_;
  ArchiveCleanupHost& host_;
  std::atomic<bool> shouldStopCleanupOperation_{false};
  std::atomic<bool> isCleanupInProgress_{false};
  mutable std::mutex mutex_;
  std::shared_ptr<DataBaseController> dbController_;
  // The items of the build waiting for the queue (an empty optional inside: the whole set); under mutex_.
  std::optional<std::optional<std::vector<std::string>>> pendingBuild_;
  std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace velmor::daemon
