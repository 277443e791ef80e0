#include "daemon/core/OlderJobStops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <utility>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/ClientLinkMessage.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/DaemonUpkeep.h"
#include "daemon/core/SizeResultFiles.h"
#include "daemon/core/UserDS.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/CurrentJobsFile.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace older_stops_detail {

constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;

// A quota figure as stored: a number as it is, a text scrambled; anything else and a missing key read 0.
double quotaValue(const platform::PlistDict& details, const char* key) {
  const auto found = details.find(key);
  if (found == details.end()) return 0;
  const platform::PlistValue& value = found->second;
  if (value.isInteger() || value.isReal()) return value.doubleValue();
  const std::string* text = value.asString();
  if (!text) return 0;
  const std::string plain = velmor::decryptedString(*text);
  std::size_t start = plain.find_first_not_of(" \t\n");
  if (start == std::string::npos) return 0;
  if (plain[start] == '+') ++start;
  double number = 0;
  const auto [end, ec] = std::from_chars(plain.data() + start, plain.data() + plain.size(), number);
  return ec == std::errc() && std::isfinite(number) ? number : 0;
}

std::string rootFileText(const std::optional<std::string>& path) {
  if (!path) return {};
  std::string text =
      platform::SecureFile::readAll(*path, platform::SecureFile::kSmallFileBytes).value_or(std::string());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Rewrites a root-owned status file without the key, when it holds it.
void removeStatusKey(const std::string& path, const char* key) {
  auto values = platform::PropertyList::readDictionary(path);
  if (!values || !values->erase(key)) return;
  platform::SecureFile::writeAtomically(path, platform::PropertyList::toXml(platform::PlistValue(*values)),
                                        0644, platform::SecureFile::Owner{0, 0});
}

}  // namespace older_stops_detail

OlderJobStops::OlderJobStops(Host host) : host_(std::move(host)) {
  if (!host_.after) host_.after = [](auto, std::function<void()>) {};
  if (!host_.async) host_.async = [](std::function<void()> work) { work(); };
  // The queued work captures this object; it runs only while the object stands.
  const auto guarded = [life = lifetime_](std::function<void()> work) {
    return [life, work = std::move(work)] {
      std::lock_guard lock(life->mutex);
      if (life->alive) work();
    };
  };
  host_.after = [after = std::move(host_.after), guarded](std::chrono::steady_clock::duration delay,
                                                          std::function<void()> work) {
    after(delay, guarded(std::move(work)));
  };
  host_.async = [async = std::move(host_.async), guarded](std::function<void()> work) {
    async(guarded(std::move(work)));
  };
}

OlderJobStops::~OlderJobStops() {
  std::lock_guard lock(lifetime_->mutex);
  lifetime_->alive = false;
}

void OlderJobStops::withState(const std::function<void(OlderJobState&)>& change) {
  std::lock_guard lock(mutex_);
  change(state_);
}

OlderJobState OlderJobStops::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

OlderJobStops::CancelTexts OlderJobStops::cancelTextsFor(OlderJobState& state,
                                                         const std::optional<std::string>& reason) {
  if (state.isRestore)
    return {"\nRestore operation cancelled by the user", "\nRestore operation cancelled by the user\n",
            "Start of cancelRestores  ", "\nRestore cancelled"};
  CancelTexts texts{{}, {}, "Start of cancelBackups  ", "\n Backup cancelled"};
  if (reason) {
    texts.session = texts.summary = *reason;
  } else if (!state.isBackupSetChangeForSch) {
    if (state.mIsDiskEjectedWhileBackupIsInprogress) {
      texts.session = texts.summary =
          "\nBackup failed since the selected disk for local backup was ejected. Kindly load the disk again "
          "to "
          "continue backups.\n";
    } else {
      texts.session = "\nBackup operation cancelled by the user";
      texts.summary = "Backup operation cancelled by the user\n";
    }
  } else if (state.isVerifyNowButtonPressed) {
    texts.session =
        "\nUnable to continue the backup operation. Reason : Backup operation cancelled since user clicked "
        "on "
        "Verify Now button .";
    texts.summary = texts.session.substr(1) + "\n";
    state.isVerifyNowButtonPressed = false;
  } else if (state.isExcludeSettingsModified) {
    texts.session =
        "\nUnable to continue the backup operation. Reason : Backup operation cancelled since exclude "
        "settings "
        "are modified.";
    texts.summary = texts.session.substr(1) + "\n";
    state.isExcludeSettingsModified = false;
  } else {
    texts.session = "\nBackup operation cancelled since backup set is changed during on going backup";
    texts.summary = "Backup operation cancelled since backup set is changed during on going backup\n";
  }
  return texts;
}

