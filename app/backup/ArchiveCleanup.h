// The archive cleanup of the Backup tab: removes from the account's server the backed-up files that are gone
// from this computer, for the whole online set ("Cleanup Now") or for chosen items. It opens the cleanup and
// selective windows, asks the daemon for its lists (storage-service accounts) or builds the list from the old
// file database (older accounts), merges the lists on the cleanup queue, applies the safety limit, shows the
// list for confirmation, hands it to the delete controller and logs what the delete controller reports. It
// also keeps the account's cleanup settings. One preparation at a time; a late answer of the daemon after the
// run ended changes nothing. Main thread, except the list work it posts to the host's cleanup queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backup/ArchiveCleanupCandidates.h"
#include "app/backup/ArchiveCleanupHost.h"
#include "app/backup/ArchiveCleanupSettings.h"

namespace velmor::app {

class ArchiveCleanup {
 public:
  using Window = ArchiveCleanupHost::Window;

  // The host outlives the cleanup (both belong to the Backup tab).
  explicit ArchiveCleanup(ArchiveCleanupHost& host, ArchiveCleanupCandidates candidates = ArchiveCleanupCandidates());

  // --- opening and preparing ---
  void onSync();
  void selectiveCleanup(const std::map<std::string, bool>& items);
  void continueSync(bool selective);
  // The daemon's "archiveCleanup" answers.
  void fetchFilesAndDisplayForArchiveCleanup();
  void daemonReportedError();
  // A window of the cleanup closes (closing the cleanup or selective window cancels the preparation).
  void windowWillClose(Window window);
  void orderOutFirstWindow();

  // --- deleting ---
  void sync();
  void deleteDidStart();
  void deleteDidReceivePath(const std::string& path);
  void deleteDidReceiveRecords(const std::vector<std::string>& filePaths);
  void deleteDidReceiveErrors(const std::string& text);
  void deleteDidRetry();
  void deleteFilesFromCleanupTablesForFilePath(const std::string& listFile);
  void deleteFilesForRenamedmpc(const std::string& root);
  void deleteDidFinishSuccessfully();
  void deleteDidFailWithError(const std::string& error);
  void deleteDidCancel();

  // --- settings ---
  void loadPrefrences();
  void savePreferences();
  void automaticSync(bool on);
  void numberOfDaysDidChange(std::int64_t days);
  void percentageOfFilesDidChange(std::int64_t percent);
  void percentageDidChange(std::int64_t percent);
  void updatePeriodicCleanupLock();
  const CleanupSettings& settings() const { return settings_; }

  bool isArchiveCleanupRunning() const { return running_; }
  void setIsArchiveCleanupRunning(bool running) { running_ = running; }

  static constexpr const char* kDeleteListKey = "CleanupPlist";
  // The lists that ran, handed to the daemon in the list folder as "<key>-<n>".
  static constexpr const char* kDeletedReportKey = "ArchiveCleanupDeletedReport";

 private:
  using Token = std::shared_ptr<std::atomic<bool>>;  // set when the preparation is cancelled

  std::map<std::string, bool> withFolderSlashes(const std::map<std::string, bool>& items) const;
  std::string pathLike(const std::string& entry, const std::string& mpc) const;
  bool cleanupBlockedByBackup(bool anyBackup) const;
  void showWindow(Window window);
  void buildRequest(bool selective, const Token& token);
  void sendState(const std::string& state, const std::optional<std::vector<std::string>>& selection,
                 const std::optional<std::string>& listFile);
  void olderAccountList(const std::map<std::string, bool>& source, const Token& token);
  void mergeLists(const Token& token);
  void afterMerge(std::int64_t considered, std::int64_t toDelete);
  void refuseOverLimit(std::int64_t considered, std::int64_t toDelete, std::int64_t share);
  void performArchiveCleanup(const std::optional<std::vector<std::string>>& candidates);
  void endRun();
  void session(const std::string& line);
  void logDeleted(const std::string& shownPath, bool onlineLog);
  std::string shownPath(const std::string& path) const;
  void resetDeleteWindow();
  void removeDeleteList();
  std::string deleteListPath() const { return host_.listFilePath(kDeleteListKey); }

  ArchiveCleanupHost& host_;
  ArchiveCleanupCandidates candidates_;
  CleanupSettings settings_;
  bool running_ = false;
  std::map<std::string, bool> selected_;
  Token preparation_;
  std::int64_t totalFileCount_ = 0;
  std::uint64_t reports_ = 0;  // the lists handed to the daemon
  std::string sessionFile_;
  std::string startTime_;
};

}  // namespace velmor::app
