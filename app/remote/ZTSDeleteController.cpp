/*
 * Runs the storage utility to delete paths and turns its text output into item results and one
 * ending for the delegate. startDelete gathers the paths; a plain delete goes to fire as one list,
 * while an archive cleanup has its lists written on a background queue and announced on the main
 * queue. fire starts one run and its watchdog, readOutPut parses results as they arrive, and
 * ztsTaskFinished judges the run, then starts the next list or calls end. The counters nextList_
 * and listsWritten_ keep writer and runs in step, and generation_ makes announcements from an
 * earlier delete harmless.
 */
#include "app/remote/ZTSDeleteController.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/remote/UtilityOutput.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/DKUtilityTexts.h"
#include "common/apphelpers/DeleteHandlerData.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/User.h"
#include "platform/Paths.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {

namespace {

// Name endings that mark thumbnail entries; parseLines holds back their results and
// ztsTaskFinished ends a run whose error text mentions one.
constexpr const char* kThumbnailEndings[] = {"_THINT", "_THSML", "_THTIN", "_THVID"};

// Matches at the end of the name alone: "a.jpg_THSML" matches, "a_THSML.jpg" does not. The size
// test comes first because the subtraction would wrap around for a name shorter than the ending.
bool endsWithThumbnail(std::string_view name) {
  for (const std::string_view ending : kThumbnailEndings)
    if (name.size() >= ending.size() && name.substr(name.size() - ending.size()) == ending) return true;
  return false;
}

// Matches anywhere, since it is given a whole error text in which the name may be followed by
// other words.
bool containsThumbnail(std::string_view text) {
  for (const std::string_view ending : kThumbnailEndings)
    if (text.find(ending) != std::string_view::npos) return true;
  return false;
}

bool contains(std::string_view text, std::string_view key) { return text.find(key) != std::string_view::npos; }

bool containsAnyCase(std::string_view text, std::string_view key) {
  return DKUtility::isStringContainsKeyStringCaseInsesitive(text, key);
}

// The first row of the table whose text the utility's text holds.
struct Row {
  // Views, not copies: the texts must outlive the table, which string literals do.
  std::vector<std::string_view> texts;
  std::string message;
  // When false, the message is handed on exactly as written instead of being looked up in the
  // localized strings.
  bool localized = true;
  bool anyCase = false;
};

// Rows are tried from the top and the first hit wins, so a more specific text must stand above a
// more general one. Gives nullopt when nothing matches, which callers take as "no known failure",
// not as success.
std::optional<std::string> classify(std::string_view text, const std::vector<Row>& table) {
  for (const auto& row : table)
    for (const auto key : row.texts)
      if (row.anyCase ? containsAnyCase(text, key) : contains(text, key))
        return row.localized ? DKLocalizedString(row.message) : row.message;
  return std::nullopt;
}

const std::string kConnection = "Unable to continue the delete operation. Reason : Unable to connect to server.";

// Known failures in a run's error text. Kept apart from outputTable because the same utility text
// can lead to another message there, as "account has been cancelled" does; a change to one table
// does not reach the other.
const std::vector<Row>& errorTable() {
  static const std::vector<Row> table = {
      {{"account is under maintenance"}, "Your account is under maintenance. Try later."},
      {{"Unable to perform the delete operation. Reason: Data upload is in progress for this account. Try later"},
       "Unable to perform the delete operation. Reason: Data upload is in progress for this account. Try later"},
      {{"account has been cancelled"}, "account has been cancelled"},
      {{"failed to get the device information", "Invalid device id"}, "failed to get the device information"},
      {{"encryption verification failed"}, "encryption verification failed", false},
      {{"password mismatch"}, "password mismatch"},
      {{"unauthorized user"}, "unauthorized user", false},
      {{"io timeout after", "Connection timed out"}, kConnection, true, true},
  };
  return table;
}

// Known failures in the ordinary output, consulted when the run left no error text.
const std::vector<Row>& outputTable() {
  static const std::vector<Row> table = {
      {{"account has been cancelled"}, "Your account has been cancelled."},
      {{"failed to get the device information", "Invalid device id"}, "failed to get the device information"},
      {{"encryption verification failed"}, "encryption verification failed", false},
      {{"password mismatch"}, "password mismatch", false},
      {{"unauthorized user"}, "unauthorized user", false},
      {{"io timeout after", "Connection timed out"}, kConnection, true, true},
  };
  return table;
}

// Takes the text from the first '[' to the last ']', so brackets inside a path survive:
// "[/a/x[1].txt]" gives "/a/x[1].txt". Missing or reversed brackets give an empty string, which
// callers treat as no path.
std::string between(std::string_view text) {
  const auto open = text.find('[');
  const auto close = text.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return {};
  return std::string(text.substr(open + 1, close - open - 1));
}

// Puts a line feed between items but none after the last: "a" and "b" become "a\nb". Items must
// hold no line break themselves; startDelete sorts those out beforehand.
std::string joinLines(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : "\n") + items[i];
  return text;
}

