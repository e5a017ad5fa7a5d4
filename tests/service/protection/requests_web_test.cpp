/*
 * Drives the web protection host through its modes, allowed sites, company decisions, stopped
 * sites and reports to the console, with the system's resolver replaced by a record in memory.
 * Settings in the database carry the state: the tests write them directly to play the person, the
 * company or an earlier run, then read what the host makes of them. Where DNS servers are needed,
 * a function answers in their place, so no outside network is used. The last tests take the parts
 * around the host alone: thread counting, the number of workers, and the writer that logs, records
 * and saves stops in rounds.
 */
#include "service/protection/requests_web.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "base/records/record.h"
#include "engine/fleet/sections.h"
#include "engine/web_protection/names.h"
#include "service/protection/host.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"

namespace requests_web_test {

namespace wp = app_lib::web_protection;
namespace host = app_lib::protection_service::host;
namespace db = app_lib::db;
using app_lib::DateTime;

// The system's resolver as a record in memory.
class MemoryRedirect final : public wp::redirect::Redirect {
 public:
  wp::redirect::RedirectState state;
  // The counters tell a repeated call apart from one that was not made, which the state alone
  // could not show.
  int points = 0;
  int take_backs = 0;
  std::optional<app_lib::network::ServerGroups> servers;  // the network's, where pointing hides them
  wp::redirect::RedirectState read_state() override { return state; }
  std::optional<app_lib::network::ServerGroups> network_servers() override { return servers; }
  std::expected<void, std::string> point(const std::filesystem::path&, const std::vector<asio::ip::address>&) override {
    ++points;
    // Pointing leaves both marks in place, so a later read_state finds the system pointed.
    state.rule_present = state.task_present = true;
    return {};
  }
  std::expected<void, std::string> take_back(bool) override {
    ++take_backs;
    // Only the rule goes. The task mark stays as it was, so tests judge taking back by the rule.
    state.rule_present = false;
    return {};
  }
  // The filter listens on whichever port the system hands out, so any port has to be accepted
  // here.
  bool accepts(unsigned short) const override { return true; }
};

class WebHostTest : public ::testing::Test {
 protected:
  WebHostTest() {
    database = *db::Database::open(folder / "data");
    redirect = std::make_shared<MemoryRedirect>();
    host::WebHostConfig config;
    config.database = database;
    config.folder = folder / "web_protection";
    // Port 0 lets the system choose a free port, so tests do not collide with a real resolver or
    // with each other.
    config.listen = {app_lib::dns::Endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    // A list that is set but empty means there is no server to ask, which makes the check for
    // pointing fail. config_in leaves the field unset instead, and the servers then come from the
    // redirect.
    config.upstreams = std::vector<app_lib::dns::Endpoint>{};
    config.redirect = redirect;
    web = std::make_unique<host::WebHost>(config);
  }
  // Writes behind the host's back, as another part of the program would, so nothing is started or
  // stopped by it.
  void set(std::string_view key, std::string_view value) { ASSERT_TRUE(db::sqlite::set_setting(*database, key, value)); }
  // A missing key and an empty value both read as "". Tests that must tell them apart ask the
  // database directly.
  std::string get(std::string_view key) { return db::sqlite::get_setting(*database, key)->value_or(""); }

  app_lib::test_support::TempFolder folder;
  std::shared_ptr<db::Database> database;
  std::shared_ptr<MemoryRedirect> redirect;
  std::unique_ptr<host::WebHost> web;
};

TEST_F(WebHostTest, ModeComesFromTheCompanyFirstThenThePerson) {
  EXPECT_EQ(web->web_mode(), wp::Mode::Off);
  set("web_protection.mode", "test");
  EXPECT_EQ(web->web_mode(), wp::Mode::Test);
  set("web_protection.mode", "On");
  // The stored word is matched exactly: "On" is not a known mode and falls back to Off, not to the
  // nearest meaning.
  EXPECT_EQ(web->web_mode(), wp::Mode::Off);
  set("web_protection.mode", "on");
  set("fleet_web_protection_company", R"({"on":false,"allowed":[]})");
  EXPECT_EQ(web->web_mode(), wp::Mode::Off);
  set("fleet_web_protection_company", "not json");
  // A company value that cannot be read counts as no decision, so the person's "on" applies again.
  EXPECT_EQ(web->web_mode(), wp::Mode::On);
  EXPECT_FALSE(web->status().company);
}

TEST_F(WebHostTest, TestModeRunsTheFilterWithoutPointingTheSystem) {
  ASSERT_TRUE(web->set_mode(wp::Mode::Test));
  EXPECT_EQ(get("web_protection.mode"), "test");
  auto status = web->status();
  EXPECT_EQ(status.mode, wp::Mode::Test);
  ASSERT_EQ(status.listening.size(), 1u);
  // The port differs from run to run, so only the address is compared.
  EXPECT_TRUE(status.listening[0].starts_with("127.0.0.1:"));
  EXPECT_FALSE(status.error);
  EXPECT_FALSE(status.pointed);
  EXPECT_FALSE(status.pointing_error);
  EXPECT_EQ(status.brands, 89u);
  EXPECT_EQ(status.list_version, "");
  EXPECT_EQ(redirect->points, 0);
  // The filter answers its own check on the address it got.
  const auto addresses = web->filter_addresses();
  ASSERT_EQ(addresses.size(), 1u);
  // The count of failed checks belongs to the caller and is passed by reference, so it carries
  // over from one check to the next.
  int failures = 0;
  web->check_filter(1, failures);
  // Even a check that finds the filter working must not point the system in test mode.
  EXPECT_EQ(redirect->points, 0);

  // On: the check passes the test name but no upstream answers the control
  // name, so the system is not pointed and the status says why.
  ASSERT_TRUE(web->set_mode(wp::Mode::On));
  status = web->status();
  EXPECT_FALSE(status.pointed);
  // Switching on succeeded as a request all the same. The trouble is reported through the status,
  // not through the result of set_mode.
  EXPECT_EQ(status.pointing_error, "The filter could not reach this network's DNS servers.");
  ASSERT_TRUE(web->set_mode(wp::Mode::Off));
  EXPECT_TRUE(web->status().listening.empty());
  EXPECT_FALSE(web->running_filter());
}

TEST_F(WebHostTest, AllowedSitesAreNormalisedBoundedAndRefusedUnderACompany) {
  // Capitals and the closing dot are dropped before storing, so one site has one spelling in the
  // list.
  ASSERT_TRUE(web->allow_site("Shop.Example.org.", true));
  EXPECT_EQ(get("web_protection.allowed"), R"(["shop.example.org"])");
  // Two endings under which anyone can register, a name without a dot, and an address. Allowing an
  // ending would let through every site below it.
  for (const char* refused : {"co.uk", "printer", "192.168.1.1", "github.io"}) {
    const auto done = web->allow_site(refused, true);
    ASSERT_FALSE(done) << refused;
    EXPECT_EQ(done.error(), host::kNotAWebsite);
  }
  // With shop.example.org already there this makes 201 names against a cap of 200, so that first
  // one is pushed out.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(web->allow_site("site" + std::to_string(i) + ".com", true));
  const auto list = web->allowed_sites();
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front(), "site0.com");  // the oldest went first
  ASSERT_TRUE(web->allow_site("site0.com", false));
  EXPECT_EQ(web->allowed_sites().size(), 199u);
  set("fleet_web_protection_company", R"({"on":true,"allowed":["corp.example.com"]})");
  // While a company decides, a person may not add a site, but may still take one away.
  EXPECT_EQ(web->allow_site("new.example.com", true).error(), host::kCompanyDecides);
  EXPECT_TRUE(web->allow_site("site1.com", false));
}

TEST_F(WebHostTest, StoppedSitesMergeRepeatsAndForget) {
  auto store = wp::StoppedStore::load(database);
  const wp::Verdict listed{"scam.example.org", {wp::Listed{{"scam", "list"}}}};
  std::vector<wp::BlockedLookup> stops;
  // One host stopped three times, 30 and then 70 seconds apart. It ends with times 2, so one of
  // the three was merged as a repeat.
  for (const auto& [h, m, s] : {std::tuple{10, 0, 0}, {10, 0, 30}, {10, 1, 40}})
    stops.push_back({DateTime::from_civil(2026, 1, 1, h, m, s), listed});
  stops.push_back({DateTime::from_civil(2026, 1, 1, 10, 2, 0), {"t.example.com", {wp::TestName{}}}});
  // Recording changes the store in memory, and save is the step that writes it out. The reload
  // further down depends on that order.
  store->record_all_unsaved(stops);
  store->save();
  auto stopped = store->snapshot();
  // Four stops went in and the total is 2, so it is not a plain count of what was handed over.
  EXPECT_EQ(stopped.total, 2u);
  ASSERT_EQ(stopped.sites.size(), 2u);
  // The site stopped last stands first, so the repeated host is at index 1, behind t.example.com.
  EXPECT_EQ(stopped.sites[1].times, 2u);
  EXPECT_EQ(stopped.sites[1].first_at, DateTime::from_civil(2026, 1, 1, 10, 0, 0));
  EXPECT_EQ(store->since(DateTime::from_civil(2026, 1, 1, 10, 1, 40)).size(), 1u);
  // Kept across a restart, and emptied by forgetting.
  EXPECT_EQ(wp::StoppedStore::load(database)->snapshot(), stopped);
  // The emptied record is read back with no save between, so clearing writes to the database
  // itself.
  store->clear();
  EXPECT_EQ(get("web_protection.stopped"), R"({"total":0,"sites":[]})");
}

// Stops handed over in rounds of every size, some past what the store holds
// back at once, make the same record as the same stops kept one by one: the
// counting rule, the repeats and the cap of sites all act.
TEST_F(WebHostTest, StoppedSitesInRoundsMatchOneByOne) {
  auto store = wp::StoppedStore::load(database);
  std::vector<wp::BlockedLookup> stops;
  for (int n = 0; n < 1500; ++n) {
    // 7 and 300 share no factor, so all 300 hosts come up before one repeats. With a stop every 7
    // seconds the same host returns after 2100 seconds.
    const std::string host = "s" + std::to_string((n * 7) % 300) + ".example.org";
    // 300 is not a multiple of 11, so a host changes its reason between visits: s0 is a test name
    // at stop 0 and a listed one at stop 300, since 300 leaves 3 when divided by 11.
    wp::Reason reason = n % 11 == 0 ? wp::Reason{wp::TestName{}} : wp::Reason{wp::Listed{{"scam", "list"}}};
    const DateTime at = DateTime::from_unix(DateTime::from_civil(2026, 1, 1, 10, 0, 0).seconds + 7 * n);
    stops.push_back({at, {host, reason}});
  }
  // The expected record is built by applying the keeping rule to one stop at a time, with no store
  // involved, so grouping cannot affect it.
  wp::Stopped expected;
  for (const auto& stop : stops)
    expected.total += wp::keep_stopped_site(expected.sites, wp::stopped_site_of(stop), stop.at) ? 1 : 0;
  // One pass over these sizes takes 1156 stops. The next takes 1 and 37, and the 600 is cut to the
  // 306 that remain, which makes 1500.
  const std::size_t rounds[] = {1, 37, 600, 5, 513};
  for (std::size_t at = 0, k = 0; at < stops.size(); ++k) {
    const std::size_t size = std::min(rounds[k % std::size(rounds)], stops.size() - at);
    store->record_all_unsaved(std::span(stops).subspan(at, size));
    at += size;
  }
  // Compared before saving, so stops the store is still holding back must already show in the
  // snapshot.
  EXPECT_EQ(store->snapshot(), expected);
  store->save();
  EXPECT_EQ(wp::StoppedStore::load(database)->snapshot(), expected);
}

// Whether the gate lets one stop of the host through to the console.
bool gate_lets_through(host::WebHost& web, const std::string& name) {
  // Asking is not free of effect: the first call for a host uses up its one pass, so the order of
  // calls in the tests matters.
  const wp::BlockedLookup stop{DateTime::from_civil(2026, 1, 1, 10, 0, 0), {name, {wp::TestName{}}}};
  return web.console_report_gate_all(std::span(&stop, 1)).size() == 1;
}

TEST_F(WebHostTest, ConsoleReportGateOncePerHost) {
  EXPECT_TRUE(gate_lets_through(*web, "a.example.com"));
  EXPECT_FALSE(gate_lets_through(*web, "a.example.com"));
  // With the first host these make 1000 different ones. The next is refused though it is new, so
  // the gate has a limit as well as a memory.
  for (int i = 0; i < 999; ++i) EXPECT_TRUE(gate_lets_through(*web, "h" + std::to_string(i) + ".com"));
  EXPECT_FALSE(gate_lets_through(*web, "one-more.example.com"));
}

TEST_F(WebHostTest, ConsoleReportGateOfABatchLetsEachHostThroughOnce) {
  EXPECT_TRUE(gate_lets_through(*web, "a.example.com"));
  const DateTime at = DateTime::from_civil(2026, 1, 1, 10, 0, 0);
  const std::vector<wp::BlockedLookup> batch{{at, {"b.example.com", {wp::TestName{}}}},
                                             {at, {"a.example.com", {wp::TestName{}}}},
                                             {at, {"b.example.com", {wp::TestName{}}}},
                                             {at, {"c.example.com", {wp::TestName{}}}}};
  // Of four stops two come out: the second b is a repeat inside the batch, and a was used up
  // before it. The order of the batch is kept.
  const auto blocks = web->console_report_gate_all(batch);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].host, "b.example.com");
  EXPECT_EQ(blocks[1].host, "c.example.com");
  // A pass given inside a batch counts for single stops later.
  EXPECT_FALSE(gate_lets_through(*web, "c.example.com"));
}

