/*
 * Turns the daemon's current-jobs file into stops, daemon messages or the close dialog's word.
 * countedJobs reads the file, stopsFor and closeQuestionSubject choose from its entries without
 * touching a screen, and the members act on the result. A sign-out leaves a marker file for the
 * account, and while that file exists jobsToAskAboutAtClose reports no jobs; nothing in this class
 * removes it. The account record must still name the account being ended when these methods run,
 * because both the marker's path and the job lookup use it.
 */
#include "app/shell/SessionEnd.h"

#include <filesystem>

#include "common/foundation/ClientLinkMessage.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {
namespace session_end_detail {

// The search resumes behind the inserted name, so an account that itself contains "%@" is not
// expanded again and the loop ends. For example "/m/%@/%@" with "ann" becomes "/m/ann/ann".
std::string withAccount(std::string pattern, const std::string& account) {
  for (auto at = pattern.find("%@"); at != std::string::npos; at = pattern.find("%@", at + account.size()))
    pattern.replace(at, 2, account);
  return pattern;
}

// A missing key gives -1, which matches no job type. As a start type it is neither scheduled nor
// continuous, so such a job is treated like an interactive one.
long long seNumber(const platform::PlistDict& entry, const char* key) {
  auto it = entry.find(key);
  return it == entry.end() ? -1 : it->second.intValue(-1);
}

}  // namespace session_end_detail

using session_end_detail::seNumber;

SessionEnd::SessionEnd(VDMainControllerState& state, const AccountRecord& account, AppScreens screens,
                       Hooks hooks, Files files)
    : state_(state),
      account_(account),
      screens_(screens),
      hooks_(std::move(hooks)),
      files_(std::move(files)) {}

// A readable file without an array for the account gives an empty list, which is different from
// nullopt. Entries that are not dictionaries, or whose profile name is missing or another user's,
// are passed over.
std::optional<std::vector<SessionEnd::CurrentJob>> SessionEnd::countedJobs(const std::string& path,
                                                                           const std::string& account,
                                                                           const std::string& consoleUser) {
  if (path.empty()) return std::nullopt;
  const auto file = platform::PropertyList::readDictionary(path);
  if (!file) return std::nullopt;
  std::vector<CurrentJob> jobs;
  auto it = file->find(account);
  if (it == file->end() || !it->second.isArray()) return jobs;
  for (const auto& value : *it->second.asArray()) {
    const platform::PlistDict* entry = value.asDict();
    if (!entry) continue;
    auto profile = entry->find("profileName");
    if (profile == entry->end() || profile->second.stringValue() != consoleUser) continue;
    jobs.push_back({seNumber(*entry, "operationStartType"), seNumber(*entry, "operationType"),
                    seNumber(*entry, "operationDetailedType")});
  }
  return jobs;
}

// A continuous online backup (start type 2, type 0) is spared at sign-out but gives Stop::Backup
// at power-off. A scheduled online restore (1, 2) gives nothing at sign-out and Stop::Restore at
// power-off. Duplicates are kept, so two matching entries give the same stop twice.
std::vector<SessionEnd::Stop> SessionEnd::stopsFor(Reason reason, const std::vector<CurrentJob>& jobs) {
  std::vector<Stop> stops;
  for (const auto& job : jobs) {
    const bool scheduled = job.startType == 1;
    // A sign-out leaves continuous protection running as well; a power-off stops every restore.
    const bool spared = reason == Reason::SignOut ? (scheduled || job.startType == 2) : scheduled;
    if (job.type == 0 && !spared) stops.push_back(Stop::Backup);
    if ((job.type == 2 || job.type == 3) && (reason == Reason::PowerOff || !spared))
      stops.push_back(Stop::Restore);
    if (job.type == 1 && !spared) stops.push_back(Stop::LocalBackup);
  }
  return stops;
}

// Local and online backups share the word "Backup", while continuous protection is left out for
// online backups alone. An interactive online backup (0, 0) with an interactive local restore (0,
// 3) gives "Backup/Restore".
std::string SessionEnd::closeQuestionSubject(const std::vector<CurrentJob>& jobs) {
  bool backup = false;
  bool restore = false;
  for (const auto& job : jobs) {
    if (job.type == 0 && job.startType != 1 && job.startType != 2) backup = true;
    if ((job.type == 2 || job.type == 3) && job.startType != 1) restore = true;
    if (job.type == 1 && job.startType != 1) backup = true;
  }
  if (backup && restore) return "Backup/Restore";
  if (backup) return "Backup";
  if (restore) return "Restore";
  return {};
}

// Empty when no path is configured or nobody is signed in; callers take that as "no marker",
// neither writing nor looking for one.
std::string SessionEnd::disconnectMarkerPath() const {
  if (files_.disconnectMarker.empty() || !account_.signedIn()) return {};
  return session_end_detail::withAccount(files_.disconnectMarker, account_.UserName);
}

// A missing or unreadable file counts as no running jobs here. The profile name kept in the state
// stands in when there is no console user hook.
std::vector<SessionEnd::CurrentJob> SessionEnd::jobs() const {
  const std::string console = hooks_.consoleUser ? hooks_.consoleUser() : state_.LoggedInprofileName;
  return countedJobs(files_.currentJobs, account_.UserName, console).value_or(std::vector<CurrentJob>{});
}

