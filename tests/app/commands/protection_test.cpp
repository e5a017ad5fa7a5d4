/*
 * Drives the module switches, the overall status word and the coverage page against fake monitors
 * and a fake service link. The fixture puts a fresh app state, a temporary database, five fake
 * monitors and the link into one ProtectionContext, which the tests hand to overall_word,
 * toggle_module, apply_switches and module_coverage. A test sets the scene by writing straight to
 * the fakes: a monitor's on flag stands for a running module, the link's up flag for an answering
 * service. It then reads the effects back from those same fakes, from the saved settings and from
 * the returned values.
 */
#include "app/commands/protection.h"

#include <gtest/gtest.h>

#include "app/commands/command_test_support.h"
#include "store/db/database.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"

namespace app_lib::commands::protection {
namespace protection_test {

using test_support::TempFolder;

// Public fields let a test set or read the running state directly, with no real watcher behind it.
class FakeMonitor : public ModuleMonitor {
 public:
  explicit FakeMonitor(std::string id) : id_(std::move(id)) {}
  std::string id() const override { return id_; }
  std::expected<void, std::string> start() override {
    // Counted before the refusal is looked at, so a refused start still counts and leaves on as it
    // was.
    ++starts;
    if (refuse) return std::unexpected(*refuse);
    on = true;
    return {};
  }
  void stop() override {
    ++stops;
    on = false;
  }
  bool running() const override { return on; }
  std::optional<std::string> last_error() const override { return refuse; }
  std::vector<std::filesystem::path> watched() const override {
    // Folders are reported only while the monitor runs; the coverage test needs this to see an
    // empty list first and the folder afterwards.
    return on ? folders : std::vector<std::filesystem::path>{};
  }
  std::vector<std::filesystem::path> folders;
  bool on = false;
  int starts = 0, stops = 0;
  std::optional<std::string> refuse;

 private:
  std::string id_;
};

// Adds run states per module to the shared fake link. An id without an entry gives nullopt, which
// differs from an entry for a stopped module: the status then falls back to the app's own switch
// and monitor.
class ServiceLink : public testing::FakeLink {
 public:
  std::vector<protection_service::ModuleRun> runs;
  std::optional<protection_service::ModuleRun> module_run(std::string_view id) const override {
    for (const auto& r : runs) {
      if (r.id == id) return r;
    }
    return std::nullopt;
  }
};

class ProtectionSwitches : public ::testing::Test {
 protected:
  // Each monitor is shared by the set under test and the monitors_ map, so a test changes the very
  // object the commands act on. None runs at first.
  void SetUp() override {
    context_.state = state::AppState::make();
    context_.monitors = std::make_shared<MonitorSet>();
    context_.database = db::testing::open_or_fail(temp_ / "db");
    context_.link = link_;
    for (auto id : {"realtime", "ransomware", "usb-guard", "webcam", "process"}) {
      auto m = std::make_shared<FakeMonitor>(id);
      monitors_[id] = m;
      context_.monitors->add(m);
    }
  }
  void run_all() {
    for (auto& [id, m] : monitors_) m->on = true;
  }
  // A read error and a missing row both come back as nullopt. A saved switch is text under a key
  // such as module.usb-guard.enabled.
  std::optional<std::string> setting(std::string_view id) {
    auto stored = db::sqlite::get_setting(*context_.database, fmt::format("module.{}.enabled", id));
    return stored ? *stored : std::nullopt;
  }
  engine::scanner::Overview status(const db::FindingSummary& findings = {}) {
    // Copies the state out of the guarded call, so overall_word works on the copy and not inside
    // the callback.
    auto p = context_.state->protection->with([](state::Protection& p) { return p; });
    return overall_word(*p, context_, findings);
  }