void OlderJobStops::appendText(const std::string& path, const std::string& text) {
  if (path.empty() || path.front() != '/') return;
  // Session logs lie in the console user's home: written with that user's rights there.
  const std::string console = host_.consoleUserName ? host_.consoleUserName() : std::string();
  if (const auto profile = UserDS::isValidName(console) ? OperationProfile::forName(console) : std::nullopt;
      profile && platform::Paths::isInside(path, profile->home)) {
    SizeResultFiles(*profile).appendText(path, text);
    return;
  }
  platform::SecureFile::append(path, text, 0600);
}

std::string OlderJobStops::accountOfJob() const {
  {
    std::lock_guard lock(mutex_);
    if (!state_.jobAccount.empty()) return state_.jobAccount;
  }
  return host_.accountUserName ? host_.accountUserName() : std::string();
}

void OlderJobStops::stopExecutionAndResetDBForBackupCancellation() {
  std::string profile;
  bool local = false;
  {
    std::lock_guard lock(mutex_);
    state_.mIsBackupRunning = false;
    if (state_.mResetDBFlagsCalledOnce) {
      DaemonTrace::daemon("stopExecutionAndResetDBForBackupCancellation---- already Called");
      return;
    }
    state_.mResetDBFlagsCalledOnce = true;
    profile = state_.currentScheduleProfile;
    local = state_.mIsLocalBackup;
  }
  const std::string account = accountOfJob();
  if (account.empty() || profile.empty() || !host_.deleteChecksumRecords) return;
  host_.deleteChecksumRecords(account, profile, local ? "Local" : "Online");
}

void OlderJobStops::updateStatusCleanInDBInBackground() {
  bool continuous = false;
  {
    std::lock_guard lock(mutex_);
    continuous = state_.mISCDPBackupRunning;
  }
  // The account is the job's now: the job may have closed when the wait ends.
  host_.after(kCleanStatusDelay, [this, continuous, account = accountOfJob()] {
    if (account.empty()) return;
    if (host_.updatePendingRecords) host_.updatePendingRecords(account, continuous);
    if (!host_.typeOfUser || host_.typeOfUser(account) != UserDS::kUserTypeDedupServer) return;
    std::string profile;
    bool local = false;
    {
      std::lock_guard lock(mutex_);
      profile = state_.currentScheduleProfile;
      local = state_.mIsLocalBackup;
    }
    if (!profile.empty() && host_.deleteChecksumRecords)
      host_.deleteChecksumRecords(account, profile, local ? "Local" : "Online");
  });
}

