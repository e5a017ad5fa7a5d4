// The small list and path helpers that other subsystems call: row filters and
// look-ups, listening sockets and process names, the port-text reader, the
// self-update notice, the BitLocker thread body, the installer's path and the
// watcher verdict words.
#include "app/lists.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/headless_shell.h"
#include "base/runtime.h"
#include "engine/scanner/scoped_env.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"

namespace app_lib::lists {
namespace {

using engine::scanner::testing::ScopedEnv;

// Only the id and the path differ between rows; the other fields are fixed, so the checks below
// tell rows apart by those two. Both strings are taken by value and moved into the entry.
db::ThreatLogEntry row(std::string id, std::string path) {
  return {std::move(id), "n",         std::move(path), "low", "t", "2025-03-01T08:00:00+00:00",
          "reported",    std::nullopt};
}

TEST(SharedLists, ThreatLogRowsAndFindings) {
  // The set starts with one path, so row 3 is dropped although no earlier row in the list has its
  // path.
  TextSet seen{"C:\\seen.exe"};
  // Row 1 is kept and its path goes into the set, so rows 2 and 5 drop out as repeats. Row 6
  // differs from row 4 only in the case of the drive letter and stays.
  auto kept = drop_matching_rows({row("1", "C:\\a.exe"), row("2", "C:\\a.exe"), row("3", "C:\\seen.exe"),
                                  row("4", "C:\\b.exe"), row("5", "C:\\a.exe"), row("6", "c:\\b.exe")},
                                 seen);
  std::vector<std::string> ids;
  for (const auto& r : kept) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "4", "6"}));  // paths compare exactly
  // The set is changed by the call: it now also holds the paths of the kept rows, so a later call
  // with the same set would treat them as already seen.
  EXPECT_TRUE(seen.contains("C:\\a.exe"));
  EXPECT_TRUE(seen.contains("C:\\b.exe"));

  std::vector<db::Finding> findings{{row("1", "a"), "needs_action"}, {row("2", "b"), "quarantined"}};
  // The second argument caps the number of results. With two findings, 1 gives the first, 10 gives
  // both, and 0 gives none rather than meaning no limit.
  auto words = findings_with_state_words(findings, 1);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].first.id, "1");
  EXPECT_EQ(words[0].second, "needs_action");
  EXPECT_EQ(findings_with_state_words(findings, 10).size(), 2u);
  EXPECT_TRUE(findings_with_state_words(findings, 0).empty());

  const std::vector<db::ThreatLogEntry> rows{row("1", "a"), row("2", "b"), row("3", "c")};
  // The set names the ids to leave out, whatever the function's name suggests. An empty set leaves
  // out nothing, and an id that no row has, such as "9" below, is ignored.
  EXPECT_EQ(collect_matching_rows(rows, {}).size(), 3u);
  auto rest = collect_matching_rows(rows, {"2", "9"});
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].id, "1");
  EXPECT_EQ(rest[1].id, "3");
}

