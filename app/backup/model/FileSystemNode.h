// One flat row of the application's tables (the backup-set tables, search results, trash lists, a file's
// versions): a path with its texts, kind flag and check mark, the column orders that sort a table's rows,
// and the archive form a table's rows are kept on disk in. A plain value; copies are independent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PlistValue.h"

namespace velmor::app {

class FileSystemNode {
 public:
  FileSystemNode() = default;
  // The path (its last component becomes relativePath), the size text, the date text, the kind flag and
  // the version text; unchecked, no exact size.
  FileSystemNode(std::string_view filePath, std::string fileSize, std::string modificationDate, bool fileType,
                 std::string version);

  std::string fullPath;
  std::string relativePath;
  std::string fileSize;
  std::string modificationDate;  // "MM/dd/yyyy HH:mm:ss" where dates are compared
  // In the backup-set tables this carries the size text the size column shows.
  std::string fileVersion;
  // The kind flag the filling table gives: a file for the version rows, an existing folder for the
  // backup-set tables.
  bool isAFile = false;
  std::int64_t checkBoxState = 0;
  std::optional<std::int64_t> sizeInBytes;
  std::int64_t mSize = 0;
  // Entries of a device database: the stored name, the folder id and the computer folder.
  std::string encFileName;
  std::string folderID;
  std::string mpcName;

  // The archive: a dictionary of the eight keys "fullPath", "relativePath", "fileSize", "modificationDate",
  // "fileVersion", "isAFile", "checkBoxState" and "sizeInBytes" (left out while unknown).
  platform::PlistDict encodeWithCoder() const;
  // Reads the eight keys back; a missing or mistyped key leaves its field empty.
  static FileSystemNode initWithCoder(const platform::PlistDict& archive);
  // The eight archived fields and no others.
  FileSystemNode copy() const;

  // The table orders: negative, zero or positive as this entry sorts before, with or after the other.
  int compare(const FileSystemNode& other) const;
  int compareParentFolderPath(const FileSystemNode& other) const;
  int compareNameAscending(const FileSystemNode& other) const;
  int compareNameDescending(const FileSystemNode& other) const;
  int compareSizeAscending(const FileSystemNode& other) const;
  int compareSizeDescending(const FileSystemNode& other) const;
  int compareSizeForSearchAscending(const FileSystemNode& other) const;
  int compareSizeForSearchDescending(const FileSystemNode& other) const;
  int compareVersionForSearchAscending(const FileSystemNode& other) const;
  int compareVersionForSearchDescending(const FileSystemNode& other) const;
  int compareDateAscending(const FileSystemNode& other) const;
  int compareDateDescending(const FileSystemNode& other) const;

  // The bytes a size text denotes ("1.5 KB" is 1536); 0 for a text whose leading integer is 0 ("--",
  // "0.5 KB"), for a negative number and for what is no number.
  static std::uint64_t getFileSize(std::string_view sizeText);

 private:
  int compareName(const FileSystemNode& other, bool ascending) const;
  static int compareSizeTexts(const FileSystemNode& a, const FileSystemNode& b, const std::string& aText,
                              const std::string& bText);
};

}  // namespace velmor::app
