/*
 * Runs the small row-picking helpers on rows built by hand, so each expected list can be read off
 * the input beside it. The tests cover exact matching of state texts, the choice of permissions,
 * modules and programs, the totals and merging of security reports, text positions, proxy bypass
 * lists, cached readings and drive rows. Times are passed in as values, so nothing waits for a
 * clock. The cached-reading checks share one guarded cache and depend on their order: empty first,
 * then filled, then aged.
 */
#include "engine/filters.h"

#include <gtest/gtest.h>

namespace app_lib::filters {
namespace {

using vulnerability::CheckStatus;
using vulnerability::SecurityCheck;

// Only the id and the status vary between rows, so totals and merges in these tests can depend on
// nothing else.
SecurityCheck check(std::string id, CheckStatus status) {
  return {id, "c", id, "d", status, "high", "r"};
}

TEST(Filters, NamesByExactState) {
  struct Reading {
    std::string name, state;
  };
  const std::vector<Reading> readings{{"Disk", "connected"},
                                      {"Pad", "Connected"},
                                      {"Mic", "turned_off"},
                                      {"Cam", "connected"},
                                      {"Spk", "turned_off "}};
  // Matching is exact: "Connected" fails on its capital letter and "turned_off " on its trailing
  // space. Names come out in the order of the rows.
  EXPECT_EQ(connected_names(readings), (std::vector<std::string>{"Disk", "Cam"}));
  EXPECT_EQ(turned_off_names(readings), (std::vector<std::string>{"Mic"}));
  EXPECT_TRUE(connected_names(std::vector<Reading>{}).empty());
  // A second row type with more fields goes through the same helper, which therefore must not be
  // tied to one struct.
  const std::vector<device_health::SoundDeviceItem> sound{{"Headset", "input", "headset", "turned_off"}};
  EXPECT_EQ(turned_off_names(sound), (std::vector<std::string>{"Headset"}));
}

TEST(Filters, PermissionsModulesAndPrograms) {
  const std::vector<std::string> permissions{"https://*.bank.example/*", "<all_urls>", "tabs", "<all_urls> ",
                                             "file:///*"};
  // "tabs" names no site, and "<all_urls> " is dropped because its trailing space breaks the exact
  // match.
  EXPECT_EQ(site_access_permissions(permissions),
            (std::vector<std::string>{"https://*.bank.example/*", "<all_urls>", "file:///*"}));

  using commands::protection::ModuleInfo;
  const std::vector<ModuleInfo> own{{"realtime", "Real-Time Protection", true, "active", std::nullopt},
                                    {"usb-guard", "USB Guard", true, "active", std::nullopt},
                                    {"process", "Process Monitor", true, "error", std::nullopt}};
  // These ids give no rows at all, whatever their state: "process" is left out with "error" just
  // as the active ones are.
  EXPECT_TRUE(modules_for_service(own).empty());
  const std::vector<ModuleInfo> rows{{"ransomware", "Ransomware Alert", true, "active", std::nullopt},
                                     {"webcam", "Webcam Alert", false, "inactive", std::nullopt},
                                     {"extra", "Add-on", true, "addon", std::nullopt}};
  // An enabled module is not always a running one: "extra" is enabled, but its "addon" state sets
  // the last flag and leaves the running flag false.
  EXPECT_EQ(
      modules_for_service(rows),
      (std::vector<protection_service::ModuleRun>{
          {"ransomware", true, true, false}, {"webcam", false, false, false}, {"extra", true, false, true}}));

  struct Program {
    std::string name;
    std::optional<std::string> kind;
  };
  const std::vector<Program> programs{{"a", "security_update"},  {"b", std::nullopt},
                                      {"c", "update_available"}, {"d", "end_of_life"},
                                      {"e", "up_to_date"},       {"f", "Security_Update"}};
  // The view returned points into the program's own string, so the parameter must stay a
  // reference; a by-value copy would leave it dangling.
  auto kind_of = [](const Program& p) -> std::optional<std::string_view> { return p.kind; };
  auto names = [](const std::vector<Program>& list) {
    std::string out;
    for (const auto& p : list) out += p.name;
    return out;
  };
  // A program without a kind, an up-to-date one and the capitalised "Security_Update" are all left
  // out. The serious list below also drops "c", whose update is merely available.
  EXPECT_EQ(names(programs_with_update_notices(programs, kind_of)), "acd");
  EXPECT_EQ(names(programs_with_serious_notices(programs, kind_of)), "ad");
}

TEST(Filters, SecurityReportTotalsAndMerge) {
  const auto report = security_report({check("a", CheckStatus::Pass), check("b", CheckStatus::Pass),
                                       check("c", CheckStatus::Pass), check("d", CheckStatus::Warning),
                                       check("e", CheckStatus::Fail)});
  // The score fits a warning counted as half a pass: (3 + 0.5) / 5 gives 70.
  EXPECT_EQ(report.score, 70u);
  EXPECT_EQ(report.total_checks, 5u);
  EXPECT_EQ(report.passed, 3u);
  EXPECT_EQ(report.warnings, 1u);
  EXPECT_EQ(report.critical, 1u);
  EXPECT_EQ(report.not_checked, 0u);
  // With no checks there is nothing to divide by, and the score is 0.
  EXPECT_EQ(security_report({}).score, 0u);
  EXPECT_EQ(security_report({check("u", CheckStatus::Unknown)}).not_checked, 1u);

  auto older = security_report({check("a", CheckStatus::Unknown), check("b", CheckStatus::Fail)});
  const std::vector<SecurityCheck> newer{check("a", CheckStatus::Pass), check("b", CheckStatus::Pass),
                                         check("z", CheckStatus::Pass)};
  const auto merged = merge_security_report(older, newer);
  // "z" exists only in the newer list and is not added: the merge fills in rows of the older
  // report and never lengthens it.
  ASSERT_EQ(merged.checks.size(), 2u);
  EXPECT_EQ(merged.checks[0].status, CheckStatus::Pass) << "an Unknown row takes the newer reading";
  EXPECT_EQ(merged.checks[1].status, CheckStatus::Fail) << "a known row keeps its own";
  // The totals are worked out again after the merge: one pass and one fail give 50, and the
  // Unknown count falls from 1 to 0.
  EXPECT_EQ(merged.passed, 1u);
  EXPECT_EQ(merged.not_checked, 0u);
  EXPECT_EQ(merged.score, 50u);
}

TEST(Filters, PositionsAndProxyBypass) {
  EXPECT_TRUE(differing_positions("bank", "bank").empty());
  // Positions count from zero, so the final "l" against "1" is 5.
  EXPECT_EQ(differing_positions("paypal", "paypa1"), (std::vector<std::size_t>{5}));
  // The third argument leaves out position 0, where "a" and "x" differ, yet the result still
  // counts from the start of the text.
  EXPECT_EQ(differing_positions("abcd", "xbcy", 1), (std::vector<std::size_t>{3}));
  // Texts of different lengths give no positions, even when one begins with the other.
  EXPECT_TRUE(differing_positions("abc", "abcd").empty());

  struct Case {
    std::optional<std::string> bypass;
    std::optional<std::string> list;
  };
  // One leading star is dropped from an entry, so "**.a" becomes "*.a". Empty entries vanish, and
  // a list with nothing left, such as "*;;", gives no value instead of an empty text.
  for (const auto& [bypass, list] :
       {Case{"*.corp.example;<local>", ".corp.example,<local>"}, Case{std::nullopt, std::nullopt},
        Case{"", std::nullopt}, Case{"*;;", std::nullopt}, Case{"**.a;b", "*.a,b"}, Case{"a;;b", "a,b"}}) {
    EXPECT_EQ(no_proxy_list(bypass), list) << bypass.value_or("(none)");
  }
}

TEST(Filters, CachedReadingsDrivesAndTheConsoleWaitingList) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::time_point(std::chrono::hours(5));
  Guarded<std::optional<TimedReading<int>>> cache;
  EXPECT_EQ(fresh_reading(cache, std::chrono::seconds(60), t0), std::nullopt);
  (void)cache.with([&](auto& c) { c = TimedReading<int>{42, t0}; });
  EXPECT_EQ(fresh_reading(cache, std::chrono::seconds(60), t0 + std::chrono::milliseconds(59999)), 42);
  // A reading must be younger than the limit: at 59,999 ms it is still served, at exactly 60 s it
  // is not.
  EXPECT_EQ(fresh_reading(cache, std::chrono::seconds(60), t0 + std::chrono::seconds(60)), std::nullopt);

  const auto row = unreadable_drive_row("Backup", "E:", device_health::HealthStatus::Warning,
                                        device_health::unreadable_drive_note(false));
  // The whole text is compared, so key order counts, and facts that could not be read must appear
  // as null, not be left out.
  EXPECT_EQ(codec::to_text(row),
            R"({"letter":"E:","label":"Backup","file_system":null,"size_bytes":null,"free_bytes":null,)"
            R"("read_only":null,"needs_check":null,"first_seen":null,"new":false,"status":"warning",)"
            R"("note":"Windows did not say whether it can read it","advice":null})");

  db::ThreatLogEntry entry;
  entry.id = std::string(60, 'a');
  db::sqlite::IdSet none;
  // The set holds 56 characters while the entry's id has 60, so the lookup must use a shortened
  // id; comparing the full id would never match.
  db::sqlite::IdSet waiting{std::string(56, 'a')};
  EXPECT_FALSE(waiting_for_console({waiting, none}, entry)) << "the reviewed set is not the waiting set";
  EXPECT_TRUE(waiting_for_console({none, waiting}, entry));
  entry.id = std::string(60, 'b');
  EXPECT_FALSE(waiting_for_console({none, waiting}, entry));
}

}  // namespace
}  // namespace app_lib::filters
