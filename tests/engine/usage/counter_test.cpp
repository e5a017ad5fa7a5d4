#include "engine/usage/counter.h"

#include <gtest/gtest.h>

#include "base/shared.h"
#include "engine/pe/version_maker.h"
#include "engine/scanner/scoped_env.h"
#include "engine/usage/app_counter.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"

namespace app_lib::usage_counter {
namespace {

using db::testing::open_or_fail;
using db::testing::TempFolder;

// 2024-03-15 09:00 local time at one hour east of UTC, in milliseconds.
constexpr std::int32_t kOffset = 3600;
constexpr std::int64_t kNine = 1'710'489'600'000;
constexpr std::int64_t kHour = 3'600'000;
const std::string kEditor = "/usr/bin/editor";

TEST(UsageBooking, SpansGapsAndTheClock) {
  CounterState s;
  // A span across 10:00 is split between 09:00 and 10:00, each with its uses.
  book_span(s, kNine + kHour - 2000, kNine + kHour + 3000, MomentKind::InUse, &kEditor, kOffset);
  const auto nine = kNine / 1000, ten = nine + 3600;
  ASSERT_EQ(s.hours.size(), 2u);
  EXPECT_EQ(s.hours[nine].in_use_ms, 2000);
  EXPECT_EQ(s.hours[nine].apps[kEditor].in_use_ms, 2000);
  EXPECT_EQ(s.hours[nine].first_use, ten - 2);
  EXPECT_EQ(s.hours[nine].last_use, ten);
  EXPECT_EQ(s.hours[ten].in_use_ms, 3000);
  EXPECT_EQ(s.hours[ten].first_use, ten);
  EXPECT_EQ(s.front_by_app[kEditor], 5000);

  struct Gap {
    std::int64_t gap;
    std::int64_t idle;
    std::int64_t asleep;
  };
  for (const auto& g : std::vector<Gap>{{30'000, 30'000, 0}, {30'001, 0, 30'001}, {0, 0, 0}}) {
    CounterState t;
    book_since_last(t, kNine, MomentKind::Idle, nullptr, kOffset);
    EXPECT_TRUE(t.hours.empty()) << "the first tick books nothing";
    book_since_last(t, kNine + g.gap, MomentKind::Idle, nullptr, kOffset);
    EXPECT_EQ(t.hours[nine].idle_ms, g.idle) << g.gap;
    EXPECT_EQ(t.hours[nine].asleep_ms, g.asleep) << g.gap;
  }
  // A long sleep over three hours puts its part into each of them.
  CounterState t;
  book_since_last(t, kNine + kHour / 2, MomentKind::InUse, nullptr, kOffset);
  book_since_last(t, kNine + 2 * kHour + kHour / 4, MomentKind::InUse, nullptr, kOffset);
  EXPECT_EQ(t.hours[nine].asleep_ms, kHour / 2);
  EXPECT_EQ(t.hours[ten].asleep_ms, kHour);
  EXPECT_EQ(t.hours[ten + 3600].asleep_ms, kHour / 4);
  EXPECT_EQ(t.hours[ten].in_use_ms, 0);
  // After the clock goes back an hour nothing is booked until it passes the
  // last tick again.
  const auto last = *t.last_tick;
  book_since_last(t, last - kHour, MomentKind::InUse, nullptr, kOffset);
  book_since_last(t, last - kHour + 5000, MomentKind::InUse, nullptr, kOffset);
  EXPECT_EQ(t.last_tick, last);
  book_since_last(t, last + 5000, MomentKind::InUse, nullptr, kOffset);
  EXPECT_EQ(t.hours[ten + 3600].in_use_ms, 5000);
}

// What the counter calls a process's program and how it names it as it first
// sees it: a group of the system's services, a packaged app by its family, a
// Windows program by its version resource, a program by the application entry
// that starts it, else by its file; a process with no program file by its name.
TEST(UsageBooking, ProgramsOfProcessesAndTheirNames) {
  test_support::TempFolder temp;
  engine::scanner::testing::ScopedEnv dirs("XDG_DATA_DIRS", (temp.path() / "share").string());
  const auto editor = temp.write("bin/editor", "#!/bin/sh\n");
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  temp.write("share/applications/editor.desktop",
             "[Desktop Entry]\nType=Application\nName=Text Editor\nExec=" + editor.string() + " %F\n");
  temp.write("share/applications/org.example.Chat.desktop",
             "[Desktop Entry]\nType=Application\nName=Chat\nExec=flatpak run org.example.Chat\n");
  const auto pe = temp.write(
      "prefix/drive_c/App/app.exe",
      engine::testing::pe_with_version(engine::testing::version_resource(
          "040904b0", {engine::testing::string_value("FileDescription", u"Photo Editor")}, std::nullopt)));

  CounterState s;
  s.own_session = 1000;
  const std::int64_t started = kNine / 1000 - 600;
  const std::vector<ProcessFigures> procs = {
      {.pid = 2,
       .started = started,
       .path = "/usr/sbin/sshd",
       .name = "sshd",
       .session = 0,
       .services = {"ssh"}},
      {.pid = 3,
       .started = started,
       .path = "/app/bin/chat",
       .name = "chat",
       .session = 1000,
       .family = "org.example.Chat"},
      {.pid = 4,
       .started = started,
       .path = "/app/bin/other",
       .name = "other",
       .session = 1000,
       .family = "org.example.Other"},
      {.pid = 5, .started = started, .path = pe.string(), .name = "wine64-preload", .session = 1000},
      {.pid = 6, .started = started, .path = editor.string(), .name = "editor", .session = 1000},
      {.pid = 7, .started = started, .path = "/usr/bin/Plain", .name = "Plain", .session = 1000},
      {.pid = 8, .started = started, .name = "Registry.EXE", .session = 0},
      {.pid = 9, .started = started, .name = "", .session = 0},
  };
  take_process_sample(s, kNine, procs, kOffset);
  struct Named {
    std::string id;
    db::usage::UsageAppKind kind;
    std::string name;
    std::optional<std::string> path;
  };
  using K = db::usage::UsageAppKind;
  const std::vector<Named> expected = {
      {"svc:ssh", K::Service, "ssh", "/usr/sbin/sshd"},
      {"pkg:org.example.chat", K::StoreApp, "Chat", std::nullopt},
      {"pkg:org.example.other", K::StoreApp, "example.Other", std::nullopt},
      {text::lower_case(pe.string()), K::Program, "Photo Editor", pe.string()},
      {text::lower_case(editor.string()), K::Program, "Text Editor", editor.string()},
      {"/usr/bin/plain", K::Program, "Plain", "/usr/bin/Plain"},
      {"win:registry", K::Windows, "registry (system)", std::nullopt},
      {"win:none", K::Windows, "Not given to an app by the system", std::nullopt},
  };
  ASSERT_EQ(s.names.size(), expected.size());
  for (const auto& e : expected) {
    ASSERT_TRUE(s.names.contains(e.id)) << e.id;
    const auto& record = s.names.at(e.id);
    EXPECT_EQ(record.kind, e.kind) << e.id;
    EXPECT_EQ(record.name, e.name) << e.id;
    EXPECT_EQ(record.path, e.path) << e.id;
  }
  EXPECT_EQ(s.names.at("svc:ssh").service, "ssh");
}

TEST(UsageBooking, MomentKinds) {
  struct Case {
    DeskReading desk;
    MomentKind kind;
  };
  const std::vector<Case> cases = {
      {{.locked = true, .recent_input = true}, MomentKind::Locked},
      {{.away = true, .recent_input = true}, MomentKind::Away},
      {{.recent_input = true, .screen_off = true}, MomentKind::InUse},
      {{.recent_input = false, .screen_off = true, .display_held = true}, MomentKind::ScreenOff},
      {{.recent_input = false, .display_held = true}, MomentKind::InUse},
      {{.recent_input = false}, MomentKind::Idle},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(moment_kind(cases[i].desk), cases[i].kind) << i;
}

TEST(UsageBooking, ProcessSamplesCountOnlyWhatWasUsedSince) {
  CounterState s;
  s.own_session = 1000;
  std::vector<ProcessFigures> procs = {
      {.pid = 10,
       .started = kNine / 1000 - 600,
       .cpu_ms = 5000,
       .memory = 100,
       .read_bytes = 10,
       .path = kEditor,
       .session = 1000},
      {.pid = 11,
       .started = kNine / 1000 - 600,
       .cpu_ms = 7000,
       .memory = 50,
       .name = "kworker",
       .session = 0},
      {.pid = 12, .started = kNine / 1000 - 600, .cpu_ms = 9000, .path = "/usr/bin/other", .session = 1001},
  };
  take_process_sample(s, kNine, procs, kOffset);
  EXPECT_TRUE(s.hours.empty()) << "the first sample only sets the baselines";
  EXPECT_EQ(s.baselines.size(), 2u) << "another person's process is not counted";
  // The editor is in front for half of the next minute.
  book_span(s, kNine, kNine + 30'000, MomentKind::InUse, &kEditor, kOffset);
  procs[0].cpu_ms += 1000;
  procs[0].read_bytes += 4;
  procs[1].cpu_ms += 300;
  procs.push_back({.pid = 13,
                   .started = kNine / 1000 + 10,
                   .cpu_ms = 250,
                   .written_bytes = 8,
                   .path = "/usr/bin/Tool",
                   .session = 1000});
  take_process_sample(s, kNine + 60'000, procs, kOffset);
  const auto& apps = s.hours[kNine / 1000].apps;
  EXPECT_EQ(apps.at(kEditor).cpu_ms, 1000);
  EXPECT_EQ(apps.at(kEditor).cpu_bg_ms, 500);
  EXPECT_EQ(apps.at(kEditor).read_bytes, 4);
  EXPECT_EQ(apps.at(kEditor).mem_samples, 1);
  EXPECT_EQ(apps.at("win:kworker").cpu_bg_ms, 300) << "never in front: all of it in the background";
  EXPECT_EQ(apps.at("/usr/bin/tool").cpu_ms, 250) << "started after the last sample: all of its time";
  EXPECT_EQ(apps.at("/usr/bin/tool").written_bytes, 8);
  EXPECT_EQ(s.names.at("/usr/bin/tool").path, "/usr/bin/Tool");
  EXPECT_TRUE(s.front_by_app.empty());
}

// A scripted session through the counting loop into the usage tables.
class UsageSession : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = open_or_fail(temp_.path());
    ASSERT_TRUE(database_);
    shared().counting_on.store(false);
    sources_.now_ms = [this] { return now_; };
    sources_.utc_offset = [](std::int64_t) { return kOffset; };
    sources_.desk = [this] { return desk_; };
    sources_.processes = [this] { return procs_; };
    sources_.in_working_hours = [this](std::int64_t hour, std::int32_t) {
      return work_hours_.contains(hour);
    };
  }
  void TearDown() override { shared().counting_on.store(false); }
  // Ticks every 5 seconds for the time given.
  void run_for(std::int64_t ms) {
    for (std::int64_t end = now_ + ms; now_ < end;) {
      now_ += 5000;
      tick(state_, *database_, sources_, started_);
    }
  }
  std::vector<db::usage::UsagePeriodRow> hours() {
    return *db::usage::hours(*database_, kNine / 1000 - 86400, kNine / 1000 + 86400);
  }
  db::usage::UsageAppFigures totals_of(const std::string& app) {
    const auto totals = *db::usage::app_totals(*database_, "2024-03-15", "2024-03-15");
    for (const auto& [id, f] : totals)
      if (id == app) return f;
    return {};
  }

  TempFolder temp_;
  std::shared_ptr<db::Database> database_;
  DeskSources sources_;
  CounterState state_;
  std::int64_t now_ = kNine;
  std::int64_t started_ = 0;  // long ago: no not-running span
  DeskReading desk_{.front_pid = 10, .front_started = 1, .front_path = kEditor, .recent_input = true};
  std::vector<ProcessFigures> procs_{{.pid = 10, .started = 1, .cpu_ms = 0, .memory = 64, .path = kEditor}};
  std::set<std::int64_t> work_hours_;
};

TEST_F(UsageSession, ForegroundIdleAndLockReachTheTables) {
  shared().counting_on.store(true);
  run_for(60'000);  // the first tick books nothing: 55 s in use
  desk_.recent_input = false;
  run_for(30'000);  // idle, the editor still in front
  desk_.locked = true;
  run_for(20'000);
  desk_ = {.front_pid = 20,
           .front_started = 2,
           .front_path = "/usr/bin/Player",
           .recent_input = false,
           .display_held = true};
  run_for(10'000);  // a player holds the display on: in use
  procs_[0].cpu_ms = 2000;
  shared().counting_on.store(false);
  run_for(5000);  // the run ends and what was counted is written
  const auto rows = hours();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].in_use_ms, 65'000);
  EXPECT_EQ(rows[0].idle_ms, 30'000);
  EXPECT_EQ(rows[0].locked_ms, 20'000);
  EXPECT_EQ(totals_of(kEditor).front_ms, 85'000);
  EXPECT_EQ(totals_of(kEditor).in_use_ms, 55'000);
  EXPECT_EQ(totals_of("/usr/bin/player").in_use_ms, 10'000);
  auto apps = *db::usage::apps(*database_);
  EXPECT_EQ(apps.at("/usr/bin/player").path, "/usr/bin/Player");
  EXPECT_EQ(apps.at("/usr/bin/player").last_front, (kNine + 120'000) / 1000);
  const auto written = hours();
  run_for(60'000);
  EXPECT_EQ(hours(), written) << "nothing is counted while counting is off";
}

TEST_F(UsageSession, FiguresCountedBeforeADeleteAreDropped) {
  shared().counting_on.store(true);
  run_for(65'000);
  ASSERT_FALSE(hours().empty());
  run_for(20'000);  // counted, not yet written
  AppUsageCounter counter({});
  ASSERT_TRUE(counter.stop_and_forget([&]() -> std::expected<void, std::string> {
    if (!db::usage::reset(*database_)) return std::unexpected(std::string("reset failed"));
    return {};
  }));
  EXPECT_FALSE(shared().counting_on.load());
  run_for(10'000);
  EXPECT_TRUE(hours().empty());
  EXPECT_TRUE(db::usage::apps(*database_)->empty());
}

TEST_F(UsageSession, WorkingHoursCountWithoutTheSwitchAndTheFirstRunBooksTheTimeAway) {
  ASSERT_TRUE(db::sqlite::set_usage_since(*database_, kNine / 1000 - 30 * 86400));
  ASSERT_TRUE(db::sqlite::set_setting(*database_, db::usage::kLastSeenKey,
                                      std::to_string(kNine / 1000 - 20 * 86400)));
  started_ = kNine;
  work_hours_.insert(kNine / 1000);
  run_for(kHour);  // 09:00 to 10:00 is a working hour
  run_for(60'000);
  const auto rows = *db::usage::hours(*database_, kNine / 1000 - 15 * 86400, kNine / 1000 + 86400);
  std::int64_t not_running = 0;
  const auto days = db::usage::days(*database_, "2024-02-01", "2024-03-31");
  ASSERT_TRUE(days);
  for (const auto& d : *days) not_running += d.not_running_ms;
  EXPECT_EQ(not_running, 14 * 86'400'000LL) << "no further back than 14 days";
  const auto ten =
      std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.hour == kNine / 1000 + 3600; });
  EXPECT_EQ(ten, rows.end()) << "counting stopped with the working hours";
  const auto nine =
      std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.hour == kNine / 1000; });
  ASSERT_NE(nine, rows.end());
  EXPECT_EQ(nine->in_use_ms, kHour - 5000 - 5000);
}

}  // namespace
}  // namespace app_lib::usage_counter
