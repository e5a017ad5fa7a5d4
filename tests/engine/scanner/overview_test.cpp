// The protection overview: the score and overall word from module states and
// finding counts, the service's builder over its module facts, the written
// record, and the small answers written for the front end.
#include "engine/scanner/overview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/commands/system.h"
#include "base/records/debug_text.h"

namespace app_lib::engine::scanner {
namespace {

using commands::protection::ModuleInfo;

// Builds modules named "m0", "m1" and so on, one for each status. The enabled switch is true in
// every row, even beside "inactive", so what the tests see follows from the status text and not
// from the switch.
std::vector<ModuleInfo> rows(std::initializer_list<const char*> statuses) {
  std::vector<ModuleInfo> out;
  int i = 0;
  for (const char* s : statuses) out.push_back({"m" + std::to_string(i++), "M", true, s, std::nullopt});
  return out;
}

// Sets just the three counts that the score table varies; the other fields keep their defaults.
// All three arguments share one type, so the compiler won't notice a swapped pair: the order is
// needs action, alerts to review, to check.
db::FindingSummary counts(std::uint32_t needs_action, std::uint32_t alerts_to_review,
                          std::uint32_t to_check) {
  db::FindingSummary f;
  f.needs_action = needs_action;
  f.alerts_to_review = alerts_to_review;
  f.to_check = to_check;
  return f;
}

TEST(ProtectionOverview, ScoreAndWord) {
  struct Case {
    const char* what;
    std::vector<ModuleInfo> modules;
    db::FindingSummary findings;
    Standing want;
  };
  // The percentage is cut down to a whole number: two of three active gives 66, one of three gives
  // 33. Findings then lower the score to a cap and never lift it: 100 with a needed action becomes
  // 40, while one of five active is 20 and stays 20. With something to check the cap is 70, so 50
  // stays 50. Threats also win over "disabled" when there are no modules.
  const Case cases[] = {
      {"all active", rows({"active", "active", "active"}), {}, {"protected", 100}},
      {"one of three off", rows({"active", "inactive", "active"}), {}, {"partial", 66}},
      {"one of three on", rows({"active", "error", "inactive"}), {}, {"at-risk", 33}},
      {"needs action caps at 40", rows({"active", "active"}), counts(1, 0, 0), {"threats", 40}},
      {"alerts alone are threats", rows({"active", "active"}), counts(0, 1, 0), {"threats", 40}},
      {"threats never raise",
       rows({"active", "error", "error", "error", "error"}),
       counts(2, 0, 0),
       {"threats", 20}},
      {"to check caps at 70", rows({"active"}), counts(0, 0, 1), {"attention", 70}},
      {"the cap does not raise", rows({"active", "inactive"}), counts(0, 0, 2), {"attention", 50}},
      {"all off", rows({"inactive", "inactive"}), {}, {"disabled", 0}},
      {"no modules", {}, {}, {"disabled", 0}},
      {"unavailable ones do not count", rows({"active", "unavailable"}), {}, {"protected", 100}},
      {"only unavailable", rows({"unavailable"}), {}, {"disabled", 0}},
      {"no modules but threats", {}, counts(1, 0, 0), {"threats", 0}},
  };
  for (const auto& c : cases) {
    // Word and score are compared together, so a row fails if either one is off.
    EXPECT_EQ(standing(active_percent(c.modules), c.findings), c.want) << c.what;
  }
  // The unavailable module leaves the total as well as the active count, so this is two of three
  // and not two of four.
  EXPECT_EQ(active_percent(rows({"active", "active", "error", "unavailable"})), 66u);
}

// Starting point for the builder tests: the default modules, fixed definition details and no known
// threat count. It returns a fresh value on each call, so a test can change its copy freely.
state::Protection protection_state() {
  state::Protection p;
  p.modules = state::default_modules();
  p.definition_version = "2025.03.01";
  p.last_definition_update = "2025-03-01T08:00:00+00:00";
  p.known_threats = std::nullopt;
  return p;
}

TEST(ProtectionOverview, ServiceBuilderUsesPrimaryFactsThenMonitors) {
  state::Protection protection = protection_state();
  protection.modules[1].enabled = false;  // ransomware: not in any fact list, its own switch off
  ModuleFacts facts;
  // Each fact holds an id, whether it is switched on and whether it runs. The two "realtime"
  // entries disagree about running, which shows that the first primary entry with an id decides.
  facts.primary = {{"realtime", true, false}, {"realtime", true, true}, {"usb-guard", false, true}};
  // Monitors are consulted for ids that have no primary entry. For "process" the first entry is
  // stopped and the second runs, so stopping at the first match would wrongly give "error".
  facts.monitors = {
      {"realtime", true, true}, {"webcam", true, true}, {"process", true, false}, {"process", true, true}};
  facts.camera_count = 0;
  facts.microphone_count = 1;

  const Overview o = build_overview(protection, facts, counts(0, 1, 0), false);
  // The checks below index up to 4, so a wrong size has to end the test here.
  ASSERT_EQ(o.modules.size(), 5u);
  const std::pair<const char*, const char*> want[] = {
      {"realtime", "error"},  // the first primary entry: on, not running
      {"ransomware", "inactive"},
      {"usb-guard", "inactive"},  // switched off in the primary list, though running
      {"webcam", "active"},
      {"process", "active"},  // a running monitor of the same id counts
  };
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(o.modules[i].id, want[i].first);
    EXPECT_EQ(o.modules[i].status, want[i].second) << want[i].first;
    // The shown name comes from the label in the protection state; the facts carry only ids.
    EXPECT_EQ(o.modules[i].name, protection.modules[i].label);
  }
  EXPECT_EQ(o.modules[3].note, std::string(commands::protection::kNoCameraNote));
  EXPECT_EQ(o.modules[0].note, std::nullopt);
  // This flag follows the same rule as the module's status: a monitor that runs can't override a
  // primary entry that says it is stopped.
  EXPECT_FALSE(o.real_time_protection);  // the primary entry decides, not the monitor
  EXPECT_EQ(o.overall_status, "threats");
  // Webcam and process are active out of five modules, which is 40 percent, and the cap for
  // threats leaves that number as it is.
  EXPECT_EQ(o.security_score, 40u);
  // An alert to review is enough for the word "threats", yet it isn't counted as an unresolved
  // threat.
  EXPECT_EQ(o.unresolved_threats, 0u);
  EXPECT_EQ(o.findings.alerts_to_review, 1u);
  EXPECT_FALSE(o.runs_in_app);
  EXPECT_EQ(o.definition_version, "2025.03.01");
  EXPECT_TRUE(o.blocked_folders.empty());

