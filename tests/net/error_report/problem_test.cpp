// Building problems: the cleaned kind, the scrubbed and cut texts, and the
// context key rule of every adder.
#include "net/error_report/problem.h"

#include <gtest/gtest.h>

#include <regex>

namespace app_lib::error_report {
namespace {

Problem blank() {
  return Problem::create(ProblemLevel::Error, "log", "m");
}

TEST(ProblemBuild, CreateCleansScrubsAndStamps) {
  const auto p = Problem::create(ProblemLevel::Warning, "service slow!", "login as ann@example.com failed");
  EXPECT_EQ(p.level, ProblemLevel::Warning);
  EXPECT_EQ(p.kind, "serviceslow");
  EXPECT_EQ(p.message, "login as [email] failed");
  EXPECT_EQ(p.count, 1u);
  EXPECT_EQ(p.written_by, "0.4.18");
  EXPECT_TRUE(std::regex_match(p.last_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << p.last_at;
  EXPECT_FALSE(p.detail || p.screen || p.reference);
  EXPECT_TRUE(p.context.empty());
  EXPECT_EQ(codec::to_text(p).find(R"({"level":"warning","kind":"serviceslow","message":)"), 0u);

  EXPECT_EQ(Problem::create(ProblemLevel::Error, "Mixed_Case_9", "m").kind, "Mixed_Case_9");
  EXPECT_EQ(Problem::create(ProblemLevel::Error, std::string(50, 'k'), "m").kind, std::string(40, 'k'));
}

TEST(ProblemBuild, TextsAreCutInCharactersAfterScrubbing) {
  const std::string long_text(2500, 'a');
  EXPECT_EQ(Problem::create(ProblemLevel::Error, "log", long_text).message, std::string(2000, 'a'));
  // Characters, not bytes: 2000 two-byte letters stay whole.
  std::string accents;
  for (int i = 0; i < 2100; ++i) accents += "\u00e9";
  EXPECT_EQ(Problem::create(ProblemLevel::Error, "log", accents).message.size(), 4000u);

  EXPECT_EQ(blank().with_detail(std::string(9000, 'd')).detail, std::string(8000, 'd'));
  EXPECT_FALSE(blank().with_detail(" \n\t\u00a0\r\n").detail);
  auto replaced = blank().with_detail("first").with_detail("password=x");
  EXPECT_EQ(replaced.detail, "password=[removed]");
  EXPECT_EQ(blank().with_screen(std::string(300, 's')).screen, std::string(200, 's'));
  EXPECT_EQ(blank().with_text("path", "C:\\Users\\u1\\a.txt").context.at("path"),
            "C:\\Users\\\u2026\\\u2026(.txt)");
  EXPECT_EQ(blank().with_text("long", std::string(500, 'x')).context.at("long"), std::string(200, 'x'));
}

TEST(ProblemBuild, ContextKeysAndValues) {
  const std::string refused_keys[] = {"Upper", "with blank", std::string(41, 'k'), "", "dash-ed"};
  for (const auto& key : refused_keys) {
    EXPECT_TRUE(blank().with_text(key, "v").context.empty()) << key;
    EXPECT_TRUE(blank().with_flag(key, true).context.empty()) << key;
  }
  EXPECT_EQ(blank().with_text(std::string(40, 'k'), "v").context.size(), 1u);

  auto p = blank()
               .with_value("n", json::Value(7))
               .with_value("f", json::Value(1.5))
               .with_value("none", json::Value())
               .with_value("list", json::Value::array({1, 2}))
               .with_value("obj", json::Value::object())
               .with_flag("by_itself", true)
               .with_number("looks", 3)
               .with_json("to", std::string_view("0.4.19"))
               .with_json("big", std::uint64_t{1} << 40)
               .with_seconds(12);
  EXPECT_EQ(p.context, (std::map<std::string, json::Value>{{"n", 7},
                                                           {"f", 1.5},
                                                           {"none", nullptr},
                                                           {"by_itself", true},
                                                           {"looks", 3},
                                                           {"to", "0.4.19"},
                                                           {"big", std::uint64_t{1} << 40},
                                                           {"seconds", 12}}));
}

TEST(ProblemBuild, TwentyContextEntriesAtMost) {
  Problem p = blank();
  for (int i = 0; i < 20; ++i) p = std::move(p).with_number("k" + std::to_string(i), 1);
  ASSERT_EQ(p.context.size(), 20u);
  EXPECT_EQ(p.with_number("k20", 2).context.size(), 20u);
  EXPECT_EQ(p.with_number("k0", 2).context.at("k0"), 1);  // replacing one of 20 is refused too
  EXPECT_FALSE(p.with_seconds(3).context.contains("seconds"));
}

}  // namespace
}  // namespace app_lib::error_report
