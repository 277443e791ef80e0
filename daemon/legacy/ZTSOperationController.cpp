/*
 * Runs one online backup of an account from the start request to the release of its job. start()
 * reads the backup set and hands it to one of two engine managers, and the manager then reports
 * back through the delegate calls. Those that touch the run's files, messages or end go through
 * onMain, so that state needs no lock, while mutex_ guards the last progress message and the
 * engine count. Records feed the session files, the session log, the listing and the thumbnails.
 * The first end to pass claimEnd writes the closing texts and goes through finishWithCounts, after
 * which releaseWhenStopped polls until the job can go.
 */
#include "daemon/legacy/ZTSOperationController.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <set>

#include "common/db/DataBaseController.h"
#include "common/db/ListingDetails.h"
#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/VelmorUserData.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/ConsoleDashboardPush.h"
#include "daemon/engine/OperationCompletionStatus.h"
#include "daemon/legacy/LegacyRecordText.h"
#include "daemon/legacy/RsyncOperationManager.h"
#include "daemon/engine/ThumbnailOperationManager.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/ProfileFiles.h"
#include "platform/PropertyList.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace {

using namespace legacy_text;

const char* const kEjectedNote =
    "\n\nNOTE:  Files / folders may not be considered for backup if the selected drives are disconnected.";
const char* const kExcludedSummary =
    "Some of the files/folders selected for backup may have been excluded from the operation. To view excluded "
    "files / folders, go to the \"Exclude Files / Folders from backup\" section of Settings tab in Velmor "
    "application.\n";

}  // namespace

// Without a queue given, the platform's main queue is used. The same queue is handed to whichever
// engine manager the run creates.
ZTSOperationController::ZTSOperationController(LegacyStart start, LegacyHost& host,
                                               std::shared_ptr<platform::Clock> clock,
                                               std::shared_ptr<platform::DispatchQueue> mainQueue)
    : LegacyOperationController(std::move(start), host, std::move(clock)),
      main_(mainQueue ? std::move(mainQueue) : platform::DispatchQueue::main()) {}

ZTSOperationController::~ZTSOperationController() {
  if (manager_) manager_->cancleAllperformSelector();
  if (rsync_) rsync_->cancleAllperformSelector();
  // Messages still joined in memory reach the session log here; without this call a run dropped
  // between two flushes would lose its last lines.
  flushLines();
}

void ZTSOperationController::operationMessage(std::string_view text) {
  // The record's writer ends a message with "\r" when it ends with a line end, else with "\r\n"; a block of
  // messages so joined and handed to it at once is the same bytes, its last message ended by the writer.
  if (text.empty()) {
    // An empty message bypasses the joining, so the messages waiting before it are written first
    // to keep the order of the log.
    flushLines();
    sessionLog().AppendOperationMessage(text);
    return;
  }
  // The separator belongs to the previous message and is added when the next one arrives. With
  // "a\n" and then "b" the block is "a\n\rb", and the writer adds the final "\r\n" itself. The
  // newest message must therefore stay without an ending here, or it would get two.
  if (pendingCount_ > 0) pendingMessages_ += lastEndsWithLineFeed_ ? "\r" : "\r\n";
  pendingMessages_.append(text);
  lastEndsWithLineFeed_ = text.back() == '\n';
  ++pendingCount_;
  // Keeps the joined text from growing much beyond one block when many messages come between two
  // progress updates.
  if (pendingMessages_.size() >= LegacyBackupSessionFiles::kBlock) flushLines();
}

void ZTSOperationController::flushLines() {
  // The session files are flushed even when no message is waiting, because they buffer their lines
  // separately from the joined messages.
  files_.flush();
  if (pendingCount_ == 0) return;
  sessionLog().AppendOperationMessage(pendingMessages_);
  pendingMessages_.clear();
  // lastEndsWithLineFeed_ needs no reset: operationMessage reads it just when the count is above
  // zero, and by then a newer message has set it.
  pendingCount_ = 0;
}

std::string ZTSOperationController::lineTime() {
  // The text changes once a second; made again only then.
  const auto now = clock().systemNow();
  const auto second = std::chrono::time_point_cast<std::chrono::seconds>(now);
  // The test is for a different second, not a later one, so a system clock that is set back also
  // gives a new text.
  if (!lineTimeSecond_ || *lineTimeSecond_ != second) {
    lineTimeSecond_ = second;
    lineTimeText_ = upperText(DKUtility::getSessionLogTime(now));
  }
  return lineTimeText_;
}

void ZTSOperationController::onMain(std::function<void(ZTSOperationController&)> step) {
  // The step receives the controller as its argument. The callers capture the values they need and
  // not this, so a step does not rest on a bare pointer to the controller.
  onQueue(*main_, std::move(step));
}

// An unknown profile, a missing path, an unreadable file and a property list that is no array all
// give an empty set, which start() turns into the failure with kNoFilesText.
std::vector<std::string> ZTSOperationController::readBackupSet() const {
  std::vector<std::string> set;
  const auto profile = platform::ProfileFiles::forUser(startValues().profile.name);
  const auto path = ConfiguredPath::forKey("BackupsetPath", {startValues().profile.home, user().UserName()});
  if (!profile || !path) return set;
  const auto bytes = platform::ProfileFiles::readText(*profile, *path);
  if (!bytes) return set;
  const auto value = platform::PropertyList::parse(*bytes);
  if (!value || !value->asArray()) return set;
  // Keeps the order of the file while dropping repeats, empty strings and items that are no
  // strings. A list of "/a", "", "/b", "/a" becomes "/a", "/b".
  std::set<std::string> seen;
  for (const auto& item : *value->asArray())
    if (const std::string* entry = item.asString(); entry && !entry->empty() && seen.insert(*entry).second)
      set.push_back(*entry);
  return set;
}

// The status counts as on unless the file says otherwise: a missing profile, path, file or key
// gives true, and just a stored value whose text is "0" turns it off.
bool ZTSOperationController::dedupEnumerationOn() const {
  const auto profile = platform::ProfileFiles::forUser(startValues().profile.name);
  const auto path = ConfiguredPath::forKey("UserStatusForDedup", {startValues().profile.home, user().UserName()});
  if (!profile || !path) return true;
  const auto status = platform::ProfileFiles::readDictionary(*profile, *path);
  if (!status) return true;
  const auto found = status->find("EnumerationStatus");
  return found == status->end() || found->second.stringValue() != "0";
}

