/*
 * Owns one SQLite statement handle through its life: prepare compiles the SQL, bind fills the
 * parameters, step runs it to the next row, and the column readers look at the row that step
 * reached. An empty statement answers with false, SQLITE_MISUSE, 0 or empty text, because the
 * handle is tested before the library is called. To run a statement again, call reset before the
 * next bind, since SQLite refuses new values on a statement that is still in the middle of its
 * rows.
 */
#include "common/db/Statement.h"

#include <sqlcipher/sqlite3.h>

#include <utility>

namespace velmor {

Statement::~Statement() { finalize(); }

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test a self-move would finalize the handle and then keep nothing.
  if (this != &other) {
    finalize();
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (!db) return Statement();
  // The length is passed, so sql need not end in a zero byte. Text holding only spaces or a
  // comment compiles to a null handle with SQLITE_OK, which also gives an empty statement.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Statement();
  }
  return Statement(stmt);
}

bool Statement::bind(const std::vector<SqlValue>& values) {
  if (!stmt_) return false;
  // Fewer values than parameters are accepted; the ones left over stay NULL after prepare or
  // reset.
  if (static_cast<int>(values.size()) > sqlite3_bind_parameter_count(stmt_)) return false;
  int index = 1;
  for (const SqlValue& value : values) {
    int rc = SQLITE_OK;
    const auto& storage = value.storage();
    if (const auto* text = std::get_if<std::string>(&storage)) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so the values may be gone before step runs.
      rc = sqlite3_bind_text(stmt_, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else if (const auto* number = std::get_if<std::int64_t>(&storage)) {
      rc = sqlite3_bind_int64(stmt_, index, *number);
    } else if (const auto* real = std::get_if<double>(&storage)) {
      rc = sqlite3_bind_double(stmt_, index, *real);
    } else {
      rc = sqlite3_bind_null(stmt_, index);
    }
    if (rc != SQLITE_OK) return false;
    ++index;
  }
  return true;
}

int Statement::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

void Statement::reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Statement::finalize() {
  if (stmt_) sqlite3_finalize(std::exchange(stmt_, nullptr));
}

int Statement::columnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::string Statement::columnName(int index) const {
  const char* name = stmt_ ? sqlite3_column_name(stmt_, index) : nullptr;
  return name ? name : "";
}

bool Statement::columnIsNull(int index) const {
  return !stmt_ || index < 0 || index >= columnCount() || sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

// The column readers ask only what they need of the library: a NULL reads as no text (a null pointer) and
// as 0, so no separate type question (each is a lock of the connection) is asked first.
bool Statement::columnInRange(int index) const { return stmt_ && index >= 0 && index < columnCount(); }

std::string Statement::columnText(int index) const { return std::string(columnTextView(index)); }

std::string_view Statement::columnTextView(int index) const {
  if (!columnInRange(index)) return {};
  // The text is asked for before its byte count: this call may convert the value, and the count
  // then belongs to the converted text.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (!text) return {};
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::int64_t Statement::columnInt64(int index) const {
  return columnInRange(index) ? sqlite3_column_int64(stmt_, index) : 0;
}

double Statement::columnDouble(int index) const { return columnInRange(index) ? sqlite3_column_double(stmt_, index) : 0.0; }

}  // namespace velmor
