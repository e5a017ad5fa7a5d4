// The front end's fleet commands: with the service running each sends its
// request and hands the answer on (a failure fails the command, and the app
// does nothing itself); with the app alone they work on the app's own
// database against a stand-in console.
#include "app/commands/fleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "app/commands/op_link.h"
#include "base/records/record.h"
#include "engine/fleet/enrollment.h"
#include "engine/fleet/programs.h"
#include "engine/fleet/report_state.h"
#include "engine/state.h"
#include "engine/usage/sharing.h"
#include "engine/watching/company.h"
#include "net/api/client.h"
#include "store/db/database.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"
#include "support/api_stub.h"
#include "support/temp_folder.h"

namespace app_lib::commands::fleet {
namespace fleet_command_test {

using test_support::ApiStub;
using test_support::StubReply;

// The stub's replies and the recorded requests are both looked up by these paths, so they must
// match what the client asks for.
constexpr std::string_view kEnrollPath = "/api/v1/desktop/fleet/enroll";
constexpr std::string_view kLeavePath = "/api/v1/desktop/fleet/leave";
constexpr std::string_view kAssignmentPath = "/api/v1/desktop/fleet/assignment";

// What the console sends after a successful enrolment. `own` says whether the organisation is the
// person's own, which matters later: leaving such an organisation also marks it as declined.
std::string enrollment_answer(std::string_view organization, bool own) {
  return json::Value{{"data",
                      {{"device_id", "device-7"},
                       {"device_token", "device-token-7"},
                       {"organization", {{"name", organization}, {"own", own}}},
                       {"report_interval_seconds", 300}}}}
      .dump();
}

// The console's answer about an invitation. The code in it is what joining by invitation later
// posts as the enrolment key, and `asked` set to true overrides an earlier decline.
std::string assignment_answer(std::string_view organization, bool asked) {
  return json::Value{{"data",
                      {{"organization", {{"name", organization}, {"own", false}}},
                       {"enrollment_code", "INVITED-KEY"},
                       {"own", false},
                       {"asked", asked},
                       {"prompt", true}}}}
      .dump();
}

// Builds an app with a real database in a temporary folder, a service link the test can steer and
// an API client that talks to a stub console. Whether `link_->up` is set decides which way a
// command goes: to the service, or to the app's own database and the console.
class FleetCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::open(temp_.path() / "data");
    ASSERT_TRUE(opened) << opened.error().display();
    database_ = *opened;
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<testing::QuietShell>());
    app_->manage(database_);
    // The app holds it under the base type the commands ask for; the member keeps the fake's own
    // type, so tests can set its answers and refusals.
    app_->manage<settings::ProtectionLink>(link_);
    app_->manage(state::AppState::make());
    app_->manage(report_state_);
    // Points the client at the stub. The person's token comes later, through sign_in, so a test
    // starts signed out.
    auto client = api::ApiClient::create(std::nullopt, false, {.base_url = stub_.base_url()});
    ASSERT_TRUE(client) << client.error().display();
    client_ = *client;
    app_->manage(client_);
    register_commands(table_);
  }
  void TearDown() override { app_->runtime().shutdown(); }

  // Goes through the registered table, so each call also proves that the name is registered. An
  // unknown name is recorded as a failure and answered with an error, and the missing entry is
  // never used.
  ipc::Answer run(const std::string& name, json::Value args = json::Value::object()) {
    ipc::Invoke invoke{name, std::move(args), app_};
    const auto* entry = table_.find(name);
    EXPECT_NE(entry, nullptr) << name;
    if (!entry) return std::unexpected(std::string("no such command"));
    return entry->body(invoke);
  }
  // Whether the report-now signal was raised (taking its permit).
  bool report_asked() {
    // The deadline is the present moment, so this looks at the signal without waiting for one.
    std::atomic<bool> stopping{false};
    return report_state_->wake.wait_until(std::chrono::steady_clock::now(), stopping) == app_lib::fleet::Woken::ReportNow;
  }
  // A setting that is absent, one stored empty and a read that failed all come back as empty text,
  // so an empty result does not tell them apart.
  std::string setting(std::string_view key) {
    auto value = db::sqlite::get_setting(*database_, key);
    return value && *value ? **value : std::string();
  }
  // Both sides need the same token: the stub to accept it and the client to send it.
  void sign_in() {
    stub_.accept_token("person-token");
    client_->set_token("person-token");
  }

  // Members are destroyed in reverse order, so the client goes before the stub it talks to, and
  // the folder outlasts the database inside it.
  test_support::TempFolder temp_;
  ApiStub stub_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<App> app_;
  std::shared_ptr<testing::OpLink> link_ = std::make_shared<testing::OpLink>();
  std::shared_ptr<app_lib::fleet::FleetReportState> report_state_ =
      std::make_shared<app_lib::fleet::FleetReportState>();
  std::shared_ptr<api::ApiClient> client_;
  CommandTable table_;
};

