#include "lib/log.h"

#include <mutex>
#include <string>

namespace app_lib::log {

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  const std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto base = spdlog::default_logger();
  auto made = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
  made->set_level(base->level());
  spdlog::register_logger(made);
  return made;
}

}  // namespace app_lib::log
