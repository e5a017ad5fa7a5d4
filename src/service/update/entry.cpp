#include "service/update/entry.h"

#include "base/context.h"
#include "service/update/lifecycle.h"
#include "service/update/runner.h"

namespace app_lib::update_service {

int run_update_service(const AppContext& context) {
  const ServiceConfig config = service_config(context);
  if (config.updater_public_key.empty()) return 0;
  return run_service(config);
}

int run_update_runner(const AppContext& context, const std::vector<std::string>& args) {
  const ServiceConfig config = service_config(context);
  if (config.updater_public_key.empty()) return 0;
  return run_runner(args, config);
}

}  // namespace app_lib::update_service
