/*
 * Runs the link to the protection service against a fake transport, whose `answer` function each
 * test swaps to script what the service says. Making a link asks for a first status, and the
 * cached copy then decides whether the link is up and what its readers return. Requests go through
 * the client, which may ask for approval and send again, refreshes the status after some
 * operations, and turns the reply into a value or one sentence. A service that does not answer is
 * also recorded in the problem store, which is why that store is reset around the fixture's tests.
 */
#include "net/pipe/link.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/error_report/store.h"
#include "net/pipe/client.h"
#include "service/protection/fake_transport.h"

namespace app_lib::protection_service {
namespace {

using testing::FakeTransport;
using Answer = FakeTransport::Answer;
using namespace std::chrono_literals;

// The folder and the total of 3 are there so that a cached status can be told from a default one.
Status status_with(std::vector<ModuleRun> modules) {
  Status status;
  status.modules = std::move(modules);
  status.folders = {"C:\\Users\\me\\Documents"};
  status.findings.total = 3;
  return status;
}

// The problem store is shared by the whole process, so a report left by one test would break the
// checks for an empty store in another.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { error_report::reset_store(); }
  void TearDown() override { error_report::reset_store(); }

  // A link whose first status answer is `first`.
  std::shared_ptr<Link> link_answering(Answer first, bool service_mode = true) {
    // The answer must be set before the link is made, because `make_link` asks for the status
    // right away. It is captured by value since the function outlives this call.
    transport_->answer = [first](const Request&) { return first; };
    return link::make_link(transport_, service_mode);
  }

