/*
 * Serves the settings table, the update history, gaming mode and the AI engine's status, mostly
 * straight from the app's database. Reading and writing settings both pass through
 * `is_reserved_key`, so one list decides what the page may see and change. Gaming mode lives in
 * three places, the service, an in-memory flag and a settings row, and is changed in that order.
 * Database errors are turned into text by `with_error_text` before they become answers.
 */
#include "app/commands/settings.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/args.h"
#include "base/log.h"
#include "base/records/settings_page.h"
#include "engine/ai/classifier.h"
#include "engine/scanner/worker_pool.h"
#include "engine/state.h"
#include "store/db/settings.h"
#include "store/db/stats.h"

namespace app_lib::commands::settings {

namespace {

// Both `get_settings` and `set_setting` go by this list, so a new key that holds a secret has to
// be added here to stay hidden from the page.
constexpr std::array<std::string_view, 3> kReservedKeys = {"auth_token", "fleet_device_token",
                                                           "fleet_device_token_sealed"};

// The name before `::` is looked up among namespaces and types only, so `log::logger` still finds
// the namespace although this function is called `log` too.
auto log() {
  return log::logger("app_lib::commands::settings");
}

// The scan's worker limit: empty (every processor) or a whole number from 1.
bool is_worker_limit(std::string_view value) {
  // Empty text must be accepted before parsing, because `from_chars` reports an error when there
  // are no digits.
  if (value.empty()) return true;
  unsigned count = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), count);
  // The whole text has to be used up: "4" passes, "4x" stops early and fails, "0" fails the lower
  // bound. "-1", "+4" and " 4" do not parse as unsigned, and a number too large for `unsigned`
  // gives an error code.
  return ec == std::errc() && end == value.data() + value.size() && count >= 1;
}

}  // namespace

std::expected<DatabaseAndLink, std::string> database_and_link(ipc::Invoke& call) {
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto link = call.state<ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  return DatabaseAndLink{*database, *link};
}

bool is_reserved_key(std::string_view key) {
  for (auto reserved : kReservedKeys) {
    // Whole keys are compared, so "auth_token" is reserved while "auth_token_x" is not.
    if (key == reserved) return true;
  }
  return false;
}

std::string not_page_setting(std::string_view key) {
  return fmt::format("{} is not a setting the page can change", key);
}

ipc::Answer get_settings(ipc::Invoke& call) {
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto all = with_error_text(db::sqlite::all_settings(**database));
  if (!all) return std::unexpected(all.error());
  json::Value out = json::Value::object();
  for (auto& [key, value] : *all) {
    // Reserved keys are dropped silently, without a sign to the page that they exist. The values
    // are moved out, so `all` must not be read after the loop.
    if (!is_reserved_key(key)) out[key] = std::move(value);
  }
  return out;
}

ipc::Answer set_setting(ipc::Invoke& call) {
  auto key = call.arg<std::string>("key");
  if (!key) return std::unexpected(key.error());
  auto value = call.arg<std::string>("value");
  if (!value) return std::unexpected(value.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  // The reserved check comes before the value check and the write, so such a key is refused
  // whatever its value.
  if (is_reserved_key(*key)) return std::unexpected(not_page_setting(*key));
  // This is the one key whose value is checked here; other values are stored as the page sent
  // them.
  if (*key == engine::scanner::kScanWorkersKey && !is_worker_limit(*value)) {
    return std::unexpected(fmt::format(
        "{} is not a number of scan workers: give a whole number from 1 up, or nothing for every processor",
        *value));
  }
  auto written = with_error_text(db::sqlite::set_setting(**database, *key, *value));
  if (!written) return std::unexpected(written.error());
  return nullptr;
}

ipc::Answer log_update_event(ipc::Invoke& call) {
  // All four texts are required and are stored as given; an empty one is not refused here.
  auto update_type = call.arg<std::string>("updateType");
  if (!update_type) return std::unexpected(update_type.error());
  auto version = call.arg<std::string>("version");
  if (!version) return std::unexpected(version.error());
  auto description = call.arg<std::string>("description");
  if (!description) return std::unexpected(description.error());
  auto status = call.arg<std::string>("status");
  if (!status) return std::unexpected(status.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto written = with_error_text(
      db::sqlite::add_update_history(**database, *update_type, *version, *description, *status));
  if (!written) return std::unexpected(written.error());
  return nullptr;
}

ipc::Answer get_update_history(ipc::Invoke& call) {
  auto limit = call.optional_arg<std::uint32_t>("limit");
  if (!limit) return std::unexpected(limit.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto rows =
      with_error_text(db::sqlite::update_history(**database, limit->value_or(kDefaultUpdateHistoryLimit)));
  if (!rows) return std::unexpected(rows.error());
  return codec::to_value(*rows);
}

ipc::Answer set_gaming_mode(ipc::Invoke& call) {
  auto enabled = call.arg<bool>("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  auto app_state = call.state<state::AppState>("state");
  if (!app_state) return std::unexpected(app_state.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto link = call.state<ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  if ((*link)->is_up()) {
    // The service goes first: if it refuses, the command ends before the flag or the row changes,
    // and the app does not show a mode the service never took on.
    if (auto asked = ask_done(**link, protection_service::ops::GamingMode{*enabled}); !asked)
      return std::unexpected(asked.error());
  }
  (*app_state)->gaming_mode->exchange(*enabled);
  // Settings are kept as text, so the switch is stored as the word "true" or "false".
  auto written =
      with_error_text(db::sqlite::set_setting(**database, "gaming_mode", *enabled ? "true" : "false"));
  if (!written) return std::unexpected(written.error());
  log()->info("Gaming mode set to {}", *enabled);
  return nullptr;
}

ipc::Answer get_gaming_mode(ipc::Invoke& call) {
  auto app_state = call.state<state::AppState>("state");
  if (!app_state) return std::unexpected(app_state.error());
  // The answer comes from the in-memory flag, not from the settings row, so writing "gaming_mode"
  // through `set_setting` does not change it.
  return (*app_state)->gaming_mode->load();
}

ipc::Answer get_ai_engine_status(ipc::Invoke& call) {
  auto ai = call.state<engine::ai::AiEngine>("ai");
  if (!ai) return std::unexpected(ai.error());
  // The engine can be present without a model; `loaded` is then false while the version is still
  // given.
  return codec::to_value(AiEngineStatus{(*ai)->model.has_value(), (*ai)->version});
}

void register_commands(CommandTable& table) {
  // Commands that stay with the local database or memory are `Async`; one that gains a request to
  // the service should become `Blocking`, as gaming mode is.
  table.add("get_settings", CommandKind::Async, get_settings);
  table.add("set_setting", CommandKind::Async, set_setting);
  table.add("log_update_event", CommandKind::Async, log_update_event);
  table.add("get_update_history", CommandKind::Async, get_update_history);
  table.add("set_gaming_mode", CommandKind::Blocking, set_gaming_mode);  // may wait for the service
  table.add("get_gaming_mode", CommandKind::Async, get_gaming_mode);
  table.add("get_ai_engine_status", CommandKind::Async, get_ai_engine_status);
}

}  // namespace app_lib::commands::settings
