// Quick-fix shortcuts: the typed forms, the person's choices kept and
// registered, refusals, and what a press leaves for the front end.
#include "app/commands/quick_fix_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "app/app.h"
#include "app/headless_shell.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace app_lib::commands::quick_fixes {
namespace {

// Accepted forms are compared through display(), the spelling a person sees. Take
// "super+ctrl+ctrl+f05": super becomes Win, the doubled ctrl counts once, the modifiers come out
// in the order Ctrl, Alt, Shift, Win, and the key keeps its typed zero, giving "Ctrl+Win+F05".
TEST(ShortcutKeysParse, TypedFormsAndRefusals) {
  const std::pair<std::string_view, std::string_view> accepted[] = {
      {"ctrl+alt+g", "Ctrl+Alt+G"},
      {"Control+ALT+G", "Ctrl+Alt+G"},
      {"Ctrl+Shift+G", "Ctrl+Shift+G"},
      {"Alt+Win+5", "Alt+Win+5"},
      {"Ctrl+Alt+F12", "Ctrl+Alt+F12"},
      {"super+ctrl+ctrl+f05", "Ctrl+Win+F05"},
      {"Win+Ctrl+Shift+Alt+B", "Ctrl+Alt+Shift+Win+B"},
  };
  for (const auto& [text, display] : accepted) {
    auto keys = ShortcutKeys::parse(text);
    ASSERT_TRUE(keys) << text;
    EXPECT_EQ(keys->display(), display) << text;
  }
  // Spaces around the plus signs are refused here, while the command test below shows that padding
  // around the whole text is accepted. Two modifiers are not enough by themselves: Shift+Win+G
  // fails where Alt+Win+5 passes. F0 and F13 sit just outside the function keys taken.
  for (std::string_view text : {"Ctrl + Alt + G", "Ctrl+G", "Shift+Win+G", "Ctrl+Alt+F13", "Ctrl+Alt+F0",
                                "Ctrl+Alt+Esc", "Ctrl+Alt+", "+Ctrl+G", "Ctrl+Alt+GG"}) {
    auto keys = ShortcutKeys::parse(text);
    ASSERT_FALSE(keys) << text;
    EXPECT_EQ(keys.error(), kShortcutRefused) << text;
  }
  // This exact set of keys has its own refusal. With Alt added the same keys were accepted above,
  // so the match must stay exact.
  EXPECT_EQ(ShortcutKeys::parse("win+ctrl+shift+b").error(), kGraphicsChordRefused);
  // accelerator() is the spelling handed to the facility: letters gain "Key", digits gain "Digit",
  // function keys stay bare and Win turns into super.
  EXPECT_EQ(ShortcutKeys::parse("Ctrl+Alt+G")->accelerator(), "control+alt+KeyG");
  EXPECT_EQ(ShortcutKeys::parse("Ctrl+Shift+7")->accelerator(), "control+shift+Digit7");
  EXPECT_EQ(ShortcutKeys::parse("Alt+Win+F5")->accelerator(), "alt+super+F5");
}

// In-memory facility that maps each accelerator to the index of its fix, so tests can read back
// what is registered at any moment.
class Facility : public ShortcutFacility {
 public:
  bool reads(std::string_view) const override { return true; }
  std::expected<void, std::string> register_keys(std::string_view accelerator, std::size_t fix) override {
    // Refusing before the map and the counter are touched means a failed attempt leaves no trace
    // in either.
    if (accelerator == held_elsewhere) return std::unexpected(std::string("HotKey Already Registered"));
    registered[std::string(accelerator)] = fix;
    // Counts successful calls. Registering the same keys twice would leave the map looking the
    // same, so only this number reveals a needless repeat.
    ++registrations;
    return {};
  }
  std::expected<void, std::string> unregister_keys(std::string_view accelerator) override {
    registered.erase(std::string(accelerator));
    return {};
  }
  std::map<std::string, std::size_t> registered;
  std::string held_elsewhere = "control+alt+KeyT";
  int registrations = 0;
};

class QuickFixShortcutKeys : public ::testing::Test {
 protected:
  QuickFixShortcutKeys() {
    shell_ = std::make_shared<HeadlessShell>();
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), shell_);
    folder_ =
        std::filesystem::temp_directory_path() / ("quick-fix-keys-" + std::to_string(std::random_device{}()));
    auto opened = db::Database::open(folder_);
    EXPECT_TRUE(opened) << opened.error().display();
    database_ = *opened;
    app_->manage(database_);
    // The cast makes the app manage the object under the interface type, while facility_ keeps the
    // concrete type for the checks. Its default initializer has already run by the time this body
    // starts.
    app_->manage(std::static_pointer_cast<ShortcutFacility>(facility_));
  }
  ~QuickFixShortcutKeys() override {
    app_->runtime().shutdown();
    std::filesystem::remove_all(folder_);
  }
  // Calls the command directly, without a front end. The shortcut is a JSON value so that a test
  // can pass null, which removes the shortcut.
  ipc::Answer set(std::string action, json::Value shortcut) {
    ipc::Invoke call{"set_quick_fix_shortcut", json::Value{{"action", action}, {"shortcut", shortcut}}, app_};
    return set_quick_fix_shortcut(call);
  }
  // A failed read and a missing setting both come back as nullopt, but a stored empty text comes
  // back as a value. The check after a removal depends on that difference.
  std::optional<std::string> stored(std::string_view fix) {
    auto value = db::sqlite::get_setting(*database_, std::string(kShortcutKeyPrefix) + std::string(fix));
    return value && *value ? **value : std::optional<std::string>();
  }

  std::filesystem::path folder_;
  std::shared_ptr<HeadlessShell> shell_;
  std::shared_ptr<App> app_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<Facility> facility_ = std::make_shared<Facility>();
};

