#include "store/db/database.h"

#include <sodium.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/records/datetime.h"
#include "platform/system/paths.h"
#include "store/db/exclusions.h"
#include "store/db/schema.h"

namespace app_lib::db {

namespace {
// fetch_add returns the value before the increment, so the first handle gets 1. Being atomic, it
// gives two threads that open at the same moment different numbers.
std::atomic<std::uint64_t> next_instance{1};

// WAL mode is stored in the database file, so the readers need not ask for it, while foreign_keys
// holds only for the connection that sets it. The size limit is 4 x 1024 x 1024 bytes, or 4 MiB.
constexpr std::string_view kWriterPragmas =
    "PRAGMA journal_mode=WAL; PRAGMA journal_size_limit=4194304; PRAGMA foreign_keys=ON;";
// Readers come from the same Connection::open as the writer; query_only is what makes a write
// through them fail. A negative cache_size counts KiB, a positive one would count pages.
constexpr std::string_view kReaderPragmas = "PRAGMA query_only = ON; PRAGMA cache_size = -1024;";
}  // namespace

// ---- AlertSignal ----

void AlertSignal::raise() {
  {
    // Setting the permit under the mutex keeps a waiter from missing it between its test and its
    // sleep. The notify comes after the unlock, so the woken thread need not wait for this one.
    std::lock_guard<std::mutex> lock(mutex_);
    permit_ = true;
  }
  wake_.notify_one();
}

bool AlertSignal::wait_for(std::chrono::nanoseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers a permit stored before the call, which returns at once, and spurious
  // wake-ups, which go back to sleep for the time that is left.
  if (!wake_.wait_for(lock, limit, [&] { return permit_; })) return false;
  // The permit is used up while the lock is still held, so one raise releases one waiter.
  permit_ = false;
  return true;
}

// ---- Opening ----

Database::Database(std::filesystem::path file, Connection writer,
                   std::vector<std::unique_ptr<PoolSlot>> readers)
    : readers_(std::move(readers)),
      writer_(std::move(writer)),
      instance_(next_instance.fetch_add(1)),
      file_(std::move(file)) {}

DbResult<Connection> open_read_only(const std::filesystem::path& file) {
  auto connection = Connection::open(file);
  if (!connection) return std::unexpected(connection.error());
  if (auto set = connection->set_busy_timeout(kReaderBusyTimeoutMs); !set)
    return std::unexpected(set.error());
  if (auto set = connection->exec(kReaderPragmas); !set) return std::unexpected(set.error());
  return connection;
}

namespace {

// The store's files are this account's alone. A missing database file is made
// first (never emptied when another process has just made it), so that SQLite
// gives its "-wal" and "-shm" files the same mode; the files of an older build
// that left them open to others are narrowed.
DbResult<void> keep_private(const std::filesystem::path& file) {
  { std::ofstream touch(file, std::ios::app | std::ios::binary); }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path one = file;
    one += suffix;
    if (auto kept = platform::keep_file_private(one); !kept)
      return std::unexpected(AppError::config(kept.error()));
  }
  return {};
}

}  // namespace

