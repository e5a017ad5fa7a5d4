// The frame around every request: the administrator gate and approvals, the
// conversion of handler errors into refusals, the one-time move-across
// requests and the step after a change.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "net/pipe/request_digest.h"
#include "service/protection/dispatch_world.h"
#include "store/db/settings.h"

namespace app_lib::protection_service::dispatch_testing {
namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { Done, Data, Refused, NeedsAdmin };

// Refused is the fallback, not a tested alternative: a reply that is none of the first three, a
// Status for example, also reads as Refused, so rows that expect a refusal compare the reason too.
Kind kind_of(const Reply& reply) {
  if (std::holds_alternative<reply::Done>(reply.value)) return Kind::Done;
  if (std::holds_alternative<reply::Data>(reply.value)) return Kind::Data;
  if (std::holds_alternative<reply::NeedsAdmin>(reply.value)) return Kind::NeedsAdmin;
  return Kind::Refused;
}

// Both refusing replies carry a reason, and any other reply gives an empty text, so a table row
// that expects Done or Data can state its reason as an empty string and be compared by the same
// line.
std::string reason_of(const Reply& reply) {
  if (const auto* r = std::get_if<reply::Refused>(&reply.value)) return r->reason;
  if (const auto* r = std::get_if<reply::NeedsAdmin>(&reply.value)) return r->reason;
  return {};
}

struct GateCase {
  std::string name;
  Request request;
  bool admin = false;
  Kind kind;
  std::string reason;  // for refusals
};

class DispatchFrame : public ::testing::Test {
 protected:
  DispatchWorld world;
};

TEST_F(DispatchFrame, TheGateAnswersEachRequestAsItsRuleSays) {
  // The same request kind can land on either side of the gate: Bob may switch realtime on, but
  // switching it off asks for an administrator. A module the service does not run is refused even
  // to an administrator, and an approval sent by a person is plainly refused instead of answered
  // with NeedsAdmin.
  const std::vector<GateCase> cases{
      {"module not run by the service", ops::Module{"webcam", true}, false, Kind::Refused,
       "webcam is not run by the service"},
      {"module not run, even for an administrator", ops::Module{"webcam", false}, true, Kind::Refused,
       "webcam is not run by the service"},
      {"switching on needs nobody", ops::Module{"realtime", true}, false, Kind::Done, ""},
      {"switching off needs an administrator", ops::Module{"realtime", false}, false, Kind::NeedsAdmin,
       "that needs an administrator"},
      {"an administrator switches off", ops::Module{"process", false}, true, Kind::Done, ""},
      {"approve by a person", ops::Approve{std::string(64, 'a')}, false, Kind::Refused,
       "that can only be approved by an administrator"},
      {"approve by an administrator", ops::Approve{std::string(64, 'a')}, true, Kind::Done, ""},
      {"excluding a folder", ops::ExcludeFolder{"/tmp"}, false, Kind::NeedsAdmin,
       "that needs an administrator"},
      {"trusting a drive", ops::UsbTrust{"My stick"}, false, Kind::NeedsAdmin, "that needs an administrator"},
      {"excluding a reported file's folder", ops::ReportedExclude{"t1"}, false, Kind::NeedsAdmin,
       "that needs an administrator"},
      {"a firewall change", ops::FirewallChange{{"advfirewall", "set", "allprofiles", "state", "on"}}, false,
       Kind::NeedsAdmin, "that needs an administrator"},
      {"a reading request passes", ops::CacheSize{}, false, Kind::Data, ""},
      {"distrusting a drive passes", ops::UsbDistrust{"My stick"}, false, Kind::Done, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share one world, so what an accepted row changes, such as the realtime switch, is still
    // in place for the rows after it.
    const Reply reply = world.send(c.request, c.admin ? admin_caller() : bob_caller());
    EXPECT_EQ(kind_of(reply), c.kind) << reply_debug(reply);
    EXPECT_EQ(reason_of(reply), c.reason);
  }
}

TEST_F(DispatchFrame, AnApprovalLetsTheSameRequestOfItsSessionThroughOnce) {
  const Request request = ops::ExcludeFolder{world.bob_home().string()};
  // One instant is read once and passed to each call, so the age of an approval is exact and does
  // not depend on how fast the test runs.
  const auto now = Clock::now();
  // An approval asked for under another kind's message lets nothing through.
  const auto mislabelled = ops::Approve{approval_digest("usb", request_digest(request))};
  ASSERT_EQ(kind_of(dispatch_request(*world.parts, mislabelled, admin_caller(3), now)), Kind::Done);
  EXPECT_EQ(kind_of(dispatch_request(*world.parts, request, bob_caller(3), now)), Kind::NeedsAdmin)
      << "an approval of trusting a drive does not exclude a folder";
  const auto approve = ops::Approve{approval_digest(request)};
  ASSERT_EQ(kind_of(dispatch_request(*world.parts, approve, admin_caller(3), now)), Kind::Done);

  // Session 4 tries before session 3 does, which also shows that a failed try from elsewhere
  // leaves the approval unused.
  EXPECT_EQ(kind_of(dispatch_request(*world.parts, request, bob_caller(4), now)), Kind::NeedsAdmin)
      << "another session's approval does not count";
  // At 119 seconds the approval still counts; the next test finds it gone at 120, so the limit
  // lies between the two.
  const Reply first = dispatch_request(*world.parts, request, bob_caller(3), now + std::chrono::seconds(119));
  ASSERT_EQ(kind_of(first), Kind::Data) << reply_debug(first);
  EXPECT_EQ(std::get<reply::Data>(first.value).data.at("path"), world.bob_home().string());
  // The time goes back to the moment of approval, so age cannot be what refuses this second try.
  EXPECT_EQ(kind_of(dispatch_request(*world.parts, request, bob_caller(3), now)), Kind::NeedsAdmin)
      << "an approval is used up by the one request";
}

TEST_F(DispatchFrame, AnApprovalExpiresAndAPersonCannotApprove) {
  const Request request = ops::UsbTrust{"Work drive"};
  const auto now = Clock::now();
  // Bob's attempt comes before the administrator's approval; the other way round, a valid approval
  // would already be waiting and the check after it would prove nothing.
  EXPECT_EQ(
      kind_of(dispatch_request(*world.parts, ops::Approve{approval_digest(request)}, bob_caller(3), now)),
      Kind::Refused);
  EXPECT_EQ(kind_of(dispatch_request(*world.parts, request, bob_caller(3), now)), Kind::NeedsAdmin)
      << "the person's own approval recorded nothing";

  ASSERT_EQ(
      kind_of(dispatch_request(*world.parts, ops::Approve{approval_digest(request)}, admin_caller(3), now)),
      Kind::Done);
  EXPECT_EQ(kind_of(dispatch_request(*world.parts, request, bob_caller(3), now + std::chrono::seconds(120))),
            Kind::NeedsAdmin);
}

TEST_F(DispatchFrame, AHandlersErrorArrivesAsARefusalWithExactlyItsText) {
  // Scan names are matched with their case: Quick is refused here, while quick starts a scan in
  // the request tests.
  const Reply reply = world.send(ops::ScanStart{"Quick"}, bob_caller());
  EXPECT_EQ(reply, Reply(reply::Refused{"Quick is not a scan that can be started this way"}));

  // An exception leaves the handler instead of a refusal value; its text must come back as the
  // reason, with nothing put before or after it.
  world.parts->more_handlers["fleet_status"] = [](const Request&, const Caller&,
                                                  const host::PathScope&) -> Handled {
    throw std::runtime_error("the fleet state is not there");
  };
  EXPECT_EQ(world.send(ops::FleetStatus{}, bob_caller()),
            Reply(reply::Refused{"the fleet state is not there"}));
  // No handler is registered for this op word, so the frame itself answers, with a refusal that
  // names the word.
  EXPECT_EQ(world.send(ops::WebForget{}, bob_caller()),
            Reply(reply::Refused{"The protection service does not answer web_forget requests."}));
}

TEST_F(DispatchFrame, TheHostsOtherHandlersAreFoundByTheirOpWord) {
  world.parts->more_handlers["fleet_status"] = [](const Request&, const Caller& caller,
                                                  const host::PathScope&) -> Handled {
    return Reply::data(json::Value(caller.user_sid));
  };
  EXPECT_EQ(world.send(ops::FleetStatus{}, bob_caller()), Reply::data(json::Value(std::string(kBobSid))));
}

TEST_F(DispatchFrame, TheMoveAcrossRequestsAreRefusedForAUserAlreadyMoved) {
  // The setting holds a list of SIDs of users who have moved; just Bob is put in it, so Ann stays
  // free to finish hers.
  ASSERT_TRUE(db::sqlite::set_setting(*world.parts->database, kMovedAcrossKey,
                                      db::sqlite::string_list_text({std::string(kBobSid)})));
  // This handler would accept anyone, so Bob's refusal below can only come from the check in front
  // of it.
  world.parts->more_handlers["import_done"] = [](const Request&, const Caller&,
                                                 const host::PathScope&) -> Handled { return Reply::done(); };
  EXPECT_EQ(world.send(ops::ImportDone{}, bob_caller()), Reply(reply::Refused{std::string(kAlreadyMoved)}));
  EXPECT_EQ(world.send(ops::ImportDone{}, ann_caller()), Reply::done());
  // The company enrolment's hand-over still reaches its handler.
  world.parts->more_handlers["import_fleet"] = [](const Request&, const Caller&,
                                                  const host::PathScope&) -> Handled {
    return Reply::data(json::Value(std::string("held")));
  };
  EXPECT_EQ(world.send(ops::ImportFleet{fleet::FleetHandOver{"device-token"}}, bob_caller()),
            Reply::data(json::Value(std::string("held"))));
}

struct ChangeCase {
  std::string name;
  Request request;
  bool admin = false;
  bool counted = false;
};

TEST_F(DispatchFrame, TheStepAfterAChangeFollowsEveryChangeKindWhateverItAnswered) {
  int signalled = 0;
  world.parts->after_change = [&] { ++signalled; };
  // What counts is the kind of the request and that it passed the gate, not its outcome: ScanStart
  // with Quick is refused by its handler and still counts, while ExcludeFolder from Bob is stopped
  // before its handler and does not. Reading requests leave both counters alone.
  const std::vector<ChangeCase> cases{
      {"a module switched", ops::Module{"usb-guard", true}, false, true},
      {"a change its handler refused", ops::ScanStart{"Quick"}, false, true},
      {"a change stopped at the gate", ops::ExcludeFolder{"/tmp"}, false, false},
      {"an approval", ops::Approve{std::string(64, 'b')}, true, true},
      {"gaming mode", ops::GamingMode{true}, false, true},
      {"a reading request", ops::RuleCount{}, false, false},
      {"the status", ops::Status{}, false, false},
      {"scan progress", ops::ScanProgress{}, false, false},
      {"a schedule refused by the scheduler", ops::ScheduleSet{{true, "quick", "daily", "25:00", {}}}, false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = world.parts->change_counter->load();
    const int signals_before = signalled;
    (void)world.send(c.request, c.admin ? admin_caller() : bob_caller());
    EXPECT_EQ(world.parts->change_counter->load() - before, c.counted ? 1u : 0u);
    EXPECT_EQ(signalled - signals_before, c.counted ? 1 : 0);
    // is_change_request looks at the request alone and knows nothing of the gate, so the stopped
    // ExcludeFolder is a change kind although it was not counted. That exception is found by its
    // name, which must stay equal to the row's text.
    EXPECT_EQ(is_change_request(c.request), c.counted || c.name == "a change stopped at the gate");
  }
}

}  // namespace
}  // namespace app_lib::protection_service::dispatch_testing
