#include "common/db/LocalIndexSchema.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/DKUtilityFormats.h"
#include "platform/SecureFile.h"

namespace velmor {

namespace {

constexpr const char* kFolderTable =
    "CREATE table if not exists dkfolder (DIRID integer primary key autoincrement, NAME char(1024) not "
    "null,FILE_LMD char(256),FILE_SIZE __int64,LEVEL_NO integer DEFAULT 0,UNIQUE(NAME))";
constexpr const char* kFolderIndex = "CREATE index dkfolder_indx ON dkfolder (NAME)";
constexpr const char* kFileTableHash =
    "CREATE table if not exists dkfile (FILEID integer primary key autoincrement, DIRID integer not null, "
    "NAME char(1024) not null,FILE_LMD char(256),FILE_SIZE __int64,FILE_OR_FOLDER integer DEFAULT 0,"
    "BKSET_LMD char(50), SYNC_DATE char(50),BACKUP_STATUS integer DEFAULT 0,BKSET_NAME char(50),"
    "HASH_VALUE __int64,THUMB integer DEFAULT 0, FOLDER_ID char(1024),MPC char(50),ENC_NAME char(1024),"
    "foreign key (DIRID) references dkfolder (DIRID),UNIQUE(dirid, name))";
constexpr const char* kFileTableChecksum =
    "CREATE table if not exists dkfile (FILEID integer primary key autoincrement, DIRID integer not null, "
    "NAME char(1024) not null,FILE_LMD char(256),FILE_SIZE __int64,FILE_OR_FOLDER integer DEFAULT 0,"
    "BKSET_LMD char(50), SYNC_DATE char(50),BACKUP_STATUS integer DEFAULT 0,BKSET_NAME char(50),"
    "CHECKSUM char(256),THUMB integer DEFAULT 0, FOLDER_ID char(1024),MPC char(50),ENC_NAME char(1024),"
    "foreign key (DIRID) references dkfolder (DIRID),UNIQUE(dirid, name))";
constexpr const char* kFileIndex = "CREATE index dkfile_indx ON dkfile (NAME)";
constexpr const char* kInsertFolder =
    "INSERT OR IGNORE INTO dkFolder (NAME, FILE_LMD, FILE_SIZE,LEVEL_NO) VALUES(?,?,?,?)";

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

LocalIndexSchema::TraceSink& sink() {
  static LocalIndexSchema::TraceSink current;
  return current;
}

std::string_view trimSlashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

bool isVersionOne(const SqlValue& version) {
  const auto& v = version.storage();
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i == 1;
  if (const auto* d = std::get_if<double>(&v)) return *d == 1.0;
  if (const auto* s = std::get_if<std::string>(&v)) return *s == "1";
  return false;
}

}  // namespace

void LocalIndexSchema::setTraceSink(TraceSink newSink) {
  std::lock_guard lock(sinkMutex());
  sink() = std::move(newSink);
}

void LocalIndexSchema::trace(Trace kind, std::string_view line) {
  TraceSink current;
  {
    std::lock_guard lock(sinkMutex());
    current = sink();
  }
  if (current) {
    current(kind, std::string(line));
  } else {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
}

std::string LocalIndexSchema::folderName(std::string_view folderPath) {
  const std::string_view inner = trimSlashes(folderPath);
  if (inner.empty()) return kRootName;
  return "'/" + std::string(inner) + "/'";
}

std::string LocalIndexSchema::fileName(std::string_view name) { return "'" + std::string(name) + "'"; }

std::string LocalIndexSchema::unquote(std::string_view stored) {
  if (stored.size() < 2) return {};
  return std::string(stored.substr(1, stored.size() - 2));
}

std::string LocalIndexSchema::parentOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string LocalIndexSchema::lastComponentOf(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

LocalIndexSchema::Range LocalIndexSchema::namesBelow(std::string prefix) {
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  std::string high = prefix;
  high.back() = '0';  // the character after "/"
  return {std::move(prefix), std::move(high)};
}

LocalIndexSchema::Range LocalIndexSchema::foldersBelow(std::string_view folderPath) {
  const std::string_view inner = trimSlashes(folderPath);
  return namesBelow(inner.empty() ? std::string("'/") : "'/" + std::string(inner) + "/");
}

bool LocalIndexSchema::createTables(Database& db, bool isDedup) {
  const bool created = db.executeUpdate(kFolderTable) && db.executeUpdate(kFolderIndex) &&
                       db.executeUpdate(isDedup ? kFileTableChecksum : kFileTableHash) &&
                       db.executeUpdate(kFileIndex);
  return created && db.executeUpdate(kInsertFolder, {kRootName, "", "1024", "0"});
}

bool LocalIndexSchema::shouldUseWal(std::string_view path) {
  const auto monitor = DKUtility::volumeMonitor();
  return !monitor->isFATFileSystem(path) && !monitor->isNetworkPath(path);
}

void LocalIndexSchema::shareWithConsoleUser(const std::string& path, bool isFolder) {
  // Through a descriptor opened without following a link: the index may lie on a user's drive.
  const platform::SecureFile::Fd fd =
      isFolder ? platform::SecureFile::openFolder(path) : platform::SecureFile::openForReading(path);
  if (fd) shareWithConsoleUser(fd.get(), isFolder);
}

void LocalIndexSchema::shareWithConsoleUser(int fd, bool isFolder) {
  struct group entry {};
  struct group* found = nullptr;
  char buffer[1024];
  if (getgrnam_r("velmor", &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (isFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode) || st.st_nlink != 1)) return;
  if (::fchown(fd, static_cast<uid_t>(-1), found->gr_gid) != 0) return;
  ::fchmod(fd, isFolder ? 0770 : 0660);
}

LocalIndexSchema::Write LocalIndexSchema::insertFolderChain(Database& db, std::string_view filePath,
                                                            int& writes) {
  for (std::string folder = parentOf(filePath); folder != "/"; folder = parentOf(folder)) {
    if (!db.executeUpdate(kInsertFolder, {folderName(folder), "", "1024", "0"})) return Write::failed;
    // An existing row means its ancestors exist as well.
    if (db.changes() == 0) break;
    ++writes;
  }
  return Write::done;
}

std::optional<std::int64_t> LocalIndexSchema::folderId(Database& db, std::string_view folderPath) {
  return db.longForQuery("SELECT DIRID FROM dkfolder WHERE NAME = ?", {folderName(folderPath)});
}

LocalIndexSchema::Write LocalIndexSchema::insertFile(Database& db, const FileRow& row, bool isDedup) {
  const std::string name = fileName(lastComponentOf(row.path));
  const char* thumb = DKUtility::isSupportedImage(row.path) ? "1" : "0";
  const std::string sql =
      std::string("INSERT OR IGNORE INTO dkFile (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, "
                  "BKSET_LMD, SYNC_DATE, BACKUP_STATUS, BKSET_NAME, ") +
      (isDedup ? "CHECKSUM" : "HASH_VALUE") + ",THUMB,FOLDER_ID,MPC,ENC_NAME) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  const std::string checksum = row.checksum.empty() ? std::string(kChecksumPlaceholder) : row.checksum;
  if (!db.executeUpdate(sql, {row.dirId, name, row.modificationDate, row.size, row.version, "NA", "NA", "1",
                              "Default Backupset", checksum, thumb, row.folderID, row.mpcName, row.encFilename}))
    return Write::failed;
  return db.changes() > 0 ? Write::done : Write::skipped;
}

LocalIndexSchema::Write LocalIndexSchema::writeFile(Database& db, const FileRow& row, bool isDedup,
                                                    bool refreshOnly) {
  const std::string name = fileName(lastComponentOf(row.path));
  const char* thumb = DKUtility::isSupportedImage(row.path) ? "1" : "0";
  if (!refreshOnly) {
    const Write inserted = insertFile(db, row, isDedup);
    if (inserted != Write::skipped) return inserted;
  }
  const bool keepVersion = isVersionOne(row.version);
  std::vector<SqlValue> values{row.modificationDate, row.size};
  if (!keepVersion) values.push_back(row.version);
  for (SqlValue v : {SqlValue("NA"), SqlValue("NA"), SqlValue("1"), SqlValue("Default Backupset"),
                     SqlValue(thumb), SqlValue(row.folderID), SqlValue(row.mpcName), SqlValue(row.encFilename),
                     SqlValue(name), SqlValue(row.dirId)})
    values.push_back(std::move(v));
  const char* sql = keepVersion
                        ? "UPDATE dkfile SET FILE_LMD=?,FILE_SIZE=?,BKSET_LMD=?,SYNC_DATE=?,BACKUP_STATUS=?,"
                          "BKSET_NAME=?,THUMB=?,FOLDER_ID=?,MPC=?,ENC_NAME=? WHERE NAME = ? AND DIRID=?"
                        : "UPDATE dkfile SET FILE_LMD=?,FILE_SIZE=?,FILE_OR_FOLDER=?,BKSET_LMD=?,SYNC_DATE=?,"
                          "BACKUP_STATUS=?,BKSET_NAME=?,THUMB=?,FOLDER_ID=?,MPC=?,ENC_NAME=? WHERE NAME = ? AND "
                          "DIRID=?";
  if (!db.executeUpdate(sql, values)) return Write::failed;
  return db.changes() > 0 ? Write::done : Write::skipped;
}

LocalIndexSchema::Write LocalIndexSchema::deletePath(Database& db, std::string_view path) {
  if (!path.empty() && path.back() == '/') {
    const Range range = foldersBelow(path);
    if (!db.executeUpdate("DELETE FROM dkfile WHERE DIRID IN (SELECT DIRID FROM dkfolder WHERE NAME >= ? AND "
                          "NAME < ?)",
                          {range.low, range.high}))
      return Write::failed;
    // The root row stays: files added later directly in "/" need it.
    if (!db.executeUpdate("DELETE FROM dkfolder WHERE NAME >= ? AND NAME < ? AND NAME <> ?",
                          {range.low, range.high, kRootName}))
      return Write::failed;
    return Write::done;
  }
  if (!db.executeUpdate("DELETE FROM dkfile WHERE NAME = ? AND DIRID = (SELECT DIRID FROM dkfolder WHERE NAME = ?)",
                        {fileName(lastComponentOf(path)), folderName(parentOf(path))}))
    return Write::failed;
  return Write::done;
}

}  // namespace velmor
