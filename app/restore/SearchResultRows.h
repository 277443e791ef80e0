// The search view's rows: which result entries become rows, the row an entry makes, the orders of the
// table's columns and the text of the Name column. Stateless; main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/backup/model/FileSystemNode.h"
#include "common/apphelpers/ZTSRESTListingController.h"

namespace velmor::app {

class SearchResultRows {
 public:
  struct Context {
    bool localSearch = false;  // a device's database was searched: dates come as they are shown
    bool dedup = false;        // a dedup account: the computer searched names the rows
    std::string nickName;      // that computer's name
    bool showHidden = false;   // names beginning with "." are shown
    bool olderAccount = false; // an older account's folder was searched: no pages, no versions
  };

  // Whether the entry is left out: a hidden name (its own last component begins with ".") while hidden
  // files are not shown, or an index file.
  static bool isSkipped(std::string_view fileName, bool showHidden);
  // The row of an entry; nullopt for a skipped one.
  static std::optional<FileSystemNode> rowFor(const RemoteEntryRecord& entry, const Context& context);
  // Sorts by a column's sort key ("Size", "Version", "modificationDate", anything else the name).
  static void sort(std::vector<FileSystemNode>& rows, std::string_view key, bool ascending);
  // The Name cell: the path, or in a dedup device search the computer's name and the path after the
  // device folder.
  static std::string nameText(const FileSystemNode& row, const Context& context);
};

}  // namespace velmor::app
