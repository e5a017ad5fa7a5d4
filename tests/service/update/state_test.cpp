/*
 * Tests the update service's small files in a temporary data folder: the state, the outcome record
 * and the log. The fixture points the process's folders there, so log lines written by the tested
 * functions can be read back through log(). The state tests feed in file contents and compare
 * either the parsed result, flattened to text by read_shown, or the exact bytes left on disk.
 * Failed writes are looked for in the log.
 */
#include "service/update/state.h"

#include <gtest/gtest.h>

#include "platform/system/paths.h"
#include "platform/service/service_log.h"
#include "support/temp_folder.h"

namespace app_lib::update_service {
namespace state_file_tests {

namespace fs = std::filesystem;

// The log goes to the data folder while no log folder is set, as in a test.
class ServiceFiles : public ::testing::Test {
 protected:
  // Only the data folder is replaced; the other folders keep the values they had. The old set is
  // saved first because TearDown has to put it back, or later tests would still point at this
  // test's folder.
  void SetUp() override {
    saved_ = platform::folders();
    auto mine = saved_;
    mine.data = temp_.path();
    platform::set_folders(mine);
  }
  void TearDown() override { platform::set_folders(saved_); }

  std::string log() const { return test_support::TempFolder::read(temp_ / kLogFileName); }
  fs::path state_path() const { return temp_ / kStateFileName; }

