/*
 * Carries an older job through the steps its kinds share, from loading the account to leaving the
 * registry. setUserDetails has to succeed first, because the paths, preferences and notices read
 * the user and account type it stores. beginRun stamps the start time on the session-log writer,
 * and the monitors' rows and the final duration read it back from there. endWithFailure only fills
 * a RunEnd; finishRun turns it into messages, an upload, a day's record and notices, in that
 * order, and then calls releaseJob unless told not to.
 */
#include "daemon/legacy/LegacyOperationController.h"

#include <filesystem>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/LegacyPreferences.h"
#include "daemon/legacy/LegacyXattrStep.h"
#include "platform/DispatchQueue.h"
#include "platform/Paths.h"

namespace velmor::daemon {

// A null clock becomes the real one. The writer is built from clock_, which works because clock_
// is declared before writer_ in the class; members are initialised in declaration order, whatever
// the order of this list.
LegacyOperationController::LegacyOperationController(LegacyStart start, LegacyHost& host,
                                                     std::shared_ptr<platform::Clock> clock)
    : start_(std::move(start)),
      host_(host),
      clock_(clock ? std::move(clock) : platform::Clock::real()),
      writer_(std::make_shared<ClientOnlineLogController>(clock_)) {
  writer_->setProfileName(start_.profile.name);
  writer_->setMpcName(start_.mpcName);
}

// The writer is moved into the queued block, so the wait for its uploads neither blocks the thread
// that destroys the controller nor touches the controller's members afterwards.
LegacyOperationController::~LegacyOperationController() {
  // A controller dropped without its release still lets its uploads finish elsewhere.
  if (writer_) platform::DispatchQueue::global()->async([writer = std::move(writer_)] { writer->waitForUploads(); });
}

bool LegacyOperationController::setUserDetails(std::string* why) {
  if (!LegacyAccountLoader::load(loaded_, start_.profile, start_.account, start_.kind.kind, host_, why)) return false;
  userType_ = host_.accountTypeOfUser(start_.account);
  // Types 0 to 3 are accepted and anything else refuses the start. The account is already loaded
  // into loaded_ by then, so a false return does not mean that nothing was stored.
  if (userType_ < 0 || userType_ > 3) {
    if (why) *why = "the account type is not known";
    return false;
  }
  // The session text log lies below the account's root-only folder, beside the staging of its upload. The
  // writer opens its folder and that folder's parent to the daemon's group: both are made here, so the
  // account's folder itself keeps its mode.
  if (const auto root = ConfiguredPath::forKey("RootUserFolder", {loaded_.user.UserName()})) {
    const std::string parent = *root + "/LegacySessions";
    // A folder that cannot be made does not refuse the start: the error is dropped and the writer
    // still gets the path.
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
    writer_->SetSessionPath(parent + "/Logs");
  }
  return true;
}

platform::PlistDict LegacyOperationController::getPreferencesSettingForUser() const {
  return LegacyPreferences::getPreferencesSettingForUser(start_.profile, start_.account, loaded_.user.UserName(),
                                                         start_.kind.kind);
}

std::string LegacyOperationController::executorPath() const {
  return LegacyPreferences::executablePath(userType_, loaded_.user.isZTSUser(), start_.kind.kind);
}

std::optional<std::string> LegacyOperationController::proxySettingsFile() const {
  return LegacyPreferences::proxySettingsFile(loaded_.user.isZTSUser());
}

// Built from the profile's home and the loaded user name, so it needs setUserDetails first. An
// empty string means that no path could be formed.
std::string LegacyOperationController::supportFolder() const {
  return ConfiguredPath::forKey("UserFolder", {start_.profile.home, loaded_.user.UserName()}).value_or("");
}

std::string LegacyOperationController::preferenceListPath() {
  return ConfiguredPath::forKey("DeamonPreferencePath").value_or("");
}

std::string LegacyOperationController::idleStateFilePath() {
  return ConfiguredPath::forKey("SystemIdleStateFilePath").value_or("");
}

bool LegacyOperationController::EnableExcludeHiddenFiles() const {
  return LegacyPreferences::EnableExcludeHiddenFiles(start_.profile, loaded_.user.UserName());
}

// The first name that is not empty wins. With no mpcName at the start and an empty
// MultipleMacFolderName in the preferences, the result is the computer's name.
std::string LegacyOperationController::machineFolderName() const {
  if (!start_.mpcName.empty()) return start_.mpcName;
  const auto preferences = getPreferencesSettingForUser();
  if (const auto state = preferences.find("MultipleMacState"); state != preferences.end())
    if (const platform::PlistValue* name = state->second.find("MultipleMacFolderName"); name && !name->stringValue().empty())
      return name->stringValue();
  return DKUtility::machineName();
}

// The start time is set before the row is posted, because postLogNotification reads it back from
// the writer. The same instant is kept in two formats: the session-log form in the writer, from
// which the duration is worked out, and the display form in startText_, which the monitors' rows
// show.
void LegacyOperationController::beginRun(nlohmann::json startData) {
  const auto now = clock_->systemNow();
  writer_->setOperationStartTime(DKUtility::getSessionLogTime(now));
  writer_->setOperationStatus("Inprogress");
  startText_ = DKUtility::formatDate(now, "MMM dd, yyyy hh:mm:ss a");
  sendProgress("Start", std::move(startData));
  postLogNotification("Inprogress", startText_, "");
}

void LegacyOperationController::sendProgress(const std::string& state, nlohmann::json data) {
  const JobProgressMessage message{std::move(data), start_.kind.progressOperation(), state, start_.account};
  host_.sendToApplicationOfProfile(message.toJson(), kTagApplication, start_.profile.name, start_.account);
}

void LegacyOperationController::postLogNotification(const std::string& status, const std::string& startText,
                                                    const std::string& endText) {
  // The job's own profile's monitor, while that profile is signed in to the account; no other's.
  const auto profiles = host_.profilesForUser(start_.account);
  // Nothing is sent when the profiles cannot be had or this job's profile is not among them.
  if (!profiles || !profiles->count(start_.profile.name)) return;
  const LegacyDailyRecord record(start_.profile, start_.kind, clock_);
  const auto sessionFile = writer_->OperationSessionFile();
  // An empty start time or user name is passed on as absent, not as an empty text.
  const std::string writerStart = writer_->operationStartTime();
  const auto message = record.inProgressLogMessage(
      start_.kind.operationName(), status, startText, endText, totalFileCount_.load(), sessionFile,
      writerStart.empty() ? std::nullopt : std::optional<std::string>(writerStart),
      loaded_.user.UserName().empty() ? std::nullopt : std::optional<std::string>(loaded_.user.UserName()));
  host_.sendToMonitorOfProfile(message, kTagMonitor, start_.profile.name);
}

// May run before beginRun: a missing start time is then set to now, so that the log lines and the
// duration have one. startText_ stays empty in that case, and the monitors' row goes out without a
// start text.
void LegacyOperationController::endWithFailure(const std::string& error) {
  const auto now = clock_->systemNow();
  if (writer_->operationStartTime().empty()) writer_->setOperationStartTime(DKUtility::getSessionLogTime(now));
  writer_->setOperationStatus("Failure");
  writer_->AppendOperationMessage(start_.kind.operationName() + " Start Time: " + writer_->operationStartTime());
  writer_->AppendOperationMessage(error);
  // Taken once and handed on in end.endText, so the log's last line and the recorded duration use
  // the same end.
  const std::string endText = DKUtility::getSessionLogTime(clock_->systemNow());
  writer_->AppendOperationMessage(start_.kind.operationName() + " End Time: " + endText);
  RunEnd end;
  end.status = "Failure";
  end.progressState = "FailWithError";
  end.progressData = error;
  end.uploadDetails = platform::PlistDict{{"opType", start_.kind.operationName()},
                                          {"FileCount", "0"},
                                          {"totalSize", "0"},
                                          {"SuccessCount", "0"},
                                          {"FailureCount", "0"}};
  // Only a backup records a file count of 0 and the error as its alert; the other kinds leave the
  // count as it is by default and carry no alert.
  if (start_.kind.isBackup()) end.info.totalfiles = 0;
  end.info.alertString = start_.kind.isBackup() ? std::optional<std::string>(error) : std::nullopt;
  end.monitorStatus = "Error";
  end.noticeText = error;
  end.consoleStatus = 1;
  end.endText = endText;
  finishRun(std::move(end));
}

// The order matters. The upload yields the session file that the day's record names, so it comes
// before the record, and the release comes last because it may drop the registry's reference to
// this controller.
void LegacyOperationController::finishRun(RunEnd end, bool release) {
  writer_->setOperationStatus(end.status);
  const std::string endText = end.endText.empty() ? DKUtility::getSessionLogTime(clock_->systemNow()) : end.endText;
  sendProgress(end.progressState, std::move(end.progressData));

  LegacySessionUpload::Run run;
  run.details = std::move(end.uploadDetails);
  run.accountType = userType_;
  const std::string folder = machineFolderName();
  // An online backup's folder gets a leading slash: "Desk" goes out as "/Desk" for it and as
  // "Desk" for the other kinds.
  run.mpcName = start_.kind.kind == LegacyKind::online ? "/" + folder : folder;
  run.nickName = start_.nickName;
  LegacySessionUpload upload(start_.kind, clock_);
  // Without an upload the record still names a log, the writer's own session file.
  const auto sessionFile =
      end.upload ? upload.sessionLogsUploadWithOperationsDetails(run, writer_, loaded_.user) : writer_->OperationSessionFile();

  LegacyDailyRecord::SessionInformation info = std::move(end.info);
  info.opType = start_.kind.operationName();
  info.logFilePath = sessionFile;
  info.duration = DKUtility::getSessionDurationWithStartDate(writer_->operationStartTime(), endText);
  LegacyDailyRecord::WriterState state{loaded_.user.UserName(), writer_->operationStatus(),
                                       writer_->operationStartTime(), std::nullopt};
  // The record keeps only the file's name: "/a/b/log.txt" becomes "log.txt".
  if (sessionFile) state.uploadedSessionFile = platform::Paths::lastComponent(*sessionFile);
  const LegacyDailyRecord record(start_.profile, start_.kind, clock_);
  // A record that cannot be added is traced and nothing more; the row, the notices and the release
  // must still follow, or the job would stay registered.
  if (const auto status = record.sessionLogInformation(info, state); !status)
    EngineTrace::interactive("The operation's record could not be added to the day's log index: " + status.message(),
                             true);
  postLogNotification(end.monitorStatus, startText_, endText);

  const LegacyStatusNotices notices(start_.kind, start_.account, start_.profile.name, loaded_.user.isSubAccount());
  // Only backups have a console channel to stop. The other kinds send a last-activity notice
  // instead, and statusNotices false leaves out both.
  if (end.statusNotices && start_.kind.isBackup()) {
    notices.sendBackupStatusNotificationWithErrorString(end.noticeText, end.noticeIsSuccess);
    notices.stopInProgressChannelWithStatus(end.consoleStatus, host_);
  } else if (end.statusNotices) {
    notices.sendLastActivityStatusNotificationWithErrorString(end.noticeText);
  }
  if (release) releaseJob();
}

void LegacyOperationController::pushRunningStatus() {
  LegacyStatusNotices(start_.kind, start_.account, start_.profile.name, loaded_.user.isSubAccount())
      .startInProgressChannel(host_);
}

// Does nothing for kinds that are not backups. The step gets its own copy of the user, so its work
// does not depend on this controller's loaded_.
void LegacyOperationController::backupXattributes(std::vector<std::string> backupSet, std::string deviceId,
                                                  std::string destinationPath) {
  if (!start_.kind.isBackup()) return;
  LegacyXattrStep::Run run;
  run.backupSet = std::move(backupSet);
  run.user = loaded_.user;
  run.accountType = userType_;
  run.deviceId = std::move(deviceId);
  run.destinationPath = std::move(destinationPath);
  LegacyXattrStep(start_.kind.kind, start_.profile.name).backupXattributes(std::move(run));
}

void LegacyOperationController::releaseJob() {
  // The registry holds the last reference: the release must not free this controller under its caller.
  const auto self = weak_from_this().lock();
  // Both finishRun and a kind's own flow may ask for the release; the first call does the work and
  // later ones do nothing. The flag is a member, so self must outlive this call. The queued block
  // holds its own reference to the writer, which keeps the writer alive until its uploads are done
  // even if the controller goes first.
  std::call_once(released_, [this] {
    platform::DispatchQueue::global()->async([writer = writer_] { writer->waitForUploads(); });
    host_.OperationFinishedForUser(start_.account, start_.kind.jobName(), start_.profile.name);
  });
}

}  // namespace velmor::daemon
