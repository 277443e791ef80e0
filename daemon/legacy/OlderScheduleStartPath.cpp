/*
 * Carries one due schedule item from the runner's tick to a started job or a refusal. The checks
 * that need no running job come first: the global switch, the account's plan and the local
 * destination. After them the job state is marked running and the item is moved to the archive's
 * end in progress. Login, interactive jobs, quota, continuous backup, account status and battery
 * are then looked at in that order. From the running mark on, each way out that starts no job has
 * to free that mark again, and the returned outcome tells the tick where its next item stands.
 */
#include "daemon/legacy/OlderScheduleStartPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <utility>

#include "common/foundation/SchedulerStateFile.h"
#include "common/foundation/DKUtilityFiles.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/ScheduleArchive.h"
#include "daemon/legacy/JobEndMessage.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/legacy/LegacyBackupSessionFiles.h"
#include "platform/Bundle.h"
#include "daemon/legacy/NoScheduledJobsReminder.h"
#include "daemon/scheduler/ScheduleAccountScript.h"
#include "daemon/scheduler/ScheduleNextRun.h"
#include "platform/SecureFile.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace {

void pathTrace(const std::string& line) { DKBackupProgressLogger::progressLogger().logScheduleTrace(line, true); }

// Fills the pattern's one %@ with the value.
std::string filled(std::string_view pattern, const std::string& value) { return platform::format(std::string(pattern), value); }

}  // namespace

bool OlderScheduleStartPath::Host::isVolume(const std::string& path) { return DKUtility::isVolume(path); }

// The plan type alone decides for MobileOnly, while Unlimited is refused only together with
// ReadOnly. So Unlimited with an empty access type gives nullopt, and so do empty strings for
// both, which is what a record without these keys yields.
std::optional<std::string> OlderScheduleStartPath::planRefusal(std::string_view planType, std::string_view accessType) {
  if (planType == "MobileOnly")
    return std::string("\nYour current plan allows data backup only from mobiles. Upgrade your account to backup "
                       "unlimited computers and devices.\n");
  if (planType == "Unlimited" && accessType == "ReadOnly")
    return std::string("\nYour current plan does not allow data backup for this computer. Contact Dunmeer support for "
                       "details.\n");
  return std::nullopt;
}

// Only the Autosync part varies: with it the line ends in "Mirroring , Autosync enabled", without
// it the placeholder becomes empty text and the line ends after "Mirroring ".
std::string OlderScheduleStartPath::modeLine(bool restore, bool autosync) {
  return filled(restore ? "Mode : Scheduled Restore Options : Standard Mode : Compression on transmission, Mirroring %@"
                        : "Mode : Scheduled Backup Options : Standard Mode : Compression on transmission, Mirroring %@",
                autosync ? ", Autosync enabled" : "");
}

// The file counts are fixed zeros because the job is skipped before any file is looked at. The
// start time is the moment of the skip in the daemon's local time zone, not the item's scheduled
// time.
std::string OlderScheduleStartPath::lowBatteryBlock(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm fields{};
  ::localtime_r(&seconds, &fields);
  char time[32] = {};
  std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &fields);
  std::string block = "\nBackup has been skipped due to low battery\n";
  block += filled("Backup start time: %@\n", time);
  block += "\n" + std::string(50, '-') + "\n";
  block += "Files considered for backup: 0 \n";
  block += "Files already present in your account: 0 \n";
  block += "Files backed up now: 0 \n";
  return block;
}

// The user may be a bare account or a whole owner label: "ann: bob" is cut to "ann", and "ann"
// stays whole because substr accepts npos as its length. Each item of that account goes, whichever
// console user its label names. Entries that hold no readable item are kept.
bool OlderScheduleStartPath::removeScheduleItemForUser(const std::string& archivePath, const std::string& user) {
  const std::string account = user.substr(0, user.find(": "));
  return ScheduleArchive::update(archivePath, [&](ScheduleArchive::Entries& entries) {
    std::erase_if(entries, [&](const ScheduleArchive::Entry& entry) {
      return entry.item && OlderScheduleRunner::accountOf(*entry.item) == account;
    });
  });
}