TEST_F(QuickFixShortcutKeys, SetChangeAndRemoveAShortcut) {
  // The padded lower-case text is stored in its display form. Position 0 in the answer is the
  // graphics driver, the same index the facility receives.
  auto list = set("graphics_driver", " ctrl+alt+g ");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ((*list)[0]["shortcut"], "Ctrl+Alt+G");
  EXPECT_EQ((*list)[0]["active"], true);
  EXPECT_EQ(stored("graphics_driver"), "Ctrl+Alt+G");
  EXPECT_EQ(facility_->registered.at("control+alt+KeyG"), 0u);

  // The same again touches nothing; another fix cannot take it.
  ASSERT_TRUE(set("graphics_driver", "Ctrl+Alt+G"));
  EXPECT_EQ(facility_->registrations, 1);
  EXPECT_EQ(set("explorer", "Ctrl+Alt+G").error(),
            "Ctrl+Alt+G is already the shortcut for Restart graphics driver.");

  // Keys another program holds: refused, the old shortcut stays.
  EXPECT_EQ(set("graphics_driver", "Ctrl+Alt+T").error(),
            "Ctrl+Alt+T is taken by another program, so it cannot be used here. Choose another.");
  // A refused change must not cost the person the working shortcut, so the old keys have to be
  // still registered after the failure.
  EXPECT_TRUE(facility_->registered.contains("control+alt+KeyG"));

  // A new one replaces the old registration.
  ASSERT_TRUE(set("graphics_driver", "Ctrl+Alt+H"));
  EXPECT_FALSE(facility_->registered.contains("control+alt+KeyG"));
  EXPECT_TRUE(facility_->registered.contains("control+alt+KeyH"));

  auto removed = set("graphics_driver", nullptr);
  ASSERT_TRUE(removed);
  EXPECT_TRUE((*removed)[0]["shortcut"].is_null());
  // Removal leaves an empty text under the key instead of deleting the setting.
  EXPECT_EQ(stored("graphics_driver"), "");
  EXPECT_TRUE(facility_->registered.empty());
  // Fix ids are matched by case: "explorer" exists, "Explorer" does not.
  EXPECT_EQ(set("Explorer", "Ctrl+Alt+E").error(), "There is no quick fix called Explorer.");
}

// Stores one usable, one refused and one blank shortcut before load_shortcuts reads them. Blank
// text counts as no shortcut.
TEST_F(QuickFixShortcutKeys, StartUpRegistersWhatWasStored) {
  ASSERT_TRUE(db::sqlite::set_setting(*database_, "quick_fix.shortcut.explorer", "Ctrl+Alt+E"));
  ASSERT_TRUE(db::sqlite::set_setting(*database_, "quick_fix.shortcut.dns_cache", "Ctrl+D"));
  ASSERT_TRUE(db::sqlite::set_setting(*database_, "quick_fix.shortcut.graphics_driver", "  "));
  load_shortcuts(*app_, *database_);
  ipc::Invoke call{"get_quick_fix_shortcuts", json::Value::object(), app_};
  auto list = get_quick_fix_shortcuts(call);
  ASSERT_TRUE(list);
  EXPECT_TRUE((*list)[0]["shortcut"].is_null());
  // A stored text that no longer parses is still listed, inactive and with its reason, so the
  // person can see what to change.
  EXPECT_EQ((*list)[1]["shortcut"], "Ctrl+D");
  EXPECT_EQ((*list)[1]["active"], false);
  EXPECT_EQ((*list)[1]["problem"], kShortcutRefused);
  EXPECT_EQ((*list)[2]["active"], true);
  EXPECT_TRUE(facility_->registered.contains("control+alt+KeyE"));
}

// Two presses of the same fix leave a single request, and taking it empties the slot, so the
// second take answers null. Each press still emits its own event, hence two offers.
TEST_F(QuickFixShortcutKeys, APressLeavesOneWaitingFix) {
  on_shortcut_pressed(app_, 0, true);
  on_shortcut_pressed(app_, 0, true);
  on_shortcut_pressed(app_, 2, false);  // a release does nothing
  ipc::Invoke take{"take_quick_fix_request", json::Value::object(), app_};
  EXPECT_EQ(*take_quick_fix_request(take), "graphics_driver");
  EXPECT_TRUE(take_quick_fix_request(take)->is_null());
  std::size_t offered = 0;
  for (const auto& e : shell_->events()) offered += e.name == "app://quick-fix";
  EXPECT_EQ(offered, 2u);
}

// No facility is managed in this app, so registering valid keys must come back as an error the
// caller can show.
TEST(QuickFixKeysNoFacility, RegistrationSaysShortcutsAreUnavailable) {
  auto app = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<HeadlessShell>());
  auto done = register_shortcut(*app, 1, *ShortcutKeys::parse("Ctrl+Alt+D"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), kNoShortcutFacility);
  app->runtime().shutdown();
}

}  // namespace
}  // namespace app_lib::commands::quick_fixes
