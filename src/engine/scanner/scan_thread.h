// How `begin_scan` starts the thread of a scan, open to a caller that starts
// threads its own way (tests make the start fail).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/scanner/driver.h"

namespace app_lib::engine::scanner {

// Starts `body` on a new thread named `name` that nobody joins; the error is
// why the thread could not be created.
using ThreadStarter =
    std::function<std::expected<void, IoError>(std::string name, std::function<void()> body)>;

// `begin_scan` with the thread started by `start`. When the start fails the
// scan state is put back as it was and the answer is
// "failed to spawn thread: " with the reason.
std::expected<void, std::string> begin_scan_with(const ThreadStarter& start, std::string scan_type,
                                                 std::optional<std::vector<std::string>> paths,
                                                 const state::AppState& app_state, ScanTools tools);

}  // namespace app_lib::engine::scanner
