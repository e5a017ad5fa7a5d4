// How a scan reaches the bytes of the files it checks: pseudo file systems are
// never entered, nothing but a regular file is opened and nothing waits, a
// folder swapped for a link while a scan runs never leads a read outside the
// tree, and a file that grows while it is read is read no further than the
// size it had when it was opened.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "base/bytes.h"
#include "engine/hasher.h"
#include "engine/rules/builtin.h"
#include "engine/scanner/driver.h"
#include "engine/scanner/scan_thread.h"
#include "engine/scanner/walk.h"
#include "engine/state.h"
#include "store/db/db_test_support.h"
#include "store/db/findings.h"
#include "support/temp_folder.h"

namespace app_lib::engine::scanner {
namespace {

using test_support::TempFolder;

// Runs `body` on a thread of its own and waits for it within a generous
// limit. A body that hangs cannot be stopped, so the test process ends.
void within_limit(const std::function<void()>& body) {
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  std::thread([done, body] {
    body();
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->changed.notify_all();
  }).detach();
  std::unique_lock lock(done->mutex);
  if (!done->changed.wait_for(lock, std::chrono::seconds(120), [&] { return done->done; })) {
    std::fprintf(stderr, "the scan did not end: it hangs\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
}

// The entries a walk meets (the starting folder included) and the files it
// hands on.
struct Met {
  std::vector<std::string> entries;
  std::vector<std::filesystem::path> files;
};
Met walk_everything(const std::filesystem::path& root) {
  Met met;
  WalkCallbacks callbacks;
  callbacks.skip = [&](const WalkEntry& entry) {
    met.entries.push_back(entry.path.string());
    return false;
  };
  callbacks.file = [&](const FileRef& file) {
    met.files.push_back(file.shown());
    return true;
  };
  walk_files(root, 20, callbacks);
  return met;
}

TEST(ScanIo, PseudoFileSystemsAreNeverEnteredButMemoryFileSystemsAre) {
  for (const char* root : {"/proc", "/sys", "/dev", "/dev/pts", "/dev/mqueue", "/sys/fs/cgroup/memory",
                           "/sys/fs/cgroup/unified"}) {
    if (!std::filesystem::is_directory(root)) continue;
    const Met met = walk_everything(root);
    EXPECT_EQ(met.entries, std::vector<std::string>{root}) << root << ": only the starting folder is met";
    EXPECT_TRUE(met.files.empty()) << root;
  }
  // /dev/shm is an ordinary memory file system inside the device folder:
  // its files are stored data.
  if (std::filesystem::is_directory("/dev/shm")) {
    const auto folder =
        std::filesystem::path("/dev/shm") / ("corvantis-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder / "sub");
    std::ofstream(folder / "sub" / "kept.txt") << "x";
    const Met met = walk_everything(folder);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(met.files, std::vector<std::filesystem::path>{folder / "sub" / "kept.txt"});
  }
}

class ScanIoDriver : public ::testing::Test {
 protected:
  ScanIoDriver() {
    database_ = db::testing::open_or_fail(temp_ / "data");
    tools_.database = database_;
    app_ = state::AppState::make();
  }

  ScanState scan(const std::string& kind, std::vector<std::string> paths) {
    auto run_inline = [](std::string, std::function<void()> body) -> std::expected<void, IoError> {
      body();
      return {};
    };
    within_limit([&] {
      auto begun = begin_scan_with(run_inline, kind, std::move(paths), *app_, tools_);
      EXPECT_TRUE(begun.has_value()) << (begun ? "" : begun.error());
    });
    return *app_->scan->with([](ScanState& s) { return s; });
  }

  TempFolder temp_;
  std::shared_ptr<db::Database> database_;
  ScanTools tools_;
  std::shared_ptr<state::AppState> app_;
};

TEST_F(ScanIoDriver, ScansOfTheSystemsOwnStateAndOfFifosAndLinksToItEndAtOnceHavingReadNothing) {
  for (const char* root : {"/proc", "/sys", "/dev"}) {
    const ScanState s = scan("custom", {root});
    EXPECT_EQ(s.status, ScanStatus::Completed) << root;
    EXPECT_EQ(s.files_scanned, 0u) << root;
  }

  // A tree with a fifo nobody writes to, a link to the kernel's log (a read of
  // which waits for the next message) and one ordinary file.
  const auto tree = temp_ / "tree";
  temp_.write("tree/plain.txt", "plain");
  ASSERT_EQ(::mkfifo((tree / "pipe.zip").c_str(), 0644), 0);
  std::filesystem::create_symlink("/proc/kmsg", tree / "kmsg.exe");
  ScanState s = scan("custom", {tree.string()});
  EXPECT_EQ(s.status, ScanStatus::Completed);
  EXPECT_EQ(s.files_scanned, 1u) << "only the ordinary file";
  EXPECT_EQ(s.not_checked, 0u);

  // Given as starting paths themselves (a starting link is followed): the
  // kernel's log is refused when it is opened, the fifo never opened.
  s = scan("custom", {(tree / "kmsg.exe").string(), "/proc/kmsg", (tree / "pipe.zip").string()});
  EXPECT_EQ(s.status, ScanStatus::Completed);
  EXPECT_EQ(s.files_scanned, 2u) << "the kernel's log is found as a file, twice";
  EXPECT_EQ(s.not_checked, 2u) << "and never read";
}

TEST_F(ScanIoDriver, AFolderSwappedForALinkWhileTheScanRunsNeverLeadsOutside) {
  // Inside: 200 clean files. Outside: files of the same names that hold the
  // test file, so any read of one of them is a finding.
  constexpr int kFiles = 200;
  for (int i = 0; i < kFiles; ++i) {
    temp_.write("tree/sub/f" + std::to_string(i) + ".txt", "clean " + std::to_string(i));
    temp_.write("outside/f" + std::to_string(i) + ".txt", yara::kEicarText);
  }
  const auto sub = temp_ / "tree" / "sub";
  const auto aside = temp_ / "tree" / "sub.aside";

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> swaps{0};
  std::thread swapper([&] {
    std::error_code ec;
    while (!stop) {
      std::filesystem::rename(sub, aside, ec);
      std::filesystem::create_directory_symlink(temp_ / "outside", sub, ec);
      std::this_thread::yield();
      std::filesystem::remove(sub, ec);
      std::filesystem::rename(aside, sub, ec);
      ++swaps;
      std::this_thread::yield();
    }
  });
  std::uint64_t checked_inside = 0;
  std::size_t findings = 0;
  for (int round = 0; round < 40; ++round) {
    const ScanState s = scan("custom", {(temp_ / "tree").string()});
    ASSERT_EQ(s.status, ScanStatus::Completed);
    findings += s.threats.size();
    checked_inside += s.files_scanned - s.not_checked;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(findings, 0u) << "a file outside the tree was read";
  EXPECT_GT(swaps.load(), 40u);
  EXPECT_GT(checked_inside, 0u) << "files of the swapped folder were checked while it was swapped";
}

TEST_F(ScanIoDriver, AFindingOfANameThatIsNotUtf8KeepsTheNamesOwnBytesForActingOnIt) {
  const auto file = temp_.write("tree/bad\xff.com", yara::kEicarText);
  ScanState s = scan("custom", {(temp_ / "tree").string()});
  ASSERT_EQ(s.threats.size(), 1u);
  const ThreatInfo& threat = s.threats[0];
  EXPECT_EQ(threat.path, (temp_ / "tree").string() + "/bad\xEF\xBF\xBD.com") << "shown as lossy text";
  EXPECT_EQ(threat.path_bytes, file.string());

  // The stored finding keeps the bytes beside the text, and a re-check of
  // the findings reaches the very file.
  auto findings = db::sqlite::findings(*database_);
  ASSERT_TRUE(findings.has_value());
  ASSERT_EQ(findings->size(), 1u);
  EXPECT_EQ((*findings)[0].path, threat.path);
  ASSERT_TRUE((*findings)[0].path_bytes.has_value());
  EXPECT_TRUE(std::filesystem::exists(platform::fs::path_of_bytes(*(*findings)[0].path_bytes)));
  s = scan("recheck", {(*findings)[0].path_bytes.value_or((*findings)[0].path)});
  EXPECT_EQ(s.files_scanned, 1u);
  EXPECT_EQ(s.not_checked, 0u);
  ASSERT_EQ(s.threats.size(), 1u);

  // A name that is valid UTF-8 keeps nothing beside its text.
  temp_.write("plain/eicar.com", yara::kEicarText);
  s = scan("custom", {(temp_ / "plain").string()});
  ASSERT_EQ(s.threats.size(), 1u);
  EXPECT_FALSE(s.threats[0].path_bytes.has_value());
}

// The bytes a thread has read so far by the kernel's count, from its "io"
// file in /proc.
std::uint64_t bytes_read(const std::filesystem::path& io_file) {
  std::ifstream io(io_file);
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

TEST(ScanIo, AFileThatGrowsWhileItIsReadIsReadOnlyToTheSizeItHadWhenOpened) {
  TempFolder temp;
  std::mt19937_64 rng(7);
  std::string head(8u << 20, '\0');
  for (auto& c : head) c = static_cast<char>(rng());
  const auto self = std::filesystem::read_symlink("/proc/thread-self");  // "PID/task/TID"
  const auto my_io = std::filesystem::path("/proc") / self / "io";

  // The writer waits until the check has begun to read, then makes the file
  // grow by 256 MiB at a time (sparse, so no disk is used) up to 16 GiB. On a
  // loaded machine the check can be done before the writer gets a turn: such
  // a round shows nothing and is tried again with the file as it was.
  for (int round = 0; round < 50; ++round) {
    const auto file = temp.write("growing.log", head);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      const std::uint64_t before = bytes_read(my_io);
      while (!stop && bytes_read(my_io) < before + 65536) std::this_thread::yield();
      std::error_code ec;
      for (std::uint64_t size = head.size(); !stop && size < (16ull << 30);) {
        size += 256u << 20;
        std::filesystem::resize_file(file, size, ec);
      }
    });
    const std::uint64_t before = bytes_read(my_io);
    bool from_cache = false;
    const auto result = scan_file(FileRef::by_path(file), nullptr, nullptr, nullptr, nullptr, {}, from_cache);
    const std::uint64_t read = bytes_read(my_io) - before;
    stop = true;
    writer.join();
    if (std::filesystem::file_size(file) <= kMaxCheckedBytes) continue;
    ASSERT_TRUE(result.hashes.has_value());
    EXPECT_EQ(*result.hashes, hasher::sha256_md5_of_bytes(app_lib::bytes_of(head)))
        << "the hashes are of the bytes it had when opened";
    EXPECT_LE(read, head.size() + (1u << 20)) << "bytes read";
    return;
  }
  FAIL() << "in 50 rounds the file never grew while it was read";
}

}  // namespace
}  // namespace app_lib::engine::scanner
