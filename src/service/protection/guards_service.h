// The protection service's own guards: the USB guard (sharing the trusted set
// that the service's trust requests change) and the process monitor, built
// from what the service's request handlers work on.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "engine/guards/process_monitor.h"
#include "engine/guards/usb_guard.h"

namespace app_lib::protection_service {
struct DispatchParts;
}

namespace app_lib::commands::guards {

struct ServiceGuards {
  std::shared_ptr<engine::guards::usb::UsbGuardMonitor> usb;
  std::shared_ptr<engine::guards::process::ProcessMonitor> process;

  // The module of an id ("usb-guard" or "process"); null for any other.
  std::shared_ptr<engine::guards::GuardModule> module(std::string_view id) const;
  // Starts each guard whose stored module switch is on (a missing or unreadable
  // switch counts as on).
  void start_switched_on(const protection_service::DispatchParts& parts) const;
  void stop_all() const;
};

std::shared_ptr<ServiceGuards> make_service_guards(const protection_service::DispatchParts& parts);

}  // namespace app_lib::commands::guards
