/*
 * Tests the report of what watches a computer, from the whole view down to the text helpers under
 * it. The first group runs on a seeded machine: each test writes registry keys, files or a
 * listening port, asks for the report or one of its readers, and checks the watchers, leftovers
 * and removal offers that come back. Seeding has to come before the read, since each call reports
 * what it finds at that moment. The later groups need no machine: they hand values straight to the
 * sorting, settling, masking and parsing functions. A recurring split is that something still
 * answering is a watcher, while something whose target is gone is a leftover.
 */
#include "engine/watching/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "base/records/record.h"
#include "engine/watching/management.h"
#include "engine/watching/offers.h"
#include "engine/watching/policies.h"
#include "engine/watching/remote.h"
#include "engine/watching/seeded_machine.h"
#include "engine/watching/stable_id.h"
#include "engine/watching/system.h"
#include "engine/watching/text_util.h"
#include "engine/watching/traffic.h"
#include "support/temp_folder.h"

namespace app_lib::engine::watching::report_tests {
using app_lib::testing::SeededMachine;
namespace preg = app_lib::platform::registry;

// Matches by the start of the title because many titles end in a part that varies, such as an
// address. Gives the first match, or null when there is none, so callers assert on it before
// reading a field. The pointer goes into the view's own vector: it holds only while the view lives
// and its watchers are not resized or sorted.
const WatcherView* watcher_titled(const WatchingView& view, std::string_view start) {
  auto it = std::find_if(view.watchers.begin(), view.watchers.end(),
                         [&](const WatcherView& w) { return w.title.starts_with(start); });
  return it == view.watchers.end() ? nullptr : &*it;
}
// Same contract for leftovers: first match or null, borrowed from the view.
const LeftoverView* leftover_titled(const WatchingView& view, std::string_view start) {
  auto it = std::find_if(view.leftovers.begin(), view.leftovers.end(),
                         [&](const LeftoverView& l) { return l.title.starts_with(start); });
  return it == view.leftovers.end() ? nullptr : &*it;
}

using WatchingReportTest = SeededMachine;

// With nothing seeded and a default context, the app still lists itself, so one watcher is the
// baseline and not zero.
TEST_F(WatchingReportTest, AnEmptyComputerListsOnlyThisApp) {
  const WatchingView view = full_report(reg(), WatchingContext{}, {});
  ASSERT_EQ(view.watchers.size(), 1u);
  EXPECT_EQ(view.watchers[0].id, "this-app");
  EXPECT_EQ(view.watchers[0].verdict, WatcherVerdict::Safe);
  EXPECT_EQ(view.watchers[0].detail, "Not signed in");
  EXPECT_TRUE(view.supported);
  EXPECT_TRUE(view.leftovers.empty());
  // The time of the check must carry an explicit UTC offset, so a reader in another time zone
  // cannot misplace it.
  EXPECT_TRUE(view.checked_at.ends_with("+00:00")) << view.checked_at;
  const auto page = app_lib::codec::to_value(view);
  // The page and the company get different shapes of the same view: the company form adds a
  // version number and drops the removal offer from the watcher.
  EXPECT_FALSE(page.contains("version"));
  const auto company = app_lib::codec::to_value(company_form(view));
  EXPECT_EQ(company["version"], 1);
  EXPECT_FALSE(company["watchers"][0].contains("removal"));
}

TEST_F(WatchingReportTest, ASeededComputerShowsEachWatcherAndLeftoverWithNoCredential) {
  // The proxy is seeded with a port that really listens. With nothing answering there it would be
  // reported as a leftover, and the watcher checks below would find nothing.
  seed_proxy_with_credentials(listen_locally());
  seed_remote_tool_service_and_task();
  seed_root_certificate();
  seed_browser_policy();
  const WatchingView view = full_report(reg(), WatchingContext{}, {});

  // The proxy goes to an unsigned program on this computer: not safe, and the
  // person's own setting, so the app removes it.
  const WatcherView* proxy = watcher_titled(view, "Web traffic goes through ");
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->verdict, WatcherVerdict::NotSafe);
  // The three escaped bytes are a UTF-8 ellipsis, which takes the place of the user name and
  // password. The check stops at the colon because the port comes from the listener and is not
  // fixed.
  EXPECT_TRUE(proxy->detail.starts_with("Windows' proxy setting: http=\xE2\x80\xA6@127.0.0.1:"))
      << proxy->detail;
  // Asserted, not expected: the next line dereferences the optional.
  ASSERT_TRUE(proxy->removal.has_value());
  EXPECT_TRUE(remove::offers_here(*proxy->removal));

