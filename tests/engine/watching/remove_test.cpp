/*
 * Removes findings from a seeded computer and puts them back, checking the stores and files
 * before, between and after. A report gives items with ids; a removal plans the changes for an id,
 * records them in a journal file and applies them, and undo takes the entry from that journal and
 * reverses it. The app and the service each do this with their own journal, and the service also
 * checks who is asking. Many tests load the journal anew between steps, so what they prove is what
 * reached the disk. The later tests cover failed writes, simultaneous removals, unreadable
 * journals and the matching of extension ids.
 */
#include "engine/watching/remove.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "engine/watching/offers.h"
#include "engine/watching/report.h"
#include "engine/watching/seeded_machine.h"
#include "engine/watching/service.h"
#include "platform/devices/host_sources.h"
#include "platform/process/session_processes.h"
#include "platform/registry/task_store.h"
#include "platform/security/root_store.h"
#include "platform/service/service_control.h"
#include "support/autostart_tree.h"
#include "support/temp_folder.h"

namespace app_lib::engine::watching::removal_tests {
using namespace app_lib::engine::watching::remove;
using app_lib::testing::SeededMachine;
namespace preg = app_lib::platform::registry;
namespace fs = std::filesystem;

// The computer's stores with chosen operations failing: a change (apply or put
// back) fails when its turn in `fail_on` comes.
class FailingSystem : public PlatformSystem {
 public:
  using PlatformSystem::PlatformSystem;
  std::vector<int> fail_writes;  // 1-based count of write_value/set_proxy calls that fail
  // The turn is counted before anything is written, so a failing call leaves the store untouched,
  // as a denied write would.
  Done<void> write_value(Hive hive, const std::string& key, const std::string& name,
                         const RawValue& value) override {
    if (fails()) return std::unexpected(std::string("Access is denied."));
    return PlatformSystem::write_value(hive, key, name, value);
  }
  // Shares its count with write_value. In a proxy removal this is call 1 and the write of
  // ProxyEnable is call 2.
  Done<void> set_proxy(const ProxySettings& settings) override {
    if (fails())
      return std::unexpected(std::string("The proxy setting could not be changed: Access is denied."));
    return PlatformSystem::set_proxy(settings);
  }

