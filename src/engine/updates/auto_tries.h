// How often one version may be tried without a person: at most three tries,
// at least six hours apart, counted in the JSON text of an `AutoTries`. The
// app's automatic updates and the service's updating by itself share it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/records/datetime.h"

namespace app_lib::updates {

inline constexpr std::chrono::seconds kTriesApart{21600};
inline constexpr std::uint32_t kMostTries = 3;

enum class MayTry { Allowed, TriedLately, GivenUp };

// Allowed without a stored text, with one that does not read or is about
// another version; given up after three tries of this version; tried lately
// when the last try is less than six hours ago (a clock set back counts too).
MayTry may_try(const std::optional<std::string>& tries_text, std::string_view version, const DateTime& now);

// The text of one more try of `version` now: the stored count plus one when
// it is about the same version, else 1. Empty when it cannot be written.
std::string save_install_state(const std::optional<std::string>& tries_text, std::string_view version,
                               const DateTime& now);

}  // namespace app_lib::updates
