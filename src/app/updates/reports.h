// Telling the maker and the person about an update that waits or did not
// install: the three-hour report of a downloaded update that waited, the
// "update_not_installed" report, and the not-installed notice, which shares
// the once-per-version gate of the "update available" notice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/updates/state.h"
#include "base/records/problem.h"

namespace app_lib::updates {

// Why a downloaded update waited, counted once a minute by the install task.
struct WaitingRecord {
  std::string version;
  std::uint32_t looks = 0;
  std::uint32_t window_in_front = 0;
  std::uint32_t window_open = 0;
  std::uint32_t scan_or_gaming_mode = 0;
  std::uint32_t feed_not_reached = 0;
  std::uint32_t tried_lately = 0;
  std::uint32_t given_up = 0;
  bool reported = false;
};

// Counts one look at `version`: the same version adds one, another starts
// the record afresh with one look.
void count_waiting_tick(WaitingRecord& record, std::string_view version);

// The "update_waiting" report once the version has waited 180 looks with the
// update service there; each record is reported once. Gives the problem when
// it is due (and files it).
std::optional<error_report::Problem> report_waiting_update(WaitingRecord& record, bool service_updates);

// Files "update_not_installed": "An update did not install: {text}", with the
// version under "to" and who started the install under "by_itself".
error_report::Problem file_not_installed_problem(std::string_view version, std::string_view reason,
                                                 bool by_itself);

// "Corvantis update not installed" / "Version {version} could not install by
// itself. Settings → App Updates says why and what to do." (page
// "/settings"), through the once-per-version gate.
void notify_not_installed(App& app, UpdatesState& state, std::string_view version);

}  // namespace app_lib::updates
