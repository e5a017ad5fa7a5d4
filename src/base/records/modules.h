// One line of the module list in the protection status overview. Written to the
// front end only.
#pragma once

#include <optional>
#include <string>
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

// The one note the overview sets, on the webcam module when Windows lists no camera.
inline constexpr std::string_view kNoCameraNote = "microphone only: Windows lists no camera";

}  // namespace app_lib::commands::protection

template <>
struct app_lib::codec::RecordInfo<app_lib::commands::protection::ModuleInfo> {
  using T = app_lib::commands::protection::ModuleInfo;
  static constexpr std::string_view name = "ModuleInfo";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("name", &T::name), field("enabled", &T::enabled),
                 field("status", &T::status), field("note", &T::note, kOmitEmpty)};
};
