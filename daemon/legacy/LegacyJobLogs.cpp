/*
 * Finishes off a job whose record has been made. uploadSessionLog drives the rest in a fixed
 * order: it works out the folder name and details, adds the ejected note, tells the status
 * channel, appends to the day index, stages the upload and counts, queues the account summary, and
 * last notifies the console and monitor. A failure in one step is traced and the later steps still
 * run, so the local day index does not depend on the upload. The static helpers build text from
 * their arguments alone; uploadForMPC leaves weak references in writers_, which waitForUploads
 * uses.
 */
#include "daemon/legacy/LegacyJobLogs.h"

#include <sys/stat.h>

#include <pugixml.hpp>
#include <sstream>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "common/logging/DailyLogIndexAppender.h"
#include "common/logging/DashboardSummaryRequest.h"
#include "daemon/console/AccountFacts.h"
#include "daemon/console/CleanupLogIndex.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/legacy/LegacyBackupSessionFiles.h"
#include "daemon/legacy/LegacyDailyRecord.h"
#include "daemon/legacy/LegacyJobPath.h"
#include "daemon/legacy/LegacyPreferences.h"
#include "daemon/legacy/LegacyStatusNotices.h"
#include "daemon/legacy/RsyncUploadTunnel.h"
#include "platform/Format.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace legacy_job_logs_detail {

void trace(const std::string& line) { DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true); }

// substr clamps to the text's length, so a text shorter than the head compares unequal instead of
// throwing.
bool startsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// The function-local static is built once, even with concurrent first calls, so instances given no
// queue of their own share one serial queue and their summaries are sent one after another.
std::shared_ptr<platform::DispatchQueue> sharedDashboardQueue() {
  static const auto queue = platform::DispatchQueue::serial("velmor.legacy.jobsummary");
  return queue;
}

// The kinds the day index shows as numbers.
std::optional<std::string> kindNumber(std::string_view kind) {
  if (kind == "Schedule Backup") return "2";
  if (kind == "Continuous Backup") return "7";
  if (kind == "Schedule Restore") return "11";
  if (kind == "Local Backup") return "14";
  return std::nullopt;
}

// Only the value is escaped. The name goes into both tags as it is, so it has to be a valid
// element name fixed in the code.
std::string element(std::string_view name, std::string_view value) {
  return "    <" + std::string(name) + ">" + DailyLogIndexAppender::escaped(value) + "</" +
         std::string(name) + ">\n";
}

// A missing key gives nullopt rather than an empty string, which lets dayLogRecord leave the
// element out altogether.
std::optional<std::string> textOf(const platform::PlistDict& details, const char* key) {
  const auto found = details.find(key);
  if (found == details.end()) return std::nullopt;
  return found->second.stringValue();
}

}  // namespace legacy_job_logs_detail

using namespace legacy_job_logs_detail;

// The host is kept by reference and has to outlive this object. A null clock or queue is replaced
// here, so the methods use both without checking.
LegacyJobLogs::LegacyJobLogs(LegacyHost& host, std::shared_ptr<platform::Clock> clock,
                             std::shared_ptr<platform::DispatchQueue> dashboardQueue)
    : host_(host),
      clock_(clock ? std::move(clock) : platform::Clock::real()),
      dashboardQueue_(dashboardQueue ? std::move(dashboardQueue) : sharedDashboardQueue()) {}

std::string LegacyJobLogs::outcomeText(bool restore, int operationStatus) {
  const std::string kind = restore ? "Restore" : "Backup";
  if (operationStatus == 0) return kind + " completed successfully.";
  if (operationStatus == 1) return kind + " completed successfully*.";
  return kind + " failed.";
}

std::optional<std::string> LegacyJobLogs::machineFolderName(std::string_view multiplePcFolder,
                                                            std::string_view machineName) {
  std::string name = !multiplePcFolder.empty() ? std::string(multiplePcFolder)
                                               : LegacyJobPath::getRemoteFolderName(machineName);
  // The slash and the suffix go before the check, so the name that is tested is the one returned:
  // "/Studio_MAC" becomes "Studio", while "a/b" still holds a separator and is refused.
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  // The size test comes first because compare throws when its start lies past the end, as size() -
  // 4 would wrap round for a name under four characters.
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, "_MAC") == 0) name.resize(name.size() - 4);
  if (!isSinglePathComponent(name)) return std::nullopt;
  return name;
}

