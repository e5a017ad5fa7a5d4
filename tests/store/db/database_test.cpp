/*
 * Takes Database through its life on real files: opening a new, older or newer file, upgrading it,
 * sharing it between readers and the writer, and closing it. The last tests cover the pieces below
 * it: the alert signal, statements, row ids and stored times. Many tests act through the handle
 * and check through exec_on_file or query_file, which open connections of their own and so see
 * what was stored, not what the handle remembers. Where a test opens one folder twice, a block or
 * close() ends the first handle before the second opening.
 */
#include "store/db/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "store/db/db_test_support.h"
#include "store/db/schema.h"
#include "store/db/settings.h"
#include "store/db/stats.h"

namespace app_lib::db {
namespace {

using namespace std::chrono_literals;
using testing::exec_on_file;
using testing::LogCapture;
using testing::open_or_fail;
using testing::query_file;
using testing::TempFolder;

// Reads in binary mode so that two results can be compared byte for byte.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(DbOpen, NewFolderGetsTheWholeSchemaAndASecondOpeningChangesNothing) {
  TempFolder temp;
  // Neither "a" nor "b" exists yet, so the opening has to create nested folders.
  const auto folder = temp.path() / "a" / "b";
  {
    // The capture has to be in place before the opening, because the migration lines are written
    // while it runs. The block then ends both the handle and the capture, which makes the later
    // opening a real second one.
    LogCapture log("app_lib::db");
    auto database = open_or_fail(folder);
    ASSERT_TRUE(database);
    EXPECT_EQ(database->file(), folder / "corvantis.db");
    // A new file also gets its later columns through the upgrade steps, so the log holds one line
    // for every entry of added_columns().
    EXPECT_EQ(log.count_starting("Added column "), added_columns().size());
    EXPECT_EQ(log.count_starting("Removed "), 0u);
    EXPECT_EQ(log.count_starting("Database migrations complete"), 1u);
  }
  const auto file = folder / "corvantis.db";
  EXPECT_EQ(query_file(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"activity_log", "app_stats", "exclusions", "file_hash_cache",
                                      "quarantine_items", "scan_history", "settings", "threat_log",
                                      "update_history", "usage_app_day", "usage_app_work_hour", "usage_apps",
                                      "usage_day", "usage_hour"}));
  EXPECT_EQ(query_file(file,
                       "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'threat_log_%' "
                       "ORDER BY name"),
            (std::vector<std::string>{"threat_log_detected_at", "threat_log_path"}));
  // The single row must exist from the start; id 1 with both counters at 0 reads as "1,0,0".
  EXPECT_EQ(query_file(file, "SELECT id || ',' || threats_blocked || ',' || files_monitored FROM app_stats"),
            std::vector<std::string>{"1,0,0"});
  // The cleanup marks itself as done on a new file too, although there was nothing to remove.
  // Without that row a later opening would run it and delete newer alerts.
  EXPECT_EQ(query_file(file, "SELECT COUNT(*) FROM settings WHERE key = 'cleanup_guessed_monitor_alerts'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(query_file(file, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(query_file(file, "PRAGMA user_version"),
            std::vector<std::string>{std::to_string(kSchemaVersion)});
  EXPECT_EQ(query_file(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});

  // Neither value is one the opening would write itself, so a second opening that recreated the
  // tables or reset the counters would show below.
  exec_on_file(file, "UPDATE app_stats SET threats_blocked = 7; INSERT INTO settings VALUES ('k', 'v');");
  LogCapture again("app_lib::db");
  auto reopened = open_or_fail(folder);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(again.count_starting("Added column "), 0u);
  EXPECT_EQ(query_file(file, "SELECT threats_blocked FROM app_stats"), std::vector<std::string>{"7"});
  EXPECT_EQ(query_file(file, "SELECT value FROM settings WHERE key = 'k'"), std::vector<std::string>{"v"});
  EXPECT_GT(reopened->instance(), 0u);
}

TEST(DbOpen, FolderThatCannotBeMadeFailsTheOpening) {
  TempFolder temp;
  // A regular file stands where a parent folder is needed, so creating "data" below it fails
  // whatever rights the test runs with.
  std::ofstream(temp.path() / "plain-file") << "x";
  auto opened = Database::open(temp.path() / "plain-file" / "data");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), AppError::Kind::Config);
  EXPECT_TRUE(opened.error().display().starts_with("Configuration error: Failed to create app data dir: "))
      << opened.error().display();
}

