#include "service/protection/fleet_tasks.h"

#include <algorithm>

#include <fmt/format.h>

namespace app_lib::protection_service::host {

WaitingStep next_waiting_step(WaitingPoll& poll, const WaitingAsked& asked, bool cut_off,
                              std::optional<bool> on_mains) {
  WaitingStep step;
  if (asked.kind == WaitingAsked::Kind::Failed) {
    if (poll.unanswered == 0)
      step.log_line = fmt::format("anything waiting? not answered, asked again each time round: {}", asked.failure);
    ++poll.unanswered;
  } else if (poll.unanswered > 0) {
    step.log_line = fmt::format("anything waiting? answered again, after {} unanswered", poll.unanswered);
    poll.unanswered = 0;
  }
  if (asked.kind == WaitingAsked::Kind::Answer) {
    poll.interval = asked.check_every ? std::clamp(*asked.check_every, kShortestAsk, kLongestAsk) : kFirstAsk;
    step.report_now = asked.waiting;
  } else if (asked.kind == WaitingAsked::Kind::Refused) {
    poll.refused = true;
  }
  std::uint64_t seconds = poll.interval;
  if (cut_off) {
    seconds = kWhileCutOff;
  } else if (poll.refused) {
    seconds = kAfterRefusal;
  } else if (on_mains == false) {
    seconds *= 2;
  }
  step.next = std::chrono::seconds(seconds);
  return step;
}

std::function<bool(std::string_view path)> report_filter(std::span<const UserProfile> profiles,
                                                         std::span<const std::string> joiners) {
  std::vector<PathScope> scopes;
  scopes.reserve(joiners.size());
  for (const auto& sid : joiners) scopes.push_back(PathScope::for_caller(profiles, sid, false));
  return [scopes = std::move(scopes)](std::string_view path) {
    return std::any_of(scopes.begin(), scopes.end(), [&](const PathScope& scope) { return scope.allows(path); });
  };
}

}  // namespace app_lib::protection_service::host
