#include "service/update/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/records/update_pipe.h"
#include "support/temp_folder.h"

namespace app_lib::update_service {
namespace {

using namespace std::chrono_literals;

template <class T>
std::string read_outcome_of(std::string_view text) {
  auto r = codec::from_text<T>(text);
  return r ? "(read) " + codec::to_text(*r) : r.error().display();
}

TEST(UpdateFiles, RecordsAreWrittenInFullAndReadLeniently) {
  struct Case {
    std::string outcome;
    std::string want;  // a prefix
  };
  const Case cases[] = {
      {read_outcome_of<Job>(
           R"({"version":"1.2.3","signature":"s","app_exe":"C:\\a.exe","wait_pid":7,"session":1})"),
       R"((read) {"version":"1.2.3","signature":"s","app_exe":"C:\\a.exe","wait_pid":7,"session":1,"in_the_tray":false})"},
      {read_outcome_of<Job>(
           R"({"version":"1","signature":"s","app_exe":"a","wait_pid":4294967296,"session":1})"),
       "invalid value: integer `4294967296`, expected u32"},
      {codec::to_text(UpdateOutcome{"1.2.3", "1.2.2", "2026-01-31T09:05:00+00:00", std::nullopt, true}),
       R"({"version":"1.2.3","from":"1.2.2","at":"2026-01-31T09:05:00+00:00","how":null,"by_itself":true})"},
      {codec::to_text(UpdateServiceState{}),
       R"({"install_id":null,"tries":null,"wanted":null,"lost_at":null})"},
      {read_outcome_of<UpdateServiceState>("{}"), R"((read) {"install_id":null,"tries":null,"wanted":null,)"},
      // The update pipe's messages.
      {read_outcome_of<update_pipe::Request>(R"({"version":"1","signature":"s","size":3})"),
       R"((read) {"version":"1","signature":"s","size":3,"in_the_tray":false})"},
      {read_outcome_of<update_pipe::Request>(R"({"version":"1","signature":"s"})"), "missing field `size`"},
      {read_outcome_of<update_pipe::Reply>(R"({"accepted":true})"),
       R"((read) {"accepted":true,"busy":false})"},
      {read_outcome_of<update_pipe::Reply>(R"({"busy":true})"), "missing field `accepted`"},
      {codec::to_text(update_pipe::Reply{}), R"({"accepted":false,"busy":false})"},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.outcome.starts_with(c.want)) << c.outcome;
  EXPECT_EQ(outcome_time(DateTime::from_civil(2026, 1, 31, 9, 5, 0)), "2026-01-31T09:05:00+00:00");
  EXPECT_EQ(outcome_time(DateTime::from_civil(2026, 1, 31, 9, 5, 0, 250'000'000)),
            "2026-01-31T09:05:00.250+00:00");
}

TEST(UpdateFiles, StateFilesAreAbsentUnreadableOrTheRecord) {
  test_support::TempFolder temp;
  const auto path = temp / "update-service.json";
  EXPECT_EQ(read_state(path), (FileRead<UpdateServiceState>(Absent{})));
  temp.write("update-service.json", "{\"wanted\":");
  EXPECT_TRUE(std::holds_alternative<Unreadable>(read_state(path)));
  const UpdateServiceState state{"id-1", std::nullopt, true, std::nullopt};
  ASSERT_TRUE(write_state(path, state));
  EXPECT_EQ(read_state(path), (FileRead<UpdateServiceState>(state)));
  EXPECT_FALSE(std::filesystem::exists(temp / "update-service.json.new"));

  const auto outcome = temp / "update-outcome.json";
  ASSERT_TRUE(write_outcome(outcome, UpdateOutcome{"1", "0", "t", "installed", false}));
  EXPECT_EQ(std::get<UpdateOutcome>(read_outcome(outcome)).how, "installed");
  ASSERT_TRUE(remove_outcome(outcome));
  EXPECT_EQ(read_outcome(outcome), (FileRead<UpdateOutcome>(Absent{})));
  const auto failed = write_state(temp / "missing" / "update-service.json", state);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with((temp / "missing" / "update-service.json").string() + ": "))
      << failed.error();
}

TEST(UpdateJob, TheRunnerStartsFromItsStagedFolder) {
  test_support::TempFolder temp;
  // The app's executable stands in for the runner: it notes its arguments
  // and folder.
  const auto app = temp.write("app/corvantis", "#!/bin/sh\necho \"$1 $2 $(pwd)\" > \"$2/../ran.txt\"\n");
  std::filesystem::permissions(app, std::filesystem::perms::owner_all);
  const std::vector<std::uint8_t> installer = {'M', 'Z'};
  const Job job{"1.2.3", "sig", app.string(), 42, 1, true};
  auto staged = write_job(temp / "staging", job, installer);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_NE(staged->runner_pid, 0u);
  const std::optional<std::filesystem::path> folder = staged->folder;
  EXPECT_TRUE(folder->filename().string().starts_with("CorvantisUpdate-"));
  EXPECT_EQ(test_support::TempFolder::read(*folder / "setup.exe"), "MZ");
  EXPECT_EQ(test_support::TempFolder::read(*folder / "job.json"), codec::to_text(job));
  EXPECT_TRUE(std::filesystem::is_directory(*folder / "tmp"));
  const auto ran = temp / "staging" / "ran.txt";
  for (int i = 0; i < 500 && !std::filesystem::exists(ran); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(test_support::TempFolder::read(ran),
            fmt::format("--update-runner {} {}\n", folder->string(), folder->string()));

  // A job whose app is not there fails at the copy and leaves no folder.
  Job missing = job;
  missing.app_exe = (temp / "gone.exe").string();
  auto failed = write_job(temp / "staging2", missing, installer);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("copying " + missing.app_exe + ": ")) << failed.error();
  EXPECT_TRUE(std::filesystem::is_empty(temp / "staging2"));
}

}  // namespace
}  // namespace app_lib::update_service
