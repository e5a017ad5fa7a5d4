#include "platform/desktop/desktop_entries.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "platform/desktop/settings_pages.h"
#include "platform/fs/fs.h"
#include "platform/host_tools/host_files.h"
#include "platform/process/tool_lines.h"
#include "platform/system/paths.h"

namespace app_lib::platform::desktop_entries {

Places places() {
  const auto f = folders();
  Places p;
  p.applications = f.app_data.parent_path() / "applications";
  p.autostart = f.user_config.parent_path() / "autostart";
  p.mimeapps = f.user_config.parent_path() / "mimeapps.list";
  return p;
}

std::string exec_argument(std::string_view arg) {
  static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quote = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  // The entry's value is itself an escaped string: every backslash doubles.
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  if (!line.empty() && line.front() == '"') {
    const auto end = line.find('"', 1);
    out.emplace_back(line.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    i = end == std::string_view::npos ? line.size() : end + 1;
  }
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    auto end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    out.emplace_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

namespace {

std::string exec_line(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += exec_argument(p);
  }
  return out;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec)
    return std::unexpected(fmt::format("could not make {}: {}", path.parent_path().string(), ec.message()));
  auto written = fs::replace_file(path, text);
  if (!written)
    return std::unexpected(fmt::format("could not write {}: {}", path.string(), written.error().display()));
  std::filesystem::permissions(path, std::filesystem::perms(0644), ec);
  return {};
}

// Desktop entries and mimeapps.list are a few kilobytes; a larger file is
// not one a desktop wrote.
constexpr std::size_t kEntryFileLimit = 1u << 20;

// The file the list lives in: a link (a person's list kept with their other
// settings elsewhere) is followed, so the link itself stays.
std::expected<std::filesystem::path, std::string> mimeapps_target(const std::filesystem::path& path) {
  std::error_code ec;
  const auto own = std::filesystem::symlink_status(path, ec);
  if (own.type() != std::filesystem::file_type::symlink) return path;
  auto target = std::filesystem::weakly_canonical(path, ec);
  if (ec) return std::unexpected(fmt::format("could not follow {}: {}", path.string(), ec.message()));
  return target;
}

// The list's text: empty when there is none yet; an error when it is there
// and cannot be read whole.
std::expected<std::string, std::string> read_mimeapps(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return std::string();
  auto text = fs::read_text_up_to(path, kEntryFileLimit);
  if (!text)
    return std::unexpected(
        fmt::format("could not read {}, so it was left as it is: {}", path.string(), text.error().display()));
  if (text->size() > kEntryFileLimit)
    return std::unexpected(
        fmt::format("{} is over {} bytes, so it was left as it is", path.string(), kEntryFileLimit));
  return std::move(*text);
}

std::string autostart_file_name(std::string_view name) {
  return fmt::format("{}.desktop", name);
}

}  // namespace

std::string exec_line_for(std::string_view command_line) {
  return exec_line(split_command_line(command_line));
}

std::expected<void, std::string> write_autostart(std::string_view name, std::string_view command_line) {
  const auto path = places().autostart / autostart_file_name(name);
  const std::string text = fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={}\nTerminal=false\nX-GNOME-Autostart-enabled=true\n",
      name, exec_line_for(command_line));
  return write_file(path, text);
}

std::expected<void, std::string> remove_autostart(std::string_view name) {
  const auto path = places().autostart / autostart_file_name(name);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return std::unexpected(fmt::format("could not remove {}: {}", path.string(), ec.message()));
  return {};
}

std::optional<std::string> autostart_exec(std::string_view name) {
  // Another program may have put anything at that name: no link is
  // followed, no fifo waited on, and only a regular file is read.
  auto text = fs::read_text_up_to(places().autostart / autostart_file_name(name), kEntryFileLimit);
  if (!text || text->size() > kEntryFileLimit) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Exec=")) return line.substr(5);
  }
  return std::nullopt;
}

