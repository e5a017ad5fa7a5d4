/*
 * Checks how running processes are read from a process table, which names count as attack tools,
 * and how a tool that is found becomes one row in the threat log. running_processes gives the
 * list, is_attack_tool judges a name, new_tool_processes leaves out those already in the caller's
 * alerted set, and ProcessMonitor::pass writes alerts to the database. The alerted set is carried
 * from call to call, so the order of the calls decides what counts as new.
 */
#include "engine/guards/process_monitor.h"

#include <gtest/gtest.h>

#include "engine/guards/guards_fixture.h"
#include "store/db/db_test_support.h"
#include "store/db/threat_log.h"

namespace app_lib::engine::guards::process {
namespace process_monitor_test {

using guards_testing::FakeComputer;
using platform::process_watch::RunningProcess;

// The rows cover four sources of a name: the program link, the Windows path in the first argument
// behind Wine's loader, the first argument when the link is missing, and the short command name
// last. The kernel cuts that short name to 15 characters, so it is a poor key for a tool list.
TEST(ProcessTable, NamesEachProcessByItsProgramFileNotTheShortCommandName) {
  FakeComputer pc;
  // The explicit length keeps the zero byte between the arguments: bash, 0, -l is 7 bytes, and
  // without it the string would end after bash.
  pc.add_process(10, 100, "/usr/bin/bash", std::string("bash\0-l", 7));
  pc.add_process(11, 101, "/usr/bin/wine64-preloader", std::string("C:\\tools\\PsExec64.exe\0-s\0", 26));
  pc.add_process(12, 102, "", std::string("/opt/x/procdump64.exe\0", 22));  // program link unreadable
  pc.add_process(13, 103, "", "");                                          // only the command name
  pc.add_process(14, 104, "/usr/bin/gone", "", {}, "Z");                    // ended, not collected
  pc.write(pc.tree().proc / "self" / "stat", "not a process folder");
  const auto listed = platform::process_watch::running_processes(pc.tree());
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0].name, "bash");
  EXPECT_EQ(listed[0].path, std::optional<std::string>("/usr/bin/bash"));
  // This is field 22 of the stat line. The bracketed command name holds a blank, so counting
  // blanks from the start of the line would be one field off and read 0 instead of 100.
  EXPECT_EQ(listed[0].started, 100u);
  EXPECT_EQ(listed[1].name, "PsExec64.exe");
  EXPECT_EQ(listed[1].path, std::optional<std::string>("C:\\tools\\PsExec64.exe"));
  EXPECT_EQ(listed[2].name, "procdump64.exe");
  EXPECT_FALSE(listed[2].path);
  EXPECT_EQ(listed[3].name, "short name");
}

TEST(AttackTools, MatchTheListIgnoringCaseButNotWithoutTheExtension) {
  EXPECT_EQ(is_attack_tool("PsExec.exe"), std::optional<std::string_view>("psexec.exe"));
  EXPECT_EQ(is_attack_tool("NC64.EXE"), std::optional<std::string_view>("nc64.exe"));
  EXPECT_FALSE(is_attack_tool("psexec"));
  EXPECT_FALSE(is_attack_tool("mimikatz.exe.txt"));
}

TEST(AttackTools, KnowTheLinuxBuildsOfTheSameTools) {
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
      {"laZagne", "lazagne"},           {"procdump", "procdump"}, {"nc.openbsd", "nc.openbsd"},
      {"nc.traditional", "nc.traditional"}, {"ncat", "ncat"},     {"nc", "nc"},
      {"netcat", "netcat"},
      // Tools that have no Linux build keep only their Windows files.
      {"mimikatz", std::nullopt},       {"psexec", std::nullopt}, {"paexec", std::nullopt},
      // Other programs whose names merely begin like a tool's.
      {"ncdu", std::nullopt},           {"nc.openbsd.bak", std::nullopt}};
  for (const auto& [name, entry] : cases) EXPECT_EQ(is_attack_tool(name), entry) << name;
}

TEST(AttackTools, EachToolProcessOnceWhileItRunsAgainWhenRestarted) {
  std::set<ProcessKey> alerted;
  const RunningProcess a{50, 1000, "nc.exe", "/x/nc.exe"};
  const RunningProcess b{51, 1001, "nc.exe", "/x/nc.exe"};
  const RunningProcess editor{52, 1002, "vim", "/usr/bin/vim"};
  EXPECT_EQ(new_tool_processes({a, b, editor}, alerted).size(), 2u);  // two copies, two alerts
  EXPECT_TRUE(new_tool_processes({a, b, editor}, alerted).empty());
  // A listing without the two tools makes their keys be forgotten; that is why a, with pid and
  // start time unchanged, is new again in the next call.
  EXPECT_TRUE(new_tool_processes({editor}, alerted).empty());
  EXPECT_EQ(new_tool_processes({a}, alerted).size(), 1u);
  // The same pid given to a later process is a new process.
  EXPECT_EQ(new_tool_processes({RunningProcess{50, 2000, "nc.exe", std::nullopt}}, alerted).size(), 1u);
}

TEST(ProcessMonitorPass, RecordsAnAlertWithThePathOrThePid) {
  db::testing::TempFolder temp;
  auto database = db::testing::open_or_fail(temp.path());
  ASSERT_TRUE(database);
  std::vector<RunningProcess> list{{7, 1, "mimikatz.exe", "/home/x/mimikatz.exe"},
                                   {8, 1, "LaZagne.exe", std::nullopt}};
  ProcessSources sources;
  sources.list = [&] { return list; };
  sources.pace = std::chrono::milliseconds(10);
  ProcessMonitor monitor(std::make_shared<std::atomic<bool>>(false), nullptr, database, sources);
  std::set<ProcessKey> alerted;
  monitor.pass(alerted);
  // The second pass sees the same list with the same alerted set and adds nothing, so two rows are
  // expected, not four.
  monitor.pass(alerted);
  auto rows = db::sqlite::threat_log_query(*database, db::sqlite::ThreatFilter::All, 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // Collected in a set so that the order of the rows does not matter. The recorded name keeps the
  // process's own spelling, LaZagne and not lazagne, and the pid takes the path's place when there
  // is none.
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& r : *rows) {
    EXPECT_EQ(r.threat_type, "Suspicious Process");
    EXPECT_EQ(r.severity, "high");
    EXPECT_EQ(r.action, "alerted");
    seen.emplace(r.name, r.path);
  }
  EXPECT_EQ(seen, (std::set<std::pair<std::string, std::string>>{
                      {"Process.Suspicious.mimikatz.exe", "/home/x/mimikatz.exe"},
                      {"Process.Suspicious.LaZagne.exe", "PID: 8"}}));
}

TEST(ProcessMonitorPass, StartsOnceAndStopsWithinAStep) {
  auto running = std::make_shared<std::atomic<bool>>(false);
  ProcessSources sources;
  sources.list = [] { return std::vector<RunningProcess>{}; };
  ProcessMonitor monitor(running, std::make_shared<std::atomic<bool>>(true), nullptr, sources);
  ASSERT_TRUE(monitor.start());
  ASSERT_TRUE(monitor.start());
  EXPECT_TRUE(running->load());
  const auto before = std::chrono::steady_clock::now();
  monitor.stop();
  // The pace is left at its default here, so the limit covers the usual wait between passes and
  // not the 10 ms of the test above.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_FALSE(monitor.running());
}

}  // namespace process_monitor_test
}  // namespace app_lib::engine::guards::process
