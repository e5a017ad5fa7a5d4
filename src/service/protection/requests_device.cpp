/*
 * Answers the app's requests about the computer and keeps what the app hands over, under the
 * caller's own SID or session. add_device_handlers puts the same closure under each operation
 * name, and handle_device_request then chooses by the type the request holds, not by the name. The
 * update wishes and the install id live in the settings: keep_app_updates writes them,
 * update_choices and update_install_id read them back.
 */
#include "service/protection/requests_device.h"

#include <algorithm>

#include "base/args.h"
#include "base/log.h"
#include "base/shared.h"
#include "engine/connected_devices/connected.h"
#include "engine/device_health/memory_test.h"
#include "platform/devices/device.h"
#include "platform/process/launch.h"
#include "service/protection/requests_util.h"
#include "store/db/settings.h"

namespace app_lib::protection_service::host {

namespace {

namespace sq = db::sqlite;

// The drives' check flag is asked within this time.
constexpr engine::connected_devices::Timeout kNeedsCheckWait{10};

std::vector<std::pair<std::string, std::optional<bool>>> system_needs_check(const std::vector<std::string>& letters) {
  return engine::connected_devices::needs_check_answers(letters, kNeedsCheckWait);
}

device_health::MemoryTest system_memory_test(std::optional<bool> schedule) {
  // The service runs as the computer's administrator.
  const bool admin = platform::launch::running_elevated();
  // No value only asks whether a test is scheduled; true schedules one and false cancels it.
  if (!schedule) return engine::memory_diagnostic::scheduled(admin);
  return *schedule ? engine::memory_diagnostic::schedule(admin) : engine::memory_diagnostic::cancel(admin);
}

bool hex_digits(std::string_view text) {
  return text::is_hex_text(text);
}

}  // namespace

// Takes off the wrappers first, so that only two lengths are left to judge: 32 bare digits, or 36
// characters with hyphens. A usual UUID in braces has 38 characters and comes down to 36. The
// "urn:uuid:" prefix counts in lower case only.
bool reads_as_uuid(std::string_view text) {
  if (text.starts_with("urn:uuid:")) text.remove_prefix(9);
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
  if (text.size() == 32) return hex_digits(text);
  if (text.size() != 36) return false;
  for (const std::size_t at : {8u, 13u, 18u, 23u})
    if (text[at] != '-') return false;
  // The groups between the hyphens have 8, 4, 4, 4 and 12 digits and start at 0, 9, 14, 19 and 24.
  // They are tested apart because a hyphen is not a hexadecimal digit.
  return hex_digits(text.substr(0, 8)) && hex_digits(text.substr(9, 4)) && hex_digits(text.substr(14, 4)) &&
         hex_digits(text.substr(19, 4)) && hex_digits(text.substr(24));
}

// Only a failed database read is an error. Text that does not parse gives an empty map like a
// missing row, so the next wish that keep_app_updates stores replaces that text.
std::expected<std::map<std::string, bool>, std::string> read_update_choices(db::Database& database) {
  auto stored = sq::get_setting(database, kUpdateChoicesKey);
  if (!stored) return std::unexpected(error_text(stored.error()));
  if (!*stored) return std::map<std::string, bool>{};
  auto read = codec::from_text<std::map<std::string, bool>>(**stored);
  if (!read) return std::map<std::string, bool>{};
  return std::move(*read);
}

// One stored yes decides at once, even after a no. With a stored no for one person and nothing for
// another, seen is true and the answer is false; with nothing stored for either, or nobody signed
// in, it is true.
bool update_choices(db::Database& database, const std::vector<std::string>& signed_in_sids) {
  const auto choices = read_update_choices(database);
  if (!choices) return false;
  bool seen = false;
  for (const std::string& sid : signed_in_sids) {
    const auto found = choices->find(sid);
    if (found == choices->end()) continue;
    if (found->second) return true;
    seen = true;
  }
  return !seen;
}

// The order of the tests sets the rank: a running scan comes before a paused one, and gaming mode
// counts only when the scan is neither. Without a scan state the answer is 1, so doubt holds an
// install back.
int scan_running(const state::AppState& state) {
  if (!state.scan) return 1;
  const auto status = state.scan->with([](const engine::scanner::ScanState& s) { return s.status; });
  if (!status || *status == engine::scanner::ScanStatus::Scanning) return 1;
  if (*status == engine::scanner::ScanStatus::Paused) return 2;
  return state.gaming_mode && state.gaming_mode->load() ? 2 : 0;
}

std::optional<std::string> update_install_id(db::Database& database) {
  auto stored = sq::get_setting(database, kUpdateInstallIdKey);
  // A failed read, a missing row and a text that is no UUID all give none, so callers cannot tell
  // them apart.
  if (!stored || !*stored || !reads_as_uuid(**stored)) return std::nullopt;
  return **stored;
}

std::expected<void, std::string> keep_app_updates(DeviceRequests& parts, std::string_view caller_sid,
                                                  bool by_itself, const std::optional<std::string>& install_id) {
  if (!parts.database) return std::unexpected(missing_part("database"));
  // All wishes share one setting, so the lock has to span the read and the write. Otherwise two
  // callers could start from the same map, and the later write would drop the earlier caller's
  // wish.
  std::lock_guard held(parts.update_choices_lock);
  auto choices = read_update_choices(*parts.database);
  if (!choices) return std::unexpected(choices.error());
  const auto known = choices->find(std::string(caller_sid));
  // A first wish is written even when it is no, because update_choices treats a stored no
  // differently from no wish at all.
  if (known == choices->end() || known->second != by_itself) {
    (*choices)[std::string(caller_sid)] = by_itself;
    if (auto written = sq::set_setting(*parts.database, kUpdateChoicesKey, codec::to_text(*choices)); !written)
      return std::unexpected(error_text(written.error()));
  }
  // A stored id that is no UUID reads as none and is therefore replaced. An unusable id from the
  // caller is passed over without failing the request. The comparison is by text, so the same UUID
  // in another form counts as different.
  if (install_id && reads_as_uuid(*install_id) && update_install_id(*parts.database) != install_id) {
    if (auto written = sq::set_setting(*parts.database, kUpdateInstallIdKey, *install_id); !written)
      return std::unexpected(error_text(written.error()));
  }
  return {};
}

// The outer optional says whether the request belongs here, the Handled inside it whether the work
// succeeded. A type that matches no branch gives none, which add_device_handlers turns into an
// error.
std::optional<Handled> handle_device_request(DeviceRequests& parts, const Request& request, const Caller& caller) {
  const auto& v = request.value;
  if (const auto* op = std::get_if<ops::DeviceHealth>(&v)) {
    auto report = parts.health->for_report(op->fresh);
    if (op->fresh && parts.wake_report) parts.wake_report();
    return data_reply(report);
  }
  if (const auto* op = std::get_if<ops::UsageBattery>(&v))
    return data_reply(parts.battery->answer(caller.user_sid, op->from, op->to, parts.usage_folder));
  if (const auto* op = std::get_if<ops::MemoryTest>(&v))
    return data_reply(parts.memory_test ? parts.memory_test(op->schedule) : system_memory_test(op->schedule));
  if (const auto* op = std::get_if<ops::UsbNeedsCheck>(&v))
    return data_reply(parts.needs_check ? parts.needs_check(op->letters) : system_needs_check(op->letters));
  if (const auto* op = std::get_if<ops::AppModules>(&v)) {
    // Each hand-over replaces the session's whole list, so the app has to send all its modules
    // each time.
    auto table = parts.app_modules.lock();
    if (!table) return Handled(std::unexpected(table.error()));
    (**table)[caller.session] = op->modules;
    return Handled(Reply::done());
  }
  if (const auto* op = std::get_if<ops::AppUpdates>(&v)) {
    auto kept = keep_app_updates(parts, caller.user_sid, op->by_itself, op->install_id);
    if (!kept) return Handled(std::unexpected(kept.error()));
    return Handled(Reply::done());
  }
  if (request.is<ops::FleetLocateWaiting>()) {
    // Without a slot the reply is an empty optional of the usual type, so the app reads the same
    // shape either way.
    if (!parts.locate_slot) return data_reply(std::optional<fleet::locate::LocateAsked>{});
    return data_reply(parts.locate_slot->waiting_for(caller.user_sid, caller.session));
  }
  if (const auto* op = std::get_if<ops::FleetLocated>(&v)) {
    return data_reply(parts.locate_slot &&
                      parts.locate_slot->answer(caller.user_sid, caller.session, op->action, op->outcome));
  }
  if (const auto* op = std::get_if<ops::UsageNet>(&v)) {
    // The ledger is asked by uid, not by SID. This test comes before the one for a missing ledger,
    // so a SID without a uid is refused even when no figures are kept.
    const auto uid = usage_ledger::uid_of_sid(caller.user_sid);
    if (!uid) return Handled(std::unexpected(std::string("The internet figures are kept for accounts of this computer only.")));
    if (!parts.ledger) return data_reply(std::vector<usage_ledger::LedgerEntry>{});
    return data_reply(parts.ledger->usage(*uid, op->from, op->to));
  }
  return std::nullopt;
}

std::shared_ptr<usage_ledger::SocketLedger> start_socket_ledger(const std::filesystem::path& usage_folder) {
  auto ledger = std::make_shared<usage_ledger::SocketLedger>();
  const auto file = usage_folder / "socket-ledger.json";
  // The saved figures go in before the sampler starts, since the sampler is given the same file.
  // If it cannot start, the restored ledger is dropped too and usage_net answers with an empty
  // list.
  ledger->restore(usage_ledger::load_ledger(file));
  std::error_code ignored;
  std::filesystem::create_directories(usage_folder, ignored);
  if (auto started = usage_ledger::start_sampler(ledger, usage_ledger::look_now, {.file = file}); !started) {
    log::logger("app_lib::protection_service::host")->warn("The internet ledger was not started: {}", started.error());
    return nullptr;
  }
  return ledger;
}

void add_device_handlers(DispatchParts& dispatch, std::shared_ptr<DeviceRequests> parts) {
  // These names have to keep in step with the branches of handle_device_request: a name without a
  // branch gets the error below, and a branch without a name gets no handler here.
  for (const std::string_view op :
       {"device_health", "usage_battery", "memory_test", "usb_needs_check", "app_modules", "app_updates", "usage_net",
        "fleet_locate_waiting", "fleet_located"}) {
    dispatch.more_handlers[std::string(op)] = [parts](const Request& request, const Caller& caller,
                                                      const PathScope&) -> Handled {
      if (auto answered = handle_device_request(*parts, request, caller)) return std::move(*answered);
      return std::unexpected(fmt::format("The protection service does not answer {} requests.",
                                         request_op_name(request)));
    };
  }
}

}  // namespace app_lib::protection_service::host
