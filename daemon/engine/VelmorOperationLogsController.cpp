/*
 * Turns the course of one operation into its records: a details log, the daily index, a session
 * report, console pushes, messages to the client and an on-disk record of the open operation.
 * initializeLogsInfoWithUserData comes first, since it sets the model, texts and index that the
 * other steps use; updateTaskStartStatusInLogFiles then opens the outputs, the progress methods
 * add lines, and updateCompleteStatusInInLogFiles decides the result and closes them. The details
 * log and later updates of the open record pass through one serial queue, because several threads
 * report progress. displayScheduleLogs takes the same path from start to end in a single call for
 * a scheduled job.
 */
#include "daemon/engine/VelmorOperationLogsController.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/DaemonServices.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/BandwidthThrottleSetting.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/EngineHost.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/OperationAccountRecord.h"
#include "daemon/engine/ProfileFileReader.h"
#include "common/foundation/AccountNames.h"
#include "daemon/engine/OperationCompletionStatus.h"
#include "daemon/engine/OperationLogTexts.h"
#include "daemon/engine/OperationProgressMessages.h"
#include "daemon/engine/OperationStatusData.h"
#include "platform/Bundle.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace logs_controller_detail {

using Request = CoreOperationRequest;

constexpr const char* kCancelledBackupError =
    "Unable to continue the operation. \nReason: Backup operation cancelled by the user.";
constexpr const char* kReplacedComputer = "This computer has been replaced by another computer.";
// For this error code readStatusData puts kReplacedComputer in place of the text that came with
// the error.
constexpr std::int64_t kReplacedComputerCode = 1007;

std::string upperCased(std::string text) {
  // Taking unsigned char keeps bytes above 0x7F, such as those of UTF-8 text, from reaching
  // toupper as negative values, for which its behaviour is undefined.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Makes a text fit on one line: ".\n" becomes ". " and every other line break is dropped.
// "One.\nTwo. \nThree" gives "One. Two. Three", since the second break already has a space before
// it. compare stops at the end of the text, so a final period is copied unchanged.
std::string withoutLineBreaks(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, ".\n") == 0) {
      out += ". ";
      ++i;
    } else if (text[i] != '\n') {
      out += text[i];
    }
  }
  return out;
}

}  // namespace logs_controller_detail

// Hands the index's in-progress rows to the logs' routing. Lives as long as the controller that owns it.
class VelmorOperationLogsController::RowSender : public DailyLogIndexDelegate {
 public:
  explicit RowSender(VelmorOperationLogsController* owner) : owner_(owner) {}
  void sendInProgressLog(const InProgressLogMessage& message, const std::string& profile) override {
    // The row type matters to the routing: sendTCPMessageWithData lets kInProgressRowType through
    // to the monitor whatever started the operation, while for continuous protection it still
    // sends nothing.
    owner_->sendTCPMessageWithData(message.toJson(), kInProgressRowType, profile);
  }

 private:
  VelmorOperationLogsController* owner_;
};

// A null clock selects the real one. sessionReport_ and failureRecord_ are built from the member
// clock_, not from the parameter, which may already be moved from, so clock_ has to stay declared
// before both in the class.
VelmorOperationLogsController::VelmorOperationLogsController(EngineHost* host,
                                                             std::shared_ptr<platform::Clock> clock)
    : host_(host),
      clock_(clock ? std::move(clock) : platform::Clock::real()),
      serialQueue_(platform::DispatchQueue::serial("LogSerialQueue")),
      rowSender_(std::make_shared<RowSender>(this)),
      sessionReport_(clock_),
      failureRecord_(clock_) {
  // The schedule logs controller lives inside this one, so its sends may reach back here.
  schLogsController_ = std::make_unique<VelmorScheduleLogsController>(VelmorScheduleLogsController::Environment{
      [this](const nlohmann::json& message, int type, std::string_view profile) {
        sendTCPMessageWithData(message, type, profile);
      },
      clock_});
}

VelmorOperationLogsController::~VelmorOperationLogsController() {
  // Deletes the record on an orderly teardown. One that a later run finds on disk therefore
  // normally comes from a process that ended without reaching this point, and its ended flag tells
  // whether completion had got through its last step.
  if (openRecordPath_) OpenOperationRecord::remove(*openRecordPath_);
}

// --- Start ---

