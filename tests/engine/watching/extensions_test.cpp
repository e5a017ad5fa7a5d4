// Browser extensions read from the person's profile folders: which of them
// become watchers and with which texts, how a policy-installed one is removed
// and put back, and what a profile that cannot be read leaves in the report.
#include "engine/watching/extensions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "base/json/reader.h"
#include "base/records/record.h"
#include "engine/watching/offers.h"
#include "engine/watching/remove.h"
#include "engine/watching/report.h"
#include "engine/watching/seeded_machine.h"
#include "engine/watching/service.h"
#include "platform/process/session_processes.h"
#include "engine/scanner/scoped_env.h"
#include "support/temp_folder.h"

namespace app_lib::engine::watching::extension_tests {
using app_lib::testing::SeededMachine;
namespace preg = app_lib::platform::registry;
namespace ext_test_fs = std::filesystem;

// Both ids are 32 characters long, the length of a Chromium extension id. The tests use them as
// plain text in JSON keys, folder names, force-list entries and watcher ids, so one changed letter
// has to reach all of those through these constants.
constexpr std::string_view kPageHelper = "pagehelperpagehelperpagehelperaa";
constexpr std::string_view kTunnel = "tunneltunneltunneltunneltunnelaa";
constexpr std::string_view kChromeStore = "https://clients2.google.com/service/update2/crx";

// Relies on Google Chrome being the table's first row: the expected titles say "Google Chrome" and
// the ids begin with "ext:chrome:". The policy sets below keep the address of this row, so a
// reference is returned, not a copy.
const Browser& chrome() {
  return browser_table().front();
}

// EXPECT is used because a fatal assertion cannot return from a function that yields a value. Bad
// JSON therefore marks the test as failed and goes on with a default value.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value{};
}

// Runs both stages, reading and judging, and folds "not read at all" and "read but harmless" into
// the same nullopt. The Extensions folder given here does not exist, so name and permissions have
// to come from the settings text itself.
std::optional<WatcherView> finding_of(std::string_view settings) {
  auto e = read_extension("idid", parsed(settings), chrome(), "Default", "/nonexistent/Extensions");
  if (!e) return std::nullopt;
  return extension_watcher(*e);
}

