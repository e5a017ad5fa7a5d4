#include "app/commands/schedule.h"

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/commands/data_link.h"
#include "engine/scheduler/scheduler.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"

namespace app_lib::commands::schedule {
namespace {

using db::testing::open_or_fail;
using db::testing::TempFolder;
using testing::DataLink;
using testing::QuietShell;

class ScheduleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<QuietShell>());
    database_ = open_or_fail(temp_.path());
    ASSERT_TRUE(database_);
    // The Invoke hands a command nothing but its name, its arguments and the App, so the database
    // and the link have to be managed before the first call.
    app_->manage(database_);
    // The type is named so that the link is managed as a ProtectionLink and not as the DataLink
    // the member is declared with. The fixture keeps its own pointer and so steers the object the
    // commands talk to.
    app_->manage<settings::ProtectionLink>(link_);
  }
  // Calls the command's function directly. The name does not choose the function; it is the one
  // quoted in argument errors, so it has to match the body passed beside it.
  ipc::Answer call(ipc::Answer (*body)(ipc::Invoke&), std::string command,
                   json::Value args = json::Value::object()) {
    ipc::Invoke invoke{std::move(command), std::move(args), app_};
    return body(invoke);
  }
  ipc::Answer set(json::Value config) {
    return call(set_scan_schedule, "set_scan_schedule", {{"config", std::move(config)}});
  }
  // Two layers come back from the database: a failed read and an absent row. A failed read is
  // recorded as a test failure here and then returned as an absent row, so a check for nullopt
  // cannot pass quietly on a broken database.
  std::optional<std::string> setting(std::string_view key) {
    auto value = db::sqlite::get_setting(*database_, key);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }

  TempFolder temp_;
  std::shared_ptr<App> app_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<DataLink> link_ = std::make_shared<DataLink>();
};

// The day is a JSON value so that a test can pass null or a number out of range as easily as a
// valid day.
json::Value config_value(std::string scan_type, std::string frequency, std::string time, json::Value day) {
  return {{"enabled", true},
          {"scan_type", std::move(scan_type)},
          {"frequency", std::move(frequency)},
          {"time", std::move(time)},
          {"day_of_week", std::move(day)}};
}

TEST_F(ScheduleCommands, AppKeepsTheScheduleItself) {
  // Nothing is stored yet, so the view shows the defaults. They come with saved false, but a next
  // run is worked out for them all the same.
  auto fresh = call(get_scan_schedule, "get_scan_schedule");
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(fresh->at("saved"), false);
  EXPECT_EQ(fresh->at("owed"), false);
  EXPECT_EQ(fresh->at("enabled"), true);
  EXPECT_EQ(fresh->at("scan_type"), "quick");
  EXPECT_EQ(fresh->at("frequency"), "weekly");
  EXPECT_EQ(fresh->at("time"), "12:00");
  EXPECT_EQ(fresh->at("day_of_week"), 1);
  EXPECT_TRUE(fresh->at("next_run").is_string());

  const std::pair<json::Value, std::string> refused[] = {
      {config_value("custom", "weekly", "12:00", nullptr), "custom is not a scan that can be scheduled"},
      {config_value("Quick", "weekly", "12:00", nullptr), "Quick is not a scan that can be scheduled"},
      {config_value("quick", "hourly", "12:00", nullptr), "Choose how often: daily, weekly or monthly."},
      {config_value("quick", "daily", "24:00", nullptr), "Choose a time for the scan, such as 02:00."},
      {config_value("quick", "daily", "12:60", nullptr), "Choose a time for the scan, such as 02:00."},
      {config_value("quick", "daily", "noon", nullptr), "Choose a time for the scan, such as 02:00."},
      {config_value("quick", "daily", "02:00", 7), "Choose a day of the week."},
  };
  // Each row spoils one field and leaves the others valid, so the message shows which check
  // refused it. The times 24:00 and 12:60 lie one past the last hour and the last minute, and
  // Quick shows that the scan type is compared with its case.
  for (const auto& [config, want] : refused) {
    auto answer = set(config);
    ASSERT_FALSE(answer.has_value()) << config.dump();
    EXPECT_EQ(answer.error(), want);
  }
  // The seven refusals left no trace: a schedule is judged before either row is written.
  EXPECT_EQ(setting("scan_schedule"), std::nullopt);
  EXPECT_EQ(setting("schedule_last_run"), std::nullopt);

  // A weekly schedule without a day is taken; right after saving nothing is owed.
  auto saved = set(config_value("full", "weekly", "02:00", nullptr));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_TRUE(saved->is_null());
  // Compared as text, so the order of the fields and the written null for a missing day belong to
  // the stored form.
  EXPECT_EQ(setting("scan_schedule"),
            R"({"enabled":true,"scan_type":"full","frequency":"weekly","time":"02:00","day_of_week":null})");
  // Saving writes this row too, although no scan has run in the test.
  EXPECT_TRUE(setting("schedule_last_run").has_value());
  auto shown = call(get_scan_schedule, "get_scan_schedule");
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_EQ(shown->at("saved"), true);
  EXPECT_EQ(shown->at("owed"), false);
  EXPECT_EQ(shown->at("scan_type"), "full");
  EXPECT_TRUE(shown->at("day_of_week").is_null());
  EXPECT_TRUE(shown->at("next_run").is_string());
  EXPECT_TRUE(link_->sent.empty());

  // An unreadable stored schedule is the view's error.
  ASSERT_TRUE(db::sqlite::set_setting(*database_, "scan_schedule", "{}"));
  // The text is valid JSON, so it is the missing field that fails. Column 2 is the closing brace,
  // where the object ends without it.
  auto broken = call(get_scan_schedule, "get_scan_schedule");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "missing field `enabled` at line 1 column 2");
}

