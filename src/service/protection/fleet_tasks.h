// The service's two company tasks: the report task, which sends the company
// report at the console's interval (at once when woken, soon after a new
// alert) and acts on the console's answer, and the waiting poll, which asks
// the console now and then whether an order waits and, when one does, wakes
// the report task so that the report's answer brings it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <memory>

#include "service/protection/path_scope.h"

namespace app_lib::protection_service {
struct DispatchParts;
}

namespace app_lib::protection_service::host {

// What the waiting poll keeps from one ask to the next.
struct WaitingPoll {
  // The wait between two asks while nothing is wrong, from the console.
  std::uint64_t interval = 60;
  // Asks in a row that were not answered (for the two log lines only).
  std::uint32_t unanswered = 0;
  // The console refused the ask; kept until the service starts again.
  bool refused = false;
};

// How one ask ended.
struct WaitingAsked {
  enum class Kind { Answer, Gone, Refused, Failed };
  Kind kind = Kind::Failed;
  bool waiting = false;                      // Answer: something waits
  std::optional<std::uint64_t> check_every;  // Answer: the console's wish for the interval
  std::string failure;                       // Failed: why
};

// What the poll does after an ask: wait this long, wake the report or not,
// and the info line to log, when there is one.
struct WaitingStep {
  std::chrono::seconds next{60};
  bool report_now = false;
  std::optional<std::string> log_line;
};

inline constexpr std::uint64_t kFirstAsk = 60;
inline constexpr std::uint64_t kShortestAsk = 30;
inline constexpr std::uint64_t kLongestAsk = 600;
inline constexpr std::uint64_t kAfterRefusal = 1800;
inline constexpr std::uint64_t kWhileCutOff = 30;

// The poll's state after `asked` and its next step. During a cut-off the
// poll asks every 30 s whatever else holds; once refused, every 1800 s; else
// at the interval, twice as long while the computer runs on battery
// (`on_mains` false; none, no reading, counts as mains).
WaitingStep next_waiting_step(WaitingPoll& poll, const WaitingAsked& asked, bool cut_off,
                              std::optional<bool> on_mains);

// The company report's filter of threat-log rows and findings by their path:
// each person who joined this computer to the company gives the scope their
// own requests have, and a path counts when any of those scopes allows it. So
// a path outside every profile, or inside a joiner's own, counts; one inside
// another person's profile does not; with no joiner nothing counts.
std::function<bool(std::string_view path)> report_filter(std::span<const UserProfile> profiles,
                                                         std::span<const std::string> joiners);

struct ProtectionHost;
class WebHost;

// Starts the report task ("fleet-report") and the waiting poll
// ("fleet-waiting") of the host, both until it stops. The report task sends
// the service's own protection state, keeps the company's web protection
// decision, runs the console's orders with the service's scan, quarantine,
// locate and cut-off, and after each pass gives the cut-off its step.
void start_fleet_tasks(ProtectionHost& host, const std::shared_ptr<DispatchParts>& parts,
                       const std::shared_ptr<WebHost>& web);

}  // namespace app_lib::protection_service::host
