// Quarantine at the person's request and its refusals, automatic quarantine in
// either vault, restore and delete with their edge cases, the routing of the
// quarantine commands while the protection service is up, a restore whose
// folder became a link into another user's folder, and the detection history:
// the marks of each row, with the service link down and up.
#include "app/commands/quarantine.h"
#include "engine/scanner/findings_marks.h"

#include <gtest/gtest.h>

#include "platform/fs/user_access.h"
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/commands.h"
#include "app/commands/op_link.h"
#include "app/headless_shell.h"
#include "engine/hasher.h"
#include "engine/scanner/scoped_env.h"
#include "engine/state.h"
#include "engine/vault/vault.h"
#include "platform/system/paths.h"
#include "store/db/db_test_support.h"
#include "store/db/exclusions.h"
#include "store/db/quarantine.h"
#include "store/db/reviewed.h"
#include "store/db/scan_history.h"
#include "store/db/stats.h"
#include "store/db/threat_log.h"
#include "store/seal/seal.h"
#include "support/as_user.h"

namespace app_lib::commands::quarantine {
namespace {

namespace fs = std::filesystem;
using db::DetectionHistoryEntry;
using db::ThreatLogEntry;
using db::testing::LogCapture;
using db::testing::open_or_fail;
using db::testing::TempFolder;
using engine::scanner::ScanState;
using engine::scanner::testing::ScopedEnv;
using engine::vault::Vault;

void write_file(const fs::path& file, std::string_view bytes) {
  // Creates missing parent folders, so a test can name a deep path without preparing it first.
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads as an empty string, so comparing with text that is not
  // empty also proves that the file exists.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives the command bodies an app with a real database, a real vault and a fake service link, all
// in a temporary folder. The tests call the bodies directly and then compare the file on disk, the
// vault, the threat log and the scan state, which have to agree after each step.
class QuarantineCommands : public ::testing::Test {
 protected:
  // An emulated Windows folder inside the temporary one, so tests can place system files without
  // touching real ones. temp_ is declared first because this value is built from it.
  QuarantineCommands() : system_root_("SystemRoot", (temp_.path() / "Windows").string()) {}

  void SetUp() override {
    // Platform folders are process-wide; the old ones are kept so that TearDown can put them back.
    saved_ = platform::folders();
    auto f = saved_;
    f.user_config = temp_.path() / "config";
    f.data = temp_.path() / "machine";
    platform::set_folders(f);
    database_ = open_or_fail(temp_.path() / "data");
    ASSERT_TRUE(database_);
    // The vault lives in the same data folder as the database.
    vault_ = Vault::open_app_vault(temp_.path() / "data");
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<HeadlessShell>());
    // The bodies get nothing but the app in their Invoke, so whatever they use has to be handed to
    // it here.
    app_->manage(database_);
    app_->manage(vault_);
    app_->manage(state_);
    // Registered under its base type, which is how the commands look it up, while the fixture
    // keeps the OpLink to set answers and read what was sent.
    app_->manage<settings::ProtectionLink>(link_);
  }
  void TearDown() override {
    // Runs before the real folders return, so that the runtime's tasks do not get to see them.
    app_->runtime().shutdown();
    platform::set_folders(saved_);
  }

  ipc::Answer call(ipc::Answer (*body)(ipc::Invoke&), std::string command, json::Value args) {
    // Calls the body directly, without the command table or the shell; the name is only carried
    // along in the Invoke.
    ipc::Invoke invoke{std::move(command), std::move(args), app_};
    return body(invoke);
  }
  fs::path file(const std::string& name, std::string_view bytes) {
    const auto path = temp_.path() / "files" / name;
    write_file(path, bytes);
    return path;
  }
  // A reported finding of the last quick scan, with the hash its file had.
  ThreatInfo report(const std::string& id, const fs::path& path, std::string_view scanned_bytes) {
    // A finding is recorded in two places: the scan state, which a request is checked against, and
    // the threat log, whose action the tests read back. scanned_bytes need not match the file on
    // disk, which is how a test makes a file that changed after its scan.
    ThreatInfo t{id, "Trojan.Test", path.string(), "high", "Trojan", db::stored_time_now(), "suspicious"};
    (void)state_->scan->with([&](ScanState& s) {
      s.scan_type = "quick";
      s.threats.push_back(t);
      // The hash kept with the id is what the file is compared with when the person asks for
      // quarantine.
      s.reviewable_ids[id] = engine::hasher::sha256_hex(scanned_bytes);
    });
    EXPECT_TRUE(db::sqlite::record_threat(*database_, t, std::string("scan:quick"), "reported"));
    return t;
  }
  std::string action_of(const std::string& id) {
    // Looks at no more than 100 rows, far more than a test here records, and gives "none" when the
    // id has no row.
    auto rows = db::sqlite::threat_log_query(*database_, db::sqlite::ThreatFilter::All, 100);
    for (const auto& r : *rows)
      if (r.id == id) return r.action;
    return "none";
  }

  TempFolder temp_;
  ScopedEnv system_root_;
  platform::Folders saved_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<Vault> vault_;
  std::shared_ptr<App> app_;
  std::shared_ptr<state::AppState> state_ = state::AppState::make();
  std::shared_ptr<testing::OpLink> link_ = std::make_shared<testing::OpLink>();
};

TEST_F(QuarantineCommands, AReportedFindingIsQuarantinedOnceAndCounted) {
  const auto path = file("tool.exe", "flagged bytes");
  report("f1", path, "flagged bytes");
  auto item = call(quarantine_reported_threat, "quarantine_reported_threat", {{"threatId", "f1"}});
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->at("file_name"), "tool.exe");
  // "flagged bytes" is 13 bytes long.
  EXPECT_EQ(item->at("size"), 13);
  EXPECT_TRUE(item->at("quarantined_at").get<std::string>().ends_with("+00:00"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(vault_->holds_item("f1"));
  EXPECT_EQ(action_of("f1"), "quarantined");
  auto rows = db::sqlite::threat_log_query(*database_, db::sqlite::ThreatFilter::All, 10);
  // The action changed to quarantined, but the row keeps the source it was recorded with.
  EXPECT_EQ(rows->front().source, "scan:quick");
  auto s = *state_->scan->with([](ScanState& x) { return x; });
  // The id has moved from the reviewable set to the quarantined one, which is why the second
  // request below is answered as out of date.
  EXPECT_FALSE(s.reviewable_ids.contains("f1"));
  EXPECT_TRUE(s.quarantined_ids.contains("f1"));
  EXPECT_EQ(db::sqlite::app_stats(*database_)->threats_blocked, 1u);
  EXPECT_EQ(call(quarantine_reported_threat, "quarantine_reported_threat", {{"threatId", "f1"}}).error(),
            "This result is no longer current. Run the scan again to act on this file.");
  // The link is not up in this test, so the app does all the work without asking the service.
  EXPECT_TRUE(link_->sent.empty());
}

TEST_F(QuarantineCommands, RefusalsLeaveTheFileAndWriteNothing) {
  // A folder outside reached through a link into the Windows folder.
  write_file(temp_.path() / "Windows" / "System32" / "core.dll", "system");
  fs::create_directory_symlink(temp_.path() / "Windows" / "System32", temp_.path() / "files-sys");
  const auto real = file("real.exe", "real");
  fs::create_directories(temp_.path() / "files" / "folder.exe");
  fs::create_symlink(real, temp_.path() / "files" / "link.exe");

  struct Case {
    std::string id;
    fs::path path;
    std::string scanned;
    std::string_view answer;
  };
  // Each row holds the finding, its path, the bytes the scan read and the refusal to expect.
  // notepad.exe was never created, yet it is refused as a system file, so the place is judged
  // before existence. The path of w2 lies outside the Windows folder and leads into it only
  // through the link files-sys. c1 holds "real" on disk while its hash belongs to other bytes.
  const std::vector<Case> cases = {
      {"w1", temp_.path() / "Windows" / "notepad.exe", "x", commands::scan::kSystemFile},
      {"w2", temp_.path() / "files-sys" / "core.dll", "system", commands::scan::kSystemFile},
      {"d1", temp_.path() / "files" / "folder.exe", "x", kOnlyOrdinaryFile},
      {"l1", temp_.path() / "files" / "link.exe", "real", kOnlyOrdinaryFile},
      {"g1", temp_.path() / "files" / "gone.exe", "x", kNoLongerThere},
      {"c1", real, "what the scan read", engine::vault::kChangedHere},
  };
  for (const auto& c : cases) {
    report(c.id, c.path, c.scanned);
    EXPECT_EQ(call(quarantine_reported_threat, "quarantine_reported_threat", {{"threatId", c.id}}).error(),
              c.answer)
        << c.id;
    // After a refusal the log row and the vault must both be as they were; a row that said
    // "quarantined" with no copy behind it would mislead the person.
    EXPECT_EQ(action_of(c.id), "reported") << c.id;
    EXPECT_FALSE(vault_->holds_item(c.id)) << c.id;
  }
  // real.exe is the target of the link case and the file of the changed case, so its content is
  // checked once all cases have run.
  EXPECT_EQ(read_file(real), "real");
  EXPECT_TRUE(fs::is_symlink(temp_.path() / "files" / "link.exe"));
  EXPECT_TRUE(db::sqlite::quarantined_items(*database_)->empty());
  EXPECT_EQ(call(quarantine_reported_threat, "quarantine_reported_threat", {{"threatId", "unknown"}}).error(),
            "This result is no longer current. Run the scan again to act on this file.");
}

// Without an emulated Windows folder the system's own trees are the system
// files: a finding there is refused before the file is looked at (the names
// are not there, so a missing guard would answer "no longer there").
TEST_F(QuarantineCommands, FilesOfTheSystemsOwnTreesAreNeverQuarantined) {
  // Takes away the SystemRoot set by the fixture for the length of this test.
  engine::scanner::testing::ScopedEnv no_windows("SystemRoot", std::nullopt);
  int n = 0;
  for (const char* path : {"/usr/lib/corvantis-no-such/a.exe", "/boot/corvantis-no-such.exe",
                           "/lib/corvantis-no-such.so"}) {
    // Gives s1, s2 and s3, so each path has its own finding and its own log row.
    const std::string id = "s" + std::to_string(++n);
    report(id, path, "x");
    EXPECT_EQ(call(quarantine_reported_threat, "quarantine_reported_threat", {{"threatId", id}}).error(),
              commands::scan::kSystemFile)
        << path;
    EXPECT_EQ(action_of(id), "reported") << path;
  }
  // As the scan keeps such a finding: listed, never reviewable. The answer
  // says why, not that the result is out of date.
  const ThreatInfo kept{"k1",        "Cloud.Known", "/usr/lib/corvantis-no-such/b.so",
                        "high",      "Cloud",       db::stored_time_now(),
                        "suspicious"};
  (void)state_->scan->with([&](ScanState& s) { s.threats.push_back(kept); });
  EXPECT_EQ(call(quarantine_reported_threat, "quarantine_reported_threat", {{"threatId", "k1"}}).error(),
            commands::scan::kSystemFile);
}

TEST_F(QuarantineCommands, AutomaticQuarantineInEitherVault) {
  // Created before the first call, because the counts below rely on the lines logged from here on.
  LogCapture log("app_lib::commands::quarantine");
  const auto path = file("fresh.exe", "fresh bytes");
  ThreatInfo t{"a1",      "Malware.Known",       path.string(), "critical",
               "Malware", db::stored_time_now(), "malicious"};
  // The app's vault takes the file as it is, whatever the hash says.
  EXPECT_TRUE(quarantine_finding(t, std::string(64, '0'), *database_, vault_.get(), "scan:full"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(db::sqlite::quarantined_items(*database_)->size(), 1u);
  // Nothing was recorded for a1 beforehand: quarantine_finding itself wrote the log row as well as
  // the quarantine item.
  EXPECT_EQ(action_of("a1"), "quarantined");

  // The service's vault refuses a finding that was never hashed.
  auto service = Vault::load_or_create_key(
      temp_.path() / "service", [](auto d) { return seal::protect(seal::Scope::Machine, d, {}); },
      [](auto d) { return seal::unprotect(seal::Scope::Machine, d, {}); });
  // This vault seals its key for the machine scope through the two callbacks. Unlike the app's
  // vault, it compares the hash before it takes a file, as the next calls show.
  ASSERT_TRUE(service);
  const auto other = file("other.exe", "other bytes");
  ThreatInfo u{"a2",      "Malware.Known",       other.string(), "critical",
               "Malware", db::stored_time_now(), "malicious"};
  // The same finding is tried three times: without a hash, with a wrong one and with the right
  // one.
  EXPECT_FALSE(quarantine_finding(u, std::nullopt, *database_, service->get(), "realtime"));
  EXPECT_EQ(log.count_starting("Failed to quarantine " + other.string() + ": " + other.string() +
                               " was never hashed, so it is not known which bytes were flagged"),
            1u);
  EXPECT_FALSE(
      quarantine_finding(u, engine::hasher::sha256_hex("changed"), *database_, service->get(), "realtime"));
  EXPECT_EQ(log.count_starting("Failed to quarantine " + other.string() + ": " + other.string() +
                               " has changed since it was scanned; left in place"),
            1u);
  // Succeeds only because both refusals left the file where it was, with its bytes unchanged.
  EXPECT_TRUE(quarantine_finding(u, engine::hasher::sha256_hex("other bytes"), *database_, service->get(),
                                 "realtime"));
  // A missing vault is a refusal with a log line, not a crash, so callers may pass null.
  EXPECT_FALSE(quarantine_finding(u, std::nullopt, *database_, nullptr, "realtime"));
  EXPECT_EQ(log.count_starting("No quarantine vault; "), 1u);
}

TEST_F(QuarantineCommands, RestoreAndDeleteFollowTheTableOfEvents) {
  LogCapture log("app_lib::commands::quarantine");
  const auto path = file("doc.exe", "restore me");
  report("r1", path, "restore me");
  ASSERT_TRUE(call(quarantine_reported_threat, "quarantine_reported_threat", {{"threatId", "r1"}}));
  fs::remove_all(path.parent_path());  // the folder went too: it is made again

  // The row is already gone: the file still comes back and is trusted.
  ASSERT_TRUE(db::sqlite::delete_quarantine_item(*database_, "r1"));
  EXPECT_TRUE(call(restore_quarantine_item, "restore_quarantine_item", {{"itemId", "r1"}})->is_null());
  EXPECT_EQ(read_file(path), "restore me");
  EXPECT_TRUE(vault_->recently_restored(path));
  // The missing row is only logged; the restore works from the vault copy, which knows the
  // original path.
  EXPECT_EQ(log.count_starting("Quarantine item not found: r1"), 1u);
  EXPECT_EQ(action_of("r1"), "restored");
  auto trusted = db::exclusions::list(*database_);
  ASSERT_EQ(trusted->size(), 1u);
  // The exclusion is tied to the hash of the restored bytes and not to the path alone.
  EXPECT_EQ(trusted->front().sha256, engine::hasher::sha256_hex("restore me"));

  // A restore puts a link at the original name aside instead of writing through it.
  const auto elsewhere = file("elsewhere.txt", "untouched");
  // Stores bytes straight into the vault under an original path where no file exists, and adds no
  // quarantine row.
  ASSERT_TRUE(vault_->store_encrypted(temp_.path() / "files" / "linked.exe",
                                      engine::vault::Bytes{'n', 'e', 'w'}, "r2"));
  // The name is taken by a link after the item was stored. Writing through it would overwrite
  // elsewhere.txt with the restored bytes.
  fs::create_symlink(elsewhere, temp_.path() / "files" / "linked.exe");
  ThreatInfo t{"r2",        "X", (temp_.path() / "files" / "linked.exe").string(),
               "low",       "X", db::stored_time_now(),
               "suspicious"};
  ASSERT_TRUE(db::sqlite::record_threat(*database_, t, std::nullopt, "reported"));
  ASSERT_TRUE(restore_here("r2", *database_, *vault_));
  EXPECT_EQ(read_file(elsewhere), "untouched");
  EXPECT_EQ(read_file(temp_.path() / "files" / "linked.exe"), "new");
  EXPECT_FALSE(fs::is_symlink(temp_.path() / "files" / "linked.exe"));
  EXPECT_EQ(action_of("r2"), "reported") << "only a quarantined row becomes restored";

  // The service's restore writes through its writer for the asker.
  ASSERT_TRUE(vault_->store_encrypted("/home/bob/x.exe", engine::vault::Bytes{'b'}, "r3"));
  // Notes each call of the writer, the refused one included, so the test can see who was asked to
  // write what.
  std::vector<std::string> written;
  const Writer writer = [&](std::uint32_t session, const std::string& account, const fs::path& p,
                            std::span<const std::uint8_t> bytes,
                            const platform::user_access::FileOrigin& origin) -> std::expected<void, std::string> {
    // The order is session, account, path, byte count and mode in octal; a missing mode would
    // print as 0.
    written.push_back(fmt::format("{} {} {} {} {:o}", session, account, p.string(), bytes.size(),
                                  origin.mode.value_or(0)));
    if (account == "S-1-5-21-denied") return std::unexpected(std::string("Access is denied."));
    return {};
  };
  // The writer here looks only at the mode: 0640 printed in octal reads 640.
  const platform::user_access::FileOrigin kept{std::nullopt, 100, 0640, 5};
  // The refused try comes first on purpose: the second restore of r3 can succeed only if the first
  // kept the item.
  EXPECT_EQ(restore("r3", *database_, *vault_, writer, {2, "S-1-5-21-denied"}, kept).error(), "Access is denied.");
  EXPECT_TRUE(vault_->holds_item("r3")) << "a failed write changes nothing";
  EXPECT_TRUE(restore("r3", *database_, *vault_, writer, {2, "S-1-5-21-bob"}, kept));
  // back is the second call, since the refused one was noted too. The 1 is the size of the single
  // stored byte.
  EXPECT_EQ(written.back(), "2 S-1-5-21-bob /home/bob/x.exe 1 640");
  EXPECT_FALSE(vault_->holds_item("r3"));

  // Delete: the row goes whether or not the vault held a copy.
  ASSERT_TRUE(db::sqlite::add_quarantine_item(*database_, {"q9", "q.exe", "/q.exe", "T", "low", "t", 1}));
  EXPECT_TRUE(call(delete_quarantine_item, "delete_quarantine_item", {{"itemId", "q9"}})->is_null());
  EXPECT_TRUE(db::sqlite::quarantined_items(*database_)->empty());
  // Deleting once more finds neither row nor copy and still counts as done, so a repeated click
  // gives no error.
  EXPECT_TRUE(call(delete_quarantine_item, "delete_quarantine_item", {{"itemId", "q9"}})->is_null());
  // One line and not two: the first delete found its row and logged nothing.
  EXPECT_EQ(log.count_starting("Quarantine item not found: q9"), 1u);
  // Restore is stricter than delete: without a copy there is nothing to give back, so it has to
  // fail.
  EXPECT_EQ(call(restore_quarantine_item, "restore_quarantine_item", {{"itemId", "q9"}}).error(),
            kCopyMissing);
  // For a restore, an id that is no valid item name gets the same answer as a missing copy; the
  // loop below shows that delete names the reason.
  EXPECT_EQ(call(restore_quarantine_item, "restore_quarantine_item", {{"itemId", "../x"}}).error(),
            kCopyMissing);
  // An id no item could have is refused with the reason, not answered as done.
  for (const char* id : {"../x", "/etc/passwd", "a/b", ""}) {
    EXPECT_EQ(call(delete_quarantine_item, "delete_quarantine_item", {{"itemId", id}}).error(),
              engine::vault::kBadItemId)
        << id;
  }
}

TEST_F(QuarantineCommands, WithTheServiceUpTheCommandsAskItFirst) {
  link_->up = true;
  // Only the id and the time differ between the items, so the order in the list can come from
  // nothing else.
  auto item = [](std::string id, std::string at) {
    return QuarantineItem{std::move(id), "f.exe", "/f.exe", "T", "high", std::move(at), 1};
  };
  // The canned answers of the service are keyed by the operation asked for.
  link_->data["quarantine_list"] = codec::to_value(std::vector<QuarantineItem>{
      item("s1", "2025-01-02T00:00:00+00:00"), item("both", "2025-01-01T00:00:00+00:00")});
  link_->data["reported_quarantine"] = codec::to_value(item("t1", "2025-01-03T00:00:00+00:00"));
  // The app's own store: an item the service also has, one only here, and a
  // row whose copy is gone.
  for (const auto& [id, at] :
       {std::pair{"both", "2025-01-01T00:00:00+00:00"}, std::pair{"mine", "2025-01-01T00:00:00+00:00"},
        std::pair{"stale", "2025-01-05T00:00:00+00:00"}}) {
    ASSERT_TRUE(db::sqlite::add_quarantine_item(*database_, item(id, at)));
    // "stale" gets a row but no vault copy, so the two stores of the app disagree about it.
    if (std::string_view(id) != "stale") {
      ASSERT_TRUE(vault_->store_encrypted(temp_.path() / "back" / id, engine::vault::Bytes{'x'}, id));
    }
  }

  std::vector<std::string> ids;
  const auto listed = call(get_quarantine_items, "get_quarantine_items", json::Value::object());
  ASSERT_TRUE(listed) << listed.error();
  for (const auto& i : *listed) ids.push_back(i.at("id"));
  // "stale" has the newest time and would come first if rows without a copy were listed. "both" is
  // listed once although each side has it, and at equal times the service's items come before the
  // app's own.
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "both", "mine"})) << "equal times keep the merged order";

  // The app's scan state has no t1, so this answer can come only from the service.
  EXPECT_EQ(call(quarantine_reported_threat, "quarantine_reported_threat", {{"threatId", "t1"}})->at("id"),
            "t1");
  // An item in both is restored by the service; the app's copy then goes.
  EXPECT_TRUE(call(restore_quarantine_item, "restore_quarantine_item", {{"itemId", "both"}})->is_null());
  // Left in place, the app's copy would stay as an item that had already been restored.
  EXPECT_FALSE(vault_->holds_item("both"));
  // An item only the app holds is restored by the app.
  EXPECT_TRUE(call(restore_quarantine_item, "restore_quarantine_item", {{"itemId", "mine"}})->is_null());
  EXPECT_EQ(read_file(temp_.path() / "back" / "mine"), "x");
  // Neither: the service's own answer.
  link_->refusals["quarantine_restore"] = "That quarantine item is not known.";
  // "nobody" is in neither store, and the request still goes to the service, so the person sees
  // its reason and not the app's own.
  EXPECT_EQ(call(restore_quarantine_item, "restore_quarantine_item", {{"itemId", "nobody"}}).error(),
            "That quarantine item is not known.");
  // Delete asks the service first; its refusal leaves the app's store alone.
  link_->refusals["quarantine_delete"] = "The protection service did not answer: gone";
  EXPECT_EQ(call(delete_quarantine_item, "delete_quarantine_item", {{"itemId", "stale"}}).error(),
            "The protection service did not answer: gone");
  // The one row left is "stale": the rows of "both" and "mine" went when those items were
  // restored.
  EXPECT_EQ(db::sqlite::quarantined_items(*database_)->size(), 1u);
  link_->refusals.erase("quarantine_delete");
  EXPECT_TRUE(call(delete_quarantine_item, "delete_quarantine_item", {{"itemId", "stale"}})->is_null());
  EXPECT_TRUE(db::sqlite::quarantined_items(*database_)->empty());

  // The first entry is the listing, the second the request for t1. A restore reads the service's
  // list first: "both" is there, so a restore follows; "mine" is not and the app holds it, so the
  // list is the only call; "nobody" is held by neither and the service is asked. The two deletes
  // are the refused one and the one that worked.
  EXPECT_EQ(link_->ops(),
            (std::vector<std::string>{"quarantine_list", "reported_quarantine", "quarantine_list",
                                      "quarantine_restore", "quarantine_list", "quarantine_list",
                                      "quarantine_restore", "quarantine_delete", "quarantine_delete"}));
  EXPECT_EQ(link_->sent[1], (json::Value{{"op", "reported_quarantine"}, {"threat_id", "t1"}}));
  // The service gets the plain item id, under a key other than the threat_id used above.
  EXPECT_EQ(link_->sent[3], (json::Value{{"op", "quarantine_restore"}, {"id", "both"}}));
}

// The person runs the app; the original folder has since become a link into
// a folder of another account: the restore fails under the person's rights
// and the item stays. No fixture: the check runs in a forked child, and a
// fork taken while the fixture's database and runtime threads run can stop
// the child in an allocator lock that one of them held.
TEST(QuarantineAsPerson, ARestoreThroughALinkIntoAnotherUsersFolderFails) {
  TempFolder temp_;
  const uid_t person = test_support::kPersonUid;
  const auto home = temp_.path() / "person";
  const auto other = temp_.path() / "root-only";
  fs::create_directories(home);
  fs::create_directories(other);
  // Only the owner may enter this folder, so the person must be stopped at its door when the link
  // leads there.
  fs::permissions(other, fs::perms::owner_all);
  // Giving a folder to another user takes root's rights; without them the rest would prove
  // nothing, so the test ends here.
  ASSERT_EQ(::chown(home.c_str(), person, person), 0);
  // Others may pass through the temporary folder but not list it, which is just enough for the
  // person to reach home.
  fs::permissions(temp_.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  // A failed gtest check in a forked child does not reach the parent, so the body answers with one
  // bool, and a set-up step that fails returns false as well.
  const bool failed_safely = test_support::passes_as(person, [&] {
    auto f = platform::folders();
    // Changes the folders of the child process only, so nothing has to be put back.
    f.user_config = home / "config";
    platform::set_folders(f);
    auto database = db::Database::open(home / "data");
    if (!database) return false;
    auto vault = Vault::open_app_vault(home / "data");
    const auto original = home / "docs" / "file.exe";
    // Stored while docs does not exist yet; the vault keeps the path as a name to write to later.
    if (!vault->store_encrypted(original, engine::vault::Bytes{'m'}, "u1")) return false;
    std::error_code ec;
    // docs now leads into the closed folder, so the stored path points at a place the person may
    // not write to.
    fs::create_directory_symlink(other, home / "docs", ec);
    if (ec) return false;
    auto restored = restore_here("u1", **database, *vault);
    // The prefix alone would also fit a full disk or a missing folder; the system's own text shows
    // that the rights stopped the write. The item must still be in the vault, as it is the only
    // copy.
    return !restored && restored.error().starts_with("Failed to write restored file: ") &&
           restored.error().find("Permission denied") != std::string::npos && vault->holds_item("u1");
  });
  EXPECT_TRUE(failed_safely);
  // Checked in the parent, which made the closed folder and can look inside it.
  EXPECT_FALSE(fs::exists(other / "file.exe"));
}

// Gives a time before now as RFC 3339 text with whole seconds: at(now, 3600) is an hour ago.
std::string at(const DateTime& now, std::int64_t seconds_ago) {
  return DateTime{now.seconds - seconds_ago, 0}.to_rfc3339();
}

// The defaults describe a known threat found as malware, so a test spells out the name or type
// only where the marks depend on it. Severity is always "high" and the source is left empty.
ThreatLogEntry row(std::string id, std::string path, std::string detected_at, std::string action,
                   std::string name = "Trojan.Test", std::string type = "malware") {
  return {std::move(id),   std::move(name),        std::move(path),   "high",
          std::move(type), std::move(detected_at), std::move(action), std::nullopt};
}

// Needs only a database and the service link in the app; no vault is registered, as reading the
// history does not take one.
class DetectionHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = open_or_fail(temp_.path() / "data");
    ASSERT_TRUE(database_);
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<testing::QuietShell>());
    app_->manage(database_);
    app_->manage<settings::ProtectionLink>(link_);
    present_ = (temp_.path() / "present.exe").string();
    // Written during SetUp, so its time of change is about now. The cases that set a detection an
    // hour back depend on that. gone_ is only a name and no file is made for it.
    std::ofstream(present_) << "x";
    gone_ = (temp_.path() / "gone.exe").string();
  }
  void TearDown() override { app_->runtime().shutdown(); }
  // Runs the command body directly; the default is an empty object, which leaves the limit to the
  // command.
  ipc::Answer history(json::Value args = json::Value::object()) {
    ipc::Invoke call{"get_detection_history", std::move(args), app_};
    return get_detection_history(call);
  }
  void record(const ThreatLogEntry& r) {
    engine::scanner::ThreatInfo info{r.id, r.name, r.path, r.severity, r.threat_type, r.detected_at, "x"};
    ASSERT_TRUE(db::sqlite::record_threat(*database_, info, r.source, r.action));
  }