TEST_F(FleetCommands, WithTheServiceRunningEachCommandAsksItAndAFailureIsNotDoneHere) {
  link_->up = true;
  // The one status the fake service gives to every command below. The app's own database knows no
  // organisation, so "Acme" in an answer can have come only from the service.
  app_lib::fleet::FleetStatus service;
  service.enrolled = true;
  service.organization = "Acme";
  struct Case {
    std::string command;
    json::Value args;
    std::string op;
  };
  const Case cases[] = {
      {"fleet_status", json::Value::object(), "fleet_status"},
      {"fleet_enroll", {{"enrollmentKey", " KEY "}}, "fleet_enroll"},
      {"fleet_share_programs", {{"share", false}}, "fleet_share_programs"},
      {"fleet_watching_told", json::Value::object(), "fleet_watching_told"},
      {"fleet_usage_told", json::Value::object(), "fleet_usage_told"},
      {"fleet_leave", json::Value::object(), "fleet_leave"},
  };
  for (const auto& c : cases) {
    // Starts each case with an empty record, so that front and back of the list belong to this
    // command, and drops the refusal set by the case before.
    link_->sent.clear();
    link_->refusals.clear();
    link_->data[c.op] = codec::to_value(service);
    auto answer = run(c.command, c.args);
    ASSERT_TRUE(answer) << c.command << ": " << answer.error();
    EXPECT_EQ(answer->at("organization"), "Acme") << c.command;
    const auto ops = link_->ops();
    // Looks for the request among those sent instead of expecting it alone, as a command may send
    // more than one.
    EXPECT_NE(std::find(ops.begin(), ops.end(), c.op), ops.end()) << c.command;
    if (c.op == "fleet_enroll") {
      EXPECT_EQ(link_->sent.front().at("key"), " KEY ") << "the key goes as typed";
      EXPECT_EQ(ops.back(), "fleet_enroll") << "joining hands no programs over: the person has not agreed";
    }

    // The same command again, now refused: the service's words must become the command's error,
    // with no attempt to do the work in the app instead.
    link_->refusals[c.op] = "Administrator permission was not given.";
    auto refused = run(c.command, c.args);
    ASSERT_FALSE(refused) << c.command;
    EXPECT_EQ(refused.error(), "Administrator permission was not given.") << c.command;
  }
  // The app enrolled nothing of its own and asked the console nothing.
  EXPECT_FALSE(app_lib::fleet::device_token(*database_));
  // The stub records what it is asked, so empty lists show that neither the successful nor the
  // refused commands went to the console from here.
  EXPECT_TRUE(stub_.requests_to(kEnrollPath).empty());
  EXPECT_TRUE(stub_.requests_to(kLeavePath).empty());

  // Asking for a report passes through the service as well, and its refusal must not raise the
  // app's own signal as a fallback.
  link_->refusals["fleet_report_now"] = "The protection service did not answer.";
  auto now = run("fleet_report_now");
  ASSERT_FALSE(now);
  EXPECT_EQ(now.error(), "The protection service did not answer.");
  EXPECT_FALSE(report_asked()) << "the app's own report waits for nothing the service was asked";
  link_->refusals.clear();
  EXPECT_TRUE(run("fleet_report_now")->is_null());
  EXPECT_EQ(link_->sent.back().at("op"), "fleet_report_now");
  EXPECT_FALSE(report_asked());
}

