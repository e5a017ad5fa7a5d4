// The update roles of the program: `--update-service` (the background
// service) and `--update-runner JOB_FOLDER` (the runner of one install). Both
// need the update key built into the program; without one neither does
// anything. The runner ends with 0; the service with 0 after a stop and 1
// when it cannot serve (lifecycle.h).
#pragma once

#include <string>
#include <vector>

namespace app_lib {
struct AppContext;
}

namespace app_lib::update_service {

int run_update_service(const AppContext& context);
int run_update_runner(const AppContext& context, const std::vector<std::string>& args);

}  // namespace app_lib::update_service