TEST(SharedLists, LookUpsInBackupsExclusionsAndQuarantine) {
  using engine::backup::BackupEntry;
  // The first and third rows share both their paths and differ in version, so a look-up has to
  // show whether it gives the first match or all of them.
  const std::vector<BackupEntry> backups{{"C:\\a.txt", "B\\1", "a.txt", 1, "t1", 1},
                                         {"C:\\b.txt", "B\\2", "b.txt", 2, "t2", 1},
                                         {"C:\\a.txt", "B\\1", "a.txt", 3, "t3", 2}};
  // Gives all rows whose second field is this text, in input order, so the row with version 2
  // comes second.
  auto same = collect_backup_rows(backups, "B\\1");
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[1].version, 2u);
  // The path is compared exactly, so a small b finds nothing even though Windows itself would
  // treat both spellings as one path.
  EXPECT_TRUE(collect_backup_rows(backups, "b\\1").empty());
  // This look-up goes by the first field and stops at the first match: version 1 comes back
  // although version 2 is in the list.
  EXPECT_EQ(find_backup_entry(backups, "C:\\a.txt")->version, 1u);
  // A value from the second field is no match here, so the two look-ups can't be swapped for each
  // other.
  EXPECT_EQ(find_backup_entry(backups, "B\\2"), std::nullopt);

  const std::vector<quarantine::Exclusion> exclusions{{"x1", "file", "C:\\f", "abc", "t"},
                                                      {"x2", "folder", "D:\\T", std::nullopt, "t"}};
  EXPECT_EQ(find_exclusion_by_id(exclusions, "x2")->path, "D:\\T");
  EXPECT_EQ(find_exclusion_by_id(exclusions, "X2"), std::nullopt);

  // Two items share the id q2 and differ in their date, which is the case that makes a look-up by
  // id alone ambiguous.
  const std::vector<quarantine::QuarantineItem> items{
      {"q1", "a.exe", "C:\\a.exe", "T", "high", "2025-03-01T08:00:00+00:00", 1},
      {"q2", "b.exe", "C:\\b.exe", "T", "high", "2025-03-02T08:00:00+00:00", 2},
      {"q2", "c.exe", "C:\\c.exe", "T", "high", "2025-03-03T08:00:00+00:00", 3}};
  EXPECT_EQ(find_quarantine_item(items, "q2")->file_name, "b.exe");  // the first one
  EXPECT_EQ(find_quarantine_item(items, "q3"), std::nullopt);
  EXPECT_EQ(find_quarantine_item_by_key(items, "q2"), std::nullopt);  // the id alone is no key
  // The key is the date, a colon and the id. It reaches the second of the two q2 items, which the
  // look-up by id can't do.
  EXPECT_EQ(find_quarantine_item_by_key(items, "2025-03-03T08:00:00+00:00:q2")->file_name, "c.exe");
  // The whole key has to match: without the colon, or with one more character after the id,
  // nothing is found.
  EXPECT_EQ(find_quarantine_item_by_key(items, "2025-03-03T08:00:00+00:00q2"), std::nullopt);
  EXPECT_EQ(find_quarantine_item_by_key(items, "2025-03-03T08:00:00+00:00:q22"), std::nullopt);

  using engine::watching::LeftoverReport;
  // Only the ids are filled in, as the filter is checked on nothing else. It gives all reports
  // outside the set, not just the next one.
  std::vector<LeftoverReport> leftovers(3);
  leftovers[0].id = "l1";
  leftovers[1].id = "l2";
  leftovers[2].id = "l3";
  EXPECT_EQ(next_leftover_not_in_set(leftovers, {}).size(), 3u);
  auto left = next_leftover_not_in_set(leftovers, {"l1", "l3"});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "l2");
}

// A connection entry as the connection table gives it: ports as numbers.
struct Entry {
  // The connection helpers accept this type, which is local to the test, so they are templates
  // that work on its members. Renaming a member here can stop them from compiling.
  std::string protocol;
  std::string local_address;
  std::uint16_t local_port = 0;
  std::string remote_address;
  std::uint16_t remote_port = 0;
  std::string state;
  std::uint32_t pid = 0;
};

TEST(SharedLists, OpenListenersAndProcessNames) {
  // Most rows that are left out break one condition each: UDP, an established connection, an
  // address of the local network, a state in another case, and a protocol that is just the start
  // of TCP.
  const std::vector<Entry> entries{
      {"TCP", "0.0.0.0", 135, "0.0.0.0", 0, "LISTENING", 0},
      {"UDP", "0.0.0.0", 53, "*", 0, "LISTENING", 4},
      {"TCP", "[::]", 445, "[::]", 0, "LISTENING", 4},
      {"TCPv6", "[::1]", 8080, "[::]", 0, "LISTENING", 1234},
      {"TCP", "127.0.0.1", 5000, "127.0.0.1", 50000, "ESTABLISHED", 1234},
      {"TCP", "192.168.1.4", 22, "0.0.0.0", 0, "LISTENING", 99},
      {"TCP", "LocalHost", 9000, "", 0, "LISTENING", 99},
      {"TCP", "127.0.0.1", 9001, "", 0, "Listening", 99},
      {"TC", "0.0.0.0", 1, "", 0, "LISTENING", 99},
  };
  std::vector<std::uint16_t> ports;
  for (const auto& e : next_open_listener(entries)) ports.push_back(e.local_port);
  // Port 9000 shows that the host name is matched in any case, while port 9001 is missing because
  // the state is not. A pid of 0 doesn't keep port 135 out.
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{135, 445, 8080, 9000}));

  // The all-zero and loopback addresses count in their long forms too, with or without brackets.
  // For 127 the test is on the text with its dot: "127." passes and "127" does not. Empty brackets
  // are treated like an empty address.
  const std::pair<const char*, bool> addresses[] = {
      {"0:0:0:0:0:0:0:0", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"127.", true},
      {"127", false},
      {"::2", false},
      {"", false},
      {"[]", false},
      {"10.0.0.1", false},
  };
  for (const auto& [address, open] : addresses) EXPECT_EQ(is_open_listen_address(address), open) << address;

  // The map has names for pids 0 and 4 to show that they are passed over: those two pids get fixed
  // names. Pid 1234 is missing from it, so its row falls back to the number.
  const std::map<std::uint32_t, std::string> names{{99, "sshd.exe"}, {0, "not used"}, {4, "not used"}};
  auto named = connection_rows_with_process_names(entries, names);
  // Nothing is filtered here, so a row has the same index as its entry and the checks below can go
  // by position.
  ASSERT_EQ(named.size(), entries.size());
  EXPECT_EQ(named[0].process_name, "System Idle Process");
  EXPECT_EQ(named[1].process_name, "System");
  EXPECT_EQ(named[3].process_name, "PID 1234");
  EXPECT_EQ(named[5].process_name, "sshd.exe");
  // Ports turn from numbers into text in these rows, while the pid stays a number.
  EXPECT_EQ(named[4].local_port, "5000");
  EXPECT_EQ(named[4].remote_port, "50000");
  EXPECT_EQ(named[3].local_address, "[::1]");
  EXPECT_EQ(named[3].protocol, "TCPv6");
  EXPECT_EQ(named[4].state, "ESTABLISHED");
  EXPECT_EQ(named[3].pid, 1234u);
}

