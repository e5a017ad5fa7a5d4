/*
 * Checks where log lines go and which characters may stand in them. Escaping is tried on its own,
 * then through a logger that uses line_formatter, and last through a log file on disk whose
 * permissions and text are read back. Those two loggers are local to their tests, while install is
 * judged by spdlog's process-wide default logger.
 */
#include "base/log.h"
#include "platform/fs/log_sink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "support/temp_folder.h"

namespace app_lib::log {
namespace {

TEST(LogInstall, TheLinesGoToStandardErrorNotStandardOutput) {
  install();
  const auto& sinks = spdlog::default_logger()->sinks();
  ASSERT_FALSE(sinks.empty());
  // dynamic_cast gives null when the sink is of another type, so null is the wanted result here.
  for (const auto& sink : sinks) {
    EXPECT_EQ(dynamic_cast<spdlog::sinks::stdout_color_sink_mt*>(sink.get()), nullptr);
    EXPECT_EQ(dynamic_cast<spdlog::sinks::stdout_sink_mt*>(sink.get()), nullptr);
  }
  EXPECT_TRUE(std::any_of(sinks.begin(), sinks.end(), [](const auto& sink) {
    return dynamic_cast<spdlog::sinks::stderr_color_sink_mt*>(sink.get()) != nullptr;
  }));
}

TEST(LogEscape, EveryCharacterThatCouldBreakALineIsWrittenOut) {
  // The string with a zero byte is given its length, 22, because the constructor would otherwise
  // stop at the zero. Its literal is split after \x07, as the e of esc is a hex digit and would
  // join the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Users\\alice\\report.pdf", "C:\\Users\\alice\\report.pdf"},  // backslashes as written
      {"ünïcödé and 日本", "ünïcödé and 日本"},
      {"evil\n[2026-01-01 00:00:00.000] [app_lib] [info] forged",
       "evil\\n[2026-01-01 00:00:00.000] [app_lib] "
       "[info] forged"},
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string("nul\0bell\x07"
                   "esc\x1b[31m del\x7f",
                   22),
       "nul\\x00bell\\x07esc\\x1b[31m del\\x7f"},
      {"not utf-8 \xff\xfe end", "not utf-8 \\xff\\xfe end"},
      {"next line \xc2\x85 separator \xe2\x80\xa8 paragraph \xe2\x80\xa9",
       "next line \\u0085 separator \\u2028 "
       "paragraph \\u2029"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(escape_controls(raw), shown);
  // Each kind at every place of the words a plain run is read in.
  const std::pair<std::string, std::string> kinds[] = {
      {"\n", "\\n"}, {"\x1f", "\\x1f"}, {" ", " "}, {"~", "~"}, {"\x7f", "\\x7f"}, {"\xff", "\\xff"},
      {"\xc3\xa9", "\xc3\xa9"}, {"\xc2\x85", "\\u0085"}};
  // Offsets 0 to 16 cover two whole 8-byte words and the start of a third, and the nine letters
  // after it keep the character away from the text's end.
  for (const auto& [raw, shown] : kinds)
    for (std::size_t at = 0; at < 17; ++at)
      EXPECT_EQ(escape_controls(std::string(at, 'a') + raw + "bbbbbbbbb"), std::string(at, 'a') + shown + "bbbbbbbbb")
          << at << " " << shown;
}

TEST(LogEscape, ALoggedFileNameWithANewlineStaysOnOneLine) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  // The escaping happens in the formatter, so a caller can pass a file name as it is.
  sink->set_formatter(line_formatter());
  spdlog::logger logger("app_lib::engine::scanner", sink);
  logger.info("Scanned {}", "/home/p/a\nb.exe");
  const std::string line = out.str();
  EXPECT_TRUE(line.ends_with("] [app_lib::engine::scanner] [info] Scanned /home/p/a\\nb.exe\n")) << line;
  // The one newline left is the line's own terminator.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

TEST(LogFile, IsTheAccountsAloneAndEscapesItsLines) {
  test_support::TempFolder temp;
  // Under this mask a file created with the usual 0666 would be 0644, readable by others, so the
  // owner-only permissions checked below must come from the sink. The mask belongs to the whole
  // process and is put back after the lines are written.
  const mode_t mask = ::umask(022);
  // Small enough that the second line starts a new file.
  auto sink = file_sink(temp / "logs" / "corvantis.log", 200, 2);
  ASSERT_TRUE(sink) << sink.error();
  spdlog::logger logger("app_lib", *sink);
  logger.info(std::string(180, 'x'));
  logger.info("a\nb");
  // Buffered text has to reach the file before it is read back.
  logger.flush();
  ::umask(mask);
  EXPECT_EQ(std::filesystem::status(temp / "logs").permissions(), std::filesystem::perms::owner_all);
  // Both the rotated file and the one started in its place must have the narrow permissions.
  for (const char* name : {"corvantis.log", "corvantis.1.log"}) {
    EXPECT_EQ(std::filesystem::status(temp / "logs" / name).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << name;
  }
  EXPECT_TRUE(test_support::TempFolder::read(temp / "logs" / "corvantis.log")
                  .ends_with("] [app_lib] [info] a\\nb\n"));
}

}  // namespace
}  // namespace app_lib::log
