// Log writers named after the module paths of their writers
// ("app_lib::startup", "app_lib::engine::scanner"), so every line carries its
// target. All of them write to the sinks of the default logger.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace app_lib::log {

std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace app_lib::log
