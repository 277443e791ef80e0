// The rows of one query, read forward with next(). Owns its statement; belongs to the thread that runs the
// query (inside a queue's block), never shared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/db/Statement.h"

namespace velmor {

class ResultSet {
 public:
  explicit ResultSet(Statement statement) : statement_(std::move(statement)) {}
  ResultSet(ResultSet&&) noexcept = default;
  ResultSet& operator=(ResultSet&&) noexcept = default;

  // True while a row is there; false at the end and after an error (see lastStepCode()).
  bool next();
  int lastStepCode() const { return lastStep_; }
  void close() { statement_.finalize(); }

  int columnCount() const { return statement_.columnCount(); }
  // A column outside the row or a NULL gives empty text or 0.
  std::string stringForColumnIndex(int index) const { return statement_.columnText(index); }
  // The same text without a copy: valid only until the next call of next().
  std::string_view textViewForColumnIndex(int index) const { return statement_.columnTextView(index); }
  std::string stringForColumn(std::string_view name) const { return stringForColumnIndex(indexOf(name)); }
  int intForColumnIndex(int index) const { return static_cast<int>(statement_.columnInt64(index)); }
  int intForColumn(std::string_view name) const { return intForColumnIndex(indexOf(name)); }
  std::int64_t longLongIntForColumnIndex(int index) const { return statement_.columnInt64(index); }
  std::int64_t longLongIntForColumn(std::string_view name) const {
    return longLongIntForColumnIndex(indexOf(name));
  }
  bool boolForColumnIndex(int index) const { return statement_.columnInt64(index) != 0; }
  bool boolForColumn(std::string_view name) const { return boolForColumnIndex(indexOf(name)); }
  double doubleForColumnIndex(int index) const { return statement_.columnDouble(index); }
  bool columnIndexIsNull(int index) const { return statement_.columnIsNull(index); }

 private:
  int indexOf(std::string_view name) const;

  Statement statement_;
  int lastStep_ = 0;
  mutable std::unordered_map<std::string, int> columns_;
};

}  // namespace velmor
