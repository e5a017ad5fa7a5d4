/*
 * Switches start at login on and off, by a Run value with an autostart file beside it or by a
 * package's start-up task, and applies the first-run default. For the person, the autostart file
 * decides whether the entry counts as on, while the Run value is written and deleted along with
 * it. ensure_default drives the entry functions at start: it enables once, remembers that in the
 * settings, and on later runs lets correct repoint an entry that is still on. Errors travel up as
 * values, and ensure_default turns them into log lines.
 */
#include "app/startup/login_start.h"

#include <fmt/format.h>

#include "base/log.h"
#include "platform/desktop/desktop_entries.h"
#include "platform/packages/install_folder.h"

namespace app_lib::login_entry {

// The quotes keep a path with spaces as one argument: /opt/My App/run becomes "/opt/My App/run"
// --minimized.
std::string command_line_for(const std::filesystem::path& program) {
  return fmt::format("\"{}\" --minimized", program.string());
}

bool is_registered(const Description& entry, reg::Hive root) {
  // The person's entry is the autostart file the desktop starts from, so
  // removing the file (or switching it off in it) turns start at login off.
  if (root == reg::Hive::CurrentUser) return platform::desktop_entries::autostart_on(entry.value_name);
  // For the machine, either source is enough: a system autostart file or a Run value, whose
  // content is not looked at.
  if (platform::desktop_entries::system_autostart(entry.value_name)) return true;
  auto key = reg::open_key(root, entry.run_key, reg::Access::Read);
  return key && key->read_value(entry.value_name).has_value();
}

bool approved(const Description& entry, reg::Hive root) {
  auto key = reg::open_key(root, entry.approval_key, reg::Access::Read);
  if (!key) return true;
  auto value = key->read_value(entry.value_name);
  if (!value || value->data.size() < 8) return true;
  // Looks at the last 8 bytes and ignores what comes before. With the 12 bytes of kApprovedValue,
  // i runs from 4 to 11, all zero, so the leading 0x02 does not count against approval. The size
  // check above keeps the subtraction from wrapping below zero.
  for (std::size_t i = value->data.size() - 8; i < value->data.size(); ++i) {
    if (value->data[i] != 0) return false;
  }
  return true;
}

// One registration in either hive is enough, but both approvals must hold. An entry set for
// everyone therefore reads as off when the person's own approval value disapproves it.
bool is_enabled(const Description& entry) {
  if (!is_registered(entry, reg::Hive::CurrentUser) && !is_registered(entry, reg::Hive::LocalMachine))
    return false;
  if (!approved(entry, reg::Hive::CurrentUser)) return false;
  return approved(entry, reg::Hive::LocalMachine);
}

namespace {
// Wraps an autostart file failure in the registry's error type, so callers handle one kind of
// error for both stores.
reg::Error desktop_failure(const std::string& text) {
  return reg::Error{reg::kErrorRegistryIoFailed, text};
}
}  // namespace

// Writes the Run value, then the autostart file, then the approval. Nothing is rolled back: if the
// file cannot be written, the Run value stays, yet is_registered still goes by the file.
std::expected<void, reg::Error> enable_for_person(const Description& entry, std::string_view command_line) {
  auto run = reg::create_key(reg::Hive::CurrentUser, entry.run_key);
  if (!run) return std::unexpected(run.error());
  if (auto set = run->set_string(entry.value_name, command_line); !set) return std::unexpected(set.error());
  // The desktop starts what its autostart folder names.
  if (auto mirrored = platform::desktop_entries::write_autostart(entry.value_name, command_line); !mirrored) {
    return std::unexpected(desktop_failure(mirrored.error()));
  }
  auto approval = reg::open_key(reg::Hive::CurrentUser, entry.approval_key, reg::Access::Write);
  if (!approval) {
    // The approval key is opened, not created. Without it approved() already answers true, so its
    // absence is success.
    if (approval.error().is_not_found()) return {};
    return std::unexpected(approval.error());
  }
  return approval->set_binary(entry.value_name, kApprovedValue);
}

std::expected<bool, reg::Error> correct(const Description& entry, std::string_view command_line) {
  // The entry to correct is the person's autostart file: one they removed or
  // switched off stays so.
  if (!platform::desktop_entries::autostart_on(entry.value_name)) return false;
  auto current = platform::desktop_entries::autostart_exec(entry.value_name);
  // Compares in the form the file holds, so the command line goes through exec_line_for first. An
  // equal entry is left untouched and nothing is written on an ordinary start.
  if (current == platform::desktop_entries::exec_line_for(command_line)) return false;
  auto run = reg::create_key(reg::Hive::CurrentUser, entry.run_key);
  if (!run) return std::unexpected(run.error());
  if (auto set = run->set_string(entry.value_name, command_line); !set) return std::unexpected(set.error());
  if (auto mirrored = platform::desktop_entries::write_autostart(entry.value_name, command_line); !mirrored) {
    return std::unexpected(desktop_failure(mirrored.error()));
  }
  return true;
}

// Removes the autostart file before the Run value and stops at the first failure, so a file that
// cannot be removed leaves the Run value in place too.
std::expected<void, reg::Error> delete_value(const Description& entry, reg::Hive root) {
  if (root == reg::Hive::CurrentUser) {
    if (auto removed = platform::desktop_entries::remove_autostart(entry.value_name); !removed) {
      return std::unexpected(desktop_failure(removed.error()));
    }
  } else if (auto system = platform::desktop_entries::system_autostart(entry.value_name)) {
    // The system's entry is the administrator's: removing it needs root.
    std::error_code ec;
    // A file that has vanished in the meantime sets no error code, so it counts as removed.
    std::filesystem::remove(*system, ec);
    if (ec) return std::unexpected(desktop_failure(ec.message()));
  }
  auto run = reg::open_key(root, entry.run_key, reg::Access::Write);
  if (!run) {
    if (run.error().is_not_found()) return {};
    return std::unexpected(run.error());
  }
  auto deleted = run->delete_value(entry.value_name);
  if (!deleted && !deleted.error().is_not_found()) return std::unexpected(deleted.error());
  return {};
}

// The person's entry goes first, so it is already gone when the entry for everyone cannot be
// removed and the error is returned.
std::expected<void, std::string> disable(const Description& entry) {
  if (auto own = delete_value(entry, reg::Hive::CurrentUser); !own)
    return std::unexpected(own.error().display());
  if (is_registered(entry, reg::Hive::LocalMachine)) {
    if (!delete_value(entry, reg::Hive::LocalMachine)) {
      return std::unexpected(
          std::string("Start on Boot is set for everyone on this computer, and only an administrator can "
                      "turn that off."));
    }
  }
  return {};
}

bool was_for_everyone(std::string_view value_name) {
  auto key =
      reg::open_key(reg::Hive::LocalMachine, fmt::format("Software\\{}", value_name), reg::Access::Read);
  if (!key) return false;
  auto value = key->read_dword("LoginEntryWasForEveryone");
  return value && *value == 1;
}

}  // namespace app_lib::login_entry

