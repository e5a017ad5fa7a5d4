#include "service/protection/guards_service.h"

#include "base/log.h"
#include "service/protection/dispatch.h"
#include "service/protection/requests_util.h"
#include "service/protection/status_findings.h"

namespace app_lib::commands::guards {

std::shared_ptr<engine::guards::GuardModule> ServiceGuards::module(std::string_view id) const {
  if (id == kUsbModuleId) return usb;
  if (id == kProcessModuleId) return process;
  return nullptr;
}

void ServiceGuards::start_switched_on(const protection_service::DispatchParts& parts) const {
  // The service's own state is made fresh at its start, every module on; the
  // switches that hold are the stored ones, read as the file watcher's is.
  for (auto id : {kUsbModuleId, kProcessModuleId}) {
    auto guard = module(id);
    if (!guard || !protection_service::host::module_enabled(parts.database.get(), id).value_or(true)) continue;
    if (auto started = guard->start(); !started)
      log::logger("app_lib::protection_service::host")->warn("{} did not start: {}", id, started.error());
  }
}

void ServiceGuards::stop_all() const {
  if (usb) usb->stop();
  if (process) process->stop();
}

std::shared_ptr<ServiceGuards> make_service_guards(const protection_service::DispatchParts& parts) {
  auto guards = std::make_shared<ServiceGuards>();
  auto tools = protection_service::host::scan_tools_of(parts);
  auto stats = parts.state ? parts.state->stats : nullptr;
  guards->usb = std::make_shared<engine::guards::usb::UsbGuardMonitor>(parts.usb, std::move(tools), stats);
  guards->process = std::make_shared<engine::guards::process::ProcessMonitor>(
      std::make_shared<std::atomic<bool>>(false), parts.state ? parts.state->gaming_mode : nullptr,
      parts.database);
  return guards;
}

}  // namespace app_lib::commands::guards
