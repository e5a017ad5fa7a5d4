// The quick fixes: the outcome of each way a fix can end, the Explorer
// restart against a simulated desktop, and the one-at-a-time runner.
#include "app/commands/quick_fix_run.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "app/commands.h"
#include "app/commands/command_test_support.h"

namespace app_lib::commands::quick_fixes {
namespace {

TEST(QuickFixes, PathKeysAndFixNames) {
  EXPECT_EQ(normalize_path_key(R"(\\?\C:/Windows/Explorer.EXE)"), R"(c:\windows\explorer.exe)");
  EXPECT_EQ(normalize_path_key(R"(C:\\Windows\explorer.exe)"), R"(c:\\windows\explorer.exe)");
  EXPECT_EQ(normalize_path_key("C:\\\xc3\x84PFEL\\A.exe"), "c:\\\xc3\xa4pfel\\a.exe");
  // Position in the table of fixes. The runner tests pass bare numbers, 0 for graphics_driver and
  // 1 for dns_cache, so reordering the fixes breaks them.
  EXPECT_EQ(fix_index("explorer"), 2u);
  EXPECT_FALSE(fix_index("Explorer"));
  EXPECT_FALSE(fix_index(""));
}

TEST(QuickFixes, GraphicsDriverOutcomes) {
  const auto chord = graphics_chord();
  ASSERT_EQ(chord.size(), 10u);
  EXPECT_EQ(chord[5].virtual_key, 0xE8);
  // The count is weighed against the ten events of the chord: 10 is "sent", 4 is "failed" with
  // both numbers in the message. An error in place of a count is quoted in brackets.
  EXPECT_EQ(graphics_outcome(10u).status, "sent");
  auto partial = graphics_outcome(4u);
  EXPECT_EQ(partial.status, "failed");
  EXPECT_FALSE(partial.done);
  EXPECT_TRUE(partial.message.starts_with("Windows took only 4 of the 10 key presses")) << partial.message;
  auto failed = graphics_outcome(std::unexpected(std::string("Windows error 5")));
  EXPECT_TRUE(failed.message.starts_with("The keys could not be sent to Windows (Windows error 5)."))
      << failed.message;
  // This computer restarts no graphics driver on the chord: the fix says so
  // and sends nothing, never a success.
  const auto here = system_fix_work(nullptr)(0);
  EXPECT_EQ(here.action, "graphics_driver");
  EXPECT_EQ(here.status, "not_available");
  EXPECT_FALSE(here.done);
  EXPECT_TRUE(here.message.starts_with("This computer has no graphics-driver restart")) << here.message;
}

TEST(QuickFixes, ProbeNameFromTheApiAddress) {
  // The first row loses its capitals, its final dot and its path. A numeric address, localhost, a
  // host with an underscore and a text without a scheme yield no name.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"https://API.Example.com./v1", "api.example.com"},
      {"http://127.0.0.1:8080", std::nullopt},
      {"https://localhost/x", std::nullopt},
      {"https://bad_name.example.com", std::nullopt},
      {"no scheme", std::nullopt},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(probe_name(url), want) << url;
}

TEST(QuickFixes, DnsFlushOutcomes) {
  // The cache vector holds the answers in the order they are asked for, and at() throws on a
  // question beyond them. A row with one answer thus also checks that no second question follows,
  // for instance after a refused flush.
  struct Case {
    bool admin;
    FlushOutcome flush;
    std::vector<CacheAnswer> cache;  // before, after
    std::string status;
  };
  // A reported flush is not taken at its word: Cached then NotCached is "flushed", Cached twice is
  // "not_flushed", and Undecided on either side is "unconfirmed". A name that was not cached
  // beforehand cannot show a change, and there the report is accepted.
  const Case cases[] = {
      {false, FlushRefused{5}, {CacheAnswer::Cached}, "failed"},
      {true, std::string("Windows did not answer in time"), {CacheAnswer::Cached}, "failed"},
      {true, FlushDone{}, {CacheAnswer::Cached, CacheAnswer::Cached}, "not_flushed"},
      {false, FlushDone{}, {CacheAnswer::Cached, CacheAnswer::NotCached}, "flushed"},
      {true, FlushDone{}, {CacheAnswer::NotCached}, "flushed"},
      {false, FlushDone{}, {CacheAnswer::Undecided}, "unconfirmed"},
      {false, FlushDone{}, {CacheAnswer::Cached, CacheAnswer::Undecided}, "unconfirmed"},
  };
  for (const auto& c : cases) {
    std::size_t asked = 0;
    DnsSteps steps{[&] { return c.flush; }, [&](const std::string&) { return c.cache.at(asked++); }};
    auto out = flush_dns_outcome(c.admin, std::string("api.example.com"), steps);
    EXPECT_EQ(out.status, c.status) << c.status << " " << out.message;
    EXPECT_EQ(out.done, c.status == "flushed");
    EXPECT_EQ(out.action, "dns_cache");
  }
  // With no name to probe, the flush is still tried, and its refusal puts the error number into
  // the text.
  DnsSteps refused{[] { return FlushOutcome{FlushRefused{1235}}; },
                   [](const std::string&) { return CacheAnswer::Undecided; }};
  EXPECT_EQ(flush_dns_outcome(true, std::nullopt, refused).message,
            "The system refused to flush the DNS cache (error 1235).");
}

// A desktop whose processes the test sets; ending works for the ids in
// `endable`, and Windows starts a new Explorer after an end when `respawn`.
struct Desktop {
  std::vector<ExplorerProcess> running;
  // Empty unless a test fills it, so by default ending a process is refused.
  std::set<std::uint32_t> endable;
  bool respawn = true;
  bool start_fails = false;
  bool other_taskbar = false;
  std::vector<std::uint32_t> ended;
  int starts = 0;
  std::uint32_t next_pid = 900;

