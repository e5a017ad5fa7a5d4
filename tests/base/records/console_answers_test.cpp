// The enrolment request and the company console's answers: enrolment, the
// check for waiting work and the report's acknowledgement.
#include <gtest/gtest.h>

#include <limits>

#include "base/records/api_replies.h"
#include "base/records/console_answers.h"

namespace app_lib::fleet {
namespace {

template <class T>
std::string answer_error(std::string_view text) {
  auto r = codec::from_text<T>(text);
  return r ? "(read)" : r.error().message;
}

TEST(EnrollmentRequestRecord, EveryKeyWrittenInOrder) {
  EnrollmentRequest request{"KEY-1", std::string(64, 'a'), "desk-7", "Windows 11 Pro", std::nullopt,
                            "x86_64", "0.4.18", "direct"};
  EXPECT_EQ(codec::to_text(request),
            R"({"enrollment_key":"KEY-1","machine_id":")" + std::string(64, 'a') +
                R"(","hostname":"desk-7","os_name":"Windows 11 Pro","os_version":null,"arch":"x86_64",)"
                R"("app_version":"0.4.18","install_source":"direct"})");
  request.enrollment_key = "quote\"and\\slash";
  EXPECT_NE(codec::to_text(request).find(R"("enrollment_key":"quote\"and\\slash")"), std::string::npos);
}

TEST(EnrollmentRecord, ReadsAndHidesTheToken) {
  auto read = codec::from_text<api::Envelope<Enrollment>>(
      R"({"data":{"device_id":"d1","device_token":"t-secret","organization":{"name":"Acme"},)"
      R"("report_interval_seconds":18446744073709551615}})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->data.organization, (OrganizationName{"Acme", false}));
  EXPECT_EQ(read->data.report_interval_seconds, std::numeric_limits<std::uint64_t>::max());
  const std::string shown = codec::debug_text(read->data);
  EXPECT_EQ(shown.find("t-secret"), std::string::npos);
  EXPECT_NE(shown.find("(hidden)"), std::string::npos);

  const Assignment invite{{"Acme", true}, "CODE-SECRET", false, false, true};
  EXPECT_EQ(codec::debug_text(invite).find("CODE-SECRET"), std::string::npos);

  const std::pair<const char*, const char*> cases[] = {
      {R"({"data":null})", "invalid type: null, expected struct Enrollment"},
      {R"({})", "missing field `data`"},
      {R"({"data":{"organization":{"name":"A"},"report_interval_seconds":1}})", "missing field `device_id`"},
      {R"({"data":{"device_id":"d","device_token":"t","organization":{"name":"A"},"report_interval_seconds":-5}})",
       "invalid value: integer `-5`, expected u64"},
      {R"({"data":{"device_id":"d","device_token":"t","organization":{"name":"A"},"report_interval_seconds":30.0}})",
       "invalid type: floating point `30.0`, expected u64"},
      {R"({"data":{"device_id":"d","device_token":"t","organization":{"name":"A","own":null},"report_interval_seconds":1}})",
       "invalid type: null, expected a boolean"},
      {R"({"data":{"device_id":"d","device_token":"t","organization":{"name":"A","name":"A"},"report_interval_seconds":1}})",
       "duplicate field `name`"},
      {R"({"data":{"device_id":"d","device_token":"t","organization":[],"report_interval_seconds":1}})",
       "invalid length 0, expected struct OrganizationName with 2 elements"},
      {R"({"data":["d","t",["A"],1]})", "(read)"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(answer_error<api::Envelope<Enrollment>>(text), want) << text;
  }
}

TEST(AssignmentAnswer, NoInvitationAndDefaults) {
  using Answer = api::Envelope<std::optional<Assignment>>;
  for (const char* none : {R"({"data":null})", "{}"}) {
    auto r = codec::from_text<Answer>(none);
    ASSERT_TRUE(r) << none;
    EXPECT_FALSE(r->data) << none;
  }
  auto r = codec::from_text<Answer>(R"({"data":{"organization":{"name":"A"},"enrollment_code":"c"}})");
  ASSERT_TRUE(r && r->data);
  EXPECT_TRUE(r->data->prompt);
  EXPECT_FALSE(r->data->own);
  EXPECT_FALSE(r->data->asked);
}

TEST(WaitingRecord, EmptyFormsAndNull) {
  const std::pair<const char*, Waiting> reads[] = {
      {"{}", Waiting{}},
      {"[]", Waiting{}},
      {R"({"check_every":null})", Waiting{}},
      {R"({"waiting":true,"check_every":45})", Waiting{true, 45}},
      {R"([true])", Waiting{true, std::nullopt}},
  };
  for (const auto& [text, want] : reads) {
    auto r = codec::from_text<Waiting>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().display();
    EXPECT_EQ(*r, want) << text;
  }
  EXPECT_EQ(answer_error<Waiting>(R"({"waiting":null})"), "invalid type: null, expected a boolean");
  EXPECT_EQ(answer_error<Waiting>(R"([false,1,2])"), "trailing characters");
  EXPECT_EQ(answer_error<Waiting>("null"), "invalid type: null, expected struct Waiting");
}

TEST(ReportAckRecord, DefaultsNonesAndLenientMembers) {
  constexpr std::string_view head = R"({"organization":{"name":"Acme"},"report_interval_seconds":300)";
  auto ack = [&](std::string_view rest) { return std::string(head) + std::string(rest) + "}"; };

  auto bare = codec::from_text<ReportAck>(ack(""));
  ASSERT_TRUE(bare) << bare.error().display();
  EXPECT_EQ(*bare, (ReportAck{{"Acme", false}, 300}));

  auto full = codec::from_text<ReportAck>(ack(
      R"(,"uninstall_lock":{"on":true,"salt":"s"},"member_since":"yesterday","actions":[)"
      R"({"id":"a1","kind":"scan","scan_type":"quick"},{"id":"a2","kind":"FutureWord","ref":"r"}],)"
      R"("web_protection":{"on":true},"alerts_waiting":{},"usage":{"days":[1,5],"from":"09:00","to":"17:00"},)"
      R"("location":true,"unlisted":[{"deep":[{"x":[1,2,{}]}]}])"));
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->member_since, "yesterday");
  ASSERT_EQ(full->actions.size(), 2u);
  EXPECT_EQ(full->actions[0].scan_type, "quick");
  EXPECT_EQ(full->actions[1].kind, "FutureWord");
  EXPECT_EQ(full->actions[1].ref, "r");
  EXPECT_EQ(full->web_protection, (CompanyDecision{true, {}}));
  EXPECT_EQ(full->alerts_waiting, (AlertsWaiting{0, {}}));
  EXPECT_EQ(full->uninstall_lock, (CompanyLock{true, "s", std::nullopt}));
  auto waiting = codec::from_text<ReportAck>(ack(R"(,"alerts_waiting":{"count":2,"refs":["a","b"]})"));
  ASSERT_TRUE(waiting) << waiting.error().display();
  EXPECT_EQ(waiting->alerts_waiting, (AlertsWaiting{2, {"a", "b"}}));
  ASSERT_TRUE(full->usage);
  EXPECT_EQ(full->usage->to, "17:00");
  EXPECT_EQ(full->location, codec::Lenient<bool>(true));

  // Members that read as none, the answer still accepted.
  const char* nones[] = {
      R"(,"uninstall_lock":null,"member_since":null,"web_protection":null,"alerts_waiting":null)",
      R"(,"actions":[],"usage":"09:00-17:00","location":"yes")",
      R"(,"usage":null,"location":null)",
      R"(,"usage":{"days":[1],"from":"09:00"},"location":1)",
      R"(,"usage":{"days":[300],"from":"09:00","to":"10:00"})",
  };
  for (const char* rest : nones) {
    auto r = codec::from_text<ReportAck>(ack(rest));
    ASSERT_TRUE(r) << rest << ": " << r.error().display();
    EXPECT_EQ(*r, (ReportAck{{"Acme", false}, 300})) << rest;
  }

  // Anything else wrong refuses the whole answer.
  const std::pair<const char*, const char*> refused[] = {
      {R"(,"actions":null)", "invalid type: null, expected a sequence"},
      {R"(,"actions":[{"id":"a1"}])", "missing field `kind`"},
      {R"(,"actions":[{"id":"a1","kind":"cutoff","cutoff":{"organization":"O"}}])", "missing field `by`"},
      {R"(,"usage":{"days":[1],)", "trailing comma"},
      {R"(,"location":tru)", "expected ident"},
      {R"(,"unlisted":[1,)", "expected value"},
      {R"(,"report_interval_seconds":5)", "duplicate field `report_interval_seconds`"},
      {R"(,"alerts_waiting":{"count":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"(,"alerts_waiting":{"count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"(,"alerts_waiting":{"refs":null})", "invalid type: null, expected a sequence"},
      {R"(,"uninstall_lock":{"salt":"s"})", "missing field `on`"},
      {R"(,"uninstall_lock":nul)", "expected ident"},
      {R"(,"uninstall_lock":5)", "invalid type: integer `5`, expected struct CompanyLock"},
      {R"(,"actions":[{"id":"a1","kind":"cutoff","cutoff":{"organization":"O","by":"B","reason":"R"}}])",
       "missing field `release`"},
  };
  for (const auto& [rest, want] : refused) {
    const std::string got = answer_error<ReportAck>(ack(rest));
    EXPECT_EQ(got.substr(0, std::string_view(want).size()), want) << rest << " gave " << got;
  }
  EXPECT_EQ(answer_error<ReportAck>(R"({"report_interval_seconds":1})"), "missing field `organization`");
  EXPECT_EQ(answer_error<ReportAck>(R"([["A"]])"), "invalid length 1, expected struct ReportAck with 9 elements");
  EXPECT_EQ(answer_error<ReportAck>(R"([["A"],60])"), "(read)");
  EXPECT_EQ(answer_error<api::Envelope<ReportAck>>(R"({"data":null})"),
            "invalid type: null, expected struct ReportAck");
}

TEST(ConsoleActionRecord, ArrayFormAndCutOffDetails) {
  auto order = codec::from_text<ConsoleAction>(
      R"(["c1","cutoff",null,null,{"organization":"O","by":"B","contact":null,"reason":"R","at":null,)"
      R"("release":{"salt":"s","hash":"h","iterations":10}}])");
  ASSERT_TRUE(order) << order.error().display();
  ASSERT_TRUE(order->cutoff);
  EXPECT_EQ(order->cutoff->release.iterations, 10u);
  EXPECT_EQ(answer_error<ConsoleAction>(R"(["c1"])"), "invalid length 1, expected struct ConsoleAction with 5 elements");
  EXPECT_EQ(answer_error<ConsoleAction>(R"(["c1","scan"])"), "(read)");
  EXPECT_EQ(answer_error<ConsoleAction>(R"({"id":"c1","kind":null})"), "invalid type: null, expected a string");
}

}  // namespace
}  // namespace app_lib::fleet
