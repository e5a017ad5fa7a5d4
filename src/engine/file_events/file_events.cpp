/*
 * Handles file-system events for two consumers and judges whether a file's beginning looks
 * encrypted. The watcher's handler only queues paths under the queue's lock and wakes the worker.
 * The shield's handler filters the event and lets the callbacks update the counters under the
 * state's lock, then acts on the returned step after letting go of it. The encryption test first
 * rules out known formats, then measures entropy.
 */
#include "engine/file_events/file_events.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "platform/fs/fs.h"
#include "platform/process/thread.h"

namespace app_lib::monitor {

namespace file_events_impl {

using namespace std::string_view_literals;

// Signatures of formats whose contents look random by nature.
constexpr std::array<std::string_view, 39> kMagic = {
    "\x50\x4B\x03\x04"sv, "\x50\x4B\x05\x06"sv, "\x1F\x8B"sv, "\x37\x7A\xBC\xAF\x27\x1C"sv,
    "\x52\x61\x72\x21\x1A\x07"sv, "\xFD\x37\x7A\x58\x5A\x00"sv, "\x42\x5A\x68"sv, "\x4D\x53\x43\x46"sv,
    "\xFF\xD8\xFF"sv, "\x89\x50\x4E\x47"sv, "\x47\x49\x46\x38"sv, "\x52\x49\x46\x46"sv,
    "\x1A\x45\xDF\xA3"sv, "\x4F\x67\x67\x53"sv, "\x66\x4C\x61\x43"sv, "\x49\x44\x33"sv,
    "\xFF\xFB"sv, "\xFF\xF3"sv, "\x30\x26\xB2\x75"sv, "\x25\x50\x44\x46"sv,
    "\x4D\x5A"sv, "\xD0\xCF\x11\xE0"sv, "SQLite format 3"sv, "\x38\x42\x50\x53"sv,
    "\x49\x49\x2A\x00"sv, "\x4D\x4D\x00\x2A"sv, "\x00\x00\x01\xBA"sv, "\x00\x00\x01\xB3"sv,
    "\x50\x41\x43\x4B"sv, "\xFF\x74\x4F\x63"sv, "\x44\x49\x52\x43"sv, "\x4D\x49\x44\x58"sv,
    "\x43\x47\x50\x48"sv, "\x52\x49\x44\x58"sv, "\x42\x49\x54\x4D"sv, "\x77\x4F\x46\x46"sv,
    "\x77\x4F\x46\x32"sv, "\x28\xB5\x2F\xFD"sv, "\x04\x22\x4D\x18"sv,
};
constexpr std::array<std::string_view, 5> kMediaBoxes = {"ftyp", "moov", "mdat", "free", "wide"};
constexpr std::size_t kHeadBytes = 65536;
constexpr std::size_t kLeastBytes = 1024;

std::string key_of(const std::filesystem::path& p) {
  return platform::fs::own_bytes(p);
}

bool is_rename(const file_events::Event& e) {
  return e.kind == file_events::Kind::Modify && e.modify == file_events::ModifyKind::Name;
}

}  // namespace file_events_impl

namespace fei = file_events_impl;

// The lock is taken anew for each path, so a worker can get in between the paths of a long event.
// `is_risky` runs with the lock held and must not take it itself.
void watcher::on_event(const std::atomic<bool>& running, RealtimeQueue& queue, const file_events::Notified& event,
                       const std::function<bool(const std::filesystem::path&)>& is_risky) {
  if (!running.load() || !event) return;
  if (event->kind != file_events::Kind::Create && event->kind != file_events::Kind::Modify) return;
  for (const auto& path : event->paths) {
    std::unique_lock lock(queue.lock);
    if (queue.poisoned || queue.closed) continue;
    auto key = fei::key_of(path);
    // A path stays blocked here for as long as its key is in `pending`, whichever of the two
    // queues holds it.
    if (queue.pending.contains(key)) continue;
    if (queue.pending.size() >= kMaxPending) {
      ++queue.dropped;
      continue;
    }
    queue.pending.insert(std::move(key));
    if (is_risky && is_risky(path))
      queue.risky.push_back(path);
    else
      queue.other.push_back(path);
    queue.wake.notify_one();
  }
}

void ransomware::on_event(const std::atomic<bool>& running, SharedWatchState& shared, const ShieldParts& parts,
                          const file_events::Notified& event) {
  using file_events::Kind;
  using file_events::RenameMode;
  if (!running.load() || !event || event->paths.empty()) return;
  // A rename that carries both names lists the old one first, so the last path is the one that
  // exists now.
  const auto& path = event->paths.back();
  if (!path.has_parent_path()) return;
  const auto folder = path.parent_path();
  const auto now = parts.now();
  const auto skipped = [&](const std::filesystem::path& f) {
    return parts.is_skipped_dir && parts.is_skipped_dir(shared.state.protected_folders, f);
  };
  ShieldStep step = NothingToDo{};
  {
    std::unique_lock lock(shared.lock);
    if (shared.poisoned) return;
    auto& state = shared.state;
    // A removal only leaves its time for the counters to use; it never yields a step. Skipped
    // folders do not touch that time.
    if (event->kind == Kind::Remove || (fei::is_rename(*event) && event->rename == RenameMode::From)) {
      if (!skipped(folder)) state.last_removal = now;
      return;
    }
    // A rename with both names also counts as a removal from the old name's folder, then goes on
    // below as a rename.
    if (fei::is_rename(*event) && event->rename == RenameMode::Both && event->paths.size() >= 2) {
      const auto& old_name = event->paths.front();
      if (old_name.has_parent_path() && !skipped(old_name.parent_path())) state.last_removal = now;
    }
    if (std::find(state.alerted.begin(), state.alerted.end(), folder) != state.alerted.end()) return;
    if (state.under_way.contains(folder)) return;
    if (auto quiet = state.quiet_until.find(folder); quiet != state.quiet_until.end()) {
      // The quiet time ends exactly at its stored moment: when `now` equals it, the entry is
      // erased and the event counts.
      if (now < quiet->second) return;
      state.quiet_until.erase(quiet);
    }
    // Both callbacks change the state they are given while the lock is held, so they must not lock
    // it again. A callback that is not set gives an empty ShieldStep, which is NothingToDo, the
    // variant's first alternative.
    const auto change = [&] { return parts.on_change ? parts.on_change(state, path, now) : ShieldStep{}; };
    const auto rename = [&] { return parts.on_rename ? parts.on_rename(state, path, now) : ShieldStep{}; };
    // A file created with a ransom extension is counted like a rename to that name.
    if (event->kind == Kind::Create)
      step = parts.is_ransom_extension && parts.is_ransom_extension(path) ? rename() : change();
    else if (event->kind == Kind::Modify)
      step = fei::is_rename(*event) ? rename() : change();
  }
  // The lock is released by now, so a slow alert does not hold up other events, and the alert may
  // take the lock itself.
  if (std::holds_alternative<AlertNow>(step)) {
    if (parts.alert) parts.alert(folder);
  } else if (auto* files = std::get_if<FilesToCheck>(&step)) {
    // The thread can outlive the event, so the callback, the files and the folder are all captured
    // by value.
    if (parts.check_files)
      (void)platform::thread::spawn_detached("", [check = parts.check_files, files = std::move(*files), folder] {
        check(files, folder);
      });
  }
}

// Ranges from 0, when all bytes are equal, to 8: in 1,024 bytes with each of the 256 values four
// times, p is 1/256 and every value adds 8/256.
float ransomware::entropy_of(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0.0f;
  std::array<std::uint32_t, 256> counts{};
  for (auto b : bytes) ++counts[b];
  const float n = static_cast<float>(bytes.size());
  float entropy = 0.0f;
  for (auto c : counts) {
    // Values that do not occur must be skipped: 0 times log2(0) is not a number and would spoil
    // the sum.
    if (c == 0) continue;
    const float p = static_cast<float>(c) / n;
    entropy -= p * std::log2(p);
  }
  return entropy;
}

ransomware::Judged ransomware::looks_encrypted_bytes(std::span<const std::uint8_t> head) {
  // Entropy cannot exceed log2 of the number of bytes, so short data says little: 128 bytes reach
  // 7 at most, however random they are.
  if (head.size() < fei::kLeastBytes) return std::nullopt;
  if (head.size() > fei::kHeadBytes) head = head.first(fei::kHeadBytes);
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  for (const auto magic : fei::kMagic)
    if (text.starts_with(magic)) return false;
  // A zlib header's first two bytes, read as one big-endian number, divide by 31: for 78 9C that
  // is 30876 = 31 * 996.
  if (head[0] == 0x78 && ((0x78u * 256u + head[1]) % 31u) == 0) return false;
  // The box type is compared at offset 4, after the four bytes of the box's size, so it cannot be
  // among the signatures tested at the start.
  for (const auto box : fei::kMediaBoxes)
    if (text.substr(4, 4) == box) return false;
  return entropy_of(head) >= 7.5f;
}

ransomware::Judged ransomware::looks_encrypted(const std::filesystem::path& path) {
  auto file = platform::fs::ReadFile::open(path);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> buffer(fei::kHeadBytes, 0);
  std::size_t got = 0;
  // A read may give less than was asked for, so reading goes on until the buffer is full or the
  // file ends. An error midway leaves the file unjudged, even if enough bytes had already come.
  while (got < buffer.size()) {
    auto n = file->read(std::span<std::uint8_t>(buffer).subspan(got));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  if (got < fei::kLeastBytes) return std::nullopt;
  return looks_encrypted_bytes(std::span<const std::uint8_t>(buffer.data(), got));
}

}  // namespace app_lib::monitor
