// The loggers of the API modules. Each module logs under its own target (its
// module path, such as "app_lib::api::plain"); the logger writes to the sinks
// and at the level of the program's default logger, and follows it when the
// program replaces that logger.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace app_lib::api {

inline constexpr std::string_view kClientTarget = "app_lib::api::client";
inline constexpr std::string_view kTlsTarget = "app_lib::api::tls";
inline constexpr std::string_view kMachineProxyTarget = "app_lib::api::machine_proxy";
inline constexpr std::string_view kPlainTarget = "app_lib::api::plain";

// The logger of a target: one registered under that name if the program made
// one, else one that shares the default logger's sinks and level.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace app_lib::api
