// Leftovers: start-up entries (autostart entries and systemd user units), scheduled tasks, services and
// entries in the installed-programs list that still point at a program that is gone, and packages removed
// with their configuration files left.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/watching.h"
#include "engine/optimizer/startup.h"
#include "platform/packages/installed_packages.h"
#include "platform/registry/registry.h"

namespace app_lib::engine::watching::leftovers {

struct TaskAction {
  std::string task_path;
  std::string program;
  std::string arguments;
};
struct ServiceEntry {
  std::string key_name;
  std::string display_name;
  std::string image_path;
  std::uint32_t start = 3;
};
struct UninstallEntry {
  std::string key_path;
  std::string sub_key;
  std::string display_name;
  std::string uninstall;
  std::optional<std::string> install_location;
  Scope scope = Scope::Computer;
};

struct Reading {
  std::vector<LeftoverView> leftovers;
  std::vector<std::string> not_read;
};

std::string system_root();
bool is_absolute_drive_path(std::string_view path, std::string_view windows_folder);
// The program (or the script a script host runs) that the command names and
// that is not there.
std::optional<std::string> missing_target(std::string_view command, std::string_view windows_folder);
// The program and the argument text of a command line.
std::pair<std::string, std::string> split_command_line(std::string_view command);

std::expected<std::vector<TaskAction>, std::string> read_task_actions();
std::vector<LeftoverView> task_leftovers(const std::vector<TaskAction>& actions,
                                         std::string_view windows_folder);
std::vector<ServiceEntry> read_services(const platform::registry::Registry& registry);
std::string service_program_path(std::string_view image_path, std::string_view windows_folder);
std::optional<LeftoverView> service_leftover(const ServiceEntry& entry, std::string_view windows_folder);
std::vector<UninstallEntry> read_uninstall_entries(const platform::registry::Registry& registry,
                                                   bool with_person);
std::optional<LeftoverView> uninstall_leftover(const UninstallEntry& entry, std::string_view windows_folder);
// A start-up entry's leftover, with no target (the caller sets it).
// `scope_text` is "user", "computer" or "folder".
std::optional<LeftoverView> run_entry_leftover(std::string_view name, std::string_view command,
                                               std::string_view scope_text, bool enabled,
                                               std::string_view windows_folder);
// The start-up items of the computer and, when `with_person`, the person's
// (their Run values and Startup folder), as the performance tools list them.
std::vector<optimizer::StartupItem> startup_items_for(bool with_person);
// One leftover per start-up item whose program is not on disk or on PATH, with
// the file that makes it start (the autostart entry, the unit's link) as its
// target, set aside in the journal.
std::vector<LeftoverView> startup_leftovers(const std::vector<optimizer::StartupItem>& items,
                                            std::string_view windows_folder);

// One leftover per package removed with its configuration files left, purged
// as its removal (by the service: it needs an administrator and cannot be
// undone).
std::vector<LeftoverView> package_leftovers(const std::vector<platform::installed_packages::HostPackage>& left);

// Start-up items, tasks, services, uninstall entries and packages left with
// their configuration, in that order.
Reading read(const platform::registry::Registry& registry, bool with_person);

}  // namespace app_lib::engine::watching::leftovers