// Turns the answer of a failed login into a line for the trace and a text for the report. The
// server's text is matched before the expiry code, so a maintenance answer wins even when expired
// is 1 or 2. No text and code 0 end in the general connection message. The site host is used only
// for the version mismatch.
OlderScheduleStartPath::LoginRefusal OlderScheduleStartPath::loginRefusal(const std::optional<std::string>& text,
                                                                          int expired, const std::string& account,
                                                                          const std::string& siteHost) {
  const auto holds = [&](std::string_view part) { return text && text->find(part) != std::string::npos; };
  const std::string cancelledReport = filled("Unable to connect to the server.\nReason: Account '%@' has been canceled.", account);
  if (holds("account is under maintenance"))
    return {filled("Failed to login to '%@' account. Reason: Your account is under maintenance", account),
            filled("Unable to connect to the server.\nReason: account '%@' is under maintenance. Try later.", account)};
  if (holds("@ERROR: protocol version mismatch")) {
    const std::string older =
        "You are currently using an older version of the application. Download and install the latest version from " +
        siteHost;
    return {older, older};
  }
  if (holds("@ERROR: account has been cancelled"))
    return {filled("Failed to login to '%@' account. Reason: Your account has been cancelled", account), cancelledReport};
  if (expired == 2)
    return {filled("Unable to connect to the server.\nReason: account '%@' has been canceled.", account), cancelledReport};
  if (expired == 1) {
    // An expired account is told that it expired.
    const std::string text = filled("Unable to connect to the server. \nReason: account '%@' has expired.", account);
    return {text, text};
  }
  const std::string failed = filled(
      "Failed to login to '%@' account. Possible reason: Ensure that you do not have an intermittent internet "
      "connection.",
      account);
  return {failed, failed};
}

OlderScheduleStartPath::OlderScheduleStartPath(LegacyJobPath& path, OlderScheduleRunner& runner, Host& host,
                                               OlderJobStart& start)
    : path_(path), runner_(runner), host_(host), start_(start) {}

// Only a readable status file whose whole text is "0" turns the schedules off; a missing or
// unreadable file leaves them on.
bool OlderScheduleStartPath::schedulesDisabled() const {
  const auto file = SchedulerFiles::path("SchedulerStatusFilePath");
  const auto text = file ? SchedulerFiles::rootText(*file) : std::nullopt;
  return text && *text == "0";
}

// Notices are allowed unless the account's notification file says otherwise, so a missing file or
// key means yes.
bool OlderScheduleStartPath::desktopNoticesAllowed(const std::string& account) const {
  const auto file = SchedulerFiles::path("NotificationDetailsRootFilePath", {account});
  const auto details = file ? SchedulerFiles::rootDictionary(*file) : std::nullopt;
  if (!details) return true;
  const auto found = details->find("adminNotificationEnableState");
  if (found == details->end()) return true;
  // The stored value has the opposite sense to its key: true blocks the notices, false allows
  // them.
  const bool allowed = !found->second.boolValue();
  if (!allowed) pathTrace("Desktop notification is blocked by Administrator for user " + account);
  return allowed;
}

// Only an item with schedule type 0 and backup type 0 is held to the plan, so restores and local
// backups pass. An account without a readable user record passes too, since nothing is known
// against it.
std::optional<std::string> OlderScheduleStartPath::planRefusalFor(const Item& item, const std::string& account) const {
  if (item.scheduleType() != 0 || item.backupType() != 0) return std::nullopt;
  const auto file = SchedulerFiles::path("UserInfoPath", {account});
  const auto info = file ? SchedulerFiles::rootDictionary(*file) : std::nullopt;
  if (!info) return std::nullopt;
  const auto text = [&](const char* key) {
    const auto found = info->find(key);
    return found == info->end() ? std::string() : found->second.stringValue();
  };
  return planRefusal(text("plan_type"), text("access_type"));
}