  TempFolder temp_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<App> app_;
  std::shared_ptr<testing::OpLink> link_ = std::make_shared<testing::OpLink>();
  std::string present_, gone_;
  // Taken once for each test, so all offsets count from the same moment.
  const DateTime now_ = DateTime::now();
};

TEST_F(DetectionHistory, QuarantineIsNotClaimedWithoutAVault) {
  const engine::scanner::ThreatInfo finding{"f1",      "Trojan.Test", present_,   "high",
                                            "malware", at(now_, 0),   "malicious"};
  engine::vault::Vault* no_vault = nullptr;
  // The null vault stands for one that could not be opened. The finding must then fail with a
  // reason and leave the file, the items and the log alone.
  auto done = quarantine_finding(finding, std::nullopt, *database_, no_vault, "scan:quick");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "No quarantine vault; " + present_ + " left in place");
  EXPECT_TRUE(fs::exists(present_));
  EXPECT_TRUE(db::sqlite::quarantined_items(*database_).value().empty());
  EXPECT_FALSE(db::sqlite::threat_log_entry(*database_, "f1").value()) << "no row says it was quarantined";
}

TEST_F(DetectionHistory, FileStillThere) {
  const fs::path folder = temp_.path() / "folder";
  fs::create_directory(folder);
  // The link leads to a file that does not exist, so only the link itself can be found.
  fs::create_symlink(gone_, temp_.path() / "link");
  struct Case {
    fs::path path;
    std::string detected_at;
    bool there;
  };
  // A plain file written clearly later than the detection is taken for another file under the same
  // name, so present_ does not match a detection an hour old. now_ is set before SetUp writes the
  // file, so the first case also needs a little slack. A time that cannot be read rules nothing
  // out. A folder and a link count as there whatever their age, even a link without a target.
  const Case cases[] = {
      {present_, at(now_, 0), true},
      {present_, at(now_, 3600), false},  // written an hour after it was found
      {present_, "not a time", true},
      {gone_, at(now_, 0), false},
      {folder, at(now_, 3600), true},
      {temp_.path() / "link", at(now_, 3600), true},
  };
  for (const auto& c : cases) EXPECT_EQ(file_still_there(c.path, c.detected_at, now_), c.there) << c.path;
  // A file written in the future (a wrong clock) is still the file found.
  EXPECT_TRUE(file_still_there(present_, at(now_, 3600), DateTime{now_.seconds - 7200, 0}));
}