std::string LegacyJobLogs::dayLogName(std::chrono::system_clock::time_point now, bool continuous) {
  return DKUtility::localTimeText(now, "%m-%d-%Y") + (continuous ? "_cdp.xml" : ".xml");
}

platform::PlistDict LegacyJobLogs::details(const LegacyJobRecord::Record& record, const Job& job) {
  platform::PlistDict out;
  out["backupSize"] = std::to_string(job.backedUpBytes);
  // Statuses are matched by their start, so a longer text beginning with "Success" or "Cancelled"
  // also gets no alert.
  if (!startsWith(record.finalStatus, "Success") && !startsWith(record.finalStatus, "Cancelled") &&
      job.finalMessage && !job.finalMessage->empty())
    out["alertString"] = LegacyJobRecord::shownMessage(job.finalMessage);
  // This total is files already in sync plus files done, not job.totalFiles. With 40 in sync and 2
  // done it is 42; a negative sum is traced and shown as 0.
  std::int64_t total = job.inSync + job.successes;
  if (total < 0) {
    trace(platform::format("Resetting -ve count for totalBackepUpFiles :%@ ", std::to_string(total)));
    total = 0;
  }
  out["totalfiles"] = std::to_string(total);
  return out;
}

std::string LegacyJobLogs::dayLogRecord(const LegacyJobRecord::Record& record, const Job& job,
                                        const platform::PlistDict& details,
                                        const std::string& sessionLogsFolder, std::string_view endText,
                                        std::chrono::system_clock::time_point now) {
  // The counts are clamped for the index only. The job keeps its raw values, which the summary and
  // the monitor row in uploadSessionLog still use.
  const std::int64_t files = std::max<std::int64_t>(job.totalFiles, 0);
  const std::int64_t inSync = std::max<std::int64_t>(job.inSync, 0);
  if (job.totalFiles < 0)
    trace("Resetting -ve count in appendXmlSessionLogToLogXML mTotalFileCount :" +
          std::to_string(job.totalFiles) + " ");
  if (job.inSync < 0)
    trace("Resetting -ve count in appendXmlSessionLogToLogXML mFileInSyncCount :" +
          std::to_string(job.inSync) + " ");

  // The record is read back as XML and changed node by node, so no text of it can change its shape.
  pugi::xml_document document;
  document.load_string(record.text.c_str());
  // When the text holds no record element this is an empty node. pugixml's calls on an empty node
  // do nothing, so the result then has only the elements added below.
  pugi::xml_node node = document.child("record");
  // The index uses the lower-case element name, and the time becomes the moment of appending, not
  // the one the record was made with.
  if (pugi::xml_node date = node.child("DateTime")) {
    date.set_name("datetime");
    date.text().set(DKUtility::formatDate(now, "MMM dd, yyyy hh:mm:ss a").c_str());
  }
  if (pugi::xml_node kind = node.child("optype"))
    if (const auto number = kindNumber(kind.text().get())) kind.text().set(number->c_str());
  if (pugi::xml_node status = node.child("status")) {
    const std::string word = status.text().get();
    // A scheduled job stopped by its cutoff or by the user is recorded as a failure and shown here
    // as "Cancelled". An ejected disk keeps "Failure", even when the job was also cancelled, and
    // so does a continuous job.
    if (!job.continuous && word == "Failure" && (job.cutoff || job.cancelled) && !job.diskEjected)
      status.text().set("Cancelled");
    else if (files == 0 && word == "Success")
      status.text().set("--");
  }
  // The children are printed without their parent, so that the record tag can be opened by hand
  // and more elements added before it closes. pugixml escapes the text it prints, so these parts
  // do not go through element().
  std::ostringstream head;
  for (pugi::xml_node child : node.children())
    child.print(head, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);

  const std::string name = dayLogName(now, job.continuous);
  std::string text = "<record>" + head.str();
  text += element("files", std::to_string(files));
  text += element("filesinsync", std::to_string(inSync));
  // A continuous backup points at a path made from the day, not at its own session log: with the
  // folder "/logs" that is "/logs/Backup/ MM-dd-yyyy-00-00-00", where the space before the month
  // belongs to the file name.
  text += element("logfile", job.continuous ? platform::Paths::join(sessionLogsFolder, "Backup") + "/" +
                                                  DKUtility::localTimeText(now, " %m-%d-%Y") + "-00-00-00"
                                            : job.sessionLogPath);
  // Cutting at the last dot removes only ".xml", so a continuous backup's name keeps its "_cdp"
  // ending.
  text += element("logname", name.substr(0, name.rfind('.')));
  // Without files there is no duration to show, and the placeholder keeps the element present.
  text += element("duration", files != 0 ? DKUtility::getSessionDurationWithStartDate(job.startText, endText)
                                         : std::string("--:--:--"));
  if (const auto size = textOf(details, "backupSize")) text += element("size", *size);
  if (const auto alert = textOf(details, "alertString")) text += element("alert", *alert);
  if (const auto total = textOf(details, "totalfiles")) text += element("backedupfiles", *total);
  return text + "</record>        \n" + DailyLogIndexAppender::kClosing;
}

