#include "lib/log.h"

#include <map>
#include <mutex>
#include <string>

namespace app_lib::log {

namespace {
struct Made {
  std::shared_ptr<spdlog::logger> base;
  std::shared_ptr<spdlog::logger> logger;
};
}  // namespace

// A logger registered under the target's name by the program is used as it
// is; otherwise the target gets a logger over the default logger's sinks and
// level, made again whenever the program has replaced the default logger (so
// tests that capture the log see every target's lines).
std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  const std::string name(target);
  if (auto registered = spdlog::get(name)) return registered;
  static std::mutex mutex;
  static std::map<std::string, Made, std::less<>> made;
  auto base = spdlog::default_logger();
  std::lock_guard lock(mutex);
  auto& entry = made[name];
  if (!entry.logger || entry.base != base) {
    entry.logger = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
    entry.base = base;
  }
  entry.logger->set_level(base->level());
  return entry.logger;
}

}  // namespace app_lib::log
