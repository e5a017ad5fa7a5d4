/*
 * Checks open_folder, which takes a kind and an id, finds the path kept for them and opens its
 * folder. The path comes from the items a page last showed or from a lookup for the kind, which
 * may read the database, the service, the start-up entries or the backup index. It is expanded,
 * checked and cut back to the nearest existing folder before the opener program gets it. The tests
 * put a script in the opener's place and read the file it writes. Opener, shown items and lookups
 * are shared by the whole process, so the fixture resets them around its tests.
 */
#include "app/commands/reveal.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands/backup.h"
#include "app/commands/op_link.h"
#include "app/headless_shell.h"
#include "engine/optimizer/startup.h"
#include "engine/vault/vault.h"
#include "platform/desktop/opener.h"
#include "platform/registry/registry.h"
#include "platform/system/paths.h"
#include "store/db/database.h"
#include "store/db/exclusions.h"
#include "store/db/quarantine.h"
#include "store/db/threat_log.h"
#include "support/autostart_tree.h"

namespace app_lib::commands::reveal {
namespace {

namespace fs = std::filesystem;

// A temporary folder with a stand-in opener that notes the path it was given
// in "opened.txt" and ends with the given exit code.
class OpenFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("reveal-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
             std::to_string(std::random_device{}()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "listed");
    std::ofstream(root_ / "listed" / "file.txt") << "x";
    use_opener(0);
    forget_all_shown();
    clear_lookups();
  }
  void TearDown() override {
    // The opener is reset before the folder goes, since the script it points to lies inside.
    platform::opener::set_program(std::nullopt);
    forget_all_shown();
    clear_lookups();
    fs::remove_all(root_);
  }

  void use_opener(int exit_code) {
    const fs::path script = root_ / ("opener-" + std::to_string(exit_code) + ".sh");
    // The script appends the path it gets, and its exit code plays the opener's result. The stream
    // is a temporary that closes at the end of this statement, so the script is complete before it
    // is run.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << (root_ / "opened.txt").string()
                          << "\"\nexit " << exit_code << "\n";
    fs::permissions(script, fs::perms::owner_all);
    platform::opener::set_program(script);
  }

  // What the opener was given, once it has written it.
  std::string opened() {
    // The opener may still be at work when open_folder returns, so the file is polled: 500 tries
    // 20 ms apart, about ten seconds at worst. The first line is returned, which is why tests that
    // open several folders delete opened.txt in between.
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(root_ / "opened.txt");
      std::string line;
      if (std::getline(in, line)) return line;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "(nothing opened)";
  }

  // No app is attached here, which is enough for shown items and for lookups that need no state.
  ipc::Answer open(std::string kind, std::string id) {
    ipc::Invoke call;
    call.command = "open_folder";
    call.body = json::Value{{"kind", kind}, {"id", id}};
    return open_folder(call);
  }