TEST_F(DetectionHistory, TheMarksOfEachRow) {
  // Four characters longer than the entry in waiting below, so the row matches only if its id is
  // cut to 56 before the lookup.
  const std::string long_id(60, 'w');
  // The first three rows share one path on purpose, to show which of them gets the mark. 30 *
  // 86'400 seconds is 30 days, old enough for an alert to lose its mark unless it waits for the
  // console.
  const std::vector<ThreatLogEntry> rows = {
      row("alert-first", gone_, at(now_, 60), "alerted", "Odd child", "Suspicious Process"),
      row("check", gone_, at(now_, 120), "reported"),
      row("older", gone_, at(now_, 180), "reported"),
      row("present", present_, at(now_, 0), "reported"),
      row("mild", temp_.path().string() + "/mild.exe", at(now_, 300), "reported", "Heuristic.Packed"),
      row("reviewed", temp_.path().string() + "/r.exe", at(now_, 360), "reported"),
      row("quarantined", temp_.path().string() + "/q.exe", at(now_, 420), "quarantined"),
      row(long_id, "C:\\x.exe", at(now_, 30 * 86'400), "alerted", "Encrypting", "ransomware"),
      row("old-alert", "C:\\y.exe", at(now_, 30 * 86'400), "alerted", "Odd child", "suspicious process"),
  };
  const db::sqlite::IdSet reviewed = {"reviewed"};
  const db::sqlite::IdSet waiting = {long_id.substr(0, 56)};
  // nullopt means that no full scan has finished yet, so no scan settles a finding.
  const auto entries = collect_review_rows(rows, reviewed, waiting, std::nullopt, now_);
  ASSERT_EQ(entries.size(), rows.size());
  // still_there has three values: nullopt is for rows where the file is not looked at, here the
  // alerts and the quarantined row.
  struct Marks {
    std::optional<bool> still_there;
    std::optional<std::string> review;
    bool reviewed, in_console;
  };
  // In the order of rows. "older" gets no mark because a newer report of the same file has it.
  // "present" gets none while its file is still there, and "reviewed" none because the person has
  // dealt with it.
  const Marks expected[] = {
      {std::nullopt, "alert", false, false},
      {false, "check", false, false},  // the first row of its file: an alert before it does not count
      {false, std::nullopt, false, false},
      {true, std::nullopt, false, false},
      {false, std::nullopt, false, false},  // not a known threat
      {false, std::nullopt, true, false},
      {std::nullopt, std::nullopt, false, false},
      {std::nullopt, "alert", false, true},  // waits for the console, whatever its age
      {std::nullopt, std::nullopt, false, false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    // An entry is the log row with marks added; the cast compares the row part alone and shows
    // that it was passed on unchanged.
    EXPECT_EQ(static_cast<const ThreatLogEntry&>(entries[i]), rows[i]);
    EXPECT_EQ(entries[i].still_there, expected[i].still_there);
    EXPECT_EQ(entries[i].review, expected[i].review);
    EXPECT_EQ(entries[i].reviewed, expected[i].reviewed);
    EXPECT_EQ(entries[i].in_console, expected[i].in_console);
  }
  // A full scan after the detection settles "check".
  const auto after_scan = collect_review_rows(rows, reviewed, waiting, now_, now_);
  // "check" was found two minutes before now_, and the scan is given as now_, so it came after the
  // detection.
  EXPECT_EQ(after_scan[1].review, std::nullopt);
}

TEST_F(DetectionHistory, FromTheAppsOwnLog) {
  // 510 quarantined rows, r0 the newest.
  db::testing::exec_on_file(
      database_->file(),
      "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 509) "
      "INSERT INTO threat_log (id, name, path, severity, threat_type, detected_at, source, action_taken) "
      "SELECT 'r' || x, 'Trojan.Test', 'C:\\q.exe', 'high', 'malware', "
      "printf('2026-06-01T00:%02d:%02d+00:00', (600 - x) / 60, (600 - x) % 60), NULL, 'quarantined' FROM n;");
  // The rows above are inserted in one statement, which is much quicker than 510 separate calls.
  const std::string waiting_id = "console-alert";
  record(row(waiting_id, gone_, at(now_, 400 * 86'400), "alerted", "Odd child", "Suspicious Process"));
  const std::vector<std::string> waiting = {waiting_id};
  // An alert listed here has to stay in the history however old it is, because the console still
  // has to act on it.
  ASSERT_TRUE(db::sqlite::add_console_waiting(*database_, waiting));
  ASSERT_TRUE(db::sqlite::add_reviewed_detection(*database_, "r0"));

  auto all = history();
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 101u) << "100 rows, and the alert waiting for the console after them";
  // r0 has 600 seconds and reads 00:10:00, r509 has 91 and reads 00:01:31, so a higher number
  // means an older row.
  EXPECT_EQ(all->at(0).at("id"), "r0");
  EXPECT_EQ(all->at(0).at("reviewed"), true);
  EXPECT_EQ(all->at(100).at("id"), waiting_id);
  EXPECT_EQ(all->at(100).at("in_console"), true);
  EXPECT_EQ(all->at(100).at("review"), "alert");
  // Asking for 1000 yields 500 rows and the waiting alert: the limit is capped at 500, which is
  // why the test inserts 510.
  EXPECT_EQ(history({{"limit", 1000}})->size(), 501u);
  // With a limit of 0 only the waiting alert is left, so it is added outside the limit.
  EXPECT_EQ(history({{"limit", 0}})->size(), 1u);
  EXPECT_TRUE(link_->sent.empty());
}

TEST_F(DetectionHistory, WithTheServiceUp) {
  link_->up = true;
  record(row("app-only", present_, at(now_, 200), "quarantined"));
  // The app and the service disagree about this row: here it is quarantined and its file exists,
  // there it is reported and the file is gone.
  record(row("both", present_, at(now_, 100), "quarantined"));
  // The service lists svc but does not have it as reviewed, which is the gap the command should
  // close.
  ASSERT_TRUE(db::sqlite::add_reviewed_detection(*database_, "svc"));
  ASSERT_TRUE(db::sqlite::add_reviewed_detection(*database_, "app-only"));
  const std::vector<ThreatLogEntry> service_rows = {
      row("both", gone_, at(now_, 100), "reported"),
      row("svc", gone_, at(now_, 300), "reported"),
      row("svc-alert", gone_, at(now_, 30 * 86'400), "alerted", "Odd child", "ransomware"),
  };
  link_->data["detections"] = codec::to_value(service_rows);
  link_->data["reviews"] = json::Value{{"reviewed", {"svc-alert"}}, {"waiting_in_console", {"svc-alert"}}};

  auto all = history({{"limit", 3}});
  ASSERT_TRUE(all) << all.error();
  // Merging leaves four different rows. The limit of 3 drops svc-alert, the oldest, although it
  // waits for the console.
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(all->at(0).at("id"), "both");
  EXPECT_EQ(all->at(0).at("action"), "reported") << "a row of both is the service's";
  EXPECT_EQ(all->at(1).at("id"), "app-only");
  EXPECT_EQ(all->at(2).at("id"), "svc");
  // The mark comes from the app's own review, as the service's answer names only svc-alert.
  EXPECT_EQ(all->at(2).at("reviewed"), true);
  // The app's review of a row the service lists but has not reviewed is sent again.
  ASSERT_EQ(link_->sent.back().at("op"), "mark_reviewed");
  EXPECT_EQ(link_->sent.back().at("id"), "svc");
  // There is one mark_reviewed and not two: app-only is reviewed here as well, but the service
  // does not list it, so there is nothing to tell.
  EXPECT_EQ(link_->ops(),
            (std::vector<std::string>{"scan_history", "reviews", "detections", "mark_reviewed"}));

  // Without the service's reviews nothing is sent again and nothing is in the console.
  link_->data.erase("reviews");
  link_->refusals["reviews"] = "The protection service did not answer: gone";
  link_->data["detections"] = codec::to_value(std::vector<ThreatLogEntry>{service_rows[2]});
  // Emptied so that the list of operations below covers the second call alone.
  link_->sent.clear();
  all = history();
  ASSERT_TRUE(all) << all.error();
  EXPECT_FALSE(all->at(0).contains("in_console"));
  EXPECT_FALSE(all->at(0).contains("review")) << "an old alert that waits for no console";
  EXPECT_EQ(link_->ops(), (std::vector<std::string>{"scan_history", "reviews", "detections"}));

  // Without its detections there is no history.
  link_->refusals["detections"] = "The protection service did not answer: gone";
  // Missing reviews only cost the marks, and the call above still worked. Missing detections fail
  // the whole command, so that a partial list does not pass for the full history.
  EXPECT_EQ(history().error(), "The protection service did not answer: gone");
}

TEST(DetectionHistoryParts, MergeAndLastFullScan) {
  const std::vector<ThreatLogEntry> service = {row("s1", "a", "2026-01-02", "reported"),
                                               row("same", "b", "2026-01-01", "reported")};
  const std::vector<ThreatLogEntry> app = {row("a1", "c", "2026-01-03", "reported"),
                                           row("same", "d", "2026-01-01", "quarantined"),
                                           row("a2", "e", "2026-01-01", "reported")};
  std::vector<std::string> ids;
  for (const auto& r : merged_detections(service, app, 10)) ids.push_back(r.id);
  // Newest first. "same" is on both sides and appears once, and at its time the service's row
  // comes before the app's a2.
  EXPECT_EQ(ids, (std::vector<std::string>{"a1", "s1", "same", "a2"}));
  // The limit applies to the merged list, not to each side.
  EXPECT_EQ(merged_detections(service, app, 2).size(), 2u);

  // The last full scan is when the newest full scan that ran to its end
  // started: what was found after that start is not vouched for by it.
  auto scan = [](std::string type, std::string started, std::string completed, std::string status) {
    engine::scanner::ScanHistoryEntry entry;
    entry.scan_type = std::move(type);
    entry.started_at = std::move(started);
    entry.completed_at = std::move(completed);
    entry.status = std::move(status);
    return entry;
  };
  // The first entry is the one to be found. The quick scan is newer but does not count as full,
  // and the four entries after it are newer still but have no usable start and end or did not
  // complete.
  const std::vector<engine::scanner::ScanHistoryEntry> history = {
      scan("full", "2026-01-01T09:00:00+00:00", "2026-01-01T10:00:00+00:00", "completed"),
      scan("full", "2025-12-01T09:00:00+00:00", "2025-12-01T10:00:00+00:00", ""),
      scan("quick", "2026-02-01T09:00:00+00:00", "2026-02-01T10:00:00+00:00", "completed"),
      // Still running, stopped part way, or with times that do not read.
      scan("full", "2026-03-01T09:00:00+00:00", "", "checking"),
      scan("full", "2026-03-02T09:00:00+00:00", "2026-03-02T09:10:00+00:00", "stopped"),
      scan("full", "2026-03-03T09:00:00+00:00", "not a time", "completed"),
      scan("full", "not a time", "2026-03-04T10:00:00+00:00", "completed"),
  };
  // The start at 09:00 is expected, not the end at 10:00: a file that turned up at 09:30 may have
  // been missed by that scan.
  EXPECT_EQ(db::sqlite::last_full_scan_of(history), DateTime::parse_rfc3339("2026-01-01T09:00:00+00:00"));
  // An empty history gives nullopt, the same value collect_review_rows takes for "no full scan".
  EXPECT_EQ(db::sqlite::last_full_scan_of({}), std::nullopt);
}

TEST(DetectionHistoryParts, TheCommandIsRouted) {
  // The history tests above call the body directly and would still pass if the command were
  // missing from the table.
  EXPECT_NE(build_command_table().find("get_detection_history"), nullptr);
}

}  // namespace
}  // namespace app_lib::commands::quarantine
