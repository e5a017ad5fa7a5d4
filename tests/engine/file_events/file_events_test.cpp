// The watcher's and the shield's event handlers, and the entropy test.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "engine/file_events/file_events.h"

namespace app_lib::monitor {
namespace file_events_test {

namespace fe = file_events;
namespace stdfs = std::filesystem;

// Both sub-kinds default to Any, so a call spells them out just for a rename, where the mode
// decides how the two paths are read.
fe::Event make_event(fe::Kind kind, std::vector<stdfs::path> paths, fe::ModifyKind modify = fe::ModifyKind::Any,
                     fe::RenameMode rename = fe::RenameMode::Any) {
  return fe::Event{kind, modify, rename, std::move(paths)};
}

bool risky_exe(const stdfs::path& p) {
  return p.extension() == ".exe";
}

TEST(FileEventWatcher, QueuesEachPathOnceUpToTheLimit) {
  std::atomic<bool> running{true};
  watcher::RealtimeQueue q;
  watcher::on_event(running, q, make_event(fe::Kind::Create, {"/d/a.exe", "/d/b.txt"}), risky_exe);
  watcher::on_event(running, q, make_event(fe::Kind::Modify, {"/d/a.exe"}), risky_exe);
  // The second event names /d/a.exe again. It is still in pending, so risky stays at 1 and the
  // repeat is not counted as dropped.
  EXPECT_EQ(q.risky.size(), 1u);
  EXPECT_EQ(q.other.size(), 1u);
  EXPECT_EQ(q.dropped, 0u) << "an already pending path is not counted as dropped";

  // A rename with both names queues both.
  watcher::on_event(running, q,
                    make_event(fe::Kind::Modify, {"/d/old.txt", "/d/new.txt"}, fe::ModifyKind::Name,
                               fe::RenameMode::Both),
                    risky_exe);
  EXPECT_EQ(q.other.size(), 3u);

  // Removals, errors, a stopped watcher and a closed queue add nothing.
  watcher::on_event(running, q, make_event(fe::Kind::Remove, {"/d/c"}), risky_exe);
  watcher::on_event(running, q, std::unexpected(std::string("overflow")), risky_exe);
  // The flag is turned back on before the queue is closed, so each refusal has a single cause. The
  // size of 4 below is a.exe, b.txt, old.txt and new.txt.
  running = false;
  watcher::on_event(running, q, make_event(fe::Kind::Create, {"/d/d"}), risky_exe);
  running = true;
  q.closed = true;
  watcher::on_event(running, q, make_event(fe::Kind::Create, {"/d/e"}), risky_exe);
  q.closed = false;
  EXPECT_EQ(q.pending.size(), 4u);

  // 99,999 pending: one more is taken; at 100,000 the next is turned away.
  while (q.pending.size() < watcher::kMaxPending - 1) q.pending.insert("x" + std::to_string(q.pending.size()));
  // The loop fills pending directly and leaves the two queues alone. Each filler name holds the
  // size before its insert ("x4", "x5" and so on), so no name repeats and the loop ends at one
  // below the limit.
  watcher::on_event(running, q, make_event(fe::Kind::Create, {"/d/last"}), risky_exe);
  EXPECT_EQ(q.pending.size(), watcher::kMaxPending);
  watcher::on_event(running, q, make_event(fe::Kind::Create, {"/d/over"}), risky_exe);
  EXPECT_EQ(q.dropped, 1u);
  EXPECT_FALSE(q.pending.contains("/d/over"));
}

// Stands in for the shield's helpers and logs their calls in order. The lambdas hold this, so a
// copied or moved probe would still write to the first one; keep it where it was built.
struct ShieldProbe {
  ransomware::ShieldParts parts;
  std::vector<std::string> calls;
  // Returned by both counters. While it is NothingToDo the log shows which counter was chosen; set
  // to AlertNow, it makes the handler go on to the alert.
  ransomware::ShieldStep answer = ransomware::NothingToDo{};
  ransomware::Clock::time_point now = ransomware::Clock::time_point(std::chrono::hours(1));

