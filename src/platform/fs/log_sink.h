#pragma once

// The program's log file: a rotating sink in a folder that only its owner can
// read, each line written by the log's own escaping formatter.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace app_lib::log {

// A log file of at most `max_bytes` that rotates through `max_files` older
// files, readable by this account only, with the line formatter; or the
// reason it could not be opened.
std::expected<std::shared_ptr<spdlog::sinks::sink>, std::string> file_sink(const std::filesystem::path& file,
                                                                           std::size_t max_bytes,
                                                                           std::size_t max_files);

}  // namespace app_lib::log
