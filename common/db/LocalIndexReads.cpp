#include "common/db/LocalIndexReads.h"

#include <set>

#include "common/db/LocalIndexSchema.h"

namespace velmor {

namespace {

using Schema = LocalIndexSchema;

constexpr const char* kVisible = " AND dkfile.FILE_LMD <> '0000/00/00 00:00:00'";
constexpr const char* kStoredColumns =
    "SELECT dkfile.MPC, dkfile.FOLDER_ID, dkfile.FILE_SIZE, dkfile.FILE_LMD, dkfile.FILE_OR_FOLDER, "
    "dkfile.ENC_NAME FROM dkfile WHERE ";
// The variable limit of the SQLite build is 999.
constexpr std::size_t kNamesPerStatement = 500;

using Columns = std::vector<std::pair<int, const char*>>;

void putColumns(const ResultSet& rs, const Columns& columns, LocalIndexResultRecord& record) {
  for (const auto& [index, key] : columns)
    if (!rs.columnIndexIsNull(index)) record.set(key, rs.stringForColumnIndex(index));
}

void collect(Database& db, const std::string& sql, const std::vector<SqlValue>& values, const Columns& columns,
             std::vector<LocalIndexResultRecord>& out) {
  auto rs = db.executeQuery(sql, values);
  if (!rs) return;
  while (rs->next()) {
    LocalIndexResultRecord record;
    putColumns(*rs, columns, record);
    out.push_back(std::move(record));
  }
}

const Columns& storedColumns() {
  static const Columns columns{{0, "mpcName"},      {1, "folderID"},    {2, "FileSize"},
                               {3, "FileModificationDate"}, {4, "VersionInfo"}, {5, "encFilename"}};
  return columns;
}

std::string placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i ? ",?" : "?";
  return text;
}

}  // namespace

