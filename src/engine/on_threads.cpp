/*
 * Spreads numbered items over helper threads and the calling thread, which all draw from one
 * shared counter until it reaches the count.
 */
#include "engine/on_threads.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace app_lib::engine {

void on_threads(std::size_t count, std::size_t at_once, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t at = next.fetch_add(1); at < count; at = next.fetch_add(1)) work(at);
  };
  std::vector<std::thread> helpers;
  // Starts at 1 because the calling thread takes a share too: three at once means two helpers.
  for (std::size_t i = 1; i < std::min(at_once, count); ++i) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // fewer at once; this thread still does its share
    }
  }
  run();
  for (auto& helper : helpers) helper.join();
}

}  // namespace app_lib::engine
