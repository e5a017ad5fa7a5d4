#include "platform/desktop/desktop_entries.h"

#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "platform/fs/fs.h"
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

std::expected<void, std::string> write_autostart(std::string_view name, std::string_view command_line) {
  const auto path = places().autostart / autostart_file_name(name);
  const std::string text = fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={}\nTerminal=false\nX-GNOME-Autostart-enabled=true\n",
      name, exec_line(split_command_line(command_line)));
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