void VelmorOperationLogsController::initializeLogsInfoWithUserData(const VelmorUserData& userData,
                                                                   const std::string& profile,
                                                                   const Details& andOpdata) {
  // Returns before any member changes. On a first call opDataModel_ then stays null, and both the
  // start and the completion methods test it and do nothing.
  if (!andOpdata.opModelData) return;
  userObject_ = userData;
  if (andOpdata.profile) {
    profile_ = *andOpdata.profile;
  } else {
    // Without a known user there is no home: nothing is written into one.
    profile_ = OperationProfile::forName(profile).value_or(OperationProfile{profile, "", 0, 0});
  }
  // The model is shared with the rest of the operation, not snapshotted, so the state,
  // cancellation type and flags set during the run are the ones that completion reads later.
  opDataModel_ = andOpdata.opModelData;
  const VelmorOperationDataModel& opModelData = *opDataModel_;
  // No dictionary and an empty one are kept apart: a missing or non-object value leaves dataSet_
  // without a list, while {} gives a list with no entries. Only the keys, which are the paths, are
  // taken over.
  dataSet_.reset();
  if (andOpdata.restoreSetDictionary && andOpdata.restoreSetDictionary->is_object()) {
    dataSet_.emplace();
    for (const auto& [path, _] : andOpdata.restoreSetDictionary->items()) dataSet_->push_back(path);
  }
  logsDataModel_.setProfile(profile_.name);
  logsDataModel_.setStartTime(
      logs_controller_detail::upperCased(DKUtility::getSessionLogTime(clock_->systemNow())));
  logsDataModel_.setStatus(VelmorLogsDataModel::kStatusInProgress);

  // Needs userObject_, profile_ and dataSet_ as set above. The texts it returns are reused by each
  // later log, header and record, so they stay the same for the whole operation.
  details_ = OperationLogDetails::forOperation(opModelData, userObject_, profile_, dataSet_);
  logsDataModel_.setOperationDetailName(details_.operationDetailName);
  logsDataModel_.setOperationTypeName(details_.operationTypeName);
  logsDataModel_.setOpLocation(details_.opLocation);
  logsDataModel_.setDataSetcontent(details_.dataSetcontent);
  logsDataModel_.setIsIntOrSchForBackupStr(details_.label);
  logsDataModel_.setOpCode(details_.opCode);
  writeTraceWithString(
      platform::format("Initial setting for logs with Operation detail name is : %@ and type is: %@",
                       details_.operationDetailName, details_.operationTypeName),
      true);

  // Fixed for the operation; the index record needs them even when no details log could be made.
  version_ = platform::format("%@ version: %@", DKLocalizedString("ApplicationName"),
                              platform::Bundle::main().localizedValue("CFBundleVersion").value_or(""));
  releaseDate_ = platform::format("Release date: %@",
                                  platform::Bundle::main().localizedValue("ReleaseDate").value_or(""));
  computerName_ = platform::format("Computer name: %@", DKUtility::currentMachineName());

  sessionLogsFolder_ = ConfiguredPath::forKey("SessionLogsFolderPath", {profile_.home});
  // Built even when no log folder is configured, then with an empty path, because the start and
  // completion steps use index_ without testing it.
  index_ = std::make_unique<DailyLogIndex>(sessionLogsFolder_.value_or(""), owner(), clock_, rowSender_);

  const auto type = opModelData.operationType();
  // Only online operations set up the session report here. The start time and the in-progress
  // status are passed on, so they must already be in logsDataModel_.
  if (type == logs_controller_detail::Request::kOnlineBackup ||
      type == logs_controller_detail::Request::kOnlineRestore) {
    OperationSessionReport::Account account;
    account.userName = userObject_.userName();
    account.password = userObject_.password();
    account.encodedPwd = userObject_.encodedPwd();
    account.encodedPrivKey = userObject_.encodedPrivKey();
    account.server = userObject_.zTSServerIP();
    account.port = userObject_.port();
    account.mpcName = userObject_.mpcName();
    account.serverType = userObject_.serverType();
    account.isZTSUser = userObject_.isZTSUser();
    account.isDefaultKey = userObject_.isDefaultKeyAccount();
    account.typeOfUser = DaemonServices::shared()->typeOfUser(account.userName);
    sessionReport_.initializeDesktopBackupReport(account, profile_.name, logsDataModel_.startTime(),
                                                 logsDataModel_.status(), isContinuousProtection());
  }
}

// Has to be called before completion to have an effect, since the value is read when
// setOperationStatusAfterFinish gathers its inputs.
void VelmorOperationLogsController::setNotifySpecialFailureState(bool notify) {
  notifySpecialFailureState_ = notify;
}

void VelmorOperationLogsController::createDetailsFileForLogs() {
  // Cleared first, so that an unconfigured folder or a failed creation leaves no path at all
  // instead of one from an earlier use. The operation goes on without a details log in both cases.
  logsDataModel_.setPathForDetailsLogFile(std::nullopt);
  if (!sessionLogsFolder_) return;

  OperationLogTexts::Header header;
  header.version = version_;
  header.releaseDate = releaseDate_;
  header.computerName = computerName_;
  header.userName = userObject_.userName();
  header.label = details_.label;
  header.detailName = details_.operationDetailName;
  header.opLocation = details_.opLocation;
  header.dataSetcontent = details_.dataSetcontent;
  header.startTime = logsDataModel_.startTime();
  const std::string text = OperationLogTexts::detailsLogHeader(header);
  // detailsLog_ is also written by progress reports from other threads, so its creation takes its
  // turn on the same queue. sync waits for the block to finish, which is why the locals can be
  // captured by reference.
  serialQueue_->sync([&] {
    if (detailsLog_.create(*sessionLogsFolder_, details_.operationTypeName, owner(), isContinuousProtection(),
                           clock_->systemNow(), text))
      logsDataModel_.setPathForDetailsLogFile(detailsLog_.path());
  });
}

void VelmorOperationLogsController::updateTaskStartStatusInLogFiles() {
  if (!opDataModel_) return;
  // Comes before everything else because it sets the details log's path in logsDataModel_, which
  // the open-operation record stores at the end of this method.
  createDetailsFileForLogs();
  const std::string user = userObject_.userName();
  if (!isContinuousProtection()) dashboardPush().createDashboardLogs();
  if (userObject_.isZTSUser()) {
    OperationLogTexts::Header header;
    header.version = version_;
    header.releaseDate = releaseDate_;
    header.computerName = computerName_;
    header.userName = user;
    header.label = details_.label;
    header.detailName = details_.operationDetailName;
    header.opLocation = details_.opLocation;
    sessionReport_.append(OperationLogTexts::sessionReportStatus(header));
  }
  // The flag passed on is true for a restore and false for a backup. Local operations match
  // neither branch and add no set content to the report.
  const auto type = opDataModel_->operationType();
  if (type == logs_controller_detail::Request::kOnlineBackup)
    sessionReport_.append(OperationLogTexts::sessionReportSetContent(false, details_.dataSetcontent));
  else if (type == logs_controller_detail::Request::kOnlineRestore)
    sessionReport_.append(OperationLogTexts::sessionReportSetContent(true, details_.dataSetcontent));
  // Sends the row while the status is still in progress; completion makes the same call again once
  // the final status is set.
  index_->showProgressInViewLogs(logsDataModel_, indexFacts());
  if (host_ && !isContinuousProtection()) {
    EngineHost* host = host_;  // the host outlives every operation
    // The callback holds copies of the host pointer and the profile name and no reference to this
    // controller, so calling it does not depend on the controller's members.
    const std::string profile = profile_.name;
    consolePusher_ = std::make_unique<ConsoleStatusPusher>(
        [host, profile] { return host->consoleProgressChannels(profile); }, clock_, user,
        type == logs_controller_detail::Request::kOnlineRestore || type == logs_controller_detail::Request::kLocalRestore);
    consolePusher_->startUpdatingRemoteWithPreparingFileList();
  }
  // The flag is up only inside showLogsWitMsg, which starts and completes the operation in one
  // call, so there is no running stretch that a record would have to cover.
  if (!isCallFormSkipLogs_) writeOpenOperationRecord();
}