  ExplorerProcess mine(std::uint32_t pid) const {
    return {"Explorer.EXE", R"(C:\Windows\explorer.exe)", "S-1-5-21-0-0-0-1000", 1, pid * 10, pid};
  }
  // Asks the same predicate the tested header offers, with the path already in its normalized
  // lower-case form, so this desktop follows the real rule for whose Explorer a process is.
  bool person_has_one() const {
    const OwnIdentity own{"S-1-5-21-0-0-0-1000", 77, 1};
    return std::any_of(running.begin(), running.end(), [&](const ExplorerProcess& p) {
      return is_users_explorer(p, own, R"(c:\windows\explorer.exe)");
    });
  }
  // The functions keep a pointer to this Desktop, so it must stay in place while the world is
  // used, and a test may still change its switches after calling world(). Plain values such as
  // windows_folder belong to the returned copy and are changed there.
  ExplorerWorld world() {
    ExplorerWorld w;
    w.windows_folder = R"(C:\Windows\)";
    w.own = [] { return std::optional<OwnIdentity>(OwnIdentity{"S-1-5-21-0-0-0-1000", 77, 1}); };
    w.processes = [this] { return running; };
    w.end = [this](const std::filesystem::path&,
                   const ExplorerProcess& p) -> std::expected<bool, std::string> {
      if (!endable.contains(p.pid)) return std::unexpected(std::string("Access is denied."));
      ended.push_back(p.pid);
      // The ended process is taken out before the respawn check. Left in, it would still count as
      // the person's Explorer and no new one would appear.
      std::erase_if(running, [&](const ExplorerProcess& r) { return r.pid == p.pid; });
      if (respawn && !person_has_one()) running.push_back(mine(next_pid++));
      return true;
    };
    w.start = [this](const std::filesystem::path&) -> std::expected<void, std::string> {
      // Counted before the failure check, so starts holds attempts, not successes.
      ++starts;
      if (start_fails) return std::unexpected(std::string("Corvantis is running as an administrator"));
      running.push_back(mine(next_pid++));
      return {};
    };
    w.taskbar_present = [this] { return other_taskbar || person_has_one(); };
    // Waits end at once, so the cases where no taskbar returns take no real time.
    w.pause = [] {};
    return w;
  }
};

TEST(ExplorerRestart, EndsOnlyThePersonsExplorerAndWaitsForItsReturn) {
  Desktop d;
  // The last four rows each break one condition: 41 lies in another folder, 42 belongs to another
  // user, 43 runs in another session and 77 is the app's own process id. Process 3 matches in
  // path, user and session, and differs from 40 by its low id. All are endable below, so what
  // spares them is the selection and not a refusal.
  d.running = {d.mine(3),
               d.mine(40),
               {"explorer.exe", R"(C:\Other\explorer.exe)", "S-1-5-21-0-0-0-1000", 1, 1, 41},
               {"explorer.exe", R"(C:\Windows\explorer.exe)", "S-1-5-21-0-0-0-1001", 1, 1, 42},
               {"explorer.exe", R"(C:\Windows\explorer.exe)", "S-1-5-21-0-0-0-1000", 2, 1, 43},
               {"explorer.exe", R"(C:\Windows\explorer.exe)", "S-1-5-21-0-0-0-1000", 1, 1, 77}};
  d.endable = {3, 40, 41, 42, 43, 77};
  auto out = restart_explorer(d.world());
  EXPECT_EQ(out.status, "restarted") << out.message;
  EXPECT_TRUE(out.done);
  EXPECT_EQ(out.message, "Windows Explorer restarted, and the taskbar is back.");
  EXPECT_EQ(d.ended, std::vector<std::uint32_t>{40});
  EXPECT_EQ(d.starts, 0);
}

TEST(ExplorerRestart, EveryWayItEnds) {
  {  // One part refused, a new Explorer comes back.
    // Process 50 is not endable and keeps taskbar_present true after 40 is gone. A visible taskbar
    // alone must therefore not be read as a restart.
    Desktop d;
    d.running = {d.mine(40), d.mine(50)};
    d.endable = {40};
    d.respawn = false;
    auto out = restart_explorer(d.world());
    // The refused one still shows the taskbar and nothing new came: partial.
    EXPECT_EQ(out.status, "partial");
    EXPECT_EQ(
        out.message,
        "Corvantis ended one part of Windows Explorer, but Windows did not let it end one part, which still "
        "shows the taskbar, so Windows Explorer was not restarted.");
  }
  {  // Every one refused.
    Desktop d;
    d.running = {d.mine(40)};
    auto out = restart_explorer(d.world());
    EXPECT_EQ(out.status, "refused");
  }
  {  // Not running, another program shows a taskbar: nothing started.
    Desktop d;
    // The taskbar is what holds back the start: the next block differs in having none, and there a
    // start is tried.
    d.other_taskbar = true;
    EXPECT_EQ(restart_explorer(d.world()).status, "not_running");
    EXPECT_EQ(d.starts, 0);
  }
  {  // Not running and cannot be started.
    Desktop d;
    d.start_fails = true;
    auto out = restart_explorer(d.world());
    EXPECT_EQ(out.status, "start_failed");
    EXPECT_TRUE(out.message.ends_with("type explorer.exe and press Enter.")) << out.message;
  }
  {  // Ended, not back by itself: the app starts it.
    Desktop d;
    d.running = {d.mine(40)};
    d.endable = {40};
    d.respawn = false;
    auto out = restart_explorer(d.world());
    EXPECT_EQ(out.status, "restarted");
    EXPECT_EQ(d.starts, 1);
    EXPECT_TRUE(out.message.starts_with("Windows Explorer did not start again by itself")) << out.message;
  }
  {  // No Windows folder: nothing counts as the person's Explorer.
    Desktop d;
    d.running = {d.mine(40)};
    d.endable = {40};
    auto w = d.world();
    w.windows_folder = "";
    d.start_fails = true;
    EXPECT_EQ(restart_explorer(w).status, "not_running");
    EXPECT_TRUE(d.ended.empty());
  }
}

TEST(QuickFixRunner, OneRunAtATime) {
  std::promise<void> entered, leave;
  auto slow = [&](std::size_t) {
    entered.set_value();
    leave.get_future().wait();
    return Outcome{"graphics_driver", "sent", false, "x"};
  };
  // std::launch::async forces a second thread. A deferred run would not begin before first.get(),
  // and the wait on entered would never end.
  auto first = std::async(std::launch::async, [&] { return run(nullptr, 0, slow); });
  entered.get_future().wait();
  // The first run is known to be inside its work here, so the refusal does not depend on timing.
  // It comes back as an error and does not queue.
  auto refused = run(nullptr, 1, [](std::size_t) { return Outcome{}; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kQuickFixBusy);
  leave.set_value();
  ASSERT_TRUE(first.get());
  // A fix that ends abnormally gives its text and frees the runner.
  auto thrown = run(nullptr, 2, [](std::size_t) -> Outcome { throw std::runtime_error("pool gone"); });
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().find("pool gone"), std::string::npos);
  EXPECT_TRUE(run(nullptr, 1, [](std::size_t) {
    return Outcome{"dns_cache", "flushed", true, "DNS cache flushed."};
  }));

  // The name is matched by exact case, as in fix_index, and a wrong one is answered without an
  // app: this Invoke carries none.
  ipc::Invoke call{"run_quick_fix", json::Value{{"action", "Explorer"}}, nullptr};
  auto answer = run_quick_fix(call);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "There is no quick fix called Explorer.");
}

TEST(QuickFixRunner, WhileTheServiceAnswersItFlushesAndHearsOfTheRun) {
  auto app = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<testing::QuietShell>());
  auto link = std::make_shared<testing::FakeLink>();
  link->up = true;
  link->data =
      json::Value{{"action", "dns_cache"}, {"status", "flushed"}, {"done", true}, {"message", "Done."}};
  // The type is spelled out so that the link is registered under the interface; deduction would
  // register it as a FakeLink.
  app->manage<settings::ProtectionLink>(link);

