// Stable ids of the watching checks' entries: the same watcher or leftover gets
// the same id on every reading, so the page, the service and the company can
// name it across checks.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace app_lib::engine::watching {

// The kind word, then for each part a ":" and the part trimmed of Unicode white
// space and lower-cased: kept as it is when it is at most 40 bytes of ASCII
// letters, digits, "-", "." and "_", otherwise replaced by the first 8 bytes of
// its SHA-256 digest as 16 lower-case hex digits. An empty part adds nothing
// after its ":".
std::string stable_id(std::string_view kind, std::span<const std::string> parts);

}  // namespace app_lib::engine::watching