namespace {

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> split_on(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in{std::string(text)};
  while (std::getline(in, part, separator))
    if (!part.empty()) out.push_back(part);
  return out;
}

// Whether this desktop starts an entry with these keys: OnlyShowIn must name
// one of $XDG_CURRENT_DESKTOP's desktops, NotShowIn none of them.
bool shown_here(const std::map<std::string, std::string, std::less<>>& keys) {
  const auto current = split_on(env("XDG_CURRENT_DESKTOP").value_or(""), ':');
  auto names_current = [&](std::string_view list) {
    const auto named = split_on(list, ';');
    return std::any_of(named.begin(), named.end(), [&](const std::string& n) {
      return std::find(current.begin(), current.end(), n) != current.end();
    });
  };
  if (auto only = keys.find("OnlyShowIn"); only != keys.end() && !names_current(only->second)) return false;
  if (auto not_here = keys.find("NotShowIn"); not_here != keys.end() && names_current(not_here->second))
    return false;
  return true;
}

bool key_is(const std::map<std::string, std::string, std::less<>>& keys, std::string_view key,
            std::string_view value) {
  auto it = keys.find(key);
  return it != keys.end() && it->second == value;
}

// The file names of the desktop entries in a folder, sorted; links are
// listed as they are (the reader decides).
std::vector<std::string> desktop_files(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 8 && name.ends_with(".desktop")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An entry's text; an entry that is a link is read where it points, as the
// desktop reads it.
std::optional<std::string> entry_text(const std::filesystem::path& path) {
  std::error_code ec;
  const auto real = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  auto text = fs::read_text_up_to(real, kEntryFileLimit);
  if (!text || text->size() > kEntryFileLimit) return std::nullopt;
  return std::move(*text);
}

// The text with the keys of its [Desktop Entry] group set (a value) or taken
// out (none); a key not yet there is added at the end of the group.
std::string with_keys(std::string_view text,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& wanted) {
  std::vector<std::string> lines;
  each_line(text, [&](std::string_view line) { lines.emplace_back(line); });
  std::set<std::string> placed;
  std::vector<std::string> out;
  bool main_group = false;
  auto place_rest = [&] {
    for (const auto& [key, value] : wanted)
      if (value && !placed.contains(key)) out.push_back(key + "=" + *value);
    for (const auto& [key, value] : wanted) placed.insert(key);
  };
  for (const auto& line : lines) {
    if (!line.empty() && line.front() == '[') {
      if (main_group) place_rest();
      main_group = line == "[Desktop Entry]";
      out.push_back(line);
      continue;
    }
    if (main_group) {
      const auto eq = line.find('=');
      const std::string key = eq == std::string::npos ? std::string() : trimmed(line.substr(0, eq));
      auto it = std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == key; });
      if (it != wanted.end()) {
        if (it->second && !placed.contains(key)) out.push_back(key + "=" + *it->second);
        placed.insert(key);
        continue;
      }
    }
    out.push_back(line);
  }
  if (main_group) place_rest();
  std::string joined;
  for (const auto& line : out) joined += line + "\n";
  return joined;
}

}  // namespace

std::map<std::string, std::string, std::less<>> entry_keys(std::string_view text) {
  std::map<std::string, std::string, std::less<>> keys;
  bool main_group = false;
  each_line(text, [&](std::string_view line) {
    if (!line.empty() && line.front() == '[') {
      main_group = line == "[Desktop Entry]";
      return;
    }
    if (!main_group || line.empty() || line.front() == '#') return;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    keys.emplace(trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1)));
  });
  return keys;
}

std::vector<std::filesystem::path> system_autostart_folders() {
  std::vector<std::filesystem::path> out;
  for (const auto& folder : split_on(env("XDG_CONFIG_DIRS").value_or(""), ':'))
    if (folder.front() == '/') out.push_back(std::filesystem::path(folder) / "autostart");
  if (out.empty()) out.push_back(host_tools::host_file("/etc/xdg/autostart"));
  return out;
}

std::vector<AutostartEntry> autostart_entries() {
  struct Found {
    std::filesystem::path path;
    bool person;
  };
  std::map<std::string, Found> in_force;  // by file name: the first folder that has it
  std::map<std::string, std::filesystem::path> system_files;
  const auto own = places().autostart;
  for (const auto& name : desktop_files(own)) in_force.emplace(name, Found{own / name, true});
  for (const auto& folder : system_autostart_folders()) {
    for (const auto& name : desktop_files(folder)) {
      system_files.emplace(name, folder / name);
      in_force.emplace(name, Found{folder / name, false});
    }
  }
  std::vector<AutostartEntry> out;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [file_name, found] : in_force) {
      if (found.person != (pass == 0)) continue;
      auto text = entry_text(found.path);
      if (!text) continue;
      auto keys = entry_keys(*text);
      auto system = system_files.find(file_name);
      AutostartEntry entry;
      entry.file_name = file_name;
      entry.path = found.path;
      entry.person = found.person;
      if (system != system_files.end()) entry.system_path = system->second;
      const bool hidden = key_is(keys, "Hidden", "true");
      entry.enabled = !hidden && !key_is(keys, "X-GNOME-Autostart-enabled", "false");
      entry.hides_system = entry.person && hidden && !entry.system_path.empty();
      // A hiding copy may be only a few lines: the system file tells the rest.
      if (entry.hides_system) {
        if (auto system_text = entry_text(entry.system_path)) keys = entry_keys(*system_text);
      }
      auto exec = keys.find("Exec");
      if (exec == keys.end() || exec->second.empty() || !shown_here(keys)) continue;
      entry.exec = exec->second;
      auto name = keys.find("Name");
      entry.name = name != keys.end() && !name->second.empty()
                       ? name->second
                       : file_name.substr(0, file_name.size() - std::string_view(".desktop").size());
      out.push_back(std::move(entry));
    }
  }
  return out;
}