  auto outcome = run(app, 1, system_fix_work(app));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, (Outcome{"dns_cache", "flushed", true, "Done."}));
  // One run sends two messages in this order: the flush, then the record, whose status and message
  // come from the answer to the first.
  ASSERT_EQ(link->sent.size(), 2u);
  EXPECT_EQ(link->sent[0], (json::Value{{"op", "flush_dns"}}));
  // The run goes to the service as the run record the company's console keeps.
  const auto& told = link->sent[1];
  EXPECT_EQ(told.at("op"), "fleet_quick_fix");
  auto record = codec::from_value<fleet::QuickFixRun>(told.at("run"));
  ASSERT_TRUE(record) << told.dump();
  EXPECT_EQ(record->fix, "dns_cache");
  EXPECT_EQ(record->name, "Flush DNS cache");
  EXPECT_EQ(record->status, "flushed");
  EXPECT_TRUE(record->done);
  EXPECT_EQ(record->message, "Done.");
  EXPECT_EQ(record->windows_user, std::nullopt);
}


// A Linux desktop with a panel program that can be ended and started again.
struct PanelDesktop {
  std::vector<ExplorerProcess> running;
  bool endable = true;
  // A start is accepted either way. This decides whether a process appears afterwards, which
  // separates "restarted" from "not_back".
  bool comes_back = true;
  std::vector<std::uint32_t> ended;
  std::vector<std::pair<std::string, std::vector<std::string>>> starts;