// The device of the backup screen's dedup deletes: "device_id" of the device-info file.
std::optional<std::string> backupDeviceId() {
  const auto info = platform::PropertyList::readDictionary(VDSupportFileManager::vdFileManager().pathForApplicationFile(116));
  // A missing file, a missing key and a value that is not a string all give nullopt, and
  // deleteArguments then keeps the device it already had.
  if (!info) return std::nullopt;
  const auto found = info->find("device_id");
  if (found == info->end() || !found->second.asString()) return std::nullopt;
  return *found->second.asString();
}

}  // namespace

std::shared_ptr<ZTSDeleteController> ZTSDeleteController::create(std::shared_ptr<platform::Clock> clock) {
  // The constructor is private, so std::make_shared cannot be used here. The object must live in a
  // shared_ptr because the runs, the timer and the writer all rely on weak_from_this().
  return std::shared_ptr<ZTSDeleteController>(new ZTSDeleteController(clock ? clock : platform::Clock::real()));
}

ZTSDeleteController::ZTSDeleteController(std::shared_ptr<platform::Clock> clock)
    : clock_(std::move(clock)), writerQueue_(platform::DispatchQueue::serial("deleteListWriter")) {}

// The runner member kills a child that still runs; the timer goes with its object.
ZTSDeleteController::~ZTSDeleteController() = default;

std::string ZTSDeleteController::archiveFolder() {
  return platform::Paths::join(VDSupportFileManager::vdFileManager().pathForApplicationFile(54),
                               "Operation/ArchiveCleanup");
}

std::vector<std::vector<std::string>> ZTSDeleteController::archiveLists(std::vector<std::string> items) {
  std::vector<std::vector<std::string>> lists;
  // For 12,000 different paths the passes leave 7,001 and then 2,002, giving lists of 4,999, 4,999
  // and 2,002; exactly 5,000 paths stay one list. Each pass takes 4,999 items away, so the loop
  // ends. Copies inside one list are kept; only those beyond the cut are dropped.
  while (items.size() > kMostPathsPerList) {
    std::vector<std::string> list(items.begin(), items.begin() + (kMostPathsPerList - 1));
    const std::set<std::string> taken(list.begin(), list.end());
    std::vector<std::string> rest;
    for (auto it = items.begin() + (kMostPathsPerList - 1); it != items.end(); ++it)
      if (!taken.count(*it)) rest.push_back(std::move(*it));
    lists.push_back(std::move(list));
    items = std::move(rest);
  }
  // Runs for empty input too, so the result holds at least one list.
  lists.push_back(std::move(items));
  return lists;
}

std::vector<std::string> ZTSDeleteController::deleteArguments(const UtilityArguments& b,
                                                              std::string_view listPath) const {
  const bool dedup = DKUtility::isDedupServer();
  const std::string list = UtilityArguments::list(listPath);
  const auto owner = delegate();
  // The delegate's device id takes precedence; the controller's own is used when the delegate is
  // gone.
  const std::string device = owner ? owner->mRestoreDeviceId() : mRestoreDeviceId_;
  // The trash mark is tested before the account kind. The two emptying forms address the root "/"
  // and leave mDestinationPath_ out; the third form deletes below that folder.
  if (mDeleteFromTrash_) {
    if (dedup)
      return {"--empty-trash", "--timeout=900", "--xml-output", "--encode", b.proxy(), b.port(), b.pwd(), b.key(),
              UtilityArguments::dev(device), list, b.target("/")};
    if (User::sharedUser().isNewDBZTSUser())
      return {"--empty-trash", "--timeout=900", "--xml-output", "--encode", b.proxy(), b.port(), b.pwd(), b.key(),
              list, b.target("/")};
    return {"--deletefrom-trash", "--timeout=900", "--xml-output", "--encode", b.proxy(), b.port(), b.pwd(), b.key(),
            list, b.target("/" + mDestinationPath_)};
  }
  if (dedup) {
    std::string id = device;
    // For the backup screen the stored device id replaces the delegate's, if it can be read.
    if (owner && owner->deleteScreen() == DeleteScreen::backupView)
      if (const auto stored = backupDeviceId()) id = *stored;
    return {"--delete-items", "--encode", "--xml-output", b.port(), b.pwd(), b.key(), UtilityArguments::dev(id), list,
            b.target("/" + mDestinationPath_)};
  }
  return {"--delete-items", "--no-relative", "--timeout=900", "--xml-output", "--encode", b.proxy(), b.port(),
          b.pwd(), b.key(), list, b.target("/" + mDestinationPath_)};
}

