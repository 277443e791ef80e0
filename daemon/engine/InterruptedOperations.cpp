/*
 * Pairs the jobs an earlier run still listed with the open-operation records it left, and closes
 * those that had not ended as failed. recordInterruptedOperations() gives a job at most one
 * record, or builds a bare one when none matches, and passes it to record(). That method gathers
 * the last known counts, ends the details log, writes the log index entry, removes the work folder
 * and last hands an online operation's report to uploadSessionReport(). The order matters: the
 * counts come from the details log and the work folder, so they are read before the one is changed
 * and the other removed.
 */
#include "daemon/engine/InterruptedOperations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <unordered_set>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/DaemonServices.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/DailyLogIndex.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/OperationAccountRecord.h"
#include "daemon/engine/OperationCompletionStatus.h"
#include "daemon/engine/OperationLogDetails.h"
#include "daemon/engine/OperationDetailsLog.h"
#include "daemon/engine/OperationLogTexts.h"
#include "daemon/engine/OperationOutputReplay.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/OperationWorkFolder.h"
#include "daemon/engine/ProfileLogFolder.h"
#include "daemon/engine/VelmorLogsDataModel.h"
#include "daemon/engine/VelmorOperationDataModel.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace interrupted_detail {

using Request = CoreOperationRequest;

// One operation the CurrentJobs file names.
struct Job {
  std::string account;
  std::string profile;
  std::int64_t operationType = 0;
  std::int64_t detailedType = 0;
  std::int64_t startType = 0;
};

// A missing key and a value that is not an integer both give -1. For the operation type that fails
// the range check in jobsOf(); the detailed type and start type carry the -1 on into the job.
std::int64_t numberOf(const platform::PlistValue& entry, const char* key) {
  const platform::PlistValue* value = entry.find(key);
  return value && value->isInteger() ? value->intValue() : -1;
}

// The coordinator's entries (an account's array) and the older route's job maps (kind -> profile).
std::vector<Job> jobsOf(const platform::PlistDict& file) {
  // The older maps hold only a kind and a profile name, so the numbers are implied by the kind:
  // "LocalIntRestore" gives a local restore with detailed type 10. The start type is not known
  // there and stays 0.
  static const std::pair<const char*, Job> kOlderKinds[] = {
      {"IntBackup", {{}, {}, Request::kOnlineBackup, 0, 0}},
      {"IntLocalBackup", {{}, {}, Request::kLocalBackup, 8, 0}},
      {"IntRestore", {{}, {}, Request::kOnlineRestore, 2, 0}},
      {"LocalIntRestore", {{}, {}, Request::kLocalRestore, 10, 0}}};
  std::vector<Job> jobs;
  for (const auto& [account, value] : file) {
    // The account name later becomes part of folder paths, so an entry with an invalid name is
    // skipped whole, whichever of the two forms it has.
    if (!isValidAccountName(account)) continue;
    if (const platform::PlistArray* entries = value.asArray()) {
      for (const platform::PlistValue& entry : *entries) {
        const platform::PlistValue* profile = entry.find("profileName");
        if (!profile || !profile->isString()) continue;
        Job job{account, profile->stringValue(), numberOf(entry, "operationType"),
                numberOf(entry, "operationDetailedType"), numberOf(entry, "operationStartType")};
        // recordOfJob() uses the type as an index into tables of four names without checking it
        // again. An entry outside the range must therefore be dropped here.
        if (job.operationType < Request::kOnlineBackup || job.operationType > Request::kLocalRestore) continue;
        jobs.push_back(std::move(job));
      }
    } else if (const platform::PlistDict* older = value.asDict()) {
      for (const auto& [kind, profile] : *older) {
        // The names in the table differ, so a kind yields one job at most; a kind that is not in
        // the table yields none.
        for (const auto& [name, shape] : kOlderKinds) {
          if (kind != name || !profile.isString()) continue;
          Job job = shape;
          job.account = account;
          job.profile = profile.stringValue();
          jobs.push_back(std::move(job));
        }
      }
    }
  }
  return jobs;
}

