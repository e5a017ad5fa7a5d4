/*
 * These tests cover the system side of the quick fixes: looking in the DNS cache and flushing it,
 * sending key chords, and finding and ending Explorer. Lookups and key sending are replaced by
 * functions that record their calls. Flushing and ending Explorer use real processes instead, a
 * small shell script and a renamed copy of sleep, placed in temporary folders.
 */
#include "engine/quick_fixes_shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/desktop/temp_folders.h"
#include "platform/process/process.h"

namespace app_lib::commands::quick_fixes {
namespace {

namespace kb = platform::keyboard;

TEST(QuickFixDns, CacheAnswersFromTheTwoLookups) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::int32_t>> cache;  // first and second cache answers
    CacheAnswer expected;
    int normal_calls;
  };
  // The first answer decides alone only when it is 0. With {9701, 0} the cache says 9701, one
  // normal look-up is made, and the second cache answer 0 gives Cached. A second 9701 gives
  // NotCached, and a different status or no answer leaves it Undecided.
  const Case cases[] = {
      {"cached at once", {0}, CacheAnswer::Cached, 0},
      {"cached after the look-up", {9701, 0}, CacheAnswer::Cached, 1},
      {"not there", {9701, 9701}, CacheAnswer::NotCached, 1},
      {"other status", {9701, 9002}, CacheAnswer::Undecided, 1},
      {"no answer in time", {std::nullopt, std::nullopt}, CacheAnswer::Undecided, 1},
  };
  for (const auto& c : cases) {
    std::size_t asked = 0;
    int normal = 0;
    // The index stops at the last entry, so asking more often than planned repeats the final
    // answer instead of reading past the end.
    Lookups lookups{[&](const std::string&) { return c.cache[std::min(asked++, c.cache.size() - 1)]; },
                    [&](const std::string&) -> std::optional<std::int32_t> {
                      ++normal;
                      // The normal look-up always fails here and Cached is still reached, so its
                      // own result does not matter, only what the cache says afterwards.
                      return std::nullopt;
                    }};
    EXPECT_EQ(dns_name_cached("example.test", lookups), c.expected) << c.name;
    EXPECT_EQ(normal, c.normal_calls) << c.name;
  }
}

class QuickFixFlush : public app_lib::testing::TempFolders {};

TEST_F(QuickFixFlush, FlushRunsTheCacheToolFromTheSystemFolder) {
  // No tool in the folders searched: no resolver service runs here.
  EXPECT_EQ(std::get<std::string>(flush_dns_cache({dir_ / "tools"})),
            "no resolver service that keeps a DNS cache runs on this computer");
  std::filesystem::create_directories(dir_ / "tools");
  // The script exits with 9 unless its first argument is flush-caches, so a code of 0 or 5 also
  // proves that the right command was sent.
  auto write_tool = [&](int code) {
    std::ofstream(dir_ / "tools" / "resolvectl")
        << "#!/bin/sh\n[ \"$1\" = flush-caches ] || exit 9\nexit " << code << "\n";
    std::filesystem::permissions(dir_ / "tools" / "resolvectl", std::filesystem::perms(0755));
  };
  write_tool(0);
  // No folder list is given here, so the default search has to reach the fixture's tools folder.
  EXPECT_TRUE(std::holds_alternative<FlushDone>(flush_dns_cache()));
  write_tool(5);
  auto refused = flush_dns_cache();
  ASSERT_TRUE(std::holds_alternative<FlushRefused>(refused));
  EXPECT_EQ(std::get<FlushRefused>(refused).code, 5);
}

TEST_F(QuickFixFlush, TheToolsOwnWordsTellARefusalFromAMissingService) {
  std::filesystem::create_directories(dir_ / "tools");
  struct Case {
    const char* said;
    FlushOutcome expected;
  };
  const std::string none(app_lib::platform::dns::kNoResolverService);
  // The script exits with 1 each time, so only its words make the difference. The two permission
  // messages become code 5, the two about a missing service or bus become the no-service text, and
  // an unknown message keeps the exit code 1.
  const std::vector<Case> cases = {
      {"Failed to flush caches: Access denied", FlushRefused{5}},
      {"Call failed: Interactive authentication required.", FlushRefused{5}},
      {"Failed to flush caches: Unit dbus-org.freedesktop.resolve1.service not found.", none},
      {"Failed to connect to bus: No such file or directory", none},
      {"Failed to flush caches: something else", FlushRefused{1}},
  };
  for (const auto& c : cases) {
    // The message is placed inside single quotes in the script, so a new case must not contain
    // one.
    std::ofstream(dir_ / "tools" / "resolvectl") << "#!/bin/sh\necho '" << c.said << "' >&2\nexit 1\n";
    std::filesystem::permissions(dir_ / "tools" / "resolvectl", std::filesystem::perms(0755));
    EXPECT_EQ(flush_dns_cache({dir_ / "tools"}), c.expected) << c.said;
  }
}

