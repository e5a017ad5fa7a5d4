// What the task that updates by itself is given of the service: the
// computer's conditions from the protection host, the host's install id, the
// install operation shared with the update pipe (caller "no app"), and a new
// API client through this computer's proxy setting.
#pragma once

#include <filesystem>
#include <memory>

#include "service/protection/host.h"
#include "service/update/by_itself.h"
#include "service/update/pipe_server.h"

namespace app_lib::update_service {

by_itself::ServiceSide make_service_side(const ServiceConfig& config, std::filesystem::path service_exe,
                                         std::shared_ptr<RunnerSlot> slot,
                                         std::shared_ptr<protection_service::host::ProtectionHost> host);

}  // namespace app_lib::update_service