void ZTSOperationController::start() {
  // A start made by the backup timer says so: its ends report it (the application then skips its upgrade
  // prompt), and it counts as a change of the backup set.
  if (startValues().message.is_object() && startValues().message.contains("isTimerBackup"))
    stopFlags_.timerBackup = stopFlags_.backupSetChange = true;
  // The folder names the upload's place on the server and root's staging: one plain name, nothing else.
  if (!isSinglePathComponent(machineFolderName())) {
    // beginRun has not been called at this point, so the refusal does not go through an end of the
    // run. It sends the failure to the application and releases the job directly.
    EngineTrace::interactive("The backup was refused: the machine folder name is not one plain folder name", true);
    sendProgress("FailWithError", kBadMachineFolderText);
    releaseJob();
    return;
  }
  // Read once and kept for the whole run. The same list goes to the manager, into the session file
  // and to the notification in finishWithCounts, even if the file on disk changes meanwhile.
  backupSet_ = readBackupSet();
  if (backupSet_.empty()) {
    beginRun();
    endWithFailure(kNoFilesText);
    return;
  }
  // From here a run has either manager_ or rsync_, not both. The other methods test each pointer
  // instead of the account type, and both are still null when a start ended earlier.
  if (!isZTSUser()) return startRsync();
  const std::string folder = "/" + machineFolderName();
  EngineTrace::interactive("Inside backupInitialise multipleMacFolder is " + folder, true);
  manager_ = std::make_shared<ZTSOperationManager>(sharedClock(), main_);
  // The aliasing shared_ptr points to the delegate base of this object but shares the controller's
  // own reference count. A separate shared_ptr made from this would have its own count and delete
  // the object a second time.
  if (!setUpEngineManager(*manager_, std::shared_ptr<LegacyEngineManagerDelegate>(shared_from_this(), this), folder,
                          false)) {
    beginRun();
    endWithFailure("Unexpected error");
    return;
  }
  {
    // A failed file of a dedup server account is marked in the account's file database.
    LegacyHost* host = &this->host();
    // The callback holds the host pointer and copies of the account and profile, not this, so
    // calling it does not depend on the controller. The host has to outlive the manager that keeps
    // it.
    manager_->setFileDatabase([host, account = startValues().account, profile = startValues().profile.name] {
      return host->dbControllerForUser(account, profile);
    });
  }
  manager_->setDedupEnumerationOn(dedupEnumerationOn());
  // A dedup account's upload, and any account's while its dedup status is on, is fed from its file database.
  if (manager_->isDedupServer() || dedupEnumerationOn()) database_ = host().dbControllerForUser(startValues().account, startValues().profile.name);
  manager_->initBandwidthThrottle();
  manager_->setMIsRelativeBackup(false);
  // deleteChecksumRecords reads this flag back: false makes it delete the records of kind "Online"
  // rather than "Local".
  manager_->setMIsLocalBackup(false);
  manager_->setMIsWifiDevice(false);
  manager_->setMIsLocalRestore(false);
  EngineTrace::interactive("Inside backupNow multipleMacFolder is " + folder, true);
  {
    LegacyHost* host = &this->host();
    manager_->setConsoleChannels([host, profile = startValues().profile.name] {
      return host->consoleProgressChannels(profile);
    });
  }
  // Must come before startBackup, so that the listing feed and the thumbnail manager are in place
  // when the first record arrives. A record handled without them is neither listed nor queued for
  // a thumbnail.
  takeAccountHelpers();
  manager_->setFileFolderSetForOperation(backupSet_);
  setTotalFileCount(0);
  // Set again from the records as they come. If it is still zero at the end, successEnd may report
  // "--" as the status, and failureEnd falls back to the considered files.
  totalFiles_ = 0;
  pushRunningStatus();
  manager_->startBackup();
}

// The rsync run reports through the same delegate calls and shares the ends with the other kind of
// run. It takes no listing feed, thumbnail manager or file database, so the steps that test for
// those are passed over and a successful end does not wait for database writes.
void ZTSOperationController::startRsync() {
  const std::string folder = "/" + machineFolderName();
  rsync_ = std::make_shared<RsyncOperationManager>(sharedClock(), main_);
  if (!setUpEngineManager(*rsync_, std::shared_ptr<LegacyEngineManagerDelegate>(shared_from_this(), this), folder,
                          false)) {
    beginRun();
    endWithFailure("Unexpected error");
    return;
  }
  // An rsync run's tunnel takes the machine's proxy settings file.
  rsync_->setProxyObjectWithSettingsFile(ConfiguredPath::forKey("ProxySetting"));
  rsync_->initBandwidthThrottle();
  rsync_->setFileFolderSetForOperation(backupSet_);
  setTotalFileCount(0);
  rsync_->startBackup();
}

// ---- commands ----

void ZTSOperationController::stop() {
  // Just asks the manager to cancel. The closing texts and the record are written when
  // operationDidCancel claims the end, so a stop after another end has been claimed changes
  // nothing.
  if (manager_ && !ended_) manager_->CancelBackupProcess();
  if (rsync_ && !ended_) rsync_->CancelBackupProcess();
}

// Has no effect before a manager exists or after the end is claimed. Unlike resume(), it sends no
// progress message of its own.
void ZTSOperationController::pause() {
  if ((!manager_ && !rsync_) || ended_) return;
  paused_.store(true);
  if (manager_) manager_->pause(true);
  if (rsync_) rsync_->pause(true);
}

void ZTSOperationController::resume() {
  if ((!manager_ && !rsync_) || ended_) return;
  paused_.store(false);
  if (manager_) manager_->pause(false);
  if (rsync_) rsync_->pause(false);
  sendProgress("Resume");
}

