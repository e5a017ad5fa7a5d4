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

namespace app_lib::engine::watching::extension_tests {
using app_lib::testing::SeededMachine;
namespace preg = app_lib::platform::registry;
namespace ext_test_fs = std::filesystem;

constexpr std::string_view kPageHelper = "pagehelperpagehelperpagehelperaa";
constexpr std::string_view kTunnel = "tunneltunneltunneltunneltunnelaa";
constexpr std::string_view kChromeStore = "https://clients2.google.com/service/update2/crx";

const Browser& chrome() {
  return browser_table().front();
}

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value{};
}

std::optional<WatcherView> finding_of(std::string_view settings) {
  auto e = read_extension("idid", parsed(settings), chrome(), "Default", "/nonexistent/Extensions");
  if (!e) return std::nullopt;
  return extension_watcher(*e);
}

TEST(ExtensionFindingTest, PermissionsAndOriginDecideTitleSourceAndVerdict) {
  struct Case {
    std::string settings;
    std::string_view title;  // empty: no finding
    std::string_view detail;
    std::string_view can;
    WatcherVerdict verdict = WatcherVerdict::NotSafe;
  };
  const std::string store(kChromeStore);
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
    SCOPED_TRACE(c.settings);
    const auto w = finding_of(c.settings);
    if (c.title.empty()) {
      EXPECT_FALSE(w.has_value());
      continue;
    }
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->title, c.title);
    EXPECT_EQ(w->detail, c.detail);
    if (!c.can.empty()) {
      EXPECT_EQ(w->can, c.can);
    }
    EXPECT_EQ(w->verdict, c.verdict);
    EXPECT_EQ(w->area, WatchArea::Browsers);
    EXPECT_EQ(w->id, "ext:chrome:idid");
  }
}

TEST(ExtensionFindingTest, SiteAccessIsAnAddressPatternOrAllUrls) {
  const std::vector<std::string> permissions{"https://*.bank.example/*", "<all_urls>", "tabs", "<all_urls> ",
                                             "file:///*"};
  EXPECT_EQ(site_access_permissions(permissions),
            (std::vector<std::string>{"https://*.bank.example/*", "<all_urls>", "file:///*"}));
}

TEST(ExtensionRemovalDataTest, PolicyEntriesOfTheirOwnAddressAreTheTargets) {
  auto policy_extension = [](std::string_view update_url) {
    auto e = read_extension(
        kTunnel,
        parsed(R"({"location":9,"manifest":{"name":"T","permissions":["proxy"],"update_url":")" +
               std::string(update_url) + "\"}}"),
        chrome(), "Default", "/nonexistent");
    EXPECT_TRUE(e.has_value());
    return *e;
  };
  auto set_with = [](Scope scope, std::string address) {
    BrowserPolicySet set;
    set.browser = &chrome();
    set.scope = scope;
    set.forced.push_back(ForcedExtension{std::string(kTunnel), std::move(address)});
    return set;
  };
  const auto own = policy_extension("https://tunnel.example.net/u.xml");
  WatcherView both;
  extension_removal(own,
                    {set_with(Scope::Computer, "https://tunnel.example.net/u.xml"),
                     set_with(Scope::User, "https://tunnel.example.net/u.xml")},
                    both);
  ASSERT_TRUE(both.target.has_value());
  const auto* all = std::get_if<AllTarget>(&both.target->value);
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->parts.size(), 2u);
  EXPECT_EQ(std::get<ExtensionTarget>(all->parts[1].value).hive, TargetHive::CurrentUser);

  const std::string not_kept =
      "The policy that installs it is not one this computer keeps (a company's cloud management sets some), "
      "so it is not removed from here.";
  for (const auto& sets : {std::vector<BrowserPolicySet>{set_with(Scope::User, std::string(kChromeStore))},
                           std::vector<BrowserPolicySet>{}}) {
    WatcherView w;
    extension_removal(own, sets, w);
    EXPECT_FALSE(w.target.has_value());
    ASSERT_TRUE(w.removal.has_value());
    EXPECT_EQ(std::get<CannotRemove>(w.removal->value).why, not_kept);
  }
  WatcherView by_hand;
  auto loaded = *read_extension("x", parsed(R"({"location":4,"manifest":{"permissions":["proxy"]}})"),
                                chrome(), "Default", "/nonexistent");
  extension_removal(loaded, {}, by_hand);
  EXPECT_EQ(std::get<CannotRemove>(by_hand.removal->value).why,
            "No policy installed it: remove it on Google Chrome's Extensions page.");
}

