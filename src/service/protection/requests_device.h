// The service's answers about the computer and the hand-overs from the app:
// device health from the service's own health state, battery use from the
// system's record for the person who asks, the memory test, the USB drives'
// check flag, the modules each session's app runs itself, and the person's
// choice on automatic updates with the install id, and each person's
// internet bytes per program from the service's socket ledger.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/records/pipe_pieces.h"
#include "engine/state.h"
#include "engine/device_health/cache.h"
#include "engine/usage/battery_reader.h"
#include "engine/usage/fleet_locate.h"
#include "engine/usage/socket_ledger.h"
#include "service/protection/dispatch.h"
#include "store/db/database.h"

namespace app_lib::protection_service::host {

inline constexpr std::string_view kUpdateChoicesKey = "service.update_choices";
inline constexpr std::string_view kUpdateInstallIdKey = "service.update_install_id";

struct DeviceRequests {
  std::shared_ptr<db::Database> database;
  std::shared_ptr<engine::device_health::HealthCache> health =
      std::make_shared<engine::device_health::HealthCache>();
  std::shared_ptr<usage_battery::BatteryCache> battery = std::make_shared<usage_battery::BatteryCache>();
  // The battery reading's work folder: "usage" in the service's data folder.
  std::filesystem::path usage_folder;
  // The memory test's and the drives' check flag's readings; the system's
  // when empty.
  std::function<device_health::MemoryTest(std::optional<bool> schedule)> memory_test;
  std::function<std::vector<std::pair<std::string, std::optional<bool>>>(const std::vector<std::string>&)>
      needs_check;
  // Wakes the company report after a fresh reading; nothing when empty.
  std::function<void()> wake_report;
  // The modules each session's app runs itself, by session id.
  Guarded<std::map<std::uint32_t, std::vector<ModuleRun>>> app_modules;
  // Serialises the read-and-write of the update choices.
  std::mutex update_choices_lock;
  // The internet bytes of each person's programs; `usage_net` answers
  // nothing while it is not kept.
  std::shared_ptr<usage_ledger::SocketLedger> ledger;
  // The console's locate question that the desktop app of the person asked
  // picks up (`fleet_locate_waiting`) and answers (`fleet_located`).
  std::shared_ptr<fleet::locate::LocateSlot> locate_slot = std::make_shared<fleet::locate::LocateSlot>();
};

// The service's ledger of internet bytes, read back from "socket-ledger.json"
// in `usage_folder` and kept there by its own sampling thread; none when the
// thread cannot start.
std::shared_ptr<usage_ledger::SocketLedger> start_socket_ledger(const std::filesystem::path& usage_folder);

// The stored wish of each SID for automatic updates; empty when the row is
// missing or does not read as such an object.
std::expected<std::map<std::string, bool>, std::string> read_update_choices(db::Database& database);
// The stored install id when it reads as a UUID.
std::optional<std::string> update_install_id(db::Database& database);
// Keeps the caller's wish and, when it is a UUID and differs, the install id.
std::expected<void, std::string> keep_app_updates(DeviceRequests& parts, std::string_view caller_sid,
                                                  bool by_itself, const std::optional<std::string>& install_id);

// Whether the update service may install by itself: true when none of the
// users signed in now has a stored wish, or one of them wants it; false when
// every wish of theirs is no, and when the wishes cannot be read.
bool update_choices(db::Database& database, const std::vector<std::string>& signed_in_sids);
// What stands in the way of an install: 0 nothing, 1 a scan runs (or the scan
// state cannot be read), 2 a scan is paused or gaming mode is on.
int scan_running(const state::AppState& state);

// Whether a text is a UUID in one of the forms a standard parser takes: 32
// hexadecimal digits, with the four hyphens of the usual form or without,
// inside braces or not, or after "urn:uuid:".
bool reads_as_uuid(std::string_view text);

// The answer of one device, usage or hand-over request; none when the
// request is of another family.
std::optional<Handled> handle_device_request(DeviceRequests& parts, const Request& request, const Caller& caller);

// Adds the family's handlers to the dispatcher's parts.
void add_device_handlers(DispatchParts& dispatch, std::shared_ptr<DeviceRequests> parts);

}  // namespace app_lib::protection_service::host