  TempFolder temp_;
  std::shared_ptr<ServiceLink> link_ = std::make_shared<ServiceLink>();
  ProtectionContext context_;
  std::map<std::string, std::shared_ptr<FakeMonitor>> monitors_;
};

TEST_F(ProtectionSwitches, TheOverallWordFollowsActiveModulesAndFindings) {
  struct Case {
    int running;
    std::uint32_t needs_action, alerts, to_check;
    std::string word;
    std::uint32_t score;
  };
  // The scores fit 20 for each running module with a ceiling set by findings: 40 for threats or
  // alerts, 70 for files to check. So 5 running with 2 to check gives 70, while 2 running with 1
  // to check stays at 40. The word for a finding wins over the word for the module count.
  const std::vector<Case> cases = {
      {5, 0, 0, 0, "protected", 100}, {4, 0, 0, 0, "partial", 80},  {2, 0, 0, 0, "at-risk", 40},
      {1, 0, 0, 0, "at-risk", 20},    {0, 0, 0, 0, "disabled", 0},  {5, 1, 0, 0, "threats", 40},
      {5, 0, 0, 2, "attention", 70},  {2, 0, 0, 1, "attention", 40}, {5, 0, 1, 0, "threats", 40},
  };
  const std::vector<std::string> order = {"realtime", "ransomware", "usb-guard", "webcam", "process"};
  for (const auto& c : cases) {
    // Writes every flag on each pass, so no case inherits from the one before. With running at 2,
    // realtime and ransomware are on and the other three off.
    for (std::size_t i = 0; i < order.size(); ++i) monitors_[order[i]]->on = static_cast<int>(i) < c.running;
    db::FindingSummary f;
    f.needs_action = c.needs_action;
    f.alerts_to_review = c.alerts;
    f.to_check = c.to_check;
    const auto o = status(f);
    EXPECT_EQ(o.overall_status, c.word) << c.running << " running";
    EXPECT_EQ(o.security_score, c.score);
    // Only needs_action is counted here: the case with a single alert reads "threats" but has 0
    // unresolved.
    EXPECT_EQ(o.unresolved_threats, c.needs_action);
    EXPECT_TRUE(o.runs_in_app);
  }
}

TEST_F(ProtectionSwitches, AModuleOnButNotRunningReadsErrorAndOneOffReadsInactive) {
  run_all();
  monitors_["webcam"]->on = false;
  (void)context_.state->protection->with([](state::Protection& p) { p.find("process")->enabled = false; });
  const auto o = status();
  std::map<std::string, std::string> words;
  for (const auto& m : o.modules) words[m.id] = m.status;
  EXPECT_EQ(words["webcam"], "error");
  EXPECT_EQ(words["process"], "inactive") << "off, though its monitor still runs";
  EXPECT_EQ(words["realtime"], "active");
  // Three of five modules are active, and 3 times 20 is 60; a module in error earns as little as
  // one switched off.
  EXPECT_EQ(o.security_score, 60u);
}

TEST_F(ProtectionSwitches, WhileTheServiceAnswersItsModulesComeFromItsStatus) {
  link_->up = true;
  // No monitor of the app runs in this test, so an active usb-guard can come only from this entry.
  link_->runs = {{"usb-guard", true, true, false}};
  const auto o = status();
  std::map<std::string, std::string> words;
  for (const auto& m : o.modules) words[m.id] = m.status;
  EXPECT_EQ(words["usb-guard"], "active") << "the service runs it; the app's own is stopped";
  EXPECT_EQ(words["process"], "error") << "no entry: the app's own switch and monitor";
  EXPECT_FALSE(o.runs_in_app);
}

TEST_F(ProtectionSwitches, ASwitchOfAServiceModuleAsksTheServiceFirstAndStopsTheAppsOwn) {
  link_->up = true;
  monitors_["usb-guard"]->on = true;
  auto o = toggle_module(context_, "usb-guard", true, false);
  ASSERT_TRUE(o) << o.error();
  // Fatal on purpose, because the next check indexes into sent.
  ASSERT_EQ(link_->sent.size(), 1u);
  EXPECT_EQ(link_->sent[0]["op"], "module");
  EXPECT_FALSE(monitors_["usb-guard"]->on) << "the service runs it";
  EXPECT_EQ(setting("usb-guard"), "true");

  // A refusal changes nothing here.
  link_->refusal = "Only an administrator can change this.";
  auto refused = toggle_module(context_, "realtime", false, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Only an administrator can change this.");
  // Nothing saved this switch earlier in the test, so nullopt shows that the refused change never
  // reached the database.
  EXPECT_EQ(setting("realtime"), std::nullopt);
}

TEST_F(ProtectionSwitches, WithoutTheServiceTheAppStartsItsOwnAndSendsNothing) {
  auto o = toggle_module(context_, "usb-guard", true, false);
  ASSERT_TRUE(o);
  EXPECT_TRUE(link_->sent.empty());
  EXPECT_TRUE(monitors_["usb-guard"]->on);
  // The shield is the app's own even while the service answers.
  link_->up = true;
  ASSERT_TRUE(toggle_module(context_, "ransomware", true, false));
  EXPECT_TRUE(link_->sent.empty());
  EXPECT_TRUE(monitors_["ransomware"]->on);
  // Switching on a module that runs starts nothing and still saves.
  const int starts = monitors_["ransomware"]->starts;
  ASSERT_TRUE(toggle_module(context_, "ransomware", true, false));
  // The on flag is true before and after, so only the count can reveal a needless restart.
  EXPECT_EQ(monitors_["ransomware"]->starts, starts);
  EXPECT_EQ(setting("ransomware"), "true");
}

TEST_F(ProtectionSwitches, UnknownModulesAndFailedStartsChangeNothing) {
  link_->up = true;
  // Ids are matched by exact case. The link is up so that a forwarded unknown id would show in
  // sent.
  auto unknown = toggle_module(context_, "Webcam", true, false);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown protection module: Webcam");
  EXPECT_TRUE(link_->sent.empty());

  link_->up = false;
  (void)context_.state->protection->with([](state::Protection& p) { p.find("realtime")->enabled = false; });
  monitors_["realtime"]->refuse = "Failed to create file watcher: no watches left";
  auto failed = toggle_module(context_, "realtime", true, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not start real-time protection: Failed to create file watcher: no watches left");
  EXPECT_EQ(setting("realtime"), std::nullopt);
  auto p = context_.state->protection->with([](state::Protection& p) { return p; });
  // The switch was turned off by hand before the attempt, so false here shows that the failed
  // start did not leave it on.
  EXPECT_FALSE(p->find("realtime")->enabled);
  EXPECT_EQ(set_running(context_, "nothing", true).error(), "No monitor backs module nothing");
}

TEST_F(ProtectionSwitches, ApplyingTheSwitchesHandsTheServiceModulesOverAndBack) {
  apply_switches(context_);
  for (auto& [id, m] : monitors_) EXPECT_TRUE(m->on) << id;
  link_->up = true;
  // With the service answering, the app stops its own realtime, usb-guard and process monitors and
  // keeps ransomware and webcam running.
  apply_switches(context_);
  EXPECT_FALSE(monitors_["realtime"]->on);
  EXPECT_FALSE(monitors_["usb-guard"]->on);
  EXPECT_FALSE(monitors_["process"]->on);
  EXPECT_TRUE(monitors_["ransomware"]->on);
  EXPECT_TRUE(monitors_["webcam"]->on);
}

TEST_F(ProtectionSwitches, CoverageTakesTheServicesCountsForItsModules) {
  db::sqlite::DetectionCount own{3, "2026-01-01T00:00:00+00:00"};
  AlertMap local = {{"realtime", own}, {"ransomware", own}};
  auto w = coverage_lookup(local, "realtime", {"/d"}, "how");
  EXPECT_EQ(w.alerts, 3u);
  EXPECT_EQ(w.last_alert, own.latest);
  // A module without an entry in the map gets zero alerts and no last time, not an error.
  auto none = coverage_lookup(local, "webcam", {}, "how");
  EXPECT_EQ(none.alerts, 0u);
  EXPECT_EQ(none.last_alert, std::nullopt);

  // Without the service the page lists what the app's own watcher watches
  // now: nothing while it does not run.
  monitors_["realtime"]->folders = {"/home/p/Downloads"};
  EXPECT_TRUE(module_coverage(context_)[0].watches.empty());
  monitors_["realtime"]->on = true;
  EXPECT_EQ(module_coverage(context_)[0].watches, std::vector<std::string>{"/home/p/Downloads"});

  context_.allowed_camera_apps = [] { return std::size_t{7}; };
  link_->up = true;
  // Each module maps to a pair: the count, then the latest time or null.
  link_->data = json::Value::parse(R"({"realtime": [9, null], "usb-guard": [1, "2026-02-02T00:00:00+00:00"]})");
  context_.link_folders = [] { return std::optional<std::vector<std::string>>({"/srv/Downloads"}); };
  auto list = module_coverage(context_);
  ASSERT_EQ(list.size(), 5u);
  // The app's realtime monitor still runs with its own folder, yet the service's folders take its
  // place. Entries are read by position: 0 is realtime, 2 is usb-guard.
  EXPECT_EQ(list[0].watches, std::vector<std::string>{"/srv/Downloads"});
  EXPECT_EQ(list[0].alerts, 9u);
  EXPECT_EQ(list[2].alerts, 1u);
  EXPECT_NE(list[3].how.find("(7 allowed)"), std::string::npos);
}

}  // namespace protection_test
}  // namespace app_lib::commands::protection