// Usable means that the destination file names an absolute path, that this path is a mounted
// volume, that the permission marker exists and that the volume can be read and written.
// destinationFile is filled before these checks, so the caller can trace it after a failure; it
// stays untouched only when the profile is unknown.
bool OlderScheduleStartPath::localDestinationUsable(const Item& item, const std::string& account,
                                                    std::string& destinationFile) {
  // The destination file and its permission marker are the item's profile's own files.
  const auto profile = SchedulerFiles::profile(item.profileName());
  if (!profile) return false;
  const auto file = SchedulerFiles::path("DestinationDrivePath", {profile->home, account});
  destinationFile = file.value_or("");
  const auto marker = SchedulerFiles::path("DestinationDrivePermissionCheck", {profile->home, account});
  std::optional<std::string> volume = file ? SchedulerFiles::profileText(*profile, *file) : std::nullopt;
  // A text file often ends in a line break, which would make the path name nothing:
  // "/Volumes/Disk\n" has to become "/Volumes/Disk" before the volume check.
  if (volume)
    while (!volume->empty() && (volume->back() == '\n' || volume->back() == '\r')) volume->pop_back();
  if (!volume) pathTrace("Local backup destination volume doesn't exitst " + file.value_or(""));
  const bool mounted = volume && !volume->empty() && volume->front() == '/' && host_.isVolume(*volume);
  pathTrace(std::string("Local backup destination pmn ") + (mounted ? "1" : "0"));
  if (!mounted || !marker || !SchedulerFiles::exists(*marker)) return false;
  // Readable and writable for the profile's user, not for root.
  std::optional<platform::FileIdentity> identity;
  // The identity object is declared outside this block so that it lives until the access call
  // below. A user whose identity could not be taken on counts as having no access.
  if (::geteuid() == 0 && profile->uid != 0)
    if (const auto user = platform::FileIdentity::User::forName(profile->name)) identity.emplace(*user);
  if (identity && !identity->ok()) return false;
  return ::access(volume->c_str(), R_OK | W_OK) == 0;
}

// Takes an item out of the way without running it: it is marked in progress and goes to the end of
// the list and the archive. The account is read first, because after the move another item stands
// at this position.
void OlderScheduleStartPath::hold(OlderWorkingList& list, std::size_t position, bool setAccount) {
  std::string account;
  if (position < list.size()) account = list.at(position).velmorUserName();
  list.moveToEnd(position, [](Item& held) { held.setStatus(Item::kInProgress); });
  if (setAccount) path_.withState([&](LegacyJobState& s) { s.gVelmorUserName = account; });
}

// Makes new session log files in the item's profile and points the shared paths at them. The paths
// change only once the files exist, so a failure leaves them as they were and returns false.
bool OlderScheduleStartPath::openSessionLog(const Item& item, const std::string& account,
                                            LegacyBackupSessionFiles& files) {
  const auto profile = OperationProfile::forName(item.profileName());
  const auto logs = profile ? ConfiguredPath::forKey("SessionLogsFolderPath", {profile->home}) : std::nullopt;
  if (!logs || !files.create(*profile, *logs, *path_.clock(), item.scheduleType() == 1 ? "Restore" : "Backup")) {
    pathTrace("The session log of the scheduled job of " + account + " could not be made");
    return false;
  }
  runner_.withFields([&](OlderScheduleRunner::Fields& f) {
    f.mSessionFilePath = files.sessionLogPath();
    // The error log's path is the session log's with "_error" added; continueLogoutSession builds
    // it the same way, and the two have to agree.
    f.mErrorLogsFilePath = files.sessionLogPath() + "_error";
  });
  return true;
}

// Lets the job go on in the session that a logout left behind for this account. True means that
// the shared log paths now name that session; jobSessionLog attaches to it later through them.
bool OlderScheduleStartPath::continueLogoutSession(const Item& item, const std::string& account) {
  const auto session = host_.takeLogoutSession(item.velmorUserName());
  if (!session) return false;
  const auto profile = OperationProfile::forName(item.profileName());
  const auto logs = profile ? ConfiguredPath::forKey("SessionLogsFolderPath", {profile->home}) : std::nullopt;
  // The logout-state file is the daemon's, but a path from it names where root writes: only below the
  // profile's own session logs.
  if (!logs || session->empty() || session->front() != '/' || platform::Paths::hasDotDotComponent(*session) ||
      *session == *logs || !platform::Paths::isInside(*session, *logs)) {
    pathTrace("The logout session of " + account + " is not one of its profile's session logs; it is not continued");
    return false;
  }
  bool taken = false;
  runner_.withFields([&](OlderScheduleRunner::Fields& f) {
    // A running continuous backup owns the shared log paths, so they are left alone and the old
    // session is not taken.
    if (f.mISCDPBackupRunning) return;
    f.mSessionFilePath = *session;
    f.mErrorLogsFilePath = *session + "_error";
    taken = true;
  });
  return taken;
}

// Prefers the session taken over from a logout and falls back to a new one. The fallback also
// replaces the shared paths, so they do not go on naming a session that could not be attached.
bool OlderScheduleStartPath::jobSessionLog(const Item& item, const std::string& account,
                                           LegacyBackupSessionFiles& files) {
  if (logoutSessionTaken_) {
    const auto profile = OperationProfile::forName(item.profileName());
    const auto logs = profile ? ConfiguredPath::forKey("SessionLogsFolderPath", {profile->home}) : std::nullopt;
    const std::string session = runner_.fields().mSessionFilePath;
    if (profile && logs && files.attach(*profile, *logs, session)) return true;
    pathTrace("The logout session of " + account + " could not be taken up; the job gets a session log of its own");
  }
  return openSessionLog(item, account, files);
}