ProfileLogFolder::Status LegacyJobLogs::appendXmlSessionLogToLogXML(const LegacyJobRecord::Record& record,
                                                                    const Job& job,
                                                                    const platform::PlistDict& details,
                                                                    LegacyBackupSessionFiles* session) {
  // One reading of the clock serves the end time, the record's date and the index's file name, so
  // a job ending around midnight cannot have its record dated one day and filed under another.
  const auto now = clock_->systemNow();
  const std::string endText = DKUtility::getSessionLogTime(now);
  if (session) {
    // The end time is written before the folder is looked up, so the session log gets it even when
    // ENOENT is returned below. It also comes before uploadForMPC reads the session text for its
    // copy.
    session->sessionLine("\nEnd Time: " + endText);
    session->flush();
  }
  // The folder is the one of the profile's own home, whatever the job's reference file says.
  const auto folder = ConfiguredPath::forKey("SessionLogsFolderPath", {job.profile.home});
  if (!folder) return ProfileLogFolder::Status{ENOENT};
  const std::string text = dayLogRecord(record, job, details, *folder, endText, now);
  // The suffix has to agree with dayLogName, because the record's logname element is taken from
  // there.
  return CleanupLogIndex::appendRecordText(*folder, ProfileLogFolder::Owner{job.profile.uid, job.profile.gid},
                                           text, now, {}, job.continuous ? "_cdp.xml" : ".xml");
}

void LegacyJobLogs::uploadForMPC(const std::string& machineFolder, const LegacyJobRecord::Record& record,
                                 const Job& job, LegacyBackupSessionFiles* session) {
  if (AccountFacts::isMagicFileExists()) return;
  // The account name becomes part of a path that is created and written to, so both the lookup and
  // the name check must pass before anything is staged.
  const auto root = ConfiguredPath::forKey("RootUserFolder", {job.account});
  if (!root || !isValidAccountName(job.account)) {
    trace("The session log is not uploaded: the account has no folder of its own");
    return;
  }
  const std::string staging = platform::format("%@/SessionUpload/%@/", *root, machineFolder);
  std::error_code ignored;
  // The error_code overload reports a failed create through its argument instead of throwing,
  // which would end uploadSessionLog before the console and monitors are told.
  std::filesystem::create_directories(staging, ignored);

  const auto writer = std::make_shared<ClientOnlineLogController>(clock_);
  const ClientUser& user = job.user;
  writer->SetUserName(job.account);
  // The two account kinds sign in differently: a ZTS user is given the encoded password and no
  // tunnel, the others the plain password and an RsyncUploadTunnel set further down.
  writer->SetPassword(user.isZTSUser() ? user.EncodedPwd() : user.Password());
  writer->SetServerIP(user.ZTSServerIP());
  // The setter takes a whole command-line option, not a bare number, so the prefix has to stay.
  writer->SetPort("--port=" + host_.getZTSSrvPort(job.profile.name));
  writer->SetExecuterPath(job.executable);
  writer->SetZTSUser(user.isZTSUser());
  writer->SetDefaultKeyFlag(user.isDefaultKey());
  if (!user.isZTSUser())
    writer->setUploadTunnel(std::make_shared<RsyncUploadTunnel>(LegacyPreferences::proxySettingsFile(false)));
  writer->SetPrivateKeyPath("");
  // A continuous backup is marked to use one session file for a day, in line with the day-based
  // logfile path in dayLogRecord.
  writer->setSingleSessionFilePerDay(job.continuous);
  writer->setProfileName(job.profile.name);

  // The upload takes its copy of the session log; the user's own file stays where the viewers find it.
  if (session && !job.sessionLogPath.empty()) {
    // Without a text, either unreadable or over the limit, only the session file is left out; the
    // record itself is still staged and uploaded.
    if (const auto text = session->sessionText(kSessionCopyLimit)) {
      const std::string copies = staging + "SessionCopy";
      // The folder's mode is set explicitly afterwards, because create_directories leaves it to
      // the process's umask.
      std::filesystem::create_directories(copies, ignored);
      ::chmod(copies.c_str(), 0700);
      const std::string copy = copies + "/" + platform::Paths::lastComponent(job.sessionLogPath);
      // The writer learns of the copy only once it has been written in full, so it is not pointed
      // at a file that does not exist.
      if (platform::SecureFile::writeAtomically(copy, *text, 0600)) writer->SetOperationSessionFile(copy);
    } else {
      trace("The session log is not uploaded: it cannot be read or is too large");
    }
  }
  // The folder name takes the place of the marker: "Studio" gives
  // "/backup_restore_logs_do_not_delete/Studio/".
  const std::string serverPath = platform::format(kServerLogFolder, machineFolder);
  // A non-zero result is only traced; the time file is still written and the writer is still
  // waited for.
  if (writer->AppendMessageSessionUpload(record.text, staging, serverPath) != 0)
    trace("The session log could not be staged for its upload");
  platform::SecureFile::writeAtomically(
      staging + "BackupTime.txt", DKUtility::formatDate(clock_->systemNow(), "MM/dd/yyyy hh:mm:ss a"), 0600);
  // Ended writers are dropped before the new one is added, so the list does not grow with the
  // number of jobs run.
  std::erase_if(writers_, [](const auto& each) { return each.expired(); });
  writers_.push_back(writer);
  // The writer lives until its upload has ended, away from the job's queue.
  platform::DispatchQueue::global()->async([writer] { writer->waitForUploads(); });
}

