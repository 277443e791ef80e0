// The records handed between the file database and its callers: checksum results coming in, files handed
// to the upload code, pages and counts going out. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

// One checksum result of the storage utility for one file.
struct ChecksumResultRecord {
  std::string fileName;        // full path; a record with an empty one is skipped
  std::string checksumValue;
  std::string fileLmd;         // modification date text as reported
  std::string fileSize;        // size as reported
  std::string fileSeekId;
  std::string folderSeekId;
  std::string fullPathSeekId;
  int backupStatus = 0;        // read only by the store that also sets the backup status
};

// One file handed to the upload code.
struct ChecksumFileRecord {
  std::string filePath;
  std::string fileLmd;
  std::int64_t fileSize = 0;
  std::string checksumValue;
  std::string fileSeekId;
  std::string folderSeekId;
  std::string fullPathSeekId;
  std::optional<int> backupStatus;  // only in the page of considered files
  std::int64_t rowId = 0;           // the row's key, for paging
};

// A page of full paths that still need a checksum; lastRowId is the offset of the next page (absent for an
// empty page).
struct FilePathPage {
  std::vector<std::string> paths;
  std::optional<std::int64_t> lastRowId;
};

// Count and summed size of a set of rows.
struct FileCountAndSize {
  std::int64_t fileCount = 0;
  std::int64_t fileSize = 0;
};

// One page of files ready for upload. rowId is the largest key of the page, or the offset given when the
// page is empty; totalFileSize is 0 when there is nothing to add.
struct FileDBPage {
  std::vector<ChecksumFileRecord> allFiles;
  std::uint64_t rowId = 0;
  std::uint64_t totalFileSize = 0;
};

// One file of the offset page of deduplicating accounts.
struct DedupFileRecord {
  std::string filePath;
  std::int64_t fileSize = 0;
  std::int64_t rowId = 0;  // the next page starts after the last one
};

}  // namespace velmor
