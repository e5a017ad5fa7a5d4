// The session signal of the service: this system tells a service of no
// sign-in or sign-out, so the service looks at the computer's sessions every
// few seconds and raises the signal when they changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "service/protection/host.h"
#include "service/update/lifecycle.h"

namespace app_lib::update_service {

inline constexpr std::chrono::milliseconds kSessionLook{std::chrono::seconds(5)};

// Until the stop: raises `signal` each time the sessions `list` gives differ
// from the ones it gave before.
void watch_sessions(const StopSignal& stop, protection_service::host::WakeSignal& signal,
                    std::function<std::vector<std::uint32_t>()> list, std::chrono::milliseconds every = kSessionLook);

}  // namespace app_lib::update_service
