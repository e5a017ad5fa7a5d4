/*
 * Runs the webcam, USB and process-monitor commands against a database on disk and a scripted
 * service link, and checks both what a command answers and what it leaves in the settings table.
 * The tests call command bodies directly with an Invoke built by the fixture; only the last test
 * looks at routing. The guards reach a command through the App, so add_guards() has to run before
 * a test that expects them. The link's `up`, `data`, `modules` and `refusal` decide who answers
 * and with what, while `sent` records what the service was asked. Refusing triggers, the renamed
 * table and poisoned locks are never undone within a test, so later steps must expect their
 * effect.
 */
#include "app/commands/guards.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/commands/data_link.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"

namespace app_lib::commands::guards {
namespace {

using db::testing::exec_on_file;
using db::testing::open_or_fail;
using db::testing::TempFolder;
using testing::DataLink;
using testing::poison;
using testing::QuietShell;
using Body = ipc::Answer (*)(ipc::Invoke&);

// The commands answer this exact text whether the poisoned lock is the one around a whole guard or
// the one around its inner set, so a single constant serves both checks.
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// The fixture and the App share the guards and the link through shared pointers. A test can
// therefore set a flag, poison a lock or script the link directly, and the next command sees it.
class GuardCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<QuietShell>());
    database_ = open_or_fail(temp_.path());
    // A fatal failure in SetUp keeps the test body from running, so no test dereferences a
    // database that did not open.
    ASSERT_TRUE(database_);
    app_->manage(database_);
    // The type argument is written out because deduction from link_ would give DataLink instead of
    // ProtectionLink.
    app_->manage<settings::ProtectionLink>(link_);
  }
  // Kept out of SetUp so that tests can also see how the commands behave before the guards are
  // registered; ProcessMonitorStatus calls it halfway through for that reason.
  void add_guards() {
    app_->manage(webcam_);
    app_->manage(usb_);
    app_->manage(monitor_);
  }
  // Each call gets its own Invoke around the shared App. The command name has to match the body,
  // because the texts for missing arguments and unavailable guards quote it.
  ipc::Answer call(Body body, std::string command, json::Value args = json::Value::object()) {
    ipc::Invoke invoke{std::move(command), std::move(args), app_};
    return body(invoke);
  }
  // std::nullopt covers a failed read and a key with no row; an empty vector means a list was
  // written and holds nothing. The drive-letter test relies on the difference: nullopt after the
  // refusals, an empty list after the removal.
  std::optional<std::vector<std::string>> stored(std::string_view key) {
    auto value = db::sqlite::get_setting(*database_, key);
    if (!value || !*value) return std::nullopt;
    return db::sqlite::parse_string_list(**value);
  }
  // Every write of the key fails from now on with the engine's "refused".
  void refuse_writes_of(std::string_view key) {
    // A SQLite trigger is tied to one kind of statement, so inserts and updates each need their
    // own. The names come out as refuse_INSERT and refuse_UPDATE whatever the key, so a second
    // call on the same database would clash. The key is pasted into quoted SQL and must not
    // contain a single quote.
    for (const char* when : {"INSERT", "UPDATE"}) {
      exec_on_file(database_->file(),
                   fmt::format("CREATE TRIGGER refuse_{0} BEFORE {0} ON settings WHEN "
                               "new.key = '{1}' BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                               when, key));
    }
  }
  // Reads of the settings table fail from now on.
  void refuse_reads_of_settings() { exec_on_file(database_->file(), "ALTER TABLE settings RENAME TO gone;"); }
  // The temporary lock is released when the return statement ends, so the caller uses the
  // reference without holding it. The result of lock() is dereferenced unchecked, so this must not
  // be called once the outer lock is poisoned.
  WebcamGuard& webcam() { return **webcam_->lock(); }
  // The same rule holds here: reach the guard before poisoning *usb_, not after.
  UsbGuard& usb() { return **usb_->lock(); }

  // Declared first and so destroyed last: the App and the database pointers go before the folder
  // object they depend on.
  TempFolder temp_;
  std::shared_ptr<App> app_;
  std::shared_ptr<db::Database> database_;
  // GoogleTest builds a new fixture object for each test, so these initialisers give every test
  // its own link and guards, and a lock poisoned in one test does not carry over to the next.
  std::shared_ptr<DataLink> link_ = std::make_shared<DataLink>();
  std::shared_ptr<SharedWebcamGuard> webcam_ = std::make_shared<SharedWebcamGuard>();
  std::shared_ptr<SharedUsbGuard> usb_ = std::make_shared<SharedUsbGuard>();
  std::shared_ptr<SharedProcessMonitor> monitor_ = std::make_shared<SharedProcessMonitor>();
};

// The order counts as well as the names: the test compares these 18 entries one by one with the
// front of the answered list. A name added to the built-in list has to be added here at the same
// position.
json::Value built_in_names() {
  return {"zoom",
          "teams",
          "ms-teams",
          "msteams",
          "skype",
          "discord",
          "slack",
          "webex",
          "ciscocollabhost",
          "obs64",
          "obs32",
          "chrome",
          "msedge",
          "firefox",
          "microsoft.windowscamera",
          "microsoft.windowssoundrecorder",
          "microsoftteams",
          "5319275a.whatsappdesktop"};
}

TEST_F(GuardCommands, WebcamAllowListEditsAreLowerCasedAndStored) {
  add_guards();
  EXPECT_EQ(*call(get_webcam_whitelist, "get_webcam_whitelist"), built_in_names());

  const json::Value names = built_in_names();
  // Splits the answered list in two: the first 18 entries must be the built-in names and the rest
  // the user's own. With two stored names the answer has 20 entries.
  const std::size_t built_in = names.size();
  // One row of a running scenario. `after` is the user's list once this row and all rows before it
  // have run, so rows cannot be reordered or dropped without changing the later ones. A row
  // without `refusal` must succeed.
  struct Step {
    Body body;
    const char* command;
    std::string process;
    std::vector<std::string> after;
    std::optional<std::string> refusal;
  };
  // The lists are in byte order: the empty name first, then mycam.exe, then écran, whose first
  // UTF-8 byte is greater than any ASCII letter. ÉCRAN becoming écran shows that lower-casing goes
  // beyond ASCII.
  const std::vector<Step> steps = {
      {add_webcam_whitelist, "add_webcam_whitelist", "MyCam.EXE", {"mycam.exe"}},
      {add_webcam_whitelist, "add_webcam_whitelist", "mycam.exe", {"mycam.exe"}},
      {add_webcam_whitelist, "add_webcam_whitelist", "ÉCRAN", {"mycam.exe", "écran"}},
      {add_webcam_whitelist, "add_webcam_whitelist", "", {"", "mycam.exe", "écran"}},
      // A built-in name is listed already: adding it stores nothing, and it
      // cannot be taken out, in any case of letters.
      {add_webcam_whitelist, "add_webcam_whitelist", "Zoom", {"", "mycam.exe", "écran"}},
      {remove_webcam_whitelist, "remove_webcam_whitelist", "ZOOM", {"", "mycam.exe", "écran"},
       "ZOOM is built into the allow list: it may use the camera only when its publisher signs it, and it "
       "cannot be removed."},
      {remove_webcam_whitelist, "remove_webcam_whitelist", "msteams", {"", "mycam.exe", "écran"},
       "msteams is built into the allow list: it may use the camera only when its publisher signs it, and it "
       "cannot be removed."},
      {remove_webcam_whitelist, "remove_webcam_whitelist", "MYCAM.exe", {"", "écran"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command + std::string(" ") + step.process);
    auto answer = call(step.body, step.command, {{"process", step.process}});
    if (step.refusal) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), *step.refusal);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_TRUE(answer->is_null());
    }
    // Checked after refusals too, so a refused removal that still altered the stored list would
    // show up here.
    EXPECT_EQ(stored(kWebcamAllowListKey), step.after);
    auto list = call(get_webcam_whitelist, "get_webcam_whitelist");
    ASSERT_EQ(list->size(), built_in + step.after.size());
    EXPECT_EQ(std::vector<json::Value>(list->begin(), list->begin() + built_in),
              std::vector<json::Value>(names.begin(), names.end()));
    EXPECT_EQ(std::vector<std::string>(list->begin() + built_in, list->end()), step.after);
  }

  auto missing = call(add_webcam_whitelist, "add_webcam_whitelist");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "invalid args `process` for command `add_webcam_whitelist`: command add_webcam_whitelist missing "
            "required key process");
  // A number is rejected and not turned into the name "5".
  EXPECT_FALSE(call(add_webcam_whitelist, "add_webcam_whitelist", {{"process", 5}}).has_value());
}

