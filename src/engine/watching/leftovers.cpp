/*
 * Finds what removed programs leave behind: start-up entries, scheduled tasks, services, uninstall
 * entries and packages with only settings files left. read drives it: readers collect plain
 * entries, and judges turn them into a LeftoverView with a removal target. The command lines of
 * tasks, services, Run values and uninstallers go through missing_target, which gives no answer
 * when in doubt; other start-up items ask program_exists, and packages arrive already judged.
 * Nothing is removed here. The Windows folder is looked up once and passed along, so one reading
 * uses the same folder throughout.
 */
#include "engine/watching/leftovers.h"

#include <algorithm>
#include <array>

#include "base/shared.h"
#include "engine/optimizer/cmdline.h"
#include "engine/reveal_paths.h"
#include "engine/watching/host_paths.h"
#include "engine/watching/offers.h"
#include "engine/watching/stable_id.h"
#include "engine/watching/text_util.h"
#include "platform/desktop/desktop_entries.h"
#include "platform/packages/installed_packages.h"
#include "platform/registry/registry_snapshot.h"
#include "platform/registry/registry_text.h"
#include "platform/registry/task_store.h"
#include "platform/system/paths.h"

namespace app_lib::engine::watching::leftovers {
namespace {

namespace tu = text_util;
using platform::registry::Access;
using platform::registry::Hive;

// In lower case, as missing_target compares a lowered file name with them. That one of these
// programs is there says little: what may be gone is the script in its arguments.
constexpr std::array<std::string_view, 12> kScriptHosts{
    "cmd.exe",      "powershell.exe", "pwsh.exe",   "wscript.exe", "cscript.exe", "mshta.exe",
    "rundll32.exe", "regsvr32.exe",   "python.exe", "pythonw.exe", "java.exe",    "javaw.exe"};
// The root counts as 0. A folder at depth 8 still has its tasks read but not its subfolders, which
// bounds the recursion.
constexpr std::size_t kDeepestTaskFolder = 8;
constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kRun32Key = "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";

bool drive_text(std::string_view p) {
  return p.size() >= 4 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
         (p[2] == '\\' || p[2] == '/');
}

// Splits at spaces and tabs outside quotes and drops the quote signs: /c "C:\My Tools\run.bat" -x
// gives /c, C:\My Tools\run.bat and -x. A backslash does not escape a quote, and an empty pair of
// quotes gives no word.
std::vector<std::string> argument_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Starts with the answer that it cannot be removed here, so a leftover that gets no offer later is
// not shown as removable. Callers set the target themselves.
LeftoverView new_leftover(std::string id, LeftoverKind kind, Scope scope, std::string title,
                          std::string detail, std::string effect, std::optional<std::string> path) {
  LeftoverView l;
  l.id = std::move(id);
  l.kind = kind;
  l.scope = scope;
  l.title = std::move(title);
  l.detail = std::move(detail);
  l.effect = std::move(effect);
  l.path = std::move(path);
  l.removal = remove::offer_no(remove::kCannotRemoveHere);
  return l;
}

std::string quoted_command(std::string_view program, std::string_view arguments) {
  return "\"" + std::string(program) + "\" " + std::string(arguments);
}

void walk_tasks(const std::string& folder, std::size_t depth, std::vector<TaskAction>& out) {
  const std::string lower = tu::ascii_lower(folder);
  // The Microsoft folder and all below it are skipped, in any letter case. "\MicrosoftEdge" is
  // still read, as the test asks for the whole name or a backslash after it.
  if (lower == "\\microsoft" || lower.starts_with("\\microsoft\\")) return;
  auto listing = platform::tasks::list_folder(folder);
  // A folder or task that cannot be read, or a definition that does not parse, is passed over, so
  // one bad task does not cost the others.
  if (!listing) return;
  const std::string prefix = folder == "\\" ? std::string("\\") : folder + "\\";
  for (const std::string& name : listing->tasks) {
    const std::string path = prefix + name;
    auto xml = platform::tasks::read_task(path);
    if (!xml) continue;
    auto definition = platform::tasks::parse_definition(*xml);
    if (!definition) continue;
    for (const auto& action : definition->actions)
      out.push_back(TaskAction{path, action.program, action.arguments});
  }
  if (depth >= kDeepestTaskFolder) return;
  for (const std::string& sub : listing->folders) walk_tasks(prefix + sub, depth + 1, out);
}

}  // namespace

std::string system_root() {
  if (auto root = platform::env("SystemRoot")) return *root;
  if (auto root = platform::env("windir")) return *root;
  return "C:\\Windows";
}

// Whether a failed lookup of this path may count as proof that the file is gone. Refused are
// relative paths, those with a % left in them, those on a drive the computer does not have and
// those in the Windows folder.
bool is_absolute_drive_path(std::string_view path, std::string_view windows_folder) {
  if (path.size() <= 3 || !drive_text(path)) return false;
  if (path.find('%') != std::string_view::npos) return false;
  if (!drive_exists(path)) return false;
  std::string_view windows = windows_folder;
  while (!windows.empty() && windows.back() == '\\') windows.remove_suffix(1);
  // A folder of three characters or fewer is not used: "C:\" trimmed to "C:" would shut out the
  // whole drive. The backslash after the prefix matters: with C:\Windows, C:\Windows\a.exe is
  // refused while C:\WindowsOld\a.exe passes this test.
  if (windows.size() > 3) {
    if (tu::equals_ignoring_case(path, windows)) return false;
    if (path.size() > windows.size() && path[windows.size()] == '\\' &&
        tu::starts_with_ignoring_case(path, windows))
      return false;
  }
  return true;
}

std::pair<std::string, std::string> split_command_line(std::string_view command) {
  auto split = optimizer::split_command_line(command);
  return {std::move(split.program), std::move(split.arguments)};
}

// Gives the path of the file that is gone; none means either that it is there or that the command
// cannot be judged. Variables are expanded first, as is_absolute_drive_path refuses a path with a
// % in it.
std::optional<std::string> missing_target(std::string_view command, std::string_view windows_folder) {
  const std::string expanded = commands::reveal::expand_env_vars(tu::trim(command));
  if (expanded.empty()) return std::nullopt;
  auto [program, arguments] = split_command_line(expanded);
  if (is_absolute_drive_path(program, windows_folder)) {
    if (!path_exists(program)) return program;
    // The program is there: a script host's script is looked for below.
  }
  // Also reached when the program is a bare name or lies in the Windows folder, such as
  // C:\Windows\System32\cmd.exe: it was not judged itself, but its script can be. For python.exe
  // "D:\tools\job.py" the host is known by its name, and D:\tools\job.py is the file to look for.
  const std::string file = tu::ascii_lower(program_of_command(program));
  if (std::find(kScriptHosts.begin(), kScriptHosts.end(), file) == kScriptHosts.end()) return std::nullopt;
  auto path = text::first_path_argument(argument_words(arguments));
  if (path && is_absolute_drive_path(*path, windows_folder) && !path_exists(*path)) return path;
  return std::nullopt;
}

std::expected<std::vector<TaskAction>, std::string> read_task_actions() {
  auto root = platform::tasks::list_folder("\\");
  // A computer whose task store was never made has no tasks.
  if (!root && root.error().code == platform::tasks::kPathNotFound) return std::vector<TaskAction>{};
  if (!root) return std::unexpected(root.error().message);
  std::vector<TaskAction> out;
  walk_tasks("\\", 0, out);
  return out;
}

// Lists a task only when each of its actions points at something missing, because the removal
// target is the whole task. An action that cannot be judged counts as working.
std::vector<LeftoverView> task_leftovers(const std::vector<TaskAction>& actions,
                                         std::string_view windows_folder) {
  std::vector<LeftoverView> out;
  std::vector<std::string> working;
  for (const TaskAction& a : actions) {
    const std::string program = tu::trim(a.program);
    // A program with a space and no quotes is quoted first; otherwise C:\Program
    // Files\Tool\tool.exe could be cut at the space and C:\Program looked for.
    const std::string command =
        (!program.empty() && program.front() != '"' && program.find(' ') != std::string::npos)
            ? quoted_command(program, a.arguments)
            : a.program + " " + a.arguments;
    auto missing = missing_target(command, windows_folder);
    if (!missing) {
      working.push_back(a.task_path);
      continue;
    }
    const std::array parts{a.task_path};
    std::string id = stable_id("task", parts);
    // A task with several missing actions gives one leftover, which shows the first of them, since
    // the id comes from the task path alone.
    if (std::any_of(out.begin(), out.end(), [&](const LeftoverView& l) { return l.id == id; })) continue;
    const std::string name = program_of_command(a.task_path);
    LeftoverView l = new_leftover(std::move(id), LeftoverKind::Task, Scope::Computer,
                                  "A scheduled task runs something that is not there: " + name,
                                  "Task Scheduler " + a.task_path + ": " + tu::trim(command),
                                  "Windows starts it on its schedule and it fails each time: " + *missing +
                                      " is gone. A removed program usually leaves this behind.",
                                  *missing);
    l.target = RemovalTarget{TaskTarget{a.task_path}};
    out.push_back(std::move(l));
  }
  // Done after the loop because a working action may follow a missing one: a task whose first
  // action is missing and whose second works is added above, then taken out here. Each entry of
  // out got a TaskTarget above, so both dereferences hold.
  std::erase_if(out, [&](const LeftoverView& l) {
    const auto* task = std::get_if<TaskTarget>(&l.target->value);
    return std::any_of(working.begin(), working.end(),
                       [&](const std::string& w) { return tu::equals_ignoring_case(w, task->path); });
  });
  return out;
}

std::vector<ServiceEntry> read_services(const platform::registry::Registry& registry) {
  namespace preg = platform::registry;
  std::vector<ServiceEntry> out;
  auto services = preg::read_subtree(registry, Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services");
  if (!services) return out;
  for (const preg::KeyTree& key : services->keys) {
    auto type = preg::dword_named(key, "Type");
    // Passes types with bit 0x10 or 0x20 set: 0x110 & 0x30 is 0x10 and stays, 1 & 0x30 is 0 and is
    // skipped, as is a key without a type.
    if (!type || (*type & 0x30) == 0) continue;
    // A service already marked for deletion needs no second removal. One run by svchost.exe is
    // skipped below, because its path names the shared host and says nothing about the service's
    // own file.
    if (auto flag = preg::dword_named(key, "DeleteFlag"); flag && *flag == 1) continue;
    auto image = preg::text_named(key, "ImagePath");
    if (!image || tu::ascii_lower(*image).find("svchost.exe") != std::string::npos) continue;
    ServiceEntry entry;
    entry.key_name = key.name;
    entry.display_name = preg::text_named(key, "DisplayName").value_or("");
    entry.image_path = *image;
    if (auto start = preg::dword_named(key, "Start")) entry.start = *start;
    out.push_back(std::move(entry));
  }
  return out;
}

std::string service_program_path(std::string_view image_path, std::string_view windows_folder) {
  std::string path = tu::trim(image_path);
  if (path.starts_with("\\??\\")) path.erase(0, 4);
  std::string windows(windows_folder);
  while (!windows.empty() && windows.back() == '\\') windows.pop_back();
  const std::string lower = tu::ascii_lower(path);
  // The prefix has 12 characters; cutting 11 keeps its last backslash as the separator. With
  // C:\Windows, \SystemRoot\drv\a.exe becomes C:\Windows\drv\a.exe, which is_absolute_drive_path
  // then refuses as part of Windows.
  if (lower.starts_with("\\systemroot\\")) return windows + path.substr(11);
  if (lower.starts_with("system32\\") || lower.starts_with("syswow64\\")) return windows + "\\" + path;
  return path;
}

std::optional<LeftoverView> service_leftover(const ServiceEntry& entry, std::string_view windows_folder) {
  auto missing = missing_target(service_program_path(entry.image_path, windows_folder), windows_folder);
  if (!missing) return std::nullopt;
  // A display name that starts with @ refers to a text stored in a file and is not readable
  // itself, so the key name is shown.
  const std::string shown = (tu::trim(entry.display_name).empty() || entry.display_name.starts_with("@"))
                                ? entry.key_name
                                : entry.display_name;
  std::string effect;
  // The start value changes only the wording; a service that is switched off is listed too.
  if (entry.start == 2) {
    effect = "Windows tries to start it at every start-up and fails: " + *missing + " is gone.";
  } else if (entry.start == 4) {
    effect = "Switched off, so nothing tries to start it: it is only left behind.";
  } else {
    effect = "It fails whenever something asks for it: " + *missing + " is gone.";
  }
  const std::array parts{entry.key_name};
  LeftoverView l = new_leftover(stable_id("service", parts), LeftoverKind::Service, Scope::Computer,
                                "A service whose program is gone: " + shown,
                                "Service " + entry.key_name + ": " + tu::trim(entry.image_path),
                                std::move(effect), *missing);
  l.target = RemovalTarget{ServiceTarget{entry.key_name}};
  return l;
}

std::vector<UninstallEntry> read_uninstall_entries(const platform::registry::Registry& registry,
                                                   bool with_person) {
  std::vector<UninstallEntry> out;
  const std::array<std::tuple<Hive, std::string_view, Scope>, 3> places{{
      {Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", Scope::Computer},
      {Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
       Scope::Computer},
      {Hive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", Scope::User},
  }};
  namespace preg = platform::registry;
  for (const auto& [hive, path, scope] : places) {
    if (hive == Hive::CurrentUser && !with_person) continue;
    auto key = preg::read_subtree(registry, hive, path);
    if (!key) continue;
    for (const preg::KeyTree& sub : key->keys) {
      auto display = preg::text_named(sub, "DisplayName", true);
      auto uninstall = preg::text_named(sub, "UninstallString", true);
      // Without a name or an uninstall command there is nothing to show or to judge. Entries
      // marked as system components or as part of a parent entry are left out below, since the
      // leftover's text sends the person to the list in Settings.
      if (!display || !uninstall) continue;
      if (auto system = preg::dword_named(sub, "SystemComponent"); system && *system == 1) continue;
      if (preg::text_named(sub, "ParentKeyName", true)) continue;
      out.push_back(UninstallEntry{std::string(path), sub.name, *display, *uninstall,
                                   preg::text_named(sub, "InstallLocation"), scope});
    }
  }
  return out;
}

std::optional<LeftoverView> uninstall_leftover(const UninstallEntry& entry, std::string_view windows_folder) {
  // An msiexec command names the installer of Windows, not a file of the program, so looking for
  // it proves nothing.
  if (tu::ascii_lower(entry.uninstall).find("msiexec") != std::string::npos) return std::nullopt;
  auto missing = missing_target(entry.uninstall, windows_folder);
  if (!missing) return std::nullopt;
  // A missing uninstaller is not enough when the entry names its folder: that folder must be gone
  // too. A folder that cannot be judged, such as one on an absent drive, also keeps the entry off
  // the list; a blank one counts as not given.
  if (entry.install_location) {
    std::string location = tu::trim(*entry.install_location);
    while (!location.empty() && location.front() == '"') location.erase(location.begin());
    while (!location.empty() && location.back() == '"') location.pop_back();
    location = commands::reveal::expand_env_vars(location);
    if (!location.empty() && (!is_absolute_drive_path(location, windows_folder) || path_exists(location)))
      return std::nullopt;
  }
  const std::array parts{std::string(entry.scope == Scope::User ? "user" : "computer"), entry.sub_key};
  LeftoverView l =
      new_leftover(stable_id("entry", parts), LeftoverKind::InstalledEntry, entry.scope,
                   entry.display_name + " is listed as installed, but its files are gone",
                   "Settings \xE2\x86\x92 Apps; its uninstaller was " + *missing,
                   "It shows in Settings \xE2\x86\x92 Apps and cannot be uninstalled from there. A removal "
                   "that did not finish leaves this.",
                   *missing);
  l.target =
      RemovalTarget{KeyTarget{entry.scope == Scope::User ? TargetHive::CurrentUser : TargetHive::LocalMachine,
                              entry.key_path + "\\" + entry.sub_key}};
  return l;
}

namespace {

// What a start-up source is called where the person looks for it.
std::string startup_label(std::string_view scope_text) {
  if (scope_text == optimizer::kScopeSystem) return "Autostart entry for everyone";
  if (scope_text == optimizer::kScopePerson) return "Autostart entry";
  if (scope_text == optimizer::kScopeUnit) return "systemd user unit";
  if (scope_text == optimizer::kScopeUnitForAll) return "systemd user unit for everyone";
  if (scope_text == "computer") return "Run entry for everyone";
  return "Run entry";
}

// Any other scope counts as the person's own. startup_leftover takes the shown scope from here,
// and startup_items_for what a reading without the person keeps, so a new scope for everyone must
// be added here.
bool for_everyone(std::string_view scope_text) {
  return scope_text == optimizer::kScopeSystem || scope_text == optimizer::kScopeUnitForAll ||
         scope_text == "computer";
}

LeftoverView startup_leftover(std::string_view id_name, std::string_view shown, std::string_view command,
                              std::string_view scope_text, bool enabled, const std::string& missing) {
  // Scope and name make the id: the same Run name for the person and for the computer stays two
  // leftovers, while the computer's two Run keys share the scope "computer" and so one id.
  const std::array parts{std::string(scope_text), std::string(id_name)};
  const std::string effect =
      enabled ? "Your session tries to start " + program_of_command(missing) +
                    " at every sign-in, and nothing runs. A removed program usually leaves this behind."
              : "Switched off, so nothing tries to start it: it is only left behind.";
  return new_leftover(stable_id("startup", parts), LeftoverKind::Startup,
                      for_everyone(scope_text) ? Scope::Computer : Scope::User,
                      "Starts something that is not there: " + std::string(shown),
                      startup_label(scope_text) + ": " + tu::trim(command), effect, missing);
}

}  // namespace

std::optional<LeftoverView> run_entry_leftover(std::string_view name, std::string_view command,
                                               std::string_view scope_text, bool enabled,
                                               std::string_view windows_folder) {
  auto missing = missing_target(command, windows_folder);
  if (!missing) return std::nullopt;
  return startup_leftover(name, name, command, scope_text, enabled, *missing);
}

// Joins the optimizer's start-up items with the Run values of the registry. A key that is missing
// or cannot be read adds nothing.
std::vector<optimizer::StartupItem> startup_items_for(bool with_person) {
  auto items = optimizer::startup_items(false);
  // The registry stand-in's Run values, where something wrote them.
  const std::array<std::tuple<Hive, std::string_view, std::string_view>, 3> run_keys{{
      {Hive::CurrentUser, kRunKey, "user"},
      {Hive::LocalMachine, kRunKey, "computer"},
      {Hive::LocalMachine, kRun32Key, "computer"},
  }};
  for (const auto& [hive, path, scope] : run_keys) {
    auto key = platform::registry::open_key(hive, path, Access::Read);
    if (!key) continue;
    auto values = key->values();
    if (!values) continue;
    for (const auto& value : *values) {
      if (value.value.type != platform::registry::ValueType::Sz &&
          value.value.type != platform::registry::ValueType::ExpandSz)
        continue;
      auto [program, arguments] = split_command_line(platform::registry::decode_text(value.value.data));
      optimizer::StartupItem item;
      // The value's name must stay as it is in the registry: startup_leftovers names the value to
      // remove by it.
      item.name = item.display_name = value.name;
      item.path = std::move(program);
      item.arguments = std::move(arguments);
      item.enabled = true;
      item.scope = std::string(scope);
      items.push_back(std::move(item));
    }
  }
  if (!with_person)
    std::erase_if(items, [](const optimizer::StartupItem& i) { return !for_everyone(i.scope); });
  return items;
}

std::vector<LeftoverView> startup_leftovers(const std::vector<optimizer::StartupItem>& items,
                                            std::string_view windows_folder) {
  std::vector<LeftoverView> out;
  for (const optimizer::StartupItem& item : items) {
    if (item.scope == "user" || item.scope == "computer") {
      // Program and arguments are joined again with quotes around the program, so a path with
      // spaces survives the second split in missing_target.
      auto l = run_entry_leftover(item.name, quoted_command(item.path, item.arguments), item.scope,
                                  item.enabled, windows_folder);
      if (!l) continue;
      // The computer's entry is removed from both views of its Run key, so
      // one leftover stands for both.
      if (std::any_of(out.begin(), out.end(), [&](const LeftoverView& o) { return o.id == l->id; })) continue;
      l->target =
          item.scope == "computer"
              ? RemovalTarget{ValuesTarget{
                    TargetHive::LocalMachine,
                    {{std::string(kRunKey), item.name}, {std::string(kRun32Key), item.name}}}}
              : RemovalTarget{ValuesTarget{TargetHive::CurrentUser, {{std::string(kRunKey), item.name}}}};
      out.push_back(std::move(*l));
      continue;
    }
    // The program as the session looks for it: a path, or a name on PATH.
    if (item.path.empty() || platform::desktop_entries::program_exists(item.path)) continue;
    // Without a file there is nothing to set aside, so no leftover is made.
    auto file = optimizer::startup_item_file(item.scope, item.name);
    if (!file) continue;
    const std::string& shown = item.display_name.empty() ? item.name : item.display_name;
    const std::string command = item.arguments.empty() ? item.path : item.path + " " + item.arguments;
    LeftoverView l = startup_leftover(item.name, shown, command, item.scope, item.enabled, item.path);
    // What is set aside is the file that makes it start, kept in the journal.
    l.path = file->string();
    l.target = RemovalTarget{ShortcutTarget{file->string()}};
    out.push_back(std::move(l));
  }
  return out;
}

// Nothing is looked up on disk here: the packages passed in are taken as already removed. The id
// leaves out the version, so it stays the same when only the version differs.
std::vector<LeftoverView> package_leftovers(
    const std::vector<platform::installed_packages::HostPackage>& left) {
  std::vector<LeftoverView> out;
  for (const auto& package : left) {
    const std::array parts{package.id};
    LeftoverView l = new_leftover(
        stable_id("package", parts), LeftoverKind::InstalledEntry, Scope::Computer,
        package.id + " was removed, but its settings files are still here",
        "dpkg: " + package.id + " " + package.version + ", state rc (removed, configuration files left)",
        "It is listed by dpkg and its files under /etc stay until it is purged. Purging it (dpkg --purge) "
        "needs an administrator and cannot be undone.",
        std::nullopt);
    l.target = RemovalTarget{PackageTarget{package.id}};
    out.push_back(std::move(l));
  }
  return out;
}

// The other sources are read even when the task store fails, and that is the one failure put into
// not_read; an unreadable registry key just gives fewer leftovers. with_person narrows only
// start-up items and uninstall entries; tasks, services and packages are read either way.
Reading read(const platform::registry::Registry& registry, bool with_person) {
  Reading reading;
  const std::string windows = system_root();
  reading.leftovers = startup_leftovers(startup_items_for(with_person), windows);
  if (auto actions = read_task_actions()) {
    auto tasks = task_leftovers(*actions, windows);
    reading.leftovers.insert(reading.leftovers.end(), tasks.begin(), tasks.end());
  } else {
    reading.not_read.push_back("Scheduled tasks (" + actions.error() + ")");
  }
  for (const ServiceEntry& s : read_services(registry))
    if (auto l = service_leftover(s, windows)) reading.leftovers.push_back(std::move(*l));
  for (const UninstallEntry& e : read_uninstall_entries(registry, with_person))
    if (auto l = uninstall_leftover(e, windows)) reading.leftovers.push_back(std::move(*l));
  auto packages = package_leftovers(platform::installed_packages::config_left());
  reading.leftovers.insert(reading.leftovers.end(), packages.begin(), packages.end());
  return reading;
}

}  // namespace app_lib::engine::watching::leftovers
