#include "app/commands/guards.h"

#include <utility>

#include "app/commands/settings.h"
#include "store/db/exclusions.h"
#include "store/db/settings.h"
#include "base/args.h"
#include "base/shared.h"

namespace app_lib::commands::guards {

namespace {

using settings::ProtectionLink;

// Stores the whole set under `key` as a JSON array of strings.
std::expected<void, std::string> store_set(db::Database& database, std::string_view key,
                                           const std::set<std::string>& set) {
  auto written = db::sqlite::set_setting(
      database, key, db::sqlite::string_list_text(std::vector<std::string>(set.begin(), set.end())));
  if (!written) return std::unexpected(error_text(written.error()));
  return {};
}

// Changes the set under its own lock and stores it before the lock is let go.
template <class Change>
std::expected<void, std::string> change_and_store(Guarded<std::set<std::string>>& set, db::Database& database,
                                                  std::string_view key, Change change) {
  auto held = set.lock();
  if (!held) return std::unexpected(held.error());
  change(**held);
  return store_set(database, key, **held);
}

// Reads the list stored under `key` into the set; what does not read is kept
// aside first, so the next store of the set loses nothing of it.
std::expected<void, std::string> load_set(Guarded<std::set<std::string>>& set, db::Database& database,
                                          std::string_view key) {
  auto stored = db::sqlite::get_setting(database, key);
  if (!stored) return std::unexpected(error_text(stored.error()));
  auto list = db::sqlite::read_stored_list<std::string>(*stored);
  if (list.unreadable) {
    if (auto kept = db::sqlite::keep_unreadable(database, key, **stored); !kept)
      return std::unexpected(error_text(kept.error()));
  }
  auto held = set.lock();
  if (!held) return std::unexpected(held.error());
  (*held)->insert(list.items.begin(), list.items.end());
  return {};
}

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

std::expected<std::vector<std::string>, std::string> webcam_allow_list(const WebcamGuard& guard) {
  auto held = guard.allow_list->lock();
  if (!held) return std::unexpected(held.error());
  std::vector<std::string> out;
  out.reserve(kCameraPrograms.size() + kCameraPackages.size() + (*held)->size());
  for (auto name : kCameraPrograms) out.emplace_back(name);
  for (auto family : kCameraPackages) out.emplace_back(family.substr(0, family.find('_')));
  out.insert(out.end(), (*held)->begin(), (*held)->end());
  return out;
}

std::expected<void, std::string> webcam_allow(const WebcamGuard& guard, std::string_view name,
                                              db::Database& database) {
  return change_and_store(
      *guard.allow_list, database, kWebcamAllowListKey,
      [entry = text::lower_case(name)](std::set<std::string>& set) { set.insert(entry); });
}

std::expected<void, std::string> webcam_disallow(const WebcamGuard& guard, std::string_view name,
                                                 db::Database& database) {
  return change_and_store(*guard.allow_list, database, kWebcamAllowListKey,
                          [entry = text::lower_case(name)](std::set<std::string>& set) { set.erase(entry); });
}

std::expected<void, std::string> load_webcam_allow_list(const WebcamGuard& guard, db::Database& database) {
  return load_set(*guard.allow_list, database, kWebcamAllowListKey);
}

std::expected<std::vector<monitor::DeviceAccessEvent>, std::string> webcam_events(const WebcamGuard& guard) {
  auto held = guard.events->lock();
  if (!held) return std::unexpected(held.error());
  return std::vector<monitor::DeviceAccessEvent>((*held)->begin(), (*held)->end());
}

std::expected<void, std::string> record_webcam_event(const WebcamGuard& guard,
                                                     monitor::DeviceAccessEvent event) {
  auto held = guard.events->lock();
  if (!held) return std::unexpected(held.error());
  (*held)->push_back(std::move(event));
  while ((*held)->size() > kMaxWebcamEvents) (*held)->pop_front();
  return {};
}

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

bool is_drive_letter_label(std::string_view label) {
  return !label.empty() && db::exclusions::is_whole_drive(label);
}

std::expected<void, std::string> load_usb_trusted_drives(const UsbGuard& guard, db::Database& database) {
  return load_set(*guard.trusted, database, kUsbTrustedKey);
}

std::expected<std::vector<std::string>, std::string> usb_trusted_drives(const UsbGuard& guard) {
  auto held = guard.trusted->lock();
  if (!held) return std::unexpected(held.error());
  return std::vector<std::string>((*held)->begin(), (*held)->end());
}

std::expected<void, std::string> usb_trust(const UsbGuard& guard, std::string_view label,
                                           db::Database& database) {
  return change_and_store(*guard.trusted, database, kUsbTrustedKey,
                          [&](std::set<std::string>& set) { set.emplace(label); });
}

std::expected<void, std::string> usb_distrust(const UsbGuard& guard, std::string_view label,
                                              db::Database& database) {
  return change_and_store(*guard.trusted, database, kUsbTrustedKey,
                          [&](std::set<std::string>& set) { set.erase(std::string(label)); });
}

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