 private:
  // Failing calls use up a turn too. With fail_writes {2, 3}, call 1 passes, calls 2 and 3 fail
  // and call 4 passes again.
  bool fails() {
    ++calls_;
    return std::find(fail_writes.begin(), fail_writes.end(), calls_) != fail_writes.end();
  }
  // Runs on for the life of the object, so the tests make a new system for each step whose turns
  // they number from 1.
  int calls_ = 0;
};

// Adds the app's side to the seeded machine: its journal, its context and its view of the stores,
// all kept under the test's own folder.
class WatchingRemovalTest : public SeededMachine {
 protected:
  fs::path journal_path() const { return dir_ / "share" / "watching_removed.json"; }
  // The app acts for the person running it, so no user id is given. The service's side is built
  // with a user id and true instead, as in UndoNeverOverwritesWhatCameInItsPlace.
  PersonContext app_context() const {
    return PersonContext{dir_ / "share" / "Removed from Startup", std::nullopt, false};
  }
  PlatformSystem app_system() const { return PlatformSystem(reg(), app_context()); }
  // Falls back to the well-known id of the Local System account when the process or its user
  // cannot be read, so callers get an id in either case.
  std::string self_sid() const {
    auto self = app_lib::platform::processes::self();
    return self && self->user_sid ? *self->user_sid : std::string("S-1-5-18");
  }
  // Finds an item by how its title begins, because the ids are made by the code under test. No
  // match gives an empty id, which then fails in the caller's checks.
  static std::string id_titled(const std::vector<WatcherView>& ws, std::string_view start) {
    for (const auto& w : ws)
      if (w.title.starts_with(start)) return w.id;
    return {};
  }
  static std::string id_titled(const std::vector<LeftoverView>& ls, std::string_view start) {
    for (const auto& l : ls)
      if (l.title.starts_with(start)) return l.id;
    return {};
  }
};

TEST_F(WatchingRemovalTest, EachSeededItemIsRemovedByItsOwnerAndUndoPutsTheStoresBackExactly) {
  seed_proxy_with_credentials(listen_locally());
  seed_remote_tool_service_and_task();
  const auto der = seed_root_certificate();
  seed_browser_policy();
  // Both snapshots are taken after seeding and before the first removal; the undo at the end is
  // measured against them.
  const std::string registry_before = hive_bytes();
  const std::string task_before = *app_lib::platform::tasks::read_task("\\RemoteTool\\Update");

  // The app removes the person's own settings: the proxy and the root.
  auto app = app_system();
  const auto watchers = watchers_now(reg());
  // The order matters below: removed[0] is taken to be the proxy, the first id asked for.
  const std::vector<std::string> app_ids{id_titled(watchers, "Web traffic goes through "),
                                         id_titled(watchers, "A certificate authority outside")};
  {
    // This journal object ends with the block. The undo further down loads the file again, so it
    // works from what was saved and not from memory.
    auto journal = Journal::load(journal_path(), std::nullopt);
    auto outcome = remove_items(app_context(), app, watchers, app_ids, now_text(), journal);
    // The streamed text is evaluated when the check fails, and the list is then not empty, so
    // front() has an element to read.
    EXPECT_TRUE(outcome.not_removed.empty()) << outcome.not_removed.front().why;
    ASSERT_EQ(outcome.removed.size(), 2u);
    EXPECT_TRUE(outcome.removed[0].watching);
    // The computer's extension is not the app's to remove.
    auto refused = remove_items(app_context(), app, watchers, {id_titled(watchers, "Google Chrome's policy")},
                                now_text(), journal);
    // An item the app may not remove comes back in not_removed with its reason; the call itself
    // does not fail.
    ASSERT_EQ(refused.not_removed.size(), 1u);
    EXPECT_EQ(refused.not_removed[0].why, "This one is the computer's: an administrator removes it.");
  }
  // The proxy is switched off by writing 0, not by deleting the value, so the value must still be
  // readable here.
  EXPECT_EQ(*reg()
                 .open_key(preg::Hive::CurrentUser, app_lib::testing::kInternetSettings, preg::Access::Read)
                 ->read_dword("ProxyEnable"),
            0u);
  // The arrow goes through the lookup's own result to the optional inside it: the search worked
  // and found no such certificate.
  EXPECT_FALSE(app_lib::platform::root_store::find(app_lib::platform::root_store::Owner::CurrentUser,
                                                   *app_lib::platform::root_store::thumbprint_of(der))
                   ->has_value());

  // The service removes the computer's: the extension, the task and the service.
  service::WatchingHost host;
  // The service keeps its entries apart from the app's, so each side later lists and undoes its
  // own removals.
  host.journal_path = dir_ / "machine" / "watching_removed.json";
  // The first flag says the caller is an administrator, the second that an administrator approved
  // the request. Either one is enough for the service to act; with both false it refuses.
  const service::Caller admin{self_sid(), true, false};
  const auto machine_watchers = read_watchers_for(reg(), true, remove::this_process_account());
  auto ext = service::watchers_remove(host, admin, {{id_titled(machine_watchers, "Google Chrome's policy")}});
  ASSERT_TRUE(ext.has_value());
  ASSERT_EQ(ext->removed.size(), 1u) << ext->not_removed.front().why;
  // Read again after the extension has gone, because the service and the task belong to the
  // leftovers report and not to the watchers.
  const auto machine_leftovers = read_all_for(reg(), true, remove::this_process_account());
  const std::vector<std::string> left_ids{id_titled(machine_leftovers, "A service whose program is gone"),
                                          id_titled(machine_leftovers, "A scheduled task runs")};
  auto left = service::leftovers_remove(host, admin, {left_ids});
  ASSERT_TRUE(left.has_value());
  ASSERT_EQ(left->removed.size(), 2u) << left->not_removed.front().why;
  EXPECT_EQ(*app_lib::platform::service_control::state("RemoteToolAgent"),
            app_lib::platform::service_control::State::Gone);
  EXPECT_FALSE(app_lib::platform::tasks::read_task("\\RemoteTool\\Update").has_value());
  // The list's key must still open after the removal; what has gone is its value "1".
  EXPECT_FALSE(reg()
                   .open_key(preg::Hive::LocalMachine,
                             std::string(app_lib::testing::kChromePolicy) + "\\ExtensionInstallForcelist",
                             preg::Access::Read)
                   ->read_value("1")
                   .has_value());
  // Guards the comparison at the end: had the removals changed nothing, the equal bytes after undo
  // would prove nothing.
  EXPECT_NE(hive_bytes(), registry_before);

  // Undo, each on its own side.
  auto listed = service::leftovers_removed(host, admin);
  // The extension, the service and the task. Removed watchers and removed leftovers share one
  // journal and are undone through the same call.
  ASSERT_EQ(listed->size(), 3u);
  for (const auto& view : *listed) {
    auto undone = service::leftovers_undo(host, admin, {view.id});
    ASSERT_TRUE(undone.has_value()) << undone.error().reason;
  }
  for (const auto& id : app_ids) {
    // Loaded afresh for each id, so the second undo sees the file as the first one left it.
    auto journal = Journal::load(journal_path(), std::nullopt);
    auto undone = undo_entry(app, journal, id);
    ASSERT_TRUE(undone.has_value()) << undone.error();
  }
  // Comparing the raw bytes asks more than comparing the values by name: a value put back in
  // another form would show here.
  EXPECT_EQ(hive_bytes(), registry_before);
  EXPECT_EQ(*app_lib::platform::tasks::read_task("\\RemoteTool\\Update"), task_before);
  EXPECT_EQ(*app_lib::platform::root_store::find(app_lib::platform::root_store::Owner::CurrentUser,
                                                 *app_lib::platform::root_store::thumbprint_of(der)),
            der);
  EXPECT_TRUE(Journal::load(journal_path(), std::nullopt).entries().empty());
  EXPECT_TRUE(Journal::load(host.journal_path, std::nullopt).entries().empty());
}

// A person's removal of the computer's own files: a browser policy file that
// force-installs an extension beside a company's other policies, and an
// autostart entry for everyone whose program is gone. The person may change
// neither, so their app and the service both offer them to the administrator;
// the service, approved, takes only the extension's entries out of the policy
// file and sets the autostart entry aside, and undo puts both back byte for
// byte. Root, who may change them, is offered them here.
TEST_F(WatchingRemovalTest, ThePersonsRemovalOfTheComputersFilesIsJudgedAlikeInTheAppAndTheService) {
  test_support::AutostartTree tree;
  const auto saved_sources = app_lib::platform::host_sources();
  auto sources = saved_sources;
  sources.system_files = tree.root();
  app_lib::platform::set_host_sources(sources);
  // The host sources are set for the whole process. A destructor restores them even when a failed
  // ASSERT leaves the test early, and since it is declared after the tree it runs before the tree
  // is deleted.
  struct PutBack {
    app_lib::platform::HostSources sources;
    ~PutBack() { app_lib::platform::set_host_sources(sources); }
  } put_back{saved_sources};
  // The extension is named twice, in the force list and in the settings. A second extension and
  // the "*" settings stand beside it to show that neighbours survive in both places.
  const std::string policy_text =
      "{\n"
      "  \"HomepageLocation\": \"https://intranet.example.com\",\n"
      "  \"ExtensionInstallForcelist\": [\n"
      "    \"abcdefghijklmnopabcdefghijklmnop;https://ext.example.net/update.xml\",\n"
      "    \"ponmlkjihgfedcbaponmlkjihgfedcba;https://clients2.google.com/service/update2/crx\"\n"
      "  ],\n"
      "  \"ExtensionSettings\": {\n"
      "    \"abcdefghijklmnopabcdefghijklmnop\": {\"installation_mode\": \"force_installed\"},\n"
      "    \"*\": {\"blocked_permissions\": [\"usb\"]}\n"
      "  }\n"
      "}\n";
  const auto policy = tree.write("etc/opt/chrome/policies/managed/corp.json", policy_text);
  const std::string entry_text = test_support::AutostartTree::entry("Ghost agent", "/opt/ghost/agent");
  const auto entry = tree.write("etc/xdg/autostart/ghost-agent.desktop", entry_text);

  // S-1-22-1 followed by a user number is the form Samba uses for a Unix user. The number is the
  // one given to identity_of below, so the caller and the account are the same person.
  const std::string sid = "S-1-22-1-54321";
  const Account person = app_lib::platform::user_access::identity_of(54321);
  // The pointer returned points into the list passed in, so it may be used no longer than that
  // list lives. Null means the extension is not reported.
  const auto extension_of = [](const std::vector<WatcherView>& ws) {
    auto it = std::find_if(ws.begin(), ws.end(), [](const WatcherView& w) {
      return w.title == "Google Chrome's policy installs an extension from ext.example.net";
    });
    return it == ws.end() ? nullptr : &*it;
  };
  const auto ghost_of = [](const std::vector<LeftoverView>& ls) {
    auto it = std::find_if(ls.begin(), ls.end(), [](const LeftoverView& l) {
      return l.title == "Starts something that is not there: ghost-agent";
    });
    return it == ls.end() ? nullptr : &*it;
  };
  // One rule, the account as its parameter: the person's app, the service's
  // reading for the person, and root's app.
  const auto app_watchers = watchers_now(reg(), person);
  const auto service_watchers = read_watchers_for(reg(), false, person);
  const auto app_leftovers = read_leftovers(reg(), person);
  const auto service_leftovers = read_all_for(reg(), false, person);
  // The two readings are held to the same answer, since a button the app shows must be one the
  // service will honour.
  for (const auto* w : {extension_of(app_watchers), extension_of(service_watchers)}) {
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(offers_admin(*w->removal));
  }
  for (const auto* l : {ghost_of(app_leftovers), ghost_of(service_leftovers)}) {
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(offers_admin(l->removal));
  }
  // The report is a temporary that lives until the end of the full expression, so the pointer into
  // it is still valid while offers_here reads it.
  EXPECT_TRUE(offers_here(*extension_of(watchers_now(reg(), this_process_account()))->removal));
  EXPECT_TRUE(offers_here(ghost_of(read_leftovers(reg(), this_process_account()))->removal));

  // The person's app sends both to the service, which an administrator
  // approved.
  service::WatchingHost host;
  host.journal_path = dir_ / "machine" / "watching_removed.json";
  // An autostart entry is moved aside rather than edited, so this removal needs a folder to keep
  // it in, which the policy edit does not.
  host.kept_folder = dir_ / "machine" / "Removed from Startup";
  // Not an administrator, but approved by one: the opposite flags to the caller in the test
  // before.
  const service::Caller caller{sid, false, true};
  // Both ids come from the app's reading and are handed to the service. They work there just
  // because the two readings give the same item the same id.
  const std::string extension_id = extension_of(app_watchers)->id;
  const std::string ghost_id = ghost_of(app_leftovers)->id;
  auto removed = service::watchers_remove(host, caller, {{extension_id}});
  ASSERT_TRUE(removed.has_value()) << removed.error().reason;
  ASSERT_EQ(removed->removed.size(), 1u) << removed->not_removed.front().why;
  // The extension was the first entry in both places, so the comma after it goes with its line and
  // the entry that follows becomes the first.
  EXPECT_EQ(test_support::TempFolder::read(policy),
            "{\n"
            "  \"HomepageLocation\": \"https://intranet.example.com\",\n"
            "  \"ExtensionInstallForcelist\": [\n"
            "    \"ponmlkjihgfedcbaponmlkjihgfedcba;https://clients2.google.com/service/update2/crx\"\n"
            "  ],\n"
            "  \"ExtensionSettings\": {\n"
            "    \"*\": {\"blocked_permissions\": [\"usb\"]}\n"
            "  }\n"
            "}\n");
  auto left = service::leftovers_remove(host, caller, {{ghost_id}});
  ASSERT_TRUE(left.has_value()) << left.error().reason;
  ASSERT_EQ(left->removed.size(), 1u) << left->not_removed.front().why;
  EXPECT_FALSE(fs::exists(entry));
  // A fresh reading no longer reports either item, so the person is not offered the same removal
  // twice.
  EXPECT_EQ(extension_of(watchers_now(reg(), person)), nullptr);
  EXPECT_EQ(ghost_of(read_leftovers(reg(), person)), nullptr);

  // One journal holds both kinds of change, a file edited and a file set aside, and the same undo
  // call reverses each.
  for (const std::string& id : {extension_id, ghost_id}) {
    auto undone = service::leftovers_undo(host, caller, {id});
    ASSERT_TRUE(undone.has_value()) << undone.error().reason;
  }
  EXPECT_EQ(test_support::TempFolder::read(policy), policy_text);
  EXPECT_EQ(test_support::TempFolder::read(entry), entry_text);
  EXPECT_TRUE(Journal::load(host.journal_path, std::nullopt).entries().empty());
}

TEST_F(WatchingRemovalTest, AHalfwayFailureIsPutBackOrKeptForUndo) {
  seed_proxy_with_credentials(listen_locally());
  const std::string before = hive_bytes();
  const auto watchers = watchers_now(reg());
  const std::string id = id_titled(watchers, "Web traffic goes through ");
  // The plan is: the proxy options, then ProxyEnable set to 0.
  {
    FailingSystem system(reg(), app_context());
    // Call 1 changes the proxy options, call 2 fails on ProxyEnable, and call 3 puts the options
    // back.
    system.fail_writes = {2};  // the second change fails; putting back the first works
    auto journal = Journal::load(journal_path(), std::nullopt);
    auto outcome = remove_items(app_context(), system, watchers, {id}, now_text(), journal);
    ASSERT_EQ(outcome.not_removed.size(), 1u);
    EXPECT_EQ(outcome.not_removed[0].why, "It could not be removed: Access is denied.");
    // With everything put back there is nothing left to undo, so the entry goes too. Left in, it
    // would offer an undo for a removal that did not happen.
    EXPECT_TRUE(journal.entries().empty());
  }
  EXPECT_EQ(hive_bytes(), before);
  {
    FailingSystem system(reg(), app_context());
    // Call 3, which should put the options back, now fails as well, leaving the proxy half
    // removed.
    system.fail_writes = {2, 3};  // putting back fails too: the entry stays
    auto journal = Journal::load(journal_path(), std::nullopt);
    auto outcome = remove_items(app_context(), system, watchers, {id}, now_text(), journal);
    ASSERT_EQ(outcome.not_removed.size(), 1u);
    ASSERT_EQ(journal.entries().size(), 1u);
    // Of the two planned changes the entry keeps the one that was made and could not be reversed.
    // ProxyEnable was not written, so it has nothing to put back.
    EXPECT_EQ(journal.entries()[0].changes.size(), 1u);
  }
  EXPECT_NE(hive_bytes(), before);
  // A system without failures and a journal read from disk stand for a later try, which finishes
  // what the failed removal left.
  auto system = app_system();
  auto journal = Journal::load(journal_path(), std::nullopt);
  ASSERT_TRUE(undo_entry(system, journal, id).has_value());
  EXPECT_EQ(hive_bytes(), before);
}

// A proxy line of the environment file and a policy file of this computer's
// kind: each removal goes through the journal and Undo puts the file back as
// it was; a file changed since stops the undo.
TEST_F(WatchingRemovalTest, HostFilesAreChangedAndPutBack) {
  const fs::path environment = dir_ / "etc" / "environment";
  const fs::path policy = dir_ / "etc" / "opt" / "chrome" / "policies" / "managed" / "proxy.json";
  fs::create_directories(environment.parent_path());
  fs::create_directories(policy.parent_path());
  const std::string env_text = "PATH=/usr/bin\nhttp_proxy=http://127.0.0.1:9\n";
  std::ofstream(environment) << env_text;
  std::ofstream(policy) << "{\"ProxyServer\": \"127.0.0.1:9\"}";
  auto system = app_system();
  // The first target takes one variable's line out of a file that stays; the second takes the
  // whole file away. Their plans and undo therefore differ in kind.
  const RemovalTarget targets[] = {
      RemovalTarget{
          HostFileTarget{environment.string(), HostFileTarget::Edit::EnvironmentLine, "http_proxy"}},
      RemovalTarget{HostFileTarget{policy.string(), HostFileTarget::Edit::WholeFile, "", false, true}}};
  {
    auto journal = Journal::load(journal_path(), std::nullopt);
    for (std::size_t i = 0; i < std::size(targets); ++i) {
      auto planned = plan_changes(app_context(), system, targets[i]);
      ASSERT_TRUE(planned.has_value());
      ASSERT_EQ(planned->size(), 1u);
      // The id ends in the target's index, so "host:0" is the environment line and "host:1" the
      // policy file in the undos below.
      Removed entry{"host:" + std::to_string(i),
                    LeftoverKind::Proxy,
                    Scope::Computer,
                    "t",
                    "d",
                    now_text(),
                    *planned,
                    std::nullopt,
                    false};
      // Recorded before it is applied. If the order were turned round, a stop between the two
      // would leave a change with no entry to undo it by.
      ASSERT_TRUE(journal.record_entry(entry));
      ASSERT_TRUE(apply_change(system, planned->front()));
    }
  }
  // The line break goes with the line, so no blank line is left behind.
  EXPECT_EQ(test_support::TempFolder::read(environment), "PATH=/usr/bin\n");
  EXPECT_FALSE(fs::exists(policy));
  // Already removed: nothing more to plan.
  EXPECT_TRUE(plan_changes(app_context(), system, targets[0])->empty());
  std::ofstream(policy) << "{}";  // something new in its place
  auto reloaded = Journal::load(journal_path(), std::nullopt);
  // The whole-file undo wants the path to be free. It refuses without touching the new file and
  // keeps its entry, which is why the same undo succeeds once that file is removed.
  EXPECT_EQ(undo_entry(system, reloaded, "host:1").error(), kSomethingNew);
  fs::remove(policy);
  ASSERT_TRUE(undo_entry(system, reloaded, "host:0").has_value());
  ASSERT_TRUE(undo_entry(system, reloaded, "host:1").has_value());
  EXPECT_EQ(test_support::TempFolder::read(environment), env_text);
  EXPECT_EQ(test_support::TempFolder::read(policy), "{\"ProxyServer\": \"127.0.0.1:9\"}");
}

TEST_F(WatchingRemovalTest, APartialUndoCanBeFinishedLater) {
  auto env = key(preg::Hive::CurrentUser, "Environment");
  ASSERT_TRUE(env.set_string("NODE_TLS_REJECT_UNAUTHORIZED", "0"));
  ASSERT_TRUE(env.set_string("GIT_SSL_NO_VERIFY", "1"));
  const auto before = *env.values();
  // Starts with no changes; the loop below adds one for each variable, in the order they are
  // removed.
  Removed entry{"env:both", LeftoverKind::Environment, Scope::User, "t", "d", now_text(), {}, std::nullopt,
                false};
  auto system = app_system();
  // Each change is planned and applied before the next is planned, so the entry ends with
  // NODE_TLS_REJECT_UNAUTHORIZED first and GIT_SSL_NO_VERIFY second.
  for (const char* name : {"NODE_TLS_REJECT_UNAUTHORIZED", "GIT_SSL_NO_VERIFY"}) {
    auto planned = plan_changes(
        app_context(), system, RemovalTarget{ValuesTarget{TargetHive::CurrentUser, {{"Environment", name}}}});
    ASSERT_TRUE(planned.has_value());
    entry.changes.push_back(planned->front());
    ASSERT_TRUE(apply_change(system, planned->front()));
  }
  {
    auto journal = Journal::load(journal_path(), std::nullopt);
    ASSERT_TRUE(journal.record_entry(entry));
    FailingSystem failing(reg(), app_context());
    // Undo runs from the last change to the first: call 1 restores GIT_SSL_NO_VERIFY, then call 2
    // fails on NODE_TLS_REJECT_UNAUTHORIZED.
    failing.fail_writes = {2};  // the last change goes back, the first does not
    auto undone = undo_entry(failing, journal, "env:both");
    ASSERT_FALSE(undone.has_value());
    EXPECT_EQ(undone.error(), "It could not be put back: Access is denied.");
  }
  auto journal = Journal::load(journal_path(), std::nullopt);
  ASSERT_EQ(journal.entries().size(), 1u);
  // The change already put back has been struck from the saved entry. Otherwise the next undo
  // would meet the restored value and try to restore it again.
  EXPECT_EQ(journal.entries()[0].changes.size(), 1u);
  ASSERT_TRUE(undo_entry(system, journal, "env:both").has_value());
  // Both values are back as they were (values put back come last in the key).
  auto after = *env.values();
  // Names are unique within a key, so sorting by name gives both lists one order, and the values
  // can then be compared pair by pair.
  const auto by_name = [](const preg::NamedValue& a, const preg::NamedValue& b) { return a.name < b.name; };
  std::vector<preg::NamedValue> sorted_before = before;
  std::sort(sorted_before.begin(), sorted_before.end(), by_name);
  std::sort(after.begin(), after.end(), by_name);
  ASSERT_EQ(after.size(), sorted_before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].name, sorted_before[i].name);
    EXPECT_EQ(after[i].value, sorted_before[i].value);
  }
  EXPECT_TRUE(journal.entries().empty());
}