bool ZTSOperationController::storeBandwidthValue(const std::string& preferenceFile, const std::string& key,
                                                 const std::string& value) {
  if (preferenceFile.empty() || key.empty() || value.empty()) return false;
  long long number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The whole text has to be a number. "75" is stored as the integer 75, while "75%" stops at the
  // percent sign and " 75" fails at the space, so both are refused.
  if (ec != std::errc() || end != value.data() + value.size()) return false;
  const auto bytes = platform::SecureFile::readAll(preferenceFile, platform::PlistLimits{}.maxBytes);
  // An unreadable file is a failure and not an empty dictionary. Going on from an empty one would
  // replace the stored preferences with this single key.
  if (!bytes) return false;
  const auto parsed = platform::PropertyList::parse(*bytes);
  if (!parsed || !parsed->asDict()) return false;
  // Works on a copy of the whole dictionary and changes one key, so the other preferences survive.
  // The atomic write means that a reader sees either the old file or the new one.
  platform::PlistDict preferences = *parsed->asDict();
  preferences[key] = platform::PlistValue(static_cast<std::int64_t>(number));
  return platform::SecureFile::writeAtomically(preferenceFile,
                                               platform::PropertyList::toXml(platform::PlistValue(preferences)), 0644)
      .ok();
}

// The key is the one last reported through bandwidthThrottleValueDidChanged. Until one has come,
// storeBandwidthValue refuses the empty key, and the refusal is traced without disturbing the run.
void ZTSOperationController::bandwidthChanged(const std::string& value) {
  if (!storeBandwidthValue(ConfiguredPath::forKey("DeamonPreferencePath").value_or(""), bandwidthKey_, value))
    EngineTrace::interactive("The bandwidth value was not stored: no key known yet, no whole number or no file", true);
}

// Either helper may be null and the run still goes on, so each later use tests its pointer.
// Without a listing feed, afterDatabaseWrites also skips its wait.
void ZTSOperationController::takeAccountHelpers() {
  const VelmorUserData account = user().accountRecord(machineFolderName());
  thumbnails_ = host().thumbnailCtrlForUser(account, startValues().profile.name);
  if (thumbnails_) thumbnails_->setMDestinationPath("/" + machineFolderName());
  BackupListingContext listing;
  listing.account = account;
  listing.profile = startValues().profile.name;
  listing_ = host().listingFeedForBackup(listing);
  if (!listing_)
    EngineTrace::interactive("The backup is not recorded in the account's listing database: it has none",
                             true);
}

bool ZTSOperationController::isSupportedFileType(const std::string& path) { return DKUtility::isSupportedImage(path); }

void ZTSOperationController::volumeUnmountNotificationForVolumeName(const std::string& volume) {
  if (manager_ && isZTSUser()) manager_->volumeUnmountedDuringBackup(volume);
}

// Gives a copy taken under the lock, since handleRecord replaces the message while a run reports.
// It is the last progress that was actually sent, not the last record received, and nullopt before
// the first one.
std::optional<JobProgressMessage> ZTSOperationController::pauseStateMessage() const {
  std::lock_guard lock(mutex_);
  return pauseState_;
}

// ---- the manager's calls ----

void ZTSOperationController::operationDidStart() {
  onMain([](ZTSOperationController& c) {
    // A repeated start call writes no second header, and one that arrives after the end is
    // ignored. The ends call beginRun themselves when began_ is still false, so a run that ends
    // early has begun as well.
    if (c.began_ || c.ended_) return;
    c.began_ = true;
    c.showPercentage_ = false;
    // Counts as a progress update, so the first record is shown only once kProgressInterval has
    // passed since the start.
    c.lastProgress_ = c.clock().now();
    c.beginRun();
    std::string set;
    for (const auto& entry : c.backupSet_) set += (set.empty() ? "" : "\n") + entry;
    const auto& start = c.startValues();
    // If the session files cannot be created, the header lines are skipped, but the backup set
    // still goes to the session log below.
    if (c.files_.create(start.profile, ConfiguredPath::forKey("SessionLogsFolderPath", {start.profile.home}).value_or(""),
                        c.clock())) {
      c.files_.sessionLine(DKLocalizedString("ApplicationName") + " Version: " +
                           platform::Bundle::main().localizedValue("CFBundleVersion").value_or(""));
      c.files_.sessionLine("Username: " + c.user().UserName());
      c.files_.sessionLine("Start Time: " + c.sessionLog().operationStartTime());
      c.files_.sessionLine("Backup location: '/" + c.machineFolderName() + "'");
      c.files_.sessionLine("\nBackup set content:\n" + set);
      if (const auto file = ConfiguredPath::forKey("DeamonPreferencePath")) {
        if (const auto all = platform::PropertyList::readDictionary(*file)) {
          // Points into the dictionary held by "all", so it is valid within this block. An account
          // with a dictionary of its own under its user name is read from there, any other from
          // the top level of the file. A missing key gives an empty text.
          const platform::PlistDict* preferences = &*all;
          if (const auto own = all->find(c.user().UserName()); own != all->end() && own->second.asDict())
            preferences = own->second.asDict();
          const auto value = [preferences](const char* key) {
            const auto found = preferences->find(key);
            return found == preferences->end() ? std::string() : found->second.stringValue();
          };
          if (const auto on = preferences->find("EnableBandwidthThrottleKey");
              on != preferences->end() && on->second.boolValue(false))
            c.files_.sessionLine("\nThrottle Value: [Mac in use: " + value("BandwidthThrottleAutoPauseKey") +
                                 "] [Mac not in use: " + value("BandwidthThrottleForIdleKey") + "]\n");
        }
      }
      if (c.manager_)
        c.files_.sessionLine("\nCurrent bandwidth throttle value: " + c.manager_->getBandwidthThrottleVale() + "\n");
      if (c.rsync_)
        c.files_.sessionLine("\nCurrent bandwidth throttle value: " + c.rsync_->getBandwidthThrottleVale() + "\n");
    }
    c.operationMessage(
        "Backup set content:\n" + set + "\n-----------------------------------------------------------------------\n");
  });
}

void ZTSOperationController::backupsetSizeCalculationDidFinishSuccessfully() {
  onMain([](ZTSOperationController& c) {
    if (c.ended_) return;
    // From now on handleRecord adds "showPercentage" to the progress it sends; before the size is
    // known a percentage would have no total to refer to.
    c.showPercentage_ = true;
    c.sendProgress("SizeCalculated");
  });
}