// A person's home with Chrome and Edge profiles under its local application
// data folder.
class ExtensionProfileTest : public SeededMachine {
 protected:
  void SetUp() override {
    SeededMachine::SetUp();
    for (const char* name : {"LOCALAPPDATA", "APPDATA"})
      if (const char* v = std::getenv(name)) saved_env_.emplace_back(name, v);
    local_ = dir_ / "home" / "AppData" / "Local";
    ::setenv("LOCALAPPDATA", local_.c_str(), 1);
    ::setenv("APPDATA", (dir_ / "home" / "AppData" / "Roaming").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("APPDATA");
    for (const auto& [name, value] : saved_env_) ::setenv(name.c_str(), value.c_str(), 1);
    SeededMachine::TearDown();
  }
  ext_test_fs::path profile(std::string_view browser, std::string_view name) const {
    return local_ / browser / "User Data" / name;
  }
  static void write(const ext_test_fs::path& file, std::string_view text) {
    ext_test_fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // Every file under the profiles, by path, as the removal must leave them.
  std::string profile_bytes() const {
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
    const std::string helper_settings =
        R"({"location":1,"from_webstore":true,"path":")" + helper +
        R"(\\1.0_0","active_permissions":{"api":["tabs"],"explicit_host":["<all_urls>"]}})";
    write(
        profile("Google/Chrome", "Default") / "Extensions" / helper / "1.0_0" / "manifest.json",
        R"({"name":"__MSG_appName__","default_locale":"fr","update_url":"https://clients2.google.com/service/update2/crx"})");
    write(profile("Google/Chrome", "Default") / "Extensions" / helper / "1.0_0" / "_locales" / "fr" /
              "messages.json",
          R"({"APPNAME":{"message":" Aide aux pages "}})");
    write(
        profile("Google/Chrome", "Default") / "Secure Preferences",
        R"({"extensions":{"settings":{")" + helper + "\":" + helper_settings + R"(,")" +
            std::string(kTunnel) +
            R"(":{"location":9,"manifest":{"name":"Tunnel","permissions":["proxy"],"update_url":"https://tunnel.example.net/u.xml"}}}}})");
    // The same id in Preferences does not replace the secure settings.
    write(profile("Google/Chrome", "Default") / "Preferences",
          R"({"extensions":{"settings":{")" + helper + R"(":{"location":5}}}})");
    write(profile("Google/Chrome", "Profile 2") / "Preferences",
          R"({"extensions":{"settings":{")" + helper + "\":" + helper_settings + "}}}");
    write(profile("Google/Chrome", "Profile 3") / "Preferences", "{not json");
    write(profile("Google/Chrome", "System Profile") / "Preferences", "{not json");
    write(
        profile("Microsoft/Edge", "Default") / "Preferences",
        R"({"extensions":{"settings":{")" + helper +
            R"(":{"location":1,"from_webstore":true,"manifest":{"name":"Page Helper","permissions":["<all_urls>"]}}}}})");
    auto list = key(preg::Hive::CurrentUser,
                    std::string(app_lib::testing::kChromePolicy) + "\\ExtensionInstallForcelist");
    ASSERT_TRUE(list.set_string("1", std::string(kTunnel) + ";https://tunnel.example.net/u.xml"));
  }

  ext_test_fs::path local_;
  std::vector<std::pair<std::string, std::string>> saved_env_;
};

const WatcherView* with_id(const std::vector<WatcherView>& ws, std::string_view id) {
  auto it = std::find_if(ws.begin(), ws.end(), [&](const WatcherView& w) { return w.id == id; });
  return it == ws.end() ? nullptr : &*it;
}

TEST_F(ExtensionProfileTest, ProfilesAreListedWithTheirTextsAndTheFlaggedOneIsRemovedAndPutBackExactly) {
  seed_profiles();
  const WatchingView view = full_report(reg(), WatchingContext{}, {});

  const WatcherView* helper = with_id(view.watchers, "ext:chrome:" + std::string(kPageHelper));
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(helper->title, "Aide aux pages (Google Chrome) can read and change every page you open");
  EXPECT_EQ(helper->detail, "Extension " + std::string(kPageHelper) +
                                ", from the Chrome Web Store; profiles Default, Profile 2");
  EXPECT_EQ(helper->why, "From the Chrome Web Store. Safe if you installed it and use it; remove it if not.");
  EXPECT_EQ(helper->verdict, WatcherVerdict::Check);
  EXPECT_FALSE(helper->removal.has_value());
  const WatcherView* edge = with_id(view.watchers, "ext:edge:" + std::string(kPageHelper));
  ASSERT_NE(edge, nullptr);
  EXPECT_EQ(edge->detail,
            "Extension " + std::string(kPageHelper) + ", from the Edge Add-ons; profile Default");

  // The policy's own forced-extension entry is not listed a second time.
  const std::string tunnel_id = "ext:chrome:" + std::string(kTunnel);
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
  EXPECT_EQ(std::count_if(view.not_read.begin(), view.not_read.end(),
                          [](const std::string& t) { return t.find("System Profile") != std::string::npos; }),
            0);

  // The service removes the policy entry that installs it; undo puts it back.
  const std::string registry_before = hive_bytes();
  const std::string profiles_before = profile_bytes();
  service::WatchingHost host;
  host.journal_path = dir_ / "machine" / "watching_removed.json";
  auto self = app_lib::platform::processes::self();
  const service::Caller admin{self && self->user_sid ? *self->user_sid : std::string("S-1-5-18"), true,
                              false};
  auto removed = service::watchers_remove(host, admin, {{tunnel_id}});
  ASSERT_TRUE(removed.has_value());
  ASSERT_EQ(removed->removed.size(), 1u) << removed->not_removed.front().why;
  EXPECT_FALSE(reg()
                   .open_key(preg::Hive::CurrentUser,
                             std::string(app_lib::testing::kChromePolicy) + "\\ExtensionInstallForcelist",
                             preg::Access::Read)
                   ->read_value("1")
                   .has_value());
  // Still in the profile, but no policy of this computer installs it now.
  const auto after = watchers_now(reg());
  ASSERT_NE(with_id(after, tunnel_id), nullptr);
  EXPECT_TRUE(std::holds_alternative<CannotRemove>(with_id(after, tunnel_id)->removal->value));
  auto undone = service::leftovers_undo(host, admin, {tunnel_id});
  ASSERT_TRUE(undone.has_value()) << undone.error().reason;
  EXPECT_EQ(hive_bytes(), registry_before);
  EXPECT_EQ(profile_bytes(), profiles_before);
}

TEST_F(ExtensionProfileTest, WithoutALocalDataFolderNothingIsReadOrMissed) {
  seed_profiles();
  ::unsetenv("LOCALAPPDATA");
  const ExtensionReading reading = read_extensions();
  EXPECT_TRUE(reading.extensions.empty());
  EXPECT_TRUE(reading.not_read.empty());
}

}  // namespace app_lib::engine::watching::extension_tests
