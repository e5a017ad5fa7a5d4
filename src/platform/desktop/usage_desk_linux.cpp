#include "platform/desktop/usage_desk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "platform/process/hidden_run.h"
#include "platform/system/paths.h"

namespace app_lib::platform::usage_desk {

namespace fs = std::filesystem;

namespace {

constexpr auto kDeskToolLimit = std::chrono::seconds(2);

std::string whole_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

template <class T>
std::optional<T> number_in(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

std::int64_t boot_time() {
  static const std::int64_t at = [] {
    std::istringstream in(whole_file("/proc/stat"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("btime "))
        return number_in<std::int64_t>(std::string_view(line).substr(6)).value_or(0);
    }
    return std::int64_t{0};
  }();
  return at;
}

// The words of a NUL-separated /proc file (cmdline, environ).
std::vector<std::string> nul_words(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\0', at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// The Windows program a process of the compatibility layer runs: the first
// word of its command line as a path in the process's prefix ($WINEPREFIX of
// its environment, else ~/.wine).
std::optional<std::string> windows_program(const fs::path& dir) {
  const auto words = nul_words(whole_file(dir / "cmdline"));
  if (words.empty()) return std::nullopt;
  std::string prefix;
  for (const auto& word : nul_words(whole_file(dir / "environ"))) {
    if (word.starts_with("WINEPREFIX=")) prefix = word.substr(11);
  }
  if (prefix.empty()) {
    if (auto home = home_folder()) prefix = (*home / ".wine").string();
  }
  if (prefix.empty()) return std::nullopt;
  return prefix_path(words.front(), prefix);
}

// One process from /proc, or none when it ended or cannot be read.
std::optional<ProcessFigures> read_process(std::uint32_t pid) {
  const auto dir = fs::path("/proc") / std::to_string(pid);
  const auto stat = whole_file(dir / "stat");
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessFigures p;
  p.pid = pid;
  p.name = stat.substr(open + 1, close - open - 1);
  // The fields after the name, the first of which is the third of the line.
  std::istringstream rest(stat.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(std::move(f));
  if (fields.size() < 20) return std::nullopt;
  const auto ticks = std::max<long>(1, ::sysconf(_SC_CLK_TCK));
  const auto utime = number_in<std::int64_t>(fields[11]).value_or(0);
  const auto stime = number_in<std::int64_t>(fields[12]).value_or(0);
  const auto start = number_in<std::int64_t>(fields[19]).value_or(0);
  p.cpu_ms = (utime + stime) * 1000 / ticks;
  p.started = boot_time() + start / ticks;
  std::istringstream statm(whole_file(dir / "statm"));
  std::int64_t size = 0, resident = 0;
  if (statm >> size >> resident) p.memory = resident * ::sysconf(_SC_PAGESIZE);
  std::istringstream io(whole_file(dir / "io"));
  for (std::string line; std::getline(io, line);) {
    if (line.starts_with("read_bytes: "))
      p.read_bytes = number_in<std::int64_t>(std::string_view(line).substr(12)).value_or(0);
    else if (line.starts_with("write_bytes: "))
      p.written_bytes = number_in<std::int64_t>(std::string_view(line).substr(13)).value_or(0);
  }
  std::error_code ec;
  auto exe = fs::read_symlink(dir / "exe", ec);
  if (!ec && !exe.empty()) p.path = exe.string();
  if (p.path && fs::path(*p.path).filename().string().starts_with("wine")) {
    if (auto program = windows_program(dir)) p.path = std::move(*program);
  }
  struct ::stat owner {};
  if (::stat(dir.c_str(), &owner) == 0) p.session = owner.st_uid;
  read_cgroup(whole_file(dir / "cgroup"), p);
  // A process of the system's services belongs to the system's session,
  // whichever account it runs as.
  if (!p.services.empty()) p.session = 0;
  return p;
}

std::optional<std::string> tool_output(std::string_view tool, std::vector<std::string> args) {
  for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const auto program = fs::path(folder) / tool;
    std::error_code ec;
    if (!fs::is_regular_file(program, ec)) continue;
    auto ran = hidden::run_with_timeout({program, std::move(args), 0}, kDeskToolLimit);
    if (!ran || ran->status != 0) return std::nullopt;
    return std::string(ran->stdout_bytes.begin(), ran->stdout_bytes.end());
  }
  return std::nullopt;
}

// The process of the X11 window in front, when a display is open.
std::optional<std::uint32_t> x11_front_pid() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::nullopt;
  auto active = tool_output("xprop", {"-root", "_NET_ACTIVE_WINDOW"});
  if (!active) return std::nullopt;
  const auto hash = active->find("# ");
  if (hash == std::string::npos) return std::nullopt;
  auto window = active->substr(hash + 2);
  while (!window.empty() && (window.back() == '\n' || window.back() == ' ')) window.pop_back();
  if (window.empty() || window == "0x0") return std::nullopt;
  auto pid = tool_output("xprop", {"-id", window, "_NET_WM_PID"});
  if (!pid) return std::nullopt;
  const auto eq = pid->find("= ");
  if (eq == std::string::npos) return std::nullopt;
  return number_in<std::uint32_t>(std::string_view(*pid).substr(eq + 2));
}

// LockedHint and Active of this login session, when the login manager says.
void read_session(Desk& desk) {
  const char* id = std::getenv("XDG_SESSION_ID");
  if (!id || !*id) return;
  auto shown = tool_output("loginctl", {"show-session", id, "-p", "LockedHint", "-p", "Active"});
  if (!shown) return;
  desk.locked = shown->find("LockedHint=yes") != std::string::npos;
  desk.away = shown->find("Active=no") != std::string::npos;
}

std::optional<Desk> desk_fixture() {
  const auto file = user_state_root() / "desktop" / "session";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::map<std::string, std::string> keys;
  std::istringstream in(whole_file(file));
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  Desk desk;
  if (keys.contains("front_pid")) desk.front_pid = number_in<std::uint32_t>(keys["front_pid"]);
  if (keys.contains("idle_ms")) desk.idle_ms = number_in<std::uint64_t>(keys["idle_ms"]);
  desk.locked = keys["locked"] == "1";
  desk.away = keys["away"] == "1";
  desk.screen_off = keys["screen_off"] == "1";
  desk.display_held = keys["display_held"] == "1";
  return desk;
}

}  // namespace

Desk read_desk() {
  auto fixture = desk_fixture();
  Desk desk = fixture ? *fixture : Desk{};
  if (!fixture) {
    desk.front_pid = x11_front_pid();
    read_session(desk);
  }
  if (desk.front_pid) {
    if (auto p = read_process(*desk.front_pid)) {
      desk.front_path = p->path;
      desk.front_family = p->family;
      desk.front_name = p->name;
      desk.front_started = p->started;
    }
  }
  return desk;
}

std::vector<ProcessFigures> process_figures() {
  std::vector<ProcessFigures> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    auto pid = number_in<std::uint32_t>(name);
    if (!pid || std::to_string(*pid) != name) continue;
    if (auto p = read_process(*pid)) out.push_back(std::move(*p));
  }
  return out;
}

void read_cgroup(std::string_view text, ProcessFigures& into) {
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    // "hierarchy:controllers:path"; the unified hierarchy is "0::".
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view path = std::string_view(line).substr(second + 1);
    const auto cut = path.rfind('/');
    const std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (path.starts_with("/system.slice/") && last.ends_with(".service") && last.size() > 8) {
      const std::string name(last.substr(0, last.size() - 8));
      if (std::find(into.services.begin(), into.services.end(), name) == into.services.end())
        into.services.push_back(name);
    }
    // A bundle's application: "app-flatpak-<application id>-<number>.scope".
    constexpr std::string_view kBundle = "app-flatpak-";
    if (last.starts_with(kBundle) && last.ends_with(".scope")) {
      auto id = last.substr(kBundle.size(), last.size() - kBundle.size() - 6);
      if (const auto dash = id.rfind('-'); dash != std::string_view::npos && dash > 0)
        id = id.substr(0, dash);
      if (!id.empty()) into.family = std::string(id);
    }
  }
}

std::optional<std::string> prefix_path(std::string_view windows_path, const std::string& prefix) {
  if (windows_path.size() < 3 || windows_path[1] != ':' ||
      (windows_path[2] != '\\' && windows_path[2] != '/') ||
      !std::isalpha(static_cast<unsigned char>(windows_path[0])))
    return std::nullopt;
  const std::string drive = {static_cast<char>(std::tolower(static_cast<unsigned char>(windows_path[0]))),
                             ':'};
  std::error_code ec;
  const auto root = fs::canonical(fs::path(prefix) / "dosdevices" / drive, ec);
  if (ec) return std::nullopt;
  std::string rest(windows_path.substr(3));
  std::replace(rest.begin(), rest.end(), '\\', '/');
  const auto file = root / rest;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file.string();
}

std::optional<std::uint32_t> own_session() {
  return static_cast<std::uint32_t>(::geteuid());
}

}  // namespace app_lib::platform::usage_desk