void ZTSOperationController::operationDidReceiveData(const nlohmann::json& record) {
  // On the main queue already (the manager's usual case) the record is read where it is.
  if (main_->isCurrent()) {
    handleRecord(record);
    return;
  }
  // The record is captured by value, because the caller's reference may be gone by the time the
  // queue runs the step.
  onMain([record](ZTSOperationController& c) { c.handleRecord(record); });
}

void ZTSOperationController::handleRecord(const nlohmann::json& record) {
  ZTSOperationController& c = *this;
  {
    // A record means that data is moving again, so the retry state set by operationStartedRetrying
    // ends here, even for a record that is otherwise ignored.
    c.retrying_.store(false);
    if (c.ended_ || !record.is_object()) return;
    const auto now = c.clock().now();
    // The interval limits the messages and the flush, not the work: records in between still
    // update the totals, the listing, the log lines and the thumbnails below.
    if (!c.lastProgress_ || std::chrono::duration<double>(now - *c.lastProgress_).count() > kProgressInterval) {
      // The additions go into a copy, as the record itself is still read below and handed to the
      // listing.
      nlohmann::json data = record;
      if (c.showPercentage_) data["showPercentage"] = "Yes";
      {
        std::lock_guard lock(c.mutex_);
        // Stored before the outgoing message is built, because that one moves the data away.
        // Swapping the two would leave pauseStateMessage with an empty record.
        c.pauseState_ = JobProgressMessage{data, c.startValues().kind.progressOperation(), "InProgress",
                                           c.startValues().account};
      }
      // Only the application of the profile the backup runs for shows its progress.
      const auto& start = c.startValues();
      c.host().sendToApplicationOfProfile(
          JobProgressMessage{std::move(data), start.kind.progressOperation(), "InProgress", start.account}.toJson(),
          kTagApplication, start.profile.name, start.account);
      c.lastProgress_ = now;
      // What the run wrote so far is on disk as often as its progress is shown.
      c.flushLines();
    }
    if (record.contains("filename")) {
      // Stays zero when the text does not begin with a number, since the parse result is not an
      // error here. Trailing text is ignored: "12 files" gives 12.
      std::int64_t total = 0;
      const std::string count = recordText(record, "totalFileCount");
      std::from_chars(count.data(), count.data() + count.size(), total);
      c.setTotalFileCount(total);
      c.totalFiles_ = total;
    }
    const std::string filename = recordText(record, "filename");
    // A file is reported several times while it is sent. The listing takes it at 100 percent, so a
    // file that was partly sent is not recorded as backed up.
    if (recordText(record, "currentFilePercent") == "100" && c.listing_) c.listing_->addBackedUpFile(record);
    const std::string mode = recordText(record, "tansferMode");
    // Records with the mode "[Sync File]" get no log line and no thumbnail, yet they reach the
    // listing above.
    if (recordText(record, "fileTransferedStatus") == "Done" && mode != "[Sync File]") {
      const std::string line = " " + mode + " [" + c.lineTime() +
                               "] File: " + recordText(record, "filename") + " File size: " + recordText(record, "filesize");
      c.files_.sessionLine(line);
      c.operationMessage(line);
    }
    // Each image once a run: the manager forgets the paths of a batch once it is queued, and a file's later
    // records would otherwise queue it again.
    if (mode != "[Sync File]" && c.thumbnails_ && !filename.empty() && isSupportedFileType(filename) &&
        c.thumbnailed_.insert(filename).second)
      c.thumbnails_->addToCraeteThumbnail(filename);
  }
}

void ZTSOperationController::operationDidReceiveErrors(const std::string& message, const std::optional<std::string>&) {
  onMain([message](ZTSOperationController& c) {
    // A file or path that was not found is written to the errors file alone. Any other message
    // goes to the session file and the session log. The match is case-sensitive, so a changed
    // wording would move such messages to the session file.
    if (message.find("Reason: No such file or directory") != std::string::npos ||
        message.find("Reason: Path not Found") != std::string::npos) {
      c.files_.errorsLine(message);
      return;
    }
    c.files_.sessionLine(message);
    c.operationMessage(message);
  });
}

void ZTSOperationController::operationStartedRetrying() {
  onMain([](ZTSOperationController& c) {
    if (c.ended_) return;
    // Stays set until the next record arrives and handleRecord clears it.
    c.retrying_.store(true);
    c.sendProgress("Retry");
  });
}

void ZTSOperationController::bandwidthThrottleValueDidChanged(const std::string& value, const std::string& key) {
  onMain([value, key](ZTSOperationController& c) {
    // Kept even after the end, since bandwidthChanged needs the key to store a value; just the
    // progress message is limited to a running run. The message carries the key first and the
    // value second, the reverse of the parameters.
    c.bandwidthKey_ = key;
    if (!c.ended_) c.sendProgress("BandwidthChanged", nlohmann::json::array({key, value}));
  });
}

void ZTSOperationController::setEnginesStopped(bool stopped) {
  std::lock_guard lock(mutex_);
  // A count instead of a flag, as a run can have two engines that stop separately.
  // releaseWhenStopped writes it to the trace but decides by asking the engines themselves.
  enginesStopped_ += stopped ? 1 : -1;
}

void ZTSOperationController::setMTotalFileCount(std::int64_t count) { setTotalFileCount(count); }

// ---- the ends ----

bool ZTSOperationController::claimEnd() {
  // The first end wins: a cancel that arrives after a failure does nothing. The test and the set
  // are two steps without a lock, which holds because the callers run as steps on the main queue.
  if (ended_) return false;
  ended_ = true;
  return true;
}

void ZTSOperationController::operationDidFinishSuccessfully() {
  onMain([](ZTSOperationController& c) {
    if (c.claimEnd()) c.successEnd();
  });
}

void ZTSOperationController::operationDidFailWithError(const std::string& message) {
  onMain([message](ZTSOperationController& c) {
    if (!c.claimEnd()) return;
    // What is left of the run stops: the walk, an engine still running, a retry to come.
    if (c.manager_) c.manager_->StopBackupSizeCalculation();
    c.failureEnd(message);
  });
}

