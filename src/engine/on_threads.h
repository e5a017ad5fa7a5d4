// Work on items that do not depend on each other, spread over a few threads.
#pragma once

#include <cstddef>
#include <functional>

namespace app_lib::engine {

// Runs `work(i)` for each of `count` items on up to `at_once` threads (this
// one among them), each item once, the items taken in order; fewer where
// threads cannot be started.
void on_threads(std::size_t count, std::size_t at_once, const std::function<void(std::size_t)>& work);

}  // namespace app_lib::engine
