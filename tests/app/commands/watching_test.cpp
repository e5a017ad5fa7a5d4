// The watching page's removal commands over a seeded computer: the id checks,
// the person's own items removed here while the computer's wait for the
// service, the list of removals, undo, and the page's memory of what it showed.
#include "app/commands/watching.h"

#include <gtest/gtest.h>

#include "app/alerts/watching_alerts.h"
#include "app/app.h"
#include "app/commands/data_link.h"
#include "app/commands/reveal.h"
#include "app/headless_shell.h"
#include "app/startup/setup.h"
#include "base/records/fleet.h"
#include "engine/watching/company.h"
#include "engine/watching/known.h"
#include "engine/watching/seeded_machine.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"

namespace app_lib::commands::watching {
namespace {

namespace preg = platform::registry;

class WatchingCommands : public app_lib::testing::SeededMachine {
 protected:
  void SetUp() override {
    // The base goes first here and last in TearDown, so the seeded computer is in place before the
    // app is built and the runtime has stopped before it is taken away.
    SeededMachine::SetUp();
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<HeadlessShell>());
    link_ = std::make_shared<testing::DataLink>();
    app_->manage<settings::ProtectionLink>(link_);
    // What the page showed is kept outside the App object, so a new App alone would still leave a
    // test with the memory of the one before it.
    forget_page();
  }
  void TearDown() override {
    app_->runtime().shutdown();
    SeededMachine::TearDown();
  }
  // Runs a command's body directly, without the command table. The invoke carries `app_`, so a
  // body sees whatever the test gave to `manage` beforehand.
  ipc::Answer call(ipc::Answer (*body)(ipc::Invoke&), std::string command, json::Value args) {
    ipc::Invoke invoke{std::move(command), std::move(args), app_};
    return body(invoke);
  }
  std::shared_ptr<App> app_;
  std::shared_ptr<testing::DataLink> link_;
};

TEST_F(WatchingCommands, IdListsAreCheckedBeforeAnythingIsRead) {
  // An empty list, a list of 51 ids and an id with colons in it are refused with the same text, as
  // a whole request and not item by item.
  const json::Value bad[] = {json::Value::array(), json::Value(std::vector<std::string>(51, "a")),
                             json::Value({"Startup:user:x"})};
  for (const auto& ids : bad) {
    auto answer = call(remove_leftovers, "remove_leftovers", {{"ids", ids}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Those are not items on this page.");
  }
  // The link is down, so an id that passed the check would be answered with kServiceDown. This
  // text shows the id was refused for its form.
  auto undo = call(undo_leftover_removal, "undo_leftover_removal", {{"id", "A"}});
  EXPECT_EQ(undo.error(), "That is not an item on this page.");
  // No journal file means the refusals came before any removal was recorded.
  EXPECT_FALSE(std::filesystem::exists(removed_file_path()->journal));
}

TEST_F(WatchingCommands, WithTheServiceDownThePersonsItemIsRemovedAndTheComputersIsAnswered) {
  // Both values start a program that does not exist, which makes them leftovers. They differ in
  // the hive: the current user's the app can remove itself, the local machine's needs the service.
  ASSERT_TRUE(key(preg::Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run")
                  .set_string("Mine", "\"C:\\Gone\\mine.exe\""));
  ASSERT_TRUE(key(preg::Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Run")
                  .set_string("Ours", "\"C:\\Gone\\ours.exe\""));
  auto page = call(look_at_watchers, "look_at_watchers", json::Value::object());
  ASSERT_TRUE(page.has_value()) << page.error();
  std::vector<std::string> ids;
  for (const auto& l : (*page)["leftovers"]) ids.push_back(l["id"]);
  ASSERT_EQ(ids.size(), 2u);

  // Both ids go in one request. The answer is a success although one item stays, because each
  // item's outcome is told in "removed" or "not_removed" with its own reason.
  auto answer = call(remove_leftovers, "remove_leftovers", {{"ids", ids}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_EQ((*answer)["removed"].size(), 1u);
  EXPECT_EQ((*answer)["removed"][0]["title"], "Starts something that is not there: Mine");
  // "here" says the app made the removal, so its own journal can put the item back without the
  // service.
  EXPECT_EQ((*answer)["removed"][0]["undo"], json::Value({{"by", "here"}}));
  ASSERT_EQ((*answer)["not_removed"].size(), 1u);
  EXPECT_EQ((*answer)["not_removed"][0]["why"], std::string(kServiceDown));
  EXPECT_TRUE(link_->sent.empty());

  auto listed = call(removed_leftovers, "removed_leftovers", json::Value::object());
  ASSERT_EQ(listed->size(), 1u);
  const std::string removed_id = (*listed)[0]["id"];
  // Undoing writes the value back and takes the removal out of the app's journal. That is why the
  // same id, asked again below, is no longer settled here and goes to the service.
  auto undone = call(undo_leftover_removal, "undo_leftover_removal", {{"id", removed_id}});
  ASSERT_TRUE(undone.has_value()) << undone.error();
  EXPECT_TRUE(
      key(preg::Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run").read_value("Mine"));
  // Not in the app's journal: the service is asked, or said to be absent.
  EXPECT_EQ(call(undo_leftover_removal, "undo_leftover_removal", {{"id", removed_id}}).error(), kServiceDown);
  link_->up = true;
  link_->refusal = "That removal is no longer kept, so it cannot be put back from here.";
  // With the service up, its own refusal reaches the person word for word in place of
  // kServiceDown.
  EXPECT_EQ(call(undo_leftover_removal, "undo_leftover_removal", {{"id", removed_id}}).error(),
            *link_->refusal);
  // One request in all: the undo from the journal needed none, and the one tried while the link
  // was down was not recorded.
  ASSERT_EQ(link_->sent.size(), 1u);
  EXPECT_EQ(link_->sent[0], json::Value({{"op", "leftovers_undo"}, {"id", removed_id}}));
}

TEST_F(WatchingCommands, WatchersChangedSinceThePageWasShownAreNotRemoved) {
  auto env = key(preg::Hive::CurrentUser, "Environment");
  // The value "0" makes Node.js accept any certificate, so this variable is judged "not_safe" and
  // can be found by that verdict among the page's other watchers.
  ASSERT_TRUE(env.set_string("NODE_TLS_REJECT_UNAUTHORIZED", "0"));
  auto page = call(look_at_watchers, "look_at_watchers", json::Value::object());
  std::string id;
  for (const auto& w : (*page)["watchers"])
    if (w["verdict"] == "not_safe") id = w["id"];
  ASSERT_FALSE(id.empty());
  // Forgetting the page has the effect of a change: a watcher without a remembered fingerprint is
  // answered as changed, even though its id and value are the same as before.
  forget_page();
  auto stale = call(remove_watchers, "remove_watchers", {{"ids", {id}}});
  EXPECT_EQ((*stale)["not_removed"][0]["why"], std::string(kChangedSinceShown));
  EXPECT_TRUE(env.read_value("NODE_TLS_REJECT_UNAUTHORIZED"));
  (void)call(look_at_watchers, "look_at_watchers", json::Value::object());
  // Looking again has remembered the fingerprint, so the very same request now removes the
  // variable.
  auto fresh = call(remove_watchers, "remove_watchers", {{"ids", {id}}});
  ASSERT_EQ((*fresh)["removed"].size(), 1u) << fresh->dump();
  EXPECT_EQ((*fresh)["removed"][0]["watching"], true);
  EXPECT_FALSE(env.read_value("NODE_TLS_REJECT_UNAUTHORIZED"));
}

// The asked ids by how they can be removed: those changed since the page
// showed them first, then those only the service may remove (found, judged
// "not_safe" and offered to an administrator), then the others.
TEST_F(WatchingCommands, AskedWatcherIdsAreSortedByHowTheyCanBeRemoved) {
  namespace ew = engine::watching;
  // All five start as NotSafe with no removal offered, and the lines below change one thing at a
  // time: "a" is for the administrator, "b" too but only with the verdict Check, "c" keeps no
  // removal, "d" can be removed here, and "e" begins the same as "a".
  std::vector<ew::WatcherView> watchers(5);
  const char* ids[] = {"a", "b", "c", "d", "e"};
  for (std::size_t i = 0; i < watchers.size(); ++i) {
    watchers[i].id = ids[i];
    watchers[i].verdict = ew::WatcherVerdict::NotSafe;
  }
  watchers[0].removal = ew::Removal{ew::RemoveByAdmin{}};
  watchers[1].verdict = ew::WatcherVerdict::Check;
  watchers[1].removal = ew::Removal{ew::RemoveByAdmin{}};
  watchers[3].removal = ew::Removal{ew::RemoveHere{}};
  watchers[4].removal = ew::Removal{ew::RemoveByAdmin{}};
  // Fingerprints are taken before the title of "e" is edited, and the title counts in them. The
  // other way round "e" would match what was shown and land in `admin` beside "a".
  remember_fingerprints(watchers);
  watchers[4].title = "changed since it was shown";
  // Asked in the order d, c, nope, e, b, a: "e" goes to `changed` and "a" to `admin`, while the
  // rest keep their asked order in `others`. "nope" matches no watcher and still lands in
  // `others`, not in `changed`.
  const IdSort sort = sort_removal_ids(watchers, {"d", "c", "nope", "e", "b", "a"});
  EXPECT_EQ(sort.changed, std::vector<std::string>{"e"});
  EXPECT_EQ(sort.admin, std::vector<std::string>{"a"});
  EXPECT_EQ(sort.others, (std::vector<std::string>{"d", "c", "nope", "b"}));
}

TEST_F(WatchingCommands, TheCompanySideComesFromTheServicesStatusAndDecidesTheHandOver) {
  fleet::FleetStatus enrolled;
  enrolled.enrolled = true;
  enrolled.organization = "Acme";
  enrolled.shared = {"Programs", "Usage"};
  struct Case {
    const char* what;
    std::optional<fleet::FleetStatus> status;  // none: the service refuses
    // Whether the person was told about the watching; none when the status does not say.
    std::optional<bool> told;
    std::optional<std::string> company;
    bool hand_over;
  };
  // The hand-over needs both an enrolled computer and a person known to be told, so an unknown
  // counts as not told. The company's name needs only the enrolment, and being told without an
  // enrolment gives neither.
  const Case cases[] = {
      {"enrolled and told", enrolled, true, "Acme", true},
      {"enrolled, not told", enrolled, false, "Acme", false},
      {"enrolled, told unknown", enrolled, std::nullopt, "Acme", false},
      {"not enrolled", fleet::FleetStatus{}, true, std::nullopt, false},
      {"the service refuses", std::nullopt, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    testing::DataLink link;
    link.up = true;
    if (c.status) {
      // The cases are const, so the told flag is set on a copy before it is encoded as the
      // service's answer.
      auto status = *c.status;
      status.watching_told = c.told;
      link.data = codec::to_value(status);
    } else {
      // The link is up here but answers with an error, which must read the same as a computer that
      // is not enrolled.
      link.refusal = "the protection service does not answer fleet_status yet";
    }
    // The `true` passed here has to come back as `signed_in` in all five cases, whatever the
    // service answered.
    const CompanySide side = company_side(&link, nullptr, true);
    EXPECT_EQ(side.context.company, c.company) << c.what;
    EXPECT_EQ(side.hand_over, c.hand_over) << c.what;
    EXPECT_TRUE(side.context.signed_in) << c.what;
    if (c.company) {
      EXPECT_EQ(side.context.shared, enrolled.shared) << c.what;
    }
  }
  // The page names the company in its own entry.
  link_->up = true;
  auto status = enrolled;
  // Not told, so there is no hand-over, yet the page still has to name the company.
  status.watching_told = false;
  link_->data = codec::to_value(status);
  auto page = call(look_at_watchers, "look_at_watchers", json::Value::object());
  ASSERT_TRUE(page.has_value()) << page.error();
  // Stays false when the app's own entry is absent as well as when its text differs; the page is
  // printed on failure to tell the two apart.
  bool named = false;
  for (const auto& w : (*page)["watchers"])
    if (w["id"] == "this-app") named = w["detail"] == "Reports to Acme's console";
  EXPECT_TRUE(named) << page->dump();
}

TEST_F(WatchingCommands, TheReadingGoesToTheServiceOrIsKeptByTheAppWithoutIt) {
  seed_proxy_with_credentials(listen_locally());
  const auto view = engine::watching::full_report(reg(), {}, {});
  link_->up = true;
  // With the link up the reading goes out as a request, so no database is needed.
  tell_service_log(link_.get(), nullptr, view);
  ASSERT_EQ(link_->sent.size(), 1u);
  EXPECT_EQ(link_->sent[0]["op"], "fleet_watching");
  const auto& sent = link_->sent[0]["reading"];
  EXPECT_EQ(sent["version"], 1);
  // The app's own entry is on the page but is left out of the reading that is handed over.
  for (const auto& w : sent["watchers"]) EXPECT_NE(w["area"], "this_app");
  EXPECT_EQ(sent.dump().find("s3cret"), std::string::npos) << "a credential went to the company";

  // Without the service the app keeps it itself, once the person was told.
  link_->up = false;
  auto database = db::testing::open_or_fail(dir_ / "app-db");
  tell_service_log(link_.get(), database.get(), view);
  // Reading a setting has two layers: whether the read worked, and whether the setting exists.
  // Here nothing may be kept yet, because the person has not been told.
  EXPECT_FALSE(db::sqlite::get_setting(*database, "fleet_watching").value_or(std::nullopt).has_value());
  // This record is what opens the keeping: the call before it stored nothing, and the same call
  // after it stores the reading.
  engine::watching::company::watching_told(*database, "");
  tell_service_log(link_.get(), database.get(), view);
  auto kept = db::sqlite::get_setting(*database, "fleet_watching");
  ASSERT_TRUE(kept && *kept);
  EXPECT_TRUE(codec::from_text<engine::watching::WatchingReport>(**kept).has_value());
  // Still the one request from the first part, so neither call with the link down sent anything.
  EXPECT_EQ(link_->sent.size(), 1u);
}

TEST_F(WatchingCommands, OpenFolderFindsTheEntriesOfTheLastReadingById) {
  ASSERT_TRUE(key(preg::Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run")
                  .set_string("Mine", "\"C:\\Gone\\mine.exe\""));
  // Looking at the page must come first, since the path lookup answers from that reading.
  auto page = call(look_at_watchers, "look_at_watchers", json::Value::object());
  ASSERT_TRUE(page.has_value()) << page.error();
  std::size_t with_path = 0;
  // Watchers and leftovers share one lookup by id. An entry with a path must give exactly that
  // path, and an entry without one must give none rather than an empty path.
  for (const auto* list : {&(*page)["watchers"], &(*page)["leftovers"]}) {
    for (const auto& entry : *list) {
      const std::string id = entry["id"];
      if (entry.contains("path")) {
        ++with_path;
        EXPECT_EQ(reveal::find_item_path("watching", id),
                  std::optional<std::string>(entry["path"].get<std::string>()))
            << id;
      } else {
        EXPECT_FALSE(reveal::find_item_path("watching", id).has_value()) << id;
      }
    }
  }
  // Keeps the loop from passing on a page where no entry has a path.
  EXPECT_GE(with_path, 1u) << page->dump();
}

// Marking an item as known keeps the newest 500 marks, the latest last.
TEST_F(WatchingCommands, KnownMarksAreCheckedMovedAndKeptToTheNewest) {
  db::testing::TempFolder temp;
  auto database = db::testing::open_or_fail(temp.path());
  ASSERT_TRUE(database);
  // The command takes its database from the app, so this must come before the first mark. `stored`
  // reads the same database directly and does not depend on the command.
  app_->manage(database);
  auto mark = [&](const std::string& id, bool known) {
    return call(set_watcher_known, "set_watcher_known", {{"id", id}, {"knownNow", known}});
  };
  auto stored = [&] { return db::sqlite::read_string_list(*database, "watching_known"); };

  for (const char* bad : {"", "Startup:user:x", "a b"}) {
    auto refused = mark(bad, true);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error(), "Not an item on this page") << bad;
  }
  EXPECT_TRUE(stored().empty());

  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(mark(id, true).has_value());
  // Taking the mark off an id that never had one succeeds and leaves the list as it was.
  ASSERT_TRUE(mark("z", false).has_value());
  EXPECT_EQ(stored(), (std::vector<std::string>{"a", "b", "c"}));
  // Marking "a" again moves it to the end instead of adding it twice: a, b, c becomes b, c, a.
  // This keeps the oldest mark at the front, where the limit cuts.
  ASSERT_TRUE(mark("a", true).has_value());
  EXPECT_EQ(stored(), (std::vector<std::string>{"b", "c", "a"}));
  ASSERT_TRUE(mark("c", false).has_value());
  EXPECT_EQ(stored(), (std::vector<std::string>{"b", "a"}));

  std::vector<std::string> full;
  // The list is filled through the setting, from item-0 to item-499. One more mark makes 501, so
  // item-0 falls out and item-1 becomes the first.
  for (int n = 0; n < 500; ++n) full.push_back("item-" + std::to_string(n));
  ASSERT_TRUE(db::sqlite::set_setting(*database, "watching_known", db::sqlite::string_list_text(full)));
  ASSERT_TRUE(mark("newest", true).has_value());
  auto kept = stored();
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.front(), "item-1");
  EXPECT_EQ(kept.back(), "newest");
}

// The page marks what the person marked known: the stored ids as a set
// (repeats collapse), none from a setting that is not a list of texts.
TEST_F(WatchingCommands, ThePageMarksTheKnownSetsIds) {
  db::testing::TempFolder temp;
  auto database = db::testing::open_or_fail(temp.path());
  ASSERT_TRUE(database);
  app_->manage(database);
  ASSERT_TRUE(db::sqlite::set_setting(*database, "watching_known", R"(["other","this-app","other"])"));
  EXPECT_EQ(engine::watching::known_set(*database), (engine::watching::KnownSet{"other", "this-app"}));
  auto page = call(look_at_watchers, "look_at_watchers", json::Value::object());
  ASSERT_TRUE(page.has_value()) << page.error();
  const auto known_of_this_app = [&](const json::Value& view) {
    for (const auto& w : view["watchers"])
      if (w["id"] == "this-app") return w["known"].get<bool>();
    return false;
  };
  EXPECT_TRUE(known_of_this_app(*page)) << page->dump();
  // The first text is valid JSON with "this-app" as a key, but an object is no list, so it marks
  // nothing. Neither text may keep the page from answering.
  for (const char* stored : {R"({"this-app": true})", "not json"}) {
    ASSERT_TRUE(db::sqlite::set_setting(*database, "watching_known", stored));
    EXPECT_TRUE(engine::watching::known_set(*database).empty()) << stored;
    auto again = call(look_at_watchers, "look_at_watchers", json::Value::object());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_FALSE(known_of_this_app(*again)) << stored;
  }
}

// The app's watching alerts run its own watching check: a proxy on this
// computer that reads the web traffic is told, naming the Watching page; with
// no company, nothing is handed over.
TEST_F(WatchingCommands, TheAppsWatchingAlertsRunItsWatchingCheck) {
  seed_proxy_with_credentials(listen_locally());
  db::testing::TempFolder temp;
  auto database = db::testing::open_or_fail(temp.path());
  ASSERT_TRUE(database);
  app_->manage(database);
  // Filled by reference from the notices callback, so it is declared before the task and outlives
  // it.
  std::vector<alerts::Notice> shown;
  watching_alerts::WatchingAlertDeps deps;
  deps.database = [database] { return database; };
  // The check comes from the app's real alert setup, while the database and the place notices go
  // to are the test's own.
  deps.check = startup::desktop_alert_setup(app_).watching_check;
  deps.notices = [&](const alerts::Notice& n) { shown.push_back(n); };
  ASSERT_TRUE(deps.check);
  watching_alerts::WatchingAlerts task(deps);
  // One round is run by hand, so the test waits for no timer.
  task.round();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].page, "/watching");
  EXPECT_NE(shown[0].body.find("Web traffic goes through "), std::string::npos) << shown[0].body;
  EXPECT_TRUE(shown[0].body.ends_with(" Open Watching to see what it can do.") ||
              shown[0].body.ends_with(" Open Watching to see them."))
      << shown[0].body;
  EXPECT_TRUE(link_->sent.empty()) << "no hand-over without a company";
}

}  // namespace
}  // namespace app_lib::commands::watching