void ZTSOperationController::operationDidFailWithOverQuota(const std::string& message) {
  onMain([message](ZTSOperationController& c) {
    if (!c.claimEnd()) return;
    // What is left of the run stops: the walk, an engine still running, a retry to come.
    if (c.manager_) c.manager_->StopBackupSizeCalculation();
    c.overQuotaEnd(message);
  });
}

void ZTSOperationController::operationDidCancel() {
  onMain([](ZTSOperationController& c) {
    if (c.claimEnd()) c.cancelEnd();
  });
}

// Reads the current figures at each call and keeps nothing, so two calls can differ while an
// engine still counts. When runFacts_ is set it replaces the managers' figures entirely. An rsync
// run leaves excluded and ejected at their defaults, and a run without a manager gives a default
// Counts.
ZTSOperationController::Counts ZTSOperationController::counts() const {
  if (runFacts_) return runFacts_();
  Counts c;
  if (rsync_) {
    c.present = rsync_->mFileInSyncCount();
    c.now = rsync_->succesFileCount();
    c.failed = rsync_->failureFileCount();
    c.bytes = rsync_->mTotalBackedupSize();
    return c;
  }
  if (!manager_) return c;
  c.present = manager_->mFileInSyncCount();
  c.now = manager_->succesFileCount();
  c.failed = manager_->mFailureCount();
  c.bytes = manager_->mTotalBackedupSize();
  c.excluded = manager_->excludedFilesCount() > 0;
  c.ejected = manager_->ejectedVolumeSetForInteractiveBackup();
  return c;
}

std::string ZTSOperationController::failureStatus(std::int32_t failed, std::int32_t backedUp, const std::string& error,
                                                  int threshold) {
  // A few failed files out of many still count as a backup done; a lost connection never does.
  if (failed <= 0 ||
      lowerText(error).find(lowerText("Connection Failed. Unable to connect to the server. Try later")) != std::string::npos)
    return "Failure";
  // Files already present are not part of the sum, as the caller passes the files backed up now.
  // With a threshold of 5, 5 failed and 95 backed up give 5.0 and "Success*", while 6 and 94 give
  // 6.0 and "Failure". The test above ensures failed is at least 1, so the divisor is not zero.
  const double percentage = failed * 100.0 / (failed + backedUp);
  return percentage > 0 && percentage <= threshold ? "Success*" : "Failure";
}

nlohmann::json ZTSOperationController::endData() const {
  const Counts c = counts();
  nlohmann::json data = {{"TotalBackedupSize", std::to_string(c.bytes)},
          {"filesConsideredForBackup", std::to_string(c.considered())},
          {"incSuccessFileCount", std::to_string(c.present)},
          {"succesFileCount", std::to_string(c.now)},
          {"failureFileCount", std::to_string(c.failed)},
          {"StartTime", const_cast<ZTSOperationController*>(this)->sessionLog().operationStartTime()},
          {"Profile", startValues().profile.name},
          {"isRemoteStart", startValues().isRemoteStart ? "1" : "0"}};
  // The key is left out when there was no change. start() sets this flag for a backup made by the
  // timer too, so its ends carry the key as well.
  if (stopFlags_.backupSetChange) data["IsBackupSetChange"] = "Progress";
  return data;
}

platform::PlistDict ZTSOperationController::uploadDetails() const {
  const Counts c = counts();
  const std::string size = DKUtility::formatedFileSizeAsString(c.bytes);
  platform::PlistDict details{{"opType", "Backup"},
                              {"FileCount", std::to_string(c.considered())},
                              {"totalSize", size},
                              {"SuccessCount", std::to_string(c.now)},
                              {"SuccessSize", size}};
  // The two optional counts are left out when zero, so a reader has to take a missing key as none.
  if (c.present > 0) details["AlreadyPresent"] = std::to_string(c.present);
  if (c.failed > 0) details["FailureCount"] = std::to_string(c.failed);
  return details;
}

// Every end: the record of its counts, then the release once the engines have stopped.
void ZTSOperationController::finishWithCounts(RunEnd end, const Counts& c, EndKind kind) {
  // The failure and over-quota ends bring their own data with the error text in it. The success
  // and cancel ends leave it unset and get the plain counts here.
  if (!end.progressData.is_object()) end.progressData = endData();
  if (kind == EndKind::overQuota) {
    // An over-quota end reports no file counts of its own: the total comes from the last record
    // and the other figures are zero.
    end.uploadDetails = platform::PlistDict{{"opType", "Backup"}};
    end.info.totalFileCount = totalFiles_;
    end.info.syncFileCount = 0;
    end.info.totalfiles = 0;
    end.info.backupSize = "0";
  } else {
    end.uploadDetails = uploadDetails();
    end.info.totalFileCount = c.considered();
    end.info.syncFileCount = c.present;
    end.info.totalfiles = c.now + c.present;
    end.info.backupSize = std::to_string(c.bytes);
  }
  if (manager_) manager_->setRunningState(false);
  if (rsync_) rsync_->setRunningState(false);
  // A cancelled run leaves out the remaining thumbnails and the extended attributes; the other
  // three ends do both where the manager or helper exists.
  if (kind != EndKind::cancel) {
    residualThumbnails();
    if (manager_) backupXattributes(backupSet_, manager_->userDeviceID(), manager_->DestinationPath());
  }
  host().notifyDaemonWithOpCode("bckp", backupSet_, startValues().account, startValues().profile.name);
  // Session text still held in memory is written before finishRun gets the end, so the files are
  // complete by then.
  flushLines();
  finishRun(std::move(end), false);
  // The engine manager's temporary files are removed after a success or a failure, not after a
  // cancel or an over-quota end. An rsync run removes its own after every kind of end.
  if (manager_ && (kind == EndKind::success || kind == EndKind::failure)) manager_->removeTempFilePaths();
  if (rsync_) rsync_->removeTempFilePaths();
  // The matching deletion for a successful run is made in successEndAfterWait, so a failed or
  // over-quota run keeps its checksum records.
  if (kind == EndKind::cancel && userType() == 1) deleteChecksumRecords();
  releaseWhenStopped();
}