// Writes a complete small session log for a job that never ran, so the refusal can be found beside
// the logs of real jobs. When the log cannot be made it returns quietly, and the caller still
// reports the refusal.
void OlderScheduleStartPath::refusalSessionLog(const Item& item, const std::string& account,
                                               const std::string& summary) {
  LegacyBackupSessionFiles files;
  if (!openSessionLog(item, account, files)) return;
  files.sessionLine(DKLocalizedString("ApplicationName") + " Version: " +
                    platform::Bundle::main().localizedValue("CFBundleVersion").value_or(""));
  files.sessionLine(item.scheduleType() == 1 ? "Scheduled Restore" : "Scheduled Backup");
  files.sessionLine("Username: " + item.velmorUserName());
  files.sessionLine("Start Time: " + DKUtility::getSessionLogTime(path_.clock()->systemNow()) + "\n");
  files.summaryLine(summary);
  files.flush();
}

// With report false the refusal is only traced and no notification report goes out.
void OlderScheduleStartPath::refuse(const std::string& text, const Item& item, bool report) {
  pathTrace(text);
  if (report) host_.sendNotificationReports(text, item);
}

// Must be called from the tick with the item's current position. Outcome moved is returned only
// after the item has gone to the end, so the tick looks at the same position again; endTick leaves
// the items that remain to the next tick.
OlderScheduleStartPath::Outcome OlderScheduleStartPath::operator()(Item& inList, const std::string& account,
                                                                   OlderWorkingList& list, std::size_t position) {
  // A copy: the list's element moves when the item is held.
  const Item item = inList;
  const bool local = item.backupType() == 1;
  const bool restore = item.scheduleType() == 1;
  const bool notices = desktopNoticesAllowed(account);
  const auto scheduled = [&] { runner_.withFields([](OlderScheduleRunner::Fields& f) { f.mISScheduleBackup = true; }); };
  const auto forgetAccount = [&] {
    runner_.withFields([](OlderScheduleRunner::Fields& f) { f.userNameForValidAccount.clear(); });
  };
  // The item's job has no session log yet: nothing of it goes to the log of an earlier job or refusal.
  logoutSessionTaken_ = false;
  // The paths are cleared before any check, since a refusal further down may open a log of its
  // own. A continuous backup keeps its paths because it is still writing to them.
  runner_.withFields([](OlderScheduleRunner::Fields& f) {
    if (f.mISCDPBackupRunning) return;
    f.mSessionFilePath.clear();
    f.mErrorLogsFilePath.clear();
  });

  // The switch holds for all accounts, so this ends the whole tick and not just this item.
  if (schedulesDisabled()) {
    pathTrace(std::string(kDisabledTrace));
    scheduled();
    hold(list, position, true);
    host_.postScheduleSettings();
    if (notices) {
      nlohmann::json details = host_.desktopNotificationDetails(account);
      // Setting a key on a JSON array, string or number throws, so an answer that is not an object
      // is replaced by an empty one.
      if (!details.is_object()) details = nlohmann::json::object();
      details["ErrorMessage"] = std::string(kDisabledNotice);
      host_.sendToAllMonitors({{"type", "ShowDesktopNotification"}, {"data", details}}, kDesktopNoticeTag);
    }
    path_.withState([](LegacyJobState& s) { s.gVelmorUserName.clear(); });
    forgetAccount();
    return Outcome::endTick;
  }
  if (const auto plan = planRefusalFor(item, account)) {
    // The account's plan allows no backup from this computer.
    runner_.withFields([&](OlderScheduleRunner::Fields& f) {
      f.isFailureMessage = true;
      f.mISScheduleBackup = true;
      f.userNameForValidAccount = account;
    });
    hold(list, position, true);
    refusalSessionLog(item, account, *plan);
    host_.postScheduleSettings();
    forgetAccount();
    refuse(*plan, item, true);
    path_.withState([](LegacyJobState& s) { s.gVelmorUserName.clear(); });
    // The paths are cleared only after refuse has sent the report, so they still name the
    // refusal's log while the report is made.
    runner_.withFields([](OlderScheduleRunner::Fields& f) {
      f.mSessionFilePath.clear();
      f.mErrorLogsFilePath.clear();
    });
    return Outcome::endTick;
  }
  if (local) {
    // While the re-indexing marker exists no local backup or restore is started; the marker is one
    // for the whole daemon, not one per account.
    if (const auto marker = SchedulerFiles::path("DatabaseReIndexingStatusPath"); marker && SchedulerFiles::exists(*marker)) {
      scheduled();
      hold(list, position, false);
      refusalSessionLog(item, account, std::string(kReindexing));
      host_.postScheduleSettings();
      refuse(std::string(kReindexing), item, true);
      pathTrace("sendNotificationReports LocalBakcup");
      return Outcome::endTick;
    }
    // The destination file's name is kept for the trace below, which tells which file led to the
    // refusal.
    if (std::string file; !localDestinationUsable(item, account, file)) {
      // The job ends as one whose disk was ejected; the next older job starts without the mark.
      path_.host().setDiskEjectedWhileBackupIsInprogress(true);
      scheduled();
      hold(list, position, true);
      refusalSessionLog(item, account, "\n" + std::string(kDestinationUnusable) + "\n");
      host_.postScheduleSettings();
      refuse(std::string(kDestinationUnusable), item, true);
      pathTrace("sendNotificationReports LocalBakcup 1");
      pathTrace("END file doesnot exitst " + file);
      path_.withState([](LegacyJobState& s) { s.gVelmorUserName.clear(); });
      return Outcome::endTick;
    }
  }

  // The job's set-up.
  NoScheduledJobsReminder::removeMarker(account);
  pathTrace("In  readReferenceFiles of VelmorDaemonController -- Initiating a configured schedule (" +
        item.scheduleTimeString() + ")");
  // The running mark is set before the archive is touched. It stays set on the way through the
  // checks, which is why the exits below call stopRunning, and it stays set when a job starts or
  // is put off.
  path_.withState([&](LegacyJobState& s) {
    s.mIsRunning = true;
    s.isProgressActivated = false;
    s.gQuotaServerName = item.quotaServername();
    s.gVelmorUserName = item.velmorUserName();
    s.guserName = account;
    s.scheduleAccount = item.velmorUserName();
    s.jobProfile = item.profileName();
    s.resetBackupCountVariables();
  });
  pathTrace("BSP1:" + item.processReferenceFile());
  const auto stopRunning = [&] { path_.withState([](LegacyJobState& s) { s.mIsRunning = false; }); };
  // Marked in progress and moved to the end.
  const Item& held = item;
  // The in-progress mark in the archive is what claims the item. When it cannot be written, no job
  // runs, because the archive would still show the item as waiting and it could be started a
  // second time. After this call the position belongs to the next item, so the code below works on
  // its own copy.
  if (!list.moveToEnd(position, [](Item& i) { i.setStatus(Item::kInProgress); })) {
    // Another program (the live scheduler, an editor) took or changed the item since the tick read it:
    // no second job of it; the next tick reads it again.
    pathTrace("The schedule of " + account + " changed before its job could start; it waits for the next round");
    path_.withState([](LegacyJobState& s) {
      s.mIsRunning = false;
      s.gVelmorUserName.clear();
    });
    return Outcome::endTick;
  }
  host_.logScheduledSession("**********");
  logoutSessionTaken_ = continueLogoutSession(item, account);

  // The root daemon shows no prompt: the schedule goes on.
  pathTrace("No verification prompt is shown for " + account + "; the schedule goes on");
  const auto details = SchedulerFiles::path("ZtsUserDetails", {account});
  const bool storageService = details && SchedulerFiles::exists(*details);
  path_.withState([&](LegacyJobState& s) { s.mIsZTSUser = storageService; });

  // A local job needs no login at the server, so it skips this block whatever the account's state.
  if (!local && !host_.isValidUser(account)) {
    if (storageService) {
      // The job state is freed, so the next item is not kept waiting for a job that never started.
      stopRunning();
      return Outcome::moved;
    }
    const auto file = SchedulerFiles::path("SchedulerLoginInfo");
    const std::optional<std::string> text = file ? SchedulerFiles::rootText(*file) : std::nullopt;
    // These are the same phrases that loginRefusal looks for. When the text holds one of them the
    // reason is settled, expired stays 0 and the host is not asked.
    const bool known = text && (text->find("account is under maintenance") != std::string::npos ||
                                text->find("@ERROR: protocol version mismatch") != std::string::npos ||
                                text->find("@ERROR: account has been cancelled") != std::string::npos);
    const int expired = known ? 0 : host_.isAccountExpiredForUser(account);
    const LoginRefusal refusal = loginRefusal(text, expired, item.velmorUserName(), host_.siteHost());
    // The refused login's own session log, unless a continuous backup's session is the one open.
    bool continuous = false;
    // The flag is copied out under the lock and used after it, so no file or host work is done
    // while the lock is held.
    runner_.withFields([&](OlderScheduleRunner::Fields& f) { continuous = f.mISCDPBackupRunning; });
    LegacyBackupSessionFiles files;
    const bool session = !continuous && openSessionLog(item, account, files);
    if (!known && expired != 1 && expired != 2) {
      // A login that failed for no known reason: the session log tells what was scheduled and how.
      host_.logScheduledSession("Details of Scheduled data: Scheduled Date and time : " + item.scheduleTimeString() +
                                " Scheduled frequency : " + item.frequencyString());
      if (session) files.sessionLine("Start Time: " + DKUtility::getSessionLogTime(path_.clock()->systemNow()) + "\n");
      host_.logScheduledSession(modeLine(restore, host_.isAutosyncEnabledForUser(item.velmorUserName())));
    }
    pathTrace(refusal.trace);
    host_.logScheduledSession(refusal.trace);
    if (session) files.sessionLine(refusal.trace);
    files.flush();
    // A refused login counts as a failed run of the schedule, except the account-status answers; the
    // maintenance and version refusals look at the failed-days notice too.
    const bool maintenance = text && text->find("account is under maintenance") != std::string::npos;
    const bool version = !maintenance && text && text->find("@ERROR: protocol version mismatch") != std::string::npos;
    // With expired 0 and a maintenance text the run counts as failed; with expired 1 or 2, or a
    // version mismatch, it does not.
    if (expired != 1 && expired != 2 && !version) host_.writeBackupFailureCountToFile(item, "Login Failure");
    if (maintenance || version) host_.checkBackupFailurNotification(item);
    scheduled();
    host_.postScheduleSettings();
    host_.sendNotificationReports(refusal.report, item);
    pathTrace(maintenance || version                   ? "sendNotificationReports 01"
              : known                                  ? "sendNotificationReports 02"
              : expired == 1 || expired == 2           ? "sendNotificationReports 4"
                                                       : "sendNotificationReports 5");
    stopRunning();
    return Outcome::moved;
  }
  runner_.setZTSBandwidthFileForUser(account);
  runner_.withFields([&](OlderScheduleRunner::Fields& f) {
    f.userNameForValidAccount = account;
    // An item that carries the restart mark is the restart that was waited for. The flag has to be
    // cleared before shouldExecuteBackup below, which would otherwise skip this very item because
    // of it.
    if (held.scheduleBackupWillRestart()) f.backupWillRestart = false;
  });
  if (!local && !storageService && !ScheduleAccountScript::isUsingSSL()) {
    // An older account's job always goes through the secure tunnel: without it the account is refused.
    const std::string failed = loginRefusal(std::nullopt, 0, item.velmorUserName(), "").report;
    pathTrace(failed);
    host_.logScheduledSession(failed);
    scheduled();
    host_.postScheduleSettings();
    host_.sendNotificationReports(failed, item);
    stopRunning();
    return Outcome::moved;
  }
  if (!shouldExecuteBackup()) {
    stopRunning();
    scheduled();
    host_.postScheduleSettings();
    refuse(std::string(kInteractiveBackup), item, true);
    pathTrace("sendNotificationReports 2");
    forgetAccount();
    return Outcome::endTick;
  }
  // Only an interactive job of the same kind and account stands in the way: an interactive restore
  // does not stop a scheduled backup, nor the other way round. Local and online interactive jobs
  // both count.
  const bool interactive =
      restore ? host_.doesOperationExistForUser("IntRestore", item.velmorUserName()) ||
                    host_.doesOperationExistForUser("IntLocalRestore", item.velmorUserName())
              : host_.doesOperationExistForUser("IntBackup", item.velmorUserName()) ||
                    host_.doesOperationExistForUser("IntLocalBackup", item.velmorUserName());
  if (interactive) {
    stopRunning();
    scheduled();
    host_.postScheduleSettings();
    forgetAccount();
    refuse(std::string(restore ? kInteractiveRestore : kInteractiveBackup), item, false);
    pathTrace("sendNotificationReports 2");
    path_.withState([](LegacyJobState& s) { s.gVelmorUserName.clear(); });
    return Outcome::moved;
  }
  // An account switch, or the same account after half an hour, refreshes the quota in the background.
  const auto steadyNow = path_.clock()->now();
  // The first job has no earlier time and counts as aged, but isGreaterThan30Min_ stays false for
  // it. The time is stored only on a refresh, so age runs from the last refresh and not from the
  // last job: with one account at 10:00, 10:20 and 10:40, the jobs at 10:00 and 10:40 refresh and
  // the one at 10:20 does not.
  const bool aged = !previousJobExecutedTime_ || steadyNow - *previousJobExecutedTime_ >= kSwitchAge;
  isGreaterThan30Min_ = previousJobExecutedTime_ && aged;
  // Forgetting the last user makes the comparison below fail, so the same account takes the
  // refresh path of an account switch.
  if (aged) lastUser_.clear();
  const bool sameAccount = lastUser_ == item.velmorUserName();
  if (!sameAccount) {
    if (!storageService) host_.refreshQuotaInBackground();
    lastUser_ = item.velmorUserName();
    previousJobExecutedTime_ = steadyNow;
  }
  if (!local && !restore && host_.isQuotaExceededforUser(item.velmorUserName())) {
    bool exceeded = true;
    // For the same account no refresh was begun above, so the quota is fetched now and asked again
    // before the job is refused on an old figure. After a switch the background refresh is already
    // under way and the first answer stands.
    if (sameAccount) {
      if (!storageService) host_.refreshQuotaNow();
      exceeded = host_.isQuotaExceededforUser(item.velmorUserName());
    }
    if (exceeded) {
      applyQuotaRule(item, account, list, position);
      return Outcome::moved;
    }
  }
  bool continuousRunning = false;
  runner_.withFields([&](OlderScheduleRunner::Fields& f) { continuousRunning = f.mISCDPBackupRunning; });
  // The running mark is deliberately not freed here: the job is only put off, and startLater frees
  // the mark if the job cannot start after all.
  if (continuousRunning) {
    startLater(account, held);
    return Outcome::endTick;
  }
  if (local) {
    const auto info = SchedulerFiles::path("UserInfoPath", {account});
    const auto details = info ? SchedulerFiles::rootDictionary(*info) : std::nullopt;
    const auto state = details ? details->find("accstat") : platform::PlistDict::const_iterator{};
    // An account status of "C" refuses the local job. Daily, selected-days and immediate items get
    // a session log and a report; an item of another frequency only frees the running mark and
    // ends the tick.
    if (details && state != details->end() && state->second.stringValue() == "C") {
      stopRunning();
      const auto f = held.frequency();
      if (f != Item::kDaily && f != Item::kSelectedDays && f != Item::kImmediate) return Outcome::endTick;
      scheduled();
      const std::string cancelled = platform::format(std::string(kAccountCancelled), account);
      refusalSessionLog(held, account, cancelled);
      host_.postScheduleSettings();
      forgetAccount();
      host_.sendNotificationReports(cancelled, held);
      path_.withState([](LegacyJobState& s) { s.gVelmorUserName.clear(); });
      return Outcome::endTick;
    }
  }
  // An immediate item is not held back by a low battery, and neither is a restore.
  const bool batteryRule = (held.frequency() == Item::kDaily || held.frequency() == Item::kSelectedDays) &&
                           held.backupType() <= 1 && !restore;
  if (batteryRule && host_.isBatteryLowForScheduledBackup(account)) {
    stopRunning();
    scheduled();
    forgetAccount();
    // The skipped job's session log tells why, and goes up with the report.
    if (LegacyBackupSessionFiles files; jobSessionLog(held, account, files)) {
      std::string block = lowBatteryBlock(path_.clock()->systemNow());
      if (block.ends_with('\n')) block.pop_back();
      files.sessionLine(block);
    }
    host_.sendNotificationReports(std::string(kLowBattery), held);
    host_.postScheduleSettings();
    return Outcome::endTick;
  }
  if (!start_.start(account, held.userAtServer(), held)) {
    // A start that fails ends like a refusal: the runner is never left held.
    pathTrace("The scheduled job of " + account + " could not start");
    stopRunning();
    scheduled();
    host_.postScheduleSettings();
  }
  return Outcome::endTick;
}

