/*
 * Holds the version records of one file and the selected row, and derives the cell texts and the
 * restore request from them. The row is checked against the current records whenever it is used,
 * so a stale index yields an empty result and no access past the end. The static functions need no
 * instance: they form paths and titles and turn a restore's completion data into what the screen
 * shows.
 */
#include "app/restore/VersionViewController.h"

#include "app/restore/RemoteContextMenu.h"
#include "app/restore/RestoreProgressPresenter.h"
#include "platform/Format.h"

namespace velmor::app {

void VersionViewController::setVersionsArray(std::vector<VersionRecord> records) {
  records_ = std::move(records);
  // A row index means nothing in a new list, so it goes before the reloadVersionView() hook lets a
  // subclass redraw.
  selectedRow_.reset();
  reloadVersionView();
}

std::string VersionViewController::objectValue(const std::string& column, std::size_t row) const {
  if (row >= records_.size()) return {};
  const auto& record = records_[row];
  if (column == "versions") return record.fileVersion;
  if (column == "size") return record.fileSize;
  if (column == "mod") return record.modificationDate;
  return {};
}

std::optional<nlohmann::json> VersionViewController::startFileVersionRestore() const {
  // This also covers a row that is set but lies past the end of the records.
  if (!isVersionTableRowSelected()) return std::nullopt;
  const auto& record = records_[*selectedRow_];
  long long version = 0;
  try {
    // stoll throws on text without a leading number and on values out of range; both end as no
    // request.
    version = std::stoll(record.fileVersion);
  } catch (...) {
    return std::nullopt;  // no version number to restore
  }
  // The two flags are independent: a remote file outside the trash gives 2 and 6, a local one in
  // the trash 3 and 7.
  return nlohmann::json{{"operationType", isLocalDiskOperation_ ? 3 : 2},
                        {"operationDetailedType", isZTSTrash_ ? 7 : 6},
                        {"actionType", 0},
                        {"operationData",
                         {{"versionRestoreType", 1},
                          {"versionForRestore", version},
                          {"OVersionRestoreFileModificationDate", record.modificationDate},
                          {"OVersionRestoreFileSize", record.fileSize},
                          {"OVersionRestoreFileSizeInBytes", record.sizeInBytes},
                          {"versionRestoreFileName", versionFilePath_},
                          {"OVersionRestoreFileDispalyName", fileLabel_}}}};
}

std::string VersionViewController::listingPath(const std::string& fullPath) {
  // "docs/a.txt" becomes "/docs/a.txt", a path with the slash is unchanged, and an empty one
  // becomes "/".
  return !fullPath.empty() && fullPath.front() == '/' ? fullPath : "/" + fullPath;
}

std::string VersionViewController::labelForPath(const std::string& path) {
  return platform::format("Versions of file: %@", path);
}

std::string VersionViewController::folderVersionTitle(long n) {
  if (n <= 0) return "Most Recent";
  // The index counts from 0 and the ordinal from 1, so n = 1 gives "2nd Most Recent".
  return RemoteContextMenu::ordinal(n + 1) + " Most Recent";
}

VersionViewController::VersionEnd VersionViewController::versionRestoreEnd(
    const std::optional<nlohmann::json>& operationData, const std::string& profile, const std::string& loggedInProfile) {
  VersionEnd end;
  // Starting from 0 means that absent data, or data without a completionStatus, counts as success.
  long long code = 0;
  std::string reason;
  if (operationData && operationData->is_object()) {
    const auto status = operationData->find("completionStatus");
    if (status != operationData->end() && status->is_number()) code = status->get<long long>();
    if (status != operationData->end() && status->is_string()) {
      try {
        code = std::stoll(status->get<std::string>());
      } catch (...) {
        // Status text that is not a number must not pass for success, so it becomes a failure
        // code.
        code = -1;
      }
    }
    const auto stats = operationData->find("statsData");
    if (stats != operationData->end() && stats->is_object()) reason = stats->value("errorString", "");
  }
  end.succeeded = code == 0;
  // A success for another profile, or with nobody signed in, still counts as succeeded but shows
  // no panel.
  end.showCompletionPanel = end.succeeded && !loggedInProfile.empty() && profile == loggedInProfile;
  // Code 2 is the cancelled case and has its own text: with the reason "Disk full" it reads
  // "Version restore cancelled by the user.", then "Reason: Disk full." on a second line. Other
  // non-zero codes take the general failure text.
  if (code == 2) {
    end.failureText = reason.empty() ? std::string(kCancelledByUser)
                                     : platform::format("%@. \nReason: %@.", kCancelledByUser, reason);
  } else if (!end.succeeded) {
    end.failureText = RestoreProgressPresenter::failureText(reason);
  }
  return end;
}

}  // namespace velmor::app
