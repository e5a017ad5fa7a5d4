/*
 * Builds the rotating log sink in a fixed order: the private folder first, then the hook that
 * keeps opened files private, then the sink and its formatter.
 */
#include "platform/fs/log_sink.h"

#include <spdlog/sinks/rotating_file_sink.h>

#include "base/log.h"
#include "platform/system/paths.h"

namespace app_lib::log {

std::expected<std::shared_ptr<spdlog::sinks::sink>, std::string> file_sink(const std::filesystem::path& file,
                                                                           std::size_t max_bytes,
                                                                           std::size_t max_files) {
  if (auto made = platform::own_private_folder(file.parent_path()); !made)
    return std::unexpected(made.error());
  // The hook has to be ready before the sink is made, because the sink's constructor already opens
  // the file.
  spdlog::file_event_handlers events;
  // Each file the sink opens, the first and every one after a rotation.
  events.after_open = [](const spdlog::filename_t& name, std::FILE*) {
    (void)platform::keep_file_private(name);
  };
  try {
    // `false` means an existing log is continued, not rotated at the start.
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), max_bytes, max_files,
                                                                       false, events);
    sink->set_formatter(line_formatter());
    return sink;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace app_lib::log