TEST(ExtensionFindingTest, PermissionsAndOriginDecideTitleSourceAndVerdict) {
  struct Case {
    // Owns its text because two rows splice the store address in at run time; the other text
    // fields are views of literals. An empty `can` means that text is not compared, and a row that
    // gives no verdict expects NotSafe.
    std::string settings;
    std::string_view title;  // empty: no finding
    std::string_view detail;
    std::string_view can;
    WatcherVerdict verdict = WatcherVerdict::NotSafe;
  };
  // A std::string, since the rows join it to raw literals with +, which a string_view does not
  // offer for a literal on its left.
  const std::string store(kChromeStore);
  // The verdict follows the store, not the way of installing: policy location 9 with the store
  // address gives Check, policy location 7 without it gives NotSafe. nativeMessaging alone gives
  // no finding, yet beside debugger it adds a sentence. The row with location 3 has no name, so
  // its id stands in the title, and its proxy comes from active_permissions although the manifest
  // lists only tabs.
  const std::vector<Case> cases{
      // Withheld hosts leave only the proxy.
      {R"({"location":1,"from_webstore":true,"withholding_permissions":true,
           "manifest":{"name":"Tunnel","permissions":["proxy","<all_urls>"]}})",
       "Tunnel (Google Chrome) can change where the browser's traffic goes",
       "Extension idid, from the Chrome Web Store; profile Default",
       "It can send the browser's traffic through a proxy of its choosing.", WatcherVerdict::Check},
      {R"({"location":1,"manifest":{"name":"Bridge","permissions":["nativeMessaging"]}})", "", "", ""},
      // A store address without the store flag still counts as from the store.
      {R"({"location":1,"manifest":{"name":"  Reader ","update_url":")" + store +
           R"(","content_scripts":[{"matches":["*://*/*"]}]}})",
       "Reader (Google Chrome) can read and change every page you open",
       "Extension idid, from the Chrome Web Store; profile Default",
       "Everything on every page you open, and what you type into it: passwords, messages, prompts to AI "
       "sites.",
       WatcherVerdict::Check},
      {R"({"location":1,"manifest":{"name":"Reader","host_permissions":["https://*/"]}})",
       "Reader (Google Chrome) can read and change every page you open",
       "Extension idid, not from a store; profile Default", "", WatcherVerdict::NotSafe},
      // A host part that begins with "*." names one site's hosts, not every host.
      {R"({"location":1,"manifest":{"name":"Site","permissions":["https://*.example.com/*"]}})", "", "", ""},
      {R"({"location":4,"path":"C:\\dev\\ext","manifest":{"name":"Dev","permissions":["debugger","nativeMessaging"]}})",
       "Dev (Google Chrome) can control the browser's tabs",
       "Extension idid, loaded from a folder (C:\\dev\\ext); profile Default",
       "It can control tabs as a developer tool does, and read what they load. It talks to a program on this "
       "computer."},
      {R"({"location":9,"manifest":{"name":"Corp","update_url":")" + store +
           R"(","permissions":["<all_urls>"]}})",
       "Corp (Google Chrome) can read and change every page you open",
       "Extension idid, installed by a policy, from the Chrome Web Store; profile Default", "",
       WatcherVerdict::Check},
      {R"({"location":7,"manifest":{"name":"Corp","permissions":["<all_urls>"]}})",
       "Corp (Google Chrome) can read and change every page you open",
       "Extension idid, installed by a policy, not from a store; profile Default", ""},
      {R"({"location":3,"active_permissions":{"api":["proxy"]},"manifest":{"permissions":["tabs"]}})",
       "idid (Google Chrome) can change where the browser's traffic goes",
       "Extension idid, installed by a program on this computer; profile Default", ""},
      {R"({"location":8,"manifest":{"name":"Cli","permissions":["debugger"]}})",
       "Cli (Google Chrome) can control the browser's tabs",
       "Extension idid, loaded by a command line; profile Default", ""},
      // Built into the browser, switched off, or disabled for a reason: not read.
      {R"({"location":5,"manifest":{"name":"Built","permissions":["<all_urls>"]}})", "", "", ""},
      {R"({"location":1,"state":0,"manifest":{"name":"Off","permissions":["<all_urls>"]}})", "", "", ""},
      {R"({"location":1,"disable_reasons":[1],"manifest":{"name":"Off","permissions":["<all_urls>"]}})", "",
       "", ""},
  };
  for (const Case& c : cases) {
    // The rows share the assertions below, so the settings text is what tells which row failed.
    SCOPED_TRACE(c.settings);
    const auto w = finding_of(c.settings);
    // Rows without a title end here; going on would dereference an empty optional.
    if (c.title.empty()) {
      EXPECT_FALSE(w.has_value());
      continue;
    }
    // Fatal, so a missing finding ends the whole test and the rows after it are not tried.
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->title, c.title);
    EXPECT_EQ(w->detail, c.detail);
    if (!c.can.empty()) {
      EXPECT_EQ(w->can, c.can);
    }
    EXPECT_EQ(w->verdict, c.verdict);
    EXPECT_EQ(w->area, WatchArea::Browsers);
    // The id is made of the browser and the extension, with no profile in it. That lets one
    // extension in several profiles become one watcher, which the profile test below expects.
    EXPECT_EQ(w->id, "ext:chrome:idid");
  }
}

TEST(ExtensionFindingTest, SiteAccessIsAnAddressPatternOrAllUrls) {
  // The match is exact: "<all_urls>" passes and the same text with a trailing space does not,
  // while "tabs" is no address at all. The one-site pattern passes too, because this step only
  // tells addresses from other permissions; whether a pattern covers every page is judged
  // separately, as the "Site" row above shows.
  const std::vector<std::string> permissions{"https://*.bank.example/*", "<all_urls>", "tabs", "<all_urls> ",
                                             "file:///*"};
  EXPECT_EQ(site_access_permissions(permissions),
            (std::vector<std::string>{"https://*.bank.example/*", "<all_urls>", "file:///*"}));
}

