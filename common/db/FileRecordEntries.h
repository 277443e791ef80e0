// The plain records handed between the file-record, continuous-protection, cleanup and production-table
// operations of the file database and their callers. Plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor {

// One file found by the enumeration.
struct EnumeratedFileRecord {
  std::string filePath;  // absolute local path
  std::string lmd;       // "MM-dd-yyyy HH:mm:ss"; empty when the file had none
  std::int64_t fileSize = 0;
  bool isExcluded = false;
};

// Backed-up state of a file gone missing.
struct MissingFileStatus {
  std::string filePath;
  int backupStatus = 0;
  bool operator==(const MissingFileStatus&) const = default;
};

// One page of the exclusion re-evaluation: full path and its EXCLUDED value, in row-key order. Pass
// lastRowId back as the next offset; it is absent for an empty page.
struct ExclusionPage {
  std::vector<std::pair<std::string, int>> entries;
  std::optional<std::int64_t> lastRowId;
};

// The kind of a continuous-protection change, as cdp_temp stores it.
enum class CDPUpdateType : std::int32_t {
  creation = 0,
  rename = 1,
  parentRename = 2,
  contentModified = 3,
  deleted = 4,
};

// One change reported by continuous protection.
struct CdpChange {
  std::string type;      // "Creation", "Content_Modified", "Rename", "Parent_Rename" or "Delete"
  std::string filePath;  // without a trailing slash; for renames the old path
  bool isFolder = false;
  std::string newPath;   // renames only
  std::string lmd;       // "MM-dd-yyyy HH:mm:ss" (files)
  std::int64_t fileSize = 0;
  bool isExcluded = false;  // merges only
};

// One recorded change as read back. The stored* fields identify the row exactly as it was read, so that
// only that row is removed after its merge.
struct CdpRecordedChange {
  std::string path;  // a folder keeps its trailing slash
  std::chrono::system_clock::time_point lmd;
  std::int64_t size = 0;
  int thumb = 0;
  std::string updatedName;
  int updateType = 0;
  std::string storedPath;
  std::string storedLmd;
  std::string storedSize;
  std::string storedUpdatedName;
};

// A change merged at once, outside a backup.
struct CdpLiveEntry {
  int type = 0;  // a CDPUpdateType code; others are skipped
  CdpChange data;
};

// One row chosen for the periodic cleanup; a NULL column is absent.
struct PeriodicCleanupEntry {
  std::string filePath;
  std::optional<std::string> syncDate;
  std::optional<std::string> bksetLmd;
};

// The day a file was first seen missing (or "NA").
struct SyncDateEntry {
  std::string fileName;  // absolute local path
  std::string syncStatus;
};

// One page of enumerated files of a production account. rowId and totalFileSize are absent as described
// with the page: rowId when no row was read, totalFileSize when it is 0.
struct EnumeratedFilePage {
  std::vector<std::pair<std::string, std::int64_t>> allFiles;  // full path, size
  std::optional<std::uint64_t> rowId;
  std::optional<std::uint64_t> totalFileSize;
};

}  // namespace velmor