// Files as earlier releases left them: the base tables before any column was
// added, then with the hash and source columns, then everything but the usage
// tables and the one-time cleanup.
struct OlderRelease {
  // Put into the trace of each failure, as the checks are the same for the whole list.
  std::string name;
  // SQL that builds the file before Database sees it for the first time.
  std::string schema;
};

// The rows are seeded with values the upgrade checks can recognise: app_stats holds 4 threats
// blocked and 2 scans completed, and one scan, one cached hash and one excluded folder must
// survive. The raw string keeps the backslash in C:\a.exe as a single character.
const std::string kReleaseOneTables = R"(
CREATE TABLE scan_history (id TEXT PRIMARY KEY, scan_type TEXT NOT NULL, started_at TEXT NOT NULL,
  completed_at TEXT, files_scanned INTEGER DEFAULT 0, threats_found INTEGER DEFAULT 0,
  duration_secs INTEGER DEFAULT 0, status TEXT DEFAULT 'completed');
CREATE TABLE quarantine_items (id TEXT PRIMARY KEY, file_name TEXT NOT NULL, original_path TEXT NOT NULL,
  threat_name TEXT NOT NULL, severity TEXT NOT NULL, quarantined_at TEXT NOT NULL, size INTEGER DEFAULT 0,
  status TEXT DEFAULT 'quarantined');
CREATE TABLE threat_log (id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL, severity TEXT NOT NULL,
  threat_type TEXT NOT NULL, detected_at TEXT NOT NULL, scan_id TEXT, action_taken TEXT DEFAULT 'quarantined');
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE app_stats (id INTEGER PRIMARY KEY CHECK (id = 1), threats_blocked INTEGER DEFAULT 0,
  malware_detected INTEGER DEFAULT 0, scans_completed INTEGER DEFAULT 0, files_monitored INTEGER DEFAULT 0);
INSERT INTO app_stats VALUES (1, 4, 3, 2, 1);
CREATE TABLE file_hash_cache (path TEXT PRIMARY KEY, hash TEXT NOT NULL, modified_at INTEGER NOT NULL,
  size INTEGER NOT NULL);
CREATE TABLE exclusions (id TEXT PRIMARY KEY, kind TEXT NOT NULL, path TEXT NOT NULL, sha256 TEXT,
  added_at TEXT NOT NULL);
CREATE TABLE update_history (id TEXT PRIMARY KEY, update_type TEXT NOT NULL, version TEXT NOT NULL,
  description TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'completed', applied_at TEXT NOT NULL);
CREATE TABLE activity_log (id TEXT PRIMARY KEY, kind TEXT NOT NULL, status TEXT NOT NULL,
  done INTEGER NOT NULL DEFAULT 0, message TEXT NOT NULL, at TEXT NOT NULL);
INSERT INTO scan_history (id, scan_type, started_at, completed_at) VALUES ('s1', 'full', '2024-01-01T00:00:00+00:00',
  '2024-01-01T01:00:00+00:00');
INSERT INTO file_hash_cache VALUES ('C:\a.exe', 'abc', 5, 6);
INSERT INTO exclusions VALUES ('e1', 'folder', '/srv/Games', NULL, '2024-01-01T00:00:00+00:00');
)";