TEST(ExtensionRemovalDataTest, PolicyEntriesOfTheirOwnAddressAreTheTargets) {
  // Builds a policy-installed extension (location 9) whose only variable part is its update
  // address, the value that is compared with the force-list entries.
  auto policy_extension = [](std::string_view update_url) {
    auto e = read_extension(
        kTunnel,
        parsed(R"({"location":9,"manifest":{"name":"T","permissions":["proxy"],"update_url":")" +
               std::string(update_url) + "\"}}"),
        chrome(), "Default", "/nonexistent");
    EXPECT_TRUE(e.has_value());
    return *e;
  };
  // One browser's policies in one scope, with a single forced entry for the same extension id.
  // Only scope and address differ between the sets, so they alone decide whether an entry is a
  // target.
  auto set_with = [](Scope scope, std::string address) {
    BrowserPolicySet set;
    set.browser = &chrome();
    set.scope = scope;
    set.forced.push_back(ForcedExtension{std::string(kTunnel), std::move(address)});
    return set;
  };
  const auto own = policy_extension("https://tunnel.example.net/u.xml");
  WatcherView both;
  // The same entry stands in the computer's and in the person's policies. Removing one would leave
  // the other to install the extension again, so both must end up in one combined target.
  extension_removal(own,
                    {set_with(Scope::Computer, "https://tunnel.example.net/u.xml"),
                     set_with(Scope::User, "https://tunnel.example.net/u.xml")},
                    both);
  ASSERT_TRUE(both.target.has_value());
  const auto* all = std::get_if<AllTarget>(&both.target->value);
  ASSERT_NE(all, nullptr);
  // Fatal because parts[1] is read next. The parts follow the order of the sets passed in: the
  // person's set came second, so the second part must point at the current user's hive.
  ASSERT_EQ(all->parts.size(), 2u);
  EXPECT_EQ(std::get<ExtensionTarget>(all->parts[1].value).hive, TargetHive::CurrentUser);

  const std::string not_kept =
      "The policy that installs it is not one this computer keeps (a company's cloud management sets some), "
      "so it is not removed from here.";
  // Two ways to have no matching policy: an entry with the same id but the store's address instead
  // of tunnel.example.net, and no policy sets at all. Both must give the same refusal and no
  // target, so an entry is not removed on its id alone.
  for (const auto& sets : {std::vector<BrowserPolicySet>{set_with(Scope::User, std::string(kChromeStore))},
                           std::vector<BrowserPolicySet>{}}) {
    WatcherView w;
    extension_removal(own, sets, w);
    EXPECT_FALSE(w.target.has_value());
    ASSERT_TRUE(w.removal.has_value());
    EXPECT_EQ(std::get<CannotRemove>(w.removal->value).why, not_kept);
  }
  // Location 4 is an extension loaded from a folder. No policy stands behind it, so the reason
  // sends the person to the browser's own page and not to a company's management.
  WatcherView by_hand;
  auto loaded = *read_extension("x", parsed(R"({"location":4,"manifest":{"permissions":["proxy"]}})"),
                                chrome(), "Default", "/nonexistent");
  extension_removal(loaded, {}, by_hand);
  EXPECT_EQ(std::get<CannotRemove>(by_hand.removal->value).why,
            "No policy installed it: remove it on Google Chrome's Extensions page.");
}

// Where the fixture lays the browsers' folders out: as this computer's
// browsers do (~/.config/google-chrome, ~/.config/microsoft-edge) or as the
// emulation does (below LOCALAPPDATA).
enum class Layout { here, emulated };