namespace app_lib::startup {

// An empty finder is an error, not a crash: calling an empty std::function would throw. Both
// failures get the same lead, so callers pass the text on unchanged.
std::expected<std::shared_ptr<StartupTask>, std::string> task(const TaskFinder& find) {
  constexpr std::string_view lead = "Could not read the start-up setting: ";
  if (!find) return std::unexpected(fmt::format("{}this copy of Corvantis has no package identity.", lead));
  auto found = find();
  if (!found) return std::unexpected(fmt::format("{}{}", lead, found.error()));
  return found;
}

std::expected<bool, std::string> is_enabled(const TaskFinder& find) {
  auto t = task(find);
  if (!t) return std::unexpected(t.error());
  auto state = (*t)->state();
  if (!state) return std::unexpected(state.error());
  return *state == TaskState::Enabled || *state == TaskState::EnabledByPolicy;
}

std::expected<void, std::string> set_enabled(bool on, const TaskFinder& find) {
  auto t = task(find);
  if (!t) return std::unexpected(t.error());
  if (!on) return (*t)->disable();
  auto state = (*t)->request_enable();
  if (!state) return std::unexpected(state.error());
  // A request that went through can still leave the task off, so success is judged by the
  // resulting state. Plain Disabled falls to the default branch.
  switch (*state) {
    case TaskState::Enabled:
    case TaskState::EnabledByPolicy:
      return {};
    case TaskState::DisabledByUser:
      return std::unexpected(std::string(
          "Start-up is turned off for Corvantis in Windows. Turn it on in Settings > Apps > Startup."));
    case TaskState::DisabledByPolicy:
      return std::unexpected(
          std::string("Your organisation's policy does not let Corvantis start at login."));
    default:
      return std::unexpected(std::string("Windows did not turn start-up on."));
  }
}

}  // namespace app_lib::startup

