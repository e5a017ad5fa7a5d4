/*
 * Compares each look at the session list with the one before, so a session that comes and goes
 * between two looks is missed.
 */
#include "service/update/session_watch.h"

#include <utility>

namespace app_lib::update_service {

void watch_sessions(const StopSignal& stop, protection_service::host::WakeSignal& signal,
                    std::function<std::vector<std::uint32_t>()> list, std::chrono::milliseconds every) {
  // The first list is only the baseline: sessions already there raise nothing.
  std::vector<std::uint32_t> before = list();
  while (!stop.wait_for(every)) {
    std::vector<std::uint32_t> now = list();
    if (now != before) signal.raise();
    before = std::move(now);
  }
}

}  // namespace app_lib::update_service
