/*
 * Lists running processes by walking the process folder of a SystemTree, which is the default tree
 * or one rooted at the folder an environment variable names. Each folder with a numeric name is
 * read through small text files and the exe link, and a process that vanishes midway is skipped,
 * not reported as an error. The start ticks are read first, because they also tell whether the
 * process is still alive; the name then comes from the best source that can be read. No state is
 * kept between calls.
 */
#include "platform/process/process_watch.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/system/paths.h"

namespace app_lib::platform {

SystemTree SystemTree::host() {
  // An empty value counts as unset, so it cannot turn the paths into relative ones.
  if (auto folder = env("CORVANTIS_SYSTEM_TREE"); folder && !folder->empty()) return below(*folder);
  return SystemTree{};
}

SystemTree SystemTree::below(const std::filesystem::path& folder) {
  // With the folder /tmp/t, processes are read from /tmp/t/proc and packages from
  // /tmp/t/var/lib/dpkg. The order must match the order of SystemTree's fields.
  return SystemTree{folder / "proc", folder / "sys", folder / "run" / "udev", folder / "dev",
                    folder / "var" / "lib" / "dpkg"};
}

// Reads until the end instead of asking for the size first, since files under /proc report a size
// of 0. Text over the limit gives nothing, not a shortened text; an empty file gives an empty
// string.
std::optional<std::string> read_small_text(const std::filesystem::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out;
  char buffer[4096];
  // The last block is usually short, which makes read() fail although bytes arrived; gcount()
  // keeps those bytes.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    out.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (out.size() > limit) return std::nullopt;
  }
  return out;
}

}  // namespace app_lib::platform

namespace app_lib::platform::process_watch {

namespace {

namespace fs = std::filesystem;

// The whole name must be a number: "123" gives 123, while "self", "12a", "0" and a number over 32
// bits give nothing.
std::optional<std::uint32_t> pid_of_name(std::string_view name) {
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid == 0) return std::nullopt;
  return pid;
}

}  // namespace

// Field 22 of the stat line.
std::optional<std::uint64_t> process_start_ticks(const fs::path& folder) {
  auto line = read_small_text(folder / "stat", 1 << 16);
  if (!line) return std::nullopt;
  // The command name in parentheses may itself hold spaces and ")", so the fields are counted from
  // the last ")". In "7 (a) b) S 1" the rest begins at "S", which is field 3.
  const auto close = line->rfind(')');
  if (close == std::string::npos || close + 2 > line->size()) return std::nullopt;
  std::istringstream rest(line->substr(close + 2));
  std::string field;
  for (int i = 3; rest >> field; ++i) {
    // Z is a process that has ended but is not yet collected by its parent, X a dead one; both
    // count as not running.
    if (i == 3 && (field == "Z" || field == "X")) return std::nullopt;
    if (i == 22) {
      std::uint64_t ticks = 0;
      auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), ticks);
      if (ec != std::errc()) return std::nullopt;
      return ticks;
    }
  }
  return std::nullopt;
}

namespace {

// The last component of a path written with either separator.
std::string last_component(std::string_view path) {
  // Backslashes count too, so "C:\Games\app.exe" gives "app.exe". A path ending in a separator
  // gives an empty name.
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// A program run by a loader of programs of the other system keeps its own
// file as the first word of its command line.
bool is_program_loader(std::string_view base) {
  return base.starts_with("wine");
}

}  // namespace

std::vector<RunningProcess> running_processes(const SystemTree& tree) {
  std::vector<RunningProcess> out;
  std::error_code ec;
  // The error code forms keep a failed open or step from throwing; the walk then ends and what was
  // gathered so far is returned.
  for (fs::directory_iterator it(tree.proc, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    const auto pid = pid_of_name(name);
    if (!pid) continue;
    const auto folder = it->path();
    // A pid can be given to a new process later; together with the start ticks it still tells the
    // two apart.
    const auto started = process_start_ticks(folder);
    if (!started) continue;
    RunningProcess p;
    p.pid = *pid;
    p.started = *started;
    std::error_code link_ec;
    auto exe = fs::read_symlink(folder / "exe", link_ec);
    std::string first_word;
    if (auto cmdline = read_small_text(folder / "cmdline", 1 << 16); cmdline && !cmdline->empty())
      first_word = cmdline->substr(0, cmdline->find('\0'));
    if (!link_ec) {
      // Linux appends " (deleted)" to the link once the program file is removed or replaced, as an
      // update does; without the cut the name would change while the process runs.
      std::string path = exe.string();
      constexpr std::string_view deleted = " (deleted)";
      if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
      p.path = path;
      p.name = last_component(path);
      // For "wine64-preloader" with the first word "C:\Games\app.exe", the entry becomes "app.exe"
      // with that word as its path.
      if (is_program_loader(p.name) && !first_word.empty()) {
        p.name = last_component(first_word);
        p.path = first_word;
      }
    } else if (!first_word.empty()) {
      // The exe link is often unreadable for processes of other accounts. The path is not set
      // here, since the first word is whatever the starter passed.
      p.name = last_component(first_word);
    } else if (auto comm = read_small_text(folder / "comm", 256)) {
      // Kernel threads have neither a program file nor a command line, so they get their name
      // here.
      p.name = comm->substr(0, comm->find('\n'));
    } else {
      continue;
    }
    if (p.name.empty()) continue;
    out.push_back(std::move(p));
  }
  // The order of a directory walk is unspecified; sorting makes the result steady.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return out;
}

}  // namespace app_lib::platform::process_watch
