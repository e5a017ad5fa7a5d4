// The log targets of the real-time monitors.
#pragma once

#include <memory>

#include "base/log.h"

namespace app_lib::engine::realtime {

// Hands out the loggers of the real-time monitors by fixed target name, so that callers share one
// spelling and never pass the name themselves.
inline std::shared_ptr<spdlog::logger> watcher_log() {
  return log::logger("app_lib::monitor::watcher");
}
inline std::shared_ptr<spdlog::logger> cloud_log() {
  return log::logger("app_lib::monitor::realtime_cloud");
}
inline std::shared_ptr<spdlog::logger> shield_log() {
  return log::logger("app_lib::monitor::ransomware");
}

}  // namespace app_lib::engine::realtime