void ZTSDeleteController::startDelete(const std::vector<std::string>& paths) {
  UtilityOutput::trace("Start Delete Operation for count");
  // Announcements still queued by an earlier delete's writer carry the old number and are dropped
  // from here on.
  ++generation_;
  mDeletionCancel_ = false;
  isOperationTerminated_ = false;
  isCLURunning_ = false;
  listsComplete_ = false;
  listsWritten_ = 0;
  nextList_ = 0;
  isRunning_ = true;
  const auto owner = delegate();
  // Decided once per delete and kept, so a delegate that disappears midway does not change how the
  // remaining lists are handled.
  isArchiveCleanup_ = owner && owner->deleteScreen() == DeleteScreen::backupView;

  std::vector<std::string> items = paths;
  // The thumbnails left over by earlier cleanups go only with an archive cleanup.
  if (isArchiveCleanup_) {
    const std::string thumbnails = platform::Paths::standardize(
        platform::format(DKLocalizedString("ArchiveCleanupTotalThumbnailList"), User::sharedUser().userName()));
    // A list that cannot be read adds nothing, and the cleanup goes on with the given paths.
    if (const auto text = platform::SecureFile::readAll(thumbnails, platform::SecureFile::kListFileBytes)) {
      auto lines = UtilityOutput::lines(*text);
      // A file ending in a line feed yields an empty last line, which is no path.
      if (!lines.empty() && lines.back().empty()) lines.pop_back();
      UtilityOutput::trace("Thumbnail files count: " + std::to_string(lines.size()));
      items.insert(items.end(), lines.begin(), lines.end());
    }
  }
  // A name holding a line break would be read as two paths by the utility.
  mDeleteItems_.clear();
  bool refused = false;
  for (auto& item : items) {
    if (item.find_first_of("\n\r") != std::string::npos) {
      refused = true;
      if (owner) owner->deleteDidReceiveErrors(item);
    } else if (!item.empty()) {
      mDeleteItems_.push_back(std::move(item));
    }
  }
  UtilityOutput::trace("Deleted files added: " + std::to_string(mDeleteItems_.size()));
  // Nothing left to delete is a success when the input was empty, but a failure when paths were
  // refused. If some paths remain, the delete goes on and the refused ones have been reported one
  // by one.
  if (mDeleteItems_.empty()) {
    if (refused) return end(DKLocalizedString("Unable to perform the delete operation."));
    return end(std::nullopt);
  }
  // A delete outside the archive cleanup is not split: the empty path tells fire to write all of
  // mDeleteItems_ as one list.
  if (!isArchiveCleanup_) return fire({});

  UtilityOutput::trace("startDelete for Archive cleanup");
  const std::string folder = archiveFolder();
  std::error_code ec;
  std::filesystem::create_directories(platform::Paths::parent(folder), ec);
  ::chmod(platform::Paths::parent(folder).c_str(), 0700);
  // Lists of an earlier cleanup must go before new ones are written, since their names are the
  // same from "file_0.txt" on.
  platform::SecureFile::remove(folder);
  if (const auto status = platform::SecureFile::createFolderInFolder(platform::Paths::parent(folder), "ArchiveCleanup", 0700);
      !status) {
    UtilityOutput::trace("Error:" + status.message() + " during creating directory for archive cleanup at path: " + folder);
    return end(DKLocalizedString("Unable to perform the delete operation."));
  }
  // The lists are written off the main thread; each one, and their end, is announced there.
  const std::weak_ptr<ZTSDeleteController> self = weak_from_this();
  const std::uint64_t generation = generation_;
  // The items are copied into the job, so the writer's thread does not touch mDeleteItems_, which
  // belongs to the main thread. The weak pointer lets the controller be dropped while lists are
  // still being written.
  writerQueue_->async([self, generation, folder, items = mDeleteItems_]() mutable {
    UtilityOutput::trace("Start creating file list for deletion");
    const auto lists = archiveLists(std::move(items));
    // The lifetime and generation tests run on the main queue, right before the step, because
    // either may change between posting and running.
    auto announce = [self, generation](std::function<void(ZTSDeleteController&)> step) {
      platform::DispatchQueue::main()->async([self, generation, step] {
        if (const auto alive = self.lock(); alive && alive->generation_ == generation) step(*alive);
      });
    };
    for (std::size_t n = 0; n < lists.size(); ++n) {
      const std::string path = platform::Paths::join(folder, "file_" + std::to_string(n) + ".txt");
      if (const auto status = platform::SecureFile::writeAtomically(path, joinLines(lists[n]), 0600); !status)
        UtilityOutput::trace("Error:" + status.message() + " during creating delete file list for Archive cleanup at path: " + path);
      announce([n](ZTSDeleteController& c) { c.listWritten(n + 1); });
    }
    // Posted after the last list's announcement, so listsWritten_ is final when listsComplete
    // runs.
    announce([](ZTSDeleteController& c) { c.listsComplete(); });
  });
}