  fs::path root_;
};

TEST_F(OpenFolder, RefusesWhatThePageDidNotList) {
  remember_shown("disk", {{"d1", (root_ / "listed").string()}});
  struct Case {
    std::string kind, id;
    std::string_view expected;
  };
  // The id is judged before the kind: "nonsense" with an empty id is kNotAnItem, with "d1" it is
  // kUnknownKind. An id of 2049 characters is turned away like an empty one. Kinds match by exact
  // case, and "d1" listed under "disk" does not count for "usage".
  const Case cases[] = {
      {"disk", "", kNotAnItem},         {"disk", std::string(2049, 'a'), kNotAnItem},
      {"nonsense", "", kNotAnItem},     {"nonsense", "d1", kUnknownKind},
      {"Disk", "d1", kUnknownKind},     {"disk", "d2", kNoLongerListed},
      {"usage", "d1", kNoLongerListed},
  };
  for (const auto& c : cases) {
    auto answer = open(c.kind, c.id);
    ASSERT_FALSE(answer) << c.kind << " " << c.id.size();
    EXPECT_EQ(answer.error(), c.expected) << c.kind << " " << c.id.size();
  }
  ipc::Invoke no_id;
  no_id.command = "open_folder";
  no_id.body = json::Value{{"kind", "disk"}};
  EXPECT_EQ(open_folder(no_id).error(),
            "invalid args `id` for command `open_folder`: command open_folder missing required key id");
}

TEST_F(OpenFolder, AListedFileOpensItsFolder) {
  remember_shown("large_files", {{"f1", (root_ / "listed" / "file.txt").string()}});
  auto answer = open("large_files", "f1");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(opened(), (root_ / "listed").string());
}

TEST_F(OpenFolder, AGoneFileOpensTheNearestFolderAboveIt) {
  // The lambda reads root_ through the fixture and must not outlive it; TearDown clears the
  // lookups. An empty optional means there is no such item.
  set_lookup("quarantine", [&](ipc::Invoke&, const std::string& id) {
    return std::expected<std::optional<std::string>, std::string>(
        id == "q1" ? std::optional<std::string>((root_ / "listed" / "gone" / "deeper" / "x.exe").string())
                   : std::nullopt);
  });
  auto answer = open("quarantine", "q1");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(opened(), (root_ / "listed").string());
  EXPECT_EQ(open("quarantine", "q2").error(), kNoLongerListed);
}

TEST_F(OpenFolder, PathsAreExpandedAndCheckedBeforeAnythingOpens) {
  ::setenv("CORVANTIS_REVEAL_TEST", root_.c_str(), 1);
  // The unset variable, the network share and the path with ".." are refused for their form. The
  // drive path has an acceptable form, but nothing along it exists, which gives a different error.
  // The expanded one names a missing "none" and so opens "listed" above it.
  remember_shown("watching", {{"expanded", "%CORVANTIS_REVEAL_TEST%/listed/none"},
                              {"unset", "%CORVANTIS_NO_SUCH_VARIABLE%\\x"},
                              {"network", "\\\\server\\share\\x.exe"},
                              {"parent", "C:\\Users\\..\\Windows\\x.exe"},
                              {"drive", "C:\\Users\\gone\\x.exe"}});
  EXPECT_EQ(open("watching", "unset").error(), kNotAFolderHere);
  EXPECT_EQ(open("watching", "network").error(), kNotAFolderHere);
  EXPECT_EQ(open("watching", "parent").error(), kNotAFolderHere);
  // No drive-letter path exists on this host, nor any folder above it.
  EXPECT_EQ(open("watching", "drive").error(), kFolderGone);
  ASSERT_TRUE(open("watching", "expanded"));
  EXPECT_EQ(opened(), (root_ / "listed").string());
  ::unsetenv("CORVANTIS_REVEAL_TEST");
}

TEST_F(OpenFolder, LookupsAnswerTheirOwnErrorsAndMissingOnesSaySo) {
  // The lookup's own error text reaches the caller unchanged and is not turned into
  // kNoLongerListed.
  set_lookup("detection", [](ipc::Invoke&, const std::string&) {
    return std::expected<std::optional<std::string>, std::string>(std::unexpected("Database error: locked"));
  });
  EXPECT_EQ(open("detection", "x").error(), "Database error: locked");
  EXPECT_EQ(open("backup", "x").error(),
            "state not managed for field `backups` on command `open_folder`. You must call `.manage()` before "
            "using this command");
  EXPECT_FALSE(set_lookup("disk", {})) << "listed pages are served from the shown items only";
}

// The kinds kept in the database open the path the program stored under the
// id: the page's id is only a key, and a second id or a kind's other rows
// never lend their path.
TEST_F(OpenFolder, StoredKindsOpenThePathTheDatabaseKeeps) {
  ipc::Invoke call;
  call.command = "open_folder";
  call.app = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<HeadlessShell>());
  // One Invoke is reused, so what is managed on its app later is seen by the later calls.
  auto open_stored = [&](std::string kind, std::string id) {
    call.body = json::Value{{"kind", kind}, {"id", id}};
    return open_folder(call);
  };
  // Asked before the database is managed: missing state is an error of its own, not an item that
  // is no longer listed.
  EXPECT_EQ(open_stored("exclusion", "e1").error(),
            "state not managed for field `db` on command `open_folder`. You must call `.manage()` before "
            "using this command");

