/*
 * Avoids sending content the server already holds. Files of length 0 go straight to the upload
 * lists; then one file per checksum is checked, page by page. For held content, the files with
 * that checksum are fetched and linked in batches on linkQueue_, and those a link run does not
 * link come back as uploads or count as failed. fetchChecksumsFromDBAndUploadFiles() drives this
 * and waits for the queue before it collects the leftovers. mutex_ guards the lists both sides
 * share and linkOperations_, the count of link work not yet ended.
 */
#include "daemon/legacy/LegacyChecksumUpload.h"

#include "daemon/legacy/LegacyLinkAnswers.h"

#include <algorithm>
#include <utility>

#include "common/db/DataBaseController.h"
#include "platform/Format.h"
#include "platform/OperationQueue.h"

namespace velmor::daemon {

namespace checksum_upload_detail {

// Trailing line ends and spaces go first, so they do not use up the limit; a trimmed text of 600
// bytes ends as 512 and "...".
std::string shortText(std::string text) {
  constexpr std::size_t kShown = 512;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.size() > kShown) text = text.substr(0, kShown) + "...";
  return text;
}

}  // namespace checksum_upload_detail

LegacyChecksumUpload::LegacyChecksumUpload(velmor::DataBaseController& db, std::string profile,
                                           std::string backupType, LegacyUploadLists& lists, Hooks hooks,
                                           std::chrono::milliseconds completionLimit)
    : db_(db),
      profile_(std::move(profile)),
      backupType_(std::move(backupType)),
      lists_(lists),
      hooks_(std::move(hooks)),
      completionLimit_(completionLimit),
      linkQueue_(std::make_unique<platform::OperationQueue>("velmor.legacy.link-creation")) {
  linkQueue_->setMaxConcurrentOperationCount(kLinkQueueWidth);
}

LegacyChecksumUpload::~LegacyChecksumUpload() {
  // The queued operations use this object: none may outlive it.
  linkQueue_->cancelAllOperations();
  linkQueue_->waitUntilAllOperationsAreFinished();
}

// For a change this class is not told of, such as a cancellation: waitForLinks() tests
// hooks_.cancelled() but sleeps until notified. Holding the mutex keeps the notice from falling
// between a waiter's test and its sleep, where it would be lost.
void LegacyChecksumUpload::wake() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

void LegacyChecksumUpload::writeUploads(std::vector<Record> records) {
  if (!records.empty()) lists_.writeBackupsetToOperationsFileForUpload(records);
}

void LegacyChecksumUpload::queueLinks(std::vector<Record> batch) {
  {
    // Counted before it is queued: otherwise waitForLinks() could see zero while the batch had yet
    // to start.
    std::lock_guard lock(mutex_);
    ++linkOperations_;
  }
  linkQueue_->addOperationWithBlock([this, batch = std::move(batch)] {
    performLinkCreation(batch);
    std::lock_guard lock(mutex_);
    --linkOperations_;
    changed_.notify_all();
  });
}

// Files gather in waitingForLink_ across calls, and only full batches leave it here: two and a
// half batches waiting become two operations, and the half stays for a later call or the end of
// the run.
void LegacyChecksumUpload::createCLULinkForChecksum(const std::vector<std::string>& checksums) {
  if (checksums.empty() || hooks_.cancelled()) return;
  std::vector<Record> files = db_.checksums().fetchAllFilesForMultipleChecksums(checksums, profile_, backupType_);
  // Cut under the lock but queued after it, since queueLinks() takes the same mutex and would
  // deadlock.
  std::vector<std::vector<Record>> batches;
  {
    std::lock_guard lock(mutex_);
    waitingForLink_.insert(waitingForLink_.end(), std::make_move_iterator(files.begin()),
                           std::make_move_iterator(files.end()));
    while (waitingForLink_.size() >= kLinkBatch) {
      batches.emplace_back(std::make_move_iterator(waitingForLink_.begin()),
                           std::make_move_iterator(waitingForLink_.begin() + kLinkBatch));
      waitingForLink_.erase(waitingForLink_.begin(), waitingForLink_.begin() + kLinkBatch);
    }
  }
  // Each full batch is an operation of its own: the link checks run side by side, each its own run.
  for (auto& batch : batches) queueLinks(std::move(batch));
}