std::expected<void, std::string> switch_autostart(const AutostartEntry& entry, bool on) {
  const auto own = places().autostart / entry.file_name;
  if (!entry.system_path.empty() && (!entry.person || entry.hides_system)) {
    if (on) {
      std::error_code ec;
      std::filesystem::remove(own, ec);
      if (ec) return std::unexpected(fmt::format("could not remove {}: {}", own.string(), ec.message()));
      return {};
    }
    auto text = entry_text(entry.system_path);
    if (!text) return std::unexpected(fmt::format("could not read {}", entry.system_path.string()));
    return write_file(own, with_keys(*text, {{"Hidden", "true"}}));
  }
  auto text = entry_text(own);
  if (!text) return std::unexpected(fmt::format("could not read {}", own.string()));
  std::optional<std::string> hidden;
  if (!on && entry.system_path.empty()) hidden = "true";
  return write_file(own, with_keys(*text, {{"X-GNOME-Autostart-enabled", on ? "true" : "false"},
                                           {"Hidden", hidden}}));
}

bool autostart_on(std::string_view name) {
  auto text = entry_text(places().autostart / autostart_file_name(name));
  if (!text) return false;
  const auto keys = entry_keys(*text);
  return !key_is(keys, "Hidden", "true") && !key_is(keys, "X-GNOME-Autostart-enabled", "false");
}

std::optional<std::filesystem::path> system_autostart(std::string_view name) {
  const std::string file_name = autostart_file_name(name);
  for (const auto& entry : autostart_entries())
    if (entry.file_name == file_name && !entry.system_path.empty() && !entry.person) return entry.system_path;
  return std::nullopt;
}

std::string exec_program(std::string_view exec) {
  const auto words = settings_pages::exec_words(exec);
  std::size_t i = 0;
  if (i < words.size() && (words[i] == "env" || words[i] == "/usr/bin/env")) {
    ++i;
    while (i < words.size() && (words[i].find('=') != std::string::npos || words[i].starts_with("-"))) ++i;
  }
  return i < words.size() ? words[i] : std::string();
}

bool program_exists(std::string_view program) {
  if (program.empty()) return false;
  std::error_code ec;
  if (program.find('/') != std::string_view::npos) return std::filesystem::exists(std::filesystem::path(program), ec);
  std::string folders = env("PATH").value_or("");
  if (folders.empty()) folders = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& folder : split_on(folders, ':')) {
    const auto candidate = std::filesystem::path(folder) / std::string(program);
    if (::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::expected<void, std::string> write_url_handler(std::string_view scheme, std::string_view product,
                                                   const std::filesystem::path& program) {
  const auto p = places();
  const std::string entry_name = fmt::format("{}-url-handler.desktop", scheme);
  const std::string mime = fmt::format("x-scheme-handler/{}", scheme);
  const std::string text = fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={} "
      "%u\nTerminal=false\nNoDisplay=true\nMimeType={};\n",
      product, exec_argument(program.string()), mime);
  if (auto w = write_file(p.applications / entry_name, text); !w) return w;

  // mimeapps.list: set the one line in [Default Applications], keep the rest.
  // A list that is there but cannot be read is never written over: the
  // person's other default applications are in it.
  auto target = mimeapps_target(p.mimeapps);
  if (!target) return std::unexpected(target.error());
  auto current = read_mimeapps(*target);
  if (!current) return std::unexpected(current.error());
  std::vector<std::string> lines;
  {
    std::istringstream in(*current);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  const std::string wanted = fmt::format("{}={}", mime, entry_name);
  bool in_defaults = false;
  bool placed = false;
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (!line.empty() && line.front() == '[') {
      if (in_defaults && !placed) {
        out.push_back(wanted);
        placed = true;
      }
      in_defaults = line == "[Default Applications]";
    } else if (in_defaults && line.starts_with(mime + "=")) {
      if (!placed) out.push_back(wanted);
      placed = true;
      continue;
    }
    out.push_back(line);
  }
  if (!placed) {
    if (!in_defaults) out.emplace_back("[Default Applications]");
    out.push_back(wanted);
  }
  std::ostringstream joined;
  for (const auto& line : out) joined << line << '\n';
  return write_file(*target, joined.str());
}

}  // namespace app_lib::platform::desktop_entries
