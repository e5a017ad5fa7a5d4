// The service log's rules: which records it writes, its line form and the
// file's start-over above 4 MiB.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/fs/log_file.h"
#include "service/protection/service_log.h"
#include "support/service_logs.h"
#include "support/temp_folder.h"

namespace app_lib::protection_service::service_log {
namespace {

namespace lvl = spdlog::level;

// The target decides first: "asio" is refused even at error level. The name has to begin the
// target, so "my_app_lib" does not count, and a shortened "app_li" does not either.
TEST(ServiceLogRules, WritesOnlyTheProgramsOwnRecordsAtInfoAndAbove) {
  struct Case {
    std::string_view target;
    lvl::level_enum level;
    bool written;
  };
  const Case cases[] = {
      {"app_lib::protection_service::host", lvl::info, true},
      {"app_lib::panic", lvl::err, true},
      {"app_lib", lvl::warn, true},
      {"app_lib::engine::scanner", lvl::debug, false},
      {"app_lib::engine::scanner", lvl::trace, false},
      {"asio", lvl::err, false},
      {"app_li", lvl::err, false},
      {"", lvl::info, false},
      {"my_app_lib", lvl::info, false},
  };
  for (const auto& c : cases) EXPECT_EQ(enabled(c.target, c.level), c.written) << c.target << " " << c.level;
}

TEST(ServiceLogRules, LineCarriesTimeLevelTargetAndMessageOnOneLine) {
  EXPECT_EQ(line("2025-03-04T10:20:30+05:30", lvl::info, "app_lib::protection_service::host", "started"),
            "2025-03-04T10:20:30+05:30 INFO app_lib::protection_service::host: started\n");
  // A newline inside the message is written as a backslash and an n, so one record can never look
  // like two lines.
  EXPECT_EQ(line("T", lvl::err, "app_lib::panic", "two\nlines"), "T ERROR app_lib::panic: two\\nlines\n");
  EXPECT_EQ(level_word(lvl::critical), "ERROR");
  EXPECT_EQ(level_word(lvl::warn), "WARN");
  // Accepts a time in whole seconds with either Z or a numeric offset, so the test holds in any
  // time zone.
  const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
  EXPECT_TRUE(std::regex_match(local_time_text(std::chrono::system_clock::now()), form));
}

// Gives each test its own folder and log file. Keep logs_ declared after temp_: members are
// destroyed in reverse order, so its clean-up runs while the folder still exists.
class ServiceLogFile : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return temp_ / std::string(kFileName); }
  void fill(std::uintmax_t bytes) { std::ofstream(file(), std::ios::binary) << std::string(bytes, 'x'); }
  test_support::TempFolder temp_;
  test_support::ServiceLogsUndone logs_;
};

// The file as the sink writes it: kept up to 4 MiB, emptied above it.
TEST_F(ServiceLogFile, AppendsAtTheLimitAndEmptiesAboveIt) {
  // The size is checked before writing and the new line is not counted in. At exactly kMostBytes
  // the 5 bytes of "next\n" are still appended; the following append finds the file above the
  // limit and empties it, leaving the 6 bytes of "first\n".
  fill(kMostBytes);
  platform::LogFile log(file(), kMostBytes);
  log.append("next\n");
  EXPECT_EQ(std::filesystem::file_size(file()), kMostBytes + 5);
  // Now one byte over: the next line becomes the file's first.
  log.append("first\n");
  EXPECT_EQ(std::filesystem::file_size(file()), 6u);
  log.append("second\n");
  std::ifstream in(file());
  std::string a, b;
  std::getline(in, a);
  std::getline(in, b);
  EXPECT_EQ(a, "first");
  EXPECT_EQ(b, "second");
}

TEST_F(ServiceLogFile, SinkWritesTheOwnRecordsAndDropsTheOthers) {
  auto sink = make_sink(temp_.path());
  spdlog::logger own("app_lib::protection_service::host", sink);
  spdlog::logger library("asio", sink);
  // Both loggers let everything through, so what is missing from the file was dropped by the sink.
  // At spdlog's default level the debug line would never reach it.
  own.set_level(lvl::trace);
  library.set_level(lvl::trace);
  own.info("kept {}", 1);
  own.debug("dropped");
  library.error("dropped too");
  // The sink is still open and nobody called flush, so a line must have reached the file by the
  // time the logging call returns.
  std::ifstream in(file());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" INFO app_lib::protection_service::host: kept 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
}

