/*
 * Pins the JSON exchanged with the cloud service: request bodies, breach replies, advisory lists
 * and threat lookups, plus the reading of the Smart App Control state from a registry kept in a
 * temporary folder. Exact texts are compared on writing, and exact error texts, with line and
 * column, on refusal. Breach replies tolerate missing fields and advisory kinds tolerate
 * unfamiliar words, but a value of the wrong kind still fails the read.
 */
#include "base/records/cloud.h"

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "base/records/read_errors.h"
#include "engine/fleet/device_facts.h"

namespace app_lib::records_test {
namespace {

TEST(CloudRecords, RequestBodies) {
  EXPECT_EQ(codec::to_text(api::LoginRequest{"me@example.test", "p\"w", "DESK-1"}),
            R"({"email":"me@example.test","password":"p\"w","device_name":"DESK-1"})");
  EXPECT_EQ(codec::to_text(api::HashLookupRequest{}), R"({"hashes":[]})");
  // The two absent system fields are written as null, while an absent smart_app_control is left
  // out altogether. The next case shows it appearing once it has a value.
  EXPECT_EQ(codec::to_text(api::CheckIn{"DESK-1", std::nullopt, std::nullopt, "0.1.0", std::nullopt}),
            R"({"device_name":"DESK-1","os_name":null,"os_version":null,"app_version":"0.1.0"})");
  EXPECT_EQ(codec::to_text(api::CheckIn{"D", "Windows", "10.0.26100", "0.1.0", "evaluation"}),
            R"({"device_name":"D","os_name":"Windows","os_version":"10.0.26100","app_version":"0.1.0",)"
            R"("smart_app_control":"evaluation"})");
}

TEST(CloudRecords, AnswersPassedOn) {
  // Nothing newer on offer is the reply null.
  EXPECT_EQ(codec::to_text(std::optional<api::ModelUpdate>()), "null");
  EXPECT_EQ(codec::to_text(std::vector<api::ThreatLookupResult>{{"ab", false, {}, {}, {}}}),
            R"([{"hash":"ab","known":false,"threat_name":null,"severity":null,"family":null}])");
}

TEST(CloudRecords, SmartAppControlFromTheRegistry) {
  namespace fs = std::filesystem;
  std::random_device rd;
  // Random digits in the name keep test runs that share the temporary folder out of each other's
  // way.
  const fs::path root =
      fs::temp_directory_path() / ("corvantis-cloud-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(root);
  const platform::registry::Registry registry({root, "1000", true});
  // Nothing exists yet, so there is no state to report. The same answer is wanted below when the
  // key exists but the value does not.
  EXPECT_EQ(fleet::read_smart_app_control(registry), std::nullopt);
  auto key = registry.create_key(platform::registry::Hive::LocalMachine,
                                 "SYSTEM\\CurrentControlSet\\Control\\CI\\Policy");
  ASSERT_TRUE(key);
  EXPECT_EQ(fleet::read_smart_app_control(registry), std::nullopt);
  // 0, 1 and 2 have words; 3 stands for a number without one and must give no state, not a guess.
  // Each round overwrites the same value, so the state is read afresh on each call.
  const std::pair<std::uint32_t, std::optional<std::string>> states[] = {
      {0, "off"}, {1, "on"}, {2, "evaluation"}, {3, std::nullopt}};
  for (const auto& [state, word] : states) {
    ASSERT_TRUE(key->set_dword("VerifiedAndReputablePolicyState", state));
    EXPECT_EQ(fleet::read_smart_app_control(registry), word) << state;
  }
  // The right name with the wrong type: the text "1" must not pass for the number 1, which would
  // read as "on".
  ASSERT_TRUE(key->set_string("VerifiedAndReputablePolicyState", "1"));
  EXPECT_EQ(fleet::read_smart_app_control(registry), std::nullopt);
  std::error_code ec;
  // With an error code passed in, a failed removal is reported there instead of thrown, so
  // leftovers do not fail the test.
  fs::remove_all(root, ec);
}

TEST(CloudRecords, BreachStatus) {
  // The state alone is enough; the other six fields take their defaults.
  const auto only_state = must_read<breach_watch::BreachStatus>(R"({"state":"watching"})");
  EXPECT_EQ(only_state, (breach_watch::BreachStatus{"watching", {}, {}, {}, false, {}, {}}));
  EXPECT_EQ(text_error<breach_watch::BreachStatus>(R"({"email":"a"})"),
            "missing field `state` at line 1 column 13");
  // Column 20 is the end of the second "state" key, so a repeat is refused before its value is
  // read.
  EXPECT_EQ(text_error<breach_watch::BreachStatus>(R"({"state":"a","state":"b"})"),
            "duplicate field `state` at line 1 column 20");
  // Besides missing fields this text has "new", which is no field of a breach. It is skipped, so
  // the record still equals itself after being written and read again below.
  const auto full = must_read<breach_watch::BreachStatus>(
      R"({"state":"found","breaches":[{"id":"b1","exposed":["email"],"records":12,"new":true}],)"
      R"("source":{"name":"Feed","url":"https://feed.example"},"can_check_now":true})");
  ASSERT_EQ(full.breaches.size(), 1u);
  EXPECT_EQ(full.breaches[0].records, 12u);
  EXPECT_FALSE(full.breaches[0].verified);
  EXPECT_EQ(codec::to_text(breach_watch::Breach{"b2"}),
            R"({"id":"b2","date":null,"domain":null,"exposed":[],"records":null,"description":null,)"
            R"("password_risk":null,"verified":false,"found_at":null})");
  EXPECT_EQ(must_read<breach_watch::BreachStatus>(codec::to_text(full)), full);
  // Leniency stops at the source: once one is given it needs its url. Column 34 is the closing
  // brace of the source object, not the end of the text.
  EXPECT_EQ(text_error<breach_watch::BreachStatus>(R"({"state":"s","source":{"name":"n"}})"),
            "missing field `url` at line 1 column 34");
}

// The breach records are lenient: every field but the first takes its
// default when missing or null, in the object and the short array form alike,
// while a wrong kind anywhere refuses the whole reply.
TEST(CloudRecords, BreachRepliesAreLenientButWhole) {
  const auto only_state = breach_watch::BreachStatus{"checked", {}, {}, {}, false, {}, {}};
  // In the array form a missing tail counts as missing fields, so one element will do.
  EXPECT_EQ(must_read<breach_watch::BreachStatus>(R"(["checked"])"), only_state);
  EXPECT_EQ(must_read<breach_watch::BreachStatus>(R"({"state":"checked","source":null,"email":null})"),
            only_state);
  EXPECT_EQ(must_read<breach_watch::Breach>(R"(["b1"])"), breach_watch::Breach{"b1"});
  EXPECT_EQ(must_read<breach_watch::Breach>(R"({"id":"b1","date":null,"records":null})"),
            breach_watch::Breach{"b1"});
  // A reply has no required field, so both the empty object and the empty array read as a default
  // reply.
  EXPECT_EQ(must_read<breach_watch::Reply>("{}"), breach_watch::Reply{});
  EXPECT_EQ(must_read<breach_watch::Reply>("[]"), breach_watch::Reply{});
  EXPECT_EQ(must_read<breach_watch::Reply>(R"({"data":null,"message":"later"})"),
            (breach_watch::Reply{"later", std::nullopt}));
  // The message comes first and the data second in the array form, whatever order an object's keys
  // take.
  EXPECT_EQ(must_read<breach_watch::Reply>(R"(["hi",{"state":"checked"}])"),
            (breach_watch::Reply{"hi", only_state}));
  EXPECT_EQ(codec::to_text(only_state),
            R"({"state":"checked","email":null,"checked_at":null,"next_check_at":null,"can_check_now":false,)"
            R"("breaches":[],"source":null})");

  // Null passes for an optional field such as email, but not for can_check_now or exposed, which
  // are a plain boolean and a list. One bad breach inside the list refuses the whole status, and
  // an empty array fails because the state has no default.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"[]", "invalid length 0, expected struct BreachStatus with 7 elements at line 1 column 2"},
      {R"({"state":"s","can_check_now":null})", "invalid type: null, expected a boolean at line 1 column 33"},
      {R"({"state":"s","breaches":[{"exposed":null,"id":"x"}]})",
       "invalid type: null, expected a sequence at line 1 column 40"},
      {R"({"state":"s","breaches":[{"id":"x","records":-1}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 47"},
      {R"({"state":"s","breaches":[{"id":"x","verified":true,"verified":false}]})",
       "duplicate field `verified` at line 1 column 61"},
  };
  for (auto [text, error] : refused) EXPECT_EQ(text_error<breach_watch::BreachStatus>(text), error) << text;
  // Places are counted in the whole text even for a fault three levels down: column 45 is the
  // brace that closes the breach without an id.
  EXPECT_EQ(text_error<breach_watch::Reply>(R"({"data":{"state":"s","breaches":[{"date":"d"}]}})"),
            "missing field `id` at line 1 column 45");
}

TEST(CloudRecords, AdvisoryList) {
  // The unset below, url and etag must show up as null in the text, not disappear.
  const software::AdvisoryList list{
      "7",
      {{42, software::AdvisoryKind::EndOfLife, "Vendor.App", "1.", std::nullopt, {"CVE-1"}, true, "Old", {}}},
      {}};
  const std::string text = codec::to_text(list);
  EXPECT_EQ(
      text,
      R"({"version":"7","advisories":[{"id":42,"kind":"end_of_life","package":"Vendor.App","line":"1.",)"
      R"("below":null,"cves":["CVE-1"],"exploited":true,"title":"Old","url":null}],"etag":null})");
  EXPECT_EQ(must_read<software::AdvisoryList>(text), list);
  // An unfamiliar word becomes Unknown instead of an error, so one new kind does not cost the
  // whole list. Words match by exact case, so "Security" is unfamiliar too.
  EXPECT_EQ(must_read<software::AdvisoryKind>(R"("browser_extension")"), software::AdvisoryKind::Unknown);
  EXPECT_EQ(must_read_value<software::AdvisoryKind>(R"("Security")"), software::AdvisoryKind::Unknown);
  EXPECT_EQ(must_read_value<software::AdvisoryKind>(R"("security")"), software::AdvisoryKind::Security);
  // Unlike the breach records, a list without advisories is refused and not taken for an empty
  // one.
  EXPECT_EQ(text_error<software::AdvisoryList>(R"({"version":"7"})"),
            "missing field `advisories` at line 1 column 15");
}

TEST(CloudRecords, ReadBackFromObjectAndArray) {
  expect_reads_back(api::ThreatLookupResult{"ab", true, "Trojan.X", "high", "X"},
                    R"(["ab",true,"Trojan.X","high","X"])");
  const breach_watch::Breach breach{"b1",    "2024-05-01", "shop.example", {"email", "password"}, 12,
                                    "Leak.", "high",       true,           "2026-03-02T08:00:00Z"};
  // Kept as a string because the same breach is checked alone and then set inside the status
  // array. There the source is also a bare array, so short forms nest.
  const std::string breach_array =
      R"(["b1","2024-05-01","shop.example",["email","password"],12,"Leak.","high",true,"2026-03-02T08:00:00Z"])";
  expect_reads_back(breach, breach_array);
  expect_reads_back(breach_watch::BreachStatus{"found",
                                               "me@example.com",
                                               "2026-03-02T08:00:00Z",
                                               std::nullopt,
                                               true,
                                               {breach},
                                               breach_watch::BreachSource{"Feed", "https://f"}},
                    R"(["found","me@example.com","2026-03-02T08:00:00Z",null,true,[)" + breach_array +
                        R"(],["Feed","https://f"]])");
}

}  // namespace
}  // namespace app_lib::records_test
