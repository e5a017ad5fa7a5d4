// The console records: action results, web blocks, console change notes and
// installed programs.
#include <gtest/gtest.h>

#include "base/records/console.h"
#include "base/records/lenient_list.h"
#include "base/records/quick_fix.h"

namespace app_lib::fleet {
namespace {

TEST(ConsoleRecords, WrittenForms) {
  EXPECT_EQ(codec::to_text(std::vector<ActionResult>{{"a1", true, "Scan started."}, {"a2", false, "No."}}),
            R"([{"id":"a1","ok":true,"detail":"Scan started."},{"id":"a2","ok":false,"detail":"No."}])");
  EXPECT_EQ(
      codec::to_text(WebBlock{"r", "bad.example", std::nullopt, std::nullopt, "listed", "blocked", "t"}),
      R"({"ref":"r","host":"bad.example","category":null,"brand":null,"reason":"listed",)"
      R"("action":"blocked","at":"t"})");
  EXPECT_EQ(json::to_text(
                codec::to_value(ConsoleChange{"c1", "2025-03-01T08:15:00+00:00", "Web protection is on."})),
            R"({"at":"2025-03-01T08:15:00+00:00","id":"c1","text":"Web protection is on."})");

  ProgramReport bare{"Editor", std::nullopt, std::nullopt, std::nullopt,
                     false,    std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(codec::to_text(bare),
            R"({"name":"Editor","version":null,"publisher":null,"installed_on":null,"unused":false})");
  ProgramReport full{"Editor", "1.2", "Maker", "20240101", true, "1.3", "update_available", "newer"};
  EXPECT_EQ(codec::to_text(full),
            R"({"name":"Editor","version":"1.2","publisher":"Maker","installed_on":"20240101","unused":true,)"
            R"("latest":"1.3","status":"update_available","reason":"newer"})");
  EXPECT_EQ(json::to_text(codec::to_value(bare)),
            R"({"installed_on":null,"name":"Editor","publisher":null,"unused":false,"version":null})");
  // A list is its elements' texts in order, and reads back to the same list.
  const std::vector<ProgramReport> list{full, bare};
  const std::string list_text = codec::to_text(list);
  EXPECT_EQ(list_text, "[" + codec::to_text(full) + "," + codec::to_text(bare) + "]");
  auto back = codec::from_text<std::vector<ProgramReport>>(list_text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, list);
}

TEST(ConsoleRecords, ProgramReportReading) {
  auto r = codec::from_text<ProgramReport>(R"({"unused":true,"Name":"x","name":"Editor","size":{"a":[1]}})");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, (ProgramReport{"Editor", std::nullopt, std::nullopt, std::nullopt, true, std::nullopt,
                               std::nullopt, std::nullopt}));
  auto arr = codec::from_text<ProgramReport>(R"(["Editor",null,"Maker",null,false,"2"])");
  ASSERT_TRUE(arr) << arr.error().display();
  EXPECT_EQ(arr->publisher, "Maker");
  EXPECT_EQ(arr->latest, "2");
  EXPECT_FALSE(arr->reason);
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":"Editor"})", "missing field `unused`"},
      {R"({"unused":false})", "missing field `name`"},
      {R"({"name":"Editor","unused":"no"})", "invalid type: string \"no\", expected a boolean"},
      {R"({"name":"a","unused":true,"unused":true})", "duplicate field `unused`"},
      {R"(["Editor",null,null,null])", "invalid length 4, expected struct ProgramReport with 8 elements"},
      {"null", "invalid type: null, expected struct ProgramReport"},
  };
  for (const auto& [text, want] : cases) {
    auto e = codec::from_text<ProgramReport>(text);
    EXPECT_EQ(e ? "(read)" : e.error().message, want) << text;
  }
  EXPECT_EQ(codec::match_record_key<ProgramReport>("reason"), 7u);
  EXPECT_EQ(codec::match_record_key<ProgramReport>("Reason"), std::nullopt);
}

TEST(ConsoleRecords, KeptListsReadBack) {
  const std::vector<WebBlock> blocks{
      {"r1", "a.example", "malware", std::nullopt, "listed", "blocked", "t1"},
      {"r2", "b.example", std::nullopt, "Bank", "look_alike", "blocked", "t2"}};
  auto back = codec::from_text<std::vector<WebBlock>>(codec::to_text(blocks));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, blocks);
  auto changes =
      codec::from_text<std::vector<ConsoleChange>>(R"([{"id":"c","at":"t","text":"x"},["d","u","y"]])");
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->back().text, "y");
  EXPECT_EQ(codec::from_text<ActionResult>(R"({"id":"a","ok":true})").error().message,
            "missing field `detail`");
}

// The kept lists are read element by element, so that one entry a newer
// release wrote does not cost the others.
TEST(ConsoleRecords, KeptListsKeepTheEntriesThatRead) {
  const std::string text =
      R"([{"id":"a1","ok":true,"detail":"d"},{"id":"a2","ok":"maybe","detail":"d"},["a3",false,"e"]])";
  auto results = codec::read_lenient_list<ActionResult>(text);
  ASSERT_TRUE(results) << results.error().display();
  ASSERT_EQ(results->items.size(), 2u);
  EXPECT_EQ(results->items.back().id, "a3");
  ASSERT_EQ(results->bad.size(), 1u);
  EXPECT_EQ(results->bad.front().index, 1u);
  EXPECT_EQ(results->bad.front().text, R"({"id":"a2","ok":"maybe","detail":"d"})");

  auto runs = codec::read_lenient_list<QuickFixRun>(
      R"([{"id":"i"},{"id":"i","fix":"f","name":"n","at":"a","status":"s","done":true,"message":"m"}])");
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->items.size(), 1u);
  EXPECT_EQ(runs->bad.front().error, "missing field `fix` at line 1 column 11");
}

}  // namespace
}  // namespace app_lib::fleet