TEST_F(ScheduleCommands, ArgumentIsReadBeforeTheBody) {
  auto missing = call(set_scan_schedule, "set_scan_schedule");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(
      missing.error(),
      "invalid args `config` for command `set_scan_schedule`: command set_scan_schedule missing required key "
      "config");
  // Both frequency and time are absent; the error names the first of them.
  auto partial = set({{"enabled", true}, {"scan_type", "quick"}});
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error(),
            "invalid args `config` for command `set_scan_schedule`: missing field `frequency`");
  EXPECT_EQ(setting("scan_schedule"), std::nullopt);
}

TEST_F(ScheduleCommands, ServiceDoesTheWorkWhileUp) {
  link_->up = true;
  auto saved = set(config_value("quick", "daily", "7:5", nullptr));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_TRUE(saved->is_null());
  ASSERT_EQ(link_->sent.size(), 1u);
  // The config crosses the link as it was given: 7:5 is not rewritten as 07:05.
  EXPECT_EQ(link_->sent[0], (json::Value{{"op", "schedule_set"},
                                         {"config", config_value("quick", "daily", "7:5", nullptr)}}));
  EXPECT_EQ(setting("scan_schedule"), std::nullopt);
  EXPECT_EQ(setting("schedule_last_run"), std::nullopt);
  link_->refusal = "Choose a day of the week.";
  auto refused = set(config_value("quick", "daily", "7:5", 9));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Choose a day of the week.");
  // A refusal stays set until it is reset, and would fail the reads that follow.
  link_->refusal.reset();

  const std::string view_text = R"({"enabled":true,"scan_type":"full","frequency":"monthly","time":"03:00",)"
                                R"("day_of_week":null,"saved":true,"next_run":"2025-07-01T03:00:00+02:00",)"
                                R"("owed":false})";
  link_->data = *json::parse(view_text);
  // Forgets the earlier schedule_set requests, so the comparison below sees the read alone.
  link_->sent.clear();
  auto shown = call(get_scan_schedule, "get_scan_schedule");
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_EQ(*shown, *json::parse(view_text));
  EXPECT_EQ(link_->sent, (std::vector<json::Value>{json::Value{{"op", "schedule_get"}}}));

  // Answers that do not read as a view, and the link's own failures.
  const std::pair<std::expected<json::Value, std::string>, std::string> failing[] = {
      {json::Value(),
       "The protection service's answer could not be read: invalid type: null, expected struct "
       "ScheduleView"},
      {*json::parse(R"([true,"full","monthly","03:00",null,true,null,false])"),
       "The protection service's answer could not be read: invalid type: sequence, expected struct "
       "ScheduleView"},
      {*json::parse(R"({"enabled":true})"),
       "The protection service's answer could not be read: missing field `scan_type`"},
      {std::unexpected(std::string("The protection service did not answer: gone")),
       "The protection service did not answer: gone"},
  };
  // A row holds either the data the link answers with or the error it refuses with. The array
  // carries eight values in the order of the view's fields and is still refused, because a view
  // has to be an object.
  for (const auto& [data, want] : failing) {
    if (data) {
      link_->data = *data;
    } else {
      // This refusal is not reset, so a row added after this one would meet it instead of its own
      // data. Rows that carry data belong before it.
      link_->refusal = data.error();
    }
    auto answer = call(get_scan_schedule, "get_scan_schedule");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), want);
  }
}

TEST_F(ScheduleCommands, RegisteredOnTheBlockingPool) {
  const auto table = build_command_table();
  for (auto name : {"get_scan_schedule", "set_scan_schedule"}) {
    const auto* entry = table.find(name);
    ASSERT_NE(entry, nullptr) << name;
    // The other tests call the functions directly and would not notice a command registered under
    // another kind.
    EXPECT_EQ(entry->kind, CommandKind::Blocking) << name;
  }
  // A done answer to a request that expects a record is unreadable.
  testing::FakeLink plain;
  auto view =
      settings::ask_data_as<engine::scheduler::ScheduleView>(plain, protection_service::ops::ScheduleGet{});
  ASSERT_FALSE(view.has_value());
  EXPECT_TRUE(
      view.error().starts_with("The protection service's answer could not be read: invalid type: null"))
      << view.error();
}

}  // namespace
}  // namespace app_lib::commands::schedule