void OlderJobStops::cancelBackupProcess(const std::optional<std::string>& reason) {
  std::string profile;
  {
    std::lock_guard lock(mutex_);
    profile = state_.currentScheduleProfile;
  }
  if (profile.empty() && host_.consoleUserName) profile = host_.consoleUserName();
  const std::string account = accountOfJob();
  const int type = host_.typeOfUser ? host_.typeOfUser(account) : UserDS::kUserTypeUnknown;
  if (type == UserDS::kUserTypeStorage && host_.stopOnlineEnumeration)
    host_.stopOnlineEnumeration(profile, account);

  bool restore = false;
  bool localBackup = false;
  std::optional<CancelTexts> texts;
  std::string sessionPath;
  {
    std::lock_guard lock(mutex_);
    // No pause file is written while the older scheduler has no user; the elapsed timer is the older job's.
    state_.isPause = false;
    restore = state_.isRestore;
    localBackup = state_.mIsLocalBackup;
    // The last session log belongs to a finished operation unless the older job runs now.
    if (state_.isRunning()) {
      texts = cancelTextsFor(state_, reason);
      sessionPath = state_.mSessionFilePath;
    }
  }
  if (host_.sendToAllMonitors)
    host_.sendToAllMonitors(ClientLinkMessage::make("SetResumeState", Json{{"message", ""}}),
                            kTagSetResumeState);
  if (texts) {
    DaemonTrace::daemon(texts->scheduleTrace);
    DaemonTrace::daemon(texts->daemonLine);
    appendText(sessionPath, texts->session);
    if (!sessionPath.empty()) {
      const std::string::size_type dot = sessionPath.find_last_of('.');
      const std::string::size_type slash = sessionPath.find_last_of('/');
      const std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                   ? sessionPath.substr(0, dot)
                                   : sessionPath;
      appendText(base + ".summary", texts->summary);
    }
  }
  if (host_.closeBackupProgressWindow) host_.closeBackupProgressWindow();
  bool stopRsync = false;
  {
    std::lock_guard lock(mutex_);
    if (!state_.engineOneRunning && !state_.engineTwoRunning) {
      if (state_.isRestore && !state_.isSearchFinished) {
        state_.mFilesEnumerationDone = state_.isSearchFinished = state_.mFilesEnumerationComplete = true;
        state_.mFolderSetForRelativeRestore.clear();
      }
      stopRsync = true;
      state_.mIsBackupCancel = state_.mIsBackupRunning = state_.mIsErrorInTransferFlag = false;
      state_.mISCDPBackupRunning = false;
      state_.mRetryCountEngine1 = state_.mRetryCountEngine2 = 0;
    }
    if (state_.mRetryCountEngine1 > 0 || state_.mRetryCountEngine2 > 0)
      state_.mRetryCountEngine1 = state_.mRetryCountEngine2 = 0;
    state_.mIsBackupCancel = true;
    if (state_.isRestore) {
      state_.isSearchFinished = true;
      stopRsync = true;
    }
    // Its engines stop with it.
    state_.engineOneRunning = false;
    state_.engineTwoRunning = false;
  }
  // Stopped once the cancel flag is set, so that their ends close the job as cancelled, not as failed
  // engines to retry.
  if (texts && host_.stopOlderJobEngines) host_.stopOlderJobEngines();
  if (stopRsync) DaemonUpkeep::stopRSyncOperation();
  // The account's file database forgets what the cancelled job had begun.
  if (type == UserDS::kUserTypeDedupServer)
    host_.async([this] { stopExecutionAndResetDBForBackupCancellation(); });
  else if (type == UserDS::kUserTypeDedup)
    updateStatusCleanInDBInBackground();

  if (!profile.empty()) {
    if (!restore) {
      if (host_.stopProgressChannel) host_.stopProgressChannel("Backup", "2", profile, account);
      const Json details{{"BackupType", localBackup ? "local" : "online"},
                         {"UserName", account},
                         {"ChannelType", "Scheduler"},
                         {"Profile", profile}};
      host_.after(kSchedulerPushDelay, [this, details] { updatescheduler(details); });
    } else if (host_.stopProgressChannel) {
      host_.stopProgressChannel("Restore", "4", profile, account);
    }
  }
  std::lock_guard lock(mutex_);
  state_.mFilesEnumerationDone = true;
}

void OlderJobStops::updatescheduler(const Json& details) {
  host_.async([this, details] {
    if (host_.invokeConnectedChannels) host_.invokeConnectedChannels(details);
  });
}

