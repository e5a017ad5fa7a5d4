#include "app/commands/guards.h"

#include <utility>

#include "app/commands/settings.h"
#include "base/args.h"
#include "base/shared.h"
#include "store/db/settings.h"

namespace app_lib::commands::guards {

namespace {

using settings::ProtectionLink;

ipc::Answer null_or(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

// The registered guard behind its outer lock, or none when no guard is
// registered.
template <class Shared>
std::shared_ptr<Shared> registered(const ipc::Invoke& call) {
  return call.app ? call.app->state<Shared>() : nullptr;
}

// The running flag under the outer lock; false without a guard.
template <class Shared>
ipc::Answer running_flag(const ipc::Invoke& call) {
  auto shared = registered<Shared>(call);
  if (!shared) return false;
  auto held = shared->lock();
  if (!held) return std::unexpected(held.error());
  return (*held)->running->load();
}

// Runs `work` on the guard under its outer lock; without a registered guard
// the command is not available yet.
template <class Shared, class Work>
ipc::Answer with_guard(const ipc::Invoke& call, Work work) {
  auto shared = registered<Shared>(call);
  if (!shared) return std::unexpected(not_available_text(call.command));
  auto held = shared->lock();
  if (!held) return std::unexpected(held.error());
  return work(**held);
}

// The `running` field of the module in the link's held status; false when
// the status has no such module.
ipc::Answer service_module_running(ProtectionLink& link, std::string_view id) {
  auto module = link.module_run(id);
  return module ? module->running : false;
}

}  // namespace

// ---- Webcam and microphone guard ----

ipc::Answer get_webcam_guard_status(ipc::Invoke& call) {
  return running_flag<SharedWebcamGuard>(call);
}

ipc::Answer get_webcam_whitelist(ipc::Invoke& call) {
  return with_guard<SharedWebcamGuard>(call, [](WebcamGuard& guard) -> ipc::Answer {
    auto list = webcam_allow_list(guard);
    if (!list) return std::unexpected(list.error());
    return codec::to_value(*list);
  });
}

namespace {
using WebcamEdit = std::expected<void, std::string> (*)(const WebcamGuard&, std::string_view, db::Database&);

ipc::Answer edit_webcam_list(ipc::Invoke& call, WebcamEdit edit) {
  auto process = call.arg<std::string>("process");
  if (!process) return std::unexpected(process.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  return with_guard<SharedWebcamGuard>(
      call, [&](WebcamGuard& guard) -> ipc::Answer { return null_or(edit(guard, *process, **database)); });
}
}  // namespace

ipc::Answer add_webcam_whitelist(ipc::Invoke& call) {
  return edit_webcam_list(call, webcam_allow);
}

ipc::Answer remove_webcam_whitelist(ipc::Invoke& call) {
  return edit_webcam_list(call, webcam_disallow);
}

ipc::Answer get_webcam_events(ipc::Invoke& call) {
  return with_guard<SharedWebcamGuard>(call, [](WebcamGuard& guard) -> ipc::Answer {
    auto events = webcam_events(guard);
    if (!events) return std::unexpected(events.error());
    return codec::to_value(*events);
  });
}

// ---- USB guard ----

ipc::Answer get_usb_guard_status(ipc::Invoke& call) {
  auto link = call.state<ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  if ((*link)->is_up()) return service_module_running(**link, kUsbModuleId);
  return running_flag<SharedUsbGuard>(call);
}

ipc::Answer get_usb_trusted_drives(ipc::Invoke& call) {
  auto link = call.state<ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  if ((*link)->is_up()) {
    auto labels =
        settings::ask_data_as<std::vector<std::string>>(**link, protection_service::ops::UsbTrustedDrives{});
    if (!labels) return std::unexpected(labels.error());
    return codec::to_value(*labels);
  }
  return with_guard<SharedUsbGuard>(call, [](UsbGuard& guard) -> ipc::Answer {
    auto labels = usb_trusted_drives(guard);
    if (!labels) return std::unexpected(labels.error());
    return codec::to_value(*labels);
  });
}

namespace {
using UsbEdit = std::expected<void, std::string> (*)(const UsbGuard&, std::string_view, db::Database&);

ipc::Answer edit_trusted_drives(ipc::Invoke& call, const std::string& label,
                                protection_service::Request request, UsbEdit edit) {
  auto link = call.state<ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  if ((*link)->is_up()) return null_or(settings::ask_done(**link, std::move(request)));
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  return with_guard<SharedUsbGuard>(
      call, [&](UsbGuard& guard) -> ipc::Answer { return null_or(edit(guard, label, **database)); });
}
}  // namespace

ipc::Answer add_usb_trusted_drive(ipc::Invoke& call) {
  auto label = call.arg<std::string>("label");
  if (!label) return std::unexpected(label.error());
  if (is_drive_letter_label(*label)) return std::unexpected(std::string(kTrustByLetterRefused));
  return edit_trusted_drives(call, *label, protection_service::ops::UsbTrust{*label}, usb_trust);
}

ipc::Answer remove_usb_trusted_drive(ipc::Invoke& call) {
  auto label = call.arg<std::string>("label");
  if (!label) return std::unexpected(label.error());
  return edit_trusted_drives(call, *label, protection_service::ops::UsbDistrust{*label}, usb_distrust);
}

// ---- Process monitor ----

ipc::Answer get_process_monitor_status(ipc::Invoke& call) {
  auto link = call.state<ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  if ((*link)->is_up()) return service_module_running(**link, kProcessModuleId);
  return running_flag<SharedProcessMonitor>(call);
}

void register_commands(CommandTable& table) {
  // The webcam guard's commands only touch the app's own guard and the database.
  table.add("get_webcam_guard_status", CommandKind::Async, get_webcam_guard_status);
  table.add("get_webcam_whitelist", CommandKind::Async, get_webcam_whitelist);
  table.add("add_webcam_whitelist", CommandKind::Async, add_webcam_whitelist);
  table.add("remove_webcam_whitelist", CommandKind::Async, remove_webcam_whitelist);
  table.add("get_webcam_events", CommandKind::Async, get_webcam_events);
  // The statuses read the link's held status and send nothing.
  table.add("get_usb_guard_status", CommandKind::Async, get_usb_guard_status);
  table.add("get_process_monitor_status", CommandKind::Async, get_process_monitor_status);
  // These may wait for the service's answer.
  table.add("get_usb_trusted_drives", CommandKind::Blocking, get_usb_trusted_drives);
  table.add("add_usb_trusted_drive", CommandKind::Blocking, add_usb_trusted_drive);
  table.add("remove_usb_trusted_drive", CommandKind::Blocking, remove_usb_trusted_drive);
}

}  // namespace app_lib::commands::guards
