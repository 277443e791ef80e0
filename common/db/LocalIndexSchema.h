// The device index database's tables, stored name forms and row writes, shared by the per-job handle
// (LocalVDDatabaseWrapper) and the shared queue (LocalDBQueueWrapper), and the trace both write to.
// Stateless apart from the trace sink; each call works on the connection it is given, from that
// connection's thread. Names compare exactly (binary collation): Linux tells "a.txt" from "A.txt".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/db/Database.h"

namespace velmor {

class LocalIndexSchema {
 public:
  // FILE_LMD of a hidden row, which reads leave out.
  static constexpr const char* kHiddenDate = "0000/00/00 00:00:00";
  // Stored name of the root folder row.
  static constexpr const char* kRootName = "'/'";
  // HASH_VALUE of rows whose checksum is not known: seven digits, the same in every row.
  static constexpr const char* kChecksumPlaceholder = "1234567";

  // --- Trace ---
  enum class Trace { daemon, interactive, dedup };
  using TraceSink = std::function<void(Trace trace, const std::string& line)>;
  // The daemon installs a sink that writes to its trace files; without one, lines go to stderr.
  static void setTraceSink(TraceSink sink);
  static void trace(Trace trace, std::string_view line);

  // --- Stored names ---
  // A folder path (with or without its first and last "/") as stored: "'/a/b/'"; the root "'/'".
  static std::string folderName(std::string_view folderPath);
  // A file name as stored: "'report.pdf'".
  static std::string fileName(std::string_view name);
  // The stored name without its first and last characters.
  static std::string unquote(std::string_view stored);
  // "/a/b" for "/a/b/c.txt"; "/" for "/c.txt" and for "c.txt".
  static std::string parentOf(std::string_view path);
  // "c.txt" for "/a/b/c.txt" (a final "/" is ignored).
  static std::string lastComponentOf(std::string_view path);
  // Bounds of the stored names that begin with a prefix ending in "/": low <= NAME < high. Matching by
  // range keeps "%" and "_" literal and "/Docs2/" out of "/Docs/".
  struct Range {
    std::string low;
    std::string high;
  };
  static Range namesBelow(std::string prefix);
  // The range of the folder rows at or below a folder path: "'/a/" .. for "/a" (everything for "/").
  static Range foldersBelow(std::string_view folderPath);

  // --- Tables ---
  // dkfolder, its index, dkfile (CHECKSUM for dedup accounts, else HASH_VALUE) and its index, each only
  // when the one before succeeded, then the root row. False when any of them failed.
  static bool createTables(Database& db, bool isDedup);
  // No WAL journal on FAT or network file systems, where its shared memory is unsafe.
  static bool shouldUseWal(std::string_view path);
  // Lets the console user's programs read what the daemon writes: group "velmor", modes 0770/0660, when
  // that group exists. Failures are ignored (FAT has no owners).
  static void shareWithConsoleUser(const std::string& path, bool isFolder);
  // The same through an open descriptor (a file with a second name is left as it is).
  static void shareWithConsoleUser(int fd, bool isFolder);

  // --- Rows ---
  enum class Write { done, skipped, failed };

  // Inserts the folder rows of the ancestors of a file, its parent first, up to but not including "/";
  // stops at the first that exists. writes counts the rows added.
  static Write insertFolderChain(Database& db, std::string_view filePath, int& writes);
  // The DIRID of a folder path's row.
  static std::optional<std::int64_t> folderId(Database& db, std::string_view folderPath);

  struct FileRow {
    std::int64_t dirId = 0;
    std::string path;  // full path; its last component is the row's name
    SqlValue modificationDate;
    SqlValue size;
    SqlValue version;
    std::string checksum;  // written on insert only (placeholder when empty and not dedup)
    std::string folderID;
    std::string mpcName;
    std::string encFilename;
  };
  // Inserts the row, or refreshes the existing row of that name in that folder (the stored version stays
  // when the new one is 1; the checksum never changes). refreshOnly skips the insert. skipped: there was
  // no row to refresh.
  static Write writeFile(Database& db, const FileRow& row, bool isDedup, bool refreshOnly);
  // The insert alone: skipped when the file has a row already, which stays as it is.
  static Write insertFile(Database& db, const FileRow& row, bool isDedup);
  // A path ending in "/" removes that folder's subtree, files and folder rows (the root row stays); any
  // other path removes one file row.
  static Write deletePath(Database& db, std::string_view path);

  // Codes that end a batch: busy, locked, cannot open.
  static bool isFatalCode(int code) {
    return code == Database::kBusy || code == Database::kLocked || code == Database::kCannotOpen;
  }
};

}  // namespace velmor
