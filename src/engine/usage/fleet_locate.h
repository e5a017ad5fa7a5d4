// The computer side of a company console's question "where is this laptop":
// the refusals while location is not shared, the question left in the
// service's locate slot for the desktop app of the person who joined (opened
// in their session when it does not run there), the wait for its answer, the
// answer kept for the next company report and the sentence for the console.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/records/location.h"
#include "store/db/database.h"

namespace app_lib::fleet::locate {

inline constexpr std::string_view kLocationKey = "fleet_location";
inline constexpr std::string_view kOrgNameKey = "fleet_org_name";
inline constexpr std::chrono::seconds kLocateWait{240};

// One locate question at a time, shared by the console's worker that waits
// and the pipe requests of the desktop apps that answer.
class LocateSlot {
 public:
  // Leaves the question for `person` (replacing any question still waiting,
  // whose own wait then ends with no_answer) and waits until it is answered
  // or `deadline` passes (no_answer).
  using Clock = std::chrono::steady_clock;
  using Outcome = fleet::locate::Outcome;
  Outcome ask(const LocateAsked& asked, const std::string& person, Clock::time_point deadline);

  // `fleet_locate_waiting`: the waiting question when it is for this caller
  // and not handed to another of their sessions; it is then handed to this one.
  std::optional<LocateAsked> waiting_for(std::string_view sid, std::uint32_t session);

  // `fleet_located`: takes the answer of the session the question was handed
  // to, for the question still waiting; the app may not claim that nobody was
  // signed in or that it did not answer (no_fix instead), and a reading is
  // rounded and checked again.
  bool answer(std::string_view sid, std::uint32_t session, std::string_view action, Outcome outcome);

  std::chrono::seconds wait() const;
  void set_wait(std::chrono::seconds wait);

 private:
  enum class State { Empty, Waiting, Answered };
  mutable std::mutex lock_;
  std::condition_variable changed_;
  State state_ = State::Empty;
  LocateAsked asked_;
  std::string person_;
  bool handed_ = false;
  std::uint32_t handed_to_ = 0;
  std::optional<Outcome> outcome_;
  std::chrono::seconds wait_ = kLocateWait;
};

// How the fleet client reaches the person who joined.
struct SessionsLocator {
  // The signed-in sessions: id and the SID of its person, in the system's order.
  std::function<std::vector<std::pair<std::uint32_t, std::string>>()> signed_in;
  // The sessions where the desktop app runs.
  std::function<std::vector<std::uint32_t>()> app_sessions;
  // Opens the desktop app in a session ("--minimized").
  std::function<std::expected<void, std::string>(std::uint32_t)> open_app;
};
struct InAppLocator {
  // Reads, tells the person and gives the outcome (the desktop app's own
  // fleet client).
  std::function<Outcome(std::string_view company)> locate;
};
using Locator = std::variant<std::monostate, SessionsLocator, InAppLocator>;

// The console's sentence for an outcome: "Located." or "Not located: " and why.
std::string sentence(const Outcome& outcome);

// Answers the console's locate action `action`: "Located." or an error text
// beginning "Not located: ". Blocks for up to the slot's wait.
std::expected<std::string, std::string> locate(db::Database& database, LocateSlot& slot, const Locator& locator,
                                               const std::string& action);

// The stored answer for the company report; none (and the stored answer
// emptied) while location is not shared.
std::optional<Location> location_for_report(db::Database& database);

// After the console acknowledged a report: empties the stored answer when it
// is the one that report carried.
void clear_sent_location(db::Database& database, const std::optional<Location>& sent);

}  // namespace app_lib::fleet::locate