TEST(QuickFixKeys, InputsAndReleaseOfKeysLeftDown) {
  // Keys are released in the reverse order of pressing, so the modifiers are still down while B
  // goes down and up.
  const KeyPress chord[] = {{91, false}, {17, false}, {16, false}, {'B', false},
                            {'B', true}, {16, true},  {17, true},  {91, true}};
  const auto inputs = key_inputs(chord);
  ASSERT_EQ(inputs.size(), 8u);
  // Key 91 needs the extended flag both when pressed and when released.
  EXPECT_EQ(inputs[0], (kb::KeyInput{91, kb::scan_code(91), kb::kExtendedKey}));
  EXPECT_EQ(inputs[7].flags, kb::kExtendedKey | kb::kKeyUp);
  EXPECT_EQ(inputs[3].scan_code, 0x30);

  std::vector<std::vector<kb::KeyInput>> calls;
  // This builds a sender that records each batch and claims that at most n inputs went through,
  // with error code 5 attached.
  auto accept = [&](std::uint32_t n) {
    return [&calls, n](std::span<const kb::KeyInput> in) {
      calls.emplace_back(in.begin(), in.end());
      return kb::Sent{std::min<std::uint32_t>(n, static_cast<std::uint32_t>(in.size())), 5};
    };
  };
  const KeyPress four[] = {{17, false}, {16, false}, {16, true}, {17, true}};
  // With two of four accepted, 17 and 16 are down and their releases were never sent. A second
  // call must release exactly these two, or the keys would stay pressed for the person. The result
  // still counts only the first batch.
  EXPECT_EQ(send_key_chord(four, accept(2)), 2u);
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[1].size(), 2u);
  EXPECT_EQ(calls[1][0], (kb::KeyInput{17, kb::scan_code(17), kb::kKeyUp}));
  EXPECT_EQ(calls[1][1], (kb::KeyInput{16, kb::scan_code(16), kb::kKeyUp}));

  calls.clear();
  // Zero accepted inputs is a failure, and the sender's code 5 ends up in the text.
  EXPECT_EQ(send_key_chord(four, accept(0)).error(), "Windows error 5");
  EXPECT_EQ(calls.size(), 1u);  // nothing was pressed, nothing to release
  calls.clear();
  EXPECT_EQ(send_key_chord(four, accept(4)), 4u);
  EXPECT_EQ(calls.size(), 1u);
}

TEST(QuickFixExplorer, NamesAndTheListing) {
  EXPECT_TRUE(is_explorer_name("explorer.exe"));
  EXPECT_TRUE(is_explorer_name("EXPLORER.EXE"));
  EXPECT_FALSE(is_explorer_name("explorer.exe.bak"));
  EXPECT_FALSE(is_explorer_name("explorer"));
  // The second entry has no path, user or session, and its name only begins like Explorer's, so it
  // must be left out without those fields being needed.
  std::vector<platform::processes::ProcessInfo> all = {
      {10, "Explorer.EXE", "C:\\Windows\\Explorer.EXE", "S-1-5-21-0-0-0-1000", 1, 77},
      {11, "explorer.exe.bak", std::nullopt, std::nullopt, std::nullopt, 0}};
  const auto found = explorer_processes(all);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, 10u);
  EXPECT_EQ(found[0].user, "S-1-5-21-0-0-0-1000");
  EXPECT_EQ(found[0].started, 77u);
}

class QuickFixEnd : public app_lib::testing::TempFolders {
 protected:
  // A real program named explorer.exe in `folder`, running for a while.
  platform::ChildProcess start_named(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // A copy is used because the process has to carry the name and the folder that end_explorer
    // checks.
    std::filesystem::copy_file("/bin/sleep", folder / "explorer.exe",
                               std::filesystem::copy_options::overwrite_existing);
    // The argument makes it end by itself after 30 seconds, should a failing test leave it behind.
    auto child = platform::ChildProcess::start({folder / "explorer.exe", {"30"}, 0});
    EXPECT_TRUE(child);
    return std::move(*child);
  }
  // A new process may take a moment to be listed under its new name, so this tries 100 times, 10
  // ms apart. On giving up it records a failure and returns an empty entry, and the caller goes
  // on.
  ExplorerProcess find(std::uint32_t pid) {
    for (int i = 0; i < 100; ++i) {
      for (const auto& p : explorer_processes()) {
        if (p.pid == pid) return p;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the process is not listed";
    return {};
  }
};

TEST_F(QuickFixEnd, EndsOnlyTheWindowsFoldersExplorer) {
  const auto windows = dir_ / "Windows";
  auto other = start_named(dir_ / "Elsewhere");
  auto elsewhere = find(static_cast<std::uint32_t>(other.pid()));
  // The name matches but the folder does not, so the process must be refused and left alone.
  EXPECT_EQ(end_explorer(windows, elsewhere).error(), "it is no longer Windows Explorer");
  // The outer value says that the status could be read; the empty inner one says that the process
  // has not ended.
  EXPECT_FALSE(other.exit_status().value().has_value());  // still running

  auto explorer = start_named(windows);
  auto listed = find(static_cast<std::uint32_t>(explorer.pid()));
  EXPECT_EQ(end_explorer(windows, listed), true);
  // The refused process is still running, so the test ends it and waits for it, leaving no child
  // behind.
  other.kill_group();
  other.wait();
}

}  // namespace
}  // namespace app_lib::commands::quick_fixes