TEST_F(GuardCommands, WebcamStatusAndEvents) {
  add_guards();
  EXPECT_EQ(*call(get_webcam_guard_status, "get_webcam_guard_status"), false);
  // No guard is started; the test sets the flag that the status command reports.
  webcam().running->store(true);
  EXPECT_EQ(*call(get_webcam_guard_status, "get_webcam_guard_status"), true);
  EXPECT_EQ(*call(get_webcam_events, "get_webcam_events"), json::Value::array());

  // Records 101 events, numbered 0 to 100, one more than the list keeps. The oldest is dropped, so
  // app1.exe comes first and app100.exe last.
  for (int i = 0; i <= 100; ++i) {
    ASSERT_TRUE(
        record_webcam_event(webcam(), {"app" + std::to_string(i) + ".exe", 0, i % 2 ? "Microphone" : "Camera",
                                       "2026-03-02T08:00:00Z", i % 3 == 0}));
  }
  auto events = call(get_webcam_events, "get_webcam_events");
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), kMaxWebcamEvents);
  EXPECT_EQ(events->at(0).at("process_name"), "app1.exe");
  // Event 100 worked through the loop: 100 % 2 is 0, which gives Camera, and 100 % 3 is 1, which
  // gives allowed = false.
  EXPECT_EQ(events->back(), (json::Value{{"process_name", "app100.exe"},
                                         {"process_id", 0},
                                         {"device_type", "Camera"},
                                         {"timestamp", "2026-03-02T08:00:00Z"},
                                         {"allowed", false}}));
}