TEST(DbOpen, OlderReleasesUpgradeAndKeepTheirRows) {
  // Every entry starts from the first tables and adds columns by hand. The first three leave
  // user_version at SQLite's default of 0 although their columns differ, so that number alone
  // cannot tell the upgrade which columns are there. Only the last entry sets a version, 1.
  const std::vector<OlderRelease> releases = {
      {"base tables only", kReleaseOneTables},
      {"hash and source columns",
       kReleaseOneTables +
           "ALTER TABLE file_hash_cache ADD COLUMN md5 TEXT; ALTER TABLE threat_log ADD COLUMN source "
           "TEXT; INSERT INTO threat_log VALUES ('t1', 'n', 'p', 'high', 'Trojan', "
           "'2024-01-01T00:00:00+00:00', NULL, 'reported', 'realtime');"},
      {"all columns, no usage tables",
       kReleaseOneTables +
           "ALTER TABLE file_hash_cache ADD COLUMN md5 TEXT; ALTER TABLE threat_log ADD COLUMN source TEXT; "
           "ALTER TABLE scan_history ADD COLUMN not_checked INTEGER NOT NULL DEFAULT 0; ALTER TABLE "
           "scan_history ADD "
           "COLUMN unchanged INTEGER NOT NULL DEFAULT 0; INSERT INTO threat_log VALUES ('t2', "
           "'Unauthorized.Camera.Access', 'p', 'high', 'Privacy', '2024-01-01T00:00:00+00:00', NULL, "
           "'alerted', "
           "NULL);"},
      {"schema 1, before rows had owners",
       kReleaseOneTables +
           "ALTER TABLE file_hash_cache ADD COLUMN md5 TEXT; ALTER TABLE threat_log ADD COLUMN source TEXT; "
           "ALTER TABLE scan_history ADD COLUMN not_checked INTEGER NOT NULL DEFAULT 0; "
           "ALTER TABLE scan_history ADD COLUMN unchanged INTEGER NOT NULL DEFAULT 0; "
           "ALTER TABLE scan_history ADD COLUMN skipped_folders INTEGER NOT NULL DEFAULT 0; "
           "ALTER TABLE threat_log ADD COLUMN path_bytes BLOB; PRAGMA user_version = 1;"},
  };
  for (const auto& release : releases) {
    SCOPED_TRACE(release.name);
    TempFolder temp;
    // The file must be complete before the opening, under the very name Database looks for;
    // otherwise a new file would be made and nothing upgraded.
    exec_on_file(temp.path() / "corvantis.db", release.schema);
    auto database = open_or_fail(temp.path());
    ASSERT_TRUE(database);
    const auto file = database->file();
    EXPECT_EQ(query_file(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // The four files start with 0, 0, 2 and 3 of these columns and must all end with 3. Adding a
    // column that is already there is an error in SQLite, so the upgrade has to leave existing
    // ones alone.
    EXPECT_EQ(query_file(file,
                         "SELECT COUNT(*) FROM pragma_table_info('scan_history') WHERE name IN "
                         "('not_checked', 'unchanged', 'skipped_folders')"),
              std::vector<std::string>{"3"});
    EXPECT_EQ(
        query_file(file, "SELECT COUNT(*) FROM pragma_table_info('file_hash_cache') WHERE name = 'md5'"),
        std::vector<std::string>{"1"});
    // Reads as the id "s1" followed by two zeros, the defaults that the old row received for its
    // new columns.
    EXPECT_EQ(query_file(file, "SELECT id || skipped_folders || not_checked FROM scan_history"),
              std::vector<std::string>{"s100"});
    // The old row has no md5, and the "-" at the end shows that it stayed NULL instead of becoming
    // an empty text.
    EXPECT_EQ(query_file(file, "SELECT path || hash || IFNULL(md5, '-') FROM file_hash_cache"),
              std::vector<std::string>{"C:\\a.exeabc-"});
    // This is 4 and 2 joined as text, not a sum. The 4 also holds for the third file, where a
    // camera alert is deleted, since that row's action is "alerted".
    EXPECT_EQ(query_file(file, "SELECT threats_blocked || scans_completed FROM app_stats"),
              std::vector<std::string>{"42"});
    // Only the third file starts with such a row, so there the upgrade must also have run the
    // cleanup.
    EXPECT_EQ(query_file(file, "SELECT COUNT(*) FROM threat_log WHERE name = 'Unauthorized.Camera.Access'"),
              std::vector<std::string>{"0"});
    // None of the old files has this table. A missing table would fail the query, so a count of 0
    // also proves that it was created.
    EXPECT_EQ(query_file(file, "SELECT COUNT(*) FROM usage_app_day"), std::vector<std::string>{"0"});
    // Every table whose rows a person's request writes gained its owner, and
    // the old rows read as the machine's (no owner).
    EXPECT_EQ(
        query_file(file,
                   "SELECT (SELECT COUNT(*) FROM pragma_table_info('threat_log') WHERE name = 'owner_sid') "
                   "|| (SELECT COUNT(*) FROM pragma_table_info('scan_history') WHERE name = 'owner_sid') "
                   "|| (SELECT COUNT(*) FROM pragma_table_info('exclusions') WHERE name = 'owner_sid') "
                   "|| (SELECT COUNT(*) FROM pragma_table_info('quarantine_items') WHERE name IN "
                   "('owner_sid', 'file_owner_sid'))"),
        std::vector<std::string>{"1112"});
    EXPECT_EQ(query_file(file, "SELECT COUNT(*) FROM exclusions WHERE owner_sid IS NOT NULL"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(query_file(file, "PRAGMA user_version"),
              std::vector<std::string>{std::to_string(kSchemaVersion)});
    // The exclusion set was loaded from the old rows.
    auto index = database->exclusion_index().read();
    // The guard is declared after the handle, so it is released first at the end of each round.
    ASSERT_TRUE(index.has_value());
    // The seeded exclusion is /srv/Games, so a file directly inside it must match without any call
    // to add_folder.
    EXPECT_TRUE((*index)->folder_excludes_text("/srv/Games/x.exe"));
  }
}

TEST(DbOpen, FileOfANewerReleaseIsRefusedAndLeftUntouched) {
  TempFolder temp;
  const auto file = temp.path() / "corvantis.db";
  exec_on_file(file, "CREATE TABLE future (x); INSERT INTO future VALUES (1); PRAGMA user_version = 99;");
  // Taken after exec_on_file has closed its connection, so no pending write of the test itself can
  // change the bytes afterwards.
  const std::string before = file_bytes(file);
  auto opened = Database::open(temp.path());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), AppError::Kind::Database);
  EXPECT_NE(opened.error().carried().find("written by a newer release of Corvantis (schema 99)"),
            std::string::npos)
      << opened.error().carried();
  // Comparing the bytes catches more than changed rows: switching a file to WAL, for example,
  // rewrites its header. The version therefore has to be checked before the journal mode is set.
  EXPECT_EQ(file_bytes(file), before);
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "corvantis.db-wal"));
}