// Gathers what identifies the operation and its files, so that a later run can still log its end
// if this process does not. It therefore has to follow the creation of the details log and the
// session report's set-up.
void VelmorOperationLogsController::writeOpenOperationRecord() {
  OpenOperationRecord record;
  record.account = userObject_.userName();
  record.profile = profile_.name;
  record.operationType = opDataModel_->operationType();
  record.operationDetailedType = opDataModel_->operationDetailedType();
  record.operationStartType = opDataModel_->operationStartType();
  record.startTime = logsDataModel_.startTime();
  record.detailsLog = logsDataModel_.pathForDetailsLogFile();
  record.sessionReport = sessionReport_.sessionFilePath();
  record.operationDetailName = details_.operationDetailName;
  record.operationTypeName = details_.operationTypeName;
  record.opName = details_.opName;
  record.opLocation = details_.opLocation;
  record.locationType = details_.locationType;
  record.label = details_.label;
  record.opCode = details_.opCode;
  record.version = version_;
  record.releaseDate = releaseDate_;
  record.computerName = computerName_;
  record.serverType = userObject_.serverType();
  // The old file goes before its path is overwritten; otherwise it would stay on disk with nothing
  // left that could delete it.
  if (openRecordPath_) OpenOperationRecord::remove(*openRecordPath_);
  // A failed write leaves no path. The operation continues, and recordProgress,
  // markOpenOperationRecordEnded and the destructor each test the path and do nothing.
  openRecordPath_ = OpenOperationRecord::write(record);
  if (!openRecordPath_) writeTraceWithString("The record of the open operation could not be written", true);
  // Kept in memory because later updates change one field, such as progress or ended, and then
  // rewrite the whole record. The move must follow the write, which still needs the contents.
  openRecord_ = std::move(record);
}

void VelmorOperationLogsController::markOpenOperationRecordEnded() {
  serialQueue_->sync([&] {
    if (!openRecordPath_) return;
    // Set as the last step of completion, so a process that dies halfway through leaves a record
    // that still counts as open. From here on recordProgress drops late reports, and the file
    // waits for the destructor to delete it.
    openRecord_.ended = true;
    if (!OpenOperationRecord::replace(*openRecordPath_, openRecord_)) {
      // A record that cannot say so would make a later run record this operation a second time.
      OpenOperationRecord::remove(*openRecordPath_);
      openRecordPath_.reset();
    }
  });
}

void VelmorOperationLogsController::recordProgress(const OpenOperationRecord::Progress& progress,
                                                   std::uint64_t sequence) {
  serialQueue_->sync([&] {
    // Reports from different threads can arrive out of order, and only one with a higher sequence
    // than the last stored is taken. After 5, a report numbered 4 or 5 is dropped and 7 is
    // accepted, so the counts on disk never go back to an older report.
    if (!openRecordPath_ || openRecord_.ended || sequence <= progressSequence_) return;
    progressSequence_ = sequence;
    // The lines of the files counted go first, so the counts never hold a file the log lacks.
    detailsLog_.flush();
    openRecord_.progress = progress;
    // The outcome is not checked: the next report rewrites the record anyway. Only the ended mark
    // is strict about failure, because nothing comes after it to make up for it.
    OpenOperationRecord::replace(*openRecordPath_, openRecord_);
  });
}

// --- While it runs ---

void VelmorOperationLogsController::updateProgressInLogsFileWithMsg(
    std::optional<std::string_view> message, const VelmorOperationErrorDataModel* error, bool flush) {
  // The two inputs go different ways. A message reaches the session report if it is not empty,
  // then the details log and the operation trace; an error's description reaches the details log
  // alone. A missing message and an empty one differ, since an empty one is still handed to the
  // trace.
  std::optional<std::string_view> description;
  if (error) description = error->errorDescription();
  try {
    // All the outputs are written in one block, so lines from engines that report at the same time
    // keep the same order in the report, the details log and the trace.
    serialQueue_->sync([&] {
      if (message && !message->empty()) sessionReport_.append(*message);
      detailsLog_.updateProgress(message, description, flush);
      if (message) writeOperationTraceWithString(*message, false);
    });
  } catch (const std::exception& e) {
    // A line that cannot be written never stops the engine that reported it.
    writeTraceWithString(platform::format("Log line not written: %@", e.what()), false);
  }
}

// Keeps the first failure and ignores later ones; completion puts it into the result summary. It
// has its own mutex, so an engine that reports a failed file does not wait behind log writes on
// the queue.
void VelmorOperationLogsController::fileDidFail(const VelmorOperationErrorDataModel& error) {
  std::lock_guard lock(failedFileMutex_);
  if (!firstFailedFile_) firstFailedFile_ = {error.errorFileName(), error.errorDescription()};
}

void VelmorOperationLogsController::sendRemoteOperationProgressWithData(const nlohmann::json& message) {
  // There is no pusher without a host, for continuous protection, or before the start step has
  // run; progress is then dropped without a word.
  if (!consolePusher_) return;
  // The progress data's texts and numbers, as the items use them.
  platform::PlistDict data;
  // For a message that is not an object both sides of the test below are end(), so nothing is
  // copied and the pusher still gets a call, with empty data.
  const auto found = message.is_object() ? message.find("progressData") : message.end();
  if (found != message.end() && found->is_object()) {
    for (const auto& [key, value] : found->items()) {
      if (value.is_string()) {
        data[key] = value.get<std::string>();
      } else if (value.is_number_integer()) {
        // The integer test has to come before is_number, which is true for integers too: 5 is
        // stored as an integer and 5.5 as a double. In the other order 5 would become 5.0.
        // Booleans, nulls and nested values match no branch and are left out.
        data[key] = value.get<std::int64_t>();
      } else if (value.is_number()) {
        data[key] = value.get<double>();
      }
    }
  }
  consolePusher_->sendRemoteOperationProgressWithData(data);
}

// --- Completion ---

