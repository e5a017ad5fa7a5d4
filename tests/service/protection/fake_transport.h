// A transport of the protection pipe that answers from the test: each send
// is recorded and answered by `answer` (a status reply by default), each
// approval by `approval`.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/pipe/transport.h"

namespace app_lib::protection_service::testing {

// The record lists are mutable and locked because send and approve are const. The two function
// members are read without the lock, so set them before another thread uses the transport.
class FakeTransport : public PipeTransport {
 public:
  using Answer = std::expected<Reply, std::string>;
  std::function<Answer(const Request&)> answer = [](const Request&) -> Answer { return Reply(Status{}); };
  // Unless a test replaces it, approval fails, so a test that needs a granted approval must say
  // so.
  std::function<std::expected<void, std::string>(const Request&)> approval = [](const Request&) {
    return std::expected<void, std::string>(
        std::unexpected(std::string("Administrator permission was not given.")));
  };

  Answer send(const Request& request) const override {
    {
      // The lock ends with this inner block, before the answer runs. An answer may therefore call
      // sent() or send() on the same object without locking the mutex twice.
      std::lock_guard lock(mutex_);
      sent_.push_back(request);
    }
    return answer(request);
  }
  std::expected<void, std::string> approve(const Request& request) const override {
    {
      std::lock_guard lock(mutex_);
      approved_.push_back(request);
    }
    return approval(request);
  }

  std::vector<Request> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<std::string> sent_ops() const {
    std::vector<std::string> ops;
    // sent() takes the lock and returns a copy, so this method must not hold the lock itself.
    for (const auto& r : sent()) ops.emplace_back(request_op_name(r));
    return ops;
  }
  std::vector<Request> approved() const {
    std::lock_guard lock(mutex_);
    return approved_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
    approved_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<Request> sent_;
  mutable std::vector<Request> approved_;
};

}  // namespace app_lib::protection_service::testing
