// Start at login. An ordinary copy starts through a login entry: a value named
// after the product under the Run key of the registry with its approval value
// beside it (mirrored on this system by an XDG autostart entry, which is what
// the desktop reads); a packaged copy through its package's start-up task.
// Also the first-run default that switches start at login on once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace app_lib::login_entry {

namespace reg = platform::registry;

// Where one login entry lives.
struct Description {
  std::string run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  std::string approval_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
  std::string value_name = "Corvantis";
};

// The approval value of an enabled entry: 0x02 and eleven zero bytes.
inline constexpr std::uint8_t kApprovedValue[12] = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// "\"{program}\" --minimized"
std::string command_line_for(const std::filesystem::path& program);

bool is_registered(const Description& entry, reg::Hive root);
// Missing key, missing value or fewer than 8 bytes: approved; otherwise
// approved when the last 8 bytes are all zero.
bool approved(const Description& entry, reg::Hive root);
bool is_enabled(const Description& entry);
std::expected<void, reg::Error> enable_for_person(const Description& entry, std::string_view command_line);
// Points an existing entry of the person at the command line: true when it
// rewrote it; a missing key or value, or one already equal, gives false.
std::expected<bool, reg::Error> correct(const Description& entry, std::string_view command_line);
// A value that is not there counts as deleted.
std::expected<void, reg::Error> delete_value(const Description& entry, reg::Hive root);
std::expected<void, std::string> disable(const Description& entry);
// The installer's note that it wrote the entry for everyone.
bool was_for_everyone(std::string_view value_name);

}  // namespace app_lib::login_entry

namespace app_lib::startup {

// The package start-up task's states.
enum class TaskState : std::int32_t {
  Disabled = 0,
  DisabledByUser = 1,
  Enabled = 2,
  DisabledByPolicy = 3,
  EnabledByPolicy = 4
};

// The start-up task "CorvantisStartup" of the app's package.
class StartupTask {
 public:
  virtual ~StartupTask() = default;
  virtual std::expected<TaskState, std::string> state() = 0;
  // Asks the system to enable the task; the state that results.
  virtual std::expected<TaskState, std::string> request_enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
};

using TaskFinder = std::function<std::expected<std::shared_ptr<StartupTask>, std::string>()>;

// The task, or "Could not read the start-up setting: " and the reason. On
// this system no copy has a package identity, so the default finder fails.
std::expected<std::shared_ptr<StartupTask>, std::string> task(const TaskFinder& find = {});
std::expected<bool, std::string> is_enabled(const TaskFinder& find = {});
std::expected<void, std::string> set_enabled(bool on, const TaskFinder& find = {});

}  // namespace app_lib::startup

namespace app_lib {

// Writes the login entry for the program: the Run value "\"{path}\"
// --minimized" and its approval; the error text when either fails or the path
// cannot be found.
std::expected<void, std::string> enable_login_start(
    const std::expected<std::filesystem::path, std::string>& program,
    const login_entry::Description& entry = login_entry::Description{});

}  // namespace app_lib

namespace app_lib::login_start {

// The settings the first-run default reads and writes.
struct Settings {
  std::function<std::optional<std::string>(std::string_view key)> get;
  std::function<std::expected<void, std::string>(std::string_view key, std::string_view value)> set;
};

struct Options {
  bool packaged = false;
  std::expected<std::filesystem::path, std::string> program = std::unexpected(std::string("not known"));
  login_entry::Description entry;
  // Whether the program is an installed copy; empty takes the machine's
  // program folder as the rule (platform::is_installed_copy).
  std::function<bool(const std::filesystem::path&)> installed_copy;
};

// Switches start at login on once, the first time an installed copy runs for
// a person, and afterwards keeps the person's entry pointing at the program. A
// copy run from anywhere else (a download, a build folder) leaves start at
// login as it is and writes nothing. Every failure is logged and nothing here
// stops the app.
void ensure_default(const Settings& settings, const Options& options);

}  // namespace app_lib::login_start
