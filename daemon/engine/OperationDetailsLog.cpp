#include "daemon/engine/OperationDetailsLog.h"

#include <algorithm>
#include <cerrno>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/engine/OperationWorkFolder.h"

namespace velmor::daemon {

namespace details_log_detail {

constexpr const char* kErrorSuffix = "_info";
constexpr const char* kSummarySuffix = ".summary";

}  // namespace details_log_detail

bool OperationDetailsLog::create(const std::string& sessionLogsFolder, const std::string& typeName,
                                 std::optional<ProfileLogFolder::Owner> owner, bool continuousProtection,
                                 std::chrono::system_clock::time_point now, std::string_view header) {
  folder_.reset();
  name_.clear();
  isWriteLogsInMid_ = false;
  offSetNumber_ = 0;
  platform::SecureFile::Status status;
  const auto logsFolder = OperationWorkFolder::createFolderChain(sessionLogsFolder, owner, status);
  if (!logsFolder) return false;
  folder_ = ProfileLogFolder::open(*logsFolder, typeName, owner);
  if (!folder_) return false;

  if (!continuousProtection) {
    // Two operations never share a log: a name taken already moves on to the next second's.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      const std::string name = DKUtility::getLogTime(now + std::chrono::seconds(attempt));
      const auto created = folder_->create(name, header);
      if (created) {
        name_ = name;
        return true;
      }
      if (created.error != EEXIST) break;
    }
    folder_.reset();
    return false;
  }

  name_ = DKUtility::formatDate(now, " MM-dd-yyyy") + "-00-00-00";
  ProfileLogFolder::Status read;
  const auto existing = folder_->read(name_, kMaxInsertBytes, &read);
  if (existing && !existing->empty()) {
    // A later session of the day goes in front of the earlier ones.
    isWriteLogsInMid_ = true;
    writeDataAtTheOffSet(name_, header, true);
    return true;
  }
  if (!existing && read.error == ENOENT && folder_->create(name_, header)) return true;
  if (!existing && read.error == EFBIG) {
    // Too large to rewrite for every block: this session follows the earlier ones.
    writeDataAtTheOffSet(name_, header, false);
    return true;
  }
  // An empty log, or something that is no log of the user's (a link, another owner's file): replaced by
  // renaming over the name, so nothing it points to is touched.
  if (folder_->replace(name_, header)) return true;
  folder_.reset();
  name_.clear();
  return false;
}

std::optional<std::string> OperationDetailsLog::path() const {
  if (!folder_ || name_.empty()) return std::nullopt;
  return folder_->path() + "/" + name_;
}

void OperationDetailsLog::writeDataAtTheOffSet(const std::string& name, std::string_view text,
                                               bool atOffset) {
  if (!folder_ || name.empty() || text.empty()) return;
  if (atOffset && isWriteLogsInMid_) {
    ProfileLogFolder::Status read;
    const auto existing = folder_->read(name, kMaxInsertBytes, &read);
    if (existing) {
      const std::size_t at = std::min<std::uint64_t>(offSetNumber_, existing->size());
      std::string updated;
      updated.reserve(existing->size() + text.size());
      updated.append(*existing, 0, at).append(text).append(*existing, at, std::string::npos);
      if (folder_->replace(name, updated)) {
        offSetNumber_ = at + text.size();
        return;
      }
    } else if (read.error == ENOENT) {
      if (folder_->create(name, text)) offSetNumber_ = text.size();
      return;
    }
    // The day's log can no longer be rewritten: the rest of the session follows at its end.
    isWriteLogsInMid_ = false;
  }
  if (folder_->append(name, text).error == ENOENT) folder_->create(name, text);
}

void OperationDetailsLog::updateProgress(std::optional<std::string_view> text,
                                         std::optional<std::string_view> errorDescription, bool flush) {
  if (text) {
    logDetailsSuccessFileStr_.append(*text).append("\n");
    if (logDetailsSuccessFileStr_.size() >= kBlockSize || flush) {
      writeDataAtTheOffSet(name_, logDetailsSuccessFileStr_, true);
      logDetailsSuccessFileStr_.clear();
    }
  }
  if (!errorDescription && (!flush || logErrorStr_.empty())) return;
  // A flush that carries an error keeps its text as well.
  logErrorStr_.append(errorDescription.value_or("")).append("\n");
  if (logErrorStr_.size() > kBlockSize - 1 || !text || flush) {
    if (!name_.empty()) writeDataAtTheOffSet(name_ + details_log_detail::kErrorSuffix, logErrorStr_, false);
    logErrorStr_.clear();
  }
}

void OperationDetailsLog::flush() {
  if (!logDetailsSuccessFileStr_.empty()) {
    writeDataAtTheOffSet(name_, logDetailsSuccessFileStr_, true);
    logDetailsSuccessFileStr_.clear();
  }
  if (!logErrorStr_.empty()) {
    if (!name_.empty()) writeDataAtTheOffSet(name_ + details_log_detail::kErrorSuffix, logErrorStr_, false);
    logErrorStr_.clear();
  }
}

bool OperationDetailsLog::writeSummary(std::string_view text) const {
  if (!folder_ || name_.empty()) return false;
  return folder_->replace(name_ + details_log_detail::kSummarySuffix, text).ok();
}

}  // namespace velmor::daemon