TEST_F(FleetCommands, AloneTheStatusIsEnrolledOnlyWhenTheDeviceTokenOpens) {
  // A company's usage answer kept from before is no enrolment.
  ASSERT_TRUE(db::sqlite::set_setting(*database_, usage_company::kAnswerKey,
                                      R"({"usage":{"days":[5],"from":"09:00","to":"17:00"},"location":false})"));
  auto before = run("fleet_status");
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(before->at("enrolled"), false);
  // A token is stored now, but it cannot be opened here. The status depends on opening it and not
  // on its presence, so the computer still counts as not enrolled.
  ASSERT_TRUE(db::sqlite::set_setting(*database_, app_lib::fleet::kDeviceTokenSealedKey, "dpapi1:bm90IG91cnM="));
  EXPECT_EQ(run("fleet_status")->at("enrolled"), false) << "a token that does not open here";
  // This one is sealed by the same code that opens it, so the same question now gives the opposite
  // answer.
  ASSERT_TRUE(app_lib::fleet::seal_token(*database_, "device-token"));
  auto after = run("fleet_status");
  EXPECT_EQ(after->at("enrolled"), true);
  // The usage answer stored at the start counts from the moment the computer is enrolled: its line
  // is among what is shared. Still, there is no plan until the person has been told.
  EXPECT_EQ(after->at("usage_told"), false);
  EXPECT_TRUE(after->at("usage_plan").is_null());
  const auto& lines = after->at("shared");
  EXPECT_NE(std::find(lines.begin(), lines.end(), json::Value(usage_company::kUsageLineOn)), lines.end())
      << lines.dump();
  // Confirming that the person was told is what creates the plan, and it also raises the signal
  // for a report.
  auto told = run("fleet_usage_told");
  ASSERT_TRUE(told) << told.error();
  EXPECT_EQ(told->at("usage_told"), true);
  EXPECT_FALSE(told->at("usage_plan").is_null()) << "usage is shared from the next hour";
  EXPECT_TRUE(report_asked());
  // The link was never up in this test, so all of the above was done on the app's own database.
  EXPECT_TRUE(link_->sent.empty());
}