  // Shared with the link, so a test can change the answer or read what was sent after the link was
  // made.
  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
};

TEST_F(LinkTest, TheCachedStatusMakesTheLinkUpAndAnswersTheReaders) {
  // Two entries share an id but have opposite flags, which shows which of them `module_run` picks.
  auto link = link_answering(
      Reply(status_with({{"usb-guard", true, true, false}, {"usb-guard", false, false, false}})));
  EXPECT_TRUE(link->is_up());
  EXPECT_EQ(link->cached_status()->total, 3u);
  EXPECT_EQ(link->cached_folders(), (std::vector<std::string>{"C:\\Users\\me\\Documents"}));
  EXPECT_EQ(link->module_run("usb-guard"), (ModuleRun{"usb-guard", true, true, false})) << "the first entry";
  // Ids are matched with case.
  EXPECT_EQ(link->module_run("USB-guard"), std::nullopt);
  // One status request in all: the readers above answered from the cache and sent nothing.
  EXPECT_EQ(transport_->sent_ops(), (std::vector<std::string>{"status"}));

  // A status answered by anything but a status, or not at all, takes the link down.
  for (Answer answer : {Answer(Reply(reply::Refused{"no"})), Answer(std::unexpected(std::string("gone")))}) {
    transport_->answer = [answer](const Request&) { return answer; };
    link::refresh_status(*link);
    EXPECT_FALSE(link->is_up());
    EXPECT_EQ(link->cached_status(), std::nullopt);
    EXPECT_EQ(link->module_run("usb-guard"), std::nullopt);
    // Brings the link up again, so that the second bad answer also starts from a link that is up
    // and has something to take down.
    transport_->answer = [](const Request&) -> Answer { return Reply(Status{}); };
    link::refresh_status(*link);
    EXPECT_TRUE(link->is_up());
  }
}

// A status refused only because this account's other requests hold its
// share of the pipe's connections leaves the link as it was: the service
// runs and serves this app.
TEST_F(LinkTest, AStatusRefusedForTheAccountsShareLeavesTheLinkAsItWas) {
  // The refusal is recognised by this exact text; another reason, such as "no" below, takes the
  // link down.
  const Answer busy = Reply(reply::Refused{std::string(pipe::kTooManyFromAccount)});
  auto link = link_answering(Reply(status_with({{"usb-guard", true, true, false}})));
  ASSERT_TRUE(link->is_up());
  transport_->answer = [busy](const Request&) { return busy; };
  link::refresh_status(*link);
  EXPECT_TRUE(link->is_up());
  EXPECT_EQ(link->cached_status()->total, 3u);
  EXPECT_EQ(link->refusal(), std::nullopt);
  // A link that was down, or refused, stays so.
  transport_->answer = [](const Request&) -> Answer { return Reply(reply::Refused{"no"}); };
  link::refresh_status(*link);
  transport_->answer = [busy](const Request&) { return busy; };
  link::refresh_status(*link);
  EXPECT_FALSE(link->is_up());
  // The earlier reason is still shown, so the busy answer replaced neither the state nor the
  // words.
  EXPECT_EQ(link->refusal(), "The protection service refused this app: no");
}

TEST_F(LinkTest, ServiceModeOffNeverAsks) {
  auto link = link_answering(Reply(Status{}), false);
  link::refresh_status(*link);
  EXPECT_FALSE(link->is_up());
  EXPECT_EQ(link->cached_status(), std::nullopt);
  // Neither making the link nor the explicit refresh reached the transport.
  EXPECT_TRUE(transport_->sent().empty());
}

// The service's reason holds two paths, the caller's and the one it serves, and both are worked
// into the sentence. A reason that does not fit a known form is quoted after a fixed opening.
TEST_F(LinkTest, ARefusedStatusIsKeptInThePersonsWordsUntilAStatusComes) {
  auto link =
      link_answering(Reply(reply::Refused{"process 42 is /home/ann/src/build/release/corvantis, not "
                                          "/usr/lib/corvantis/corvantis"}));
  EXPECT_FALSE(link->is_up());
  EXPECT_EQ(
      link->refusal(),
      "The protection service only serves the installed Corvantis (/usr/lib/corvantis/corvantis); this copy "
      "runs from /home/ann/src/build/release/corvantis. Start /usr/lib/corvantis/corvantis to have the "
      "service protect this computer.");
  // No answer at all is no refusal; a status clears it too.
  transport_->answer = [](const Request&) -> Answer { return std::unexpected(std::string("gone")); };
  link::refresh_status(*link);
  // The link is still down here, so being down and having a refusal are separate things: the
  // reason is kept only while the latest real answer was a refusal.
  EXPECT_EQ(link->refusal(), std::nullopt);
  transport_->answer = [](const Request&) -> Answer { return Reply(reply::Refused{"no"}); };
  link::refresh_status(*link);
  EXPECT_EQ(link->refusal(), "The protection service refused this app: no");
  transport_->answer = [](const Request&) -> Answer { return Reply(Status{}); };
  link::refresh_status(*link);
  EXPECT_TRUE(link->is_up());
  EXPECT_EQ(link->refusal(), std::nullopt);
}

// The form needs a number after "process", so "process x is a, not b" is quoted as it stands. When
// the service's own path ends in " (deleted)", the advice is to restart the service, even though
// both paths are otherwise equal.
TEST(LinkRules, TheServicesRefusalsReadInThePersonsWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"process 7 is /opt/x/corvantis, not /usr/lib/corvantis/corvantis",
       "The protection service only serves the installed Corvantis (/usr/lib/corvantis/corvantis); this copy "
       "runs "
       "from /opt/x/corvantis. Start /usr/lib/corvantis/corvantis to have the service protect this "
       "computer."},
      // A path with ", not " in it: the last one separates the service's own.
      {"process 7 is /home/a/why, not this/corvantis, not /usr/lib/corvantis/corvantis",
       "The protection service only serves the installed Corvantis (/usr/lib/corvantis/corvantis); this copy "
       "runs "
       "from /home/a/why, not this/corvantis. Start /usr/lib/corvantis/corvantis to have the service protect "
       "this "
       "computer."},
      // Installed anew while the service ran: it runs the file it started from.
      {"process 7 is /usr/lib/corvantis/corvantis, not /usr/lib/corvantis/corvantis (deleted)",
       "The protection service still runs the Corvantis that was installed at /usr/lib/corvantis/corvantis "
       "before "
       "it was replaced; this copy runs from /usr/lib/corvantis/corvantis. Restart the protection service to "
       "have "
       "it serve the installed Corvantis."},
      {"process 9 is not in a signed-in user's session",
       "The protection service only serves Corvantis started in a signed-in session; this copy runs outside "
       "one. "
       "Start Corvantis from your desktop session."},
      {"who is asking: the system did not say",
       "The protection service refused this app: who is asking: the system did not say"},
      {"process x is a, not b", "The protection service refused this app: process x is a, not b"},
  };
  for (const auto& [reason, words] : cases) EXPECT_EQ(link::refusal_for_person(reason), words) << reason;
}

// A request for an operation listed as true is followed by a fresh status, as `scan_start` is in a
// later test. One that merely reads, such as the scan's progress, is not.
TEST(LinkRules, OpsThatChangeTheStatus) {
  EXPECT_TRUE(link::changes_status(ops::ScanStart{"quick"}));
  EXPECT_TRUE(link::changes_status(ops::UsbTrust{"x"}));
  EXPECT_TRUE(link::changes_status(ops::UninstallLockSet{}));
  EXPECT_TRUE(link::changes_status(ops::ImportExclusions{}));
  EXPECT_FALSE(link::changes_status(ops::ScanProgress{}));
  EXPECT_FALSE(link::changes_status(ops::FleetStatus{}));
  EXPECT_FALSE(link::changes_status(ops::Status{}));
  EXPECT_FALSE(link::changes_status(ops::AppModules{}));
  EXPECT_FALSE(link::changes_status(ops::NetworkCutoffRelease{}));
}

