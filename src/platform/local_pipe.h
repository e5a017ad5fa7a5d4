// Local pipes between the program's processes (the protection and update
// pipes). A pipe is named as Windows names it ("\\.\pipe\CorvantisUpdate");
// here it is a stream socket in the runtime folder, reachable only from this
// computer, and the client learns which process serves it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "lib/error.h"

namespace app_lib::platform::local_pipe {

// The socket that stands for the pipe: "<runtime>/pipes/<last name part>".
std::filesystem::path socket_path(std::string_view pipe_name);

// One open end of a pipe connection; dropping it closes the connection.
class Stream {
 public:
  virtual ~Stream() = default;
  // Writes every byte, or fails with the system's error.
  virtual std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Fills the buffer exactly; a connection that ends first fails.
  virtual std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer) = 0;
  // Closes the sending direction, so the peer reads the end of the stream.
  virtual void finish_writing() = 0;
  // From now on, reads and writes that have not finished within `limit` in
  // all fail with a time-out.
  virtual void set_time_limit(std::chrono::milliseconds limit) = 0;
};

struct Opened {
  std::unique_ptr<Stream> stream;
  // The id of the process that serves the pipe, when the system tells it.
  std::optional<std::uint32_t> server_pid;
};

// Connects to the pipe. A pipe that nobody serves fails with the system's error.
std::expected<Opened, IoError> open(std::string_view pipe_name);

// The serving side of one pipe; dropping it stops serving and removes the socket.
class Server {
 public:
  virtual ~Server() = default;
  // Waits for the next client and answers its connection.
  virtual std::expected<std::unique_ptr<Stream>, IoError> accept() = 0;
};

// Starts serving the pipe; a stale socket of an earlier run is replaced.
std::expected<std::unique_ptr<Server>, IoError> serve(std::string_view pipe_name);

}  // namespace app_lib::platform::local_pipe
