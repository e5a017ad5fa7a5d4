/*
 * Clears away an earlier per-user copy once a machine-wide copy runs. Gathering is kept apart from
 * acting: inputs_now reads the process, environment and registry into an Inputs, and
 * move_to_machine decides from that value. Its checks all come before the first deletion. After
 * them, one derived path, the per-user folder, ties the steps together: files are removed there,
 * and the uninstall and login entries are touched only if they name it.
 */
#include "app/install_location/install_location.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/startup/login_start.h"
#include "base/log.h"
#include "base/shared.h"
#include "platform/packages/install_folder.h"
#include "platform/system/paths.h"
#include "platform/registry/registry.h"

namespace app_lib::install_location {

namespace reg = platform::registry;

// Compares text only and never asks the file system: "C:\Apps\" equals "c:\apps", but
// "C:\Apps\..\Apps" does not.
bool same_folder(std::string_view a, std::string_view b) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.remove_suffix(1);
    return s;
  };
  a = trim(a);
  b = trim(b);
  return a.size() == b.size() && text::equal_ignoring_ascii_case(a, b);
}

namespace {

// A value made only of quotes comes back empty, which machine_install_folders relies on to skip
// it.
std::string strip_quotes(std::string s) {
  while (!s.empty() && s.front() == '"') s.erase(s.begin());
  while (!s.empty() && s.back() == '"') s.pop_back();
  return s;
}

// The path is relative to a hive, so the same key name serves both the machine's entry and the
// person's.
std::string uninstall_key(std::string_view product) {
  return fmt::format("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{}", product);
}

// Climbs from the folder through its parents and compares whole paths, so "/opt/Corvantis2" is not
// inside "/opt/Corvantis" as a plain prefix test would claim. The root itself counts as inside.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& root) {
  if (root.empty()) return false;
  for (auto f = folder; !f.empty(); f = f.parent_path()) {
    if (same_folder(f.string(), root.string())) return true;
    // The parent of a file system root is that root, so without this break the climb would never
    // end.
    if (f == f.parent_path()) break;
  }
  return false;
}

}  // namespace

std::vector<std::filesystem::path> machine_install_folders(std::string_view product) {
  std::vector<std::filesystem::path> out;
  for (const char* name : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
    // An empty variable is skipped, since joining it would give the bare product name as a
    // relative folder.
    if (auto folder = platform::env(name); folder && !folder->empty())
      out.push_back(std::filesystem::path(*folder) / product);
  }
  if (auto key = reg::open_key(reg::Hive::LocalMachine, uninstall_key(product), reg::Access::Read)) {
    if (auto location = key->read_string("InstallLocation"); location && !strip_quotes(*location).empty()) {
      out.emplace_back(strip_quotes(*location));
    }
  }
  out.push_back(std::filesystem::path("/opt") / product);
  if (auto folder = platform::installed_program_folder(); folder && !folder->empty()) out.emplace_back(*folder);
  return out;
}

Inputs inputs_now() {
  Inputs in;
  in.program = platform::executable_path();
  // The environment's folder wins; the platform's answer is used only when the variable is unset
  // or empty.
  if (auto env = platform::env("LOCALAPPDATA"); env && !env->empty()) {
    in.local_app_data = std::filesystem::path(*env);
  } else {
    in.local_app_data = platform::local_app_data();
  }
  in.machine_folders = machine_install_folders(in.product);
  return in;
}

void move_to_machine(const Inputs& in) {
  auto log = log::logger("app_lib::install_location");
  if (in.packaged || !in.program || !in.local_app_data) return;
  const auto& program = *in.program;
  const auto per_user = *in.local_app_data / in.product;
  // When the running copy is itself the per-user one, going on would delete its own files.
  if (program.has_parent_path() && same_folder(program.parent_path().string(), per_user.string())) return;

  // Only an installed machine-wide copy cleans up: a copy started from a
  // download or a build folder leaves the person's install alone.
  const bool machine_copy =
      std::any_of(in.machine_folders.begin(), in.machine_folders.end(),
                  [&](const auto& root) { return inside(program.parent_path(), root); });
  if (!machine_copy) return;

  // The earlier copy is recognised by the running program's own file name; under another name it
  // is not found and nothing is removed.
  const auto per_user_exe = per_user / program.filename();
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as present.
  if (!std::filesystem::exists(std::filesystem::symlink_status(per_user_exe, ec))) return;

  log->info("Removing the earlier per-user copy in {} (this copy runs from {})", per_user.string(),
            program.string());
  // The error_code overloads do not throw, so a file that cannot be removed does not stop the
  // later steps.
  std::filesystem::remove(per_user_exe, ec);
  std::filesystem::remove(per_user / "uninstall.exe", ec);
  // The folder goes only when nothing is left in it, so other files kept there survive.
  if (std::filesystem::is_empty(per_user, ec) && !ec) std::filesystem::remove(per_user, ec);

  if (auto key = reg::open_key(reg::Hive::CurrentUser, uninstall_key(in.product), reg::Access::Read)) {
    auto location = key->read_string("InstallLocation");
    // An entry that records a different folder belongs to another install and stays.
    if (location && same_folder(strip_quotes(*location), per_user.string())) {
      (void)reg::delete_tree(reg::Hive::CurrentUser, uninstall_key(in.product));
    }
  }

  // The folders are read from the registry, not built from the profile path, so a relocated
  // Desktop is followed.
  if (auto folders = reg::open_key(reg::Hive::CurrentUser,
                                   "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                   reg::Access::Read)) {
    for (const char* name : {"Programs", "Desktop"}) {
      if (auto folder = folders->read_string(name)) {
        std::filesystem::remove(std::filesystem::path(*folder) / (in.product + ".lnk"), ec);
      }
    }
  }

  login_entry::Description entry;
  entry.value_name = in.product;
  if (auto run = reg::open_key(reg::Hive::CurrentUser, entry.run_key, reg::Access::Read)) {
    auto value = run->read_string(entry.value_name);
    // A search within the value, not an equality test, because a run entry is a command line that
    // may hold quotes, a file name and arguments. With no entry, or one naming another folder,
    // login start is left as it was.
    if (value && text::lower_case(*value).find(text::lower_case(per_user.string())) != std::string::npos) {
      if (auto on = enable_login_start(program, entry); on) {
        log->info("Start with Windows now starts this copy");
      } else {
        log->warn("Could not point start with Windows at this copy: {}", on.error());
      }
    }
  }
}

void move_to_machine() {
  move_to_machine(inputs_now());
}

}  // namespace app_lib::install_location
