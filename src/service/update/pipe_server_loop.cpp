#include "service/update/pipe_server_loop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/thread.h"

namespace app_lib::update_service {

// What the connection threads share with the accepting one; they may outlive it.
struct ConnectionLoop::Counts {
  std::mutex mutex;
  std::condition_variable freed;
  std::size_t serving = 0;
  bool stopping = false;
};

ConnectionLoop::ConnectionLoop(std::unique_ptr<platform::local_pipe::Server> listener,
                               std::size_t most_connections, std::string thread_name, Serve serve,
                               Failed failed)
    : listener_(std::move(listener)),
      most_(std::max<std::size_t>(1, most_connections)),
      thread_name_(std::move(thread_name)),
      serve_(std::move(serve)),
      failed_(std::move(failed)),
      counts_(std::make_shared<Counts>()) {
  accepting_ = std::thread([this] { accept_loop(); });
}

ConnectionLoop::~ConnectionLoop() {
  stop();
  if (accepting_.joinable()) accepting_.join();
}

bool ConnectionLoop::stop() {
  {
    std::lock_guard lock(counts_->mutex);
    if (counts_->stopping) return false;
    counts_->stopping = true;
  }
  counts_->freed.notify_all();
  listener_->stop();
  return true;
}

void ConnectionLoop::accept_loop() {
  for (;;) {
    {
      std::unique_lock lock(counts_->mutex);
      counts_->freed.wait(lock, [&] { return counts_->stopping || counts_->serving < most_; });
      if (counts_->stopping) return;
    }
    auto stream = listener_->accept();
    if (!stream) {
      {
        std::lock_guard lock(counts_->mutex);
        if (counts_->stopping) return;
      }
      if (failed_) failed_(stream.error().display());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    {
      std::lock_guard lock(counts_->mutex);
      ++counts_->serving;
    }
    auto connection = std::make_shared<std::unique_ptr<platform::local_pipe::ServedStream>>(std::move(*stream));
    auto started = platform::thread::spawn_detached(thread_name_, [serve = serve_, counts = counts_, connection] {
      serve(std::move(*connection));
      {
        std::lock_guard lock(counts->mutex);
        --counts->serving;
      }
      counts->freed.notify_all();
    });
    if (!started) {
      if (failed_) failed_("no thread for a connection: " + started.error().display());
      std::lock_guard lock(counts_->mutex);
      --counts_->serving;
    }
  }
}

void answer_and_drain(platform::local_pipe::Stream& stream, std::span<const std::uint8_t> answer,
                      std::chrono::milliseconds write_limit, std::chrono::milliseconds drain_limit) {
  stream.set_time_limit(write_limit);
  if (!stream.write_all(answer)) return;
  stream.set_time_limit(drain_limit);
  std::vector<std::uint8_t> rest(65536);
  for (;;) {
    auto n = stream.read_some(rest);
    if (!n || *n == 0) return;
  }
}

}  // namespace app_lib::update_service