TEST(DbOpen, GuessedAlertsAreCleanedOncePerFile) {
  TempFolder temp;
  {
    // This first opening creates the tables and stores the cleanup marker. The rows are added only
    // after the handle has gone.
    auto database = open_or_fail(temp.path());
    ASSERT_TRUE(database);
  }
  const auto file = temp.path() / "corvantis.db";
  const std::string rows =
      "INSERT INTO threat_log (id, name, path, severity, threat_type, detected_at) VALUES "
      "('p1', 'x', 'a', 'high', 'Suspicious Process', 't'), ('p2', 'y', 'b', 'high', 'Suspicious Process', "
      "'t'), "
      "('c1', 'Unauthorized.Camera.Access', 'c', 'high', 'Privacy', 't'), ('k1', 'keep', 'd', 'high', "
      "'Trojan', 't');"
      "UPDATE app_stats SET threats_blocked = 1;";
  // Deleting the marker makes the file look as if the cleanup had never run on it.
  exec_on_file(file, rows + "DELETE FROM settings WHERE key = 'cleanup_guessed_monitor_alerts';");
  {
    LogCapture log("app_lib::db");
    auto database = open_or_fail(temp.path());
    ASSERT_TRUE(database);
    // c1 is the one camera alert, p1 and p2 are the two process alerts, and k1 fits neither kind.
    EXPECT_EQ(log.count_starting("Removed 1 guessed camera/mic and 2 guessed process alerts"), 1u);
  }
  EXPECT_EQ(query_file(file, "SELECT id FROM threat_log"), std::vector<std::string>{"k1"});
  // The counter stood at 1 while three alerts were removed, so it must end at 0 and not at -2.
  EXPECT_EQ(query_file(file, "SELECT threats_blocked FROM app_stats"), std::vector<std::string>{"0"});
  // Once it has run, new rows of those kinds stay.
  exec_on_file(file,
               "INSERT INTO threat_log (id, name, path, severity, threat_type, detected_at) VALUES "
               "('p3', 'x', 'a', 'high', 'Suspicious Process', 't');");
  // The second opening stored the marker again, so this one leaves p3 alone: k1 and p3 make 2.
  auto database = open_or_fail(temp.path());
  EXPECT_EQ(query_file(file, "SELECT COUNT(*) FROM threat_log"), std::vector<std::string>{"2"});
}