  auto opened_store = db::Database::open(root_ / "data");
  ASSERT_TRUE(opened_store) << opened_store.error().display();
  auto& store = **opened_store;
  call.app->manage(*opened_store);
  // The service does not answer: the app's own lists are the pages' lists.
  call.app->manage<settings::ProtectionLink>(std::make_shared<testing::OpLink>());
  call.app->manage(engine::vault::Vault::open_app_vault(root_ / "data"));
  // The first path exists and the second does not, yet both lead to "listed", so one expected
  // folder serves all the rows that open.
  const std::string file = (root_ / "listed" / "file.txt").string();
  const std::string gone = (root_ / "listed" / "gone" / "x.exe").string();
  engine::scanner::ThreatInfo threat{
      "t1", "Test.Eicar", gone, "high", "malware", "2026-12-30T10:00:00+00:00", "malicious"};
  ASSERT_TRUE(db::sqlite::record_threat(store, threat, std::nullopt, "quarantined"));
  // An older detection of the same file, which the findings list no longer
  // shows, and an alert of a monitor: both are rows of the threat log.
  engine::scanner::ThreatInfo older = threat;
  // Same file and name as t1, with another id and an earlier time. It must still open, so the
  // lookup goes by the row's id and not by what the findings list shows.
  older.id = "t0";
  older.detected_at = "2026-12-01T10:00:00+00:00";
  ASSERT_TRUE(db::sqlite::record_threat(store, older, std::nullopt, "reported"));
  engine::scanner::ThreatInfo alert{"a1",        "Odd child process",  file,
                                    "high",      "Suspicious Process", "2026-12-30T11:00:00+00:00",
                                    "suspicious"};
  ASSERT_TRUE(db::sqlite::record_threat(store, alert, std::string("process"), "alerted"));
  ASSERT_TRUE(db::sqlite::add_quarantine_item(
      store, {"q1", "x.exe", gone, "Test.Eicar", "high", "2026-12-30T10:00:01+00:00", 4}));
  auto excluded = db::exclusions::add_file(store, file, std::string(64, 'a'));
  ASSERT_TRUE(excluded) << excluded.error().display();

  struct Case {
    std::string kind, id;
    std::optional<std::string> error;  // none: the folder was opened
  };
  // The last four rows cross the kinds or misspell the key: q1 is no detection, t1 is no
  // quarantine item, time and id without the colon between them match nothing, and an exclusion is
  // found by its id, not by its path.
  const Case cases[] = {
      {"detection", "t1", std::nullopt},
      {"detection", "t0", std::nullopt},
      {"detection", "a1", std::nullopt},
      {"quarantine", "q1", std::nullopt},
      // An item is also found by its key: its quarantine time, a colon and its id.
      {"quarantine", "2026-12-30T10:00:01+00:00:q1", std::nullopt},
      {"exclusion", excluded->id, std::nullopt},
      {"detection", "q1", std::string(kNoLongerListed)},
      {"quarantine", "t1", std::string(kNoLongerListed)},
      {"quarantine", "2026-12-30T10:00:01+00:00q1", std::string(kNoLongerListed)},
      {"exclusion", file, std::string(kNoLongerListed)},
  };
  for (const auto& c : cases) {
    fs::remove(root_ / "opened.txt");
    auto answer = open_stored(c.kind, c.id);
    if (c.error) {
      ASSERT_FALSE(answer) << c.kind << " " << c.id;
      EXPECT_EQ(answer.error(), *c.error) << c.kind << " " << c.id;
    } else {
      ASSERT_TRUE(answer) << c.kind << " " << c.id << ": " << answer.error();
      EXPECT_EQ(opened(), (root_ / "listed").string()) << c.kind;
    }
  }

  ASSERT_TRUE(db::sqlite::mark_quarantine_restored(store, "q1"));
  EXPECT_EQ(open_stored("quarantine", "q1").error(), kNoLongerListed) << "a restored file is not listed";
  // Stopped before TearDown deletes the folder that holds the database.
  call.app->runtime().shutdown();
}