  // With that program answering, the added root is not safe either.
  const WatcherView* root =
      watcher_titled(view, "A certificate authority outside Microsoft's list: Intercept Root CA");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->verdict, WatcherVerdict::NotSafe);
  // This root sits in the person's own store, which explains why it can be removed here without an
  // administrator and why it is judged although the computer's store is not.
  EXPECT_TRUE(root->detail.find("; in your own trusted roots; SHA-1 ") != std::string::npos) << root->detail;
  EXPECT_TRUE(remove::offers_here(*root->removal));

  const WatcherView* policy = watcher_titled(view, "Google Chrome is managed by policies");
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(
      policy->detail,
      "2 settings for everyone on this computer: installs 1 extension; QUIC off (every connection over TCP, "
      "where a proxy sees it)");
  // The summary of the policies offers no removal. The extension that a policy installs has an
  // entry of its own, and that one carries the offer, through an administrator.
  EXPECT_FALSE(policy->removal.has_value());
  const WatcherView* extension =
      watcher_titled(view, "Google Chrome's policy installs an extension from ext.example.net");
  ASSERT_NE(extension, nullptr);
  EXPECT_TRUE(remove::offers_admin(*extension->removal));

  const LeftoverView* service = leftover_titled(view, "A service whose program is gone: RemoteTool Agent");
  ASSERT_NE(service, nullptr);
  // The effect names the missing program's path, so the person can tell what was once installed.
  EXPECT_EQ(service->effect,
            "Windows tries to start it at every start-up and fails: C:\\Program Files\\RemoteTool\\agent.exe "
            "is gone.");
  EXPECT_TRUE(remove::offers_admin(service->removal));
  const LeftoverView* task =
      leftover_titled(view, "A scheduled task runs something that is not there: Update");
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->detail,
            "Task Scheduler \\RemoteTool\\Update: \"C:\\Program Files\\RemoteTool\\update.exe\" --check");

  // What could not be judged has to be said in the report. Without this line a missing trusted
  // list would look the same as a computer with no added roots.
  EXPECT_NE(
      std::find(
          view.not_read.begin(), view.not_read.end(),
          "Microsoft's list of trusted roots (Windows has no copy of it): certificates in the computer's "
          "own store were not judged"),
      view.not_read.end());
  // Both serialised forms are searched as one text, so a user name or password that slips into any
  // field of either is caught, not just in the fields checked above.
  const std::string text = app_lib::codec::to_text(view) + app_lib::codec::to_text(company_form(view));
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("alice"), std::string::npos);
  // Every id the report hands out must pass the same check that is tested on its own further down.
  for (const auto& w : view.watchers) EXPECT_TRUE(is_item_id(w.id)) << w.id;
  for (const auto& l : view.leftovers) EXPECT_TRUE(is_item_id(l.id)) << l.id;
}

