/*
 * Checks the minimum-size guard, the fitting of a stored size to a screen, and the main window's
 * show, rest and close rules, all on headless windows. The pure size rules run through case
 * tables. The other tests copy a window's state out, change it and set it back, then call the rule
 * and read the state again. Its counters tell a rule that did nothing from one that set the same
 * value once more.
 */
#include "app/window_size/window_size.h"

#include <gtest/gtest.h>

#include "app/headless_shell.h"

namespace app_lib {
namespace {

using window_size::keep_min_size;
using window_size::target;

// An empty `monitor` means no screen caps the minimum; an empty `expected` means the size is left
// as it is.
struct SizeCase {
  const char* name;
  LogicalSize current;
  std::optional<LogicalSize> monitor;
  std::optional<LogicalSize> expected;
};

TEST(SizeGuard, TargetKeepsWithinAPixelAndCapsByTheMonitor) {
  const LogicalSize min{900, 620};
  // A side is corrected once it is a whole pixel short: 899.1 is 0.9 under 900 and stays, 899
  // becomes 900. The minimum never asks for more than the monitor has, so 500x300 on 800x600 grows
  // to 800x600 only. A window larger than its monitor, 700x700 on 600x500, is not shrunk here.
  const SizeCase cases[] = {
      {"0.4 below", {899.6, 700}, std::nullopt, std::nullopt},
      {"0.9 below", {899.1, 700}, std::nullopt, std::nullopt},
      {"1 below", {899, 700}, std::nullopt, LogicalSize{900, 700}},
      {"both small", {500, 300}, std::nullopt, LogicalSize{900, 620}},
      {"height only", {1000, 400}, std::nullopt, LogicalSize{1000, 620}},
      {"small monitor", {500, 300}, LogicalSize{800, 600}, LogicalSize{800, 600}},
      {"monitor smaller than the window", {700, 700}, LogicalSize{600, 500}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = target(c.current, min, c.monitor);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(SizeGuard, AStoredSizeIsFittedToTheScreen) {
  using window_size::Fitted;
  using window_size::fit_to_screen;
  // `expected` holds whether the size changed, then the size. Each side is capped on its own, so
  // 1180x760 on 1024x768 loses width only, and half a pixel over is tolerated. A stored side below
  // 1 leaves the whole size alone: 0x760 keeps its 760 even on a screen 560 high.
  const struct {
    const char* name;
    LogicalSize stored, screen;
    Fitted expected;
  } cases[] = {
      {"fits", {1180, 760}, {1920, 1040}, {false, {1180, 760}}},
      {"too wide", {1180, 760}, {1024, 768}, {true, {1024, 760}}},
      {"both too large", {1180, 760}, {800, 560}, {true, {800, 560}}},
      {"under a pixel over", {1180.5, 760}, {1180, 1000}, {false, {1180.5, 760}}},
      {"width below 1 kept", {0, 760}, {800, 560}, {false, {0, 760}}},
      {"height below 1 kept", {1180, 0.5}, {800, 560}, {false, {1180, 0.5}}},
      {"screen not known", {1180, 760}, {0, 0}, {false, {1180, 760}}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_to_screen(c.stored, c.screen), c.expected) << c.name;
}

class SizeGuardWindow : public ::testing::Test {
 protected:
  SizeGuardWindow() : window("main") {
    auto s = window.state();
    // At scale 2 the physical sizes given to `resize` count half, and the monitor is 1920x1080
    // logical, too large to cap the 900x620 minimum.
    s.scale_factor = 2.0;
    s.monitor = Monitor{{3840, 2160}, 2.0};
    window.set_state(s);
  }
  bool resize(PhysicalSize size, std::int64_t now) {
    return keep_min_size(window, size, LogicalSize{900, 620}, now, last_fix);
  }
  HeadlessWindow window;
  // Carries the time of the last correction from one call to the next, which is how the guard
  // limits itself to one a second.
  std::atomic<std::int64_t> last_fix = 0;
};

TEST_F(SizeGuardWindow, PutsATooSmallWindowBackInLogicalPixelsOnceASecond) {
  EXPECT_TRUE(resize({1000, 800}, 10'000));  // 500x400 logical
  EXPECT_EQ(window.state().size, (LogicalSize{900, 620}));
  EXPECT_FALSE(resize({1000, 800}, 10'500));  // within a second of the last fix
  EXPECT_EQ(window.state().resizes, 1);
  // Exactly 1000 after the first fix is late enough. The refused call at 10'500 did not restart
  // the wait, or this one, 500 later, would be refused too.
  EXPECT_TRUE(resize({1000, 800}, 11'000));
  EXPECT_EQ(window.state().resizes, 2);
}

TEST_F(SizeGuardWindow, LeavesMinimisedMaximisedAndFullScreenWindowsAlone) {
  for (auto flag : {&HeadlessWindow::State::minimized, &HeadlessWindow::State::maximized,
                    &HeadlessWindow::State::fullscreen}) {
    auto s = window.state();
    s.minimized = s.maximized = s.fullscreen = false;
    // One flag at a time, so each state is shown to be enough by itself. The late times rule out
    // the one-second limit as the reason for a refusal.
    s.*flag = true;
    window.set_state(s);
    EXPECT_FALSE(resize({1000, 800}, 50'000));
  }
  EXPECT_FALSE(resize({0, 0}, 60'000));  // a minimised window reports 0 by 0
  // With the flags cleared, only the absent minimum can be what stops the correction.
  auto s = window.state();
  s.minimized = s.maximized = s.fullscreen = false;
  window.set_state(s);
  EXPECT_FALSE(keep_min_size(window, {1000, 800}, std::nullopt, 70'000, last_fix));  // no minimum configured
  EXPECT_EQ(window.state().resizes, 0);
}

TEST(MainWindow, ShowMakesTheWebViewActiveAndBringsTheWindowForward) {
  HeadlessWindow window("main");
  std::atomic<bool> flag = false;
  show_main_window(window, flag);
  const auto s = window.state();
  EXPECT_TRUE(flag.load());
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.focused);
  EXPECT_EQ(s.shows, 1);
  EXPECT_EQ(s.unminimizes, 1);
}

TEST(MainWindow, ActivityRuleRestsTheWebViewOnlyAfterItWasActive) {
  HeadlessWindow window("main");
  std::atomic<bool> flag = false;
  auto s = window.state();
  s.minimized = true;
  window.set_state(s);
  webview_activity_rule(window, flag);  // minimised before ever shown: unchanged
  EXPECT_EQ(window.state().webview_switches, 0);
  show_main_window(window, flag);
  // Read afresh because showing the window changed its state; setting the earlier copy back would
  // undo that.
  s = window.state();
  s.minimized = true;
  window.set_state(s);
  webview_activity_rule(window, flag);
  EXPECT_FALSE(window.state().webview_active);
  // A failed question counts as visible and not minimised.
  s = window.state();
  // The window is still marked minimised, so the flag can turn true again only because the failure
  // outweighs that mark.
  s.failure = "gone";
  window.set_state(s);
  webview_activity_rule(window, flag);
  EXPECT_TRUE(flag.load());
}

TEST(MainWindow, CloseHidesTheWindowAndShowBringsItBack) {
  HeadlessShell shell;
  shell.on_window_event([&](Window& w, WindowEvent& e) { on_window_event(shell, w, e); });
  shell.show_window("main");
  WindowEvent close;
  close.kind = WindowEventKind::CloseRequested;
  // The event comes back as the handler left it, which is where its refusal to close can be read.
  const auto answered = shell.fire_window_event("main", close);
  EXPECT_TRUE(answered.prevent_close);
  EXPECT_FALSE(shell.window_visible("main"));
  EXPECT_FALSE(shell.main_window()->state().webview_active);
  shell.show_window("main");
  EXPECT_TRUE(shell.window_visible("main"));
  EXPECT_TRUE(shell.main_window()->state().webview_active);
  // Closing only hid the window; no exit was asked for.
  EXPECT_FALSE(shell.exit_code().has_value());
}

}  // namespace
}  // namespace app_lib