void VelmorOperationLogsController::updateProgressInLogsFileWithMsg(std::string_view msg, bool isError,
                                                                    bool isFlush) {
  // A plain text takes the message route to all the outputs. An error text is wrapped in an error
  // model and sent without a message, so it appears in the details log but not in the session
  // report or the operation trace.
  if (!isError) {
    updateProgressInLogsFileWithMsg(std::optional<std::string_view>(msg), nullptr, isFlush);
    return;
  }
  VelmorOperationErrorDataModel error;
  error.setErrorDescription(std::string(msg));
  updateProgressInLogsFileWithMsg(std::nullopt, &error, isFlush);
}

// Each step reads members that the steps before it filled: readStatusData the counts and error,
// setOperationStatusAfterFinish the status, setFileCountInfoStrForAllLogs the texts. Only then are
// the summary, index, report and client message written from them. Moving a writer ahead of these
// three would log the values from the start.
void VelmorOperationLogsController::updateCompleteStatusInInLogFiles(int status,
                                                                     const nlohmann::json& withStatusData) {
  nlohmann::json message = withStatusData;
  if (!opDataModel_) return;
  using Request = logs_controller_detail::Request;
  const auto type = opDataModel_->operationType();
  const bool continuous = isContinuousProtection();
  if (consolePusher_ && !continuous) consolePusher_->completeUpdatingRemoteProgressChannel();
  logsDataModel_.setEndTime(logs_controller_detail::upperCased(
      DKUtility::formatDate(clock_->systemNow(), "MM/dd/yyyy hh:mm:ss a")));
  readStatusData(message);
  setOperationStatusAfterFinish(status);
  setFileCountInfoStrForAllLogs();
  {
    OperationResultSummary::Inputs result;
    // Both decided_ and the error text were set just above. The finished JSON must exist before
    // the client message and the schedule notices, which carry it.
    result.result = decided_;
    result.errorStr = logsDataModel_.errorStr();
    result.stats = operationStatsModel_;
    result.restore = !isBackup();
    result.extraData = opDataModel_->operationExtraData();
    {
      // The inner scope holds the lock just for the copy, so an engine that reports a failed file
      // is not blocked while the result is built.
      std::lock_guard lock(failedFileMutex_);
      result.firstFailedFile = firstFailedFile_;
    }
    result.applicationName = DKLocalizedString("ApplicationName");
    operationResult_ = OperationResultSummary::toJson(result);
  }
  createSummaryFileForLogs();
  createViewLogsXmlFile();
  // Continuous protection sends no start record, but its end is the account's latest backup status too.
  dashboardPush().updateDashboardLogsWithProgress(0, logsDataModel_.statusCode());
  if (!continuous && (type == Request::kOnlineRestore || type == Request::kLocalRestore))
    dashboardPush().sendLastActivityStatusAdminNotification();
  if (type == Request::kOnlineBackup || type == Request::kOnlineRestore)
    updateTaskCompleteStatusInDesktopBackupReport();
  index_->showProgressInViewLogs(logsDataModel_, indexFacts());
  updateFailedDaysRecord();
  updateClientWithCompleteStatus(std::move(message));

  // Types 3, 4 and 5 suppress the notice of a scheduled job, and clientOperationData withholds the
  // display summary for the same three; keep the two lists in step. A scheduled backup stopped
  // with type 2 still shows its notice, one stopped with type 4 does not.
  const auto cancellation = opDataModel_->operationCancellationType();
  if (opDataModel_->operationStartType() == Request::kScheduleStart &&
      logsDataModel_.LogsUpdateType() != VelmorLogsDataModel::kUpdateSkippedForManualOperation &&
      cancellation != 3 && cancellation != 4 && cancellation != 5) {
    // When the failure counts do not agree, the notice carries the unexpected-error text and no
    // details, because the details would be built from those counts.
    const bool mismatch = operationStatsModel_.didFailureCountMismatchOccur();
    setDataAndShowSchLogs(mismatch ? std::optional<std::string_view>(OperationLogTexts::unexpectedErrorText(!isBackup()))
                                   : std::nullopt,
                          !mismatch, true);
  }
  // Follows the notices because the tail includes scheduleEmailLogString, read from the logs model
  // that is handed to the schedule controller there.
  updateTaskCompleteStatusInDetailsLogsFile();
  markOpenOperationRecordEnded();
}

ConsoleDashboardPush& VelmorOperationLogsController::dashboardPush() {
  // Made on first use and then kept, so the account, profile, operation type and update type are
  // those of the first call; later changes to them do not reach it. For continuous protection that
  // first call comes at completion, for other operations at the start. Without a host both
  // callbacks stay unset.
  if (!dashboardPush_) {
    ConsoleDashboardPush::Operation operation;
    operation.account = userObject_.userName();
    operation.profile = profile_.name;
    operation.operationType = opDataModel_ ? opDataModel_->operationType() : -1;
    operation.logsUpdateType = logsDataModel_.LogsUpdateType();
    operation.isSubAccount = userObject_.isSubAccount();
    ConsoleDashboardPush::Environment environment;
    if (EngineHost* host = host_) {  // the host outlives every operation
      environment.link = [host](std::string_view profile) { return host->consoleDashboardLink(profile); };
      environment.isBackupRunningForProfile = [host](std::string_view account, std::string_view profile) {
        return host->isBackupRunningForProfile(account, profile);
      };
    }
    dashboardPush_ = std::make_unique<ConsoleDashboardPush>(std::move(operation), std::move(environment));
  }
  return *dashboardPush_;
}

