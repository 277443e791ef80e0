/*
 * Feeds the engines of an online backup from rows of the account's file database. run() gets the
 * database from the delegate, ties the list builder, the dispatcher and the checksum upload
 * together through hooks, and then drives the dispatcher on its own thread. The nested steps share
 * one stop test, and those that pause do so in wait(), which wake() cuts short from another
 * thread. The manager's totals and error flags change under its counters lock, while mutex_ guards
 * the wait state and the pointers to the checks in progress. The normal end of a run is posted to
 * the main loop.
 */
#include "daemon/legacy/ZTSDatabaseUploads.h"

#include <unistd.h>

#include <algorithm>

#include "common/db/DataBaseController.h"
#include "common/db/FileDatabaseCounts.h"
#include "common/foundation/DKUtilitySystem.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/LegacyIndexCheck.h"
#include "daemon/legacy/LegacyUploadDispatch.h"
#include "daemon/legacy/ZTSCompletion.h"
#include "daemon/legacy/ZTSListWriter.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "daemon/legacy/ZTSProgress.h"
#include "daemon/managers/DedupIndexResponse.h"
#include "platform/Format.h"

namespace velmor::daemon {

// An outcome already sent stops the upload just as a cancel does, since lists written after it
// would serve a run that has been reported. This is called with mutex_ held in wait() and with the
// counters lock held in synced(), so it must take neither.
bool ZTSDatabaseUploads::stopped() const { return m_.cancelled_.load() || m_.outcomeSent_.load(); }

// Moves a counter instead of setting a flag, so one call releases a wait in progress without
// anything to reset. A wake that comes before a wait begins is not remembered; only stopped() ends
// that later wait early.
void ZTSDatabaseUploads::wake() {
  {
    std::lock_guard lock(mutex_);
    ++wakes_;
    // Each pointer is set only while its object lives on the run thread's stack, and it is cleared
    // under this same lock, so the object cannot go away during the forwarded call. Neither call
    // may come back into wait() or wake(), as mutex_ is held.
    if (checksumUpload_) checksumUpload_->wake();
    if (indexCheck_) indexCheck_->wake();
  }
  changed_.notify_all();
}

void ZTSDatabaseUploads::wait(std::chrono::milliseconds duration) {
  // The deadline is the clock's; a cancel ends the wait as well.
  auto fired = std::make_shared<bool>(false);
  std::unique_lock lock(mutex_);
  const std::uint64_t wakesBefore = wakes_;
  const auto id = m_.clock_->callAt(m_.clock_->now() + duration, [this, fired] {
    {
      // The flag changes under mutex_, so it cannot flip between the waiter's test and its sleep,
      // which would lose the notification. It is shared because the callback may still run after
      // wait() has returned.
      std::lock_guard inner(mutex_);
      *fired = true;
    }
    changed_.notify_all();
  });
  // Testing stopped() here as well lets a wait that starts after a cancel return without sleeping.
  changed_.wait(lock, [&] { return *fired || wakes_ != wakesBefore || stopped(); });
  // The callback takes mutex_ too, so a cancel that waited for a callback under way would hang if
  // the lock were still held.
  lock.unlock();
  m_.clock_->cancel(id);
}

LegacySyncChecks::Result ZTSDatabaseUploads::check(const std::vector<velmor::ChecksumFileRecord>& records,
                                                   LegacyChecksumUpload::Purpose purpose,
                                                   std::uint64_t number) {
  LegacySyncChecks::Run run;
  run.executable = m_.executorPath();
  run.option = "--dedup-check";
  run.port = m_.user_.Port();
  // A page check numbered 3 uses DedupCheck_page_3_in, _out and _err, and a link check with the
  // same number gets its own names. The work folder is joined without a separator, so it has to
  // end in one.
  const std::string base =
      platform::format("%@DedupCheck_%@_%llu", m_.workFolder(),
                       purpose == LegacyChecksumUpload::Purpose::pageCheck ? "page" : "link",
                       static_cast<unsigned long long>(number));
  run.inputPath = base + "_in";
  run.outputPath = base + "_out";
  run.errorPath = base + "_err";
  run.userName = m_.user_.UserName();
  run.server = m_.user_.ZTSServerIP();
  run.passwordFile = m_.passwordFile_;
  run.keyFile = m_.keyFile_;
  if (m_.proxy_) {
    const std::string argument = m_.proxy_->proxyArgument();
    // A bare "--proxy=" names no proxy, so the option stays unset.
    if (argument != "--proxy=") run.proxy = argument;
    run.environment = m_.proxy_->proxyEnvironmentFor(m_.profile_.name);
  }
  // Only root can switch users. A daemon without root, or a profile whose own uid is 0, starts the
  // utility without a change of user.
  if (::geteuid() == 0 && m_.profile_.uid != 0) run.runAsUser = m_.profile_.name;
  run.owner = m_.owner();
  auto result = LegacySyncChecks::check(run, records, true, [this] { return stopped(); });
  for (const auto& path : {run.inputPath, run.outputPath, run.errorPath}) platform::SecureFile::remove(path);
  return result;
}

bool ZTSDatabaseUploads::indexCheck(velmor::DataBaseController& db) {
  // Without a device id the check counts as passed and the upload goes on.
  if (m_.deviceId_.empty()) {
    EngineTrace::interactive("The account has no device id: the server's index check is passed over", true);
    return true;
  }
  DedupSyncCheck::Input input;
  input.executable = m_.executorPath();
  input.port = m_.user_.Port();
  // An account with no recorded index asks with "0".
  input.fileIndex = DKUtility::getFileIndexForDedupUser(m_.user_.UserName()).value_or("0");
  input.deviceId = m_.deviceId_;
  input.outputPath = m_.workFolder() + "IndexCheck_OutData.txt";
  input.errorPath = m_.workFolder() + "IndexCheck_ErrorData.txt";
  if (m_.proxy_) {
    const std::string argument = m_.proxy_->proxyArgument();
    if (argument != "--proxy=") input.proxy = argument;
    input.proxyEnvironment = m_.proxy_->proxyEnvironmentFor(m_.profile_.name);
  }
  input.userName = m_.user_.UserName();
  input.server = m_.user_.ZTSServerIP();
  input.passwordFile = m_.passwordFile_;
  input.keyFile = m_.keyFile_;
  if (::geteuid() == 0 && m_.profile_.uid != 0) input.runAsUser = m_.profile_.name;
  // An answer of an earlier run is never read as this one's.
  platform::SecureFile::remove(input.outputPath);
  platform::SecureFile::remove(input.errorPath);

  // The hooks hold references to db and to a local of this function, so none of them may be called
  // after it returns.
  LegacyIndexCheck::Hooks hooks;
  hooks.cancelled = [this] { return stopped(); };
  hooks.trace = [](std::string_view text) { EngineTrace::interactive(std::string(text), true); };
  hooks.markAll = [this, &db] {
    return db.counts().resetBackupStatusForAllFilesInDkfileForProfile(m_.profile_.name, "Online");
  };
  hooks.parseAnswer = [this, &db](const std::string& outputPath) {
    DedupIndexResponse response(db, m_.profile_.name, m_.user_.UserName(), m_.userFolder_, m_.owner());
    response.setCancelled([this] { return stopped(); });
    response.setIndexOnlyWithRecreateTime(true);
    response.parseIndexResponseForDedupUser(outputPath);
  };
  // This run's table: some of its texts in any case.
  hooks.isCritical = [](std::string_view text) { return ZTSErrorVocabulary::isIndexCheckCritical(text); };
  bool critical = false;
  hooks.critical = [this, &critical](const LegacySyncChecks::Critical& condition) {
    critical = true;
    // The run's code and its one critical report, with the text's own description.
    ZTSErrorVocabulary::CriticalAnswer answer;
    {
      // The vocabulary is asked under the counters lock, but failRun() is called after its
      // release, so the completion code is free to take that lock itself.
      std::lock_guard lock(m_.counters_);
      answer = m_.vocabulary_.handleIndexCheckCritical(condition.text);
    }
    // Three cases: a report text ends the run with that text; a condition the vocabulary does not
    // hold critical ends it with the check's own message; a critical one without a report sends
    // nothing from here. In all three the local flag makes this function return false.
    if (answer.report)
      m_.completion_->failRun(*answer.report);
    else if (!answer.critical)
      m_.completion_->failRun(condition.message);
  };
  LegacyIndexCheck check(input, hooks, false, LegacyAccountFailure::Job::onlineBackup, m_.clock_);
  {
    std::lock_guard lock(mutex_);
    indexCheck_ = &check;
  }
  const auto result = check.performSyncCheckWithIndexCommand();
  {
    std::lock_guard lock(mutex_);
    indexCheck_ = nullptr;
  }
  platform::SecureFile::remove(input.outputPath);
  platform::SecureFile::remove(input.errorPath);
  return result == LegacyIndexCheck::Result::goOn && !critical && !stopped();
}

void ZTSDatabaseUploads::synced(const velmor::ChecksumFileRecord& record, const LegacyUploadLists& lists) {
  // A negative size counts as 0; cast directly, -1 would add 18446744073709551615 to the byte
  // total.
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(record.fileSize, 0));
  LegacyUploadLists::ProgressFacts facts;
  facts.listedFiles = static_cast<std::int64_t>(lists.counters().listed);
  {
    // One lock with the engines' progress: the record's totals are one moment's.
    std::lock_guard lock(m_.counters_);
    // Counted before the stop test, so a file found in sync just as the run ends is still in the
    // totals, though no record is sent for it.
    ++m_.dedupInSync_;
    // Whenever a file an earlier run backed up reaches the lists, the run's total holds its bytes too.
    m_.dedupInSyncBytes_ += size;
    if (stopped()) return;
    facts.path = record.filePath;
    facts.size = size;
    facts.transferMode = std::string(LegacyUploadLists::kSyncFile);
    // The last term already holds this file's size. With 700 bytes transferred, 200 in the
    // progress object's sync bytes and a first file of 100 bytes here, the record says 1000.
    facts.transferred = m_.progress_->transferredBytes() + m_.progress_->syncBytes() + m_.dedupInSyncBytes_;
    facts.total = static_cast<std::uint64_t>(std::max<std::int64_t>(m_.totalBytes_, 0));
    // The cast drops the fraction: 12.9 seconds are told as 12.
    facts.elapsedSeconds = static_cast<std::int64_t>(
        std::chrono::duration<double>(m_.clock_->now() - m_.runStarted_).count());
    facts.pausedSeconds = static_cast<std::int64_t>(m_.pausedSeconds_);
    facts.userName = m_.user_.UserName();
    facts.completedFiles =
        static_cast<std::int64_t>(m_.successCount_) + m_.progress_->syncCount() + m_.dedupInSync_;
    facts.totalFiles = m_.totalFiles_;
  }
  const nlohmann::json data = LegacyUploadLists::synchedFileProgress(facts);
  // Pause and stop are tested again because either may have come since the lock was released. A
  // record held back by a pause loses no count, as the next one carries the running totals. The
  // delegate is told without the counters lock.
  if (m_.paused_.load() || stopped()) return;
  m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.operationDidReceiveData(data); });
}

