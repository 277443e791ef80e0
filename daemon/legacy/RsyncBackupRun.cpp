/*
 * Walks the chosen set of an rsync run and turns the files it finds into numbered list files for
 * two engines. ExecuteBackup checks the tunnel and the set and starts the walk with the profile
 * user's rights; didFoundFile and didEndCalculation then filter the paths in batches and write the
 * lists. The first list written for an engine starts it, so engines may work while the walk goes
 * on. Paths in waiting are guarded by lock_, the manager's numbers by its counters_ lock, and
 * enumerationDone_ tells the engines' side that no more lists will come.
 */
#include "daemon/legacy/RsyncBackupRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/RsyncCompletion.h"
#include "daemon/legacy/RsyncEngineStarter.h"
#include "daemon/legacy/RsyncOperationManager.h"
#include "platform/FileIdentity.h"
#include "platform/Format.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

// Before ExecuteBackup has made the enumerator there is nothing to stop here; a cancel that early
// is picked up from cancelled_ when the enumerator is set up.
void RsyncBackupRun::stop() {
  if (enumerator_) enumerator_->shouldEnumerateFolder(false);
}

// Makes a new filter in place of any earlier one. Whether hidden files are left out is asked of
// the delegate now, so a later change does not reach this run's filter.
void RsyncBackupRun::prepare() {
  LegacyBackupSetFilter::Options options;
  m_.tellDelegate(
      [&](LegacyEngineManagerDelegate& d) { options.excludeHidden = d.EnableExcludeHiddenFiles(); });
  options.skipLinks = false;
  options.rootStarAsOneEntry = false;
  options.traceEveryTenth = false;
  filter_ = std::make_unique<LegacyBackupSetFilter>(m_.user_.UserName(), m_.profile_.name, options);
  filter_->setTrace([](std::string_view line) { EngineTrace::interactive(std::string(line), false); });
  filter_->load();
}

std::vector<std::string> RsyncBackupRun::getBackupSetAfterFiltration(const std::vector<std::string>& paths) {
  if (!filter_) prepare();
  // The filter's list of refused paths grows over its whole life. With 2 entries before this batch
  // and 5 after it, only entries 2, 3 and 4 are reported, so no file is named twice.
  const std::size_t reported = filter_->unlistablePaths().size();
  auto kept = filter_->filter(paths);
  const auto& unlistable = filter_->unlistablePaths();
  for (std::size_t i = reported; i < unlistable.size(); ++i) {
    const std::string path = unlistable[i];
    m_.tellDelegate([&](LegacyEngineManagerDelegate& d) {
      d.operationDidReceiveErrors(
          platform::format("[Skipped] File: %@ Description: The file name holds a line break.", path), path);
    });
  }
  std::lock_guard lock(m_.counters_);
  // The filter's count replaces the stored one instead of being added, since the same filter
  // serves batch after batch.
  m_.excludedCount_ = filter_->excludedCount();
  return kept;
}

bool RsyncBackupRun::writeBackupSetList(const std::vector<std::string>& paths, int engine) {
  EngineTrace::interactive("In writeBackupSetList", false);
  int number;
  {
    // The number is read here but raised only after the file is written, so a failed write leaves
    // no gap and the next list takes the same number. This relies on lists being written one at a
    // time.
    std::lock_guard lock(m_.counters_);
    number = m_.listCount_;
  }
  std::string text;
  // Paths are parted by a line feed with none at the end, so a path that held one would read as
  // two; the filter keeps such paths out.
  for (std::size_t i = 0; i < paths.size(); ++i) text += (i ? "\n" : "") + paths[i];
  const std::string file = m_.listPath(number);
  if (!platform::SecureFile::writeAtomically(file, text, 0600, m_.owner()).ok()) {
    EngineTrace::interactive("The list " + file + " cannot be written", true);
    return false;
  }
  {
    std::lock_guard lock(m_.counters_);
    ++m_.listCount_;
  }
  auto& started = engine == 2 ? m_.engine2Started_ : m_.engine1Started_;
  // exchange lets only the first list start its engine, and the file is already on disk by then.
  // Later lists are just written and counted.
  if (!started.exchange(true)) m_.onMainAndWait([&] { m_.starter_->fire(engine, file); });
  EngineTrace::interactive("Exit of writeBackupSetList", false);
  return true;
}

// Deals the paths out in turn, beginning with engine 2 on each call: a, b, c, d, e gives a, c, e
// to engine 2 and b, d to engine 1. A single path goes to engine 2.
void RsyncBackupRun::writeRestoreSetToOperationFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> one, two;
  bool toTwo = true;
  for (const auto& path : paths) {
    (toTwo ? two : one).push_back(path);
    toTwo = !toTwo;
    if (one.size() >= RsyncOperationManager::kListLimit) {
      writeBackupSetList(one, 1);
      one.clear();
    }
    if (two.size() >= RsyncOperationManager::kListLimit) {
      writeBackupSetList(two, 2);
      two.clear();
    }
  }
  // What is left below the limit is written too; an empty share writes no list and so does not
  // start its engine.
  if (!one.empty()) writeBackupSetList(one, 1);
  if (!two.empty()) writeBackupSetList(two, 2);
}

std::size_t RsyncBackupRun::pendingPaths() {
  std::lock_guard lock(lock_);
  return selected_.size();
}

