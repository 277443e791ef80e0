// The re-index's writes of LocalVDDatabaseWrapper: one transaction from initializeReIndex to
// concludeReIndex on the index opened while isCalledFromReindexing.
#include "common/db/LocalIndexSchema.h"
#include "common/db/LocalVDDatabaseWrapper.h"

namespace velmor {

namespace {

using Schema = LocalIndexSchema;

// OR IGNORE leaves an existing folder row with its date and size, and changes() is then 0, which
// the ancestor walk relies on to stop.
constexpr const char* kInsertIndexFolder =
    "INSERT OR IGNORE INTO dkFolder (NAME, FILE_LMD, FILE_SIZE,LEVEL_NO) VALUES(?,?,?,?)";

// The number of components of a folder path: "/a/b" has 2.
int depthOf(std::string_view folder) {
  // Counts component starts, not slashes, so repeated or final slashes add nothing: "/a//b/" gives
  // 2 and "/" gives 0.
  int depth = 0;
  bool inside = false;
  for (const char c : folder) {
    if (c == '/') {
      inside = false;
    } else if (!inside) {
      inside = true;
      ++depth;
    }
  }
  return depth;
}

}  // namespace

bool LocalVDDatabaseWrapper::initializeReIndex() {
  if (!database_ || !database_->open() || !database_->goodConnection()) {
    // The error text and code are read here because dropDatabase() gives up the handle that holds
    // them.
    Schema::trace(Schema::Trace::daemon,
                  "DB Error initializeReIndex " + (database_ ? database_->lastErrorMessage() : std::string()) +
                      " code " + std::to_string(database_ ? database_->lastErrorCode() : 0));
    dropDatabase();
    return false;
  }
  if (!database_->beginTransaction()) return false;
  // Runs after beginTransaction(), so newly made tables are committed or rolled back together with
  // the rows.
  if (!database_->tableExists("dkfolder")) Schema::createTables(*database_, isDedupServer_);
  return true;
}

void LocalVDDatabaseWrapper::addFolderToDatabase(std::string_view filePath, std::string_view modificationTime,
                                                 std::string_view size) {
  if (!database_ || filePath.empty() || filePath == "/") return;
  database_->executeUpdate(kInsertIndexFolder, {Schema::folderName(filePath), std::string(modificationTime),
                                           std::string(size), std::to_string(depthOf(filePath))});
  // Walks upward: for "/a/b/c" it tries "/a/b" with level 2, then "/a" with level 1, and ends at
  // "/". Ancestors made here get an empty date and size 1024; a later call for such a folder does
  // not replace them, so add parents before children to keep their real values.
  for (std::string parent = Schema::parentOf(filePath); parent != "/"; parent = Schema::parentOf(parent)) {
    if (!database_->executeUpdate(kInsertIndexFolder, {Schema::folderName(parent), "", "1024", std::to_string(depthOf(parent))}))
      break;
    // An existing row means its ancestors exist as well.
    if (database_->changes() == 0) break;
  }
}

std::size_t LocalVDDatabaseWrapper::addFilesToDatabase(const std::vector<LocalIndexResultRecord>& records,
                                                       std::string_view parent) {
  if (!database_) return 0;
  std::optional<std::int64_t> dirId = Schema::folderId(*database_, parent);
  // The root falls back to id 1 when the lookup finds no row. Another folder without a row gets no
  // files, so addFolderToDatabase() has to come first.
  if (!dirId && (parent.empty() || parent == "/")) dirId = 1;
  if (!dirId) return 0;
  std::size_t written = 0;
  for (const auto& record : records) {
    const auto name = record.value("FilePath");
    const auto modified = record.value("FileModificationTime");
    const auto size = record.value("FileSize");
    const auto version = record.value("VersionNumber");
    const auto folderID = record.value("folderID");
    const auto mpc = record.value("mpcName");
    const auto encName = record.value("encFilename");
    if (!name || !modified || !size || !version || !folderID || !mpc || !encName) continue;
    Schema::FileRow row;
    row.dirId = *dirId;
    row.path = std::string(parent) + "/" + *name;
    row.modificationDate = SqlValue(*modified);
    row.size = SqlValue(*size);
    row.version = SqlValue(*version);
    row.folderID = *folderID;
    row.mpcName = *mpc;
    row.encFilename = *encName;
    // A file that has its row already keeps it.
    if (Schema::insertFile(*database_, row, isDedupServer_) == Schema::Write::done) ++written;
  }
  return written;
}

bool LocalVDDatabaseWrapper::concludeReIndex() {
  if (!database_) return false;
  const bool committed = database_->commit();
  // A failed commit can leave the transaction open, so it is ended before the close, which happens
  // either way.
  if (!committed) database_->rollback();
  database_->close();
  return committed;
}

}  // namespace velmor
