/*
 * Checks how a page of the app travels through notifications. A route is normalized, put into a
 * launch text and a toast, and read back from the arguments of a newly started program or from a
 * click. The page then waits in a slot that holds one page until the window's side takes it, and
 * an event announces it when a second start brings it. The registration of the URL scheme, which
 * lets the desktop start the program with such a text, is checked on its own. The later tests run
 * all this through a headless app, whose shell records toasts, events and shown windows.
 */
#include "app/notify/notify.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/commands.h"
#include "app/desktop/temp_folders.h"
#include "base/context.h"
#include "base/json/writer.h"
#include "platform/desktop/desktop_entries.h"
#include "platform/registry/registry.h"
#include "shell/desktop.h"

namespace app_lib::notify {
namespace {

namespace reg = platform::registry;

TEST(PageRoute, NormalizesAndRefuses) {
  // One character over the limit for an id; substr(1) below gives the longest allowed id, of 64
  // characters.
  const std::string long_id(65, 'a');
  // Slashes at the end are dropped and an empty route means home. The rest is compared exactly, so
  // capitals and a query are refused. A threat page needs an id, and a dot in it is refused while
  // letters, digits, a hyphen and an underscore pass.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/scan///", "/scan"},
      {"", "/"},
      {"/", "/"},
      {"////", "/"},
      {"/web-protection", "/web-protection"},
      {"/software/", "/software"},
      {"/Scan", std::nullopt},
      {"/scan?x=1", std::nullopt},
      {"/threat/", std::nullopt},
      {"/threat/" + long_id, std::nullopt},
      {"/threat/" + long_id.substr(1), "/threat/" + long_id.substr(1)},
      {"/threat/ab-9_Z", "/threat/ab-9_Z"},
      {"/threat/a.b", std::nullopt},
      {"/elsewhere", std::nullopt},
  };
  for (const auto& [route, expected] : cases) EXPECT_EQ(normalize_page_route(route), expected) << route;
}

TEST(LaunchText, StringAndToastXml) {
  // The route is normalized before it is added to the launch text. Home adds nothing, and an
  // unknown page falls back to home instead of failing.
  EXPECT_EQ(launch_string("corvantis-app", "/quarantine/"), "corvantis-app:open/quarantine");
  EXPECT_EQ(launch_string("corvantis-app", "/"), "corvantis-app:open");
  EXPECT_EQ(launch_string("corvantis-app", "/nowhere"), "corvantis-app:open");
  // Text that looks escaped already is escaped again, so the reader sees just what was passed in.
  // The ampersand must not be replaced after the other characters, or it would spoil their
  // entities.
  EXPECT_EQ(xml_escape("a&b<c>\"d'&amp;"), "a&amp;b&lt;c&gt;&quot;d&apos;&amp;amp;");
  EXPECT_EQ(toast_xml("corvantis-app:open/scan", "Tom & <Jerry>", "body"),
            "<toast activationType=\"protocol\" launch=\"corvantis-app:open/scan\"><visual><binding "
            "template=\"ToastGeneric\"><text>Tom &amp; "
            "&lt;Jerry&gt;</text><text>body</text></binding></visual></toast>");
}

TEST(LaunchText, PageFromArguments) {
  using Args = std::vector<std::string>;
  // The scheme and the word open match in any case, the page only exactly. An argument with an
  // unknown page is skipped and a later one can still count. No page at all is an empty result,
  // which differs from "/", the home page. In the case with the two-byte character the text has as
  // many bytes as the prefix at that point, yet must not match.
  const std::pair<Args, std::optional<std::string>> cases[] = {
      {{"corvantis", "CORVANTIS-APP:OPEN/scan"}, "/scan"},
      {{"corvantis", "corvantis-app:open/SCAN"}, std::nullopt},
      {{"corvantis", "corvantis-app:open"}, "/"},
      {{"corvantis", "corvantis-app:open/nope", "corvantis-app:open/health"}, "/health"},
      {{"corvantis", "--minimized"}, std::nullopt},
      {{"corvantis", "corvantis-app:ope"}, std::nullopt},
      {{"corvantis", "other:open/scan", "corvantis-app-open/scan"}, std::nullopt},
      {{"corvantis", "corvantis-app:op\xc3\xa9n/scan"}, std::nullopt},
      {{"corvantis", "corvantis-app:open\xa9/scan"}, std::nullopt},  // the page part starts inside a character
      {{}, std::nullopt},
  };
  for (const auto& [args, expected] : cases) {
    // The argument list can be empty, so the message looks at its size before it reads the second
    // one.
    EXPECT_EQ(page_from_arg("corvantis-app", args), expected) << (args.size() > 1 ? args[1] : "");
  }
}

TEST(PendingPageSlot, NewerPageReplacesOlderAndTakeEmptiesTheSlot) {
  Guarded<std::optional<std::string>> slot;
  PendingSlot::set(slot, "/scan");
  PendingSlot::set(slot, "/health");
  EXPECT_EQ(PendingSlot::take(slot), "/health");
  EXPECT_EQ(PendingSlot::take(slot), std::nullopt);
}

class UrlScheme : public testing::TempFolders {};

TEST_F(UrlScheme, RegistersOncePerProcessAndAgainAfterAMove) {
  // Remembers the path that was last registered. Each registration object acts as one process
  // here, so a fresh one starts with nothing done.
  Guarded<std::optional<std::string>> registration;
  ASSERT_TRUE(
      register_url_scheme("corvantis", std::filesystem::path("/opt/Corvantis/corvantis"), registration));
  auto command = reg::open_key(reg::Hive::CurrentUser, "Software\\Classes\\corvantis\\shell\\open\\command",
                               reg::Access::Read);
  ASSERT_TRUE(command);
  // The quotes keep a path with spaces together as one argument, and %1 is where the opened link
  // is passed in.
  EXPECT_EQ(command->read_string(""), "\"/opt/Corvantis/corvantis\" \"%1\"");
  auto key = reg::open_key(reg::Hive::CurrentUser, "Software\\Classes\\corvantis", reg::Access::Read);
  EXPECT_EQ(key->read_string(""), "URL:Corvantis");
  // The value is empty on purpose: on Windows its presence is what marks the key as a URL scheme.
  EXPECT_EQ(key->read_string("URL Protocol"), "");

  // The same process does not write again, even when the value changed since.
  ASSERT_TRUE(command->open("", reg::Access::Write)->set_string("", "changed"));
  ASSERT_TRUE(
      register_url_scheme("corvantis", std::filesystem::path("/opt/Corvantis/corvantis"), registration));
  EXPECT_EQ(command->read_string(""), "changed");
  // A program that moved writes its new path.
  ASSERT_TRUE(register_url_scheme("corvantis", std::filesystem::path("/home/p/corvantis"), registration));
  EXPECT_EQ(command->read_string(""), "\"/home/p/corvantis\" \"%1\"");

  // The desktop's handler entry.
  std::ifstream mimeapps(platform::desktop_entries::places().mimeapps);
  std::string text((std::istreambuf_iterator<char>(mimeapps)), {});
  EXPECT_NE(text.find("x-scheme-handler/corvantis=corvantis-url-handler.desktop"), std::string::npos) << text;

  // A failure stores nothing, so the next call tries again.
  Guarded<std::optional<std::string>> fresh;
  EXPECT_FALSE(register_url_scheme("corvantis", std::unexpected(std::string("no path")), fresh));
  // The outer value() is the result of reaching the guarded content; the inner has_value() tells
  // whether a path was stored.
  EXPECT_FALSE(fresh.with([](auto& v) { return v.has_value(); }).value());
}

class NotifyApp : public testing::TempFolders {
 protected:
  // The folders are set up before the app is built, and TearDown goes the other way round: the
  // runtime stops before the folders are taken down.
  void SetUp() override {
    TempFolders::SetUp();
    built = desktop::build_headless(AppContext{}, std::vector<std::string>{"corvantis"});
  }
  void TearDown() override {
    built.app->runtime().shutdown();
    TempFolders::TearDown();
  }
  // Sends a command through the shell, as the window would, and blocks until its answer is there.
  // A command without arguments gets an empty object.
  ipc::Answer ask(const char* command, json::Value args = json::Value::object()) {
    return built.shell->invoke(built.app, *built.table, command, std::move(args)).get();
  }
  desktop::Built built;
};

TEST_F(NotifyApp, ShowNotificationTakesThePageOrHomeAndFallsBackWithoutATarget) {
  // Success is answered with a JSON null. A missing page and a page of null are both accepted and
  // open home.
  EXPECT_EQ(ask("show_notification", {{"title", "A & B"}, {"body", "b"}, {"page", "/quarantine"}}).value(),
            json::Value());
  EXPECT_EQ(ask("show_notification", {{"title", "t"}, {"body", "b"}}).value(), json::Value());
  EXPECT_EQ(ask("show_notification", {{"title", "t"}, {"body", "b"}, {"page", nullptr}}).value(),
            json::Value());
  auto toasts = built.shell->toasts();
  ASSERT_EQ(toasts.size(), 3u);
  EXPECT_EQ(toasts[0].launch, "corvantis-app:open/quarantine");
  EXPECT_NE(toasts[0].xml.find("<text>A &amp; B</text>"), std::string::npos);
  EXPECT_EQ(toasts[1].launch, "corvantis-app:open");

  // A page of the wrong type is an error that names the argument and the command; it isn't
  // replaced by home.
  auto bad = ask("show_notification", {{"title", "t"}, {"body", "b"}, {"page", 5}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid args `page` for command `show_notification`: "))
      << bad.error();

  // From now on toasts fail, so the title and the body go to a plain notification. The caller
  // still gets the same answer as before.
  built.shell->fail_toasts("no toast service");
  EXPECT_EQ(ask("show_notification", {{"title", "t2"}, {"body", "b2"}}).value(), json::Value());
  ASSERT_EQ(built.shell->plain_notifications().size(), 1u);
  EXPECT_EQ(built.shell->plain_notifications()[0], (std::pair<std::string, std::string>{"t2", "b2"}));
  // A failing fallback is swallowed too.
  built.shell->fail_plain_notifications("nothing");
  EXPECT_TRUE(ask("show_notification", {{"title", "t3"}, {"body", "b3"}}));
}

TEST_F(NotifyApp, SecondStartHandsItsPageOverUnlessMinimized) {
  auto& app = *built.app;
  // The minimized switch wins over the page beside it: no window is shown, no event is sent and
  // the page isn't kept.
  on_second_start(app, std::vector<std::string>{"corvantis", "--minimized", "corvantis-app:open/scan"}, "/");
  EXPECT_EQ(built.shell->shown_count("main"), 0);
  EXPECT_TRUE(built.shell->events().empty());
  EXPECT_EQ(ask("take_pending_page").value(), json::Value());

  // A start without a page brings the window forward but sends no event.
  on_second_start(app, std::vector<std::string>{"corvantis"}, "/");
  EXPECT_EQ(built.shell->shown_count("main"), 1);
  EXPECT_TRUE(built.shell->events().empty());

  // Two starts before anyone takes the page give two events but leave one page, the newer one. Its
  // route is normalized on the way, so the payload has no slash at the end.
  on_second_start(app, std::vector<std::string>{"corvantis", "corvantis-app:open/scan"}, "/");
  on_second_start(app, std::vector<std::string>{"corvantis", "corvantis-app:open/health/"}, "/");
  const auto events = built.shell->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].name, "app://open-page");
  EXPECT_EQ(events[1].payload, "/health");
  EXPECT_EQ(ask("take_pending_page").value(), "/health");
  EXPECT_EQ(ask("take_pending_page").value(), json::Value());
  EXPECT_TRUE(built.shell->window_visible("main"));
}

TEST_F(NotifyApp, ToastClickOpensItsPage) {
  // The click below is handled by the hooks installed here, so this must come before it.
  desktop::install_hooks(built.app, {"corvantis"});
  built.shell->click_toast("corvantis-app:open/privacy");
  EXPECT_EQ(ask("take_pending_page").value(), "/privacy");
  EXPECT_EQ(built.shell->shown_count("main"), 1);
}

}  // namespace
}  // namespace app_lib::notify