void ZTSDeleteController::listWritten(std::size_t count) {
  listsWritten_ = count;
  // A run under way picks up the new list itself when it finishes. When none is running, all
  // earlier lists have run, so the one just announced is next: with count 3, nextList_ is 2 and
  // "file_2.txt" starts.
  if (!isCLURunning_ && isRunning_ && !mDeletionCancel_) {
    UtilityOutput::trace("Run delete CLU command");
    runNextArchiveList();
  }
}

void ZTSDeleteController::listsComplete() {
  listsComplete_ = true;
  UtilityOutput::trace("File list completed: 0");
  // Every list already ran while the writer was still busy.
  if (!isCLURunning_ && isRunning_ && nextList_ >= listsWritten_) end(std::nullopt);
}

void ZTSDeleteController::runNextArchiveList() {
  // The name must match the one the writer in startDelete gives the file.
  const std::string path = platform::Paths::join(archiveFolder(), "file_" + std::to_string(nextList_) + ".txt");
  // Advanced before fire, so nextList_ counts the lists started, and equality with listsWritten_
  // means that none is waiting.
  ++nextList_;
  fire(path);
}

// Starts one run; an empty listPath means that the list is still to be written into the run's work
// folder. Any failure before the start ends the whole delete, including archive lists not yet run.
void ZTSDeleteController::fire(const std::string& listPath) {
  std::string error;
  blocks_ = UtilityArguments::forSignedInAccount(proxySettingsFile_, error);
  if (!blocks_) return end(error);
  std::string list = listPath;
  if (list.empty()) {
    const auto written = blocks_->workFolder().writeFile("DeleteFiles.txt", joinLines(mDeleteItems_), error);
    if (!written) return end(error);
    list = *written;
  }
  // Kept because ztsTaskFinished names this list to the delegate once its run is over.
  currentList_ = list;
  mCommandExe_.setCommandString(mDunmeerExecutorPath_);
  mCommandExe_.setCommandArguments(deleteArguments(*blocks_, list));
  mCommandExe_.setEnvironment(blocks_->environment());
  mCommandExe_.setDelegate(weak_from_this());
  const std::string spool = platform::Paths::standardize(DKLocalizedString("DeleteFolderRefFilePath"));
  if (!mCommandExe_.performAsynchronousExecutionFor(ExecuterType::deletion, spool))
    return end(mCommandExe_.startError());
  isCLURunning_ = true;
  isOperationTerminated_ = false;
  const std::weak_ptr<ZTSDeleteController> self = weak_from_this();
  // The delegate is told for every list of an archive cleanup, not once per delete. It may drop
  // the controller in the call, hence the test before members are used again.
  if (const auto owner = delegate()) owner->deleteDidStart(*this);
  if (self.expired()) return;
  deleteIntervalTimer_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), clock_);
  // The handler holds the controller weakly; the timer is its member, so a strong pointer would
  // keep both alive for good.
  deleteIntervalTimer_->setEventHandler([self, list] {
    if (const auto alive = self.lock()) alive->watchdogFired(list);
  });
  deleteIntervalTimer_->setTimer(kWatchdogInterval, kWatchdogInterval);
  deleteIntervalTimer_->resume();
  UtilityOutput::trace("Start delete process for file path " + list);
}

