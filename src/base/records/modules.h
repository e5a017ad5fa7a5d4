// One line of the module list in the protection status overview. Written to the
// front end only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/records/record.h"

namespace app_lib::commands::protection {

struct ModuleInfo {
  std::string id;    // as in the app state's module list, such as "realtime" or "usb-guard"
  std::string name;  // the module's display name
  bool enabled = false;
  std::string status;               // "active", "error" or "inactive"
  std::optional<std::string> note;  // left out when there is none
  bool operator==(const ModuleInfo&) const = default;
};

// The notes the overview sets on the webcam module when the system lists no
// camera: the microphone is named only when one is listed.
inline constexpr std::string_view kNoCameraNote = "microphone only: the system lists no camera";
inline constexpr std::string_view kNoCameraOrMicrophoneNote = "the system lists no camera and no microphone";
inline constexpr std::string_view kNoCameraListedNote = "the system lists no camera";

// The share of modules that are active, by the status `status_of` gives each:
// of those not "unavailable", the percentage (rounded down) that are
// "active"; 0 when none is counted. The overview's figure, the service's
// and the fleet report's score all count this way.
template <class Items, class StatusOf>
std::uint32_t active_percent_of(const Items& items, StatusOf status_of) {
  std::uint64_t counted = 0;
  std::uint64_t active = 0;
  for (const auto& item : items) {
    const std::string_view status = status_of(item);
    if (status == "unavailable") continue;
    ++counted;
    if (status == "active") ++active;
  }
  if (counted == 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(active * 100 / counted, 100));
}

}  // namespace app_lib::commands::protection

template <>
struct app_lib::codec::RecordInfo<app_lib::commands::protection::ModuleInfo> {
  using T = app_lib::commands::protection::ModuleInfo;
  static constexpr std::string_view name = "ModuleInfo";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("name", &T::name), field("enabled", &T::enabled),
                 field("status", &T::status), field("note", &T::note, kOmitEmpty)};
};