void ZTSOperationController::residualThumbnails() {
  if (!isZTSUser() || !thumbnails_) return;
  // The registry's manager now: the one the run started with may have finished and been let go.
  if (auto current = host().thumbnailCtrlForUser(user().accountRecord(machineFolderName()), startValues().profile.name))
    thumbnails_ = std::move(current);
  thumbnails_->creatAndUploadResidualThumbnail();
}

void ZTSOperationController::deleteChecksumRecords() {
  const auto database = host().dbControllerForUser(startValues().account, startValues().profile.name);
  if (!database) return;
  // Decided here and passed by value, because the worker holds no reference to the controller and
  // may run after it is gone.
  const std::string kind = manager_ && manager_->mIsLocalBackup() ? "Local" : "Online";
  // A write of the file database: off the main loop.
  platform::DispatchQueue::global()->async([database, kind, profile = startValues().profile.name] {
    if (!database->checksums().deleteRecordsFromChecksumForProfile(profile, kind))
      EngineTrace::interactive("The checksum records of the backup set could not be deleted", true);
  });
}

// Without a listing feed the rest runs at once, inside this call. With one, a worker completes the
// feed, the clock waits kDatabaseWait from that moment, and the rest is posted to the main queue.
// Callers must therefore do nothing after this call that relies on the rest having run.
void ZTSOperationController::afterDatabaseWrites(bool success, std::function<void(ZTSOperationController&)> rest) {
  if (!listing_) {
    rest(*this);
    return;
  }
  std::weak_ptr<LegacyOperationController> weak = weak_from_this();
  // The main loop keeps serving while the database writes and the wait go on.
  platform::DispatchQueue::global()->async(
      [feed = listing_, success, weak, main = main_, clock = sharedClock(), rest = std::move(rest)]() mutable {
        feed->backupDidComplete(success);
        clock->callAt(clock->now() + kDatabaseWait, [weak, main, rest = std::move(rest)]() mutable {
          main->async([weak, rest = std::move(rest)] {
            // Just a weak reference is carried through the wait, so the rest is dropped if the
            // controller has gone. The lock taken here keeps it alive while the rest runs.
            if (const auto self = weak.lock()) rest(static_cast<ZTSOperationController&>(*self));
          });
        });
      });
}

std::string ZTSOperationController::cancelReason(const StopFlags& flags) {
  // The other flags count only together with backupSetChange. When several are set the first test
  // wins: verifyNow and excludeModified together give the text about the Verify Now button.
  if (!flags.backupSetChange) return "Backup operation cancelled by the user\n";
  if (flags.verifyNow)
    return "Unable to continue the backup operation. Reason : Backup operation cancelled since user clicked on Verify "
           "Now button .\n";
  if (flags.excludeModified)
    return "Unable to continue the backup operation. Reason : Backup operation cancelled since exclude settings are "
           "modified.\n";
  // A timer backup has backupSetChange set from its start. Without this test, cancelling one would
  // be reported as a changed backup set.
  if (flags.timerBackup) return "Backup operation cancelled by the user\n";
  return "Backup operation cancelled since backup set is changed during on going backup\n";
}

void ZTSOperationController::summaryBlock(const Counts& c) {
  // Ties the asterisk in the count line to the footnote at the end of the block, so that both
  // appear or neither does. It applies to user type 0 with at least one file already present.
  const bool trashNote = c.present > 0 && userType() == 0;
  files_.summaryLine(platform::format("Files considered for backup: %d", c.considered()));
  files_.summaryLine(platform::format(trashNote ? "Files already present* in your account: %d"
                                                : "Files already present in your account: %d",
                                      c.present));
  files_.summaryLine(
      platform::format("Files backed up now: %d, Size: %@", c.now, DKUtility::formatedFileSizeAsString(c.bytes)));
  if (c.failed > 0) files_.summaryLine(platform::format("Files failed to backup: %d", c.failed));
  if (trashNote)
    files_.summaryLine(
        "\n\n* If files are in Trash, they may be restored directly to the account if the files match your backup set "
        "items during backup. These files will be included in the 'Files already present' count.");
}

void ZTSOperationController::successEnd() {
  if (!began_) beginRun();
  // The end is claimed before this wait, so a cancel or failure that comes in meanwhile cannot
  // write a second end.
  afterDatabaseWrites(true, [](ZTSOperationController& c) { c.successEndAfterWait(); });
}

void ZTSOperationController::successEndAfterWait() {
  if (userType() == 1) deleteChecksumRecords();
  // Taken after the database wait, so that the texts and the record use the figures as they stand
  // now.
  const Counts c = counts();
  if (!c.ejected.empty())
    files_.sessionLine("\nNOTE:  Files / folders may not be considered for backup if the selected drives are disconnected.");
  files_.sessionLine("\nEnd Time: " + DKUtility::getSessionLogTime(clock().systemNow()) + "\n");
  // A run with excluded files does not get the line "Backed up successfully" in its session file,
  // but its status is still a success below.
  if (c.excluded) {
    files_.summaryLine(kExcludedSummary);
    operationMessage(platform::format(
        "Some of the files/folders selected for backup may have been excluded from the operation.\n"
        "--------------------------------------------------\nFiles considered for backup: %d\nFiles already present "
        "in your account: %d\nFiles backed up now :%d",
        c.considered(), c.present, c.now));
  } else {
    files_.sessionLine("Backed up successfully");
    operationMessage(platform::format(
        "Backed up  successfully,\n--------------------------------------------------\nFiles considered for backup "
        ":%d\nFiles already present in your account: %d\nFiles backed up now :%d",
        c.considered(), c.present, c.now));
  }
  files_.sessionLine("--------------------------------------------------\n");
  velmor::DKBackupProgressLogger::progressLogger().logSyncInteractiveSession("Backed up successfully", true);
  summaryBlock(c);
  if (!c.ejected.empty()) {
    files_.summaryLine(kEjectedNote);
    operationMessage(kEjectedNote);
  }
  RunEnd end;
  // "--" marks a run that had nothing to look at: no total from the records and no file
  // considered. A run whose 12 files were all present already is a "Success".
  end.status = totalFiles_ == 0 && c.considered() == 0 ? "--" : "Success";
  end.progressState = "Success";
  end.monitorStatus = "Success";
  end.noticeIsSuccess = true;
  end.consoleStatus = 0;
  finishWithCounts(std::move(end), c, EndKind::success);
}