// A person's home with Chrome and Edge profiles in one of the two layouts.
class ExtensionProfileTest : public SeededMachine, public ::testing::WithParamInterface<Layout> {
 protected:
  // The base runs first because lay_out builds on its folder. The variables are saved before
  // lay_out clears them, and one that was not set is not recorded, which is how TearDown knows to
  // leave it unset.
  void SetUp() override {
    SeededMachine::SetUp();
    for (const char* name : kVariables)
      if (const char* v = std::getenv(name)) saved_env_.emplace_back(name, v);
    lay_out(GetParam());
  }
  // Clears all the variables before restoring the saved ones. If LOCALAPPDATA was absent at the
  // start and lay_out set it, it ends absent again and does not leak into the tests that run later
  // in this process.
  void TearDown() override {
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_env_) ::setenv(name.c_str(), value.c_str(), 1);
    SeededMachine::TearDown();
  }
  // Points the environment at one layout's folders in the fixture home.
  void lay_out(Layout layout) {
    // Clearing first matters when a test calls this a second time: a LOCALAPPDATA left from the
    // emulated layout would still point at its folders. Files already written stay where they are;
    // only the environment and local_ change.
    for (const char* name : kVariables) ::unsetenv(name);
    const ext_test_fs::path home = dir_ / "home";
    if (layout == Layout::emulated) {
      local_ = home / "AppData" / "Local";
      ::setenv("LOCALAPPDATA", local_.c_str(), 1);
      ::setenv("APPDATA", (home / "AppData" / "Roaming").c_str(), 1);
    } else {
      local_ = home / ".config";
      ::setenv("HOME", home.c_str(), 1);
    }
  }
  // Chrome's Default profile is AppData/Local/Google/Chrome/User Data/Default when emulated and
  // .config/google-chrome/Default otherwise. The choice goes by the test's parameter while local_
  // goes by the last lay_out call, so files have to be seeded before a test switches layouts. Any
  // name other than "Google/Chrome" gives Edge's folder in the second layout.
  ext_test_fs::path profile(std::string_view browser, std::string_view name) const {
    if (GetParam() == Layout::emulated) return local_ / browser / "User Data" / name;
    return local_ / (browser == "Google/Chrome" ? "google-chrome" : "microsoft-edge") / name;
  }
  // Makes the missing parent folders first, since an ofstream does not. The stream is a temporary,
  // so the file is flushed and closed when the statement ends and can be read at once.
  static void write(const ext_test_fs::path& file, std::string_view text) {
    ext_test_fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // Every file under the profiles, by path, as the removal must leave them.
  std::string profile_bytes() const {
    // The path stands before each file's content, so a renamed or moved file changes the result as
    // an edited one does. Folders are skipped, so a new empty folder would not show.
    std::string all;
    for (const auto& entry : ext_test_fs::recursive_directory_iterator(local_)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      all += entry.path().string() + ":" + std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
    }
    return all;
  }
  // An ordinary store extension, named through its messages, in two Chrome
  // profiles and in Edge; and a policy-installed proxy extension from an
  // address of its own, with its force-list entry in the person's policies.
  void seed_profiles() {
    const std::string helper(kPageHelper);
    // These settings hold no manifest, only a path below Extensions written with a backslash,
    // which must lead to the id's 1.0_0 folder in both layouts. The access to every page comes
    // from explicit_host.
    const std::string helper_settings =
        R"({"location":1,"from_webstore":true,"path":")" + helper +
        R"(\\1.0_0","active_permissions":{"api":["tabs"],"explicit_host":["<all_urls>"]}})";
    write(
        profile("Google/Chrome", "Default") / "Extensions" / helper / "1.0_0" / "manifest.json",
        R"({"name":"__MSG_appName__","default_locale":"fr","update_url":"https://clients2.google.com/service/update2/crx"})");
    // The key is APPNAME while the manifest asks for appName, so the lookup has to ignore case.
    // The blanks around the message must be trimmed: the expected title begins with "Aide aux
    // pages".
    write(profile("Google/Chrome", "Default") / "Extensions" / helper / "1.0_0" / "_locales" / "fr" /
              "messages.json",
          R"({"APPNAME":{"message":" Aide aux pages "}})");
    // The tunnel's manifest is kept inside the settings, so it needs no folder on disk. Its update
    // address equals the one in the force-list entry written below; if the two differed, the
    // removal would find no target.
    write(
        profile("Google/Chrome", "Default") / "Secure Preferences",
        R"({"extensions":{"settings":{")" + helper + "\":" + helper_settings + R"(,")" +
            std::string(kTunnel) +
            R"(":{"location":9,"manifest":{"name":"Tunnel","permissions":["proxy"],"update_url":"https://tunnel.example.net/u.xml"}}}}})");
    // The same id in Preferences does not replace the secure settings.
    write(profile("Google/Chrome", "Default") / "Preferences",
          R"({"extensions":{"settings":{")" + helper + R"(":{"location":5}}}})");
    // No Extensions folder is written for this profile. The watcher still has its name because the
    // finding is merged with the one of the Default profile, and its detail then names both
    // profiles.
    write(profile("Google/Chrome", "Profile 2") / "Preferences",
          R"({"extensions":{"settings":{")" + helper + "\":" + helper_settings + "}}}");
    // Profile 3 and System Profile hold the same unreadable text, but only Profile 3 may appear in
    // the report's list of what was not read.
    write(profile("Google/Chrome", "Profile 3") / "Preferences", "{not json");
    write(profile("Google/Chrome", "System Profile") / "Preferences", "{not json");
    write(
        profile("Microsoft/Edge", "Default") / "Preferences",
        R"({"extensions":{"settings":{")" + helper +
            R"(":{"location":1,"from_webstore":true,"manifest":{"name":"Page Helper","permissions":["<all_urls>"]}}}}})");
    auto list = key(preg::Hive::CurrentUser,
                    std::string(app_lib::testing::kChromePolicy) + "\\ExtensionInstallForcelist");
    // The entry has the form id;address. The assertion is fatal only for this helper: when it
    // fails, seed_profiles returns and the calling test still goes on.
    ASSERT_TRUE(list.set_string("1", std::string(kTunnel) + ";https://tunnel.example.net/u.xml"));
  }

  // SetUp saves, lay_out clears and TearDown restores exactly these names, so a variable that
  // lay_out sets must be listed here too. The XDG ones are only cleared: by convention
  // XDG_CONFIG_HOME takes the place of ~/.config and would lead away from the fixture's home.
  static constexpr const char* kVariables[] = {"LOCALAPPDATA", "APPDATA", "HOME", "XDG_CONFIG_HOME",
                                              "XDG_CACHE_HOME"};
  ext_test_fs::path local_;  // the folder that holds the browsers' folders
  std::vector<std::pair<std::string, std::string>> saved_env_;
};