void OlderJobStops::stopLocalBackupAndStartOnlineBackup(std::string_view account, std::string_view inProfile,
                                                        const std::string& currentJobsPath) {
  DaemonTrace::dedup("stopLocalBackupAndStartOnlineBackup  \n");
  const platform::PlistDict jobs = CurrentJobsFile(currentJobsPath).read();
  DaemonTrace::dedup(
      platform::format("jobDic %@  \n", platform::PropertyList::toXml(platform::PlistValue(jobs))));
  const std::string user(account);
  const std::string profile(inProfile);
  // Only the older layout (job type -> profile) names an older local backup; the coordinator's list never
  // does.
  if (const auto entry = jobs.find(user); entry != jobs.end()) {
    if (const auto* older = entry->second.asDict()) {
      const auto local = older->find("IntLocalBackup");
      if (local != older->end() && local->second.stringValue() == profile) {
        const Json stop{
            {"JobType", "IntLocalBackup"}, {"Profile", profile}, {"State", "Stop"}, {"UserName", user}};
        DaemonTrace::dedup(platform::format("checkForBackup %@  \n", stop.dump()));
        if (host_.checkForBackup) host_.checkForBackup(stop);
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (!pendingOnlineStarts_.emplace(user, profile).second) return;
  }
  const Json start{{"JobType", "IntBackup"},
                   {"Profile", profile},
                   {"State", "Start"},
                   {"RestartBackUp", "IntBackup"},
                   {"UserName", user}};
  host_.after(kOnlineRestartDelay, [this, start, key = std::make_pair(user, profile)] {
    {
      std::lock_guard lock(mutex_);
      pendingOnlineStarts_.erase(key);
    }
    if (host_.checkForBackup) host_.checkForBackup(start);
  });
}

void OlderJobStops::clearSchedulerBackupStatus() {
  const auto status = ConfiguredPath::forKey("ApplicationStatusPath");
  if (!status) return;
  older_stops_detail::removeStatusKey(*status, "Schedule");
  older_stops_detail::removeStatusKey(
      platform::Paths::join(platform::Paths::parent(*status), "CDPbkpstat.plist"), "CDP");
}

std::pair<double, double> OlderJobStops::getQuotaDetailsForUser(std::string_view account) {
  if (!UserDS::isValidName(account)) return {0, 0};
  const auto path = ConfiguredPath::forKey("UserDetailsPath", {account});
  const auto details = path ? platform::PropertyList::readDictionary(*path) : std::nullopt;
  if (!details) return {0, 0};
  return {older_stops_detail::quotaValue(*details, "USEDQUOTASIZE"),
          older_stops_detail::quotaValue(*details, "TOTALQUOTASIZE")};
}

void OlderJobStops::isBusinessUser(std::string_view account) {
  std::string plan, type;
  if (UserDS::isValidName(account)) {
    plan = older_stops_detail::rootFileText(ConfiguredPath::forKey("PlanFilePath", {account}));
    type = older_stops_detail::rootFileText(ConfiguredPath::forKey("AccountTypeFilePath", {account}));
  }
  std::lock_guard lock(mutex_);
  state_.mIsBusinessUser = plan == "Business" || type == "true";
  state_.mIsPersonalUser = !state_.mIsBusinessUser && plan == "Personal";
}

platform::PlistDict OlderJobStops::constructDetailsforDesktopNotificationWindowForUser(
    std::string_view account) {
  const auto [used, total] = getQuotaDetailsForUser(account);
  auto bytes = [](double megabytes) -> std::optional<std::uint64_t> {
    if (!(megabytes > 0)) return std::uint64_t{0};
    return static_cast<std::uint64_t>(megabytes * older_stops_detail::kBytesPerMegabyte);
  };
  // A total of 0 (or none known) shows 0 % rather than a division by zero.
  const double ratio = total > 0 ? used * 100.0 / total : 0.0;
  const long long percentage = std::isfinite(ratio) ? static_cast<long long>(std::trunc(ratio)) : 0;
  platform::PlistDict details{{"Username", std::string(account)},
                              {"UsedQuota", velmor::DKUtility::quotaUsedFormatedSizeAsString(bytes(used))},
                              {"TotalQuota", velmor::DKUtility::quotaUsedFormatedSizeAsString(bytes(total))},
                              {"PercentageQuota", std::to_string(percentage)}};
  isBusinessUser(account);
  const OlderJobState now = state();
  if (now.mIsBusinessUser)
    details["AccountType"] = "Business";
  else if (now.mIsPersonalUser)
    details["AccountType"] = "Personal";
  if (now.mISCDPBackupRunning) details["ShouldForceHide"] = "YES";
  return details;
}

bool OlderJobStops::setPermission() {
  DaemonTrace::daemon("Checking access to the application root folder");
  const auto root = ConfiguredPath::forKey("ApplicationRootFolderPath");
  if (!root) return false;
  const platform::SecureFile::Fd folder = platform::SecureFile::openFolder(*root);
  struct stat info {};
  if (!folder || ::fstat(folder.get(), &info) != 0 || info.st_uid != 0) {
    DaemonTrace::daemon("The application root folder is missing, a link or not root's; nothing is changed");
    return false;
  }
  // Readable by every program of the system, writable by root alone; nothing below it changes.
  if ((info.st_mode & 07777) != 0755 && ::fchmod(folder.get(), 0755) != 0) return false;
  if (host_.sendToAllMonitors)
    host_.sendToAllMonitors(ClientLinkMessage::make("SetPermisson", ""), kTagSetPermission);
  return true;
}

void OlderJobStops::stopAllOperationOnMachineAdoptforUser(std::string_view account,
                                                          std::string_view andDeviceID) {
  if (!UserDS::isValidName(account)) return;
  const std::string user(account);
  std::string localId;
  if (const auto path = ConfiguredPath::forKey("DeviceInfoPath", {account}))
    if (const auto info = platform::PropertyList::readDictionary(*path))
      if (const auto it = info->find("device_id"); it != info->end()) localId = it->second.stringValue();
  // A missing device file never matches a reported id.
  if (localId.empty() || localId != andDeviceID) {
    DaemonTrace::daemon("Device id doesn't match.Hence, not stopping channels");
    return;
  }
  DaemonTrace::daemon(platform::format("Removing all channels since the device ID:%@ adopted for user : %@ ",
                                       std::string(andDeviceID), user));
  host_.async([this, user] {
    if (host_.stopConnectedChannelForUser) host_.stopConnectedChannelForUser(user);
    if (host_.stopAdminChannelForUser) host_.stopAdminChannelForUser(user);
  });
  if (const auto marker = ConfiguredPath::forKey("MachineAdoptStatus", {account})) {
    struct stat info {};
    if (::lstat(marker->c_str(), &info) != 0) {
      velmor::createDirectoryHierarchyAtPath(platform::Paths::parent(*marker));
      const platform::PlistDict adopted{{"IsMachineAdopted", "YES"}};
      if (platform::SecureFile::writeAtomically(*marker,
                                                platform::PropertyList::toXml(platform::PlistValue(adopted)),
                                                0644, platform::SecureFile::Owner{0, 0}))
        DaemonTrace::daemon(platform::format("MachineAdoptStatus file created for user : %@ ", user));
    }
  }
  if (host_.sendToApplicationsOfAccount)
    host_.sendToApplicationsOfAccount(ClientLinkMessage::make("logoutOnAdopt", Json{{"UserName", user}}),
                                      kTagLogoutOnAdopt, user);
  DaemonTrace::daemon(platform::format("logoutOnAdopt message sent to App  for user : %@ ", user));
}

}  // namespace velmor::daemon