void ZTSOperationController::failureEnd(const std::string& error) {
  if (!began_) beginRun();
  // A run that failed before or during its walk walks no further: its job must still be let go.
  enumerationDone_.store(true);
  const Counts c = counts();
  files_.sessionLine("");
  // The manager always passes a text, the empty one too: the counts are always written.
  {
    if (c.excluded) files_.summaryLine(kExcludedSummary);
    summaryBlock(c);
    // The maintenance text is matched in any letter case, the unexpected error exactly as written.
    // Any other error goes into the summary word for word.
    if (lowerText(error).find("account is under maintenance") != std::string::npos)
      files_.summaryLine("\nUnable to perform the backup operation. Reason: Account is under maintenance.");
    else if (error.find("Unexpected error") != std::string::npos)
      files_.summaryLine("\nUnable to continue the backup operation. Reason : Unexpected error.");
    else
      files_.summaryLine(error);
    operationMessage(platform::format(
        "Some of the files are not transferred.\n--------------------------------------------------\nFiles "
        "considered for backup :%d\nFiles already present in your account: %d\nFiles backed up now :%d Size: %@",
        c.considered(), c.present, c.now, DKUtility::formatedFileSizeAsString(c.bytes)));
  }
  if (!c.ejected.empty()) operationMessage(kEjectedNote);
  files_.sessionLine("\nEnd Time: " + DKUtility::getSessionLogTime(clock().systemNow()) + "\n");
  if (!c.ejected.empty()) {
    files_.sessionLine(kEjectedNote);
    files_.summaryLine(kEjectedNote);
  }
  // A run that fails before a record brought a total uses the number of files considered, so the
  // total is not shown as zero when files were counted.
  if (totalFiles_ == 0) {
    totalFiles_ = c.considered();
    setTotalFileCount(totalFiles_);
  }
  const std::string status = failureStatus(
      c.failed, c.now, error, OperationCompletionStatus::failureThresholds(startValues().profile, user().UserName()).normal);
  // A text shorter than six characters is taken as too short to explain anything and is replaced
  // by a general sentence. "Error" has five and is replaced, "Failed" has six and is shown.
  // ErrorString above carries the text unchanged in either case.
  const bool longText = error.size() >= 6;
  RunEnd end;
  end.status = status;
  end.progressState = "FailWithError";
  // Filled here because the error text has to be added; finishWithCounts then finds an object and
  // leaves it as it is.
  end.progressData = endData();
  end.progressData["ErrorString"] = error;
  end.info.alertString =
      longText ? error : std::string("Some files / folders could not be backed up due to an unexpected error");
  // "Success*" is a success to the monitors as it is to the console and the status notice.
  end.monitorStatus = status == "Success*" ? "Success" : "Error";
  end.noticeIsSuccess = status == "Success*";
  if (!end.noticeIsSuccess)
    end.noticeText = longText ? "\nUnable to continue the operation. \nReason: " + error + "."
                              : std::string("\nUnable to continue the operation.");
  // The console gets 0 for a success, which includes "Success*", and 1 for a failure; a cancelled
  // run sends 2.
  end.consoleStatus = end.noticeIsSuccess ? 0 : 1;
  finishWithCounts(std::move(end), c, EndKind::failure);
}

// Like failureEnd, this goes straight to the closing texts without completing the listing feed or
// waiting for the database. Its progress data carries the error and the start's flags but no file
// counts.
void ZTSOperationController::overQuotaEnd(const std::string& error) {
  if (!began_) beginRun();
  enumerationDone_.store(true);
  const Counts c = counts();
  nlohmann::json data = {{"ErrorString", error},
                         {"Profile", startValues().profile.name},
                         {"isRemoteStart", startValues().isRemoteStart ? "1" : "0"}};
  if (stopFlags_.backupSetChange) data["IsBackupSetChange"] = "Progress";
  if (stopFlags_.timerBackup) data["isTimerBackup"] = 1;
  // The console shows the idle item, then the failure: both go through one pusher, in that order.
  std::shared_ptr<ConsoleDashboardPush> console;
  // Without a dashboard link for the profile no pusher is made, and the push after
  // finishWithCounts is skipped too.
  if (const std::optional<ConsoleDashboardLink> link = host().consoleDashboardLink(startValues().profile.name)) {
    ConsoleDashboardPush::Operation operation;
    operation.account = startValues().account;
    operation.profile = startValues().profile.name;
    operation.isSubAccount = user().isSubAccount();
    ConsoleDashboardPush::Environment environment;
    environment.link = [link](std::string_view) { return link; };
    console = std::make_shared<ConsoleDashboardPush>(operation, std::move(environment));
    console->pushIdleStatus(
        std::chrono::duration<double>(clock().systemNow().time_since_epoch()).count());
  }
  files_.sessionLine(kUpgradeText);
  operationMessage(kOverQuotaText);
  files_.sessionLine(kOverQuotaText);
  files_.summaryLine(kOverQuotaText);
  // Made once and used for both the session line and the record, so the two show the same end
  // time.
  const std::string endText = DKUtility::getSessionLogTime(clock().systemNow());
  files_.sessionLine("\nEnd Time: " + endText);
  RunEnd end;
  end.status = "Failure";
  end.progressState = "FailWithOverQuota";
  end.progressData = std::move(data);
  end.info.alertString = std::string(kOverQuotaText);
  end.monitorStatus = "Failed";
  end.statusNotices = false;
  end.endText = endText;
  finishWithCounts(std::move(end), c, EndKind::overQuota);
  if (console)
    // The pusher waits for its pushes when it goes: on a worker, never on the main loop.
    platform::DispatchQueue::global()->async([console]() mutable {
      // The idle item has to be through before the failure is sent, or the console could be left
      // showing idle.
      console->waitForPushes();
      console->updateDashboardLogsWithProgress(0, 1);
      console.reset();
    });
}