// Every path resets the earlier values. Missing statistics give zero counts with hasStats_ false,
// which lets later steps tell "no counts" from "counts of zero"; a missing error clears
// errorDataModel_.
void VelmorOperationLogsController::readStatusData(const nlohmann::json& message) {
  const auto data = message.find("operationData");
  // A named const object gives both branches of the conditional the same type and value category,
  // so operationData refers to the message's own data without copying it.
  const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& operationData = data != message.end() && data->is_object() ? *data : empty;
  const auto stats = operationData.find("statsData");
  hasStats_ = stats != operationData.end() && stats->is_object();
  operationStatsModel_ =
      hasStats_ ? OperationStatusData::statsFromData(*stats) : VelmorCoreOperationStatsModel{};
  const auto error = operationData.find("errorData");
  if (error == operationData.end() || !error->is_object()) {
    errorDataModel_.reset();
    return;
  }
  errorDataModel_ = OperationStatusData::errorFromData(*error);
  // Done here, before any text is built, because the log texts, the report and the client message
  // all take the error from this description by way of setFileCountInfoStrForAllLogs.
  if (errorDataModel_->errorCode() == logs_controller_detail::kReplacedComputerCode) {
    errorDataModel_->setErrorDescription(logs_controller_detail::kReplacedComputer);
    writeTraceWithString("Invalid device id content msg has been modified", true);
  }
}

void VelmorOperationLogsController::setOperationStatusAfterFinish(int status) {
  const auto& model = *opDataModel_;
  OperationCompletionStatus::Inputs in;
  in.completionStatus = status;
  in.operationState = model.operationCurrentState();
  in.operationType = model.operationType();
  in.operationStartType = model.operationStartType();
  in.cancellationType = model.operationCancellationType();
  in.extraData = model.operationExtraData();
  in.stats = operationStatsModel_;
  in.notifySpecialFailureState = notifySpecialFailureState_;
  in.detailName = details_.operationDetailName;
  in.profileName = profile_.name;
  in.traceName = model.operationNameForTrace();
  // The cut-off time is looked up only when completion status 3 meets cancellation type 1. The
  // summary text has a wider condition: it takes the time for type 1 whatever the status.
  if (status == 3 && in.cancellationType == 1) in.cutOffTime = cutOffTime();
  // The failure thresholds are read from the profile only when at least one file failed; otherwise
  // the percentages keep the defaults of the inputs.
  if (operationStatsModel_.fileCountFailureForEngine() != 0) {
    const auto thresholds = OperationCompletionStatus::failureThresholds(profile_, userObject_.userName());
    in.normalFailurePercentage = thresholds.normal;
    in.specialFailurePercentage = thresholds.special;
  }
  const auto result = OperationCompletionStatus::setOperationStatusAfterFinish(in);
  // Kept whole for the result JSON, while the logs model receives just the code, the status and
  // the final text.
  decided_ = result;
  logsDataModel_.setStatusCode(result.statusCode);
  logsDataModel_.setStatus(result.status);
  logsDataModel_.setFinalStatusStr(result.finalStatusStr);
}

void VelmorOperationLogsController::setFileCountInfoStrForAllLogs() {
  const auto& model = *opDataModel_;
  OperationLogTexts::Counts counts;
  counts.operationTypeName = details_.operationTypeName;
  counts.opName = details_.opName;
  counts.locationType = details_.locationType;
  counts.stats = operationStatsModel_;
  // Not simply the opposite of isBackup: an operation without a type name counts as neither a
  // restore nor a backup here.
  counts.isRestore = !isBackup() && !details_.operationTypeName.empty();
  counts.isBackup = isBackup();
  counts.isOnlineBackup = isOnlineBackup();
  counts.serverType = userObject_.serverType();
  counts.extraData = model.operationExtraData();
  counts.status = logsDataModel_.status();
  counts.profileName = profile_.name;
  counts.applicationName = DKLocalizedString("ApplicationName");
  const auto texts = OperationLogTexts::fileCountInfo(counts);
  // Appended, so text that is already in the logs model stays in front of the counts.
  logsDataModel_.setFileCountInfoStr(logsDataModel_.fileCountInfoStr() + texts.fileCountInfoStr);
  logsDataModel_.setOpExtraData(logsDataModel_.opExtraData() + texts.opExtraData);

  const std::string description = errorDataModel_ ? errorDataModel_->errorDescription() : "";
  if (!description.empty()) writeTraceWithString(platform::format("error string %@", description), true);
  // The failed state is passed on its own because an operation can fail without any error data,
  // and the description is then empty.
  logsDataModel_.setErrorStr(OperationLogTexts::errorText(
      description, model.operationCurrentState() == VelmorOperationDataModel::kStateFailed,
      details_.operationDetailName));
}

void VelmorOperationLogsController::createSummaryFileForLogs() {
  OperationLogTexts::Summary summary;
  summary.startTime = logsDataModel_.startTime();
  summary.endTime = logsDataModel_.endTime().value_or("");
  summary.fileCountInfoStr = logsDataModel_.fileCountInfoStr();
  summary.detailName = details_.operationDetailName;
  summary.finalStatusStr = logsDataModel_.finalStatusStr();
  summary.errorStr = logsDataModel_.errorStr();
  summary.opExtraData = logsDataModel_.opExtraData();
  summary.cancellationType = opDataModel_->operationCancellationType();
  if (summary.cancellationType == 1) summary.cutOffTime = cutOffTime();
  // summary returns the full text and also hands back the part before its notes. The details log
  // and the trace get the full text; the shorter part goes to the session report, for continuous
  // protection only.
  std::string beforeNotes;
  const std::string text = OperationLogTexts::summary(summary, &beforeNotes);
  if (isContinuousProtection()) sessionReport_.setCdpcompllog(beforeNotes);
  serialQueue_->sync([&] { detailsLog_.writeSummary(text); });
  writeOperationTraceWithString(text, true);
}

void VelmorOperationLogsController::createViewLogsXmlFile() {
  const auto written = index_->createViewLogsXmlFile(logsDataModel_, indexFacts());
  // A failed index write is traced and completion continues, so the report, the client message and
  // the notices still go out.
  if (!written) writeTraceWithString("Log index not written: " + written.message(), true);
}