  test_support::TempFolder temp_;
  platform::Folders saved_;
};

// Turns the three possible results into one string, so a table row can name the expected one. The
// last std::get is reached only when the other two alternatives are ruled out.
std::string read_shown(const FileRead<UpdateServiceState>& read) {
  if (std::holds_alternative<Absent>(read)) return "missing";
  if (std::holds_alternative<Unreadable>(read)) return "unreadable";
  return codec::to_text(std::get<UpdateServiceState>(read));
}

TEST_F(ServiceFiles, TheStateFileReadsAsMissingUnreadableOrTheRecord) {
  struct Case {
    std::string_view what;
    std::optional<std::string> content;  // none: no file
    std::string want;
  };
  const Case cases[] = {
      {"no file", std::nullopt, "missing"},
      {"cut off", R"({"install_id":"a)", "unreadable"},
      {"not an object", "[1,2]", "unreadable"},
      {"a wrong type", R"({"wanted":"yes"})", "unreadable"},
      {"larger than a state can be", R"({"install_id":")" + std::string(70000, 'a') + R"("})", "unreadable"},
      {"unknown keys and missing ones", R"({"wanted":false,"later":1})",
       R"({"install_id":null,"tries":null,"wanted":false,"lost_at":null})"},
  };
  for (const auto& c : cases) {
    // Clears the file of the row before, so that a row without content starts with no file.
    // Removing a file that isn't there is no error.
    fs::remove(state_path());
    if (c.content) temp_.write(kStateFileName, *c.content);
    EXPECT_EQ(read_shown(by_itself::read_state(state_path())), c.want) << c.what;
  }
  // A folder where the file should be cannot be read either.
  fs::remove(state_path());
  // The path exists here, so the result must be unreadable and not missing.
  fs::create_directory(state_path());
  EXPECT_EQ(read_shown(by_itself::read_state(state_path())), "unreadable");
}

TEST_F(ServiceFiles, TheChoiceIsKeptOnlyWhenItChanges) {
  struct Case {
    std::string_view what;
    std::optional<std::string> before;
    bool wanted;
    std::string after;
  };
  const std::string kept = R"({"install_id":"id-1","tries":null,"wanted":true,"lost_at":null})";
  const Case cases[] = {
      {"no file yet", std::nullopt, true, R"({"install_id":null,"tries":null,"wanted":true,"lost_at":null})"},
      {"another choice", kept, false, R"({"install_id":"id-1","tries":null,"wanted":false,"lost_at":null})"},
      // Same choice: the bytes stay as they were, spacing and all.
      {"the same choice", R"({ "install_id": "id-1", "wanted": true })", true,
       R"({ "install_id": "id-1", "wanted": true })"},
      // Unreadable: left for the task that replaces it.
      {"an unreadable file", "{\"wanted\":", false, "{\"wanted\":"},
  };
  for (const auto& c : cases) {
    fs::remove(state_path());
    if (c.before) temp_.write(kStateFileName, *c.before);
    by_itself::remember_choice(state_path(), c.wanted);
    EXPECT_EQ(test_support::TempFolder::read(state_path()), c.after) << c.what;
  }
  // The log gathers lines across the whole loop, so this covers all four rows: even the unreadable
  // file is passed over without a line.
  EXPECT_EQ(log(), "");

  // A stale file of a failed write is written over by the next one.
  fs::remove(state_path());
  temp_.write(std::string(kStateFileName) + ".new", "stale");
  by_itself::remember_choice(state_path(), true);
  EXPECT_EQ(read_shown(by_itself::read_state(state_path())),
            R"({"install_id":null,"tries":null,"wanted":true,"lost_at":null})");
  // The name ending in .new must be gone after a successful write, whether or not a stale one was
  // there before.
  EXPECT_FALSE(fs::exists(temp_ / (std::string(kStateFileName) + ".new")));

  // A write that fails is logged, not returned.
  by_itself::remember_choice(temp_ / "missing" / kStateFileName, true);
  // The match starts at the bracket that closes the process id and stops after the colon, leaving
  // out the time, the id and the error's own wording, which vary.
  EXPECT_NE(log().find("] what is wanted of updates could not be kept: " +
                       (temp_ / "missing" / kStateFileName).string() + ": "),
            std::string::npos)
      << log();
}

TEST_F(ServiceFiles, TheOutcomeRecordIsWrittenWholeOrLogged) {
  const auto record = new_outcome("1.2.4", "1.2.3", true);
  EXPECT_EQ(record.how, std::nullopt);
  EXPECT_TRUE(record.at.ends_with("+00:00")) << record.at;
  write_outcome(record, temp_.path());
  // Equality of the variants also compares which alternative is held, so a missing or unreadable
  // file fails here too.
  EXPECT_EQ(read_outcome(temp_ / kOutcomeFileName), (FileRead<UpdateOutcome>(record)));
  // Compares the bytes, which fixes the order of the keys and that an unset how is written as
  // null. The time is taken from the record since it differs on each run.
  EXPECT_EQ(test_support::TempFolder::read(temp_ / kOutcomeFileName),
            R"({"version":"1.2.4","from":"1.2.3","at":")" + record.at + R"(","how":null,"by_itself":true})");
  remove_outcome_in(temp_.path());
  EXPECT_FALSE(fs::exists(temp_ / kOutcomeFileName));
  remove_outcome_in(temp_.path());  // nothing there: no failure

  write_outcome(record, temp_ / "missing");
  EXPECT_NE(log().find("] what became of 1.2.4 could not be kept: " + (temp_ / "missing" / kOutcomeFileName).string()),
            std::string::npos)
      << log();
}

TEST_F(ServiceFiles, TheLogStartsOverOnlyPastOneMebibyte) {
  struct Case {
    std::uintmax_t size_before;
    bool kept;
  };
  // The limit itself still counts as small enough: a log of exactly kLogMostBytes is appended to,
  // and one byte more makes it start over.
  const Case cases[] = {{0, true}, {kLogMostBytes, true}, {kLogMostBytes + 1, false}};
  for (const auto& c : cases) {
    temp_.write(kLogFileName, std::string(c.size_before, 'x'));
    log_line("one\nline");
    const std::string text = log();
    // Cuts off the old bytes when they should have been kept, leaving the new line alone. After a
    // fresh start the whole file must be that line.
    const std::string line = text.substr(c.kept ? c.size_before : 0);
    EXPECT_EQ(text.size() - line.size(), c.kept ? c.size_before : 0) << c.size_before;
    // "YYYY-MM-DDTHH:MM:SSZ [pid] text\n"
    ASSERT_GE(line.size(), 21u);
    // The timestamp takes 20 characters, so its Z is at index 19; the size check above makes this
    // index valid.
    EXPECT_EQ(line[19], 'Z') << line;
    EXPECT_TRUE(line.ends_with("] one\\nline\n")) << line;  // one call, one line
  }
}

}  // namespace state_file_tests
}  // namespace app_lib::update_service
