// One prepared statement of a connection, finalized when the object goes. Belongs to the thread that uses
// its connection; not safe to share between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/SqlValue.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velmor {

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Prepares sql on the connection; the result is empty (valid() false) when SQLite refuses it, and the
  // connection's error code and message tell why.
  static Statement prepare(sqlite3* db, std::string_view sql);

  bool valid() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

  // Binds values in order to the "?" parameters; false when a value does not fit (too many, for instance).
  bool bind(const std::vector<SqlValue>& values);
  // One step: the SQLite result code (100 a row, 101 done, else an error).
  int step();
  // Makes the statement ready to run again and clears its bindings.
  void reset();
  void finalize();

  int columnCount() const;
  std::string columnName(int index) const;
  bool columnIsNull(int index) const;
  std::string columnText(int index) const;
  // The column's text in the statement's own memory, valid until the next step, reset or finalize.
  std::string_view columnTextView(int index) const;
  std::int64_t columnInt64(int index) const;
  double columnDouble(int index) const;

 private:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  bool columnInRange(int index) const;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace velmor