TEST_F(GuardCommands, WebcamFailuresAreAnsweredAndKeepMemoryAndStoreApart) {
  add_guards();
  // Stored while writes still work, so the later checks have a known value to find unchanged.
  ASSERT_TRUE(call(add_webcam_whitelist, "add_webcam_whitelist", {{"process", "kept"}}));

  // A store that fails is answered; the set in memory keeps the change.
  refuse_writes_of(kWebcamAllowListKey);
  auto refused = call(add_webcam_whitelist, "add_webcam_whitelist", {{"process", "New"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Database error: refused");
  EXPECT_EQ(stored(kWebcamAllowListKey), std::vector<std::string>{"kept"});
  // The user's names follow the built-in ones in sorted order, kept and then new, so back() is the
  // name whose write was refused. Memory now holds two names and the store one.
  EXPECT_EQ(call(get_webcam_whitelist, "get_webcam_whitelist")->back(), "new");

  // A poisoned allow-list lock changes and stores nothing.
  poison(*webcam().allow_list);
  // The first pair spells out its type so that the loop can deduce the element type of the list;
  // the bare braces after it convert to that type.
  for (auto [body, command] : {std::pair<Body, const char*>{add_webcam_whitelist, "add_webcam_whitelist"},
                               {remove_webcam_whitelist, "remove_webcam_whitelist"},
                               {get_webcam_whitelist, "get_webcam_whitelist"}}) {
    auto answer = call(body, command, {{"process", "kept"}});
    ASSERT_FALSE(answer.has_value()) << command;
    EXPECT_EQ(answer.error(), kPoisoned);
  }
  // The loop also tried to remove "kept", so this list would be empty if that removal had got past
  // the lock.
  EXPECT_EQ(stored(kWebcamAllowListKey), std::vector<std::string>{"kept"});

  // A poisoned outer lock fails every command.
  poison(*webcam_);
  for (auto [body, command] :
       {std::pair<Body, const char*>{get_webcam_guard_status, "get_webcam_guard_status"},
        {get_webcam_whitelist, "get_webcam_whitelist"},
        {add_webcam_whitelist, "add_webcam_whitelist"},
        {remove_webcam_whitelist, "remove_webcam_whitelist"},
        {get_webcam_events, "get_webcam_events"}}) {
    // All five commands get the same arguments, including those called without any elsewhere, and
    // the lock's text must be the answer each time.
    auto answer = call(body, command, {{"process", "x"}});
    ASSERT_FALSE(answer.has_value()) << command;
    EXPECT_EQ(answer.error(), kPoisoned);
  }
}

TEST_F(GuardCommands, UsbTrustedDrivesOnTheAppsOwnGuard) {
  add_guards();
  EXPECT_EQ(*call(get_usb_guard_status, "get_usb_guard_status"), false);
  usb().running->store(true);
  EXPECT_EQ(*call(get_usb_guard_status, "get_usb_guard_status"), true);

  struct Step {
    Body body;
    const char* command;
    std::string label;
    std::vector<std::string> after;
  };
  // Labels are kept exactly as given, unlike the webcam names: a different case or a trailing
  // space makes a second entry. Adding a label twice leaves one, and removing an unknown label
  // succeeds and changes nothing. Upper-case B sorts before lower-case b.
  const std::vector<Step> steps = {
      {add_usb_trusted_drive, "add_usb_trusted_drive", "Backup 4A1F-03C2", {"Backup 4A1F-03C2"}},
      {add_usb_trusted_drive, "add_usb_trusted_drive", "Backup 4A1F-03C2", {"Backup 4A1F-03C2"}},
      {add_usb_trusted_drive,
       "add_usb_trusted_drive",
       "backup 4a1f-03c2 ",
       {"Backup 4A1F-03C2", "backup 4a1f-03c2 "}},
      {remove_usb_trusted_drive,
       "remove_usb_trusted_drive",
       "never trusted",
       {"Backup 4A1F-03C2", "backup 4a1f-03c2 "}},
      {remove_usb_trusted_drive, "remove_usb_trusted_drive", "backup 4a1f-03c2 ", {"Backup 4A1F-03C2"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command + std::string(" ") + step.label);
    auto answer = call(step.body, step.command, {{"label", step.label}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(stored(kUsbTrustedKey), step.after);
    EXPECT_EQ(*call(get_usb_trusted_drives, "get_usb_trusted_drives"), json::Value(step.after));
  }
  // The link was down throughout, so none of these edits may have been offered to the service.
  EXPECT_TRUE(link_->sent.empty());

  refuse_writes_of(kUsbTrustedKey);
  auto refused = call(add_usb_trusted_drive, "add_usb_trusted_drive", {{"label", "Stick 77"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Database error: refused");
  // Two labels: the one left over from the steps and "Stick 77", which stays in memory although
  // its write was refused.
  EXPECT_EQ(call(get_usb_trusted_drives, "get_usb_trusted_drives")->size(), 2u);

  // The inner set comes first, because usb() can only reach it while the outer lock still works.
  poison(*usb().trusted);
  EXPECT_EQ(call(add_usb_trusted_drive, "add_usb_trusted_drive", {{"label", "x"}}).error(), kPoisoned);
  poison(*usb_);
  for (auto [body, command] : {std::pair<Body, const char*>{get_usb_guard_status, "get_usb_guard_status"},
                               {get_usb_trusted_drives, "get_usb_trusted_drives"},
                               {add_usb_trusted_drive, "add_usb_trusted_drive"},
                               {remove_usb_trusted_drive, "remove_usb_trusted_drive"}}) {
    auto answer = call(body, command, {{"label", "x"}});
    ASSERT_FALSE(answer.has_value()) << command;
    EXPECT_EQ(answer.error(), kPoisoned);
  }
}

TEST_F(GuardCommands, StoredListsAreLoadedSoTheFirstChangeKeepsThem) {
  // `stored` is the raw settings text, `loaded` the sorted set expected from it, and `kept_aside`
  // says whether the original text must also be saved under the key's unreadable_key().
  struct Case {
    const char* why;
    std::string stored;
    std::vector<std::string> loaded;
    bool kept_aside;
  };
  const std::vector<Case> cases = {
      {"nothing stored", "", {}, false},
      {"a list", R"(["obs studio","my cam"])", {"my cam", "obs studio"}, false},
      {"one element a newer release wrote", R"(["my cam",{"name":"x"}])", {"my cam"}, true},
      {"text that is no list", "not json", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Both guards go through the same cases, each with its own key, so the two loaders are held to
    // the same behaviour.
    for (const auto* key : {kWebcamAllowListKey.data(), kUsbTrustedKey.data()}) {
      SCOPED_TRACE(key);
      // All cases share one database, so a copy set aside by an earlier case is deleted first;
      // otherwise it could be taken for one made by this case.
      ASSERT_TRUE(db::sqlite::delete_setting(*database_, db::sqlite::unreadable_key(key)));
      ASSERT_TRUE(db::sqlite::set_setting(*database_, key, c.stored));
    }
    // New guards for each case, so that their sets hold only what the load puts there.
    WebcamGuard webcam;
    UsbGuard usb;
    ASSERT_TRUE(load_webcam_allow_list(webcam, *database_));
    ASSERT_TRUE(load_usb_trusted_drives(usb, *database_));
    EXPECT_EQ(usb_trusted_drives(usb).value(), c.loaded);
    // The list is a single settings value, so a change replaces the whole text. Names that had not
    // been loaded would be lost at this point.
    ASSERT_TRUE(webcam_allow(webcam, "new", *database_));
    ASSERT_TRUE(usb_trust(usb, "new", *database_));
    // For the stored pair "obs studio" and "my cam" this becomes my cam, new, obs studio. Sorting
    // is needed because the sets are written in order, while push_back puts "new" at the end.
    auto after = c.loaded;
    after.push_back("new");
    std::sort(after.begin(), after.end());
    for (const auto* key : {kWebcamAllowListKey.data(), kUsbTrustedKey.data()}) {
      EXPECT_EQ(stored(key), after) << key;
      auto aside = db::sqlite::get_setting(*database_, db::sqlite::unreadable_key(key)).value();
      EXPECT_EQ(aside.has_value(), c.kept_aside) << key;
      if (c.kept_aside) {
        // The copy is the complete original text, including the element that could not be read,
        // even though the list under the normal key now holds only the readable names and "new".
        EXPECT_EQ(*aside, c.stored) << key;
      }
    }
  }

  // A list that cannot be read at all is answered, and the set stays empty.
  refuse_reads_of_settings();
  WebcamGuard webcam;
  auto failed = load_webcam_allow_list(webcam, *database_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Database error: ")) << failed.error();
  // The answered list always includes the built-in names, so a size equal to theirs means that the
  // user's part is empty.
  EXPECT_TRUE(webcam_allow_list(webcam)->size() == built_in_names().size());
}

TEST_F(GuardCommands, UsbDrivesAreNeverTrustedByTheirLetter) {
  add_guards();
  for (const char* label : {"E:", "E:\\", "e:/", "E:\\\\", "\\\\?\\E:\\", "/", "\\"}) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(is_drive_letter_label(label));
    // The refusal must be the same with the service up or down. Since nothing is sent in either
    // case, the label is checked before the service is asked.
    for (bool up : {false, true}) {
      link_->up = up;
      auto answer = call(add_usb_trusted_drive, "add_usb_trusted_drive", {{"label", label}});
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), kTrustByLetterRefused);
    }
  }
  link_->up = false;
  EXPECT_TRUE(link_->sent.empty());
  EXPECT_EQ(stored(kUsbTrustedKey), std::nullopt);
  // A letter inside a longer label does not make it a drive-letter label; only a label that is
  // nothing more than the letter form is refused.
  for (const char* label : {"E:\\Backup", "Backup (E:)", "", "4A1F-03C2"}) {
    EXPECT_FALSE(is_drive_letter_label(label)) << label;
  }
  // An old entry of that kind can still be taken out.
  (void)usb().trusted->with([](std::set<std::string>& set) { set.insert("E:\\"); });
  // The entry went straight into the set because the add command would have refused it. Removal
  // takes the same label and writes the list, now empty.
  ASSERT_TRUE(call(remove_usb_trusted_drive, "remove_usb_trusted_drive", {{"label", "E:\\"}}));
  EXPECT_EQ(stored(kUsbTrustedKey), std::vector<std::string>{});
}

TEST_F(GuardCommands, UsbGuardAsksTheServiceWhenItIsUp) {
  add_guards();
  // Set to true so that the false expected below can only come from the service's side.
  usb().running->store(true);
  link_->up = true;
  // The status comes from the held status alone.
  EXPECT_EQ(*call(get_usb_guard_status, "get_usb_guard_status"), false);
  // The status depends on the entry with the guard's own module name; the second entry belongs to
  // another module.
  link_->modules = {{"usb-guard", true, true, false}, {"process", true, false, false}};
  EXPECT_EQ(*call(get_usb_guard_status, "get_usb_guard_status"), true);
  EXPECT_TRUE(link_->sent.empty());

  link_->data = json::Value{"Stick 4A1F", "Disk 9C"};
  EXPECT_EQ(*call(get_usb_trusted_drives, "get_usb_trusted_drives"), (json::Value{"Stick 4A1F", "Disk 9C"}));
  link_->data.reset();  // trusting and distrusting answer done
  ASSERT_TRUE(call(add_usb_trusted_drive, "add_usb_trusted_drive", {{"label", "New 1"}}));
  ASSERT_TRUE(call(remove_usb_trusted_drive, "remove_usb_trusted_drive", {{"label", "Old 2"}}));
  // The three exchanges in the order they were made. The status calls before them add nothing, and
  // labels travel as the caller gave them.
  EXPECT_EQ(link_->sent, (std::vector<json::Value>{{{"op", "usb_trusted_drives"}},
                                                   {{"op", "usb_trust"}, {"label", "New 1"}},
                                                   {{"op", "usb_distrust"}, {"label", "Old 2"}}}));
  // The app's own set and the app's setting are untouched.
  EXPECT_TRUE(usb_trusted_drives(usb())->empty());
  EXPECT_EQ(stored(kUsbTrustedKey), std::nullopt);

  // One answer is an array with a number among the labels, the other an object where an array is
  // needed. Only the start of the error is compared, since the rest depends on the parser's own
  // wording.
  const std::vector<std::pair<json::Value, std::string>> unreadable = {
      {json::Value{"a", 1}, "The protection service's answer could not be read: "},
      {json::Value{{"labels", json::Value::array()}}, "The protection service's answer could not be read: "},
  };
  for (const auto& [data, prefix] : unreadable) {
    link_->data = data;
    auto answer = call(get_usb_trusted_drives, "get_usb_trusted_drives");
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with(prefix)) << answer.error();
  }
  // A failed exchange is answered, never done on the app's own guard instead.
  link_->refusal = "The protection service did not answer: broken pipe";
  for (auto [body, command] : {std::pair<Body, const char*>{get_usb_trusted_drives, "get_usb_trusted_drives"},
                               {add_usb_trusted_drive, "add_usb_trusted_drive"},
                               {remove_usb_trusted_drive, "remove_usb_trusted_drive"}}) {
    auto answer = call(body, command, {{"label", "Stick"}});
    ASSERT_FALSE(answer.has_value()) << command;
    EXPECT_EQ(answer.error(), *link_->refusal);
  }
  // Neither the refused add nor the refused removal may have touched the app's own set.
  EXPECT_TRUE(usb_trusted_drives(usb())->empty());
}

TEST_F(GuardCommands, ProcessMonitorStatus) {
  // Nothing registered: nothing runs.
  EXPECT_EQ(*call(get_process_monitor_status, "get_process_monitor_status"), false);
  // From here on the monitor is registered; before that the status was a plain false and not an
  // error.
  add_guards();
  (**monitor_->lock()).running->store(true);
  EXPECT_EQ(*call(get_process_monitor_status, "get_process_monitor_status"), true);
  link_->up = true;
  link_->modules = {{"usb-guard", true, true, false}};
  // The app's own monitor is still marked running, yet the answer is false because the service
  // lists no "process" module.
  EXPECT_EQ(*call(get_process_monitor_status, "get_process_monitor_status"), false);
  link_->modules.push_back({"process", true, true, false});
  EXPECT_EQ(*call(get_process_monitor_status, "get_process_monitor_status"), true);
  EXPECT_TRUE(link_->sent.empty());
  // The link has to be down again, since with the service up the status comes from its modules and
  // would not reach the poisoned lock.
  link_->up = false;
  poison(*monitor_);
  EXPECT_EQ(call(get_process_monitor_status, "get_process_monitor_status").error(), kPoisoned);
}

TEST_F(GuardCommands, GuardsNotYetRegistered) {
  // The two status commands answer false without a guard, while the commands below must fail with
  // a text that names them.
  EXPECT_EQ(*call(get_webcam_guard_status, "get_webcam_guard_status"), false);
  EXPECT_EQ(*call(get_usb_guard_status, "get_usb_guard_status"), false);
  for (auto [body, command] : {std::pair<Body, const char*>{get_webcam_whitelist, "get_webcam_whitelist"},
                               {add_webcam_whitelist, "add_webcam_whitelist"},
                               {get_webcam_events, "get_webcam_events"},
                               {get_usb_trusted_drives, "get_usb_trusted_drives"},
                               {add_usb_trusted_drive, "add_usb_trusted_drive"}}) {
    // Both keys are passed so that one set of arguments suits the webcam and the USB commands, and
    // a missing argument cannot be the reason for the error.
    auto answer = call(body, command, {{"process", "x"}, {"label", "x"}});
    ASSERT_FALSE(answer.has_value()) << command;
    EXPECT_EQ(answer.error(), not_available_text(command));
  }
  // With the service up the USB commands need no guard of the app's own.
  link_->up = true;
  link_->data = json::Value::array();
  EXPECT_EQ(*call(get_usb_trusted_drives, "get_usb_trusted_drives"), json::Value::array());
}

// Only the lookup is tested; no command is run. EXPECT is used in the loop so that one run reports
// every name that is not in the table.
TEST(GuardCommandTable, EveryCommandOfTheSettingsPageAndItsNeighboursIsRouted) {
  const auto table = build_command_table();
  for (auto name : {"get_webcam_guard_status",
                    "get_webcam_whitelist",
                    "add_webcam_whitelist",
                    "remove_webcam_whitelist",
                    "get_webcam_events",
                    "get_usb_guard_status",
                    "get_usb_trusted_drives",
                    "add_usb_trusted_drive",
                    "remove_usb_trusted_drive",
                    "get_process_monitor_status",
                    "get_ai_engine_status",
                    "get_gaming_mode",
                    "set_gaming_mode",
                    "get_ransomware_shield_status",
                    "get_protected_dirs",
                    "add_protected_dir",
                    "remove_protected_dir",
                    "usage_start",
                    "usage_delete",
                    "usage_report",
                    "usage_battery",
                    "open_startup_settings",
                    "get_quick_fix_shortcuts"}) {
    EXPECT_NE(table.find(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace app_lib::commands::guards