// "(ok) " and the value's JSON, or the error text.
template <class T>
std::string outcome_of(const std::expected<T, std::string>& result) {
  if (!result) return result.error();
  // A void result has no value to encode, so this has to be decided at compile time; the other
  // branch would not compile for it.
  if constexpr (std::is_void_v<T>) {
    return "(ok)";
  } else {
    return "(ok) " + codec::to_value(*result).dump();
  }
}

TEST_F(LinkTest, TheReplyCheckGivesTheExpectedValueOrOneSentence) {
  auto link = link_answering(Reply(Status{}));
  Reply reply;
  // `reply` is captured by reference, so `ask` can change it between calls without setting a new
  // answer. Status requests are answered apart, so a refresh would not receive the reply under
  // test.
  transport_->answer = [&](const Request& request) -> Answer {
    if (request.is<ops::Status>()) return Reply(Status{});
    return reply;
  };
  // The type to read cannot be worked out from the argument, so callers name it through
  // `ask.operator()<T>`. The request is the same each time; just the reply and the expected type
  // vary.
  auto ask = [&]<class T>(Reply given) {
    reply = std::move(given);
    return outcome_of(client::request<T>(*link, ops::FleetStatus{}));
  };
  const std::string unreadable = "The protection service's answer could not be read: ";
  EXPECT_EQ(ask.operator()<void>(Reply::done()), "(ok)");
  EXPECT_EQ(ask.operator()<void>(Reply::data(nullptr)), "(ok)");
  // Where no value is expected, both "done" and a null pass, but real data is an error and is not
  // ignored.
  EXPECT_EQ(ask.operator()<void>(Reply::data(5)), unreadable + "invalid type: integer `5`, expected unit");
  // "Done" is read as a null. A list cannot be null, while a plain JSON value or an optional, as
  // below, can.
  EXPECT_EQ(ask.operator()<std::vector<std::string>>(Reply::done()),
            unreadable + "invalid type: null, expected a sequence");
  EXPECT_EQ(ask.operator()<json::Value>(Reply::done()), "(ok) null");
  EXPECT_EQ(ask.operator()<std::optional<fleet::locate::LocateAsked>>(Reply::done()), "(ok) null");
  EXPECT_EQ(ask.operator()<std::optional<fleet::locate::LocateAsked>>(Reply::data(nullptr)), "(ok) null");
  EXPECT_EQ(ask.operator()<std::optional<fleet::locate::LocateAsked>>(
                Reply::data(json::Value{{"action", "a"}, {"company", "Acme"}})),
            R"((ok) {"action":"a","company":"Acme"})");
  EXPECT_TRUE(
      ask.operator()<std::optional<fleet::locate::LocateAsked>>(Reply::data("x")).starts_with(unreadable));
  EXPECT_EQ(ask.operator()<bool>(Reply::data(true)), "(ok) true");
  // Types are not converted: a 1 is not taken as true.
  EXPECT_EQ(ask.operator()<bool>(Reply::data(1)),
            unreadable + "invalid type: integer `1`, expected a boolean");
  // 4294967296 is 2 to the 32nd, one more than a u32 can hold. It must be an error and not wrap
  // round to 0; the -1 below must not become a huge unsigned number either.
  EXPECT_EQ(ask.operator()<std::uint32_t>(Reply::data(4294967296u)),
            unreadable + "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(ask.operator()<std::uint64_t>(Reply::data(-1)),
            unreadable + "invalid value: integer `-1`, expected u64");
  // A refusal reaches the caller word for word, without the opening used for unreadable answers.
  EXPECT_EQ(
      ask.operator()<void>(Reply(reply::Refused{"This file belongs to another user on this computer."})),
      "This file belongs to another user on this computer.");
  // A status is a valid reply, but not to this request, so it is described in the error and not
  // read as "done".
  EXPECT_TRUE(
      ask.operator()<void>(Reply(status_with({{"process", true, true, false}})))
          .starts_with("The protection service gave an unexpected answer: Status { modules: [ModuleRun { "
                       "id: \"process\""));
  EXPECT_TRUE(error_report::stored_problems().problems.empty()) << "only a missing answer is reported";
}