void LegacyJobLogs::uploadSessionLog(const LegacyJobRecord::Record& record, const Job& job,
                                     LegacyBackupSessionFiles* session) {
  // A name that cannot be used rules out the upload, the counts file and the summary, but not the
  // day index or the notices, so the check on it comes later.
  const auto folder = machineFolderName(job.multiplePcFolder, DKUtility::currentMachineName());
  const platform::PlistDict shown = details(record, job);
  // The note has to be written before appendXmlSessionLogToLogXML adds the end time, so that it
  // stands above that line in the session log.
  if (!job.ejectedVolumes.empty() && session) {
    session->sessionLine(kEjectedNote);
    session->flush();
  }
  // The console's backup-status channel of the profile hears how the job ended.
  LegacyKindFacts kind;
  // Restore is tested first, so a job marked both restore and local is reported as a restore.
  kind.kind = job.restore ? LegacyKind::restore : job.local ? LegacyKind::local : LegacyKind::online;
  // A status that starts with neither word counts as 0 here.
  const int ended = startsWith(record.finalStatus, "Cancelled") ? 2
                    : startsWith(record.finalStatus, "Failure") ? 1
                                                                : 0;
  LegacyStatusNotices(kind, job.account, job.profile.name, job.subAccount)
      .stopInProgressChannelWithStatus(ended, host_);
  if (const auto status = appendXmlSessionLogToLogXML(record, job, shown, session); !status)
    trace("The job's record could not be added to the day's log index: " + status.message());

  if (!folder) {
    trace("The session log is not uploaded: the machine folder name cannot be a folder");
  } else {
    // A local backup has nothing to upload, yet its counts are still staged below.
    if (!job.local) uploadForMPC(*folder, record, job, session);
    if (!AccountFacts::isMagicFileExists()) {
      if (const auto root = ConfiguredPath::forKey("RootUserFolder", {job.account});
          root && isValidAccountName(job.account)) {
        platform::PlistDict counts;
        // Only string values are carried over; a count of another JSON type is skipped, since
        // get<std::string> would throw on it.
        for (const auto& [key, value] : record.counts.items())
          if (value.is_string()) counts[key] = value.get<std::string>();
        counts["totalSize"] = DKUtility::formatedFileSizeAsString(job.backedUpBytes);
        const std::string staging = platform::format("%@/SessionUpload/%@/", *root, *folder);
        std::error_code ignored;
        std::filesystem::create_directories(staging, ignored);
        platform::SecureFile::writeAtomically(staging + "FileCountInfo.plist",
                                              platform::PropertyList::toXml(platform::PlistValue(counts)),
                                              0600);
      }
    }
  }

  const auto now = clock_->systemNow();
  // The summary is for scheduled online backups of ZTS accounts that had files to look at. The
  // folder is tested here because it is dereferenced below.
  if (job.user.isZTSUser() && !job.restore && !job.continuous && !job.local && job.totalFiles != 0 &&
      folder) {
    // "Success" is matched by its start and "Failure" as the whole text; everything else is sent
    // as "C".
    const std::string status = startsWith(record.finalStatus, "Success") ? "S"
                               : record.finalStatus == "Failure"         ? "F"
                                                                         : "C";
    DashboardSummary summary{job.account,
                             job.user.Password(),
                             2,
                             status,
                             ClientOnlineLogController::getOperationType(record.operationKind),
                             job.backedUpBytes ? DKUtility::formatedFileSizeAsString(job.backedUpBytes) : "0",
                             DKUtility::formatDate(now, "yyyy-MM-dd HH:mm:ss"),
                             *folder,
                             job.totalFiles,
                             job.successes,
                             record.failures,
                             job.inSync};
    // The summary is moved into the task, which then owns its strings, because the post may run
    // after this call has returned and the job is gone.
    dashboardQueue_->async([summary = std::move(summary)] {
      if (!DashboardSummaryRequest::send(summary))
        trace("The backup summary was not taken by the account service");
    });
  }

  // Only the monitor's row uses this label. The record and the summary keep the kind "Local
  // Backup".
  const std::string label =
      record.operationKind == "Local Backup" ? "Schedule Local Backup" : record.operationKind;
  // Without a profile name the notices name the user at the console, or carry an empty name if
  // there is none.
  const std::string profile =
      job.profile.name.empty() ? DKUtility::currentConsoleUserName().value_or("") : job.profile.name;
  const std::string message = LegacyJobRecord::shownMessage(job.finalMessage);
  // A restore posts "LastActivity" with at most its message, a scheduled or local backup posts
  // "BackupStatus" with a code, and a continuous backup posts nothing.
  if (job.restore) {
    platform::PlistDict info{{"UserName", job.account}, {"ProfileName", profile}, {"Type", "LastActivity"}};
    if (job.finalMessage) info["Data"] = platform::PlistDict{{"AlertString", message}};
    platform::NotificationCenter::defaultCenter().post("logOperationStatus", std::move(info));
  } else if (!job.continuous) {
    // Here anything that is neither a success nor a cancel counts as "1". The suffix tells where
    // the backup went: a successful local one gives "0_1", a cancelled online one "2_0".
    const char* outcome = startsWith(record.finalStatus, "Success")     ? "0"
                          : startsWith(record.finalStatus, "Cancelled") ? "2"
                                                                        : "1";
    platform::PlistDict data{{"Status", std::string(outcome) + (job.local ? "_1" : "_0")}};
    if (!startsWith(record.finalStatus, "Success") && job.finalMessage) data["AlertString"] = message;
    platform::NotificationCenter::defaultCenter().post(
        "logOperationStatus",
        platform::PlistDict{
            {"UserName", job.account}, {"ProfileName", profile}, {"Type", "BackupStatus"}, {"Data", data}});
  }
  // A continuous backup adds no row either, so its traces are the day index and the upload.
  if (!job.continuous) {
    const LegacyDailyRecord rows(job.profile, kind, clock_);
    // An empty session log path is passed as nullopt, so that a missing log is told apart from a
    // path.
    const auto row = rows.inProgressLogMessage(
        label, record.finalStatus, job.startText, DKUtility::getSessionLogTime(now), job.totalFiles,
        job.sessionLogPath.empty() ? std::nullopt : std::optional<std::string>(job.sessionLogPath),
        job.startText, job.account);
    // The job's own profile's monitor, while that profile is signed in to the account; no other's.
    if (const auto profiles = host_.profilesForUser(job.account); profiles && profiles->count(job.profile.name))
      host_.sendToMonitorOfProfile(row, kTagMonitor, job.profile.name);
  }
}

void LegacyJobLogs::waitForUploads() {
  // lock() gives null for a writer that has already gone, which means its upload has ended.
  for (const auto& each : writers_)
    if (const auto writer = each.lock()) writer->waitForUploads();
  // On a serial queue an empty synchronous task runs only after those queued before it, so its
  // return means the earlier summaries are done. Calling this from that same queue would deadlock.
  dashboardQueue_->sync([] {});
}

}  // namespace velmor::daemon