  // By default the panel belongs to the identity given in world(): user 1000, session 2. Changing
  // either argument makes it someone else's.
  static ExplorerProcess panel(const std::string& name, std::uint32_t pid, std::string user = "1000",
                               std::uint32_t session = 2) {
    return {name, "/usr/bin/" + name, user, session, pid, pid};
  }
  ShellWorld world() {
    ShellWorld w;
    w.shells = platform::desktop::known_shells(false);
    w.own = [] { return std::optional<OwnIdentity>(OwnIdentity{"1000", 77, 2}); };
    w.processes = [this] { return running; };
    w.end = [this](const ExplorerProcess& p) -> std::expected<bool, std::string> {
      if (!endable) return std::unexpected(std::string("Operation not permitted"));
      ended.push_back(p.pid);
      std::erase_if(running, [&](const ExplorerProcess& r) { return r.pid == p.pid; });
      return true;
    };
    w.start = [this](const std::string& program,
                     const std::vector<std::string>& args) -> std::expected<void, std::string> {
      starts.emplace_back(program, args);
      if (comes_back) running.push_back(panel(std::filesystem::path(program).filename().string(), 500));
      return {};
    };
    w.pause = [] {};
    return w;
  }
};

TEST(DesktopPanelRestart, EndsThePersonsPanelAndSaysPlainlyWhenThereIsNone) {
  struct Case {
    const char* name;
    std::vector<ExplorerProcess> running;
    bool endable, comes_back;
    const char* status;
    bool done;
    std::vector<std::uint32_t> ended;
    std::vector<std::string> restart_args;
  };
  using P = PanelDesktop;
  // The start arguments depend on the panel: xfce4-panel gets none, plasmashell and mate-panel get
  // --replace. In the first row process 41 is the same panel run by user 1001, and it must
  // survive.
  const std::vector<Case> cases = {
      {"the person's panel", {P::panel("xfce4-panel", 40), P::panel("xfce4-panel", 41, "1001")}, true, true,
       "restarted", true, {40}, {}},
      {"replaced in place", {P::panel("plasmashell", 40)}, true, true, "restarted", true, {40}, {"--replace"}},
      {"not back", {P::panel("mate-panel", 40)}, true, false, "not_back", false, {40}, {"--replace"}},
      {"refused", {P::panel("lxpanel", 40)}, false, true, "refused", false, {}, {}},
      {"another session's panel only", {P::panel("xfce4-panel", 40, "1000", 3)}, true, true, "no_shell", false,
       {}, {}},
      {"no panel known", {P::panel("bash", 40)}, true, true, "no_shell", false, {}, {}},
  };
  for (const auto& c : cases) {
    PanelDesktop d;
    d.running = c.running;
    d.endable = c.endable;
    d.comes_back = c.comes_back;
    const auto out = restart_desktop_shell(d.world());
    EXPECT_EQ(out.status, c.status) << c.name << ": " << out.message;
    EXPECT_EQ(out.done, c.done) << c.name;
    EXPECT_EQ(d.ended, c.ended) << c.name;
    // Where nothing was ended, nothing may be started. Where a panel was ended, start is called
    // exactly once, even if the panel does not come back.
    if (c.ended.empty() || !c.endable) {
      EXPECT_TRUE(d.starts.empty()) << c.name;
    } else {
      ASSERT_EQ(d.starts.size(), 1u) << c.name;
      EXPECT_EQ(d.starts[0].second, c.restart_args) << c.name;
    }
  }
  PanelDesktop none;
  EXPECT_EQ(restart_desktop_shell(none.world()).message,
            "This desktop runs no panel that Corvantis knows how to restart, so nothing was changed.");
}

TEST(DesktopPanelRestart, TheWaylandSessionsOwnShellIsNeverEnded) {
  EXPECT_FALSE(std::ranges::any_of(platform::desktop::known_shells(true),
                                   [](const auto& s) { return s.name == "gnome-shell"; }));
  PanelDesktop d;
  d.running = {PanelDesktop::panel("gnome-shell", 40)};
  auto w = d.world();
  // world() fills shells with known_shells(false), so the list is replaced after that call.
  // gnome-shell is missing from this one, so a running gnome-shell counts as "no_shell" and is
  // left alone.
  w.shells = platform::desktop::known_shells(true);
  EXPECT_EQ(restart_desktop_shell(w).status, "no_shell");
  EXPECT_TRUE(d.ended.empty());
}

}  // namespace
}  // namespace app_lib::commands::quick_fixes