  ShieldProbe() {
    // Compares the folder and not the file, so /p/skipped/x is passed over because of its parent.
    parts.is_skipped_dir = [](const auto&, const stdfs::path& f) { return f == "/p/skipped"; };
    parts.is_ransom_extension = [](const stdfs::path& p) { return p.extension() == ".locked"; };
    parts.on_change = [this](auto&, const stdfs::path& p, auto) {
      calls.push_back("change " + p.string());
      return answer;
    };
    parts.on_rename = [this](auto&, const stdfs::path& p, auto) {
      calls.push_back("rename " + p.string());
      return answer;
    };
    parts.alert = [this](const stdfs::path& f) { calls.push_back("alert " + f.string()); };
    // Reads the member on every call, so a test moves the time by changing now, and stored times
    // can be compared exactly.
    parts.now = [this] { return now; };
  }
};

TEST(FileEventShield, RemovalsAreNotedAndChangesGoToTheCounters) {
  std::atomic<bool> running{true};
  ransomware::SharedWatchState shared;
  shared.state.alerted = {"/p/alerted"};
  ShieldProbe probe;

  // A remove in an alerted folder still notes the removal, and nothing else.
  ransomware::on_event(running, shared, probe.parts, make_event(fe::Kind::Remove, {"/p/alerted/x"}));
  EXPECT_EQ(shared.state.last_removal, probe.now);
  EXPECT_TRUE(probe.calls.empty());
  // Cleared so that the next check can tell a skipped removal from the one just noted.
  shared.state.last_removal.reset();
  ransomware::on_event(running, shared, probe.parts, make_event(fe::Kind::Remove, {"/p/skipped/x"}));
  EXPECT_FALSE(shared.state.last_removal);

  // A new file with a ransom extension goes to on_rename although it was created, while doc.txt
  // goes to on_change. Of the rename below, the new name alone reaches a counter.
  ransomware::on_event(running, shared, probe.parts, make_event(fe::Kind::Create, {"/p/a/doc.locked"}));
  ransomware::on_event(running, shared, probe.parts, make_event(fe::Kind::Create, {"/p/a/doc.txt"}));
  ransomware::on_event(running, shared, probe.parts,
                       make_event(fe::Kind::Modify, {"/p/a/x", "/p/a/x.enc"}, fe::ModifyKind::Name,
                                  fe::RenameMode::Both));
  EXPECT_EQ(shared.state.last_removal, probe.now) << "the old name of a rename counts as a removal";
  // None of these three adds a call: an access, a file in an alerted folder, and a path with no
  // parent folder.
  ransomware::on_event(running, shared, probe.parts, make_event(fe::Kind::Access, {"/p/a/y"}));
  ransomware::on_event(running, shared, probe.parts, make_event(fe::Kind::Create, {"/p/alerted/z"}));
  ransomware::on_event(running, shared, probe.parts, make_event(fe::Kind::Create, {"lonely"}));
  EXPECT_EQ(probe.calls,
            (std::vector<std::string>{"rename /p/a/doc.locked", "change /p/a/doc.txt", "rename /p/a/x.enc"}));

  // A quiet folder is left alone until its time has passed.
  shared.state.quiet_until["/p/q"] = probe.now + std::chrono::seconds(5);
  ransomware::on_event(running, shared, probe.parts, make_event(fe::Kind::Create, {"/p/q/a"}));
  EXPECT_EQ(probe.calls.size(), 3u);
  // Now equals the stored time exactly, and that already counts as passed: the entry is erased and
  // the file is counted again. The alert then names the folder /p/q, not the file in it.
  probe.now += std::chrono::seconds(5);
  probe.answer = ransomware::AlertNow{};
  ransomware::on_event(running, shared, probe.parts, make_event(fe::Kind::Create, {"/p/q/a"}));
  EXPECT_FALSE(shared.state.quiet_until.contains("/p/q"));
  EXPECT_EQ(probe.calls.back(), "alert /p/q");

  // A poisoned lock drops the whole event.
  shared.poisoned = true;
  ransomware::on_event(running, shared, probe.parts, make_event(fe::Kind::Remove, {"/p/b/x"}));
  // The value is still the one set by the rename. The clock has moved on 5 seconds since, hence
  // the subtraction; a noted removal would equal now.
  EXPECT_EQ(shared.state.last_removal, probe.now - std::chrono::seconds(5));
}

// The prefix overwrites the first bytes, so the length stays exactly size, which must be no less
// than the prefix. The fixed seed gives the same bytes on every run.
std::vector<std::uint8_t> head_of(std::string_view prefix, std::size_t size, bool random) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 gen(7);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = random ? static_cast<std::uint8_t>(gen()) : 0x41;
  std::copy(prefix.begin(), prefix.end(), bytes.begin());
  return bytes;
}

TEST(FileEventEntropy, TableOfHeads) {
  using namespace std::string_view_literals;
  struct Case {
    std::string what;
    std::vector<std::uint8_t> head;
    ransomware::Judged expected;
  };
  std::vector<std::uint8_t> each_four(1024);
  for (std::size_t i = 0; i < 1024; ++i) each_four[i] = static_cast<std::uint8_t>(i / 4);
  // The sv suffix keeps the zero bytes of the ISO head, where a C string would end at once. Its
  // literal is split so that \x20 does not take the f of ftyp as another hex digit. For zlib, 78
  // 9C is 30,876, which is 31 times 996.
  const std::vector<Case> cases = {
      {"1,023 random bytes are not judged", head_of("", 1023, true), std::nullopt},
      {"1,024 random bytes look encrypted", head_of("", 1024, true), true},
      {"random bytes after a zip header", head_of("PK\x03\x04"sv, 4096, true), false},
      {"random bytes after a PNG header", head_of("\x89PNG"sv, 1024, true), false},
      {"random bytes after a zlib header 78 9C", head_of("\x78\x9C"sv, 4096, true), false},
      {"random bytes after an ISO media box", head_of("\0\0\0\x20" "ftyp"sv, 4096, true), false},
      {"random bytes after SQLite's header", head_of("SQLite format 3"sv, 4096, true), false},
      {"random bytes after an LZ4 frame", head_of("\x04\x22\x4D\x18"sv, 4096, true), false},
      {"a repeated byte", head_of("", 4096, false), false},
      {"each byte value four times", each_four, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ransomware::looks_encrypted_bytes(c.head), c.expected) << c.what;
  // All 256 values are equally frequent, 4 in 1,024, so the entropy is log2(256) = 8 bits, the
  // most a byte can have. One repeated byte gives 0.
  EXPECT_FLOAT_EQ(ransomware::entropy_of(each_four), 8.0f);
  EXPECT_FLOAT_EQ(ransomware::entropy_of(head_of("", 2048, false)), 0.0f);
  // 78 9D is not a zlib header (30,877 is not a multiple of 31).
  EXPECT_EQ(ransomware::looks_encrypted_bytes(head_of("\x78\x9D"sv, 4096, true)), true);
}

TEST(FileEventEntropy, FilesAreReadUpTo64KiBAndNeverThroughALink) {
  const auto dir = stdfs::temp_directory_path() / ("corvantis-entropy-" + std::to_string(std::random_device{}()));
  stdfs::create_directories(dir);
  const auto random = head_of("", 100000, true);
  // The temporary stream closes at the end of the statement, so all 100,000 bytes, more than the
  // 65,536 that are read, are on disk before the checks.
  std::ofstream(dir / "random", std::ios::binary).write(reinterpret_cast<const char*>(random.data()), random.size());
  std::ofstream(dir / "short", std::ios::binary) << "tiny";
  stdfs::create_symlink(dir / "random", dir / "link");
  EXPECT_EQ(ransomware::looks_encrypted(dir / "random"), true);
  EXPECT_EQ(ransomware::looks_encrypted(dir / "short"), std::nullopt);
  // The target itself is judged true above, so the empty answer comes from the link and not from
  // the bytes behind it.
  EXPECT_EQ(ransomware::looks_encrypted(dir / "link"), std::nullopt);
  EXPECT_EQ(ransomware::looks_encrypted(dir / "missing"), std::nullopt);
  stdfs::remove_all(dir);
}

}  // namespace file_events_test
}  // namespace app_lib::monitor