void VelmorOperationLogsController::updateTaskCompleteStatusInDesktopBackupReport() {
  writeTraceWithString("Update task complete status in desktop Backup Report", true);
  OperationLogTexts::ReportEnd end;
  end.opExtraData = logsDataModel_.opExtraData();
  if (isOnlineBackup()) end.bandwidthThrottleValue = bandwidthThrottleValue();
  end.storageServiceAccount = userObject_.isZTSUser();
  end.startTime = logsDataModel_.startTime();
  end.endTime = logsDataModel_.endTime().value_or("");
  end.fileCountInfoStr = logsDataModel_.fileCountInfoStr();
  end.finalStatusStr = logsDataModel_.finalStatusStr();
  end.errorStr = logsDataModel_.errorStr();
  // The closing lines and the final status have to be in the report before upload is called;
  // anything appended later would miss it.
  for (const auto& line : OperationLogTexts::sessionReportEnd(end)) sessionReport_.append(line);
  sessionReport_.setStatus(logsDataModel_.status());
  sessionReport_.upload(index_->createSessionRecordXml(logsDataModel_, indexFacts()));
  sessionReport_.writeBackupTime(end.endTime);
  sessionReport_.writeFileCountInfo(details_.operationDetailName, operationStatsModel_);
  // Leaves out continuous protection and rsync accounts (server type 3), so the dashboard summary
  // is sent for interactive and scheduled online backups to the other server types.
  if (isOnlineBackup() && !isContinuousProtection() && userObject_.serverType() != 3)
    sessionReport_.sendDashboardSummary(logsDataModel_.status(), details_.operationDetailName, end.endTime,
                                        operationStatsModel_);
}

void VelmorOperationLogsController::updateFailedDaysRecord() {
  using Request = logs_controller_detail::Request;
  if (!isOnlineBackup()) return;
  const auto startType = opDataModel_->operationStartType();
  const std::string status = logsDataModel_.status();
  const std::string user = userObject_.userName();
  // A successful interactive or scheduled online backup updates the success time, but only a
  // failed scheduled one is recorded as a failure. A failed interactive backup, a cancelled one
  // and any run of continuous protection leave the record as it is.
  if (status == OperationCompletionStatus::kSuccess &&
      (startType == Request::kInteractiveStart || startType == Request::kScheduleStart)) {
    failureRecord_.updateOnlineBackupSuccessTimeForFailedDaysDesktopNotification(user);
  } else if (startType == Request::kScheduleStart && status == OperationCompletionStatus::kFailure) {
    // Without a host no schedule time is known and the failure is recorded with none. The error
    // text is put on one line first.
    const auto scheduleTime = host_ ? host_->getCurrentConsideredScheduleTime() : std::nullopt;
    failureRecord_.updateScheduleBackupStatusAndTimeForFailedDaysDesktopNotificationWithStatus(
        user, 2, logs_controller_detail::withoutLineBreaks(logsDataModel_.errorStr()), scheduleTime);
  }
}

nlohmann::json VelmorOperationLogsController::clientOperationData(const nlohmann::json& operationData) const {
  const auto& model = *opDataModel_;
  nlohmann::json statsData = nlohmann::json::object();
  // Counts travel as decimal strings, and failed and already synced files are mentioned only when
  // there are some: 10 considered, 10 successful and 0 failed gives no "fileCountFailureForEngine"
  // key. Without statistics from the run the start and end times are left out as well.
  if (hasStats_) {
    const auto& s = operationStatsModel_;
    statsData["fileCountConsideredForEngine"] = std::to_string(s.fileCountConsideredForEngine());
    statsData["fileCountSuccessForEngine"] = std::to_string(s.fileCountSuccessForEngine());
    statsData["startTime"] = logsDataModel_.startTime();
    statsData["endTime"] = logsDataModel_.endTime().value_or("");
    statsData["totalBackedUpFileSizeForEngine"] = std::to_string(s.totalBackedUpSizeConsideredForEngine());
    if (s.fileCountFailureForEngine() != 0)
      statsData["fileCountFailureForEngine"] = std::to_string(s.fileCountFailureForEngine());
    if (s.fileCountSyncForEngine() != 0)
      statsData["fileCountSyncForEngine"] = std::to_string(s.fileCountSyncForEngine());
    statsData["DidFailureCountMismatchOccur"] = s.didFailureCountMismatchOccur();
  }
  // Type 0 is also the field's initial value, so it is the cancelled status that tells a stopped
  // backup from one that was never stopped. The error text of the logs is set afterwards and
  // replaces this general sentence when there is one.
  const auto cancellation = model.operationCancellationType();
  if ((cancellation == 0 || cancellation == 6) && isBackup() &&
      logsDataModel_.status() == OperationCompletionStatus::kCancelled)
    statsData["errorString"] = logs_controller_detail::kCancelledBackupError;
  if (const std::string error = logsDataModel_.errorStr(); !error.empty()) statsData["errorString"] = error;

  // The manager's other keys are passed through. "errorData" is removed because its text now
  // travels as "errorString", and "statsData" is replaced as a whole by the values built above.
  nlohmann::json data = operationData.is_object() ? operationData : nlohmann::json::object();
  data.erase("errorData");
  data["statsData"] = std::move(statsData);
  // The result the logs decided; "completionStatus" keeps the manager's word on the run.
  if (!operationResult_.is_null()) data[OperationResultSummary::kKey] = operationResult_;
  // The summary is shown only for an operation started interactively on this computer: one started
  // from the web console or by a schedule gets "0", as does one stopped with type 3, 4 or 5.
  const bool showSummary = !model.isOpStartedFromRemote() &&
                           model.operationStartType() == logs_controller_detail::Request::kInteractiveStart &&
                           cancellation != 3 && cancellation != 4 && cancellation != 5;
  data["shouldShowDisplaySummary"] = showSummary ? "1" : "0";
  return data;
}

void VelmorOperationLogsController::updateClientWithCompleteStatus(nlohmann::json message) {
  writeTraceWithString(
      platform::format("Sending client message of operation completion with isCallFormSkipLogs = %hhd "
                       "operationStartType %d",
                       isCallFormSkipLogs_ ? 1 : 0, opDataModel_->operationStartType()),
      true);
  if (isCallFormSkipLogs_) return;
  // Setting a key on an array or a text would throw, so anything that is not an object is replaced
  // by an empty one before "operationData" is set.
  if (!message.is_object()) message = nlohmann::json::object();
  const auto data = message.find("operationData");
  message["operationData"] = clientOperationData(data != message.end() ? *data : nlohmann::json::object());
  sendTCPMessageWithData(message, kCompletionMessageType, std::nullopt);
}

