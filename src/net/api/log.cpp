/*
 * Passes a module's target straight to the base logging code, which supplies the logger.
 */
#include "net/api/log.h"

#include "base/log.h"

namespace app_lib::api {

std::shared_ptr<spdlog::logger> logger(std::string_view target) { return log::logger(target); }

}  // namespace app_lib::api
