// The update service's answer when it will not take an update.
#pragma once

#include <string>

#include "base/records/update_pipe.h"

namespace app_lib::update_service {

// Writes "refused: " and the reason to the update-service log and answers the
// reply that says so: neither accepted nor busy, with the reason unchanged.
update_pipe::Reply refuse(std::string reason);

}  // namespace app_lib::update_service
