// Fleet records: status, hand-over and its answer, invitation, uninstall lock,
// and the fleet report with its sections.
#include <gtest/gtest.h>

#include "base/records/cloud.h"
#include "base/records/fleet.h"

namespace app_lib::fleet {
namespace {

// Gives the reader's message, or "(read)" when the text was accepted, so that one string
// comparison covers both outcomes.
template <class T>
std::string read_error(std::string_view text) {
  auto r = codec::from_text<T>(text);
  return r ? "(read)" : r.error().message;
}

// Covers the status at its two extremes, with nothing set and with each member set, through both
// writers and back.
TEST(FleetStatusRecord, BothWritersAndReadingBack) {
  // The defaults show which members are plain flags and which are optional: enrolled, own and
  // location_on are written as false, while programs_shared, watching_told and usage_told are null
  // until something is known.
  const FleetStatus none{};
  EXPECT_EQ(codec::to_text(none),
            R"({"enrolled":false,"organization":null,"last_report_at":null,"last_error":null,"shared":[],)"
            R"("programs_shared":null,"own":false,"watching_told":null,"usage_told":null,"usage_hours":null,)"
            R"("location_on":false,"usage_plan":null})");
  // The same record by way of a json::Value, now with its keys sorted by name.
  EXPECT_EQ(
      json::to_text(codec::to_value(none)),
      R"({"enrolled":false,"last_error":null,"last_report_at":null,"location_on":false,"organization":null,)"
      R"("own":false,"programs_shared":null,"shared":[],"usage_hours":null,"usage_plan":null,)"
      R"("usage_told":null,"watching_told":null})");

  // The values go by position. After the shared list come programs_shared true, own false,
  // watching_told false and usage_told true, then the hours, location_on and the plan.
  FleetStatus full{true,
                   "Example Ltd",
                   "2025-03-01T08:00:00Z",
                   "The console did not answer.",
                   {"Your threats."},
                   true,
                   false,
                   false,
                   true,
                   engine::usage::WorkingHours{{1, 2, 3, 4, 5}, "09:00", "17:00"},
                   true,
                   engine::usage::UsagePlan{100, {{200, {{6}, "10:00", "12:00"}}}}};
  EXPECT_NE(codec::to_text(full).find(R"("usage_hours":{"days":[1,2,3,4,5],"from":"09:00","to":"17:00"})"),
            std::string::npos);
  auto back = codec::from_value<FleetStatus>(codec::to_value(full));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, full);
  // The array form with its twelve values, two of them null where an optional text stands. It goes
  // through json::parse first because this reader takes a json::Value.
  auto arr = json::parse(R"([true,"O",null,null,[],null,true,null,null,null,false,null])");
  ASSERT_TRUE(arr);
  auto from_arr = codec::from_value<FleetStatus>(*arr);
  ASSERT_TRUE(from_arr) << from_arr.error().display();
  EXPECT_EQ(from_arr->organization, "O");
  // A value that is neither object nor array is refused with the name of the record.
  EXPECT_EQ(codec::from_value<FleetStatus>(json::Value(1)).error().message,
            "invalid type: integer `1`, expected struct FleetStatus");
}

// The members from `programs_shared` on may be missing in both forms; the
// shortest forms hold `enrolled` and `shared` (object) or five values (array).
TEST(FleetStatusRecord, ShortFormsAndRefusals) {
  struct Case {
    const char* text;
    const char* want;  // "(read)" or the reader's message
  };
  // shared is the fifth value, so four are too few and five are enough; a thirteenth is one too
  // many. own and location_on may be missing but not null, because they are plain flags, while
  // programs_shared and usage_plan accept both.
  const Case cases[] = {
      {R"({"enrolled":true,"shared":["a"]})", "(read)"},
      {R"([true,null,null,null,[]])", "(read)"},
      {R"([true,null,null,null,[],null,true])", "(read)"},
      {R"([true,null,null,null])", "invalid length 4, expected struct FleetStatus with 12 elements"},
      {R"([true,null,null,null,[],null,false,null,null,null,false,null,1])",
       "invalid length 13, expected fewer elements in array"},
      {R"({"enrolled":true})", "missing field `shared`"},
      {R"({"shared":[]})", "missing field `enrolled`"},
      {R"({"enrolled":true,"shared":[],"own":null})", "invalid type: null, expected a boolean"},
      {R"({"enrolled":true,"shared":[],"location_on":null})", "invalid type: null, expected a boolean"},
      {R"({"enrolled":true,"shared":[],"programs_shared":null,"usage_plan":null})", "(read)"},
      {R"({"enrolled":true,"shared":null})", "invalid type: null, expected a sequence"},
      {R"({"enrolled":true,"organization":5,"shared":[]})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    auto r = codec::from_value<FleetStatus>(*v);
    EXPECT_EQ(r ? std::string("(read)") : r.error().message, c.want) << c.text;
  }
  // The shortest object must equal a record with only these two members set, which proves that the
  // rest keep their defaults.
  auto shortest = codec::from_value<FleetStatus>(*json::parse(R"({"enrolled":true,"shared":["a"]})"));
  ASSERT_TRUE(shortest);
  EXPECT_EQ(*shortest, (FleetStatus{.enrolled = true, .shared = {"a"}}));
  // With seven values the sixth is programs_shared and the seventh own; what follows is left at
  // its default.
  auto seven = codec::from_value<FleetStatus>(*json::parse(R"([true,"O",null,null,[],true,true])"));
  ASSERT_TRUE(seven);
  EXPECT_TRUE(seven->own);
  EXPECT_EQ(seven->programs_shared, true);
  EXPECT_FALSE(seven->location_on);
  EXPECT_FALSE(seven->usage_plan);
}

TEST(FleetHandOverRecord, WritersAndReader) {
  // Only the token and device_id are set. Both writers still give the three unset members as null.
  const FleetHandOver h{"secret-token", std::nullopt, "d1", std::nullopt, std::nullopt};
  EXPECT_EQ(
      codec::to_text(h),
      R"({"token":"secret-token","organization":null,"device_id":"d1","enrolled_at":null,"last_report":null})");
  EXPECT_EQ(
      json::to_text(codec::to_value(h)),
      R"({"device_id":"d1","enrolled_at":null,"last_report":null,"organization":null,"token":"secret-token"})");
  // Read back from the buffered content of the request.
  auto v = json::parse(R"({"token":"t","from_newer":{"x":[1]}})");
  ASSERT_TRUE(v);
  // The token alone is enough, and the unknown from_newer is skipped together with the values
  // nested in it.
  auto only_token = codec::from_buffered<FleetHandOver>(*v);
  ASSERT_TRUE(only_token);
  EXPECT_EQ(*only_token, (FleetHandOver{"t", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(read_error<FleetHandOver>(R"({"organization":"O"})"), "missing field `token`");
  // The debug form puts "(hidden)" in place of the token, which the two JSON writers above carry
  // in full. The raw string needs its own delimiter x, because the text contains a closing bracket
  // followed by a quote, which would end a plain one.
  EXPECT_EQ(codec::debug_text(h),
            R"x(FleetHandOver { token: "(hidden)", organization: None, device_id: Some("d1"), )x"
            R"x(enrolled_at: None, last_report: None })x");
  // A known key given twice is refused; neither value silently wins.
  EXPECT_EQ(read_error<FleetHandOver>(R"({"token":"a","token":"b"})"), "duplicate field `token`");
  EXPECT_EQ(read_error<FleetHandOver>("[]"),
            "invalid length 0, expected struct FleetHandOver with 5 elements");
}

// The answer is one of five words. It can be read from a string or from an object whose single key
// is the word and whose value is null.
TEST(TakenOverWord, ValueReader) {
  // Words are matched by exact case, so Left is unknown. Two keys are refused even though each is
  // a known word, since the object would then name two answers.
  const std::pair<const char*, const char*> cases[] = {
      {R"("left")", "(read)"},
      {R"({"not_kept":null})", "(read)"},
      {R"("Left")",
       "unknown variant `Left`, expected one of `held`, `same_company`, `other_company`, `left`, `not_kept`"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {R"({"held":null,"left":null})", "invalid value: map, expected map with a single key"},
  };
  for (const auto& [text, want] : cases) {
    auto v = json::parse(text);
    ASSERT_TRUE(v);
    auto r = codec::from_value<TakenOver>(*v);
    EXPECT_EQ(r ? "(read)" : r.error().message, want) << text;
  }
  EXPECT_EQ(codec::from_value<TakenOver>(json::Value("same_company")).value(), TakenOver::SameCompany);
  EXPECT_EQ(json::to_text(codec::to_value(TakenOver::OtherCompany)), R"("other_company")");
}

TEST(FleetSmallRecords, InvitationAndLock) {
  // Three flags in a row with different values: own true, prompt false, declined true.
  EXPECT_EQ(codec::to_text(Invitation{"Example", true, false, true}),
            R"({"organization":"Example","own":true,"prompt":false,"declined":true})");
  // No invitation is the JSON literal null.
  EXPECT_EQ(codec::to_text(std::optional<Invitation>()), "null");

  using protection_service::uninstall_lock::Lock;
  // Filler of 32 and 64 characters. The reader does not check these lengths: the one-letter values
  // below are accepted as well.
  const Lock lock{std::string(32, 'a'), std::string(64, 'b'), "me@example.com", false};
  EXPECT_EQ(codec::to_text(lock), R"({"salt":")" + std::string(32, 'a') + R"(","hash":")" +
                                      std::string(64, 'b') +
                                      R"(","account":"me@example.com","managed":false})");
  // managed may be missing and then reads as false, but when present it has to be a real boolean;
  // 1 is not taken for true.
  auto person = codec::from_text<Lock>(R"({"salt":"s","hash":"h","account":"a"})");
  ASSERT_TRUE(person);
  EXPECT_FALSE(person->managed);
  EXPECT_EQ(read_error<Lock>(R"({"salt":"s","hash":"h"})"), "missing field `account`");
  EXPECT_EQ(read_error<Lock>(R"({"salt":"s","hash":"h","account":"a","managed":1})"),
            "invalid type: integer `1`, expected a boolean");
  // The lock must also survive the buffered reader, here fed with the value that the other writer
  // made.
  auto buffered = codec::from_buffered<Lock>(codec::to_value(lock));
  ASSERT_TRUE(buffered);
  EXPECT_EQ(*buffered, lock);
}

TEST(FleetReportSections, OptionalMembersAndScore) {
  // The four unset members of this section leave no key at all, unlike the status records, where
  // an unset member is written as null.
  EXPECT_EQ(codec::to_text(ReportNetworkCutoff{true, false}), R"({"available":true,"on":false})");
  // Three optionals are skipped to reach the release note, so released follows on directly. Its
  // time is written in whole seconds with a Z.
  ReportNetworkCutoff released{
      true,         false,
      std::nullopt, std::nullopt,
      std::nullopt, CutoffRelease{"act-1", "console", DateTime::from_civil(2025, 3, 1, 8, 15, 0)}};
  EXPECT_EQ(
      codec::to_text(released),
      R"({"available":true,"on":false,"released":{"action":"act-1","how":"console","at":"2025-03-01T08:15:00Z"}})");
  EXPECT_EQ(codec::to_text(ReportWebProtection{"on", true, false}),
            R"({"mode":"on","pointed":true,"company":false})");
  // In a threat the unset severity and detected_at are written as null, so the two styles live
  // side by side within one report.
  EXPECT_EQ(
      codec::to_text(
          ReportThreat{"f0", "EICAR", "C:\\t.com", std::nullopt, "reported", "file", std::nullopt}),
      R"({"ref":"f0","name":"EICAR","path":"C:\\t.com","severity":null,"action":"reported","kind":"file",)"
      R"("detected_at":null})");
  // Both styles in one record: the unset name is null, while the unset fourth member leaves no
  // key.
  EXPECT_EQ(codec::to_text(ReportOs{std::nullopt, "build 22631", "x86_64", std::nullopt}),
            R"({"name":null,"version":"build 22631","arch":"x86_64"})");
  EXPECT_EQ(codec::to_text(ReportUpdates{}), R"({"pending":null,"last_check":null})");

  // The score is the share of active modules in percent, with unavailable ones not counted. For
  // active, unavailable and off that is 1 of 2, so 50; for active, off and off it is 1 of 3, so
  // 33. With nothing left to count the score is 0, which also avoids a division by zero.
  const std::pair<std::vector<std::string>, std::uint32_t> scores[] = {{{"active", "unavailable", "off"}, 50},
                                                                       {{"unavailable"}, 0},
                                                                       {{}, 0},
                                                                       {{"active", "active"}, 100},
                                                                       {{"active", "off", "off"}, 33}};
  for (const auto& [states, want] : scores) {
    std::vector<ReportModule> modules;
    // The modules share one id and one name, so the state alone decides the score.
    for (const auto& s : states) modules.push_back({"m", "M", s});
    EXPECT_EQ(protection_score(modules), want);
  }
  // 2 has a word, while 3 has none and gives an empty optional rather than a made-up word.
  EXPECT_EQ(api::smart_app_control_word(2), "evaluation");
  EXPECT_EQ(api::smart_app_control_word(3), std::nullopt);
  EXPECT_EQ(codec::to_text(std::vector<Sharing>{Sharing::NotTold, Sharing::CompanyOff}),
            R"(["not_told","company_off"])");
}

TEST(FleetReportRecord, TopLevelText) {
  // Starts from the defaults and fills in only a few members, so the text below also pins the
  // defaults: status unknown, score 0, and not_told for usage and location.
  FleetReport report;
  report.hostname = "DESK-1";
  report.os = {"Windows 11 Pro", "build 22631", "x86_64", std::nullopt};
  // The empty third value is written as an empty string, not as null.
  report.app = {"0.1.0", "direct", ""};
  report.protection.app_open = true;
  report.stats = {1, 2, 3, 4};
  // The whole text is compared, so a section that was never set must leave no trace. checks_score
  // and last_scan_at are different: they stay in as null.
  EXPECT_EQ(
      codec::to_text(report),
      R"({"hostname":"DESK-1","os":{"name":"Windows 11 Pro","version":"build 22631","arch":"x86_64"},)"
      R"("app":{"version":"0.1.0","install_source":"direct","definitions":""},)"
      R"("protection":{"status":"unknown","score":0,"realtime":false,"modules":[],"alerts_to_review":0,)"
      R"("to_check":0,"app_open":true},"checks":[],"checks_score":null,)"
      R"("updates":{"pending":null,"last_check":null},)"
      R"("stats":{"threats_blocked":1,"malware_detected":2,"scans_completed":3,"files_monitored":4},)"
      R"("last_scan_at":null,"quarantine_count":0,"threats":[],"programs_shared":false,)"
      R"("watching_shared":false,"usage_state":"not_told","location_state":"not_told"})");

  // Present sections, even empty ones, are written; absent ones are not.
  report.programs.emplace();
  // An empty list in a set optional is not the same as an unset one: it is written as [], so the
  // reader can tell "none" from "not reported".
  report.action_results = std::vector<ActionResult>{};
  report.health.emplace();
  report.quick_fixes = std::vector<QuickFixRun>{};
  report.reviewed_alerts = std::vector<std::string>{"t1"};
  // Set before location but written after it: the place in the text comes from the record, not
  // from the order of these lines.
  report.network_cutoff = ReportNetworkCutoff{true, false};
  // Only action and error are set. The five unset members between them leave no key.
  report.location =
      locate::Location{"act", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "no_fix"};
  report.usage_state = Sharing::Shared;
  const std::string text = codec::to_text(report);
  // programs comes directly after programs_shared, in its fixed place rather than at the end. The
  // flag remains false although the list is now present: the writer does not work it out from the
  // section.
  EXPECT_NE(text.find(R"("programs_shared":false,"programs":[],"action_results":[],"health":{"version":2,)"),
            std::string::npos)
      << text;
  // The piece begins with the end of health and runs to the final brace, which pins the order of
  // the later sections and shows that network_cutoff comes last.
  EXPECT_NE(text.find(R"(}},"quick_fixes":[],"reviewed_alerts":["t1"],"watching_shared":false,)"
                      R"("usage_state":"shared","location_state":"not_told",)"
                      R"("location":{"action":"act","error":"no_fix"},)"
                      R"("network_cutoff":{"available":true,"on":false}})"),
            std::string::npos)
      << text;
}

TEST(FleetSmallRecords, LockStatusReading) {
  using protection_service::uninstall_lock::LockStatus;
  const std::string salt(32, 'a');
  EXPECT_EQ(codec::to_text(LockStatus{}), R"({"on":false,"salt":null,"managed":false})");
  // Each text is paired with the status it should give, or with nullopt where reading must fail.
  // An object needs only on, while an array needs on and salt, so [true] fails although
  // {"on":false} reads. managed may be missing in both forms, but not null.
  const std::pair<const char*, std::optional<LockStatus>> cases[] = {
      {R"({"on":true,"salt":"s","managed":true})", LockStatus{true, "s", true}},
      {R"({"managed":true,"salt":"s","on":true,"more":[1,{}]})", LockStatus{true, "s", true}},
      {R"({"on":false})", LockStatus{}},
      {R"({"on":false,"salt":null})", LockStatus{}},
      {R"([true,"s",true])", LockStatus{true, "s", true}},
      {R"([true,"s"])", LockStatus{true, "s", false}},
      {R"([false,null])", LockStatus{}},
      {R"({"on":true,"salt":"s","managed":null})", std::nullopt},
      {R"({"salt":"s"})", std::nullopt},
      {R"({"on":true,"salt":1})", std::nullopt},
      {R"({"on":"yes"})", std::nullopt},
      {R"([true])", std::nullopt},
      {R"([true,"s",true,1])", std::nullopt},
      {"null", std::nullopt},
      {R"("on")", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto value = json::parse(text);
    ASSERT_TRUE(value) << text;
    auto read = codec::from_value<LockStatus>(*value);
    // EXPECT_EQ does not stop the test on a mismatch, so the values are compared only when both
    // sides hold one. Otherwise a failed case would read from an empty optional.
    EXPECT_EQ(read.has_value(), want.has_value()) << text;
    if (read && want) {
      EXPECT_EQ(*read, *want) << text;
    }
  }
  EXPECT_EQ(read_error<LockStatus>(R"({"salt":"s"})"), "missing field `on`");
  // The message gives the full three elements, although two are already accepted.
  EXPECT_EQ(read_error<LockStatus>(R"([true])"), "invalid length 1, expected struct LockStatus with 3 elements");
}

}  // namespace
}  // namespace app_lib::fleet
