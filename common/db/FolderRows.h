// Folder rows of dkfolder made on the way to a file: the row of a folder and of each missing ancestor,
// optionally keyed by machine folder name (shared production accounts). Stateless; runs inside the
// caller's transaction on the database it is given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/db/Database.h"

namespace velmor {

class FolderRows {
 public:
  // Called with the result code when a folder insert fails with busy, locked or cannot-open.
  using BatchErrorSink = std::function<void(int code)>;

  // Adds the row of folder and of each missing ancestor ("/" excluded), nearest first, stopping at the first
  // row that exists already (without an error) or cannot be inserted. mpcName set: rows of that machine.
  static void insertChain(std::string_view folder, Database& db, const std::optional<std::string>& mpcName,
                          const BatchErrorSink& onBatchError = nullptr);
  // The DIRID of folder (of that machine when mpcName is set).
  static std::optional<std::string> lookup(std::string_view folder, Database& db,
                                           const std::optional<std::string>& mpcName);
  // The DIRID, with the rows added first when missing; nullopt when it cannot be made.
  static std::optional<std::string> idAddingMissing(std::string_view folder, Database& db,
                                                    const std::optional<std::string>& mpcName,
                                                    const BatchErrorSink& onBatchError = nullptr);
};

}  // namespace velmor
