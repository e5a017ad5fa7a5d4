// The accept loop that the service's pipes share: one thread accepts
// connections and serves each on a detached thread of its own, never more
// than a bound at once (the next caller waits in the queue until one ends).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "platform/local_pipe.h"

namespace app_lib::update_service {

class ConnectionLoop {
 public:
  using Serve = std::function<void(std::unique_ptr<platform::local_pipe::ServedStream> stream)>;
  // Told when a connection could not be accepted or given a thread; the loop goes on.
  using Failed = std::function<void(const std::string& error)>;

  // Starts accepting on `listener`. `serve` runs on the connection's thread
  // and may outlive the loop, so it must own what it uses.
  ConnectionLoop(std::unique_ptr<platform::local_pipe::Server> listener, std::size_t most_connections,
                 std::string thread_name, Serve serve, Failed failed);
  // Stops accepting and joins the accepting thread.
  ~ConnectionLoop();
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Stops accepting; true only for the call that stopped it. Safe from any thread.
  bool stop();

 private:
  struct Counts;
  void accept_loop();

  std::unique_ptr<platform::local_pipe::Server> listener_;
  std::size_t most_;
  std::string thread_name_;
  Serve serve_;
  Failed failed_;
  std::shared_ptr<Counts> counts_;
  std::thread accepting_;
};

// The end of one connection: the answer written under `write_limit`, then
// whatever the client still sends thrown away until it hangs up (at most
// `drain_limit`), so that an early close does not cut the answer off.
void answer_and_drain(platform::local_pipe::Stream& stream, std::span<const std::uint8_t> answer,
                      std::chrono::milliseconds write_limit, std::chrono::milliseconds drain_limit);

}  // namespace app_lib::update_service
