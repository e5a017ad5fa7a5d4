// A thin owning layer over one SQLite connection and its prepared statements.
// Values always travel as bound parameters (?1, ?2 ...); no statement text is
// ever assembled from data. Every failure carries SQLite's own error text as a
// database error of the program.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"

struct sqlite3;
struct sqlite3_stmt;

namespace app_lib::db {

// The database's log writer, shared by its files.
inline auto sqlite_log() {
  return log::logger("app_lib::db::sqlite");
}

template <class T>
using DbResult = std::expected<T, AppError>;

enum class ColumnType { Integer, Float, Text, Blob, Null };

// The binding's text for a column whose value has another type than the one
// asked for: "Invalid column type Text at index: 2, name: idle_ms".
std::string invalid_column_type(ColumnType found, int index, std::string_view name);

// NULL for a bound parameter.
struct Null {};
// Bytes bound as a BLOB, not as text.
struct Blob {
  std::string_view bytes;
};

class Connection;

// One prepared statement. A statement from the connection's cache is reset and
// cleared when this value goes, ready for the next use; any other is finalised.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  DbResult<void> bind(int index, std::int64_t value);
  DbResult<void> bind(int index, std::string_view value);
  DbResult<void> bind(int index, Null);
  DbResult<void> bind(int index, Blob value);
  DbResult<void> bind(int index, const std::optional<std::string>& value);
  DbResult<void> bind(int index, const std::optional<std::int64_t>& value);
  DbResult<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  DbResult<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  DbResult<void> bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
  DbResult<void> bind(int index, int value) { return bind(index, std::int64_t{value}); }
  DbResult<void> bind(int index, std::uint32_t value) { return bind(index, std::int64_t{value}); }

  // Binds the values to ?1, ?2 ... in order; the statement must take exactly
  // that many parameters ("Wrong number of parameters passed to query. Got 1,
  // needed 2").
  template <class... Args>
  DbResult<void> bind_all(const Args&... args) {
    if (const int needed = parameter_count(); needed != static_cast<int>(sizeof...(Args))) {
      return std::unexpected(wrong_parameter_count(static_cast<int>(sizeof...(Args)), needed));
    }
    DbResult<void> result;
    int index = 0;
    ((result = result ? bind(++index, args) : result), ...);
    return result;
  }

  // Steps once: true with a row to read, false when the statement is done.
  DbResult<bool> step();
  // Steps to the end, for statements that give no rows.
  DbResult<void> run();

  int parameter_count() const;
  int column_count() const;
  ColumnType column_type(int index) const;
  std::string column_name(int index) const;
  // The value only when the column holds that SQL type; otherwise none.
  std::optional<std::string> text(int index) const;
  // The bytes of a TEXT or a BLOB value; none for any other type.
  std::optional<std::string> bytes(int index) const;
  std::optional<std::int64_t> integer(int index) const;
  // The value of the type asked for, or the binding's invalid-type error.
  DbResult<std::string> require_text(int index) const;
  DbResult<std::int64_t> require_integer(int index) const;
  // An integer or NULL (none); any other type is the invalid-type error.
  DbResult<std::optional<std::int64_t>> integer_or_null(int index) const;
  // Text or NULL (none); any other type is the invalid-type error.
  DbResult<std::optional<std::string>> text_or_null(int index) const;

 private:
  friend class Connection;
  Statement(Connection* owner, sqlite3_stmt* stmt, bool cached)
      : owner_(owner), stmt_(stmt), cached_(cached) {}
  AppError wrong_parameter_count(int got, int needed) const;
  AppError last_error() const;
  void release();

  Connection* owner_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool cached_ = false;
};

// One open SQLite connection; closed when this value goes.
class Connection {
 public:
  // Opens (and creates when missing) the file read-write, with URI file names
  // and without SQLite's own per-connection mutex: the caller's lock guards it.
  static DbResult<Connection> open(const std::filesystem::path& file);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  DbResult<void> set_busy_timeout(int milliseconds);
  // Runs a text of one or more statements, rows ignored.
  DbResult<void> exec(std::string_view batch);
  // A prepared statement for the text, from the connection's cache when the
  // same text was prepared before and is not in use.
  DbResult<Statement> prepare(std::string_view sql);

  // Rows changed by the last finished insert, update or delete.
  std::int64_t changes() const;
  // Whether a transaction is open on the connection.
  bool in_transaction() const;
  // SQLite's text for the connection's last failure.
  std::string error_text() const;
  AppError error() const { return AppError::database(error_text()); }

 private:
  friend class Statement;
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  void close();
  void give_back(sqlite3_stmt* stmt);

  sqlite3* handle_ = nullptr;
  // Idle prepared statements by their text; a statement in use is taken out.
  std::unordered_map<std::string, sqlite3_stmt*> idle_;
  std::unordered_map<sqlite3_stmt*, std::string> in_use_;
};

// A transaction on one connection; rolled back when it goes uncommitted (a
// failure of that rollback is dropped).
class Transaction {
 public:
  enum class Kind {
    Deferred,   // "BEGIN DEFERRED": locks taken as statements need them
    Immediate,  // "BEGIN IMMEDIATE": the file's write lock taken at once, so a
                // read-change-write in it can never lose another writer's update
  };
  static DbResult<Transaction> begin(Connection& connection, Kind kind);

  Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  DbResult<void> commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

// Walks the rows of a statement. `read` turns the current row into a value, or
// none for a row that cannot be read, which is left out. A failure to step
// fails the whole walk: a damaged or busy database never passes a short list
// off as the whole.
template <class Read>
auto collect_rows(Statement& stmt, Read read)
    -> DbResult<std::vector<typename decltype(read(stmt))::value_type>> {
  std::vector<typename decltype(read(stmt))::value_type> rows;
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return rows;
    if (auto row = read(stmt)) rows.push_back(std::move(*row));
  }
}

// As collect_rows, but a row that cannot be read fails the walk with its error.
template <class Read>
auto collect_rows_strict(Statement& stmt, Read read)
    -> DbResult<std::vector<typename decltype(read(stmt))::value_type>> {
  std::vector<typename decltype(read(stmt))::value_type> rows;
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return rows;
    auto row = read(stmt);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
}

}  // namespace app_lib::db
