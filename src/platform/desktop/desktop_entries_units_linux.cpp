#include "platform/desktop/desktop_entries_units.h"

#include <algorithm>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "platform/desktop/desktop_entries.h"
#include "platform/fs/fs.h"
#include "platform/host_tools/host_files.h"
#include "platform/process/hidden_run.h"
#include "platform/process/tool_lines.h"
#include "platform/system/paths.h"

namespace app_lib::platform::desktop_entries {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kUnitFileLimit = 1u << 20;
constexpr std::string_view kWants = "default.target.wants";

stdfs::path person_units() {
  return folders().user_config.parent_path() / "systemd" / "user";
}

std::vector<std::string> service_names(const stdfs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 8 && name.ends_with(".service")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// "a@b.service" is an instance of the template "a@.service".
std::string template_of(const std::string& name) {
  const auto at = name.find('@');
  if (at == std::string::npos) return name;
  return name.substr(0, at + 1) + ".service";
}

// The file of a unit: a link's target where it is there, else the unit (or
// its template) in the unit folders.
stdfs::path unit_file(const std::string& name, const stdfs::path& link) {
  std::error_code ec;
  if (!link.empty() && stdfs::is_regular_file(link, ec)) {
    if (stdfs::is_symlink(link, ec)) {
      auto target = stdfs::read_symlink(link, ec);
      // An absolute target names the real computer's file: read it below
      // the same root as the folders.
      if (!ec && target.is_absolute()) {
        const auto hosted = host_tools::host_file(target.string());
        if (stdfs::is_regular_file(hosted, ec)) return hosted;
      }
    }
    return link;
  }
  for (const auto& folder : unit_folders())
    for (const auto& candidate : {name, template_of(name)})
      if (stdfs::is_regular_file(folder / candidate, ec)) return folder / candidate;
  return {};
}

// The keys of a unit file by section: "Unit.Description" and so on; a key
// given more than once keeps its first non-empty value (ExecStart= empty
// resets a list, which a first look does not need).
std::map<std::string, std::string> unit_keys(const stdfs::path& file) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  const auto real = stdfs::canonical(file, ec);
  if (ec) return out;
  auto text = fs::read_text_up_to(real, kUnitFileLimit);
  if (!text || text->size() > kUnitFileLimit) return out;
  std::string section;
  each_line(*text, [&](std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || line.front() == ';') return;
    if (line.front() == '[') {
      section = std::string(line.substr(1, line.find(']') - 1));
      return;
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string key(line.substr(0, eq));
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (value.empty()) return;
    auto& kept = out[section + "." + key];
    if (kept.empty()) kept = std::string(value);
    else if (key == "WantedBy") kept += " " + std::string(value);
  });
  return out;
}

UserUnit describe(const std::string& name, const stdfs::path& file) {
  UserUnit unit;
  unit.name = name;
  unit.file = file;
  if (file.empty()) return unit;
  auto keys = unit_keys(file);
  unit.description = keys["Unit.Description"];
  std::string exec = keys["Service.ExecStart"];
  const auto start = exec.find_first_not_of("@-:+!");
  unit.exec_start = start == std::string::npos ? std::string() : exec.substr(start);
  return unit;
}

bool wanted_at_sign_in(const stdfs::path& file) {
  const std::string wanted = unit_keys(file)["Install.WantedBy"];
  std::size_t at = 0;
  while ((at = wanted.find("default.target", at)) != std::string::npos) {
    const bool starts = at == 0 || wanted[at - 1] == ' ';
    const std::size_t end = at + std::string_view("default.target").size();
    if (starts && (end == wanted.size() || wanted[end] == ' ')) return true;
    at = end;
  }
  return false;
}

// Whether `systemctl --user` acts on the person's unit folder here: their
// user manager runs and reads the configuration folder this program uses.
bool manager_reads(const stdfs::path& folder) {
  auto runtime = env("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (!runtime || runtime->empty() || !stdfs::exists(stdfs::path(*runtime) / "systemd" / "private", ec))
    return false;
  stdfs::path config;
  if (auto home = env("XDG_CONFIG_HOME"); home && !home->empty()) {
    config = *home;
  } else if (auto person = env("HOME"); person && !person->empty()) {
    config = stdfs::path(*person) / ".config";
  } else {
    return false;
  }
  return stdfs::equivalent(config / "systemd" / "user", folder, ec);
}

}  // namespace

std::vector<stdfs::path> unit_folders() {
  return {person_units(), host_tools::host_file("/etc/systemd/user"),
          host_tools::host_file("/usr/lib/systemd/user")};
}

std::vector<UserUnit> sign_in_units() {
  const auto folders = unit_folders();
  std::map<std::string, UserUnit> person, everyone;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const auto wants = folders[i] / kWants;
    for (const auto& name : service_names(wants)) {
      auto& into = i == 0 ? person : everyone;
      if (into.contains(name)) continue;
      UserUnit unit = describe(name, unit_file(name, wants / name));
      unit.enabled = true;
      unit.for_everyone = i != 0;
      into.emplace(name, std::move(unit));
    }
  }
  // The person's own units that would start at sign-in once switched on.
  for (const auto& name : service_names(folders[0])) {
    if (person.contains(name) || everyone.contains(name) || !wanted_at_sign_in(folders[0] / name)) continue;
    person.emplace(name, describe(name, folders[0] / name));
  }
  std::vector<UserUnit> out;
  for (auto& [name, unit] : person)
    if (!everyone.contains(name)) out.push_back(std::move(unit));
  for (auto& [name, unit] : everyone) out.push_back(std::move(unit));
  return out;
}

std::expected<void, std::string> switch_unit(const UserUnit& unit, bool on) {
  if (unit.for_everyone)
    return std::unexpected(fmt::format("{} starts for everyone on this computer", unit.name));
  const auto folder = person_units();
  if (manager_reads(folder)) {
    auto done = hidden::run_with_timeout(
        hidden::Command{"/usr/bin/systemctl", {"--user", on ? "enable" : "disable", "--", unit.name}},
        std::chrono::seconds(20));
    if (!done) return std::unexpected(std::string("systemctl did not answer"));
    if (done->status != 0)
      return std::unexpected(fmt::format("systemctl --user {} ended with {}", on ? "enable" : "disable",
                                         hidden::exit_code_text(done->status)));
    return {};
  }
  const auto link = folder / kWants / unit.name;
  std::error_code ec;
  if (!on) {
    stdfs::remove(link, ec);
    if (ec) return std::unexpected(fmt::format("could not remove {}: {}", link.string(), ec.message()));
    return {};
  }
  if (unit.file.empty()) return std::unexpected(fmt::format("no unit file of {} was found", unit.name));
  stdfs::create_directories(link.parent_path(), ec);
  if (stdfs::is_symlink(link, ec)) return {};
  stdfs::create_symlink(unit.file, link, ec);
  if (ec) return std::unexpected(fmt::format("could not link {}: {}", link.string(), ec.message()));
  return {};
}

std::string exec_start_program(std::string_view exec_start) {
  const auto start = exec_start.find_first_not_of("@-:+! \t");
  if (start == std::string_view::npos) return {};
  exec_start.remove_prefix(start);
  if (exec_start.front() == '"') {
    const auto close = exec_start.find('"', 1);
    return std::string(exec_start.substr(1, close == std::string_view::npos ? close : close - 1));
  }
  return std::string(exec_start.substr(0, exec_start.find_first_of(" \t")));
}

}  // namespace app_lib::platform::desktop_entries