// Beside the running service the pages list the service's items: each opens
// its folder, and the app's own detections are still found.
TEST_F(OpenFolder, TheServicesItemsOpenWhileItAnswers) {
  ipc::Invoke call;
  call.command = "open_folder";
  call.app = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<HeadlessShell>());
  auto opened_store = db::Database::open(root_ / "data");
  ASSERT_TRUE(opened_store) << opened_store.error().display();
  call.app->manage(*opened_store);
  call.app->manage(engine::vault::Vault::open_app_vault(root_ / "data"));
  auto link = std::make_shared<testing::OpLink>();
  link->up = true;
  call.app->manage<settings::ProtectionLink>(link);

  const std::string gone = (root_ / "listed" / "gone" / "x.exe").string();
  const std::string file = (root_ / "listed" / "file.txt").string();
  link->data["quarantine_list"] = codec::to_value(std::vector<quarantine::QuarantineItem>{
      {"sq1", "x.exe", gone, "Test.Eicar", "high", "2026-12-30T10:00:01+00:00", 4}});
  db::ThreatLogEntry detected;
  detected.id = "sd1";
  detected.path = gone;
  detected.name = "Test.Eicar";
  detected.detected_at = "2026-12-30T10:00:00+00:00";
  link->data["detections"] = codec::to_value(std::vector<db::ThreatLogEntry>{detected});
  link->data["exclusions"] = codec::to_value(std::vector<quarantine::Exclusion>{
      {"se1", "file", file, std::string(64, 'a'), "2026-12-30T10:00:02+00:00"}});
  // Stored in the app's database alone, so t1 must be found although the service's answer does not
  // hold it.
  engine::scanner::ThreatInfo own{
      "t1", "Test.Eicar", file, "high", "malware", "2026-12-29T10:00:00+00:00", "malicious"};
  ASSERT_TRUE(db::sqlite::record_threat(**opened_store, own, std::nullopt, "reported"));

  struct Case {
    std::string kind, id;
    bool opens;
  };
  const Case cases[] = {{"quarantine", "sq1", true}, {"detection", "sd1", true},  {"exclusion", "se1", true},
                        {"detection", "t1", true},   {"quarantine", "q9", false}, {"exclusion", "e9", false}};
  for (const auto& c : cases) {
    fs::remove(root_ / "opened.txt");
    call.body = json::Value{{"kind", c.kind}, {"id", c.id}};
    auto answer = open_folder(call);
    if (c.opens) {
      ASSERT_TRUE(answer) << c.kind << " " << c.id << ": " << answer.error();
      EXPECT_EQ(opened(), (root_ / "listed").string()) << c.kind;
    } else {
      ASSERT_FALSE(answer) << c.kind << " " << c.id;
      EXPECT_EQ(answer.error(), kNoLongerListed) << c.kind << " " << c.id;
    }
  }
  // The same se1 opened a moment ago. A refusal by the service is passed on as it is; read as an
  // empty list, it would claim that the item is gone.
  link->refusals["exclusions"] = "The protection service did not answer: gone";
  call.body = json::Value{{"kind", "exclusion"}, {"id", "se1"}};
  EXPECT_EQ(open_folder(call).error(), "The protection service did not answer: gone");
  call.app->runtime().shutdown();
}

// Start-up entries are listed afresh and found by "{scope}:{name}"; backups
// by the original path of a file the app's backup index holds.
TEST_F(OpenFolder, StartUpEntriesAndBackupsOpenWhatIsListedNow) {
  test_support::AutostartTree tree;
  // The platform folders are set for the whole process, so they are saved here and put back at the
  // end.
  const auto saved = platform::folders();
  auto folders = saved;
  folders.root = root_ / "platform";
  folders.user_root.clear();
  platform::set_folders(folders);
  platform::registry::Registry::use_for_this_process(std::nullopt);
  const std::string file = (root_ / "listed" / "file.txt").string();
  // The command quotes the path and adds an argument, so the folder must come from the quoted
  // program alone.
  tree.write("home/ann/.config/autostart/thing.desktop",
             test_support::AutostartTree::entry("Thing", "\"" + file + "\" --quiet"));

  ipc::Invoke call;
  call.command = "open_folder";
  call.app = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<HeadlessShell>());
  auto store = engine::backup::BackupManager::open(root_ / "backups");
  ASSERT_TRUE(store) << store.error();
  ASSERT_TRUE(store->back_up_file(file));
  call.app->manage(std::make_shared<backup::SharedBackupManager>(std::move(*store)));

  struct Case {
    std::string kind, id;
    bool opens;
  };
  // Scope and name must both match: the entry sits in the person's own autostart folder, so
  // "autostart_all:thing" fails, as does the bare name. The name follows thing.desktop, not the
  // "Thing" written inside it. other.txt was not backed up, so its path is unknown although it
  // lies in the same folder.
  const Case cases[] = {
      {"startup", "autostart:thing", true},
      {"startup", "autostart_all:thing", false},
      {"startup", "thing", false},
      {"backup", file, true},
      {"backup", (root_ / "listed" / "other.txt").string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.id);
    fs::remove(root_ / "opened.txt");
    call.body = json::Value{{"kind", c.kind}, {"id", c.id}};
    auto answer = open_folder(call);
    if (c.opens) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(opened(), (root_ / "listed").string());
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), kNoLongerListed);
    }
  }
  // Deleting the file is enough, with no call to refresh: the entries are read again for the
  // request.
  std::filesystem::remove(tree.person_autostart() / "thing.desktop");
  call.body = json::Value{{"kind", "startup"}, {"id", "autostart:thing"}};
  EXPECT_EQ(open_folder(call).error(), kNoLongerListed) << "a removed entry is no longer listed";

  call.app->runtime().shutdown();
  platform::registry::Registry::use_for_this_process(std::nullopt);
  platform::set_folders(saved);
}