TEST(SharedLists, PortNumbers) {
  // Used for text that isn't made of plain digits. The refused text is put in quotes in front of
  // it.
  const std::string kNotANumber =
      " is not a port. Use a number from 1 to 65535, a range such as 1000-2000, or several separated by "
      "commas.";
  // Used for text that is all digits but outside 1 to 65535. The digits are repeated as typed and
  // without quotes, so "000" isn't shortened to 0.
  const std::string kOutOfRange = " is not a port: ports go from 1 to 65535.";
  // Leading zeros are allowed, signs, spaces and full-width digits are not. 4294967296 is 2 to the
  // power of 32 and would wrap to 0 in 32 bits, and the last number doesn't fit in 64 bits either.
  // Both must be told as out of range, not accepted or called no number.
  const std::pair<const char*, std::expected<std::uint16_t, std::string>> cases[] = {
      {"80", 80},
      {"00080", 80},
      {"1", 1},
      {"65535", 65535},
      {"", std::unexpected("\"\"" + kNotANumber)},
      {"+80", std::unexpected("\"+80\"" + kNotANumber)},
      {"8 0", std::unexpected("\"8 0\"" + kNotANumber)},
      {"-1", std::unexpected("\"-1\"" + kNotANumber)},
      {"８０", std::unexpected("\"８０\"" + kNotANumber)},
      {"0", std::unexpected("0" + kOutOfRange)},
      {"000", std::unexpected("000" + kOutOfRange)},
      {"65536", std::unexpected("65536" + kOutOfRange)},
      {"4294967296", std::unexpected("4294967296" + kOutOfRange)},
      {"99999999999999999999999", std::unexpected("99999999999999999999999" + kOutOfRange)},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_port_number(text), want) << text;
}

TEST(SharedLists, InstallerPathAndVerdictWords) {
  {
    // Without the variable the path falls back to C:\Windows. Each setting has its own block, so
    // it ends before the next one begins.
    ScopedEnv root("SystemRoot", std::nullopt);
    EXPECT_EQ(msiexec_path(), "C:\\Windows\\System32\\msiexec.exe");
  }
  {
    // A root that already ends in a backslash must not give two of them in the path.
    ScopedEnv root("SystemRoot", "D:\\Win\\");
    EXPECT_EQ(msiexec_path(), "D:\\Win\\System32\\msiexec.exe");
  }
  {
    ScopedEnv root("SystemRoot", "E:\\Windows");
    EXPECT_EQ(msiexec_path(), "E:\\Windows\\System32\\msiexec.exe");
  }

  using engine::watching::WatcherVerdict;
  EXPECT_EQ(watcher_verdict_word(WatcherVerdict::NotSafe), "NotSafe");
  EXPECT_EQ(watcher_verdict_word(WatcherVerdict::Check), "Check");
  EXPECT_EQ(watcher_verdict_word(WatcherVerdict::Safe), "Safe");
}

TEST(SharedLists, BitLockerThreadSendsOneAnswer) {
  std::string asked;
  std::promise<std::optional<std::int32_t>> sender;
  // The future has to be taken before the promise is moved into the call, since a promise that was
  // moved from has no state left to give one.
  auto receiver = sender.get_future();
  // The body is called directly, not on a new thread, so it has finished when the call returns and
  // the captured variable can be read without locking.
  bitlocker_read_thread("C:", std::move(sender),
                        [&](const std::string& drive) -> std::optional<std::int32_t> {
                          asked = drive;
                          return 1;
                        });
  EXPECT_EQ(asked, "C:");
  EXPECT_EQ(receiver.get(), 1);

  std::promise<std::optional<std::int32_t>> failed;
  auto none = failed.get_future();
  bitlocker_read_thread("D:", std::move(failed),
                        [](const std::string&) { return std::optional<std::int32_t>(); });
  // An empty optional is still sent as an answer. If the body sent nothing, get() would throw for
  // a broken promise instead.
  EXPECT_EQ(none.get(), std::nullopt);

  // A check that stopped waiting: the answer is dropped, nothing fails.
  std::promise<std::optional<std::int32_t>> abandoned;
  { auto gone = abandoned.get_future(); }
  bitlocker_read_thread("E:", std::move(abandoned),
                        [](const std::string&) { return std::optional<std::int32_t>(2); });
  // An empty channel is ignored too.
  bitlocker_read_thread("F:", std::promise<std::optional<std::int32_t>>(), {});
}

