/*
 * Checks how an app's own quarantine, threat log, scans, statistics and exclusions are moved to
 * the service, with both sides in one process. The app side is a database and vault in one temp
 * folder; ServiceAtHand has its own pair in another and passes each request to the import
 * handlers. The first tests run move_across and tidy_old_vault from the app's side, and the later
 * ones send single requests to see what the handlers refuse, cut down or store. Most checks turn
 * on the caller's SID: a finished move, row ownership and counted statistics are kept per person.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "app/service_migration.h"
#include "base/records/record.h"
#include "engine/vault/vault.h"
#include "platform/process/session_processes.h"
#include "service/protection/act_as_user.h"
#include "service/protection/data_move.h"
#include "store/db/exclusions.h"
#include "store/db/quarantine.h"
#include "store/db/scan_history.h"
#include "store/db/settings.h"
#include "store/db/stats.h"
#include "store/db/threat_log.h"
#include "store/seal/seal.h"
#include "support/temp_folder.h"

namespace data_move_test {
namespace {

namespace fs = std::filesystem;
namespace sq = app_lib::db::sqlite;
namespace host = app_lib::protection_service::host;
namespace migration = app_lib::protection_service::migration;
namespace ops = app_lib::protection_service::ops;
namespace vault = app_lib::engine::vault;
using app_lib::DateTime;
using app_lib::db::Database;
using app_lib::db::ThreatLogEntry;
using app_lib::engine::scanner::AppStats;
using app_lib::engine::scanner::ScanHistoryEntry;
using app_lib::protection_service::Caller;
using app_lib::protection_service::PipeTransport;
using app_lib::protection_service::Reply;
using app_lib::protection_service::Request;
using app_lib::protection_service::request_op_name;
using app_lib::protection_service::reply::Data;
using app_lib::protection_service::reply::Refused;
using app_lib::quarantine::QuarantineItem;
using app_lib::test_support::TempFolder;

// An item id is made of hex digits and dashes; a later test has one with a "g" in it refused.
constexpr std::string_view kItemId = "0a1b2c3d-4e5f";

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// The row carries the present time, so it is recent enough to pass as an alert once a test sets
// its action to "alerted".
ThreatLogEntry threat_row(std::string id, std::string path, std::string type = "trojan") {
  return ThreatLogEntry{std::move(id), "Test.Threat",   std::move(path),
                        "high",        std::move(type), DateTime::now().to_rfc3339(),
                        "reported",    std::nullopt,    std::nullopt};
}

std::string refusal_of(const Reply& reply) {
  const auto* refused = std::get_if<Refused>(&reply.value);
  // The fallback matches none of the expected reasons, so a reply that was not a refusal shows up
  // as a readable mismatch.
  return refused ? refused->reason : std::string("(not refused)");
}

// The service in the same process: its database and vault, acting as root's
// session for the caller, and a transport that hands every request to the
// import handlers (and answers `quarantine_holds` from the vault).
class ServiceAtHand : public PipeTransport {
 public:
  explicit ServiceAtHand(const fs::path& base) {
    database = *Database::open(base);
    const auto seal = [](std::span<const std::uint8_t> data) {
      return app_lib::seal::protect(app_lib::seal::Scope::Machine, data, {});
    };
    const auto unseal = [](std::span<const std::uint8_t> data) {
      return app_lib::seal::unprotect(app_lib::seal::Scope::Machine, data, {});
    };
    vault_store = *vault::Vault::load_or_create_key(base, seal, unseal);
    host::PersonAccess access;
    // Any session number leads to account 0, so the app's vault files are opened with root's
    // rights whatever session the caller has.
    access.session_person = [](std::uint32_t) -> std::expected<std::uint32_t, std::string> { return 0u; };
    acting = std::make_unique<host::ActAsUser>(access);
    // These are plain pointers into this object, so it must stay where it was built for as long as
    // place is used. The fixture keeps it behind a unique_ptr for its whole life.
    place.database = database.get();
    place.vault = vault_store.get();
    place.acting = acting.get();
    place.stats = &stats;
  }

  std::expected<Reply, std::string> send(const Request& request) const override {
    // Noted before anything is handled, so refused requests are listed too. The tests use the list
    // to prove what was not asked.
    sent.emplace_back(request_op_name(request));
    if (const auto* holds = std::get_if<ops::QuarantineHolds>(&request.value))
      return Reply::data(app_lib::json::Value(vault_store->holds_item(holds->id)));
    auto reply = host::handle_data_move(place, request, caller, scope);
    // No reply from the handler means the request is not one of its own. That becomes a refusal,
    // not a transport error, which would end a move.
    if (!reply) return Reply(Refused{"not answered here"});
    return *reply;
  }
  std::expected<void, std::string> approve(const Request&) const override {
    return std::unexpected(std::string("no approvals here"));
  }

  std::shared_ptr<Database> database;
  std::shared_ptr<vault::Vault> vault_store;
  std::unique_ptr<host::ActAsUser> acting;
  app_lib::Guarded<AppStats> stats;
  host::ImportPlace place;
  // The default caller is root's account in session 4 with the administrator flag. Tests change
  // caller and scope between requests, and send reads both afresh each time.
  Caller caller{app_lib::platform::processes::sid_for_account(0), 4, true, 1};
  host::PathScope scope;
  // Mutable because send is const in the interface but still has to note each request.
  mutable std::vector<std::string> sent;
};

class DataMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two sides get separate folders, so a row or file found with the service can only have
    // come through a request.
    app_db = *Database::open(temp / "app");
    app_vault = vault::Vault::open_app_vault(temp / "app");
    service = std::make_unique<ServiceAtHand>(temp / "service");
  }

  // One quarantined file in the app's vault, listed with a name and size
  // that the vault does not bear out.
  void quarantine_in_app(std::string_view id, const fs::path& original, std::string_view content) {
    ASSERT_TRUE(app_vault->store_encrypted(original, bytes_of(content), id));
    // The false values let a test tell where the service got its facts: the first test expects
    // "flagged.exe" and 13 bytes, which only the vault knows, not this name or 999.
    QuarantineItem item{std::string(id),
                        "wrong-name.txt",
                        "/nowhere/else",
                        "Test.Threat",
                        "high",
                        DateTime::from_unix(DateTime::now().seconds).to_rfc3339_offset(),
                        999};
    ASSERT_TRUE(sq::add_quarantine_item(*app_db, item));
  }

  TempFolder temp;
  std::shared_ptr<Database> app_db;
  std::shared_ptr<vault::Vault> app_vault;
  std::unique_ptr<ServiceAtHand> service;
};

TEST_F(DataMoveTest, TheAppsDataMovesAcrossOnceAndTheMoveIsNoted) {
  const fs::path original = temp / "docs" / "flagged.exe";
  quarantine_in_app(kItemId, original, "flagged bytes");
  ASSERT_TRUE(sq::import_threat(*app_db, threat_row("t1", (temp / "docs" / "a.exe").string())));
  // A row of type "privacy" is there to be left behind: one threat row, t1, is expected to arrive.
  ASSERT_TRUE(sq::import_threat(*app_db, threat_row("t2", "webcam", "privacy")));
  ScanHistoryEntry scan{
      "quick", "2026-12-01T10:00:00+00:00", "2026-12-01T10:05:00+00:00", 120, 1, 300, 0, 0, 0, "completed"};
  ASSERT_TRUE(sq::add_scan(*app_db, scan, "completed"));
  ASSERT_TRUE(sq::save_app_stats(*app_db, AppStats{1, 2, 3, 4}));

  auto moved = migration::move_across(*app_db, *app_vault, *service);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  // One quarantined item moved, nothing was passed over, and the move is finished.
  EXPECT_EQ(*moved, (migration::Moved{1, 0, true}));

  auto items = sq::quarantined_items(*service->database);
  ASSERT_TRUE(items && items->size() == 1);
  EXPECT_EQ((*items)[0].original_path, original.string());
  EXPECT_EQ((*items)[0].file_name, "flagged.exe");
  EXPECT_EQ((*items)[0].size, std::string_view("flagged bytes").size());
  // Restoring from the service's vault proves that the content came across readable, not merely
  // that a row was added.
  auto restored = service->vault_store->restore(kItemId);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->bytes, bytes_of("flagged bytes"));

  auto threats = sq::threat_log_query(*service->database, sq::ThreatFilter::All, 100);
  ASSERT_TRUE(threats);
  ASSERT_EQ(threats->size(), 1u) << "privacy rows stay with the app";
  EXPECT_EQ((*threats)[0].id, "t1");
  auto scans = sq::scan_history(*service->database, 100);
  ASSERT_TRUE(scans);
  EXPECT_EQ(scans->size(), 1u);
  EXPECT_EQ(*sq::app_stats(*service->database), (AppStats{1, 2, 3, 4}));
  // The move is noted on both sides: in the app's database as a setting, and with the service
  // under the caller's SID.
  EXPECT_EQ(*sq::get_setting(*app_db, migration::kMovedAcrossKey), "true");
  EXPECT_TRUE(host::has_moved_across(*service->database, service->caller.user_sid));

  // Done once: a second run asks nothing and adds nothing.
  service->sent.clear();
  auto again = migration::move_across(*app_db, *app_vault, *service);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, (migration::Moved{0, 0, true}));
  // The app's own note is enough to stop, so not even the status is asked.
  EXPECT_TRUE(service->sent.empty());
  // Statistics are added to what is there, so a second import would show as 2, 4, 6, 8.
  EXPECT_EQ(*sq::app_stats(*service->database), (AppStats{1, 2, 3, 4}));

  // An app that lost its note learns from the service that the move is done,
  // and sends nothing else.
  ASSERT_TRUE(sq::delete_setting(*app_db, migration::kMovedAcrossKey));
  auto relearned = migration::move_across(*app_db, *app_vault, *service);
  ASSERT_TRUE(relearned.has_value());
  EXPECT_EQ(*relearned, (migration::Moved{0, 0, true}));
  EXPECT_EQ(service->sent, std::vector<std::string>{"import_status"});
  EXPECT_EQ(*sq::get_setting(*app_db, migration::kMovedAcrossKey), "true");
  EXPECT_EQ(*sq::app_stats(*service->database), (AppStats{1, 2, 3, 4}));
}

TEST_F(DataMoveTest, OldCopiesGoTwoWeeksAfterTheMoveOnlyWhenTheServiceHoldsThem) {
  quarantine_in_app(kItemId, temp / "held.exe", "held");
  auto moved = migration::move_across(*app_db, *app_vault, *service);
  // The move must be finished before the next item is quarantined, since otherwise that item would
  // be moved as well.
  ASSERT_TRUE(moved && moved->finished);
  // An item the service never took over stays in the old vault.
  quarantine_in_app("0a1b2c3d-cccc", temp / "kept.exe", "kept");

  // The time is passed in, so two weeks can be tested without waiting. Nothing goes at the first
  // look or 60 seconds before kOldCopiesWait is over, and one second after it the held copy goes.
  const DateTime first_look = DateTime::now();
  EXPECT_EQ(migration::tidy_old_vault(*app_db, *app_vault, *service, first_look), migration::Tidied{});
  EXPECT_EQ(
      migration::tidy_old_vault(*app_db, *app_vault, *service,
                                DateTime::from_unix(first_look.seconds + migration::kOldCopiesWait - 60)),
      migration::Tidied{});
  EXPECT_TRUE(app_vault->holds_item(kItemId));

  const DateTime later = DateTime::from_unix(first_look.seconds + migration::kOldCopiesWait + 1);
  auto tidied = migration::tidy_old_vault(*app_db, *app_vault, *service, later);
  ASSERT_TRUE(tidied) << tidied.error();
  // One copy was removed because the service holds it, and one stayed because the service does not
  // know it.
  EXPECT_EQ(*tidied, (migration::Tidied{1, 1, false}));
  EXPECT_FALSE(app_vault->holds_item(kItemId));
  EXPECT_TRUE(app_vault->holds_item("0a1b2c3d-cccc"));
  // The app's list is tidied together with the vault, so no row is left that points to a removed
  // copy.
  auto left = sq::quarantined_items(*app_db);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].id, "0a1b2c3d-cccc");
}

TEST_F(DataMoveTest, ATableThatDoesNotReadIsPassedOverUntilTheThirdTry) {
  ASSERT_TRUE(sq::import_threat(*app_db, threat_row("t1", "/data/a.exe")));
  {
    // The writer is locked in a block of its own, so it is released before move_across needs to
    // write to the same database.
    auto writer = app_lib::db::lock_writer(*app_db);
    ASSERT_TRUE(writer);
    // A missing table makes the read fail, which differs from an empty table that simply has
    // nothing to move.
    ASSERT_TRUE((*writer)->exec("DROP TABLE scan_history;"));
  }
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto moved = migration::move_across(*app_db, *app_vault, *service);
    ASSERT_TRUE(moved.has_value()) << moved.error();
    // The unreadable table is counted as passed over and keeps the move open. The tries are stored
    // in the app's database, so the count goes on from one run to the next.
    EXPECT_EQ(*moved, (migration::Moved{0, 1, false})) << attempt;
    EXPECT_EQ(*sq::get_setting(*app_db, migration::kMoveTriesKey), std::to_string(attempt));
  }
  // The other tables moved all the same, and repeated rows are not doubled.
  auto threats = sq::threat_log_query(*service->database, sq::ThreatFilter::All, 100);
  ASSERT_TRUE(threats);
  EXPECT_EQ(threats->size(), 1u);
  EXPECT_FALSE(host::has_moved_across(*service->database, service->caller.user_sid));

  auto third = migration::move_across(*app_db, *app_vault, *service);
  ASSERT_TRUE(third.has_value()) << third.error();
  // The third try closes the move although the table still does not read; otherwise one broken
  // table would keep it open for good.
  EXPECT_EQ(*third, (migration::Moved{0, 1, true}));
  // import_done comes last because the service refuses further imports from this person once it
  // has handled it.
  EXPECT_EQ(service->sent.back(), "import_done");
  EXPECT_TRUE(host::has_moved_across(*service->database, service->caller.user_sid));
}

// The quarantined items are never left behind by a finished move: a table of
// them that does not read ends each attempt, however often it is tried.
TEST_F(DataMoveTest, AQuarantineTableThatDoesNotReadEndsEveryAttempt) {
  ASSERT_TRUE(sq::import_threat(*app_db, threat_row("t1", "/data/a.exe")));
  {
    auto writer = app_lib::db::lock_writer(*app_db);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->exec("DROP TABLE quarantine_items;"));
  }
  // Four attempts go one past the third, at which any other unreadable table would be given up.
  for (int attempt = 1; attempt <= 4; ++attempt) {
    auto moved = migration::move_across(*app_db, *app_vault, *service);
    ASSERT_FALSE(moved.has_value()) << attempt;
    EXPECT_NE(moved.error().find("quarantine_items"), std::string::npos) << moved.error();
    // These attempts are not counted as tries, so they cannot bring the move closer to being
    // closed without the quarantined items.
    EXPECT_EQ(*sq::get_setting(*app_db, migration::kMoveTriesKey), std::nullopt) << attempt;
    EXPECT_NE(*sq::get_setting(*app_db, migration::kMovedAcrossKey), std::optional<std::string>("true"))
        << attempt;
  }
  // The service must not be told that the move is done, because it would then refuse the items for
  // ever.
  EXPECT_EQ(std::count(service->sent.begin(), service->sent.end(), "import_done"), 0);
  EXPECT_FALSE(host::has_moved_across(*service->database, service->caller.user_sid));
}

TEST_F(DataMoveTest, AServiceThatDoesNotAnswerMovesNothingAndLeavesTheMoveOpen) {
  // A transport that fails at each send, as when no service is listening.
  struct Down : PipeTransport {
    std::expected<Reply, std::string> send(const Request&) const override {
      return std::unexpected(std::string("could not open the pipe: No such file or directory"));
    }
    std::expected<void, std::string> approve(const Request&) const override { return {}; }
  } down;
  auto moved = migration::move_across(*app_db, *app_vault, down);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), "could not open the pipe: No such file or directory");
  // Without a note in the app's database the next run starts the move again.
  EXPECT_EQ(*sq::get_setting(*app_db, migration::kMovedAcrossKey), std::nullopt);
}

TEST_F(DataMoveTest, OnceAPersonsMoveIsDoneOnlyTheLaterRequestsAreServed) {
  auto answer = [&](Request request) { return *service->send(request); };
  EXPECT_EQ(answer(ops::ImportStatus{}), Reply::data(app_lib::json::Value(false)));
  EXPECT_EQ(answer(ops::ImportDone{}), Reply::done());
  EXPECT_EQ(answer(ops::ImportStatus{}), Reply::data(app_lib::json::Value(true)));
  // Once the move is done, new rows are refused, and so is a second import_done.
  EXPECT_EQ(refusal_of(answer(ops::ImportThreats{{threat_row("t9", "/data/x")}})), host::kAlreadyMovedAcross);
  EXPECT_EQ(refusal_of(answer(ops::ImportDone{})), host::kAlreadyMovedAcross);
  // This request is still served: the refusal is about the unknown row, not about the finished
  // move.
  EXPECT_EQ(refusal_of(answer(ops::MarkReviewed{"t9"})), host::kNotInHistory);
  // A company enrolment the app made after the move is still handed over.
  int woken = 0;
  // The handover is replaced by one that reports Held. The reply carries that result as the text
  // "held", and the fleet side must be woken exactly once.
  service->place.take_over_enrollment = [](const app_lib::fleet::FleetHandOver&) {
    return app_lib::fleet::TakenOver::Held;
  };
  service->place.wake_fleet = [&] { ++woken; };
  app_lib::fleet::FleetHandOver handed;
  handed.token = "device-token";
  EXPECT_EQ(answer(ops::ImportFleet{handed}), Reply::data(app_lib::json::Value("held")));
  EXPECT_EQ(woken, 1);
  // Another person's move is their own.
  service->caller.user_sid = "S-1-22-1-1000";
  // The finished mark belongs to one SID, so a new caller starts with an open move although the
  // database is the same.
  EXPECT_EQ(answer(ops::ImportStatus{}), Reply::data(app_lib::json::Value(false)));
}

TEST_F(DataMoveTest, AVaultItemIsTakenOverOnlyWhenItsKeyIdAndOwnerHoldUp) {
  const fs::path bob = temp / "bob";
  fs::create_directories(bob);
  // The scope knows bob's folder as belonging to another SID, so paths beneath it are closed to
  // this caller, while others in the temp folder stay open.
  service->scope = host::PathScope::for_caller(
      std::vector<host::UserProfile>{{"S-1-22-1-1000", bob.string()}}, service->caller.user_sid, false);
  quarantine_in_app(kItemId, temp / "mine.exe", "mine");
  quarantine_in_app("0a1b2c3d-bbbb", bob / "secret.exe", "bob's");
  auto handed = app_vault->hand_over();
  ASSERT_TRUE(handed);
  auto import = [&](std::string id, std::string key) {
    // The row names "x" as file and path, so it gives no hint of the owner. Bob's item can only be
    // refused from the path kept in the vault.
    QuarantineItem item{std::move(id), "x", "x", "T", "high", "2026-12-01T00:00:00+00:00", 1};
    return *service->send(Request(ops::ImportQuarantine{item, handed->vault_dir, std::move(key)}));
  };

  std::string wrong_hex = handed->key;
  // Changes one character to something that is not a hex digit and leaves the length as it was, so
  // the digits are tested apart from the length.
  wrong_hex[5] = 'g';
  struct Case {
    std::string id;
    std::string key;
    std::string says;
  };
  // Each case breaks one thing: the key is a character short, a character long or not hex, then
  // the id is malformed, and last everything is well formed but the file is bob's.
  const std::vector<Case> cases = {
      {std::string(kItemId), handed->key.substr(1), std::string(vault::kBadKey)},
      {std::string(kItemId), handed->key + "0", std::string(vault::kBadKey)},
      {std::string(kItemId), wrong_hex, std::string(vault::kBadKey)},
      {"0a1b2c3g", handed->key, std::string(vault::kBadItemId)},
      {"0a1b2c3d-bbbb", handed->key, "That file belongs to another user on this computer."},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_of(import(c.id, c.key)), c.says) << c.id;
  // A refused item must not stay behind in the service's vault.
  EXPECT_FALSE(service->vault_store->holds_item("0a1b2c3d-bbbb"));

  EXPECT_EQ(import(std::string(kItemId), handed->key), Reply::done());
  // Held already: done without opening the app's files, whatever the key.
  EXPECT_EQ(import(std::string(kItemId), "not a key"), Reply::done());
  auto items = sq::quarantined_items(*service->database);
  ASSERT_TRUE(items);
  // The import was repeated for the same id, yet the list has one row.
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].id, kItemId);
}

TEST_F(DataMoveTest, AlertsAreRecordedOnlyWhenRecentFromTheShieldAndTheCallersOwn) {
  const fs::path bob = temp / "bob";
  fs::create_directories(bob);
  service->scope = host::PathScope::for_caller(
      std::vector<host::UserProfile>{{"S-1-22-1-1000", bob.string()}}, service->caller.user_sid, false);
  // Times are given in seconds from now, so the cases stay recent or old whenever the test runs.
  const auto at = [](std::int64_t seconds_from_now) {
    return DateTime::from_unix(DateTime::now().seconds + seconds_from_now).to_rfc3339();
  };
  auto alert = [&](std::string id, std::string action, std::string type, std::string when, std::string path) {
    return ThreatLogEntry{std::move(id),   "Ransom.Behaviour", std::move(path), "severe",    std::move(type),
                          std::move(when), std::move(action),  "shield",        std::nullopt};
  };
  struct Case {
    ThreatLogEntry row;
    std::string refusal;  // empty: recorded
  };
  const std::string mine = (temp / "mine.docx").string();
  // Only a1 passes, which shows that the type may differ in letter case but the action may not.
  // Eight days back is too old, two hours ahead is too far in the future, another type is no alert
  // here, and the id "a_6" fails for its underscore. The last row is well formed but names a file
  // of bob's, which has its own refusal.
  const std::vector<Case> cases = {
      {alert("a1", "alerted", "Ransomware", at(-600), mine), ""},
      {alert("a2", "Alerted", "ransomware", at(-600), mine), std::string(host::kNotARecentAlert)},
      {alert("a3", "alerted", "ransomware", at(-8 * 86400), mine), std::string(host::kNotARecentAlert)},
      {alert("a4", "alerted", "ransomware", at(7200), mine), std::string(host::kNotARecentAlert)},
      {alert("a5", "alerted", "trojan", at(-600), mine), std::string(host::kNotARecentAlert)},
      {alert("a_6", "alerted", "ransomware", at(-600), mine), std::string(host::kNotARecentAlert)},
      {alert("a7", "alerted", "ransomware", at(-600), (bob / "x.docx").string()),
       std::string(host::kAnotherUsersFile)},
  };
  for (const Case& c : cases) {
    const Reply reply = *service->send(Request(ops::RecordAlert{c.row}));
    if (c.refusal.empty())
      EXPECT_EQ(reply, Reply::done()) << c.row.id;
    else
      EXPECT_EQ(refusal_of(reply), c.refusal) << c.row.id;
  }
  auto rows = sq::threat_log_query(*service->database, sq::ThreatFilter::All, 100);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].id, "a1");
  // The service does not keep these words as sent: it stores its own source, "app", and turns the
  // severity "severe" into "critical".
  EXPECT_EQ((*rows)[0].source, "app");
  EXPECT_EQ((*rows)[0].severity, "critical");
}

TEST_F(DataMoveTest, ImportedThreatsKeepToTheCallersScopeAndStatisticsNeverWrap) {
  const fs::path bob = temp / "bob";
  fs::create_directories(bob);
  service->scope = host::PathScope::for_caller(
      std::vector<host::UserProfile>{{"S-1-22-1-1000", bob.string()}}, service->caller.user_sid, false);
  const Reply threats = *service->send(Request(ops::ImportThreats{
      {threat_row("b1", (bob / "a.exe").string()), threat_row("m1", (temp / "a.exe").string())}}));
  // The row about bob's file is dropped without a word while the other is stored, so one foreign
  // row does not stop a whole chunk. A single alert about such a file is refused instead.
  EXPECT_EQ(threats, Reply::done());
  auto rows = sq::threat_log_query(*service->database, sq::ThreatFilter::All, 100);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].id, "m1");

  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  (void)service->stats.with([](AppStats& held) { held = AppStats{kMost - 1, 5, 0, 0}; });
  // The held figure is one below the largest, so adding 10 would wrap round to 8; it must stop at
  // the largest value. The others add normally: 5 + 1 is 6, 0 + 2 is 2 and 0 + 3 is 3.
  EXPECT_EQ(*service->send(Request(ops::ImportStats{AppStats{10, 1, 2, 3}})), Reply::done());
  EXPECT_EQ(*service->stats.with([](AppStats& held) { return held; }), (AppStats{kMost, 6, 2, 3}));
  // The store holds signed figures: it keeps the largest it can, never a wrapped one.
  auto stored = sq::app_stats(*service->database);
  ASSERT_TRUE(stored);
  // The largest signed 64-bit number is the least that may come back.
  EXPECT_GE(stored->threats_blocked, std::uint64_t{std::numeric_limits<std::int64_t>::max()});
  EXPECT_EQ(stored->malware_detected, 6u);
}

TEST_F(DataMoveTest, AnAccountsStatisticsAreTakenOnceAndOnlyAsFarAsItsOwnRowsBearThemOut) {
  // The false marks both as ordinary people, while the service's default caller serves as the
  // administrator.
  const Caller b{"S-1-22-1-54322", 4, false, 1};
  const Caller c{"S-1-22-1-54323", 5, false, 2};
  const Caller admin = service->caller;
  // B's app moved two threat-log rows and one scan across before its figures.
  service->caller = b;
  // The order matters: a person's figures are limited by the rows already stored for them, so the
  // rows must come first.
  ASSERT_EQ(*service->send(Request(
                ops::ImportThreats{{threat_row("b1", "/etc/passwd"), threat_row("b2", "/etc/hosts")}})),
            Reply::done());
  ScanHistoryEntry scan{"full", "2024-05-01T00:00:00+00:00", "2024-05-01T01:00:00+00:00", 1, 1, 1, 0, 0, 0,
                        ""};
  ASSERT_EQ(*service->send(Request(ops::ImportScans{{scan}})), Reply::done());
  struct Case {
    const char* what;
    Caller caller;
    AppStats sent;
    AppStats after;  // the machine's figures after the request
  };
  // Person b claims 100 threats but has two rows, and 5 scans but has one, so 2 and 1 are counted,
  // and the 1000 files not at all. Repeating it adds nothing, and person c has no rows to count.
  // The administrator's figures are added whole: 2 + 10 is 12, 1 + 20 is 21, 1 + 30 is 31 and 0 +
  // 40 is 40.
  const Case cases[] = {
      {"a person: held to their rows, without a file count", b, {100, 1, 5, 1000}, {2, 1, 1, 0}},
      {"the same person again", b, {100, 1, 5, 1000}, {2, 1, 1, 0}},
      {"another person, with no rows", c, {7, 7, 7, 7}, {2, 1, 1, 0}},
      {"an administrator: whole", admin, {10, 20, 30, 40}, {12, 21, 31, 40}},
      {"the administrator again", admin, {10, 20, 30, 40}, {12, 21, 31, 40}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    service->caller = k.caller;
    // The reply is the same when figures are cut down or already taken, so only the totals below
    // tell the cases apart.
    EXPECT_EQ(*service->send(Request(ops::ImportStats{k.sent})), Reply::done());
    // The figures in memory and those in the database must agree after each request.
    EXPECT_EQ(*service->stats.with([](AppStats& held) { return held; }), k.after);
    EXPECT_EQ(*sq::app_stats(*service->database), k.after);
  }
}

TEST_F(DataMoveTest, RowsAPersonSendsAreThatPersonsAndOthersDoNotSeeThem) {
  const std::string b_sid = "S-1-22-1-54322";
  const std::string a_sid = "S-1-22-1-54321";
  // Sent without the administrator flag, so the rows are kept as this person's own.
  service->caller = Caller{b_sid, 4, false, 1};
  // A file every account may name: in everyone's scope.
  const std::string everyones = "/etc/passwd";
  ThreatLogEntry alert = threat_row("planted-alert", everyones, "ransomware");
  alert.action = "alerted";
  EXPECT_EQ(*service->send(Request(ops::RecordAlert{alert})), Reply::done());
  EXPECT_EQ(*service->send(Request(ops::ImportThreats{{threat_row("planted-row", everyones)}})),
            Reply::done());
  ScanHistoryEntry scan{"full", "2024-05-01T00:00:00+00:00", "2024-05-01T01:00:00+00:00", 1, 1, 1, 0, 0, 0,
                        ""};
  EXPECT_EQ(*service->send(Request(ops::ImportScans{{scan}})), Reply::done());
  // Sixty-four hex digits, the length of a SHA-256 in text form.
  const std::string sha(64, 'e');
  const Reply exclusions = *service->send(Request(ops::ImportExclusions{
      {app_lib::quarantine::Exclusion{"x1", "file", everyones, sha, "2024-05-01T00:00:00+00:00"}}}));
  // The reply to imported exclusions is the number taken over, not a plain done.
  EXPECT_EQ(exclusions, Reply::data(app_lib::json::Value(std::uint64_t{1})));

  struct Case {
    const char* who;
    std::optional<std::string> viewer;
    std::size_t rows;
  };
  // A viewer's SID limits what is returned, and no viewer means all rows, as for an administrator.
  const Case cases[] = {
      {"the sender", b_sid, 1}, {"another person", a_sid, 0}, {"an administrator", std::nullopt, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    auto rows = sq::threat_log_query(*service->database, sq::ThreatFilter::All, 100, c.viewer);
    ASSERT_TRUE(rows);
    // The sender has two threat rows, the alert and the imported one, hence twice the figure in
    // the table. Only the alert is of type "ransomware", so the count below is not doubled.
    EXPECT_EQ(rows->size(), 2 * c.rows);
    // A missing key would make at throw, so the type has to be listed with a count of 0 even for
    // someone who may see none of the rows.
    EXPECT_EQ(sq::detection_counts(*service->database, c.viewer)->at("ransomware").count,
              static_cast<std::int64_t>(c.rows));
    EXPECT_EQ(sq::scan_history(*service->database, 10, c.viewer)->size(), c.rows);
  }
  auto all = sq::threat_log_query(*service->database, sq::ThreatFilter::All, 100);
  ASSERT_TRUE(all);
  for (const auto& row : *all) EXPECT_EQ(row.owner_sid, b_sid) << row.id;
  // The imported trust is the importer's, not everyone's.
  auto trusts = app_lib::db::exclusions::list_with_owners(*service->database);
  ASSERT_TRUE(trusts);
  ASSERT_EQ(trusts->size(), 1u);
  EXPECT_EQ(trusts->front().owner_sid, b_sid);
}

TEST(DataMoveChunks, RowsGoInChunksOfAtMostTheLimitAndAnOversizedRowIsLeftOut) {
  std::vector<ThreatLogEntry> rows;
  for (int i = 0; i < 600; ++i) rows.push_back(threat_row("r" + std::to_string(i), std::string(200, 'p')));
  // The path alone fills a chunk, so the row with its other fields can never fit into one.
  ThreatLogEntry huge = threat_row("huge", std::string(migration::kChunkBytes, 'h'));
  // Placed after ten ordinary rows, so leaving it out must not lose the rows before or after it.
  rows.insert(rows.begin() + 10, huge);
  const auto chunks = migration::chunk_rows<ThreatLogEntry>(rows);
  ASSERT_GT(chunks.size(), 1u);
  std::size_t count = 0;
  for (const auto& chunk : chunks) {
    std::size_t total = 0;
    for (const auto& row : chunk) {
      EXPECT_NE(row.id, "huge");
      // The extra byte stands for the separator between rows, so the limit is measured on the
      // joined text.
      total += app_lib::codec::to_text(row).size() + 1;
    }
    EXPECT_LE(total, migration::kChunkBytes);
    count += chunk.size();
  }
  // All the ordinary rows arrive, and only the oversized one is missing.
  EXPECT_EQ(count, 600u);
  // No rows give no chunks, not one empty chunk that would be sent for nothing.
  EXPECT_TRUE(migration::chunk_rows<ThreatLogEntry>({}).empty());
}

}  // namespace
}  // namespace data_move_test
