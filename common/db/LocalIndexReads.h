// The reads of a device index: folder listing, search, stored names and versions of files and folder
// trees, properties, existence, and the renames of the browsing interface. Each runs on the open
// connection it is given, from that connection's thread; stateless. Every value is bound; subtrees are
// matched by whole components; hidden rows are left out. A statement that fails gives an empty result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/Database.h"
#include "common/db/LocalIndexResultRecord.h"

namespace velmor {

class LocalIndexReads {
 public:
  // The sub-folders one level below a folder ("FileType" "D", "FileName" the full path with its final
  // "/"), then its files ("FileType" "F", the name). The folder is given with or without its "/"s; empty
  // for the root.
  static std::vector<LocalIndexResultRecord> children(Database& db, std::string_view folder);
  // Files below root whose name contains key, and files of folders below root whose path after root
  // contains key; "FileName" is the full path. The key matches ASCII letters in either case.
  // With KeyForm::starWildcard the key's "*" matches any text (the application's search key); "%", "_" and
  // "\" stay literal in both forms.
  enum class KeyForm { literal, starWildcard };
  static std::vector<LocalIndexResultRecord> search(Database& db, std::string_view key, std::string_view root,
                                                    KeyForm form = KeyForm::literal);
  // Stored facts ("mpcName", "folderID", "FileSize", "FileModificationDate", "VersionInfo",
  // "encFilename") of the named files of one folder.
  static std::vector<LocalIndexResultRecord> filesNamed(Database& db, std::string_view folder,
                                                        const std::vector<std::string>& names);
  // The same for one file path; none or one record.
  static std::vector<LocalIndexResultRecord> fileAt(Database& db, std::string_view path);
  // Every file of a folder and of the folders below it.
  static std::vector<LocalIndexResultRecord> filesBelow(Database& db, std::string_view folder);
  // The files directly in each of the folders.
  static std::vector<LocalIndexResultRecord> filesDirectlyIn(Database& db, const std::vector<std::string>& folders);
  // Files below root whose stored version is above version, in the order they were added.
  static std::vector<LocalIndexResultRecord> folderVersions(Database& db, std::string_view root,
                                                            std::int64_t version);
  // "/" and the FOLDER_ID of the first file directly in the folder; nullopt when it has none.
  static std::optional<std::string> firstFolderId(Database& db, std::string_view folder);
  // Full paths of the files below a folder, then the folders themselves (with their final "/").
  static std::vector<std::string> allPathsInside(Database& db, std::string_view folder);
  static bool fileExists(Database& db, std::string_view path);
  // One file's "fileSize" and "lastModifiedDate", or a folder tree's "fileSize" total and "FileCount";
  // "Status" "Success" or "Failure".
  static LocalIndexResultRecord properties(Database& db, std::string_view path, bool isFile);
  // Renames one file row, or a folder and every folder below it.
  static bool renameFile(Database& db, std::string_view originalPath, std::string_view renamedPath);
  static bool renameFolder(Database& db, std::string_view originalPath, std::string_view renamedPath);

  // The text with "\", "%" and "_" escaped for LIKE ... ESCAPE '\'.
  static std::string escapeLike(std::string_view text);
  // The same with "%" left active.
  static std::string likeWithStarWildcard(std::string_view text);
};

}  // namespace velmor
