// The versions pane of the restore, search and trash screens: the versions of one file as the version
// lister delivered them, the selected one, the file-version restore request built from it, and the texts of
// a listing and of a version restore's end. The widget shows what it holds. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::app {

class VersionViewController {
 public:
  struct VersionRecord {
    std::string fileVersion;       // the version number
    std::string fileSize;          // the size text
    std::string modificationDate;  // "MM/dd/yyyy HH:mm:ss"
    double sizeInBytes = 0;
  };
  // What the end of a file-version restore shows.
  struct VersionEnd {
    bool succeeded = false;
    bool showCompletionPanel = false;  // the "View" panel, for the signed-in profile's success
    std::string failureText;           // a failed or cancelled restore's message; empty on success
  };

  static constexpr const char* kListingFailed = "Unable to fetch versions. Try again.";
  static constexpr const char* kCompleted =
      "Restore operation has been completed successfully. Click the 'View' button to view the restored item(s).";
  static constexpr const char* kCancelledByUser = "Version restore cancelled by the user";

  virtual ~VersionViewController() = default;
  virtual void setIsDedupTrash(bool value) { isDedupTrash_ = value; }
  virtual void setIsZTSTrash(bool value) { isZTSTrash_ = value; }
  bool isDedupTrash() const { return isDedupTrash_; }
  bool isZTSTrash() const { return isZTSTrash_; }
  void setIsLocalDiskOperation(bool value) { isLocalDiskOperation_ = value; }
  bool isLocalDiskOperation() const { return isLocalDiskOperation_; }
  virtual void refreshView() {}
  virtual void reloadVersionView() {}

  void setVersionsArray(std::vector<VersionRecord> records);
  void removeAllVersionsArray() { setVersionsArray({}); }
  const std::vector<VersionRecord>& mVersionsArray() const { return records_; }
  // The text of a cell: "versions", "size", "mod"; empty for another column or a row past the end.
  std::string objectValue(const std::string& column, std::size_t row) const;
  void setSelectedRow(std::optional<std::size_t> row) { selectedRow_ = row; }
  bool isVersionTableRowSelected() const { return selectedRow_ && *selectedRow_ < records_.size(); }
  // The version number of the selected row; empty without one.
  std::string selectedVersion() const { return isVersionTableRowSelected() ? records_[*selectedRow_].fileVersion : ""; }

  void setFileLabel(const std::string& text) { fileLabel_ = text; }
  const std::string& fileLabel() const { return fileLabel_; }
  void setVersionFilepath(const std::string& path) { versionFilePath_ = path; }
  const std::string& versionFilePath() const { return versionFilePath_; }

  // The file-version restore request of the selected record; nullopt without a selection.
  std::optional<nlohmann::json> startFileVersionRestore() const;

  // The remote path a listing asks for ("/" in front).
  static std::string listingPath(const std::string& fullPath);
  // "Versions of file: %@".
  static std::string labelForPath(const std::string& path);
  // "Most Recent", "2nd Most Recent", ... for the version index n (0 the newest).
  static std::string folderVersionTitle(long n);
  // operationData: the completion's data (nullopt for the older route without any).
  static VersionEnd versionRestoreEnd(const std::optional<nlohmann::json>& operationData, const std::string& profile,
                                      const std::string& loggedInProfile);

 private:
  bool isDedupTrash_ = false;
  bool isZTSTrash_ = false;
  bool isLocalDiskOperation_ = false;
  std::vector<VersionRecord> records_;
  std::optional<std::size_t> selectedRow_;
  std::string fileLabel_;
  std::string versionFilePath_;
};

}  // namespace velmor::app