TEST_F(WatchingRemovalTest, UndoNeverOverwritesWhatCameInItsPlace) {
  seed_remote_tool_service_and_task();
  // The service's kind of context, with a user id and true, because the scheduled task belongs to
  // the computer and not to the person.
  auto system = PlatformSystem(reg(), PersonContext{{}, self_sid(), true});
  const auto leftovers = read_all_for(reg(), true, remove::this_process_account());
  const std::string id = id_titled(leftovers, "A scheduled task runs");
  auto journal = Journal::load(journal_path(), self_sid());
  ASSERT_EQ(remove_one(PersonContext{{}, self_sid(), true}, system, leftovers, {id}, now_text(), journal)
                .removed.size(),
            1u);
  // A different program under the same task path, as if the tool had been installed again after
  // its removal.
  const std::string newer = app_lib::testing::task_xml("C:\\Tools\\new.exe");
  ASSERT_TRUE(app_lib::platform::tasks::register_task("\\RemoteTool\\Update", newer));
  auto undone = undo_entry(system, journal, id);
  ASSERT_FALSE(undone.has_value());
  EXPECT_EQ(undone.error(), kSomethingNew);
  EXPECT_EQ(*app_lib::platform::tasks::read_task("\\RemoteTool\\Update"), newer);
  // The refused undo keeps its entry, so the old task is not lost and the person can try again
  // once the newer one has gone.
  EXPECT_EQ(journal.entries().size(), 1u);
}