void ZTSDeleteController::watchdogFired(const std::string& listPath) {
  // Checked every 1,500 seconds, that is 25 minutes. A process still running is left alone however
  // long it takes; the delete is ended here when the process is no longer running, its list is
  // still readable and no finish has stopped the timer.
  if (!platform::SecureFile::readAll(listPath, platform::SecureFile::kListFileBytes) ||
      mCommandExe_.isRunning())
    return;
  // Set before end so that a finish arriving late returns early in ztsTaskFinished and the
  // delegate is not told twice.
  isOperationTerminated_ = true;
  UtilityOutput::trace("Terminating delete because no response has been recieved from server for file path " + listPath);
  end(DKLocalizedString("Unable to continue the delete operation.Try later"));
}

void ZTSDeleteController::cancelDelete() {
  // Set first: it stops the reading of spool files, keeps listWritten from starting a run, and
  // makes ztsTaskFinished report a cancel instead of a result.
  mDeletionCancel_ = true;
  if (mIsLocalDelete_) {
    // Replacing the look-ups lets go of their searches, and clearing the waiting runs leaves
    // nothing to start after the current one.
    folderLookUp_ = DeviceLookUp();
    fileLookUp_ = DeviceLookUp();
    mDeleteSetWithMPC_.clear();
    lookUpsLeft_ = 0;
    // A run under way tells the cancel when it has stopped.
    if (!deviceRunActive_) {
      mIsLocalDelete_ = false;
      isRunning_ = false;
      if (const auto owner = delegate()) owner->deleteDidCancel(*this);
      return;
    }
  }
  mCommandExe_.stopProcess();
}

void ZTSDeleteController::readOutPut(VDCommandExcecuter& runner) { readSpoolFiles(runner); }

void ZTSDeleteController::readSpoolFiles(const VDCommandExcecuter& runner) {
  const std::weak_ptr<ZTSDeleteController> self = weak_from_this();
  // The condition is tested against the weak pointer because handing over lines calls the
  // delegate, which may cancel the delete or drop the controller.
  UtilityOutput::readSpoolFiles(
      runner.spoolFolder(), [self, this] { return !self.expired() && !isCanceled(); },
      [this](const std::vector<std::string>& lines) { parseLines(lines); });
}

void ZTSDeleteController::parseLines(const std::vector<std::string>& lines) {
  DeleteHandlerData record;
  for (const auto& line : lines) {
    // Fetched anew for each line: the delegate may go away between lines, and the strong pointer
    // keeps it alive while one line is handled.
    const auto owner = delegate();
    if (!owner) return;
    const bool parsed =
        DKSYNCParser::ParseLineStr(line, record, 4, SyncParserBuild::application) == DKSYNCParser::kParsed;
    // For "IOERROR [/a/b.txt] Reason: No such file or directory" the path is cut from the part
    // before "Reason:", so brackets in the reason cannot disturb it. The 7 skipped characters are
    // "Reason:" itself, which leaves a leading space in the text compared.
    if (!parsed && line.rfind("IOERROR", 0) == 0) {
      const auto reason = line.find("Reason:");
      if (reason != std::string::npos) {
        const std::string path = between(std::string_view(line).substr(0, reason));
        const std::string_view why = std::string_view(line).substr(reason + 7);
        if (!path.empty()) {
          // An item that is already gone counts as deleted; every other reason is that item's
          // failure.
          if (why == " No such file or directory")
            owner->deleteDidReceiveData(path);
          else
            owner->deleteDidReceiveErrors(path);
        }
      }
    } else if (!parsed && line.rfind("vdzts: push_dir", 0) == 0) {
      if (const std::string path = between(line); !path.empty()) owner->deleteFilesForRenamedmpc(path);
    } else if (parsed && contains(line, "deleted") && !contains(line, "tot_items_deleted") &&
               record.operationStatus() == "deleted" && record.fileName() && !endsWithThumbnail(*record.fileName())) {
      // Reached by item records alone: the total line also contains "deleted" and is excluded by
      // its "tot_items_deleted", and thumbnails are passed over silently.
      owner->deleteDidReceiveData(*record.fileName());
    }
    if (containsAnyCase(line, "error"))
      UtilityOutput::trace("(ZTSDeleteController Error in output string) =" + UtilityOutput::traced(line) + "\n");
  }
}

