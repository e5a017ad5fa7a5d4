#include "engine/watching/leftovers.h"

#include <algorithm>
#include <array>

#include "base/shared.h"
#include "engine/reveal_paths.h"
#include "engine/watching/host_paths.h"
#include "engine/watching/offers.h"
#include "engine/watching/stable_id.h"
#include "engine/watching/text_util.h"
#include "platform/system/paths.h"
#include "platform/registry/registry_snapshot.h"
#include "platform/registry/registry_text.h"
#include "platform/desktop/shell_link.h"
#include "platform/registry/task_store.h"

namespace app_lib::engine::watching::leftovers {
namespace {

namespace tu = text_util;
using platform::registry::Access;
using platform::registry::Hive;

constexpr std::array<std::string_view, 12> kScriptHosts{
    "cmd.exe",      "powershell.exe", "pwsh.exe",   "wscript.exe", "cscript.exe", "mshta.exe",
    "rundll32.exe", "regsvr32.exe",   "python.exe", "pythonw.exe", "java.exe",    "javaw.exe"};
constexpr std::size_t kDeepestTaskFolder = 8;

bool drive_text(std::string_view p) {
  return p.size() >= 4 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
         (p[2] == '\\' || p[2] == '/');
}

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
  if (lower == "\\microsoft" || lower.starts_with("\\microsoft\\")) return;
  auto listing = platform::tasks::list_folder(folder);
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

bool is_absolute_drive_path(std::string_view path, std::string_view windows_folder) {
  if (path.size() <= 3 || !drive_text(path)) return false;
  if (path.find('%') != std::string_view::npos) return false;
  if (!drive_exists(path)) return false;
  std::string_view windows = windows_folder;
  while (!windows.empty() && windows.back() == '\\') windows.remove_suffix(1);
  if (windows.size() > 3) {
    if (tu::equals_ignoring_case(path, windows)) return false;
    if (path.size() > windows.size() && path[windows.size()] == '\\' &&
        tu::starts_with_ignoring_case(path, windows))
      return false;
  }
  return true;
}

std::pair<std::string, std::string> split_command_line(std::string_view command) {
  std::string_view text = command;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (!text.empty() && text.front() == '"') {
    const auto close = text.find('"', 1);
    if (close == std::string_view::npos) return {std::string(text.substr(1)), {}};
    return {std::string(text.substr(1, close - 1)), tu::trim(text.substr(close + 1))};
  }
  // An unquoted program ends at the first blank that follows a file name with
  // an extension Windows runs; else at the first blank.
  const std::string lower = tu::ascii_lower(text);
  for (std::string_view ext : {".exe", ".com", ".bat", ".cmd"}) {
    std::size_t at = 0;
    while ((at = lower.find(ext, at)) != std::string::npos) {
      const std::size_t end = at + ext.size();
      if (end == lower.size() || lower[end] == ' ' || lower[end] == '\t')
        return {std::string(text.substr(0, end)), tu::trim(text.substr(end))};
      at = end;
    }
  }
  const auto blank = text.find_first_of(" \t");
  if (blank == std::string_view::npos) return {std::string(text), {}};
  return {std::string(text.substr(0, blank)), tu::trim(text.substr(blank + 1))};
}

std::optional<std::string> missing_target(std::string_view command, std::string_view windows_folder) {
  const std::string expanded = commands::reveal::expand_env_vars(tu::trim(command));
  if (expanded.empty()) return std::nullopt;
  auto [program, arguments] = split_command_line(expanded);
  if (is_absolute_drive_path(program, windows_folder)) {
    if (!path_exists(program)) return program;
    // The program is there: a script host's script is looked for below.
  }
  const std::string file = tu::ascii_lower(tu::last_component(program));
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

std::vector<LeftoverView> task_leftovers(const std::vector<TaskAction>& actions,
                                         std::string_view windows_folder) {
  std::vector<LeftoverView> out;
  std::vector<std::string> working;
  for (const TaskAction& a : actions) {
    const std::string program = tu::trim(a.program);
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
    if (std::any_of(out.begin(), out.end(), [&](const LeftoverView& l) { return l.id == id; })) continue;
    const std::string name = tu::last_component(a.task_path);
    LeftoverView l = new_leftover(std::move(id), LeftoverKind::Task, Scope::Computer,
                                  "A scheduled task runs something that is not there: " + name,
                                  "Task Scheduler " + a.task_path + ": " + tu::trim(command),
                                  "Windows starts it on its schedule and it fails each time: " + *missing +
                                      " is gone. A removed program usually leaves this behind.",
                                  *missing);
    l.target = RemovalTarget{TaskTarget{a.task_path}};
    out.push_back(std::move(l));
  }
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
    if (!type || (*type & 0x30) == 0) continue;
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
  if (lower.starts_with("\\systemroot\\")) return windows + path.substr(11);
  if (lower.starts_with("system32\\") || lower.starts_with("syswow64\\")) return windows + "\\" + path;
  return path;
}

std::optional<LeftoverView> service_leftover(const ServiceEntry& entry, std::string_view windows_folder) {
  auto missing = missing_target(service_program_path(entry.image_path, windows_folder), windows_folder);
  if (!missing) return std::nullopt;
  const std::string shown = (tu::trim(entry.display_name).empty() || entry.display_name.starts_with("@"))
                                ? entry.key_name
                                : entry.display_name;
  std::string effect;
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
  if (tu::ascii_lower(entry.uninstall).find("msiexec") != std::string::npos) return std::nullopt;
  auto missing = missing_target(entry.uninstall, windows_folder);
  if (!missing) return std::nullopt;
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

std::optional<LeftoverView> run_entry_leftover(std::string_view name, std::string_view command,
                                               std::string_view scope_text, bool enabled,
                                               std::string_view windows_folder) {
  auto missing = missing_target(command, windows_folder);
  if (!missing) return std::nullopt;
  const std::array parts{std::string(scope_text), std::string(name)};
  const std::string label = scope_text == "computer" ? "Run entry for everyone"
                            : scope_text == "folder" ? "Startup folder"
                                                     : "Run entry";
  const std::string effect =
      enabled ? "Windows tries to start " + tu::last_component(*missing) +
                    " at every sign-in, and nothing runs. A removed program usually leaves "
                    "this behind."
              : "Switched off, so nothing tries to start it: it is only left behind.";
  return new_leftover(stable_id("startup", parts), LeftoverKind::Startup,
                      scope_text == "computer" ? Scope::Computer : Scope::User,
                      "Starts something that is not there: " + std::string(name),
                      label + ": " + tu::trim(command), effect, *missing);
}

std::vector<optimizer::StartupItem> startup_items_for(bool with_person) {
  auto items = optimizer::startup_items(false);
  if (!with_person)
    std::erase_if(items, [](const optimizer::StartupItem& i) { return i.scope != "computer"; });
  return items;
}

std::vector<LeftoverView> startup_leftovers(const std::vector<optimizer::StartupItem>& items,
                                            std::string_view windows_folder) {
  std::vector<LeftoverView> out;
  for (const optimizer::StartupItem& item : items) {
    const bool in_folder = item.scope == "folder";
    std::string command;
    if (in_folder && tu::ascii_lower(item.path).ends_with(".lnk")) {
      const auto file = host_path(item.path);
      const auto shortcut = file ? platform::shell_link::read(*file) : std::nullopt;
      if (!shortcut) continue;
      command = quoted_command(shortcut->target, item.arguments);
    } else {
      command = quoted_command(item.path, item.arguments);
    }
    const std::string& shown = item.display_name.empty() ? item.name : item.display_name;
    auto l = run_entry_leftover(shown, command, item.scope, item.enabled, windows_folder);
    if (!l) continue;
    // The id is made from the item's name, not the name shown.
    const std::array parts{item.scope, item.name};
    l->id = stable_id("startup", parts);
    // The computer's entry is removed from both views of its Run key, so one
    // leftover stands for both.
    if (std::any_of(out.begin(), out.end(), [&](const LeftoverView& o) { return o.id == l->id; })) continue;
    if (in_folder) {
      l->path = item.path;
      l->target = RemovalTarget{ShortcutTarget{item.path}};
    } else if (item.scope == "computer") {
      l->target = RemovalTarget{ValuesTarget{
          TargetHive::LocalMachine,
          {{std::string(optimizer::kRunKey), item.name}, {std::string(optimizer::kRun32Key), item.name}}}};
    } else {
      l->target = RemovalTarget{
          ValuesTarget{TargetHive::CurrentUser, {{std::string(optimizer::kRunKey), item.name}}}};
    }
    out.push_back(std::move(*l));
  }
  return out;
}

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
  return reading;
}

}  // namespace app_lib::engine::watching::leftovers
