#include "service/update/refuse.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/service/service_log.h"

namespace app_lib::update_service {

std::optional<std::string> RefusalLog::note(std::optional<std::uint32_t> uid, std::string_view line,
                                            Clock::time_point now) {
  if (!uid) return std::string(line);
  std::lock_guard lock(mutex_);
  auto found = accounts_.find(*uid);
  if (found != accounts_.end() && now - found->second.logged < window_) {
    ++found->second.held_back;
    return std::nullopt;
  }
  std::string text(line);
  if (found != accounts_.end() && found->second.held_back > 0)
    text += fmt::format(" ({} more refusals of uid {} in the minute after the last one logged)",
                        found->second.held_back, *uid);
  if (found == accounts_.end() && accounts_.size() >= kMostAccounts) {
    const auto oldest = std::min_element(accounts_.begin(), accounts_.end(), [](const auto& a, const auto& b) {
      return a.second.logged < b.second.logged;
    });
    accounts_.erase(oldest);
  }
  accounts_[*uid] = Account{now, 0};
  return text;
}

void RefusalLog::write(std::optional<std::uint32_t> uid, std::string_view line) {
  if (auto text = note(uid, line, Clock::now())) log_line(*text);
}

namespace {

update_pipe::Reply refusal(std::string reason) {
  update_pipe::Reply reply;
  reply.reason = std::move(reason);
  return reply;
}

}  // namespace

update_pipe::Reply refuse(std::string reason) {
  log_line("refused: " + reason);
  return refusal(std::move(reason));
}

update_pipe::Reply refuse(std::string reason, RefusalLog& log, std::optional<std::uint32_t> uid) {
  log.write(uid, "refused: " + reason);
  return refusal(std::move(reason));
}

}  // namespace app_lib::update_service
