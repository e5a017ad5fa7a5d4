// What the real-time file watcher and the ransomware shield do with each
// file-system event: the watcher queues created and changed paths for its
// worker (risky extensions in a queue of their own, each path once, at most
// 100,000 waiting); the shield notes removals, filters the event and hands the
// change to its counters, raising the alert or starting a delayed check. Also
// the shield's test of one file: does its beginning look like encrypted data?
//
// The change notification itself and the shield's counters belong to
// real-time protection; they reach these handlers with an `Event` and the
// `ShieldParts` below.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace app_lib::monitor {

namespace file_events {

enum class Kind { Any, Access, Create, Modify, Remove, Other };
enum class ModifyKind { Any, Data, Metadata, Name, Other };
// For a rename: the new name, the old name, or both (old first).
enum class RenameMode { Any, To, From, Both };

struct Event {
  Kind kind = Kind::Any;
  ModifyKind modify = ModifyKind::Any;
  RenameMode rename = RenameMode::Any;
  std::vector<std::filesystem::path> paths;
};

// An event, or the notification facility's error (dropped by both handlers).
using Notified = std::expected<Event, std::string>;

}  // namespace file_events

namespace watcher {

inline constexpr std::size_t kMaxPending = 100000;

// The paths waiting for the real-time worker.
struct RealtimeQueue {
  std::mutex lock;
  bool poisoned = false;  // a task failed while holding the lock
  std::deque<std::filesystem::path> risky;
  std::deque<std::filesystem::path> other;
  std::unordered_set<std::string> pending;  // the paths' own bytes
  std::uint64_t dropped = 0;
  bool closed = false;
  std::condition_variable wake;
};

// Queues each path of a create or modify event (renames included) while the
// watcher runs; `is_risky` picks the queue.
void on_event(const std::atomic<bool>& running, RealtimeQueue& queue, const file_events::Notified& event,
              const std::function<bool(const std::filesystem::path&)>& is_risky);

}  // namespace watcher

namespace ransomware {

using Clock = std::chrono::steady_clock;

// The shield's state behind one lock.
struct RansomwareWatchState {
  std::vector<std::filesystem::path> alerted;
  std::vector<std::filesystem::path> protected_folders;
  std::optional<Clock::time_point> last_removal;
  std::set<std::filesystem::path> under_way;
  std::map<std::filesystem::path, Clock::time_point> quiet_until;
};

struct SharedWatchState {
  std::mutex lock;
  bool poisoned = false;
  RansomwareWatchState state;
};

struct NothingToDo {};
struct AlertNow {};
using FilesToCheck = std::vector<std::filesystem::path>;
using ShieldStep = std::variant<NothingToDo, AlertNow, FilesToCheck>;

// The shield's own operations the handler calls.
struct ShieldParts {
  std::function<bool(const std::vector<std::filesystem::path>& protected_folders, const std::filesystem::path& folder)>
      is_skipped_dir;
  std::function<bool(const std::filesystem::path&)> is_ransom_extension;
  std::function<ShieldStep(RansomwareWatchState&, const std::filesystem::path&, Clock::time_point)> on_change;
  std::function<ShieldStep(RansomwareWatchState&, const std::filesystem::path&, Clock::time_point)> on_rename;
  std::function<void(const std::filesystem::path& folder)> alert;
  // Runs on a detached thread of its own.
  std::function<void(FilesToCheck files, std::filesystem::path folder)> check_files;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

void on_event(const std::atomic<bool>& running, SharedWatchState& shared, const ShieldParts& parts,
              const file_events::Notified& event);

// Not judged (unreadable, or under 1,024 bytes), or whether it looks encrypted.
using Judged = std::optional<bool>;

// The test over the first bytes of a file (at most 65,536 of them): a known
// format's signature, a zlib header or an ISO media box means no; else an
// entropy of 7.5 bits per byte or more means yes.
Judged looks_encrypted_bytes(std::span<const std::uint8_t> head);
// The Shannon entropy in bits per byte, in single precision.
float entropy_of(std::span<const std::uint8_t> bytes);
// Reads the file's first 64 KiB (never through a link) and judges them.
Judged looks_encrypted(const std::filesystem::path& path);

}  // namespace ransomware

}  // namespace app_lib::monitor
