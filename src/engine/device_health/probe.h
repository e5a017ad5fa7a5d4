// The probe runner that every device reading shares: one piece of reading
// work on a thread of its own that hands back one value, and a wait for that
// value that never outlasts its deadline.
//
// A probe that outlives its wait keeps its thread (a system call that hangs
// cannot be stopped from outside), so each kind of probe, named by its thread
// name, runs at most once at a time: while one has not finished, a new start
// of the same kind starts nothing and its wait ends at once with nothing. A
// reading that hangs therefore costs one thread per kind, however often the
// report is asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/one_message.h"
#include "platform/process/thread.h"

namespace app_lib::engine::device_health {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// The log writer of the probe runner and of the report.
std::shared_ptr<spdlog::logger> probe_log();
// The log writer of the area readers.
std::shared_ptr<spdlog::logger> read_log();

namespace probe_guard {
// Marks the kind as running; false when one of that kind still runs.
bool try_claim(std::string_view kind);
// Marks the kind as finished.
void release(std::string_view kind);
// Whether a probe of the kind still runs.
bool running(std::string_view kind);
}  // namespace probe_guard

// Starts `work` on a thread named `kind`, unless a probe of that kind still
// runs. The receiving end is returned in every case; when nothing was started
// its wait ends at once with nothing.
template <class T>
typename OneMessage<T>::Receiver start_probe(std::string kind, std::function<T()> work) {
  auto [sender, receiver] = OneMessage<T>::make();
  if (!probe_guard::try_claim(kind)) {
    probe_log()->warn("Device health: {} is still busy with an earlier check", kind);
    return std::move(receiver);
  }
  auto shared_sender = std::make_shared<typename OneMessage<T>::Sender>(std::move(sender));
  auto started =
      platform::thread::spawn_detached(kind, [shared_sender, kind, work = std::move(work)]() mutable {
        std::optional<T> value;
        try {
          value.emplace(work());
        } catch (...) {
          // Nothing to send: the sending end goes away below and the wait ends.
        }
        // The work is over before its value is handed on, so a reading asked
        // right after this one never finds the kind still busy.
        probe_guard::release(kind);
        if (value) (void)shared_sender->send(std::move(*value));
        shared_sender.reset();
      });
  if (!started) {
    probe_log()->warn("Device health: {} could not start: {}", kind, started.error().display());
    probe_guard::release(kind);
  }
  return std::move(receiver);
}

// Waits for the probe's value until the deadline; logs "the {label} check did
// not answer in time" and gives nothing when it does not come.
template <class T>
std::optional<T> await_probe(typename OneMessage<T>::Receiver& receiver, Deadline deadline,
                             std::string_view label) {
  const auto left = deadline - Clock::now();
  auto value = receiver.wait_for(left > Clock::duration::zero() ? left : Clock::duration::zero());
  if (!value) probe_log()->warn("Device health: the {} check did not answer in time", label);
  return value;
}

// The time a deadline less `margin`, or the deadline itself when that cannot
// be formed.
Deadline earlier_by(Deadline deadline, Clock::duration margin);

// An English list: "", "A", "A and B", "A, B and C".
std::string join_names(std::span<const std::string> names);

// A text for the person: trimmed of white space, at most `n` characters.
std::string person_text(std::string_view text, std::size_t n = 300);

// The sentence of an area that did not answer within `seconds`.
std::string not_answered_sentence(std::uint64_t seconds);

// The moment as RFC 3339 in UTC with the offset written "+00:00".
std::string utc_offset_text(std::chrono::system_clock::time_point at);

}  // namespace app_lib::engine::device_health
