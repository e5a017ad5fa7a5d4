/*
 * Holds the set of probe kinds now running, together with small time and text helpers for the
 * readings. A kind enters the set through try_claim before its thread is started and leaves it
 * through release, once the work is over or the thread could not start. One mutex guards every
 * access to the set.
 */
#include "engine/device_health/probe.h"

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/records/datetime.h"
#include "base/shared.h"

namespace app_lib::engine::device_health {

std::shared_ptr<spdlog::logger> probe_log() {
  return log::logger("app_lib::engine::device_health");
}

std::shared_ptr<spdlog::logger> read_log() {
  return log::logger("app_lib::engine::device_health::read");
}

namespace probe_guard {
namespace {
// Never destroyed: a probe that outlived its wait may still release its kind
// while the process runs its exit handlers.
std::mutex& guard_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::set<std::string, std::less<>>& running_kinds() {
  static auto* kinds = new std::set<std::string, std::less<>>;
  return *kinds;
}
}  // namespace

// The look and the insertion are one step under the lock, so of two starts at the same moment only
// one gets true.
bool try_claim(std::string_view kind) {
  std::lock_guard lock(guard_mutex());
  return running_kinds().emplace(kind).second;
}

void release(std::string_view kind) {
  std::lock_guard lock(guard_mutex());
  if (auto it = running_kinds().find(kind); it != running_kinds().end()) running_kinds().erase(it);
}

bool running(std::string_view kind) {
  std::lock_guard lock(guard_mutex());
  return running_kinds().contains(kind);
}
}  // namespace probe_guard

Deadline earlier_by(Deadline deadline, Clock::duration margin) {
  // Subtracting from a time point near the clock's minimum would overflow, so such a deadline
  // comes back unchanged. The test itself relies on a margin that is not negative.
  if (deadline.time_since_epoch() < Clock::duration::min() + margin) return deadline;
  return deadline - margin;
}

std::string join_names(std::span<const std::string> names) {
  if (names.empty()) return {};
  std::string out = names[0];
  for (std::size_t i = 1; i < names.size(); ++i) {
    // With A, B and C, i = 1 adds ", B"; at i = 2, i + 1 equals 3 and " and C" follows.
    out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

std::string person_text(std::string_view text, std::size_t n) {
  return text::first_chars(text::trim_ascii(text), n);
}

std::string not_answered_sentence(std::uint64_t seconds) {
  return fmt::format("The system did not answer within {} seconds. Run the check again later.", seconds);
}

std::string utc_offset_text(std::chrono::system_clock::time_point at) {
  auto text = DateTime::from_sys(std::chrono::time_point_cast<std::chrono::nanoseconds>(at)).to_rfc3339();
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

}  // namespace app_lib::engine::device_health
