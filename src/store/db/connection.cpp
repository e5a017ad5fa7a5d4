/*
 * Wraps SQLite's C calls so that handles are released by destructors and failures come back as
 * values. A Connection compiles SQL text into a Statement, which is bound, stepped and read, then
 * goes back to the connection's statement cache or is finalised. Idle statements are keyed by text
 * and lent ones by pointer, and a statement moves between the two maps as it is lent and returned.
 * A Transaction runs BEGIN on construction through begin() and must be committed explicitly, or
 * its destructor rolls it back. SQLite's own mutex is off, so callers must keep a connection to
 * one thread at a time.
 */
#include "store/db/connection.h"
#include "base/shared.h"

#include <sqlite3.h>

#include <climits>

#include <fmt/format.h>

namespace app_lib::db {

namespace {
// The connection cache keeps at most this many idle statements; the program's
// statements are a fixed set of texts, far fewer than this.
constexpr std::size_t kMostCachedStatements = 64;

std::string_view type_word(ColumnType type) {
  switch (type) {
    case ColumnType::Integer:
      return "Integer";
    case ColumnType::Float:
      return "Real";
    case ColumnType::Text:
      return "Text";
    case ColumnType::Blob:
      return "Blob";
    case ColumnType::Null:
      return "Null";
  }
  // Reached only for a value outside the enumerators, which would otherwise run off the end of the
  // function.
  return "Null";
}
}  // namespace

std::string invalid_column_type(ColumnType found, int index, std::string_view name) {
  return fmt::format("Invalid column type {} at index: {}, name: {}", type_word(found), index, name);
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cached_(other.cached_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far must be given back or finalised before its pointer is overwritten,
    // or it would leak.
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cached_ = other.cached_;
  }
  return *this;
}

Statement::~Statement() {
  release();
}

// Clearing the pointer at the end makes a second call do nothing, and a moved-from statement,
// whose pointer is already null, is skipped the same way.
void Statement::release() {
  if (!stmt_) return;
  if (cached_ && owner_) {
    owner_->give_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

AppError Statement::last_error() const {
  // SQLite keeps one message per connection, for its most recent call, so this must be read before
  // anything else runs on that connection.
  return AppError::database(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

AppError Statement::wrong_parameter_count(int got, int needed) const {
  return AppError::database(
      fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", got, needed));
}

DbResult<void> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

DbResult<void> Statement::bind(int index, std::string_view value) {
  // The length is passed to SQLite as an int; without this test a larger size would be cut by the
  // cast.
  if (value.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected(AppError::database("string or blob too big"));
  // An empty view may carry a null pointer, which SQLite would bind as NULL.
  const char* data = value.data() ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's string may go
  // away before the statement is stepped.
  if (sqlite3_bind_text(stmt_, index, data, static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    return std::unexpected(last_error());
  }
  return {};
}

DbResult<void> Statement::bind(int index, Blob value) {
  if (value.bytes.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected(AppError::database("string or blob too big"));
  // A zero-length blob with a null pointer would bind as NULL.
  const char* data = value.bytes.data() ? value.bytes.data() : "";
  if (sqlite3_bind_blob(stmt_, index, data, static_cast<int>(value.bytes.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    return std::unexpected(last_error());
  }
  return {};
}

DbResult<void> Statement::bind(int index, Null) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

DbResult<void> Statement::bind(int index, const std::optional<std::string>& value) {
  // None becomes SQL NULL, while an empty string is bound as empty text, so the two stay distinct
  // when read back.
  return value ? bind(index, std::string_view(*value)) : bind(index, Null{});
}

DbResult<void> Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind(index, Null{});
}

DbResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Every other code is an error, a busy database included; nothing is retried here.
  return std::unexpected(last_error());
}

DbResult<void> Statement::run() {
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
  }
}

int Statement::parameter_count() const {
  return sqlite3_bind_parameter_count(stmt_);
}
int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Float;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  // SQLite can return null here, for instance when memory runs out, and a std::string must not be
  // built from a null pointer.
  return name ? name : "";
}

std::optional<std::string> Statement::text(int index) const {
  // The type is tested first because SQLite's text call converts: an integer 5 would otherwise
  // come back as "5".
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // Asked after the text call, so that the size belongs to the UTF-8 form just fetched. Building
  // the string from pointer and size keeps embedded zero bytes.
  const int size = sqlite3_column_bytes(stmt_, index);
  return std::string(bytes ? bytes : "", static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::bytes(int index) const {
  const int type = sqlite3_column_type(stmt_, index);
  if (type == SQLITE_TEXT) return text(index);
  if (type != SQLITE_BLOB) return std::nullopt;
  // SQLite gives a null pointer for a zero-length BLOB; the fallback below turns that into an
  // empty string, distinct from none.
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  return std::string(data ? data : "", static_cast<std::size_t>(size));
}

std::optional<std::int64_t> Statement::integer(int index) const {
  // No conversion either: a REAL 5.0 gives none, not 5.
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt_, index);
}

DbResult<std::string> Statement::require_text(int index) const {
  if (auto value = text(index)) return std::move(*value);
  return std::unexpected(
      AppError::database(invalid_column_type(column_type(index), index, column_name(index))));
}

DbResult<std::int64_t> Statement::require_integer(int index) const {
  if (auto value = integer(index)) return *value;
  return std::unexpected(
      AppError::database(invalid_column_type(column_type(index), index, column_name(index))));
}

DbResult<std::optional<std::int64_t>> Statement::integer_or_null(int index) const {
  // NULL must be handled before require_integer, which would report it as an invalid type.
  if (column_type(index) == ColumnType::Null) return std::optional<std::int64_t>();
  auto value = require_integer(index);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::int64_t>(*value);
}

DbResult<std::optional<std::string>> Statement::text_or_null(int index) const {
  if (column_type(index) == ColumnType::Null) return std::optional<std::string>();
  auto value = require_text(index);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

// ---- Connection ----

DbResult<Connection> Connection::open(const std::filesystem::path& file) {
  sqlite3* handle = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(text::path_bytes(file).c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it carries the message. The
    // text is copied before the close frees it; without a handle, the general text for the code is
    // used.
    std::string text = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    sqlite3_close_v2(handle);
    return std::unexpected(AppError::database(std::move(text)));
  }
  // With extended codes off, calls return primary result codes, and the finer variants of an error
  // are folded into them.
  sqlite3_extended_result_codes(handle, 0);
  return Connection(handle);
}

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      idle_(std::move(other.idle_)),
      in_use_(std::move(other.in_use_)) {
  // A moved-from map has unspecified contents. Clearing it ensures that the other connection's
  // close() cannot finalise statements that now belong to this one.
  other.idle_.clear();
  other.in_use_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Finalises this connection's idle statements and closes its handle before both are
    // overwritten.
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    idle_ = std::move(other.idle_);
    in_use_ = std::move(other.in_use_);
    other.idle_.clear();
    other.in_use_.clear();
  }
  return *this;
}

Connection::~Connection() {
  close();
}

void Connection::close() {
  for (auto& [text, stmt] : idle_) sqlite3_finalize(stmt);
  idle_.clear();
  // Statements still in use are finalised by their owners; close_v2 waits for
  // them before it really closes.
  in_use_.clear();
  if (handle_) sqlite3_close_v2(handle_);
  handle_ = nullptr;
}

DbResult<void> Connection::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(handle_, milliseconds) != SQLITE_OK) return std::unexpected(error());
  return {};
}

DbResult<void> Connection::exec(std::string_view batch) {
  // sqlite3_exec needs a zero-terminated text, which a string_view does not promise.
  const std::string text(batch);
  char* message = nullptr;
  const int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // SQLite allocates the message, so it is copied first and then freed; freeing a null one does
    // nothing.
    std::string error_text = message ? message : sqlite3_errmsg(handle_);
    sqlite3_free(message);
    return std::unexpected(AppError::database(std::move(error_text)));
  }
  return {};
}

DbResult<Statement> Connection::prepare(std::string_view sql) {
  std::string text(sql);
  // A hit skips compiling. The entry leaves the idle map, so a second prepare of the same text
  // during its use compiles a separate statement instead of disturbing the first one's position
  // and bindings.
  if (auto it = idle_.find(text); it != idle_.end()) {
    sqlite3_stmt* stmt = it->second;
    idle_.erase(it);
    // The text is kept with the pointer because give_back needs it to file the statement under its
    // key again.
    in_use_.emplace(stmt, std::move(text));
    return Statement(this, stmt, true);
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(handle_, text.c_str(), static_cast<int>(text.size()), &stmt, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error());
  }
  // SQLite reports success with a null statement for text that is blank or holds only a comment.
  if (!stmt) return std::unexpected(AppError::database("not an SQL statement: the text is empty"));
  if (tail && *tail != '\0') {
    // Only one statement per text; batches go through exec().
    const std::string_view rest(tail);
    // Blanks and semicolons may follow the statement, so "SELECT 1; " passes. Anything else does
    // not, as in "SELECT 1; SELECT 2", and even a trailing comment is refused.
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
      sqlite3_finalize(stmt);
      return std::unexpected(AppError::database("Multiple statements provided"));
    }
  }
  // Lent and idle statements count together. With 63 held, this one becomes the 64th; with 64
  // held, it is not recorded, and its Statement finalises it on release.
  const bool cache = in_use_.size() + idle_.size() < kMostCachedStatements;
  if (cache) in_use_.emplace(stmt, std::move(text));
  return Statement(this, stmt, cache);
}

void Connection::give_back(sqlite3_stmt* stmt) {
  auto it = in_use_.find(stmt);
  // A pointer that is not on record, as after close() has emptied the map, has no text to be filed
  // under and is finalised.
  if (it == in_use_.end()) {
    sqlite3_finalize(stmt);
    return;
  }
  // Resetting ends the statement's run, so an unfinished read does not keep its lock while idle,
  // and it must come before a new binding can succeed. Clearing the bindings keeps old values out
  // of the next use. The reset's return code only repeats the last step's error, which step() has
  // already reported.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  // Taken out before the erase below destroys the entry that holds it.
  std::string text = std::move(it->second);
  in_use_.erase(it);
  // A second copy of the same text (prepared while the first was in use) is
  // not kept twice.
  if (!idle_.emplace(std::move(text), stmt).second) sqlite3_finalize(stmt);
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(handle_);
}
bool Connection::in_transaction() const {
  // SQLite turns autocommit off at BEGIN and on again after COMMIT or ROLLBACK, so 0 means a
  // transaction is open.
  return sqlite3_get_autocommit(handle_) == 0;
}
std::string Connection::error_text() const {
  return sqlite3_errmsg(handle_);
}

// ---- Transaction ----

DbResult<Transaction> Transaction::begin(Connection& connection, Kind kind) {
  auto begun = connection.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begun) return std::unexpected(begun.error());
  return Transaction(connection);
}

Transaction::~Transaction() {
  // The pointer is null after a commit or a move. The second test matters because SQLite rolls
  // back by itself on some errors, such as a full disk, and a further ROLLBACK would then fail.
  if (connection_ && connection_->in_transaction()) (void)connection_->exec("ROLLBACK");
}

DbResult<void> Transaction::commit() {
  // A second commit, or one on a moved-from transaction, succeeds without doing anything.
  if (!connection_) return {};
  auto done = connection_->exec("COMMIT");
  // The pointer stays set on failure, so the caller can try the commit again while the transaction
  // is open, or let the destructor roll it back.
  if (!done) return std::unexpected(done.error());
  connection_ = nullptr;
  return {};
}

}  // namespace app_lib::db