void VelmorOperationLogsController::sendTCPMessageWithData(const nlohmann::json& message, int type,
                                                           std::optional<std::string_view> toProfile) {
  // Continuous protection is silent towards both receivers. The two tests further down are
  // independent, so the completion message of a scheduled job goes to the monitor and to the
  // application. toProfile affects the monitor only; the application is addressed by this
  // operation's own profile and account.
  if (!host_ || isContinuousProtection()) return;
  const int tag = OperationProgressMessages::kWriteTag;
  // The operation's own profile only: no other user's monitor or application hears of it.
  if (opDataModel_->operationStartType() == logs_controller_detail::Request::kScheduleStart ||
      type == kInProgressRowType || type == 1)
    host_->sendToMonitorOfProfile(message, tag, toProfile.value_or(profile_.name));
  if (type == kCompletionMessageType)
    host_->sendToApplicationOfProfile(message, tag, profile_.name, userObject_.userName());
}

// --- Scheduled-job notices ---

void VelmorOperationLogsController::setDataAndShowSchLogs(std::optional<std::string_view> error,
                                                          bool WithDetails, bool shouldDisplayEmailNotification) {
  // Hands over pointers to this controller's members, so the notices show the values as they stand
  // now. The calls keep this order: the objects first, then the files made from them, then the
  // display.
  schLogsController_->setObjects(VelmorScheduleLogsController::Objects{
      &userObject_, &operationStatsModel_, opDataModel_, &errorDataModel_, &logsDataModel_, profile_,
      &operationResult_});
  schLogsController_->createFilesAndDataForSchedulerNotificationWithCurrentOperationData();
  schLogsController_->showScheduleLogs(error, WithDetails, shouldDisplayEmailNotification);
}

void VelmorOperationLogsController::displayScheduleLogs(const VelmorScheduleItem& item,
                                                        std::optional<std::string_view> anderror,
                                                        bool shouldAddViewLogs) {
  // The error is traced before the account is looked up, so it is on record even when the job's
  // profile or account turns out to be unusable and the method stops on the next line.
  if (anderror && !anderror->empty()) EngineTrace::interactive(*anderror, true);
  if (!initializeSchLogsInfoWithUserData(item)) return;
  showLogsWitMsg(anderror, shouldAddViewLogs);
}

std::shared_ptr<VelmorOperationDataModel> VelmorOperationLogsController::setOperationForSch(
    std::uint32_t scheduleType, std::uint32_t andDetailType) const {
  using Request = logs_controller_detail::Request;
  auto model = std::make_shared<VelmorOperationDataModel>();
  model->setOperationStartType(Request::kScheduleStart);
  // The schedule type is tested first, so a scheduled restore ignores andDetailType. The results
  // match detailedTypeName: a restore gets 2 ("OnlineRestoreOp"), detail type 2 gives 1
  // ("OnlineBackupNetworkDriveOp"), detail type 1 gives 8 ("LocalBackupOp"), and any other value
  // gives 0 ("OnlineBackupOp").
  if (scheduleType == 1) {
    model->setOperationType(Request::kOnlineRestore);
    model->setOperationDetailedType(2);
  } else if (andDetailType == 2) {
    model->setOperationType(Request::kOnlineBackup);
    model->setOperationDetailedType(1);
  } else if (andDetailType == 1) {
    model->setOperationType(Request::kLocalBackup);
    model->setOperationDetailedType(8);
    model->setLocalBackupDrivePath(getLocalBackupDrivePathForCurrentScheduleUser());
  } else {
    model->setOperationType(Request::kOnlineBackup);
    model->setOperationDetailedType(0);
  }
  // Indexed by operation type, so the order must follow the numbers 0 to 3. The branches above set
  // only 0, 1 or 2, which keeps the index in range.
  static const char* const names[] = {"OnlineBackup", "LocalBackup", "OnlineRestore", "LocalRestore"};
  model->setOperationNameForTrace(DKLocalizedString(names[model->operationType()]));
  return model;
}

std::string VelmorOperationLogsController::getLocalBackupDrivePathForCurrentScheduleUser() const {
  const std::string account = userObject_.userName();
  // The account name becomes part of a path, so it is checked before the path is built. An invalid
  // name, a profile without a home, an unset path and an unreadable file all give an empty string.
  if (!isValidAccountName(account) || profile_.home.empty()) return "";
  const auto path = ConfiguredPath::forKey("DestinationDrivePath", {profile_.home, account});
  const auto text = path ? ProfileFileReader::readText(profile_, *path) : std::nullopt;
  if (!text) return "";
  // Removes line ends at the back only; a trailing space stays, as it can belong to the drive's
  // name.
  std::string drive = *text;
  while (!drive.empty() && (drive.back() == '\n' || drive.back() == '\r')) drive.pop_back();
  return drive;
}

bool VelmorOperationLogsController::initializeSchLogsInfoWithUserData(const VelmorScheduleItem& item) {
  const auto profile = OperationProfile::forName(item.profileName());
  const std::string account = item.accountName();
  // Without a known profile and a valid account there is nowhere to put the logs; false makes
  // displayScheduleLogs stop.
  if (!profile || !isValidAccountName(account)) {
    writeTraceWithString(platform::format("No record of the scheduled job of user %@ profile %@", account,
                                          item.profileName()),
                         true);
    return false;
  }
  profile_ = *profile;
  VelmorUserData user;
  if (!OperationAccountRecord::setUserDataWithUserName(
          user, profile_, account, DaemonServices::shared()->getZTSSrvPort(profile_.name))) {
    // Without readable login details the record still names the account.
    user.setUserName(account);
    OperationAccountRecord::setMpcName(user);
    OperationAccountRecord::setServerRootAndDeviceID(user);
  }
  // Must be set before setOperationForSch, which reads the account from userObject_ to find the
  // local backup drive.
  userObject_ = user;
  const auto model = setOperationForSch(item.scheduleType(), item.backupType());
  initializeLogsInfoWithUserData(user, profile_.name, Details{model, std::nullopt, profile_});
  return opDataModel_ != nullptr;
}