DbResult<std::shared_ptr<Database>> Database::open(const std::filesystem::path& data_folder) {
  std::error_code ec;
  std::filesystem::create_directories(data_folder, ec);
  if (ec || !std::filesystem::is_directory(data_folder)) {
    // When create_directories reported no error and there is still no folder at the path, the
    // message falls back to the standard text for "not a directory".
    const std::string reason = ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message();
    return std::unexpected(AppError::config("Failed to create app data dir: " + reason));
  }
  std::filesystem::path file = data_folder / kDatabaseFileName;
  if (auto kept = keep_private(file); !kept) return std::unexpected(kept.error());

  auto writer = Connection::open(file);
  if (!writer) return std::unexpected(writer.error());
  if (auto set = writer->set_busy_timeout(kWriterBusyTimeoutMs); !set) return std::unexpected(set.error());
  // A file from a newer release is refused before the first pragma writes to it.
  // While another process is making a new file, the engine can answer "locked"
  // at once, without waiting out the busy time; such answers are retried for
  // as long as a writer would wait.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriterBusyTimeoutMs);
  for (;;) {
    // Both steps sit in one lambda so that a retry repeats the schema check too: the process that
    // held the lock may have written its schema in the meantime.
    auto ready = [&]() -> DbResult<void> {
      if (auto fits = refuse_newer_schema(*writer, file); !fits) return std::unexpected(fits.error());
      return writer->exec(kWriterPragmas);
    }();
    if (ready) break;
    // Only database errors whose text speaks of a lock are retried; a refused schema or another
    // failure ends the call at once. With 50 ms pauses in 5000 ms, that is about 100 tries at
    // most.
    const bool locked = ready.error().kind() == AppError::Kind::Database &&
                        (ready.error().carried().find("locked") != std::string::npos ||
                         ready.error().carried().find("busy") != std::string::npos);
    if (!locked || std::chrono::steady_clock::now() >= give_up) return std::unexpected(ready.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::vector<std::unique_ptr<PoolSlot>> readers;
  for (std::size_t i = 0; i < kReaderPoolSize; ++i) {
    auto reader = open_read_only(file);
    if (!reader) return std::unexpected(reader.error());
    // Each slot lives on the heap because a mutex cannot be moved when the vector grows, and
    // because a ReaderGuard keeps a pointer to the connection inside it.
    readers.push_back(std::make_unique<PoolSlot>(std::move(*reader)));
  }

  // The constructor is private, which std::make_shared could not reach, hence the plain new.
  std::shared_ptr<Database> database(new Database(file, std::move(*writer), std::move(readers)));
  {
    // This guard must be gone before refresh_index runs below, since that takes the writer's lock
    // itself.
    auto guard = lock_writer(*database);
    if (!guard) return std::unexpected(guard.error());
    if (auto made = create_schema(**guard); !made) return std::unexpected(made.error());
    log::logger("app_lib::db")->info("Database migrations complete");
  }
  if (auto loaded = exclusions::refresh_index(*database); !loaded) return std::unexpected(loaded.error());
  log::logger("app_lib::db")->info("Database initialized at {}", file.string());
  return database;
}

// ---- Closing ----

DbResult<void> Database::close() {
  // The writer is locked first, then the pool slots in order. Code that holds a pool connection
  // must not wait for the writer, or it and a close in progress would wait for each other.
  auto writer = writer_.lock();
  if (!writer) return std::unexpected(AppError::database(writer.error()));
  if (closed_.load()) return {};
  std::vector<std::unique_lock<std::mutex>> held;
  for (auto& slot : readers_) held.emplace_back(slot->mutex);
  // With every lock held, no operation is under way. A thread still waiting for a lock gets it
  // after this and then sees the flag.
  closed_.store(true);
  // No reader holds a snapshot now, so the checkpoint can take every page; the
  // close of the last connection then removes the log files.
  auto moved = (*writer)->exec("PRAGMA wal_checkpoint(TRUNCATE);");
  // Moving a connection into a local ends it with the block. The slot and its mutex stay, because
  // other threads may be waiting on that mutex.
  for (auto& slot : readers_) {
    Connection gone = std::move(slot->connection);
  }
  { Connection gone = std::move(**writer); }
  // The connections are gone by now even if the checkpoint failed; its error is only reported
  // afterwards.
  if (!moved) {
    log::logger("app_lib::db")
        ->warn("The write-ahead log could not be moved into {}: {}", file_.string(), moved.error().display());
    return std::unexpected(moved.error());
  }
  log::logger("app_lib::db")->info("Database closed at {}", file_.string());
  return {};
}

// ---- Picking a connection ----

namespace {
AppError closed_error() {
  return AppError::database(std::string(kClosedText));
}
}  // namespace

DbResult<WriterGuard> lock_writer(Database& database) {
  auto guard = database.writer_.lock();
  if (!guard) return std::unexpected(AppError::database(guard.error()));
  if (database.closed_.load()) return std::unexpected(closed_error());
  return std::move(*guard);
}

// With the first slot busy and the second free, the guard has index 1. With both busy the call
// settles on the first slot, even if the second is released sooner.
DbResult<ReaderGuard> pick_reader(Database& database) {
  auto& pool = database.readers_;
  for (std::size_t i = 0; i < pool.size(); ++i) {
    std::unique_lock<std::mutex> lock(pool[i]->mutex, std::try_to_lock);
    if (!lock.owns_lock()) continue;
    if (database.closed_.load()) return std::unexpected(closed_error());
    return ReaderGuard(std::move(lock), &pool[i]->connection, i);
  }
  if (!pool.empty()) {
    std::unique_lock<std::mutex> lock(pool.front()->mutex);
    if (database.closed_.load()) return std::unexpected(closed_error());
    return ReaderGuard(std::move(lock), &pool.front()->connection, 0);
  }
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  return ReaderGuard(std::move(*writer));
}

// ---- Ids and times ----

std::string new_row_id() {
  // The static runs sodium_init once per process, also when several threads ask for their first id
  // together.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::array<unsigned char, 16> b{};
  randombytes_buf(b.data(), b.size());
  // These two bytes carry the UUID's version and variant. For example 0xAB becomes 0x4B, so the
  // third group starts with 4, and 0xFF in b[8] becomes 0xBF, so the fourth starts with 8, 9, a or
  // b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::string stored_time(std::int64_t seconds, std::uint32_t nanos) {
  return DateTime::from_unix(seconds, nanos).to_rfc3339_offset();
}

std::string stored_time_now() {
  const DateTime now = DateTime::now();
  return stored_time(now.seconds, now.nanos);
}

}  // namespace app_lib::db