// Gives the first match as a pointer into the caller's vector, or null. The vector must outlive
// the pointer, so the tests keep the lists in named variables. Duplicates do not show here, which
// is why the test below also counts.
const WatcherView* with_id(const std::vector<WatcherView>& ws, std::string_view id) {
  auto it = std::find_if(ws.begin(), ws.end(), [&](const WatcherView& w) { return w.id == id; });
  return it == ws.end() ? nullptr : &*it;
}

TEST_P(ExtensionProfileTest, ProfilesAreListedWithTheirTextsAndTheFlaggedOneIsRemovedAndPutBackExactly) {
  seed_profiles();
  const WatchingView view = full_report(reg(), WatchingContext{}, {});

  const WatcherView* helper = with_id(view.watchers, "ext:chrome:" + std::string(kPageHelper));
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(helper->title, "Aide aux pages (Google Chrome) can read and change every page you open");
  EXPECT_EQ(helper->detail, "Extension " + std::string(kPageHelper) +
                                ", from the Chrome Web Store; profiles Default, Profile 2");
  EXPECT_EQ(helper->why, "From the Chrome Web Store. Safe if you installed it and use it; remove it if not.");
  EXPECT_EQ(helper->verdict, WatcherVerdict::Check);
  // A finding that is only to be checked offers no removal, not even a reason why it cannot be
  // removed.
  EXPECT_FALSE(helper->removal.has_value());
  const WatcherView* edge = with_id(view.watchers, "ext:edge:" + std::string(kPageHelper));
  ASSERT_NE(edge, nullptr);
  EXPECT_EQ(edge->detail,
            "Extension " + std::string(kPageHelper) + ", from the Edge Add-ons; profile Default");

  // The policy's own forced-extension entry is not listed a second time.
  const std::string tunnel_id = "ext:chrome:" + std::string(kTunnel);
  // The tunnel is known from two sources, the profile's settings and the person's force list, and
  // both would give the same id. The count proves that they were joined.
  EXPECT_EQ(std::count_if(view.watchers.begin(), view.watchers.end(),
                          [&](const WatcherView& w) { return w.id == tunnel_id; }),
            1);
  const WatcherView* tunnel = with_id(view.watchers, tunnel_id);
  ASSERT_NE(tunnel, nullptr);
  EXPECT_EQ(tunnel->title, "Tunnel (Google Chrome) can change where the browser's traffic goes");
  EXPECT_EQ(tunnel->detail, "Extension " + std::string(kTunnel) +
                                ", installed by a policy, not from a store; profile Default");
  EXPECT_EQ(
      tunnel->why,
      "No store checked it: a program installed it, or it was loaded from a folder. Remove it unless you or "
      "your company put it there.");
  EXPECT_EQ(tunnel->verdict, WatcherVerdict::NotSafe);
  ASSERT_TRUE(tunnel->removal.has_value());
  // A policy is the computer's to change: the service removes it.
  EXPECT_TRUE(remove::offers_admin(*tunnel->removal));

  EXPECT_NE(std::find(view.not_read.begin(), view.not_read.end(),
                      "Google Chrome's extensions in profile Profile 3"),
            view.not_read.end());
  // Searches for the profile's name inside each text, so the check holds whatever browser or
  // wording surrounds it.
  EXPECT_EQ(std::count_if(view.not_read.begin(), view.not_read.end(),
                          [](const std::string& t) { return t.find("System Profile") != std::string::npos; }),
            0);

  // The service removes the policy entry that installs it; undo puts it back.
  const std::string registry_before = hive_bytes();
  // Both snapshots are taken before the removal, so that undo can be compared byte for byte with
  // the state the person had.
  const std::string profiles_before = profile_bytes();
  service::WatchingHost host;
  // Removal and undo go through the same host. Undo is given only the watcher's id, so the entry
  // to put back has to come from what the removal kept, inside the fixture's folder.
  host.journal_path = dir_ / "machine" / "watching_removed.json";
  auto self = app_lib::platform::processes::self();
  const service::Caller admin{self && self->user_sid ? *self->user_sid : std::string("S-1-5-18"), true,
                              false};
  auto removed = service::watchers_remove(host, admin, {{tunnel_id}});
  ASSERT_TRUE(removed.has_value());
  // The streamed reason is evaluated only when the assertion fails, so front() is not reached on
  // the empty list of a successful run.
  ASSERT_EQ(removed->removed.size(), 1u) << removed->not_removed.front().why;
  EXPECT_FALSE(reg()
                   .open_key(preg::Hive::CurrentUser,
                             std::string(app_lib::testing::kChromePolicy) + "\\ExtensionInstallForcelist",
                             preg::Access::Read)
                   ->read_value("1")
                   .has_value());
  // Still in the profile, but no policy of this computer installs it now.
  const auto after = watchers_now(reg());
  // The profile still records the extension as installed by a policy, but with its entry gone
  // nothing matches. It therefore turns into the case of the empty policy sets tested above:
  // listed, with a reason in place of a removal.
  ASSERT_NE(with_id(after, tunnel_id), nullptr);
  EXPECT_TRUE(std::holds_alternative<CannotRemove>(with_id(after, tunnel_id)->removal->value));
  auto undone = service::leftovers_undo(host, admin, {tunnel_id});
  ASSERT_TRUE(undone.has_value()) << undone.error().reason;
  // Exact equality shows that undo restores the entry under its old name and value and leaves
  // nothing extra in the registry. The next line shows that neither step touched the browser's own
  // files.
  EXPECT_EQ(hive_bytes(), registry_before);
  EXPECT_EQ(profile_bytes(), profiles_before);
}

