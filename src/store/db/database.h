// The program's one handle on its local SQLite store, `corvantis.db` in the
// data folder it is given: one write connection behind a lock (the only one
// that changes the file), a pool of two read-only connections, the in-memory
// exclusion set, and the signal that a new monitor alert was recorded.
//
// Each process opens its own handle on its own data folder. WAL journaling lets
// one process read while another writes; the busy time-outs (5000 ms for the
// writer, 1000 ms for a reader) bound how long a statement waits for the other
// side's file lock before it fails with SQLite's "database is locked".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/args.h"
#include "base/guarded.h"
#include "store/db/connection.h"

namespace app_lib::db {

inline constexpr std::string_view kDatabaseFileName = "corvantis.db";
inline constexpr int kWriterBusyTimeoutMs = 5000;
inline constexpr int kReaderBusyTimeoutMs = 1000;
inline constexpr std::size_t kReaderPoolSize = 2;
inline constexpr std::string_view kClosedText = "The database is closed.";

// A one-permit wake-up: a raise wakes one waiter, or, with nobody waiting, lets
// the next wait return at once. Raising twice before a wait stores one permit.
class AlertSignal {
 public:
  void raise();
  // Waits at most `limit`; true when a permit was taken.
  bool wait_for(std::chrono::nanoseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool permit_ = false;
};

class Database;

using WriterGuard = Guarded<Connection>::Guard;

// The connection an operation reads on: a pool connection under its own lock,
// or (with an empty pool) the writer under the writer's guard.
class ReaderGuard {
 public:
  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_; }
  // Which pool connection this is; none for the writer.
  std::optional<std::size_t> pool_index() const { return pool_index_; }

 private:
  friend DbResult<ReaderGuard> pick_reader(Database& database);
  ReaderGuard(std::unique_lock<std::mutex> lock, Connection* connection, std::size_t index)
      : hold_(std::move(lock)), connection_(connection), pool_index_(index) {}
  explicit ReaderGuard(WriterGuard writer)
      : hold_(std::in_place_type<WriterGuard>, std::move(writer)),
        connection_(&*std::get<WriterGuard>(hold_)) {}
  std::variant<std::unique_lock<std::mutex>, WriterGuard> hold_;
  Connection* connection_ = nullptr;
  std::optional<std::size_t> pool_index_;
};

class Database {
 public:
  // Opens the store in `data_folder` (created with its parents when missing):
  // the database file and its "-wal" and "-shm" files readable by this account
  // only, the writer, the WAL and the pragmas, the read pool, then the schema work
  // under the writer's lock and the exclusion set. A file written by a newer
  // release of the schema is refused before anything is written to it.
  static DbResult<std::shared_ptr<Database>> open(const std::filesystem::path& data_folder);

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::filesystem::path& file() const { return file_; }
  // 1 for the first handle of the process, then 2, 3 ...
  std::uint64_t instance() const { return instance_; }
  // Raised when the threat log records a new monitor alert, or a finding of
  // real-time protection (the file watcher's, the USB guard's).
  AlertSignal& alert_signal() { return alerts_; }
  // The in-memory copy of the exclusions table.
  RwGuarded<ExclusionMatcher>& exclusion_index() { return exclusion_index_; }

  // Ends this process's use of the store, as every orderly end of the program
  // does: waits for the statement in progress on each connection, moves what
  // the write-ahead log holds into the database file and closes every
  // connection, so that no "-wal" content is left behind. Every later
  // operation fails with kClosedText. A second call does nothing.
  DbResult<void> close();
  bool closed() const { return closed_.load(); }

 private:
  struct PoolSlot {
    std::mutex mutex;
    Connection connection;
    explicit PoolSlot(Connection c) : connection(std::move(c)) {}
  };

  Database(std::filesystem::path file, Connection writer, std::vector<std::unique_ptr<PoolSlot>> readers);

  friend DbResult<WriterGuard> lock_writer(Database& database);
  friend DbResult<ReaderGuard> pick_reader(Database& database);

  // Field order: readers, writer, exclusion set, instance number, alert signal.
  std::vector<std::unique_ptr<PoolSlot>> readers_;
  // Set under every connection's lock by close().
  std::atomic<bool> closed_ = false;
  Guarded<Connection> writer_;
  RwGuarded<ExclusionMatcher> exclusion_index_;
  std::uint64_t instance_ = 0;
  AlertSignal alerts_;
  std::filesystem::path file_;
};

// Opens one read pool connection: read-only by pragma, 1000 ms busy time-out and
// a page cache of 1024 KiB.
DbResult<Connection> open_read_only(const std::filesystem::path& file);

// Takes the writer's lock, waiting as long as needed. A lock that a failed task
// left poisoned gives "poisoned lock: another task failed inside".
DbResult<WriterGuard> lock_writer(Database& database);

// The first free pool connection; when both are busy, waits for the first; with
// no pool, the writer through lock_writer.
DbResult<ReaderGuard> pick_reader(Database& database);

// Whose rows a listing or count of the threat log, the scan history, the
// quarantine or the exclusions shows. None: every row (an administrator, or a
// store that only one person uses). A user SID: the machine rows (those with
// no owner) and that person's rows, SIDs compared with ASCII case ignored.
// The filter runs in the statement, before any limit, so another person's
// rows can never push one's own off a list.
using VisibleTo = std::optional<std::string>;

// A random version 4 UUID in hyphenated lower-case text, the id of new rows.
std::string new_row_id();

// The current UTC time as RFC 3339 text with the offset written "+00:00" and
// as many fraction digits as needed (none, 3, 6 or 9): the stored time form.
std::string stored_time_now();
// The same form for a given Unix time.
std::string stored_time(std::int64_t seconds, std::uint32_t nanos = 0);

}  // namespace app_lib::db
