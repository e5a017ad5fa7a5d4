// One run of a quick fix on a computer enrolled in a company's fleet, as the
// desktop app hands it to the protection service (request `fleet_quick_fix`),
// as the service keeps it (setting `fleet_quick_fixes`, a compact JSON array
// oldest first) and as the fleet report carries it (section `quick_fixes`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/records/record.h"

namespace app_lib::fleet {

struct QuickFixRun {
  std::string id;      // random version 4 UUID, lower-case with hyphens
  std::string fix;     // "graphics_driver", "dns_cache" or "explorer"
  std::string name;    // the fix's display name
  std::string at;      // RFC 3339 in UTC ending "+00:00", fraction only when needed
  std::string status;  // the outcome word, at most 32 characters
  bool done = false;
  std::string message;  // the outcome text, at most 300 characters
  // The Windows account the fix ran for, filled in by the service; written as
  // null when absent.
  std::optional<std::string> windows_user;
  bool operator==(const QuickFixRun&) const = default;
};

// The display name of a fix word, or nothing for a word that is not a fix.
// The explorer fix restarts `desktop_shell`, the system's own name for what
// draws the desktop ("Windows Explorer", "the desktop's panel").
inline std::optional<std::string> quick_fix_name(std::string_view fix,
                                                 std::string_view desktop_shell = "Windows Explorer") {
  if (fix == "graphics_driver") return "Restart graphics driver";
  if (fix == "dns_cache") return "Flush DNS cache";
  if (fix == "explorer") return "Restart " + std::string(desktop_shell);
  return std::nullopt;
}

}  // namespace app_lib::fleet

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::QuickFixRun> {
  using T = app_lib::fleet::QuickFixRun;
  static constexpr std::string_view name = "QuickFixRun";
  static constexpr auto fields =
      std::tuple{field("id", &T::id),           field("fix", &T::fix),
                 field("name", &T::name),       field("at", &T::at),
                 field("status", &T::status),   field("done", &T::done),
                 field("message", &T::message), field("windows_user", &T::windows_user)};
};