TEST_F(WatchingRemovalTest, TwoRemovalsAtOnceLoseNeitherJournalEntry) {
  auto run = key(preg::Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  // Eight programs that do not exist give eight separate leftovers, one for each thread to remove.
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(
        run.set_string("Tool" + std::to_string(i), "\"C:\\Gone\\tool" + std::to_string(i) + ".exe\""));
  const auto leftovers = read_leftovers(reg());
  ASSERT_EQ(leftovers.size(), 8u);
  std::vector<std::thread> threads;
  for (const auto& l : leftovers) {
    // The id is copied because l changes with each turn of the loop. The list itself is shared by
    // reference, which holds because it is just read and all the threads are joined before it
    // goes.
    threads.emplace_back([&, id = l.id] {
      auto system = app_system();
      // Each thread has its own journal object, possibly loaded before the others saved. If saving
      // wrote back just what was loaded plus one entry, the last writer would wipe out the rest.
      auto journal = Journal::load(journal_path(), std::nullopt);
      remove_one(app_context(), system, leftovers, {id}, now_text(), journal);
    });
  }
  for (auto& t : threads) t.join();
  // Counted from a fresh load, since none of the threads' own journals need hold all eight
  // entries.
  EXPECT_EQ(Journal::load(journal_path(), std::nullopt).entries().size(), 8u);
}

TEST_F(WatchingRemovalTest, TheServiceActsOnlyForItsCallerAndOnlyWithAnAdministrator) {
  // A policy in the person's own hive that force-installs an extension.
  auto list = key(preg::Hive::CurrentUser,
                  std::string(app_lib::testing::kChromePolicy) + "\\ExtensionInstallForcelist");
  ASSERT_TRUE(
      list.set_string("1", std::string(app_lib::testing::kExtensionId) + ";https://ext.example.net/u.xml"));
  service::WatchingHost host;
  host.journal_path = dir_ / "machine" / "watching_removed.json";
  const auto watchers = read_watchers_for(reg(), true, remove::this_process_account());
  const std::string id = id_titled(watchers, "Google Chrome's policy");
  ASSERT_FALSE(id.empty());

  // Neither an administrator nor approved by one. The whole request is refused, rather than each
  // item being listed as not removed.
  auto plain = service::watchers_remove(host, {self_sid(), false, false}, {{id}});
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error(), (service::Refusal{"that needs an administrator", true}));
  // An empty list, 51 ids, and one id of 121 letters. The caller here is an administrator, so it
  // is the request's form that is refused and not its sender.
  for (const auto& ids : {std::vector<std::string>{}, std::vector<std::string>(51, "a"),
                          std::vector<std::string>{std::string(121, 'a')}}) {
    auto bad = service::watchers_remove(host, {self_sid(), true, false}, {ids});
    EXPECT_EQ(bad.error().reason, service::kNotItems);
  }
  // A refused request leaves no trace: not even an empty journal has been created.
  EXPECT_FALSE(fs::exists(host.journal_path));

  auto removed = service::watchers_remove(host, {self_sid(), true, false}, {{id}});
  ASSERT_EQ(removed->removed.size(), 1u);
  // The service acts for many people with one journal, so the entry must name the person whose
  // hive the value came from.
  EXPECT_EQ(removed->removed[0].user, self_sid());
  // The entry is the caller's: another person neither sees nor undoes it.
  const service::Caller other{"S-1-5-21-0-0-0-4242", true, false};
  EXPECT_TRUE(service::leftovers_removed(host, other)->empty());
  // The answer is the same as for an entry that is not kept at all, so it does not tell the other
  // person that one exists.
  EXPECT_EQ(service::leftovers_undo(host, other, {id}).error().reason, kNoLongerKept);
  EXPECT_FALSE(list.read_value("1").has_value());
  EXPECT_TRUE(service::leftovers_undo(host, {self_sid(), true, false}, {id}).has_value());
  EXPECT_TRUE(list.read_value("1").has_value());
}

