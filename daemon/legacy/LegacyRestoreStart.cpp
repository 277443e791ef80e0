/*
 * Turns a restore's selection into list files and hands the first two to the engines.
 * listAndStartRestore gives LegacyRestoreLists::build three callbacks: one searches a server
 * folder, one writes a list file, one tells whether the job was cancelled. Each folder search
 * reports to a FolderSearchWait, which passes the hits back to the thread that called
 * searchServerFolder, so that thread waits until the search ends or is cancelled. The built result
 * then decides between failing the job and starting its output, and lists beyond the second stay
 * in the driver's pending_.
 */
#include "daemon/legacy/LegacyRestoreStart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/foundation/DKLocalizedString.h"
#include "common/http/ProxyController.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/legacy/LegacyListFileWriter.h"
#include "daemon/legacy/LegacyRemoteSearch.h"
#include "daemon/legacy/LegacyRestoreLists.h"
#include "platform/Paths.h"

#include "daemon/legacy/LegacyJobDriver.h"

namespace velmor::daemon {

using namespace legacy_driver_detail;
using Json = nlohmann::json;

namespace {

// One folder's search on the server, as the profile's user; the hits are handed over on the calling
// thread as they come. The error text of a failed search.
class FolderSearchWait : public LegacyRemoteSearchDelegate {
 public:
  void searchDidReceiveData(const std::vector<RestoreSearchEntry>& files, LegacyRemoteSearch&) override {
    // Hits gather in hits_ under mutex_ until wait takes them, so several callbacks between two
    // rounds reach take as one batch.
    std::lock_guard lock(mutex_);
    LegacyRestoreLists::appendHits(files, hits_);
    changed_.notify_all();
  }
  void searchDidFinishSuccessfully(LegacyRemoteSearch&) override { end(std::nullopt); }
  void searchDidFailWithError(const std::string& error, LegacyRemoteSearch&) override { end(error); }
  // A cancelled search ends without an error text, just like a successful one; error() cannot tell
  // the two apart.
  void searchDidCancel(LegacyRemoteSearch&) override { end(std::nullopt); }