// A pending restart is checked first and refuses without asking the host; otherwise the host
// decides.
bool OlderScheduleStartPath::shouldExecuteBackup() {
  bool restart = false;
  runner_.withFields([&](OlderScheduleRunner::Fields& f) { restart = f.backupWillRestart; });
  if (restart) {
    pathTrace("Skipping schedule backup as backup is going to restart");
    return false;
  }
  return host_.shouldExecuteBackup();
}

// Account and item are copied into the work, because the tick and its list are gone when it runs.
// It runs on the runner's queue and is dropped if the runner stops first. It captures this object
// by pointer, so the object has to live as long as that work can still run.
void OlderScheduleStartPath::startLater(const std::string& account, const Item& item) {
  // The continuous backup is being cancelled: the job starts once it has had time to stop.
  runner_.runLater(kDelayedStart, [this, account, item] {
    bool continuous = false;
    runner_.withFields([&](OlderScheduleRunner::Fields& f) { continuous = f.mISCDPBackupRunning; });
    // If the continuous backup is still running, start is not called at all. There is no second
    // wait: the mark is freed and the job counts as not started.
    if (!continuous && start_.start(account, item.userAtServer(), item)) return;
    pathTrace("The delayed scheduled job of " + account + " could not start");
    path_.withState([](LegacyJobState& s) { s.mIsRunning = false; });
    runner_.withFields([](OlderScheduleRunner::Fields& f) { f.mISScheduleBackup = true; });
    host_.postScheduleSettings();
  });
}