// Profiles laid out the other way are not read, and nothing is missed.
TEST_P(ExtensionProfileTest, ProfilesOfTheOtherLayoutAreNotRead) {
  seed_profiles();
  // Without this the test could pass on a fixture in which nothing can be found at all.
  ASSERT_FALSE(read_extensions().extensions.empty());
  lay_out(GetParam() == Layout::emulated ? Layout::here : Layout::emulated);
  const ExtensionReading reading = read_extensions();
  EXPECT_TRUE(reading.extensions.empty());
  // The broken Profile 3 is still on disk in the first layout. An empty list shows that the
  // folders were not looked at, and that a browser folder which is not there does not count as a
  // failed read.
  EXPECT_TRUE(reading.not_read.empty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, ExtensionProfileTest, ::testing::Values(Layout::here, Layout::emulated),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, and they must differ. Each TEST_P above runs once under each
                           // of them.
                           return info.param == Layout::here ? "Here" : "Emulated";
                         });

// Firefox's add-ons, read from each profile's extensions.json of the profiles
// that ~/.mozilla/firefox/profiles.ini lists: what is built in, switched off
// or not an extension gives nothing; the others are judged as the Chromium
// family's are, the add-ons site standing for the store.
TEST(ExtensionsHere, FirefoxAddOnsOfEachListedProfile) {
  // Declared before the environment objects and so destroyed after them: HOME does not point at a
  // deleted folder while they are still in force.
  test_support::TempFolder home;
  using engine::scanner::testing::ScopedEnv;
  ScopedEnv local("LOCALAPPDATA", std::nullopt), roaming("APPDATA", std::nullopt), config("XDG_CONFIG_HOME", std::nullopt),
      person("HOME", home.path().string());
  // Three listed profiles for three outcomes: one with add-ons, one with a file that cannot be
  // used, and one without a file. The paths are relative to the folder that holds profiles.ini.
  home.write(".mozilla/firefox/profiles.ini",
             "[Profile0]\nIsRelative=1\nPath=ab.default-release\n\n[Profile1]\nIsRelative=1\nPath=cd.broken\n"
             "[Profile2]\nIsRelative=1\nPath=ef.new\n");
  // This is valid JSON whose "addons" is a number and not a list. It must be reported as not read,
  // not taken for a profile without add-ons.
  home.write(".mozilla/firefox/cd.broken/extensions.json", "{\"addons\": 7}");
  // Ten entries, of which six give a finding. "side" lies in the profile like an ordinary add-on,
  // but foreignInstall makes it installed by a program; "forced" is known as a policy's by its
  // telemetry source. "narrow" gives nothing, since nativeMessaging alone and one site's hosts are
  // not enough.
  home.write(".mozilla/firefox/ab.default-release/extensions.json", R"({"schemaVersion": 36, "addons": [
    {"id": "blocker@example.org", "type": "extension", "location": "app-profile", "active": true,
     "defaultLocale": {"name": " Blocker "}, "sourceURI": "https://addons.mozilla.org/firefox/downloads/file/1/b.xpi",
     "userPermissions": {"permissions": ["storage"], "origins": ["<all_urls>"]},
     "installTelemetryInfo": {"source": "amo"}},
    {"id": "tunnel@example.net", "type": "extension", "location": "app-system-share", "active": true,
     "defaultLocale": {"name": "Tunnel"}, "userPermissions": {"permissions": ["proxy"], "origins": []}},
    {"id": "side@example.net", "type": "extension", "location": "app-profile", "active": true,
     "foreignInstall": true, "userPermissions": {"permissions": ["proxy", "nativeMessaging"]}},
    {"id": "own@example.net", "type": "extension", "location": "app-profile", "active": true,
     "sourceURI": "https://example.net/own.xpi", "userPermissions": {"origins": ["https://*/*"]}},
    {"id": "dev@example.net", "type": "extension", "location": "temporary", "active": true,
     "path": "/home/ann/dev/ext", "defaultLocale": {"name": "Dev"}, "userPermissions": {"origins": ["*://*/*"]}},
    {"id": "forced@example.com", "type": "extension", "location": "app-profile", "active": true,
     "installTelemetryInfo": {"source": "enterprise-policy"}, "userPermissions": {"permissions": ["proxy"]}},
    {"id": "dark@mozilla.org", "type": "theme", "location": "app-builtin", "active": true},
    {"id": "screenshots@mozilla.org", "type": "extension", "location": "app-builtin-addons", "active": true,
     "userPermissions": {"origins": ["<all_urls>"]}},
    {"id": "off@example.org", "type": "extension", "location": "app-profile", "active": false, "userDisabled": true,
     "userPermissions": {"origins": ["<all_urls>"]}},
    {"id": "narrow@example.org", "type": "extension", "location": "app-profile", "active": true,
     "userPermissions": {"permissions": ["nativeMessaging"], "origins": ["https://*.example.org/*"]}}]})");

  const ExtensionFindings findings = profile_extension_findings({});
  std::vector<std::string> seen;
  for (const WatcherView& w : findings.watchers) {
    // Each watcher becomes one line, so a single comparison covers texts, verdicts, reasons and
    // order. The reason is added only when there is a removal, so the line for "Blocker" ends with
    // its verdict.
    std::string line = w.title + " | " + w.detail + " | " + (w.verdict == WatcherVerdict::NotSafe ? "not_safe" : "check");
    if (w.removal) line += " | " + std::get<CannotRemove>(w.removal->value).why;
    seen.push_back(line);
  }
  const std::string off_store = "No policy installed it: remove it on Firefox's Extensions page.";
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "Blocker (Firefox) can read and change every page you open | Extension blocker@example.org, from "
                      "the Firefox Add-ons; profile ab.default-release | check",
                      "Tunnel (Firefox) can change where the browser's traffic goes | Extension tunnel@example.net, "
                      "installed by a program on this computer; profile ab.default-release | not_safe | " + off_store,
                      "side@example.net (Firefox) can change where the browser's traffic goes | Extension side@example.net, "
                      "installed by a program on this computer; profile ab.default-release | not_safe | " + off_store,
                      "own@example.net (Firefox) can read and change every page you open | Extension own@example.net, "
                      "not from a store; profile ab.default-release | not_safe | " + off_store,
                      "Dev (Firefox) can read and change every page you open | Extension dev@example.net, loaded from "
                      "a folder (/home/ann/dev/ext); profile ab.default-release | not_safe | " + off_store,
                      "forced@example.com (Firefox) can change where the browser's traffic goes | Extension "
                      "forced@example.com, installed by a policy, not from a store; profile ab.default-release | "
                      "not_safe | The policy that installs it is not one this computer keeps (a company's cloud "
                      "management sets some), so it is not removed from here.",
                  }));
  // The profile ef.new must not appear: a missing file means no add-ons yet, while an unusable one
  // means something may have been missed.
  EXPECT_EQ(findings.not_read, std::vector<std::string>{"Firefox's extensions in profile cd.broken"})
      << "a profile without extensions.json has none yet";
}

