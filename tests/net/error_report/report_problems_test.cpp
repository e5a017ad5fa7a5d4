// The front end's problems through `report_problems`: which entries become
// problems, with what level, count and context, and the argument errors.
#include "app/commands/problems.h"

#include <gtest/gtest.h>

#include "net/error_report/store.h"

namespace app_lib::commands::problems {
namespace {

using error_report::ProblemLevel;

class ReportProblemsTest : public ::testing::Test {
 protected:
  void SetUp() override { error_report::reset_store(); }
  void TearDown() override { error_report::reset_store(); }
};

ipc::Answer call(json::Value args) {
  ipc::Invoke invoke;
  invoke.command = "report_problems";
  invoke.body = std::move(args);
  return report_problems(invoke);
}

WindowProblem entry(std::string kind, std::string message) {
  WindowProblem e;
  e.kind = std::move(kind);
  e.message = std::move(message);
  return e;
}

TEST(WindowProblems, WhichEntriesBecomeProblems) {
  for (const char* kind : {"screen", "script", "promise", "scan_answer_back", "scan_not_answering"}) {
    EXPECT_TRUE(from_window_problem(entry(kind, "x"))) << kind;
  }
  EXPECT_FALSE(from_window_problem(entry("unhandled", "x")));
  EXPECT_FALSE(from_window_problem(entry("Script", "x")));
  EXPECT_FALSE(from_window_problem(entry("script", " \n\t\u3000")));

  struct Case {
    std::optional<std::string> level;
    std::optional<std::uint32_t> count;
    ProblemLevel want_level;
    std::uint32_t want_count;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, ProblemLevel::Error, 1},
      {"warning", 0, ProblemLevel::Warning, 1},
      {"Warning", 3, ProblemLevel::Error, 3},
      {"error", 50000, ProblemLevel::Error, 10000},
      {"info", 10000, ProblemLevel::Error, 10000},
  };
  for (const auto& c : cases) {
    auto e = entry("script", "x");
    e.level = c.level;
    e.count = c.count;
    auto p = from_window_problem(e);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->level, c.want_level) << c.level.value_or("(none)");
    EXPECT_EQ(p->count, c.want_count);
  }
}

TEST(WindowProblems, TextsAndContext) {
  auto e = entry("script", "TypeError at https://app.local/page?token=abc");
  e.detail = "   ";
  e.screen = "settings";
  e.context = std::map<std::string, json::Value>{{"line", 12},
                                                 {"Upper", "dropped"},
                                                 {"list", json::Value::array({1})},
                                                 {"note", "mail ann@example.com " + std::string(300, 'x')},
                                                 {"ok", true}};
  auto p = from_window_problem(e);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, "script");
  EXPECT_EQ(p->message, "TypeError at https://app.local/page");
  EXPECT_FALSE(p->detail);
  EXPECT_EQ(p->screen, "settings");
  EXPECT_EQ(p->context.size(), 3u);
  EXPECT_EQ(p->context.at("line"), 12);
  EXPECT_EQ(p->context.at("ok"), true);
  const auto note = p->context.at("note").get<std::string>();
  EXPECT_TRUE(note.starts_with("mail [email] xxx"));
  EXPECT_EQ(note.size(), 200u);
}

TEST(WindowProblems, ContextEntriesNamedAsSecretsKeepNoValue) {
  auto e = entry("script", "sign-in failed");
  e.context = std::map<std::string, json::Value>{{"password", "hunter2"},
                                                 {"pin_code", 1234},
                                                 {"api_key", json::Value()},
                                                 {"session_token", "eyJhbGci"},
                                                 {"cookie", "a=b"},
                                                 {"tries", 3},
                                                 {"passed", true}};
  auto p = from_window_problem(e);
  ASSERT_TRUE(p);
  for (const char* key : {"password", "pin_code", "api_key", "session_token", "cookie"})
    EXPECT_EQ(p->context.at(key), "[removed]") << key;
  EXPECT_EQ(p->context.at("tries"), 3);
  EXPECT_EQ(p->context.at("passed"), true);
}

TEST_F(ReportProblemsTest, RecordsAtMostTwentyEntries) {
  json::Value list = json::Value::array();
  for (int i = 0; i < 25; ++i) {
    list.push_back({{"kind", "promise"}, {"message", std::string("rejected in step ") + char('a' + i)}});
  }
  list[1]["kind"] = "unhandled";
  auto answer = call({{"problems", list}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  const auto q = error_report::stored_problems();
  EXPECT_EQ(q.problems.size(), 19u);  // the first 20, one refused
  EXPECT_EQ(q.problems.back().message, "rejected in step t");
}

TEST_F(ReportProblemsTest, AnArgumentThatDoesNotReadRecordsNothing) {
  const json::Value bad[] = {
      {{"problems", "x"}},
      json::Value::object(),
      {{"problems", json::Value::array({{{"kind", "script"}, {"message", "ok"}}, {{"kind", "script"}}})}},
      {{"problems", json::Value::array({{{"kind", "script"}, {"message", "m"}, {"count", -1}}})}},
  };
  for (const auto& args : bad) {
    auto answer = call(args);
    ASSERT_FALSE(answer) << args.dump();
    EXPECT_TRUE(answer.error().starts_with("invalid args `problems` for command `report_problems`: "))
        << answer.error();
  }
  EXPECT_TRUE(error_report::stored_problems().problems.empty());
}

}  // namespace
}  // namespace app_lib::commands::problems
