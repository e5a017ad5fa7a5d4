#include "platform/service/scheduled_check.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/system/paths.h"
#include "platform/process/process.h"

namespace app_lib::platform::scheduled_check {

namespace scheduled_check_detail {

constexpr std::string_view kSystemUnitFolder = "/etc/systemd/system";
constexpr std::chrono::seconds kManagerTime{30};

// One word of a unit's command or environment line: in double quotes, with
// the backslash and the quote escaped and "%" doubled (the manager reads it
// as its own specifier); in a command "$" is doubled too (a variable there).
std::string quoted(std::string_view word, bool command) {
  std::string out = "\"";
  for (const char c : word) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%' || (command && c == '$')) out += c;
    out += c;
  }
  return out + "\"";
}

// One line of text for a unit: line breaks would start a setting of their own.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

bool system_folder() {
  std::error_code ec;
  return std::filesystem::equivalent(unit_folder(), kSystemUnitFolder, ec) &&
         std::filesystem::exists("/run/systemd/system", ec);
}

// Runs the service manager's tool with a time limit; its failure text.
std::expected<void, std::string> manager(std::vector<std::string> args) {
  if (!system_folder()) return {};
  std::filesystem::path tool;
  for (const char* at : {"/usr/bin/systemctl", "/bin/systemctl"})
    if (::access(at, X_OK) == 0) tool = at;
  if (tool.empty()) return std::unexpected(std::string("systemctl is not installed"));
  auto child = ChildProcess::start(ProcessCommand{.program = tool, .args = std::move(args)});
  if (!child) return std::unexpected("systemctl: " + child.error());
  const auto until = std::chrono::steady_clock::now() + kManagerTime;
  while (std::chrono::steady_clock::now() < until) {
    auto status = child->exit_status();
    if (!status) return std::unexpected("systemctl: " + status.error());
    if (*status) {
      child->wait();
      if (**status != 0) return std::unexpected("systemctl ended with " + std::to_string(**status));
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  child->kill_group();
  child->wait();
  return std::unexpected(std::string("systemctl did not answer"));
}

std::filesystem::path wants_link(std::string_view name) {
  return unit_folder() / "timers.target.wants" / (std::string(name) + ".timer");
}

}  // namespace scheduled_check_detail

std::filesystem::path unit_folder() {
  if (auto set = env("CORVANTIS_SYSTEMD_UNIT_DIR"); set && !set->empty()) return *set;
  return std::filesystem::path(scheduled_check_detail::kSystemUnitFolder);
}

std::string service_unit(const ScheduledCheck& check) {
  namespace d = scheduled_check_detail;
  std::string text = "[Unit]\nDescription=" + d::one_line(check.description) + "\n\n[Service]\nType=oneshot\nTimeoutStartSec=60\n";
  for (const auto& [key, value] : check.env) text += "Environment=" + d::quoted(key + "=" + value, false) + "\n";
  text += "ExecStart=" + d::quoted(check.program.string(), true);
  for (const auto& arg : check.args) text += " " + d::quoted(arg, true);
  return text + "\n";
}

std::string timer_unit(const ScheduledCheck& check) {
  return "[Unit]\nDescription=" + scheduled_check_detail::one_line(check.description) +
         "\n\n[Timer]\nOnBootSec=15s\nOnUnitActiveSec=1min\nAccuracySec=5s\nUnit=" + check.name +
         ".service\n\n[Install]\nWantedBy=timers.target\n";
}

std::expected<void, std::string> install(const ScheduledCheck& check) {
  const auto folder = unit_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder / "timers.target.wants", ec);
  if (ec) return std::unexpected("could not make " + folder.string() + ": " + ec.message());
  if (auto written = fs::replace_file(folder / (check.name + ".service"), service_unit(check)); !written)
    return std::unexpected("could not write the check's unit: " + written.error().display());
  if (auto written = fs::replace_file(folder / (check.name + ".timer"), timer_unit(check)); !written)
    return std::unexpected("could not write the check's timer: " + written.error().display());
  const auto link = scheduled_check_detail::wants_link(check.name);
  std::filesystem::remove(link, ec);
  std::filesystem::create_symlink(folder / (check.name + ".timer"), link, ec);
  if (ec) return std::unexpected("could not enable the check's timer: " + ec.message());
  if (auto told = scheduled_check_detail::manager({"daemon-reload"}); !told) return told;
  return scheduled_check_detail::manager({"start", check.name + ".timer"});
}

std::expected<void, std::string> remove(std::string_view name) {
  const std::string unit(name);
  (void)scheduled_check_detail::manager({"stop", unit + ".timer"});
  const auto folder = unit_folder();
  std::error_code ec;
  for (const auto& file : {scheduled_check_detail::wants_link(name), folder / (unit + ".timer"), folder / (unit + ".service")}) {
    std::filesystem::remove(file, ec);
    if (ec) return std::unexpected("could not remove " + file.string() + ": " + ec.message());
  }
  return scheduled_check_detail::manager({"daemon-reload"});
}

bool installed(std::string_view name) {
  const auto folder = unit_folder();
  const std::string unit(name);
  std::error_code ec;
  return std::filesystem::is_regular_file(folder / (unit + ".service"), ec) &&
         std::filesystem::is_regular_file(folder / (unit + ".timer"), ec) &&
         std::filesystem::is_symlink(scheduled_check_detail::wants_link(name), ec);
}

}  // namespace app_lib::platform::scheduled_check