// The start type is not compared, so an older job, which carries 0 there, still finds its record.
// The 8 and 9 rule works one way only: a job with 8 matches a record with 9, but a job with 9 does
// not match a record with 8.
bool matches(const Job& job, const OpenOperationRecord& record) {
  // A local backup to a Wi-Fi disk is entered with 8 and its logs say 9.
  return job.account == record.account && job.profile == record.profile &&
         job.operationType == record.operationType &&
         (job.detailedType == record.operationDetailedType || (record.operationDetailedType == 9 && job.detailedType == 8));
}

// What the logs would have said of an operation that never opened them.
OpenOperationRecord recordOfJob(const Job& job) {
  // These three tables are indexed by the operation type and must keep its order: online backup,
  // local backup, online restore, local restore. A new type needs a name in each of them.
  static const char* const kDetailNames[] = {"Backup", "Local backup", "Restore", "Local restore"};
  static const char* const kTypeNames[] = {"Backup", "Backup", "Restore", "Restore"};
  static const char* const kOpNames[] = {"backed up", "backed up", "Restored", "Restored"};
  const auto type = static_cast<std::size_t>(job.operationType);
  // Start time, log paths and progress are not known for such a job and keep their defaults.
  // record() is told that the logs were not open, so it looks for no counts.
  OpenOperationRecord record;
  record.account = job.account;
  record.profile = job.profile;
  record.operationType = job.operationType;
  record.operationDetailedType = job.detailedType;
  record.operationStartType = job.startType;
  record.operationDetailName = kDetailNames[type];
  record.operationTypeName = kTypeNames[type];
  record.opName = kOpNames[type];
  record.opCode = OperationLogDetails::operationCode(job.operationType, job.startType);
  record.label = OperationLogDetails::startTypeLabel(job.operationType, job.startType, record.operationDetailName);
  record.version = platform::format("%@ version: %@", DKLocalizedString("ApplicationName"),
                                    platform::Bundle::main().localizedValue("CFBundleVersion").value_or(""));
  record.releaseDate =
      platform::format("Release date: %@", platform::Bundle::main().localizedValue("ReleaseDate").value_or(""));
  record.computerName = platform::format("Computer name: %@", DKUtility::currentMachineName());
  return record;
}

// Used for the end time, whose only letters are the am or pm mark. The lambda takes unsigned char
// because std::toupper is undefined for negative char values.
std::string upperCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

bool isOnline(std::int64_t type) { return type == Request::kOnlineBackup || type == Request::kOnlineRestore; }