  // Without a primary "realtime", any running monitor of it says it runs.
  ModuleFacts monitors_only;
  // The stopped entry stands first on purpose: the answer must come from any entry, not from the
  // first.
  monitors_only.monitors = {{"realtime", true, false}, {"realtime", true, true}};
  EXPECT_TRUE(realtime_running(monitors_only));
  EXPECT_FALSE(realtime_running(ModuleFacts{}));
  // No facts at all: every module follows its own switch and is not running;
  // an unknown camera count gives no note.
  const Overview bare = build_overview(protection_state(), ModuleFacts{}, {}, true);
  // The default modules are switched on, and with no facts none of them runs, hence "error" for
  // each.
  for (const auto& m : bare.modules) {
    EXPECT_EQ(m.status, "error") << m.id;
    EXPECT_EQ(m.note, std::nullopt);
  }
  // The word "disabled" comes from a score of 0, not from the switches, which are all on here.
  EXPECT_EQ(bare.overall_status, "disabled");
  EXPECT_TRUE(bare.runs_in_app);
}

TEST(ProtectionOverview, ModuleRowsAndTheirNote) {
  // The last two values are the switch and whether the module runs. On but stopped gives "error";
  // off gives "inactive" even when it runs, as with "process".
  const std::vector<ModuleSwitch> modules{{"realtime", "Real-Time Protection", true, true},
                                          {"ransomware", "Ransomware Alert", true, false},
                                          {"webcam", "Webcam Alert", true, true},
                                          {"process", "Process Monitor", false, true}};
  auto rows = module_rows(modules, 0u, 1u);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].status, "active");
  EXPECT_EQ(rows[1].status, "error");
  EXPECT_EQ(rows[2].note, std::string("microphone only: the system lists no camera"));
  EXPECT_EQ(rows[3].status, "inactive");
  EXPECT_FALSE(rows[0].note);
  // The microphone is named only when one is listed.
  const std::tuple<std::optional<std::uint32_t>, std::optional<std::uint32_t>, std::optional<std::string>>
      notes[] = {
          {0u, 2u, "microphone only: the system lists no camera"},
          {0u, 0u, "the system lists no camera and no microphone"},
          {0u, std::nullopt, "the system lists no camera"},
          {std::nullopt, 0u, std::nullopt},  // an unknown camera count adds nothing
          {1u, 0u, std::nullopt},
      };
  // Row 2 is the webcam, the row that carries the note. In a failure message 99 stands for an
  // unknown count.
  for (const auto& [cameras, microphones, note] : notes) {
    EXPECT_EQ(module_rows(modules, cameras, microphones)[2].note, note)
        << cameras.value_or(99) << " " << microphones.value_or(99);
  }
  // With the switch on, these same counts of 0 and 0 would give a note; switching the module off
  // suppresses it.
  const std::vector<ModuleSwitch> off{{"webcam", "Webcam Alert", false, true}};
  EXPECT_FALSE(module_rows(off, 0u, 0u)[0].note) << "switched off";
}