// Readers are handed out in turn over two connections. The third is tied to connection 0 and waits
// for it, even when connection 1 becomes free earlier.
TEST(DbOpen, ThirdReaderWaitsForTheFirstPoolConnection) {
  TempFolder temp;
  auto database = open_or_fail(temp.path());
  ASSERT_TRUE(database);
  // Held in an optional so that reset() can give the connection back at a chosen moment instead of
  // at the end of the test.
  auto first = std::make_optional(pick_reader(*database));
  auto second = std::make_optional(pick_reader(*database));
  ASSERT_TRUE(first->has_value() && second->has_value());
  // The first star opens the optional and the second opens the result inside it.
  EXPECT_EQ((**first).pool_index(), 0u);
  EXPECT_EQ((**second).pool_index(), 1u);

  // Atomic because the test reads it while the thread is still running. The index below needs no
  // such care, since it is read only after join().
  std::atomic<bool> got = false;
  std::optional<std::size_t> index;
  std::thread third([&] {
    auto reader = pick_reader(*database);
    // A failed pick leaves the index empty, which then fails the comparison with 0 at the end
    // instead of reading a reader that is not there.
    index = reader ? reader->pool_index() : std::nullopt;
    got = true;
  });
  std::this_thread::sleep_for(100ms);  // the third read is waiting now
  // Frees connection 1 while connection 0 is still held; a reader that took whichever was free
  // would finish now.
  second.reset();
  std::this_thread::sleep_for(100ms);
  // A check that does not return matters here: leaving the test while the thread is still joinable
  // would end the whole program through std::terminate.
  EXPECT_FALSE(got.load()) << "the third read took the second connection";
  first.reset();
  third.join();
  EXPECT_EQ(index, 0u);
}

TEST(DbOpen, PoisonedWriterFailsWritesWhileReadsGoOn) {
  TempFolder temp;
  auto database = open_or_fail(temp.path());
  ASSERT_TRUE(database);
  // The guard is destroyed while the exception unwinds, and that is what marks the writer as
  // poisoned. Releasing it normally would leave the writer usable.
  try {
    auto guard = lock_writer(*database);
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("a task failed while writing");
  } catch (const std::runtime_error&) {
  }
  // The state outlasts the exception: a later write on the same handle gets an error back, neither
  // blocking nor throwing.
  auto written = sqlite::set_setting(*database, "k", "v");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().display(), "Database error: poisoned lock: another task failed inside");
  // Reading goes through a pool connection and not through the writer's lock, so it is not
  // affected.
  auto read = sqlite::app_stats(*database);
  ASSERT_TRUE(read.has_value()) << read.error().display();
}

TEST(DbOpen, PoolConnectionRefusesWrites) {
  TempFolder temp;
  auto database = open_or_fail(temp.path());
  ASSERT_TRUE(database);
  auto reader = pick_reader(*database);
  ASSERT_TRUE(reader.has_value());
  // The text expected below is SQLite's own, so the refusal comes from the connection being
  // read-only and not from a check in the wrapper.
  auto written = (*reader)->exec("INSERT INTO settings (key, value) VALUES ('k', 'v')");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().carried(), "attempt to write a readonly database");
}

