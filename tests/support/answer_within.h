// Runs a call that must not wait on a thread of its own, so that a call which
// blocks fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace app_lib::test_support {

// The call's answer, or none when it has not answered within `wait` (its
// thread is then left behind).
template <class Call>
auto answer_within(Call call, std::chrono::seconds wait = std::chrono::seconds(30))
    -> std::optional<decltype(call())> {
  using T = decltype(call());
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  std::thread([done, call = std::move(call)]() mutable { done->set_value(call()); }).detach();
  if (answer.wait_for(wait) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

}  // namespace app_lib::test_support