// Called after the item was already moved to the end. It gives the account's passed items their
// next times, tells the user once about the full quota, and frees the running mark, so the caller
// needs no stopRunning of its own.
void OlderScheduleStartPath::applyQuotaRule(const Item& item, const std::string& jobAccount, OlderWorkingList& list,
                                            std::size_t position) {
  const std::string& account = item.velmorUserName();
  runner_.withFields([](OlderScheduleRunner::Fields& f) { f.mISScheduleBackup = true; });
  host_.postScheduleSettings();
  const auto now = path_.clock()->systemNow();
  bool moved = false;
  std::optional<OlderScheduleRunner::Time> old;
  // The account's passed items get their next run by their own rule; no item changes its frequency. The
  // tick's list takes the same times, so the items it has still to look at are not due again.
  const bool written = list.updateAll(
      [&](Item& candidate) {
        // With now at 12:00, the account's item for 09:00 gets its next run, while its item for
        // 13:00 and items of other accounts stay as they are.
        if (candidate.velmorUserName() != account || candidate.scheduleTime() >= now) return true;
        moved = true;
        // When several items passed, the time of the last one visited is what remains for
        // oldScheduleTime.
        old = candidate.scheduleTime();
        const auto next = ScheduleNextRun::timePassedScheduleTime(candidate, now);
        // No next run means that the item is finished, and false takes it out of the archive.
        if (!next) return false;
        candidate.setScheduleTime(*next);
        return true;
      },
      position);
  // A newly missed run allows the notice again. Without a moved time, or when the archive was not
  // written, the notice already given stands and is not repeated.
  if (written && moved) {
    isQuotaExceededDisplayOnce_ = false;
    runner_.withFields([&](OlderScheduleRunner::Fields& f) {
      f.isScheduleTimePassed = true;
      f.oldScheduleTime = old;
    });
  }
  if (!isQuotaExceededDisplayOnce_) {
    isQuotaExceededDisplayOnce_ = true;
    runner_.withFields([](OlderScheduleRunner::Fields& f) { f.isFailureMessage = true; });
    const std::string loggedOn = filled("Successfully logged on to '%@' account", account);
    host_.logScheduledSession(loggedOn);
    bool continuous = false;
    runner_.withFields([&](OlderScheduleRunner::Fields& f) { continuous = f.mISCDPBackupRunning; });
    if (LegacyBackupSessionFiles files; !continuous && jobSessionLog(item, jobAccount, files)) files.sessionLine(loggedOn);
    host_.writeQuotaExcededDetailsToLogSendnotification(item);
    bool loggedOut = false;
    // exchange reads and sets the flag in one step under the lock, so the logout line is written
    // once until the flag is cleared elsewhere.
    runner_.withFields([&](OlderScheduleRunner::Fields& f) { loggedOut = std::exchange(f.isUpdatedUserLogoutMsg, true); });
    if (!loggedOut) host_.logScheduledSession(JobEndMessage::logoutLine(account));
    pathTrace("sendNotificationReports 3");
  }
  // The existence check is there for a missing file that reads as "0": it is still created. A file
  // that already holds "0" is not written again.
  if (const auto state = SchedulerFiles::path("SchedulerState"))
    if (SchedulerStateFile::read(*state) != "0" || !SchedulerFiles::exists(*state)) SchedulerStateFile::write(*state, "0");
  path_.withState([](LegacyJobState& s) { s.mIsRunning = false; });
}

}  // namespace velmor::daemon