TEST(DbOpen, WriterWaitsOutAnotherProgramsWriteLock) {
  TempFolder temp;
  auto database = open_or_fail(temp.path());
  ASSERT_TRUE(database);
  // Another program holds the file's write lock for a second and a half: the
  // writer waits it out.
  auto other = Connection::open(database->file());
  ASSERT_TRUE(other.has_value());
  // BEGIN IMMEDIATE takes the write lock at once, and the inserted row stays uncommitted until the
  // thread below commits it.
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE; INSERT INTO settings VALUES ('other', '1');").has_value());
  // From here on only this thread touches the other connection, so the two threads never use it at
  // the same time.
  std::thread release([&] {
    std::this_thread::sleep_for(1500ms);
    (void)other->exec("COMMIT");
  });
  // Reads do not wait for it (WAL): they see the file as it was.
  auto read = sqlite::get_setting(*database, "other");
  // The outer value says that the read worked, the empty inner one that the key is absent, as the
  // row is not committed yet.
  EXPECT_TRUE(read.has_value() && !read->has_value());
  // Blocks until the commit about 1.5 seconds later, so the writer's waiting time has to be longer
  // than that.
  auto written = sqlite::set_setting(*database, "mine", "2");
  release.join();
  EXPECT_TRUE(written.has_value()) << written.error().display();
}

// The store's files are the account's alone, also where the process mask
// would let others read them, and also when an older build left them open.
TEST(DbOpen, TheStoresFilesAreReadableByTheirAccountOnly) {
  TempFolder temp;
  // With mask 022 a file created in the usual way gets 0644, readable by everyone. The mask
  // belongs to the whole process, so it is put back right after the opening.
  const mode_t mask = ::umask(022);
  auto database = open_or_fail(temp.path());
  ::umask(mask);
  ASSERT_TRUE(database);
  // A write makes sure that the log and its shared-memory file exist before their permissions are
  // read.
  ASSERT_TRUE(sqlite::set_setting(*database, "k", "v").has_value());
  const auto own = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  const auto file = database->file();
  // The empty suffix stands for the database file itself.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(std::filesystem::status(file.string() + suffix).permissions(), own) << suffix;
  }
  ASSERT_TRUE(database->close().has_value());
  database.reset();

  // Turns 0600 into 0644, the state an older build could have left. The next opening must tighten
  // a file that already exists, not only one it creates.
  std::filesystem::permissions(file, std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  auto again = open_or_fail(temp.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(std::filesystem::status(file).permissions(), own);
}

// Closing moves everything the write-ahead log held into the file, so another
// program reading the file alone sees it; afterwards the handle refuses work.
TEST(DbClose, CheckpointsClosesEveryConnectionAndRefusesLaterUse) {
  TempFolder temp;
  auto database = open_or_fail(temp.path());
  ASSERT_TRUE(database);
  ASSERT_TRUE(sqlite::set_setting(*database, "kept", "yes").has_value());
  const auto file = database->file();
  // Makes sure that the write is still in the log; with an empty log the rest would prove nothing
  // about moving it.
  ASSERT_GT(std::filesystem::file_size(file.string() + "-wal"), 0u);

  ASSERT_TRUE(database->close().has_value());
  // SQLite removes both side files when the last connection closes, so a pool connection left open
  // would keep them here.
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-shm"));
  EXPECT_TRUE(database->closed());
  EXPECT_TRUE(database->close().has_value());  // a second close does nothing
  // Writing and reading take different connections, so both are tried and must give the same text.
  const auto written = sqlite::set_setting(*database, "later", "no");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().carried(), kClosedText);
  const auto read = sqlite::get_setting(*database, "kept");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().carried(), kClosedText);

  // The log is gone by now, so "yes" can only come from the database file itself.
  EXPECT_EQ(query_file(file, "SELECT value FROM settings WHERE key = 'kept'"),
            std::vector<std::string>{"yes"});
}