TEST_F(FleetCommands, AloneAnEnrolmentIsTheAppsOwnWithItsMarksAndAReportAtOnce) {
  stub_.reply("POST", std::string(kEnrollPath),
              StubReply::json(400, R"({"message":"That key is not one of ours."})"));
  // The console's message reaches the person as it stands, and a failed enrolment asks for no
  // report.
  auto refused = run("fleet_enroll", {{"enrollmentKey", "WRONG"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "That key is not one of ours.");
  EXPECT_FALSE(report_asked());

  stub_.reply("POST", std::string(kEnrollPath), StubReply::json(200, enrollment_answer("Acme", false)));
  // Enrolling on its own, the app trims the key, and the console gets "GOOD-KEY". Through the
  // service the key goes untrimmed, as the first test shows.
  auto joined = run("fleet_enroll", {{"enrollmentKey", "  GOOD-KEY  "}});
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(joined->at("enrolled"), true);
  EXPECT_EQ(joined->at("organization"), "Acme");
  // Joining does not switch on the sharing of programs; the person agrees to that separately
  // below.
  EXPECT_EQ(joined->at("programs_shared"), false);
  EXPECT_EQ(app_lib::fleet::device_token(*database_), "device-token-7");
  // The refused attempt was posted too, so the successful one is the last request in the list.
  EXPECT_EQ(json::Value::parse(stub_.requests_to(kEnrollPath).back().body).at("enrollment_key"), "GOOD-KEY");
  EXPECT_TRUE(app_lib::fleet::programs_by(*database_).empty());
  EXPECT_EQ(engine::watching::company::watching_told_users(*database_), std::vector<std::string>{""});
  EXPECT_TRUE(report_asked());
  EXPECT_TRUE(link_->sent.empty());
  // Nothing of the programs is kept until the person agrees; then they are.
  EXPECT_TRUE(setting(std::string(app_lib::fleet::kProgramsOfPrefix)).empty());
  // Agreeing stores the program list straight away, so the setting found empty just before is
  // filled by the time the command answers.
  auto agreed = run("fleet_share_programs", {{"share", true}});
  ASSERT_TRUE(agreed) << agreed.error();
  EXPECT_EQ(agreed->at("programs_shared"), true);
  EXPECT_FALSE(setting(std::string(app_lib::fleet::kProgramsOfPrefix)).empty());
}

TEST_F(FleetCommands, AloneSharingProgramsOffHandsNothingOverAndAsksForAReport) {
  // A sealed token alone makes the computer enrolled, which spares this test the exchange with the
  // console.
  ASSERT_TRUE(app_lib::fleet::seal_token(*database_, "device-token"));
  auto off = run("fleet_share_programs", {{"share", false}});
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(off->at("programs_shared"), false);
  EXPECT_TRUE(setting(std::string(app_lib::fleet::kProgramsOfPrefix)).empty());
  // A report is asked for although sharing had never been on, so the console learns of the choice
  // either way.
  EXPECT_TRUE(report_asked());
  auto on = run("fleet_share_programs", {{"share", true}});
  EXPECT_EQ(on->at("programs_shared"), true);
  EXPECT_FALSE(setting(std::string(app_lib::fleet::kProgramsOfPrefix)).empty());

  // From here the same command goes to the service. The record is cleared so the counts below
  // start at zero.
  link_->up = true;
  link_->sent.clear();
  app_lib::fleet::FleetStatus service;
  link_->data["fleet_share_programs"] = codec::to_value(service);
  ASSERT_TRUE(run("fleet_share_programs", {{"share", false}}));
  ASSERT_EQ(link_->sent.size(), 1u) << "no program list goes to the service when sharing stops";
  // Switching on sends two requests, the choice and then the program list, which brings the total
  // from one to three. The list comes last, at index 2, after the service has been told of the
  // consent.
  ASSERT_TRUE(run("fleet_share_programs", {{"share", true}}));
  ASSERT_EQ(link_->sent.size(), 3u);
  EXPECT_EQ(link_->sent[2].at("op"), "fleet_programs");
}

TEST_F(FleetCommands, AnInvitationIsOfferedOnlyToAComputerNotEnrolledAndMarkedWhenDeclined) {
  sign_in();
  stub_.reply("GET", std::string(kAssignmentPath), StubReply::json(200, assignment_answer("Globex", false)));
  auto offer = run("fleet_invitation");
  ASSERT_TRUE(offer) << offer.error();
  // Exactly these four fields: the enrolment code in the console's answer is not passed on to the
  // page.
  EXPECT_EQ(*offer, (json::Value{{"organization", "Globex"}, {"own", false}, {"prompt", true}, {"declined", false}}));

  struct Case {
    std::string declined;
    bool asked;
    bool marked;
  };
  // An invitation is marked as declined when the stored name equals the organisation's and the
  // console is not asking again. "Globex" with `asked` false is the one case that meets both.
  const Case cases[] = {
      {"Globex", false, true},
      {"Globex", true, false},  // the console asks again
      {"", false, false},       // an empty decline names no organisation
      {"globex", false, false}, // matched exactly
  };
  for (const auto& c : cases) {
    stub_.reply("GET", std::string(kAssignmentPath), StubReply::json(200, assignment_answer("Globex", c.asked)));
    ASSERT_TRUE(run("fleet_decline_invitation", {{"organization", c.declined}})->is_null());
    // The name is stored as given, without comparing it to the invitation, and each decline
    // replaces the one before. The comparison happens when the invitation is read.
    EXPECT_EQ(setting(app_lib::fleet::kInvitationDeclinedKey), c.declined);
    EXPECT_EQ(run("fleet_invitation")->at("declined"), c.marked) << c.declined << " " << c.asked;
  }

  // A console that fails offers nothing, and says nothing.
  stub_.reply("GET", std::string(kAssignmentPath), StubReply::json(500, "{}"));
  EXPECT_TRUE(run("fleet_invitation")->is_null());
  // An invitation that does not read, or a refusal, is said on the page and
  // in the log.
  {
    // The block ends the capture before the last part of the test, so only these three answers are
    // counted.
    db::testing::LogCapture log("app_lib::commands::fleet");
    // Valid JSON without the needed fields, JSON cut off in the middle, and a refusal by status
    // 403. Unlike the 500 above, which gives null, each of these gives an object with a `problem`
    // text.
    for (const auto& reply : {StubReply::json(200, R"({"data":{"organization":"Globex"}})"),
                              StubReply::json(200, R"({"data":)"), StubReply::json(403, R"({"message":"no"})")}) {
      stub_.reply("GET", std::string(kAssignmentPath), reply);
      auto said = run("fleet_invitation");
      // The command itself succeeds; the trouble is described inside its answer.
      ASSERT_TRUE(said) << said.error();
      ASSERT_TRUE(said->is_object()) << reply.body;
      const std::string problem = said->at("problem").get<std::string>();
      EXPECT_TRUE(problem.starts_with("The company's console answered about an invitation for this computer, but "
                                      "the answer could not be used, so no invitation is shown: "))
          << problem;
    }
    EXPECT_EQ(log.count_starting("The company's console answered about an invitation"), 3u);
  }

  // An enrolled computer is offered nothing, and the console is not asked.
  stub_.reply("GET", std::string(kAssignmentPath), StubReply::json(200, assignment_answer("Globex", false)));
  ASSERT_TRUE(app_lib::fleet::seal_token(*database_, "device-token"));
  // The earlier steps have already asked the console, so the count is compared with its value now.
  // The stub would still give a valid invitation, so the null answer comes from the enrolment.
  const auto asked_before = stub_.requests_to(kAssignmentPath).size();
  EXPECT_TRUE(run("fleet_invitation")->is_null());
  EXPECT_EQ(stub_.requests_to(kAssignmentPath).size(), asked_before);
}

TEST_F(FleetCommands, JoiningByInvitationNeedsTheSignedInAccountsInvitation) {
  // Without a signed-in account the command fails before any enrolment is posted, and no token is
  // stored.
  auto signed_out = run("fleet_join_invitation");
  ASSERT_FALSE(signed_out);
  EXPECT_TRUE(stub_.requests_to(kEnrollPath).empty());
  EXPECT_FALSE(app_lib::fleet::device_token(*database_));

  sign_in();
  stub_.reply("GET", std::string(kAssignmentPath), StubReply::json(200, assignment_answer("Globex", false)));
  stub_.reply("POST", std::string(kEnrollPath), StubReply::json(200, enrollment_answer("Globex", false)));
  // Declined first, so that there is a stored name for the joining to clear.
  ASSERT_TRUE(run("fleet_decline_invitation", {{"organization", "Globex"}}));
  auto joined = run("fleet_join_invitation");
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(joined->at("organization"), "Globex");
  // The command takes no arguments. The key posted is the code from the console's invitation, so
  // the page never has to supply it.
  EXPECT_EQ(json::Value::parse(stub_.requests_to(kEnrollPath).back().body).at("enrollment_key"), "INVITED-KEY");
  EXPECT_EQ(setting(app_lib::fleet::kInvitationDeclinedKey), "") << "joining forgets the decline";
}

TEST_F(FleetCommands, AloneLeavingLeavesAndDeclinesOnesOwnOrganisation) {
  // A token that does not open here: nothing is sent and nothing cleared.
  ASSERT_TRUE(db::sqlite::set_setting(*database_, app_lib::fleet::kDeviceTokenSealedKey, "dpapi1:bm90IG91cnM="));
  // Stored so that clearing would be noticed: the name must still be there after a leave that had
  // nothing it could open.
  ASSERT_TRUE(db::sqlite::set_setting(*database_, app_lib::fleet::kOrgNameKey, "Acme"));
  auto kept = run("fleet_leave");
  // Not an error: the answer is simply the status, which says not enrolled.
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->at("enrolled"), false);
  EXPECT_TRUE(stub_.requests_to(kLeavePath).empty());
  EXPECT_EQ(setting(app_lib::fleet::kOrgNameKey), "Acme");

  // Enrols properly this time, in an organisation that is the person's own, which replaces the
  // token that did not open.
  stub_.reply("POST", std::string(kEnrollPath), StubReply::json(200, enrollment_answer("Mine", true)));
  ASSERT_TRUE(run("fleet_enroll", {{"enrollmentKey", "OWN-KEY"}}));
  // The console fails on the leave request, to show that leaving does not depend on its consent.
  stub_.reply("POST", std::string(kLeavePath), StubReply::json(500, "{}"));
  auto left = run("fleet_leave");
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(left->at("enrolled"), false);
  // Asked once and not repeated after the failure. The computer has left anyway, and the failure
  // is told in `last_error`.
  EXPECT_EQ(stub_.requests_to(kLeavePath).size(), 1u);
  EXPECT_TRUE(left->at("last_error").get<std::string>().starts_with(
      "Left on this computer, but the console could not be told"))
      << left->dump();
  // Leaving one's own organisation stores its name as declined, so an invitation to it that
  // follows is marked as declined unless the console asks again.
  EXPECT_EQ(setting(app_lib::fleet::kInvitationDeclinedKey), "Mine");
  EXPECT_FALSE(app_lib::fleet::device_token(*database_));
}

}  // namespace fleet_command_test
}  // namespace app_lib::commands::fleet
