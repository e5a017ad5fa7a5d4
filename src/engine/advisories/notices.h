// The software check's bookkeeping that does not need the check itself: the
// fingerprint of the installed programs (it tells later whether they
// changed), where a finished check is stored, and the desktop notice that
// apps have security updates, shown at most once a day.
//
// The installed-programs inventory and the software check's record belong to
// the software updates; these functions take the few facts they need of them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/datetime.h"
#include "engine/advisories/advisories.h"

namespace app_lib::software_checks {

inline constexpr std::string_view kSecurityToldKey = "software_security_told";
inline constexpr std::int64_t kNoticeEvery = 86400;

// What the fingerprint takes of one installed program.
struct ProgramFacts {
  std::string name;
  std::optional<std::string> version;
  bool for_this_user = false;
};

// SHA-256 (64 lower-case hex digits) over, for every program in the given
// order: name, 0, version (or nothing), 1 or 0 for `for_this_user`, 0.
std::string installed_fingerprint(std::span<const ProgramFacts> programs);

// What the notice takes of one app of a check.
struct AppFacts {
  std::string status;  // the App's status word ("security_update" ...)
  bool ignored = false;
};

struct Notice {
  std::string title;
  std::string body;
  std::string page = "/software";
  bool operator==(const Notice&) const = default;
};

// The notice for a check's apps: none when no app that is not ignored has a
// security update, when the check has no list, or when the last notice
// (`told`, a readable time) is less than a day old.
std::optional<Notice> security_notice(bool check_has_list, std::span<const AppFacts> apps,
                                      const std::optional<std::string>& told, DateTime now);

// Stores a finished check's JSON text by its `unavailable` kind: a list, or
// "no_winget" / "not_windows", goes to `software_check` and empties
// `software_check_failed`; "failed" goes to `software_check_failed` alone.
// Text that is not a check object stores nothing (false).
bool store_check(const SettingsAccess& settings, std::string_view check_text);

}  // namespace app_lib::software_checks
