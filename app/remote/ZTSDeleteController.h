// Deletes from the storage service with the storage utility: an online delete (to the trash), a delete from
// the trash or its emptying (a trash view's controller), and the backup screen's archive cleanup, run in
// lists of at most 5,000 paths one after another; or a delete from the local destination, whose stored
// names are first looked up in the device database, each look-up (one per folder, one per file set)
// becoming one run below its own computer folder, the runs one at a time. Item results and the end reach the delegate on the main
// queue; a run that ends with error text is classified by the utility's known messages. A path holding a
// line feed or carriage return is never listed: it is reported as that item's failure. Made with create()
// and kept in a shared_ptr; dropping it stops its run. Main thread only.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/remote/UtilityArguments.h"
#include "app/remote/ZTSDeleteControllerDelegate.h"
#include "app/remote/ZTSSearchController.h"
#include "common/apphelpers/VDCommandExcecuter.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchTimer.h"

namespace velmor::app {

class ZTSDeleteController : public VDCommandDelegate,
                            public ZTSSearchControllerDelegate,
                            public std::enable_shared_from_this<ZTSDeleteController> {
 public:
  static constexpr std::size_t kMostPathsPerList = 5000;
  static constexpr std::chrono::seconds kWatchdogInterval{1500};

  // A clock of nullptr means the real one (the watchdog's).
  static std::shared_ptr<ZTSDeleteController> create(std::shared_ptr<platform::Clock> clock = nullptr);
  ~ZTSDeleteController() override;

  void setDelegate(std::weak_ptr<ZTSDeleteControllerDelegate> delegate) { mDelegateObj_ = std::move(delegate); }
  void setExecutorPath(std::string path) { mDunmeerExecutorPath_ = std::move(path); }
  void setProxyObjectWithSettingsFile(std::string path) { proxySettingsFile_ = std::move(path); }
  // The computer folder of an archive cleanup (empty for dedup accounts and for the screens' deletes).
  void setDestinationPath(std::string path) { mDestinationPath_ = std::move(path); }
  const std::string& DestinationPath() const { return mDestinationPath_; }
  // Marks a trash view's controller; the mark stays, whatever is passed later.
  void setmDeleteFromTrash(bool /*fromTrash*/) { mDeleteFromTrash_ = true; }
  bool mDeleteFromTrash() const { return mDeleteFromTrash_; }
  void setMRestoreDeviceId(std::string id) { mRestoreDeviceId_ = std::move(id); }

  // Deletes the paths (an archive cleanup when the delegate is the backup screen).
  void startDelete(const std::vector<std::string>& paths);
  // Deletes from the local destination (setDestinationPath: its folder) the files of the folders ("/"
  // below the device root, no leading slash) and of the file sets. Success once every look-up's run has
  // ended; a look-up that found nothing runs nothing.
  void startLocalDelete(const std::vector<std::string>& folders, const std::vector<DeviceDatabaseQuery::FileSet>& fileSets);
  bool mIsLocalDelete() const { return mIsLocalDelete_; }
  // The arguments of a device run of the list below the computer folder.
  std::vector<std::string> deviceDeleteArguments(const UtilityArguments& blocks, std::string_view listPath,
                                                 std::string_view computerFolder) const;

  // Stops the run; the delete then ends with deleteDidCancel alone.
  void cancelDelete();
  bool isCanceled() const { return mDeletionCancel_.load(); }
  bool isRunning() const { return isRunning_.load(); }
  bool isArchiveCleanup() const { return isArchiveCleanup_; }
  const VDCommandExcecuter& commandExecuter() const { return mCommandExe_; }

  // The arguments of one list's run with the blocks of that run.
  std::vector<std::string> deleteArguments(const UtilityArguments& blocks, std::string_view listPath) const;
  // The archive-cleanup lists of the items: while more than 5,000 remain, the first 4,999 (every later
  // copy of them dropped), then the rest.
  static std::vector<std::vector<std::string>> archiveLists(std::vector<std::string> items);
  // The folder of the archive-cleanup lists: "Operation/ArchiveCleanup" in the user's folder.
  static std::string archiveFolder();

  void ztsTaskFinished(VDCommandExcecuter& runner) override;
  void readOutPut(VDCommandExcecuter& runner) override;
  // The device look-ups' answers.
  void searchDidReceiveData(const std::vector<RemoteEntryRecord>& entries, ZTSSearchController& lookUp) override;
  void searchDidFinishSuccessfully(ZTSSearchController& lookUp) override;
  void searchDidFailWithError(const std::string& error, ZTSSearchController& lookUp) override;
  std::string mRestoreDeviceId() const override { return mRestoreDeviceId_; }

 private:
  explicit ZTSDeleteController(std::shared_ptr<platform::Clock> clock);
  void fire(const std::string& listPath);
  void runNextArchiveList();
  void listWritten(std::size_t count);
  void listsComplete();
  void parseLines(const std::vector<std::string>& lines);
  void readSpoolFiles(const VDCommandExcecuter& runner);
  void watchdogFired(const std::string& listPath);
  // The end of the whole delete: the archive folder goes after a failure or the last list.
  void end(const std::optional<std::string>& failure);
  std::shared_ptr<ZTSDeleteControllerDelegate> delegate() const { return mDelegateObj_.lock(); }

  // One device look-up: its search, what is left for it, and what it found for its run.
  struct DeviceLookUp {
    std::shared_ptr<ZTSSearchController> search;
    std::deque<std::string> folders;
    std::deque<DeviceDatabaseQuery::FileSet> fileSets;
    std::vector<std::string> items;
    std::string computerFolder;
  };
  DeviceLookUp* lookUpOf(const ZTSSearchController& search);
  void startLookUp(DeviceLookUp& lookUp);
  // The look-up's finds become a waiting run; then it moves to its next folder or file set.
  void lookUpAnswered(DeviceLookUp& lookUp, const std::optional<std::string>& failure);
  void callZTS();
  void fireDeviceRun(const std::string& computerFolder, const std::vector<std::string>& items);
  void deviceRunEnded(const std::optional<std::string>& failure);
  void endLocalDelete();

  std::weak_ptr<ZTSDeleteControllerDelegate> mDelegateObj_;
  std::string mDunmeerExecutorPath_;
  std::optional<std::string> proxySettingsFile_;
  std::string mDestinationPath_;
  std::string mRestoreDeviceId_;
  bool mDeleteFromTrash_ = false;
  std::vector<std::string> mDeleteItems_;
  std::atomic<bool> mDeletionCancel_{false};
  std::atomic<bool> isRunning_{false};
  bool isArchiveCleanup_ = false;
  bool isCLURunning_ = false;
  bool isOperationTerminated_ = false;
  bool listsComplete_ = false;
  std::size_t listsWritten_ = 0;
  std::size_t nextList_ = 0;
  std::string currentList_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<platform::DispatchQueue> writerQueue_;
  std::unique_ptr<platform::DispatchTimer> deleteIntervalTimer_;
  std::unique_ptr<UtilityArguments> blocks_;
  bool mIsLocalDelete_ = false;
  bool deviceRunActive_ = false;
  std::size_t lookUpsLeft_ = 0;
  std::optional<std::string> deviceFailure_;
  DeviceLookUp folderLookUp_;
  DeviceLookUp fileLookUp_;
  std::deque<std::pair<std::string, std::vector<std::string>>> mDeleteSetWithMPC_;
  VDCommandExcecuter mCommandExe_;
};

}  // namespace velmor::app