// Policy files laid out as Debian lays them out: Chrome's managed and
// recommended folders (with a broken file and a file that is not JSON's
// beside them) and Firefox's policies.json; each is judged in the words the
// registry's policies are, and what it sets is removed by setting its file
// aside.
TEST_F(WatchingReportTest, BrowserPolicyFilesAreJudgedAsTheRegistrysPolicies) {
  // The temporary folder is passed as the file system root, so the usual absolute paths are looked
  // up beneath it and the paths in the results start with it.
  test_support::TempFolder root;
  const std::string corp =
      root.write(
              "etc/opt/chrome/policies/managed/corp.json",
              R"({"ExtensionInstallForcelist": ["abcdefghijklmnopabcdefghijklmnop;https://ext.example.net/u.xml"],
                     "ProxyMode": "fixed_servers", "ProxyServer": "alice:s3cret@127.0.0.1:9",
                     "QuicAllowed": false})")
          .string();
  // A recommended policy counts in the same set as the managed ones: this homepage is the fourth
  // value in Chrome's count below.
  root.write("etc/opt/chrome/policies/recommended/home.json",
             R"({"HomepageLocation": "https://corp.example"})");
  root.write("etc/opt/chrome/policies/managed/broken.json", "{ not json");
  // Valid JSON under a name that does not end in .json. If it were read, the count would be 6 and
  // not 5.
  root.write("etc/opt/chrome/policies/managed/notes.txt", R"({"IncognitoModeAvailability": 1})");
  const std::string firefox = root.write("usr/lib/firefox-esr/distribution/policies.json", R"({"policies": {
      "Proxy": {"Mode": "manual", "HTTPProxy": "127.0.0.1:9", "SSLProxy": "127.0.0.1:9"},
      "DNSOverHTTPS": {"Enabled": false},
      "DisablePrivateBrowsing": true,
      "WebsiteFilter": {"Block": ["<all_urls>"]},
      "Extensions": {"Install": ["https://files.example.net/tool.xpi"]},
      "DisableTelemetry": true}})")
                                  .string();
  // One set per browser, Chrome before Firefox; the indexes below rely on that order.
  const auto sets = read_browser_policies(reg(), false, root.path().string());
  ASSERT_EQ(sets.size(), 2u);

  const BrowserPolicySet& chrome = sets[0];
  EXPECT_EQ(chrome.browser->name, "Google Chrome");
  EXPECT_EQ(chrome.scope, Scope::Computer);
  EXPECT_EQ(chrome.count, 5u);  // four values and one list
  EXPECT_EQ(chrome.changes,
            (std::vector<std::string>{"installs 1 extension", "sets a proxy",
                                      "QUIC off (every connection over TCP, where a proxy sees it)"}));
  ASSERT_EQ(chrome.forced.size(), 1u);
  // A force list entry is the extension's id and its update address joined by a semicolon; only
  // the part after it is expected here.
  EXPECT_EQ(chrome.forced[0].update_url, "https://ext.example.net/u.xml");
  EXPECT_EQ(chrome.forced[0].file, corp);
  // Only the file that sets the proxy is named. The homepage file adds to the count but must not
  // be offered for a proxy edit.
  EXPECT_EQ(chrome.proxy_files, std::vector<std::string>{corp});
  const WatcherView watcher = policy_watcher(chrome);
  EXPECT_EQ(watcher.detail.find("s3cret"), std::string::npos) << watcher.detail;
  EXPECT_TRUE(watcher.why.starts_with("Set in the browser's policy files under /etc")) << watcher.why;

  const BrowserPolicySet& fox = sets[1];
  EXPECT_EQ(fox.browser->name, "Firefox");
  // Not one per JSON leaf: the file holds six scalars and two arrays, yet 7 is expected. Keep this
  // in mind when adding a policy to the sample.
  EXPECT_EQ(fox.count, 7u);  // five values and two lists
  EXPECT_EQ(fox.changes, (std::vector<std::string>{"installs 1 extension", "sets a proxy", "secure DNS off",
                                                   "blocks some sites", "private windows off"}));
  ASSERT_EQ(fox.forced.size(), 1u);
  EXPECT_EQ(fox.forced[0].update_url, "https://files.example.net/tool.xpi");
  EXPECT_EQ(fox.forced[0].file, firefox);
  ASSERT_EQ(fox.proxies.size(), 1u);
  // Firefox's separate HTTP and SSL addresses become one text in the scheme=address form of
  // Windows' proxy setting, with SSL written as https, so the same proxy code can take either
  // source.
  EXPECT_EQ(fox.proxies[0].text, "http=127.0.0.1:9;https=127.0.0.1:9");

  // Nothing listens at the proxy's port: a leftover whose removal takes the
  // proxy out of the policy file (its other policies stay).
  traffic::ProgramCache cache;
  // An explicit empty list of listeners fixes the outcome, whatever happens to be running on the
  // machine that runs the test.
  const traffic::Listeners none = std::vector<traffic::Listener>{};
  const auto proxies = policy_proxies(chrome, none, cache);
  ASSERT_FALSE(proxies.empty());
  // The finding is a variant. Asking for the leftover with get_if gives null for a watcher, so a
  // wrong outcome fails the assertion and does not throw.
  const auto finding = traffic::proxy_finding(proxies[0]);
  const auto* leftover = std::get_if<LeftoverView>(&finding);
  ASSERT_NE(leftover, nullptr);
  ASSERT_TRUE(leftover->target.has_value());
  const auto* file = std::get_if<HostFileTarget>(&leftover->target->value);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->path, corp);
  EXPECT_EQ(file->edit, HostFileTarget::Edit::PolicyProxy);
  EXPECT_TRUE(file->policy);
}

