// Reads what a restore search found: a block of the storage utility's search output (one attribute line per
// item), or the rows of a device index, into the entries a restore list takes and the per-item errors of
// the items it refuses (FoundItemName). Folders are never entries. Stateless; safe from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "common/db/LocalIndexResultRecord.h"
#include "daemon/managers/RestoreSearchEntry.h"

namespace velmor::daemon {

class RestoreSearchOutput {
 public:
  struct Found {
    std::vector<RestoreSearchEntry> entries;
    std::vector<VelmorOperationErrorDataModel> refused;
  };

  // Texts whose presence in a block (compared in lower case) means the search went wrong.
  static bool containsFailureMarker(std::string_view loweredText);

  // One block of complete lines. A line that does not parse, or has no file name, says nothing; a missing
  // field leaves only its own key out. In a snapshot restore each file is named by its stored version.
  static Found parseSearchOutput(std::string_view block, bool isSnapshotRestore);

  // One block of an rsync account's listing (perm, size, mod_time, fname lines): files whose path matches
  // the key as a wildcard pattern (ignoring case), named below parentFolder ("%@%@", so the folder ends in
  // "/"). Folders, the service's own files and unsafe names never become entries.
  static Found parseRsyncSearchOutput(std::string_view block, std::string_view parentFolder,
                                      std::string_view searchKey);

  // Index rows keep their keys; a row whose name or stored parts are unsafe is refused, and "FileName" is
  // normalised.
  static Found checkIndexRows(std::vector<LocalIndexResultRecord> rows);
};

}  // namespace velmor::daemon