TEST_F(OpenFolder, TheOpenersFailures) {
  remember_shown(
      "disk", {{"folder", (root_ / "listed").string()}, {"file", (root_ / "listed" / "file.txt").string()}});
  // The script exits with 3, and that number appears in the message. An opener that cannot be
  // started has no exit code, so the text further down goes without one.
  use_opener(3);
  EXPECT_EQ(open("disk", "folder").error(), "Explorer did not open the folder (error 3).");
  platform::opener::set_program(root_ / "no-such-opener");
  EXPECT_EQ(open("disk", "folder").error(), "Explorer did not open the folder.");
  auto file = open("disk", "file");
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().starts_with("Explorer did not open: ")) << file.error();
}

TEST(RevealTexts, ParentsAndVariables) {
  struct Parent {
    const char* path;
    std::optional<std::string> parent;
  };
  // Windows paths are split correctly on a host without drives. A final slash is dropped first
  // (c:/a/b/ gives c:/a), an entry at the top keeps the root's slash (C:\a gives C:\), and a root
  // has no parent.
  for (const auto& [path, parent] :
       {Parent{"C:\\a\\b.txt", "C:\\a"}, Parent{"C:\\a", "C:\\"}, Parent{"C:\\", {}},
        Parent{"c:/a/b/", "c:/a"}, Parent{"/home/me/x", "/home/me"}, Parent{"/home", "/"}, Parent{"/", {}}}) {
    EXPECT_EQ(parent_text(path), parent) << path;
  }
  ::setenv("CORVANTIS_REVEAL_NAME", "me", 1);
  // A name that is not set stays as written, percent signs included, and so do a lone "%" and an
  // empty pair.
  EXPECT_EQ(expand_env_vars("C:\\Users\\%CORVANTIS_REVEAL_NAME%\\%NOPE_NOT_SET%\\100%"),
            "C:\\Users\\me\\%NOPE_NOT_SET%\\100%");
  EXPECT_EQ(expand_env_vars("%%"), "%%");
  ::unsetenv("CORVANTIS_REVEAL_NAME");
}

TEST(RevealTexts, ListingsReplaceTheirWholePage) {
  // No fixture clears the shown items here, so the test does it itself before and after.
  forget_all_shown();
  remember_shown("firewall", {{"a", "/x/a"}, {"b", "/x/b"}});
  remember_shown("disk", {{"a", "/y/a"}});
  struct Item {
    std::string id, path;
  };
  const std::vector<Item> rules{{"b", "/z/b"}};
  // The new page holds b alone, so a is forgotten and b gets its new path. Items shown under other
  // kinds keep theirs.
  remember_listed(
      "firewall", rules, [](const Item& i) { return i.id; }, [](const Item& i) { return i.path; });
  EXPECT_EQ(find_item_path("firewall", "a"), std::nullopt);
  EXPECT_EQ(find_item_path("firewall", "b"), "/z/b");
  EXPECT_EQ(find_item_path("disk", "a"), "/y/a");
  EXPECT_EQ(find_item_path("disk", "b"), std::nullopt) << "listed only under another kind";
  forget_all_shown();
}

}  // namespace
}  // namespace app_lib::commands::reveal