void LegacyChecksumUpload::performLinkCreation(const std::vector<Record>& batch) {
  for (std::size_t at = 0; at < batch.size(); at += kLinkBatch) {
    if (hooks_.cancelled()) return;
    const std::vector<Record> chunk(batch.begin() + at, batch.begin() + std::min(batch.size(), at + kLinkBatch));
    const auto result = hooks_.check(chunk, Purpose::linkCheck, linkNumber_++);
    ++linkRuns_;
    std::vector<Record> uploads;
    if (!result.ran) {
      // The links were not made: the files are sent instead.
      hooks_.trace(platform::format("A link check failed; its %llu files are uploaded instead: %@",
                                    static_cast<unsigned long long>(chunk.size()),
                                    checksum_upload_detail::shortText(result.standardError)));
      uploads = chunk;
    } else {
      // Only the records sent count, each on all seven fields; a record no line answered is uploaded.
      std::set<std::string> unsendable;
      for (const Record& r : result.unsendable) unsendable.insert(r.filePath);
      std::vector<Record> sent;
      for (const Record& r : chunk)
        if (!unsendable.count(r.filePath)) sent.push_back(r);
      // The indexes in the answer are positions in sent, not in chunk, so sent must hold just the
      // records that went out.
      const auto matched = LegacyLinkAnswers(sent).match(result.answerText, hooks_.cancelled);
      for (const std::size_t held : matched.linked) {
        lists_.countInSync(sent[held]);
        ++linked_;
      }
      uploads.reserve(matched.toUpload.size());
      for (const std::size_t upload : matched.toUpload) uploads.push_back(std::move(sent[upload]));
      failed_ += result.unsendable.size();
      if (result.errorFileText) parseLinkErrors(*result.errorFileText);
    }
    std::vector<Record> full;
    {
      std::lock_guard lock(mutex_);
      uploadFromLinks_.insert(uploadFromLinks_.end(), uploads.begin(), uploads.end());
      // Taking one batch is enough: fewer than kLinkBatch waited before and a chunk adds at most
      // kLinkBatch, so fewer than kLinkBatch remain. The list is written outside the lock.
      if (uploadFromLinks_.size() >= kLinkBatch) {
        full.assign(uploadFromLinks_.begin(), uploadFromLinks_.begin() + kLinkBatch);
        uploadFromLinks_.erase(uploadFromLinks_.begin(), uploadFromLinks_.begin() + kLinkBatch);
      }
    }
    writeUploads(std::move(full));
  }
}

void LegacyChecksumUpload::parseLinkErrors(std::string_view text) {
  LegacyLinkErrors::Input input = hooks_.linkErrorInput;
  input.cancelled = hooks_.cancelled();
  const auto outcome = LegacyLinkErrors::parse(text, input);
  if (!outcome) return;
  std::vector<std::string> added;
  {
    // Page checks on the driving thread and link runs on the queue both come here, so failedFiles_
    // is used under the mutex; the database and the hooks are called after it is released.
    std::lock_guard lock(mutex_);
    added = LegacyLinkErrors::newFailures(*outcome, failedFiles_);
  }
  // A failed file is checked again by the next run.
  for (const auto& path : added) db_.checksums().setConsideredInDkchecksumAsValue(false, path, profile_, backupType_);
  failed_ += added.size();
  hooks_.linkErrors(*outcome);
  if (!outcome->encryptionRejected && !outcome->accountFailure && !outcome->text.empty() && !input.cancelled)
    hooks_.trace(platform::format("CLU link creation returned an error  - (%@)", outcome->text));
}

// True means that no operation is left or that the job was cancelled, so the caller tests the
// cancellation again; false means the limit passed. The limit applies to each call, so a run that
// waits twice may take twice as long.
bool LegacyChecksumUpload::waitForLinks() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, completionLimit_, [this] { return linkOperations_ == 0 || hooks_.cancelled(); });
}