void VelmorOperationLogsController::showLogsWitMsg(std::optional<std::string_view> msg, bool shouldAddViewLogs) {
  // While this is up, the start step writes no open-operation record and completion sends no
  // message to the client. It is lowered again at the end, so that a later normal operation on
  // this object is not muted.
  isCallFormSkipLogs_ = true;
  if (shouldAddViewLogs) {
    updateTaskStartStatusInLogFiles();
    nlohmann::json operationData = nlohmann::json::object();
    // Without a text no "errorData" is added, and completion then clears the error model. No
    // statistics are passed either way, so the logs show no counts for this job.
    if (msg && !msg->empty()) {
      VelmorOperationErrorDataModel error;
      error.setErrorDescription(std::string(*msg));
      operationData["errorData"] = OperationStatusData::errorData(error);
    }
    // Needs no notice call of its own: the model's start type is scheduled, so completion shows
    // the notice itself unless the update type says that the job was skipped for a manual
    // operation. The other branch shows a notice alone and touches no log file.
    updateCompleteStatusInInLogFiles(2, nlohmann::json{{"operationData", operationData}});
  } else {
    setDataAndShowSchLogs(msg, false, false);
  }
  isCallFormSkipLogs_ = false;
}

void VelmorOperationLogsController::updateTaskCompleteStatusInDetailsLogsFile() {
  using Request = logs_controller_detail::Request;
  OperationLogTexts::Tail tail;
  tail.endTime = logsDataModel_.endTime().value_or("");
  tail.finalStatusStr = logsDataModel_.finalStatusStr();
  tail.failureCountMismatch = operationStatsModel_.didFailureCountMismatchOccur();
  tail.opExtraData = logsDataModel_.opExtraData();
  tail.errorStr = logsDataModel_.errorStr();
  if (isOnlineBackup()) tail.bandwidthThrottleValue = bandwidthThrottleValue();
  tail.powerOff = logsDataModel_.isPowerOffAfterScheduleJobCompletion();
  if (isContinuousProtection()) tail.fileCountInfoStr = logsDataModel_.fileCountInfoStr();
  if (opDataModel_->operationStartType() == Request::kScheduleStart)
    tail.scheduleEmailLogString = logsDataModel_.scheduleEmailLogString();
  const std::string text = OperationLogTexts::detailsLogTail(tail);
  // The tail is only put into the buffer here. The two progress calls that follow ask for a flush,
  // which brings it to the file.
  serialQueue_->sync([&] { detailsLog_.appendToBuffer(text); });
  // nullptr does not convert implicitly to bool, so this picks the overload that takes an error
  // pointer. The empty message adds nothing to the session report.
  updateProgressInLogsFileWithMsg(std::string_view(), nullptr, true);
  const VelmorOperationErrorDataModel noError;
  updateProgressInLogsFileWithMsg(std::nullopt, &noError, true);
}

// --- Helpers ---

std::string VelmorOperationLogsController::logXmlFilePath() const {
  // Empty until initializeLogsInfoWithUserData has made the index. Continuous protection is passed
  // on because it selects the index file.
  return index_ ? index_->logXmlFilePath(isContinuousProtection()) : std::string();
}

DailyLogIndex::OperationFacts VelmorOperationLogsController::indexFacts() const {
  DailyLogIndex::OperationFacts facts;
  facts.userName = userObject_.userName();
  facts.version = version_;
  facts.releaseDate = releaseDate_;
  facts.computerName = computerName_;
  facts.serverType = userObject_.serverType();
  facts.continuousProtection = isContinuousProtection();
  facts.sessionReportPath = sessionReport_.sessionFilePath();
  // Left unset when the run brought no statistics, as at the start, so that the index does not
  // take them for counts of zero.
  if (hasStats_) facts.stats = operationStatsModel_;
  return facts;
}

std::optional<ProfileLogFolder::Owner> VelmorOperationLogsController::owner() const {
  // Only root can give the files to the profile's user; any other process keeps them its own.
  if (::geteuid() != 0) return std::nullopt;
  return ProfileLogFolder::Owner{profile_.uid, profile_.gid};
}

std::string VelmorOperationLogsController::bandwidthThrottleValue() const {
  // Read anew on each call, from the current settings and idle state; a path that is not
  // configured is passed as an empty string.
  return BandwidthThrottleSetting::currentChoice(
             ConfiguredPath::forKey("DeamonPreferencePath").value_or(""), userObject_.userName(),
             ConfiguredPath::forKey("SystemIdleStateFilePath").value_or(""))
      .value;
}

std::string VelmorOperationLogsController::cutOffTime() const {
  return OperationCompletionStatus::getCutOfTime(
      profile_, userObject_.userName(), opDataModel_->operationType(), opDataModel_->operationDetailedType());
}

bool VelmorOperationLogsController::isContinuousProtection() const {
  return opDataModel_ && opDataModel_->operationStartType() == logs_controller_detail::Request::kCDPStart;
}

bool VelmorOperationLogsController::isOnlineBackup() const {
  return opDataModel_ && opDataModel_->operationType() == logs_controller_detail::Request::kOnlineBackup;
}

bool VelmorOperationLogsController::isBackup() const {
  // False as long as there is no model, like the two tests above, so !isBackup() means a restore
  // only after initialisation.
  return opDataModel_ && (opDataModel_->operationType() == logs_controller_detail::Request::kOnlineBackup ||
                          opDataModel_->operationType() == logs_controller_detail::Request::kLocalBackup);
}

void VelmorOperationLogsController::writeTraceWithString(std::string_view text, bool flush) const {
  // Works before a model is set, then with an empty name: the line starts with "[]".
  const std::string name = opDataModel_ ? opDataModel_->operationNameForTrace() : std::string();
  EngineTrace::interactive(platform::format("[%@] %@ ", name, text), flush);
}

void VelmorOperationLogsController::writeOperationTraceWithString(std::string_view text, bool flush) const {
  // Only online backups have this trace; for the other operations the call does nothing, so
  // callers need not test the type.
  if (!isOnlineBackup()) return;
  DKBackupProgressLogger::progressLogger().logOperationTrace(
      platform::format("[%@] %@ ", details_.label, text), flush);
}

}  // namespace velmor::daemon
