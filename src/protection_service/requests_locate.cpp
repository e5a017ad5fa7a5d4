/*
 * Passes one question at a time from a waiting service thread to one person's app and brings the
 * answer back. ask_and_wait fills the slot and sleeps; take_waiting gives the question to a
 * session, and hand_in stores that session's answer and wakes the sleeper. The state runs from
 * empty to waiting to answered and back to empty, with each change made under the slot's mutex.
 */
#include "protection_service/requests_locate.h"

#include "usage/locate.h"

namespace app_lib::fleet::locate {

std::optional<LocateAsked> take_waiting(LocateSlot& slot, std::string_view account, std::uint32_t session) {
  std::lock_guard lock(slot.mutex);
  if (slot.state != LocateSlot::State::waiting || slot.person != account) return std::nullopt;
  // If session 2 took the question, session 2 gets it again on asking, while session 3 gets
  // nothing.
  if (slot.handed && slot.handed_to != session) return std::nullopt;
  slot.handed = true;
  slot.handed_to = session;
  return slot.asked;
}

bool hand_in(LocateSlot& slot, std::string_view account, std::uint32_t session, std::string_view action,
             Outcome outcome) {
  {
    std::lock_guard lock(slot.mutex);
    // Comparing the action turns away a late answer to a replaced question; a second answer fails
    // because the state is no longer waiting.
    if (slot.state != LocateSlot::State::waiting || slot.person != account || !slot.handed ||
        slot.handed_to != session || slot.asked.action != action)
      return false;
    if (const auto* failure = std::get_if<Failure>(&outcome.value)) {
      // NoAnswer is what ask_and_wait itself gives for a timeout or a replaced question, so the
      // app's own failure must not look like it.
      if (*failure == Failure::NobodySignedIn || *failure == Failure::NoAnswer) outcome = Outcome{Failure::NoFix};
    } else {
      outcome = usage_locate::within_limits(std::get<Reading>(std::move(outcome.value)));
    }
    slot.outcome = std::move(outcome);
    slot.state = LocateSlot::State::answered;
  }
  // The lock is released first, so the woken thread can take the mutex at once.
  slot.answered.notify_all();
  return true;
}

Outcome ask_and_wait(LocateSlot& slot, LocateAsked asked, std::string person, std::chrono::nanoseconds wait) {
  // One fixed deadline keeps early wake-ups from lengthening the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock lock(slot.mutex);
  // Copied before `asked` is moved away, as `ours` compares against it.
  const std::string action = asked.action;
  slot.state = LocateSlot::State::waiting;
  slot.asked = std::move(asked);
  slot.person = std::move(person);
  slot.handed = false;
  slot.handed_to = 0;
  slot.outcome.reset();
  // A question that waited before ends now.
  slot.answered.notify_all();
  // A question replaced by a later one ends here; the later one's slot stays.
  auto ours = [&] { return slot.state != LocateSlot::State::empty && slot.asked.action == action; };
  // Questions are told apart by `action` alone, so each needs its own value.
  while (ours()) {
    // Looked at before the deadline, so an answer that arrives just in time is still returned.
    if (slot.state == LocateSlot::State::answered) {
      Outcome outcome = std::move(*slot.outcome);
      slot.state = LocateSlot::State::empty;
      slot.outcome.reset();
      return outcome;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // With the slot empty, an answer that comes later is refused by hand_in.
      slot.state = LocateSlot::State::empty;
      return Outcome{Failure::NoAnswer};
    }
    slot.answered.wait_until(lock, deadline);
  }
  return Outcome{Failure::NoAnswer};
}

}  // namespace app_lib::fleet::locate

namespace app_lib::protection_service::host {

void add_locate_handlers(DispatchParts& parts, std::shared_ptr<fleet::locate::LocateSlot> slot) {
  parts.more_handlers["fleet_locate_waiting"] = [slot](const Request&, const Caller& caller,
                                                       const PathScope&) -> Handled {
    auto asked = fleet::locate::take_waiting(*slot, caller.user_sid, caller.session);
    return Reply::data(asked ? codec::to_value(*asked) : json::Value());
  };
  parts.more_handlers["fleet_located"] = [slot](const Request& request, const Caller& caller,
                                                const PathScope&) -> Handled {
    const auto* op = std::get_if<ops::FleetLocated>(&request.value);
    if (op == nullptr) return Reply::data(json::Value(false));
    return Reply::data(
        json::Value(fleet::locate::hand_in(*slot, caller.user_sid, caller.session, op->action, op->outcome)));
  };
}

void add_locate_handlers(DispatchParts& parts, ProtectionHost& host) {
  // A slot the host already has is kept, so the asking side and the handlers work on the same one.
  if (!host.locate_slot) host.locate_slot = std::make_shared<fleet::locate::LocateSlot>();
  add_locate_handlers(parts, host.locate_slot);
}

}  // namespace app_lib::protection_service::host