TEST(ProtectionOverview, WrittenInOrderWithNullKnownThreats) {
  state::Protection protection = protection_state();
  protection.modules = {{"realtime", "Real-Time Protection", true}, {"webcam", "Webcam Alert", true}};
  ModuleFacts facts;
  facts.primary = {{"realtime", true, true}, {"webcam", true, true}};
  facts.camera_count = 0;
  facts.microphone_count = 2;
  // The values are given by position: total 3, quarantined 1 and gone 2. None of these calls for
  // action, so the two running modules still score 100.
  db::FindingSummary findings{3, 1, 0, 0, 0, 2, 0, 0, 0, 0};
  Overview o = build_overview(protection, facts, findings, false);
  // The whole text is compared, so key order is part of the contract. An unset threat count is
  // written as null, while a module without a note leaves the "note" key out.
  EXPECT_EQ(o.serialize(),
            R"({"overall_status":"protected","security_score":100,"unresolved_threats":0,)"
            R"("findings":{"total":3,"quarantined":1,"needs_action":0,"marked_safe":0,"restored":0,"gone":2,)"
            R"("cleared":0,"blocked_by_windows":0,"alerts_to_review":0,"to_check":0},)"
            R"("real_time_protection":true,"runs_in_app":false,"definition_version":"2025.03.01",)"
            R"("last_definition_update":"2025-03-01T08:00:00+00:00","known_threats":null,)"
            R"("modules":[{"id":"realtime","name":"Real-Time Protection","enabled":true,"status":"active"},)"
            R"({"id":"webcam","name":"Webcam Alert","enabled":true,"status":"active",)"
            R"("note":"microphone only: the system lists no camera"}],"blocked_folders":[]})");
  // The largest 64-bit unsigned value must keep every digit. Passing through a double would round
  // it up to 18446744073709551616.
  o.known_threats = 18446744073709551615ull;
  EXPECT_NE(o.serialize().find(R"("known_threats":18446744073709551615,)"), std::string::npos);

  EXPECT_EQ(
      codec::debug_text(findings),
      "FindingSummary { total: 3, quarantined: 1, needs_action: 0, marked_safe: 0, restored: 0, gone: 2, "
      "cleared: 0, blocked_by_windows: 0, alerts_to_review: 0, to_check: 0 }");
}

// Has the three members the answer is built from. Being local to this test, it shows that
// uninstall_lock_answer accepts any reply type of this shape.
struct LockReply {
  bool on = false;
  std::string salt;
  bool managed = false;
};

TEST(ProtectionOverview, SmallAnswers) {
  commands::system::SystemStats stats;
  // JSON has no form for NaN or infinity, so both must come out as null to keep the text
  // parseable.
  stats.cpu_usage = std::numeric_limits<double>::quiet_NaN();
  stats.cpu_window_secs = 1.5;
  stats.memory_usage = std::numeric_limits<double>::infinity();
  stats.disk_drive = "C:";
  stats.disk_total_bytes = 1000;
  EXPECT_EQ(
      codec::to_text(stats),
      R"({"cpu_usage":null,"cpu_window_secs":1.5,"memory_usage":null,"memory_total_gb":0.0,)"
      R"("memory_used_gb":0.0,"disk_usage":0.0,"disk_total_gb":0.0,"disk_used_gb":0.0,"disk_drive":"C:",)"
      R"("disk_total_bytes":1000,"disk_used_bytes":0})");

  EXPECT_EQ(codec::to_text(AppStats{1, 2, 3, 4}),
            R"({"threats_blocked":1,"malware_detected":2,"scans_completed":3,"files_monitored":4})");

  // No reply at all gives "available" false, and every other answer falls back to false.
  EXPECT_EQ(codec::to_text(uninstall_lock_answer(std::optional<LockReply>())),
            R"({"available":false,"on":false,"managed":false,"signed_in":false})");
  // The salt "ab" goes in but must not appear in the written answer.
  EXPECT_EQ(codec::to_text(uninstall_lock_answer(std::optional<LockReply>(LockReply{true, "ab", true}))),
            R"({"available":true,"on":true,"managed":true,"signed_in":false})");
  // A reply whose fields are all false still counts as available, which keeps "lock is off" apart
  // from "no answer".
  EXPECT_EQ(codec::to_text(uninstall_lock_answer(std::optional<LockReply>(LockReply{false, "", false}))),
            R"({"available":true,"on":false,"managed":false,"signed_in":false})");

  device_health::ConnectedDevicesAnswer devices;
  devices.now.checked_at = "2025-03-01T08:00:00+00:00";
  devices.watching = true;
  // Only the start and the end are pinned, so the drive details in between can change without
  // touching this test.
  const std::string text = codec::to_text(devices);
  EXPECT_TRUE(text.starts_with(R"({"now":{"checked_at":"2025-03-01T08:00:00+00:00","usb_drives":{)")) << text;
  EXPECT_TRUE(text.ends_with(R"(},"arrivals":[],"watching":true})")) << text;

  quarantine::FolderExcluded excluded{{"e", "folder", "D:\\Tools", std::nullopt, "t"}, {"1", "2"}};
  const json::Value value = codec::to_value(excluded);
  EXPECT_EQ(value["cleared"], json::Value::array({"1", "2"}));
  EXPECT_TRUE(value["exclusion"]["sha256"].is_null());
  // Reading the written value back must give an equal record, including the empty hash.
  EXPECT_EQ(codec::from_value<quarantine::FolderExcluded>(value).value(), excluded);
}

}  // namespace
}  // namespace app_lib::engine::scanner