TEST(SharedLists, SelfUpdateNoticeUnlessTurnedOff) {
  // Declared first and so destroyed last, after the pointers to the database that is opened inside
  // it.
  test_support::TempFolder folder;
  auto shell = std::make_shared<HeadlessShell>();
  auto app = std::make_shared<App>(std::make_shared<Runtime>(1, 1), shell);

  // Before the database is there the notice is shown.
  notify_self_update(*app, "0.5.0");
  ASSERT_EQ(shell->toasts().size(), 1u);
  EXPECT_NE(shell->toasts()[0].xml.find("Updating Corvantis"), std::string::npos);
  EXPECT_NE(
      shell->toasts()[0].xml.find("Installing version 0.5.0 by itself. Protection pauses for a few seconds."),
      std::string::npos)
      << shell->toasts()[0].xml;

  auto database = db::Database::open(folder.path());
  ASSERT_TRUE(database) << database.error().carried();
  std::shared_ptr<db::Database> shared = *database;
  // From here on the app has a database, so the notice now depends on the stored setting.
  app->manage(shared);
  ASSERT_TRUE(db::sqlite::set_setting(*shared, "notify_updates", "false"));
  notify_self_update(*app, "0.5.1");
  // The count stays at 1, which means that the second notice was held back.
  EXPECT_EQ(shell->toasts().size(), 1u);

  // Only the exact text "false" was seen to turn the notice off; with a capital F it is shown
  // again.
  ASSERT_TRUE(db::sqlite::set_setting(*shared, "notify_updates", "False"));
  notify_self_update(*app, "0.5.2");
  EXPECT_EQ(shell->toasts().size(), 2u);
  app->runtime().shutdown();
}

// The latest listing of each kind is what an id is looked up in.
TEST(SharedLists, ListedItemPathsOfTheLatestListingOfTheirKind) {
  Guarded<ListedItems> registry;
  replace_listed_items("large_files", {{"a", "/data/a.iso"}, {"b", "/data/b.iso"}}, registry);
  replace_listed_items("duplicate_files", {{"c", "/data/c.jpg"}}, registry);
  EXPECT_EQ(find_item_path("large_files", "a", registry), "/data/a.iso");
  EXPECT_EQ(find_item_path("duplicate_files", "a", registry), std::nullopt);  // listed under another kind
  EXPECT_EQ(find_item_path("watching", "a", registry), std::nullopt);
  // Replaces the whole map of this kind and leaves the other kinds alone, so a is gone and c can
  // still be found.
  replace_listed_items("large_files", {{"d", "/data/d.iso"}}, registry);
  EXPECT_EQ(find_item_path("large_files", "a", registry), std::nullopt);  // only the replaced map held it
  EXPECT_EQ(find_item_path("large_files", "d", registry), "/data/d.iso");
  EXPECT_EQ(find_item_path("duplicate_files", "c", registry), "/data/c.jpg");

  try {
    (void)registry.with([](ListedItems&) { throw std::runtime_error("failed inside"); });
  } catch (const std::runtime_error&) {
  }
  // An exception that leaves with() makes the registry unusable. Look-ups then find nothing, even
  // for d, which was there a moment ago, and replacing does nothing instead of throwing.
  EXPECT_EQ(find_item_path("large_files", "d", registry), std::nullopt);
  replace_listed_items("large_files", {{"e", "/data/e.iso"}}, registry);  // does nothing

  // The process's own registry serves callers that name none.
  replace_listed_items("firewall", {{"rule-1", "C:\\Tools\\tool.exe"}});
  // This registry is a separate one, so the failure above doesn't affect it.
  EXPECT_EQ(find_item_path("firewall", "rule-1"), "C:\\Tools\\tool.exe");
}

TEST(SharedLists, FolderListingGivesEachEntryThenNone) {
  test_support::TempFolder folder;
  folder.write("one.txt", "1");
  // The listing doesn't go into subfolders, so two.txt must not turn up among the names.
  folder.write("sub/two.txt", "2");
  std::filesystem::directory_iterator listing(folder.path());
  // A set, because the order in which a folder's entries are listed is not specified.
  std::set<std::string> names;
  while (auto entry = read_dir_next_ok(listing)) names.insert(entry->path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"one.txt", "sub"}));
  // Asking again at the end gives none once more and doesn't move the iterator past its end.
  EXPECT_EQ(read_dir_next_ok(listing), std::nullopt);
}

}  // namespace
}  // namespace app_lib::lists