  // Hands the hits to take until the search ends or cancelled answers true (then false is answered).
  bool wait(const std::function<void(const std::vector<LegacyRestoreLists::Hit>&)>& take,
            const std::function<bool()>& cancelled) {
    // Each round waits at most 50 ms even when nothing arrives, so cancelled is asked regularly
    // during a silent search.
    for (;;) {
      std::vector<LegacyRestoreLists::Hit> hits;
      bool ended = false;
      {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(50), [this] { return ended_ || !hits_.empty(); });
        // The swap and the copy of ended_ happen under one lock. Hits stored before the end are
        // therefore in this batch or an earlier one, and none are lost when the loop returns.
        hits.swap(hits_);
        ended = ended_;
      }
      // take runs without the lock, so a slow take does not hold up the delegate callbacks. The
      // last batch is delivered before the end is answered.
      if (!hits.empty()) take(hits);
      if (ended) return true;
      if (cancelled && cancelled()) return false;
    }
  }
  std::optional<std::string> error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  void end(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    // The first end wins: a later callback cannot replace the error or clear it.
    if (ended_) return;
    ended_ = true;
    error_ = std::move(error);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LegacyRestoreLists::Hit> hits_;
  bool ended_ = false;
  std::optional<std::string> error_;
};

}  // namespace

std::optional<std::string> LegacyRestoreStart::searchServerFolder(
    Run& run, const std::string& folder, const std::function<void(const std::vector<LegacyRestoreLists::Hit>&)>& take,
    const std::function<bool()>& cancelled) {
  scheduleTrace("searchDidStart ...Started " + folder + " search IN VelmorDaemonController");
  auto wait = std::make_shared<FolderSearchWait>();
  auto search = std::make_shared<LegacyRemoteSearch>(nullptr, driver_.path_.clock());
  search->setDelegate(wait);
  search->setUser(run.loaded.user, run.loaded.isZTSUser);
  search->setProfile(run.profile);
  // The two account kinds pass the folder differently. For "/docs/a", a ZTS search gets path root
  // "/docs/a" and key "/", while the other gets root and parent "/docs/a/" and an empty key.
  if (run.loaded.isZTSUser) {
    search->setExecutorPath(velmor::DKLocalizedString("ExecuterPathZTS"));
    search->setProxyDetails(ProxyController::initWithProxyDetailsFilePath(velmor::DKLocalizedString("ProxySetting")));
    search->setPathRoot(folder);
    search->setSearchKey("/");
  } else {
    // An rsync account's folder is listed through the restore's own tunnel; its entries are named below it.
    search->setExecutorPath(velmor::DKLocalizedString("ExecuterPath"));
    search->setTunnelPort("--port=" + std::to_string(driver_.path_.tunnel().acceptPort()));
    search->setPathRoot(folder + "/");
    search->setParentFolderPath(folder + "/");
    search->setSearchKey("");
  }
  // A refusal comes through the delegate.
  search->startSearch();
  // A cancelled search returns nullopt, as a search without error does, so the caller has to ask
  // cancelled itself to tell them apart.
  if (!wait->wait(take, cancelled)) {
    search->cancelSearch();
    scheduleTrace("searchDidCancel...Canceled VelmorDaemonController");
    return std::nullopt;
  }
  const auto error = wait->error();
  if (error) scheduleTrace("Encounterd error while searching for restore is : " + *error);
  return error;
}

void LegacyRestoreStart::listAndStartRestore(std::shared_ptr<Run> run) {
  // The selected files below their common folder, then each selected folder's files as the server's search
  // finds them; names a list cannot hold are left out.
  const auto write = [&](const std::string& root, const std::vector<std::string>& names) -> std::optional<std::string> {
    // The common folder is the list's first line and the names follow it in the given order.
    std::vector<std::string> lines{root};
    lines.insert(lines.end(), names.begin(), names.end());
    // The counter rises before the write: at 0 the list is File_1, the next File_2. A failed write
    // uses up its number too, so no later list of this run takes the same name.
    const std::string list = platform::Paths::join(run->jobFolder, "File_" + std::to_string(++run->listCounter));
    if (!LegacyListFileWriter::writeFile(list, lines, run->owner).ok) return std::nullopt;
    return list;
  };
  const auto cancelled = [&host = driver_.host_] { return host.isOlderJobCancelled(); };
  const auto search = [&](const std::string& folder, const std::function<void(const std::vector<LegacyRestoreLists::Hit>&)>& take) {
    return searchServerFolder(*run, folder, take, cancelled);
  };
  const LegacyRestoreLists::Result result =
      LegacyRestoreLists::build(run->restoreEntries, search, write, cancelled, run->loaded.user.UserName(), run->mirrorPath);
  run->restoredNames = result.restoredNames;
  {
    // The driver's lists and skipped names are set before the outcome is looked at, so the failing
    // branches below leave them filled as well.
    std::lock_guard lock(driver_.mutex_);
    driver_.written_ = result.lists;
    driver_.skipped_ = result.skipped;
  }
  for (const std::string& name : result.skipped)
    scheduleTrace("File not restored: the server path cannot be listed: " + name);
  auto& logger = DKBackupProgressLogger::progressLogger();
  // Cancellation is tested before the search error, so a restore with both is reported as
  // cancelled by the user.
  if (result.cancelled) {
    driver_.failStarted(*run, "Restore operation cancelled by the user", "Restore");
    return;
  }
  if (result.end) {
    // An account error of the folder search: the restore ends before any transfer, with its texts.
    logger.logDaemonSession(result.end->sessionLog, true);
    logger.logDaemonSession(result.end->sessionFile, true);
    scheduleTrace("searchDidFailWithError...Failed to search IN VelmorDaemonController");
    if (result.end->underMaintenance) driver_.path_.withState([](LegacyJobState& s) { s.isUnderMaintenance = true; });
    if (result.end->incorrectEncryptionKey)
      driver_.host_.sendToApplicationsOfAccount(Json{{"type", "IncorrectEncryptionKey"}}, 100, run->account);
    driver_.failStarted(*run, result.end->notification, "Restore");
    return;
  }
  // Every folder has been searched: the restore's size is known.
  driver_.announceSizeCalculated(*run);
  // With no list there is nothing for an engine to read, so the job fails here, after the
  // collected session lines have been logged.
  if (result.lists.empty()) {
    for (const std::string& line : result.sessionLines) logger.logDaemonSession(line, true);
    driver_.failStarted(*run, "Unable to perform the Restore operation, Reason : nothing in the Restore set could be listed.",
                "Restore");
    return;
  }
  driver_.startOutput(*run, result.bytes, result.files);
  for (const std::string& line : result.sessionLines) {
    logger.logDaemonSession(line, false);
    // The session is optional; without one the line goes to the log alone.
    if (run->session) run->session->sessionLine(line);
  }
  // Failures found while listing are added to the job's count, not set, so what was counted before
  // stays.
  if (result.failures > 0) driver_.path_.withState([&](LegacyJobState& s) { s.mFailureCount += result.failures; });
  // Engine 1 gets the first list and engine 2 the second; a restore with a single list runs on
  // engine 1 alone.
  driver_.fireEngine(*run, 1, result.lists[0]);
  if (result.lists.size() > 1) driver_.fireEngine(*run, 2, result.lists[1]);
  std::lock_guard lock(driver_.mutex_);
  // The min keeps the start iterator inside the vector. With five lists, the third to fifth become
  // pending; with one list, the start equals the end and pending_ is emptied. Adding 2 to begin()
  // of a one-element vector would be undefined.
  driver_.pending_.assign(result.lists.begin() + std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(result.lists.size())),
                  result.lists.end());
}

}  // namespace velmor::daemon