TEST_F(WatchingRemovalTest, TheJournalKeepsWhatItCannotReadAside) {
  const Removed good{"startup:user:a",
                     LeftoverKind::Startup,
                     Scope::User,
                     "t",
                     "d",
                     "2026-01-01T00:00:00+00:00",
                     {},
                     std::nullopt,
                     false};
  {
    auto journal = Journal::load(journal_path(), std::nullopt);
    ASSERT_TRUE(journal.record_entry(good));
  }
  std::string text = app_lib::test_support::TempFolder::read(journal_path());
  // Fixes the saved form, which journals already on disk depend on. The missing user and the false
  // flag at the end of the entry are left out rather than written as null or false.
  EXPECT_EQ(
      text,
      "[{\"id\":\"startup:user:a\",\"kind\":\"startup\",\"scope\":\"user\",\"title\":\"t\",\"detail\":\"d\","
      "\"removed_at\":\"2026-01-01T00:00:00+00:00\",\"changes\":[]}]");
  // One entry of a newer kind does not cost the others, and the file is kept
  // aside before it is written again.
  const std::string with_bad = "[" + text.substr(1, text.size() - 2) + ",{\"id\":\"x\",\"kind\":\"future\"}]";
  std::ofstream(journal_path(), std::ios::trunc) << with_bad;
  {
    auto journal = Journal::load(journal_path(), std::nullopt);
    ASSERT_EQ(journal.entries().size(), 1u);
    // No entry has this id, yet the call still writes the journal. Writing is the moment at which
    // the unread entry would be lost, so the copy must be made by then.
    journal.forget_entry("none");
  }
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(journal_path().parent_path()))
    if (e.path().filename().string().starts_with("watching_removed.json.unreadable-"))
      aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  // The copy is the file as it was, with the readable entry in it too, and not just the part that
  // could not be read.
  EXPECT_EQ(app_lib::test_support::TempFolder::read(aside[0]), with_bad);
  // A journal cut short reads as empty but is not lost either.
  std::ofstream(journal_path(), std::ios::trunc) << text.substr(0, text.size() / 2);
  {
    auto journal = Journal::load(journal_path(), std::nullopt);
    EXPECT_TRUE(journal.entries().empty());
  }
  // Loading alone does not rewrite the file; the cut text stays until something is recorded.
  EXPECT_EQ(app_lib::test_support::TempFolder::read(journal_path()), text.substr(0, text.size() / 2));

  auto journal = Journal::load(journal_path(), "S-1-5-21-0-0-0-7");
  // One more entry than the journal holds. New entries go to the front, so number 100 comes first
  // and number 0, the oldest, is dropped from the end.
  for (int i = 0; i < 101; ++i) {
    Removed e = good;
    e.id = "startup:user:" + std::to_string(i);
    // Just the last entry changes something in the current user's hive. It is the one that gets
    // the journal's user, because undo must know whose hive to write to; entry 99 has no such
    // change and gets none.
    if (i == 100)
      e.changes = {
          Change{ValueChange{Hive::CurrentUser, "Environment", "X", RawValue{1, {0, 0}}, std::nullopt}}};
    ASSERT_TRUE(journal.record_entry(e));
  }
  ASSERT_EQ(journal.entries().size(), kMostJournalEntries);
  EXPECT_EQ(journal.entries().front().user, "S-1-5-21-0-0-0-7");
  EXPECT_FALSE(journal.entries()[1].user.has_value());
  EXPECT_EQ(journal.entries().back().id, "startup:user:1");
}