// This computer's own policy files: every set read from them names a file
// that is there.
TEST_F(WatchingReportTest, ThisComputersOwnPolicyFiles) {
  // Reads the real root, so what is covered depends on the machine: with no policy files there,
  // the loops have nothing to check and the test passes.
  for (const BrowserPolicySet& set : read_browser_policies(reg(), false, "/")) {
    for (const ForcedExtension& f : set.forced) {
      // The file is optional, so it is tested before it is dereferenced.
      if (f.file) {
        EXPECT_TRUE(std::filesystem::exists(*f.file)) << *f.file;
      }
    }
    for (const std::string& f : set.proxy_files) EXPECT_TRUE(std::filesystem::exists(f)) << f;
  }
}

TEST_F(WatchingReportTest, ADomainJoinComesFirstAmongTheManagementEntriesAndMakesTheComputerManaged) {
  PlatformSystem before(reg(), PersonContext{dir_ / "removed", std::nullopt, false});
  std::filesystem::create_directories(dir_ / "platform" / "domain");
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the next line reads it. A named stream would need closing first.
  std::ofstream(dir_ / "platform" / "domain" / "join.json") << R"({"status": "unjoined"})";
  EXPECT_FALSE(before.is_managed());
  EXPECT_TRUE(remote::management_check(reg()).empty());

  // Opening the stream again truncates the file, so the unjoined state is replaced and not
  // appended to.
  std::ofstream(dir_ / "platform" / "domain" / "join.json") << R"({"status": "domain", "name": "CORP"})";
  auto join =
      key(preg::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\CloudDomainJoin\\JoinInfo\\t1");
  ASSERT_TRUE(join.set_string("TenantId", "tenant-1"));
  // The third sign of management. Domain, cloud join and enrolment each give one entry, and the
  // checks below expect them in that order.
  auto enrolment = key(preg::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Enrollments\\e1");
  ASSERT_TRUE(enrolment.set_string("ProviderID", "MS DM Server"));
  ASSERT_TRUE(enrolment.set_dword("EnrollmentState", 1));
  ASSERT_TRUE(enrolment.set_string("UPN", "ann@corp.example"));

  const auto management = remote::management_check(reg());
  ASSERT_EQ(management.size(), 3u);
  const WatcherView& domain = management[0];
  // The id is computed again from the domain's name alone, so the same domain keeps its id from
  // one report to the next.
  const std::array parts{std::string("CORP")};
  EXPECT_EQ(domain.id, stable_id("domain", parts));
  EXPECT_EQ(domain.title, "This computer is joined to the domain CORP");
  EXPECT_EQ(domain.detail, "Windows domain CORP");
  EXPECT_EQ(
      domain.can,
      "The domain's administrators can sign in to it, install programs, change any setting and read its "
      "files.");
  EXPECT_EQ(domain.why, "Usual for a company laptop. On a computer of your own, ask who set it up.");
  EXPECT_EQ(domain.verdict, WatcherVerdict::Check);
  EXPECT_EQ(domain.area, WatchArea::Management);
  EXPECT_FALSE(domain.known);
  EXPECT_FALSE(domain.removal.has_value());
  EXPECT_TRUE(management[1].title.ends_with("(Microsoft Entra ID)")) << management[1].title;
  EXPECT_EQ(management[2].title, "Managed by Microsoft Intune");

  // The join alone makes the computer one a company manages.
  ASSERT_TRUE(
      reg().delete_tree(preg::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\CloudDomainJoin"));
  ASSERT_TRUE(reg().delete_tree(preg::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Enrollments"));
  PlatformSystem joined(reg(), PersonContext{dir_ / "removed", std::nullopt, false});
  EXPECT_TRUE(joined.is_managed());

  // A workgroup, or a domain without a name, is no join.
  using Join = platform::domain::JoinInfo;
  // The result is optional, so these check that there is no entry at all. The name alone is not
  // enough, as the workgroup shows, nor is the domain status without a name.
  EXPECT_FALSE(domain_finding(Join{Join::Status::workgroup, "WORKGROUP"}));
  EXPECT_FALSE(domain_finding(Join{Join::Status::domain, ""}));
  EXPECT_FALSE(domain_finding(Join{}));
  EXPECT_FALSE(domain_finding(std::nullopt));
  // A domain this computer's own join tools set up is named with them.
  const auto sssd = domain_finding(Join{Join::Status::domain, "CORP.EXAMPLE.COM", "sssd"});
  ASSERT_TRUE(sssd);
  EXPECT_EQ(sssd->detail, "Domain CORP.EXAMPLE.COM, joined through sssd");
}

// A policy key's values as the policy reading takes them: in the key's
// order, a DWORD in decimal, texts as they stand, a multi-string on lines of
// its own, anything else empty.
TEST_F(WatchingReportTest, APolicyKeysValuesAsTexts) {
  auto k = key(preg::Hive::LocalMachine, app_lib::testing::kChromePolicy);
  ASSERT_TRUE(k.set_dword("QuicAllowed", 0));
  // The largest 32-bit value, which would come out as -1 if it were read as signed.
  ASSERT_TRUE(k.set_dword("Big", 4294967295u));
  ASSERT_TRUE(k.set_string("HomepageLocation", "https://in.example"));
  // The variable stays unexpanded, so the text does not depend on the machine's environment.
  ASSERT_TRUE(k.set_value("Path", preg::Value::expand_sz("%ProgramFiles%\\x")));
  ASSERT_TRUE(k.set_value("List", preg::Value::multi_sz({"a", "b"})));
  ASSERT_TRUE(k.set_value("Blob", preg::Value::binary(std::vector<std::uint8_t>{1, 2, 3, 4})));
  // Typed as a DWORD but holding two bytes where four are needed. It yields an empty text, not a
  // number built from part of the data, and it keeps its place in the list.
  ASSERT_TRUE(k.set_value("Short", preg::Value{preg::ValueType::Dword, {1, 0}}));
  EXPECT_EQ(registry_value_texts(k),
            (std::vector<std::pair<std::string, std::string>>{{"QuicAllowed", "0"},
                                                              {"Big", "4294967295"},
                                                              {"HomepageLocation", "https://in.example"},
                                                              {"Path", "%ProgramFiles%\\x"},
                                                              {"List", "a\nb"},
                                                              {"Blob", ""},
                                                              {"Short", ""}}));
}

// The program an entry points at is named by the last part of its path.
TEST(WatchingProgramNames, TheLastPartOfAPath) {
  // Both slashes separate, even mixed in one path. A path that ends in a separator has no last
  // part, so it comes back whole and the person does not see an empty name.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"C:\\Program Files\\Tool\\tool.exe", "tool.exe"},
      {"/usr/bin/x11vnc", "x11vnc"},
      {"C:/mixed\\way/agent.exe", "agent.exe"},
      {"tool", "tool"},
      {"C:\\Tools\\", "C:\\Tools\\"},
      {"", ""}};
  for (const auto& [path, program] : cases) EXPECT_EQ(program_of_command(path), program) << path;
}

TEST(WatchingIdsTest, OnlyShortLowerCaseIdsPass) {
  // The limit is inclusive: 120 characters pass and 121 do not. Empty ids, capitals, spaces and
  // slashes are refused, while colons are allowed because ids use them between their parts.
  const std::pair<std::string, bool> cases[] = {
      {"cert:abc", true},
      {"proxy:user:0123456789abcdef", true},
      {std::string(120, 'a'), true},
      {std::string(121, 'a'), false},
      {"", false},
      {"Cert:abc", false},
      {"a b", false},
      {"a/b", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(is_item_id(id), ok) << id;
}

// The fingerprint's text starts with the verdict's own word, not the JSON one,
// so a watcher whose verdict changes is a new one to the person.
TEST(WatchingFingerprintTest, TheVerdictWordLeadsTheText) {
  EXPECT_EQ(watcher_verdict_word(WatcherVerdict::NotSafe), "NotSafe");
  EXPECT_EQ(watcher_verdict_word(WatcherVerdict::Check), "Check");
  EXPECT_EQ(watcher_verdict_word(WatcherVerdict::Safe), "Safe");
  // Only the verdict changes between the two fingerprints, so a difference can come from nothing
  // else.
  WatcherView watcher;
  watcher.title = "A proxy";
  const std::string as_check = fingerprint(watcher);
  watcher.verdict = WatcherVerdict::NotSafe;
  EXPECT_NE(fingerprint(watcher), as_check);
}

TEST(WatchingSortTest, KnownEntriesSinkAndNeighbouringTwinsCollapse) {
  WatchingView view;
  // The area is the same for all, leaving the known flag and the verdict to decide the order.
  const auto w = [](std::string id, WatcherVerdict verdict, bool known, std::string title) {
    WatcherView v;
    v.id = std::move(id);
    v.verdict = verdict;
    v.known = known;
    v.title = std::move(title);
    v.area = WatchArea::Traffic;
    return v;
  };
  view.watchers = {w("a", WatcherVerdict::NotSafe, true, "A"), w("b", WatcherVerdict::Safe, false, "B"),
                   w("c", WatcherVerdict::Check, false, "C"), w("c", WatcherVerdict::Check, false, "C"),
                   w("d", WatcherVerdict::NotSafe, false, "D")};
  sort_report(view);
  std::vector<std::string> ids;
  for (const auto& v : view.watchers) ids.push_back(v.id);
  // Among unknown entries the order is NotSafe, Check, Safe: d, c, b. Entry a is NotSafe too but
  // known, so it sinks below even the Safe one. The two c entries are equal neighbours and leave
  // one.
  EXPECT_EQ(ids, (std::vector<std::string>{"d", "c", "b", "a"}));
}

TEST(WatchingSettleTest, OffersFollowWhoseSettingItIsAndWhetherACompanyManagesIt) {
  WatchingView view;
  LeftoverView policy;
  policy.id = "forced:chrome:x";
  policy.kind = LeftoverKind::BrowserPolicy;
  // A policy under the local machine hive, hence the administrator's offer expected below.
  policy.target =
      RemovalTarget{ExtensionTarget{"SOFTWARE\\Policies\\Google\\Chrome", "x", TargetHive::LocalMachine}};
  LeftoverView run;
  run.id = "startup:user:tool";
  run.kind = LeftoverKind::Startup;
  run.title = "Starts something that is not there: Tool";
  run.target = RemovalTarget{
      ValuesTarget{TargetHive::CurrentUser, {{"Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Tool"}}}};
  // Copies of one startup entry, each changed in a few fields, so a different outcome can be
  // traced to the title or the id.
  LeftoverView windows = run;
  windows.id = "startup:user:win";
  windows.title = "Starts something that is not there: Windows Helper";
  LeftoverView twin = run;
  twin.id = "proxy:user:1";
  view.leftovers = {policy, run, windows, twin};
  // Shares its id with the last leftover. A thing that still answers must not be offered for
  // removal as if it were gone.
  WatcherView answering;
  answering.id = "proxy:user:1";
  answering.verdict = WatcherVerdict::Check;
  answering.area = WatchArea::Traffic;
  view.watchers = {answering};
  // Writes the offers into the view in place and keeps the order, which is why the checks can go
  // by index.
  settle_removals(view, remove::this_process_account());
  EXPECT_TRUE(remove::offers_admin(view.leftovers[0].removal));
  EXPECT_TRUE(remove::offers_here(view.leftovers[1].removal));
  EXPECT_EQ(std::get<CannotRemove>(view.leftovers[2].removal.value).why, remove::kWindowsOwn);
  EXPECT_EQ(std::get<CannotRemove>(view.leftovers[3].removal.value).why, kStillAnswers);
  EXPECT_FALSE(view.watchers[0].removal.has_value());

  WatcherView managed;
  managed.id = "mdm:x";
  managed.area = WatchArea::Management;
  // With a management entry in the view the same policy belongs to a company. Settling again must
  // replace the administrator's offer given a moment ago, so the result cannot depend on an
  // earlier run.
  view.watchers.push_back(managed);
  settle_removals(view, remove::this_process_account());
  EXPECT_EQ(std::get<CannotRemove>(view.leftovers[0].removal.value).why, remove::kCompanyPolicy);
}

TEST(TrafficTextTest, ProxyAddressesParseAndLoseTheirCredentials) {
  // Each address in a list is masked by itself, and what stands before the credentials stays, be
  // it a scheme, "http=" or a whole sentence. In the fifth sample the last "@" marks where the
  // host starts, so everything between "http=" and it becomes the ellipsis.
  const std::pair<std::string, std::string> masked[] = {
      {"http=alice:pw@127.0.0.1:8080;https=bob@proxy:3128",
       "http=\xE2\x80\xA6@127.0.0.1:8080;https=\xE2\x80\xA6@proxy:3128"},
      {"Your environment variable http_proxy = http://u:p@host:1",
       "Your environment variable http_proxy = http://\xE2\x80\xA6@host:1"},
      {"proxy.example:80", "proxy.example:80"},
      // A password holding "@" and "=" loses all of itself, not only what
      // follows its last "=".
      {"http=u:p@ss=word@host:1", "http=\xE2\x80\xA6@host:1"},
      {"u:p@ss=word@host", "\xE2\x80\xA6@host"},
  };
  for (const auto& [in, out] : masked) EXPECT_EQ(traffic::mask_credentials(in), out);

  struct HostCase {
    std::string text, host;
    std::optional<std::uint16_t> port;
  };
  // Hosts lose credentials and brackets and are lower-cased. A bare IPv6 address keeps its last
  // group, which is not taken for a port. 70000 is above 65535, so the port is dropped but the
  // host stays; "+81" reads as 81.
  const HostCase hosts[] = {{"u:p@Proxy.Example:3128", "proxy.example", 3128},
                            {"[::1]:8888", "::1", 8888},
                            {"fe80::1", "fe80::1", std::nullopt},
                            {"host:70000", "host", std::nullopt},
                            {"host:+81", "host", 81}};
  for (const auto& c : hosts) {
    auto hp = traffic::parse_host_port(c.text);
    EXPECT_EQ(hp.host, c.host) << c.text;
    EXPECT_EQ(hp.port, c.port) << c.text;
  }
  traffic::ProgramCache cache;
  const traffic::Listeners none = std::vector<traffic::Listener>{};
  // Both schemes point at the same address, so they fold into one target, and the bypass entry
  // "<local>" adds none.
  const auto targets =
      traffic::command_target("http=127.0.0.1:9;https=127.0.0.1:9 <local>",
                              {traffic::ProxyOrigin::Kind::Person, "", Scope::User}, false, none, cache);
  ASSERT_EQ(targets.size(), 1u);
  auto finding = traffic::proxy_finding(targets[0]);
  ASSERT_TRUE(std::holds_alternative<LeftoverView>(finding));
  EXPECT_EQ(std::get<LeftoverView>(finding).title, "Web traffic is sent to a proxy that is not there");
  EXPECT_TRUE(
      std::holds_alternative<traffic::ScriptPath>(traffic::parse_script_address("file:///C:/p/proxy.pac")));
  // The file address becomes a Windows path: the leading slash goes and the others turn into
  // backslashes. A bare path is not an address and gives the empty alternative.
  EXPECT_EQ(std::get<traffic::ScriptPath>(traffic::parse_script_address("file:///C:/p/proxy.pac")).path,
            "C:\\p\\proxy.pac");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(traffic::parse_script_address("C:\\p\\proxy.pac")));
}

TEST(TrafficEnvironmentTest, VariablesThatSwitchChecksOffOrNameMissingFiles) {
  struct Case {
    std::string name, value;
    int outcome;  // 0 nothing, 1 watcher, 2 leftover
    std::optional<WatcherVerdict> verdict;
  };
  // Values are trimmed and unquoted before they are judged, and names and TRUE match in any case.
  // A blank value names no file. The proxy variable gives nothing here, although its value is a
  // proxy address.
  const Case cases[] = {
      {"NODE_TLS_REJECT_UNAUTHORIZED", " 0 ", 1, WatcherVerdict::NotSafe},
      {"NODE_TLS_REJECT_UNAUTHORIZED", "1", 0, std::nullopt},
      {"git_ssl_no_verify", "TRUE", 1, WatcherVerdict::NotSafe},
      {"SSL_CERT_FILE", "\"C:\\nowhere\\ca.pem\"", 2, std::nullopt},
      {"SSL_CERT_FILE", "  ", 0, std::nullopt},
      {"http_proxy", "http://u:p@h:1", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    auto finding = traffic::environment_finding({c.name, c.value, Scope::Computer});
    // Compares the variant's index with the number in the table, so the order of its alternatives
    // is part of what this test relies on.
    EXPECT_EQ(static_cast<int>(finding.index()), c.outcome) << c.name << "=" << c.value;
    if (c.verdict) {
      EXPECT_EQ(std::get<WatcherView>(finding).verdict, *c.verdict);
    }
    if (c.outcome == 2) {
      // The path is expected without its quotes, and the scope is the one the variable was given
      // with.
      const auto& l = std::get<LeftoverView>(finding);
      EXPECT_EQ(l.path, "C:\\nowhere\\ca.pem");
      EXPECT_EQ(l.scope, Scope::Computer);
    }
  }
}

}  // namespace app_lib::engine::watching::report_tests