void RsyncBackupRun::ExecuteBackup() {
  EngineTrace::interactive("In ExecuteBackup", true);
  walking_.store(true);
  // Clears walking_ on every way out, the early failures included.
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(false); }
  } done{walking_};
  prepare();
  // Never plain: without the tunnel the account's data and login would cross the network in clear.
  if (!m_.shouldEnableSSL()) {
    EngineTrace::interactive("The secure tunnel is switched off (SKeyL); rsync runs only through it", true);
    return m_.completion_->failRun(std::string(RsyncOperationManager::kTunnelRequired));
  }
  m_.cleanExecutables();
  if (m_.set_.empty()) {
    EngineTrace::interactive("Exit of ExecuteBackup: due to no files/folders in backupset", true);
    return m_.completion_->failRun(std::string(kNoFiles));
  }
  if (!m_.launchStunnel()) return m_.completion_->failRun(std::string(VelmorSSLTunnel::kTunnelFailedError));
  m_.startRSyncOperation();
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.operationDidStart(); });

  // Only a run with forOB_ has its top-level set filtered before the walk; the files found below
  // are filtered in either case.
  std::vector<std::string> set = m_.forOB_ ? getBackupSetAfterFiltration(m_.set_) : m_.set_;
  enumerator_ = std::make_unique<FolderEnumerator>(m_.clock_);
  enumerator_->setSleepForCatalogEnum(0);
  // The empty deleter makes this a pointer that owns nothing, so this object must outlive the
  // enumerator's use of it.
  std::shared_ptr<folderEnumeratorDelegateProtocol> self(this, [](folderEnumeratorDelegateProtocol*) {});
  enumerator_->setDelegate(self);
  // A cancel that came before the enumerator existed could not reach it through stop(), so the
  // flag is read once more here.
  enumerator_->shouldEnumerateFolder(!m_.cancelled_.load());
  {
    // The walk sees what the profile's user may see, nothing more.
    std::optional<platform::FileIdentity> identity;
    if (::geteuid() == 0 && m_.profile_.uid != 0) {
      if (const auto user = platform::FileIdentity::User::forName(m_.profile_.name)) identity.emplace(*user);
      // Never a walk with root's rights on the user's behalf.
      if (!identity || !identity->ok()) {
        EngineTrace::interactive("The backup set cannot be walked with the profile's rights", true);
        return m_.completion_->failRun(std::string(kNotWalkable));
      }
    }
    enumerator_->getFolderSize(set);
  }
  walking_.store(false);
  // A walk stopped by a cancel before any engine: the cancel is this run's one outcome.
  if (m_.cancelled_.load() && !m_.starter_->busy(1) && !m_.starter_->busy(2)) m_.completion_->cancelRun();
  EngineTrace::interactive("Exit of ExecuteBackup", false);
}

void RsyncBackupRun::didFoundFile(const std::string& path) {
  struct stat info {};
  // lstat measures a link itself, not its target. A file that cannot be read counts with size 0
  // but is still counted and listed.
  const std::uint64_t size = ::lstat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  std::vector<std::string> batch;
  {
    std::lock_guard lock(lock_);
    selected_.push_back(path);
    // The full batch is swapped out under the lock, so the slow filtering and writing happen
    // without it.
    if (selected_.size() >= kBatch) batch.swap(selected_);
  }
  {
    std::lock_guard lock(m_.counters_);
    // Size and number are added before filtering, so they include files the filter then leaves
    // out.
    m_.totalBytes_ += static_cast<std::int64_t>(size);
    ++m_.filesConsidered_;
  }
  if (batch.empty() || m_.cancelled_.load()) return;
  const auto kept = getBackupSetAfterFiltration(batch);
  if (!kept.empty()) writeRestoreSetToOperationFiles(kept);
}

void RsyncBackupRun::didEndCalculation() {
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.setMEnumerationDone(true); });
  std::vector<std::string> batch;
  {
    std::lock_guard lock(lock_);
    batch.swap(selected_);
  }
  walking_.store(false);
  if (m_.cancelled_.load()) {
    // Set on a cancel as well, so an engine still busy finds the walk over when it ends; with both
    // idle, the cancel is reported from here.
    m_.enumerationDone_.store(true);
    if (!m_.starter_->busy(1) && !m_.starter_->busy(2)) m_.completion_->cancelRun();
    return;
  }
  const auto kept = batch.empty() ? batch : getBackupSetAfterFiltration(batch);
  if (!kept.empty()) writeRestoreSetToOperationFiles(kept);
  // Only once the last lists are written: an engine that ends before would take the walk for done with
  // lists still to come, and the run would end without them.
  m_.enumerationDone_.store(true);
  // No list and nothing kept from the last batch is a normal end with nothing to do. No list
  // although paths were kept means the writing failed.
  if (m_.listsWritten() == 0) {
    if (kept.empty()) return m_.completion_->exitBackupFormally();
    return m_.completion_->failRun(std::string(RsyncCompletion::kNoFileList));
  }
  std::int64_t bytes;
  {
    std::lock_guard lock(m_.counters_);
    bytes = m_.totalBytes_;
  }
  m_.tellDelegate([&](LegacyEngineManagerDelegate& d) {
    d.backupsetSizeCalculationDidFinishSuccessfully();
    d.operationDidFinishFileListGeneration(bytes);
  });
  // Engines that ended while the walk went on: the run may be over already.
  auto gate = m_.gate_;
  // The check is posted to the main queue and may run after the manager is gone. The gate is held
  // by the block itself, and its alive flag is read under the lock before this object is touched.
  m_.main_->async([this, gate] {
    std::lock_guard lock(gate->mutex);
    if (gate->alive.load()) m_.completion_->endIfIdle();
  });
}

}  // namespace velmor::daemon