TEST_F(LinkTest, AServiceThatDoesNotAnswerIsReportedAndTheStatusStillFollows) {
  auto link = link_answering(Reply(Status{}));
  transport_->answer = [](const Request&) -> Answer {
    return std::unexpected(std::string("the CorvantisUpdate service is not running"));
  };
  // Forgets the status asked while the link was made, so the list below starts with the request
  // under test.
  transport_->clear();
  auto done = client::request<void>(*link, ops::ScanStart{"quick"});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "The protection service did not answer: the CorvantisUpdate service is not running");
  // The refresh came before the caller saw the error, and took the link down.
  EXPECT_EQ(transport_->sent_ops(), (std::vector<std::string>{"scan_start", "status"}));
  EXPECT_FALSE(link->is_up());
  const auto queue = error_report::stored_problems();
  // The status that followed went unanswered as well, yet there is one entry: a failed refresh is
  // not reported itself.
  ASSERT_EQ(queue.problems.size(), 1u);
  EXPECT_EQ(queue.problems[0].kind, "service_no_answer");
  // The stored message names the operation, which the sentence for the person leaves out.
  EXPECT_EQ(queue.problems[0].message,
            "The protection service did not answer scan_start: the CorvantisUpdate service is not running");
  EXPECT_EQ(queue.problems[0].context.at("request"), "scan_start");
}

TEST_F(LinkTest, NeedsAdminAsksForOneApprovalAndSendsTheSameRequestAgain) {
  auto link = link_answering(Reply(Status{}));
  std::vector<Reply> replies;
  // Takes the queued replies one by one, so a test must queue as many as it expects requests.
  // Status requests do not use them up.
  transport_->answer = [&](const Request& request) -> Answer {
    if (request.is<ops::Status>()) return Reply(Status{});
    Reply next = replies.front();
    replies.erase(replies.begin());
    return next;
  };
  const Request switch_off = ops::Module{"realtime", false};
  const Reply needs_admin(reply::NeedsAdmin{"that needs an administrator"});

  // A declined approval ends it: the request is not sent again, the status
  // is not refreshed and nothing is reported.
  replies = {needs_admin};
  transport_->clear();
  // No approval function has been set yet, and the fake then declines.
  auto declined = client::request<void>(*link, switch_off);
  EXPECT_EQ(declined.error(), "Administrator permission was not given.");
  EXPECT_EQ(transport_->sent_ops(), (std::vector<std::string>{"module"}));
  EXPECT_EQ(transport_->approved(), (std::vector<Request>{switch_off}));

  // Approved, then refused for administrators too: the second reason, one approval.
  transport_->approval = [](const Request&) { return std::expected<void, std::string>(); };
  // The second `needs_admin` must not lead to a second approval, or a service that keeps asking
  // would have the person approve without end.
  replies = {needs_admin, Reply(reply::NeedsAdmin{"still not"})};
  transport_->clear();
  EXPECT_EQ(client::request<void>(*link, switch_off).error(), "still not");
  // The same request goes out twice, and the status is still refreshed although the second try
  // failed.
  EXPECT_EQ(transport_->sent(), (std::vector<Request>{switch_off, switch_off, ops::Status{}}));
  // `clear` also emptied the list of approvals, so the declined one from the first round is not
  // counted.
  EXPECT_EQ(transport_->approved().size(), 1u);

  replies = {needs_admin, Reply::done()};
  EXPECT_TRUE(client::request<void>(*link, switch_off));
  EXPECT_TRUE(error_report::stored_problems().problems.empty());
}

// Dropping the future must not cancel the work: the request is still sent and the status still
// follows it.
TEST_F(LinkTest, AnAskRunsOnTheBlockingPoolAndItsEffectsOutliveADroppedFuture) {
  auto link = link_answering(Reply(Status{}));
  transport_->answer = [](const Request& request) -> Answer {
    if (request.is<ops::RuleCount>()) return Reply::data(7);
    return Reply(Status{});
  };
  Runtime runtime(1, 1);
  auto count = link::ask<std::uint64_t>(runtime, link, ops::RuleCount{});
  EXPECT_EQ(count.get(), 7u);
  transport_->clear();
  { auto dropped = link::ask<void>(runtime, link, ops::ClearCache{}); }
  // There is no future left to wait on, so this polls for the two requests, for about 2 seconds at
  // most (200 times 10 ms), and leaves the verdict to the check below.
  for (int i = 0; i < 200 && transport_->sent().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(transport_->sent_ops(), (std::vector<std::string>{"clear_cache", "status"}));
}

}  // namespace
}  // namespace app_lib::protection_service