TEST(WatchingRegistryValues, TheFirstValueByItsFirstEntry) {
  // The kind is the registry's own type number: 1 is plain text, 2 text with variables to expand,
  // 4 a number and 7 a list of texts.
  const auto text = [](std::uint32_t kind, std::string_view t) {
    return RawValue{kind, preg::encode_text(t)};
  };
  // Values 2 and 3 hold the wanted letters under kinds that are not single texts, so they must be
  // passed over. Value 4 has blanks, a tab and capitals around the same id.
  const std::vector<std::pair<std::string, RawValue>> values{
      {"1", text(1, "other;abc")},          {"2", text(4, "abc")}, {"3", text(7, "abc")},
      {"4", text(1, "  ABC \t;https://x")}, {"5", text(2, "abc")}, {"6", text(1, "abcd;")},
  };
  // For "abc" from 0, value 1 begins with "other", 2 and 3 are of the wrong kind, and 4 matches
  // once trimmed and compared without case. From 4 the next match is 5; from 5 just "abcd" is
  // left. "ab" finds nothing, because the whole first entry must match.
  const struct {
    std::size_t from;
    std::string_view wanted;
    const char* name;  // none: no value matches
  } cases[] = {
      {0, "abc", "4"},  {4, "abc", "5"},           {5, "abc", nullptr}, {0, "other", "1"},
      {0, "ABCD", "6"}, {0, "https://x", nullptr}, {0, "ab", nullptr},
  };
  for (const auto& c : cases) {
    const auto* found = registry::find_value_by_first_entry(std::span(values).subspan(c.from), c.wanted);
    // A null name cannot be made into a string, so both sides use "none" for no match.
    EXPECT_EQ(found ? found->first.c_str() : "none", std::string(c.name ? c.name : "none"))
        << c.from << " " << c.wanted;
  }
}

