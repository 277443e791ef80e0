#include "daemon/engine/InterruptedOperations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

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
#include "daemon/engine/OperationLogTexts.h"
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

std::int64_t numberOf(const platform::PlistValue& entry, const char* key) {
  const platform::PlistValue* value = entry.find(key);
  return value && value->isInteger() ? value->intValue() : -1;
}

// The coordinator's entries (an account's array) and the older route's job maps (kind -> profile).
std::vector<Job> jobsOf(const platform::PlistDict& file) {
  static const std::pair<const char*, Job> kOlderKinds[] = {
      {"IntBackup", {{}, {}, Request::kOnlineBackup, 0, 0}},
      {"IntLocalBackup", {{}, {}, Request::kLocalBackup, 8, 0}},
      {"IntRestore", {{}, {}, Request::kOnlineRestore, 2, 0}},
      {"LocalIntRestore", {{}, {}, Request::kLocalRestore, 10, 0}}};
  std::vector<Job> jobs;
  for (const auto& [account, value] : file) {
    if (!isValidAccountName(account)) continue;
    if (const platform::PlistArray* entries = value.asArray()) {
      for (const platform::PlistValue& entry : *entries) {
        const platform::PlistValue* profile = entry.find("profileName");
        if (!profile || !profile->isString()) continue;
        Job job{account, profile->stringValue(), numberOf(entry, "operationType"),
                numberOf(entry, "operationDetailedType"), numberOf(entry, "operationStartType")};
        if (job.operationType < Request::kOnlineBackup || job.operationType > Request::kLocalRestore) continue;
        jobs.push_back(std::move(job));
      }
    } else if (const platform::PlistDict* older = value.asDict()) {
      for (const auto& [kind, profile] : *older) {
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

bool matches(const Job& job, const OpenOperationRecord& record) {
  // A local backup to a Wi-Fi disk is entered with 8 and its logs say 9.
  return job.account == record.account && job.profile == record.profile &&
         job.operationType == record.operationType &&
         (job.detailedType == record.operationDetailedType || (record.operationDetailedType == 9 && job.detailedType == 8));
}

// What the logs would have said of an operation that never opened them.
OpenOperationRecord recordOfJob(const Job& job) {
  static const char* const kDetailNames[] = {"Backup", "Local backup", "Restore", "Local restore"};
  static const char* const kTypeNames[] = {"Backup", "Backup", "Restore", "Restore"};
  static const char* const kOpNames[] = {"backed up", "backed up", "Restored", "Restored"};
  const auto type = static_cast<std::size_t>(job.operationType);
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

std::string upperCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

bool isOnline(std::int64_t type) { return type == Request::kOnlineBackup || type == Request::kOnlineRestore; }

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace interrupted_detail

namespace interrupted = interrupted_detail;

InterruptedOperations::InterruptedOperations(std::shared_ptr<platform::Clock> clock)
    : clock_(clock ? std::move(clock) : platform::Clock::real()) {}

InterruptedOperations::~InterruptedOperations() = default;

std::size_t InterruptedOperations::recordInterruptedOperations(const platform::PlistDict& jobs) {
  auto records = OpenOperationRecord::readAll();
  std::vector<bool> taken(records.size(), false);
  std::size_t recorded = 0;
  for (const interrupted::Job& job : interrupted::jobsOf(jobs)) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < records.size() && !found; ++i)
      if (!taken[i] && records[i].second && interrupted::matches(job, *records[i].second)) found = i;
    if (found) {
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
  return recorded;
}

void InterruptedOperations::record(const OpenOperationRecord& operation, bool logsWereOpen) {
  const auto profile = OperationProfile::forName(operation.profile);
  const auto folder = profile ? ConfiguredPath::forKey("SessionLogsFolderPath", {profile->home}) : std::nullopt;
  if (!folder || !isValidAccountName(operation.account)) {
    EngineTrace::interactive(platform::format("The interrupted operation of user %@ profile %@ cannot be recorded",
                                              operation.account, operation.profile),
                             true);
    return;
  }
  const std::optional<ProfileLogFolder::Owner> owner =
      ::geteuid() == 0 ? std::optional<ProfileLogFolder::Owner>(ProfileLogFolder::Owner{profile->uid, profile->gid})
                       : std::nullopt;
  const bool restore = operation.operationType == interrupted::Request::kOnlineRestore || operation.operationType == interrupted::Request::kLocalRestore;

  // The texts of a failed operation, with the reason and no counts.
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
  const auto countTexts = OperationLogTexts::fileCountInfo(counts);

  VelmorLogsDataModel model;
  model.setProfile(profile->name);
  model.setStatus(result.status);
  model.setStatusCode(result.statusCode);
  model.setFinalStatusStr(result.finalStatusStr);
  model.setStartTime(operation.startTime);
  model.setEndTime(interrupted::upperCased(DKUtility::formatDate(clock_->systemNow(), "MM/dd/yyyy hh:mm:ss a")));
  model.setOperationDetailName(operation.operationDetailName);
  model.setOperationTypeName(operation.operationTypeName);
  model.setOpLocation(operation.opLocation);
  model.setIsIntOrSchForBackupStr(operation.label);
  model.setOpCode(operation.opCode);
  model.setFileCountInfoStr(countTexts.fileCountInfoStr);
  model.setOpExtraData(countTexts.opExtraData);
  model.setErrorStr(OperationLogTexts::errorText(kReason, true, operation.operationDetailName));

  // The details log, when it lies where the operation's own logs put it.
  platform::SecureFile::Status status;
  const auto logsFolder = OperationWorkFolder::createFolderChain(*folder, owner, status);
  if (logsWereOpen && operation.detailsLog && logsFolder &&
      platform::Paths::parent(*operation.detailsLog) == platform::Paths::join(*logsFolder, operation.operationTypeName)) {
    const std::string name = platform::Paths::lastComponent(*operation.detailsLog);
    if (const auto typeFolder = ProfileLogFolder::open(*logsFolder, operation.operationTypeName, owner)) {
      OperationLogTexts::Tail tail;
      tail.endTime = model.endTime().value_or("");
      tail.finalStatusStr = model.finalStatusStr();
      tail.opExtraData = model.opExtraData();
      tail.errorStr = model.errorStr();
      if (typeFolder->append(name, OperationLogTexts::detailsLogTail(tail))) {
        model.setPathForDetailsLogFile(*operation.detailsLog);
        OperationLogTexts::Summary summary;
        summary.startTime = model.startTime();
        summary.endTime = tail.endTime;
        summary.fileCountInfoStr = model.fileCountInfoStr();
        summary.detailName = operation.operationDetailName;
        summary.finalStatusStr = model.finalStatusStr();
        summary.errorStr = model.errorStr();
        summary.opExtraData = model.opExtraData();
        typeFolder->replace(name + ".summary", OperationLogTexts::summary(summary));
      }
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
  if (const auto written = index.createViewLogsXmlFile(model, facts); !written)
    EngineTrace::interactive("Log index not written for an interrupted operation: " + written.message(), true);
  // Its work folder: the lists it ran on and the secret files its utility runs were given.
  if (const auto userFolder = ConfiguredPath::forKey("UserFolder", {profile->home, operation.account}))
    OperationWorkFolder(*userFolder, static_cast<int>(operation.operationType), owner).remove();

  if (logsWereOpen && operation.sessionReport && interrupted::isOnline(operation.operationType)) {
    OperationLogTexts::ReportEnd end;
    end.opExtraData = model.opExtraData();
    end.storageServiceAccount = operation.serverType != 3;
    end.startTime = model.startTime();
    end.endTime = model.endTime().value_or("");
    end.fileCountInfoStr = model.fileCountInfoStr();
    end.finalStatusStr = model.finalStatusStr();
    end.errorStr = model.errorStr();
    std::vector<std::string> closing{model.errorStr()};
    for (auto& line : OperationLogTexts::sessionReportEnd(end)) closing.push_back(std::move(line));
    uploadSessionReport(operation, index.createSessionRecordXml(model, facts), closing);
  }
  EngineTrace::interactive(platform::format("The %@ of user %@ profile %@ that started %@ was interrupted: recorded as failed",
                                            operation.operationDetailName, operation.account, operation.profile,
                                            operation.startTime),
                           true);
}

void InterruptedOperations::uploadSessionReport(const OpenOperationRecord& operation, const std::string& sessionRecord,
                                                const std::vector<std::string>& closingLines) {
  // Only a report in the account's own staging folder, which is root's.
  const auto root = ConfiguredPath::forKey("RootUserFolder", {operation.account});
  const std::string& path = *operation.sessionReport;
  if (!root || platform::Paths::parent(path) != platform::Paths::join(*root, "SessionUpload/Int") || !interrupted::isRegularFile(path))
    return;
  const auto profile = OperationProfile::forName(operation.profile);
  VelmorUserData user;
  const auto services = DaemonServices::shared();
  const std::string port = services ? services->getZTSSrvPort(operation.profile) : std::string();
  auto report = std::make_unique<OperationSessionReport>(clock_);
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
  report->writer().SetOperationSessionFile(path);
  for (const std::string& line : closingLines) report->append(line);
  report->setStatus(OperationCompletionStatus::kFailure);
  report->upload(sessionRecord);
  reports_.push_back(std::move(report));
}

void InterruptedOperations::waitForUploads() {
  for (const auto& report : reports_) report->writer().waitForUploads();
}

}  // namespace velmor::daemon