void SessionEnd::stop(Stop what) {
  switch (what) {
    case Stop::Backup:
      if (screens_.backup) screens_.backup->stopProcess();
      break;
    case Stop::Restore:
      if (screens_.restore) screens_.restore->stopProcess();
      break;
    case Stop::LocalBackup:
      if (screens_.localBackup) screens_.localBackup->stopLocalBackup();
      break;
  }
}

// The folder is created first because it may not exist yet, and the error code keeps a failure
// there from throwing. Mode 0600 limits the marker to its owner.
void SessionEnd::writeDisconnectMarker() {
  if (const std::string marker = disconnectMarkerPath(); !marker.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(marker).parent_path(), ec);
    platform::SecureFile::writeAtomically(marker, "1", 0600);
  }
}

// Running jobs are not stopped by this, but the marker also keeps the close dialog from asking
// about them.
void SessionEnd::blockProfileFromWeb() { writeDisconnectMarker(); }

void SessionEnd::stopAllChannels(const std::string& userName) {
  const std::string console = hooks_.consoleUser ? hooks_.consoleUser() : state_.LoggedInprofileName;
  if (hooks_.send)
    hooks_.send(ClientLinkMessage::make("StopAllChannel", {{"Profile", console}, {"UserName", userName}}), 0);
}

// True means the file was rewritten. Asking to remember changes nothing and answers false, as does
// a file that cannot be read. The other keys are kept, since the whole dictionary is read, changed
// and written back.
bool SessionEnd::rememberMe(bool remember, const std::string& lastLoginDetails) {
  if (remember || lastLoginDetails.empty()) return false;
  auto details = platform::PropertyList::readDictionary(lastLoginDetails);
  if (!details || details->empty()) return false;
  (*details)["RememberDetails"] = platform::PlistValue(std::int64_t{0});
  return platform::PropertyList::writeFile(lastLoginDetails, platform::PlistValue(std::move(*details)), 0600);
}

// The jobs are read and stopped before Logout goes out, so the list is taken before the daemon
// acts on that message. The backup screen is cleared last, after its process was told to stop.
void SessionEnd::onDisconnect() {
  writeDisconnectMarker();
  for (Stop what : stopsFor(Reason::SignOut, jobs())) stop(what);
  const std::string console = hooks_.consoleUser ? hooks_.consoleUser() : state_.LoggedInprofileName;
  if (hooks_.send)
    hooks_.send(
        ClientLinkMessage::make("Logout", {{"profileName", console}, {"velmorUserName", account_.UserName}}),
        kLogoutTag);
  if (screens_.backup) {
    screens_.backup->setTotalBackupSize("");
    screens_.backup->hideCircularProgress();
    screens_.backup->updateTimerDetails(std::nullopt);
    screens_.backup->hideFileNameDisplayForEnum();
    screens_.backup->toggleProgressView(true);
  }
}

// Unlike a sign-out, this writes no marker and sends no Logout, so the account stays signed in.
void SessionEnd::profileLogut() {
  for (Stop what : stopsFor(Reason::PowerOff, jobs())) stop(what);
}

// Jobs are looked up under the account record's name while the messages carry the given one, so
// call this before the record changes to the next account.
void SessionEnd::stopOngoingOperationsforUser(const std::string& userName) {
  const std::string console = hooks_.consoleUser ? hooks_.consoleUser() : state_.LoggedInprofileName;
  const auto found = countedJobs(files_.currentJobs, account_.UserName, console);
  if (!found || !hooks_.send) return;
  nlohmann::json data = {{"Profile", console},
                         {"mpcName", hooks_.mpcName ? hooks_.mpcName() : std::string()},
                         {"UserName", userName},
                         {"State", "Stop"}};
  for (const auto& job : *found) {
    // Scheduled jobs go on; continuous ones are not skipped here.
    if (job.startType == 1) continue;
    // An online backup with another detailed type matches none of the branches and gets no
    // message.
    if (job.type == 0 && job.detailedType == 0) {
      data["JobType"] = "IntBackup";
      hooks_.send(ClientLinkMessage::make("BackupRestore", data), 0);
      if (screens_.backup) screens_.backup->setMBackupRunning(false);
    } else if (job.type == 2 || job.type == 3) {
      data["JobType"] = "IntRestore";
      hooks_.send(ClientLinkMessage::make("BackupRestore", data), 0);
      if (screens_.restore) screens_.restore->setIsRestoreRunning(false);
    } else if (job.type == 1) {
      data["JobType"] = "IntLocalBackup";
      hooks_.send(ClientLinkMessage::make("BackupRestore", data), 0);
      if (screens_.localBackup) screens_.localBackup->setMBackupRunning(false);
    }
  }
}

// If the check for the marker fails, it counts as absent and the jobs are still asked about.
std::vector<SessionEnd::CurrentJob> SessionEnd::jobsToAskAboutAtClose() const {
  const std::string marker = disconnectMarkerPath();
  std::error_code ec;
  if (!marker.empty() && std::filesystem::exists(marker, ec)) return {};
  return jobs();
}

// Three outcomes: nullopt when the notice does not name this profile, an empty string when it does
// but has no language text, otherwise the code.
std::optional<std::string> SessionEnd::languageOfNotice(const nlohmann::json& userInfo) const {
  if (!userInfo.is_object() || !userInfo.contains(state_.LoggedInprofileName)) return std::nullopt;
  const auto language = userInfo.find("language");
  return language != userInfo.end() && language->is_string() ? language->get<std::string>() : std::string();
}

}  // namespace velmor::app