LegacyChecksumUpload::Outcome LegacyChecksumUpload::fetchChecksumsFromDBAndUploadFiles() {
  Outcome out;
  auto& sums = db_.checksums();
  const bool filled = sums.insertChecksumIndkchecksumForProfileName(profile_, backupType_);
  hooks_.trace(platform::format(filled ? "SchBackup: Insert unique checksum into DB success in profile: %@"
                                       : "SchBackup:Insert unique checksum into DB failed in profile: %@",
                                profile_));
  // Files of length 0 need no check.
  while (!hooks_.cancelled()) {
    // Only an empty fetch or a cancellation ends this loop, so it relies on files once fetched not
    // coming back.
    auto zero = sums.fetchZeroKBFilesForProfileName(profile_, backupType_);
    if (zero.empty()) break;
    writeUploads(std::move(zero));
  }

  std::vector<Record> pending;
  std::uint64_t number = 0;
  while (!hooks_.cancelled() && db_.counts().getTotalFileCountNotConsideredForProfile(profile_, backupType_) > 0) {
    // The offset stays 0 because checksums already considered are expected to drop out of the
    // fetch; an advancing offset would then step over some.
    const std::vector<std::string> page = sums.fetchCheckSumWithOffSet(0, profile_, backupType_);
    // Counted but not fetchable (no checksum row): nothing more can come, and waiting would spin for ever.
    if (page.empty()) break;
    std::vector<Record> files;
    // One file stands for each checksum: ten copies of one content cost one check.
    for (auto& [checksum, record] : sums.fetchSingleFileWithChecksumsInfo(page, profile_, backupType_))
      files.push_back(record);
    if (files.empty()) continue;
    const auto result = hooks_.check(files, Purpose::pageCheck, number++);
    ++out.checks;
    if (!result.ran) {
      // Checked again by the next run; failed in this one, so its counts still add up.
      for (const Record& file : files) sums.setConsideredInDkchecksumAsValue(false, file.filePath, profile_, backupType_);
      failed_ += files.size();
      out.failure = "The dedup check of the backup set failed: " +
                    checksum_upload_detail::shortText(result.standardError);
      break;
    }
    failed_ += result.unsendable.size();
    // The page check's error file tells what a link run's does: a rejected key, a full quota, failed files.
    if (result.errorFileText) parseLinkErrors(*result.errorFileText);
    std::vector<std::string> held;
    for (const Record& record : result.answer.held) {
      lists_.countInSync(record);
      held.push_back(record.checksumValue);
    }
    if (!held.empty()) {
      {
        // The fetch counts as an operation too, and queueLinks() raises the count before the fetch
        // lowers it. With one batch, for example: 1 while fetching, 2 once the batch is queued, 1
        // when the fetch ends, 0 when the batch does. A waiter so never sees zero in between.
        std::lock_guard lock(mutex_);
        ++linkOperations_;
      }
      linkQueue_->addOperationWithBlock([this, held = std::move(held)] {
        createCLULinkForChecksum(held);
        std::lock_guard lock(mutex_);
        --linkOperations_;
        changed_.notify_all();
      });
    }
    pending.insert(pending.end(), result.answer.toUpload.begin(), result.answer.toUpload.end());
    if (pending.size() >= kPendingWrite) writeUploads(std::exchange(pending, {}));
  }
  writeUploads(std::exchange(pending, {}));

  // The rest of waitingForLink_ is taken only after this wait: a queued fetch could still add
  // files to it, and those would miss the final batch.
  bool inTime = waitForLinks();
  if (inTime && !out.failure && !hooks_.cancelled()) {
    // The files still waiting for a link, fewer than a batch.
    std::vector<Record> rest;
    {
      std::lock_guard lock(mutex_);
      rest = std::exchange(waitingForLink_, {});
    }
    if (!rest.empty()) {
      queueLinks(std::move(rest));
      inTime = waitForLinks();
    }
  }
  if (!inTime) {
    out.failure = "The links of content the server already holds did not end in time.";
    linkQueue_->cancelAllOperations();
  }
  std::vector<Record> uploads;
  {
    std::lock_guard lock(mutex_);
    uploads = std::exchange(uploadFromLinks_, {});
  }
  if (!hooks_.cancelled()) writeUploads(std::move(uploads));
  // After a cancellation alone, completed is false and failure stays empty, which tells it from a
  // failed run.
  out.completed = !out.failure && !hooks_.cancelled();
  out.failedFiles = failed_;
  out.linkedFiles = linked_;
  out.linkRuns = linkRuns_;
  return out;
}

}  // namespace velmor::daemon