std::string LocalIndexReads::escapeLike(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::string LocalIndexReads::likeWithStarWildcard(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '*') {
      out += '%';
      continue;
    }
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::vector<LocalIndexResultRecord> LocalIndexReads::children(Database& db, std::string_view folder) {
  std::vector<LocalIndexResultRecord> out;
  const Schema::Range range = Schema::foldersBelow(folder);
  // One level below: the rest of the name after the prefix is "<name>/'" with no other "/".
  auto rs = db.executeQuery(
      "SELECT NAME FROM dkfolder WHERE NAME >= ?1 AND NAME < ?2 AND length(NAME) > length(?1) + 2 AND "
      "instr(substr(NAME, length(?1) + 1), '/') = length(NAME) - length(?1) - 1 AND "
      "FILE_LMD <> '0000/00/00 00:00:00'",
      {range.low, range.high});
  if (rs) {
    while (rs->next()) {
      LocalIndexResultRecord record;
      record.set("FileName", Schema::unquote(rs->stringForColumnIndex(0)));
      record.set("FileType", "D");
      out.push_back(std::move(record));
    }
  }
  rs = db.executeQuery(std::string("SELECT dkfile.NAME, dkfile.FILE_LMD, dkfile.FILE_SIZE, dkfile.FILE_OR_FOLDER "
                                   "FROM dkfile WHERE DIRID = (SELECT DIRID FROM dkfolder WHERE NAME = ?)") +
                           kVisible,
                       {Schema::folderName(folder)});
  if (rs) {
    while (rs->next()) {
      LocalIndexResultRecord record;
      record.set("FileName", Schema::unquote(rs->stringForColumnIndex(0)));
      putColumns(*rs, {{1, "FileModificationDate"}, {2, "FileSize"}, {3, "VersionInfo"}}, record);
      record.set("FileType", "F");
      out.push_back(std::move(record));
    }
  }
  return out;
}

std::vector<LocalIndexResultRecord> LocalIndexReads::search(Database& db, std::string_view key,
                                                            std::string_view root, KeyForm form) {
  std::vector<LocalIndexResultRecord> out;
  const Schema::Range range = Schema::foldersBelow(root);
  const std::string pattern =
      "%" + (form == KeyForm::literal ? escapeLike(key) : likeWithStarWildcard(key)) + "%";
  auto rs = db.executeQuery(
      std::string("SELECT dkfolder.NAME, dkfile.NAME, dkfile.FILE_LMD, dkfile.FILE_SIZE, dkfile.FILE_OR_FOLDER, "
                  "dkfile.FOLDER_ID, dkfile.ENC_NAME, dkfile.MPC FROM dkfile INNER JOIN dkfolder ON "
                  "dkfile.DIRID = dkfolder.DIRID WHERE dkfolder.NAME >= ?1 AND dkfolder.NAME < ?2 AND "
                  "(dkfile.NAME LIKE ?3 ESCAPE '\\' OR substr(dkfolder.NAME, length(?1) + 1) LIKE ?3 ESCAPE '\\')") +
          kVisible,
      {range.low, range.high, pattern});
  if (!rs) return out;
  while (rs->next()) {
    LocalIndexResultRecord record;
    record.set("FileName",
               Schema::unquote(rs->stringForColumnIndex(0)) + Schema::unquote(rs->stringForColumnIndex(1)));
    putColumns(*rs,
               {{2, "FileModificationDate"}, {3, "FileSize"}, {4, "VersionInfo"}, {5, "folderID"},
                {6, "encFilename"}, {7, "mpcName"}},
               record);
    out.push_back(std::move(record));
  }
  return out;
}

std::vector<LocalIndexResultRecord> LocalIndexReads::filesNamed(Database& db, std::string_view folder,
                                                                const std::vector<std::string>& names) {
  std::vector<LocalIndexResultRecord> out;
  std::vector<std::string> distinct;
  std::set<std::string> seen;
  for (const std::string& name : names)
    if (seen.insert(name).second) distinct.push_back(Schema::fileName(name));
  for (std::size_t first = 0; first < distinct.size(); first += kNamesPerStatement) {
    const std::size_t count = std::min(kNamesPerStatement, distinct.size() - first);
    std::vector<SqlValue> values(distinct.begin() + first, distinct.begin() + first + count);
    values.push_back(Schema::folderName(folder));
    collect(db,
            std::string(kStoredColumns) + "dkfile.NAME IN (" + placeholders(count) +
                ") AND DIRID IN (SELECT DIRID FROM dkfolder WHERE NAME = ?)" + kVisible,
            values, storedColumns(), out);
  }
  return out;
}

std::vector<LocalIndexResultRecord> LocalIndexReads::fileAt(Database& db, std::string_view path) {
  std::vector<LocalIndexResultRecord> out;
  collect(db,
          std::string(kStoredColumns) + "dkfile.NAME = ? AND DIRID IN (SELECT DIRID FROM dkfolder WHERE NAME = ?)" +
              kVisible + " LIMIT 1",
          {Schema::fileName(Schema::lastComponentOf(path)), Schema::folderName(Schema::parentOf(path))},
          storedColumns(), out);
  return out;
}

std::vector<LocalIndexResultRecord> LocalIndexReads::filesBelow(Database& db, std::string_view folder) {
  std::vector<LocalIndexResultRecord> out;
  const Schema::Range range = Schema::foldersBelow(folder);
  collect(db,
          std::string(kStoredColumns) + "DIRID IN (SELECT DIRID FROM dkfolder WHERE NAME >= ? AND NAME < ?)" +
              kVisible,
          {range.low, range.high}, storedColumns(), out);
  return out;
}

std::vector<LocalIndexResultRecord> LocalIndexReads::filesDirectlyIn(Database& db,
                                                                     const std::vector<std::string>& folders) {
  std::vector<LocalIndexResultRecord> out;
  std::vector<std::string> distinct;
  std::set<std::string> seen;
  for (const std::string& folder : folders) {
    std::string name = Schema::folderName(folder);
    if (seen.insert(name).second) distinct.push_back(std::move(name));
  }
  for (std::size_t first = 0; first < distinct.size(); first += kNamesPerStatement) {
    const std::size_t count = std::min(kNamesPerStatement, distinct.size() - first);
    const std::vector<SqlValue> values(distinct.begin() + first, distinct.begin() + first + count);
    collect(db,
            std::string(kStoredColumns) + "DIRID IN (SELECT DIRID FROM dkfolder WHERE NAME IN (" +
                placeholders(count) + "))" + kVisible,
            values, storedColumns(), out);
  }
  return out;
}

std::vector<LocalIndexResultRecord> LocalIndexReads::folderVersions(Database& db, std::string_view root,
                                                                    std::int64_t version) {
  std::vector<LocalIndexResultRecord> out;
  const Schema::Range range = Schema::foldersBelow(root);
  collect(db,
          std::string(kStoredColumns) +
              "DIRID IN (SELECT DIRID FROM dkfolder WHERE NAME >= ? AND NAME < ?) AND dkfile.FILE_OR_FOLDER > ?" +
              kVisible + " ORDER BY dkfile.rowid",
          {range.low, range.high, version}, storedColumns(), out);
  return out;
}

std::optional<std::string> LocalIndexReads::firstFolderId(Database& db, std::string_view folder) {
  auto id = db.stringForQuery(
      "SELECT dkfile.FOLDER_ID FROM dkfile WHERE dkfile.DIRID IN (SELECT DIRID FROM dkfolder WHERE NAME = ?) "
      "LIMIT 1",
      {Schema::folderName(folder)});
  if (!id) return std::nullopt;
  return "/" + *id;
}

std::vector<std::string> LocalIndexReads::allPathsInside(Database& db, std::string_view folder) {
  std::vector<std::string> out;
  const Schema::Range range = Schema::foldersBelow(folder);
  auto rs = db.executeQuery(std::string("SELECT dkfolder.NAME, dkfile.NAME FROM dkfile INNER JOIN dkfolder ON "
                                        "dkfile.DIRID = dkfolder.DIRID WHERE dkfolder.NAME >= ? AND "
                                        "dkfolder.NAME < ?") +
                                kVisible,
                            {range.low, range.high});
  if (rs)
    while (rs->next())
      out.push_back(Schema::unquote(rs->stringForColumnIndex(0)) + Schema::unquote(rs->stringForColumnIndex(1)));
  rs = db.executeQuery(
      "SELECT NAME FROM dkfolder WHERE NAME >= ? AND NAME < ? AND FILE_LMD <> '0000/00/00 00:00:00'",
      {range.low, range.high});
  if (rs)
    while (rs->next()) out.push_back(Schema::unquote(rs->stringForColumnIndex(0)));
  return out;
}

bool LocalIndexReads::fileExists(Database& db, std::string_view path) {
  return db
      .longForQuery(std::string("SELECT count(*) FROM dkfile WHERE NAME = ? AND DIRID = (SELECT DIRID FROM "
                                "dkfolder WHERE NAME = ?)") +
                        kVisible,
                    {Schema::fileName(Schema::lastComponentOf(path)), Schema::folderName(Schema::parentOf(path))})
      .value_or(0) > 0;
}

LocalIndexResultRecord LocalIndexReads::properties(Database& db, std::string_view path, bool isFile) {
  LocalIndexResultRecord record;
  if (isFile) {
    auto rs = db.executeQuery(std::string("SELECT FILE_SIZE, FILE_LMD FROM dkfile WHERE NAME = ? AND DIRID = "
                                          "(SELECT DIRID FROM dkfolder WHERE NAME = ?)") +
                                  kVisible,
                              {Schema::fileName(Schema::lastComponentOf(path)),
                               Schema::folderName(Schema::parentOf(path))});
    if (rs && rs->next()) {
      putColumns(*rs, {{0, "fileSize"}, {1, "lastModifiedDate"}}, record);
      record.set("Status", "Success");
    }
  } else {
    const Schema::Range range = Schema::foldersBelow(path);
    auto rs = db.executeQuery(std::string("SELECT TOTAL(dkfile.FILE_SIZE), count(*) FROM dkfile WHERE "
                                          "dkfile.DIRID IN (SELECT DIRID FROM dkfolder WHERE NAME >= ? AND "
                                          "NAME < ?)") +
                                  kVisible,
                              {range.low, range.high});
    if (rs && rs->next()) {
      putColumns(*rs, {{0, "fileSize"}, {1, "FileCount"}}, record);
      record.set("Status", "Success");
    }
  }
  if (record.value("Status") != "Success") record.set("Status", "Failure");
  return record;
}

bool LocalIndexReads::renameFile(Database& db, std::string_view originalPath, std::string_view renamedPath) {
  return db.executeUpdate(
      "UPDATE dkfile SET NAME = ? WHERE NAME = ? AND DIRID = (SELECT DIRID FROM dkfolder WHERE NAME = ?)",
      {Schema::fileName(Schema::lastComponentOf(renamedPath)), Schema::fileName(Schema::lastComponentOf(originalPath)),
       Schema::folderName(Schema::parentOf(originalPath))});
}

bool LocalIndexReads::renameFolder(Database& db, std::string_view originalPath, std::string_view renamedPath) {
  const Schema::Range from = Schema::foldersBelow(originalPath);
  const Schema::Range to = Schema::foldersBelow(renamedPath);
  return db.executeUpdate(
      "UPDATE dkfolder SET NAME = ?1 || substr(NAME, length(?2) + 1) WHERE NAME >= ?2 AND NAME < ?3",
      {to.low, from.low, from.high});
}

}  // namespace velmor
