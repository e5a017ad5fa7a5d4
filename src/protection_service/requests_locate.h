// Where the laptop is, as the protection service asks the person's desktop
// app: the one slot in which the service's locate operation leaves the
// company's question for the person who joined and waits, and the handlers of
// the two pipe requests by which that person's app takes the question
// ("fleet_locate_waiting") and hands its answer back ("fleet_located"). The
// caller is always the connection's account and session.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "protection_service/dispatch.h"
#include "protection_service/host.h"
#include "records/location.h"

namespace app_lib::fleet::locate {

inline constexpr std::chrono::seconds kLocateWait{240};

struct LocateSlot {
  enum class State { empty, waiting, answered };
  std::mutex mutex;
  std::condition_variable answered;
  State state = State::empty;
  LocateAsked asked;
  std::string person;  // the SID of the person whose app is to answer
  bool handed = false;
  std::uint32_t handed_to = 0;  // the session whose app took the question
  std::optional<Outcome> outcome;
};

// The question for this caller: only while one waits for this account and
// was not taken by another session. The first session that asks takes it,
// and may ask again.
std::optional<LocateAsked> take_waiting(LocateSlot& slot, std::string_view account, std::uint32_t session);

// Takes the answer of the session that took the question, for that question
// only and only once; a failure of nobody signed in or no answer counts as
// no fix, a reading is checked and rounded again. Wakes the waiter.
bool hand_in(LocateSlot& slot, std::string_view account, std::uint32_t session, std::string_view action,
             Outcome outcome);

// The service's side: leaves the question for the person (replacing one that
// waited) and waits at most `wait` for its answer. No answer in time, or the
// question replaced by another, gives no_answer.
Outcome ask_and_wait(LocateSlot& slot, LocateAsked asked, std::string person, std::chrono::nanoseconds wait);

}  // namespace app_lib::fleet::locate

namespace app_lib::protection_service::host {

// The handlers of "fleet_locate_waiting" and "fleet_located" over the slot.
void add_locate_handlers(DispatchParts& parts, std::shared_ptr<fleet::locate::LocateSlot> slot);
// The same over the host's slot, made here when the host has none.
void add_locate_handlers(DispatchParts& parts, ProtectionHost& host);

}  // namespace app_lib::protection_service::host