void ZTSDeleteController::ztsTaskFinished(VDCommandExcecuter& runner) {
  UtilityOutput::trace("delete task finished");
  // The watchdog belongs to one run; fire makes a new one for the next list.
  deleteIntervalTimer_.reset();
  isCLURunning_ = false;
  blocks_.reset();
  // The watchdog has already ended this delete and told the delegate.
  if (isOperationTerminated_) return;
  const std::weak_ptr<ZTSDeleteController> self = weak_from_this();
  // The cancel bypasses end and leaves generation_ as it is. Announcements still to come from the
  // writer are stopped by isRunning_ being false.
  if (mDeletionCancel_) {
    UtilityOutput::trace("mDeletionCancel so retruning");
    isRunning_ = false;
    mIsLocalDelete_ = false;
    deviceRunActive_ = false;
    if (isArchiveCleanup_) platform::SecureFile::remove(archiveFolder());
    if (const auto owner = delegate()) owner->deleteDidCancel(*this);
    return;
  }
  // Copied before the delegate is called, because it may drop the controller and the runner with
  // it.
  const std::string error = runner.errorStr();
  const std::string output = runner.outStr();
  readSpoolFiles(runner);
  if (self.expired()) return;
  if (!error.empty()) {
    UtilityOutput::trace("Delete (ZTSDeleteController) failed with error = " + UtilityOutput::traced(error) + "\n");
    // Known failures concern the whole account or connection, so they end the delete at once and
    // the remaining archive lists are not tried.
    if (const auto failure = classify(error, errorTable())) return end(failure);
    if (!output.empty()) parseLines(UtilityOutput::lines(output));
    parseLines(UtilityOutput::lines(error));
    if (self.expired()) return;
    // The failure is an empty string, not nullopt, so the delegate gets deleteDidFailWithError
    // with no text rather than a success.
    if (containsThumbnail(error)) return end(std::string());
    // Error text that speaks of missing files does not fail the run; control falls through to the
    // next list or the end.
    if (!contains(error, "No such file or directory"))
      return end(DKLocalizedString("Unable to perform the delete operation."));
  } else {
    if (const auto failure = classify(output, outputTable())) return end(failure);
    parseLines(UtilityOutput::lines(output));
    if (self.expired()) return;
  }
  // This list ran: the next one, or the end.
  if (isArchiveCleanup_) {
    // Must come before the next list starts, since fire overwrites currentList_, and before end,
    // which removes the list files.
    if (const auto owner = delegate()) owner->deleteFilesFromCleanupTablesForFilePath(currentList_);
    if (self.expired()) return;
    if (nextList_ < listsWritten_) {
      UtilityOutput::trace("Delete task successfully for file path " + currentList_);
      return runNextArchiveList();
    }
    // The writer is still writing: its next announcement starts the next list.
    if (!listsComplete_) return;
  }
  end(std::nullopt);
}

// The common ending of success and failure: nullopt means success, and any string, even an empty
// one, means failure. Callers return straight after it, because the delegate may drop the
// controller.
void ZTSDeleteController::end(const std::optional<std::string>& failure) {
  // A device run's end is one of several; the delete ends when the last has.
  if (mIsLocalDelete_) return deviceRunEnded(failure);
  deleteIntervalTimer_.reset();
  blocks_.reset();
  if (isArchiveCleanup_) {
    platform::SecureFile::remove(archiveFolder());
    UtilityOutput::trace("currentFileIndexForDelete: " + std::to_string(nextList_) + " : exiting operation");
  }
  // Invalidates what the writer has still to announce; a late listWritten would otherwise look for
  // files in the folder just removed.
  ++generation_;
  isArchiveCleanup_ = false;
  isCLURunning_ = false;
  isRunning_ = false;
  // Told last, when the state is already reset and isRunning() is false, so a delegate that starts
  // another delete from this call does not have its new state overwritten.
  const auto owner = delegate();
  if (!owner) return;
  if (failure)
    owner->deleteDidFailWithError(*failure, *this);
  else
    owner->deleteDidFinishSuccessfully(*this);
}

}  // namespace velmor::app