// A host over a fresh folder: its own database, the filter on a free
// loopback port, the redirect given.
host::WebHostConfig config_in(const app_lib::test_support::TempFolder& folder, std::shared_ptr<MemoryRedirect> redirect) {
  // Upstreams and asker are left for the test to fill in, since they are what sets the tests
  // apart.
  host::WebHostConfig config;
  config.database = *db::Database::open(folder / "data");
  config.folder = folder / "web_protection";
  config.listen = {app_lib::dns::Endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  config.redirect = std::move(redirect);
  return config;
}

// The network's server: an empty answer for every question.
std::optional<app_lib::dns::Bytes> empty_answer(std::span<const std::uint8_t> query) {
  const auto question = app_lib::dns::read_question(query);
  // A query that cannot be read gets no answer at all. Otherwise code 0 says that the question was
  // fine, though no records follow.
  if (!question) return std::nullopt;
  return app_lib::dns::answer_with_code(query, *question, 0);
}

TEST(WebHostPointing, PointsAfterTheChecksPointsAgainAndTakesBackWhenOff) {
  app_lib::test_support::TempFolder folder;
  auto redirect = std::make_shared<MemoryRedirect>();
  host::WebHostConfig config = config_in(folder, redirect);
  // The address is from a range kept for documentation. It is not contacted, because the asker
  // below answers in its place.
  config.upstreams = std::vector{app_lib::dns::Endpoint(asio::ip::make_address("192.0.2.53"), 53)};
  config.asker = [](const app_lib::dns::Endpoint&, std::span<const std::uint8_t> query, app_lib::dns::Transport,
                    std::chrono::milliseconds) { return empty_answer(query); };
  host::WebHost web(config);
  ASSERT_TRUE(web.set_mode(wp::Mode::On));
  // Switching on runs the checks and points the system by itself, with no call of check_filter.
  EXPECT_EQ(redirect->points, 1);
  EXPECT_TRUE(web.status().pointed);
  int failures = 0;
  web.check_filter(1, failures);
  EXPECT_EQ(redirect->points, 1);  // still in place: nothing done
  redirect->state.rule_present = false;  // taken out by hand (or the fall-back)
  // Until the next check the status says so, not "pointed".
  auto status = web.status();
  EXPECT_FALSE(status.pointed);
  ASSERT_TRUE(status.pointing_error);
  EXPECT_NE(status.pointing_error->find("Something else changed this computer's resolver settings"), std::string::npos);
  // The summary for the report must give the same reason as the status, not one of its own.
  EXPECT_EQ(web.report_summary().problem, status.pointing_error);
  web.check_filter(2, failures);
  EXPECT_EQ(redirect->points, 2);
  EXPECT_TRUE(web.status().pointed);
  EXPECT_FALSE(web.status().pointing_error);
  // A company's rules win: the system is not pointed and the status says why.
  redirect->state = {false, false, true};
  web.check_filter(3, failures);
  // The company's rules hold the count at 2, although the rule is missing and the check just
  // before put a missing rule back.
  EXPECT_EQ(redirect->points, 2);
  EXPECT_EQ(web.status().pointing_error, wp::redirect::kCompanyRulesText);
  // The rule is put back by hand so that switching off has something to take away.
  redirect->state = {true, true, false};
  ASSERT_TRUE(web.set_mode(wp::Mode::Off));
  // Taking back may be asked for more than once, so only the lower bound and the final state are
  // fixed.
  EXPECT_GE(redirect->take_backs, 1);
  EXPECT_FALSE(redirect->state.rule_present);
  EXPECT_FALSE(web.status().pointed);
}

TEST(WebHostUpstreams, TheRedirectNamesTheNetworksServersAndTheFilterNeverAsksItself) {
  app_lib::test_support::TempFolder folder;
  auto redirect = std::make_shared<MemoryRedirect>();
  host::WebHostConfig config = config_in(folder, redirect);
  // The lock and the list are declared before the host, so they outlive it and the asker can still
  // use them while the filter stops.
  std::mutex asked_lock;
  std::vector<app_lib::dns::Endpoint> asked;
  config.asker = [&](const app_lib::dns::Endpoint& server, std::span<const std::uint8_t> query, app_lib::dns::Transport,
                     std::chrono::milliseconds) {
    std::lock_guard held(asked_lock);
    asked.push_back(server);
    return empty_answer(query);
  };
  host::WebHost web(config);
  ASSERT_TRUE(web.set_mode(wp::Mode::Test));
  const auto own = web.filter_addresses();
  // The address with its real port is known only once the filter runs, which is why the redirect's
  // servers are set after the start.
  ASSERT_EQ(own.size(), 1u);
  const app_lib::dns::Endpoint network(asio::ip::make_address("192.0.2.53"), 53);
  // The filter's own endpoint among the servers the redirect names (a file
  // read after it was pointed) is left out.
  redirect->servers = app_lib::network::ServerGroups{{own[0]}, {network}};
  // The servers are looked up when asked for: the host was built before the redirect named any,
  // and still shows the network's one.
  EXPECT_EQ(web.status().upstreams, std::vector<std::string>{"192.0.2.53:53"});

  const auto query = app_lib::dns::build_dns_query(0x4242, "safe.example.com");
  const auto answer = web.running_filter()->answer_query(query, app_lib::dns::Transport::Udp);
  ASSERT_TRUE(answer);
  // Taken after the query, not before: the asker takes the same lock, and holding it here would
  // leave the query waiting.
  std::lock_guard held(asked_lock);
  // One entry, the network's server, so the filter sent nothing to its own endpoint.
  EXPECT_EQ(asked, std::vector<app_lib::dns::Endpoint>{network});
}

TEST_F(WebHostTest, TheCompanysDecisionIsKeptOnlyWhenItChanges) {
  using app_lib::fleet::CompanyDecision;
  set("web_protection.mode", "on");
  web->apply_company_decision(std::nullopt);  // none stored, none given: nothing written
  // Read from the database directly, because get would give "" for an empty value too, and the
  // point is that no key was made.
  EXPECT_FALSE(db::sqlite::get_setting(*database, "fleet_web_protection_company")->has_value());
  web->apply_company_decision(CompanyDecision{false, {"a.example.com", "b.example.com"}});
  EXPECT_EQ(get("fleet_web_protection_company"), R"({"on":false,"allowed":["a.example.com","b.example.com"]})");
  EXPECT_EQ(web->web_mode(), wp::Mode::Off);
  EXPECT_TRUE(web->report_summary().company);
  // The same names in another order count as a change.
  web->apply_company_decision(CompanyDecision{false, {"b.example.com", "a.example.com"}});
  EXPECT_EQ(get("fleet_web_protection_company"), R"({"on":false,"allowed":["b.example.com","a.example.com"]})");
  // An equal decision leaves a value written behind its back alone.
  set("fleet_web_protection_company", R"({"on":false,"allowed":["b.example.com","a.example.com"]})");
  web->apply_company_decision(CompanyDecision{false, {"b.example.com", "a.example.com"}});
  // An answer without one gives the person's own mode back.
  web->apply_company_decision(std::nullopt);
  // An empty text here covers a removed key as well as an emptied one. What counts is that no
  // decision applies any more.
  EXPECT_EQ(get("fleet_web_protection_company"), "");
  EXPECT_EQ(web->web_mode(), wp::Mode::On);
  EXPECT_FALSE(web->report_summary().company);
}

TEST_F(WebHostTest, TheReportSummaryShowsPointingOnlyWhileOnAndTheRuleIsThere) {
  struct Case {
    const char* mode;
    bool rule_present;
    std::string word;
    std::optional<std::string> problem;
  };
  // The off and test rows have the rule in place and must still not claim to be pointed. In the
  // third the mode is on, but only the setting was written and no check has run, so the problem
  // reads "Starting."
  for (const Case& c : std::vector<Case>{{"off", true, "off", std::nullopt},
                                         {"test", true, "test", std::nullopt},
                                         {"on", false, "on", "Starting."}}) {
    set("web_protection.mode", c.mode);
    redirect->state.rule_present = c.rule_present;
    const auto summary = web->report_summary();
    EXPECT_EQ(summary.mode, c.word) << c.mode;
    EXPECT_FALSE(summary.pointed) << c.mode;
    EXPECT_EQ(summary.problem, c.problem) << c.mode;
  }
}

// Pins are set by a free function for the whole process, not for one filter. So they reach filters
// already running and those started later.
TEST_F(WebHostTest, ACutOffLetsOnlyItsPinnedHostsThroughTheRunningFilter) {
  ASSERT_TRUE(web->set_mode(wp::Mode::Test));
  auto filter = web->running_filter();
  ASSERT_TRUE(filter);
  const app_lib::dns::Question other{"example.com", 0, 1};
  const app_lib::dns::Question console{"console.corvantis.example", 0, 1};
  EXPECT_FALSE(filter->refuses(other));
  using Pins = std::vector<std::pair<std::string, std::vector<asio::ip::address>>>;
  // The pinned name has a capital and the question does not, so names are compared without regard
  // to case.
  host::pin_filter_names(Pins{{"Console.Corvantis.example", {asio::ip::make_address("192.0.2.10")}}});
  EXPECT_TRUE(filter->refuses(other));
  EXPECT_FALSE(filter->refuses(console));
  // A question that could not be read has no name to compare with the pins, so it is refused.
  EXPECT_TRUE(filter->refuses(std::nullopt));
  // A filter started during the cut-off sees it too.
  ASSERT_TRUE(web->set_mode(wp::Mode::Off));
  ASSERT_TRUE(web->set_mode(wp::Mode::Test));
  // Asks for the filter again, because the pointer taken earlier belongs to the one that was
  // stopped.
  EXPECT_TRUE(web->running_filter()->refuses(other));
  host::pin_filter_names(std::nullopt);
  EXPECT_FALSE(web->running_filter()->refuses(other));
  // A cut-off with no pinned host lets no name through, the console's neither.
  host::pin_filter_names(Pins{});
  EXPECT_TRUE(web->running_filter()->refuses(other));
  EXPECT_TRUE(web->running_filter()->refuses(console));
  // Has to be lifted before the test ends, or filters in later tests of this process would refuse
  // their questions.
  host::pin_filter_names(std::nullopt);
  EXPECT_FALSE(web->running_filter()->refuses(other));
}

TEST_F(WebHostTest, WebBlocksWaitForTheConsoleOnlyWhileEnrolled) {
  namespace queue = app_lib::fleet;
  const DateTime at = DateTime::from_civil(2026, 1, 1, 10, 0, 0);
  const auto block = wp::web_block_of({at, {"scam.example.org", {wp::Listed{{"scam", "list"}}}}});
  // Without a device token the block is turned away and nothing is written.
  EXPECT_FALSE(queue::add_web_block(*database, block));
  EXPECT_EQ(get("fleet_web_blocks"), "");
  set("fleet_device_token", "plain-token");  // a token that opens
  ASSERT_TRUE(queue::add_web_block(*database, block));
  // A repeat is reported as success although the queue does not grow.
  ASSERT_TRUE(queue::add_web_block(*database, block));  // the same ref once
  EXPECT_EQ(queue::web_blocks(*database), std::vector{block});
  std::vector<app_lib::fleet::WebBlock> sent;
  // These 205 follow the one already waiting, 206 against a cap of 200. The six oldest go,
  // scam.example.org and s0 to s4, which leaves s5 in front.
  for (int i = 0; i < 205; ++i) {
    auto next = wp::web_block_of({at, {"s" + std::to_string(i) + ".example.org", {wp::TestName{}}}});
    ASSERT_TRUE(queue::add_web_block(*database, next));
    // Plays a report that covered s200 to s204. Forgetting those five leaves 195, with s199 last.
    if (i >= 200) sent.push_back(next);
  }
  auto waiting = queue::web_blocks(*database);
  ASSERT_EQ(waiting.size(), 200u);
  EXPECT_EQ(waiting.front().host, "s5.example.org");  // the oldest went first
  queue::forget_sent_web_blocks(*database, sent);
  waiting = queue::web_blocks(*database);
  ASSERT_EQ(waiting.size(), 195u);
  EXPECT_EQ(waiting.back().host, "s199.example.org");
  set("fleet_web_blocks", "not json");
  // An unreadable queue counts as empty, so a damaged setting does not stop the reporting.
  EXPECT_TRUE(queue::web_blocks(*database).empty());
}

TEST(WebHostThreads, AThreadThatCannotStartLeavesTheHostsCountAsItWas) {
  auto host = std::make_shared<host::ProtectionHost>();
  bool ran = false;
  auto body = [&](const std::function<bool()>&) { ran = true; };
  // Fails the way the system does when it has no room for another thread, without using any up.
  const host::requests_web_detail::Spawn refuse = [](std::string, std::function<void()>) {
    return std::expected<void, app_lib::IoError>(std::unexpected(app_lib::IoError::from_errno(EAGAIN)));
  };
  EXPECT_FALSE(host::requests_web_detail::start_host_thread(*host, "test", body, refuse));
  // The count must come back to zero, or anything waiting for the host's threads to end would wait
  // for one that does not exist.
  EXPECT_EQ(host->threads_running.load(), 0);
  EXPECT_FALSE(ran);

  // One that starts is counted until its body ends.
  const host::requests_web_detail::Spawn inline_run = [&](std::string, std::function<void()> run) {
    // Already 1 before the body runs, so the thread is counted before it is started and there is
    // no moment when it runs uncounted.
    EXPECT_EQ(host->threads_running.load(), 1);
    run();
    return std::expected<void, app_lib::IoError>();
  };
  EXPECT_TRUE(host::requests_web_detail::start_host_thread(*host, "test", body, inline_run));
  EXPECT_TRUE(ran);
  EXPECT_EQ(host->threads_running.load(), 0);
}

TEST(WebHostWorkers, TheAskedNumberElseOnePerUsableProcessorWithinBounds) {
  struct Case {
    std::optional<std::string> asked;
    std::size_t usable;
    std::size_t workers;
  };
  // With no number asked for, the processors are kept between 2 and 16: 1 gives 2 and 64 gives 16.
  // An asked number holds from 1 to 64, even above the processors. Anything else falls back to the
  // processors instead of being cut to fit: "65" with 3 gives 3, and "4x" is not read as 4.
  const Case cases[] = {
      {std::nullopt, 1, 2},  {std::nullopt, 3, 3},   {std::nullopt, 15, 15}, {std::nullopt, 64, 16},
      {"7", 3, 7},           {"64", 3, 64},          {"0", 3, 3},            {"65", 3, 3},
      {"", 5, 5},            {"4x", 5, 5},           {"-2", 5, 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host::WebHost::udp_workers_for(c.asked, c.usable), c.workers) << c.asked.value_or("(none)") << " " << c.usable;
}

TEST(WebStopWriterLines, EveryStopIsLoggedByTheWriterInTheOrderHandedOver) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%v");
  // The default logger belongs to the whole process, so it is kept here and put back before the
  // checks.
  const auto before = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
  std::vector<std::string> recorded;
  std::size_t blocks = 0;
  {
    // Stands in for the store: it notes the order in which hosts arrive and how many blocks come
    // with them.
    host::WebStopWriter writer([&](std::span<const wp::BlockedLookup> stops, std::vector<app_lib::fleet::WebBlock> queued) {
      for (const auto& s : stops) recorded.push_back(s.verdict.host);
      blocks += queued.size();
    });
    const DateTime at = DateTime::from_civil(2026, 1, 1, 10, 0, 0);
    const std::vector<wp::BlockedLookup> first{{at, {"a.example.com", {wp::Listed{{"scam", "list"}}}}},
                                               {at, {"b.example.com", {wp::TestName{}}}}};
    writer.hand_over_all(first, {});
    const wp::BlockedLookup third{at, {"c.example.com", {wp::TestName{}}}};
    writer.hand_over_all(std::span(&third, 1), {});
    // The writer works apart from hand_over_all, so the lines and the record are complete only
    // after draining.
    writer.drain();
  }
  spdlog::set_default_logger(before);
  EXPECT_EQ(out.str(),
            "Web Protection: blocked a.example.com (Listed { listing: Listing { category: \"scam\", source: \"list\" } })\n"
            "Web Protection: blocked b.example.com (Test)\n"
            "Web Protection: blocked c.example.com (Test)\n");
  EXPECT_EQ(recorded, (std::vector<std::string>{"a.example.com", "b.example.com", "c.example.com"}));
  EXPECT_EQ(blocks, 0u);
}

// What the rounds wrote is saved: a lone stop's round at once, and the last
// round of a stream too, with no drain or later stop to ask for it.
TEST(WebStopWriterLines, WhatTheRoundsWroteIsSavedAfterTheLastOfThem) {
  // The callbacks and the test may run on different threads, so both lists of results are touched
  // under this lock.
  std::mutex lock;
  std::vector<char> events;  // 'w': a round written, 's': saved
  std::size_t written = 0;
  const auto seen = [&] {
    // The count and the last event are read under one lock, so they belong to the same moment. A
    // blank stands for no event yet.
    std::lock_guard held(lock);
    return std::make_pair(written, events.empty() ? ' ' : events.back());
  };
  host::WebStopWriter writer(
      [&](std::span<const wp::BlockedLookup> stops, const std::vector<app_lib::fleet::WebBlock>&) {
        std::lock_guard held(lock);
        written += stops.size();
        events.push_back('w');
      },
      [&] {
        std::lock_guard held(lock);
        events.push_back('s');
      });
  const DateTime at = DateTime::from_civil(2026, 1, 1, 10, 0, 0);
  const wp::BlockedLookup lone{at, {"lone.example.com", {wp::TestName{}}}};
  writer.hand_over_all(std::span(&lone, 1), {});
  writer.drain();
  {
    std::lock_guard held(lock);
    // A lone stop makes one write and one save, in that order.
    EXPECT_EQ(events, (std::vector<char>{'w', 's'}));
  }
  constexpr std::size_t kStream = 300;
  // Handed over one by one without a pause, so the writer may gather several into a round.
  for (std::size_t n = 0; n < kStream; ++n) {
    const wp::BlockedLookup stop{at, {"n" + std::to_string(n) + ".example.com", {wp::TestName{}}}};
    writer.hand_over_all(std::span(&stop, 1), {});
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // No drain here, since draining could itself cause the save being tested. The loop ends when all
  // 301 stops are written and the last event is a save, or gives up after 20 seconds.
  while (seen() != std::make_pair(kStream + 1, 's') && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(seen(), std::make_pair(kStream + 1, 's'));
  std::lock_guard held(lock);
  // Saves may be fewer than rounds but not more. The number of rounds is left open, as it depends
  // on timing.
  EXPECT_LE(std::count(events.begin(), events.end(), 's'), std::count(events.begin(), events.end(), 'w'));
}

}  // namespace requests_web_test