bool isRegularFile(const std::string& path) {
  // lstat does not follow links, so a symbolic link answers false even when it points to a regular
  // file.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// When a file last changed; nullopt for a missing file or a link.
std::optional<std::chrono::system_clock::time_point> lastChange(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Seconds and nanoseconds are added before the cast to the clock's own unit, so the fraction is
  // kept: 10 s and 500000000 ns give 10.5 s.
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// The paths the details log names as backed up or restored (" File: <path> File size: ").
std::unordered_set<std::string> loggedFiles(const std::string& text) {
  // The marker starts with the bracket that closes the line's prefix. In "] File: /a/b File size:
  // 5" the path begins at 8 and the size marker stands at 12, so the four characters "/a/b" are
  // taken.
  static constexpr std::string_view kFile = "] File: ";
  static constexpr std::string_view kSize = " File size: ";
  std::unordered_set<std::string> files;
  for (std::size_t at = text.find(kFile); at != std::string::npos; at = text.find(kFile, at + 1)) {
    const std::size_t begin = at + kFile.size();
    const std::size_t lineEnd = std::min(text.find('\n', begin), text.size());
    // The search runs backwards from the line's end, so a path that itself contains " File size: "
    // is kept whole. When the line has no size marker the search may land on an earlier line; the
    // check against begin drops that hit.
    const std::size_t size = text.rfind(kSize, lineEnd);
    if (size != std::string::npos && size >= begin) files.insert(text.substr(begin, size - begin));
  }
  return files;
}

// What the operation had got to: its recorded counts and what its utilities had reported after them.
struct HowFar {
  // Counts as they stood at the last report: the recorded ones plus those replayed from the output
  // files.
  VelmorCoreOperationStatsModel stats;
  // Output lines of transferred files that the details log does not name yet, in replay order;
  // record() writes them ahead of the ending.
  std::vector<std::string> lines;
  // The latest of the recorded progress time, the last write of the replayed output and the last
  // change of the details log; nullopt when none is known.
  std::optional<std::chrono::system_clock::time_point> lastReport;
};

// Starts from the recorded counts and adds only what the utilities wrote after the recorded output
// position, so nothing is counted twice. With 100 files recorded and 3 replayed, one of them
// already in the log, the count becomes 103 and two lines are left to write.
HowFar howFar(const OpenOperationRecord& operation, const std::optional<std::string>& workFolder,
              std::optional<uid_t> owner, const std::optional<std::string>& loggedText) {
  HowFar far;
  // A record without progress starts from zero counts and output position zero, so the replay
  // covers the output from its beginning.
  const OpenOperationRecord::Progress progress = operation.progress.value_or(OpenOperationRecord::Progress{});
  std::uint64_t backedUp = progress.backedUp;
  std::uint64_t bytes = progress.backedUpBytes;
  std::uint64_t inSync = progress.inSync;
  if (operation.progress) far.lastReport = progress.at;
  if (workFolder) {
    // There is no profile owner when the daemon does not run as root; its own effective user is
    // passed instead.
    const auto replayed = OperationOutputReplay::replay(*workFolder, owner.value_or(::geteuid()),
                                                        static_cast<std::int32_t>(operation.operationType),
                                                        progress.outputLines);
    const auto logged = loggedFiles(loggedText.value_or(""));
    // A file counts even when its line is already in the log, because the recorded counts did not
    // include it yet. Only the line itself is held back, or the log would name the file twice.
    for (const auto& file : replayed.transferred) {
      ++backedUp;
      // A line the log has already came out with the counts written after it.
      if (!logged.count(file.path)) far.lines.push_back(file.line);
    }
    bytes += replayed.backedUpBytes;
    inSync += replayed.inSync;
    if (replayed.lastWritten && (!far.lastReport || *replayed.lastWritten > *far.lastReport))
      far.lastReport = replayed.lastWritten;
  }
  if (operation.detailsLog) {
    // This has to be read before record() appends the ending, since that write would move the
    // change time to the present and the operation would seem to have ended at this start-up.
    const auto changed = lastChange(*operation.detailsLog);
    if (changed && (!far.lastReport || *changed > *far.lastReport)) far.lastReport = changed;
  }
  far.stats.setFileCountSuccessForEngine(backedUp);
  far.stats.setTotalBackedUpSizeConsideredForEngine(bytes);
  far.stats.setFileCountSyncForEngine(inSync);
  far.stats.setFileCountFailureForEngine(progress.failed);
  // The recorded total can lag behind the replayed files, so it is raised to at least their sum:
  // 100 considered with 95 backed up, 10 in sync and 2 failed gives 107.
  far.stats.setFileCountConsideredForEngine(std::max(progress.considered, backedUp + inSync + progress.failed));
  return far;
}

}  // namespace interrupted_detail

namespace interrupted = interrupted_detail;

// A null clock is replaced by the real one, so the other methods use clock_ without a check.
InterruptedOperations::InterruptedOperations(std::shared_ptr<platform::Clock> clock)
    : clock_(clock ? std::move(clock) : platform::Clock::real()) {}

InterruptedOperations::~InterruptedOperations() = default;

std::size_t InterruptedOperations::recordInterruptedOperations(const platform::PlistDict& jobs) {
  auto records = OpenOperationRecord::readAll();
  // Marks the records already given to a job. Two equal jobs with a single record between them do
  // not share it: the first gets the record, the second is recorded from its entry alone.
  std::vector<bool> taken(records.size(), false);
  std::size_t recorded = 0;
  for (const interrupted::Job& job : interrupted::jobsOf(jobs)) {
    std::optional<std::size_t> found;
    // A record file that could not be read has no value here and matches nothing, yet it is still
    // removed at the end with the others. The first free match wins.
    for (std::size_t i = 0; i < records.size() && !found; ++i)
      if (!taken[i] && records[i].second && interrupted::matches(job, *records[i].second)) found = i;
    if (found) {
      // Marked before the check for an ended operation, so that an equal job later in the list
      // cannot take the same closed record.
      taken[*found] = true;
      // Logs closed already: the operation ended, only its entry was left.
      if (records[*found].second->ended) continue;
      record(*records[*found].second, true);
    } else {
      record(interrupted::recordOfJob(job), false);
    }
    ++recorded;
  }
  // The records of that run are of no use to this one.
  for (const auto& [path, _] : records) OpenOperationRecord::remove(path);
  // Runs after the loop and over all the records, including those that no job named.
  return recorded;
}

// Works with partial knowledge: without a details log, a work folder or a session report the
// matching step is skipped, and the index entry is still attempted. Only an unknown profile, an
// unresolved logs folder or an invalid account name stops it at once, since the index then has no
// place to go.
void InterruptedOperations::record(const OpenOperationRecord& operation, bool logsWereOpen) {
  const auto profile = OperationProfile::forName(operation.profile);
  const auto folder = profile ? ConfiguredPath::forKey("SessionLogsFolderPath", {profile->home}) : std::nullopt;
  if (!folder || !isValidAccountName(operation.account)) {
    EngineTrace::interactive(platform::format("The interrupted operation of user %@ profile %@ cannot be recorded",
                                              operation.account, operation.profile),
                             true);
    return;
  }
  // Only root can give files to another user. As root, what is written into the profile's log
  // folder is to belong to the profile's user; otherwise no owner is passed.
  const std::optional<ProfileLogFolder::Owner> owner =
      ::geteuid() == 0 ? std::optional<ProfileLogFolder::Owner>(ProfileLogFolder::Owner{profile->uid, profile->gid})
                       : std::nullopt;
  const bool restore = operation.operationType == interrupted::Request::kOnlineRestore || operation.operationType == interrupted::Request::kLocalRestore;

  // The details log, when it lies where the operation's own logs put it.
  platform::SecureFile::Status status;
  // If the folder chain cannot be made, the details log is left alone; the index further down is
  // given the configured path, not this result.
  const auto logsFolder = OperationWorkFolder::createFolderChain(*folder, owner, status);
  std::optional<ProfileLogFolder> typeFolder;
  std::string detailsName;
  std::optional<std::string> detailsText;
  // The path comes from a record on disk, so it is used only when its parent is exactly the type
  // folder under the logs folder, "Restore" for a restore. After that the file is reached by its
  // name within the opened folder, not by the recorded path.
  if (logsWereOpen && operation.detailsLog && logsFolder &&
      platform::Paths::parent(*operation.detailsLog) == platform::Paths::join(*logsFolder, operation.operationTypeName)) {
    detailsName = platform::Paths::lastComponent(*operation.detailsLog);
    typeFolder = ProfileLogFolder::open(*logsFolder, operation.operationTypeName, owner);
    // The text serves only to find out which files the log already names, and the read is given an
    // upper limit on its size.
    if (typeFolder) detailsText = typeFolder->read(detailsName, OperationDetailsLog::kMaxInsertBytes);
  }
  // How far it got: its recorded counts, and what its utilities reported after them in the output files
  // its work folder still holds.
  const auto userFolder = ConfiguredPath::forKey("UserFolder", {profile->home, operation.account});
  std::optional<OperationWorkFolder> workFolder;
  if (userFolder) workFolder.emplace(*userFolder, static_cast<int>(operation.operationType), owner);
  // Has to come before the details log is appended to and before the work folder is removed, as it
  // reads both. Without open logs the counts stay at their defaults and the present time serves as
  // the end time.
  const interrupted::HowFar far =
      logsWereOpen ? interrupted::howFar(operation, workFolder ? std::optional<std::string>(workFolder->path()) : std::nullopt,
                                         owner ? std::optional<uid_t>(owner->uid) : std::nullopt, detailsText)
                   : interrupted::HowFar{};

  // The texts of a failed operation, with the reason and the counts it got to.
  OperationCompletionStatus::Inputs inputs;
  inputs.completionStatus = 2;
  inputs.operationState = VelmorOperationDataModel::kStateFailed;
  inputs.operationType = operation.operationType;
  inputs.operationStartType = operation.operationStartType;
  inputs.detailName = operation.operationDetailName;
  inputs.profileName = profile->name;
  const auto result = OperationCompletionStatus::setOperationStatusAfterFinish(inputs);
  OperationLogTexts::Counts counts;
  counts.operationTypeName = operation.operationTypeName;
  counts.opName = operation.opName;
  counts.locationType = operation.locationType;
  counts.isRestore = restore;
  counts.isBackup = !restore;
  counts.isOnlineBackup = operation.operationType == interrupted::Request::kOnlineBackup;
  counts.serverType = operation.serverType;
  counts.status = result.status;
  counts.profileName = profile->name;
  counts.applicationName = DKLocalizedString("ApplicationName");
  counts.stats = far.stats;
  const auto countTexts = OperationLogTexts::fileCountInfo(counts);

  VelmorLogsDataModel model;
  model.setProfile(profile->name);
  model.setStatus(result.status);
  model.setStatusCode(result.statusCode);
  model.setFinalStatusStr(result.finalStatusStr);
  model.setStartTime(operation.startTime);
  // It ended when it last reported, not when this run started.
  model.setEndTime(interrupted::upperCased(
      DKUtility::formatDate(far.lastReport.value_or(clock_->systemNow()), "MM/dd/yyyy hh:mm:ss a")));
  model.setOperationDetailName(operation.operationDetailName);
  model.setOperationTypeName(operation.operationTypeName);
  model.setOpLocation(operation.opLocation);
  model.setIsIntOrSchForBackupStr(operation.label);
  model.setOpCode(operation.opCode);
  model.setFileCountInfoStr(countTexts.fileCountInfoStr);
  model.setOpExtraData(countTexts.opExtraData);
  // The reason is fixed text, the same for each interrupted operation; the detail name tells the
  // reader which kind of operation it was.
  model.setErrorStr(OperationLogTexts::errorText(kReason, true, operation.operationDetailName));

  if (typeFolder) {
    const std::string& name = detailsName;
    OperationLogTexts::Tail tail;
    tail.endTime = model.endTime().value_or("");
    tail.finalStatusStr = model.finalStatusStr();
    tail.opExtraData = model.opExtraData();
    tail.errorStr = model.errorStr();
    std::string ending;
    // The lines the log still lacked go in front of the closing text, and both are written in one
    // append, so the log reads in the order things happened.
    for (const std::string& line : far.lines) ending.append(line).append("\n");
    if (typeFolder->append(name, ending + OperationLogTexts::detailsLogTail(tail))) {
      // The path is set only once the ending is in the log. If the append fails, the model names
      // no details log and no summary is written.
      model.setPathForDetailsLogFile(*operation.detailsLog);
      OperationLogTexts::Summary summary;
      summary.startTime = model.startTime();
      summary.endTime = tail.endTime;
      summary.fileCountInfoStr = model.fileCountInfoStr();
      summary.detailName = operation.operationDetailName;
      summary.finalStatusStr = model.finalStatusStr();
      summary.errorStr = model.errorStr();
      summary.opExtraData = model.opExtraData();
      // The summary lies beside the log under the log's full name, so "a.log" gets
      // "a.log.summary"; a summary that is already there is replaced.
      typeFolder->replace(name + ".summary", OperationLogTexts::summary(summary));
    }
  }

  DailyLogIndex::OperationFacts facts;
  facts.userName = operation.account;
  facts.version = operation.version;
  facts.releaseDate = operation.releaseDate;
  facts.computerName = operation.computerName;
  facts.serverType = operation.serverType;
  facts.continuousProtection = operation.operationStartType == interrupted::Request::kCDPStart;
  if (logsWereOpen) facts.sessionReportPath = operation.sessionReport;
  const DailyLogIndex index(*folder, owner, clock_, {});
  // Comes after the details log, because the model holds the log's path only from then on. A
  // failure is traced and the steps below still run.
  if (const auto written = index.createViewLogsXmlFile(model, facts); !written)
    EngineTrace::interactive("Log index not written for an interrupted operation: " + written.message(), true);
  // Its work folder: the lists it ran on and the secret files its utility runs were given.
  if (workFolder) workFolder->remove();

  // The dereference of the report path in uploadSessionReport() relies on this check. Local
  // operations send no report, even when the record names one.
  if (logsWereOpen && operation.sessionReport && interrupted::isOnline(operation.operationType)) {
    OperationLogTexts::ReportEnd end;
    end.opExtraData = model.opExtraData();
    end.storageServiceAccount = operation.serverType != 3;
    end.startTime = model.startTime();
    end.endTime = model.endTime().value_or("");
    end.fileCountInfoStr = model.fileCountInfoStr();
    end.finalStatusStr = model.finalStatusStr();
    end.errorStr = model.errorStr();
    // The report is closed in the same order as the log: the lines left over, then the reason,
    // then the closing texts.
    std::vector<std::string> closing = far.lines;
    closing.push_back(model.errorStr());
    for (auto& line : OperationLogTexts::sessionReportEnd(end)) closing.push_back(std::move(line));
    uploadSessionReport(operation, index.createSessionRecordXml(model, facts), closing);
  }
  EngineTrace::interactive(platform::format("The %@ of user %@ profile %@ that started %@ was interrupted: recorded as failed",
                                            operation.operationDetailName, operation.account, operation.profile,
                                            operation.startTime),
                           true);
}

// Ends the staged report and starts its upload. A path that fails the first check is left
// untouched; one that passes is either uploaded or, without a usable account, removed.
void InterruptedOperations::uploadSessionReport(const OpenOperationRecord& operation, const std::string& sessionRecord,
                                                const std::vector<std::string>& closingLines) {
  // Only a report in the account's own staging folder, which is root's.
  const auto root = ConfiguredPath::forKey("RootUserFolder", {operation.account});
  const std::string& path = *operation.sessionReport;
  // The parent must equal the account's staging folder, so a file in a folder below it is refused
  // too, and so is a link. The removal further down relies on this check.
  if (!root || platform::Paths::parent(path) != platform::Paths::join(*root, "SessionUpload/Int") || !interrupted::isRegularFile(path))
    return;
  const auto profile = OperationProfile::forName(operation.profile);
  VelmorUserData user;
  const auto services = DaemonServices::shared();
  const std::string port = services ? services->getZTSSrvPort(operation.profile) : std::string();
  auto report = std::make_unique<OperationSessionReport>(clock_);
  // When the profile or the account's data cannot be read, the report is never initialised, and
  // the check for a prepared report below takes the removal path.
  if (profile && OperationAccountRecord::setUserDataWithUserName(user, *profile, operation.account, port)) {
    OperationSessionReport::Account account;
    account.userName = user.userName();
    account.password = user.password();
    account.encodedPwd = user.encodedPwd();
    account.encodedPrivKey = user.encodedPrivKey();
    account.server = user.zTSServerIP();
    account.port = user.port();
    account.mpcName = user.mpcName();
    account.serverType = user.serverType();
    account.isZTSUser = user.isZTSUser();
    account.isDefaultKey = user.isDefaultKeyAccount();
    account.typeOfUser = services ? services->typeOfUser(account.userName) : 0;
    report->initializeDesktopBackupReport(account, operation.profile, operation.startTime,
                                          OperationCompletionStatus::kFailure,
                                          operation.operationStartType == interrupted::Request::kCDPStart);
  }
  if (!report->isPrepared()) {
    // Without the account nothing can be sent; the staging copy does not stay behind.
    EngineTrace::interactive("The session report of an interrupted operation cannot be sent: removed " + path, true);
    platform::SecureFile::remove(path);
    return;
  }
  // The writer is pointed at the existing staged file first, so that the closing lines land behind
  // what the operation had already reported.
  report->writer().SetOperationSessionFile(path);
  for (const std::string& line : closingLines) report->append(line);
  report->setStatus(OperationCompletionStatus::kFailure);
  report->upload(sessionRecord);
  // The upload runs on a thread of its own and needs the report alive, so the object keeps it
  // after this method returns.
  reports_.push_back(std::move(report));
}

// Waits for the reports one after another, which takes about as long as the slowest upload. With
// no reports it returns at once; the reports stay held afterwards.
void InterruptedOperations::waitForUploads() {
  for (const auto& report : reports_) report->writer().waitForUploads();
}

}  // namespace velmor::daemon