TEST_F(WatchingRemovalTest, AnExtensionsPlanDeletesEveryForceListValueNamingIt) {
  const std::string list_key = std::string(app_lib::testing::kChromePolicy) + "\\ExtensionInstallForcelist";
  auto list = key(preg::Hive::CurrentUser, list_key);
  const std::string id(app_lib::testing::kExtensionId);
  // Value 1 has the usual id and address, value 2 names another extension, and value 3 is the bare
  // id between blanks. A search that stopped at the first match would miss value 3, and the
  // browser would go on installing the extension.
  ASSERT_TRUE(list.set_string("1", id + ";https://ext.example.net/u.xml"));
  ASSERT_TRUE(list.set_string("2", "otherextension;https://ext.example.net/u.xml"));
  ASSERT_TRUE(list.set_string("3", " " + id + " "));
  auto system = app_system();
  auto plan = plan_changes(app_context(), system,
                           RemovalTarget{ExtensionTarget{std::string(app_lib::testing::kChromePolicy), id,
                                                         TargetHive::CurrentUser}});
  ASSERT_TRUE(plan) << plan.error();
  std::vector<std::string> names;
  for (const auto& change : *plan) {
    const auto* value = std::get_if<ValueChange>(&change.value);
    ASSERT_NE(value, nullptr);
    // A change with no value after it is a deletion. The plan is just read here and not applied,
    // so the list still holds its three values.
    EXPECT_FALSE(value->after.has_value());
    names.push_back(value->name);
  }
  // Value 2 stays out of the plan, and the names come in the order the key holds them.
  EXPECT_EQ(names, (std::vector<std::string>{"1", "3"}));
}

}  // namespace app_lib::engine::watching::removal_tests
