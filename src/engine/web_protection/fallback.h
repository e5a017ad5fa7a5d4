// The fall-back check, which the system runs every minute and shortly after
// each start-up while the resolver is pointed at the filter, with or without
// the service: it asks the filter for a fresh test name, three tries 2
// seconds apart, and when no try gets the filter's answer it takes the
// resolver back (the settings kept before pointing come back) and writes one
// line to "fallback.log" in the web-protection folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/records/datetime.h"
#include "engine/web_protection/redirect.h"

namespace app_lib::web_protection::fallback {

inline constexpr std::string_view kCheckName = "corvantis-web-fallback";
inline constexpr std::string_view kRoleArgument = "--web-protection-fallback";
inline constexpr std::string_view kLogFile = "fallback.log";
// A log larger than this is started again.
inline constexpr std::uintmax_t kLogMost = 65'536;
inline constexpr std::string_view kTookBackText =
    " the filter did not answer: Windows uses the network's own DNS servers again";

struct Probe {
  // Whether the filter at this address answered a fresh test name.
  std::function<bool(const asio::ip::udp::endpoint&)> filter_answers;
  std::function<void(std::chrono::seconds)> sleep;
  std::function<DateTime()> now;
};
// The probe over the network, with the real clock.
Probe system_probe();

// One run of the check; true when it took the resolver back.
bool run_once(redirect::Redirect& redirect, const std::filesystem::path& folder, const Probe& probe);

// The fall-back task for a redirect: the system's scheduled check that runs
// this program with the fall-back argument and the web-protection folder,
// in the environment this service runs with.
redirect::FallbackTask system_task(const std::filesystem::path& folder);

}  // namespace app_lib::web_protection::fallback