void ZTSOperationController::cancelEnd() {
  if (!began_) beginRun();
  enumerationDone_.store(true);
  // For user type 2 the listing feed is told that the run did not succeed, and the closing texts
  // wait for its writes. The other types go on at once, with the feed not completed.
  if (userType() == 2)
    afterDatabaseWrites(false, [](ZTSOperationController& c) { c.cancelEndAfterWait(); });
  else
    cancelEndAfterWait();
}

void ZTSOperationController::cancelEndAfterWait() {
  files_.sessionLine("\nBackup operation cancelled");
  files_.summaryLine(cancelReason(stopFlags_));
  // Cleared after cancelReason has read them. backupSetChange has to stay, because endData still
  // reads it in finishWithCounts to add "IsBackupSetChange".
  stopFlags_.verifyNow = stopFlags_.excludeModified = false;
  operationMessage("Backup operation cancelled");
  files_.sessionLine("\nEnd Time: " + DKUtility::getSessionLogTime(clock().systemNow()));
  const Counts c = counts();
  summaryBlock(c);
  RunEnd end;
  end.status = "Cancelled";
  end.progressState = "Cancel";
  end.monitorStatus = "Cancelled";
  // A cancel asked for is not shown as an error: the notice counts as a success but brings its own
  // text.
  end.noticeIsSuccess = true;
  end.noticeText = "Backup operation cancelled force fully";
  end.consoleStatus = 2;
  finishWithCounts(std::move(end), c, EndKind::cancel);
}

// ---- quota figures ----

platform::PlistDict ZTSOperationController::getQuotaDetails() const {
  const auto file = ConfiguredPath::forKey("UserDetailsPath", {user().UserName()});
  // With no path configured both figures are zero, so the caller finds both keys either way.
  if (!file) return {{ListingDetails::kTotalQuotaKey, 0.0}, {ListingDetails::kUsedQuotaKey, 0.0}};
  return ListingDetails::getQuotaDetails(*file);
}

bool ZTSOperationController::updateQuotaDetails(const platform::PlistDict& quota) const {
  const auto file = ConfiguredPath::forKey("UserDetailsPath", {user().UserName()});
  return file && ListingDetails::updateQuotaDetails(*file, quota);
}

bool ZTSOperationController::updateQuotaAfterBackupUsingLDB() const {
  const std::string account = user().UserName();
  std::string rootPath;
  if (const auto details = ConfiguredPath::forKey("LDBDetailsFilePath", {account}))
    if (const auto read = platform::PropertyList::readDictionary(*details))
      if (const auto root = read->find("Subaccount Path"); root != read->end()) rootPath = root->second.stringValue();
  std::string folder;
  // With the error code passed in, a temporary folder that is missing or cannot be read does not
  // throw; the regular listing folder is used instead.
  std::error_code error;
  if (const auto temp = ConfiguredPath::forKey("LDBTempFolderPath", {account});
      temp && std::filesystem::is_directory(*temp, error))
    folder = *temp;
  else
    folder = ConfiguredPath::forKey("LDBFolder", {account}).value_or("");
  if (folder.empty()) return false;
  VDDatabaseWrapper listing;
  std::string failure;
  const double bytes = listing.usedQuotaForUser(account, folder, account, rootPath, false, &failure);
  // A database that does not open knows no sizes: the stored figure stays.
  if (!failure.empty()) {
    EngineTrace::interactive("The used quota was not recomputed: " + failure, true);
    return false;
  }
  // Just the used figure is recomputed. The stored total is carried over, or zero when there is
  // none, so that the update does not lose it.
  const platform::PlistDict current = getQuotaDetails();
  const auto total = current.find(ListingDetails::kTotalQuotaKey);
  const platform::PlistDict quota{
      {ListingDetails::kTotalQuotaKey, total == current.end() ? platform::PlistValue(0.0) : total->second},
      {ListingDetails::kUsedQuotaKey, bytes / 1048576.0}};
  // The result tells whether this account's file was written. The rsync figures are updated in
  // either case and do not affect it.
  const bool stored = updateQuotaDetails(quota);
  updateQuotaOfRsyncAcc(quota);
  return stored;
}

void ZTSOperationController::releaseWhenStopped() {
  // Posted, so the manager's own closing steps after its end call have run before the job lets it go.
  std::weak_ptr<LegacyOperationController> weak = weak_from_this();
  main_->async([weak] {
    // The strong reference lasts to the end of the step, so the object survives releaseJob even if
    // that drops the last other one.
    const auto self = weak.lock();
    if (!self) return;
    auto& c = static_cast<ZTSOperationController&>(*self);
    int running = 0;
    {
      std::lock_guard lock(c.mutex_);
      running = c.enginesStopped_;
    }
    const bool engineBusy = (c.manager_ && (c.manager_->engine(1).isRunning() || c.manager_->engine(2).isRunning())) ||
                            (c.rsync_ && c.rsync_->enginesRunning());
    EngineTrace::interactive(platform::format("OperationController : online, delete Controller Obj ; "
                                              "mEnumerationDone= %d ,enginesStopped= %d ",
                                              c.enumerationDone_.load() ? 1 : 0, running),
                             true);
    // Both conditions are needed: a walk still going on or an engine still running would otherwise
    // lose its controller. The failure, over-quota and cancel ends set enumerationDone_
    // themselves; the success end does not and waits for the walk to be reported as done.
    if (c.enumerationDone_.load() && !engineBusy) {
      if (c.manager_) c.manager_->cancleAllperformSelector();
      if (c.rsync_) c.rsync_->cancleAllperformSelector();
      c.releaseJob();
      return;
    }
    // Looks again after a second, for as long as it takes. Just a weak reference waits in between,
    // so the polling does not keep the controller alive and stops when it is gone.
    c.main_->asyncAfter(std::chrono::seconds(1), [weak] {
      if (const auto again = weak.lock()) static_cast<ZTSOperationController&>(*again).releaseWhenStopped();
    });
  });
}

}  // namespace velmor::daemon