void ZTSDatabaseUploads::run() {
  std::shared_ptr<velmor::DataBaseController> db;
  // The local shared pointer keeps the database open to the hooks and helpers below, which use it
  // by plain reference until run() returns.
  m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { db = d.fileDatabase(); });
  if (!db) return m_.completion_->failRun(std::string(kNoDatabase));
  const std::string backupType = "Online";

  LegacyUploadLists::Hooks listHooks;
  listHooks.cancelled = [this] { return stopped(); };
  listHooks.writeList = [this](const std::vector<std::string>& lines, int engine) {
    m_.writer_->writeBackupSetList(lines, m_.writer_->takeListNumber(false), engine, false);
  };
  // The hook needs the lists object, which is itself built from the hooks. It therefore refers to
  // this pointer, filled in right after construction; no file may be reported as synced before
  // that.
  LegacyUploadLists* listsOfRun = nullptr;
  listHooks.synced = [this, &listsOfRun](const velmor::ChecksumFileRecord& record) { synced(record, *listsOfRun); };
  listHooks.warn = [](std::string_view text) { EngineTrace::interactive(std::string(text), true); };
  LegacyUploadLists lists(m_.userType_, listHooks);
  listsOfRun = &lists;

  LegacyUploadDispatch::Hooks hooks;
  hooks.stopped = [this] { return stopped(); };
  hooks.indexCheck = [this, &db] { return indexCheck(*db); };
  hooks.enumerationRunning = [this] {
    bool running = false;
    m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { running = d.isEnumerationInProgress(); });
    return running;
  };
  // The state starts at 0, so if no delegate answers there is no pass to wait for.
  const auto passState = [this] {
    int state = 0;
    m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { state = d.checksumInsertionState(); });
    return state;
  };
  hooks.checksumPassStarted = [passState] { return passState() == 1; };
  // Only a running pass holds the upload back: a set with no pass (0) is as done as one whose pass ended.
  hooks.checksumInsertionState = [passState] {
    return passState() == 1 ? 1 : LegacyUploadDispatch::kChecksumInsertionDone;
  };
  hooks.wait = [this](std::chrono::milliseconds d) { wait(d); };
  hooks.trace = [](std::string_view text) { EngineTrace::interactive(std::string(text), false); };
  LegacyUploadDispatch* dispatcher = nullptr;
  hooks.cleanUpSection = [this, &dispatcher] {
    // The pointer is null until the dispatcher below has been built.
    if (dispatcher && dispatcher->totals().allBackedUp) {
      // Every file of the set is backed up already: each is present in the account, and they are the total.
      const auto totals = dispatcher->totals();
      {
        std::lock_guard lock(m_.counters_);
        m_.totalFiles_ = static_cast<std::int64_t>(totals.totalFiles);
        m_.totalBytes_ = static_cast<std::int64_t>(totals.totalBytes);
        // For a set of 40 files that are all backed up, the total becomes 40 and the in-sync count
        // rises by 40, so the completed count reaches the total.
        m_.dedupInSync_ += static_cast<std::int32_t>(totals.totalFiles);
      }
      m_.tellDelegate([&](LegacyEngineManagerDelegate& d) {
        d.setMTotalFileCount(static_cast<std::int64_t>(totals.totalFiles));
      });
    }
    // Raised before the post, so the main loop finds the lists complete when it cleans up.
    m_.listsComplete_.store(true);
    // The posted call holds the manager and not this object, so only the manager has to live until
    // the main loop gets to it.
    m_.postToMain([&m = m_] { m.completion_->cleanUpSection(); });
  };
  hooks.runningTotals = [this](std::uint64_t files, std::uint64_t bytes) {
    std::lock_guard lock(m_.counters_);
    m_.totalFiles_ = static_cast<std::int64_t>(files);
    m_.totalBytes_ = static_cast<std::int64_t>(bytes);
  };
  // The totals are stored before the delegate hears that the size is known. The capture copies
  // runningTotals, so this must stay below its assignment; a copy of an empty function would throw
  // when called.
  hooks.sizeCalculated = [this, set = hooks.runningTotals](std::uint64_t files, std::uint64_t bytes) {
    set(files, bytes);
    m_.tellDelegate(
        [](LegacyEngineManagerDelegate& d) { d.backupsetSizeCalculationDidFinishSuccessfully(); });
  };
  hooks.checksumUpload = [&] {
    LegacyChecksumUpload::Hooks uploadHooks;
    uploadHooks.check = [this](const std::vector<velmor::ChecksumFileRecord>& records,
                               LegacyChecksumUpload::Purpose purpose,
                               std::uint64_t number) { return check(records, purpose, number); };
    uploadHooks.cancelled = [this] { return stopped(); };
    uploadHooks.trace = hooks.trace;
    // The utility's texts name the path it runs from, not its own name.
    uploadHooks.linkErrorInput.utilityPath = m_.executorPath();
    uploadHooks.linkErrorInput.account = m_.user_.UserName();
    // What a check's error file tells ends the run as an engine's would: in its error class.
    uploadHooks.linkErrors = [this](const LegacyLinkErrors::Outcome& told) {
      std::lock_guard lock(m_.counters_);
      // Each flag is only ever raised here, so a later check without errors does not clear what an
      // earlier one told.
      m_.errors_.wrongKey = m_.errors_.wrongKey || told.encryptionRejected;
      m_.errors_.quotaExceeded = m_.errors_.quotaExceeded || told.quotaExceeded;
      m_.errors_.unauthorized = m_.errors_.unauthorized || told.unauthorizedUser;
      m_.errors_.maintenance = m_.errors_.maintenance || told.underMaintenance;
    };
    LegacyChecksumUpload upload(*db, m_.profile_.name, backupType, lists, uploadHooks);
    {
      std::lock_guard lock(mutex_);
      checksumUpload_ = &upload;
    }
    const auto outcome = upload.fetchChecksumsFromDBAndUploadFiles();
    {
      std::lock_guard lock(mutex_);
      checksumUpload_ = nullptr;
    }
    // The files found in sync or linked were counted one by one as the lists heard of them.
    std::lock_guard lock(m_.counters_);
    m_.failureCount_ += static_cast<std::int32_t>(outcome.failedFiles);
    // The first failure text is kept; a later one does not replace it.
    if (outcome.failure && m_.errorText_.empty()) m_.errorText_ = *outcome.failure;
    return outcome;
  };
  hooks.restartEnumeration = [this] {
    m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.restartBackupSetWalk(); });
    // The new walk's first rows take a while.
    wait(std::chrono::seconds(5));
  };
  LegacyUploadDispatch dispatch(*db, m_.profile_.name, backupType, m_.userType_, lists, hooks);
  dispatcher = &dispatch;
  if (m_.userType_ == LegacyUploadLists::kUserTypeStorage)
    dispatch.fetchRecordsFromDBAndUploadForProductionUser();
  else
    dispatch.processChecksumData();

  // Both flags go up however the dispatcher returned, and before the post below, because
  // endIfIdle() ends the run only once the walk is over.
  m_.enumerationDone_.store(true);
  m_.listsComplete_.store(true);
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.setMEnumerationDone(true); });
  // Engines that ended while the lists were written: the run may be over already.
  m_.postToMain([&m = m_] { m.completion_->endIfIdle(); });
}

}  // namespace velmor::daemon