namespace app_lib {

std::expected<void, std::string> enable_login_start(
    const std::expected<std::filesystem::path, std::string>& program, const login_entry::Description& entry) {
  if (!program) return std::unexpected(program.error());
  auto written = login_entry::enable_for_person(entry, login_entry::command_line_for(*program));
  if (!written) return std::unexpected(written.error().display());
  return {};
}

}  // namespace app_lib

namespace app_lib::login_start {

void ensure_default(const Settings& settings, const Options& options) {
  auto log = log::logger("app_lib::login_start");
  auto is_one = [&](std::string_view key) {
    // Without a getter, each setting reads as not set.
    auto value = settings.get ? settings.get(key) : std::nullopt;
    return value && *value == "1";
  };
  auto note = [&](std::string_view key) {
    if (!settings.set) return;
    if (auto r = settings.set(key, "1"); !r) log->warn("{}: {}", key, r.error());
  };

  const bool defaulted = is_one("autostart_defaulted");
  if (options.packaged) {
    // A packaged copy starts through its package's task, so the default is marked as done without
    // writing a login entry.
    if (!defaulted) note("autostart_defaulted");
    return;
  }
  if (options.program) {
    const std::function<bool(const std::filesystem::path&)> installed =
        options.installed_copy ? options.installed_copy : platform::is_installed_copy;
    if (!installed(*options.program)) {
      log->info("Start at login is left off: this copy runs from {}, not from where Corvantis is installed",
                options.program->string());
      return;
    }
  }
  if (!defaulted) {
    if (auto on = enable_login_start(options.program, options.entry); on) {
      // Noted after success alone, so a failed attempt is tried again at the next start. Once
      // noted, a person who switches start at login off is not overruled.
      note("autostart_defaulted");
      log->info("Start at login switched on (default for an antivirus)");
    } else {
      log->warn("Could not switch on start at login: {}", on.error());
    }
  }
  // An unknown program path skips the installed check above, and enabling then fails with its
  // error text. From here on the path is needed.
  if (!options.program) return;
  const std::string command_line = login_entry::command_line_for(*options.program);

  // correct() leaves a person without an autostart file alone, so someone who relied on the entry
  // for everyone needs one written here. The autostart_own_entry mark makes this happen once, so a
  // later switch-off stays.
  if (login_entry::was_for_everyone(options.entry.value_name) && !is_one("autostart_own_entry")) {
    if (auto own = login_entry::enable_for_person(options.entry, command_line); own) {
      note("autostart_own_entry");
      log->info("Start at login is now this person's own, not everyone's.");
    } else {
      log->warn("Could not write this person's start at login: {}", own.error().display());
    }
    return;
  }
  if (auto fixed = login_entry::correct(options.entry, command_line); !fixed) {
    log->warn("Could not correct the start at login entry: {}", fixed.error().display());
  }
}

}  // namespace app_lib::login_start
