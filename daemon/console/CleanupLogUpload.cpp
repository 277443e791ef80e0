#include "daemon/console/CleanupLogUpload.h"

#include <ctime>
#include <filesystem>
#include <mutex>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/RemoteFolderName.h"
#include "common/logging/OnlineLogController.h"
#include "daemon/console/AccountFacts.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace cleanup_upload_detail {

void uploadThroughWriter(const CleanupLogUpload::Settings& settings, const CleanupLogIndex::Entry& entry,
                         const std::string& record, const std::optional<std::string>& sessionLog,
                         const std::string& stagingFolder, const std::string& serverFolder) {
  static std::mutex mutex;
  // Lives until the process ends, so an upload under way is never cut short by its writer going.
  static auto* writer = new velmor::OnlineLogController();
  std::lock_guard lock(mutex);
  writer->SetUserName(settings.userName);
  writer->SetPassword(settings.password);
  writer->SetServerIP(settings.server);
  writer->SetPort(settings.port);
  writer->SetExecuterPath(settings.utilityPath);
  writer->SetZTSUser(settings.isZTS);
  writer->SetDefaultKeyFlag(settings.isDefaultKey);
  writer->SetPrivateKeyPath(settings.privateKeyPath);
  writer->setSingleSessionFilePerDay(settings.singleSessionFilePerDay);
  writer->setOperationStatus(entry.status);
  writer->setOperationStartTime(entry.startTime);
  writer->SetOperationSessionFile(sessionLog);
  writer->AppendMessageSessionUpload(record, stagingFolder, serverFolder);
}

}  // namespace cleanup_upload_detail

CleanupLogUpload::CleanupLogUpload(Uploader uploader)
    : uploader_(uploader ? std::move(uploader) : Uploader(cleanup_upload_detail::uploadThroughWriter)) {}

std::string CleanupLogUpload::recordText(const CleanupLogIndex::Entry& entry,
                                         std::chrono::system_clock::time_point now) {
  const std::string summary = CleanupLogIndex::summaryText(entry, now);
  const std::string lpath =
      entry.sessionFile ? platform::Paths::lastComponent(*entry.sessionFile) : std::string("No File");
  using E = CleanupLogIndex;
  return "<record><DateTime>" + velmor::DKUtility::localTimeText(now, "%Y-%m-%d %H:%M:%S") + "</DateTime><uname>" +
         E::escaped(entry.userName) + "</uname><status>" + E::escaped(entry.status) + "</status><content>" +
         E::cdata(summary) + "</content><optype>" + E::escaped(entry.operation) + "</optype><lpath>" +
         E::cdata(lpath) + "</lpath>        \n</record>";
}

std::optional<std::string> CleanupLogUpload::computerFolder(std::string_view machineFolder,
                                                            std::string_view computerName) {
  std::string folder =
      machineFolder.empty() ? velmor::getRemoteFolderName(computerName) : std::string(machineFolder);
  if (folder.ends_with("_MAC")) folder.resize(folder.size() - 4);
  if (!velmor::isSinglePathComponent(folder)) return std::nullopt;
  return folder;
}

bool CleanupLogUpload::upload(const std::string& account, const Settings& settings,
                              const CleanupLogIndex::Entry& entry, std::string_view machineFolder,
                              std::chrono::system_clock::time_point now,
                              const std::vector<std::string>& operationMessages) const {
  const auto folder = computerFolder(machineFolder, entry.computerName);
  const auto root = RecordDatabasePaths::forAccount("RootUserFolder", account);
  if (!folder || !root) return false;
  const std::string staging = platform::Paths::join(*root, "SessionUpload/" + *folder) + "/";
  // The writer moves the session log it uploads: it gets a copy of the messages of its own, never the
  // profile's file.
  std::optional<std::string> sessionLog;
  const std::string name = entry.sessionFile ? platform::Paths::lastComponent(*entry.sessionFile) : std::string();
  if (!operationMessages.empty() && velmor::isSinglePathComponent(name)) {
    const std::string sessions = platform::Paths::join(*root, "SessionUpload/Sch");
    std::string text;
    for (const std::string& message : operationMessages) text += message + "\r\n";
    std::error_code error;
    std::filesystem::create_directories(sessions, error);
    const std::string path = platform::Paths::join(sessions, name);
    if (!error && platform::SecureFile::writeAtomically(path, text, 0600).ok()) sessionLog = path;
  }
  uploader_(settings, entry, recordText(entry, now), sessionLog, staging,
            "/backup_restore_logs_do_not_delete/" + *folder);
  return true;
}

}  // namespace velmor::daemon
