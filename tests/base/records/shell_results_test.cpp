/*
 * Pins the JSON that result records for updates, device health, passwords, clean-up and backups
 * are written as, then reads some of them back. Most records here are built in memory and compared
 * with a literal text, so key names, key order and null handling are all part of the check. Floats
 * are tested through both the direct text writer and the json::Value route, which must agree. The
 * reading tests cover objects, arrays, a round trip through indented text and the errors for bad
 * input.
 */
#include "base/records/shell_results.h"

#include <limits>

#include <gtest/gtest.h>

namespace app_lib {
namespace {

// One row of the writer table. `text` is a std::string, so comparing it with the literal in
// `expected` compares characters and not pointers; `what` labels a failure.
struct Written {
  const char* what;
  std::string text;
  const char* expected;
};

TEST(ShellResults, WrittenTexts) {
  // Fields left unset here show the defaults in the expected text: phase "idle", service_updates
  // false, and null for the empty optional fields.
  updates::UpdateStatus nothing_found;
  nothing_found.current_version = "0.4.18";
  nothing_found.auto_check = true;

  updates::UpdateStatus downloading;
  downloading.phase = updates::UpdatePhase::Downloading;
  downloading.current_version = "0.4.18";
  // The update has no date, so the nested object must carry "date":null just as empty fields do at
  // the top level.
  downloading.available = updates::AvailableUpdate{"0.5.0", std::nullopt, "Faster scans"};
  downloading.progress = 100;
  downloading.service_updates = true;

  // Positional initialisation depends on the member order of ProcessInfo: name, pid, cpu_percent,
  // memory_bytes, started_at, can_end.
  optimizer::ProcessInfo process{"a.exe", 7, 12.3f, 1024, 1700000000, true};
  optimizer::SystemHealth health;
  // JSON has no way to write NaN, so the figure must come out as null; writing it as a bare word
  // would make the whole answer unreadable to a JSON parser.
  health.cpu_usage_percent = std::numeric_limits<double>::quiet_NaN();
  health.memory_usage_percent = 50.5;
  health.top_cpu_processes.push_back(process);
  health.issues.push_back("High memory use");

  backup::BackupStatus no_backup;
  no_backup.restore_points_status = "off";

  // The whole number 40.0 must keep its decimal point in the text, and the backslash in the folder
  // path must be escaped.
  optimizer::DiskUsage disk{"C:", 100, 40, 60, 40.0, {{"C:\\Users", "Users", 30}}};

  // Each text is compared in full, so adding, renaming or reordering a record field means changing
  // its row. Empty optionals appear as null and empty lists as [], with their keys kept.
  const Written cases[] = {
      {"update with nothing found keeps the null keys", codec::to_text(nothing_found),
       R"({"phase":"idle","current_version":"0.4.18","available":null,"progress":null,"error":null,)"
       R"("not_installed":null,"last_checked_at":null,"auto_check":true,"service_updates":false,)"
       R"("whats_new_from":null,"whats_new_notes":null})"},
      {"update while downloading", codec::to_text(downloading),
       R"({"phase":"downloading","current_version":"0.4.18","available":{"version":"0.5.0","date":null,)"
       R"("notes":"Faster scans"},"progress":100,"error":null,"not_installed":null,"last_checked_at":null,)"
       R"("auto_check":false,"service_updates":true,"whats_new_from":null,"whats_new_notes":null})"},
      {"phase words",
       codec::to_text(std::vector{updates::UpdatePhase::UpToDate, updates::UpdatePhase::ManagedByStore}),
       R"(["up_to_date","managed_by_store"])"},
      {"memory test that could not tell",
       codec::to_text(device_health::MemoryTest{{}, {}, false, "Not known."}),
       R"({"available":null,"scheduled":null,"can_schedule":false,"message":"Not known."})"},
      {"strength without suggestions", codec::to_text(password_vault::PasswordStrength{90, "Strong", {}}),
       R"({"score":90,"label":"Strong","suggestions":[]})"},
      {"password entry",
       codec::to_text(password_vault::PasswordEntry{"1", "Site", "https://s", "me", "", "Work", "t1", "t2"}),
       R"({"id":"1","site_name":"Site","site_url":"https://s","username":"me","notes":"","category":"Work",)"
       R"("created_at":"t1","updated_at":"t2"})"},
      {"junk scan that found nothing", codec::to_text(optimizer::JunkScan{}),
       R"({"total_files":0,"total_size_bytes":0,"categories":[],"files":[],"in_use_files":0,"in_use_bytes":0,)"
       R"("in_use_folders":0,"in_use_folder_bytes":0,"recent_bytes":0,"folders_not_checked":0})"},
      {"health with a processor figure that is not a number", codec::to_text(health),
       R"({"cpu_usage_percent":null,"memory_usage_percent":50.5,"memory_total_bytes":0,"memory_used_bytes":0,)"
       R"("top_cpu_processes":[{"name":"a.exe","pid":7,"cpu_percent":12.3,"memory_bytes":1024,)"
       R"("started_at":1700000000,"can_end":true}],"top_memory_processes":[],"startup_count":0,)"
       R"("issues":["High memory use"]})"},
      {"backup status without a backup", codec::to_text(no_backup),
       R"({"files_backed_up":0,"versions":0,"total_size_bytes":0,"latest_backup_at":null,"complete":false,)"
       R"("restore_points_status":"off","restore_points":[]})"},
      {"disk usage", codec::to_text(disk),
       R"({"drive":"C:","total_bytes":100,"used_bytes":40,"free_bytes":60,"usage_percent":40.0,)"
       R"("top_folders":[{"path":"C:\\Users","name":"Users","size_bytes":30}]})"},
      {"start-up entry",
       codec::to_text(optimizer::StartupItem{"A", "App", "C:\\a.exe", "-q", true, "Maker", "user", false}),
       R"({"name":"A","display_name":"App","path":"C:\\a.exe","arguments":"-q","enabled":true,)"
       R"("publisher":"Maker","scope":"user","own":false})"},
      {"driver updates",
       codec::to_text(optimizer::DriverUpdates{"ok", {{"T", "C", "M", "Mk", "2024-01-01"}}}),
       R"({"status":"ok","updates":[{"title":"T","category":"C","model":"M","manufacturer":"Mk",)"
       R"("date":"2024-01-01"}]})"},
      {"windows updates",
       codec::to_text(optimizer::WindowsUpdateStatus{"yesterday", {{"Fix", "KB1", "Important"}}, "pending"}),
       R"({"last_check":"yesterday","pending_updates":[{"title":"Fix","kb_id":"KB1","severity":"Important"}],)"
       R"("status":"pending"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

// The nearest float to 0.1 widens to about 0.10000000149 as a double. Both writers must give the
// short digits of the float instead, or the same record would differ depending on the route taken.
TEST(ShellResults, FloatsKeepTheirShortDigitsInBothWriters) {
  optimizer::ProcessInfo p{"x", 1, 0.1f, 0, 0, false};
  // The trailing comma in the searched text matters: without it, 0.10000000149 would also match.
  EXPECT_NE(codec::to_text(p).find(R"("cpu_percent":0.1,)"), std::string::npos);
  EXPECT_EQ(json::to_text(codec::to_value(p)["cpu_percent"]), "0.1");
  // Infinity has no JSON form either, so it becomes null in the text and a null node in the value
  // tree.
  p.cpu_percent = std::numeric_limits<float>::infinity();
  EXPECT_NE(codec::to_text(p).find(R"("cpu_percent":null,)"), std::string::npos);
  EXPECT_TRUE(codec::to_value(p)["cpu_percent"].is_null());
}

TEST(ShellResults, RecordsThatComeBackReadFromObjectsAndArrays) {
  // The keys arrive out of field order with an unknown one between them; values are matched by
  // name and `extra` is skipped.
  auto outcome = codec::from_text<quick_fixes::QuickFixOutcome>(
      R"({"message":"Done.","done":true,"extra":1,"status":"flushed","action":"dns_cache"})");
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(*outcome, (quick_fixes::QuickFixOutcome{"dns_cache", "flushed", true, "Done."}));

  // In the array form an empty optional needs an explicit null to hold its place, otherwise the
  // later values would shift by one.
  auto test = codec::from_text<device_health::MemoryTest>(R"([null,true,false,"Waiting."])");
  ASSERT_TRUE(test) << test.error().display();
  EXPECT_EQ(*test, (device_health::MemoryTest{std::nullopt, true, false, "Waiting."}));

  // The byte lists include 0 and 255, the ends of a byte's range, and two strings are empty, so
  // the round trip shows that none of these is dropped or changed.
  const password_vault::StoredEntry stored{"id1",  "S", "",         "",  {1, 2, 255},
                                           {0, 9}, "n", "Imported", "a", "b"};
  // Indented output goes through the same reader, which must ignore the added line breaks and
  // spaces.
  auto back = codec::from_text<password_vault::StoredEntry>(codec::to_pretty_text(stored, 2));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, stored);
}

TEST(ShellResults, ReaderErrorsNameTheRecord) {
  struct Case {
    std::string error;
    const char* expected;
  };
  // A missing field is noticed only when the object closes, so the column is that of the closing
  // brace: 50 for the memory test and 10 for {"id":"1"}.
  const Case cases[] = {
      {codec::from_text<quick_fixes::QuickFixOutcome>("5").error().display(),
       "invalid type: integer `5`, expected struct QuickFixOutcome at line 1 column 1"},
      {codec::from_text<device_health::MemoryTest>(R"({"available":true,"scheduled":false,"message":"m"})")
           .error()
           .display(),
       "missing field `can_schedule` at line 1 column 50"},
      {codec::from_text<password_vault::StoredEntry>(R"({"id":"1"})").error().display(),
       "missing field `site_name` at line 1 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);
}

}  // namespace
}  // namespace app_lib
