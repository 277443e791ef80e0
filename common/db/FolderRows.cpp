/*
 * Finds the id of a folder's row in dkFolder and, when there is none, adds the missing rows and
 * looks again. A set mpcName switches both the lookup and the inserts to their machine-keyed form.
 * insertChain returns nothing, so the second lookup is what tells whether it worked.
 */
#include "common/db/FolderRows.h"

#include "common/db/FileDatabaseFiles.h"
#include "common/db/FileDatabaseLifecycle.h"
#include "common/db/FileDatabaseNames.h"
#include "common/db/FileDatabaseStore.h"

namespace velmor {

void FolderRows::insertChain(std::string_view folder, Database& db, const std::optional<std::string>& mpcName,
                             const BatchErrorSink& onBatchError) {
  // Trailing slashes are cut but a lone "/" is kept, and the loop then has nothing to do.
  // "/data/docs/" tries /data/docs, then /data, and ends at "/".
  std::string path(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  while (!path.empty() && path != "/") {
    const auto attributes = FileDatabaseFiles::folderAttributes(path);
    const std::string name = FileDatabaseNames::folderName(path);
    // An existing row is the normal end of the walk, not an error: it is ignored and seen in changes().
    const bool ran =
        mpcName ? db.executeUpdate(
                      "INSERT OR IGNORE INTO dkFolder (NAME, FILE_LMD, FILE_SIZE,LEVEL_NO,SEEK_ID,MPC_NAME) "
                      "VALUES(?,?,?,?,?,?)",
                      {name, attributes.modificationDate, attributes.size, "0", "", *mpcName})
                : db.executeUpdate(
                      "INSERT OR IGNORE INTO dkFolder (NAME, FILE_LMD, FILE_SIZE,LEVEL_NO,SEEK_ID) "
                      "VALUES(?,?,?,?,?)",
                      {name, attributes.modificationDate, attributes.size, "0", ""});
    if (!ran) {
      // The code is read before another statement on this connection can replace it. Rows added
      // earlier in the walk are left for the caller's transaction to keep or undo.
      if (onBatchError && FileDatabaseStore::isBatchError(db.lastErrorCode()))
        onBatchError(db.lastErrorCode());
      break;
    }
    // The row was there: its ancestors are taken to exist.
    if (db.changes() == 0) break;
    path = FileDatabaseNames::parentPath(path);
  }
}

std::optional<std::string> FolderRows::lookup(std::string_view folder, Database& db,
                                              const std::optional<std::string>& mpcName) {
  return mpcName ? FileDatabaseLifecycle::fetchDiridProductionUserForParentFolderName(folder, *mpcName, db)
                 : FileDatabaseLifecycle::fetchDiridForParentFolderName(folder, db);
}

std::optional<std::string> FolderRows::idAddingMissing(std::string_view folder, Database& db,
                                                       const std::optional<std::string>& mpcName,
                                                       const BatchErrorSink& onBatchError) {
  // A folder already known costs one query, with no look at the disk and no write.
  if (auto dirid = lookup(folder, db, mpcName)) return dirid;
  insertChain(folder, db, mpcName, onBatchError);
  return lookup(folder, db, mpcName);
}

}  // namespace velmor
