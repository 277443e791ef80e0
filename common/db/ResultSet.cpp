/*
 * Steps through a query's rows, keeping the last step code so that callers can tell the end from
 * an error, and finds columns by name ignoring case.
 */
#include "common/db/ResultSet.h"

#include <sqlcipher/sqlite3.h>
#include <cctype>

namespace velmor {

bool ResultSet::next() {
  if (!statement_.valid()) return false;
  lastStep_ = statement_.step();
  if (lastStep_ == SQLITE_ROW) return true;
  return false;
}

int ResultSet::indexOf(std::string_view name) const {
  if (columns_.empty()) {
    for (int i = 0; i < statement_.columnCount(); ++i) {
      std::string column = statement_.columnName(i);
      for (char& c : column) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      // emplace keeps the first entry, so a repeated column name resolves to its leftmost column.
      columns_.emplace(std::move(column), i);
    }
  }
  std::string key(name);
  for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  auto it = columns_.find(key);
  return it == columns_.end() ? -1 : it->second;
}

}  // namespace velmor
