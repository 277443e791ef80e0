#include "daemon/managers/DedupIndexResponse.h"

#include <string_view>

#include "common/foundation/DKSYNCParser.h"
#include "common/apphelpers/DedupFileIndexData.h"
#include "common/db/DataBaseController.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "platform/Paths.h"

namespace velmor::daemon {

DedupIndexResponse::DedupIndexResponse(velmor::DataBaseController& db, std::string profile, std::string account,
                                       std::string userFolder, std::optional<platform::SecureFile::Owner> owner)
    : db_(db),
      profile_(std::move(profile)),
      account_(std::move(account)),
      userFolder_(std::move(userFolder)),
      owner_(owner) {}

bool DedupIndexResponse::markAll() {
  return db_.counts().resetBackupStatusForAllFilesInDkfileForProfile(profile_, kBackupType);
}

bool DedupIndexResponse::recordRecreateTime(const std::string& value) {
  const std::string path = platform::Paths::join(userFolder_, std::string(kLastCreateTimeFile));
  const std::optional<std::string> stored =
      platform::SecureFile::readOwned(path, platform::SecureFile::kSmallFileBytes, owner_);
  if (stored && DKUtility::compareDates(std::string_view(*stored), std::string_view(value))) return false;
  platform::SecureFile::writeAtomically(path, value, 0600, owner_);
  return true;
}

DedupIndexResponse::Outcome DedupIndexResponse::parseIndexResponseForDedupUser(const std::string& outputPath) {
  const std::optional<std::string> text =
      platform::SecureFile::readOwned(outputPath, platform::SecureFile::kListFileBytes, owner_);
  if (!text || text->empty()) return Outcome::nothing;
  bool recreated = false;
  std::optional<std::string> index;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (cancelled_()) break;
    if (line.size() < kShortestRecordLine) continue;
    DedupFileIndexData record;
    if (DKSYNCParser::ParseLineStr(line, record, 0) != DKSYNCParser::kParsed) continue;
    if (record.index() == "-1") {
      markAll();
      return Outcome::allMarked;
    }
    if (record.restype() == "F" && !record.fname().empty()) files_.push_back(record.fname());
    if (record.restype() == "D" && !record.fname().empty()) {
      // Folder rows are stored with a closing "/".
      folders_.push_back(record.fname().back() == '/' ? record.fname() : record.fname() + "/");
    }
    if (!record.last_recreate_time().empty() && recordRecreateTime(record.last_recreate_time())) recreated = true;
    if (!record.index().empty() && (!indexOnlyWithRecreateTime_ || !record.last_recreate_time().empty()))
      index = record.index();
  }
  if (recreated) {
    markAll();
    return Outcome::allMarked;
  }
  if (!index) return Outcome::nothing;
  DKUtility::setFileIndexForDedupUser(account_, *index);
  if (!files_.empty()) db_.fileRecords().updateStatusinDBForFilePaths(files_, profile_, kBackupType, true);
  if (!folders_.empty()) db_.counts().updateBackupStatusInDkfileForFolderPaths(folders_, profile_, kBackupType);
  return Outcome::listedMarked;
}

}  // namespace velmor::daemon
