#include "engine/optimizer/processes.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/shared.h"
#include "platform/process/session_processes.h"
#include "platform/system/paths.h"

namespace app_lib::optimizer {

namespace procs = platform::processes;

namespace {

std::string separators_as_backslash(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

EndProcessResult result(std::string_view status, std::string message) {
  return EndProcessResult{std::string(status), std::move(message)};
}

}  // namespace

std::optional<std::string> own_folder_text() {
  auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return text::from_path(exe->parent_path());
}

std::uint32_t own_pid() {
  auto self = procs::self();
  return self ? self->pid : 0;
}

bool is_under_folder(std::string_view path, std::string_view folder) {
  std::string f = separators_as_backslash(text::lower_case(folder));
  while (!f.empty() && f.back() == '\\') f.pop_back();
  if (f.empty()) return false;
  const std::string p = separators_as_backslash(text::lower_case(path));
  return p.size() > f.size() && p.starts_with(f) && p[f.size()] == '\\';
}

std::string windows_folder() {
  if (auto root = platform::env("SystemRoot"); root && text::decode_utf8(*root)) return *root;
  if (auto windir = platform::env("windir"); windir && text::decode_utf8(*windir)) return *windir;
  return {};
}

bool may_end_process(const std::optional<std::string>& program_path, std::string_view windows,
                     const std::optional<std::string>& own_folder, std::uint32_t pid, std::uint32_t own) {
  // The first process (the system's, or the container's the program runs
  // in) takes everything with it when it ends. Every other number is an
  // ordinary program: in a container the first few are the person's own. The
  // kernel's own threads have no program file and are kept below.
  if (pid <= 1) return false;
  if (!program_path || program_path->empty() || pid == own) return false;
  if (is_under_folder(*program_path, windows)) return false;
  if (!own_folder) return true;
  return !is_under_folder(*program_path, *own_folder);
}

bool started_by(std::uint32_t pid, const std::map<std::uint32_t, std::uint32_t>& parents, std::uint32_t own) {
  std::uint32_t current = pid;
  for (int look = 0; look < 8; ++look) {
    auto it = parents.find(current);
    if (it == parents.end()) return false;
    if (it->second == own) return true;
    if (it->second == current || it->second == 0) return false;
    current = it->second;
  }
  return false;
}

std::expected<bool, std::string> terminate_pid(std::uint32_t pid, std::chrono::milliseconds wait) {
  auto held = procs::Held::open(pid);
  if (!held) return std::unexpected(held.error());
  if (auto ended = held->terminate(); !ended) return std::unexpected(ended.error());
  const auto ms = std::min<std::int64_t>(wait.count(), 4294967295);
  return held->wait_for_exit(static_cast<std::uint32_t>(ms));
}

EndProcessResult end_process(std::uint32_t pid, const std::string& name, std::uint64_t started_at) {
  const auto all = procs::list();
  auto chosen =
      std::find_if(all.begin(), all.end(), [&](const procs::ProcessInfo& p) { return p.pid == pid; });
  if (chosen == all.end()) return result("gone", fmt::format("{} has already closed.", name));
  auto fresh = procs::find(pid);
  if (!fresh) return result("gone", fmt::format("{} has already closed.", name));
  if (fresh->name != name || fresh->started_at != started_at)
    return result(
        "changed",
        fmt::format("{} has closed, and another program now has its number. Nothing was ended.", name));
  const std::uint32_t own = own_pid();
  const std::string protected_text =
      fmt::format("{} is part of the system or of Corvantis, so Corvantis does not end it.", name);
  if (!may_end_process(fresh->path, windows_folder(), own_folder_text(), pid, own))
    return result("protected", protected_text);
  std::map<std::uint32_t, std::uint32_t> parents;
  for (const auto& p : all) {
    if (p.parent) parents[p.pid] = *p.parent;
  }
  if (started_by(pid, parents, own)) return result("protected", protected_text);
  auto ended = terminate_pid(pid, std::chrono::seconds(3));
  if (!ended)
    return result(
        "refused",
        fmt::format("The system did not let Corvantis end {}. It may belong to the system or to another "
                    "account, which needs an administrator.",
                    name));
  if (*ended) return result("ended", fmt::format("Ended {}.", name));
  return result("refused", fmt::format("The system was asked to end {}, but it is still running.", name));
}

std::vector<ProcessInfo> process_info_rows(const std::vector<SnapshotProcess>& snapshot,
                                           std::uint32_t processors, std::string_view windows,
                                           const std::optional<std::string>& own_folder,
                                           const std::map<std::uint32_t, std::uint32_t>& parents,
                                           std::uint32_t own) {
  std::vector<ProcessInfo> rows;
  rows.reserve(snapshot.size());
  const double cores = processors == 0 ? 1.0 : static_cast<double>(processors);
  for (const auto& p : snapshot) {
    ProcessInfo row;
    row.name = text::lossy_utf8(p.name);
    row.pid = p.pid;
    row.cpu_percent = static_cast<float>(std::clamp(p.cpu_percent / cores, 0.0, 100.0));
    row.memory_bytes = p.memory_bytes;
    row.started_at = p.started_at;
    row.can_end =
        may_end_process(p.path, windows, own_folder, p.pid, own) && !started_by(p.pid, parents, own);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace app_lib::optimizer
