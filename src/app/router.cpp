/*
 * Decides what happens to each call from the page: refuse it, hold it until the set-up ends, or
 * run its body. `invoke_router` checks the name against the fixed list, looks up the registered
 * body in the `CommandTable`, asks the set-up gate if it must wait, and passes the call to
 * `dispatch`. `dispatch` picks the thread by `CommandKind`, and `run_body` runs the body and sends
 * its answer through the call's resolver. A name can be in the list without a body in the table;
 * such a call is answered with the "not available" text.
 */
#include "app/router.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/app.h"
#include "base/shared.h"

namespace app_lib {

namespace {
// Every command the front end may call, by the subsystem that serves it.
constexpr std::array<std::string_view, 205> kCommandNames = {
    "check_vulnerabilities",
    "fix_vulnerability",
    "get_activity_log",
    "get_app_stats",
    "get_app_version",
    "get_install_source",
    "get_place_names",
    "get_system_health",
    "open_account_page",
    "open_folder",
    "open_for_website",
    "open_mac_settings",
    "open_system_protection",
    "platform_info",
    "show_notification",
    "startup_restart",
    "startup_status",
    "take_pending_page",
    "add_protected_dir",
    "add_usb_trusted_drive",
    "add_webcam_whitelist",
    "clear_file_cache",
    "get_ai_engine_status",
    "get_autostart_enabled",
    "get_cache_stats",
    "get_gaming_mode",
    "get_process_monitor_status",
    "get_protected_dirs",
    "get_ransomware_shield_status",
    "get_scan_schedule",
    "get_settings",
    "get_update_history",
    "get_usb_drives",
    "get_usb_guard_status",
    "get_usb_trusted_drives",
    "get_webcam_events",
    "get_webcam_guard_status",
    "get_webcam_whitelist",
    "get_yara_rule_count",
    "log_update_event",
    "reload_yara_rules",
    "remove_protected_dir",
    "remove_usb_trusted_drive",
    "remove_webcam_whitelist",
    "set_autostart_enabled",
    "set_gaming_mode",
    "set_scan_schedule",
    "set_setting",
    "report_problems",
    "add_monitored_file",
    "remove_monitored_file",
    "cancel_scan",
    "get_integrity_status",
    "get_scan_history",
    "get_scan_progress",
    "pause_scan",
    "recheck_findings",
    "resume_scan",
    "start_custom_scan",
    "start_scan",
    "verify_integrity",
    "add_excluded_folder",
    "carried_over_exclusions",
    "delete_detection_file",
    "delete_quarantine_item",
    "exclude_reported_threat_folder",
    "forget_carried_over_exclusions",
    "get_detection_history",
    "get_findings",
    "get_quarantine_items",
    "get_threat_log",
    "keep_carried_over_exclusions",
    "list_exclusions",
    "mark_detection_reviewed",
    "quarantine_reported_threat",
    "remove_exclusion",
    "restore_quarantine_item",
    "trust_reported_threat",
    "get_module_coverage",
    "get_protection_status",
    "toggle_protection_module",
    "toggle_real_time_protection",
    "update_definitions",
    "uninstall_lock_forgot",
    "uninstall_lock_remove",
    "uninstall_lock_set",
    "uninstall_lock_status",
    "account_two_factor_status",
    "api_check_model_update",
    "api_check_signature_update",
    "api_is_authenticated",
    "api_login",
    "api_logout",
    "api_lookup_hashes",
    "auth_check",
    "auth_logout",
    "get_user_profile",
    "sign_in",
    "sign_in_cancel",
    "allow_web_site",
    "check_web_protection",
    "check_website",
    "forget_stopped_sites",
    "open_web_test_site",
    "report_safe_site",
    "set_web_protection",
    "web_protection_status",
    "add_firewall_rule",
    "delete_firewall_rule",
    "get_active_connections",
    "get_firewall_profile_status",
    "get_firewall_rules",
    "get_local_ip",
    "network_cutoff_status",
    "release_network_cutoff",
    "scan_network",
    "toggle_firewall",
    "toggle_firewall_rule",
    "close_watcher",
    "look_at_watchers",
    "remove_leftovers",
    "remove_watchers",
    "removed_leftovers",
    "set_watcher_known",
    "undo_leftover_removal",
    "cancel_software_update",
    "check_software_updates",
    "get_software_updates",
    "ignore_software_update",
    "update_all_software",
    "update_software",
    "analyze_disk_usage",
    "check_driver_updates",
    "check_drivers",
    "check_windows_updates",
    "clean_browser",
    "clean_junk",
    "delete_found_files",
    "diagnose_slowness",
    "end_process",
    "find_duplicate_files",
    "find_large_files",
    "get_disk_drives",
    "get_memory_info",
    "get_quick_fix_shortcuts",
    "get_startup_list",
    "list_installed_programs",
    "open_driver_updates",
    "open_installed_apps",
    "open_startup_settings",
    "run_quick_fix",
    "scan_browsers",
    "scan_junk",
    "scan_registry",
    "set_quick_fix_shortcut",
    "set_startup_enabled",
    "stop_file_search",
    "take_quick_fix_request",
    "get_connected_devices",
    "get_device_health",
    "memory_test",
    "usage_battery",
    "usage_delete",
    "usage_report",
    "usage_start",
    "usage_status",
    "usage_stop",
    "fleet_decline_invitation",
    "fleet_enroll",
    "fleet_invitation",
    "fleet_join_invitation",
    "fleet_leave",
    "fleet_report_now",
    "fleet_share_programs",
    "fleet_status",
    "fleet_usage_told",
    "fleet_watching_told",
    "backup_directory",
    "backup_file",
    "delete_backup_version",
    "get_backup_stats",
    "get_backup_status",
    "get_file_backup_versions",
    "list_backups",
    "restore_backup",
    "restore_backup_folder",
    "breach_watch_check_now",
    "breach_watch_status",
    "check_password_breach",
    "check_password_strength_cmd",
    "delete_password",
    "export_passwords_csv",
    "generate_secure_password",
    "get_password",
    "get_password_vault_stats",
    "import_passwords_csv",
    "list_passwords",
    "save_password_entry",
    "get_release_notes",
    "update_check",
    "update_dismiss_whats_new",
    "update_download",
    "update_install",
    "update_set_auto_check",
    "update_status",
};

// The bounds come from the list itself: `sign_in` has 7 characters,
// `exclude_reported_threat_folder` has 30. A new name outside this range needs them changed too,
// or `is_command_name` refuses it although it is listed.
constexpr std::size_t kShortestName = 7;
constexpr std::size_t kLongestName = 30;
}  // namespace

std::span<const std::string_view> command_names() {
  return kCommandNames;
}

bool is_command_name(std::string_view name) {
  // Names of an impossible length, the empty one included, are refused here before the list is
  // searched from start to end.
  if (name.size() < kShortestName || name.size() > kLongestName) return false;
  return std::find(kCommandNames.begin(), kCommandNames.end(), name) != kCommandNames.end();
}

std::string not_available_text(std::string_view name) {
  return fmt::format("{} is not available in this build of Corvantis yet.", name);
}

std::string not_found_text(std::string_view name) {
  // This name is not from the list, so it can be any text of any length; it goes through
  // `quoted_cut` with a limit before it enters the message.
  return fmt::format("Command {} not found", text::quoted_cut(name, text::kQuotedChars));
}

bool CommandTable::add(std::string_view name, CommandKind kind, CommandBody body) {
  if (!is_command_name(name)) return false;
  // Kind and body are replaced together, so a second registration of a name never mixes the old
  // thread choice with the new body.
  entries_.insert_or_assign(std::string(name), Entry{kind, std::move(body)});
  return true;
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  // The map's `std::less<>` lets it search by `string_view` without building a string. The
  // returned pointer leads into the map, and adding other names leaves it valid.
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

namespace {
// Every body runs through here, on whichever thread was chosen. An exception becomes an error
// answer, so the page is not left waiting and nothing escapes into the runtime's workers or the
// delivering thread. The exception's own text goes only to the log; the page gets a fixed
// sentence.
void run_body(const CommandBody& body, ipc::Invoke& call) {
  ipc::Answer answer;
  try {
    answer = body(call);
  } catch (const std::exception& e) {
    spdlog::error("command {} failed inside: {}", call.command, e.what());
    answer = std::unexpected(std::string("The command failed inside. Restart Corvantis, then try again."));
  } catch (...) {
    spdlog::error("command {} failed inside", call.command);
    answer = std::unexpected(std::string("The command failed inside. Restart Corvantis, then try again."));
  }
  call.resolver.answer(std::move(answer));
}
}  // namespace

namespace {
void dispatch(CommandKind kind, const CommandBody& body, ipc::Invoke call) {
  switch (kind) {
    case CommandKind::Sync:
      run_body(body, call);
      break;
    case CommandKind::Async:
    case CommandKind::Blocking: {
      // Without an app there is no runtime to hand the task to, so the body runs on the calling
      // thread whatever its kind.
      if (!call.app) {
        run_body(body, call);
        break;
      }
      // Copied before `call` is moved into the task, because the move takes `call.app` along and
      // the runtime is still needed below.
      auto app = call.app;
      // The task owns copies of the body and the call, since it can run after this function has
      // returned. It is `mutable` because `run_body` takes the call by non-const reference.
      auto task = [body, call = std::move(call)]() mutable { run_body(body, call); };
      if (kind == CommandKind::Async) {
        app->runtime().spawn(std::move(task));
      } else {
        app->runtime().spawn_blocking(std::move(task));
      }
      break;
    }
  }
}
}  // namespace

bool served_before_setup(std::string_view name) {
  return std::find(kBeforeSetupCommands.begin(), kBeforeSetupCommands.end(), name) != kBeforeSetupCommands.end();
}

// True means the call was taken care of: answered, started or kept. After false the resolver has
// not been used, so the caller still owes the page an answer.
bool invoke_router(const CommandTable& table, ipc::Invoke call) {
  if (!is_command_name(call.command)) return false;
  const CommandTable::Entry* entry = table.find(call.command);
  if (!entry) {
    call.resolver.reject(not_available_text(call.command));
    return true;
  }
  if (call.app && !served_before_setup(call.command) && call.app->setup_gate().starting()) {
    // Kept until the set-up has put its objects in place; no thread waits.
    auto kept = std::make_shared<ipc::Invoke>(call);
    // Kind and body are copied out of the table entry because the gate can call `resume` long
    // after this function has returned.
    const CommandKind kind = entry->kind;
    CommandBody body = entry->body;
    auto resume = [kept, kind, body](const std::optional<std::string>& failure) {
      if (failure) {
        kept->resolver.reject(fmt::format(fmt::runtime(kCouldNotStartText), *failure));
      } else {
        // Moves the call out of `kept`, so `resume` is good for one use.
        dispatch(kind, body, std::move(*kept));
      }
    };
    auto expire = [kept] { kept->resolver.reject(std::string(kStillStartingText)); };
    // When the gate does not keep the call, it runs at once below. That works because `kept` holds
    // a copy and `call` itself is still whole; moving it into `kept` would leave `dispatch` an
    // empty call.
    if (call.app->setup_gate().keep(std::move(resume), std::move(expire))) return true;
  }
  dispatch(entry->kind, entry->body, std::move(call));
  return true;
}

}  // namespace app_lib