// An extension loaded from a folder of this computer keeps its absolute path:
// its manifest is read there, not below the profile's Extensions folder.
TEST(ExtensionsHere, AnUnpackedExtensionIsReadFromItsOwnFolder) {
  test_support::TempFolder temp;
  temp.write("dev/reader/manifest.json", R"({"name": "Page Reader", "host_permissions": ["<all_urls>"]})");
  // A decoy at the place the absolute path would give if it were joined below Extensions: /tmp/x
  // becomes profile/Extensions/tmp/x/dev/reader. It asks for no permissions, so reading it by
  // mistake would give no finding at all.
  temp.write("profile/Extensions/" + temp.path().relative_path().string() + "/dev/reader/manifest.json",
             R"({"name": "Wrong Place"})");
  const std::string folder = (temp / "dev/reader").string();
  // Built as a value and not parsed from text, so the folder's path needs no JSON escaping.
  json::Value settings = json::Value::object();
  settings["location"] = 4;
  settings["path"] = folder;
  auto e = read_extension("idid", settings, chrome(), "Default", temp / "profile/Extensions");
  ASSERT_TRUE(e.has_value());
  auto w = extension_watcher(*e);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->title, "Page Reader (Google Chrome) can read and change every page you open");
  EXPECT_EQ(w->detail, "Extension idid, loaded from a folder (" + folder + "); profile Default");
  EXPECT_EQ(w->path, folder);
}