TEST_F(ServiceLogFile, SinkFindsItsFileAgainWhenItIsDeletedOrReplaced) {
  auto sink = make_sink(temp_.path());
  spdlog::logger own("app_lib::protection_service::host", sink);
  own.info("one");
  // A sink that merely kept its file open would go on writing to the removed file, and after the
  // rename to old.log. It has to follow the path instead: "two" makes a new file, and "three" is
  // added behind "fresh" without emptying the replacement.
  std::filesystem::remove(file());
  own.info("two");
  std::filesystem::rename(file(), temp_.path() / "old.log");
  std::ofstream(file(), std::ios::binary) << "fresh\n";
  own.info("three");
  std::ifstream in(file());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(text.starts_with("fresh\n")) << text;
  EXPECT_NE(text.find(": three\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(": two\n"), std::string::npos) << text;
}

TEST_F(ServiceLogFile, LinesFromManyThreadsStayWholeAndTheFileStartsOverOnce) {
  // One byte above the limit, so the first line written has to empty the file while eight threads
  // compete to write. If a second thread emptied it again, lines already written would be lost.
  fill(kMostBytes + 1);
  auto sink = make_sink(temp_.path());
  spdlog::logger own("app_lib::protection_service::host", sink);
  constexpr int kThreads = 8;
  constexpr int kLines = 250;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&own, t] {
      for (int i = 0; i < kLines; ++i) own.info("writer {} line {} {}", t, i, std::string(40, 'a' + t));
    });
  for (auto& w : writers) w.join();
  std::ifstream in(file());
  // Writer 0 sends forty times "a", writer 1 forty times "b" and so on. The back-reference demands
  // 39 more of the same letter, so a line mixed from two writers does not match.
  const std::regex whole(R"(\S+ INFO app_lib::protection_service::host: writer (\d) line \d+ ([a-h])\2{39})");
  int lines = 0;
  for (std::string l; std::getline(in, l); ++lines) ASSERT_TRUE(std::regex_match(l, whole)) << l;
  // Emptied once: every line of every writer is there, the filling is not.
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST_F(ServiceLogFile, GatheredLinesAreWrittenTogetherInOrderWhenTheGatheringEnds) {
  auto sink = make_sink(temp_.path());
  const auto before = spdlog::default_logger();
  auto base = std::make_shared<spdlog::logger>("app_lib", sink);
  // Makes the logger flush the sink after each line, the setting most likely to break up a
  // gathering.
  base->flush_on(lvl::info);
  spdlog::set_default_logger(base);
  const auto read = [&] {
    std::ifstream in(file());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  {
    const log::GatheredLines gathered;
    for (int i = 0; i < 3; ++i) base->info("held {}", i);
    // Held while gathering, though the logger flushes after each line; a
    // thread that does not gather writes at once.
    EXPECT_EQ(read(), "");
    std::thread([&] { base->info("other thread"); }).join();
    EXPECT_NE(read().find(": other thread\n"), std::string::npos);
    {
      // Gatherings nest: the end of the inner one writes nothing, and its line waits for the outer
      // one to end.
      const log::GatheredLines inner;
      base->info("held 3");
    }
    EXPECT_EQ(read().find("held"), std::string::npos);
    // A burst larger than one piece goes out in pieces, each line whole.
    for (int i = 4; i < 2004; ++i) base->info("held {} {}", i, std::string(60, 'x'));
  }
  const std::string text = read();
  // Restored before the first ASSERT below, because a failing ASSERT leaves the test at once and
  // would keep this logger as the default for later tests.
  spdlog::set_default_logger(before);
  std::istringstream lines(text);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(line.ends_with(": other thread")) << line;
  for (int i = 0; i < 2004; ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << i;
    EXPECT_NE(line.find(": held " + std::to_string(i)), std::string::npos) << line;
  }
  EXPECT_FALSE(std::getline(lines, line));
}

// After start, loggers fetched by name write to the folder's file under their own target, still
// subject to the sink's level rule. The panic record goes the same way, as an error of
// app_lib::panic.
TEST_F(ServiceLogFile, StartInstallsTheLogForEveryTargetAndThePanicRecord) {
  start(temp_.path());
  log::logger("app_lib::protection_service::host")->info("host up");
  log::logger("app_lib::engine::scanner")->debug("not at debug");
  panic("uncaught exception: boom");
  std::ifstream in(file());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" INFO app_lib::protection_service::host: host up\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" ERROR app_lib::panic: uncaught exception: boom\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("not at debug"), std::string::npos) << text;
}

TEST_F(ServiceLogFile, OnlyTheFirstStartInstallsTheLogAndUninstallPutsBackTheOneBefore) {
  const auto before = spdlog::default_logger();
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const test_support::TempFolder other;
  start(temp_.path());
  // While one log is installed a further start changes nothing, so "first" goes to temp_ and must
  // be absent from the other folder's file.
  start(other.path());
  log::logger("app_lib::protection_service::host")->info("first");
  uninstall();
  EXPECT_FALSE(installed());
  // Compares the pointers: the very logger that was the default before start has to come back, not
  // an equal one.
  EXPECT_EQ(spdlog::default_logger(), before);
  // The logger is fetched by name again after each change instead of being kept, so the record
  // goes by what is installed at that moment.
  log::logger("app_lib::protection_service::host")->info("not in the file");
  // Once uninstalled, the next start installs the log again.
  start(other.path());
  ASSERT_TRUE(installed());
  log::logger("app_lib::protection_service::host")->info("second");
  const std::string first = read(file());
  EXPECT_NE(first.find(": first\n"), std::string::npos) << first;
  EXPECT_EQ(first.find("second"), std::string::npos) << first;
  EXPECT_EQ(first.find("not in the file"), std::string::npos) << first;
  const std::string second = read(other / std::string(kFileName));
  EXPECT_EQ(second.find("first"), std::string::npos) << second;
  EXPECT_NE(second.find(": second\n"), std::string::npos) << second;
}

}  // namespace
}  // namespace app_lib::protection_service::service_log
