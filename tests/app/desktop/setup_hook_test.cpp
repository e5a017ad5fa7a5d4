#include "app/startup/setup_hook.h"

#include <gtest/gtest.h>

#include "app/desktop/temp_folders.h"
#include "app/notify/notify.h"
#include "app/quit/quit.h"
#include "app/startup/setup.h"
#include "shell/desktop.h"

namespace app_lib::startup {
namespace {

TEST(TrayPictures, SevenSquarePicturesOfTheirSizes) {
  for (auto size : kTrayPictureSizes) {
    const auto p = tray_picture(size);
    EXPECT_EQ(p.size, size);
    EXPECT_EQ(p.rgba.size(), static_cast<std::size_t>(size) * size * 4);
    // Something is drawn, and the corners stay clear.
    std::size_t opaque = 0;
    for (std::size_t i = 3; i < p.rgba.size(); i += 4) opaque += p.rgba[i] == 0xff;
    EXPECT_GT(opaque, static_cast<std::size_t>(size) * size / 3) << size;
    EXPECT_EQ(p.rgba[p.rgba.size() - 1], 0) << size;
  }
  EXPECT_EQ(tray_picture(16).rgba.size(), 1024u);
  EXPECT_EQ(tray_picture(48).rgba.size(), 9216u);
}

TEST(TrayPictures, SizeFollowsTheScaleFactor) {
  const std::pair<std::optional<double>, std::uint32_t> cases[] = {
      {std::nullopt, 16}, {1.0, 16}, {1.03, 16}, {1.04, 20}, {1.25, 20}, {1.5, 24},
      {1.75, 28},         {2.0, 32}, {2.5, 40},  {3.0, 48},  {-2.0, 16}, {1e12, 48},
  };
  for (auto [scale, size] : cases) EXPECT_EQ(tray_picture_size(scale), size) << scale.value_or(-1);
}

class Hook : public app_lib::testing::TempFolders {
 protected:
  // The hook's threads are noted, not started: they would outlive the test's
  // temporary folders.
  SpawnThread note_threads() {
    return [this](std::function<void()>) { ++threads; };
  }
  int threads = 0;
  desktop::Built build(std::vector<std::string> args) {
    auto b = desktop::build_headless(AppContext{}, args);
    desktop::install_hooks(b.app, args);
    return b;
  }
};

TEST_F(Hook, DressesTheTrayAndNotesTheStartPage) {
  std::vector<std::string> args{"corvantis", "corvantis-app:open/settings", "--minimized"};
  auto b = build(args);
  b.shell->set_primary_scale_factor(1.5);
  ASSERT_TRUE(setup_hook(b.app, args, note_threads()));
  EXPECT_EQ(threads, 3);
  auto tray = b.shell->main_tray();
  ASSERT_TRUE(tray->picture());
  EXPECT_EQ(tray->picture()->size, 24u);
  const auto menu = tray->menu();
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].id, "show");
  EXPECT_EQ(menu[0].text, "Open Corvantis");
  EXPECT_EQ(menu[1].id, "quit");
  EXPECT_EQ(menu[1].text, "Quit");
  EXPECT_EQ(b.shell->invoke(b.app, *b.table, "take_pending_page").get().value(), "/settings");

  // Started at login: neither the page load nor a right click shows the
  // window; a left click on release does, and "show" does.
  b.shell->fire_page_load({PageLoadEvent::Kind::Finished, "main", ""});
  tray->click({TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Up});
  tray->click({TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Down});
  tray->click({TrayEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up});
  tray->choose("elsewhere");
  EXPECT_FALSE(b.shell->window_visible("main"));
  tray->click({TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
  EXPECT_TRUE(b.shell->window_visible("main"));
  (void)b.shell->main_window()->hide();
  tray->choose("show");
  EXPECT_TRUE(b.shell->window_visible("main"));
  b.app->runtime().shutdown();
}

TEST_F(Hook, WithoutATrayTheHookStillSucceeds) {
  std::vector<std::string> args{"corvantis", "--minimized"};
  auto b = build(args);
  b.shell->remove_tray();
  EXPECT_TRUE(setup_hook(b.app, args, note_threads()));
  b.app->runtime().shutdown();
}

// One shown flag for the app's run: the first shower wins, once.
TEST_F(Hook, PageLoadShowsTheWindowOnceAndTheFirstShowThreadThenDoesNothing) {
  std::vector<std::string> args{"corvantis"};
  auto b = build(args);
  EXPECT_FALSE(main_window_shown_once(*b.app));
  b.shell->fire_page_load({PageLoadEvent::Kind::Started, "main", ""});
  EXPECT_EQ(b.shell->shown_count("main"), 0);
  b.shell->fire_page_load({PageLoadEvent::Kind::Finished, "main", ""});
  EXPECT_EQ(b.shell->shown_count("main"), 1);
  (void)b.shell->main_window()->hide();
  b.shell->fire_page_load({PageLoadEvent::Kind::Finished, "main", ""});  // a reload
  first_show(b.app, args, std::chrono::milliseconds(0));
  EXPECT_EQ(b.shell->shown_count("main"), 1);
  EXPECT_FALSE(b.shell->window_visible("main"));
  EXPECT_TRUE(main_window_shown_once(*b.app));
  b.app->runtime().shutdown();
}

TEST_F(Hook, FirstShowRespectsMinimized) {
  std::vector<std::string> args{"corvantis", "--minimized"};
  auto b = build(args);
  first_show(b.app, args, std::chrono::milliseconds(0));
  EXPECT_EQ(b.shell->shown_count("main"), 0);
  b.app->runtime().shutdown();
}

}  // namespace
}  // namespace app_lib::startup