// This computer's own profiles, read where its browsers keep them: every
// extension found lies in a profile folder that is on disk, and a browser
// whose folder is not there gives none.
TEST(ExtensionsHere, ThisComputersProfilesAreReadFromTheirFolders) {
  // With LOCALAPPDATA set, the reading would follow the emulated folders and not the ones this
  // computer's browsers use.
  if (std::getenv("LOCALAPPDATA")) GTEST_SKIP() << "the emulated layout is set for this run";
  const ExtensionReading reading = read_extensions();
  const auto roots = platform::browser_profiles::data_roots();
  // The machine may have no browser or no extension, and then the loop has nothing to check and
  // the test still passes. Each profile name must be a real folder name, since it is joined to the
  // browser's data folder as it stands.
  for (const BrowserExtension& e : reading.extensions) {
    const auto user_data = platform::browser_profiles::user_data_folder(e.browser->family, roots);
    ASSERT_TRUE(user_data.has_value());
    for (const std::string& name : e.profiles) EXPECT_TRUE(ext_test_fs::is_directory(*user_data / name)) << name;
  }
  for (const Browser& browser : browser_table()) {
    const auto user_data = platform::browser_profiles::user_data_folder(browser.family, roots);
    // Only browsers without a data folder are left to check; how many extensions an installed
    // browser has cannot be known beforehand.
    if (user_data && ext_test_fs::exists(*user_data)) continue;
    EXPECT_EQ(std::count_if(reading.extensions.begin(), reading.extensions.end(),
                            [&](const BrowserExtension& e) { return e.browser->short_id == browser.short_id; }),
              0)
        << browser.name;
  }
}

}  // namespace app_lib::engine::watching::extension_tests
