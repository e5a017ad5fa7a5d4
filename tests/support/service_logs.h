// The service's two logs are set once per process, as the service starts: the
// protection log over the default logger (service_log::start, which the
// host's build runs) and the update service's log folder (set_log_folder,
// which the update runner runs). A test that sets either holds one of these:
// at its end both are undone, so the tests after it in the same process log
// as the test program does and keep the update service's log in their own
// data folder.
#pragma once

#include "platform/service/service_log.h"
#include "service/protection/service_log.h"

namespace app_lib::test_support {

class ServiceLogsUndone {
 public:
  ServiceLogsUndone() = default;
  ~ServiceLogsUndone() {
    protection_service::service_log::uninstall();
    update_service::forget_log_folder();
  }
  ServiceLogsUndone(const ServiceLogsUndone&) = delete;
  ServiceLogsUndone& operator=(const ServiceLogsUndone&) = delete;
};

}  // namespace app_lib::test_support
