// Small result records, and the written forms of the threat-log entry that
// they and the finding lists build on.
#include <gtest/gtest.h>

#include "base/records/debug_text.h"
#include "base/records/findings.h"
#include "base/records/read_errors.h"
#include "base/records/results.h"

namespace app_lib::quarantine {
namespace {

// A default-built record still writes its keys, with the list as [] and the counts as 0, so a
// reader of the text never has to allow for a missing key here. Keys come out in the order the
// fields are declared, and the comparison is on the exact text.
TEST(SmallResults, WrittenText) {
  EXPECT_EQ(
      codec::to_text(vulnerability::SecurityChecks{}),
      R"({"checks":[],"score":0,"total_checks":0,"passed":0,"warnings":0,"critical":0,"not_checked":0})");
  // The braces fill the fields by position: after the list come score 80, total_checks 1, passed
  // 0, warnings 1, critical 0 and not_checked 0. The counts share a number type in the text, so a
  // field moved in the struct would show up here as a value under the wrong key.
  const vulnerability::SecurityChecks checks{
      {{"fw", "network", "Firewall", "d", vulnerability::CheckStatus::Warning, "high", std::nullopt}},
      80,
      1,
      0,
      1,
      0,
      0};
  // The status is written by its name, and the empty recommendation as null with its key kept.
  EXPECT_EQ(
      codec::to_text(checks),
      R"({"checks":[{"id":"fw","category":"network","name":"Firewall","description":"d","status":"Warning",)"
      R"("severity":"high","recommendation":null}],"score":80,"total_checks":1,"passed":0,"warnings":1,)"
      R"("critical":0,"not_checked":0})");
  EXPECT_EQ(codec::to_text(firewall::FirewallStatus{false, false, true}),
            R"({"domain_enabled":false,"private_enabled":false,"public_enabled":true})");
  // The second pair of braces is an empty cleared list, which has to appear as [] and not be
  // dropped.
  const FolderExcluded excluded{{"e1", "folder", "C:\\Games\\", std::nullopt, "2025-03-01T08:15:00+00:00"},
                                {}};
  EXPECT_EQ(codec::to_text(excluded),
            R"({"exclusion":{"id":"e1","kind":"folder","path":"C:\\Games\\","sha256":null,)"
            R"("added_at":"2025-03-01T08:15:00+00:00"},"cleared":[]})");
  EXPECT_EQ(json::to_text(codec::to_value(web_protection::Listing{"malware", "feed"})),
            R"({"category":"malware","source":"feed"})");
}

TEST(SmallResults, FolderExcludedReader) {
  // The keys stand in sorted order here, cleared before exclusion, the reverse of the declared
  // order, so the reader has to match by name.
  auto v = json::parse(
      R"({"cleared":["t1"],"exclusion":{"added_at":"a","id":"e","kind":"folder","path":"p","sha256":null}})");
  ASSERT_TRUE(v);
  auto r = codec::from_value<FolderExcluded>(*v);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->cleared, std::vector<std::string>{"t1"});
  EXPECT_EQ(codec::from_value<FolderExcluded>(json::Value(5)).error().message,
            "invalid type: integer `5`, expected struct FolderExcluded");
  // An array is an accepted shape, so an empty one fails on its length and not on its type, unlike
  // the number above.
  EXPECT_EQ(codec::from_value<FolderExcluded>(json::Value::array()).error().message,
            "invalid length 0, expected struct FolderExcluded with 2 elements");
}

TEST(SmallResults, SignValuesAndDebugText) {
  using web_protection::Sign;
  // Each row pairs a sign with its JSON and its debug text. The JSON names the alternative under
  // "kind" in snake case and puts its fields beside that key, while the debug text keeps the
  // type's own name and adds braces when there are fields.
  const std::pair<Sign, std::pair<const char*, const char*>> cases[] = {
      {Sign{web_protection::LookAlikeLetters{}}, {R"({"kind":"look_alike_letters"})", "LookAlikeLetters"}},
      {Sign{web_protection::Misspelled{}}, {R"({"kind":"misspelled"})", "Misspelled"}},
      {Sign{web_protection::RiskyTld{"zip"}},
       {R"({"kind":"risky_tld","tld":"zip"})", R"(RiskyTld { tld: "zip" })"}},
      {Sign{web_protection::ScamWords{{"login", "verify"}}},
       {R"({"kind":"scam_words","words":["login","verify"]})",
        R"(ScamWords { words: ["login", "verify"] })"}},
  };
  for (const auto& [sign, want] : cases) {
    EXPECT_EQ(json::to_text(codec::to_value(sign)), want.first);
    EXPECT_EQ(codec::debug_text(sign), want.second);
  }
}

TEST(SmallResults, ThreatLogEntryForms) {
  const db::ThreatLogEntry entry{"t1",          "EICAR",     "C:\\e.com",
                                 "high",        "TestFile",  "2025-03-01T08:15:00+00:00",
                                 "quarantined", std::nullopt};
  EXPECT_EQ(codec::to_text(entry),
            R"({"id":"t1","name":"EICAR","path":"C:\\e.com","severity":"high","threat_type":"TestFile",)"
            R"("detected_at":"2025-03-01T08:15:00+00:00","action":"quarantined","source":null})");
  // Going through json::Value sorts the keys, so action comes first and threat_type last, while
  // to_text above keeps the declared order. Code that compares stored text has to know which of
  // the two wrote it.
  EXPECT_EQ(json::to_text(codec::to_value(entry)),
            R"({"action":"quarantined","detected_at":"2025-03-01T08:15:00+00:00","id":"t1","name":"EICAR",)"
            R"("path":"C:\\e.com","severity":"high","source":null,"threat_type":"TestFile"})");
}

TEST(SmallResults, ReadBackFromObjectAndArray) {
  using records_test::expect_reads_back;
  // The second argument is the same record as an array, with values in declared order. The nested
  // check is an array too, and its status is still the name and not a number.
  expect_reads_back(
      vulnerability::SecurityChecks{
          {{"fw", "network", "Firewall", "d", vulnerability::CheckStatus::Warning, "high", "Turn it on."}},
          80,
          1,
          0,
          1,
          0,
          0},
      R"([[["fw","network","Firewall","d","Warning","high","Turn it on."]],80,1,0,1,0,0])");
  expect_reads_back(firewall::FirewallStatus{false, true, false}, "[false,true,false]");
  // Position is the sole guide in the array form, so the absent sha256 needs a null to hold its
  // place before added_at.
  expect_reads_back(FolderExcluded{{"e1", "folder", "C:\\Games\\", std::nullopt, "2025-03-01T08:15:00+00:00"},
                                   {"t1", "t2"}},
                    R"([["e1","folder","C:\\Games\\",null,"2025-03-01T08:15:00+00:00"],["t1","t2"]])");
  expect_reads_back(web_protection::Listing{"malware", "feed"}, R"(["malware","feed"])");
  expect_reads_back(
      db::ThreatLogEntry{"t1", "EICAR", "C:\\e.com", "high", "TestFile", "2025-03-01T08:15:00+00:00",
                         "quarantined", "usb"},
      R"(["t1","EICAR","C:\\e.com","high","TestFile","2025-03-01T08:15:00+00:00","quarantined","usb"])");
}

}  // namespace
}  // namespace app_lib::quarantine