TEST(DbAlertSignal, OnePermitWakesOneWait) {
  // Starts without a permit, so the first wait runs into its time limit.
  AlertSignal signal;
  EXPECT_FALSE(signal.wait_for(1ms));
  signal.raise();
  // Raising twice does not add up: one permit is kept, the first wait uses it and the next one
  // times out.
  signal.raise();
  EXPECT_TRUE(signal.wait_for(0ms));
  EXPECT_FALSE(signal.wait_for(1ms));
  bool woken = false;
  // Works in either order. If the raise comes before the thread waits, the kept permit lets it
  // through at once; the 30 seconds only limit a failing run.
  std::thread waiter([&] { woken = signal.wait_for(std::chrono::seconds(30)); });
  signal.raise();
  waiter.join();
  EXPECT_TRUE(woken);
}

TEST(DbConnection, WalkFailsWhenSteppingFails) {
  auto connection = Connection::open(":memory:");
  ASSERT_TRUE(connection.has_value());
  // The column has no declared type, so 'two' stays text among the integers.
  ASSERT_TRUE(
      connection->exec("CREATE TABLE t (x); INSERT INTO t VALUES (1), ('two'), (3), (4);").has_value());
  // A text row is left out; the walk goes on.
  auto stmt = connection->prepare("SELECT x FROM t ORDER BY rowid");
  ASSERT_TRUE(stmt.has_value());
  // For the text row the conversion fails, not the step, and collect_rows drops that row only.
  auto rows = collect_rows(*stmt, [](Statement& row) { return row.integer(0); });
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, (std::vector<std::int64_t>{1, 3, 4}));
  // The third row fails while stepping: the rows before it are not passed off
  // as the whole list.
  auto failing = connection->prepare(
      "SELECT CASE WHEN rowid = 3 THEN abs(-9223372036854775807 - 1) ELSE rowid END FROM t");
  ASSERT_TRUE(failing.has_value());
  // -9223372036854775807 - 1 is the smallest 64-bit integer and has no positive counterpart, so
  // abs() fails. Rows 1 and 2 were read by then, yet the result must be an error and not a short
  // list.
  auto partial = collect_rows(*failing, [](Statement& row) { return row.integer(0); });
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error().carried(), "integer overflow");
  // Values are bound, counted and typed.
  auto counted = connection->prepare("SELECT ?1 + ?2");
  ASSERT_TRUE(counted.has_value());
  // A placeholder without a value would count as NULL in SQLite and silently change the result, so
  // the number of values is checked first.
  auto bound = counted->bind_all(std::int64_t{1});
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error().carried(), "Wrong number of parameters passed to query. Got 1, needed 2");
  auto typed = connection->prepare("SELECT x FROM t WHERE rowid = 2");
  ASSERT_TRUE(typed.has_value());
  // Columns can be read only once a step has reached a row.
  ASSERT_TRUE(*typed->step());
  // Unlike the walk above, which leaves such a row out, this call reports the type it found along
  // with the column's position and name.
  EXPECT_EQ(typed->require_integer(0).error().carried(), "Invalid column type Text at index: 0, name: x");
}

TEST(DbRowIds, AreVersionFourUuids) {
  const std::string id = new_row_id();
  // 32 hexadecimal digits and 4 hyphens.
  ASSERT_EQ(id.size(), 36u);
  // The first digit of the third group carries the version.
  EXPECT_EQ(id[14], '4');
  // The first digit of the fourth group has its top two bits set to 10, which leaves 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-');
  EXPECT_NE(id, new_row_id());
  EXPECT_EQ(stored_time(1'700'000'000), "2023-11-14T22:13:20+00:00");
  // The second argument is in nanoseconds: 5,000,000 are 5 milliseconds, written as .005. With no
  // fraction, as above, the point and digits are left out.
  EXPECT_EQ(stored_time(1'700'000'000, 5'000'000), "2023-11-14T22:13:20.005+00:00");
}

}  // namespace
}  // namespace app_lib::db
