/*
 * Goes once through a given list of processes, ends those that run from one program file, and
 * turns two counts into the sentence shown. `kept` counts the matches and `left` those still
 * running, so three matches with one refused give "1 of 3 parts".
 */
#include "engine/watching/close.h"

#include <chrono>

#include <fmt/format.h>

#include "base/shared.h"
#include "engine/optimizer/processes.h"

namespace app_lib::engine::watching {

std::expected<std::string, std::string> end_program_processes(std::string_view path, const std::string& title,
                                                              const std::vector<platform::processes::ProcessInfo>& running,
                                                              const EndOne& end) {
  const std::string wanted = text::ascii_lower(path);
  const std::string windows = optimizer::windows_folder();
  const auto own_folder = optimizer::own_folder_text();
  const std::uint32_t own = optimizer::own_pid();
  std::size_t kept = 0, left = 0;
  for (const auto& p : running) {
    if (!p.path || text::ascii_lower(*p.path) != wanted) continue;
    ++kept;
    // Checked for each process before it is ended; a protected one is never passed to `end`, yet
    // counts as still running.
    if (!optimizer::may_end_process(p.path, windows, own_folder, p.pid, own)) {
      ++left;
      continue;
    }
    auto ended = end ? end(p.pid) : optimizer::terminate_pid(p.pid, std::chrono::seconds(3));
    // An error and a process that outlived the wait count alike; the error's own text is not
    // passed on.
    if (!ended || !*ended) ++left;
  }
  if (kept == 0) return title + " is no longer running.";
  if (left == 0)
    return "Closed " + title +
           ": anyone connected through it is cut off. Its file is still on this computer: Open folder shows where.";
  return std::unexpected(fmt::format(
      "The system did not let Corvantis close all of {} ({} of {} parts are still running): it may run as an "
      "administrator. Close it in its own window, or restart the computer.",
      title, left, kept));
}

}  // namespace app_lib::engine::watching
